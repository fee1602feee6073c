// The hub's code-sign engine (it hands key, signature and digest to the examining scaler),
// its SHA-256 engine with the signature check, and the authenticity exchange of request 0x71.
#include <algorithm>
#include <array>
#include <cstring>

#include "sim/hub_vendor.h"

namespace sim {

namespace {

// Code-sign engine commands (wValue of 0xA4).
constexpr uint16_t kCsSignature = 0, kCsDigest = 1, kCsStatus = 2, kCsKey = 3, kCsXdataCheck = 7,
                   kCsKeyFromFlash = 0x103, kCsXdataStatus = 0x107;
// Hash engine commands (wValue of 0xAC).
constexpr uint16_t kHashEnable = 0, kHashDigest = 11, kHashKey = 12, kHashSignature = 0x10C, kHashKeyFromFlash = 0x20C,
                   kHashLength = 0x40B;

constexpr uint8_t kBusy = 0xFF, kPassed = 1, kFailed = 0;
constexpr uint8_t kXdataBusy = 1, kXdataDone = 2;
constexpr size_t kTextKeySize = 530, kRsaSignatureSize = 256, kDigestSize = 32, kEngineKeySize = 64;
constexpr uint16_t kAnswerStep = 0x8000;

// A well-formed text key ("N = " modulus, "E = " exponent), signature and digest: the
// examiner's minimum when no real check is plugged in.
bool WellFormed(std::span<const uint8_t> key, std::span<const uint8_t> signature, std::span<const uint8_t> digest) {
  return key.size() == kTextKeySize && std::memcmp(key.data(), "N = ", 4) == 0 &&
         std::memcmp(key.data() + 518, "E = ", 4) == 0 && signature.size() == kRsaSignatureSize &&
         digest.size() == kDigestSize;
}

bool EngineKeyPresent(std::span<const uint8_t> key, std::span<const uint8_t> signature, std::span<const uint8_t>) {
  return key.size() == kEngineKeySize && signature.size() == kEngineKeySize &&
         !std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0xFF; });
}

void Place(std::vector<uint8_t>& into, size_t offset, std::span<const uint8_t> piece) {
  if (into.size() < offset + piece.size()) into.resize(offset + piece.size());
  std::copy(piece.begin(), piece.end(), into.begin() + offset);
}

uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data) {
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<uint8_t> m(data.begin(), data.end());
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  for (size_t block = 0; block < m.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t{m[block + 4 * i]} << 24 | uint32_t{m[block + 4 * i + 1]} << 16 |
             uint32_t{m[block + 4 * i + 2]} << 8 | m[block + 4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = hh + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  std::array<uint8_t, 32> digest;
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

}  // namespace

uint16_t HubCrc16(std::span<const uint8_t> data) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : data) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>(crc << 1 ^ 0x1021) : crc << 1;
  }
  return crc;
}

usb::Reply HubVendor::Codesign(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  if (s.In()) {
    switch (s.wValue) {
      case kCsStatus:
        if (codesign_.busyReads > 0) {
          --codesign_.busyReads;
          return usb::Reply::Ack({kBusy});
        }
        return usb::Reply::Ack({codesign_.verdict.value_or(false) ? kPassed : kFailed});
      case kCsXdataStatus:
        return usb::Reply::Ack({xdataReads_++ < config_.examineBusyReads ? kXdataBusy : kXdataDone});
      case kCsXdataCheck:
        return usb::Reply::Ack({config_.xdataResult});
    }
    return usb::Reply::Stall();
  }
  switch (s.wValue) {
    case kCsKeyFromFlash: {
      codesign_.key.assign(kTextKeySize, 0);
      ReadFlash(config_.codesignKeyAddress, codesign_.key);
      break;
    }
    case kCsKey:
      Place(codesign_.key, s.wIndex, r.data);
      break;
    case kCsSignature:
      Place(codesign_.signature, s.wIndex, r.data);
      break;
    case kCsDigest: {
      codesign_.digest = r.data;
      auto check = config_.scalerCheck ? config_.scalerCheck : WellFormed;
      codesign_.verdict = check(codesign_.key, codesign_.signature, codesign_.digest);
      codesign_.busyReads = config_.examineBusyReads;
      codesign_.key.clear();
      codesign_.signature.clear();
      break;
    }
    default:
      return usb::Reply::Stall();
  }
  return usb::Reply::Ack();
}

usb::Reply HubVendor::Hash(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  if (s.In()) {
    switch (s.wValue) {
      case kHashDigest:
        return usb::Reply::Ack({hash_.digestMatch.value_or(false) ? kPassed : kFailed});
      case kHashKey: {
        auto check = config_.hashSignatureCheck ? config_.hashSignatureCheck : EngineKeyPresent;
        bool passed = hash_.digestMatch.value_or(false) && check(hash_.key, hash_.signature, hash_.digest);
        return usb::Reply::Ack({passed ? kPassed : kFailed});
      }
    }
    return usb::Reply::Stall();
  }
  switch (s.wValue) {
    case kHashEnable:
      hash_ = {};
      hash_.on = true;
      break;
    case kHashLength: {
      size_t length = std::min(hash_.data.size(), static_cast<size_t>(s.wIndex) * 0x1000);
      auto digest = Sha256(std::span<const uint8_t>(hash_.data).first(length));
      hash_.digest.assign(digest.begin(), digest.end());
      hash_.on = false;
      break;
    }
    case kHashDigest:
      // The host sends the digest last byte first.
      if (hash_.digest.empty()) return usb::Reply::Stall();
      hash_.digestMatch =
          r.data.size() == kDigestSize && std::equal(r.data.rbegin(), r.data.rend(), hash_.digest.begin());
      break;
    case kHashKeyFromFlash: {
      // wIndex folds the key's page: bits 16-23 in its low byte, bits 8-15 in its high byte.
      size_t address = (static_cast<size_t>(s.wIndex & 0xFF) << 16 | (s.wIndex & 0xFF00)) + config_.hashKeyPageOffset;
      hash_.key.assign(kEngineKeySize, 0);
      ReadFlash(address, hash_.key);
      break;
    }
    case kHashKey:
      hash_.key.assign(r.data.begin(), r.data.end());
      break;
    case kHashSignature:
      hash_.signature.assign(r.data.begin(), r.data.end());
      break;
    default:
      return usb::Reply::Stall();
  }
  return usb::Reply::Ack();
}

usb::Reply HubVendor::Authenticity(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  if (!(s.wIndex & kAnswerStep)) {
    challenge_ = Challenge{s.wValue, s.wIndex, nextNonce_};
    nextNonce_ = static_cast<uint8_t>(nextNonce_ * 5 + 0x3B);
    return usb::Reply::Ack({challenge_->nonce});
  }
  bool genuine = false;
  if (challenge_ && !config_.fakeAuthenticity && s.wIndex == (kAnswerStep | (challenge_->r1 & 0x7FFF))) {
    // The firmware string as the host reads it: the low byte of each unit, zero past its end.
    std::vector<uint8_t> m = {static_cast<uint8_t>(challenge_->r1), static_cast<uint8_t>(challenge_->r1 >> 8),
                              static_cast<uint8_t>(challenge_->r2), static_cast<uint8_t>(challenge_->r2 >> 8),
                              challenge_->nonce};
    auto text = chip_.usb2().strings.find(0x83);
    for (size_t i = 0; i < 16; ++i)
      m.push_back(text != chip_.usb2().strings.end() && i < text->second.size() ? static_cast<uint8_t>(text->second[i])
                                                                                : 0);
    genuine = s.wValue == HubCrc16(m);
  }
  challenge_.reset();
  return usb::Reply::Ack({genuine ? kPassed : kFailed});
}

}  // namespace sim

// The hub's code-sign engine (it hands key, signature and digest to the examining scaler),
// its SHA-256 engine with the signature check, and the authenticity exchange of request 0x71.
#include <algorithm>
#include <array>
#include <cstring>

#include "sim/hub_sign.h"
#include "sim/hub_vendor.h"

namespace sim {

namespace {

// Code-sign engine commands (wValue of 0xA4).
constexpr uint16_t kCsSignature = 0, kCsDigest = 1, kCsStatus = 2, kCsKey = 3, kCsXdataCheck = 7,
                   kCsKeyFromFlash = 0x103, kCsXdataStatus = 0x107, kCsXdataRestart = 0x207;
// Hash engine commands (wValue of 0xAC).
constexpr uint16_t kHashEnable = 0, kHashDigest = 11, kHashKey = 12, kHashSignature = 0x10C, kHashKeyFromFlash = 0x20C,
                   kHashLength = 0x40B;

constexpr uint8_t kBusy = 0xFF, kPassed = 1, kFailed = 0;
constexpr uint8_t kXdataBusy = 1, kXdataDone = 2;
using hub::kDigestSize, hub::kTextKeySize;
constexpr size_t kEngineKeySize = hub::kRawKeySize;
constexpr uint16_t kAnswerStep = 0x8000;

void Place(std::vector<uint8_t>& into, size_t offset, std::span<const uint8_t> piece) {
  if (into.size() < offset + piece.size()) into.resize(offset + piece.size());
  std::copy(piece.begin(), piece.end(), into.begin() + offset);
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
        if (codesign_.busyReads > 0 || Now() < codesign_.busyUntilMs) {
          if (codesign_.busyReads > 0) --codesign_.busyReads;
          return usb::Reply::Ack({kBusy});
        }
        return usb::Reply::Ack({codesign_.verdict.value_or(false) ? kPassed : kFailed});
      case kCsXdataStatus: {
        // The check starts with the first question after power-on.
        if (!xdataStartMs_) xdataStartMs_ = Now();
        bool busy = xdataReads_++ < config_.examineBusyReads || Now() < *xdataStartMs_ + config_.examineBusyMs;
        return usb::Reply::Ack({busy ? kXdataBusy : kXdataDone});
      }
      case kCsXdataCheck: {
        // A hub that holds a key checks the written bank's signature with it; the image's own
        // key in the bank's area counts for nothing. Without a key the configured answer stands.
        std::optional<bool> signedByHeldKey = WrittenBankSigned();
        return usb::Reply::Ack({signedByHeldKey.value_or(true) ? config_.xdataResult : uint8_t{0}});
      }
      case kCsXdataRestart:
        // Before a second write in one session (the HID flow's bank after its backup): the
        // written-firmware check starts over with the next status question.
        xdataReads_ = 0;
        xdataStartMs_.reset();
        return usb::Reply::Ack({0});
    }
    return usb::Reply::Stall();
  }
  switch (s.wValue) {
    case kCsKeyFromFlash: {
      codesign_.key.assign(kTextKeySize, 0);
      ReadFlash(RsaKeyAddress(), codesign_.key);
      codesign_.keyFromFlash = true;
      break;
    }
    case kCsKey:
      Place(codesign_.key, s.wIndex, r.data);
      codesign_.keyFromFlash = false;
      break;
    case kCsSignature:
      Place(codesign_.signature, s.wIndex, r.data);
      break;
    case kCsDigest: {
      codesign_.digest = r.data;
      auto check = config_.scalerCheck ? config_.scalerCheck : SignatureCheck(hub::VerifyTextKeySignature);
      // A key from the host counts only where the hub holds none or the same one.
      bool keyTaken = codesign_.keyFromFlash || KeyAccepted(codesign_.key, RsaKeyAddress());
      codesign_.verdict = keyTaken && check(codesign_.key, codesign_.signature, codesign_.digest);
      codesign_.busyReads = config_.examineBusyReads;
      codesign_.busyUntilMs = Now() + config_.examineBusyMs;
      codesign_.key.clear();
      codesign_.signature.clear();
      codesign_.keyFromFlash = false;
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
        Machine::Get().clock().Advance(config_.examineBusyMs);
        auto check =
            config_.hashSignatureCheck ? config_.hashSignatureCheck : SignatureCheck(hub::VerifyRawKeySignature);
        bool keyTaken = hash_.keyFromFlash || KeyAccepted(hash_.key, OwnRawKeyAddress());
        bool passed = hash_.digestMatch.value_or(false) && keyTaken && check(hash_.key, hash_.signature, hash_.digest);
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
      hash_.digest = hub::Sha256(std::span<const uint8_t>(hash_.data).first(length));
      hash_.on = false;
      Machine::Get().clock().Advance(config_.examineBusyMs);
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
      size_t address = (static_cast<size_t>(s.wIndex & 0xFF) << 16 | (s.wIndex & 0xFF00)) + RawKeyPageOffset();
      hash_.key.assign(kEngineKeySize, 0);
      ReadFlash(address, hash_.key);
      hash_.keyFromFlash = true;
      break;
    }
    case kHashKey:
      hash_.key.assign(r.data.begin(), r.data.end());
      hash_.keyFromFlash = false;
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
    // A slave hub off the USB tree has no face: its firmware string is the block it holds.
    std::u16string text;
    if (!chip_.faces().empty()) {
      if (auto firmware = chip_.usb2().strings.Text(0x83)) text = *firmware;
    } else {
      for (uint8_t b : chip_.strings().firmware) text.push_back(b);
    }
    for (size_t i = 0; i < 16; ++i) m.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    genuine = s.wValue == HubCrc16(m);
  }
  challenge_.reset();
  return usb::Reply::Ack({genuine ? kPassed : kFailed});
}

}  // namespace sim

// The code-sign examiners as the host meets them over control requests: the scaler's RSA
// check behind the hub (0xA4), the hub's own SHA-256 engine and P-256 check (0xAC), and the
// written-firmware check; each with real keys made when the test runs.
#include <nlohmann/json.hpp>

#include <numeric>
#include <stdexcept>

#include "hub_fixture.h"
#include "sim/hub_sign.h"

namespace hubtest {
namespace {

namespace sign = sim::hub;

// The ZQ4796 rev 50 of the fixture, booting from flash: in mask ROM (blank flash) its own
// keys are in the first bank's signature area.
constexpr size_t kFirstArea = 0xFFA0, kSecondArea = 0x1FFA0;

class Examiner : public HubChip {
 protected:
  void BuildExaminer(uint64_t busyMs = 0, int busyReads = 0) {
    HubVendorConfig config;
    config.codesign = true;
    config.bootFromFlash = true;
    config.examineBusyMs = busyMs;
    config.examineBusyReads = busyReads;
    Build(config);
  }
  uint64_t Now() const { return sim::Machine::Get().clock().NowMs(); }

  // Scaler examination: the key from the hub's flash (0x103) or sent by the host (3), the
  // signature, the digest; then the first status read that is not busy.
  int Scaler(const Bytes* key, const Bytes& signature, const Bytes& digest) {
    if (key) {
      for (size_t at = 0; at < key->size(); at += 32)
        EXPECT_EQ(Out(0xA4, 3, at, Bytes(key->begin() + at, key->begin() + std::min(key->size(), at + 32))).error, 0u);
    } else {
      EXPECT_EQ(Out(0xA4, 0x103).error, 0u);
    }
    for (size_t at = 0; at < signature.size(); at += 32)
      EXPECT_EQ(Out(0xA4, 0, at, Bytes(signature.begin() + at, signature.begin() + std::min(signature.size(), at + 32)))
                    .error,
                0u);
    EXPECT_EQ(Out(0xA4, 1, 0, digest).error, 0u);
    for (int i = 0; i < 10; ++i) {
      int status = Byte(0xA4, 2);
      if (status != 0xFF) return status;
    }
    return 0xFF;
  }

  // Hash examination of firmware sent in 4096-byte blocks of 64-byte writes; the digest in the
  // engine's order (reversed) unless asked otherwise; the key from flash or sent.
  struct HashVerdict {
    int digest, signature;
  };
  HashVerdict Hash(const Bytes& firmware, const Bytes* key, const Bytes& signature, bool reverse = true) {
    EXPECT_EQ(Out(0xA1, 1).error, 0u);
    EXPECT_EQ(Out(0xAC, 0).error, 0u);
    for (size_t at = 0; at < firmware.size(); at += 64)
      EXPECT_EQ(Out(0xA3, 0x0400, at % 0x1000, Bytes(&firmware[at], &firmware[at] + 64)).error, 0u);
    EXPECT_EQ(Out(0xAC, 0x040B, static_cast<uint16_t>(firmware.size() / 0x1000)).error, 0u);
    Bytes digest = sign::Sha256(firmware);
    if (reverse) std::reverse(digest.begin(), digest.end());
    EXPECT_EQ(Out(0xAC, 11, 0, digest).error, 0u);
    HashVerdict v{Byte(0xAC, 11), 0};
    if (key) {
      EXPECT_EQ(Out(0xAC, 12, 0, *key).error, 0u);
    } else {
      EXPECT_EQ(Out(0xAC, 0x020C, 0xFF00).error, 0u);  // the page of the first bank's area
    }
    EXPECT_EQ(Out(0xAC, 0x010C, 0, signature).error, 0u);
    v.signature = Byte(0xAC, 12);
    return v;
  }
};

Bytes Flipped(Bytes bytes, size_t at, uint8_t bit = 1) {
  bytes[at] ^= bit;
  return bytes;
}

TEST_F(Examiner, TheScalerTakesOnlyAGoodRsaSignatureByTheHubsKey) {
  const sign::RsaSigner hubKey, otherKey;
  const Bytes key = hubKey.TextKey(), other = otherKey.TextKey();
  const Bytes digest = sign::Sha256(Bytes(5000, 0x3C));
  const Bytes signature = hubKey.SignDigest(digest);
  struct Case {
    const char* name;
    bool keyInFlash;
    const Bytes* sentKey;  // null: the hub's own key from flash
    Bytes signature, digest;
    int verdict;
  };
  const Case cases[] = {
      {"good, key from flash", true, nullptr, signature, digest, 1},
      {"good, key sent", true, &key, signature, digest, 1},
      {"good, key sent to a hub without one", false, &key, signature, digest, 1},
      {"signature bit flipped", true, nullptr, Flipped(signature, 100), digest, 0},
      {"digest bit flipped", true, nullptr, signature, Flipped(digest, 0, 0x80), 0},
      {"wrong key", true, &other, signature, digest, 0},
      {"self-signed against the hub's key", true, nullptr, otherKey.SignDigest(digest), digest, 0},
      {"self-signed with its own key sent", true, &other, otherKey.SignDigest(digest), digest, 0},
      {"a short signature", true, nullptr, Bytes(signature.begin(), signature.end() - 32), digest, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildExaminer();
    if (c.keyInFlash) vendor_->flash().Load(kFirstArea, key);
    EXPECT_EQ(Scaler(c.sentKey, c.signature, c.digest), c.verdict);
  }
}

TEST_F(Examiner, TheScalerUsesTheKeyOfTheRunningBank) {
  BuildExaminer();
  const sign::RsaSigner first, second;
  vendor_->flash().Load(kFirstArea, first.TextKey());
  vendor_->flash().Load(kSecondArea, second.TextKey());
  const Bytes digest = sign::Sha256(Bytes(64, 1));
  EXPECT_EQ(Scaler(nullptr, first.SignDigest(digest), digest), 1) << "mask ROM: the first bank's key";
  EXPECT_EQ(Scaler(nullptr, second.SignDigest(digest), digest), 0);
}

TEST_F(Examiner, NoMutatedSignatureOrDigestPassesTheScaler) {
  BuildExaminer();
  const sign::RsaSigner hubKey;
  vendor_->flash().Load(kFirstArea, hubKey.TextKey());
  const Bytes digest = sign::Sha256(Bytes(4096, 0x11)), signature = hubKey.SignDigest(digest);
  ASSERT_EQ(Scaler(nullptr, signature, digest), 1);
  int accepted = 0;
  for (size_t at = 0; at < signature.size(); ++at) accepted += Scaler(nullptr, Flipped(signature, at), digest) == 1;
  for (size_t at = 0; at < digest.size(); ++at) accepted += Scaler(nullptr, signature, Flipped(digest, at, 0x10)) == 1;
  EXPECT_EQ(accepted, 0);
}

TEST_F(Examiner, TheScalerIsBusyForItsTimeOnTheClock) {
  BuildExaminer(500);
  const sign::RsaSigner hubKey;
  vendor_->flash().Load(kFirstArea, hubKey.TextKey());
  const Bytes digest = sign::Sha256(Bytes(10, 2));
  ASSERT_EQ(Out(0xA4, 0x103).error, 0u);
  const Bytes signature = hubKey.SignDigest(digest);
  for (size_t at = 0; at < signature.size(); at += 32)
    ASSERT_EQ(Out(0xA4, 0, at, Bytes(&signature[at], &signature[at] + 32)).error, 0u);
  ASSERT_EQ(Out(0xA4, 1, 0, digest).error, 0u);
  EXPECT_EQ(Byte(0xA4, 2), 0xFF);
  Advance(499);
  EXPECT_EQ(Byte(0xA4, 2), 0xFF);
  Advance(1);
  EXPECT_EQ(Byte(0xA4, 2), 1);
}

TEST_F(Examiner, TheHashEngineTakesOnlyTheReversedDigestAndAGoodP256Signature) {
  const sign::EcdsaSigner hubKey, otherKey;
  Bytes firmware(3 * 4096);
  std::iota(firmware.begin(), firmware.end(), 3);
  const Bytes key = hubKey.RawKey(), other = otherKey.RawKey(), signature = hubKey.Sign(firmware);
  const Bytes offCurve = Flipped(key, 63);
  struct Case {
    const char* name;
    bool keyInFlash;
    const Bytes* sentKey;
    Bytes signature;
    bool reverse;
    HashVerdict verdict;
  };
  const Case cases[] = {
      {"good, key from flash", true, nullptr, signature, true, {1, 1}},
      {"good, key sent", true, &key, signature, true, {1, 1}},
      {"good, key sent to a hub without one", false, &key, signature, true, {1, 1}},
      {"the digest in normal order", true, nullptr, signature, false, {0, 0}},
      {"signature bit flipped", true, nullptr, Flipped(signature, 40), true, {1, 0}},
      {"wrong key", true, &other, signature, true, {1, 0}},
      {"self-signed against the hub's key", true, nullptr, otherKey.Sign(firmware), true, {1, 0}},
      {"self-signed with its own key sent", true, &other, otherKey.Sign(firmware), true, {1, 0}},
      {"a key off the curve", false, &offCurve, signature, true, {1, 0}},
      {"no key in flash", false, nullptr, signature, true, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildExaminer();
    if (c.keyInFlash) vendor_->flash().Load(kFirstArea, key);
    HashVerdict v = Hash(firmware, c.sentKey, c.signature, c.reverse);
    EXPECT_EQ(v.digest, c.verdict.digest);
    EXPECT_EQ(v.signature, c.verdict.signature);
  }
}

TEST_F(Examiner, TheHashEngineHashesWhatItServesFromFlash) {
  BuildExaminer();
  const sign::EcdsaSigner hubKey;
  Bytes firmware(2 * 4096);
  std::iota(firmware.begin(), firmware.end(), 9);
  vendor_->flash().Load(0x20000, firmware);
  vendor_->flash().Load(kFirstArea, hubKey.RawKey());
  ASSERT_EQ(Out(0xA1, 1).error, 0u);
  ASSERT_EQ(Out(0xAC, 0).error, 0u);
  for (size_t at = 0; at < firmware.size(); at += 256)
    ASSERT_EQ(In(0xA2, 0x0204, static_cast<uint16_t>(at), 256).error, 0u);
  ASSERT_EQ(Out(0xAC, 0x040B, 2).error, 0u);
  Bytes digest = sign::Sha256(firmware);
  std::reverse(digest.begin(), digest.end());
  ASSERT_EQ(Out(0xAC, 11, 0, digest).error, 0u);
  EXPECT_EQ(Byte(0xAC, 11), 1);
  ASSERT_EQ(Out(0xAC, 0x020C, 0xFF00).error, 0u);
  ASSERT_EQ(Out(0xAC, 0x010C, 0, hubKey.Sign(firmware)).error, 0u);
  EXPECT_EQ(Byte(0xAC, 12), 1);
}

TEST_F(Examiner, NoMutatedFirmwareOrSignaturePassesTheHashEngine) {
  BuildExaminer();
  const sign::EcdsaSigner hubKey;
  vendor_->flash().Load(kFirstArea, hubKey.RawKey());
  Bytes firmware(4096);
  std::iota(firmware.begin(), firmware.end(), 1);
  const Bytes signature = hubKey.Sign(firmware);
  ASSERT_EQ(Hash(firmware, nullptr, signature).signature, 1);
  int accepted = 0;
  for (size_t at = 0; at < signature.size(); ++at) {
    HashVerdict v = Hash(firmware, nullptr, Flipped(signature, at));
    accepted += v.digest == 1 && v.signature == 1;
  }
  for (size_t at = 0; at < firmware.size(); at += 97) {
    // The host's digest is of the firmware it meant; the engine's of the bytes it got.
    Bytes mutated = Flipped(firmware, at);
    EXPECT_EQ(Out(0xAC, 0).error, 0u);
    for (size_t i = 0; i < mutated.size(); i += 64)
      EXPECT_EQ(Out(0xA3, 0x0400, i, Bytes(&mutated[i], &mutated[i] + 64)).error, 0u);
    EXPECT_EQ(Out(0xAC, 0x040B, 1).error, 0u);
    Bytes digest = sign::Sha256(firmware);
    std::reverse(digest.begin(), digest.end());
    EXPECT_EQ(Out(0xAC, 11, 0, digest).error, 0u);
    int digestVerdict = Byte(0xAC, 11);
    EXPECT_EQ(Out(0xAC, 0x020C, 0xFF00).error, 0u);
    EXPECT_EQ(Out(0xAC, 0x010C, 0, signature).error, 0u);
    accepted += digestVerdict == 1 && Byte(0xAC, 12) == 1;
  }
  EXPECT_EQ(accepted, 0);
}

TEST_F(Examiner, TheHashEngineSpendsItsBusyTimeInsideItsRequests) {
  BuildExaminer(40);
  Bytes firmware(4096, 0x5A);
  ASSERT_EQ(Out(0xAC, 0).error, 0u);
  for (size_t at = 0; at < firmware.size(); at += 64)
    ASSERT_EQ(Out(0xA3, 0x0400, at, Bytes(&firmware[at], &firmware[at] + 64)).error, 0u);
  uint64_t before = Now();
  ASSERT_EQ(Out(0xAC, 0x040B, 1).error, 0u);
  EXPECT_EQ(Now() - before, 40u);
  before = Now();
  EXPECT_EQ(Byte(0xAC, 12), 0);
  EXPECT_EQ(Now() - before, 40u);
}

TEST_F(Examiner, TheWrittenFirmwareCheckIsBusyForItsTime) {
  BuildExaminer(300);
  EXPECT_EQ(Byte(0xA4, 0x107), 1);
  Advance(299);
  EXPECT_EQ(Byte(0xA4, 0x107), 1);
  Advance(1);
  EXPECT_EQ(Byte(0xA4, 0x107), 2);
  EXPECT_EQ(Byte(0xA4, 7, 1), 0x07);
}

TEST_F(Examiner, TheHubHoldsTheKeyItWasProvisionedWithInEveryBank) {
  BuildExaminer();
  const sign::RsaSigner rsa;
  const sign::EcdsaSigner ec;
  const Bytes text = rsa.TextKey(), raw = ec.RawKey();
  ASSERT_TRUE(vendor_->HoldKey(text));
  for (size_t area : {kFirstArea, kSecondArea})
    EXPECT_EQ(Bytes(vendor_->flash().bytes().begin() + area, vendor_->flash().bytes().begin() + area + 530), text);
  const Bytes digest = sign::Sha256(Bytes(33, 3));
  EXPECT_EQ(Scaler(nullptr, rsa.SignDigest(digest), digest), 1);
  ASSERT_TRUE(vendor_->HoldKey(raw));
  Bytes firmware(4096, 0x77);
  EXPECT_EQ(Hash(firmware, nullptr, ec.Sign(firmware)).signature, 1);
  EXPECT_FALSE(vendor_->HoldKey(Bytes(100, 1))) << "no key of that size";

  // From a machine description, with keys made now.
  sim::Machine::Reset();
  nlohmann::json description = nlohmann::json::parse(R"({
    "usb": {"hostControllers": [{"devices": [{"kind": "zqHub", "name": "dock", "port": 1}]}]},
    "zqHubVendor": [{"chip": "dock", "codesign": true, "bootFromFlash": true}]
  })");
  description["zqHubVendor"][0]["key"] = raw;
  sim::Machine::LoadJson(description);
  const auto& flash = sim::FindHubVendor("dock")->flash().bytes();
  EXPECT_EQ(Bytes(flash.begin() + kSecondArea, flash.begin() + kSecondArea + 64), raw);
  description["zqHubVendor"][0]["key"] = Bytes(63, 0);
  sim::Machine::Reset();
  EXPECT_THROW(sim::Machine::LoadJson(description), std::runtime_error);
}

TEST(HubSign, KeysAndAreasHaveTheHubsForms) {
  const sign::RsaSigner rsa;
  const Bytes text = rsa.TextKey();
  ASSERT_EQ(text.size(), sign::kTextKeySize);
  EXPECT_EQ(std::string(text.begin(), text.begin() + 4), "N = ");
  EXPECT_EQ(std::string(text.begin() + 516, text.begin() + 528), "\r\nE = 010001");
  EXPECT_TRUE(std::all_of(text.begin() + 4, text.begin() + 516, [](uint8_t c) { return std::isxdigit(c); }));
  const Bytes data(777, 0x42);
  const Bytes area = rsa.CodesignArea(data);
  ASSERT_EQ(area.size(), sign::kRsaAreaSize);
  EXPECT_TRUE(sign::VerifyTextKeySignature(Bytes(area.begin(), area.begin() + 530),
                                           Bytes(area.begin() + 530, area.end()), sign::Sha256(data)));
  Bytes badHex = text;
  badHex[10] = 'G';
  EXPECT_FALSE(sign::VerifyTextKeySignature(badHex, rsa.Sign(data), sign::Sha256(data)));

  const sign::EcdsaSigner ec;
  const Bytes ecArea = ec.CodesignArea(data, 0xEE);
  ASSERT_EQ(ecArea.size(), sign::kEcdsaAreaSize);
  EXPECT_EQ(Bytes(ecArea.begin(), ecArea.begin() + 32), Bytes(32, 0xEE));
  EXPECT_EQ(Bytes(ecArea.begin() + 32, ecArea.begin() + 96), ec.RawKey());
  EXPECT_TRUE(sign::VerifyRawKeySignature(ec.RawKey(), Bytes(ecArea.begin() + 96, ecArea.end()), sign::Sha256(data)));
  EXPECT_NE(sign::RsaSigner().TextKey(), text) << "a fresh key each time";
  EXPECT_THROW(sign::RsaSigner(65537, 1024).TextKey(), std::runtime_error) << "the text form holds 2048 bits";
}

TEST(HubSign, SignedImagesCarryTheAreaAfterTheirRegions) {
  const sign::RsaSigner rsa;
  const sign::EcdsaSigner ec;
  for (auto chip : {sign::ChipId::kZq4723, sign::ChipId::kZq4796}) {
    SCOPED_TRACE(static_cast<int>(chip));
    const sign::ImageSpec recipe = sign::PlainSpec(chip, 50);
    const sign::HubImage plain = sign::BuildHubImage(recipe);
    const sign::HubImage signed1 = sign::SignedImage(recipe, rsa), signed5 = sign::SignedImage(recipe, ec);
    const Bytes data = sign::FirmwareData(signed1);
    EXPECT_EQ(data, sign::FirmwareData(plain)) << "signing changes no firmware byte";
    EXPECT_EQ(data, sign::FirmwareData(signed5));
    ASSERT_EQ(signed1.regions.back().kind, sign::kKindNone);
    ASSERT_EQ(signed1.regions.back().size, sign::kRsaAreaSize);
    ASSERT_EQ(signed5.regions.back().size, sign::kEcdsaAreaSize);
    auto area = [](const sign::HubImage& image) {
      auto at = image.loaded.begin() + static_cast<ptrdiff_t>(image.regions.back().offset);
      return Bytes(at, at + static_cast<ptrdiff_t>(image.regions.back().size));
    };
    const Bytes a1 = area(signed1), a5 = area(signed5);
    EXPECT_TRUE(sign::VerifyTextKeySignature(Bytes(a1.begin(), a1.begin() + 530), Bytes(a1.begin() + 530, a1.end()),
                                             sign::Sha256(data)));
    EXPECT_TRUE(sign::VerifyRawKeySignature(Bytes(a5.begin() + 32, a5.begin() + 96), Bytes(a5.begin() + 96, a5.end()),
                                            sign::Sha256(data)));
    EXPECT_FALSE(sign::VerifyRawKeySignature(Bytes(a5.begin() + 32, a5.begin() + 96), Bytes(a5.begin() + 96, a5.end()),
                                             sign::Sha256(Flipped(data, data.size() / 2))));
  }
}

}  // namespace
}  // namespace hubtest

// The code-sign checks on the wire against the simulated hub: where the hub's key is read, how
// it is compared with the image's, and how each examiner is driven.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "device_fixtures.h"
#include "hub_banks_fixture.h"
#include "sim/hub_sign.h"

namespace hubbanktest {
namespace {

using zqi::UpdateRegion;

constexpr uint32_t H3 = 0x6000;

// A 530-byte text key of the form the hub keeps: "N = " modulus, "E = " exponent.
Bytes TextKey(uint32_t seed) {
  Bytes key(530, '0');
  std::memcpy(key.data(), "N = ", 4);
  Bytes hex = hubflashtest::Pattern(512, seed);
  for (size_t i = 0; i < 512; ++i) key[4 + i] = "0123456789ABCDEF"[hex[i] & 15];
  key[516] = '\r', key[517] = '\n';
  std::memcpy(key.data() + 518, "E = 010001\r\n", 12);
  return key;
}

Bytes Lowered(Bytes key) {
  key[518] = 'e';
  return key;
}

// The kind-0 and kind-9 regions of an image whose code-sign area is `area`.
zqi::FwImage SignedImage(uint64_t hubSize, const Bytes& area, uint32_t seed = 7) {
  zqi::FwImage image = MakeImage({{0, hubSize}, {9, area.size()}});
  image.data = hubflashtest::Pattern(hubSize, seed);
  image.data.insert(image.data.end(), area.begin(), area.end());
  image.size = image.data.size();
  return image;
}

Bytes Firmware(const zqi::FwImage& image) {
  return Bytes(image.data.begin(), image.data.begin() + image.regions[0].size);
}

// A 160-byte area: a 32-byte head, the 64-byte key, the 64-byte signature.
Bytes EngineArea(uint32_t seed) { return hubflashtest::Pattern(160, seed); }

std::function<void(zqi::IspDeviceInfo&)> Chip(std::function<void(zqi::ChipInfo&)> f) {
  return [f](zqi::IspDeviceInfo& d) { f(*d.chip); };
}

// ---- GetPublicKey: length and address ----

struct KeyCase {
  const char* name;
  HubSpec recipe;
  int examiner;  // -1 none, 0 a device without code signing, else its code-sign type
  uint32_t kind;
  zqi::ResultCode rc;
  uint64_t address;  // where the key is read, and how much
  uint64_t length;
  std::function<void(zqi::IspDeviceInfo&)> tweak = {};
  bool malformed = false;  // a text key whose exponent label is in lower case
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const HubSpec kType1{"4723", 20, 1};
const HubSpec kType2{"4723", 20, 2};
const HubSpec kType3{"4723", 20, 3};
const HubSpec kType5Head{"4723", 60, 5};  // the 32-byte head is skipped on the chip
const HubSpec kType5{"4723", 20, 5};

// clang-format off
const KeyCase kKeyCases[] = {
    {"type1_text_key", kType1, -1, 0, 0, 0x6000, 530},
    {"type2_text_key", kType2, -1, 0, 0, 0x6000, 530},
    {"type1_malformed", kType1, -1, 0, zqi::FW_ERR_CS_RSA_KEY_FORAMT, 0x6000, 530, {}, true},
    {"type3_no_form_check", kType3, -1, 0, 0, 0x6000, 530, {}, true},
    {"type3_scaler_examiner", kType3, 1, 0, zqi::FW_ERR_CS_RSA_KEY_FORAMT, 0x6000, 530, {}, true},
    {"type3_hub_examiner", kType3, 5, 0, 0, 0x6000, 160},
    {"type3_examiner_without_codesign", kType3, 0, 0, zqi::CS_ERR_NO_EXAMINE_DEVICE, 0, 0},
    {"type5_key_at_area_start", kType5Head, -1, 0, 0, 0xFFB0, 64},
    {"type5_key_after_head", kType5, -1, 0, 0, 0x6000, 96},
    {"type5_running_bank2", kType5Head, -1, 0, 0, 0x1FFB0, 64, Chip([](zqi::ChipInfo& c) { c.runningBank1 = true; })},
    {"type1_running_bank2_reads_bank1", kType1, -1, 0, 0, 0x6000, 530, Chip([](zqi::ChipInfo& c) { c.runningBank1 = true; })},
    {"hid_tool_running_bank2", kType1, -1, 0, 0, 0xE000, 530, Chip([](zqi::ChipInfo& c) { c.runningBank1 = true; c.hidToolCodesign = true; })},
    {"type6_not_supported", {"4723", 20, 6}, -1, 0, zqi::CS_ERR_NOT_SUPPORT, 0, 0},
    {"no_codesign", {"4723", 20, 0}, -1, 0, zqi::ISP_ERR_NOT_SUPPORT, 0, 0},
    {"kind_without_firmware", kType1, -1, 1, zqi::ISP_ERR_NOT_SUPPORT, 0, 0},
};
// clang-format on

class PublicKey : public HubBankFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PublicKey, ReadFromTheSignatureArea) {
  const KeyCase& c = GetParam();
  Start(c.recipe, "", c.tweak);
  // Different contents in every candidate place, so that the bytes name the place read.
  for (uint64_t at : {0x6000u, 0xE000u}) Load(at, c.malformed ? Lowered(TextKey(at)) : TextKey(at));
  for (uint64_t at : {0xFFB0u, 0x1FFB0u}) Load(at, hubflashtest::Pattern(96, static_cast<uint32_t>(at)));
  std::shared_ptr<zqi::IspDeviceInfo> examiner;
  if (c.examiner >= 0) {
    examiner = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(chip_->usb2()));
    examiner->chip->codesignSupport = c.examiner != 0;
    examiner->hubInfo()->vendor()[10] = static_cast<uint8_t>(c.examiner);
  }
  zqi::FwBankInfo record;
  record.item.kind = c.kind;
  EXPECT_EQ(ctrl_->GetPublicKey(device_, examiner, record), c.rc);
  if (c.length == 0) return;
  ASSERT_EQ(record.data.size(), c.length);
  EXPECT_EQ(record.data, Flash(c.address, c.length));
  EXPECT_EQ(record.size, c.rc == zqi::ZQ_NO_ERR ? c.length : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, PublicKey, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubBankFixture, BlankKeyAreaIsNoKey) {
  Start(kType1, "", {});
  zqi::FwBankInfo record;
  record.item.kind = 0;
  EXPECT_EQ(ctrl_->GetPublicKey(device_, nullptr, record), zqi::FW_ERR_CS_PUBLIC_KEY_NOT_EXIST);
}

// ---- __CheckPublicKey ----

struct CheckCase {
  const char* name;
  HubSpec recipe;
  std::vector<std::pair<uint64_t, Bytes>> flash;
  Bytes area;  // the image's code-sign area; empty: none
  zqi::ResultCode rc;
  uint8_t includeAfter;  // the include-unknown flag afterwards
  std::function<void(zqi::IspDeviceInfo&)> tweak = {};
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

const Bytes kAreaA = [] {
  Bytes a = TextKey(1);
  Bytes sig = hubflashtest::Pattern(256, 2);
  a.insert(a.end(), sig.begin(), sig.end());
  return a;
}();
const Bytes kEngine = EngineArea(5);

// clang-format off
const CheckCase kCheckCases[] = {
    {"blank_hub_takes_the_image_key", kType1, {}, kAreaA, 0, 1},
    {"equal_keys_leave_the_area", kType1, {{0x6000, TextKey(1)}}, kAreaA, 0, 0},
    {"different_key", kType1, {{0x6000, TextKey(9)}}, kAreaA, zqi::CS_ERR_PUBLIC_KEY_NOT_MATCH, 1},
    {"malformed_hub_key_is_a_mismatch", kType1, {{0x6000, Lowered(TextKey(1))}}, kAreaA, zqi::CS_ERR_PUBLIC_KEY_NOT_MATCH, 1},
    {"image_without_area", kType1, {{0x6000, TextKey(1)}}, {}, zqi::CS_ERR_PUBLIC_KEY_NOT_MATCH, 1},
    {"area_of_other_size", kType1, {{0x6000, TextKey(1)}}, Bytes(100, 1), zqi::FW_ERR_FILE_FORMAT, 1},
    {"revision50_rewrites_the_area", {"4723", 50, 1}, {{0x7D00, TextKey(1)}}, kAreaA, 0, 1},
    {"type3_equal", kType3, {{0x6000, TextKey(1)}}, kAreaA, 0, 0},
    {"type5_fixed_key_area", kType5Head, {{0xFFB0, Slice(kEngine, 32, 64)}}, kEngine, 0, 0},
    {"type5_key_after_head", kType5, {{0x6000, Slice(kEngine, 0, 96)}}, kEngine, 0, 1},
    {"type5_key_not_after_head", kType5, {{0x6000, Slice(kEngine, 32, 64)}}, kEngine, zqi::CS_ERR_PUBLIC_KEY_NOT_MATCH, 1},
    {"type6_no_check", {"4723", 20, 6}, {{0x6000, TextKey(9)}}, kAreaA, 0, 1},
    {"hid_tool_no_check", kType1, {{0x6000, TextKey(9)}}, kAreaA, 0, 1, Chip([](zqi::ChipInfo& c) { c.hidToolCodesign = true; })},
};
// clang-format on

class CheckKey : public HubBankFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckKey, ImageKeyAgainstTheHub) {
  const CheckCase& c = GetParam();
  Start(c.recipe, "", c.tweak);
  for (const auto& [at, bytes] : c.flash) Load(at, bytes);
  zqi::FwImage image = c.area.empty() ? MakeImage({{0, H3}}) : SignedImage(H3, c.area);
  EXPECT_EQ(peer_->CheckPublicKey(device_, image), c.rc);
  EXPECT_EQ(peer_->includeUnknown(), c.includeAfter);
  const bool mismatch = std::find(heard_.messages.begin(), heard_.messages.end(),
                                  "The public key in FW binary is not matching the hub's!") != heard_.messages.end();
  EXPECT_EQ(mismatch, c.rc == zqi::CS_ERR_PUBLIC_KEY_NOT_MATCH && !c.area.empty());
  EXPECT_EQ(Erases(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckKey, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- HID extra-data check ----

struct XdataCase {
  const char* name;
  int busyReads;
  uint8_t result;
  bool devWritten;  // an order writes the image's kind-1 region: the stricter check
  zqi::ResultCode rc;
};
void PrintTo(const XdataCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const XdataCase kXdataCases[] = {
    {"done_after_busy", 2, 0x07, true, 0},
    {"dev_needs_three_bits", 2, 0x03, true, zqi::HID_ERR_CODESIGN_EXAMINE_FAIL},
    {"hub_only_two_bits", 0, 0x03, false, 0},
    {"unanswered", 0, 0xFF, false, zqi::HID_ERR_CODESIGN_EXAMINE_FAIL},
    {"unknown_value", 1, 0x04, false, zqi::HID_ERR_CODESIGN_EXAMINE_FAIL},
    {"busy_until_time_out", 100, 0x07, false, zqi::ZQ_ERR_TIMEOUT},
};
// clang-format on

class Xdata : public HubBankFixture, public ::testing::WithParamInterface<XdataCase> {};

TEST_P(Xdata, PolledOverTheCodesignEngine) {
  const XdataCase& c = GetParam();
  config_.examineBusyReads = c.busyReads;
  config_.xdataResult = c.result;
  Start(kType1, "", Chip([](zqi::ChipInfo& chip) { chip.hidToolCodesign = true; }));
  zqi::FwImage image = MakeImage({{0, H3}, {1, 0x2000}});
  std::vector<UpdateRegion> orders = {{0, 0, H3}};
  if (c.devWritten) orders.push_back({0x20000, H3, 0x2000});
  const uint64_t before = NowMs();
  EXPECT_EQ(peer_->ExamineXdata(device_, image, orders), c.rc);
  size_t polls = 0;
  std::vector<uint16_t> checks;
  for (const auto& t : Transfers(0xA4)) {
    if (t.setup.wValue == 0x107) ++polls;
    if (t.setup.wValue == 7) checks.push_back(t.setup.wIndex);
  }
  if (c.rc == zqi::ZQ_ERR_TIMEOUT) {
    EXPECT_EQ(polls, 60u);
    EXPECT_TRUE(checks.empty());
    EXPECT_GE(NowMs() - before, 60u * 900);
  } else {
    EXPECT_EQ(polls, static_cast<size_t>(c.busyReads) + 1);
    EXPECT_EQ(checks, std::vector<uint16_t>{static_cast<uint16_t>(c.devWritten ? 1 : 0)});
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Xdata, ::testing::ValuesIn(kXdataCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The scaler examines (type 1) ----

struct Seen {
  Bytes key, signature, digest;
  bool verdict = true;
};

class Examine : public HubBankFixture {
 protected:
  void StartScaler() {
    config_.codesignKeyAddress = 0x6000;
    config_.scalerCheck = [this](std::span<const uint8_t> k, std::span<const uint8_t> s, std::span<const uint8_t> d) {
      seen_ = {Bytes(k.begin(), k.end()), Bytes(s.begin(), s.end()), Bytes(d.begin(), d.end()), seen_.verdict};
      return seen_.verdict;
    };
    Start(kType1, "", {});
  }
  void StartHub() {
    config_.hashSignatureCheck = [this](std::span<const uint8_t> k, std::span<const uint8_t> s,
                                        std::span<const uint8_t> d) {
      seen_ = {Bytes(k.begin(), k.end()), Bytes(s.begin(), s.end()), Bytes(d.begin(), d.end()), seen_.verdict};
      return seen_.verdict;
    };
    Start(kType5Head, "", {});
  }
  // The OUT requests of one engine command, in order.
  std::vector<sim::usb::TransferRecord> Out(uint8_t bRequest, uint16_t wValue) const {
    std::vector<sim::usb::TransferRecord> out;
    for (const auto& t : Transfers(bRequest))
      if (!t.setup.In() && t.setup.wValue == wValue) out.push_back(t);
    return out;
  }
  Seen seen_;
};

TEST_F(Examine, ScalerGetsKeySignatureAndDigest) {
  StartScaler();
  zqi::FwImage image = SignedImage(H3, kAreaA);
  ASSERT_EQ(peer_->ExamineXdata(device_, image, {}), zqi::ZQ_NO_ERR);
  // Key and signature in 32-byte pieces at their offsets, then the digest in its own order.
  auto key = Out(0xA4, 3), signature = Out(0xA4, 0), digest = Out(0xA4, 1);
  ASSERT_EQ(key.size(), 17u);
  for (size_t i = 0; i < key.size(); ++i) EXPECT_EQ(key[i].setup.wIndex, 32 * i);
  ASSERT_EQ(signature.size(), 8u);
  ASSERT_EQ(digest.size(), 1u);
  EXPECT_EQ(digest[0].data, sim::hub::Sha256(Firmware(image)));
  EXPECT_TRUE(Out(0xA4, 0x103).empty());
  EXPECT_EQ(seen_.key, Slice(kAreaA, 0, 530));
  EXPECT_EQ(seen_.signature, Slice(kAreaA, 530, 256));
  EXPECT_EQ(seen_.digest, sim::hub::Sha256(Firmware(image)));
  // The order: key, signature, digest, then the verdict polls.
  const auto all = Transfers(0xA4);
  auto pos = [&](uint16_t v) {
    return std::find_if(all.begin(), all.end(), [&](const auto& t) { return t.setup.wValue == v; }) - all.begin();
  };
  EXPECT_LT(pos(3), pos(0));
  EXPECT_LT(pos(0), pos(1));
  EXPECT_LT(pos(1), pos(2));
}

TEST_F(Examine, ScalerTakesTheWrittenKeyFromTheHub) {
  StartScaler();
  Load(0x6000, Slice(kAreaA, 0, 530));
  zqi::FwImage image = SignedImage(H3, kAreaA);
  ASSERT_EQ(peer_->ExamineXdata(device_, image, {{0, 0, H3}, {0x6000, H3, 786}}), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Out(0xA4, 0x103).size(), 1u);
  EXPECT_TRUE(Out(0xA4, 3).empty());
  EXPECT_EQ(seen_.key, Slice(kAreaA, 0, 530));
}

TEST_F(Examine, ScalerRefusals) {
  StartScaler();
  seen_.verdict = false;
  zqi::FwImage image = SignedImage(H3, kAreaA);
  EXPECT_EQ(peer_->ExamineXdata(device_, image, {}), zqi::CS_ERR_EXAMINE_FAILED);
  Log().Clear();
  // A malformed key is not sent.
  Bytes bad = kAreaA;
  bad[0] = 'n';
  EXPECT_EQ(peer_->ExamineXdata(device_, SignedImage(H3, bad), {}), zqi::FW_ERR_CS_RSA_KEY_FORAMT);
  EXPECT_TRUE(Out(0xA4, 3).empty());
  EXPECT_EQ(peer_->ExamineXdata(device_, SignedImage(H3, kEngine), {}), zqi::FW_ERR_CS_INVALID_PARAM);
  EXPECT_EQ(peer_->ExamineXdata(device_, zqi::FwImage{}, {}), zqi::FW_ERR_FILE_FORMAT);
}

// ---- The hub's own engine examines (type 5) ----

TEST_F(Examine, HubEngineGetsTheDataAndTheReversedDigest) {
  StartHub();
  zqi::FwImage image = SignedImage(0x3000, kEngine);
  ASSERT_EQ(peer_->ExamineXdata(device_, image, {}), zqi::ZQ_NO_ERR);
  // The data in 64-byte pieces, offsets within each 4 KiB block.
  auto data = Out(0xA3, 0x400);
  ASSERT_EQ(data.size(), 0x3000u / 64);
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i].setup.wIndex, (64 * i) % 4096);
  auto length = Out(0xAC, 0x40B);
  ASSERT_EQ(length.size(), 1u);
  EXPECT_EQ(length[0].setup.wIndex, 3);
  auto digest = Out(0xAC, 11);
  ASSERT_EQ(digest.size(), 1u);
  Bytes reversed = sim::hub::Sha256(Firmware(image));
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(digest[0].data, reversed);
  EXPECT_EQ(seen_.key, Slice(kEngine, 32, 64));
  EXPECT_EQ(seen_.signature, Slice(kEngine, 96, 64));
  EXPECT_TRUE(Out(0xAC, 0x20C).empty());
}

TEST_F(Examine, HubEngineReadsWhatWasWritten) {
  StartHub();
  zqi::FwImage image = SignedImage(0x3000, kEngine);
  Load(0, Firmware(image));
  Load(0xFFB0, Slice(kEngine, 32, 64));
  ASSERT_EQ(peer_->InitProgramer(device_), zqi::ZQ_NO_ERR);  // the write flow has it on
  ASSERT_EQ(peer_->ExamineXdata(device_, image, {{0, 0, 0x3000}, {0xFFB0, 0x3000 + 32, 128}}), zqi::ZQ_NO_ERR);
  EXPECT_TRUE(Out(0xA3, 0x400).empty());
  auto toggle = Out(0xAC, 0x20C);
  ASSERT_EQ(toggle.size(), 1u);
  EXPECT_EQ(toggle[0].setup.wIndex, 0xFF00);  // bits 8-15 of 0xFFB0 high, bits 16-23 low
  EXPECT_EQ(seen_.key, Slice(kEngine, 32, 64));
  // What the flash holds is what was hashed.
  Load(0x100, Bytes{0x00});
  EXPECT_EQ(peer_->ExamineXdata(device_, image, {{0, 0, 0x3000}}), zqi::ISP_ERR_COMPARE_FLASH);
}

TEST_F(Examine, HubEngineRefusals) {
  StartHub();
  seen_.verdict = false;
  EXPECT_EQ(peer_->ExamineXdata(device_, SignedImage(0x3000, kEngine), {}), zqi::CS_ERR_EXAMINE_FAILED);
  Log().Clear();
  EXPECT_EQ(peer_->ExamineXdata(device_, SignedImage(0x3001, kEngine), {}), zqi::FW_ERR_FILE_FORMAT);
  EXPECT_EQ(peer_->ExamineXdata(device_, SignedImage(0x3000, kAreaA), {}), zqi::FW_ERR_CS_INVALID_PARAM);
  EXPECT_TRUE(Transfers(0xAC).empty());
}

// ---- This library examines (type 2), with keys made by OpenSSL ----

class ByTool : public HubBankFixture {
 protected:
  void SetUp() override { Start(kType2, "", {}); }
  zqi::FwImage Signed(const sim::hub::RsaSigner& key) {
    Bytes firmware = hubflashtest::Pattern(H3, 7);
    return SignedImage(H3, key.CodesignArea(firmware));
  }
  sim::hub::RsaSigner key_;
};

TEST_F(ByTool, BlankHubAcceptsAGenuineImage) {
  zqi::FwImage image = Signed(key_);
  EXPECT_EQ(peer_->CheckPublicKey(device_, image), zqi::ZQ_NO_ERR);
  EXPECT_EQ(peer_->includeUnknown(), 1);  // the key is written with the image
}

TEST_F(ByTool, HubKeyDecides) {
  zqi::FwImage image = Signed(key_);
  Load(0x6000, key_.TextKey());
  EXPECT_EQ(peer_->CheckPublicKey(device_, image), zqi::ZQ_NO_ERR);
  EXPECT_EQ(peer_->includeUnknown(), 0);
  sim::hub::RsaSigner other;
  EXPECT_EQ(peer_->CheckPublicKey(device_, Signed(other)), zqi::CS_ERR_PUBLIC_KEY_NOT_MATCH);
  EXPECT_EQ(peer_->ExamineByTool(device_, nullptr), zqi::ZQ_ERR_INVALID_PARAM);
}

TEST_F(ByTool, MalformedHubKeyIsAMismatch) {
  Load(0x6000, Lowered(key_.TextKey()));
  EXPECT_EQ(peer_->CheckPublicKey(device_, Signed(key_)), zqi::CS_ERR_PUBLIC_KEY_NOT_MATCH);
}

}  // namespace
}  // namespace hubbanktest

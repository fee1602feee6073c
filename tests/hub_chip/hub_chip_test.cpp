// The hub chip's vendor requests driven through the machine's bus: setup packet and data in,
// the chip's answer and its state out.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <numeric>
#include <string>

#include "hub_fixture.h"
#include "sim/hub_sign.h"

using namespace hubtest;

namespace {

// --- registers

TEST_F(HubChip, RegistersHaveResetValuesAndKeepWritesUntilTheChipRestarts) {
  HubVendorConfig config;
  config.registers[0x0D00] = 0x42;
  Build(config);
  EXPECT_EQ(Byte(0x72, 4, 0x0750), 0x3C);  // the I2C master's 400 kHz divider
  EXPECT_EQ(Byte(0x72, 4, 0x0D00), 0x42);
  EXPECT_EQ(Byte(0x72, 4, 0x1234), 0x00);

  ASSERT_EQ(Out(0x73, 4, 0x0750, {0x18}).error, 0u);
  EXPECT_EQ(Byte(0x72, 4, 0x0750), 0x18);
  vendor_->SetRegister(0x0123, 0x77);
  EXPECT_EQ(Byte(0x72, 4, 0x0123), 0x77);
  EXPECT_EQ(In(0x72, 5, 0x0750, 1).error, error::kGenFailure) << "wValue 4 selects the register space";
  EXPECT_EQ(Out(0x72, 4, 0x0750, {1}).error, error::kGenFailure) << "0x72 is the read";

  auto writes = usb::Tree::Get().log().With(0x73);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].setup, (usb::Setup{0x40, 0x73, 4, 0x0750, 1}));
  EXPECT_EQ(writes[0].data, Bytes{0x18});
  auto reads = usb::Tree::Get().log().With(0x72);
  ASSERT_EQ(reads.size(), 7u);
  EXPECT_EQ(reads.back().error, error::kGenFailure);

  ASSERT_EQ(Out(0x81, 3).error, 0u);
  Advance(vendor_->config().absentMs);
  EXPECT_EQ(Byte(0x72, 4, 0x0750), 0x3C);
  EXPECT_EQ(Byte(0x72, 4, 0x0D00), 0x42);
}

// --- modes and re-enumeration

TEST_F(HubChip, MaskCodeAndHotPlugDropTheChipOffTheBusAndBringItBack) {
  Build();
  usb::UsbDevice& face = hub_->usb2();
  const std::string instanceId = face.instanceId();
  const uint8_t port = face.port();
  const uint64_t incarnation = face.incarnation();

  ASSERT_EQ(Out(0x81, 0x0301).error, 0u);
  EXPECT_TRUE(vendor_->inIsp());
  EXPECT_EQ(vendor_->ispInterfaceMode(), 3);
  ASSERT_EQ(Out(0x81, 0).error, 0u);
  EXPECT_FALSE(vendor_->inIsp());

  ASSERT_EQ(Out(0x81, 2).error, 0u);
  EXPECT_EQ(In(0x72, 4, 0, 1).error, error::kDeviceNotConnected);
  Advance(vendor_->config().absentMs - 1);
  EXPECT_FALSE(face.present());
  Advance(1);
  EXPECT_TRUE(face.present());
  EXPECT_NE(face.incarnation(), incarnation) << "handles opened before are dead";
  EXPECT_EQ(face.instanceId(), instanceId);
  EXPECT_EQ(face.port(), port);
  EXPECT_TRUE(vendor_->inMaskRom());
  EXPECT_EQ(face.StringDescriptor(0x82)->at(2), 'M');
  ASSERT_NE(hub_->usb3(), nullptr);
  EXPECT_EQ(hub_->usb3()->StringDescriptor(0x85)->at(2), 'M');

  ASSERT_EQ(Out(0x81, 3).error, 0u);
  Advance(vendor_->config().absentMs);
  EXPECT_FALSE(vendor_->inMaskRom());
  EXPECT_EQ(face.StringDescriptor(0x82)->at(2), 'F');
  EXPECT_EQ(vendor_->restarts(), 2);
  EXPECT_EQ(Out(0x81, 5).error, error::kGenFailure);
}

TEST_F(HubChip, AChipWithAMaskCodeGateSwitchesOnlyAfterItsRegisterIsSet) {
  HubVendorConfig config;
  config.maskCodeGate = {{0x06FF, 1}};
  Build(config);
  ASSERT_EQ(Out(0x81, 2).error, 0u);
  EXPECT_EQ(vendor_->restarts(), 0);
  EXPECT_TRUE(hub_->usb2().present());

  ASSERT_EQ(Out(0x73, 4, 0x06FF, {1}).error, 0u);
  ASSERT_EQ(Out(0x81, 2).error, 0u);
  EXPECT_EQ(vendor_->restarts(), 1);
  EXPECT_FALSE(hub_->usb2().present());
}

TEST_F(HubChip, ACodeSignHubTakesModeAndIspRequestsOnlyOnItsOwnCodes) {
  for (bool codesign : {false, true}) {
    SCOPED_TRACE(codesign ? "code-sign hub" : "plain hub");
    HubVendorConfig config;
    config.codesign = codesign;
    Build(config);
    const uint8_t own = codesign ? 0xA1 : 0x81, other = codesign ? 0x81 : 0xA1;
    EXPECT_EQ(Out(other, 1).error, error::kGenFailure);
    EXPECT_EQ(In(other + 1, 0x0502, 0, 1).error, error::kGenFailure);
    EXPECT_EQ(Out(other + 2, 0x9806).error, error::kGenFailure);
    EXPECT_EQ(Out(own, 1).error, 0u);
    EXPECT_EQ(Byte(own + 1, 0x0502), 0);
    EXPECT_EQ(Out(own + 2, 0x9806).error, 0u);
    EXPECT_EQ(In(0x71, 1, 2, 1).error, codesign ? 0u : error::kGenFailure);
    EXPECT_EQ(In(0xA4, 2, 0, 1).error, codesign ? 0u : error::kGenFailure);
  }
}

// --- ISP over the flash

TEST_F(HubChip, SectorEraseKeepsTheFlashBusyAndProgrammingOnlyClearsBits) {
  Build();
  std::vector<uint8_t> zeros(0x3000, 0x00);
  vendor_->flash().Load(0x11000, zeros);

  EXPECT_EQ(Out(0x83, 0x2001, 0x121).error, error::kGenFailure) << "no erase outside ISP mode";
  EXPECT_EQ(Flash(0x12000), 0x00);
  ASSERT_EQ(Out(0x81, 1).error, 0u);

  ASSERT_EQ(Out(0x83, 0x2001, 0x121).error, 0u);  // the 4 KiB sector at 0x12000
  EXPECT_EQ(Flash(0x11FFF), 0x00);
  EXPECT_EQ(Flash(0x12000), 0xFF);
  EXPECT_EQ(Flash(0x12FFF), 0xFF);
  EXPECT_EQ(Flash(0x13000), 0x00);
  EXPECT_EQ(Byte(0x82, 0x0502), 0x01);

  EXPECT_EQ(Out(0x83, 0x0104, 0x2000, {0x12}).error, error::kGenFailure) << "the hub refuses a program while busy";
  EXPECT_EQ(Flash(0x12000), 0xFF);
  EXPECT_EQ(Byte(0x82, 9), 1) << "the ISP check reports the lost command";
  Advance(44);
  EXPECT_EQ(Byte(0x82, 0x0502), 0x01);
  Advance(1);
  EXPECT_EQ(Byte(0x82, 0x0502), 0x00);

  ASSERT_EQ(Out(0x81, 1).error, 0u);
  ASSERT_EQ(Out(0x83, 0x0104, 0x2000, {0xF0, 0x0F}).error, 0u);
  ASSERT_EQ(Out(0x83, 0x0104, 0x2000, {0x0F, 0xFF}).error, 0u);
  EXPECT_EQ(Flash(0x12000), 0x00);
  EXPECT_EQ(Flash(0x12001), 0x0F);
  EXPECT_EQ(Byte(0x82, 9), 0);
}

TEST_F(HubChip, TheThreeAddressFormsReachTheSameFlashBytes) {
  Build();
  const uint8_t pattern[] = {0x11, 0x22, 0x33};
  vendor_->flash().Load(0x52340, pattern);
  struct Form {
    const char* name;
    uint8_t request;
    uint16_t value, index;
  } forms[] = {
      {"20-bit", 0x82, 0x5000, 0x2340},
      {"24-bit", 0x82, 0x0504, 0x2340},
      {"32-bit", 0xCA, 0x2340, 0x0005},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    TransferResult r = In(form.request, form.value, form.index, 3);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.data, Bytes(pattern, pattern + 3));
  }

  ASSERT_EQ(Out(0x81, 1).error, 0u);
  const uint8_t data[] = {0xA5};
  struct Program {
    const char* name;
    uint8_t request;
    uint16_t value, index;
    size_t address;
  } programs[] = {
      {"20-bit", 0x83, 0x3000, 0x0010, 0x30010},
      {"20-bit with AAI bytes", 0x83, 0x30AD, 0x0020, 0x30020},
      {"24-bit", 0x83, 0x0204, 0x0030, 0x20030},
      {"32-bit", 0xCB, 0x0040, 0x0002, 0x20040},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(Out(p.request, p.value, p.index, Bytes(data, data + 1)).error, 0u);
    EXPECT_EQ(Flash(p.address), 0xA5);
  }
}

TEST_F(HubChip, BlockAndChipErasesFollowTheOpcodeWithTheirBusyTimes) {
  Build();
  auto& flash = vendor_->flash();
  ASSERT_EQ(Out(0x81, 1).error, 0u);
  const Erase erases[] = {
      {"32 KiB block", 0x83, 0x5201, 0x0301, 0x8000, 0x8000, flash.times().block32Erase},
      {"64 KiB block", 0x83, 0xD801, 0x0202, 0x20000, 0x10000, flash.times().block64Erase},
      {"64 KiB block, 32-bit form", 0xCC, 0x07D8, 0x0003, 0x30000, 0x10000, flash.times().block64Erase},
      {"whole chip", 0x83, 0xC701, 0x0000, 0, 1u << 20, flash.times().chipErase},
  };
  ExpectErases(erases);
  EXPECT_EQ(Out(0xCC, 0x06D8, 0).error, error::kGenFailure);
  EXPECT_EQ(Byte(0x82, 9), 0);
}

TEST_F(HubChip, AProtectedFlashDropsErasesUntilItIsUnprotected) {
  Build();
  std::vector<uint8_t> zeros(0x1000, 0x00);
  vendor_->flash().Load(0, zeros);
  struct Unlock {
    const char* name;
    uint16_t value;
  } unlocks[] = {{"global unlock opcode", 0x9806}, {"status register write", 0x0002}};
  for (const Unlock& u : unlocks) {
    SCOPED_TRACE(u.name);
    vendor_->flash().SetProtect(0x1C);
    EXPECT_EQ(Byte(0x82, 0x0502), 0x1C);
    ASSERT_EQ(Out(0x81, 1).error, 0u);
    ASSERT_EQ(Out(0x83, 0x2001, 0x100).error, 0u);
    EXPECT_EQ(Flash(0), 0x00);
    EXPECT_EQ(Byte(0x82, 9), 1);
    ASSERT_EQ(Out(0x83, u.value).error, 0u);
    EXPECT_EQ(Byte(0x82, 0x0502), 0x00);
    ASSERT_EQ(Out(0x81, 1).error, 0u);
    ASSERT_EQ(Out(0x83, 0x2001, 0x100).error, 0u);
    EXPECT_EQ(Flash(0), 0xFF);
    EXPECT_EQ(Byte(0x82, 9), 0);
    Advance(vendor_->flash().times().sectorErase);
    vendor_->flash().Load(0, zeros);
  }
  EXPECT_EQ(vendor_->flash().commands(), std::vector<uint8_t>{0x98});
}

TEST_F(HubChip, IdentificationAndTheAaiParameter) {
  Build();
  for (uint16_t value : {0x9F02, 0x9F01}) {
    TransferResult id = In(0x82, value, 0, 3);
    ASSERT_EQ(id.error, 0u);
    EXPECT_EQ(id.data, (Bytes{0xEF, 0x40, 0x14}));
  }
  EXPECT_EQ(In(0x82, 0xAB02, 0, 1).data, Bytes{0xFF}) << "an opcode the part ignores reads the idle bus";
  ASSERT_EQ(Out(0x83, 7, 0, {0xAF, 0x02}).error, 0u);
  EXPECT_EQ(vendor_->aaiParameter(), 0x02AF);
}

TEST_F(HubChip, AChipWithoutAnAddressFormStallsIt) {
  for (unsigned bits : {20u, 24u}) {
    SCOPED_TRACE(bits);
    HubVendorConfig config;
    config.addressBits = bits;
    Build(config);
    EXPECT_EQ(In(0x82, 0x0000, 0, 4).error, 0u);
    EXPECT_EQ(In(0x82, 0x0004, 0, 4).error, bits >= 24 ? 0u : error::kGenFailure);
    EXPECT_EQ(In(0xCA, 0, 0, 4).error, error::kGenFailure);
  }
}

TEST_F(HubChip, ASharedFlashAnswersOnlyAfterTheHostLocksIt) {
  HubVendorConfig config;
  config.sharedFlash = true;
  Build(config);
  EXPECT_EQ(Byte(0x90, 0), 1);
  EXPECT_EQ(In(0x82, 0x0502, 0, 1).error, error::kGenFailure);
  EXPECT_EQ(In(0x82, 0x0004, 0, 4).error, error::kGenFailure);
  ASSERT_EQ(Out(0x90, 0, 0).error, 0u);
  EXPECT_EQ(Byte(0x90, 0), 0);
  EXPECT_EQ(Byte(0x82, 0x0502), 0);

  ASSERT_EQ(Out(0x81, 3).error, 0u);
  Advance(vendor_->config().absentMs);
  EXPECT_EQ(Byte(0x90, 0), 1) << "after a restart the downstream device holds the flash again";
}

// --- code signing

class Authenticity : public HubChip {
 protected:
  // The host's side of the exchange: challenge, then the CRC over what it saw.
  int Prove(uint16_t r1, uint16_t r2, uint16_t crcFlip = 0, uint16_t indexFlip = 0) {
    int nonce = Byte(0x71, r1, r2);
    if (nonce > 0xFF) return nonce;
    std::vector<uint8_t> m = {static_cast<uint8_t>(r1), static_cast<uint8_t>(r1 >> 8), static_cast<uint8_t>(r2),
                              static_cast<uint8_t>(r2 >> 8), static_cast<uint8_t>(nonce)};
    auto descriptor = hub_->usb2().StringDescriptor(0x83);
    for (size_t i = 0; i < 16; ++i) m.push_back(2 + 2 * i < descriptor->size() ? (*descriptor)[2 + 2 * i] : 0);
    return Byte(0x71, sim::HubCrc16(m) ^ crcFlip, (0x8000 | (r1 & 0x7FFF)) ^ indexFlip);
  }
};

TEST_F(Authenticity, TheCrcIsTheCcittFalseOne) {
  const std::string text = "123456789";
  EXPECT_EQ(sim::HubCrc16(std::vector<uint8_t>(text.begin(), text.end())), 0x29B1);
}

TEST_F(Authenticity, AGenuineHubAnswersEachChallengeOnce) {
  BuildCodesign();
  EXPECT_EQ(Prove(0xBEEF, 0x1234), 1);
  EXPECT_EQ(Prove(0x0001, 0x7FFF), 1);
  EXPECT_EQ(Prove(0xBEEF, 0x1234, 0x0100), 0) << "a wrong CRC";
  EXPECT_EQ(Prove(0xBEEF, 0x1234, 0, 0x0001), 0) << "an answer to another challenge";
  EXPECT_EQ(Byte(0x71, 0x1111, 0x8000 | 0x1111), 0) << "no challenge is pending";
}

TEST_F(Authenticity, TheAnswerDependsOnTheFirmwareStringTheHubReports) {
  BuildCodesign();
  usb::HubStrings strings = hub_->strings();
  strings.firmware[3] ^= 1;
  hub_->SetStrings(strings);
  EXPECT_EQ(Prove(0x4242, 0x0042), 1);
}

TEST_F(Authenticity, AFakeHubNeverPasses) {
  HubVendorConfig config;
  config.codesign = true;
  config.fakeAuthenticity = true;
  Build(config);
  EXPECT_EQ(Prove(0xBEEF, 0x1234), 0);
}

TEST_F(HubChip, TheHashEngineChecksTheDigestOfWhatItWasSentOrRead) {
  BuildCodesign();
  std::vector<uint8_t> firmware(0x2000);
  std::iota(firmware.begin(), firmware.end(), 7);
  uint8_t digest[32];
  SHA256(firmware.data(), firmware.size(), digest);
  Bytes reversed(std::rbegin(digest), std::rend(digest));
  sim::hub::EcdsaSigner vendorKey;
  Bytes key = vendorKey.RawKey(), signature = vendorKey.Sign(firmware);

  // Sent as data chunks.
  ASSERT_EQ(Out(0xA1, 1).error, 0u);
  ASSERT_EQ(Out(0xAC, 0).error, 0u);
  for (size_t offset = 0; offset < firmware.size(); offset += 64)
    ASSERT_EQ(Out(0xA3, 0x0400, offset % 0x1000, Bytes(&firmware[offset], &firmware[offset] + 64)).error, 0u);
  ASSERT_EQ(Out(0xAC, 0x040B, 2).error, 0u);
  ASSERT_EQ(Out(0xAC, 11, 0, reversed).error, 0u);
  EXPECT_EQ(Byte(0xAC, 11), 1);
  ASSERT_EQ(Out(0xAC, 12, 0, key).error, 0u);
  ASSERT_EQ(Out(0xAC, 0x010C, 0, signature).error, 0u);
  EXPECT_EQ(Byte(0xAC, 12), 1);

  // A digest in the wrong byte order fails, and so does the signature after it.
  ASSERT_EQ(Out(0xAC, 11, 0, Bytes(digest, digest + 32)).error, 0u);
  EXPECT_EQ(Byte(0xAC, 11), 0);
  EXPECT_EQ(Byte(0xAC, 12), 0);

  // Read back from the flash, the key taken from the hub's own page at 0x1FF00.
  vendor_->flash().Load(0x10000, firmware);
  vendor_->flash().Load(0x1FFB0, key);
  ASSERT_EQ(Out(0xAC, 0).error, 0u);
  for (size_t offset = 0; offset < firmware.size(); offset += 256)
    ASSERT_EQ(In(0xA2, 0x0104, static_cast<uint16_t>(offset), 256).error, 0u);
  ASSERT_EQ(Out(0xAC, 0x040B, 2).error, 0u);
  ASSERT_EQ(Out(0xAC, 11, 0, reversed).error, 0u);
  EXPECT_EQ(Byte(0xAC, 11), 1);
  ASSERT_EQ(Out(0xAC, 0x020C, 0xFF01).error, 0u);
  ASSERT_EQ(Out(0xAC, 0x010C, 0, signature).error, 0u);
  EXPECT_EQ(Byte(0xAC, 12), 1);

  // An erased key area holds no key.
  ASSERT_EQ(Out(0xAC, 0x020C, 0xFF02).error, 0u);
  EXPECT_EQ(Byte(0xAC, 12), 0);
}

TEST_F(HubChip, TheCodeSignEngineIsBusyThenGivesTheExaminersVerdict) {
  BuildCodesign();
  sim::hub::RsaSigner vendorKey;
  Bytes digest = sim::hub::Sha256(Bytes(300, 0xD1)), signature = vendorKey.SignDigest(digest);
  auto TextKey = [&](const std::string& exponentLabel = "E = ") {
    Bytes key = vendorKey.TextKey();
    std::copy(exponentLabel.begin(), exponentLabel.end(), key.begin() + 518);
    return key;
  };
  auto examine = [&](const Bytes& key) {
    for (size_t offset = 0; offset < key.size(); offset += 32)
      EXPECT_EQ(
          Out(0xA4, 3, offset, Bytes(key.begin() + offset, key.begin() + std::min(key.size(), offset + 32))).error, 0u);
    for (size_t offset = 0; offset < signature.size(); offset += 32)
      EXPECT_EQ(Out(0xA4, 0, offset, Bytes(&signature[offset], &signature[offset] + 32)).error, 0u);
    EXPECT_EQ(Out(0xA4, 1, 0, digest).error, 0u);
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i) statuses.push_back(Byte(0xA4, 2));
    return statuses;
  };
  EXPECT_EQ(examine(TextKey()), (std::vector<int>{0xFF, 0xFF, 1, 1}));
  EXPECT_EQ(examine(TextKey("e = ")), (std::vector<int>{0xFF, 0xFF, 0, 0}));

  // The key the hub holds, and an examiner that knows the right digest.
  HubVendorConfig config;
  config.codesign = true;
  config.scalerCheck = [](auto key, auto sig, auto d) { return key.size() == 530 && d[0] == 0xD2; };
  Build(config);
  vendor_->flash().Load(config.codesignKeyAddress, TextKey());
  ASSERT_EQ(Out(0xA4, 0x0103).error, 0u);
  for (size_t offset = 0; offset < signature.size(); offset += 32)
    ASSERT_EQ(Out(0xA4, 0, offset, Bytes(&signature[offset], &signature[offset] + 32)).error, 0u);
  ASSERT_EQ(Out(0xA4, 1, 0, Bytes(32, 0xD2)).error, 0u);
  EXPECT_EQ(Byte(0xA4, 2), 0xFF);
  EXPECT_EQ(Byte(0xA4, 2), 0xFF);
  EXPECT_EQ(Byte(0xA4, 2), 1);
}

TEST_F(HubChip, TheWrittenFirmwareCheckReportsBusyThenDone) {
  HubVendorConfig config;
  config.codesign = true;
  config.xdataResult = 0x03;
  Build(config);
  EXPECT_EQ(Byte(0xA4, 0x107), 1);
  EXPECT_EQ(Byte(0xA4, 0x107), 1);
  EXPECT_EQ(Byte(0xA4, 0x107), 2);
  EXPECT_EQ(Byte(0xA4, 7, 1), 0x03);
  EXPECT_EQ(Byte(0xA4, 0x55), 0xEEEE);
}

// --- the slave hub and the TI control line

TEST_F(HubChip, SlaveHubInformationAndBridgeCheckAnswerOnlyWithASlaveHub) {
  Build();
  EXPECT_EQ(In(0xD4, 0, 0, 13).error, error::kGenFailure);
  EXPECT_EQ(In(0x82, 8, 0, 10).data, Bytes(10, 0));

  HubVendorConfig config;
  config.slaveHubInfo = {0x01, 0x23, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  config.slaveHubBridge = true;
  Build(config);
  EXPECT_EQ(In(0xD4, 0, 0, 13).data, config.slaveHubInfo);
  EXPECT_EQ(In(0x82, 8, 0, 10).data, (Bytes{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA}));
}

TEST_F(HubChip, TheTiControlLineAnswersItsNewLevel) {
  Build();
  EXPECT_EQ(Byte(0xC5, 0x0100), 2);
  EXPECT_TRUE(vendor_->tiFunctionalControl());
  EXPECT_EQ(Byte(0xC5, 0x0000), 1);
  EXPECT_FALSE(vendor_->tiFunctionalControl());
}

// --- the I2C master

// A display that keeps the last DDC/CI packet and answers with a fixed reply.
class Display : public sim::I2cDevice {
 public:
  bool Write(std::span<const uint8_t> data) override {
    last.assign(data.begin(), data.end());
    return true;
  }
  bool Read(std::span<uint8_t> data) override {
    for (size_t i = 0; i < data.size(); ++i) data[i] = i < reply.size() ? reply[i] : 0;
    return true;
  }
  Bytes last, reply{0x6E, 0x82, 0x01, 0x02, 0x2F};
};

TEST_F(HubChip, DdcCiGoesToTheDisplayAndAMissingDisplayStalls) {
  Build();
  const Bytes packet = {0x6E, 0x51, 0x83, 0xCD, 0x01, 0x07, 0xF3, 0, 0, 0};
  EXPECT_EQ(Out(0x7C, 0, 0, packet).error, error::kGenFailure);
  EXPECT_EQ(In(0x7F, 1, 0, 32).error, error::kGenFailure);

  auto display = std::make_shared<Display>();
  vendor_->i2c().Attach(0x6E, display);
  ASSERT_EQ(Out(0x7C, 0, 0, packet).error, 0u);
  EXPECT_EQ(display->last, Bytes(packet.begin() + 1, packet.end()));
  TransferResult reply = In(0x7F, 1, 0, 32);
  ASSERT_EQ(reply.error, 0u);
  ASSERT_EQ(reply.data.size(), 32u);
  EXPECT_EQ(Bytes(reply.data.begin(), reply.data.begin() + 6), (Bytes{0x6F, 0x6E, 0x82, 0x01, 0x02, 0x2F}));
  EXPECT_EQ(In(0x7F, 0, 0, 32).error, error::kGenFailure);
}

TEST_F(HubChip, RegisterRequestsReachDevicesOnTheBus) {
  HubVendorConfig config;
  config.relayPorts[0x0001] = 0x2C;
  config.registers[0x0700] = 0x2C;
  Build(config);
  auto regs8 = std::make_shared<sim::I2cMemoryDevice>(256);
  auto regs16 = std::make_shared<sim::I2cMemoryDevice>(0x10000, 2);
  vendor_->i2c().Attach(0x2C, regs8);
  vendor_->i2c().Attach(0x90, regs16);

  struct Case {
    const char* name;
    uint8_t request;
    uint16_t value, index;
    std::shared_ptr<sim::I2cMemoryDevice> device;
    size_t reg;
  } cases[] = {
      {"register, 8-bit", 0xC6, 0x302C, 0, regs8, 0x30},
      {"register, 16-bit high byte first", 0xC7, 0x0090, 0x3412, regs16, 0x1234},
      {"I2C master at its slave-address register", 0xAE, 0, 0, regs8, 0x40},
      {"relay port", 0x7B, 0x0001, 0, regs8, 0x50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain master and relay requests carry the register byte in their data.
    bool plain = c.request == 0xAE || c.request == 0x7B;
    Bytes data = plain ? Bytes{static_cast<uint8_t>(c.reg), 0xAB, 0xCD} : Bytes{0xAB, 0xCD};
    ASSERT_EQ(Out(c.request, c.value, c.index, data).error, 0u);
    EXPECT_EQ(c.device->memory()[c.reg], 0xAB);
    EXPECT_EQ(c.device->memory()[c.reg + 1], 0xCD);
    if (!plain) {
      EXPECT_EQ(In(c.request, c.value, c.index, 2).data, (Bytes{0xAB, 0xCD}));
    }
  }
  EXPECT_EQ(In(0x7A, 0x0001, 0, 1).error, 0u);
  EXPECT_EQ(Out(0x7B, 0x0002, 0, {1}).error, error::kGenFailure) << "a port without a chip behind it";
  EXPECT_EQ(Out(0xC6, 0x3050, 0, {1}).error, error::kGenFailure) << "nothing at 0x50";
  EXPECT_EQ(In(0xC7, 0x0050, 0, 1).error, error::kGenFailure);

  auto transfers = vendor_->i2c().Transfers();
  ASSERT_FALSE(transfers.empty());
  EXPECT_EQ(transfers.back().address, 0x50);
  EXPECT_FALSE(transfers.back().acked);
}

TEST_F(HubChip, BridgedPacketsAlwaysCompleteAndThePingStatusTellsTheOutcome) {
  Build();
  vendor_->i2c().Attach(0x2C, std::make_shared<sim::I2cMemoryDevice>(256));
  EXPECT_EQ(Byte(0xB6, 0xFF2C, 0x0A), 1) << "an address that answers";
  EXPECT_EQ(Byte(0xB6, 0xFF50, 0x0A), 3) << "an address that does not";

  ASSERT_EQ(Out(0xB5, 0x0050, 0, {0x01, 0x02}).error, 0u);
  EXPECT_EQ(Byte(0xB6, 0xFF50, 0x0A), 3);
  TransferResult read = In(0xB4, 0x0050, 0, 4);
  ASSERT_EQ(read.error, 0u);
  EXPECT_EQ(read.data, Bytes(4, 0xFF));

  ASSERT_EQ(Out(0xB5, 0x002C, 0, {0x10, 0x99}).error, 0u);
  EXPECT_EQ(Byte(0xB6, 0xFF2C, 0x0A), 1);
  ASSERT_EQ(Out(0xB5, 0x002C, 0, {0x10}).error, 0u);
  EXPECT_EQ(In(0xB4, 0x002C, 0, 1).data, Bytes{0x99});
}

TEST_F(HubChip, PdCommandsAreFramedForTheMastersSlave) {
  HubVendorConfig config;
  config.registers[0x0700] = 0x42;
  Build(config);
  auto pd = std::make_shared<Display>();
  pd->reply = {0x05, 0x06};
  vendor_->i2c().Attach(0x42, pd);
  ASSERT_EQ(Out(0xA9, 0x0109, 0x0002, {0xEE}).error, 0u);
  EXPECT_EQ(pd->last, (Bytes{0x09, 0x01, 0x02, 0x00, 0xEE}));
  EXPECT_EQ(In(0xA9, 0x000D, 0, 2).data, (Bytes{0x05, 0x06}));
  EXPECT_EQ(pd->last, (Bytes{0x0D, 0x00, 0x00, 0x00}));
}

}  // namespace

// --- the machine description

TEST(HubChipDescription, SetsRegistersFlashAndBusDevicesOfANamedHub) {
  sim::Machine::LoadJson(nlohmann::json::parse(R"({
    "usb": {"hostControllers": [{"devices": [{"kind": "zqHub", "name": "dock", "port": 1}]}]},
    "zqHubVendor": [{
      "chip": "dock", "codesign": true, "addressBits": 24,
      "registers": {"0x0750": "0x18"},
      "flash": {"jedecId": "0xC22016", "contents": [{"address": "0x10100", "bytes": "A1B2"}]},
      "i2c": [{"address": "0x6E", "bytes": [1, 2]}]
    }]
  })"));
  sim::HubVendor* vendor = sim::FindHubVendor("dock");
  ASSERT_NE(vendor, nullptr);
  EXPECT_TRUE(vendor->config().codesign);
  auto& tree = usb::Tree::Get();
  auto in = [&](uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    return tree.Transfer(usb::Transport::Filter, vendor->chip().usb2(), {0xC0, request, value, index, length}, {});
  };
  EXPECT_EQ(in(0x72, 4, 0x0750, 1).data, Bytes{0x18});
  EXPECT_EQ(in(0xA2, 0x9F02, 0, 3).data, (Bytes{0xC2, 0x20, 0x16}));
  EXPECT_EQ(in(0xA2, 0x0104, 0x0100, 2).data, (Bytes{0xA1, 0xB2}));
  EXPECT_EQ(in(0xCA, 0x0100, 1, 2).error, error::kGenFailure);
  EXPECT_EQ(in(0xC6, 0x016E, 0, 1).data, Bytes{0x02}) << "register 1 of the device on the bus";

  EXPECT_THROW(sim::Machine::LoadJson(nlohmann::json::parse(R"({"zqHubVendor": [{"chip": "nowhere"}]})")),
               std::runtime_error);
}

// The hub's I2C master through the controller's I2C face: the slave address and speed in the
// chip's registers, read and set, and the chips that have none.
#include <gtest/gtest.h>

#include <string>

#include "hub_banks_fixture.h"

namespace hubbanktest {
namespace {

// The hub reports an I2C master (vendor byte 13).
std::function<void(zqi::IspDeviceInfo&)> WithMaster(bool present = true) {
  return [present](zqi::IspDeviceInfo& d) { d.hubInfo()->vendor()[13] = present ? 1 : 0; };
}

struct ReadCase {
  const char* name;
  HubSpec recipe;
  uint16_t slaveRegister, baudRegister;
  uint8_t baudValue;
  zqi::ResultCode rc;
  uint8_t mask, index;
};
// clang-format off
const ReadCase kReadCases[] = {
    {"Zq4725Divider", {"4725", 30}, 0xD00, 0xD30, 0x18, zqi::ZQ_NO_ERR, 0x7F, 2},
    {"Zq4796Rev20Index", {"4796", 20}, 0x700, 0x72C, 3, zqi::ZQ_NO_ERR, 0x3F, 3},
    {"Zq4796Rev20Unmappable", {"4796", 20}, 0x700, 0x72C, 5, zqi::I2C_ERR_INVALID_PARAM, 0, 0},
    {"Zq4797UnknownDivider", {"4797", 10}, 0x700, 0x750, 0x55, zqi::I2C_ERR_INVALID_PARAM, 0x7F, 0x55},
    {"Zq4723Rev50", {"4723", 50}, 0x760, 0x750, 0xF0, zqi::ZQ_NO_ERR, 0x7F, 0},
};
// clang-format on

class I2cRead : public HubBankFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(I2cRead, TheSettingsComeFromTheChipsRegisters) {
  const ReadCase& c = GetParam();
  config_.registers[c.slaveRegister] = 0x50;
  config_.registers[c.baudRegister] = c.baudValue;
  Start(c.recipe, "", WithMaster());
  zqi::I2cConfig config;
  EXPECT_EQ(ctrl_->GetI2cConfig(device_, config), c.rc);
  if (c.mask == 0) return;
  EXPECT_EQ(config.fieldMask, c.mask);
  EXPECT_EQ(config.slaveAddress, 0x50);
  EXPECT_EQ(config.speedIndex, c.index);
  EXPECT_EQ(config.speedCount, 4);
  const char* const* names = config.speedNames;  // the packed record's member is not aligned
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[2], "1M Hz");
  EXPECT_EQ(config.optionB, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, I2cRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubBankFixture, I2cSetWritesOnlyWhatChangedAndReadsFirstForANewDevice) {
  config_.registers[0xD00] = 0x50;
  config_.registers[0xD30] = 0x3C;
  Start({"4725", 30}, "", WithMaster());
  Log().Clear();
  // No earlier read: the controller reads the settings before it decides what to send.
  zqi::I2cConfig wanted;
  wanted.slaveAddress = 0x50;  // as the chip holds it: nothing sent
  wanted.speedIndex = 3;
  EXPECT_EQ(ctrl_->SetI2cConfig(device_, wanted), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Transfers(0x72).size(), 2u);
  const auto writes = Transfers(0x73);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].setup.wIndex, 0xD30);
  EXPECT_EQ(vendor_->Register(0xD30), 0x08);

  // An index no divider names is refused and nothing is written.
  Log().Clear();
  wanted.speedIndex = 4;
  EXPECT_EQ(ctrl_->SetI2cConfig(device_, wanted), zqi::I2C_ERR_INVALID_PARAM);
  EXPECT_TRUE(Transfers(0x73).empty());
  EXPECT_EQ(vendor_->Register(0xD30), 0x08);
}

TEST_F(HubBankFixture, I2cChipsWithoutRegistersRefuseButListTheCommands) {
  struct Case {
    const char* name;
    HubSpec recipe;
    bool master;
    zqi::ResultCode rc;
  };
  const Case cases[] = {
      {"ZQ4723 below revision 50", {"4723", 20}, true, zqi::I2C_ERR_NOT_SUPPORT},
      {"ZQ5300", {"5300", 10}, true, zqi::I2C_ERR_NOT_SUPPORT},
      {"no master", {"4725", 30}, false, zqi::ZQ_ERR_NOT_SUPPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.recipe, "", WithMaster(c.master));
    zqi::I2cConfig config;
    EXPECT_EQ(ctrl_->GetI2cConfig(device_, config), c.rc);
    zqi::I2cConfig wanted;
    wanted.slaveAddress = 0x42;
    EXPECT_EQ(ctrl_->SetI2cConfig(device_, wanted), c.rc);
    EXPECT_TRUE(Transfers(0x73).empty());
    std::vector<zqi::I2cCmdRow> rows;
    EXPECT_EQ(ctrl_->GetCmdList(device_, rows), zqi::ZQ_NO_ERR);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_STREQ(rows[3].name, "AEh (HW_I2C_MASTER) Write");
    EXPECT_EQ(rows[0].command, 0x72);
  }
}

}  // namespace
}  // namespace hubbanktest

// Where an update lands and what it changes in the image: RecoveryMode, StartOffset, the bank
// pointer of the monitors that keep one, and the part-number section, read back from the
// simulated monitor's flash; and the images and places that must be refused before anything
// is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "mstar_fixture.h"

namespace mstartest {
namespace {

constexpr uint32_t kFlagSector = 0xFFF000;

struct StartRow {
  const char* name;
  std::string scaler;                    // [Scaler] lines
  std::string project = "ZQ_DOCK_DEMO";  // the hub's project string
  std::optional<uint32_t> bankPointer;   // at 0x3000, FwUserCodeAddress=3000
  size_t size = 8192;
  uint32_t start;
  std::vector<std::pair<size_t, uint8_t>> patch;  // image offsets changed (from the end when negative)
  bool flagSector = false;
};

std::vector<StartRow> StartRows() {
  const std::vector<std::pair<size_t, uint8_t>> lastTwo = {{~size_t{1}, 0xAA}, {~size_t{0}, 0x55}};
  return {
      {"mode 0", "", "ZQ_DOCK_DEMO", {}, 8192, 0, {}},
      {"mode 1", "RecoveryMode=1\n", "ZQ_DOCK_DEMO", {}, 8192, 0x200000, {}},
      {"mode 5", "RecoveryMode=5\n", "ZQ_DOCK_DEMO", {}, 8192, 0x200000, {}},
      {"mode 18", "RecoveryMode=18\n", "ZQ_DOCK_DEMO", {}, 8192, 0x200000, {}},
      {"mode 2", "RecoveryMode=2\n", "ZQ_DOCK_DEMO", {}, 8192, 0x100000, lastTwo},
      {"mode 3", "RecoveryMode=3\n", "ZQ_DOCK_DEMO", {}, 0x10000, 0x100000, {{0xF800, 0xCC}}},
      {"mode 3, shortest", "RecoveryMode=3\n", "ZQ_DOCK_DEMO", {}, 0xF801, 0x100000, {{0xF800, 0xCC}}},
      {"mode 17", "RecoveryMode=17\n", "ZQ_DOCK_DEMO", {}, 8192, 0x100000, {}},
      {"mode 4", "RecoveryMode=4\n", "ZQ_DOCK_DEMO", {}, 8192, 0x80000, lastTwo},
      {"mode 6", "RecoveryMode=6\n", "ZQ_DOCK_DEMO", {}, 4097, 0x80000, lastTwo},
      {"mode 6, two bytes", "RecoveryMode=6\n", "ZQ_DOCK_DEMO", {}, 2, 0x80000, lastTwo},
      {"mode 16", "RecoveryMode=16\n", "ZQ_DOCK_DEMO", {}, 8192, 0x80000, {}},
      {"mode 19", "RecoveryMode=19\n", "ZQ_DOCK_DEMO", {}, 8192, 0x400000, {}},
      {"mode 20", "RecoveryMode=20\n", "ZQ_DOCK_DEMO", {}, 8192, 0x800000, {}},
      {"mode 7", "RecoveryMode=7\n", "ZQ_DOCK_DEMO", {}, 8192, 0x800000, {}, true},
      {"offset", "StartOffset=0x12345\n", "ZQ_DOCK_DEMO", {}, 8192, 0x12000, {}},
      {"offset, other mode", "RecoveryMode=9\nStartOffset=0x5000\n", "ZQ_DOCK_DEMO", {}, 8192, 0x5000, {}},
      {"offset, last sectors", "StartOffset=0xFFE000\n", "ZQ_DOCK_DEMO", {}, 8192, 0xFFE000, {}},
      {"offset ignored by mode", "RecoveryMode=1\nStartOffset=0x5000\n", "ZQ_DOCK_DEMO", {}, 8192, 0x200000, {}},
      {"pointer set", "RecoveryMode=1\nFwUserCodeAddress=3000\n", "CorvaneRV279KLM_A_B", 0x012345, 8192, 0x1F0000, {}},
      {"pointer clear", "RecoveryMode=1\nFwUserCodeAddress=3000\n", "CorvaneRV279KLM_A_B", 0, 8192, 0, {}},
      {"pointer, part 2", "StartOffset=0x5000\nFwUserCodeAddress=3000\n", "MON_RV27KLTE", 0x100, 8192, 0x1F0000, {}},
      {"pointer, TN34", "FwUserCodeAddress=3000\n", "MON_TN34XRPL5B_2", 0x010000, 8192, 0x1F0000, {}},
      {"pointer, RV32", "RecoveryMode=2\nFwUserCodeAddress=3000\n", "X_RV32KLE", 0, 8192, 0, lastTwo},
      {"pointer, not this monitor", "RecoveryMode=1\nFwUserCodeAddress=3000\n", "RV27KLTE_X", 0x1, 8192, 0x200000, {}},
  };
}

class Start : public MStarTest {};

TEST_F(Start, TheImageLandsWhereTheSettingsAndTheMonitorSay) {
  for (const StartRow& row : StartRows()) {
    SCOPED_TRACE(row.name);
    DockSetup setup;
    setup.project = row.project;
    Build(setup, row.scaler);
    // The monitor's flash holds old bytes everywhere the update does not write.
    auto& flash = scaler_->flash().bytes();
    std::fill(flash.begin(), flash.end(), 0x3C);
    if (row.bankPointer) scaler_->SetBankPointer(0x3000, *row.bankPointer);
    const Bytes before = flash;

    auto image = Image(row.size);
    Bytes expected = image->data;
    for (auto [offset, value] : row.patch)
      expected[offset > expected.size() ? expected.size() + offset : offset] = value;
    ASSERT_EQ(Isp(image), zqi::ZQ_NO_ERR) << Messages();

    // The image (patched) at the start, its last sector padded with 0xFF.
    const size_t sectors = (row.size + 4095) / 4096;
    Bytes written = expected;
    written.resize(sectors * 4096, 0xFF);
    EXPECT_EQ(Flash(row.start, written.size()), written);
    // Nothing else changed, but the flag sector of mode 7.
    Bytes rest = flash;
    std::copy(before.begin() + row.start, before.begin() + row.start + written.size(), rest.begin() + row.start);
    if (row.flagSector) {
      Bytes flag(4096, 0xFF);
      flag[0xFFE] = 0x55;
      flag[0xFFF] = 0xAA;
      EXPECT_EQ(Flash(kFlagSector, 4096), flag);
      EXPECT_EQ(flash[0xFFFFFE], 0x55);
      std::copy(before.begin() + kFlagSector, before.end(), rest.begin() + kFlagSector);
    }
    EXPECT_TRUE(rest == before) << "bytes outside the image changed";
    EXPECT_EQ(scaler_->flash().counters().erases, sectors + (row.flagSector ? 1 : 0));
  }
}

// The part-number section names the image, the start, the chip type and two flag bytes.
TEST_F(Start, APartNumberSectionOverridesImageStartAndChip) {
  DockSetup setup;
  setup.scaler.family = MStarFamily::TsumB;
  dir_.Write("fw/pn.bin", "");
  sim::MStarImageRecipe recipe;
  recipe.size = 6000;
  recipe.seed = 7;
  ASSERT_TRUE(sim::WriteMStarImage(dir_ / "fw/pn.bin", recipe));
  dir_.Write("PartNumber.ini",
             "[ZQPN0000000001]\nBinFile=fw\\pn.bin\nIspStartAddress=0x21234\nFlag1=0x5A\n"
             "Flag2=0xA5\nFlagAddress=100\nScalerChip=TSUM_B\n");
  // The settings name another chip type and a mode the part number does not use.
  Build(setup, "CheckPartNumber=1\nRecoveryMode=7\n");
  ASSERT_EQ(Isp(Image(8192)), zqi::ZQ_NO_ERR) << Messages();
  Bytes expected = sim::BuildMStarImage(recipe);
  expected[100] = 0x5A;
  expected[101] = 0xA5;
  expected.resize(8192, 0xFF);
  EXPECT_EQ(Flash(0x21000, 8192), expected);
  EXPECT_EQ(Flash(kFlagSector, 4096), Bytes(4096, 0xFF)) << "no flag sector on this path";
  EXPECT_EQ(zqi::CMStarScalerCtrlPeer(*ctrl_).chipType(), 13);
}

// Refused before anything reaches the scaler: the patch would lie outside the image, or the
// writes would pass the 24-bit address space or the flag sector.
TEST_F(Start, WhatDoesNotFitIsRefusedBeforeAnythingIsSent) {
  const struct {
    const char* name;
    std::string scaler;
    size_t size;
    std::string partNumber;  // FlagAddress and BinFile lines of the section, or none
    zqi::ResultCode code;
  } cases[] = {
      {"mode 3, one byte short", "RecoveryMode=3\n", 0xF800, "", zqi::ZQ_ERR_SCALER_UPDATE},
      {"mode 2, one byte", "RecoveryMode=2\n", 1, "", zqi::ZQ_ERR_SCALER_UPDATE},
      {"mode 4, one byte", "RecoveryMode=4\n", 1, "", zqi::ZQ_ERR_SCALER_UPDATE},
      {"flag address at the last byte", "", 0, "FlagAddress=5999\nBinFile=fw\\pn.bin\n", zqi::ZQ_ERR_SCALER_UPDATE},
      {"flag address past the end", "", 0, "FlagAddress=6000\nBinFile=fw\\pn.bin\n", zqi::ZQ_ERR_SCALER_UPDATE},
      {"flag address negative", "", 0, "FlagAddress=-1\nBinFile=fw\\pn.bin\n", zqi::ZQ_ERR_SCALER_UPDATE},
      {"flag address, empty file", "", 0, "FlagAddress=0\nBinFile=fw\\empty.bin\n", zqi::ZQ_ERR_SCALER_UPDATE},
      {"no bin file", "", 0, "FlagAddress=0\nBinFile=fw\\missing.bin\n", zqi::ZQ_ERR_SCALER_UPDATE},
      {"past 16 MiB", "StartOffset=0xFFF000\n", 8192, "", zqi::ISP_ERR_FLASH_SIZE},
      {"past 16 MiB by one byte", "StartOffset=0xFFE000\n", 8193, "", zqi::ISP_ERR_FLASH_SIZE},
      {"negative offset", "StartOffset=-4096\n", 4096, "", zqi::ISP_ERR_FLASH_SIZE},
      {"mode 7 into the flag sector", "RecoveryMode=7\n", 0x7FF001, "", zqi::ISP_ERR_FLASH_SIZE},
      {"lower-case chip", "", 4096, "", zqi::ZQ_ERR_OPEN_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string scaler = c.scaler;
    if (!c.partNumber.empty()) {
      sim::MStarImageRecipe recipe;
      recipe.size = 6000;
      dir_.Write("fw/empty.bin", "");
      ASSERT_TRUE(sim::WriteMStarImage(dir_ / "fw/pn.bin", recipe));
      dir_.Write("PartNumber.ini", "[ZQPN0000000001]\nIspStartAddress=0\nScalerChip=TSUM_G\n" + c.partNumber);
      scaler += "CheckPartNumber=1\n";
    }
    Build({}, scaler);
    if (std::string(c.name) == "lower-case chip") {
      dir_.Write("ZQHub.ini", "[Scaler]\nMStar_Scaler=tsum_g\n");
      zqi::HubIniSetting::GetInstance().Load("ZQHub.*\\.ini");
      ctrl_ = std::make_unique<zqi::CMStarScalerCtrl>();
    }
    Clear();
    EXPECT_EQ(Isp(Image(c.size ? c.size : 4096)), c.code) << Messages();
    // Nothing reached the scaler's ports (the part-number query is DDC/CI).
    EXPECT_EQ(Lines(), std::vector<std::string>{});
    EXPECT_EQ(scaler_->flash().counters().erases, 0u);
  }
}

}  // namespace
}  // namespace mstartest

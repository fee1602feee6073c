// Firmware-file sections: the numbered and typed families and their lookups.
#include "settings_fixture.h"

namespace {

using foundationtest::SettingsTest;
using zqi::FwFileSetting;

constexpr uint32_t kNone = 0xFFFFFFFF;

TEST_F(SettingsTest, HubSectionsEndAtTheFirstGap) {
  auto s = Load("[Hub1]\nBinFile=a.bin\nRomFile=fw\\a.rom\n[Hub2]\n[Hub4]\nBinFile=d.bin\n");
  ASSERT_EQ(s->hubFiles.size(), 2u);
  EXPECT_EQ(s->hubFiles[0].index, 0u);
  EXPECT_EQ(s->hubFiles[0].BinFile, "a.bin");
  EXPECT_EQ(s->hubFiles[0].RomFile, "fw/a.rom");
  EXPECT_EQ(s->hubFiles[1].index, 1u);
  EXPECT_TRUE(s->hubFiles[1].BinFile.empty());
  EXPECT_EQ(s->FindHubFile(3), nullptr);
}

TEST_F(SettingsTest, TwelveHubSections) {
  std::string text;
  for (int n = 1; n <= 12; ++n) text += "[Hub" + std::to_string(n) + "]\nBinFile=h" + std::to_string(n) + ".bin\n";
  auto s = Load(text);
  ASSERT_EQ(s->hubFiles.size(), 12u);
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(s->hubFiles[i].index, i);
    EXPECT_EQ(s->hubFiles[i].BinFile, "h" + std::to_string(i + 1) + ".bin");
  }
}

TEST_F(SettingsTest, TypedSectionsNeedTheirBaseAndABinFile) {
  auto s = Load(
      "[Scaler]\nBinFile=a.bin\nBinFileVersion=1234\n"
      "[Scaler2]\nBinFileVersion=1\n"
      "[Scaler3]\nBinFile=c.bin\n"  // [Scaler2] exists, so the family goes on
      "[MCU2]\nBinFile=orphan.bin\n"
      "[Dev]\nBinFile=d.bin\nBinFileVersion=0x0102\nFwBackupHeaderAddress=1000\nFwBackupAddress=2000\n"
      "[Dev2]\nBinFile=e.bin\nBinFileVersion=v1.2\nBinFileRecovery=r.bin\n");
  ASSERT_EQ(s->fwFiles.size(), 4u);
  const FwFileSetting& dev = s->fwFiles[0];  // kinds in order: Dev (1) before Scaler (6)
  EXPECT_EQ(dev.type, 1u);
  EXPECT_EQ(dev.index, 0u);
  EXPECT_EQ(dev.BinFileVersion, 0x102u);
  EXPECT_EQ(dev.FwBackupHeaderAddress, 0x1000u);
  EXPECT_EQ(dev.FwBackupAddress, 0x2000u);
  const FwFileSetting& dev2 = s->fwFiles[1];
  EXPECT_EQ(dev2.index, 1u);
  EXPECT_EQ(dev2.BinFileVersion, kNone);
  EXPECT_EQ(dev2.BinFileRecovery, "r.bin");
  const FwFileSetting& scaler = s->fwFiles[2];
  EXPECT_EQ(scaler.type, 6u);
  EXPECT_EQ(scaler.index, 0u);
  EXPECT_EQ(scaler.BinFile, "a.bin");
  EXPECT_TRUE(scaler.RomFile.empty());
  EXPECT_EQ(scaler.BinFileVersion, 0x1234u);
  EXPECT_EQ(scaler.FwBackupHeaderAddress, kNone);
  EXPECT_EQ(scaler.FwBackupAddress, kNone);
  EXPECT_EQ(s->fwFiles[3].index, 2u);  // [Scaler3]
  EXPECT_EQ(s->FindFwFile(6, 1), nullptr);
  EXPECT_EQ(s->FindFwFile(7, 1), nullptr);  // [MCU2] without [MCU]
}

TEST_F(SettingsTest, PdSectionServesBothPdKinds) {
  auto s = Load("[PD]\nBinFile=p.bin\nBinFileVersion=5\n");
  ASSERT_EQ(s->fwFiles.size(), 2u);
  EXPECT_EQ(s->fwFiles[0].type, 2u);
  EXPECT_EQ(s->fwFiles[1].type, 3u);
  for (const auto& e : s->fwFiles) {
    EXPECT_EQ(e.index, 0u);
    EXPECT_EQ(e.BinFile, "p.bin");
    EXPECT_EQ(e.BinFileVersion, 5u);
  }
}

TEST_F(SettingsTest, NumberedPdSectionsCountEverySection) {
  auto s = Load("[PD1]\nBinFile=x.bin\nBinFileVersion=7\n[PD2]\n[PD3]\nBinFile=z.bin\n");
  ASSERT_EQ(s->fwFiles.size(), 2u);
  EXPECT_EQ(s->fwFiles[0].type, 3u);
  EXPECT_EQ(s->fwFiles[0].index, 0u);
  EXPECT_EQ(s->fwFiles[0].BinFile, "x.bin");
  EXPECT_EQ(s->fwFiles[0].BinFileVersion, kNone);  // numbered PD sections carry the file only
  EXPECT_EQ(s->fwFiles[0].FwBackupHeaderAddress, kNone);
  EXPECT_EQ(s->fwFiles[0].FwBackupAddress, kNone);
  EXPECT_EQ(s->fwFiles[1].index, 2u);
  EXPECT_EQ(s->fwFiles[1].BinFile, "z.bin");
}

TEST_F(SettingsTest, TypedEntriesComeFirstInALookup) {
  auto s = Load(
      "[PD]\nBinFile=p.bin\n[PD2]\nBinFile=q.bin\nBinFileVersion=9\n[Hub]\nBinFile=base.bin\n[Hub2]\nBinFile=two."
      "bin\n");
  const FwFileSetting* pd = s->FindFwFile(3, 1);
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->BinFile, "q.bin");
  EXPECT_EQ(pd->BinFileVersion, 9u);  // the typed copy, not the numbered entry read later
  // [PD2] is also the second numbered PD section; [PD1] is missing, so that family is empty.
  size_t external = 0;
  for (const auto& e : s->fwFiles) external += e.type == 3;
  EXPECT_EQ(external, 2u);  // [PD] and [PD2] as typed sections only
  // [Hub2] is the first copy of [Hub]; there is no [Hub1], so no hub sections.
  ASSERT_NE(s->FindFwFile(0, 1), nullptr);
  EXPECT_EQ(s->FindFwFile(0, 1)->BinFile, "two.bin");
  EXPECT_TRUE(s->hubFiles.empty());
}

}  // namespace

// The settings file: defaults, value rules, every section, a malformed file, the choice of file.
#include <climits>
#include <functional>

#include "foundation/utils.h"
#include "settings_fixture.h"

namespace {

using foundationtest::FreshSettings;
using foundationtest::SettingsTest;

// Checks how the text of an ini file turns into typed settings. The fixture's Load writes the text
// into the test's own folder, builds a new settings object and lets it look the file up by
// pattern, so values from one case don't leak into the next; the test of the shared instance goes
// through GetInstance instead. The first two tests fix the defaults, once with no file and once
// with a file that lacks the keys, because the two sets differ. The later ones fix the reading of
// numbers, flags, words and paths, the choice of file, and the text written back.
TEST_F(SettingsTest, NoFileKeepsEveryDefault) {
  FreshSettings s;
  // Finding no file is an ordinary result here: loaded stays false, path stays empty, and the
  // fields keep the values the object was built with.
  s.Load("ZQHub.*\\.ini");
  EXPECT_FALSE(s.loaded);
  EXPECT_TRUE(s.path.empty());
  EXPECT_FALSE(s.Log.EnableLog);
  EXPECT_EQ(s.Log.FileFolder, "Log");
  EXPECT_EQ(s.Log.FileName, "Test_Log_");
  EXPECT_EQ(s.Log.FileSize, 52428800);
  EXPECT_EQ(s.Log.DebugLevel, 0x80010001u);
  EXPECT_EQ(s.Log.RecycleOption, 0x10004u);
  EXPECT_EQ(s.Log.ProgressPrefix, "Processing ... ");
  EXPECT_EQ(s.DevOption.EventCompressPeriodMs, 1000);
  EXPECT_EQ(s.ZQHub.DisableSelectiveSuspend, 1);
  EXPECT_EQ(s.ZQHub.ResetTimeoutMs, 5000);
  EXPECT_EQ(s.ZQHub.RetryVendorCommandTimes, 2);
  EXPECT_EQ(s.ZQHub.FwBackupHeaderAddress, 0u);
  EXPECT_EQ(s.ZQHub.FwBackupAddress, 0u);
  EXPECT_TRUE(s.ZQHub.HIDIsp);
  EXPECT_TRUE(s.ZQHub.HidPackWrite);
  EXPECT_TRUE(s.ZQHub.BlockOldSetPdToSinkFail);
  EXPECT_EQ(s.ZQHub.DelayTimeAfterEraseBlock, 500);
  EXPECT_EQ(s.ZQHub.DelayTimeAfterEraseBlockStep1, 50);
  EXPECT_EQ(s.ZQHub.SetPdToSinkWaitingTime, 3000);
  EXPECT_EQ(s.ZQHub.MaxRetryTimes, 3);
  EXPECT_EQ(s.UiOption.ShowSupportFW, 0xFFFFFFFFu);
  EXPECT_EQ(s.PD.I2cWriteLength, 0x20);
  EXPECT_EQ(s.PD.I2cMode, 0x27);
  EXPECT_EQ(s.PD.I2cSCL, 0x0C);
  EXPECT_EQ(s.PD.I2cSDA, 0x0D);
  EXPECT_EQ(s.PD.I2cRegGpio, 0x077F);
  EXPECT_EQ(s.PD.I2cRegInput, 0x077D);
  EXPECT_EQ(s.PD.I2cRegAlert, 0x077A);
  EXPECT_EQ(s.PD.I2cAlertBitmask, 0x0008);
  EXPECT_TRUE(s.MpOption.VerifyFwVer);
  EXPECT_EQ(s.MpOption.MaxRetryTimes, 2);
  EXPECT_EQ(s.MpOption.RetryTimeInterval, 15);
  EXPECT_TRUE(s.hubFiles.empty());
  EXPECT_TRUE(s.fwFiles.empty());
  EXPECT_TRUE(s.thirdPartyModules.empty());
  // The generic getters know nothing of the field defaults. Without a file they return the
  // caller's fallback, so ResetTimeoutMs gives -7 here although the field of that name holds 5000.
  EXPECT_EQ(s.GetInt("ZQHub", "ResetTimeoutMs", -7), -7);
  EXPECT_EQ(s.GetHex("ZQHub", "Capability1", 0xABCu), 0xABCu);
}

// One key is enough to count as a loaded file, and then the missing keys take a second set of
// defaults. VerifyFwVer turns from true to false and the two backup addresses from 0 to
// 0xFFFFFFFF, while the other fields checked here match the test above. A changed default
// therefore has to be looked at in both tests.
TEST_F(SettingsTest, AFileWithoutAKeyDiffersFromNoFileOnlyWhereTheTablesSaySo) {
  auto s = Load("[MpOption]\nUpgradeOnly=1\n");
  EXPECT_TRUE(s->loaded);
  EXPECT_EQ(s->path, dir / "ZQHub.ini");
  EXPECT_TRUE(s->MpOption.UpgradeOnly);
  EXPECT_FALSE(s->MpOption.VerifyFwVer);
  EXPECT_EQ(s->ZQHub.FwBackupHeaderAddress, 0xFFFFFFFFu);
  EXPECT_EQ(s->ZQHub.FwBackupAddress, 0xFFFFFFFFu);
  EXPECT_EQ(s->Log.ProgressPrefix, "Processing ... ");
  EXPECT_EQ(s->Log.DebugLevel, 0x80010001u);
  EXPECT_EQ(s->ZQHub.ResetTimeoutMs, 5000);
  EXPECT_TRUE(s->ZQHub.HIDIsp);
  EXPECT_EQ(s->MpOption.RetryTimeInterval, 15);
}

// One small settings file and the condition that must hold after it is read.
struct ValueCase {
  const char* file;
  // The parameter type is fixed here, so the generic lambdas in the table can take auto& and still
  // see a const object.
  std::function<bool(const FreshSettings&)> holds;
};

// Numbers follow C rules: a leading 0 means octal, so 010 is 8, 0x means hexadecimal, reading
// stops at the first foreign character, so 12kB is 12, and too large a value stops at the 32-bit
// limit. Hexadecimal keys need no prefix, and -1 wraps to 0xFFFFFFFF. Text without a number gives
// the default. EnableLog is on for 1 but not for 2 or yes, whereas HIDIsp stays on for yes.
// Section and key names ignore case, but word values don't: FwTarget=mcu is 7 and MCU is 0.
TEST_F(SettingsTest, ValueRules) {
  // Some rows show a value changed after parsing. With ConfigUI=AdvanceFunc the bits 0xEF are
  // added to Capability2, so 0x100 becomes 0x1EF, and FullFunc without that key gives 0xFFF. The
  // misspelt fullfunc selects 0 and leaves 0x100 alone. The PD numbers are cut to the width of
  // their field: 0x1234 keeps the low byte 0x34, and 12345, read as hexadecimal, keeps the low 16
  // bits 0x2345. Backslashes in paths come out as slashes.
  const ValueCase cases[] = {
      {"[Log]\nEnableLog=2\n", [](auto& s) { return !s.Log.EnableLog; }},
      {"[Log]\nEnableLog=yes\n", [](auto& s) { return !s.Log.EnableLog; }},
      {"[Log]\nEnableLog=\n", [](auto& s) { return !s.Log.EnableLog; }},
      {"[LOG]\n  ENABLELOG   =   1  \n", [](auto& s) { return s.Log.EnableLog; }},
      {"[Log]\nFileSize=010\n", [](auto& s) { return s.Log.FileSize == 8; }},
      {"[Log]\nFileSize=0x400\n", [](auto& s) { return s.Log.FileSize == 1024; }},
      {"[Log]\nFileSize=abc\n", [](auto& s) { return s.Log.FileSize == 52428800; }},
      {"[Log]\nFileSize=99999999999\n", [](auto& s) { return s.Log.FileSize == INT32_MAX; }},
      {"[Log]\nFileSize=-99999999999\n", [](auto& s) { return s.Log.FileSize == INT32_MIN; }},
      {"[Log]\nFileSize=-5\n", [](auto& s) { return s.Log.FileSize == -5; }},
      {"[Log]\nFileSize=12kB\n", [](auto& s) { return s.Log.FileSize == 12; }},
      {"[Log]\nDebugLevel=ffffffff\n", [](auto& s) { return s.Log.DebugLevel == 0xFFFFFFFFu; }},
      {"[Log]\nDebugLevel=0xFFFFFFFF\n", [](auto& s) { return s.Log.DebugLevel == 0xFFFFFFFFu; }},
      {"[Log]\nDebugLevel=\n", [](auto& s) { return s.Log.DebugLevel == 0x80010001u; }},
      {"[Log]\nDebugLevel=123456789ab\n", [](auto& s) { return s.Log.DebugLevel == 0xFFFFFFFFu; }},
      {"[Log]\nDebugLevel=-1\n", [](auto& s) { return s.Log.DebugLevel == 0xFFFFFFFFu; }},
      {"[Log]\nFileFolder=\nFileName=\n",
       [](auto& s) { return s.Log.FileFolder == "Log" && s.Log.FileName == "Test_Log_"; }},
      {"[Log]\nFileFolder=logs\\sub\n", [](auto& s) { return s.Log.FileFolder == "logs/sub"; }},
      {"[Log]\nProgressPrefix=\n", [](auto& s) { return s.Log.ProgressPrefix.empty(); }},
      {"[Log]\nProgressPostfix= done\n", [](auto& s) { return s.Log.ProgressPostfix == "done"; }},
      {"[DevOption]\nInstTarget=hub\n", [](auto& s) { return s.DevOption.InstTarget == 0; }},
      {"[DevOption]\nInstTarget=Hub\n", [](auto& s) { return s.DevOption.InstTarget == 0; }},
      {"[DevOption]\nInstTarget=HID\n", [](auto& s) { return s.DevOption.InstTarget == 5; }},
      {"[DevOption]\nInstTarget=Billboard\nFwTarget=mcu\n",
       [](auto& s) { return s.DevOption.InstTarget == 1 && s.DevOption.FwTarget == 7; }},
      {"[DevOption]\nFwTarget=MCU\n", [](auto& s) { return s.DevOption.FwTarget == 0; }},
      {"[ZQHub]\nConfigUI=AdvanceFunc\nCapability2=0x100\n",
       [](auto& s) { return s.ZQHub.ConfigUI == 1 && s.ZQHub.Capability2 == 0x1EFu; }},
      {"[ZQHub]\nConfigUI=FullFunc\n", [](auto& s) { return s.ZQHub.ConfigUI == 2 && s.ZQHub.Capability2 == 0xFFFu; }},
      {"[ZQHub]\nConfigUI=fullfunc\nCapability2=0x100\n",
       [](auto& s) { return s.ZQHub.ConfigUI == 0 && s.ZQHub.Capability2 == 0x100u; }},
      {"[ZQHub]\nIspType=i2c\n", [](auto& s) { return s.ZQHub.IspType == 2; }},
      {"[ZQHub]\nHIDIsp=yes\nHidPackWrite=0\n", [](auto& s) { return s.ZQHub.HIDIsp && !s.ZQHub.HidPackWrite; }},
      {"[ZQHub]\nDisableSelectiveSuspend=7\n", [](auto& s) { return s.ZQHub.DisableSelectiveSuspend == 7; }},
      {"[ZQHub]\nResetTimeoutMs=-100\n", [](auto& s) { return s.ZQHub.ResetTimeoutMs == -100; }},
      {"[PD]\nI2cSCL=0x1234\nI2cRegGpio=12345\n",
       [](auto& s) { return s.PD.I2cSCL == 0x34 && s.PD.I2cRegGpio == 0x2345; }},
      {"[3rdPartyModule]\nMCU=\n", [](auto& s) { return s.thirdPartyModules.empty(); }},
      {"[3rdPartyModule]\nMCU=scripts\\mcu.ini\nOther=x\n",
       [](auto& s) { return s.thirdPartyModules.size() == 1 && s.thirdPartyModules.at("MCU") == "scripts/mcu.ini"; }},
      {"[MpOption]\nVerifyFwVer=1\nMaxRetryTimes=0x10\n",
       [](auto& s) { return s.MpOption.VerifyFwVer && s.MpOption.MaxRetryTimes == 16; }},
  };
  for (const auto& c : cases) {
    // Every case goes into a file of the same name, so the object has to be new for each one; a
    // reused object could still hold fields set by an earlier row.
    auto settings = Load(c.file);
    // The row's own text is printed on failure, as the lambda can't tell which condition failed.
    EXPECT_TRUE(c.holds(*settings)) << c.file;
  }
}

// Nearly all values differ from their defaults, so a key that is not read, or is stored in the
// wrong field, shows up. Neighbouring delays count up from 11 to 21 for the same reason: two
// swapped fields would fail.
TEST_F(SettingsTest, EverySection) {
  // In the raw string a backslash is a plain character, so the file holds C:\logs with one
  // backslash. The text must not contain a closing parenthesis followed by a quote, which would
  // end it early.
  auto s = Load(R"([Log]
EnableLog=1
FileFolder=C:\logs
FileName=Run_
FileSize=4096
DebugLevel=8003000F
RecycleOption=0x20001
ProgressPrefix=>>
ProgressPostfix=<<
[DevOption]
InstTarget=SimCr
FwTarget=sc
EventCompressPeriodMs=250
[ZQHub]
DisableSelectiveSuspend=0
Customer=1
EepOption=1
PHYFullMode=1
HIDRule=1
LoadBinShowCheckSum=1
IsSupportHostBridge=2
IsSupportPowerDelivery=3
IsSupportRecovery=4
ConfigUI=AdvanceFunc
Capability1=0x11
Capability2=0x1000
WQWIsp=2
CheckShareFlashMode=1
BondingOptionAllPackages=5
SkipChipRevCheck=1
SupportmultiINOUT=1
FWRecovery=1
NotAutoReset=1
ResetTimeoutMs=1234
SkipAddressRegionCheck=1
RetryVendorCommandTimes=6
VerifyEveryProgramCmd=1
ExperimentalISP=1
FwBackupHeaderAddress=1F000
FwBackupAddress=0x20000
HIDIsp=0
HidPackWrite=0
FixedHidTransferLength=32
HidPackWriteIsp=1
SupportZQ8372=1
PdRecovery=1
PdCount=2
IspType=Billboard
NoCheckSignatureBeforeDumpExPD=1
BlockOldSetPdToSinkFail=0
SkipPdSlaveAddressChecking=1
DelayTimeBeforePDEnterISP=11
DelayTimeBeforePDSetToSink=12
DelayTimeAfterEraseBlock=13
DelayTimeAfterEraseBlockStep1=14
PdWriteDelay=15
SetPdToSinkWaitingTime=16
SkipSetPdToSinkProcess=1
ReadADC=1
BBRecovery=17
MaxRetryTimes=18
RetryTimeInterval=19
ReadTimeInterval=20
WriteTimeInterval=21
[UiOption]
ToolName=Updater
ShowSupportFW=0x41
I2cDialog=1
[PD]
I2cWriteLength=40
I2cMode=1
I2cSCL=2
I2cSDA=3
I2cRegGpio=0x100
I2cRegInput=0x101
I2cRegAlert=0x102
I2cAlertBitmask=0x80
SlaveAddr=0x50
[3rdPartyModule]
PD=pd.exe
Scaler=sc.exe
MCU=mcu.ini
[MpOption]
UpgradeOnly=1
UpdateBothBank=1
VerifyFwVer=1
MaxRetryTimes=7
RetryTimeInterval=0
AutoUpdateSerialNumber=1
SerialNumber=SN-001
)");
  EXPECT_TRUE(s->Log.EnableLog);
  EXPECT_EQ(s->Log.FileFolder, "C:/logs");
  EXPECT_EQ(s->Log.FileName, "Run_");
  EXPECT_EQ(s->Log.FileSize, 4096);
  EXPECT_EQ(s->Log.DebugLevel, 0x8003000Fu);
  EXPECT_EQ(s->Log.RecycleOption, 0x20001u);
  EXPECT_EQ(s->Log.ProgressPrefix, ">>");
  EXPECT_EQ(s->Log.ProgressPostfix, "<<");
  // The word is turned into a number by the reader; the field never holds the text.
  EXPECT_EQ(s->DevOption.InstTarget, 4u);
  EXPECT_EQ(s->DevOption.FwTarget, 6u);
  EXPECT_EQ(s->DevOption.EventCompressPeriodMs, 250);

  const zqi::ZqHubSetting& z = s->ZQHub;
  EXPECT_EQ(z.DisableSelectiveSuspend, 0);
  EXPECT_TRUE(z.Customer && z.EepOption && z.PHYFullMode && z.HIDRule && z.LoadBinShowCheckSum);
  EXPECT_EQ(z.IsSupportHostBridge, 2);
  EXPECT_EQ(z.IsSupportPowerDelivery, 3);
  EXPECT_EQ(z.IsSupportRecovery, 4);
  EXPECT_EQ(z.ConfigUI, 1u);
  EXPECT_EQ(z.Capability1, 0x11u);
  // 0x1000 from the file joined with the 0xEF that AdvanceFunc adds.
  EXPECT_EQ(z.Capability2, 0x10EFu);
  EXPECT_EQ(z.WQWIsp, 2);
  EXPECT_TRUE(z.CheckShareFlashMode);
  EXPECT_EQ(z.BondingOptionAllPackages, 5);
  EXPECT_TRUE(z.SkipChipRevCheck && z.SupportmultiINOUT && z.FWRecovery && z.NotAutoReset);
  EXPECT_EQ(z.ResetTimeoutMs, 1234);
  EXPECT_TRUE(z.SkipAddressRegionCheck);
  EXPECT_EQ(z.RetryVendorCommandTimes, 6);
  EXPECT_TRUE(z.VerifyEveryProgramCmd && z.ExperimentalISP);
  // No 0x in the file: this key is read in base 16 either way, as the prefixed 0x20000 on the next
  // key shows.
  EXPECT_EQ(z.FwBackupHeaderAddress, 0x1F000u);
  EXPECT_EQ(z.FwBackupAddress, 0x20000u);
  EXPECT_FALSE(z.HIDIsp || z.HidPackWrite);
  EXPECT_EQ(z.FixedHidTransferLength, 32);
  EXPECT_TRUE(z.HidPackWriteIsp && z.SupportZQ8372 && z.PdRecovery);
  EXPECT_EQ(z.PdCount, 2);
  // Billboard is 3 for this key but 1 for InstTarget, so the word lists of different keys can't be
  // shared.
  EXPECT_EQ(z.IspType, 3u);
  EXPECT_TRUE(z.NoCheckSignatureBeforeDumpExPD);
  EXPECT_FALSE(z.BlockOldSetPdToSinkFail);
  EXPECT_TRUE(z.SkipPdSlaveAddressChecking);
  EXPECT_EQ(z.DelayTimeBeforePDEnterISP, 11);
  EXPECT_EQ(z.DelayTimeBeforePDSetToSink, 12);
  EXPECT_EQ(z.DelayTimeAfterEraseBlock, 13);
  EXPECT_EQ(z.DelayTimeAfterEraseBlockStep1, 14);
  EXPECT_EQ(z.PdWriteDelay, 15);
  EXPECT_EQ(z.SetPdToSinkWaitingTime, 16);
  EXPECT_TRUE(z.SkipSetPdToSinkProcess && z.ReadADC);
  EXPECT_EQ(z.BBRecovery, 17);
  EXPECT_EQ(z.MaxRetryTimes, 18);
  EXPECT_EQ(z.RetryTimeInterval, 19);
  EXPECT_EQ(z.ReadTimeInterval, 20);
  EXPECT_EQ(z.WriteTimeInterval, 21);

  EXPECT_EQ(s->UiOption.ToolName, "Updater");
  EXPECT_EQ(s->UiOption.ShowSupportFW, 0x41u);
  EXPECT_TRUE(s->UiOption.I2cDialog);

  // The file says 40 without a prefix, and the PD keys are read as hexadecimal, so the result is
  // 64 and not 40.
  EXPECT_EQ(s->PD.I2cWriteLength, 0x40);
  EXPECT_EQ(s->PD.I2cMode, 1);
  EXPECT_EQ(s->PD.I2cSCL, 2);
  EXPECT_EQ(s->PD.I2cSDA, 3);
  EXPECT_EQ(s->PD.I2cRegGpio, 0x100);
  EXPECT_EQ(s->PD.I2cRegInput, 0x101);
  EXPECT_EQ(s->PD.I2cRegAlert, 0x102);
  EXPECT_EQ(s->PD.I2cAlertBitmask, 0x80);
  EXPECT_EQ(s->GetHex("pd", "slaveaddr", 0), 0x50u);  // keys that other readers look up themselves

  EXPECT_EQ(s->thirdPartyModules.size(), 3u);
  EXPECT_EQ(s->thirdPartyModules.at("PD"), "pd.exe");
  EXPECT_EQ(s->thirdPartyModules.at("Scaler"), "sc.exe");
  EXPECT_EQ(s->thirdPartyModules.at("MCU"), "mcu.ini");

  EXPECT_TRUE(s->MpOption.UpgradeOnly && s->MpOption.UpdateBothBank && s->MpOption.VerifyFwVer);
  EXPECT_EQ(s->MpOption.MaxRetryTimes, 7);
  // An explicit 0 is a real value and must not be taken for a missing key, which would give 15.
  EXPECT_EQ(s->MpOption.RetryTimeInterval, 0);
  EXPECT_TRUE(s->MpOption.AutoUpdateSerialNumber);
  EXPECT_EQ(s->MpOption.SerialNumber, "SN-001");
}

// A broken line or value costs no more than itself: the file still counts as loaded, and the good
// keys around it keep their effect. The lines before the second [ZQHub] are a text without an
// equals sign, a section without its closing bracket and a value without a key.
TEST_F(SettingsTest, MalformedFileFallsBackKeyByKey) {
  std::string text =
      "garbage without equals\n"
      "[ZQHub\n"
      "=value without key\n"
      "[ZQHub]\n"
      "ResetTimeoutMs=999999999999999999999999\n"
      "RetryVendorCommandTimes=-3\n"
      "MaxRetryTimes=--4\n"
      "PdCount=+ 5\n"
      "FwBackupAddress=zz\n"
      "Capability1=-0x10\n"
      "]]]]\n"
      "[Log]\n"
      "DebugLevel=0x\n"
      "FileSize=0x\n";
  // The bytes are not valid UTF-8 and must come back unchanged. The blank after \xfe also ends the
  // escape, which would otherwise take the b of bytes as one more hexadecimal digit.
  text += "[MpOption]\nSerialNumber=\x01\xff\xfe bytes\n";
  auto s = Load(text);
  ASSERT_TRUE(s->loaded);
  // Too many digits still make a number, so the result is the upper limit and not the default
  // 5000.
  EXPECT_EQ(s->ZQHub.ResetTimeoutMs, INT32_MAX);
  EXPECT_EQ(s->ZQHub.RetryVendorCommandTimes, -3);
  EXPECT_EQ(s->ZQHub.MaxRetryTimes, 3);  // two signs: no number
  EXPECT_EQ(s->ZQHub.PdCount, 0);        // a sign and a blank: no number, default 0
  // No hexadecimal digit at all, so this is the default for a loaded file, not the 0 that holds
  // without a file.
  EXPECT_EQ(s->ZQHub.FwBackupAddress, 0xFFFFFFFFu);
  // The minus sign is applied modulo 2 to the power 32: 0x100000000 - 0x10 = 0xFFFFFFF0.
  EXPECT_EQ(s->ZQHub.Capability1, 0xFFFFFFF0u);
  EXPECT_EQ(s->Log.DebugLevel, 0u);  // "0x" reads the 0
  // The same rule in a decimal key: the 0 counts as a number, so the default 52428800 is not used.
  EXPECT_EQ(s->Log.FileSize, 0);
  EXPECT_EQ(s->MpOption.SerialNumber, "\x01\xff\xfe bytes");
  EXPECT_TRUE(s->ZQHub.HIDIsp);
}

// The pattern has to match the whole file name, with case, and among the matches the first in name
// order wins.
TEST_F(SettingsTest, FirstMatchingFileInNameOrderIsUsed) {
  dir.Write("zqhub.ini", "[ZQHub]\nResetTimeoutMs=1\n");
  dir.Write("ZQHub_b.ini", "[ZQHub]\nResetTimeoutMs=3\n");
  dir.Write("ZQHub.ini.bak", "[ZQHub]\nResetTimeoutMs=4\n");
  // Written last but first by name, so neither creation order nor age can be what decides.
  auto s = Load("[ZQHub]\nResetTimeoutMs=2\n", "ZQHub_a.ini");
  EXPECT_EQ(s->path, dir / "ZQHub_a.ini");
  EXPECT_EQ(s->ZQHub.ResetTimeoutMs, 2);
  std::filesystem::remove(dir / "ZQHub_a.ini");
  std::filesystem::remove(dir / "ZQHub_b.ini");
  // A new object, because the earlier one already holds the values of the deleted file.
  FreshSettings none;
  none.Load("ZQHub.*\\.ini");
  EXPECT_FALSE(none.loaded);  // lower case and a trailing extension do not match
}

// The file has to be in place before the first GetInstance call, since the values read then are
// kept.
TEST_F(SettingsTest, TheInstanceReadsTheFileOncePerProcess) {
  dir.Write("ZQHub.ini", "[ZQHub]\nResetTimeoutMs=42\n");
  auto& first = zqi::HubIniSetting::GetInstance();
  EXPECT_EQ(first.ZQHub.ResetTimeoutMs, 42);
  // The change on disk must go unnoticed: same object, still 42.
  dir.Write("ZQHub.ini", "[ZQHub]\nResetTimeoutMs=43\n");
  auto& again = zqi::HubIniSetting::GetInstance();
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.ZQHub.ResetTimeoutMs, 42);
}

// Saving needs a loaded file; without one both calls return false. What is written is the parsed
// structure and not the original text, so section and key names come out in lower case and the
// blanks around the equals sign are gone.
TEST_F(SettingsTest, SaveWritesTheParsedStructure) {
  FreshSettings none;
  none.Load("ZQHub.*\\.ini");
  EXPECT_FALSE(none.Save());
  EXPECT_FALSE(none.SaveAs(dir / "copy.ini"));
  auto s = Load("[ZQHub]\nResetTimeoutMs = 42\n");
  ASSERT_TRUE(s->SaveAs(dir / "copy.ini"));
  EXPECT_EQ(dir.Read("copy.ini"), "[zqhub]\nresettimeoutms=42\n");
  EXPECT_TRUE(s->Save());
  // Save goes back to the file that was read and replaces its original spelling.
  EXPECT_EQ(dir.Read("ZQHub.ini"), "[zqhub]\nresettimeoutms=42\n");
}

}  // namespace

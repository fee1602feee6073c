// The device rules of "TargetDevice.ini" against simulated hubs.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "device/target_device_checker.h"
#include "device_fixtures.h"
#include "test_support.h"

namespace {

using namespace sim::usb;
using zqi::IspDeviceInfo;
using zqi::TargetDeviceChecker;

// Vendor bytes 2-20 of hub A as the chip sends them: byte 10 is a code-sign type that decoding
// reduces, 17 and 19 stay characters, 18 is decoded but keeps a character that is not a digit.
const char kVendorBytes[] =
    "00000000800000"
    "0Z14"
    "0";

class Rules : public ::testing::Test {
 protected:
  void SetUp() override {
    devicetest::PlaceModulesIn(dir_.path());
    UsbDevice& root = devicetest::FreshMachine().rootHub();
    HubStringsBuilder a("4796", 50);
    a.FormatLevel('8')
        .Bonding(105)
        .MaskProject("1234", '0', "01")
        .RunningProject("5678", '1', "02")
        .VendorFormat("10")
        .Project("DOCK_X1");
    for (size_t i = 0; i < 19; ++i) a.Vendor(2 + i, static_cast<uint8_t>(kVendorBytes[i]));
    a_ = &Add("A", {&root, 1}, a.Build()).usb2();
    b_ = &Add("B", {a_, 3}, HubStringsBuilder("4723", 59).FormatLevel('2').Build()).usb2();
    c_ = &Add("C", {&root, 2}, HubStringsBuilder("4723", 60).FormatLevel('2').Build()).usb2();
    d_ = &Add("D", {&root, 3}, HubStringsBuilder("4710", 10).FormatLevel('2').Build()).usb2();
  }
  ZqHubChip& Add(const std::string& name, Port at, const HubStrings& strings) {
    ZqHubOptions options;
    options.name = name;
    options.pid3 = 0;
    options.strings = strings;
    return AddZqHub(Tree::Get(), at, options);
  }
  // The hubs as discovery hands them over: device records sorted by port location.
  zqi::TargetDeviceList Devices() {
    zqi::TargetDeviceList devices;
    for (UsbDevice* face : {a_, b_, c_, d_}) {
      if (face->present()) devices.push_back(std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(*face)));
    }
    std::sort(devices.begin(), devices.end(),
              [](const auto& x, const auto& y) { return x->usb->portLocation < y->usb->portLocation; });
    return devices;
  }
  TargetDeviceChecker& Load(const std::string& text) {
    dir_.Write("TargetDevice.ini", text);
    TargetDeviceChecker& checker = TargetDeviceChecker::GetInstance();
    checker.LoadIniSetting("TargetDevice.ini");
    return checker;
  }
  std::string Names(const zqi::TargetDeviceList& devices) {
    std::string names;
    for (const auto& d : devices) {
      for (auto [face, name] : {std::pair{a_, 'A'}, {b_, 'B'}, {c_, 'C'}, {d_, 'D'}}) {
        if (d->usb->instanceId == face->instanceId()) names += name;
      }
    }
    return names;
  }
  testsupport::TempDir dir_;
  UsbDevice *a_ = nullptr, *b_ = nullptr, *c_ = nullptr, *d_ = nullptr;
};

// One rule per group; which of the hubs each rule accepts on its own.
TEST_F(Rules, EachKeyAgainstEveryHub) {
  const std::pair<std::string, std::string> cases[] = {
      {"ChipId=ZQ4796", "A"},
      {"ChipId=ZQ4723", "B"},
      {"ChipId=ZQ472360", "C"},
      {"ChipId=zq4796", "ABCD"},  // not a chip name: any chip
      {"UserConnectable=1", "ABCD"},
      {"UserConnectable=2", ""},
      {"PortLocation=01", "A"},
      {"PortLocation=0101", "A"},
      {"PortLocation=010103", "B"},
      {"PortLocation=1000", "ABCD"},  // lowest byte 0: no port test
      {"UserConnectable=1\nPortLocation=FF03", "D"},
      {"FwAvailable=hub,hb", "A"},
      {"FwAvailable=hub", "ABCD"},
      {"FwAvailable=sc", ""},
      {"VID=2b1d", "ABCD"},
      {"VID=1234", ""},
      {"PID=0E47", "ABCD"},
      {"PID=0E48,0E47", ""},
      {"Rev=0155", "ABCD"},
      {"Rev=0205", ""},
      {"Manufacturer=ZQ", "ABCD"},
      {"Manufacturer=zq", ""},
      {"Product=ZQ USB Hub,Other", "ABCD"},
      {"Product=Other,ZQ USB Hub", ""},
      {"ToolVersion=8", "A"},
      {"ToolVersion=2", "BCD"},
      {"MaskString=12340014796", "ABCD"},  // not 13 characters: ignored
      {"VendorString=" + std::string(kVendorBytes), "A"},
      {"VendorString=000000009", ""},
      {"VendorString=" + std::string(kVendorBytes) + "0", "ABCD"},  // too long: ignored
      {"ProjectString=DOCK_", "A"},
      {"ProjectString=DOCX", ""},
  };
  std::ostringstream file;
  for (size_t i = 0; i < std::size(cases); ++i) {
    file << "[Dev" << i + 1 << "]\nGroupId=" << i << "\n" << cases[i].first << "\n";
  }
  TargetDeviceChecker& checker = Load(file.str());
  ASSERT_EQ(checker.groups().size(), std::size(cases));
  const auto devices = Devices();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& rules = checker.groups().at(static_cast<int32_t>(i));
    zqi::TargetDeviceList accepted;
    for (const auto& d : devices) {
      if (checker.MatchDevice(rules, nullptr, d, 0)) accepted.push_back(d);
    }
    EXPECT_EQ(Names(accepted), cases[i].second) << cases[i].first;
  }
}

TEST_F(Rules, MaskAndRunningStringsCompareTheBasicString) {
  TargetDeviceChecker& checker = Load(
      "[Dev1]\nMaskString=1234001479650\n[Dev2]\nGroupId=1\nRunningString=5678102479650\n"
      "[Dev3]\nGroupId=2\nMaskString=1234001479651\n");
  const auto devices = Devices();
  EXPECT_TRUE(checker.MatchDevice(checker.groups().at(0), nullptr, devices[0], 0));
  EXPECT_TRUE(checker.MatchDevice(checker.groups().at(1), nullptr, devices[0], 0));
  EXPECT_FALSE(checker.MatchDevice(checker.groups().at(2), nullptr, devices[0], 0));
}

TEST_F(Rules, GroupKeepsAHubAndTheDeviceOnItsPort) {
  const std::string rules = "[Dev1]\nGroupId=1\nChipId=ZQ4796\n[Dev2]\nGroupId=1\nDevIdx=1\nPortLocation=03\n";
  auto devices = Devices();
  Load(rules).ApplyRules(devices);
  EXPECT_EQ(Names(devices), "AB");

  Tree::Get().Unplug(b_->chip());
  devices = Devices();
  TargetDeviceChecker::GetInstance().ApplyRules(devices);
  EXPECT_EQ(Names(devices), "");
}

TEST_F(Rules, ExtendFwTypeAnnouncesScriptMcuItems) {
  auto devices = Devices();
  Load("[Dev1]\nGroupId=1\nChipId=ZQ472360\nExtendFwType=mcu,hub\n").ApplyRules(devices);
  ASSERT_EQ(Names(devices), "C");
  const IspDeviceInfo& c = *devices[0];
  EXPECT_TRUE(c.HasFwItem({zqi::FW_KIND_MCU, zqi::FW_VENDOR_SCRIPT, 0}));
  EXPECT_TRUE(c.HasFwItem({zqi::FW_KIND_HUB, zqi::FW_VENDOR_SCRIPT, 0}));
  EXPECT_EQ(c.fwLists[zqi::FW_KIND_HUB].size(), 2u);
}

TEST_F(Rules, RuleOutOfPlaceInItsGroupIsDropped) {
  TargetDeviceChecker& checker = Load(
      "[Dev1]\nGroupId=4\nDevIdx=2\nChipId=ZQ4710\n[Dev2]\nGroupId=4\nChipId=ZQ4723\n"
      "[Dev4]\nGroupId=9\n");
  ASSERT_EQ(checker.groups().size(), 1u);
  ASSERT_EQ(checker.groups().at(4).size(), 1u);
  EXPECT_EQ(checker.groups().at(4)[0].chipId, zqi::CHIP_ZQ4723);
  auto devices = Devices();
  checker.ApplyRules(devices);
  EXPECT_EQ(Names(devices), "B");
}

TEST_F(Rules, NoFileKeepsEveryDeviceAndAFileThatMatchesNothingKeepsNone) {
  auto devices = Devices();
  TargetDeviceChecker::GetInstance().ApplyRules(devices);
  EXPECT_EQ(Names(devices), "ABCD");
  Load("[Dev1]\nChipId=ZQ8373\n").ApplyRules(devices);
  EXPECT_TRUE(devices.empty());
}

// Where a group's scan for its further rules starts, and where discovery goes on after a group
// took a device from before its first: records of two ZQ4797 hubs moved to chosen places and
// speeds, after the ZQ4796 hubs "A" (root port 1) and "X" (behind D).
class GroupScan : public Rules {
 protected:
  void SetUp() override {
    Rules::SetUp();
    x_ = &Add("X", {d_, 1}, HubStringsBuilder("4796", 50).FormatLevel('2').Build()).usb2();
    f_ = &Add("F", {&Tree::Get().HostControllers().front()->rootHub(), 4}, Strings4797()).usb2();
    g_ = &Add("G", {c_, 1}, Strings4797()).usb2();
  }
  static HubStrings Strings4797() { return HubStringsBuilder("4797", 10).FormatLevel('2').Build(); }
  // A device record of `face` as if it sat at `location`, on a USB 3 connection when asked.
  static std::shared_ptr<IspDeviceInfo> At(UsbDevice& face, uint64_t location, bool superSpeed) {
    auto record = devicetest::ReadHubRecord(face);
    record->SetPortLocation(location);
    record->deviceDescriptor[2] = 0x00;
    record->deviceDescriptor[3] = superSpeed ? 0x03 : 0x02;
    return std::make_shared<IspDeviceInfo>(record);
  }
  std::string Apply(zqi::TargetDeviceList devices) {
    Load("[Dev1]\nGroupId=1\nChipId=ZQ4797\n[Dev2]\nGroupId=1\nChipId=ZQ4796\n").ApplyRules(devices);
    std::string names;
    for (const auto& d : devices) {
      for (auto [face, name] : {std::pair{a_, 'A'}, {x_, 'X'}, {f_, 'F'}, {g_, 'G'}}) {
        if (d->usb->instanceId == face->instanceId()) names += name;
      }
    }
    return names;
  }
  UsbDevice *x_ = nullptr, *f_ = nullptr, *g_ = nullptr;
};

TEST_F(GroupScan, AUsb2FirstDeviceLooksOnlyAfterItself) {
  EXPECT_EQ(Apply({At(*a_, 0x0101000000000000, false), At(*f_, 0x0104000000000000, false)}), "");
  EXPECT_EQ(Apply({At(*f_, 0x0101000000000000, false), At(*a_, 0x0104000000000000, false)}), "FA");
}

TEST_F(GroupScan, ASuperSpeedFirstDeviceLooksFromTheStart) {
  EXPECT_EQ(Apply({At(*a_, 0x0101000000000000, false), At(*f_, 0x0108000000000000, true)}), "FA");
}

TEST_F(GroupScan, TakingADeviceFromBeforeStartsTheGroupOverFromTheFirstDevice) {
  EXPECT_EQ(Apply({At(*a_, 0x0101000000000000, false), At(*x_, 0x0103010000000000, false),
                   At(*g_, 0x0107000000000000, true), At(*f_, 0x0108000000000000, true)}),
            "GAFX");
}

TEST(FwTokens, AreSubstringsWithCase) {
  EXPECT_EQ(TargetDeviceChecker::ParseFwTokens("hub,sd"), 0x11u);
  EXPECT_EQ(TargetDeviceChecker::ParseFwTokens("epd"), 0x08u);
  EXPECT_EQ(TargetDeviceChecker::ParseFwTokens("HUB MCU"), 0u);
  EXPECT_EQ(TargetDeviceChecker::ParseFwTokens("hub hb ipd epd sd sim sc mcu"), 0xFFu);
  EXPECT_EQ(TargetDeviceChecker::ParseFwTokens(""), 0u);
}

}  // namespace

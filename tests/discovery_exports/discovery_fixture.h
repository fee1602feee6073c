// A C host over the loaded zqfwkit.so, and the simulated machines its discovery runs on.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "c_host.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace discoverytest {

using namespace sim::usb;

// Settings of a host that lists both halves of a hub and is not slowed by retries or pauses.
inline constexpr const char* kBothSpeeds =
    "[ZQHub]\nWQWIsp=1\nRetryVendorCommandTimes=0\n[MpOption]\nMaxRetryTimes=0\n[DevOption]\n"
    "EventCompressPeriodMs=0\n";

// Port paths of the dock tree, host controller 0 in the top byte.
inline constexpr uint64_t kDockPath = 0x0101000000000000;
inline constexpr uint64_t kNewcomerPath = 0x0101010000000000;
inline constexpr uint64_t kInnerPath = 0x0101020000000000;
inline constexpr uint64_t kZ5300Path = 0x0102010000000000;
inline constexpr uint64_t kHidHubPath = 0x0103000000000000;
inline constexpr uint64_t kDock3Path = 0x0105000000000000;
inline constexpr uint64_t kPd8373Path = 0x0102030000000000;
inline constexpr uint64_t kPd8372Path = 0x0104010000000000;

// The bytes hosts leave in a record before the library fills it.
inline constexpr uint8_t kPattern = 0xA5;

// A vendor request every ZQ chip of the tree answers with its own name.
inline constexpr uint8_t kWhoAreYou = 0x3C;

// What the dock's slave hub reports: version 0x1234, bank byte 0x56.
inline const std::vector<uint8_t> kSlaveHubInfo = {0x12, 0x34, 0x56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class DiscoveryExports : public ::testing::Test {
 protected:
  void TearDown() override {
    if (sdk.UninitializeSDK) sdk.UninitializeSDK();
  }

  // A fresh machine with one host controller, and the settings files.
  void Prepare(const std::string& settings = kBothSpeeds, const std::string& rules = {}) {
    sim::Machine::Reset();
    dir.Write("ZQHub.ini", settings);
    if (!rules.empty()) dir.Write("TargetDevice.ini", rules);
    testsupport::PlaceModulesIn(dir.path());
    HostControllerOptions options;
    options.driverKeyIndex = 0;
    hc = &Tree::Get().AddHostController(options);
  }

  // The module and a new SDK object (which also takes the power plan as it finds it).
  void Load() {
    module = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module->handle(), &sdk), 16);
    sdk.InitializeSDK();
  }

  void Start(const std::string& settings = kBothSpeeds, const std::string& rules = {}) {
    Prepare(settings, rules);
    Load();
  }

  ZqHubChip& AddHub(const std::string& name, Port at, const HubStringsBuilder& strings, bool dual, bool hid = false,
                    const std::string& serial = {}) {
    ZqHubOptions options;
    options.name = name;
    options.strings = strings.Build();
    options.pid3 = dual ? 0x0E48 : 0;
    options.hid = hid;
    options.serial = serial.empty() ? "SN-" + name : serial;
    ZqHubChip& chip = AddZqHub(Tree::Get(), at, options);
    chip.requests().OnVendor(kWhoAreYou, [name](const Request& r) {
      return r.setup.In() ? Reply::Ack(Bytes(name.begin(), name.end())) : Reply::Stall();
    });
    return chip;
  }

  static HubStringsBuilder Strings(const std::string& number, int version) {
    HubStringsBuilder b(number, version);
    b.FormatLevel('4').VendorFormat("10").Firmware("1.02.03", "FW-BUILD-0042", "ZQ-RELEASE-A");
    return b;
  }

  // Listed by the operating system in this order, not in port order:
  //   root 3: ZQ4723 updated through HID (both halves; the SuperSpeed half has no HID interface)
  //   root 1: ZQ4796 dock (both halves) naming a scaler pair, a PD, an MCU and a slave hub in its
  //           vendor string; a ZQ4725 on its port 2, another maker's WinUSB device on port 3
  //   root 2: a foreign dual hub with a ZQ5300 on port 1 and a ZQ8373 billboard on port 3
  //   root 4: a hub of a maker the library knows as foreign, a ZQ8372 billboard on its port 1
  void BuildDock() {
    Tree& tree = Tree::Get();
    hidHub = &AddHub("hidhub", {&hc->rootHub(), 3}, Strings("4723", 60).Vendor(15, '1'), true, true);
    dock = &AddHub("dock", {&hc->rootHub(), 1},
                   Strings("4796", 50)
                       .Bonding(105)
                       .Dynamic(11, '1')
                       .Dynamic(12, 0x21)
                       .Dynamic(13, 0x03)
                       .Vendor(3, '1')
                       .Vendor(4, '3')
                       .Vendor(6, '2')
                       .Vendor(13, '1'),
                   true);
    sim::HubVendorConfig dockConfig;
    dockConfig.slaveHubInfo = kSlaveHubInfo;
    sim::AttachHubVendor(*dock, dockConfig);
    inner = &AddHub("inner", {&dock->usb2(), 2}, Strings("4725", 30), false);

    HubOptions generic;
    generic.pid3 = 0x0102;
    UsbDevice& foreign = *tree.AddHub({&hc->rootHub(), 2}, generic).usb2;
    z5300 = &AddHub("z5300", {&foreign, 1}, Strings("5300", 10), false, false, std::string(126, 'S'));
    HubOptions known;
    known.vid = 0x2109;
    known.pid = 0x0817;
    UsbDevice& other = *tree.AddHub({&hc->rootHub(), 4}, known).usb2;

    PdOptions pd;
    pd.name = "pd8373";
    pd.serial = "PD-8373";
    pd8373 = &AddZqPd(tree, {&foreign, 3}, pd);
    pd.name = "pd8372";
    pd.serial = "PD-8372";
    pd.strings = PdStringsBuilder("8372", 0).Build();
    pd8372 = &AddZqPd(tree, {&other, 1}, pd);

    DeviceOptions winusb;
    winusb.descriptor.idVendor = 0x1A2B;
    winusb.descriptor.idProduct = 0x7001;
    winusb.descriptor.bDeviceClass = 0xFF;
    winusb.driver = Driver::WinUsb;
    winusb.manufacturer = "Other";
    winusb.product = "Gadget";
    gadget = &tree.Attach({&dock->usb2(), 3}, winusb, nullptr);
  }

  uint64_t Detect(uint32_t expected = ZQFW_OK) {
    uint64_t count = 0;
    EXPECT_EQ(sdk.DetectUsbHub(&count), expected);
    return count;
  }

  // Records pre-filled with the pattern, filled by GetUsbHubList with the count detection gave.
  std::vector<UsbHubRecord> List(uint64_t count) {
    std::vector<UsbHubRecord> records(count);
    std::memset(records.data(), kPattern, count * sizeof(UsbHubRecord));
    EXPECT_EQ(sdk.GetUsbHubList(records.data(), count), ZQFW_OK);
    return records;
  }

  std::vector<UsbHubRecord> DetectAndList() { return List(Detect()); }

  static std::vector<uint64_t> Paths(const std::vector<UsbHubRecord>& records) {
    std::vector<uint64_t> paths;
    for (const UsbHubRecord& r : records) paths.push_back(r.portPath);
    return paths;
  }

  static const UsbHubRecord& At(const std::vector<UsbHubRecord>& records, uint64_t path) {
    for (const UsbHubRecord& r : records)
      if (r.portPath == path) return r;
    ADD_FAILURE() << std::hex << "no record at " << path;
    return records.front();
  }

  static RequestLog& Log() { return Tree::Get().log(); }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::Module> module;
  ZqExports sdk{};
  HostController* hc = nullptr;
  ZqHubChip* hidHub = nullptr;
  ZqHubChip* dock = nullptr;
  ZqHubChip* inner = nullptr;
  ZqHubChip* z5300 = nullptr;
  ZqPdChip* pd8373 = nullptr;
  ZqPdChip* pd8372 = nullptr;
  UsbDevice* gadget = nullptr;
};

}  // namespace discoverytest

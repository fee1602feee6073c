// Hub discovery over simulated trees: what is listed, in which order, with which strings, and
// what went on the wire to read them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "manager_fixture.h"

namespace managertest {
namespace {

using zqi::ZqHubInfo;

class HubDiscovery : public ManagerTest {
 protected:
  // Added out of port order, so that the listing order is not the answer:
  //   root 3: ZQ4723 updated through HID (both halves, HID function unless `hidFunction` is off)
  //   root 1: ZQ4796 dock (both halves), with a ZQ4725 on its USB 2 port 2
  //   root 2: a foreign hub with a ZQ5300 on its port 1; root 4: another maker's hub
  void BuildDock(bool hidFunction = true) {
    Tree& tree = Tree::Get();
    hidHub_ = &AddHub("hidhub", {&Root(), 3}, Chip("4723").Vendor(15, '1').Build(), true, hidFunction);
    dock_ = &AddHub("dock", {&Root(), 1}, Chip("4796", 50).Build());
    inner_ = &AddHub("inner", {&dock_->usb2(), 2}, Chip("4725", 30).Build(), false);
    HubOptions foreign;
    foreign.pid3 = 0x0102;
    UsbDevice& generic = *tree.AddHub({&Root(), 2}, foreign).usb2;
    z5300_ = &AddHub("z5300", {&generic, 1}, Chip("5300").Build(), false);
    HubOptions other;
    other.vid = 0x2109;
    other.pid = 0x0817;
    tree.AddHub({&Root(), 4}, other);
  }

  // The record holds what the chip serves, as it was read.
  static void ExpectStringsOf(const zqi::IspDeviceInfo& device, const UsbDevice& face, const std::string& name) {
    SCOPED_TRACE(name);
    const ZqHubInfo* hub = device.hubInfo();
    ASSERT_NE(hub, nullptr);
    const auto served = devicetest::ReadHubRecord(face);
    for (int block = 0; block < ZqHubInfo::BLOCK_COUNT; ++block) {
      EXPECT_EQ(0, std::memcmp(hub->stringsAsRead[block], served->strings[block], zqi::kStringBlockSize)) << block;
    }
    EXPECT_STREQ(hub->manufacturer, "ZQ");
    EXPECT_STREQ(hub->product, "ZQ USB Hub");
    EXPECT_EQ(std::string(hub->serialNumber), "SN-" + name);
    EXPECT_EQ(0, std::memcmp(hub->deviceDescriptor, face.descriptor.Encode().data(), zqi::kDeviceDescriptorSize));
  }

  ZqHubChip* hidHub_ = nullptr;
  ZqHubChip* dock_ = nullptr;
  ZqHubChip* inner_ = nullptr;
  ZqHubChip* z5300_ = nullptr;
};

TEST_F(HubDiscovery, ListsEveryZqHubSortedByPortLocation) {
  BuildDock();
  const DeviceList devices = Acquire(HubFilter());

  // The HID hub's SuperSpeed half has no HID interface: it alone is passed over.
  EXPECT_EQ(Ids(devices), (std::vector<std::string>{dock_->usb2().instanceId(), inner_->usb2().instanceId(),
                                                    z5300_->usb2().instanceId(), hidHub_->usb2().instanceId(),
                                                    dock_->usb3()->instanceId()}));
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_TRUE(Ascending(devices));
  const uint32_t chips[] = {zqi::CHIP_ZQ4796, zqi::CHIP_ZQ4725, zqi::CHIP_ZQ5300, zqi::CHIP_ZQ4723_60,
                            zqi::CHIP_ZQ4796};
  for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i]->chip->chipId, chips[i]) << i;

  ExpectStringsOf(*devices[0], dock_->usb2(), "dock");
  ExpectStringsOf(*devices[1], inner_->usb2(), "inner");
  ExpectStringsOf(*devices[2], z5300_->usb2(), "z5300");
  ExpectStringsOf(*devices[3], hidHub_->usb2(), "hidhub");
  ExpectStringsOf(*devices[4], *dock_->usb3(), "dock");

  ASSERT_TRUE(devices[3]->usb->hidInfo);
  EXPECT_EQ(devices[3]->usb->hidInfo->path, hidHub_->hid()->InterfacePath(guid::kHidInterface));

  // The SuperSpeed half is asked for its own basic and dynamic strings.
  std::vector<uint16_t> asked;
  for (const auto& t : TransfersTo(*dock_->usb3()))
    if (t.setup.bRequest == 6 && (t.setup.wValue >> 8) == 3) asked.push_back(t.setup.wValue & 0xFF);
  EXPECT_EQ(asked, (std::vector<uint16_t>{0x80, 0x84, 0x85, 0x83, 0x86, 1, 2, 3}));
}

TEST_F(HubDiscovery, SpeedSelectorKeepsOneHalf) {
  BuildDock();
  struct Case {
    uint32_t speed;
    std::vector<const UsbDevice*> faces;
  };
  const Case cases[] = {
      {4, {dock_->usb3()}},
      {5, {&dock_->usb2(), &inner_->usb2(), &z5300_->usb2(), &hidHub_->usb2()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    std::vector<std::string> expected;
    for (const UsbDevice* face : c.faces) expected.push_back(face->instanceId());
    EXPECT_EQ(Ids(Acquire(HubFilter(c.speed))), expected);
  }
}

TEST_F(HubDiscovery, HidHubWithoutItsHidInterfaceIsPassedOver) {
  BuildDock(false);
  EXPECT_EQ(Ids(Acquire(HubFilter())),
            (std::vector<std::string>{dock_->usb2().instanceId(), inner_->usb2().instanceId(),
                                      z5300_->usb2().instanceId(), dock_->usb3()->instanceId()}));
}

TEST_F(HubDiscovery, HubWhoseSerialCannotBeReadIsNotListed) {
  ZqHubChip& bad = AddHub("bad", {&Root(), 1}, Chip("4796", 50).Token("ZQ 3.0 Hub").Build(), false);
  ZqHubChip& good = AddHub("good", {&Root(), 2}, Chip("4796", 50).Build(), false);
  bad.usb2().strings.erase(bad.usb2().descriptor.iSerialNumber);

  EXPECT_EQ(Ids(Acquire(HubFilter())), std::vector<std::string>{good.usb2().instanceId()});
  const auto sent = TransfersTo(bad.usb2());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().setup.wValue, 0x0300 | bad.usb2().descriptor.iSerialNumber);
  EXPECT_NE(sent.back().error, 0u);
}

TEST_F(HubDiscovery, NoHubListedGivesNoDevice) {
  Tree::Get().AddHub({&Root(), 1}, HubOptions{});
  EXPECT_TRUE(Acquire(HubFilter(), zqi::DEV_ERR_NO_DEVICE).empty());
  EXPECT_TRUE(Acquire(DeviceFilter{zqi::INST_TARGET_HID, 8, 0, 0, 1, 0}, zqi::DEV_ERR_NO_DEVICE).empty());
  EXPECT_TRUE(Acquire(DeviceFilter{7, 8, 0, 0, 1, 0}, zqi::ZQ_ERR_INVALID_PARAM).empty());
}

TEST_F(HubDiscovery, TokenMustNameTheHubFamily) {
  struct Case {
    const char* token;
    bool listed;
  };
  const Case cases[] = {
      {"ZQ 3.0 Hub", true}, {"CY 3.1 Hub", true},   {"ZQ 3", true},
      {"", false},          {"ZQ 3.1 Hub!", false}, {"AB 3.1 Hub", false},
  };
  HubOptions wide;
  wide.ports = 7;
  UsbDevice& generic = *Tree::Get().AddHub({&Root(), 1}, wide).usb2;
  std::vector<std::string> expected;
  uint8_t port = 1;
  for (const Case& c : cases) {
    ZqHubChip& hub = AddHub("t" + std::to_string(port), {&generic, port}, Chip("4796", 50).Build(), false);
    hub.usb2().SetString(0x80, c.token);
    ASSERT_TRUE(hub.usb2().StringDescriptor(0x80));
    if (c.listed) expected.push_back(hub.usb2().instanceId());
    ++port;
  }
  EXPECT_EQ(Ids(Acquire(HubFilter())), expected);
}

TEST_F(HubDiscovery, StringsOfOtherHubKindsAreMarked) {
  HubOptions wide;
  wide.ports = 7;
  UsbDevice& generic = *Tree::Get().AddHub({&Root(), 1}, wide).usb2;
  // Its basic text starts above '8': it is asked for the vendor and project strings too, and
  // answers them with the same text.
  ZqHubChip& legacy = AddHub("legacy", {&generic, 1}, HubStringsBuilder::Legacy472x(), false);
  ZqHubChip& renamed = AddHub("renamed", {&generic, 2}, Chip("4723", 50).MaskProject("6194", '0', "25").Build(), false);
  HubStringsBuilder hx3(Chip("4796", 50));
  for (size_t i = 0; i < 5; ++i) hx3.Vendor(4 + i, static_cast<uint8_t>("HX3PD"[i]));
  ZqHubChip& foreignVendor = AddHub("hx3", {&generic, 3}, hx3.Build(), false);
  // "USB" after the block's first zero is not part of its text.
  HubStringsBuilder past(Chip("4796", 50));
  past.Vendor(3, '1').Vendor(21, 0).Vendor(22, 'U').Vendor(23, 'S').Vendor(24, 'B');
  ZqHubChip& usbPastEnd = AddHub("past", {&generic, 4}, past.Build(), false);
  ZqHubChip& dynamicUsb =
      AddHub("dyn", {&generic, 5}, Chip("4796", 50).Dynamic(1, Bytes{'U', 'S', 'B'}).Build(), false);

  const DeviceList devices = Acquire(HubFilter());
  ASSERT_EQ(devices.size(), 5u);
  auto asRead = [&](const ZqHubChip& chip, int block) {
    for (const auto& d : devices)
      if (d->usb->instanceId == chip.usb2().instanceId()) return d->hubInfo()->stringsAsRead[block];
    ADD_FAILURE() << chip.name() << " not listed";
    static uint8_t none[zqi::kStringBlockSize];
    return none;
  };

  const uint8_t* basic = asRead(legacy, ZqHubInfo::BASIC);
  EXPECT_EQ(basic[0], 0xFF);
  EXPECT_TRUE(std::all_of(basic + 1, basic + zqi::kStringBlockSize, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(devices[0]->chip->chipId, zqi::CHIP_ZQ472X);
  EXPECT_EQ(asRead(legacy, ZqHubInfo::VENDOR)[0], 0);
  EXPECT_EQ(asRead(legacy, ZqHubInfo::VENDOR)[1], 'S');

  basic = asRead(renamed, ZqHubInfo::BASIC);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(basic) + 1, 13), "6194925472320");

  EXPECT_EQ(asRead(foreignVendor, ZqHubInfo::VENDOR)[0], 0);
  EXPECT_EQ(asRead(foreignVendor, ZqHubInfo::VENDOR)[1], '0');
  const uint8_t* vendor = asRead(usbPastEnd, ZqHubInfo::VENDOR);
  EXPECT_EQ(vendor[0], '1');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vendor) + 22, 3), "USB");
  EXPECT_EQ(asRead(dynamicUsb, ZqHubInfo::DYNAMIC)[0], 0);
  EXPECT_EQ(asRead(dynamicUsb, ZqHubInfo::DYNAMIC)[1], 'U');
}

TEST_F(HubDiscovery, LongStringsStayInsideTheirFields) {
  const std::string longText(60, 'x');
  ZqHubOptions options;
  options.name = "long";
  options.pid3 = 0;
  options.manufacturer = longText;
  options.strings = Chip("4796", 50).FormatLevel('8').Project(std::string(40, 'P')).Build();
  ZqHubChip& hub = AddZqHub(Tree::Get(), {&Root(), 1}, options);

  const DeviceList devices = Acquire(HubFilter());
  ASSERT_EQ(devices.size(), 1u);
  const ZqHubInfo& record = *devices[0]->hubInfo();
  // A 64-byte descriptor holds 31 characters.
  EXPECT_EQ(std::string(record.manufacturer), std::string(31, 'x'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.stringsAsRead[ZqHubInfo::PROJECT])), std::string(31, 'P'));
  EXPECT_EQ(devices[0]->usb->instanceId, hub.usb2().instanceId());
}

class RuleDiscovery : public HubDiscovery {};

TEST_F(RuleDiscovery, TargetDeviceRulesKeepAndDropHubs) {
  dir_.Write("TargetDevice.ini",
             "[Dev1]\nGroupId=1\nChipId=ZQ4725\n"
             "[Dev2]\nGroupId=2\nChipId=ZQ4796\nPID=0E47\n");
  BuildDock();
  // Matched devices come in group order.
  EXPECT_EQ(Ids(Acquire(HubFilter(0, 0))),
            (std::vector<std::string>{inner_->usb2().instanceId(), dock_->usb2().instanceId()}));
  EXPECT_EQ(Acquire(HubFilter(0, kRulesSkipped)).size(), 5u);
}

TEST_F(RuleDiscovery, RulesThatMatchNothingLeaveNoDevice) {
  dir_.Write("TargetDevice.ini", "[Dev1]\nGroupId=1\nChipId=ZQ8373\n");
  BuildDock();
  EXPECT_TRUE(Acquire(HubFilter(0, 0), zqi::DEV_ERR_NO_DEVICE).empty());
}

TEST_F(RuleDiscovery, FirmwareKindFilter) {
  BuildDock();
  // Only the ZQ5300 carries SIM firmware.
  EXPECT_EQ(Ids(Acquire(DeviceFilter{0, zqi::FW_KIND_SIM, 0, 0, kRulesSkipped, 0})),
            std::vector<std::string>{z5300_->usb2().instanceId()});
}

}  // namespace
}  // namespace managertest

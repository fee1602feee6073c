// Billboard PD discovery through WinUSB: only billboard devices are asked anything, and only
// those that answer the string query have their PD blocks read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "manager_fixture.h"

namespace managertest {
namespace {

using zqi::ZqPdInfo;

bool IsPdBlockRead(const TransferRecord& t) {
  return t.setup.bRequest == 6 && (t.setup.wValue >> 8) == 3 && (t.setup.wValue & 0xFF) >= 0x81 &&
         (t.setup.wValue & 0xFF) <= 0x84;
}

class BillboardDiscovery : public ManagerTest {
 protected:
  // root 3: a ZQ8373; root 1: a dock hub with a ZQ8372 on its port 1; root 2: a PD that does
  // not answer the string query; root 4: another maker's WinUSB device and, behind a hub, a
  // HID device.
  void Build() {
    Tree& tree = Tree::Get();
    PdOptions pd3;
    pd3.name = "pd3";
    pd3.serial = "PD3SERIAL";
    pd3.strings = PdStringsBuilder("8373", 10)
                      .RunState('1')
                      .Firmware("2.01.00", "PD-BUILD-0007", "ZQ-PD-R1")
                      .Project("PD_PROJECT")
                      .Build();
    pd73_ = &AddZqPd(tree, {&Root(), 3}, pd3);
    dock_ = &AddHub("dock", {&Root(), 1}, Chip("4796", 50).Build(), false);
    PdOptions pd2;
    pd2.name = "pd72";
    pd2.strings = PdStringsBuilder("8372", 0).Build();
    pd72_ = &AddZqPd(tree, {&dock_->usb2(), 1}, pd2);
    PdOptions mute;
    mute.name = "quiet";
    mute.answersStringQuery = false;
    quiet_ = &AddZqPd(tree, {&Root(), 2}, mute);
    DeviceOptions other;
    other.descriptor.idVendor = 0x1A2B;
    other.descriptor.idProduct = 0x7001;
    other.descriptor.bDeviceClass = 0xFF;
    other.driver = Driver::WinUsb;
    other.product = "Other Gadget";
    foreign_ = &tree.Attach({&Root(), 4}, other, std::make_shared<sim::usb::Chip>("foreign"));
    // Any vendor request to it would be answered, so only the log can tell it was never asked.
    foreign_->chip().requests().OnVendor(0x82, [](const Request&) { return Reply::Ack(Bytes{0x02, 0x0F}); });
    DeviceOptions keyboard;
    keyboard.descriptor.idVendor = 0x1A2B;
    keyboard.driver = Driver::Hid;
    tree.Attach({&dock_->usb2(), 3}, keyboard, std::make_shared<sim::usb::Chip>("keyboard"));
  }

  ZqPdChip* pd73_ = nullptr;
  ZqPdChip* pd72_ = nullptr;
  ZqPdChip* quiet_ = nullptr;
  ZqHubChip* dock_ = nullptr;
  UsbDevice* foreign_ = nullptr;
};

TEST_F(BillboardDiscovery, ListsZqPdDevicesWithTheirBlocks) {
  Build();
  const DeviceList devices = Acquire(BillboardFilter());
  ASSERT_EQ(Ids(devices), (std::vector<std::string>{pd72_->device().instanceId(), pd73_->device().instanceId()}));
  EXPECT_TRUE(Ascending(devices));
  EXPECT_EQ(devices[0]->chip->chipId, zqi::CHIP_ZQ8372);
  EXPECT_EQ(devices[1]->chip->chipId, zqi::CHIP_ZQ8373);

  const ZqPdChip* chips[] = {pd72_, pd73_};
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(chips[i]->name());
    const ZqPdInfo* pd = devices[i]->pdInfo();
    ASSERT_NE(pd, nullptr);
    const auto served = devicetest::ReadPdRecord(chips[i]->device());
    for (int block = 0; block < ZqPdInfo::BLOCK_COUNT; ++block) {
      EXPECT_EQ(0, std::memcmp(pd->stringsAsRead[block], served->strings[block], zqi::kStringBlockSize)) << block;
    }
    EXPECT_EQ(0, std::memcmp(pd->deviceDescriptor, served->deviceDescriptor, zqi::kDeviceDescriptorSize));
    EXPECT_STREQ(pd->product, "ZQ PD Billboard");
    EXPECT_EQ(pd->instTarget, zqi::INST_TARGET_BILLBOARD);
    EXPECT_EQ(pd->portLocation, devicetest::PortLocationOf(chips[i]->device()));
    EXPECT_EQ(pd->path, chips[i]->device().InterfacePath(guid::kUsbDeviceInterface));
  }
  EXPECT_STREQ(devices[1]->pdInfo()->serialNumber, "PD3SERIAL");

  // The probe on the wire: IN vendor request 0x82 (2, 2), two bytes.
  const auto probes = Log().With(0x82, Transport::WinUsb);
  for (const auto& p : probes) EXPECT_EQ(p.setup, (sim::usb::Setup{0xC0, 0x82, 2, 2, 2}));
  EXPECT_EQ(probes.size(), 3u);  // pd3, quiet, pd72

  // The other maker's device was looked at (its descriptor), never asked.
  const auto toForeign = TransfersTo(*foreign_);
  EXPECT_FALSE(toForeign.empty());
  for (const auto& t : toForeign) EXPECT_EQ(t.setup.Type(), 0) << int(t.setup.bRequest);

  // The PD that does not answer the query is passed over before its strings are read.
  const auto toQuiet = TransfersTo(quiet_->device());
  EXPECT_TRUE(std::none_of(toQuiet.begin(), toQuiet.end(), IsPdBlockRead));
}

TEST_F(BillboardDiscovery, ShortQueryAnswerReadsNoPdBlocks) {
  Build();
  Fault cut;
  cut.action = Fault::Action::ShortReply;
  cut.bRequest = 0x82;
  cut.device = "pd3";
  cut.length = 1;
  Tree::Get().InjectFault(cut);

  const DeviceList devices = Acquire(BillboardFilter());
  EXPECT_EQ(devices.size(), 2u);
  const auto toPd = TransfersTo(pd73_->device());
  EXPECT_TRUE(std::none_of(toPd.begin(), toPd.end(), IsPdBlockRead));
  const auto toOther = TransfersTo(pd72_->device());
  EXPECT_EQ(std::count_if(toOther.begin(), toOther.end(), IsPdBlockRead), 4);
}

TEST_F(BillboardDiscovery, PortFilterAndKinds) {
  Build();
  struct Case {
    const char* name;
    DeviceFilter filter;
    ResultCode result;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"port 3", BillboardFilter(zqi::FW_KIND_PD, 2, 3), zqi::ZQ_NO_ERR, {pd73_->device().instanceId()}},
      {"port 1", BillboardFilter(zqi::FW_KIND_PD, 2, 1), zqi::ZQ_NO_ERR, {pd72_->device().instanceId()}},
      {"any port",
       BillboardFilter(zqi::FW_KIND_PD, 2, 0),
       zqi::ZQ_NO_ERR,
       {pd72_->device().instanceId(), pd73_->device().instanceId()}},
      {"empty port", BillboardFilter(zqi::FW_KIND_PD, 2, 4), zqi::DEV_ERR_NO_DEVICE, {}},
      {"kind 0", BillboardFilter(zqi::FW_KIND_HUB), zqi::DEV_ERR_NO_DEVICE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    EXPECT_EQ(Ids(Acquire(c.filter, c.result)), c.ids);
    if (c.filter.fwKind != zqi::FW_KIND_PD) {
      EXPECT_TRUE(Log().transfers.empty());
    }
  }
}

}  // namespace
}  // namespace managertest

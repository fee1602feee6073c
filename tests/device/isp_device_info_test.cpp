// Item lists and PD entries of a device record.
#include <gtest/gtest.h>

#include "device/isp_device_info.h"
#include "device_fixtures.h"
#include "test_support.h"

namespace {

using zqi::FwItem;
using zqi::IspDeviceInfo;
using zqi::PdInfoEntry;

class DeviceRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    devicetest::PlaceModulesIn(dir_.path());
    // A ZQ5300 (kinds 0, 2, 4, 5) that reports a Realtek PD, an MStar scaler and a Parade MCU.
    device_ = devicetest::HubDevice(sim::usb::HubStringsBuilder("5300", 10).FormatLevel('3').Build());
    device_->fwLists[3].push_back({3, zqi::FW_VENDOR_REALTEK, 0, 7});
    device_->fwLists[6].push_back({6, zqi::FW_VENDOR_MSTAR, 0, 1});
  }
  testsupport::TempDir dir_;
  std::shared_ptr<IspDeviceInfo> device_;
};

std::vector<uint32_t> Kinds(const std::vector<FwItem>& items) {
  std::vector<uint32_t> kinds;
  for (const FwItem& item : items) kinds.push_back(item.kind);
  return kinds;
}

TEST_F(DeviceRecord, ListsByKindAndRefusesKindsOutsideTheRange) {
  std::vector<FwItem> items{{}};
  ASSERT_EQ(device_->GetFwList(zqi::FW_KIND_ANY, items), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Kinds(items), (std::vector<uint32_t>{0, 2, 3, 4, 5, 6}));
  ASSERT_EQ(device_->GetFwList(4, items), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Kinds(items), (std::vector<uint32_t>{4}));
  for (int32_t kind : {9, -1, INT32_MIN}) {
    items.assign(1, FwItem{});
    EXPECT_EQ(device_->GetFwList(kind, items), zqi::ZQ_ERR_INVALID_PARAM) << kind;
    EXPECT_TRUE(items.empty());
  }
}

TEST_F(DeviceRecord, SetFwVersionUpdatesOrAppendsByVendorAndIndex) {
  EXPECT_EQ(device_->SetFwVersion({6, zqi::FW_VENDOR_MSTAR, 3, 9}), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(device_->SetFwVersion({8, zqi::FW_VENDOR_MSTAR, 0, 9}), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(device_->fwLists[6].size(), 1u);
  EXPECT_EQ(device_->SetFwVersion({6, zqi::FW_VENDOR_MSTAR, 0, 0x42}), zqi::ZQ_NO_ERR);
  EXPECT_EQ(device_->fwLists[6][0].version, 0x42u);
  EXPECT_EQ(device_->SetFwVersion({6, zqi::FW_VENDOR_REALTEK, 0, 0x43}), zqi::ZQ_NO_ERR);
  ASSERT_EQ(device_->fwLists[6].size(), 2u);
  EXPECT_TRUE(device_->HasFwItem({6, zqi::FW_VENDOR_REALTEK, 0}));
  EXPECT_FALSE(device_->HasFwItem({6, zqi::FW_VENDOR_NOVATEK, 0}));
  EXPECT_FALSE(device_->HasFwItem({6, zqi::FW_VENDOR_MSTAR, 3}));

  EXPECT_EQ(device_->SetSubFwVersion({0, 0, 1, 0x100}), zqi::ZQ_NO_ERR);
  EXPECT_EQ(device_->SetSubFwVersion({0, 0, 1, 0x101}), zqi::ZQ_NO_ERR);
  ASSERT_EQ(device_->subFwList.size(), 1u);
  EXPECT_EQ(device_->subFwList[0].version, 0x101u);
  EXPECT_EQ(device_->SetSubFwVersion({0, 0, 3, 0}), zqi::ZQ_ERR_INVALID_PARAM);
}

TEST_F(DeviceRecord, PdEntriesInsertUpdateAndIndex) {
  EXPECT_EQ(device_->GetPdIndex(), 255u);
  EXPECT_FALSE(device_->InsertPdInfo(1, {10}));  // past the end of an empty list
  EXPECT_TRUE(device_->InsertPdInfo(0, {10}));
  EXPECT_FALSE(device_->InsertPdInfo(0, {10}));  // same chip and slot at that position
  EXPECT_TRUE(device_->InsertPdInfo(0, {9}));
  EXPECT_EQ(device_->GetPdIndex(), 1u);
  // PD items go before the first vendor-0 item, or at the end of the list when there is none.
  std::vector<FwItem> pds;
  device_->GetFwList(3, pds);
  ASSERT_EQ(pds.size(), 3u);
  EXPECT_EQ(pds[0].vendor, zqi::FW_VENDOR_REALTEK);
  EXPECT_EQ(pds[1].index, 0u);
  EXPECT_EQ(pds[2].index, 0u);
  // The place of the first vendor-0 item plus the position never passes the end.
  EXPECT_TRUE(device_->InsertPdInfo(2, {10, 1}));
  device_->GetFwList(3, pds);
  ASSERT_EQ(pds.size(), 4u);
  EXPECT_EQ(pds[3].index, 2u);

  PdInfoEntry update{10, 0, 0x28, 2, 3, 4};
  EXPECT_TRUE(device_->UpdatePdInfo(1, update));
  EXPECT_EQ(device_->pdList[1].slaveAddress, 0x28);
  EXPECT_EQ(device_->pdList[1].status2, 4);
  EXPECT_FALSE(device_->UpdatePdInfo(0, update));  // a ZQ8372 sits there
  EXPECT_FALSE(device_->UpdatePdInfo(7, update));
}

TEST(SameDevice, NeedsTheSameUsbMajorVersion) {
  testsupport::TempDir dir;
  devicetest::PlaceModulesIn(dir.path());
  auto& root = devicetest::FreshMachine().rootHub();
  sim::usb::ZqHubOptions options;
  auto& chip = sim::usb::AddZqHub(sim::usb::Tree::Get(), {&root, 1}, options);
  auto usb2 = devicetest::ReadHubRecord(chip.usb2());
  auto usb3 = devicetest::ReadHubRecord(*chip.usb3());
  usb3->SetPortLocation(usb2->portLocation);
  IspDeviceInfo a(usb2), b(usb3), again(devicetest::ReadHubRecord(chip.usb2()));
  EXPECT_TRUE(a.IsSameDevice(again));
  EXPECT_FALSE(a.IsSameDevice(b));
}

}  // namespace

// The filter driver's hub list against the simulated driver.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "device/hub_filter_driver.h"
#include "device_fixtures.h"
#include "test_support.h"

namespace {

using namespace sim::usb;
using zqi::HubFilterDriver;

class FilterDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    devicetest::PlaceModulesIn(dir_.path());
    root_ = &devicetest::FreshMachine().rootHub();
  }
  ZqHubChip& AddHub(uint8_t port, uint16_t bcdDevice = 0x0105, uint16_t pid3 = 0x0E48) {
    ZqHubOptions options;
    options.name = "hub" + std::to_string(port);
    options.bcdDevice = bcdDevice;
    options.pid3 = pid3;
    return AddZqHub(Tree::Get(), {root_, port}, options);
  }
  testsupport::TempDir dir_;
  UsbDevice* root_ = nullptr;
  HubFilterDriver driver_;
};

TEST_F(FilterDriver, ListsTheHubsItServesWithUpperCaseIds) {
  Tree::Get().filterDriver().lowerCaseIds = true;
  ZqHubChip& a = AddHub(1);
  ZqHubChip& b = AddHub(2, 0x0105, 0);
  ASSERT_EQ(driver_.Open(), zqi::ZQ_NO_ERR);
  ASSERT_EQ(driver_.GetHubInfo(), zqi::ZQ_NO_ERR);
  const auto& devices = driver_.list()->devices;
  ASSERT_EQ(devices.size(), 3u);
  std::vector<std::string> ids;
  for (const auto& entry : devices) {
    ids.push_back(entry.instanceId);
    EXPECT_EQ(entry.vid, 0x2B1D);
    EXPECT_EQ(entry.devType, zqi::ZQ_DEV_HUB);
  }
  for (UsbDevice* face : {&a.usb2(), a.usb3(), &b.usb2()}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), face->instanceId()), ids.end()) << face->instanceId();
    uint32_t index = 99;
    ASSERT_EQ(driver_.FindEntry(face->instanceId(), index), zqi::ZQ_NO_ERR);
    EXPECT_EQ(devices[index].instanceId, face->instanceId());
  }
}

TEST_F(FilterDriver, AbsentDriverCannotBeOpened) {
  AddHub(1);
  Tree::Get().filterDriver().installed = false;
  EXPECT_EQ(driver_.Open(), zqi::DEV_ERR_OPEN_DEVICE);
  EXPECT_FALSE(driver_.IsOpen());
}

// No hub served: the refresh fails, leaves no list behind and closes, so a later open retries.
TEST_F(FilterDriver, EmptyListFailsAndClosesTheDriver) {
  ZqHubOptions options;
  options.filterType.reset();
  options.filterType3.reset();
  AddZqHub(Tree::Get(), {root_, 1}, options);
  ASSERT_EQ(driver_.Open(), zqi::ZQ_NO_ERR);
  EXPECT_EQ(driver_.GetHubInfo(), zqi::DEV_ERR_HUB_RETRIEVE_INFO);
  EXPECT_TRUE(driver_.list()->devices.empty());
  EXPECT_FALSE(driver_.IsOpen());

  AddHub(2);
  ASSERT_EQ(driver_.Open(), zqi::ZQ_NO_ERR);
  EXPECT_EQ(driver_.GetHubInfo(), zqi::ZQ_NO_ERR);
  EXPECT_EQ(driver_.list()->devices.size(), 2u);
}

// The list read again keeps its length and its storage here: what was found before must not be.
TEST_F(FilterDriver, RefreshFollowsAChangingTree) {
  ZqHubChip& a = AddHub(1, 0x0105, 0);
  ASSERT_EQ(driver_.Open(), zqi::ZQ_NO_ERR);
  ASSERT_EQ(driver_.GetHubInfo(), zqi::ZQ_NO_ERR);
  EXPECT_EQ(driver_.list()->devices.size(), 1u);
  uint32_t index = 99;
  ASSERT_EQ(driver_.FindEntry(a.usb2().instanceId(), index), zqi::ZQ_NO_ERR);
  EXPECT_EQ(index, 0u);
  const uint32_t firstGeneration = driver_.list()->serialNo;
  ZqHubChip& b = AddHub(2, 0x0105, 0);
  Tree::Get().Unplug(a);
  ASSERT_EQ(driver_.GetHubInfo(), zqi::ZQ_NO_ERR);
  ASSERT_EQ(driver_.list()->devices.size(), 1u);
  EXPECT_EQ(driver_.list()->devices[0].instanceId, b.usb2().instanceId());
  EXPECT_EQ(driver_.FindEntry(a.usb2().instanceId(), index), zqi::DEV_ERR_NO_MATCH_DEVICE);
  index = 99;
  EXPECT_EQ(driver_.FindEntry(b.usb2().instanceId(), index), zqi::ZQ_NO_ERR);
  EXPECT_EQ(index, 0u);
  EXPECT_NE(driver_.list()->serialNo, firstGeneration);
}

// Hubs plugged between the count and the list make the reply longer than the buffer.
TEST_F(FilterDriver, ListLongerThanItsCountIsReadWithinTheBuffer) {
  AddHub(1, 0x0105, 0);
  Tree::Get().filterDriver().beforeRequest = [this](uint32_t code) {
    if (code == zqi::ZQ_IOCTL_ENUM_DEVICES) {
      AddHub(2, 0x0105, 0);
      AddHub(3, 0x0105, 0);
    }
  };
  ASSERT_EQ(driver_.Open(), zqi::ZQ_NO_ERR);
  EXPECT_EQ(driver_.GetHubInfo(), zqi::ZQ_NO_ERR);
  EXPECT_EQ(driver_.list()->devices.size(), 1u);
}

TEST_F(FilterDriver, InstanceIdFailureFailsTheWholeRefresh) {
  AddHub(1, 0x0105, 0);
  ZqHubChip& b = AddHub(2, 0x0105, 0);
  int calls = 0;
  Tree::Get().filterDriver().beforeRequest = [&](uint32_t code) {
    if (code == zqi::ZQ_IOCTL_GET_INSTANCE_ID && ++calls == 2) Tree::Get().Unplug(b);
  };
  ASSERT_EQ(driver_.Open(), zqi::ZQ_NO_ERR);
  EXPECT_EQ(driver_.GetHubInfo(), zqi::DEV_ERR_HUB_RETRIEVE_INFO);
  EXPECT_TRUE(driver_.list()->devices.empty());
  EXPECT_FALSE(driver_.IsOpen());
}

TEST_F(FilterDriver, SpecialHubTypes) {
  // A high-speed-only ZQ hub on USB 2.0 is skipped; on USB 2.1 it keeps the driver's type.
  ZqHubChip& hs = AddHub(1, 0x6085, 0);
  hs.usb2().descriptor.bcdUSB = 0x0200;
  ZqHubChip& hs21 = AddHub(2, 0x6085, 0);
  hs21.usb2().descriptor.bcdUSB = 0x0210;
  // Any hub of vendor 0x04B4 is listed, whatever type the driver gives it.
  HubOptions other;
  other.vid = 0x04B4;
  other.pid = 0x6570;
  UsbDevice& cypress = *Tree::Get().AddHub({root_, 3}, other).usb2;
  cypress.filterDeviceType = 0;
  ASSERT_EQ(driver_.Open(), zqi::ZQ_NO_ERR);
  ASSERT_EQ(driver_.GetHubInfo(), zqi::ZQ_NO_ERR);
  uint32_t index = 0;
  EXPECT_EQ(driver_.FindEntry(hs.usb2().instanceId(), index), zqi::DEV_ERR_NO_MATCH_DEVICE);
  EXPECT_EQ(driver_.FindEntry(hs21.usb2().instanceId(), index), zqi::ZQ_NO_ERR);
  ASSERT_EQ(driver_.FindEntry(cypress.instanceId(), index), zqi::ZQ_NO_ERR);
  EXPECT_EQ(driver_.list()->devices[index].devType, zqi::ZQ_DEV_HUB);
}

TEST_F(FilterDriver, DriverReportingOnlyTheLastPartOfIds) {
  Tree::Get().filterDriver().instancePartOnly = true;
  ZqHubChip& a = AddHub(1, 0x0105, 0);
  ASSERT_EQ(driver_.Open(), zqi::ZQ_NO_ERR);
  ASSERT_EQ(driver_.GetHubInfo(), zqi::ZQ_NO_ERR);
  uint32_t index = 7;
  EXPECT_EQ(driver_.FindEntry(a.usb2().instanceId(), index), zqi::ZQ_NO_ERR);
  EXPECT_EQ(index, 0u);
}

// Matching by equal id, or by a tail at a separator with the hub's own vendor and product ids
// that no other present hub (but the hub's other half) could own; never by a bare substring.
TEST(FilterEntryMatch, TableOfIds) {
  struct Entry {
    std::string id;
    uint16_t pid = 0x0E47;
    uint16_t bcdUsb = 0x0200;
  };
  struct Case {
    std::vector<Entry> entries;
    std::string device;
    zqi::ResultCode result;
    uint32_t index;
    std::vector<zqi::FilterHubPlace> present = {};
    uint16_t bcdUsb = 0x0200;
  };
  const std::string dev = "USB\\VID_2B1D&PID_0E47\\5&1A&0&12";
  constexpr uint64_t kHere = 0x0101020000000000;
  const Case cases[] = {
      // An id listed twice: its first entry.
      {{{"USB\\VID_2B1D&PID_0E47\\SN1", 0x0E47, 0x0320}, {"USB\\VID_2B1D&PID_0E47\\SN1"}},
       "USB\\VID_2B1D&PID_0E47\\SN1",
       zqi::ZQ_NO_ERR,
       0},
      {{{"USB\\VID_2B1D&PID_0E47\\5&1A&0&12"}, {"USB\\VID_2B1D&PID_0E47\\5&1A&0&1"}},
       "usb\\vid_2b1d&pid_0e47\\5&1a&0&1",
       zqi::ZQ_NO_ERR,
       1},
      {{{"5&1A&0&1"}}, dev, zqi::DEV_ERR_NO_MATCH_DEVICE, 0},
      {{{"5&1A&0&12"}}, dev, zqi::ZQ_NO_ERR, 0},
      {{{""}, {"0&12"}}, dev, zqi::ZQ_NO_ERR, 1},
      {{{""}}, dev, zqi::DEV_ERR_NO_MATCH_DEVICE, 0},
      {{{"A&0&12"}}, dev, zqi::DEV_ERR_NO_MATCH_DEVICE, 0},
      // Another product's entry with the same tail is not this hub's.
      {{{"5&1A&0&12", 0x0E57}}, dev, zqi::DEV_ERR_NO_MATCH_DEVICE, 0},
      // Both halves of one hub with one serial: each takes its own product's entry.
      {{{"SN1", 0x0E48, 0x0320}, {"SN1", 0x0E47}}, "USB\\VID_2B1D&PID_0E47\\SN1", zqi::ZQ_NO_ERR, 1},
      // Two equal entries of one chip's halves: the one of the hub's own speed.
      {{{"SN1", 0x0E47, 0x0200}, {"SN1", 0x0E47, 0x0320}},
       "USB\\VID_2B1D&PID_0E47\\SN1",
       zqi::ZQ_NO_ERR,
       1,
       {{"USB\\VID_2B1D&PID_0E47\\SN1", kHere}, {"USB\\VID_2B1D&PID_0E47\\SN1", 0x0105020000000000}},
       0x0320},
      // Another present hub could own the entry: nothing is bound by guess...
      {{{"0&12"}},
       dev,
       zqi::DEV_ERR_NO_MATCH_DEVICE,
       0,
       {{dev, kHere}, {"USB\\VID_2B1D&PID_0E47\\5&2B&0&12", 0x0101030000000000}}},
      {{{"12"}, {"0&12"}},
       dev,
       zqi::DEV_ERR_NO_MATCH_DEVICE,
       0,
       {{"USB\\VID_2B1D&PID_0E47\\7&12", 0x0201000000000000}}},
      // ...unless it is the hub's other half: same controller and ports below the root port.
      {{{"0&12"}}, dev, zqi::ZQ_NO_ERR, 0, {{dev, kHere}, {"USB\\VID_2B1D&PID_0E47\\5&2B&0&12", 0x0105020000000000}}},
      // A hub of another product is no owner.
      {{{"0&12"}}, dev, zqi::ZQ_NO_ERR, 0, {{"USB\\VID_2B1D&PID_0E57\\5&2B&0&12", 0x0102020000000000}}},
  };
  for (const Case& c : cases) {
    HubFilterDriver driver;
    driver.GetHubInfo();  // not open: fails, but leaves an empty list to fill
    for (const Entry& e : c.entries) {
      zqi::FilterDeviceEntry entry;
      entry.instanceId = e.id;
      entry.vid = 0x2B1D;
      entry.pid = e.pid;
      entry.bcdUsb = e.bcdUsb;
      driver.list()->devices.push_back(entry);
    }
    uint32_t index = 99;
    EXPECT_EQ(driver.FindEntry({c.device, kHere, c.bcdUsb}, c.present, index), c.result)
        << c.device << " entries " << c.entries.size() << " present " << c.present.size();
    if (c.result == zqi::ZQ_NO_ERR) {
      EXPECT_EQ(index, c.index) << c.device;
    }
  }
}

// A list far longer than the index's first table: every id, in any case, finds its own
// position; an id listed twice finds its first entry; an id not listed finds none.
TEST(FilterEntryMatch, EveryEntryOfALongListFindsItsPosition) {
  HubFilterDriver driver;
  driver.GetHubInfo();  // not open: fails, but leaves an empty list to fill
  auto& devices = driver.list()->devices;
  auto id = [](int n) { return "USB\\VID_2B1D&PID_0E47\\SN" + std::to_string(n); };
  for (int n = 0; n < 300; ++n) {
    zqi::FilterDeviceEntry entry;
    entry.instanceId = id(n);
    devices.push_back(entry);
  }
  devices.push_back(devices[7]);
  for (int n = 0; n < 300; ++n) {
    std::string lower = id(n);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    uint32_t index = 9999;
    ASSERT_TRUE(driver.FindExactEntry(lower, index)) << lower;
    EXPECT_EQ(index, static_cast<uint32_t>(n)) << lower;
  }
  uint32_t index = 9999;
  EXPECT_FALSE(driver.FindExactEntry(id(300), index));
  EXPECT_FALSE(driver.FindExactEntry(id(7) + "X", index));
  EXPECT_FALSE(driver.FindExactEntry("", index));
  EXPECT_EQ(index, 9999u);
}

}  // namespace

// Finding a hub's HID interface: the simulated hub chip's HID function and scripted ones.
#include <gtest/gtest.h>

#include "device/hid_op.h"
#include "device_fixtures.h"
#include "test_support.h"

namespace {

using namespace sim::usb;
using zqi::HidOp;

// A HID collection that answers every feature-report read with one string descriptor.
class ScriptedHid : public HidCollection {
 public:
  ScriptedHid(uint16_t featureLength, std::u16string text, int lengthDelta = 0, bool failSet = false)
      : HidCollection(HidCaps{0xFF00, 1, 65, 65, featureLength}),
        text_(std::move(text)),
        lengthDelta_(lengthDelta),
        failSet_(failSet) {}
  uint32_t SetFeature(const Bytes& report) override {
    lastSet = report;
    return failSet_ ? error::kGenFailure : 0;
  }
  uint32_t GetFeature(Bytes& report) override {
    std::fill(report.begin(), report.end(), 0);
    report[1] = static_cast<uint8_t>(2 + 2 * text_.size() + lengthDelta_);
    report[2] = 3;
    for (size_t i = 0; i < text_.size() && 4 + 2 * i < report.size(); ++i) {
      report[3 + 2 * i] = static_cast<uint8_t>(text_[i]);
      report[4 + 2 * i] = static_cast<uint8_t>(text_[i] >> 8);
    }
    return 0;
  }
  Bytes lastSet;

 private:
  std::u16string text_;
  int lengthDelta_;
  bool failSet_;
};

class HidProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    devicetest::PlaceModulesIn(dir_.path());
    root_ = &devicetest::FreshMachine().rootHub();
  }
  // A USB 2 hub with a HID function on its port 4; returns the hub's record.
  std::shared_ptr<zqi::UsbDevInfo> HubWithHid(std::unique_ptr<HidCollection> hid, ScriptedHid** out = nullptr) {
    UsbDevice& hub = *Tree::Get().AddHub({root_, 1}, HubOptions{}).usb2;
    DeviceOptions function;
    function.driver = Driver::Hid;
    function.descriptor.idVendor = 0x2B1D;
    function.descriptor.idProduct = 0x0E50;
    UsbDevice& device = Tree::Get().Attach({&hub, 4}, function, std::make_shared<Chip>("hid"));
    if (out) *out = static_cast<ScriptedHid*>(hid.get());
    Tree::Get().AttachHid(device, std::move(hid));
    return devicetest::ReadHubRecord(hub);
  }
  testsupport::TempDir dir_;
  UsbDevice* root_ = nullptr;
};

TEST_F(HidProbe, FindsTheHidFunctionOfASimulatedZqHub) {
  ZqHubOptions options;
  options.hid = true;
  options.pid3 = 0;
  ZqHubChip& chip = AddZqHub(Tree::Get(), {root_, 2}, options);
  auto record = devicetest::ReadHubRecord(chip.usb2());
  ASSERT_EQ(HidOp::QueryDevice(record), zqi::ZQ_NO_ERR);
  ASSERT_TRUE(record->hidInfo);
  EXPECT_EQ(record->hidInfo->featureReportLength, 65);
  EXPECT_EQ(Tree::Get().FindByInterfacePath(record->hidInfo->path), chip.hid());
  // The probe is GET_DESCRIPTOR of string 0x80 behind report id 0.
  ASSERT_FALSE(Tree::Get().log().hidReports.empty());
  const Bytes& probe = Tree::Get().log().hidReports.front().report;
  EXPECT_EQ(Bytes(probe.begin(), probe.begin() + 9), (Bytes{0, 0x80, 6, 0x80, 0x03, 0, 0, 64, 0}));
}

TEST_F(HidProbe, RefusesSuperSpeedRecords) {
  ZqHubOptions options;
  options.hid = true;
  ZqHubChip& chip = AddZqHub(Tree::Get(), {root_, 2}, options);
  auto record = devicetest::ReadHubRecord(*chip.usb3());
  EXPECT_EQ(HidOp::QueryDevice(record), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(HidOp::QueryDevice(nullptr), zqi::ZQ_ERR_INVALID_PARAM);
}

TEST_F(HidProbe, AnotherDevicesHidInterfaceNeverMatches) {
  auto keyboardHub = HubWithHid(std::make_unique<ScriptedHid>(65, u"ZQI HID"));
  ZqHubOptions options;
  options.pid3 = 0;
  ZqHubChip& plain = AddZqHub(Tree::Get(), {root_, 2}, options);
  auto record = devicetest::ReadHubRecord(plain.usb2());
  EXPECT_EQ(HidOp::QueryDevice(record), zqi::DEV_ERR_NO_MATCH_DEVICE);
  EXPECT_FALSE(record->hidInfo);
}

TEST_F(HidProbe, RepliesThatAreNotTheHubs) {
  struct Case {
    const char* name;
    uint16_t featureLength;
    std::u16string text;
    int lengthDelta;
    bool failSet;
    bool found;
  };
  const Case cases[] = {
      {"token", 65, u"ZQI HID", 0, false, true},
      {"prefix of the token", 65, u"ZQI", 0, false, true},
      {"longer than the token", 65, u"ZQI HIDX", 0, false, false},
      {"other text", 65, u"ZQX HID", 0, false, false},
      {"empty string", 65, u"", 0, false, false},
      {"length below 4", 65, u"Z", -1, false, false},
      {"length beyond the report", 16, u"ZQI HID", 2, false, false},
      {"short feature reports", 15, u"ZQI HID", 0, false, false},
      // 16 bytes are the least the probe takes, whatever the reply would fit in.
      {"shortest feature reports", 16, u"ZQI", 0, false, true},
      {"one byte below the shortest", 15, u"ZQI", 0, false, false},
      {"failed set", 65, u"ZQI HID", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = &devicetest::FreshMachine().rootHub();
    ScriptedHid* hid = nullptr;
    auto record = HubWithHid(std::make_unique<ScriptedHid>(c.featureLength, c.text, c.lengthDelta, c.failSet), &hid);
    const zqi::ResultCode result = HidOp::QueryDevice(record);
    EXPECT_EQ(result == zqi::ZQ_NO_ERR, c.found) << std::hex << result;
    EXPECT_EQ(record->hidInfo != nullptr, c.found);
  }
}

}  // namespace

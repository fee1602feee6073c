// The hub chip's HID function: the probe, and control transfers framed in 65-byte feature
// reports, read back from the chip's side.
#include <hidsdi.h>

#include <cstring>

#include "usb_fixture.h"

namespace usbtest {
namespace {

// Carries USB control requests over a HID collection in feature reports of 65 bytes. A setup
// report starts a request, data reports follow if a write does not fit into it, and reading a
// report fetches data or the status. The chip's handlers share two fields with the tests: written
// shows what arrived, and fail makes the next write stall. The log then tells how many reports a
// request took.
class HidTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    hid = Open(zq->hid()->InterfacePath(guid::kHidInterface));
    ASSERT_NE(hid, INVALID_HANDLE_VALUE);
    // The data is stored before the stall is decided, and each write replaces it, so a write
    // without data leaves it empty.
    zq->requests().OnVendor(0x83, [this](const Request& r) {
      written = r.data;
      return fail ? Reply::Stall() : Reply::Ack();
    });
    // Byte i has the value i, so a lost or repeated report shows up in the values.
    zq->requests().OnVendor(0x82, [](const Request& r) {
      Bytes out(r.setup.wLength);
      for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i);
      return Reply::Ack(out);
    });
  }
  void TearDown() override { CloseHandle(hid); }

  // Byte 0 is the report id, 1 to 8 the setup packet, and data starts at 9. That leaves 56 bytes,
  // the most a caller may pass.
  BOOLEAN SetReport(sim::usb::Setup setup, const Bytes& data = {}) {
    uint8_t report[65] = {};
    Bytes s = setup.Encode();
    memcpy(report + 1, s.data(), 8);
    if (!data.empty()) memcpy(report + 9, data.data(), data.size());
    return HidD_SetFeature(hid, report, sizeof report);
  }
  // Without a setup packet there is room for 64 bytes. A shorter last report is padded with zeros,
  // and the chip goes by wLength to drop them.
  BOOLEAN DataReport(const Bytes& data) {
    uint8_t report[65] = {};
    memcpy(report + 1, data.data(), data.size());
    return HidD_SetFeature(hid, report, sizeof report);
  }
  // Clearing the buffer sets report id 0 and keeps bytes of an earlier report from passing as new
  // ones.
  BOOLEAN GetReport(uint8_t* report) {
    memset(report, 0, 65);
    return HidD_GetFeature(hid, report, 65);
  }

  HANDLE hid = INVALID_HANDLE_VALUE;
  Bytes written;
  bool fail = false;
};

TEST_F(HidTest, AnswersTheProbeWithItsTokenAndReportsItsCapabilities) {
  HIDD_ATTRIBUTES attributes{};
  ASSERT_TRUE(HidD_GetAttributes(hid, &attributes));
  EXPECT_EQ(attributes.VendorID, 0x2B1D);
  PHIDP_PREPARSED_DATA parsed = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(hid, &parsed));
  HIDP_CAPS caps{};
  ASSERT_EQ(HidP_GetCaps(parsed, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(caps.FeatureReportByteLength, 65);
  EXPECT_TRUE(HidD_FreePreparsedData(parsed));
  // Freed data must be recognised: a second free fails, and reading capabilities from it gives an
  // error status.
  EXPECT_FALSE(HidD_FreePreparsedData(parsed));
  EXPECT_EQ(HidP_GetCaps(parsed, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);

  // GET_DESCRIPTOR for string 0x80: type 3 in the high byte of 0x0380, the index in the low one.
  ASSERT_TRUE(SetReport({0x80, 6, 0x0380, 0, 64}));
  uint8_t report[65];
  ASSERT_TRUE(GetReport(report));
  // A descriptor header of 2 bytes and seven UTF-16 units make 16; the text has no terminator,
  // hence the 14 bytes compared below.
  EXPECT_EQ(report[1], 2 + 2 * 7);
  EXPECT_EQ(report[2], 3);
  const char16_t expected[] = u"ZQI HID";
  EXPECT_EQ(memcmp(report + 3, expected, 14), 0);
}

TEST_F(HidTest, InTransferOf130BytesIsReadInThreeReports) {
  ASSERT_TRUE(SetReport({0xC0, 0x82, 0x0004, 0, 130}));
  Bytes got;
  uint8_t report[65];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(GetReport(report)) << i;
    // Takes 64, 64 and then 2 bytes, since 130 - 128 is less than a full report.
    got.insert(got.end(), report + 1, report + 1 + std::min<size_t>(64, 130 - got.size()));
  }
  ASSERT_EQ(got.size(), 130u);
  EXPECT_EQ(got[64], 64);
  EXPECT_EQ(got[129], 129);
  EXPECT_EQ(report[3], 0);  // the third report carries 2 bytes
  auto seen = tree->log().With(0x82, Transport::Hid);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].setup.wLength, 130);
  // One setup report and three reads, though the chip saw a single transfer.
  EXPECT_EQ(tree->log().hidReports.size(), 4u);
}

TEST_F(HidTest, WriteOf56BytesRidesInTheSetupReport) {
  // The largest write that fits: 65 less the report id and 8 bytes of setup.
  Bytes data(56, 0x3C);
  ASSERT_TRUE(SetReport({0x40, 0x83, 0x0004, 0, 56}, data));
  EXPECT_EQ(written, data);
  EXPECT_EQ(tree->log().hidReports.size(), 1u);
}

TEST_F(HidTest, WriteOf57BytesIsSetupDataAndStatusRead) {
  Bytes data(57);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x80 + i);
  ASSERT_TRUE(SetReport({0x40, 0x83, 0x0004, 0, 57}));
  EXPECT_TRUE(tree->log().With(0x83).empty());  // nothing runs before the data is in
  ASSERT_TRUE(DataReport(data));
  EXPECT_EQ(written, data);
  uint8_t report[65];
  EXPECT_TRUE(GetReport(report));
  EXPECT_EQ(tree->log().hidReports.size(), 3u);
}

TEST_F(HidTest, FailingRequestShowsInTheReportThatCarriesItsResult) {
  fail = true;
  EXPECT_FALSE(SetReport({0x40, 0x83, 0, 0, 8}, Bytes(8, 1)));  // packed: its own report
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  // 100 bytes take reports of 64 and 36. The second completes the data and runs the request, yet
  // both are accepted; the stall waits for the status read.
  ASSERT_TRUE(SetReport({0x40, 0x83, 0, 0, 100}));
  ASSERT_TRUE(DataReport(Bytes(64, 2)));
  ASSERT_TRUE(DataReport(Bytes(36, 2)));
  uint8_t report[65];
  EXPECT_FALSE(GetReport(report));  // the status read
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_FALSE(GetReport(report)) << "the failure stands until the next request";
  fail = false;
  // A write of length 0 runs at once, and its success replaces the old failure.
  ASSERT_TRUE(SetReport({0x40, 0x83, 0, 0, 0}));
  EXPECT_TRUE(GetReport(report));
}

TEST_F(HidTest, ChipWithoutPackedWritesWaitsForDataReports) {
  zq->packedHidWrites = false;
  // The nines behind the setup packet must be ignored, and the request must not run yet.
  ASSERT_TRUE(SetReport({0x40, 0x83, 0, 0, 4}, Bytes{9, 9, 9, 9}));
  EXPECT_TRUE(written.empty());
  ASSERT_TRUE(DataReport(Bytes{1, 2, 3, 4}));
  EXPECT_EQ(written, (Bytes{1, 2, 3, 4}));
  // A write without data runs with its setup report; the status read follows.
  ASSERT_TRUE(SetReport({0x40, 0x83, 0, 0, 0}));
  // It held four bytes until now, so being empty proves that the handler ran.
  EXPECT_TRUE(written.empty());
  uint8_t report[65];
  EXPECT_TRUE(GetReport(report));
}

TEST_F(HidTest, ReportsOfTheWrongSizeOrOfOtherCollectionsAreRefused) {
  uint8_t report[65] = {};
  EXPECT_FALSE(HidD_SetFeature(hid, report, 64));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  report[0] = 1;  // the collection uses no report ids
  EXPECT_FALSE(HidD_SetFeature(hid, report, 65));

  DeviceOptions keyboard;
  keyboard.descriptor.idVendor = 0x1A2B;
  keyboard.descriptor.idProduct = 0x0300;
  keyboard.driver = Driver::Hid;
  UsbDevice& kb = tree->Attach(Port{&zq->usb2(), 4}, keyboard, nullptr);
  HidCollection& keys = tree->AttachHid(kb, std::make_unique<HidCollection>(HidCaps{1, 6, 9, 2, 0}));
  // Opening this collection for reading and writing is denied, but an open that asks for no access
  // works, as with keyboards on Windows.
  EXPECT_EQ(Open(keys.InterfacePath(guid::kHidInterface)), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE info = CreateFileA(keys.InterfacePath(guid::kHidInterface).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(info, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(HidD_SetFeature(info, report, 65));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(info);
}

}  // namespace
}  // namespace usbtest

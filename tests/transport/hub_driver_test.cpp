/*
 * Drives the hub driver singleton against a simulated USB tree and checks both what a call returns
 * and what the tree's log saw. A test calls Build to write the settings and plug in the hub, takes
 * a key from Device or HubRecord, opens it and sends requests. The key picks the route: a device
 * record goes over HID feature reports or the filter driver, a plain hub record over the parent
 * hub or, when marked as HID, over feature reports. Many tests clear the log after opening, so
 * that only the calls under test are counted.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <set>

#include "device/zq_hub_driver.h"
#include "foundation/error_codes.h"
#include "transport_fixture.h"

namespace transporttest {
namespace {

using zqi::DeviceKey;
using zqi::ZqHubDriver;

ZqHubDriver& Hub() { return ZqHubDriver::GetInstance(); }

Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// ---- HID feature-report framing, read back from the reports the hub's HID function saw.

struct FramingCase {
  const char* name;
  const char* ini;
  bool in;
  uint16_t length;
  const char* reports;    // S a set report, G a get report, in order
  bool chipPacks = true;  // a chip without packed writes is what packing off is for
  friend void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }
};

class HidFraming : public TransportTest, public ::testing::WithParamInterface<FramingCase> {};

// With packing on, a write of up to 56 bytes shares one set report with the 8 setup bytes.
// Otherwise the setup goes alone, the data follows in 64-byte pieces and a get report ends the
// transfer: 130 bytes give S for the setup, three S for 64, 64 and 2 bytes, then G. A read is one
// S and then a G for each 64-byte piece.
TEST_P(HidFraming, ReportsOnTheWire) {
  const FramingCase& c = GetParam();
  sim::usb::ZqHubOptions options = HidHub();
  options.packedHidWrites = c.chipPacks;
  Build(c.ini, options);
  DeviceKey key = Device(true);
  ASSERT_EQ(Hub().OpenDevice(key), zqi::ZQ_NO_ERR);
  Log().Clear();
  // A read starts from 0xEE bytes, so finding the echo pattern afterwards proves that the data
  // came from the chip.
  Bytes data = c.in ? Bytes(c.length, 0xEE) : Pattern(c.length, 1);
  const uint8_t type = c.in ? 0xC0 : 0x40;
  ASSERT_EQ(Hub().ControlTransfer(key, type, kEcho, 0x1234, 0x5678, data.data(), c.length), zqi::ZQ_NO_ERR);

  auto reports = Reports();
  std::string sequence;
  for (const auto& r : reports) {
    EXPECT_EQ(r.report.size(), 65u);
    EXPECT_EQ(r.report[0], 0) << "report id";
    sequence += r.set ? 'S' : 'G';
  }
  ASSERT_EQ(sequence, c.reports);
  // The 16-bit fields go low byte first: value 0x1234 is sent as 34 12, and a length of 130 as 82
  // 00 in hex.
  const Bytes setup = {
      type, kEcho, 0x34, 0x12, 0x78, 0x56, static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8)};
  EXPECT_EQ(Slice(reports[0].report, 1, 9), setup);

  if (c.in) {
    EXPECT_EQ(data, Pattern(c.length, 0x40));
    return;
  }
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], data);
  if (sequence == "S") {
    EXPECT_EQ(Slice(reports[0].report, 9, 9 + c.length), data);
  } else {
    EXPECT_EQ(Slice(reports[0].report, 9, 65), Bytes(56, 0)) << "setup report carries no data";
    // Data reports are not cleared: the bytes past a short last report are those sent before.
    for (size_t i = 1; i + 1 < reports.size(); ++i) {
      // Report 0 is the setup, so data report i starts at byte 64 * (i - 1). With 130 bytes,
      // report 3 starts at 128 and holds min(64, 130 - 128) = 2 bytes. The loop stops before the
      // last report, which is the closing get report.
      size_t n = std::min<size_t>(64, c.length - 64 * (i - 1));
      EXPECT_EQ(Slice(reports[i].report, 1, 1 + n), Slice(data, 64 * (i - 1), 64 * (i - 1) + n));
      // For 130 bytes the third data report ends with bytes 2 to 63 of the second. For 57 bytes
      // the report before is the setup, so the tail is zeros.
      EXPECT_EQ(Slice(reports[i].report, 1 + n, 65), Slice(reports[i - 1].report, 1 + n, 65));
    }
  }
}

// 56 and 57 stand on either side of the packing limit. With packing off, a zero-length write still
// needs its setup and the closing get report, but no data report.
INSTANTIATE_TEST_SUITE_P(
    Transfers, HidFraming,
    ::testing::Values(FramingCase{"Packed56", "", false, 56, "S"}, FramingCase{"Unpacked57", "", false, 57, "SSG"},
                      FramingCase{"PackingOff56", "[ZQHub]\nHidPackWrite=0\n", false, 56, "SSG", false},
                      FramingCase{"ZeroLengthPackingOff", "[ZQHub]\nHidPackWrite=0\n", false, 0, "SG", false},
                      FramingCase{"Unpacked130", "", false, 130, "SSSSG"},
                      FramingCase{"Read130", "", true, 130, "SGGG"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Retries of a failing report or filter request.

struct RetryCase {
  const char* name;
  const char* times;
  uint32_t error;
  // Attempts include the first try, so two retries give 3.
  int hidAttempts;
  int filterAttempts;
  friend void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
};

class Retries : public TransportTest, public ::testing::WithParamInterface<RetryCase> {
 protected:
  // Opens a device on the chosen route, makes its requests fail and returns how often the fault
  // fired, which is the number of attempts. Eight bytes fit in one packed report, so over HID an
  // attempt is one set report. The fault is injected after the open, so that opening is neither
  // hit nor counted.
  int Attempts(bool hid) {
    DeviceKey key = Device(hid);
    EXPECT_EQ(Hub().OpenDevice(key), zqi::ZQ_NO_ERR);
    sim::usb::Fault fault;
    fault.scope = hid ? sim::usb::Fault::Scope::HidSetReport : sim::usb::Fault::Scope::Transfer;
    if (!hid) fault.transport = Transport::Filter;
    fault.error = GetParam().error;
    // Zero sets no limit: the case Two counts three hits from this one fault.
    fault.times = 0;
    int id = sim::usb::Tree::Get().InjectFault(fault);
    uint8_t data[8] = {};
    EXPECT_EQ(Hub().ControlTransfer(key, 0x40, kEcho, 0, 0, data, sizeof(data)), zqi::ISP_ERR_SEND_COMMAND);
    EXPECT_TRUE(received_.empty());
    return sim::usb::Tree::Get().FaultHits(id);
  }
};

TEST_P(Retries, HidReport) {
  Build(std::string("[ZQHub]\nRetryVendorCommandTimes=") + GetParam().times + "\n");
  EXPECT_EQ(Attempts(true), GetParam().hidAttempts);
}

// The clock starts before the open, so only a lower bound can be checked: three attempts have two
// waits and take at least 40 ms, while a single attempt has none and the bound is 0.
TEST_P(Retries, FilterRequestWaits20msBetweenAttempts) {
  Build(std::string("[ZQHub]\nRetryVendorCommandTimes=") + GetParam().times + "\n");
  ULONGLONG before = GetTickCount64();
  EXPECT_EQ(Attempts(false), GetParam().filterAttempts);
  EXPECT_GE(GetTickCount64() - before, 20u * (GetParam().filterAttempts - 1));
}

// Error 31 is retried on both routes, 121 over HID only and 5 on neither. A negative count acts
// like 0.
INSTANTIATE_TEST_SUITE_P(Settings, Retries,
                         ::testing::Values(RetryCase{"None", "0", 31, 1, 1}, RetryCase{"Two", "2", 31, 3, 3},
                                           RetryCase{"TwoOnTimeout", "2", 121, 3, 1},
                                           RetryCase{"TwoOnOtherError", "2", 5, 1, 1},
                                           RetryCase{"NegativeIsNone", "-1", 31, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request the chip refuses stays refused however often the host asks for its status.
TEST_F(TransportTest, ARefusedHidRequestFailsThroughEveryRetry) {
  Build();  // two retries by default
  constexpr uint8_t kRefused = 0x3D;
  hub_->requests().OnVendor(kRefused, [](const Request&) { return Reply::Stall(); });
  DeviceKey key = Device(true);
  ASSERT_EQ(Hub().OpenDevice(key), zqi::ZQ_NO_ERR);
  // The refused requests take three different paths: a read, a write of 60 bytes that needs its
  // own setup report, and a packed write of 8.
  uint8_t in[16] = {};
  EXPECT_EQ(Hub().ControlTransfer(key, 0xC0, kRefused, 0, 0, in, sizeof(in)), zqi::ISP_ERR_SEND_COMMAND);
  uint8_t out[60] = {};
  EXPECT_EQ(Hub().ControlTransfer(key, 0x40, kRefused, 0, 0, out, sizeof(out)), zqi::ISP_ERR_SEND_COMMAND);
  EXPECT_EQ(Hub().ControlTransfer(key, 0x40, kRefused, 0, 0, out, 8), zqi::ISP_ERR_SEND_COMMAND) << "packed";
  EXPECT_EQ(Hub().ControlTransfer(key, 0xC0, kEcho, 0, 0, in, sizeof(in)), zqi::ZQ_NO_ERR) << "the next request runs";
}

// 100 bytes are over the packing limit, so the setup travels alone and its failure must end the
// transfer before a data report goes out. Retries are off, so nothing repeats the setup.
TEST_F(TransportTest, UnpackedWriteStopsWhenTheSetupReportFails) {
  Build("[ZQHub]\nRetryVendorCommandTimes=0\n");
  DeviceKey key = Device(true);
  ASSERT_EQ(Hub().OpenDevice(key), zqi::ZQ_NO_ERR);
  Log().Clear();
  sim::usb::Fault fault;
  fault.scope = sim::usb::Fault::Scope::HidSetReport;
  int id = sim::usb::Tree::Get().InjectFault(fault);
  Bytes data = Pattern(100, 1);
  EXPECT_EQ(Hub().ControlTransfer(key, 0x40, kEcho, 0, 0, data.data(), 100), zqi::ISP_ERR_SEND_COMMAND);
  EXPECT_EQ(sim::usb::Tree::Get().FaultHits(id), 1);
  for (const auto& r : Reports()) EXPECT_NE(r.error, 0u) << "no report after the failed setup";
  EXPECT_TRUE(received_.empty());
}

// ---- Filter-driver requests.

TEST_F(TransportTest, FilterTransferOf300BytesUsesA316ByteRequest) {
  Build();
  DeviceKey key = Device(false);
  ASSERT_EQ(Hub().OpenDevice(key), zqi::ZQ_NO_ERR);
  for (bool in : {false, true}) {
    Log().Clear();
    Bytes data = in ? Bytes(300, 0) : Pattern(300, 7);
    ASSERT_EQ(Hub().ControlTransfer(key, in ? 0xC0 : 0x40, kEcho, 1, 2, data.data(), 300), zqi::ZQ_NO_ERR);
    ASSERT_EQ(FilterRequests(), 1u);
    EXPECT_EQ(Log().ioctls.back().inSize, 316u);
    EXPECT_EQ(Log().ioctls.back().outSize, 316u);
    ASSERT_EQ(Log().transfers.size(), 1u);
    EXPECT_EQ(Log().transfers[0].transport, Transport::Filter);
    EXPECT_EQ(Log().transfers[0].setup, (sim::usb::Setup{static_cast<uint8_t>(in ? 0xC0 : 0x40), kEcho, 1, 2, 300}));
    if (in) {
      EXPECT_EQ(data, Pattern(300, 0x40));
    } else {
      EXPECT_EQ(received_.back(), data);
    }
  }
}

// The write leaves 0xAA as the last request's data and the read buffer starts as 0x55, so a stale
// byte from either would show. With the reply cut to 4 bytes the result must be 40 41 42 43 in hex
// and then 60 zeros, and the call still succeeds.
TEST_F(TransportTest, ShortFilterReplyLeavesZerosNotTheLastRequestsData) {
  Build();
  DeviceKey key = Device(false);
  ASSERT_EQ(Hub().OpenDevice(key), zqi::ZQ_NO_ERR);
  Bytes written(64, 0xAA);
  ASSERT_EQ(Hub().ControlTransfer(key, 0x40, kEcho, 0, 0, written.data(), 64), zqi::ZQ_NO_ERR);
  ShortReply(Transport::Filter, 4);
  Bytes read(64, 0x55);
  ASSERT_EQ(Hub().ControlTransfer(key, 0xC0, kEcho, 0, 0, read.data(), 64), zqi::ZQ_NO_ERR);
  EXPECT_EQ(read, EchoCut(4, 64));
}

// ---- Opening.

enum class OpenSetup {
  HidWithoutHidInfo,
  HidReportsShorterThanAFrame,
  HidReportsLongerThanAFrame,
  RecordNeitherHubNorHid,
  NoFilterDriver,
  FilterListsNoHub,
  NoFilterEntry
};

struct OpenCase {
  const char* name;
  OpenSetup setup;
  zqi::ResultCode result;
  friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class OpenFailure : public TransportTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFailure, GivesItsOwnCodeAndLeavesNothingOpen) {
  const OpenCase& c = GetParam();
  sim::usb::ZqHubOptions options = HidHub();
  // This hub has no filter entry in either case. They part further down, where NoFilterEntry adds
  // another hub: an empty list and a list without this hub give different codes.
  if (c.setup == OpenSetup::FilterListsNoHub || c.setup == OpenSetup::NoFilterEntry) {
    options.filterType.reset();
    options.filterType3.reset();
  }
  // A frame takes 65 bytes with its report id, and the length must match exactly: 17 is too short
  // and 66 is one too long.
  if (c.setup == OpenSetup::HidReportsShorterThanAFrame) options.hidFeatureLength = 17;
  if (c.setup == OpenSetup::HidReportsLongerThanAFrame) options.hidFeatureLength = 66;
  Build("", options);
  if (c.setup == OpenSetup::NoFilterDriver) sim::usb::Tree::Get().filterDriver().installed = false;
  if (c.setup == OpenSetup::NoFilterEntry) {
    sim::usb::ZqHubOptions other;
    other.name = "other";
    other.pid = 0x0E49;
    sim::usb::AddZqHub(sim::usb::Tree::Get(), {&hc_->rootHub(), 3}, other);
  }
  DeviceKey key;
  if (c.setup == OpenSetup::RecordNeitherHubNorHid) {
    auto record = HubRecord();
    record->instTarget = zqi::INST_TARGET_BILLBOARD;
    key = std::shared_ptr<zqi::UsbDevInfo>(record);
  } else {
    const bool hidReports =
        c.setup == OpenSetup::HidReportsShorterThanAFrame || c.setup == OpenSetup::HidReportsLongerThanAFrame;
    // HidWithoutHidInfo asks for HID and then loses hidInfo below, which leaves the chip's HID
    // flags set with no path behind them. The two length cases keep hidInfo, as its report length
    // is what must be refused.
    auto device = Device(c.setup == OpenSetup::HidWithoutHidInfo || hidReports);
    if (!hidReports) device->usb->hidInfo.reset();
    key = device;
  }
  Log().Clear();
  EXPECT_EQ(Hub().OpenDevice(key), c.result);
  EXPECT_TRUE(Log().hidReports.empty()) << "nothing moves through a refused interface";
  uint8_t byte = 0;
  // A key that is not open gives DEV_ERR_NO_DEVICE, so this shows that the failed open left no
  // entry.
  EXPECT_EQ(Hub().ControlTransfer(key, 0xC0, kEcho, 0, 0, &byte, 1), zqi::DEV_ERR_NO_DEVICE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailure,
    ::testing::Values(
        OpenCase{"HidWithoutHidInfo", OpenSetup::HidWithoutHidInfo, zqi::DEV_ERR_NO_MATCH_DEVICE},
        OpenCase{"HidReportsShorterThanAFrame", OpenSetup::HidReportsShorterThanAFrame, zqi::HID_ERR_INVALID_DEVICE},
        OpenCase{"HidReportsLongerThanAFrame", OpenSetup::HidReportsLongerThanAFrame, zqi::HID_ERR_INVALID_DEVICE},
        OpenCase{"RecordNeitherHubNorHid", OpenSetup::RecordNeitherHubNorHid, zqi::DEV_ERR_NO_MATCH_DEVICE},
        OpenCase{"NoFilterDriver", OpenSetup::NoFilterDriver, zqi::DEV_ERR_OPEN_DEVICE},
        OpenCase{"FilterListsNoHub", OpenSetup::FilterListsNoHub, zqi::DEV_ERR_HUB_RETRIEVE_INFO},
        OpenCase{"NoFilterEntry", OpenSetup::NoFilterEntry, zqi::DEV_ERR_NO_MATCH_DEVICE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, TransferRefusesMissingDataAndWrongKeys) {
  Build();
  auto device = Device(false);
  DeviceKey key = device;
  ASSERT_EQ(Hub().OpenDevice(key), zqi::ZQ_NO_ERR);
  ASSERT_EQ(Hub().OpenDevice(key), zqi::ZQ_NO_ERR) << "a second open changes nothing";
  Log().Clear();
  EXPECT_EQ(Hub().ControlTransfer(key, 0x40, kEcho, 0, 0, nullptr, 8), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(Hub().ControlTransfer(key, 0x40, kEcho, 0, 0, nullptr, 0), zqi::ZQ_NO_ERR);
  // Only the zero-length call reached the device; the null pointer with a length of 8 was refused
  // before.
  EXPECT_EQ(Log().transfers.size(), 1u);

  // The plain hub record can be opened but cannot carry control transfers, hence a different code
  // from that of a key that is not open.
  DeviceKey record = device->usbRecord;
  ASSERT_EQ(Hub().OpenDevice(record), zqi::ZQ_NO_ERR);
  uint8_t byte = 0;
  EXPECT_EQ(Hub().ControlTransfer(record, 0xC0, kEcho, 0, 0, &byte, 1), zqi::DEV_ERR_NO_MATCH_DEVICE);
  EXPECT_EQ(Hub().OpenDevice(DeviceKey{std::shared_ptr<zqi::UsbDevInfo>()}), zqi::DEV_ERR_NO_DEVICE);

  EXPECT_EQ(Hub().CloseDevice(key), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Hub().ControlTransfer(key, 0xC0, kEcho, 0, 0, &byte, 1), zqi::DEV_ERR_NO_DEVICE);
  EXPECT_EQ(Hub().TearDown(), zqi::ZQ_NO_ERR);
  uint8_t descriptor[18];
  // The record was never closed on its own, so this shows that TearDown dropped it.
  EXPECT_EQ(Hub()._GetConnectionInfo(record, descriptor), zqi::DEV_ERR_NO_DEVICE);
}

// ---- Enumeration.

TEST_F(TransportTest, EnumerationSkipsRootAndForeignHubs) {
  Build();
  auto& tree = sim::usb::Tree::Get();
  sim::usb::HubOptions intel;
  intel.vid = 0x8087;
  intel.pid = 0x0024;
  intel.ports = 8;
  sim::usb::UsbDevice* parent = tree.AddHub({&hc_->rootHub(), 1}, intel).usb2;
  const std::pair<uint16_t, uint16_t> foreign[] = {{0x2109, 0x2210}, {0x2109, 0x0210}, {0x2109, 0x2817},
                                                   {0x3C6E, 0x6D2A}, {0x3C6E, 0x1234}, {0x2B1D, 0x0E53}};
  uint8_t port = 1;
  for (auto [vid, pid] : foreign) {
    sim::usb::HubOptions options;
    options.vid = vid;
    options.pid = pid;
    tree.AddHub({parent, port++}, options);
  }

  std::vector<std::shared_ptr<zqi::ZqHubInfo>> hubs;
  ASSERT_EQ(Hub().QueryDevice(hubs), zqi::ZQ_NO_ERR);
  std::set<std::string> listed;
  for (const auto& h : hubs) {
    EXPECT_EQ(h->instTarget, zqi::INST_TARGET_HUB);
    EXPECT_FALSE(h->path.empty());
    listed.insert(h->instanceId.substr(h->instanceId.find("VID_"), 17));
    if (h->instanceId == hub_->usb2().instanceId()) {
      EXPECT_EQ(h->portNumber, 2u);
    }
  }
  // The two 2B1D entries come from the hub of Build, whose halves are listed separately.
  EXPECT_EQ(listed, (std::set<std::string>{"VID_2109&PID_2210", "VID_2109&PID_0210", "VID_3C6E&PID_1234",
                                           "VID_2B1D&PID_0E47", "VID_2B1D&PID_0E48"}));
}

// ---- Descriptors through the parent hub.

TEST_F(TransportTest, DescriptorsAndStringsComeThroughTheParentHub) {
  Build();
  // 40 characters take 2 + 40 * 2 = 82 bytes, more than the 64 that one read asks for.
  hub_->usb2().SetString(0x90, std::string(40, 'x'));
  DeviceKey key = std::shared_ptr<zqi::UsbDevInfo>(HubRecord());
  ASSERT_EQ(Hub().OpenDevice(key), zqi::ZQ_NO_ERR);
  Log().Clear();

  uint8_t descriptor[18] = {};
  ASSERT_EQ(Hub()._GetConnectionInfo(key, descriptor), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Bytes(descriptor, descriptor + 18), hub_->usb2().descriptor.Encode());

  uint8_t text[64];
  ASSERT_EQ(Hub().GetStringDescriptor(key, 0x80, text, sizeof(text)), zqi::ZQ_NO_ERR);
  char narrow[255];
  zqi::NarrowStringDescriptor(text, sizeof(text), narrow, sizeof(narrow));
  EXPECT_STREQ(narrow, "ZQ 3.1 Hub");

  // The parent's handle outlives the hub: the empty port gives no descriptor.
  sim::usb::Tree::Get().Unplug(*hub_);
  // The marker bytes show that a failed call leaves the caller's buffer alone.
  std::fill(std::begin(descriptor), std::end(descriptor), 0xA5);
  EXPECT_EQ(Hub()._GetConnectionInfo(key, descriptor), zqi::DEV_ERR_HUB_RETRIEVE_INFO);
  EXPECT_EQ(Bytes(descriptor, descriptor + 18), Bytes(18, 0xA5));
  sim::usb::Tree::Get().Plug(*hub_);
  ASSERT_EQ(Hub().GetStringDescriptor(key, 0x80, text, sizeof(text)), zqi::ZQ_NO_ERR);
  zqi::NarrowStringDescriptor(text, sizeof(text), narrow, sizeof(narrow));
  EXPECT_STREQ(narrow, "ZQ 3.1 Hub");
  ASSERT_FALSE(Log().transfers.empty());
  EXPECT_EQ(Log().transfers.back().transport, Transport::ParentHub);
  EXPECT_EQ(Log().transfers.back().device, hub_->usb2().instanceId());
  // Value 0x0380 is descriptor type 3, a string, in the high byte and index 0x80 in the low one.
  EXPECT_EQ(Log().transfers.back().setup, (sim::usb::Setup{0x80, 6, 0x0380, 0, 64}));

  // A string longer than the 64 bytes asked for: only what arrived is copied and narrowed.
  uint8_t longText[255];
  std::fill(std::begin(longText), std::end(longText), 0xEE);
  ASSERT_EQ(Hub().GetStringDescriptor(key, 0x90, longText, sizeof(longText)), zqi::ZQ_NO_ERR);
  // The length byte still tells the full 82, so it cannot serve as the count of valid bytes.
  EXPECT_EQ(longText[0], 82);
  EXPECT_EQ(Bytes(longText + 64, longText + 255), Bytes(191, 0));
  // 64 bytes less the 2-byte header hold 62 / 2 = 31 characters, whatever the length byte claims.
  EXPECT_EQ(zqi::NarrowStringDescriptor(longText, 64, narrow, sizeof(narrow)), 31u);
  EXPECT_EQ(std::string(narrow), std::string(31, 'x'));
  // The output size includes the terminating null, so 8 leaves room for 7 characters.
  EXPECT_EQ(zqi::NarrowStringDescriptor(longText, 64, narrow, 8), 7u);
  EXPECT_EQ(std::string(narrow), std::string(7, 'x'));

  EXPECT_EQ(Hub().GetStringDescriptor(key, 0x99, text, sizeof(text)), zqi::DEV_ERR_HUB_QUERY_INFO);
}

// Two faults use up two attempts and the third succeeds, just within the limit of two retries. The
// whole read must take at least 2 * 40 + 5 = 85 ms.
TEST_F(TransportTest, StringReadIsRetriedAfterTheRetryInterval) {
  Build("[MpOption]\nMaxRetryTimes=2\nRetryTimeInterval=40\n");
  DeviceKey key = std::shared_ptr<zqi::UsbDevInfo>(HubRecord());
  ASSERT_EQ(Hub().OpenDevice(key), zqi::ZQ_NO_ERR);
  sim::usb::Fault fault;
  fault.transport = Transport::ParentHub;
  fault.times = 2;
  int id = sim::usb::Tree::Get().InjectFault(fault);
  ULONGLONG before = GetTickCount64();
  uint8_t text[64];
  ASSERT_EQ(Hub().GetStringDescriptor(key, 0x80, text, sizeof(text)), zqi::ZQ_NO_ERR);
  EXPECT_EQ(sim::usb::Tree::Get().FaultHits(id), 2);
  EXPECT_GE(GetTickCount64() - before, 2u * 40u + 5u);
  EXPECT_EQ(text[1], 3);
}

// A plain record marked as HID, with hidInfo filled in from the simulated hub, sends its
// descriptor reads over HID and not to the parent hub. The device descriptor is then a request of
// its own, with value 0x0100 and 18 bytes.
TEST_F(TransportTest, HidHubReadsItsDescriptorsOverFeatureReports) {
  Build();
  auto record = HubRecord();
  record->hidInfo = std::make_shared<zqi::HidInfo>();
  record->hidInfo->path = hub_->hid()->InterfacePath(sim::usb::guid::kHidInterface);
  record->hidInfo->featureReportLength = hub_->hid()->caps().featureLength;
  record->instTarget = zqi::INST_TARGET_HID;
  DeviceKey key = std::shared_ptr<zqi::UsbDevInfo>(record);
  ASSERT_EQ(Hub().OpenDevice(key), zqi::ZQ_NO_ERR);
  Log().Clear();
  uint8_t descriptor[18] = {};
  ASSERT_EQ(Hub()._GetConnectionInfo(key, descriptor), zqi::ZQ_NO_ERR);
  uint8_t text[64] = {};
  ASSERT_EQ(Hub().GetStringDescriptor(key, 0x80, text, sizeof(text)), zqi::ZQ_NO_ERR);
  ASSERT_EQ(Log().transfers.size(), 2u);
  EXPECT_EQ(Log().transfers[0].transport, Transport::Hid);
  EXPECT_EQ(Log().transfers[0].setup, (sim::usb::Setup{0x80, 6, 0x0100, 0, 18}));
  EXPECT_EQ(Log().transfers[1].setup, (sim::usb::Setup{0x80, 6, 0x0380, 0, 64}));
  EXPECT_EQ(text[1], 3);
}

}  // namespace
}  // namespace transporttest

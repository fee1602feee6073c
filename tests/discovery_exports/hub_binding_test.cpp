// Every request a host sends through a hub record reaches that hub and no other: the filter
// driver's list is matched with care, the connection index comes from the hub's own port, and
// settings cannot make discovery wait without end.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "discovery_fixture.h"

#include "sim/hub_vendor.h"

namespace discoverytest {
namespace {

constexpr uint16_t kRegister = 0x0650;
// The most retries the library takes from a setting.
constexpr uint32_t zqi_kMaxRetries = 100;

uint64_t PipeSetup(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  return uint64_t{length} << 48 | uint64_t{index} << 32 | uint64_t{value} << 16 | uint64_t{request} << 8 | type;
}

class HubBinding : public DiscoveryExports {
 protected:
  // The chip's name, as the chip behind the record answers it.
  std::string Ask(const UsbHubRecord& hub) {
    std::vector<uint8_t> answer(8, 0);
    EXPECT_EQ(sdk.SendControlPipe(&hub, PipeSetup(0xC0, kWhoAreYou, 0, 0, 8), answer.data()), ZQFW_OK);
    return std::string(answer.begin(), std::find(answer.begin(), answer.end(), 0));
  }

  uint32_t WriteRegister(const UsbHubRecord& hub, uint8_t value) {
    return sdk.SendControlPipe(&hub, PipeSetup(0x40, 0x73, 4, kRegister, 1), &value);
  }
};

// The driver reports only the tail of each id. "dock" has two halves with one serial, so two
// entries read "SHARED"; "lone" and "stranger" share the serial "LONE", and the driver does not
// serve "stranger" at all.
TEST_F(HubBinding, PartialIdsNeverLetOneHubsRequestsReachAnother) {
  Start();
  Tree::Get().filterDriver().instancePartOnly = true;
  ZqHubChip& dockChip = AddHub("dock", {&hc->rootHub(), 1}, Strings("4796", 50).Bonding(105), true, false, "SHARED");
  ZqHubChip& lone = AddHub("lone", {&hc->rootHub(), 2}, Strings("4796", 50).Bonding(105), false, false, "LONE");
  ZqHubOptions o;
  o.name = "stranger";
  o.pid = 0x0E57;
  o.pid3 = 0;
  o.serial = "LONE";
  o.strings = Strings("4725", 30).Build();
  o.filterType = std::nullopt;
  ZqHubChip& stranger = AddZqHub(Tree::Get(), {&hc->rootHub(), 3}, o);
  stranger.requests().OnVendor(kWhoAreYou, [](const Request&) { return Reply::Ack(Bytes{'s'}); });
  sim::HubVendor& dockModel = sim::AttachHubVendor(dockChip);
  sim::HubVendor& loneModel = sim::AttachHubVendor(lone);
  sim::HubVendor& strangerModel = sim::AttachHubVendor(stranger);

  const std::vector<UsbHubRecord> records = DetectAndList();
  // Both halves of the dock are listed; the hub the driver does not serve is not.
  EXPECT_EQ(Paths(records), (std::vector<uint64_t>{kDockPath, 0x0102000000000000, kDock3Path}));

  const std::map<uint64_t, std::string> owner = {
      {kDockPath, "dock"}, {0x0102000000000000, "lone"}, {kDock3Path, "dock"}};
  uint8_t value = 0x10;
  for (const UsbHubRecord& r : records) {
    SCOPED_TRACE(r.portPath);
    EXPECT_EQ(Ask(r), owner.at(r.portPath));
    EXPECT_EQ(WriteRegister(r, ++value), ZQFW_OK);
  }
  EXPECT_EQ(dockModel.Register(kRegister), 0x13) << "the dock's last write came through its USB 3 half";
  EXPECT_EQ(loneModel.Register(kRegister), 0x12) << "only the lone hub's own record writes it";
  EXPECT_EQ(strangerModel.Register(kRegister), 0x00);
  for (const TransferRecord& t : Log().With(0x73)) EXPECT_NE(t.chip, "stranger");
}

// A controller numbered 300 gives the chain no controller byte; the hub's own port on the root
// hub is still what the connection requests ask for.
TEST_F(HubBinding, HubOnAControllerNumberedAbove255IsListedAndReachable) {
  Prepare();
  HostControllerOptions options;
  options.driverKeyIndex = 300;
  HostController& high = Tree::Get().AddHostController(options);
  Load();
  AddHub("far", {&high.rootHub(), 2}, Strings("4796", 50).Bonding(105), false);
  const std::vector<UsbHubRecord> records = DetectAndList();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].portPath, 0x0200000000000000u) << "the root port is the chain's first byte";
  EXPECT_EQ(Ask(records[0]), "far");
  for (const TransferRecord& t : Log().transfers) {
    if (t.transport == Transport::ParentHub) {
      EXPECT_EQ(t.chip, "far");
    }
  }
}

// A retry count typed as 0x7FFFFFFF (or 10^23, which reads as the same) meets a hub that stalls
// its token string: discovery retries the bounded number of times and goes on. The hub answers
// after 1000 reads, so a loop without bound ends too, and the count tells.
class HugeRetrySetting : public HubBinding, public ::testing::WithParamInterface<const char*> {};

TEST_P(HugeRetrySetting, DiscoveryRetriesAStalledStringABoundedNumberOfTimes) {
  Start(std::string("[MpOption]\nMaxRetryTimes=") + GetParam() + "\nRetryTimeInterval=15\n[ZQHub]\nWQWIsp=1\n");
  AddHub("dock", {&hc->rootHub(), 1}, Strings("4796", 50).Bonding(105), false);
  auto stalling = std::make_shared<Chip>("stalling");
  int tokenReads = 0;
  stalling->requests().OnStandard(6, [&](const Request& r) {
    const uint8_t type = r.setup.wValue >> 8;
    const uint8_t index = r.setup.wValue & 0xFF;
    if (type == 3 && index == 0x80) return ++tokenReads > 1000 ? Reply::Ack(Bytes{4, 3, 'x', 0}) : Reply::Stall();
    if (type == 1) return Reply::Ack(r.face->descriptor.Encode());
    if (type == 3 && r.face->StringDescriptor(index)) return Reply::Ack(*r.face->StringDescriptor(index));
    return Reply::Stall();
  });
  Tree::Get().AddHub({&hc->rootHub(), 2}, HubOptions{}, stalling);
  const uint64_t start = sim::Machine::Get().clock().NowMs();
  EXPECT_EQ(Paths(DetectAndList()), (std::vector<uint64_t>{kDockPath}));
  EXPECT_EQ(tokenReads, 1 + static_cast<int>(zqi_kMaxRetries));
  EXPECT_LT(sim::Machine::Get().clock().NowMs() - start, 10000u) << "virtual milliseconds";
}

INSTANTIATE_TEST_SUITE_P(Values, HugeRetrySetting,
                         ::testing::Values("0x7FFFFFFF", "100000000000000000000000", "4294967296"));

// A HID function whose feature reports are not the 65 bytes every transfer is framed in passes
// the probe, but the hub is never talked to through it: a read would come back shifted and a
// write would be reported done without reaching the hub.
class HidReportLength : public HubBinding, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(HidReportLength, AHubWhoseReportsCannotHoldAFrameIsNotTalkedTo) {
  Start();
  ZqHubOptions o;
  o.name = "hidhub";
  o.pid3 = 0;
  o.hid = true;
  o.hidFeatureLength = GetParam();
  o.serial = "SN-hidhub";
  o.strings = Strings("4723", 60).Vendor(15, '1').Build();
  AddZqHub(Tree::Get(), {&hc->rootHub(), 3}, o);
  Log().Clear();
  EXPECT_EQ(Detect(ZQFW_FAILED), 0u);
  // The probe's two reports are all that ever reached the function.
  ASSERT_EQ(Log().hidReports.size(), 2u);
  EXPECT_EQ(Log().hidReports[0].report.size(), GetParam());
  EXPECT_TRUE(Log().With(0x82, Transport::Hid).empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, HidReportLength, ::testing::Values(17, 64, 100));

// From a machine description alone: a legacy ZQ472x (its strings read as another hub's text and
// are marked) and a hub whose format level has gone past 9 are both listed.
TEST_F(HubBinding, ADescriptionReachesTheLegacyMarkerAndLetterFormatLevels) {
  sim::Machine::LoadJson(nlohmann::json::parse(R"({"usb": {"hostControllers": [{"driverKeyIndex": 0, "devices": [
      {"kind": "zqHub", "name": "legacy", "port": 1, "pid3": 0, "serial": "SN-LEGACY", "legacy472x": true},
      {"kind": "zqHub", "name": "lettered", "port": 2, "pid3": 0, "serial": "SN-A", "chip": {"number": "4796",
       "version": 50, "bonding": 105, "formatLevel": "A", "vendor": {"3": "1"}, "project": "ZQ_LETTER_A"}}]}]}})"));
  dir.Write("ZQHub.ini", kBothSpeeds);
  testsupport::PlaceModulesIn(dir.path());
  Load();
  const std::vector<UsbHubRecord> records = DetectAndList();
  ASSERT_EQ(Paths(records), (std::vector<uint64_t>{kDockPath, 0x0102000000000000}));
  uint64_t count = 0;
  EXPECT_EQ(sdk.QueryUsbHubFwCount(&records[0], &count), ZQFW_OK);
  EXPECT_EQ(count, 1u) << "the legacy chip carries only its own firmware";
  EXPECT_EQ(sdk.QueryUsbHubFwCount(&records[1], &count), ZQFW_OK);
  EXPECT_EQ(count, 3u) << "hub, Dev and the scaler its vendor string names";
  for (uint8_t index : {0x86, 0x8A}) {
    bool asked = false;
    for (const TransferRecord& t : Log().transfers)
      asked |= t.chip == "lettered" && t.setup.wValue == (0x0300 | index) && t.error == 0;
    EXPECT_TRUE(asked) << std::hex << int{index};
  }
}

// A host tries the faults below the transfers with a description alone: a filter driver that
// cannot read one hub's instance id, a connection request or a parent lookup that fails for one
// hub.
struct DescribedFault {
  const char* name;
  const char* fault;
  std::vector<uint64_t> listed;
  friend void PrintTo(const DescribedFault& f, std::ostream* os) { *os << f.name; }
};

class DescribedFaults : public HubBinding, public ::testing::WithParamInterface<DescribedFault> {};

TEST_P(DescribedFaults, ReachTheCallsBelowTheTransfers) {
  sim::Machine::LoadJson(nlohmann::json::parse(std::string(R"({"usb": {"hostControllers": [{"driverKeyIndex": 0,
      "devices": [{"kind": "zqHub", "name": "one", "port": 1, "pid3": 0, "serial": "SN-ONE", "chip": {"bonding": 105}},
                  {"kind": "zqHub", "name": "two", "port": 2, "pid3": 0, "serial": "SN-TWO", "chip": {"bonding": 105}}]}],
      "faults": [)") + GetParam().fault + "]}}"));
  dir.Write("ZQHub.ini", kBothSpeeds);
  testsupport::PlaceModulesIn(dir.path());
  Load();
  const bool none = GetParam().listed.empty();
  EXPECT_EQ(Paths(List(Detect(none ? ZQFW_FAILED : ZQFW_OK))), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DescribedFaults,
    ::testing::Values(
        DescribedFault{"None", "", {kDockPath, 0x0102000000000000}},
        // The second hub's id cannot be read while the first hub is opened: the driver's whole
        // list is refused then, and read again for the second hub.
        DescribedFault{"FilterInstanceId",
                       R"({"scope": "call", "call": "DeviceIoControl", "code": "0x222024", "nth": 2, "error": 31})",
                       {0x0102000000000000}},
        DescribedFault{
            "ConnectionInformation",
            R"({"scope": "call", "call": "DeviceIoControl", "code": "0x22040C", "device": "two", "times": 0})",
            {kDockPath}},
        DescribedFault{"ParentOfOneHub",
                       R"({"scope": "call", "call": "CM_Get_Parent", "device": "SN-ONE", "times": 0, "error": 13})",
                       {0x0102000000000000}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace discoverytest

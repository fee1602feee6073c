// DetectUsbHub, GetUsbHubList and the firmware-version exports as a C host calls them, over
// simulated trees; what the records show is compared with what the chips serve.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "discovery_fixture.h"

namespace discoverytest {
namespace {

// The record's strings as C strings inside their 255 bytes.
void ExpectText(const char* text, const std::string& expected, const char* what) {
  ASSERT_NE(text, nullptr) << what;
  ASSERT_NE(std::memchr(text, 0, 255), nullptr) << what << " is not terminated";
  EXPECT_EQ(std::string(text), expected) << what;
}

void ExpectRecordOf(const UsbHubRecord& record, const UsbDevice& face, const std::string& manufacturer,
                    const std::string& product, const std::string& serial) {
  SCOPED_TRACE(face.instanceId());
  const Bytes descriptor = face.descriptor.Encode();
  EXPECT_EQ(Bytes(record.deviceDescriptor, record.deviceDescriptor + 18), descriptor);
  EXPECT_EQ(Bytes(record.reserved, record.reserved + 6), Bytes(6, kPattern)) << "bytes 18-23 are not the library's";
  ExpectText(record.manufacturer, manufacturer, "manufacturer");
  ExpectText(record.product, product, "product");
  ExpectText(record.serialNumber, serial, "serial number");
}

std::vector<uint8_t> WhoAreYou(ZqExports& sdk, const UsbHubRecord& hub, uint32_t expected = ZQFW_OK) {
  std::vector<uint8_t> answer(8, 0);
  const uint64_t setup = uint64_t{answer.size()} << 48 | uint64_t{kWhoAreYou} << 8 | 0xC0;
  EXPECT_EQ(sdk.SendControlPipe(&hub, setup, answer.data()), expected);
  return answer;
}

// The chips that saw the question, in order.
std::vector<std::string> AskedChips() {
  std::vector<std::string> chips;
  for (const TransferRecord& t : Tree::Get().log().With(kWhoAreYou)) chips.push_back(t.chip);
  return chips;
}

TEST_F(DiscoveryExports, ListsEveryZqHubIntoThePatternedRecordsInPortOrder) {
  Start();
  BuildDock();
  const std::vector<UsbHubRecord> records = DetectAndList();

  // The HID hub's SuperSpeed half (listed first by the system) is passed over alone; foreign
  // hubs, the root hub and the billboards are not hubs of ours.
  EXPECT_EQ(Paths(records), (std::vector<uint64_t>{kDockPath, kInnerPath, kZ5300Path, kHidHubPath, kDock3Path}));
  ASSERT_EQ(records.size(), 5u);
  ExpectRecordOf(records[0], dock->usb2(), "ZQ", "ZQ USB Hub", "SN-dock");
  ExpectRecordOf(records[1], inner->usb2(), "ZQ", "ZQ USB Hub", "SN-inner");
  // A hub's strings are read with 64-byte requests: the longest serial number comes back cut.
  ExpectRecordOf(records[2], z5300->usb2(), "ZQ", "ZQ USB Hub", std::string(31, 'S'));
  ExpectRecordOf(records[3], hidHub->usb2(), "ZQ", "ZQ USB Hub", "SN-hidhub");
  ExpectRecordOf(records[4], *dock->usb3(), "ZQ", "ZQ USB Hub", "SN-dock");

  std::set<void*> handles;
  for (const UsbHubRecord& r : records) handles.insert(r.handle);
  EXPECT_EQ(handles.size(), records.size());
  EXPECT_EQ(handles.count(nullptr), 0u);

  // Hub discovery never touches WinUSB devices.
  for (const TransferRecord& t : Log().transfers) EXPECT_EQ(t.transport == Transport::WinUsb, false) << t.device;
}

TEST_F(DiscoveryExports, DefaultSettingsListNoSuperSpeedHalf) {
  Start("[DevOption]\nEventCompressPeriodMs=0\n");
  BuildDock();
  const std::vector<UsbHubRecord> records = DetectAndList();
  EXPECT_EQ(Paths(records), (std::vector<uint64_t>{kDockPath, kInnerPath, kZ5300Path, kHidHubPath}));
}

TEST_F(DiscoveryExports, AMachineWithOnlyForeignHubsGivesTwo) {
  Start();
  HubOptions generic;
  generic.pid3 = 0x0102;
  UsbDevice& foreign = *Tree::Get().AddHub({&hc->rootHub(), 1}, generic).usb2;
  Tree::Get().AddHub({&foreign, 2}, HubOptions{});
  uint64_t count = 99;
  EXPECT_EQ(sdk.DetectUsbHub(&count), ZQFW_FAILED);
  EXPECT_EQ(count, 99u);
  UsbHubRecord record{};
  EXPECT_EQ(sdk.GetUsbHubList(&record, 1), ZQFW_FAILED);
}

TEST_F(DiscoveryExports, FirmwareVersionExportsShowTheItemsTheVendorStringNames) {
  Start();
  BuildDock();
  const std::vector<UsbHubRecord> records = DetectAndList();
  const UsbHubRecord& hub = At(records, kDockPath);

  // Kind order, each item at its position in its kind's list: the hub itself (bcdDevice) and
  // its slave hub (read from the chip during discovery), the "Dev" firmware from the dynamic
  // string, the Realtek PD, the MStar and Realtek scalers and the TI MCU (never read).
  const std::vector<FwVersionEntry> expected = {
      {0, 0, 0x0105},     {0, 1, 0x1234},     {1, 0, 0x0321},     {3, 0, 0xFFFFFFFF},
      {6, 0, 0xFFFFFFFF}, {6, 1, 0xFFFFFFFF}, {7, 0, 0xFFFFFFFF},
  };
  uint64_t count = 0;
  ASSERT_EQ(sdk.QueryUsbHubFwCount(&hub, &count), ZQFW_OK);
  ASSERT_EQ(count, expected.size());

  auto fill = [&](uint64_t max) {
    std::vector<FwVersionEntry> entries(expected.size() + 1);
    std::memset(entries.data(), kPattern, entries.size() * sizeof(FwVersionEntry));
    EXPECT_EQ(sdk.GetUsbHubFwVersion(&hub, entries.data(), max), ZQFW_OK);
    return entries;
  };
  auto same = [](const FwVersionEntry& a, const FwVersionEntry& b) {
    return a.kind == b.kind && a.index == b.index && a.version == b.version;
  };
  const FwVersionEntry untouched = fill(1).back();  // the pattern, as the host left it

  std::vector<FwVersionEntry> one = fill(1);
  EXPECT_TRUE(same(one[0], expected[0]));
  EXPECT_TRUE(same(one[1], untouched)) << "max 1 fills exactly one entry";

  std::vector<FwVersionEntry> all = fill(expected.size() + 1);  // room for more: fewer are filled
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(same(all[i], expected[i])) << i << ": " << all[i].kind << "/" << all[i].index << " " << all[i].version;
  EXPECT_TRUE(same(all.back(), untouched));

  struct Case {
    uint32_t kind, index, result, version;
  };
  const Case cases[] = {
      {0, 1, ZQFW_OK, 0x1234},
      {6, 1, ZQFW_OK, 0xFFFFFFFF},
      {1, 0, ZQFW_OK, 0x0321},
      {8, 0, ZQFW_FAILED, 0x77},
      {6, 2, ZQFW_FAILED, 0x77},
      {2, 0, ZQFW_FAILED, 0x77},
      {0xFFFFFFFF, 0, ZQFW_FAILED, 0x77},
  };
  for (const Case& c : cases) {
    FwVersionEntry entry{c.kind, c.index, 0x77};
    EXPECT_EQ(sdk.GetSpecificFwVersion(&hub, &entry), c.result) << c.kind << "/" << c.index;
    EXPECT_EQ(entry.version, c.version) << c.kind << "/" << c.index;
  }

  // The slave hub's version came from the chip, asked once through each half.
  std::vector<std::string> asked;
  for (const TransferRecord& t : Log().With(0xD4)) asked.push_back(t.device);
  EXPECT_EQ(asked, (std::vector<std::string>{dock->usb2().instanceId(), dock->usb3()->instanceId()}));
}

TEST_F(DiscoveryExports, AWrongCountReplacesTheHubListAndIsRefused) {
  Start();
  BuildDock();
  const std::vector<UsbHubRecord> first = DetectAndList();
  const uint64_t count = Detect();  // new records for the same hubs
  ASSERT_EQ(count, first.size());

  std::vector<UsbHubRecord> records(count);
  std::memset(records.data(), kPattern, count * sizeof(UsbHubRecord));
  EXPECT_EQ(sdk.GetUsbHubList(records.data(), count - 1), ZQFW_BAD_ARGUMENT);
  EXPECT_EQ(sdk.GetUsbHubList(records.data(), count + 1), ZQFW_BAD_ARGUMENT);
  for (uint8_t byte :
       Bytes(reinterpret_cast<uint8_t*>(records.data()), reinterpret_cast<uint8_t*>(records.data() + count)))
    ASSERT_EQ(byte, kPattern) << "a refused list writes nothing";

  // The handles of the first list are gone with it.
  uint64_t items = 0;
  FwVersionEntry entry{0, 0, 0};
  for (const UsbHubRecord& old : first) {
    EXPECT_EQ(sdk.QueryUsbHubFwCount(&old, &items), ZQFW_UNKNOWN_HUB);
    EXPECT_EQ(sdk.GetSpecificFwVersion(&old, &entry), ZQFW_UNKNOWN_HUB);
    EXPECT_EQ(sdk.ResetUsbHub(&old), ZQFW_UNKNOWN_HUB);
  }
  const std::vector<UsbHubRecord> fresh = List(count);
  EXPECT_EQ(Paths(fresh), Paths(first));
  EXPECT_EQ(sdk.QueryUsbHubFwCount(&fresh[0], &items), ZQFW_OK);
}

TEST_F(DiscoveryExports, AHandleWhoseHubARedetectionRemovedGivesFive) {
  Start();
  BuildDock();
  const std::vector<UsbHubRecord> records = DetectAndList();
  const UsbHubRecord& gone = At(records, kInnerPath);
  Tree::Get().Unplug(*inner);
  EXPECT_EQ(Detect(), records.size() - 1);

  Log().Clear();
  EXPECT_EQ(sdk.ResetUsbHub(&gone), ZQFW_UNKNOWN_HUB);
  WhoAreYou(sdk, gone, ZQFW_UNKNOWN_HUB);
  EXPECT_EQ(sdk.CloseControlPipe(&gone), ZQFW_UNKNOWN_HUB);
  EXPECT_TRUE(Log().transfers.empty()) << "no hub was asked in its place";

  // The hub that took its position in the new list still answers through its own handle.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(WhoAreYou(sdk, At(records, kZ5300Path)).data())), "z5300");
  EXPECT_EQ(AskedChips(), std::vector<std::string>{"z5300"});
}

TEST_F(DiscoveryExports, AHandleFollowsItsHubWhenAnotherIsPluggedInBeforeIt) {
  Start();
  BuildDock();
  const std::vector<UsbHubRecord> records = DetectAndList();
  AddHub("newcomer", {&dock->usb2(), 1}, Strings("4725", 30), false);
  ASSERT_EQ(Detect(), records.size() + 1);

  Log().Clear();
  for (uint64_t path : {kInnerPath, kDockPath, kZ5300Path, kHidHubPath}) {
    const std::vector<uint8_t> answer = WhoAreYou(sdk, At(records, path));
    EXPECT_EQ(sdk.CloseControlPipe(&At(records, path)), ZQFW_OK);
  }
  EXPECT_EQ(AskedChips(), (std::vector<std::string>{"inner", "dock", "z5300", "hidhub"}));

  // The new list holds the newcomer at the position the inner hub had.
  const std::vector<UsbHubRecord> fresh = List(records.size() + 1);
  EXPECT_EQ(Paths(fresh),
            (std::vector<uint64_t>{kDockPath, kNewcomerPath, kInnerPath, kZ5300Path, kHidHubPath, kDock3Path}));
  Log().Clear();
  WhoAreYou(sdk, fresh[1]);
  EXPECT_EQ(AskedChips(), std::vector<std::string>{"newcomer"});
}

TEST_F(DiscoveryExports, BillboardSearchListsThePdDevicesAndAsksNoOtherDevice) {
  Start("[DevOption]\nInstTarget=Billboard\nFwTarget=ipd\nEventCompressPeriodMs=0\n");
  BuildDock();
  const std::vector<UsbHubRecord> records = DetectAndList();
  EXPECT_EQ(Paths(records), (std::vector<uint64_t>{kPd8373Path, kPd8372Path}));
  ASSERT_EQ(records.size(), 2u);
  ExpectRecordOf(records[0], pd8373->device(), "ZQ", "ZQ PD Billboard", "PD-8373");
  ExpectRecordOf(records[1], pd8372->device(), "ZQ", "ZQ PD Billboard", "PD-8372");

  // The PD item of each carries its bcdDevice.
  FwVersionEntry entry{2, 0, 0};
  EXPECT_EQ(sdk.GetSpecificFwVersion(&records[0], &entry), ZQFW_OK);
  EXPECT_EQ(entry.version, 0x0100u);

  // Each billboard was asked whether it serves PD strings; nobody else got a vendor request.
  std::vector<std::string> asked;
  for (const TransferRecord& t : Log().transfers) {
    if (t.setup.Type() != 2) continue;
    asked.push_back(t.chip);
    EXPECT_NE(t.device, gadget->instanceId()) << "another maker's device was probed";
  }
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), (std::set<std::string>{"pd8373", "pd8372"}));
}

// "TargetDevice.ini" rules over the dock tree: the hubs each rule set keeps, in order, and the
// number of firmware items of the first one.
struct RuleCase {
  const char* name;
  const char* rules;
  std::vector<uint64_t> kept;
  uint64_t firstItems;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class TargetDeviceRules : public DiscoveryExports, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(TargetDeviceRules, KeepAndDropTheHubsTheyName) {
  const RuleCase& c = GetParam();
  Start(kBothSpeeds, c.rules);
  BuildDock();
  if (c.kept.empty()) {
    Detect(ZQFW_FAILED);
    return;
  }
  const std::vector<UsbHubRecord> records = DetectAndList();
  EXPECT_EQ(Paths(records), c.kept);
  uint64_t items = 0;
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(sdk.QueryUsbHubFwCount(&records[0], &items), ZQFW_OK);
  EXPECT_EQ(items, c.firstItems);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TargetDeviceRules,
    ::testing::Values(
        RuleCase{"ByChip", "[Dev1]\nGroupId=1\nChipId=ZQ4796\n", {kDockPath, kDock3Path}, 7},
        RuleCase{"ByChipAndUsb2ProductId", "[Dev1]\nGroupId=1\nChipId=ZQ4796\nPID=0E47\n", {kDockPath}, 7},
        RuleCase{"HubAndTheHubOnItsPort2",
                 "[Dev1]\nGroupId=1\nChipId=ZQ4796\n[Dev2]\nGroupId=1\nChipId=ZQ4725\nPortLocation=02\n",
                 {kDockPath, kInnerPath},
                 7},
        RuleCase{"HubAndAnEmptyPort",
                 "[Dev1]\nGroupId=1\nChipId=ZQ4796\n[Dev2]\nGroupId=1\nChipId=ZQ4725\nPortLocation=04\n",
                 {},
                 0},
        RuleCase{"Zq4723NamesTheOlderRevisionOnly", "[Dev1]\nGroupId=1\nChipId=ZQ4723\n", {}, 0},
        RuleCase{"Zq472360", "[Dev1]\nGroupId=1\nChipId=ZQ472360\n", {kHidHubPath}, 1},
        // The ZQ4725 lists hub, PD and Dev firmware; the rule announces an MCU behind it.
        RuleCase{"AnnouncedFirmware", "[Dev1]\nGroupId=1\nChipId=ZQ4725\nExtendFwType=mcu\n", {kInnerPath}, 4},
        RuleCase{"TwoGroups",
                 "[Dev1]\nGroupId=2\nChipId=ZQ5300\n[Dev2]\nGroupId=1\nChipId=ZQ4725\n",
                 {kInnerPath, kZ5300Path},
                 3}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace discoverytest

// UsbSelectiveSuspend as a C host calls it: what it writes into the power scheme and, before
// Windows 8, into each hub's registry value, read back from the simulated machine.
#include <optional>
#include <string>
#include <vector>

#include "discovery_fixture.h"
#include "sim/power.h"

namespace discoverytest {
namespace {

using sim::power::Failure;
using sim::power::Power;

constexpr uint32_t kEnableState = 1;  // DICS_ENABLE
constexpr uint32_t kDisableState = 2;

// One failure of the named call, on any target or on one hub.
Failure Fails(const char* call, const char* target = "") { return Failure{call, 5, 1, target}; }

// A zero pause after a successful switch keeps the time measured by Call free for hub restarts,
// which the tests tell by the 3000 ms mark.
constexpr const char* kSettings = "[DevOption]\nEventCompressPeriodMs=0\n";

// The scheme's calls as "AC=v", "DC=v" and "activate", each with "!" when it failed.
std::vector<std::string> SchemeCalls() {
  std::vector<std::string> calls;
  for (const sim::power::Event& e : Power::Get().log) {
    std::string text;
    if (e.call == "PowerWriteACValueIndex") text = "AC=" + std::to_string(e.value);
    if (e.call == "PowerWriteDCValueIndex") text = "DC=" + std::to_string(e.value);
    if (e.call == "PowerSetActiveScheme") text = "activate";
    // Scheme reads and hub calls are logged too; they leave the text empty and are dropped, so an
    // expected list names just the writes and the activation.
    if (text.empty()) continue;
    calls.push_back(text + (e.error ? "!" : ""));
  }
  return calls;
}

// Suspend setting on mains and on battery, 1 for on and 0 for off. The cases fill it by position,
// so {0, 1} means off on AC and still on for DC.
struct Plan {
  uint32_t ac, dc;
};

// A missing setting ends this helper before it is dereferenced, but the calling test runs on,
// because ASSERT_TRUE returns from the current function alone.
void ExpectPlan(std::optional<sim::power::Setting> setting, Plan expected, const char* what) {
  ASSERT_TRUE(setting) << what;
  EXPECT_EQ(setting->ac, expected.ac) << what;
  EXPECT_EQ(setting->dc, expected.dc) << what;
}

// Tests built on this fixture keep one order: Prepare, Boot, Load, Call. Prepare resets the
// machine and would wipe a plan set earlier, and Load creates the SDK object that takes the plan
// as it finds it.
class SelectiveSuspend : public DiscoveryExports {
 protected:
  // The scheme as the machine booted with it, failures armed before the library first reads it.
  void Boot(Plan plan, const std::vector<Failure>& failures) {
    Power& p = Power::Get();
    p.SelectiveSuspend().ac = plan.ac;
    p.SelectiveSuspend().dc = plan.dc;
    // Activation follows both assignments so that the values in force start equal to the stored
    // ones. Cases that fail halfway rely on this: they expect the old pair still in force beside a
    // changed stored one.
    p.Activate(p.activeScheme);
    for (const Failure& f : failures) p.InjectFailure(f);
  }

  // Time is taken from the simulated clock, so a wait of seconds costs the test nothing and can be
  // compared exactly. Each call overwrites elapsedMs; check it before calling again.
  uint32_t Call(bool enable) {
    const uint64_t before = sim::Machine::Get().clock().NowMs();
    const uint32_t result = sdk.UsbSelectiveSuspend(enable ? 1 : 0);
    elapsedMs = sim::Machine::Get().clock().NowMs() - before;
    return result;
  }

  uint64_t elapsedMs = 0;
};

// One switch from a given boot plan. The calls must match completely and in order. The stored pair
// is what the scheme holds afterwards and the applied pair what is in force; they part when a
// write went through but no activation followed.
struct SchemeCase {
  const char* name;
  Plan boot;
  bool enable;
  std::vector<Failure> failures;
  uint32_t result;
  std::vector<std::string> calls;
  Plan stored, applied;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

class SchemeStates : public SelectiveSuspend, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(SchemeStates, WritesOnlyWhatDiffersAndReportsFailures) {
  const SchemeCase& c = GetParam();
  Prepare(kSettings);
  Boot(c.boot, c.failures);
  Load();
  EXPECT_EQ(Call(c.enable), c.result);
  // The log is not cleared after Load, so a scheme write made during initialization would show up
  // here as well. AlreadyOff, with its empty list, therefore covers both steps.
  EXPECT_EQ(SchemeCalls(), c.calls);
  ExpectPlan(Power::Get().SelectiveSuspend(), c.stored, "stored");
  ExpectPlan(Power::Get().AppliedSelectiveSuspend(), c.applied, "in force");
  // Kept awake while suspend is off, released when it is on again.
  const uint32_t awake = sim::power::es::kSystemRequired | sim::power::es::kDisplayRequired;
  // The expectation follows the requested direction, not the result: in AcWriteFails the switch
  // fails and the system and display must be held awake all the same.
  EXPECT_EQ(Power::Get().Requested(), c.enable ? 0u : awake);
  EXPECT_LT(elapsedMs, 3000u) << "no hub restarts after Windows 8";
  EXPECT_TRUE(Power::Get().With("SetupDiChangeState").empty());
}

// Values are written AC first, then DC, then activated, and the first failure ends the sequence.
// In DcWriteFails the plan {1, 1} gets AC=0, DC=0 fails and nothing is activated, so {0, 1} is
// stored while {1, 1} stays in force. In NoActiveSchemeAtStart no write failure is armed, yet the
// AC write fails because the scheme was not obtained at the start.
INSTANTIATE_TEST_SUITE_P(
    Windows10, SchemeStates,
    ::testing::Values(
        SchemeCase{"AlreadyOff", {0, 0}, false, {}, ZQFW_OK, {}, {0, 0}, {0, 0}},
        SchemeCase{"AlreadyOn", {1, 1}, true, {}, ZQFW_OK, {}, {1, 1}, {1, 1}},
        SchemeCase{"BothOn", {1, 1}, false, {}, ZQFW_OK, {"AC=0", "DC=0", "activate"}, {0, 0}, {0, 0}},
        SchemeCase{"OnlyDcDiffers", {0, 1}, false, {}, ZQFW_OK, {"DC=0", "activate"}, {0, 0}, {0, 0}},
        SchemeCase{"OnlyAcDiffers", {1, 0}, false, {}, ZQFW_OK, {"AC=0", "activate"}, {0, 0}, {0, 0}},
        SchemeCase{"EnableFromOff", {0, 0}, true, {}, ZQFW_OK, {"AC=1", "DC=1", "activate"}, {1, 1}, {1, 1}},
        SchemeCase{
            "AcWriteFails", {1, 1}, false, {Fails("PowerWriteACValueIndex")}, ZQFW_FAILED, {"AC=0!"}, {1, 1}, {1, 1}},
        SchemeCase{"DcWriteFails",
                   {1, 1},
                   false,
                   {Fails("PowerWriteDCValueIndex")},
                   ZQFW_FAILED,
                   {"AC=0", "DC=0!"},
                   {0, 1},
                   {1, 1}},
        SchemeCase{"ActivationFails",
                   {1, 1},
                   false,
                   {Fails("PowerSetActiveScheme")},
                   ZQFW_FAILED,
                   {"AC=0", "DC=0", "activate!"},
                   {0, 0},
                   {1, 1}},
        // A plan that could not be read is not taken as already set: the writes are tried.
        SchemeCase{"NoActiveSchemeAtStart",
                   {0, 0},
                   false,
                   {Fails("PowerGetActiveScheme")},
                   ZQFW_FAILED,
                   {"AC=0!"},
                   {0, 0},
                   {0, 0}},
        SchemeCase{"AcUnreadableAtStart",
                   {0, 0},
                   false,
                   {Fails("PowerReadACValue")},
                   ZQFW_OK,
                   {"AC=0", "DC=0", "activate"},
                   {0, 0},
                   {0, 0}},
        SchemeCase{"DcUnreadableAtStart",
                   {1, 1},
                   true,
                   {Fails("PowerReadDCValue")},
                   ZQFW_OK,
                   {"AC=1", "DC=1", "activate"},
                   {1, 1},
                   {1, 1}}),
    [](const ::testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.name); });

TEST_F(SelectiveSuspend, ASuccessfulSwitchWaitsEventCompressPeriodMsAndAFailedOneDoesNot) {
  Prepare("[DevOption]\nEventCompressPeriodMs=250\n");
  Boot({1, 1}, {Fails("PowerSetActiveScheme")});
  Load();
  EXPECT_EQ(Call(false), ZQFW_FAILED);
  EXPECT_EQ(elapsedMs, 0u);
  // The one armed failure was used up by the first call, so the same request now succeeds and the
  // pause appears.
  EXPECT_EQ(Call(false), ZQFW_OK);
  EXPECT_EQ(elapsedMs, 250u);
  EXPECT_EQ(Call(false), ZQFW_OK);  // nothing to change is a success too
  EXPECT_EQ(elapsedMs, 250u);
  // Turning suspend on again takes two value writes and an activation, yet the pause is counted
  // once per call: 250 ms, not 750.
  EXPECT_EQ(Call(true), ZQFW_OK);
  EXPECT_EQ(elapsedMs, 250u);
}

// Windows 7: three ZQ hubs A, B, C on root ports 1-3, each with its own registry value.
struct RegistryCase {
  const char* name;
  bool enable;
  std::vector<std::optional<uint32_t>> values;  // of A, B, C; none: the value is missing
  std::vector<Failure> failures;
  uint32_t result;
  // Hub state changes ("A-" disabled, "A+" enabled) and value writes ("A=0"), in order; "!"
  // marks a failed call.
  std::vector<std::string> calls;
  // Registry values expected afterwards, in the order A, B, C. A hub whose switch failed keeps its
  // old value, and one that had no value is expected to have gained one.
  std::vector<std::optional<uint32_t>> after;
};

void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.name; }

class RegistryPath : public SelectiveSuspend, public ::testing::WithParamInterface<RegistryCase> {
 protected:
  static constexpr const char* kHubs[] = {"A", "B", "C"};

  // The serial ties a hub to its log entries: AddHub gives it to the chip, HubOf searches for it
  // in a call's target, and the armed failures name it as "SN-A".
  static std::string Serial(const std::string& hub) { return "SN-" + hub; }

  // Which hub a call named.
  static std::string HubOf(const std::string& target) {
    for (const char* hub : kHubs)
      if (target.find(Serial(hub)) != std::string::npos) return hub;
    // A call on some other device is kept with a question mark, so it breaks the comparison of the
    // lists instead of vanishing from it.
    return "?" + target;
  }

  std::vector<std::string> HubCalls() const {
    std::vector<std::string> calls;
    for (const sim::power::Event& e : Power::Get().log) {
      std::string text;
      if (e.call == "SetupDiChangeState")
        text = HubOf(e.target) + (e.value == kDisableState ? "-" : e.value == kEnableState ? "+" : "?");
      // Writes to other registry values are passed over; just the suspend value counts as a hub
      // call.
      if (e.call == "RegSetValueExA" && e.item == "EnableSelectiveSuspend")
        text = HubOf(e.target) + "=" + std::to_string(e.value);
      if (text.empty()) continue;
      calls.push_back(text + (e.error ? "!" : ""));
    }
    return calls;
  }

  std::vector<UsbDevice*> faces;
};

TEST_P(RegistryPath, SwitchesEachHubsValueAndRestartsTheChangedHubs) {
  const RegistryCase& c = GetParam();
  Prepare(kSettings);
  // Version 6.1 is Windows 7. It has to be set after Prepare, which resets the machine, and before
  // Load, so that the library starts on the older system.
  sim::Machine::Get().windows() = sim::WindowsVersion{6, 1};
  for (uint8_t i = 0; i < 3; ++i) {
    ZqHubChip& hub = AddHub(kHubs[i], {&hc->rootHub(), static_cast<uint8_t>(i + 1)}, Strings("4796", 50).Bonding(105),
                            false, false, Serial(kHubs[i]));
    faces.push_back(&hub.usb2());
    // An empty optional leaves the value out of the registry altogether, which is a different
    // start from storing 0.
    if (c.values[i]) Power::Get().SetDeviceDword(hub.usb2().instanceId(), "EnableSelectiveSuspend", *c.values[i]);
  }
  // The plan starts as on in every case. For Enable it already matches the request, and the hubs'
  // own values must still be switched.
  Boot({1, 1}, c.failures);
  Load();

  EXPECT_EQ(Call(c.enable), c.result);
  EXPECT_EQ(HubCalls(), c.calls);
  Power& p = Power::Get();
  for (size_t i = 0; i < faces.size(); ++i) {
    EXPECT_EQ(p.DeviceDword(faces[i]->instanceId(), "EnableSelectiveSuspend"), c.after[i]) << kHubs[i];
    EXPECT_TRUE(faces[i]->present()) << kHubs[i] << " is back on the bus";
  }
  // This holds for the failing cases too: when the value write fails on A, the hub has already
  // been disabled and must still be enabled again.
  EXPECT_TRUE(p.disabled.empty());
  EXPECT_EQ(p.openKeys, 0) << "every registry key is closed";
  bool restarted = false;
  // Only a successful disable ends in "-". A failed one reads "A-!" and does not count as a
  // restart, though B and C do in that case.
  for (const std::string& call : c.calls) restarted = restarted || call.ends_with("-");
  if (restarted)
    EXPECT_GE(elapsedMs, 3000u) << "the hubs come back 3 s after they were disabled";
  else
    EXPECT_LT(elapsedMs, 3000u);
}

// Discovery asks for suspend off for the hubs it finds, which only a power manager that the
// export made active carries out; before Windows 8 the hubs restart under discovery's feet.
TEST_F(RegistryPath, DiscoveryTurnsSuspendOffOnceTheExportHasSwitchedIt) {
  Prepare(kSettings);
  sim::Machine::Get().windows() = sim::WindowsVersion{6, 1};
  for (uint8_t i = 0; i < 3; ++i) {
    ZqHubChip& hub = AddHub(kHubs[i], {&hc->rootHub(), static_cast<uint8_t>(i + 1)}, Strings("4796", 50).Bonding(105),
                            false, false, Serial(kHubs[i]));
    faces.push_back(&hub.usb2());
    // Values and plan both start as off, so the export's switch to on below has to change all
    // three hubs, and the second discovery has something to turn off.
    Power::Get().SetDeviceDword(hub.usb2().instanceId(), "EnableSelectiveSuspend", 0);
  }
  Boot({0, 0}, {});
  Load();
  Power& p = Power::Get();

  EXPECT_EQ(Detect(), 3u);
  EXPECT_TRUE(SchemeCalls().empty()) << "the power manager is not active yet";
  EXPECT_TRUE(HubCalls().empty());

  EXPECT_EQ(Call(true), ZQFW_OK);
  ExpectPlan(p.AppliedSelectiveSuspend(), {1, 1}, "switched on");
  // Clearing the log drops the calls of the switch to on, so the list checked below holds the
  // second discovery's calls alone.
  p.log.clear();

  EXPECT_EQ(Detect(), 3u) << "every hub is found again after its restart";
  ExpectPlan(p.AppliedSelectiveSuspend(), {0, 0}, "discovery switched it off");
  // Each hub is disabled and written before the next one is touched, and the enabling follows for
  // all of them in a final pass.
  EXPECT_EQ(HubCalls(), (std::vector<std::string>{"A-", "A=0", "B-", "B=0", "C-", "C=0", "A+", "B+", "C+"}));
  EXPECT_EQ(p.openKeys, 0);
  const std::vector<UsbHubRecord> records = List(3);
  // The top byte 01 stands for host controller 0 and the next byte for the root port, so 0x0102 at
  // the front is hub B on port 2. A restart must not change these paths.
  EXPECT_EQ(Paths(records), (std::vector<uint64_t>{0x0101000000000000, 0x0102000000000000, 0x0103000000000000}));
}

// Hubs that already hold the wanted value are left alone: Disable with {1, 0, missing} restarts A
// and C, not B. A failure on one hub does not stop the others, but a failed plan change leaves
// every hub untouched. KeyDoesNotOpenOnTheFirstHub shows no "A-", so the key is opened before the
// hub is disabled.
INSTANTIATE_TEST_SUITE_P(
    Windows7, RegistryPath,
    ::testing::Values(
        RegistryCase{
            "Disable", false, {1, 0, std::nullopt}, {}, ZQFW_OK, {"A-", "A=0", "C-", "C=0", "A+", "C+"}, {0, 0, 0}},
        RegistryCase{"Enable", true, {0, 1, 0}, {}, ZQFW_OK, {"A-", "A=1", "C-", "C=1", "A+", "C+"}, {1, 1, 1}},
        RegistryCase{"EveryHubAlreadyThere", false, {0, 0, 0}, {}, ZQFW_OK, {}, {0, 0, 0}},
        // A failure on the first hub stays the result though the last hub succeeds.
        RegistryCase{"ValueWriteFailsOnTheFirstHub",
                     false,
                     {1, 1, 1},
                     {Fails("RegSetValueExA", "SN-A")},
                     ZQFW_FAILED,
                     {"A-", "A=0!", "B-", "B=0", "C-", "C=0", "A+", "B+", "C+"},
                     {1, 0, 0}},
        RegistryCase{"DisableFailsOnTheFirstHub",
                     false,
                     {1, 1, 1},
                     {Fails("SetupDiChangeState", "SN-A")},
                     ZQFW_FAILED,
                     {"A-!", "B-", "B=0", "C-", "C=0", "B+", "C+"},
                     {1, 0, 0}},
        RegistryCase{"InstallParamsFailOnTheFirstHub",
                     false,
                     {1, 1, 1},
                     {Fails("SetupDiSetClassInstallParamsW", "SN-A")},
                     ZQFW_FAILED,
                     {"B-", "B=0", "C-", "C=0", "B+", "C+"},
                     {1, 0, 0}},
        RegistryCase{"KeyDoesNotOpenOnTheFirstHub",
                     false,
                     {1, 1, 1},
                     {Fails("SetupDiOpenDevRegKey", "SN-A")},
                     ZQFW_FAILED,
                     {"B-", "B=0", "C-", "C=0", "B+", "C+"},
                     {1, 0, 0}},
        RegistryCase{"PlanWriteFails", false, {1, 1, 1}, {Fails("PowerWriteACValueIndex")}, ZQFW_FAILED, {}, {1, 1, 1}},
        RegistryCase{
            "NoActiveSchemeAtStart", false, {1, 1, 1}, {Fails("PowerGetActiveScheme")}, ZQFW_FAILED, {}, {1, 1, 1}}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace discoverytest

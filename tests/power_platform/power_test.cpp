// Power schemes, the scheme id's release with LocalFree, the per-thread execution state and
// failing power calls.
#include <gtest/gtest.h>
#include <powrprof.h>
#include <sysinfoapi.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <thread>

#include "sim/power.h"

namespace {

using namespace sim::power;

// These tests call the Windows power functions and then check two things: the code the call
// returned and the simulator's own state, reached through `power`. A write changes a stored
// scheme, and PowerSetActiveScheme then puts that scheme in force, so the tests read the stored
// and the applied setting separately. The simulator also logs calls, refused ones included, and
// can be told to make a named call fail. SetUp resets this shared machine before each test, so no
// scheme, log entry or injected failure carries over.
constexpr GUID kBalanced = {0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};
constexpr GUID kUsbSubgroup = {0x2A737441, 0x1930, 0x4402, {0x8D, 0x77, 0xB2, 0xBE, 0xBB, 0xA3, 0x08, 0xA3}};
constexpr GUID kSelectiveSuspend = {0x48E6B7A6, 0x50F5, 0x4782, {0xA5, 0xD4, 0x53, 0xBB, 0x8F, 0x07, 0xE2, 0x26}};
// The same id in two forms: the Windows calls take the binary GUID, while the simulator's scheme
// map and failure filter take the text. Change both together. Unless a test adds a scheme under
// this id, it stands for an unknown scheme or setting.
constexpr GUID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr const char* kOtherText = "{11111111-2222-3333-4444-555555555555}";

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Machine::Reset();
    // Fetched after the reset, so that the pointer belongs to the machine as it is now; a test
    // that resets again fetches it again.
    power = &Power::Get();
  }
  // The last two parameters let a test swap in an unknown scheme or setting while the rest of the
  // call stays valid, so an error can only come from that id.
  DWORD ReadAc(DWORD* value, const GUID& scheme = kBalanced, const GUID& setting = kSelectiveSuspend) {
    DWORD size = sizeof *value;
    return PowerReadACValue(nullptr, &scheme, &kUsbSubgroup, &setting, nullptr, reinterpret_cast<LPBYTE>(value), &size);
  }
  // Changes the stored balanced scheme only; the applied value stays as it was until
  // PowerSetActiveScheme runs.
  DWORD WriteAc(DWORD index) {
    return PowerWriteACValueIndex(nullptr, &kBalanced, &kUsbSubgroup, &kSelectiveSuspend, index);
  }
  DWORD WriteDc(DWORD index) {
    return PowerWriteDCValueIndex(nullptr, &kBalanced, &kUsbSubgroup, &kSelectiveSuspend, index);
  }
  Power* power = nullptr;
};

// Each call hands out an allocation of its own, which the caller must release. schemeCopiesOut
// counts those still held: 2 after both calls, 1 after the first release, still 1 after the
// refused one, 0 at the end.
TEST_F(PowerTest, ActiveSchemeIsACopyReleasedWithLocalFree) {
  GUID* first = nullptr;
  GUID* second = nullptr;
  ASSERT_EQ(PowerGetActiveScheme(nullptr, &first), 0u);
  ASSERT_EQ(PowerGetActiveScheme(nullptr, &second), 0u);
  ASSERT_NE(first, second);
  EXPECT_TRUE(*first == kBalanced);
  EXPECT_EQ(power->schemeCopiesOut, 2);

  EXPECT_EQ(LocalFree(first), nullptr);
  EXPECT_EQ(power->schemeCopiesOut, 1);
  // A second release is refused and shows in the log.
  EXPECT_EQ(LocalFree(first), first);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(LocalFree(second), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  EXPECT_EQ(power->schemeCopiesOut, 0);
  // Four LocalFree calls leave three entries, because releasing null succeeds without being
  // logged. Index 1 is the refused second release.
  auto frees = power->With("LocalFree");
  ASSERT_EQ(frees.size(), 3u);
  EXPECT_EQ(frees[1].error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));

  GUID* unused = nullptr;
  EXPECT_EQ(PowerGetActiveScheme(nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A root key other than null is refused, and the output pointer stays null, so there is nothing
  // to release.
  EXPECT_EQ(PowerGetActiveScheme(reinterpret_cast<HKEY>(0x10), &unused), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(unused, nullptr);
  EXPECT_EQ(power->schemeCopiesOut, 0);
}

TEST_F(PowerTest, ReadsFollowTheSizeProtocol) {
  // AC and DC get different values, 0 and 1, so a read that mixed them up would show.
  power->SelectiveSuspend() = Setting{0, 1, 1};
  // The filler makes the expected 0 prove that the call wrote all four bytes.
  DWORD value = 0xAAAAAAAA, size = sizeof value;
  ULONG type = 0;
  ASSERT_EQ(PowerReadACValue(nullptr, &kBalanced, &kUsbSubgroup, &kSelectiveSuspend, &type,
                             reinterpret_cast<LPBYTE>(&value), &size),
            0u);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(type, static_cast<ULONG>(REG_DWORD));
  EXPECT_EQ(size, 4u);
  // `size` is both input and output: the 4 left by the AC read is the buffer length given to this
  // one.
  ASSERT_EQ(PowerReadDCValue(nullptr, &kBalanced, &kUsbSubgroup, &kSelectiveSuspend, nullptr,
                             reinterpret_cast<LPBYTE>(&value), &size),
            0u);
  EXPECT_EQ(value, 1u);

  // With a null buffer the call succeeds and only reports the length needed.
  size = 0;
  EXPECT_EQ(PowerReadACValue(nullptr, &kBalanced, &kUsbSubgroup, &kSelectiveSuspend, nullptr, nullptr, &size), 0u);
  EXPECT_EQ(size, 4u);
  uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Two bytes are too few for a DWORD: the call reports the 4 it needs and leaves the buffer's
  // first byte untouched.
  size = 2;
  EXPECT_EQ(PowerReadACValue(nullptr, &kBalanced, &kUsbSubgroup, &kSelectiveSuspend, nullptr, small, &size),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(small[0], 0xEE);
  EXPECT_EQ(PowerReadACValue(nullptr, &kBalanced, &kUsbSubgroup, &kSelectiveSuspend, nullptr, small, nullptr),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  EXPECT_EQ(ReadAc(&value, kOther), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ReadAc(&value, kBalanced, kOther), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PowerTest, WritesChangeTheSchemeAndTakeEffectWhenActivated) {
  ASSERT_EQ(WriteAc(0), 0u);
  ASSERT_EQ(WriteDc(0), 0u);
  EXPECT_EQ(power->SelectiveSuspend().ac, 0u);
  EXPECT_EQ(power->SelectiveSuspend().dc, 0u);
  // The stored AC value is already 0 here, while the applied one is still the 1 from the reset
  // machine.
  EXPECT_EQ(power->AppliedSelectiveSuspend()->ac, 1u) << "in force only after activation";
  ASSERT_EQ(PowerSetActiveScheme(nullptr, &kBalanced), 0u);
  EXPECT_EQ(power->AppliedSelectiveSuspend()->ac, 0u);
  EXPECT_EQ(power->AppliedSelectiveSuspend()->dc, 0u);

  // Out of range, unknown setting, unknown scheme: refused, nothing changes, all logged.
  EXPECT_EQ(WriteDc(2), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(PowerWriteACValueIndex(nullptr, &kBalanced, &kUsbSubgroup, &kOther, 0),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(PowerSetActiveScheme(nullptr, &kOther), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(power->SelectiveSuspend().dc, 0u);
  EXPECT_EQ(power->activeScheme, guid::kBalancedScheme);

  // One accepted write and one refused for its setting. An entry names the scheme as target and
  // "subgroup/setting" as item.
  auto ac = power->With("PowerWriteACValueIndex");
  ASSERT_EQ(ac.size(), 2u);
  EXPECT_EQ(ac[0].target, guid::kBalancedScheme);
  EXPECT_EQ(ac[0].item, std::string(guid::kUsbSubgroup) + "/" + guid::kUsbSelectiveSuspend);
  EXPECT_EQ(ac[0].value, 0u);
  EXPECT_EQ(ac[1].error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  auto dc = power->With("PowerWriteDCValueIndex");
  ASSERT_EQ(dc.size(), 2u);
  // The log keeps the value asked for, 2, even though the stored DC value remained 0.
  EXPECT_EQ(dc[1].value, 2u);
  EXPECT_EQ(dc[1].error, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(power->With("PowerSetActiveScheme").size(), 2u);
}

TEST_F(PowerTest, AnotherSchemeIsWrittenApartAndActivatedWhole) {
  // Adds the second scheme directly to the simulator. Without this entry the write below would
  // give ERROR_FILE_NOT_FOUND.
  power->schemes[kOtherText][SettingId{guid::kUsbSubgroup, guid::kUsbSelectiveSuspend}] = Setting{1, 1, 1};
  ASSERT_EQ(PowerWriteACValueIndex(nullptr, &kOther, &kUsbSubgroup, &kSelectiveSuspend, 0), 0u);
  DWORD value = 7;
  ASSERT_EQ(ReadAc(&value), 0u);
  EXPECT_EQ(value, 1u) << "the active scheme keeps its own value";
  ASSERT_EQ(PowerSetActiveScheme(nullptr, &kOther), 0u);
  EXPECT_EQ(power->activeScheme, kOtherText);
  // The 0 written while the scheme was inactive comes into force with its activation.
  EXPECT_EQ(power->AppliedSelectiveSuspend()->ac, 0u);
  GUID* active = nullptr;
  ASSERT_EQ(PowerGetActiveScheme(nullptr, &active), 0u);
  EXPECT_TRUE(*active == kOther);
  LocalFree(active);
}

TEST_F(PowerTest, NamedCallsFailOnceOrAlways) {
  struct Case {
    const char* call;
    std::function<DWORD()> invoke;
  };
  DWORD value = 0;
  const Case cases[] = {
      {"PowerGetActiveScheme",
       [] {
         GUID* g = nullptr;
         DWORD e = PowerGetActiveScheme(nullptr, &g);
         // Runs after a failed call too, where `g` is still null and the release does nothing.
         LocalFree(g);
         return e;
       }},
      {"PowerReadACValue", [&] { return ReadAc(&value); }},
      {"PowerReadDCValue",
       [&] {
         DWORD size = 4;
         return PowerReadDCValue(nullptr, &kBalanced, &kUsbSubgroup, &kSelectiveSuspend, nullptr,
                                 reinterpret_cast<LPBYTE>(&value), &size);
       }},
      {"PowerWriteACValueIndex", [&] { return WriteAc(0); }},
      {"PowerWriteDCValueIndex", [&] { return WriteDc(0); }},
      {"PowerSetActiveScheme", [] { return PowerSetActiveScheme(nullptr, &kBalanced); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Each case starts afresh: the AC write case ends with a stored 0, which would break the next
    // case's check for 1.
    sim::Machine::Reset();
    power = &Power::Get();
    // The third field limits how often the failure strikes. With 1, the first call fails, the
    // second succeeds, and the hit count stays at 1.
    int once = power->InjectFailure(Failure{c.call, ERROR_GEN_FAILURE, 1, ""});
    EXPECT_EQ(c.invoke(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(power->SelectiveSuspend().ac, 1u) << "a failed call changes nothing";
    EXPECT_EQ(power->schemeCopiesOut, 0);
    EXPECT_EQ(c.invoke(), 0u);
    EXPECT_EQ(power->FailureHits(once), 1);

    power->ClearFailures();
    // A limit of 0 means no limit: three calls, three hits.
    int always = power->InjectFailure(Failure{c.call, ERROR_ACCESS_DENIED, 0, ""});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.invoke(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(power->FailureHits(always), 3);

    // A failure aimed at another scheme leaves this one alone.
    power->ClearFailures();
    // The fourth field ties the failure to one scheme. The cases work on the balanced scheme, so
    // this one is never hit.
    power->InjectFailure(Failure{c.call, ERROR_ACCESS_DENIED, 0, kOtherText});
    EXPECT_EQ(c.invoke(), 0u);
  }
}

TEST_F(PowerTest, ExecutionStateIsPerThreadAndEndsWithIt) {
  const EXECUTION_STATE awake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;
  std::thread worker([&] {
    // The return value is the state before the call; a new thread starts with ES_CONTINUOUS alone.
    EXPECT_EQ(SetThreadExecutionState(awake), ES_CONTINUOUS);
    EXPECT_EQ(power->Requested(), es::kSystemRequired | es::kDisplayRequired);
    // Without ES_CONTINUOUS: a one-time reset, the state stays.
    EXPECT_EQ(SetThreadExecutionState(ES_SYSTEM_REQUIRED), awake);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), awake);
    // Requests the state once more, so the thread ends while its request is in force and the check
    // after the join proves that the exit dropped it.
    EXPECT_EQ(SetThreadExecutionState(awake), ES_CONTINUOUS);
  });
  worker.join();
  EXPECT_EQ(power->Requested(), 0u) << "the request ended with its thread";

  // This thread has a state of its own.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
  EXPECT_EQ(power->Requested(), es::kSystemRequired);
  // Refused in turn: user presence combined with ES_CONTINUOUS, away mode without it, and an
  // unknown bit. A return of 0 means failure, and the state stays as it was.
  for (EXECUTION_STATE refused : {ES_USER_PRESENT | ES_CONTINUOUS, ES_AWAYMODE_REQUIRED, EXECUTION_STATE{0x100}})
    EXPECT_EQ(SetThreadExecutionState(refused), 0u) << refused;
  power->InjectFailure(Failure{"SetThreadExecutionState", ERROR_ACCESS_DENIED, 1, ""});
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), 0u);
  EXPECT_EQ(power->Requested(), es::kSystemRequired);
  // Returns the flags set before the injected failure, which shows that the failed call cleared
  // nothing.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  EXPECT_EQ(power->Requested(), 0u);
  // Four calls from the worker and six from this thread: one request, three refused, one injected
  // failure and the final clear.
  EXPECT_EQ(power->With("SetThreadExecutionState").size(), 10u);
}

}  // namespace

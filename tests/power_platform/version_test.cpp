// The version test against the machine's Windows version.
#include <gtest/gtest.h>
#include <sysinfoapi.h>
#include <windows.h>

#include "sim/machine.h"

namespace {

// Checks VerifyVersionInfoW and VerSetConditionMask against a simulated machine whose Windows
// version the tests can set. Wanted fills the version asked for, HoldsFor adds one condition for
// major, minor and service pack, and the call's answer is compared with the expected one. The
// machine must be reset before its version is set, since a reset brings back the default Windows
// 10.
OSVERSIONINFOEXW Wanted(DWORD major, DWORD minor) {
  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  v.dwMajorVersion = major;
  v.dwMinorVersion = minor;
  return v;
}

// Major, minor and service pack, all with one condition: the usual "at least" test.
BOOL HoldsFor(DWORD major, DWORD minor, BYTE condition) {
  OSVERSIONINFOEXW v = Wanted(major, minor);
  // Each call adds one field's condition to the mask it is given. All three are needed, because a
  // field that is compared without a condition is refused as a bad argument. For
  // VER_GREATER_EQUAL, which is 3, the result is 3 + (3 << 3) + (3 << 15) = 0x1801B.
  DWORDLONG mask = VerSetConditionMask(
      VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, condition), VER_MINORVERSION, condition),
      VER_SERVICEPACKMAJOR, condition);
  return VerifyVersionInfoW(&v, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
}

TEST(VersionTest, ComparesTheVersionAsOneNumber) {
  struct Case {
    uint32_t major, minor;  // the machine
    DWORD wantMajor, wantMinor;
    BYTE condition;
    bool holds;
  } cases[] = {
      {6, 1, 6, 2, VER_GREATER_EQUAL, false},   {6, 1, 6, 1, VER_GREATER_EQUAL, true},
      {6, 2, 6, 2, VER_GREATER_EQUAL, true},    {6, 3, 6, 2, VER_GREATER_EQUAL, true},
      {10, 0, 6, 2, VER_GREATER_EQUAL, true},  // a smaller minor number does not matter
      {10, 0, 10, 1, VER_GREATER_EQUAL, false}, {6, 1, 6, 1, VER_EQUAL, true},
      {10, 0, 6, 1, VER_EQUAL, false},          {6, 1, 6, 2, VER_LESS, true},
      {10, 0, 6, 2, VER_LESS, false},           {6, 2, 6, 2, VER_GREATER, false},
  };
  for (const Case& c : cases) {
    sim::Machine::Reset();
    sim::Machine::Get().windows() = sim::WindowsVersion{c.major, c.minor};
    // Cleared so that the error checked below must come from this call and not from an earlier
    // case.
    SetLastError(0);
    EXPECT_EQ(HoldsFor(c.wantMajor, c.wantMinor, c.condition), c.holds ? TRUE : FALSE)
        << c.major << "." << c.minor << " vs " << c.wantMajor << "." << c.wantMinor << " cond " << int(c.condition);
    if (!c.holds) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
    }
  }
}

TEST(VersionTest, DefaultMachineRunsWindows10) {
  sim::Machine::Reset();
  EXPECT_TRUE(HoldsFor(10, 0, VER_EQUAL));
  EXPECT_TRUE(HoldsFor(6, 2, VER_GREATER_EQUAL));
}

TEST(VersionTest, ConditionMaskAndBadArguments) {
  // A condition takes three bits, and the field decides where: minor at bit 0, major at 3, service
  // pack at 15, product type at 21.
  EXPECT_EQ(VerSetConditionMask(0, VER_MINORVERSION, VER_EQUAL), 1u);
  EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), 3u << 3);
  EXPECT_EQ(VerSetConditionMask(0, VER_SERVICEPACKMAJOR, VER_LESS), 4u << 15);
  EXPECT_EQ(VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL), 1u << 21);
  // A condition of 0 adds nothing, so the mask comes back as it was.
  EXPECT_EQ(VerSetConditionMask(0x8, VER_MAJORVERSION, 0), 0x8u);

  sim::Machine::Reset();
  // The default machine satisfies "at least 6.2", so the failures below come from the masks and
  // not from the version.
  OSVERSIONINFOEXW v = Wanted(6, 2);
  DWORDLONG major = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  // An empty type mask names nothing to compare, which is an error and not a match.
  EXPECT_FALSE(VerifyVersionInfoW(&v, 0, major));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
  EXPECT_FALSE(VerifyVersionInfoW(&v, VER_MAJORVERSION | VER_MINORVERSION, major)) << "minor without a condition";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
  // The simulated call does not compare build numbers, even with a proper condition, and says so
  // with an error of its own.
  EXPECT_FALSE(VerifyVersionInfoW(&v, VER_BUILDNUMBER, VerSetConditionMask(0, VER_BUILDNUMBER, VER_EQUAL)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  v.dwPlatformId = VER_PLATFORM_WIN32_NT;
  EXPECT_TRUE(VerifyVersionInfoW(&v, VER_PLATFORMID, VerSetConditionMask(0, VER_PLATFORMID, VER_EQUAL)));
}

}  // namespace

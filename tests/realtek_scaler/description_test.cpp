// A machine described in JSON, as an unmodified host meets it: the dock's hub lists a Realtek
// scaler, the scaler's banks and faults come from the description, and the update through the
// loaded module leaves the image in the bank the scaler named.
#include <gtest/gtest.h>

#include <fstream>

#include "../exports/c_host.h"
#include "scaler_fixture.h"
#include "sim/machine.h"

namespace rtktest {
namespace {

const char* const kDescription = R"({
  "modules": { "zqfwkit": "lib" },
  "usb": {
    "filterDriver": { "installed": true },
    "hostControllers": [{ "devices": [{
      "kind": "zqHub", "name": "monitor", "port": 1, "pid3": 0,
      "chip": { "number": "4796", "version": 50, "formatLevel": "8", "bonding": 105,
                "vendorFormat": "10", "vendor": { "4": "1" } } }] }]
  },
  "zqHubVendor": [{
    "chip": "monitor",
    "i2c": [{ "model": "realtekScaler",
              "banks": [{ "code": "0x0", "userFlag": "0x0F0000", "verifyKey": "0x0F1000", "signature": "0x0F2000" },
                        { "code": "0x100000", "userFlag": "0x1F0000", "verifyKey": "0x1F1000",
                          "signature": "0x1F2000" }],
              "debugSwitch": "123456", "signMs": 500,
              "faults": { "notReady": { "2": 3 } } }]
  }]
})";

TEST(RealtekScalerDescription, TheDescribedMonitorIsUpdatedInItsOtherBank) {
  testsupport::TempDir dir;
  dir.Write("machine.json", kDescription);
  dir.Write("lib/ZQHub.ini", std::string("[ZQHub]\nRetryVendorCommandTimes=0\n[Scaler]\n") + kWpRelease +
                                 "NewDifferBank=1\nRetryDelay=10\nDebugModeSwitch=123456\n");
  const Bytes image = Dense(0x5000, 1);
  {
    std::ofstream out(dir / "lib/scaler.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  sim::Machine::LoadFile(dir / "machine.json");
  const auto scaler = sim::FindRealtekScaler("monitor");
  ASSERT_NE(scaler, nullptr);

  testsupport::Module module("zqfwkit.so");
  ZqExports sdk{};
  ASSERT_EQ(ZqResolveExports(module.handle(), &sdk), 16);
  sdk.InitializeSDK();
  uint64_t count = 0;
  ASSERT_EQ(sdk.DetectUsbHub(&count), 0u);
  ASSERT_EQ(count, 1u);
  UsbHubRecord hub{};
  ASSERT_EQ(sdk.GetUsbHubList(&hub, 1), 0u);
  EXPECT_EQ(sdk.UpdateFw(&hub, 6, u"scaler.bin"), 0u);
  sdk.UninitializeSDK();

  const auto& flash = scaler->flash().bytes();
  EXPECT_EQ(Bytes(flash.begin() + 0x100000, flash.begin() + 0x100000 + image.size()), image);
  EXPECT_EQ(Bytes(flash.begin() + 0x1F0000, flash.begin() + 0x1F0005), (Bytes{0xAA, 0xFF, 0xAA, 0xFF, 0xFF}));
  EXPECT_EQ(scaler->runningBank(), 1u);
  EXPECT_EQ(scaler->debugCommands(), (Bytes{1, 2, 2, 2, 2, 4, 6}));
  EXPECT_FALSE(scaler->debugMode());
}

}  // namespace
}  // namespace rtktest

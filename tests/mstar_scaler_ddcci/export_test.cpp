// Monitor information through the exported functions of the loaded module, on a dock built from
// a machine description: the package version a code-sign hub lists for its scaler, and the part
// number an update asks the monitor for before it chooses the image.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "../exports/host_list.h"
#include "sim/machine.h"
#include "sim/mstar_scaler.h"
#include "sim/usb.h"
#include "test_support.h"

namespace ddccitest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

constexpr uint64_t kScalerItem = 6;  // kind 6, index 0
constexpr const zq_wchar_t* kImage = u"fw\\scaler.bin";
constexpr const char* kPartNumber = "QXPN2799000017";

// The scaler's keys as the monitor holds them; the library's settings name the same bytes.
constexpr const char* kSettings =
    "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80010005\n"
    "[Scaler]\nMStarSerialDebugKey=3C1D5E7F90\nMStarIspKey=A1B2C3D4E5\nMtkTrailerKey=0F1E2D3C4B\n";

// A ZQ4796 monitor hub that lists an MStar/MTK scaler (vendor byte 3), on a bonding that does
// not sign by itself; a code-sign hub when asked (vendor byte 10 and the hub's proof of it); and
// the scaler with the monitor's values.
json Dock(bool codesign, const json& ddcFaults = json::array()) {
  json vendor = {{"3", "1"}};
  if (codesign) vendor["10"] = "1";
  return {{"usb",
           {{"filterDriver", {{"installed", true}}},
            {"hostControllers",
             {{{"highSpeedPorts", 4},
               {"superSpeedPorts", 4},
               {"devices",
                {{{"kind", "zqHub"},
                  {"name", "monitor"},
                  {"port", 2},
                  {"pid", "0x0E47"},
                  {"pid3", "0x0E48"},
                  {"bcdUSB3", "0x0310"},
                  {"chip",
                   {{"number", "4796"},
                    {"version", 50},
                    {"formatLevel", "9"},
                    {"bonding", 105},
                    {"vendor", vendor},
                    {"project", "ZQ_MONITOR_DEMO"}}}}}}}}}}},
          {"zqHubVendor",
           {{{"chip", "monitor"},
             {"codesign", codesign},
             {"i2c",
              {{{"model", "mstarScaler"},
                {"family", "TSUM_G"},
                {"debugKey", "3C1D5E7F90"},
                {"ispKey", "A1B2C3D4E5"},
                {"trailerKey", "0F1E2D3C4B"},
                {"monitor",
                 {{"modelName", "QX-2799"},
                  {"packageVersion", "0x01020304"},
                  {"partNumber", kPartNumber},
                  {"replyLatencyMs", 20}}},
                {"ddcFaults", ddcFaults}}}}}}}};
}

class MonitorExports : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = dir_.path();
    dir_.Write("ZQHub.ini", kSettings);
    fs::create_directories(lib_ / "fw");
    image_ = Pattern(0x1800, 0x31);
    Write(lib_ / "fw" / "scaler.bin", image_);
  }
  void TearDown() override {
    if (module_) sdk_.UninitializeSDK();
  }

  void Load(const json& description) {
    sim::Machine::LoadJson(description);
    testsupport::PlaceModulesIn(lib_);
    scaler_ = sim::FindMStarScaler("monitor");
    ASSERT_NE(scaler_, nullptr);
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
  }

  // InitializeSDK, the one hub, the version it lists for its scaler.
  std::optional<uint32_t> ScalerVersion() {
    sdk_.InitializeSDK();
    const auto entry = exporthost::EntryOfKind(exporthost::ListOneHub(sdk_, hub_), 6);
    return entry ? std::optional<uint32_t>(entry->version) : std::nullopt;
  }

  static size_t Requests(uint8_t bRequest) { return sim::usb::Tree::Get().log().With(bRequest).size(); }

  static Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 11);
    return b;
  }
  static void Write(const fs::path& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  uint32_t Update(std::string& log) {
    sim::usb::Tree::Get().log().Clear();
    scaler_->ClearLogs();
    testing::internal::CaptureStdout();
    const uint32_t result = sdk_.UpdateFw(&hub_, kScalerItem, kImage);
    fflush(stdout);
    log = testing::internal::GetCapturedStdout();
    return result;
  }

  testsupport::TempDir dir_;
  fs::path lib_;
  Bytes image_;
  std::shared_ptr<sim::MStarScaler> scaler_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
};

const std::vector<Bytes> kPackageQuery = {{0xCD, 0x01, 0x06}};

TEST_F(MonitorExports, ACodesignHubListsTheMonitorsPackageVersion) {
  Load(Dock(true));
  EXPECT_EQ(ScalerVersion(), 0x01020304u);
  // Asked once, by the listing.
  EXPECT_EQ(scaler_->DdcRequests(), kPackageQuery);
  EXPECT_EQ(Requests(0x7C), 1u);
}

TEST_F(MonitorExports, AnotherHubAsksTheMonitorNothing) {
  Load(Dock(false));
  EXPECT_EQ(ScalerVersion(), 0xFFFFFFFFu);
  EXPECT_TRUE(scaler_->DdcRequests().empty());
  EXPECT_EQ(Requests(0x7C), 0u);
}

// A monitor that never answers in a frame leaves the version unknown and the listing whole.
TEST_F(MonitorExports, AMonitorWithoutAGoodAnswerListsNoVersion) {
  Load(Dock(true, json::array({{{"kind", "badChecksum"}, {"times", 4}}})));
  const uint64_t start = sim::Machine::Get().clock().NowMs();
  EXPECT_EQ(ScalerVersion(), 0xFFFFFFFFu);
  EXPECT_EQ(scaler_->DdcRequests(), kPackageQuery);
  EXPECT_EQ(Requests(0x7F), 4u);
  EXPECT_GE(sim::Machine::Get().clock().NowMs() - start, 4980u);
}

// With [Scaler] CheckPartNumber the monitor's part number picks the image; one that
// "PartNumber.ini" does not list stops the update before the scaler is entered.
TEST_F(MonitorExports, AnUnlistedPartNumberStopsTheUpdate) {
  dir_.Write("ZQHub.ini", std::string(kSettings) + "CheckPartNumber=1\n");
  dir_.Write("PartNumber.ini", "[QXPN2799000099]\nBinFile=fw\\other.bin\n");
  Load(Dock(false));
  ASSERT_TRUE(ScalerVersion());
  std::string log;
  EXPECT_EQ(Update(log), 2u);
  EXPECT_NE(log.find(std::string(kPartNumber) + " is not found in PartNumber.ini!"), std::string::npos) << log;
  EXPECT_EQ(scaler_->DdcRequests(), std::vector<Bytes>{Bytes({0xC0, 0x99, 0xEE, 0x0F})});
  EXPECT_TRUE(scaler_->SpiCommands().empty());
  EXPECT_EQ(Requests(0x7B), 0u);
}

TEST_F(MonitorExports, AListedPartNumberWritesItsImageWithItsFlags) {
  // No MStar_Scaler: the part number's section names the chip.
  dir_.Write("ZQHub.ini", std::string(kSettings) + "CheckPartNumber=1\n");
  dir_.Write("PartNumber.ini", std::string("[") + kPartNumber +
                                   "]\nBinFile=fw\\pn.bin\nIspStartAddress=0x21000\nFlag1=0x5A\nFlag2=0xA5\n"
                                   "FlagAddress=0x10\nScalerChip=TSUM_G\n");
  const Bytes chosen = Pattern(0x1100, 0x77);
  Write(lib_ / "fw" / "pn.bin", chosen);
  Load(Dock(false));
  ASSERT_TRUE(ScalerVersion());
  std::string log;
  ASSERT_EQ(Update(log), 0u) << log;
  EXPECT_EQ(scaler_->DdcRequests().front(), Bytes({0xC0, 0x99, 0xEE, 0x0F}));

  Bytes expected = chosen;
  expected[0x10] = 0x5A;
  expected[0x11] = 0xA5;
  expected.resize(0x2000, 0xFF);  // the last sector padded
  const Bytes& flash = scaler_->flash().bytes();
  EXPECT_EQ(Bytes(flash.begin() + 0x21000, flash.begin() + 0x23000), expected);
  EXPECT_EQ(flash[0x20FFF], 0xFF);
  EXPECT_EQ(flash[0x23000], 0xFF);
}

}  // namespace
}  // namespace ddccitest

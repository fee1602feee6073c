// Whole updates of the monitor's MStar scaler through the exported functions of the loaded
// module, as a host makes them: the dock's hub seen on its USB 2 half (bcdUSB 0x0210) or its
// USB 3 half (0x0300, 0x0310, 0x0320), pacing the relayed writes or not; the flash read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "mstar_wire.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/mstar_image.h"
#include "sim/mstar_scaler.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace mstartest {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kScalerItem = 6;  // kind 6, index 0
constexpr const zq_wchar_t* kImage = u"fw\\scaler.bin";

struct Dock {
  uint16_t bcdUsb = 0x0210;  // the face the update goes through
  bool paced = false;
  bool codesign = false;
};

class ScalerExports : public ::testing::Test {
 protected:
  void TearDown() override {
    if (sdk_.UninitializeSDK) sdk_.UninitializeSDK();
    fs::current_path(fs::temp_directory_path());
  }

  // The settings, the dock and its monitor, the image file; then the module.
  void Boot(const Dock& dock, sim::MStarScalerConfig config = {}, const std::string& scaler = {}) {
    lib_ = dir_.path();
    // WQWIsp 2: updates go through the hub's SuperSpeed half.
    const std::string wqw = dock.bcdUsb >= 0x0300 ? "WQWIsp=2\n" : "";
    dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n" + wqw +
                                "[Log]\nDebugLevel=0x80010005\n[Scaler]\n"
                                "MStar_Scaler=TSUM_G\nMStarSerialDebugKey=" +
                                KeyText(config.debugKey) + "\nMStarIspKey=" + KeyText(config.ispKey) +
                                "\nMtkTrailerKey=" + KeyText(config.trailerKey) + "\n" + scaler);
    recipe_.size = 3 * 4096 + 100;
    recipe_.version = 0x02030405;
    recipe_.key = config.trailerKey;
    dir_.Write("fw/.keep", "");
    ASSERT_TRUE(sim::WriteMStarImage(lib_ / "fw" / "scaler.bin", recipe_));
    fs::create_directories(dir_ / "host");
    fs::current_path(dir_ / "host");

    sim::Machine::Reset();
    testsupport::PlaceModulesIn(lib_);
    auto& tree = sim::usb::Tree::Get();
    sim::usb::HostControllerOptions controller;
    controller.driverKeyIndex = 0;
    tree.AddHostController(controller);
    sim::usb::HubStringsBuilder strings("4796", 50);
    strings.Bonding(105).FormatLevel('9').VendorFormat("10").Vendor(3, '1').Firmware("1.02.03", "FW-BUILD-0042",
                                                                                     "ZQ-RELEASE-A");
    if (dock.paced) strings.Vendor(19, 0x04);
    if (dock.codesign) strings.Vendor(10, '1');
    sim::usb::ZqHubOptions options;
    options.name = "dock";
    options.strings = strings.Build();
    if (dock.bcdUsb < 0x0300) {
      options.pid3 = 0;
    } else {
      options.bcdUSB3 = dock.bcdUsb;
    }
    chip_ = &sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
    sim::HubVendorConfig hub;
    hub.codesign = dock.codesign;
    vendor_ = &sim::AttachHubVendor(*chip_, hub);
    scaler_ = sim::AttachMStarScaler(*vendor_, config);
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
    sdk_.InitializeSDK();
    Detect(dock.bcdUsb);
  }

  // The hub record whose face has this bcdUSB.
  void Detect(uint16_t bcdUsb) {
    hub_ = {};
    uint64_t count = 0;
    ASSERT_EQ(sdk_.DetectUsbHub(&count), 0u);
    std::vector<UsbHubRecord> hubs(count);
    ASSERT_EQ(sdk_.GetUsbHubList(hubs.data(), count), 0u);
    for (const auto& h : hubs)
      if ((h.deviceDescriptor[2] | h.deviceDescriptor[3] << 8) == bcdUsb) hub_ = h;
    ASSERT_NE(hub_.handle, nullptr) << "no hub face with bcdUSB " << std::hex << bcdUsb;
  }

  uint32_t Update(std::string& log) {
    sim::usb::Tree::Get().log().Clear();
    testing::internal::CaptureStdout();
    const uint32_t result = sdk_.UpdateFw(&hub_, kScalerItem, kImage);
    fflush(stdout);
    log = testing::internal::GetCapturedStdout();
    return result;
  }

  std::vector<uint8_t> Written() const {
    std::vector<uint8_t> expected = sim::BuildMStarImage(recipe_);
    expected.resize(4 * 4096, 0xFF);
    return expected;
  }
  std::vector<uint8_t> Flash(size_t length) const {
    const auto& bytes = scaler_->flash().bytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + length);
  }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& line : RelayLines(chip_->name())) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  testsupport::TempDir dir_;
  fs::path lib_;
  sim::MStarImageRecipe recipe_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<sim::MStarScaler> scaler_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
};

TEST_F(ScalerExports, UpdateFwWritesTheImageInTheFormOfTheHub) {
  const struct {
    Dock dock;
    bool large;
  } cases[] = {
      {{0x0210, false}, false}, {{0x0300, false}, false}, {{0x0310, false}, true}, {{0x0320, false}, true},
      {{0x0210, true}, false},  {{0x0300, true}, false},  {{0x0310, true}, true},  {{0x0320, true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.dock.bcdUsb << (c.dock.paced ? " paced" : ""));
    if (sdk_.UninitializeSDK) sdk_.UninitializeSDK();
    module_.reset();
    Boot(c.dock);
    std::string log;
    ASSERT_EQ(Update(log), 0u) << log;
    EXPECT_EQ(Flash(4 * 4096), Written());
    // 16 large page programs a sector, or 16 runs of five pieces.
    EXPECT_EQ(Count("P "), c.large ? 64u : 0u);
    EXPECT_EQ(Count("W10 10 02"), c.large ? 0u : 64u);
    EXPECT_EQ(Count("WD0 "), c.large ? 0u : 64u);
    // Read back (a read command a sector) only where the hub does not pace the writes.
    EXPECT_EQ(Count("W0 10 03"), c.dock.paced ? 0u : 4u);
    EXPECT_EQ(scaler_->ispExits(), 1);
  }
}

// On a code-sign hub the scaler's version is the monitor's package version, which the monitor
// takes from the trailer of what was written once it leaves ISP mode.
TEST_F(ScalerExports, ACodeSignHubReportsTheWrittenTrailersVersion) {
  sim::MStarScalerConfig config;
  config.monitor.trailerAddress = 3 * 4096 + 100 - 256;
  config.monitor.packageVersion = 0x01000000;
  Boot({0x0320, false, true}, config);
  std::string log;
  ASSERT_EQ(Update(log), 0u) << log;
  EXPECT_EQ(Flash(4 * 4096), Written());
  Detect(0x0320);
  uint64_t count = 0;
  ASSERT_EQ(sdk_.QueryUsbHubFwCount(&hub_, &count), 0u);
  std::vector<FwVersionEntry> entries(count);
  ASSERT_EQ(sdk_.GetUsbHubFwVersion(&hub_, entries.data(), count), 0u);
  bool found = false;
  for (const auto& e : entries) {
    if (e.kind != 6) continue;
    found = true;
    EXPECT_EQ(e.version, 0x02030405u);
  }
  EXPECT_TRUE(found);
}

TEST_F(ScalerExports, FaultsFailTheExportWithTheirCodeInTheLog) {
  using Kind = sim::MStarScaler::FaultKind;
  const struct {
    const char* name;
    std::function<void(sim::MStarScalerConfig&)> configure;
    std::function<void(sim::MStarScaler&)> inject;
    std::string scaler;
    const char* line;
    bool untouched = false;  // refused before the first erase
  } cases[] = {
      {"erase", nullptr, [](auto& s) { s.Inject(Kind::NakErase); }, "", "fail!(0xe0002009)"},
      {"piece", nullptr, [](auto& s) { s.Inject(Kind::NakProgram, sim::MStarScaler::kForever, 0x2000); }, "",
       "fail!(0xe000200b)"},
      {"mismatch", nullptr, [](auto& s) { s.Inject(Kind::CorruptProgram); }, "", "fail!(0xe000200a)"},
      {"read-back", nullptr, [](auto& s) { s.Inject(Kind::NakRead, 1, 0x1000); }, "", "fail!(0xe0002008)"},
      {"no flash id", [](auto& c) { c.jedecId = 0xFFFFFF; }, nullptr, "", "Update Scaler firmware failed(0xe00000f6).",
       true},
      {"isp key", nullptr, [](auto& s) { s.Inject(Kind::RefuseIspKey); }, "", "failed!(0xe00000f6)", true},
      {"chip name", nullptr, nullptr, "MStar_Scaler=tsum_g\n", "Cannot get Scaler chip type!", true},
      {"too far", nullptr, nullptr, "StartOffset=0xFFE000\n", "failed!(0xe0002010)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (sdk_.UninitializeSDK) sdk_.UninitializeSDK();
    module_.reset();
    sim::MStarScalerConfig config;
    if (c.configure) c.configure(config);
    Boot({0x0210, false}, config, c.scaler);
    if (c.inject) c.inject(*scaler_);
    const auto before = Flash(0x10000);
    std::string log;
    EXPECT_EQ(Update(log), 2u);
    EXPECT_NE(log.find(c.line), std::string::npos) << c.line << "\n" << log;
    EXPECT_NE(Flash(4 * 4096), Written());
    if (c.untouched) {
      EXPECT_EQ(scaler_->flash().counters().erases, 0u);
      EXPECT_EQ(Flash(0x10000), before);
    }
  }
}

}  // namespace
}  // namespace mstartest

// The Nuvoton MCU update through the exported functions of the loaded module against the
// simulated MCU: the dock's hub announces it, UpdateFw of its item rewrites the APROM behind
// the relay, and a new discovery reads the image's version back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "../exports/host_list.h"
#include "nuvoton_fixture.h"
#include "sim/nuvoton_image.h"

namespace nuvotontest {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMcuItem = 7;  // kind 7, index 0
constexpr const zq_wchar_t* kImage = u"fw\\mcu.bin";
constexpr size_t kAprom = 0x8000;

class NuvotonExports : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = dir_.path();
    dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80010005\n");
    UseImage(sim::BuildNuvotonAprom({0x42, 1000, 7}));
    dock_ = FreshDock(lib_, true, kAprom);
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
  }
  void TearDown() override { sdk_.UninitializeSDK(); }

  void UseImage(std::vector<uint8_t> image) {
    image_ = std::move(image);
    mcutest::WriteBytes(lib_ / "fw" / "mcu.bin", image_);
  }

  // InitializeSDK, the one hub and its MCU item.
  std::optional<FwVersionEntry> Detect() {
    sdk_.InitializeSDK();
    return exporthost::EntryOfKind(exporthost::ListOneHub(sdk_, hub_), 7);
  }

  uint32_t Update(std::string& printed) {
    sim::usb::Tree::Get().log().Clear();
    testing::internal::CaptureStdout();
    const uint32_t result = sdk_.UpdateFw(&hub_, kMcuItem, kImage);
    fflush(stdout);
    printed = testing::internal::GetCapturedStdout();
    return result;
  }

  // The APROM holds the image, erased beyond.
  bool HoldsImage() const {
    std::vector<uint8_t> expected = image_;
    expected.resize(kAprom, 0xFF);
    return dock_.mcu->Aprom() == expected;
  }

  // After a fault: back on the bus, powered, faults gone, a fresh SDK.
  void Recover() {
    sim::usb::Tree::Get().ClearFaults();
    dock_.mcu->ClearFaults();
    if (!dock_.mcu->powered()) dock_.mcu->PowerOn();
    if (!dock_.chip->usb2().present()) sim::usb::Tree::Get().Plug(*dock_.chip);
    sdk_.UninitializeSDK();
  }

  testsupport::TempDir dir_;
  fs::path lib_;
  std::vector<uint8_t> image_;
  Dock dock_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
};

TEST_F(NuvotonExports, UpdateFwRewritesTheApromAndANewDiscoveryReadsItsVersion) {
  for (size_t size : {size_t{1000}, size_t{32 * 1024}}) {
    UseImage(sim::BuildNuvotonAprom({static_cast<uint8_t>(0x40 + size % 7), size, 7}));
    const auto before = Detect();
    ASSERT_TRUE(before);
    std::string printed;
    ASSERT_EQ(Update(printed), 0u) << printed;
    EXPECT_EQ(WithoutReplies(RelayRequests()), UpdateWire(image_));
    EXPECT_TRUE(HoldsImage());
    EXPECT_EQ(dock_.mcu->updateLength(), size);
    EXPECT_FALSE(sim::NuvotonRelayOn(*sim::FindHubVendor(kHubName)));
    EXPECT_NE(printed.find("\r100% \n"), std::string::npos) << printed;

    sdk_.UninitializeSDK();
    const auto after = Detect();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->version, image_[kVersionOffset]);
    EXPECT_NE(after->version, before->version);
    sdk_.UninitializeSDK();
  }
}

TEST_F(NuvotonExports, AnEmptyImageFailsWithoutARequestToTheMcu) {
  dock_.mcu->LoadAprom(0, image_);
  UseImage({});
  ASSERT_TRUE(Detect());
  dock_.mcu->ClearPackets();
  std::string printed;
  EXPECT_EQ(Update(printed), 2u);
  EXPECT_TRUE(RelayRequests().empty());
  EXPECT_TRUE(dock_.mcu->Packets().empty());
  EXPECT_EQ(dock_.mcu->erases(), 0);
  EXPECT_EQ(dock_.mcu->Aprom()[kVersionOffset], 0x42);
}

// A fault in the middle of an update: the export fails with the failing step in the log, and
// a re-run once the fault is gone completes the APROM.
struct FaultRow {
  const char* name;
  std::function<void(Dock&)> inject;
  std::string line;
};

const FaultRow kFaults[] = {
    {"CommandStalls",
     [](Dock&) { sim::usb::Tree::Get().InjectFault(mcutest::RequestFault(sim::usb::Fault::Action::Stall, 0xB4, 4)); },
     "zqi::NuvotonMcuCtrl::__SendCommand() ln:"},
    {"ReplyStalls",
     [](Dock&) { sim::usb::Tree::Get().InjectFault(mcutest::RequestFault(sim::usb::Fault::Action::Stall, 0xB5, 2)); },
     "zqi::NuvotonMcuCtrl::__ReadReply() ln:"},
    {"RelayRefused",
     [](Dock&) { sim::usb::Tree::Get().InjectFault(mcutest::RequestFault(sim::usb::Fault::Action::Stall, 0xB6, 1)); },
     "zqi::NuvotonMcuCtrl::__SetRelayMode() ln:"},
    {"McuNacks", [](Dock& dock) { dock.mcu->NackAfter(5, 1); }, "zqi::NuvotonMcuCtrl::_UpdateAprom() ln:"},
    {"EraseNeverEnds", [](Dock& dock) { dock.mcu->NeverReady(); }, "zqi::NuvotonMcuCtrl::__ReadReply() ln:"},
    {"BadChecksum", [](Dock& dock) { dock.mcu->BadRepliesAfter(3, sim::NuvotonMcu::ReplyFault::Checksum, 1); },
     "zqi::NuvotonMcuCtrl::__SendRwCommandAndCheckValid() ln:"},
    {"BadNumber", [](Dock& dock) { dock.mcu->BadRepliesAfter(1, sim::NuvotonMcu::ReplyFault::Number, 1); },
     "failed!(0xe0002006)"},
    {"PowerLoss", [](Dock& dock) { dock.mcu->PowerLossAfter(500); }, "zqi::NuvotonMcuCtrl::Isp() ln:"},
    {"Unplugged",
     [](Dock&) { sim::usb::Tree::Get().InjectFault(mcutest::RequestFault(sim::usb::Fault::Action::Unplug, 0xB4, 7)); },
     "zqi::NuvotonMcuCtrl::_UpdateAprom() ln:"},
};

class NuvotonExportFaults : public NuvotonExports, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(NuvotonExportFaults, FailTheUpdateAndARerunCompletesIt) {
  ASSERT_TRUE(Detect());
  GetParam().inject(dock_);
  std::string printed;
  EXPECT_EQ(Update(printed), 2u);
  EXPECT_NE(printed.find(GetParam().line), std::string::npos) << GetParam().line << "\n" << printed;
  EXPECT_NE(printed.find("zqi::NuvotonMcuCtrl::Isp() ln:"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("\r100% \n"), std::string::npos);
  EXPECT_FALSE(HoldsImage());

  Recover();
  ASSERT_TRUE(Detect());
  ASSERT_EQ(Update(printed), 0u) << printed;
  EXPECT_TRUE(HoldsImage());
}

INSTANTIATE_TEST_SUITE_P(Faults, NuvotonExportFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The dock unplugged before one transfer of the update (request, nth of its kind): a re-run
// after it is back completes the APROM.
struct Cut {
  uint8_t request;
  int nth;
};

class NuvotonExportCuts : public NuvotonExports, public ::testing::WithParamInterface<Cut> {};

TEST_P(NuvotonExportCuts, AreCompletedByARerun) {
  ASSERT_TRUE(Detect());
  const int id = sim::usb::Tree::Get().InjectFault(
      mcutest::RequestFault(sim::usb::Fault::Action::Unplug, GetParam().request, GetParam().nth));
  std::string printed;
  EXPECT_EQ(Update(printed), 2u);
  EXPECT_EQ(sim::usb::Tree::Get().FaultHits(id), 1);

  Recover();
  ASSERT_TRUE(Detect());
  ASSERT_EQ(Update(printed), 0u) << printed;
  EXPECT_TRUE(HoldsImage());
}

// 1000 bytes: 17 continuations, so 19 commands and replies.
INSTANTIATE_TEST_SUITE_P(Cuts, NuvotonExportCuts,
                         ::testing::Values(Cut{0xB6, 1}, Cut{0xB4, 1}, Cut{0xB5, 2}, Cut{0xB4, 3}, Cut{0xB5, 9},
                                           Cut{0xB4, 19}, Cut{0xB5, 19}, Cut{0xB6, 2}),
                         [](const auto& info) {
                           return "Request" + std::to_string(info.param.request) + "Nth" +
                                  std::to_string(info.param.nth);
                         });

}  // namespace
}  // namespace nuvotontest

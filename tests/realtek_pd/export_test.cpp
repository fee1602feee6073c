// The Realtek PD behind a dock's hub through the exported functions of the loaded module: the
// listed version, the update of the bank that does not run, the version after a power cycle,
// injected faults, and updates cut at every k-th packet.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "../exports/host_list.h"
#include "pd_dock.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/realtek_pd.h"
#include "sim/realtek_pd_image.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace rtkpdtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kPdItem = 3;  // kind 3, index 0: the hub lists no other external PD
constexpr const zq_wchar_t* kImage = u"fw\\pd.bin";

// 258 -> 0x258: the library shows the two version bytes as a decimal number in BCD.
uint32_t Shown(uint16_t version) {
  uint32_t bcd = 0;
  for (int shift = 0; version != 0; shift += 4, version /= 10) bcd |= uint32_t(version % 10) << shift;
  return bcd;
}

class PdExports : public ::testing::Test {
 protected:
  void Boot(uint8_t mcm, uint16_t version = 0x0102) {
    lib_ = dir_.path();
    dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80010005\n");
    sim::Machine::Reset();
    testsupport::PlaceModulesIn(lib_);
    sim::usb::Tree& tree = sim::usb::Tree::Get();
    sim::usb::HostControllerOptions controller;
    controller.driverKeyIndex = 0;
    tree.AddHostController(controller);
    vendor_ = &AddPdDock();
    sim::RealtekPdConfig config;
    config.mcm = mcm;
    pd_ = AttachRunningPd(*vendor_, config, {.version = version, .seed = 5});
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
    sdk_.InitializeSDK();
  }
  void TearDown() override {
    if (sdk_.UninitializeSDK) sdk_.UninitializeSDK();
  }

  // The PD's entry as the host lists it.
  std::optional<FwVersionEntry> Detect() { return exporthost::EntryOfKind(exporthost::ListOneHub(sdk_, hub_), 3); }
  Bytes WriteImage(uint16_t version, size_t size = 0x20000) {
    Bytes image = sim::BuildRealtekPdImage({.version = version, .size = size, .seed = 9});
    fs::create_directories(lib_ / "fw");
    std::ofstream(lib_ / "fw" / "pd.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    return image;
  }
  uint32_t Update(std::string* log = nullptr) {
    testing::internal::CaptureStdout();
    const uint32_t result = sdk_.UpdateFw(&hub_, kPdItem, kImage);
    const std::string text = testing::internal::GetCapturedStdout();
    if (log) *log = text;
    return result;
  }

  // After a failed update to 0x0103: the PD powers up running a valid bank (the new one only
  // when `mayRunNew`, the image having been written whole), and the update run again completes.
  void PowerUpAndRerun(bool mayRunNew) {
    pd_->ClearFaults();
    sim::usb::Tree::Get().ClearFaults();
    pd_->PowerCycle();
    ASSERT_TRUE(pd_->runningBank());
    if (mayRunNew)
      EXPECT_TRUE(pd_->runningVersion() == 0x0102 || pd_->runningVersion() == 0x0103);
    else
      EXPECT_EQ(pd_->runningVersion(), 0x0102);
    // When the new firmware runs, the re-run brings a newer one to the bank left over.
    const uint16_t next = pd_->runningVersion() == 0x0103 ? 0x0104 : 0x0103;
    WriteImage(next);
    ASSERT_TRUE(Detect());
    std::string log;
    ASSERT_EQ(Update(&log), 0u) << log;
    pd_->PowerCycle();
    EXPECT_EQ(pd_->runningVersion(), next);
  }

  testsupport::TempDir dir_;
  fs::path lib_;
  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<sim::RealtekPd> pd_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
};

class PdUpdate : public PdExports, public ::testing::WithParamInterface<std::tuple<uint8_t, size_t>> {};

TEST_P(PdUpdate, TheSpareBankTakesTheImageAndRunsAfterAPowerCycle) {
  const auto [mcm, size] = GetParam();
  Boot(mcm);
  const auto before = Detect();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->version, Shown(0x0102));
  const Bytes old = pd_->Bank(1);

  const Bytes image = WriteImage(0x0103, size);
  std::string log;
  ASSERT_EQ(Update(&log), 0u) << log;
  const Bytes bank = pd_->Bank(2);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bank.begin()));
  EXPECT_TRUE(std::all_of(bank.begin() + image.size(), bank.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(pd_->Bank(1), old);  // the bank that runs is not touched
  EXPECT_EQ(pd_->erases(2), 1);
  EXPECT_EQ(pd_->validations(), mcm == 1 ? 1 : 0);

  pd_->PowerCycle();
  EXPECT_EQ(pd_->runningBank(), 2);
  EXPECT_EQ(pd_->runningVersion(), 0x0103);
  const auto after = Detect();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->version, Shown(0x0103));

  // The next update goes to bank 1, the one that no longer runs.
  WriteImage(0x0104, size);
  ASSERT_EQ(Update(&log), 0u) << log;
  pd_->PowerCycle();
  EXPECT_EQ(pd_->runningBank(), 1);
  EXPECT_EQ(pd_->runningVersion(), 0x0104);
}

INSTANTIATE_TEST_SUITE_P(MCMAndSize, PdUpdate,
                         ::testing::Combine(::testing::Values(uint8_t{0}, uint8_t{1}),
                                            ::testing::Values(size_t{0x8000}, size_t{0x20000})));

// An empty image and one above a bank are refused before anything reaches the PD.
class PdRefusedImage : public PdExports, public ::testing::WithParamInterface<std::tuple<uint8_t, size_t>> {};

TEST_P(PdRefusedImage, SendsNothing) {
  const auto [mcm, size] = GetParam();
  Boot(mcm);
  ASSERT_TRUE(Detect());
  fs::create_directories(lib_ / "fw");
  const Bytes bytes(size, 0x5A);
  std::ofstream(lib_ / "fw" / "pd.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  pd_->ClearPackets();
  std::string log;
  EXPECT_EQ(Update(&log), 2u) << log;
  EXPECT_TRUE(pd_->Packets().empty());
  EXPECT_EQ(pd_->erases(2), 0);
  EXPECT_EQ(pd_->validations(), 0);
}

INSTANTIATE_TEST_SUITE_P(MCMAndSize, PdRefusedImage,
                         ::testing::Combine(::testing::Values(uint8_t{0}, uint8_t{1}),
                                            ::testing::Values(size_t{0}, size_t{0x20001})));

// Faults on the PD's side: the update fails (the export gives 2), the running bank stays the one
// that runs after a power cycle, and the same update run again completes.
struct FaultRow {
  const char* name;
  uint8_t mcm;
  std::function<void(sim::RealtekPd&)> inject;
  bool whole;  // the image was written whole before the fault: its valid bank may run then
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class PdFault : public PdExports, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(PdFault, NothingReportsSuccessAndAFirmwareRuns) {
  const FaultRow& row = GetParam();
  Boot(row.mcm);
  ASSERT_TRUE(Detect());
  WriteImage(0x0103);
  row.inject(*pd_);
  std::string log;
  EXPECT_EQ(Update(&log), 2u) << log;
  PowerUpAndRerun(row.whole);
}

// The hub's k-th bridge write fails with a Windows error before it reaches the PD.
auto FailBridgeWrite(int k) {
  return [k](sim::RealtekPd&) {
    sim::usb::Fault fault;
    fault.action = sim::usb::Fault::Action::Fail;
    fault.bRequest = 0xB5;
    fault.nth = k;
    sim::usb::Tree::Get().InjectFault(fault);
  };
}

const FaultRow kFaults[] = {
    {"TransferFailsAtPacket1", 0, FailBridgeWrite(1), false},
    {"TransferFailsAtPacket600", 0, FailBridgeWrite(600), false},
    {"TransferFailsInReadBack", 0, FailBridgeWrite(4600), true},
    {"TransferFailsMcm1", 1, FailBridgeWrite(3000), false},
    {"NackAtPacket1", 0, [](sim::RealtekPd& pd) { pd.NackAfter(0, 1); }, false},
    {"NackAtPacket5", 0, [](sim::RealtekPd& pd) { pd.NackAfter(4, 1); }, false},
    {"NackAtPacket900", 0, [](sim::RealtekPd& pd) { pd.NackAfter(899, 1); }, false},
    {"NackInReadBack", 0, [](sim::RealtekPd& pd) { pd.NackAfter(4600, 1); }, true},
    {"NackMcm1", 1, [](sim::RealtekPd& pd) { pd.NackAfter(700, 1); }, false},
    {"CorruptReadBack", 0, [](sim::RealtekPd& pd) { pd.CorruptReads(1); }, true},
    {"VerifyNeverReady", 1,
     [](sim::RealtekPd& pd) {
       pd.InjectStatus({2, uint8_t{0x16}, 0, sim::RealtekPd::kForever});
     },
     true},
    {"BusyAfterErase", 0,
     [](sim::RealtekPd& pd) {
       pd.InjectStatus({2, uint8_t{0x03}, 0, 9});
     },
     false},
    {"BusyAfterFirstWrite", 1,
     [](sim::RealtekPd& pd) {
       pd.InjectStatus({2, uint8_t{0x13}, 0, 9});
     },
     false},
    {"RefusedValidation", 1,
     [](sim::RealtekPd& pd) {
       pd.InjectStatus({3, uint8_t{0x16}, 0, 1});
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Injected, PdFault, ::testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// Updates cut at every k-th step, by a power loss of the PD after k steps of programmed bytes
// (the bank keeps what was programmed) or by the hub leaving the bus at its k-th control
// transfer: the PD powers up running a valid bank every time, and the update run again
// completes.
enum class Cut { kPowerLoss, kUnplug };
constexpr size_t kCutStep = 0x2000;  // programmed bytes between power-loss cuts
constexpr int kCuts = 16;

class PdCut : public PdExports, public ::testing::WithParamInterface<std::tuple<uint8_t, Cut, int>> {};

TEST_P(PdCut, ThePdRunsAndTheRerunCompletes) {
  const auto [mcm, cut, k] = GetParam();
  Boot(mcm);
  ASSERT_TRUE(Detect());
  WriteImage(0x0103);
  if (cut == Cut::kPowerLoss) {
    pd_->LosePowerAfter(static_cast<uint64_t>(k) * kCutStep);
  } else {
    // Spread over the update's transfers: about 21,700 with MCM 0, 9,000 with MCM 1.
    sim::usb::Fault unplug;
    unplug.action = sim::usb::Fault::Action::Unplug;
    unplug.device = "dock";
    unplug.nth = 1 + k * (mcm == 0 ? 1350 : 560);
    sim::usb::Tree::Get().InjectFault(unplug);
  }
  std::string log;
  EXPECT_EQ(Update(&log), 2u) << log;
  if (cut == Cut::kUnplug) {
    sim::usb::Tree::Get().ClearFaults();
    sim::usb::Tree::Get().Plug(vendor_->chip());
    vendor_->PowerCycle();
    sim::Machine::Get().clock().Advance(vendor_->config().absentMs);
  }
  // A power loss always falls inside the writes; an unplug may cut the MCM 0 read-back, after
  // the image is whole in its bank.
  PowerUpAndRerun(cut == Cut::kUnplug);
}

INSTANTIATE_TEST_SUITE_P(Campaign, PdCut,
                         ::testing::Combine(::testing::Values(uint8_t{0}, uint8_t{1}),
                                            ::testing::Values(Cut::kPowerLoss, Cut::kUnplug),
                                            ::testing::Range(0, kCuts)),
                         [](const testing::TestParamInfo<std::tuple<uint8_t, Cut, int>>& info) {
                           return "Mcm" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == Cut::kPowerLoss ? "PowerLoss" : "Unplug") +
                                  std::to_string(std::get<2>(info.param));
                         });

}  // namespace
}  // namespace rtkpdtest

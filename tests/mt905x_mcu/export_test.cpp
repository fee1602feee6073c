// The MT905x update through the exported functions of the loaded module against the simulated
// MCU behind the dock's hub, over the filter driver and over HID: the MCU's flash read back
// (the image from 0x200000, the boot code below it untouched), the console lines, injected
// faults ending in export result 2, and updates cut short that a re-run completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "../exports/host_list.h"
#include "../mcu_script/mcu_script_fixture.h"
#include "foundation/error_codes.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/mt905x_mcu.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace mt905xtest {
namespace {

namespace fs = std::filesystem;
using sim::Mt905xMcu;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMcuItem = 7;  // kind 7, index 0
constexpr const zq_wchar_t* kImage = u"fw\\mcu.bin";
constexpr uint32_t kBase = Mt905xMcu::kImageAddress;
constexpr size_t kImageSize = 3 * 4096 + 100;  // three whole blocks and a partial one
// The dock's own key, in the settings and in the chip (not the built-in one).
constexpr sim::MStarKey kKey = {0x6D, 0x74, 0x39, 0x30, 0x35};

std::string CodeText(uint32_t code) {
  char text[32];
  std::snprintf(text, sizeof(text), "failed!(%#x)", code);
  return text;
}

struct Printed {
  std::string out, err;
};

class Mt905xExports : public ::testing::Test {
 protected:
  void TearDown() override {
    if (sdk_.UninitializeSDK) sdk_.UninitializeSDK();
  }

  void Boot(bool hid) {
    hid_ = hid;
    lib_ = dir_.path();
    dir_.Write("ZQHub.ini",
               "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80010005\n[MCU]\nMT905xIspKey=6D74393035\n");
    image_ = mcutest::Pattern(kImageSize, 0x21);
    mcutest::WriteBytes(lib_ / "fw" / "mcu.bin", image_);
    // Vendor byte 3 at 3 lists the MT905x; byte 19 bit 2 has the hub pace relayed programs.
    chip_ = &mcutest::FreshDockHub(
        lib_,
        [hid](sim::usb::HubStringsBuilder& strings) {
          strings.Vendor(3, '3').Vendor(19, 0x04);
          if (hid) strings.Vendor(15, '1');
        },
        hid);
    sim::Mt905xMcuConfig config;
    config.ispKey = kKey;
    mcu_ = sim::AttachMt905xMcu(sim::AttachHubVendor(*chip_), config);
    // An older image where the update goes: the erase has to run.
    mcu_->flash().Load(kBase, Bytes(0x5000, 0x00));
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
  }

  // InitializeSDK, the one hub and its MCU item.
  std::optional<FwVersionEntry> Detect() {
    sdk_.InitializeSDK();
    return exporthost::EntryOfKind(exporthost::ListOneHub(sdk_, hub_), 7);
  }

  uint32_t Update() {
    sim::usb::Tree::Get().log().Clear();
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const uint32_t result = sdk_.UpdateFw(&hub_, kMcuItem, kImage);
    std::fflush(stdout);
    printed_.out = testing::internal::GetCapturedStdout();
    printed_.err = testing::internal::GetCapturedStderr();
    return result;
  }

  bool BootIntact() const {
    const Bytes boot = mcu_->BootCode();
    return boot.size() == kBase && std::equal(boot.begin(), boot.end(), mcu_->flash().bytes().begin());
  }
  // The image from 0x200000, the rest of its last sector erased, the boot code untouched.
  bool HoldsImage() const {
    Bytes expected = image_;
    expected.resize(4 * 4096, 0xFF);
    return BootIntact() && std::equal(expected.begin(), expected.end(), mcu_->flash().bytes().begin() + kBase);
  }

  // After a fault: faults gone, the MCU powered, the dock back on the bus, a fresh SDK.
  void Recover() {
    sim::usb::Tree::Get().ClearFaults();
    mcu_->ClearFaults();
    mcu_->flash().ClearFaults();
    // A flash stuck busy or off comes back only through a power cycle.
    if (!mcu_->flash().powered() || mcu_->flash().Busy(sim::Machine::Get().clock().NowUs())) mcu_->PowerCycle();
    if (!chip_->usb2().present()) sim::usb::Tree::Get().Plug(*chip_);
    sdk_.UninitializeSDK();
  }

  // The dock's vendor requests since the log was cleared, every one over the expected transport.
  size_t VendorTransfers() const {
    const auto expected = hid_ ? sim::usb::Transport::Hid : sim::usb::Transport::Filter;
    size_t count = 0;
    for (const auto& r : sim::usb::Tree::Get().log().transfers) {
      if (r.chip != mcutest::kHubName || r.setup.Type() != 2) continue;
      EXPECT_EQ(r.transport, expected) << int(r.setup.bRequest);
      ++count;
    }
    return count;
  }

  testsupport::TempDir dir_;
  fs::path lib_;
  bool hid_ = false;
  Bytes image_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  std::shared_ptr<Mt905xMcu> mcu_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
  Printed printed_;
};

class Mt905xTransports : public Mt905xExports, public ::testing::WithParamInterface<bool> {};

std::vector<uint64_t> g_progress;
void OnProgress(void*, uint64_t percent) { g_progress.push_back(percent); }

TEST_P(Mt905xTransports, UpdateFwWritesTheImageAboveTheBootCodeAndPrintsItsSteps) {
  Boot(GetParam());
  const auto before = Detect();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->index, 0u);
  EXPECT_EQ(before->version, 0xFFFFFFFFu) << "no version is read from the MCU";
  ASSERT_EQ(sdk_.SetProgressCallback(nullptr, OnProgress), 0u);
  mcu_->flash().ResetCounters();

  ASSERT_EQ(Update(), 0u) << printed_.out << printed_.err;
  EXPECT_TRUE(HoldsImage());
  EXPECT_EQ(mcu_->flash().counters().erases, 4u);
  EXPECT_EQ(mcu_->flash().counters().programs, 64u);
  EXPECT_FALSE(mcu_->inIsp());
  EXPECT_EQ(mcu_->ispExits(), 1);
  // Entry and id 6; per sector the erase's 10 commands and six status polls of 4 (one after
  // the status write, five over the 45 ms erase), a write enable, 16 pages of five pieces and
  // the end, a read-back of 67; the exit.
  EXPECT_EQ(VendorTransfers(), 6 + 4 * ((10 + 6 * 4) + (2 + 16 * 5 + 1) + 67) + 1u);
  ASSERT_FALSE(g_progress.empty());
  EXPECT_EQ(g_progress, std::vector<uint64_t>{100}) << "the end of the run";

  for (const char* line :
       {"\r[MT9052] Erase flash sector---- 0/4(0%).", "\r[MT9052] Erase flash sector---- 3/4(75%).\n",
        "\r[MT9052] Write Data----4096/12388(33%).", "\r[MT9052] Write Data----12288/12388(99%).",
        "\r[MT9052] Write Data----12388/12388(100%).\n", "\r[MT9052] Verify Data----12388/12388(100%).\n"})
    EXPECT_NE(printed_.out.find(line), std::string::npos) << line << "\n" << printed_.out;
  EXPECT_EQ(printed_.out.find("Invalid Flash ID"), std::string::npos);
  EXPECT_EQ(printed_.err, "");

  sdk_.UninitializeSDK();
  const auto after = Detect();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->version, 0xFFFFFFFFu);
  EXPECT_TRUE(HoldsImage()) << "discovery writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Transports, Mt905xTransports, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Hid" : "Filter"; });

// A fault in the middle of an update: the controller's code in the log, the step's own lines,
// export result 2; a re-run once the fault is gone completes the image.
struct FaultRow {
  const char* name;
  std::function<void(Mt905xMcu&)> inject;
  uint32_t code;
  std::string err;  // the failure's line on standard error ("" when it has none)
  bool leftIsp;     // the verify step ran, reported the end of the run and ended ISP mode
};

const FaultRow kFaults[] = {
    {"RefusedKey", [](Mt905xMcu& m) { m.Inject(Mt905xMcu::FaultKind::RefuseIspKey); }, zqi::ZQ_ERR_SCALER_UPDATE, "",
     false},
    {"IspOnStalls",
     [](Mt905xMcu&) {
       sim::usb::Tree::Get().InjectFault(mcutest::RequestFault(sim::usb::Fault::Action::Stall, 0x7A, 1));
     },
     zqi::ZQ_ERR_SCALER_UPDATE, "", false},
    {"IdReadStalls",
     [](Mt905xMcu&) {
       sim::usb::Tree::Get().InjectFault(mcutest::RequestFault(sim::usb::Fault::Action::Stall, 0x7A, 2));
     },
     zqi::ZQ_ERR_SCALER_UPDATE, "", false},
    {"EraseNacked", [](Mt905xMcu& m) { m.Inject(Mt905xMcu::FaultKind::NakErase, 1, kBase + 0x1000); },
     zqi::ZQ_ERR_SCALER_UPDATE, "\n[MT9052] Sector 513 Erase Fail\n", false},
    {"BusyForever", [](Mt905xMcu& m) { m.flash().StickBusyAfter(2); }, zqi::ZQ_ERR_SCALER_UPDATE,
     "\n[MT9052] Sector 513 Erase Fail\n", false},
    {"ProgramDropped",
     [](Mt905xMcu& m) { m.Inject(Mt905xMcu::FaultKind::NakProgram, Mt905xMcu::kForever, kBase + 0x1100); },
     zqi::ISP_ERR_WRITE_FLASH, "\n[Scaler] Write data [0x201000] failed!\n", false},
    {"LastProgramDropped",
     [](Mt905xMcu& m) { m.Inject(Mt905xMcu::FaultKind::NakProgram, Mt905xMcu::kForever, kBase + 0x3000); },
     zqi::ISP_ERR_WRITE_FLASH, "\n[MT9052] Write data [0x203000] failed!\n", false},
    {"ReadNacked", [](Mt905xMcu& m) { m.Inject(Mt905xMcu::FaultKind::NakRead, 1, kBase + 0x2000); },
     zqi::ISP_ERR_READ_FLASH, "\n[MT9052] Read data [2105344] failed!\n", true},
    {"Mismatch", [](Mt905xMcu& m) { m.Inject(Mt905xMcu::FaultKind::CorruptProgram, 1, kBase + 0x2040); },
     zqi::ISP_ERR_COMPARE_FLASH, "\n[MT9052] Verify data [2105344] failed!\n", true},
    // The 30th request 0x7A (after ISP on, the id and 24 status reads) is the fourth read of
    // the first read-back: cut to 10 bytes, the rest of its 64 is no image data.
    {"ShortReadBack",
     [](Mt905xMcu&) {
       auto fault = mcutest::RequestFault(sim::usb::Fault::Action::ShortReply, 0x7A, 30);
       fault.length = 10;
       sim::usb::Tree::Get().InjectFault(fault);
     },
     zqi::ISP_ERR_COMPARE_FLASH, "\n[MT9052] Verify data [2097152] failed!\n", true},
};

class Mt905xFaults : public Mt905xExports, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(Mt905xFaults, FailTheUpdateWithTheStepsCodeAndARerunCompletesIt) {
  const FaultRow& row = GetParam();
  Boot(false);
  ASSERT_TRUE(Detect());
  ASSERT_EQ(sdk_.SetProgressCallback(nullptr, OnProgress), 0u);
  row.inject(*mcu_);
  EXPECT_EQ(Update(), 2u);
  // The end of the run is reported once the verify step has run, as it is on success.
  EXPECT_EQ(g_progress, row.leftIsp ? std::vector<uint64_t>{100} : std::vector<uint64_t>{});
  EXPECT_NE(printed_.out.find("zqi::MT905xMcuCtrl::Isp() ln:"), std::string::npos) << printed_.out;
  EXPECT_NE(printed_.out.find(CodeText(row.code)), std::string::npos) << CodeText(row.code) << "\n" << printed_.out;
  EXPECT_EQ(printed_.err, row.err);
  EXPECT_EQ(printed_.out.find("Verify Data----12388/12388(100%)"), std::string::npos);
  EXPECT_EQ(mcu_->ispExits(), row.leftIsp ? 1 : 0);
  EXPECT_TRUE(BootIntact());
  if (row.code == zqi::ZQ_ERR_SCALER_UPDATE && row.err.empty()) {
    EXPECT_EQ(mcu_->flash().counters().erases, 0u);
  }

  Recover();
  ASSERT_TRUE(Detect());
  ASSERT_EQ(Update(), 0u) << printed_.out << printed_.err;
  EXPECT_TRUE(HoldsImage());
  EXPECT_FALSE(mcu_->inIsp());
}

INSTANTIATE_TEST_SUITE_P(Faults, Mt905xFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Addresses are 24 bits: an image longer than the space above 0x200000 would wrap onto the
// boot code, and an empty one would be reported written. Both end before any relay request.
TEST_F(Mt905xExports, ImagesThatDoNotFitAboveTheBootCodeAreRefusedBeforeIspEntry) {
  Boot(false);
  const Bytes flash = mcu_->flash().bytes();
  for (size_t size : {size_t{0}, size_t{0xE00001}}) {
    SCOPED_TRACE(size);
    image_ = mcutest::Pattern(size, 0x33);
    mcutest::WriteBytes(lib_ / "fw" / "mcu.bin", image_);
    ASSERT_TRUE(Detect());
    EXPECT_EQ(Update(), 2u);
    EXPECT_TRUE(sim::usb::Tree::Get().log().With(0x7A).empty());
    EXPECT_TRUE(sim::usb::Tree::Get().log().With(0x7B).empty());
    EXPECT_NE(printed_.out.find(CodeText(zqi::FW_ERR_FILE_SIZE)), std::string::npos) << printed_.out;
    EXPECT_TRUE(mcu_->flash().bytes() == flash);
    sdk_.UninitializeSDK();
  }
}

TEST_F(Mt905xExports, AStuckStatusIsPolled500TimesAndLeavesTheChipInIsp) {
  Boot(false);
  ASSERT_TRUE(Detect());
  mcu_->flash().StickBusyAfter(0);
  EXPECT_EQ(Update(), 2u);
  size_t statusReads = 0;
  for (const auto& r : sim::usb::Tree::Get().log().With(0x7A))
    if (r.setup.bmRequestType == 0xC0 && r.setup.wLength == 1) ++statusReads;
  EXPECT_EQ(statusReads, 500u);
  EXPECT_NE(printed_.out.find("[Scaler] wait for flash ready status (Time-out)!\n"), std::string::npos);
  EXPECT_EQ(printed_.err, "\n[MT9052] Sector 512 Erase Fail\n");
  EXPECT_TRUE(mcu_->inIsp());
  EXPECT_EQ(mcu_->ispExits(), 0);
}

// An update cut short: the dock unplugged before one of its transfers (request, nth of its
// kind; 461 requests 0x7B and 282 requests 0x7A make the update) or the MCU's power lost after
// some programmed bytes, over either transport. Once the dock is back, a re-run writes the
// whole image and leaves the boot code as it was.
struct Cut {
  const char* name;
  bool hid;
  uint8_t request = 0;  // 0: a power loss
  int nth = 0;
  size_t bytes = 0;
  bool written = false;  // cut after the whole image was programmed (in its read-back)
  uint32_t result = 2;   // a lost exit is only logged: the image is verified by then
};

const Cut kCuts[] = {
    {"IspOn", false, 0x7A, 1},
    {"Key", true, 0x7B, 1},
    {"IdRead", false, 0x7A, 2},
    {"FirstErase", true, 0x7B, 16},
    {"ThirdSector", false, 0x7B, 70},
    {"FirstBlock", true, 0x7B, 120},
    {"SecondBlock", false, 0x7B, 230},
    {"PartialBlock", true, 0x7B, 370},
    {"FirstReadBack", false, 0x7A, 40, 0, true},
    {"LastReadBack", true, 0x7A, 275, 0, true},
    {"Exit", false, 0x7B, 461, 0, true, 0},
    {"PowerFirstByte", false, 0, 0, 1},
    {"PowerMidPage", true, 0, 0, 1000},
    {"PowerSecondBlock", false, 0, 0, 4097},
    {"PowerLastByte", true, 0, 0, kImageSize - 1},
};

class Mt905xCuts : public Mt905xExports, public ::testing::WithParamInterface<Cut> {};

TEST_P(Mt905xCuts, AreCompletedByARerun) {
  const Cut& cut = GetParam();
  Boot(cut.hid);
  ASSERT_TRUE(Detect());
  int id = -1;
  if (cut.request)
    id =
        sim::usb::Tree::Get().InjectFault(mcutest::RequestFault(sim::usb::Fault::Action::Unplug, cut.request, cut.nth));
  else
    mcu_->flash().LosePowerAfter(cut.bytes);
  EXPECT_EQ(Update(), cut.result);
  if (cut.result == 0) {
    EXPECT_TRUE(mcu_->inIsp()) << "the exit never reached it";
  }
  if (cut.request)
    EXPECT_EQ(sim::usb::Tree::Get().FaultHits(id), 1);
  else
    EXPECT_FALSE(mcu_->flash().powered());
  EXPECT_EQ(HoldsImage(), cut.written);
  EXPECT_TRUE(BootIntact());

  Recover();
  ASSERT_TRUE(Detect());
  ASSERT_EQ(Update(), 0u) << printed_.out << printed_.err;
  EXPECT_TRUE(HoldsImage());
  EXPECT_FALSE(mcu_->inIsp());
}

INSTANTIATE_TEST_SUITE_P(Cuts, Mt905xCuts, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

// The example dock as the build leaves it (bin/dock-mt905x.json and its module folder), copied,
// with the example settings (no [MCU] key: the built-in one, which the example chip takes): the
// unmodified example host lists the MCU without a version and updates it.
TEST(Mt905xDockExample, TheExampleHostUpdatesTheMcuWithTheBuiltInKey) {
  testsupport::TempDir dir;
  fs::copy(testsupport::BinDir() / "dock-mt905x.json", dir / "dock-mt905x.json");
  fs::copy(testsupport::BinDir() / "dock-mt905x", dir / "dock-mt905x");
  mcutest::WriteBytes(dir / "dock-mt905x" / "mcu.bin", mcutest::Pattern(5000, 0x44));
  const auto host = [&](const std::string& arguments, int& status) {
    const std::string command = "ZQ_SIM_MACHINE='" + (dir / "dock-mt905x.json").string() + "' '" +
                                (testsupport::BinDir() / "zqfw_host").string() + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof(buffer), pipe)) output += buffer;
    status = pipe ? pclose(pipe) : -1;
    return output;
  };
  int status = -1;
  const std::string listing = host("", status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_NE(listing.find("firmware MCU    #1  version not read"), std::string::npos) << listing;
  const std::string update = host("--update 1 7 0 mcu.bin", status);
  EXPECT_EQ(status, 0) << update;
  EXPECT_NE(update.find("[MT9052] Write Data----5000/5000(100%).\n"), std::string::npos) << update;
  EXPECT_NE(update.find("[MT9052] Verify Data----5000/5000(100%).\n"), std::string::npos) << update;
  EXPECT_NE(update.find("Update done."), std::string::npos) << update;
}

}  // namespace
}  // namespace mt905xtest

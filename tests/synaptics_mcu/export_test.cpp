// The Synaptics MCU update through the exported functions of the loaded module against the
// simulated dock MCU: UpdateFw of its item rewrites the flash behind the hub's register relay,
// a reset by a raw request and a new discovery read the image's version back; faults and cuts
// fail the export and a re-run completes the flash.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../exports/host_list.h"
#include "../mcu_script/mcu_script_fixture.h"
#include "sim/hub_vendor.h"
#include "sim/i2c.h"
#include "sim/synaptics_mcu.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

using sim::SynapticsMcu;
using sim::usb::Transport;

constexpr uint64_t kMcuItem = 7;  // kind 7, index 0
constexpr const zq_wchar_t* kImage = u"fw\\mcu.bin";
constexpr uint8_t kRelay = 0xC6;
constexpr uint8_t kAddress = SynapticsMcu::kDefaultAddress;
constexpr uint32_t kOldVersion = 0x010000;
constexpr uint32_t kNewVersion = 0x020711;

// A setup packet as SendControlPipe takes it.
uint64_t PipeSetup(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  return type | uint64_t{request} << 8 | uint64_t{value} << 16 | uint64_t{index} << 32 | uint64_t{length} << 48;
}

// A flash image whose version bytes sit at 0x4000.
std::vector<uint8_t> McuImage(uint32_t version, uint8_t seed) {
  std::vector<uint8_t> bytes = mcutest::Pattern(SynapticsMcu::kFlashSize, seed);
  bytes[0x4000] = static_cast<uint8_t>(version >> 16);
  bytes[0x4001] = static_cast<uint8_t>(version >> 8);
  bytes[0x4002] = static_cast<uint8_t>(version);
  return bytes;
}

// Stands on the bus in the MCU's place and hands every transaction on; before the nth one it
// runs `cut` on the MCU (a power loss, a hang) and, when `drop` is set, does not answer it.
class Interposer : public sim::I2cDevice {
 public:
  explicit Interposer(std::shared_ptr<SynapticsMcu> mcu) : mcu_(std::move(mcu)) {}
  void At(uint64_t nth, std::function<void(SynapticsMcu&)> cut, bool drop) {
    left_ = nth, cut_ = std::move(cut), drop_ = drop, fired_ = false;
  }
  bool fired() const { return fired_; }
  bool Write(std::span<const uint8_t> data) override { return Due() && mcu_->Write(data); }
  bool Read(std::span<uint8_t> data) override { return Due() && mcu_->Read(data); }
  bool WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) override {
    return Due() && mcu_->WriteRead(out, in);
  }

 private:
  bool Due() {
    if (left_ == 0 || --left_ != 0) return true;
    fired_ = true;
    cut_(*mcu_);
    return !drop_;
  }
  std::shared_ptr<SynapticsMcu> mcu_;
  uint64_t left_ = 0;
  std::function<void(SynapticsMcu&)> cut_;
  bool drop_ = false;
  bool fired_ = false;
};

struct Form {
  bool burst;  // the hub moves a command block in one request
  bool hid;    // the hub is reached by HID feature reports, else through the filter driver
};

std::string FormName(const Form& f) {
  return std::string(f.burst ? "Burst" : "RegisterByRegister") + (f.hid ? "OverHid" : "OverFilter");
}

class SynapticsExports : public ::testing::Test {
 protected:
  // `strings` changes the hub's strings after the form has set them.
  void Boot(const Form& form, const std::function<void(sim::usb::HubStringsBuilder&)>& more = {}) {
    form_ = form;
    lib_ = dir_.path();
    dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80010005\n");
    chip_ = &mcutest::FreshDockHub(
        lib_,
        [&](sim::usb::HubStringsBuilder& strings) {
          // Byte 18: bit 0 lists the MCU, bit 7 a hub that moves command blocks in one burst.
          strings.Vendor(18, form.burst ? 0x81 : 0x01);
          if (form.hid) strings.Vendor(15, '1');
          if (more) more(strings);
        },
        form.hid);
    sim::usb::Tree::Get().log().SetCapacity(1u << 18);
    auto& vendor = sim::AttachHubVendor(*chip_);
    mcu_ = sim::AttachSynapticsMcu(vendor);
    mcu_->LoadFlash(0, McuImage(kOldVersion, 0x5A));
    interposer_ = std::make_shared<Interposer>(mcu_);
    vendor.i2c().Attach(kAddress, interposer_);
    image_ = McuImage(kNewVersion, 0x11);
    mcutest::WriteBytes(lib_ / "fw" / "mcu.bin", image_);
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
  }
  void TearDown() override {
    if (module_) sdk_.UninitializeSDK();
  }

  // InitializeSDK, the one hub and the version its MCU item lists.
  std::optional<uint32_t> Detect() {
    sdk_.InitializeSDK();
    const auto mcu = exporthost::EntryOfKind(exporthost::ListOneHub(sdk_, hub_), 7);
    return mcu ? std::optional<uint32_t>(mcu->version) : std::nullopt;
  }

  uint32_t Update(std::string& printed) {
    sim::usb::Tree::Get().log().Clear();
    mcu_->ClearCommands();
    testing::internal::CaptureStdout();
    const uint32_t result = sdk_.UpdateFw(&hub_, kMcuItem, kImage);
    fflush(stdout);
    printed = testing::internal::GetCapturedStdout();
    return result;
  }

  uint32_t Pipe(uint64_t setup, std::vector<uint8_t> data = {}) {
    return sdk_.SendControlPipe(&hub_, setup, data.empty() ? nullptr : data.data());
  }

  // The relay's requests since the log was last cleared.
  static std::vector<sim::usb::TransferRecord> Relayed() { return sim::usb::Tree::Get().log().With(kRelay); }

  // After a fault: back on the bus, faults gone, a fresh SDK, and a second for the MCU to
  // finish what it was doing.
  void Recover() {
    sim::Machine::Get().clock().Advance(1000);
    sim::usb::Tree::Get().ClearFaults();
    mcu_->ClearFaults();
    if (!chip_->usb2().present()) sim::usb::Tree::Get().Plug(*chip_);
    sdk_.UninitializeSDK();
  }

  // A re-run completes the flash; remote control left on by the cut run is switched off and
  // on again first.
  void RerunCompletes() {
    const bool leftEnabled = mcu_->remoteControl();
    const int activations = mcu_->activations();
    Recover();
    ASSERT_TRUE(Detect());
    std::string printed;
    ASSERT_EQ(Update(printed), 0u) << printed;
    EXPECT_EQ(mcu_->Flash(), image_);
    EXPECT_EQ(mcu_->activations(), activations + 1);
    const auto commands = mcu_->Commands();
    ASSERT_GE(commands.size(), 3u);
    if (leftEnabled) {
      EXPECT_EQ(commands[0].code, SynapticsMcu::kEnable);
      EXPECT_EQ(commands[0].error, 1);
      EXPECT_EQ(commands[1].code, SynapticsMcu::kDisable);
      EXPECT_EQ(commands[2].code, SynapticsMcu::kEnable);
      EXPECT_EQ(commands[2].error, 0);
    } else {
      EXPECT_EQ(commands[0].code, SynapticsMcu::kEnable);
      EXPECT_EQ(commands[0].error, 0);
      EXPECT_EQ(commands[1].code, SynapticsMcu::kErase);
    }
  }

  Form form_{};
  testsupport::TempDir dir_;
  std::filesystem::path lib_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  std::shared_ptr<SynapticsMcu> mcu_;
  std::shared_ptr<Interposer> interposer_;
  std::vector<uint8_t> image_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
};

class SynapticsExportForms : public SynapticsExports, public ::testing::WithParamInterface<Form> {
 protected:
  void SetUp() override { Boot(GetParam()); }
};

TEST_P(SynapticsExportForms, UpdateFwRewritesTheFlashAndAResetRunsTheImagesVersion) {
  ASSERT_EQ(Detect(), kOldVersion);
  std::string printed;
  ASSERT_EQ(Update(printed), 0u) << printed;
  EXPECT_EQ(mcu_->Flash(), image_);
  EXPECT_EQ(mcu_->activations(), 1);
  EXPECT_FALSE(mcu_->remoteControl());
  for (const char* line : {"Preparing to update MCU firmware...", "Erasing MCU firmware...", "Writing MCU firmware...",
                           "Verifying MCU firmware...", "Update MCU firmware complete."})
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;

  // Every command went the hub's way: one block per command, or its registers one by one.
  const auto commands = mcu_->Commands();
  size_t outs = 0, writes = 0;
  for (const auto& c : commands) {
    EXPECT_EQ(c.burst, form_.burst);
    EXPECT_EQ(c.error, 0);
    const bool data =
        c.code == SynapticsMcu::kEnable || c.code == SynapticsMcu::kErase || c.code == SynapticsMcu::kWrite;
    outs += form_.burst ? 1 : 4 + (data ? (c.length + 3) / 4 : 0);
    writes += c.code == SynapticsMcu::kWrite;
    if (c.code == SynapticsMcu::kWrite) {
      EXPECT_EQ(c.length, 32u);
    }
  }
  EXPECT_EQ(writes, 0x2800u);
  size_t relayedOuts = 0, blocks48 = 0, ins = 0;
  for (const auto& r : Relayed()) {
    EXPECT_EQ(r.transport, form_.hid ? Transport::Hid : Transport::Filter);
    if (r.setup.In()) {
      ++ins;
      continue;
    }
    ++relayedOuts;
    blocks48 += r.setup.wValue == (kAddress | 0x0400) && r.data.size() == 48;
  }
  EXPECT_EQ(relayedOuts, outs);
  EXPECT_EQ(blocks48, form_.burst ? writes : 0u);
  // A reading per command and the two CRC results, and more only while a command is busy.
  EXPECT_GE(ins, commands.size() + 2);
  EXPECT_LE(ins, commands.size() + 2 + 2 * (commands.size() - writes));

  // The new image runs only after a reset.
  sdk_.UninitializeSDK();
  ASSERT_EQ(Detect(), kOldVersion);
  EXPECT_EQ(Pipe(PipeSetup(0x40, kRelay, kAddress, 0, 0)), 0u);
  EXPECT_EQ(mcu_->resets(), 1);
  sdk_.UninitializeSDK();
  EXPECT_EQ(Detect(), kNewVersion);
}

INSTANTIATE_TEST_SUITE_P(Forms, SynapticsExportForms,
                         ::testing::Values(Form{true, false}, Form{false, false}, Form{true, true}, Form{false, true}),
                         [](const auto& info) { return FormName(info.param); });

// An image shorter than the flash is written from the start and the rest of its last block
// is left erased; a longer file gives its first 0x50000 bytes; an empty one is refused
// before any request reaches the MCU.
TEST_F(SynapticsExports, TheImageSizeDecidesWhatIsWritten) {
  Boot({true, false});
  const std::vector<uint8_t> old = mcu_->Flash();
  struct Case {
    size_t size;
    bool written;
  };
  for (const Case& c : {Case{0x48000, true}, Case{SynapticsMcu::kFlashSize + 0x100, true}, Case{0, false}}) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> file = mcutest::Pattern(c.size, static_cast<uint8_t>(c.size >> 12));
    mcutest::WriteBytes(lib_ / "fw" / "mcu.bin", file);
    ASSERT_TRUE(Detect());
    const std::vector<uint8_t> before = mcu_->Flash();
    std::string printed;
    if (!c.written) {
      EXPECT_EQ(Update(printed), 2u);
      EXPECT_NE(printed.find("{LIB} Update firmware failed! (0xe0000204): FW_ERR_FILE_SIZE"), std::string::npos)
          << printed;
      EXPECT_TRUE(Relayed().empty());
      EXPECT_EQ(mcu_->Flash(), before);
      sdk_.UninitializeSDK();
      continue;
    }
    ASSERT_EQ(Update(printed), 0u) << printed;
    file.resize(SynapticsMcu::kFlashSize, 0xFF);
    EXPECT_EQ(mcu_->Flash(), file);
    size_t erases = 0, writes = 0;
    for (const auto& command : mcu_->Commands()) {
      erases += command.code == SynapticsMcu::kErase;
      writes += command.code == SynapticsMcu::kWrite;
      if (command.code == SynapticsMcu::kActivate) {
        EXPECT_EQ(command.length, std::min(c.size, SynapticsMcu::kFlashSize));
      }
    }
    EXPECT_EQ(erases, 5u);
    EXPECT_EQ(writes, std::min(c.size, SynapticsMcu::kFlashSize) / 32);
    sdk_.UninitializeSDK();
  }
  EXPECT_NE(mcu_->Flash(), old);
}

// The dock whose project names "HVR" and "DL7400" is put in low-power mode for the update, a
// second before remote control is enabled, and back to 0 at its end; another dock is not.
class SynapticsLowPower : public SynapticsExports, public ::testing::WithParamInterface<std::tuple<const char*, Form>> {
 protected:
  void SetUp() override {
    Boot(std::get<1>(GetParam()),
         [](sim::usb::HubStringsBuilder& strings) { strings.FormatLevel('8').Project(std::get<0>(GetParam())); });
  }
};

TEST_P(SynapticsLowPower, TheLowPowerDockIsSwitchedAroundTheUpdate) {
  ASSERT_TRUE(Detect());
  const bool lowPower = std::string(std::get<0>(GetParam())) == "HVR_DL7400_DOCK";
  const uint64_t start = sim::Machine::Get().clock().NowMs();
  std::string printed;
  ASSERT_EQ(Update(printed), 0u) << printed;
  EXPECT_EQ(mcu_->Flash(), image_);
  EXPECT_EQ(mcu_->lowPowerModes(), lowPower ? (std::vector<uint8_t>{1, 0}) : std::vector<uint8_t>{});
  const uint64_t took = sim::Machine::Get().clock().NowMs() - start;
  // The MCU keeps the update busy for 400 ms (8 commands polled once more 50 ms later).
  EXPECT_EQ(took, (lowPower ? 1000u : 0u) + 400u);
}

INSTANTIATE_TEST_SUITE_P(Docks, SynapticsLowPower,
                         ::testing::Combine(::testing::Values("HVR_DL7400_DOCK", "HVR_DL7401_DOCK"),
                                            ::testing::Values(Form{true, false}, Form{false, true})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)).substr(4, 6) + FormName(std::get<1>(info.param));
                         });

// A fault in the middle of an update of the register-by-register or the burst hub: the export
// fails with the controller's code in the printed lines, nothing is activated, and a re-run
// once the fault is gone completes the flash.
struct FaultRow {
  const char* name;
  std::function<void(SynapticsMcu&, Interposer&)> inject;
  std::string code;  // as the SDK object prints it
  std::string line;
};

const FaultRow kFaults[] = {
    {"McuNacks", [](SynapticsMcu& mcu, Interposer&) { mcu.NackAfter(300, 1); }, "(0xe0002004): ISP_ERR_SEND_COMMAND",
     "zqi::ZqHubDriver::ControlTransfer() ln:"},
    {"McuHoldsTheClock", [](SynapticsMcu& mcu, Interposer&) { mcu.StallAfter(300); },
     "(0xe0002004): ISP_ERR_SEND_COMMAND", "zqi::ZqHubDriver::ControlTransfer() ln:"},
    {"HubStalls",
     [](SynapticsMcu&, Interposer&) {
       sim::usb::Tree::Get().InjectFault(mcutest::RequestFault(sim::usb::Fault::Action::Stall, kRelay, 500));
     },
     "(0xe0002004): ISP_ERR_SEND_COMMAND", "zqi::ZqHubDriver::ControlTransfer() ln:"},
    {"BusyForEver",
     [](SynapticsMcu&, Interposer& bus) {
       bus.At(
           400, [](SynapticsMcu& m) { m.BusyForever(); }, false);
     },
     "(0xe0002104): I2C_ERR_QUERY_TIMEOUT", "zqi::SynapticsMcuCtrl::_WaitRcCommandComplete() ln:"},
    {"Error4", [](SynapticsMcu& mcu, Interposer&) { mcu.FailCommand(SynapticsMcu::kErase, 4); },
     "(0xe0000000): ZQ_ERR_UNKNOWN",
     "zqi::SynapticsMcuCtrl::_WaitRcCommandComplete error: The remote interface is in disabled state"},
    {"Error5", [](SynapticsMcu& mcu, Interposer&) { mcu.FailCommand(SynapticsMcu::kActivate, 5); },
     "(0xe0000000): ZQ_ERR_UNKNOWN", "zqi::SynapticsMcuCtrl::_WaitRcCommandComplete error: Configure sign failed"},
    {"Error6", [](SynapticsMcu& mcu, Interposer&) { mcu.FailCommand(SynapticsMcu::kActivate, 6); },
     "(0xe0000000): ZQ_ERR_UNKNOWN", "zqi::SynapticsMcuCtrl::_WaitRcCommandComplete error: F/W sign failed"},
    {"Error7", [](SynapticsMcu& mcu, Interposer&) { mcu.FailCommand(SynapticsMcu::kActivate, 7); },
     "(0xe0000000): ZQ_ERR_UNKNOWN", "zqi::SynapticsMcuCtrl::_WaitRcCommandComplete error: Rollback failed"},
    {"Error9", [](SynapticsMcu& mcu, Interposer&) { mcu.FailCommand(SynapticsMcu::kWrite, 9, 1); },
     "(0xe0000000): ZQ_ERR_UNKNOWN", "zqi::SynapticsMcuCtrl::_WaitRcCommandComplete get error code 0x9!"},
    {"CrcMismatch", [](SynapticsMcu& mcu, Interposer&) { mcu.DropPrograms(1); }, "(0xe0002105): I2C_ERR_CRC_CHECK",
     "zqi::SynapticsMcuCtrl::Isp CRC not match, HW:"},
};

class SynapticsExportFaults : public SynapticsExports,
                              public ::testing::WithParamInterface<std::tuple<FaultRow, bool>> {
 protected:
  void SetUp() override { Boot({std::get<1>(GetParam()), false}); }
};

TEST_P(SynapticsExportFaults, FailTheUpdateAndARerunCompletesIt) {
  const FaultRow& row = std::get<0>(GetParam());
  ASSERT_TRUE(Detect());
  row.inject(*mcu_, *interposer_);
  std::string printed;
  EXPECT_EQ(Update(printed), 2u);
  EXPECT_NE(printed.find(row.line), std::string::npos) << row.line << "\n" << printed;
  EXPECT_NE(printed.find("{LIB} Update firmware failed! " + row.code), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Update MCU firmware complete."), std::string::npos);
  EXPECT_EQ(mcu_->activations(), 0);
  RerunCompletes();
}

INSTANTIATE_TEST_SUITE_P(Faults, SynapticsExportFaults,
                         ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::Bool()), [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Burst" : "RegisterByRegister");
                         });

// The dock unplugged before a relay request, or the MCU's power cut before an I2C transaction,
// at a spread of points of the update: a re-run completes the flash. The burst update is 20510
// relay requests (10250 commands, one reading each and one more for each of the 8 that keep
// the MCU busy, two CRC results), ending with the activation (20507), its two readings and the
// disable with its reading; the register-by-register update about 133,190.
struct Cut {
  bool powerLoss;  // else the dock is unplugged
  int nth;         // counted from the update's first relay request or I2C transaction
  bool burst;
  bool hid = false;
};

class SynapticsExportCuts : public SynapticsExports, public ::testing::WithParamInterface<Cut> {
 protected:
  void SetUp() override { Boot({GetParam().burst, GetParam().hid}); }
};

TEST_P(SynapticsExportCuts, AreCompletedByARerun) {
  ASSERT_TRUE(Detect());
  const Cut cut = GetParam();
  int fault = -1;
  if (cut.powerLoss)
    interposer_->At(
        static_cast<uint64_t>(cut.nth), [](SynapticsMcu& m) { m.PowerLoss(); }, true);
  else
    fault = sim::usb::Tree::Get().InjectFault(mcutest::RequestFault(sim::usb::Fault::Action::Unplug, kRelay, cut.nth));
  std::string printed;
  EXPECT_EQ(Update(printed), 2u) << printed;
  if (fault >= 0) {
    EXPECT_EQ(sim::usb::Tree::Get().FaultHits(fault), 1);
  } else {
    EXPECT_TRUE(interposer_->fired());
  }
  RerunCompletes();
}

INSTANTIATE_TEST_SUITE_P(Cuts, SynapticsExportCuts,
                         ::testing::Values(Cut{false, 1, true}, Cut{false, 3, true}, Cut{false, 5, true},
                                           Cut{false, 40, true}, Cut{false, 9000, true}, Cut{false, 20507, true},
                                           Cut{false, 20510, true}, Cut{true, 1, true}, Cut{true, 4, true},
                                           Cut{true, 12, true}, Cut{true, 15000, true}, Cut{true, 20508, true},
                                           Cut{true, 20510, true}, Cut{false, 2, false}, Cut{false, 30, false},
                                           Cut{false, 70000, false}, Cut{false, 133185, false}, Cut{true, 9, false},
                                           Cut{true, 100000, false}, Cut{true, 133180, false},
                                           Cut{false, 700, true, true}, Cut{true, 20000, true, true},
                                           Cut{false, 50000, false, true}, Cut{true, 6, false, true}),
                         [](const auto& info) {
                           return std::string(info.param.powerLoss ? "PowerLoss" : "Unplug") +
                                  (info.param.burst ? "Burst" : "RegisterByRegister") +
                                  (info.param.hid ? "OverHid" : "") + std::to_string(info.param.nth);
                         });

// The hub's register relay: a hub that lists the MCU moves more than 4 bytes only when it says
// it moves bursts; a hub that does not list it moves whatever it is given. 4 bytes and fewer
// always pass, and an OUT without data hands the MCU wIndex's low byte.
struct RelayRow {
  const char* name;
  uint8_t byte18;
  bool movesBlocks;
};

class SynapticsRelayRule : public SynapticsExports, public ::testing::WithParamInterface<RelayRow> {
 protected:
  void SetUp() override {
    Boot({false, false}, [](sim::usb::HubStringsBuilder& strings) { strings.Vendor(18, GetParam().byte18); });
  }
};

TEST_P(SynapticsRelayRule, MovesBlocksAboveFourBytesOnlyWhereTheHubSaysSo) {
  Detect();
  const bool moves = GetParam().movesBlocks;
  // A disable without data, in one block to register 5: {command, offset, length, trigger}.
  std::vector<uint8_t> block(16, 0);
  block[2] = 0x82, block[12] = SynapticsMcu::kTriggerValue;
  EXPECT_EQ(Pipe(PipeSetup(0x40, kRelay, kAddress | 0x0500, 0, 16), block), moves ? 0u : 2u);
  const auto commands = mcu_->Commands();
  if (moves) {
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].code, SynapticsMcu::kDisable);
    EXPECT_EQ(commands[0].error, 4);  // remote control is off
    EXPECT_TRUE(commands[0].burst);
  } else {
    EXPECT_TRUE(commands.empty());
  }
  std::vector<uint8_t> data(32, 0xEE);
  EXPECT_EQ(sdk_.SendControlPipe(&hub_, PipeSetup(0xC0, kRelay, kAddress | 0x0400, 0, 32), data.data()),
            moves ? 0u : 2u);

  std::vector<uint8_t> version(4, 0xEE);
  ASSERT_EQ(sdk_.SendControlPipe(&hub_, PipeSetup(0xC0, kRelay, kAddress | 0x3000, 0, 4), version.data()), 0u);
  EXPECT_EQ(version, (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Pipe(PipeSetup(0x40, kRelay, kAddress | 0x0300, 1, 0)), 0u);
  EXPECT_EQ(mcu_->lowPowerMode(), 1);
}

INSTANTIATE_TEST_SUITE_P(Hubs, SynapticsRelayRule,
                         ::testing::Values(RelayRow{"ListsTheMcuWithoutBursts", 0x01, false},
                                           RelayRow{"ListsTheMcuWithBursts", 0x81, true},
                                           RelayRow{"DoesNotListTheMcu", 0x00, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

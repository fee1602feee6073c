// The rows of the command layer and the programmer that need a particular PD: a silent alert,
// a mask-ROM PD, a flash read by dummy bytes, short replies, each write mode, injected faults.
#include <algorithm>
#include <string>

#include "hub_programer_fixture.h"
#include "pd_fixture.h"

namespace pdtest {
namespace {

using Bytes = std::vector<uint8_t>;

class PdCases : public PdFixture {
 protected:
  void Listen() {
    info_.context = &heard_;
    info_.function = &hubflashtest::Heard::Callback;
    programer_->SetCallbackRecord(&info_);
  }
  bool Heard(const std::string& text) const {
    return std::find(heard_.messages.begin(), heard_.messages.end(), text) != heard_.messages.end();
  }
  hubflashtest::Heard heard_;
  zqi::CallbackInfo info_;
};

TEST_F(PdCases, AlertNeverRaised) {
  Start();
  sim::Zq8373PdConfig config;
  config.neverAlert = true;
  AddHubPd("w25q80dv", config);
  Open();
  Log().Clear();
  const uint64_t before = Now();
  uint8_t info[3] = {};
  EXPECT_EQ(command_->GetRunningInfo(0x60, info), 0xE0000012u);
  EXPECT_EQ(Now() - before, 200u);
  size_t polls = 0;
  for (const auto& t : Transfers(0xA8)) polls += t.setup.In() && t.setup.wValue == 0 && t.setup.wIndex == 0x0001;
  EXPECT_EQ(polls, 10u);
  EXPECT_TRUE(Transfers(0xA8).back().setup.wIndex == 0x0001);  // no reply read after the time-out
}

TEST_F(PdCases, AlertOfAPdNotInTheList) {
  Start();
  AddHubPd("w25q80dv");
  Open();
  device_->pdList[0].slaveAddress = 0x64;  // the list no longer names the bound PD
  EXPECT_EQ(command_->WaitAlertPin(0x60), 0xE0002400u);
}

TEST_F(PdCases, WipWaitOfNoTimeReadsNothing) {
  Start();
  AddHubPd("w25q80dv");
  Open();
  Log().Clear();
  core_->ClearLogs();
  EXPECT_EQ(command_->WaitFlashNotWIP(0), 0xE0000012u);
  EXPECT_TRUE(Transfers().empty());
  EXPECT_TRUE(core_->Frames().empty());
}

// The part read by 0xAB with three dummy bytes: only the last answer byte names it.
TEST_F(PdCases, DummyFlagThree) {
  Start();
  AddHubPd("m25p10");
  Open();
  core_->ClearLogs();
  zqi::FlashTableItem part;
  ASSERT_EQ(command_->GetFlashTableItem(part), 0u);
  EXPECT_EQ(part.name, "m25p10");
  bool sent = false;
  for (const auto& frame : CoreFrames()) sent |= frame == Bytes{0xA2, 0x03, 0xAB, 0x03, 0x03};
  EXPECT_TRUE(sent);
}

TEST_F(PdCases, NoPartAnswers) {
  // A table of one part that is not the one fitted.
  auto entry = sim::pd::FindFlashEntry("w25q80dv");
  ASSERT_TRUE(entry.has_value());
  entry->p[4] = 0x15;
  Start("", sim::pd::FlashTableText({*entry}));
  AddBillboard("w25q80dv");
  Open();
  zqi::FlashTableItem part;
  EXPECT_EQ(command_->GetFlashTableItem(part), 0xE000200Au);
  EXPECT_TRUE(part.name.empty());
}

TEST_F(PdCases, MaskRomEraseWithoutAlert) {
  Start();
  sim::Zq8373PdConfig config;
  config.status1 = 1;
  AddHubPd("w25q80dv", config);
  core_->flash().Load(0, Bytes(0x2000, 0x00));
  device_->pdList[0].runState = 0;
  target_ = device_->pdList[0];
  MakeProgramer();
  const uint64_t before = Now();
  ASSERT_EQ(command_->SetDevice(device_, 0x60), 0u);
  EXPECT_EQ(programer_->command.EraseFlashData({0x20, 1, 0x1000}), 0u);
  EXPECT_EQ(Now() - before, 20u);
  ASSERT_EQ(CoreFrames().size(), 1u);
  EXPECT_EQ(CoreFrames()[0], (Bytes{0x83, 0x05, 0x20, 0x01, 0x00, 0x00, 0x01}));
  for (const auto& t : Transfers(0xA8)) EXPECT_NE(t.setup.wIndex, 0x0001);  // no alert asked
  ASSERT_EQ(programer_->command.WaitFlashNotWIP(1000), 0u);
  EXPECT_EQ(core_->Flash()[0x1000], 0xFF);
  EXPECT_EQ(core_->Flash()[0x0FFF], 0x00);
}

// A reply whose echo or length is not the one asked for.
TEST_F(PdCases, BadEchoOrLength) {
  for (size_t length : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(length);
    Start();
    AddHubPd("w25q80dv");
    Open();
    sim::usb::Fault fault;
    fault.action = sim::usb::Fault::Action::ShortReply;
    fault.bRequest = 0xA8;
    fault.length = length;
    fault.nth = 3;  // after the frame write and the alert status read: the reply read
    sim::usb::Tree::Get().InjectFault(fault);
    uint8_t info[3] = {};
    EXPECT_EQ(command_->GetRunningInfo(0x60, info), 0xE0002101u);
  }
}

TEST_F(PdCases, UnknownSlaveAndForeignDevice) {
  Start();
  AddHubPd("w25q80dv");
  zqi::zq8373::PdVendorCommand command;
  EXPECT_EQ(command.SetDevice(device_, 0x62), 0xE0000001u);
  device_->usb->instTarget = zqi::INST_TARGET_SDCR;
  EXPECT_EQ(command.SetDevice(device_, 0x60), 0xE0000002u);
  uint8_t byte = 0;
  EXPECT_EQ(command.ReadXram(1, byte), 0xE0002000u);  // nothing bound
  EXPECT_EQ(command.OpenDevice(), 0xE0000100u);
}

// The PD's state after TurnOn, for each write mode on each front.
TEST_F(PdCases, TurnOnPerWriteMode) {
  struct Case {
    const char* flash;
    uint8_t writeMode;
    uint8_t writeOpcode;
    Bytes unprotect;
  } const cases[] = {
      {"w25q80dv", 0, 0x02, {}},
      {"sst25vf080b", 1, 0xAD, {}},
      {"sst26vf016b", 2, 0x02, {0x01, 0x98, 0x00, 0x00, 0x00}},
      {"w25q256jv", 3, 0x02, {}},
  };
  for (Front front : {Front::kBillboard, Front::kHub}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(FrontName(front)) + " " + c.flash);
      Start();
      Add(front, c.flash);
      MakeProgramer();
      if (HasFatalFailure()) return;
      EXPECT_EQ(part_.name, c.flash);
      EXPECT_EQ(programer_->writeMode, c.writeMode);
      const auto p = core_->parameters();
      EXPECT_TRUE(p.set);
      EXPECT_EQ(p.writeMode, c.writeMode);
      EXPECT_EQ(p.pageSize, programer_->pageSize);
      EXPECT_EQ(p.unprotect, c.unprotect);
      if (c.writeMode == 1) {
        EXPECT_EQ(p.aaiCycle, part_.p[10] == 1 ? 1 : 2);
      }
      if (front == Front::kBillboard) {
        EXPECT_EQ(p.writeOpcode, c.writeOpcode);
      }
      EXPECT_EQ(core_->inIsp(), front == Front::kHub);
      // A page written and read back in this mode.
      const auto data = Pattern(0x1000, 3);
      ASSERT_EQ(programer_->Erase(0x10000, 0x1000), 0u);
      ASSERT_EQ(programer_->ProgramData(0x10000, data.data(), data.size()), 0u);
      Bytes back(data.size());
      ASSERT_EQ(programer_->ReadData(0x10000, back.data(), back.size()), 0u);
      EXPECT_EQ(back, data);
      ASSERT_EQ(programer_->TurnOff(), 0u);
      EXPECT_FALSE(core_->inIsp());
      if (front == Front::kHub) {
        EXPECT_FALSE(sim::Zq8373AlertReporting(*hub_));
      }
    }
  }
}

TEST_F(PdCases, ReadsNeverCrossA64KiBBoundary) {
  Start("SupportmultiINOUT=1\n");
  AddBillboard("w25q80dv");
  MakeProgramer();
  ASSERT_EQ(programer_->GetReadSize(), 4096u);
  Bytes back(0x20000);
  ASSERT_EQ(programer_->ReadData(0x8000, back.data(), back.size()), 0u);
  uint64_t next = 0x8000;
  for (const auto& t : Transfers(0x82)) {
    const uint64_t address = (uint64_t{t.setup.wValue} >> 8) << 16 | t.setup.wIndex;
    EXPECT_EQ(address, next);
    EXPECT_EQ(address >> 16, (address + t.setup.wLength - 1) >> 16) << std::hex << address;
    next = address + t.setup.wLength;
  }
  EXPECT_EQ(next, 0x28000u);
}

TEST_F(PdCases, ErasedChunksAreCountedNotSent) {
  Start();
  AddBillboard("w25q80dv");
  MakeProgramer();
  Listen();
  Bytes data(0x1000, 0xFF);
  data[0x800] = 0x12;
  ASSERT_EQ(programer_->ProgramData(0, data.data(), data.size()), 0u);
  size_t writes = 0;
  for (const auto& t : Transfers(0x83)) writes += (t.setup.wValue & 0xFF) == 3;
  EXPECT_EQ(writes, 1u);  // the one 64-byte chunk that is not erased
  ASSERT_FALSE(heard_.percents.empty());
  EXPECT_EQ(heard_.percents.back(), 100u);
  EXPECT_TRUE(Heard("Write data complete. (addr=0, count=0x1000)"));
  EXPECT_EQ(core_->Flash()[0x800], 0x12);
}

// Faults: each gives its code, and nothing after it is reported as done.
TEST_F(PdCases, TransferFailsAtChunkK) {
  for (Front front : {Front::kBillboard, Front::kHub}) {
    SCOPED_TRACE(FrontName(front));
    Start();
    Add(front, "w25q80dv");
    MakeProgramer();
    Listen();
    const uint64_t chunk = programer_->GetWriteSize();
    const int k = 5;
    sim::usb::Fault fault;
    fault.bRequest = front == Front::kBillboard ? 0x83 : 0xA8;
    // The check-status mode goes first; behind the hub each chunk is a frame write, an alert
    // read and an alert clear.
    fault.nth = front == Front::kBillboard ? 1 + k + 1 : 1 + 3 * k + 1;
    sim::usb::Tree::Get().InjectFault(fault);
    const auto data = Pattern(0x1000, 9);
    const uint32_t rc = programer_->ProgramData(0, data.data(), data.size());
    EXPECT_EQ(rc, 0xE0002004u);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "Write failed at (%#x)", static_cast<unsigned>(k * chunk));
    EXPECT_TRUE(Heard(expected));
    EXPECT_FALSE(Heard("Write data complete. (addr=0, count=0x1000)"));
    const auto flash = core_->Flash();
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + k * chunk, flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + k * chunk, flash.begin() + 0x1000, [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST_F(PdCases, SectorThatDoesNotErase) {
  Start("VerifyEveryProgramCmd=1\n");
  AddBillboard("w25q80dv");
  core_->flash().Load(0, Bytes(0x3000, 0x00));
  core_->flash().FailErase(0x1000);
  MakeProgramer();
  Listen();
  const auto data = Pattern(0x3000, 4);
  ASSERT_EQ(programer_->Erase(0, 0x3000), 0u);
  EXPECT_EQ(programer_->ProgramData(0, data.data(), data.size()), 0xE000200Au);
  EXPECT_TRUE(Heard("Compare failed at (0x1000)"));
}

TEST_F(PdCases, StuckWriteInProgress) {
  for (Front front : {Front::kBillboard, Front::kHub}) {
    SCOPED_TRACE(FrontName(front));
    Start();
    Add(front, "w25q80dv");
    MakeProgramer();
    Listen();
    core_->flash().StickBusyAfter(0);
    const uint64_t before = Now();
    EXPECT_EQ(programer_->Erase(0, 0x2000), 0xE0000012u);
    EXPECT_GE(Now() - before, programer_->wipTimeoutMs);
    EXPECT_FALSE(Heard("Erase data complete. (addr=0, count=0x2000)"));
  }
}

TEST_F(PdCases, WrongUnprotectKeys) {
  auto entry = sim::pd::FindFlashEntry("sst26vf016b");
  ASSERT_TRUE(entry.has_value());
  entry->p[14] = 0x99;  // not the part's unprotect command
  Start("VerifyEveryProgramCmd=1\n", sim::pd::FlashTableText({*entry}));
  AddBillboard("sst26vf016b");
  MakeProgramer();
  const auto data = Pattern(0x1000, 5);
  const uint32_t erase = programer_->Erase(0, 0x1000);
  const uint32_t program = erase ? erase : programer_->ProgramData(0, data.data(), data.size());
  EXPECT_EQ(program, 0xE000200Au) << std::hex << erase;
  EXPECT_FALSE(std::equal(data.begin(), data.end(), core_->Flash().begin()));
}

}  // namespace
}  // namespace pdtest

namespace pdtest {
namespace {

// A code-sign billboard is asked to prove itself before anything else; one that cannot is never
// prepared for flash access.
TEST_F(PdCases, CodesignBillboardMustProveItself) {
  for (bool genuine : {true, false}) {
    SCOPED_TRACE(genuine);
    Start();
    sim::Zq8373BillboardConfig config;
    config.codesign = true;
    config.fakeAuthenticity = !genuine;
    AddBillboard("w25q80dv", config);
    ASSERT_TRUE(device_->chip->codesignSupport);
    Open();
    ASSERT_EQ(command_->GetFlashTableItem(part_), 0u);
    zqi::zq8373::PdFlashProgramer programer;
    ASSERT_EQ(programer.Initialize(device_, target_, part_), 0u);
    Log().Clear();
    EXPECT_EQ(programer.TurnOn(), genuine ? 0u : 0xE0002503u);
    const auto sent = Transfers();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().setup.bRequest, 0x82);
    EXPECT_EQ(sent.front().setup.wValue & 0xFF, 0x0C);
    EXPECT_EQ(core_->parameters().set, genuine);
    EXPECT_EQ(programer.turnedOn, genuine ? 1 : 0);
  }
}

}  // namespace
}  // namespace pdtest

// The TI PD controller's requests as the hub sees them, against a scripted PD: register reads
// and 4CC writes with their wValue and wIndex, region and whole-image writes (erase steps,
// padding, verify order), busy answers, the faults of each step, dumps and the console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error_codes.h"
#include "ti_pd_fixture.h"

namespace tipdtest {
namespace {

using namespace zqi;

Wire Out(uint16_t value, uint16_t index, Bytes data) {
  const auto n = static_cast<uint16_t>(data.size());
  return {false, value, index, n, std::move(data)};
}
Wire In(uint16_t value, uint16_t index, uint16_t length) { return {true, value, index, length, {}}; }

// ---- Register numbers, command port and address ---------------------------------------------

struct PortCase {
  const char* settings;
  uint16_t dataRegister;
  uint16_t address;
};

class CommandPort : public ScriptedDock, public ::testing::WithParamInterface<PortCase> {};

// The version read and the restart, byte for byte.
TEST_P(CommandPort, ReadsAndGaid) {
  const PortCase& c = GetParam();
  Start(c.settings);
  EXPECT_EQ(ctrl_->dataRegister(), c.dataRegister);
  FwItem item{FW_KIND_EPD, FW_VENDOR_TI, 0, 0};
  uint32_t version = 0;
  ASSERT_EQ(ctrl_->GetFwVersion(device_, item, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x00020104u);
  ASSERT_EQ(ctrl_->Reset(device_, item), ZQ_NO_ERR);
  const std::vector<Wire> expected = {In(0x0003, c.address, 4), In(0x0006, c.address, 8),
                                      Out(static_cast<uint16_t>(0x0800 | c.dataRegister), c.address, {})};
  EXPECT_EQ(Wires(), expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, CommandPort,
                         ::testing::Values(PortCase{"", 0x09, 0x23}, PortCase{"[PD]\nCmdPort=1\n", 0x09, 0x23},
                                           PortCase{"[PD]\nCmdPort=2\n", 0x11, 0x23},
                                           PortCase{"[PD]\nCmdPort=0\nSlaveAddr=30\n", 0x11, 0x30}));

// ---- Region updates -------------------------------------------------------------------------

TEST_F(ScriptedDock, RegionImageGoesToBothRegions) {
  Start();
  const Bytes region = RegionImage({.patchOffset = 0x2F00, .patchLength = 0x101});
  ASSERT_GT(region.size(), 0x3001u - 1);
  DevicePtr device = device_;
  ASSERT_EQ(ctrl_->Isp(device, Image(region), 0), ISP_MSG_FORCE_WAIT_RESET);
  for (int r : {0, 1}) {
    const uint32_t a = pd_.regions[r];
    EXPECT_EQ(Slice(pd_.flash, a, 0x3001), Slice(region, 0, 0x3001)) << "region " << r;
    // Nothing past the region's length was written: the last chunk is padded with 0xFF.
    EXPECT_EQ(Slice(pd_.flash, a + 0x3001, 63), Bytes(63, 0xFF));
  }
  // Four blocks erased at each region's address; 193 chunks each, the last one padded.
  const std::vector<Bytes> erases = {{0x00, 0x20, 0x00, 0x00, 4}, {0x00, 0x00, 0x08, 0x00, 4}};
  EXPECT_EQ(pd_.Params(4), erases);
  const std::vector<Bytes> writes = pd_.Params(6);
  ASSERT_EQ(writes.size(), 2u * 193);
  Bytes last(64, 0xFF);
  last[0] = region[0x3000];
  EXPECT_EQ(writes[192], last);
  EXPECT_EQ(pd_.Params(5), (std::vector<Bytes>{Le32Bytes(0x2000), Le32Bytes(0x80000)}));
  EXPECT_EQ(pd_.Params(7), (std::vector<Bytes>{Le32Bytes(0x2000), Le32Bytes(0x80000)}));
  EXPECT_EQ(pd_.commands.back().first, 8) << "the PD restarts last";
}

// Every 4CC of a region update is a write to the data register with the number in the high
// byte and, where an answer is wanted, a read of the data register.
TEST_F(ScriptedDock, RegionUpdateWireSequence) {
  Start("[PD]\nCmdPort=2\n");
  const Bytes region = RegionImage({.patchOffset = 0x80, .patchLength = 0x40});  // 0xC0 bytes sent
  DevicePtr device = device_;
  ASSERT_EQ(ctrl_->Isp(device, Image(region), 0), ISP_MSG_FORCE_WAIT_RESET);
  std::vector<Wire> expected = {In(0x03, 0x23, 4), In(0x2D, 0x23, 12)};
  for (uint32_t a : {0x2000u, 0x80000u}) {
    const uint8_t r = a == 0x2000 ? 0 : 1;
    Bytes erase = Le32Bytes(a);
    erase.push_back(1);
    const std::vector<Wire> steps = {Out(0x0111, 0x23, {r}),
                                     In(0x11, 0x23, 4),
                                     Out(0x0411, 0x23, erase),
                                     In(0x11, 0x23, 1),
                                     Out(0x0511, 0x23, Le32Bytes(a)),
                                     In(0x11, 0x23, 1),
                                     Out(0x0611, 0x23, Slice(region, 0, 64)),
                                     In(0x11, 0x23, 1),
                                     Out(0x0611, 0x23, Slice(region, 64, 64)),
                                     In(0x11, 0x23, 1),
                                     Out(0x0611, 0x23, Slice(region, 128, 64)),
                                     In(0x11, 0x23, 1),
                                     Out(0x0711, 0x23, Le32Bytes(a)),
                                     In(0x11, 0x23, 1)};
    expected.insert(expected.end(), steps.begin(), steps.end());
  }
  expected.push_back(Out(0x0811, 0x23, {}));
  EXPECT_EQ(Wires(), expected);
}

TEST_F(ScriptedDock, WholeImageErasesFromZeroInByteSizedSteps) {
  Start();
  const Bytes r0 = RegionImage({.seed = 2}), r1 = RegionImage({.seed = 3});
  const Bytes whole = WholeImage(r0, r1, 0x40000, TiPdCtrl::kFlashSize);
  DevicePtr device = device_;
  ASSERT_EQ(ctrl_->Isp(device, Image(whole), 0), ISP_MSG_FORCE_WAIT_RESET);
  EXPECT_TRUE(pd_.flash == whole);
  // 256 blocks: a one-byte count of 256 would be 0.
  const std::vector<Bytes> erases = {{0, 0, 0, 0, 255}, {0x00, 0xF0, 0x0F, 0x00, 1}};
  EXPECT_EQ(pd_.Params(4), erases);
  EXPECT_EQ(pd_.Params(5), std::vector<Bytes>{Le32Bytes(0)});
  EXPECT_EQ(pd_.Params(7), (std::vector<Bytes>{Le32Bytes(0x2000), Le32Bytes(0x40000)}));
  EXPECT_EQ(pd_.Count(1), 0u);
}

TEST_F(ScriptedDock, ModeNeverAppFailsAfterFiftyReads) {
  Start();
  pd_.registers[0x03] = {'B', 'O', 'O', 'T'};
  const uint64_t start = Now();
  DevicePtr device = device_;
  EXPECT_EQ(ctrl_->Isp(device, Image(RegionImage({})), 0), ISP_ERR_SIGNATURE_CHECKSUM);
  EXPECT_EQ(Wires(), std::vector<Wire>(50, In(0x03, 0x23, 4)));
  EXPECT_GE(Now() - start, 5000u);
  EXPECT_LT(Now() - start, 5100u);
}

TEST_F(ScriptedDock, BusyChunkIsSentAgainUntilTaken) {
  Start();
  pd_.busy = 7;
  const Bytes region = RegionImage({});
  const uint64_t start = Now();
  DevicePtr device = device_;
  ASSERT_EQ(ctrl_->Isp(device, Image(region), 0), ISP_MSG_FORCE_WAIT_RESET);
  const size_t chunks = (0x700 + 63) / 64;
  EXPECT_EQ(pd_.Count(6), 2 * chunks + 7);
  // The same bytes again each time.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pd_.Params(6)[i], Slice(region, 0, 64));
  EXPECT_EQ(Slice(pd_.flash, 0x2000, region.size()), region);
  EXPECT_GE(Now() - start, 2000u + 7);
}

TEST_F(ScriptedDock, StuckBusyGivesUpAfterAThousandResends) {
  Start();
  pd_.busy = -1;
  const uint64_t start = Now();
  DevicePtr device = device_;
  EXPECT_EQ(ctrl_->Isp(device, Image(RegionImage({})), 0), PD_ERR_QUERY_TIMEOUT);
  EXPECT_EQ(pd_.Count(6), 1001u);
  EXPECT_EQ(pd_.Count(1), 1u) << "the second region is left alone";
  EXPECT_EQ(pd_.Count(8), 0u);
  EXPECT_GE(Now() - start, 1000u + 1000u);
  EXPECT_LT(Now() - start, 1000u + 1200u);
}

struct StepFault {
  const char* name;
  uint8_t number;  // the 4CC that answers a bad status
  ResultCode code;
  size_t erases, writes, verifies;
};
void PrintTo(const StepFault& c, std::ostream* os) { *os << c.name; }

class StepStatus : public ScriptedDock, public ::testing::WithParamInterface<StepFault> {};

// A bad status ends the update at its step: the second region and the restart never come.
TEST_P(StepStatus, EndsTheUpdate) {
  const StepFault& f = GetParam();
  Start();
  pd_.status[f.number] = 0x01;
  const Bytes before = pd_.flash;
  DevicePtr device = device_;
  EXPECT_EQ(ctrl_->Isp(device, Image(RegionImage({})), 0), f.code);
  EXPECT_EQ(pd_.Count(1), 1u);
  EXPECT_EQ(pd_.Count(4), f.erases);
  EXPECT_EQ(pd_.Count(6), f.writes);
  EXPECT_EQ(pd_.Count(7), f.verifies);
  EXPECT_EQ(pd_.Count(8), 0u);
  EXPECT_EQ(Slice(pd_.flash, 0x80000, 0x1000), Slice(before, 0x80000, 0x1000));
}

INSTANTIATE_TEST_SUITE_P(Steps, StepStatus,
                         ::testing::Values(StepFault{"FLem", 4, ISP_ERR_ERASE_FLASH, 1, 0, 0},
                                           StepFault{"FLad", 5, ISP_ERR_ENTER_ISP, 1, 0, 0},
                                           StepFault{"FLvy", 7, ISP_ERR_VERIFY_FLASH, 1, 28, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedDock, WholeImageVerifyFailureNamesTheStep) {
  Start();
  pd_.status[7] = 0x02;
  DevicePtr device = device_;
  const Bytes whole = WholeImage(RegionImage({}), RegionImage({}), 0x40000, 0x48000);
  EXPECT_EQ(ctrl_->Isp(device, Image(whole), 0), ISP_ERR_VERIFY_FLASH);
  EXPECT_EQ(pd_.Count(7), 1u);
  EXPECT_EQ(pd_.Count(8), 0u);
}

// A chunk whose transfer fails ends the update with the transfer's code.
TEST_F(ScriptedDock, FailedChunkTransfer) {
  Start("[ZQHub]\nRetryVendorCommandTimes=0\n");
  size_t seen = 0;
  pd_.stall = [&seen](uint8_t number) { return number == 6 && ++seen == 5; };
  DevicePtr device = device_;
  const ResultCode code = ctrl_->Isp(device, Image(RegionImage({})), 0);
  EXPECT_TRUE(IsFailure(code)) << std::hex << code;
  EXPECT_EQ(pd_.Count(6), 4u);
  EXPECT_EQ(pd_.Count(1), 1u);
  EXPECT_EQ(pd_.Count(8), 0u);
}

TEST_F(ScriptedDock, FailingGaidGivesItsCode) {
  Start();
  pd_.stall = [](uint8_t number) { return number == 8; };
  DevicePtr device = device_;
  const ResultCode code = ctrl_->Isp(device, Image(RegionImage({})), 0);
  EXPECT_TRUE(IsFailure(code)) << std::hex << code;
  EXPECT_NE(code, ISP_MSG_FORCE_WAIT_RESET);
  EXPECT_EQ(pd_.Count(7), 2u);
  FwItem item{};
  EXPECT_EQ(ctrl_->Reset(device_, item), code);
}

// ---- Dumps ----------------------------------------------------------------------------------

class Dump : public ScriptedDock {
 protected:
  void Load() {
    Start();
    r0_ = RegionImage({.configOffset = 0x90, .configLength = 0x41, .patchOffset = 0x205, .patchLength = 0x123});
    r1_ = RegionImage({.seed = 9});
    pd_.regions[0] = 0x2000;
    pd_.regions[1] = 0x40000;
    const Bytes whole = WholeImage(r0_, r1_, 0x40000, 0x48000);
    std::copy(whole.begin(), whole.end(), pd_.flash.begin());
  }
  Bytes r0_, r1_;
};

TEST_F(Dump, SelectorsGiveRegionsOrWholeFlash) {
  Load();
  struct Row {
    uint32_t selector;
    Bytes expected;
  };
  const size_t end1 = 0x40000 + r1_.size();
  const Row rows[] = {{1, r0_}, {2, r1_}, {0, Slice(pd_.flash, 0, end1)}, {7, Slice(pd_.flash, 0, end1)}};
  for (const Row& row : rows) {
    std::shared_ptr<FwImage> image;
    ASSERT_EQ(ctrl_->DumpFlash(device_, image, row.selector), ZQ_NO_ERR) << row.selector;
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size, image->data.size());
    EXPECT_TRUE(image->data == row.expected) << "selector " << row.selector;
  }
}

struct DumpFault {
  const char* name;
  std::function<void(ScriptedPd&)> spoil;
};
void PrintTo(const DumpFault& c, std::ostream* os) { *os << c.name; }

class DumpRefused : public Dump, public ::testing::WithParamInterface<DumpFault> {};

TEST_P(DumpRefused, GivesFormatCode) {
  Load();
  GetParam().spoil(pd_);
  std::shared_ptr<FwImage> image;
  EXPECT_EQ(ctrl_->DumpFlash(device_, image, 0), FW_ERR_FILE_FORMAT);
  ASSERT_TRUE(image);
  EXPECT_LE(image->data.size(), TiPdCtrl::kFlashSize);
  EXPECT_EQ(image->size, image->data.size());
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DumpRefused,
    ::testing::Values(DumpFault{"NoMagic", [](ScriptedPd& pd) { pd.flash[0x40000] = 0; }},
                      DumpFault{"Region0InsideBootArea", [](ScriptedPd& pd) { pd.regions[0] = 0x1000; }},
                      DumpFault{"Region1InsideRegion0", [](ScriptedPd& pd) { pd.regions[1] = 0x2100; }},
                      DumpFault{"Region1PastFlash", [](ScriptedPd& pd) { pd.regions[1] = 0xFFFFFFF0; }},
                      DumpFault{"ConfigInsideHeader", [](ScriptedPd& pd) { PutLe32(pd.flash, 0x2000 + 72, 0x40); }},
                      DumpFault{"PatchBeforeConfigEnd", [](ScriptedPd& pd) { PutLe32(pd.flash, 0x2000 + 8, 0xA0); }},
                      DumpFault{"PatchPastFlash", [](ScriptedPd& pd) { PutLe32(pd.flash, 0x40000 + 12, 0xFFFFFF00); }},
                      DumpFault{"ConfigLengthHuge",
                                [](ScriptedPd& pd) { PutLe32(pd.flash, 0x2000 + 68, 0xFFFFFFFF); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Console --------------------------------------------------------------------------------

TEST_F(ScriptedDock, ConsoleRowsAndConfig) {
  Start("[PD]\nSlaveAddr=0x38\n");
  EXPECT_EQ(ctrl_->consoleSettings().slaveAddress, 0xFF);
  EXPECT_EQ(ctrl_->consoleSettings().speedIndex, 0xFF);
  I2cConfig config;
  ASSERT_EQ(ctrl_->GetI2cConfig(device_, config), ZQ_NO_ERR);
  EXPECT_EQ(config.fieldMask, 12);
  EXPECT_EQ(config.slaveAddress, 0x38);
  EXPECT_EQ(ctrl_->consoleSettings().slaveAddress, 0x38);
  EXPECT_EQ(ctrl_->SetI2cConfig(device_, config), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl_->EraseFlash(device_, {}, 0), ZQ_ERR_NOT_SUPPORT);

  std::vector<I2cCmdRow> rows;
  ASSERT_EQ(ctrl_->GetCmdList(device_, rows), ZQ_NO_ERR);
  struct Expected {
    const char* name;
    uint8_t type, code;
    uint16_t value, length;
    uint8_t shown, edit, format, heading;
  };
  const Expected expected[] = {
      {"03h (Mode)", 0xC0, 0xAD, 0x0003, 4, 0x3F, 0, 0x04, 0},
      {"06h (Customer Version)", 0xC0, 0xAD, 0x0006, 8, 0x3F, 0, 0x0C, 0},
      {"0Fh (Version)", 0xC0, 0xAD, 0x000F, 4, 0x3F, 0, 0x0C, 0},
      {"2Dh (Boot Flag)", 0xC0, 0xAD, 0x002D, 12, 0x3F, 0, 0x0C, 0},
      {"28h (Port Config)", 0xC0, 0xAD, 0x0028, 8, 0x3F, 0, 0x0C, 0},
      {"28h (Disable TypeCStateMachine)", 0x40, 0xAD, 0x0028, 8, 0x3F, 0, 0x0C, 0},
      {"----4CC----", 0x00, 0xFF, 0, 0, 0, 0, 0, 1},
      {"4CC FLrr", 0x40, 0xAD, 0xFF01, 1, 0x3E, 0, 0x0D, 0},
      {"4CC FLrd", 0x40, 0xAD, 0xFF03, 4, 0x3E, 0, 0x07, 0},
      {"4CC FLvy", 0x40, 0xAD, 0xFF07, 4, 0x3E, 0, 0x07, 0},
      {"4CC GAID", 0x40, 0xAD, 0xFF08, 0, 0x3E, 0, 0x00, 0},
      {"4CC GPsh", 0x40, 0xAD, 0xFF09, 1, 0x3E, 0, 0x05, 0},
      {"4CC GPsl", 0x40, 0xAD, 0xFF0A, 1, 0x3E, 0, 0x05, 0},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    const I2cCmdRow& r = rows[i];
    const Expected& e = expected[i];
    EXPECT_STREQ(r.name, e.name);
    EXPECT_EQ(std::tuple(r.requestType, r.command, r.value, r.index, r.length, r.shownMask, r.editMask, r.displayFormat,
                         r.heading),
              std::tuple(e.type, e.code, e.value, uint16_t{0}, e.length, e.shown, e.edit, e.format, e.heading))
        << e.name;
  }
}

struct ConsoleCase {
  const char* name;
  uint8_t type;
  uint16_t value, length, capacity;
  Bytes data;  // the caller's first bytes
  ResultCode code;
  uint16_t resultLength;
  Bytes out;  // the data's first bytes afterwards
  std::vector<Wire> wires;
};
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class Console : public ScriptedDock, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(Console, SendCmd) {
  const ConsoleCase& c = GetParam();
  Start();
  pd_.registers[0x28] = {0x04, 1, 2, 3, 4, 5, 6, 7};
  pd_.regions[1] = 0x12345678;
  for (size_t i = 0; i < 16; ++i) pd_.flash[0x100 + i] = static_cast<uint8_t>(0xA0 + i);
  Bytes buffer(std::max<size_t>(c.capacity, 1), 0xEE);
  std::copy(c.data.begin(), c.data.end(), buffer.begin());
  I2cCommand command{c.type, 0xAD, c.value, 0, c.length, c.capacity ? buffer.data() : nullptr, c.capacity, 0xBEEF};
  EXPECT_EQ(ctrl_->SendCmd(device_, command), c.code);
  EXPECT_EQ(command.resultLength, c.code == ZQ_NO_ERR ? c.resultLength : 0xBEEF);
  EXPECT_EQ(Slice(buffer, 0, c.out.size()), c.out);
  EXPECT_EQ(Wires(), c.wires);
}

const Bytes kSeq16 = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

INSTANTIATE_TEST_SUITE_P(
    Commands, Console,
    ::testing::Values(
        ConsoleCase{"Mode", 0xC0, 0x0003, 4, 4, {}, ZQ_NO_ERR, 4, {'A', 'P', 'P', ' '}, {In(0x03, 0x23, 4)}},
        ConsoleCase{"ModeSmall", 0xC0, 0x0003, 4, 3, {}, ZQ_ERR_INVALID_PARAM, 0, {0xEE}, {}},
        ConsoleCase{"BootFlags", 0xC0, 0x002D, 12, 12, {}, ZQ_NO_ERR, 12, {0x30, 0}, {In(0x2D, 0x23, 12)}},
        ConsoleCase{"PortConfigRead", 0xC0, 0x0028, 8, 8, {}, ZQ_NO_ERR, 8, {0x04, 1}, {In(0x28, 0x23, 8)}},
        ConsoleCase{"PortConfigDisable",
                    0x40,
                    0x0028,
                    8,
                    8,
                    {},
                    ZQ_NO_ERR,
                    0,
                    {0x07, 1},
                    {In(0x28, 0x23, 8), Out(0x0028, 0x23, {0x07, 1, 2, 3, 4, 5, 6, 7})}},
        ConsoleCase{"UnknownRegister", 0xC0, 0x0005, 4, 8, {}, ZQ_ERR_INVALID_PARAM, 0, {0xEE}, {}},
        ConsoleCase{"FLrrRowForm",
                    0x40,
                    0xFF01,
                    1,
                    4,
                    {1},
                    ZQ_NO_ERR,
                    4,
                    {0x78, 0x56, 0x34, 0x12},
                    {Out(0x0109, 0x23, {1}), In(0x09, 0x23, 4)}},
        ConsoleCase{"FLrrCommandForm",
                    0x40,
                    0x01FF,
                    1,
                    4,
                    {1},
                    ZQ_NO_ERR,
                    4,
                    {0x78, 0x56, 0x34, 0x12},
                    {Out(0x0109, 0x23, {1}), In(0x09, 0x23, 4)}},
        ConsoleCase{"FLrrSmall", 0x40, 0xFF01, 1, 3, {1}, ZQ_ERR_INVALID_PARAM, 0, {1}, {}},
        ConsoleCase{"FLrd",
                    0x40,
                    0xFF03,
                    4,
                    16,
                    {0x00, 0x01, 0, 0},
                    ZQ_NO_ERR,
                    16,
                    kSeq16,
                    {Out(0x0309, 0x23, {0x00, 0x01, 0, 0}), In(0x09, 0x23, 16)}},
        ConsoleCase{"FLrdRowLength", 0x40, 0xFF03, 4, 4, {0, 1, 0, 0}, ZQ_ERR_INVALID_PARAM, 0, {0, 1}, {}},
        ConsoleCase{"FLvy",
                    0x40,
                    0xFF07,
                    4,
                    4,
                    {0x00, 0x20, 0, 0},
                    ZQ_NO_ERR,
                    1,
                    {0x00},
                    {Out(0x0709, 0x23, {0x00, 0x20, 0, 0}), In(0x09, 0x23, 1)}},
        ConsoleCase{"FLvyShortLength", 0x40, 0xFF07, 1, 3, {0, 0x20, 0}, ZQ_ERR_INVALID_PARAM, 0, {0, 0x20}, {}},
        ConsoleCase{"GAID", 0x40, 0xFF08, 0, 0, {}, ZQ_NO_ERR, 0xBEEF, {}, {Out(0x0809, 0x23, {})}},
        ConsoleCase{"GPsh",
                    0x40,
                    0xFF09,
                    1,
                    1,
                    {0x31},
                    ZQ_NO_ERR,
                    1,
                    {0x38},
                    {Out(0x0909, 0x23, {0x31}), In(0x09, 0x23, 1)}},
        ConsoleCase{"GPsl",
                    0x40,
                    0x0AFF,
                    1,
                    1,
                    {0x31},
                    ZQ_NO_ERR,
                    1,
                    {0x3B},
                    {Out(0x0A09, 0x23, {0x31}), In(0x09, 0x23, 1)}},
        ConsoleCase{"GPshNoBuffer", 0x40, 0xFF09, 0, 0, {}, ZQ_ERR_INVALID_PARAM, 0, {}, {}},
        ConsoleCase{"Unknown4cc", 0x40, 0xFF04, 5, 16, {}, ZQ_ERR_INVALID_PARAM, 0, {0xEE}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tipdtest

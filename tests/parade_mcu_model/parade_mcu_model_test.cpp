// The dock's Parade MCUs behind the hub, driven from the chip's side of the wire: 0xC7 register
// writes and reads through the hub maker's filter driver, each SPI operation written as the
// register sequence that programs a FIFO block, then the MCU's registers, SPI log and flash read
// back. The register numbers and flag values here are the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/parade_image.h"
#include "sim/parade_mcu.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::ParadeMcu;
using Layout = sim::ParadeFlashLayout;

constexpr uint8_t kFirst = 0x10, kSecond = 0x90;
constexpr uint32_t kStalled = 31;  // ERROR_GEN_FAILURE, what a stalled request gives

// A FIFO block's registers, as a host programs them.
struct BlockRegs {
  uint16_t init, setup, mode, command, length, address, trigger, data, busy;
};
constexpr BlockRegs kBlock[2] = {{0x3C10, 0x3C14, 0x3C18, 0x3C1C, 0x3C20, 0x3C24, 0x3C28, 0x3C30, 0x4070},
                                 {0x407C, 0x4080, 0x4084, 0x4088, 0x408C, 0x4090, 0x4094, 0x4098, 0x44D8}};

class ParadeMcuModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vendor_ = &testsupport::FreshHubMachine("dock");
    first_ = sim::AttachParadeMcu(*vendor_);
    second_ = sim::AttachParadeMcu(*vendor_, {.address = kSecond, .fifo = 2});
  }

  // 0x40/0xC7: wValue the slave, wIndex the register high byte first.
  uint32_t Write(uint8_t slave, uint16_t reg, const Bytes& data) {
    return testsupport::FilterControl(0x40, 0xC7, slave, Index(reg), data, static_cast<uint16_t>(data.size())).error;
  }
  void Set(uint8_t slave, uint16_t reg, uint8_t value) { ASSERT_EQ(Write(slave, reg, {value}), 0u) << reg; }
  Bytes Read(uint8_t slave, uint16_t reg, uint16_t length = 1) {
    auto a = testsupport::FilterControl(0xC0, 0xC7, slave, Index(reg), {}, length);
    EXPECT_EQ(a.error, 0u) << reg;
    return a.data;
  }
  uint8_t Get(uint8_t slave, uint16_t reg) {
    Bytes b = Read(slave, reg);
    return b.empty() ? 0xEE : b[0];
  }
  static uint16_t Index(uint16_t reg) { return static_cast<uint16_t>(reg >> 8 | (reg & 0xFF) << 8); }

  // The owner request, then reads of the owner until it is given (at most `reads`).
  uint8_t Own(uint8_t slave, int reads = 5) {
    Set(slave, 0x1230, 0x12);
    Set(slave, 0x44E4, 0x21);
    Set(slave, 0x3C05, 0x0D);
    uint8_t owner = 0;
    for (int i = 0; i < reads && (owner == 0 || owner == 3); ++i) owner = Get(slave, 0x3C0D);
    return owner;
  }
  void Unprotect(uint8_t slave) {
    Set(slave, 0x0E46, 0x00);
    Set(slave, 0x0E42, 0x40);
  }

  // One SPI operation: the block's set-up, the registers of `writes` (offsets from the block's
  // command, length, address and data registers), the trigger.
  struct Op {
    uint8_t mode;
    std::vector<std::pair<uint16_t BlockRegs::*, std::pair<int, uint8_t>>> writes;
  };
  void Run(uint8_t slave, int block, const Op& op, const Bytes& burst = {}) {
    const BlockRegs& b = kBlock[block];
    Set(slave, b.init, 0x2C);
    Set(slave, b.setup, 2);
    Set(slave, b.setup + 1, 2);
    Set(slave, b.mode, op.mode);
    Set(slave, b.mode + 1, 0x81);
    for (const auto& [field, write] : op.writes) Set(slave, b.*field + write.first, write.second);
    if (!burst.empty()) {
      ASSERT_EQ(Write(slave, b.data, burst), 0u);
    }
    Set(slave, b.trigger, 1);
  }
  static Op Wren() {
    return {0,
            {{&BlockRegs::command, {1, 0xC0}},
             {&BlockRegs::command, {2, 0x58}},
             {&BlockRegs::length, {0, 0}},
             {&BlockRegs::length, {1, 0}},
             {&BlockRegs::data, {0, 0x06}}}};
  }
  static Op Rdsr(uint8_t command = 0x05) {
    return {0,
            {{&BlockRegs::command, {0, command}},
             {&BlockRegs::command, {1, 0xC1}},
             {&BlockRegs::command, {2, 0x40}},
             {&BlockRegs::length, {0, 0}},
             {&BlockRegs::length, {1, 0}}}};
  }
  static Op RdsrClr() {
    return {0,
            {{&BlockRegs::command, {0, 0x05}},
             {&BlockRegs::command, {1, 0xC1}},
             {&BlockRegs::command, {2, 0x00}},
             {&BlockRegs::length, {0, 0}},
             {&BlockRegs::length, {1, 0}}}};
  }
  static Op Rdid(uint8_t mode = 0) {
    return {mode,
            {{&BlockRegs::command, {0, 0x9F}},
             {&BlockRegs::command, {1, 0xC1}},
             {&BlockRegs::command, {2, 0x00}},
             {&BlockRegs::command, {3, 0xFF}},
             {&BlockRegs::length, {0, 2}},
             {&BlockRegs::length, {1, 0}}}};
  }
  static Op SectorErase(uint32_t a) {
    return {0,
            {{&BlockRegs::command, {0, 0x20}},
             {&BlockRegs::command, {1, 0xC1}},
             {&BlockRegs::command, {2, 0x58}},
             {&BlockRegs::length, {0, 2}},
             {&BlockRegs::length, {1, 0}},
             {&BlockRegs::data, {0, static_cast<uint8_t>(a >> 16)}},
             {&BlockRegs::data, {1, static_cast<uint8_t>(a >> 8)}},
             {&BlockRegs::data, {2, static_cast<uint8_t>(a)}}}};
  }
  static Op Address(Op op, uint32_t a) {
    for (int i = 0; i < 3; ++i) op.writes.push_back({&BlockRegs::address, {i, static_cast<uint8_t>(a >> (8 * i))}});
    return op;
  }
  static Op Program(uint32_t a) {
    return Address({0,
                    {{&BlockRegs::command, {0, 0x02}},
                     {&BlockRegs::command, {1, 0x81}},
                     {&BlockRegs::command, {2, 0x5B}},
                     {&BlockRegs::length, {0, 0xFF}},
                     {&BlockRegs::length, {1, 0}}}},
                   a);
  }
  static Op FastRead(uint32_t a, uint16_t length, uint8_t mode = 8) {
    return Address({mode,
                    {{&BlockRegs::command, {0, 0x0B}},
                     {&BlockRegs::command, {1, 0x01}},
                     {&BlockRegs::command, {2, 0x03}},
                     {&BlockRegs::length, {0, static_cast<uint8_t>(length)}},
                     {&BlockRegs::length, {1, static_cast<uint8_t>(length >> 8)}},
                     {&BlockRegs::length, {2, 0}}}},
                   a);
  }
  // RDSR through the block, its answer at data.
  uint8_t Status(uint8_t slave, int block, uint8_t command = 0x05) {
    Run(slave, block, Rdsr(command));
    return Get(slave, kBlock[block].data);
  }
  void Advance(uint64_t ms) { sim::Machine::Get().clock().Advance(ms); }

  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<ParadeMcu> first_, second_;
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

// The owner register: 0 until asked, then the configured block after the configured number of
// reads; never with the fault; the request counts only when its last write finds the first two.
TEST_F(ParadeMcuModelTest, OwnerIsGivenAfterTheRequestAndItsReads) {
  struct Row {
    const char* what;
    uint8_t fifo;
    uint64_t afterReads;
    bool never;
    int zeros;  // reads answering 0 after the request (-1: all)
  };
  const Row rows[] = {{"at once, block 0", 1, 0, false, 0},
                      {"at once, block 1", 2, 0, false, 0},
                      {"after 3 reads", 1, 3, false, 3},
                      {"configured never", 2, ParadeMcu::kForever, false, -1},
                      {"never (fault)", 1, 0, true, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    first_ = sim::AttachParadeMcu(*vendor_, {.fifo = row.fifo, .ownerAfterReads = row.afterReads});
    if (row.never) first_->NeverAssignOwner();
    EXPECT_EQ(Get(kFirst, 0x3C0D), 0);
    EXPECT_EQ(Get(kFirst, 0x3C0D), 0) << "reads alone ask nothing";
    Set(kFirst, 0x1230, 0x12);
    Set(kFirst, 0x44E4, 0x21);
    Set(kFirst, 0x3C05, 0x0D);
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i) seen.push_back(Get(kFirst, 0x3C0D));
    std::vector<int> want(6, row.fifo);
    for (int i = 0; i < 6; ++i)
      if (row.zeros < 0 || i < row.zeros) want[i] = 0;
    EXPECT_EQ(seen, want);
  }
  // Out of order: 0x3C05 before the other two asks nothing; a reset forgets the owner.
  first_ = sim::AttachParadeMcu(*vendor_);
  Set(kFirst, 0x3C05, 0x0D);
  Set(kFirst, 0x1230, 0x12);
  Set(kFirst, 0x44E4, 0x21);
  EXPECT_EQ(Get(kFirst, 0x3C0D), 0);
  EXPECT_EQ(Own(kFirst), 1);
  Set(kFirst, 0x0E15, 0x80);
  EXPECT_EQ(Get(kFirst, 0x3C0D), 0);
  EXPECT_EQ(first_->resets(), 1);
}

// Only the owned block works: the other reads 0, drops writes and runs no trigger.
TEST_F(ParadeMcuModelTest, OnlyTheOwnedBlockWorks) {
  Unprotect(kFirst);
  Run(kFirst, 0, Rdid());  // before any owner: nothing
  EXPECT_EQ(first_->triggers(), 0u);
  ASSERT_EQ(Own(kFirst), 1);
  Run(kFirst, 1, Rdid());
  EXPECT_EQ(first_->triggers(), 0u);
  EXPECT_EQ(Read(kFirst, kBlock[1].command, 2), (Bytes{0, 0}));
  EXPECT_FALSE(first_->Notes().empty());
  Run(kFirst, 0, Rdid());
  EXPECT_EQ(first_->triggers(), 1u);
  EXPECT_EQ(Read(kFirst, kBlock[0].data, 3), (Bytes{0xEF, 0x40, 0x13}));
  // The other MCU has its own owner, block 1.
  ASSERT_EQ(Own(kSecond), 2);
  Run(kSecond, 1, Rdid());
  EXPECT_EQ(Read(kSecond, kBlock[1].data, 3), (Bytes{0xEF, 0x40, 0x13}));
  EXPECT_EQ(second_->SpiLog().size(), 1u);
}

// Each operation of the host's set, decoded from its register writes: the bytes that went to
// the flash, what came back, and the flash afterwards; on either block.
class ParadeMcuSpiTest : public ParadeMcuModelTest, public ::testing::WithParamInterface<int> {};

TEST_P(ParadeMcuSpiTest, OperationsDecodeIntoFlashTransactions) {
  const int block = GetParam();
  const uint8_t slave = block == 0 ? kFirst : kSecond;
  std::shared_ptr<ParadeMcu> mcu = block == 0 ? first_ : second_;
  Unprotect(slave);
  ASSERT_EQ(Own(slave), block + 1);
  const Bytes page = Pattern(256, 3);
  mcu->LoadFlash(0x12000, Bytes(0x2000, 0x00));

  Run(slave, block, Rdid());
  EXPECT_EQ(Read(slave, kBlock[block].data, 3), (Bytes{0xEF, 0x40, 0x13}));
  Run(slave, block, Wren());
  EXPECT_TRUE(mcu->flash().writeEnabled());
  Run(slave, block, SectorErase(0x12345));
  EXPECT_EQ(Status(slave, block) & 0x03, 0x01) << "WIP while it erases";
  Advance(100);
  EXPECT_EQ(Status(slave, block), 0x00);
  Run(slave, block, RdsrClr());
  Run(slave, block, Wren());
  Run(slave, block, Program(0x12300), page);
  Advance(5);
  Run(slave, block, FastRead(0x12300, 256));
  EXPECT_EQ(Read(slave, kBlock[block].data, 256), page) << "a burst read walks the buffer";
  EXPECT_EQ(Get(slave, kBlock[block].data + 5), page[5]) << "data + k is buffer byte k";
  EXPECT_EQ(Read(slave, kBlock[block].length, 3), (Bytes{0x00, 0x01, 0x00})) << "the length keeps its value";

  const std::vector<uint8_t>& flash = mcu->flash().bytes();
  EXPECT_TRUE(std::equal(page.begin(), page.end(), flash.begin() + 0x12300));
  EXPECT_EQ(flash[0x12000], 0xFF);
  EXPECT_EQ(flash[0x13000], 0x00) << "one sector erased";

  struct Want {
    Bytes head;  // the first bytes sent
    size_t out, in;
  };
  const Want want[] = {{{0x9F}, 1, 3},
                       {{0x06}, 1, 0},
                       {{0x20, 0x01, 0x23, 0x45}, 4, 0},
                       {{0x05}, 1, 1},
                       {{0x05}, 1, 1},
                       {{0x05}, 1, 1},
                       {{0x06}, 1, 0},
                       {{0x02, 0x01, 0x23, 0x00, page[0]}, 4 + 256, 0},
                       {{0x0B, 0x01, 0x23, 0x00}, 4, 256}};
  auto log = mcu->SpiLog();
  ASSERT_EQ(log.size(), std::size(want));
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].fifo, block);
    EXPECT_TRUE(log[i].sent);
    EXPECT_TRUE(log[i].listed);
    ASSERT_GE(log[i].out.size(), want[i].head.size());
    EXPECT_EQ(Bytes(log[i].out.begin(), log[i].out.begin() + want[i].head.size()), want[i].head);
    EXPECT_EQ(log[i].out.size(), want[i].out);
    EXPECT_EQ(log[i].in.size(), want[i].in);
  }
  EXPECT_TRUE(mcu->Notes().empty()) << mcu->Notes().front();
}

INSTANTIATE_TEST_SUITE_P(Blocks, ParadeMcuSpiTest, ::testing::Values(0, 1));

// What the flags say, off the host's set: a write enable and a status write that keep a stale
// length clock the buffer's leftover bytes after their own; a read set up without its dummy clock loses a byte; an RDID
// with the read's mode reads one byte late; a pair no operation uses is noted.
TEST_F(ParadeMcuModelTest, FlagsLengthAndModeDecideTheTransaction) {
  Unprotect(kFirst);
  ASSERT_EQ(Own(kFirst), 1);
  first_->LoadFlash(0x100, Bytes{0x11, 0x22, 0x33, 0x44});
  Run(kFirst, 0, Rdid());                               // leaves the length at 2
  Run(kFirst, 0, Wren());                               // sets it to 0
  Run(kFirst, 0, {0, {{&BlockRegs::length, {0, 2}}}});  // a stale length of 2, flags of WREN
  Run(kFirst, 0,
      {0,
       {{&BlockRegs::command, {0, 0x01}},
        {&BlockRegs::command, {1, 0xC1}},
        {&BlockRegs::command, {2, 0x58}},
        {&BlockRegs::data, {0, 0x00}}}});
  auto log = first_->SpiLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].out, (Bytes{0x06, 0x40, 0x13})) << "the buffer still holds the id";
  EXPECT_EQ(log[3].out, (Bytes{0x01, 0x00, 0x40, 0x13})) << "opcode and three status bytes";
  EXPECT_EQ(first_->flash().counters().statusWrites, 1u);
  Advance(20);

  first_->ClearLogs();
  Run(kFirst, 0, FastRead(0x100, 4, 0));
  EXPECT_EQ(Read(kFirst, kBlock[0].data, 4), (Bytes{0xFF, 0x11, 0x22, 0x33}))
      << "no dummy: the first byte is the idle bus";
  Run(kFirst, 0, FastRead(0x100, 4));
  EXPECT_EQ(Read(kFirst, kBlock[0].data, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  Run(kFirst, 0, Rdid(8));
  EXPECT_EQ(Read(kFirst, kBlock[0].data, 2), (Bytes{0x40, 0x13}));
  EXPECT_TRUE(first_->SpiLog().back().listed);

  first_->ClearLogs();
  Run(kFirst, 0, {0, {{&BlockRegs::command, {1, 0xC3}}, {&BlockRegs::command, {2, 0x00}}}});
  ASSERT_EQ(first_->SpiLog().size(), 1u);
  EXPECT_FALSE(first_->SpiLog()[0].listed);
  ASSERT_EQ(first_->Notes().size(), 1u);
  EXPECT_NE(first_->Notes()[0].find("none of the host's set"), std::string::npos);
  Set(kFirst, kBlock[0].trigger, 2);
  EXPECT_EQ(first_->SpiLog().size(), 1u) << "only 1 triggers";
}

// The busy register: set by a trigger for the configured number of reads, or for good.
TEST_F(ParadeMcuModelTest, BusyClearsAfterItsReadsOrSticks) {
  for (uint64_t reads : {uint64_t{0}, uint64_t{1}, uint64_t{4}}) {
    SCOPED_TRACE(reads);
    first_ = sim::AttachParadeMcu(*vendor_, {.busyReads = reads});
    Unprotect(kFirst);
    ASSERT_EQ(Own(kFirst), 1);
    EXPECT_EQ(Get(kFirst, 0x4070), 0);
    Run(kFirst, 0, Wren());
    for (uint64_t i = 0; i < reads; ++i) EXPECT_EQ(Get(kFirst, 0x4070), 1) << i;
    EXPECT_EQ(Get(kFirst, 0x4070), 0);
  }
  first_->StickBusy();
  Run(kFirst, 0, Wren());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Get(kFirst, 0x4070), 1);
  EXPECT_EQ(Get(kFirst, 0x44D8), 0) << "the other block's busy register does not answer";
}

// WIP follows the flash: it clears when the erase is done, unless it is stuck.
TEST_F(ParadeMcuModelTest, WriteInProgressFollowsTheFlash) {
  Unprotect(kFirst);
  ASSERT_EQ(Own(kFirst), 1);
  first_->flash().part().times.sectorErase = 60;
  Run(kFirst, 0, Wren());
  Run(kFirst, 0, SectorErase(0));
  Advance(30);
  EXPECT_EQ(Status(kFirst, 0) & 1, 1);
  Advance(31);
  EXPECT_EQ(Status(kFirst, 0) & 1, 0);
  first_->flash().StickBusyAfter(0);
  Run(kFirst, 0, Wren());
  Run(kFirst, 0, SectorErase(0x1000));
  Advance(1000);
  EXPECT_EQ(Status(kFirst, 0) & 1, 1);
}

// Erase and program reach the flash only while 0x0E46 bit 6 is clear and 0x0E42 bit 6 set; a
// reset puts both bits back.
TEST_F(ParadeMcuModelTest, TopLevelProtectionHoldsBackEraseAndProgram) {
  struct Row {
    uint8_t e46, e42;
    bool writes;
  };
  const Row rows[] = {{0x40, 0x00, false}, {0x40, 0x40, false}, {0x00, 0x00, false},
                      {0xFF, 0xBF, false}, {0x00, 0x40, true},  {0xBF, 0x40, true}};
  ASSERT_EQ(Own(kFirst), 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << int(row.e46) << " " << int(row.e42));
    first_->LoadFlash(0x3000, Bytes(0x1000, 0x00));
    first_->ClearLogs();
    Set(kFirst, 0x0E46, row.e46);
    Set(kFirst, 0x0E42, row.e42);
    Run(kFirst, 0, Wren());
    Run(kFirst, 0, SectorErase(0x3000));
    Advance(100);
    EXPECT_EQ(first_->flash().bytes()[0x3000], row.writes ? 0xFF : 0x00);
    Run(kFirst, 0, Wren());
    Run(kFirst, 0, Program(0x3100), Bytes(256, 0x5A));
    Advance(5);
    EXPECT_EQ(first_->flash().bytes()[0x3100], row.writes ? 0x5A : 0x00);
    auto log = first_->SpiLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log[0].sent) << "write enable is never held back";
    EXPECT_EQ(log[1].sent, row.writes);
    EXPECT_EQ(log[3].sent, row.writes);
  }
  Set(kFirst, 0x0E15, 0x80);
  EXPECT_EQ(Get(kFirst, 0x0E46) & 0x40, 0x40);
  EXPECT_EQ(Get(kFirst, 0x0E42) & 0x40, 0x00);
  EXPECT_TRUE(first_->protectedFlash());
}

// The boot at reset: the word at 0 chooses bank 1 or 2, anything else the configured bank; the
// version registers show bytes 0x100-0x102 of the booted bank, the loader version its own.
TEST_F(ParadeMcuModelTest, ResetBootsTheBankTheBootWordNames) {
  struct Row {
    uint32_t word;
    uint8_t fallback;
    uint8_t bank;
    uint32_t version;
  };
  const Row rows[] = {
      {1, 2, 1, 0x010203},          {2, 1, 2, 0x040506},          {0, 2, 2, 0x040506}, {3, 1, 1, 0x010203},
      {0xFFFFFFFF, 2, 2, 0x040506}, {0x01000000, 1, 1, 0x010203}, {0, 0, 0, 0},        {0x100, 3, 3, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    first_ = sim::AttachParadeMcu(*vendor_, {.bootBank = row.fallback, .loaderVersion = 0x0A0B});
    first_->LoadFlash(0, sim::BuildParadeRom({.bootWord = row.word, .bank1 = 0x010203, .bank2 = 0x040506}));
    Set(kFirst, 0x0E15, 0x80);
    EXPECT_EQ(Get(kFirst, 0x0EDD), row.bank);
    EXPECT_EQ(Read(kFirst, 0x0E94, 3),
              (Bytes{static_cast<uint8_t>(row.version >> 16), static_cast<uint8_t>(row.version >> 8),
                     static_cast<uint8_t>(row.version)}));
    EXPECT_EQ(Read(kFirst, 0x0EDE, 2), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(first_->version(), row.version);
    // Read-only: the host cannot change them.
    ASSERT_EQ(Write(kFirst, 0x0E94, {0, 0, 0}), 0u);
    Set(kFirst, 0x0EDD, 9);
    EXPECT_EQ(first_->version(), row.version);
    EXPECT_EQ(first_->bootBank(), row.bank);
  }
}

// The images: a bank's version at 0x100-0x102, the rom's boot word and banks at their places.
TEST(ParadeImage, BanksAndRomHoldTheirVersionsAndBootWord) {
  const Bytes bank = sim::BuildParadeBank(0xABCDEF, 4);
  ASSERT_EQ(bank.size(), 0x21000u);
  EXPECT_EQ(Bytes(bank.begin() + 0x100, bank.begin() + 0x103), (Bytes{0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(std::count(bank.begin(), bank.end(), 0xFF), 0);
  const Bytes rom = sim::BuildParadeRom({.bootWord = 2, .bank2 = 0x000102, .seed = 7});
  ASSERT_EQ(rom.size(), 0x80000u);
  EXPECT_EQ(Bytes(rom.begin(), rom.begin() + 4), (Bytes{0, 0, 0, 2}));
  EXPECT_EQ(std::count(rom.begin() + 0x8000, rom.begin() + 0x29000, 0xFF), 0x21000) << "bank 1 erased";
  const Bytes bank2 = sim::BuildParadeBank(0x000102, 8);
  EXPECT_TRUE(std::equal(bank2.begin(), bank2.end(), rom.begin() + 0x2D000));
  EXPECT_EQ(rom[0x58000], 0xFF);
}

// Faults at the wire: a NACK after n transactions stalls the relay; a power loss in the middle
// of a program keeps what was programmed, the MCU leaves the bus and boots its old bank again.
TEST_F(ParadeMcuModelTest, NackAndPowerLoss) {
  first_->NackAfter(2, 1);
  EXPECT_EQ(Write(kFirst, 0x1230, {0x12}), 0u);
  EXPECT_EQ(Write(kFirst, 0x44E4, {0x21}), 0u);
  EXPECT_EQ(Write(kFirst, 0x3C05, {0x0D}), kStalled);
  EXPECT_EQ(Get(kFirst, 0x3C0D), 0) << "the NACKed write asked nothing";
  EXPECT_FALSE(first_->Accesses()[2].acked);

  first_->LoadFlash(0, sim::BuildParadeRom({.bootWord = 1, .bank1 = 0x010000}));
  first_->PowerCycle();
  Unprotect(kFirst);
  ASSERT_EQ(Own(kFirst), 1);
  Run(kFirst, 0, Wren());
  Run(kFirst, 0, SectorErase(0));
  Advance(100);
  first_->flash().LosePowerAfter(2);
  Run(kFirst, 0, Wren());
  Run(kFirst, 0, Program(0), Bytes{0x00, 0x00, 0x00, 0x02});  // the rest of the page: 0x00 from the buffer
  EXPECT_FALSE(first_->present());
  EXPECT_EQ(testsupport::FilterControl(0xC0, 0xC7, kFirst, Index(0x0EDD), {}, 1).error, kStalled);
  first_->PowerCycle();
  EXPECT_TRUE(first_->present());
  EXPECT_EQ(Bytes(first_->flash().bytes().begin(), first_->flash().bytes().begin() + 4), (Bytes{0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(Get(kFirst, 0x0EDD), 1) << "a torn boot word boots the configured bank";
  EXPECT_EQ(first_->version(), 0x010000u);
}

// A skipped erase leaves the sector as it was, for the given number of erases; other sectors
// erase.
TEST_F(ParadeMcuModelTest, SkippedErasesLeaveTheSector) {
  Unprotect(kFirst);
  ASSERT_EQ(Own(kFirst), 1);
  first_->LoadFlash(0x8000, Bytes(0x2000, 0x00));
  first_->SkipErase(0x8123, 2);
  std::vector<int> kept;
  for (uint32_t address : {0x8000u, 0x8FFFu, 0x9000u, 0x8010u}) {
    Run(kFirst, 0, Wren());
    Run(kFirst, 0, SectorErase(address));
    Advance(100);
    kept.push_back(first_->flash().bytes()[address & ~0xFFFu] == 0x00);
    first_->LoadFlash(address & ~0xFFFu, Bytes(1, 0x00));
  }
  EXPECT_EQ(kept, (std::vector<int>{1, 1, 0, 0}));
  auto log = first_->SpiLog();
  ASSERT_EQ(log.size(), 8u);
  EXPECT_FALSE(log[1].sent);
  EXPECT_TRUE(log[7].sent);
}

// A description: two MCUs with their flashes and faults.
TEST(ParadeMcuDescription, BuildsTheMcusItDescribes) {
  const auto usb = nlohmann::json::parse(R"({"hostControllers": [{"driverKeyIndex": 0,
      "devices": [{"kind": "zqHub", "name": "dock", "port": 2}]}]})");
  const auto i2c = nlohmann::json::parse(R"([
      {"model": "paradeMcu", "rom": {"bootWord": 2, "bank1": "0x010100", "bank2": "0x010200"},
       "loaderVersion": "0x0304", "busyReads": 3},
      {"model": "paradeMcu", "address": "0x90", "fifo": 2, "ownerAfterReads": "forever", "bootBank": 0,
       "flash": {"jedecId": "0xC22013", "protect": "0x1C", "sectorEraseMs": 90,
                 "contents": [{"address": "0x8100", "bytes": "0A0B0C"}], "faults": {"failErase": ["0x8000"]}},
       "faults": {"busyStuck": true, "nackAfter": 5, "skipErase": [{"address": "0x9000", "times": 1}]}}])");
  sim::Machine::LoadJson({{"usb", usb}, {"zqHubVendor", {{{"chip", "dock"}, {"i2c", i2c}}}}});
  auto first = sim::FindParadeMcu("dock", 0x10);
  auto second = sim::FindParadeMcu("dock", 0x90);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bootBank(), 2);
  EXPECT_EQ(first->version(), 0x010200u);
  EXPECT_EQ(first->Register(0x0EDE), 0x03);
  EXPECT_EQ(first->config().busyReads, 3u);
  EXPECT_EQ(first->flash().size(), 0x80000u);
  EXPECT_EQ(second->bootBank(), 0);
  EXPECT_EQ(second->version(), 0u);
  EXPECT_EQ(second->config().fifo, 2);
  EXPECT_EQ(second->config().ownerAfterReads, ParadeMcu::kForever);
  EXPECT_EQ(second->flash().part().jedecId, 0xC22013u);
  EXPECT_EQ(second->flash().protectBits(), 0x1C);
  EXPECT_EQ(second->flash().part().times.sectorErase, 90u);
  EXPECT_EQ(second->flash().bytes()[0x8101], 0x0B);
  // Its faults: the sixth transaction on is NACKed.
  const uint8_t reg[] = {0x0E, 0xDD};
  uint8_t in[1];
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(second->WriteRead(reg, in)) << i;
  EXPECT_FALSE(second->WriteRead(reg, in));

  for (const char* bad :
       {R"({"model": "paradeMcu", "colour": 1})", R"({"model": "paradeMcu", "fifo": 3})",
        R"({"model": "paradeMcu", "rom": {"bank3": 1}})",
        R"({"model": "paradeMcu", "flash": {"contents": [{"address": "0x7FFFF", "bytes": "0102"}]}})"}) {
    SCOPED_TRACE(bad);
    auto entry = nlohmann::json::array({nlohmann::json::parse(bad)});
    EXPECT_THROW(sim::Machine::LoadJson({{"usb", usb}, {"zqHubVendor", {{{"chip", "dock"}, {"i2c", entry}}}}}),
                 std::runtime_error);
  }
}

// The example docks as the build leaves them: the Parade dock's two MCUs, its settings and
// images; the monitor dock's one MCU. The hubs' vendor strings list the MCU (byte 20).
TEST(ParadeDockExamples, DescribeTheirMcusSettingsAndImages) {
  struct Row {
    const char* file;
    std::vector<std::pair<uint8_t, uint32_t>> mcus;  // address, version it boots
    uint8_t vendorByte;
  };
  const Row rows[] = {{"dock-parade.json", {{0x10, 0x010200}, {0x90, 0x010200}}, '2'},
                      {"dock.json", {{0x10, 0x010200}}, '1'}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    testsupport::TempDir dir;
    std::filesystem::copy(testsupport::BinDir() / row.file, dir / row.file);
    std::filesystem::copy(testsupport::BinDir() / "dock", dir / "dock");  // the monitor dock's flash file
    sim::Machine::LoadFile(dir / row.file);
    sim::HubVendor* hub = sim::FindHubVendor("dock");
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->chip().strings().vendor.at(20), row.vendorByte);
    for (const auto& [address, version] : row.mcus) {
      auto mcu = sim::FindParadeMcu("dock", address);
      ASSERT_TRUE(mcu) << int(address);
      EXPECT_EQ(mcu->version(), version);
    }
    EXPECT_EQ(sim::FindParadeMcu("dock", 0x90) != nullptr, row.mcus.size() == 2);
    sim::Machine::Reset();
  }
  const auto folder = testsupport::BinDir() / "dock-parade";
  std::ifstream ini(folder / "ZQHub.ini");
  const std::string settings((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  for (const char* line : {"[MCU]", "[MCU2]", "SlaveAddr=10", "SlaveAddr=90", "BinFile=parade.bin"})
    EXPECT_NE(settings.find(line), std::string::npos) << line;
  auto bytes = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const Bytes bank = bytes(folder / "parade.bin");
  ASSERT_EQ(bank.size(), 0x21000u);
  EXPECT_EQ(Bytes(bank.begin() + 0x100, bank.begin() + 0x103), (Bytes{0x01, 0x03, 0x00}));
  const Bytes rom = bytes(folder / "parade.rom");
  ASSERT_EQ(rom.size(), 0x80000u);
  EXPECT_EQ(Bytes(rom.begin(), rom.begin() + 4), (Bytes{0, 0, 0, 1}));
  EXPECT_TRUE(std::equal(bank.begin(), bank.end(), rom.begin() + 0x8000));
}

}  // namespace

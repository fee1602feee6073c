// The Parade MCU controller's register accesses through the dock's hub, against the suite's
// recording fake: each SPI operation's writes and request count, the FIFO hand-over, the busy
// polls, the protection bits, the settings and the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_fixtures.h"
#include "mcu/parade/parade_mcu_ctrl.h"
#include "parade_fake.h"
#include "sim/machine.h"
#include "test_support.h"

namespace paradetest {
namespace {

using namespace zqi;

// Checks the controller register access by register access. Each test builds it with Make, given
// ini text where settings matter, then scripts what the fake MCUs first_ and second_ will answer,
// runs a console command through Send or a flash operation on ctrl_, and compares Accesses() with
// a list chained together in a Wire. The comparison covers order as well as values, so an extra
// read fails a test just as a missing write does. The recording accumulates, so Clear has to run
// between two operations that are compared separately. Waits are measured as differences of Now().
class ParadeWireTest : public ParadeCtrlTest {};

TEST_F(ParadeWireTest, EachSpiOperationWritesItsRegistersInItsRequestCount) {
  Make();
  // Through the console (FIFO in the index's high byte, opcode in its low byte).
  struct Case {
    uint8_t code;
    uint16_t index;
    uint16_t length;
    Wire wire;
  };
  Bytes one{0x5A};
  // The index packs two values: 0x0135 is FIFO 1 with opcode 0x35, and 0x0006 is FIFO 0 with
  // opcode 0x06. For 0x13 the low byte is 0, and the expected sequence is still the id read.
  Case cases[] = {
      {0x14, 0x0006, 0, Wire{}.Wren(0)},          {0x14, 0x0106, 0, Wire{}.Wren(1)},
      {0x16, 0x0005, 1, Wire{}.Rdsr(0, 0x05, 0)}, {0x16, 0x0135, 1, Wire{}.Rdsr(1, 0x35, 0)},
      {0x17, 0x0005, 0, Wire{}.RdsrClr(0, 0x05)}, {0x15, 0x0001, 1, Wire{}.Wrsr(0, 0x01, {0x5A})},
      {0x13, 0x0000, 3, Wire{}.Rdid(0, kId)},
  };
  for (const Case& c : cases) {
    Clear();
    // The fill is what the status write case sends, hence its expected {0x5A}. Four bytes also
    // leave room for the 3-byte id. The buffer is rebuilt for each case because reads overwrite
    // it.
    Bytes buffer(4, 0x5A);
    ASSERT_EQ(Send(c.code, c.index, c.length, buffer), ZQ_NO_ERR) << int{c.code};
    EXPECT_EQ(Accesses(), c.wire.list) << int{c.code};
  }
  // These counts test the Wire helpers, not the controller. Without them, a helper and the
  // controller could drift to the same wrong sequence length and the comparisons above would still
  // pass.
  EXPECT_EQ(Wire{}.Wren(0).list.size(), 12u);
  EXPECT_EQ(Wire{}.Rdsr(0, 5, 0).list.size(), 12u);
  EXPECT_EQ(Wire{}.RdsrClr(0, 5).list.size(), 11u);

  // Erase, program and read through the flash operations: one sector of bank 1 with a page of
  // data between erased pages. Sector erase 14 requests, page program 16, read 17.
  EXPECT_EQ(Wire{}.SectorErase(0, 0).list.size(), 14u);
  EXPECT_EQ(Wire{}.Program(0, 0, Bytes(256)).list.size(), 16u);
  EXPECT_EQ(Wire{}.Read(0, 0, Bytes(256)).list.size(), 17u);
  Clear();
  ASSERT_EQ(ctrl_->EraseFlash(device_, {FW_KIND_MCU, FW_VENDOR_PARADE, 0, 0}, 1), ZQ_NO_ERR);
  Wire erase = Preamble().Rdid(0, kId);
  // A bank is 33 sectors of 0x1000, or 0x21000 bytes. Bank 1 starts at 0x8000, so the last erase
  // is at 0x8000 + 0x20000 = 0x28000.
  for (uint32_t k = 0; k < 33; ++k) erase.EraseSector(0, 0x8000 + 0x1000 * k);
  EXPECT_EQ(Accesses(), erase.list);
}

TEST_F(ParadeWireTest, AnImageSectorIsErasedThenEachPageWrittenAndReadBackAndErasedPagesAreSkipped) {
  Make();
  first_->regs[0x0EDD] = 2;  // runs bank 2: a normal update writes bank 1
  auto image = std::make_shared<FwImage>();
  // Starting from all 0xFF makes every page look erased. Only the two pages changed below should
  // then be programmed, although all 33 sectors are still erased.
  image->data.assign(kParadeBankSize, 0xFF);
  for (size_t i = 0; i < 256; ++i) image->data[0x100 + i] = static_cast<uint8_t>(i);  // page 1 of sector 0
  image->data[0x1F00] = 0x00;                                                         // page 15 of sector 1
  image->size = kParadeBankSize;
  image->format = FW_FORMAT_BIN;
  image->regions.push_back({0, kParadeBankSize, {FW_KIND_MCU, FW_VENDOR_PARADE, 0, kFwVersionUnknown}});
  DevicePtr device = device_;
  ASSERT_EQ(ctrl_->Isp(device, image, 0), ZQ_NO_ERR);

  Wire w;
  // The protection registers already hold the wanted bits, 0x0E46 with bit 6 clear and 0x0E42 with
  // bit 6 set, so they are read and not written. Owner value 1 selects FIFO 0, which the rest of
  // the run uses.
  w.R(0x0EDD, 2).R(0x0E46, 0).R(0x0E42, 0x40).R(kOwner, 1).Rdid(0, kId);
  // Image offsets are relative to the bank: offset 0x100 lands at 0x8100, and 0x1F00 at 0x9F00 in
  // the second sector.
  w.EraseSector(0, 0x8000).WritePage(0, 0x8100, Bytes(image->data.begin() + 0x100, image->data.begin() + 0x200));
  w.EraseSector(0, 0x9000).WritePage(0, 0x9F00, Bytes(image->data.begin() + 0x1F00, image->data.begin() + 0x2000));
  // The remaining 31 sectors hold nothing but 0xFF in the image, so each is erased without a page
  // write. Skipping the erase as well would leave old contents behind.
  for (uint32_t k = 2; k < 33; ++k) w.EraseSector(0, 0x8000 + 0x1000 * k);
  // The boot word: read the sector, then write it with 00 00 00 01 in front.
  Bytes sector(4096, 0xFF);
  for (uint32_t at = 0; at < 4096; at += 256) w.Read(0, at, Bytes(256, 0xFF));
  sector[0] = sector[1] = sector[2] = 0;
  sector[3] = 1;
  // Only page 0 is written back, because the other fifteen pages of this sector are 0xFF after the
  // change too.
  w.EraseSector(0, 0).WritePage(0, 0, Bytes(sector.begin(), sector.begin() + 256));
  // The reset comes last because the MCU picks its bank from the boot word when it restarts. The
  // bank and the boot word must both be complete by then.
  w.W(0x0E15, 0x80);
  EXPECT_EQ(Accesses(), w.list);
}

TEST_F(ParadeWireTest, TheFifoOwnerIsRequestedWhenUnassignedAndItsBlockServesTheRun) {
  struct Case {
    std::deque<uint8_t> owner;
    bool sequence;
    size_t readings;  // owner readings
    ResultCode rc;
    uint8_t fifo;
  };
  // Owner 1 gives FIFO 0 and owner 2 gives FIFO 1. Values 0 and 3 start the request sequence,
  // while 7 fails after a single reading without a request.
  const Case cases[] = {
      {{1}, false, 1, ZQ_NO_ERR, 0},
      {{2}, false, 1, ZQ_NO_ERR, 1},
      {{0, 0, 0, 2}, true, 4, ZQ_NO_ERR, 1},
      {{3, 1}, true, 2, ZQ_NO_ERR, 0},
      {{0}, true, 6, I2C_ERR_INVALID_PARAM, 0},  // never assigned: five more readings, 5 ms apart
      {{3}, true, 6, I2C_ERR_INVALID_PARAM, 0},
      {{7}, false, 1, I2C_ERR_INVALID_PARAM, 0},
  };
  Make();
  for (const Case& c : cases) {
    first_->ownerScript = c.owner;
    Clear();
    const uint64_t start = Now();
    // The 0xEE fill differs from both FIFO numbers, so a result of 0 proves that the command wrote
    // the buffer.
    Bytes buffer(1, 0xEE);
    ASSERT_EQ(Send(0x12, 0, 1, buffer), c.rc);
    Wire w;
    w.R(kOwner, c.owner.front());
    if (c.sequence) {
      w.W(0x1230, 0x12).W(0x44E4, 0x21).W(0x3C05, 0x0D);
      // The last scripted value repeats once the script runs out. {0} therefore answers 0 to all
      // six readings, and {0, 0, 0, 2} reaches 2 on the fourth.
      for (size_t k = 1; k < c.readings; ++k) w.R(kOwner, c.owner[std::min(k, c.owner.size() - 1)]);
    }
    EXPECT_EQ(Accesses(), w.list);
    if (c.rc == ZQ_NO_ERR) {
      EXPECT_EQ(buffer[0], c.fifo);
      EXPECT_EQ(resultLength_, 1u);
    } else {
      char line[80];
      // The # flag adds no 0x prefix to zero, so owner 0 is logged as "0" and owner 7 as "0x7".
      std::snprintf(line, sizeof(line), "zqi::ParadeMcuCtrl::_CheckFifoStatus, !!!SPI lock error!!! with %#hhx",
                    c.owner.back());
      EXPECT_TRUE(messages_.Has(line)) << line;
    }
    if (c.sequence && c.readings > 1) {
      // The wait falls only between the readings after the request, not before the first or after
      // the last. Six readings make 5 * 4 = 20 ms, and two make none. The guard on readings keeps
      // the unsigned subtraction from wrapping.
      EXPECT_EQ(Now() - start, 5 * (c.readings - 2));
    }
  }
}

TEST_F(ParadeWireTest, AnOwnerNeverAssignedSendsNoFlashCommandAndFifoOneUsesItsOwnBlock) {
  Make();
  first_->ownerScript = {0};
  ASSERT_EQ(ctrl_->EraseFlash(device_, {FW_KIND_MCU, FW_VENDOR_PARADE, 0, 0}, 2), I2C_ERR_INVALID_PARAM);
  // Looks for a write anywhere from a block's init register to its trigger, in both blocks. The
  // owner request itself is still allowed, as are reads.
  for (const Access& a : Accesses())
    for (const Block& b : kBlocks) EXPECT_FALSE(a.reg >= b.init && a.reg <= b.trigger && !a.in) << a.reg;
  EXPECT_TRUE(messages_.Has("!!!SPI lock error!!! with 0"));

  first_->ownerScript = {0, 2};
  Clear();
  ASSERT_EQ(ctrl_->EraseFlash(device_, {FW_KIND_MCU, FW_VENDOR_PARADE, 0, 0}, 9), ZQ_NO_ERR);
  Wire w;
  // The protection registers are read before the owner is requested. Once the owner reads 2,
  // everything from the id read on goes through FIFO 1. Argument 9 selects the area at 0x58000,
  // which again spans 33 sectors and so ends at 0x79000.
  w.R(0x0E46, 0).R(0x0E42, 0x40).R(kOwner, 0).W(0x1230, 0x12).W(0x44E4, 0x21).W(0x3C05, 0x0D).R(kOwner, 2).Rdid(1, kId);
  for (uint32_t k = 0; k < 33; ++k) w.EraseSector(1, 0x58000 + 0x1000 * k);
  EXPECT_EQ(Accesses(), w.list);
}

TEST_F(ParadeWireTest, FiveBusyReadingsThenTheQueryTimesOut) {
  Make();
  // The busy register of the FIFO block.
  first_->busyReads = 1000;
  Bytes none;
  uint64_t start = Now();
  EXPECT_EQ(Send(0x14, 0x0006, 0, none), I2C_ERR_QUERY_TIMEOUT);
  size_t busy = 0;
  for (const Access& a : Accesses()) busy += a.in && a.reg == 0x4070;
  EXPECT_EQ(busy, 5u);
  // Five readings have four 30 ms waits between them, 120 ms in all. There is no wait after the
  // fifth, as the query has already given up.
  EXPECT_EQ(Now() - start, 4 * 30u);
  // Four busy readings are the most that still succeed, because the fifth and last reading finds
  // the register clear.
  first_->busyReads = 4;
  EXPECT_EQ(Send(0x14, 0x0006, 0, none), ZQ_NO_ERR);

  // The flash's write-in-progress bit, read through status reads.
  first_->busyReads = 0;
  first_->wipReads = 1000;
  Clear();
  start = Now();
  EXPECT_EQ(ctrl_->EraseFlash(device_, {FW_KIND_MCU, FW_VENDOR_PARADE, 0, 0}, 1), I2C_ERR_QUERY_TIMEOUT);
  Wire w = Preamble().Rdid(0, kId).Wren(0).SectorErase(0, 0x8000);
  // The list ends with the five status reads: after the timeout at 0x8000 no further sector is
  // tried.
  for (int k = 0; k < 5; ++k) w.Rdsr(0, 0x05, 1);
  EXPECT_EQ(Accesses(), w.list);
  EXPECT_EQ(Now() - start, 4 * 30u);
  EXPECT_TRUE(messages_.Has("zqi::ParadeMcuCtrl::EraseFlash Erase failed at (0x8000)"));
}

TEST_F(ParadeWireTest, TopLevelProtectionTouchesBitSixOnlyWhereItMustChange) {
  Make();
  struct Case {
    uint8_t code;
    uint8_t e46, e42, r120e;
    Wire wire;
  };
  // Code 0x10 clears bit 6 of 0x0E46 and sets bit 6 of 0x0E42, keeping the other bits: 0x41
  // becomes 0x01 and 0x02 becomes 0x42. Code 0x11 sets bit 6 of 0x0E46 and of 0x120E. The last row
  // shows the difference between them: 0x0E46 is left alone when its bit is already set, but
  // 0x120E is written back even with 0x40 in place.
  const Case cases[] = {
      {0x10, 0x41, 0x02, 0, Wire{}.R(0x0E46, 0x41).W(0x0E46, 0x01).R(0x0E42, 0x02).W(0x0E42, 0x42)},
      {0x10, 0x01, 0x42, 0, Wire{}.R(0x0E46, 0x01).R(0x0E42, 0x42)},
      {0x11, 0x01, 0, 0x05, Wire{}.R(0x0E46, 0x01).W(0x0E46, 0x41).R(0x120E, 0x05).W(0x120E, 0x45)},
      {0x11, 0x40, 0, 0x40, Wire{}.R(0x0E46, 0x40).R(0x120E, 0x40).W(0x120E, 0x40)},
  };
  for (const Case& c : cases) {
    first_->regs[0x0E46] = c.e46;
    first_->regs[0x0E42] = c.e42;
    first_->regs[0x120E] = c.r120e;
    Clear();
    Bytes none;
    ASSERT_EQ(Send(c.code, 0, 0, none), ZQ_NO_ERR);
    EXPECT_EQ(Accesses(), c.wire.list) << int{c.code} << " " << int{c.e46};
  }
}

TEST_F(ParadeWireTest, RecipesAreReadUpToTheFirstEmptyItem) {
  Make(
      "[MCU]\nExtraFlashSwWp=EF4013, C22017,,1C7016\n[EF4013]\nSwWpReadCmd=35\nSwWpWriteCmd=31\nSwWpByteReserved=83\n"
      "SwWpByteValue=7C\n[C22017]\nSwWpReadCmd=5\n[1C7016]\nSwWpReadCmd=5\n");
  const auto& recipes = ctrl_->recipes();
  // 1C7016 has a section of its own but stands after the empty item, so it is not read. The space
  // before C22017 does no harm.
  ASSERT_EQ(recipes.size(), 2u);
  // The comparison is on raw bytes, so it also fixes the recipe's layout: three id bytes, read
  // command, write command, reserved mask, value. Reordering those fields breaks it. Values are
  // hexadecimal without a prefix, and keys absent from a section give 0.
  const uint8_t first[7] = {0xEF, 0x40, 0x13, 0x35, 0x31, 0x83, 0x7C};
  const uint8_t second[7] = {0xC2, 0x20, 0x17, 0x05, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&recipes[0], first, 7), 0);
  EXPECT_EQ(std::memcmp(&recipes[1], second, 7), 0);
}

TEST_F(ParadeWireTest, AProtectedFlashGetsWriteEnableAndAOneByteStatusWriteThenTheWait) {
  Make(
      "[MCU]\nExtraFlashSwWp=EF4013\n[EF4013]\nSwWpReadCmd=35\nSwWpWriteCmd=31\nSwWpByteReserved=83\nSwWpByteValue="
      "7C\n");
  struct Case {
    uint8_t status;
    bool writes;
  };
  // The reserved mask 0x83 selects the bits to keep, and 0x7C the ones that must be clear. 0x83
  // has none of the latter, so nothing is written. 0x9C has 0x1C of them and is written back as
  // 0x9C & 0x83 = 0x80, and 0x04 becomes 0x00.
  for (const Case c : {Case{0x83, false}, Case{0x9C, true}, Case{0x04, true}}) {
    first_->protectStatus = c.status;
    Clear();
    ASSERT_EQ(ctrl_->EraseFlash(device_, {FW_KIND_MCU, FW_VENDOR_PARADE, 0, 0}, 1), ZQ_NO_ERR);
    Wire w = Preamble().Rdid(0, kId).Rdsr(0, 0x35, c.status);
    // Write enable first (a flash ignores a status write without it), the length register
    // written for the one byte (an id read left 2 there), then the flash's busy wait.
    if (c.writes) w.Wren(0).Wrsr(0, 0x31, {static_cast<uint8_t>(c.status & 0x83)}).Rdsr(0, 0x05, 0);
    w.EraseSector(0, 0x8000);
    const std::vector<Access> got = Accesses();
    ASSERT_GE(got.size(), w.list.size());
    // Only the start of the recording is compared, up to the first sector's erase, since the
    // status handling comes before it. The size check above keeps the end iterator within the
    // recording.
    EXPECT_EQ(std::vector<Access>(got.begin(), got.begin() + w.list.size()), w.list) << int{c.status};
  }
  // A flash of another id is left alone.
  first_->jedec[2] = 0x14;
  // This status would call for a write if the recipe matched. The id now ends in 0x14 instead of
  // 0x13, so not even the status read with 0x35 is expected.
  first_->protectStatus = 0x7C;
  Clear();
  ASSERT_EQ(ctrl_->EraseFlash(device_, {FW_KIND_MCU, FW_VENDOR_PARADE, 0, 0}, 1), ZQ_NO_ERR);
  const uint8_t other[3] = {0xEF, 0x40, 0x14};
  const Wire w = Preamble().Rdid(0, other).EraseSector(0, 0x8000);
  const std::vector<Access> got = Accesses();
  EXPECT_EQ(std::vector<Access>(got.begin(), got.begin() + w.list.size()), w.list);
}

TEST_F(ParadeWireTest, AConsoleStatusWriteAfterAnIdReadSendsItsOwnLength) {
  Make();
  Bytes buffer(3);
  ASSERT_EQ(Send(0x13, 0x0000, 3, buffer), ZQ_NO_ERR);
  EXPECT_EQ(buffer, Bytes(kId, kId + 3));
  EXPECT_EQ(resultLength_, 3u);
  Clear();
  Bytes value{0x00};
  ASSERT_EQ(Send(0x15, 0x0001, 1, value), ZQ_NO_ERR);
  EXPECT_EQ(Accesses(), Wire{}.Wrsr(0, 0x01, {0x00}).list);
  // The length register holds the count less one here: the 3-byte id left 2, and the single status
  // byte needs 0. With the stale 2, two leftover buffer bytes would follow the status byte to the
  // flash.
  EXPECT_EQ(first_->regs[0x3C20], 0);
  Clear();
  Bytes two{0x12, 0x34};
  ASSERT_EQ(Send(0x15, 0x0131, 2, two), ZQ_NO_ERR);
  EXPECT_EQ(Accesses(), Wire{}.Wrsr(1, 0x31, {0x12, 0x34}).list);
}

TEST_F(ParadeWireTest, TheSlaveListComesFromBothSections) {
  struct Case {
    std::string ini;
    std::vector<uint8_t> slaves;
  };
  // [MCU2] counts only when [MCU] is present too, and its address defaults to 0x90 as the first
  // one's does to 0x10. Section and key names ignore case, and the hexadecimal address may carry
  // 0x.
  const Case cases[] = {
      {"", {0x10}},
      {"[MCU]\nBinFile=a.bin\n", {0x10}},
      {"[MCU2]\nSlaveAddr=92\n", {0x10}},
      {"[MCU]\nSlaveAddr=20\n[MCU2]\n", {0x20, 0x90}},
      {"[mcu]\nslaveaddr=0x22\n[MCU2]\nSLAVEADDR=94\n", {0x22, 0x94}},
  };
  for (const Case& c : cases) {
    // Each case runs in a child process, so the controller made there leaves this process's
    // fixture untouched. The verdict travels in the exit code, because a failed expectation inside
    // the child would not be reported here.
    EXPECT_EXIT(
        {
          Make(c.ini);
          std::exit(ctrl_->slaves() == c.slaves && ctrl_->currentSlave() == c.slaves[0] ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.ini;
  }
}

TEST_F(ParadeWireTest, TheConsoleHasItsSeventeenRows) {
  Make();
  std::vector<I2cCmdRow> rows;
  ASSERT_EQ(ctrl_->GetCmdList(device_, rows), ZQ_NO_ERR);
  struct Expected {
    const char* name;
    uint8_t code;
    uint16_t index;
    uint16_t length;
    uint8_t options[4];
  };
  const Expected table[] = {
      {"Write_Protect_Top_Off", 0x10, 0, 0, {0, 0, 0, 0}},
      {"Write_Protect_Top_On", 0x11, 0, 0, {0, 0, 0, 0}},
      {"Check_FIFO_Status", 0x12, 0, 1, {0x30, 0, 4, 0}},
      {"Rdid_FIFO", 0x13, 0, 3, {0x18, 8, 4, 0}},
      {"Write_Enable_FIFO", 0x14, 6, 0, {0x0C, 8, 0, 0}},
      {"Write_SR_FIFO", 0x15, 1, 1, {0x1C, 0x1C, 1, 0}},
      {"Rdsr_FIFO", 0x16, 5, 1, {0x1C, 0x0C, 4, 0}},
      {"Rdsr_Clr_FIFO", 0x17, 0, 0, {0x1C, 0x0C, 0, 0}},
      {"Sw_Reset", 0x18, 0, 0, {0, 0, 0, 0}},
      {"Read_Version", 0x19, 0, 4, {0x10, 0, 0x0C, 0}},
      {"Read_Boot_Bank", 0x1A, 0, 1, {0x10, 0, 4, 0}},
      {"Read_Loader_Version", 0x1B, 0, 2, {0x10, 0, 0x0C, 0}},
      {"--------", 0xFF, 0, 0, {0, 0, 0, 1}},
      {"Read Reg", 0x00, 0, 1, {0x3C, 0x0C, 4, 0}},
      {"Write Reg", 0x01, 0, 1, {0x3C, 0x0C, 1, 0}},
      {"Burst Read", 0x02, 0x303C, 0, {0x3C, 0x3C, 4, 0}},
      {"Burst Write", 0x03, 0x303C, 0, {0x3C, 0x3C, 1, 0}},
  };
  ASSERT_EQ(rows.size(), std::size(table));
  for (size_t i = 0; i < rows.size(); ++i) {
    const I2cCmdRow row = rows[i];
    EXPECT_STREQ(row.name, table[i].name);
    EXPECT_EQ(row.requestType, 0);
    EXPECT_EQ(row.command, table[i].code) << i;
    EXPECT_EQ(row.value, 0);
    EXPECT_EQ(row.index, table[i].index) << i;
    EXPECT_EQ(row.length, table[i].length) << i;
    const uint8_t options[4] = {row.shownMask, row.editMask, row.displayFormat, row.heading};
    EXPECT_EQ(std::memcmp(options, table[i].options, 4), 0) << i;
  }

  // The configuration names the current slave; setting it moves the register commands.
  I2cConfig config;
  ASSERT_EQ(ctrl_->GetI2cConfig(device_, config), ZQ_NO_ERR);
  EXPECT_EQ(config.fieldMask, 5);
  EXPECT_EQ(config.slaveAddress, 0x10);
  config.slaveAddress = 0x90;
  ASSERT_EQ(ctrl_->SetI2cConfig(device_, config), ZQ_NO_ERR);
  second_->regs[0x1234] = 0x77;
  Bytes one(1);
  ASSERT_EQ(Send(0x00, 0x1234, 1, one), ZQ_NO_ERR);
  EXPECT_EQ(one[0], 0x77);
  one[0] = 0x55;
  ASSERT_EQ(Send(0x01, 0x2345, 1, one), ZQ_NO_ERR);
  EXPECT_EQ(second_->regs[0x2345], 0x55);
  Bytes burst(256);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(Send(0x03, 0x303C, 256, burst), ZQ_NO_ERR);
  EXPECT_EQ(second_->burst[0x303C], burst);
  Wire w;
  w.slave = 0x90;
  // Nothing was cleared since the configuration calls, so an exact match also shows that reading
  // and setting the configuration send no register access.
  w.R(0x1234, 0x77).W(0x2345, 0x55).Wb(0x303C, burst);
  EXPECT_EQ(Accesses(), w.list);

  // The register reads of rows 9 to 11.
  second_->regs[0x0E94] = 0x01;
  second_->regs[0x0E95] = 0x02;
  second_->regs[0x0E96] = 0x03;
  second_->regs[0x0EDD] = 2;
  second_->regs[0x0EDE] = 0x12;
  second_->regs[0x0EDF] = 0x34;
  Bytes four(4);
  ASSERT_EQ(Send(0x19, 0, 4, four), ZQ_NO_ERR);
  // The registers hold the version high byte first, 01 02 03, but the command returns it as an
  // integer in host order. It is therefore copied into a uint32_t and not compared byte by byte.
  // The loader version below works the same way with two bytes.
  uint32_t version = 0;
  std::memcpy(&version, four.data(), 4);
  EXPECT_EQ(version, 0x010203u);
  EXPECT_EQ(resultLength_, 4u);
  ASSERT_EQ(Send(0x1A, 0, 1, four), ZQ_NO_ERR);
  EXPECT_EQ(four[0], 2);
  ASSERT_EQ(Send(0x1B, 0, 2, four), ZQ_NO_ERR);
  uint16_t loader = 0;
  std::memcpy(&loader, four.data(), 2);
  EXPECT_EQ(loader, 0x1234);
  Clear();
  ASSERT_EQ(Send(0x18, 0, 0, four), ZQ_NO_ERR);
  w = Wire{};
  // Assigning a fresh Wire also dropped the slave address, so it is set again before the reset is
  // expected at 0x90.
  w.slave = 0x90;
  EXPECT_EQ(Accesses(), w.W(0x0E15, 0x80).list);
}

TEST_F(ParadeWireTest, TheConsoleRefusesWhatItCannotSendWithNothingSent) {
  Make();
  struct Case {
    uint8_t code;
    uint16_t index;
    uint16_t length;
    size_t buffer;
  };
  const Case cases[] = {
      {0x20, 0, 0, 4},       // no such code
      {0xFF, 0, 0, 4},       // the separator
      {0x12, 0, 2, 1},       // FIFO status into a buffer below the length
      {0x13, 0, 3, 2},       // an id of 3 bytes
      {0x15, 0x0001, 0, 4},  // a status write of nothing
      {0x15, 0x0001, 4, 2},  // more than the buffer holds
      {0x16, 0x0005, 1, 0},     {0x19, 0, 4, 3},      {0x1A, 0, 1, 0},          {0x1B, 0, 2, 1},
      {0x00, 0x1234, 1, 0},     {0x01, 0x1234, 1, 0}, {0x02, 0x303C, 257, 300},  // bursts of at most 256
      {0x03, 0x303C, 257, 300}, {0x02, 0x303C, 8, 4}, {0x14, 0x0206, 0, 4},      // only FIFOs 0 and 1 exist
  };
  for (const Case& c : cases) {
    Bytes buffer(c.buffer);
    EXPECT_EQ(Send(c.code, c.index, c.length, buffer), ZQ_ERR_INVALID_PARAM) << int{c.code};
  }
  // Checked once after the loop, so it covers all the cases. Arguments must be refused before the
  // first access, including the owner reading that FIFO commands begin with.
  EXPECT_TRUE(Accesses().empty());
}

}  // namespace
}  // namespace paradetest

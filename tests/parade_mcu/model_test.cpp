// The Parade MCU controller against the simulated MCUs: what each update type leaves in the
// flash for each boot bank, the boot word, erased pages, retries, protection and versions, all
// read back from the model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "model_fixture.h"

namespace paradetest {
namespace {

using namespace zqi;

// A stretch of flash an update is expected to write; its bytes come from the start of the source
// image, whatever the destination.
struct Region {
  uint32_t destination;
  uint32_t size;
};

// Each case builds the expected flash from a snapshot taken before the update, then compares the
// whole flash and the order of the erases, so a write outside the listed regions fails as well.
TEST_F(ParadeModelTest, EachUpdateTypeAndBootBankWritesItsRegionsThenTheBootWord) {
  Make();
  const Bytes bank = sim::BuildParadeBank(kNew, 9);
  const Bytes rom =
      sim::BuildParadeRom({.bootWord = 2, .bank1 = kNew, .bank2 = kNew + 1, .backup = kNew + 2, .seed = 5});
  const Region b1{Layout::kBank1, Layout::kBankBytes}, b2{Layout::kBank2, Layout::kBankBytes};
  const Region whole{0, Layout::kFlashBytes}, backup{Layout::kBackup, Layout::kBankBytes};
  // newBank is the bank the boot word must name afterwards; 0 and 3 name none, and the word is
  // then left as the regions wrote it. Type 3 takes the bank not running first: from boot bank 1
  // it writes bank 2, then bank 1. The refused cases list no regions, so they expect an unchanged
  // flash.
  struct Case {
    uint32_t type;
    uint8_t boot;
    ResultCode rc;
    std::vector<Region> regions;
    uint8_t newBank;
  };
  const Case cases[] = {
      {0, 1, ZQ_NO_ERR, {b2}, 2},         {0, 2, ZQ_NO_ERR, {b1}, 1},     {0, 3, ZQ_NO_ERR, {b1}, 1},
      {0, 0, ZQ_ERR_NOT_SUPPORT, {}, 0},  {1, 0, ZQ_NO_ERR, {b1}, 0},     {1, 1, ZQ_NO_ERR, {b1}, 1},
      {1, 2, ZQ_NO_ERR, {b1}, 2},         {1, 3, ZQ_NO_ERR, {b1}, 3},     {2, 0, ZQ_NO_ERR, {b2}, 0},
      {2, 1, ZQ_NO_ERR, {b2}, 1},         {2, 2, ZQ_NO_ERR, {b2}, 2},     {2, 3, ZQ_NO_ERR, {b2}, 3},
      {3, 1, ZQ_NO_ERR, {b2, b1}, 1},     {3, 2, ZQ_NO_ERR, {b1, b2}, 1}, {3, 0, ISP_ERR_NOT_SUPPORT, {}, 0},
      {3, 3, ISP_ERR_NOT_SUPPORT, {}, 0}, {5, 0, ZQ_NO_ERR, {whole}, 0},  {5, 1, ZQ_NO_ERR, {whole}, 1},
      {5, 2, ZQ_NO_ERR, {whole}, 2},      {5, 3, ZQ_NO_ERR, {whole}, 3},  {9, 0, ZQ_NO_ERR, {backup}, 0},
      {9, 1, ZQ_NO_ERR, {backup}, 1},     {9, 2, ZQ_NO_ERR, {backup}, 2}, {9, 3, ZQ_NO_ERR, {backup}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", boot bank " << int{c.boot});
    // Boot bank 0 or 3: a boot word that names no bank, and the MCU's own choice.
    mcu_ = Attach({.bootBank = c.boot}, c.boot);
    // The rest of the case means nothing unless the model really runs the bank under test.
    ASSERT_EQ(mcu_->bootBank(), c.boot);
    const Bytes before = mcu_->flash().bytes();
    const int resets = mcu_->resets();
    const Bytes& source = c.type == 5 ? rom : bank;
    ASSERT_EQ(Isp(source, c.type), c.rc);
    Bytes expected = before;
    std::vector<uint32_t> sectors;
    for (const Region& r : c.regions) {
      // Each region copies from the start of the source, so type 3 puts the same bank image in
      // both banks.
      std::copy_n(source.begin(), r.size, expected.begin() + r.destination);
      const auto s = SectorsOf(r.destination, r.size);
      sectors.insert(sectors.end(), s.begin(), s.end());
    }
    // The word is compared after the regions are applied, which matters for type 5: the ROM brings
    // boot word 2, so from boot bank 1 sector 0 is erased with the whole flash and once more to
    // restore 1, while from boot bank 2 nothing is left to change.
    if ((c.newBank == 1 || c.newBank == 2) &&
        !std::equal(expected.begin(), expected.begin() + 4, Bytes{0, 0, 0, c.newBank}.begin())) {
      std::copy_n(Bytes{0, 0, 0, c.newBank}.begin(), 4, expected.begin());
      sectors.push_back(0);  // the boot word last
    }
    EXPECT_EQ(ErasedSectors(*mcu_), sectors);
    EXPECT_TRUE(mcu_->flash().bytes() == expected);
    // A successful update resets the MCU exactly once, a refused one not at all.
    EXPECT_EQ(mcu_->resets(), resets + (c.rc == ZQ_NO_ERR ? 1 : 0));
    if (c.rc == ZQ_NO_ERR && (c.newBank == 1 || c.newBank == 2)) {
      EXPECT_EQ(mcu_->bootBank(), c.newBank);
      const uint32_t at = c.newBank == 1 ? Layout::kBank1 : Layout::kBank2;
      const Bytes& b = mcu_->flash().bytes();
      // The version is three bytes at offset 0x100 of the bank, high byte first: 02 03 04 is
      // 0x020304. It is taken from the flash because the booted bank need not be the written one:
      // type 1 from boot bank 2 still runs the old bank 2.
      EXPECT_EQ(mcu_->version(), static_cast<uint32_t>(b[at + 0x100] << 16 | b[at + 0x101] << 8 | b[at + 0x102]));
    }
    EXPECT_TRUE(mcu2_->SpiLog().empty());
    // Every transaction was one of the host's set, with the values the MCU expects.
    for (const std::string& note : mcu_->Notes()) ADD_FAILURE() << note;
  }
}

TEST_F(ParadeModelTest, ABootWordAlreadyRightLeavesSectorZeroUntouched) {
  Make();
  // The marker fills sector 0 from 0x100 to 0xFFF, so an erase of that sector that does not put
  // everything back shows up in the comparison below.
  Bytes marker(0xF00, 0x3C);
  mcu_->LoadFlash(0x100, marker);
  mcu_->ClearLogs();
  const Bytes before = mcu_->flash().bytes();
  ASSERT_EQ(Isp(sim::BuildParadeBank(kNew, 3), 1), ZQ_NO_ERR);  // boot bank 1 stays 1
  EXPECT_EQ(ErasedSectors(*mcu_), SectorsOf(Layout::kBank1, Layout::kBankBytes));
  EXPECT_EQ(Slice(mcu_->flash().bytes(), 0, 0x1000), Slice(before, 0, 0x1000));
  // Of sector 0 only the first page was read, to see the word.
  std::vector<uint32_t> low;
  for (uint32_t a : Addressed(*mcu_, 0x0B))
    if (a < 0x1000) low.push_back(a);
  EXPECT_EQ(low, std::vector<uint32_t>{0});
  for (uint32_t a : Addressed(*mcu_, 0x02)) EXPECT_GE(a, Layout::kBank1);
  EXPECT_EQ(mcu_->version(), kNew);
}

TEST_F(ParadeModelTest, AnErasedImagePageIsNeitherWrittenNorReadButTheRestOfItsSectorIs) {
  Make();
  Bytes bank = sim::BuildParadeBank(kNew, 4);
  // The blank page covers 0x1300 to 0x13FF, inside the bank's second sector. Erasing the sector
  // already gives it the right content.
  std::fill_n(bank.begin() + 0x1300, 0x100, 0xFF);
  ASSERT_EQ(Isp(bank, 0), ZQ_NO_ERR);  // runs bank 1: bank 2 is written
  const uint32_t blank = Layout::kBank2 + 0x1300;
  for (uint8_t opcode : {uint8_t{0x02}, uint8_t{0x0B}})
    for (uint32_t a : Addressed(*mcu_, opcode)) EXPECT_NE(a, blank) << int{opcode};
  EXPECT_EQ(Slice(mcu_->flash().bytes(), Layout::kBank2, Layout::kBankBytes), bank);
  const auto programs = Addressed(*mcu_, 0x02);
  EXPECT_EQ(std::count(programs.begin(), programs.end(), blank - 0x100), 1);
  EXPECT_EQ(std::count(programs.begin(), programs.end(), blank + 0x100), 1);
  // One program per page of the bank, less the blank one, plus one for the boot word.
  EXPECT_EQ(programs.size(), Layout::kBankBytes / 256 - 1 + 1);  // and the boot word's page
}

TEST_F(ParadeModelTest, AMismatchOnceReErasesTheSectorAndTheUpdatePasses) {
  Make();
  // The sector's first erase is not carried out: its old bytes make the first compare fail.
  mcu_->SkipErase(Layout::kBank2, 1);
  const Bytes bank = sim::BuildParadeBank(kNew, 6);
  ASSERT_EQ(Isp(bank, 0), ZQ_NO_ERR);
  // The expected list names the first sector twice: once for the skipped erase, once for the
  // retry. The log is read with `all` because the skipped erase was asked for but not carried out.
  std::vector<uint32_t> sectors{Layout::kBank2};
  const auto rest = SectorsOf(Layout::kBank2, Layout::kBankBytes);
  sectors.insert(sectors.end(), rest.begin(), rest.end());
  sectors.push_back(0);
  EXPECT_EQ(ErasedSectors(*mcu_, true), sectors);
  EXPECT_TRUE(messages_.Has("Compare failed at (0x2d000)"));
  EXPECT_TRUE(messages_.Has("Isp retry count = 1"));
  EXPECT_EQ(Slice(mcu_->flash().bytes(), Layout::kBank2, Layout::kBankBytes), bank);
  EXPECT_EQ(mcu_->bootBank(), 2);
  EXPECT_EQ(mcu_->version(), kNew);
}

TEST_F(ParadeModelTest, AMismatchAlwaysFailsAfterThreeErasesAndTheOldBankStillBoots) {
  Make();
  // Bit 0 of this byte is stuck at 0 while the image below needs it at 1, so no number of erases
  // can make the page compare equal.
  mcu_->flash().StickBits(Layout::kBank2 + 0x2345, 0x01, 0x00);
  Bytes bank = sim::BuildParadeBank(kNew, 7);
  bank[0x2345] |= 0x01;
  const Bytes bootSector = Slice(mcu_->flash().bytes(), 0, 0x1000);
  const int resets = mcu_->resets();
  EXPECT_EQ(Isp(bank, 0), ISP_ERR_COMPARE_FLASH);
  // The two sectors before the bad one are erased once each, 0x2D000 and 0x2E000, then 0x2F000
  // three times, and nothing after it.
  std::vector<uint32_t> sectors = SectorsOf(Layout::kBank2, 0x2000);
  sectors.insert(sectors.end(), 3, Layout::kBank2 + 0x2000);
  EXPECT_EQ(ErasedSectors(*mcu_), sectors);
  EXPECT_EQ(Slice(mcu_->flash().bytes(), 0, 0x1000), bootSector);
  EXPECT_EQ(mcu_->resets(), resets);
  // The message gives the page and not the byte: 0x2D000 + 0x2345 is 0x2F345, in the page at
  // 0x2F300.
  EXPECT_TRUE(messages_.Has("Compare failed at (0x2f300)"));
  mcu_->PowerCycle();
  EXPECT_EQ(mcu_->bootBank(), 1);
  EXPECT_EQ(mcu_->version(), kOld1);
}

TEST_F(ParadeModelTest, AProtectedFlashIsOpenedByItsRecipeWithWriteEnableFirst) {
  // The status write needs the write-enable latch: without it the flash stays protected and
  // every program is lost, which the compare finds.
  Make(
      "[MCU]\nExtraFlashSwWp=EF4013\n[EF4013]\nSwWpReadCmd=05\nSwWpWriteCmd=01\nSwWpByteReserved=80\nSwWpByteValue="
      "3C\n");
  mcu_->flash().SetProtect(0x1C);
  // Without a protection in force at the start, the zero expected after the update would prove
  // nothing.
  ASSERT_NE(mcu_->flash().protectBits(), 0);
  const Bytes bank = sim::BuildParadeBank(kNew, 8);
  ASSERT_EQ(Isp(bank, 0), ZQ_NO_ERR);
  EXPECT_EQ(mcu_->flash().protectBits(), 0);
  EXPECT_EQ(Slice(mcu_->flash().bytes(), Layout::kBank2, Layout::kBankBytes), bank);
  // Read status, write enable, the one-byte status write, then the wait on the status.
  const auto log = mcu_->SpiLog();
  const auto wrsr =
      std::find_if(log.begin(), log.end(), [](const auto& t) { return !t.out.empty() && t.out[0] == 0x01; });
  ASSERT_NE(wrsr, log.end());
  // The checks below step back two transactions from the status write, so two must precede it.
  ASSERT_GE(wrsr - log.begin(), 2);
  EXPECT_EQ(wrsr->out, (Bytes{0x01, 0x00}));
  EXPECT_EQ((wrsr - 1)->out, Bytes{0x06});
  EXPECT_EQ((wrsr - 2)->out, Bytes{0x05});
  EXPECT_EQ((wrsr + 1)->out, Bytes{0x05});
}

TEST_F(ParadeModelTest, AProtectedFlashWithoutRecipeFailsAtTheCompare) {
  Make();
  mcu_->flash().SetProtect(0x1C);
  const Bytes before = mcu_->flash().bytes();
  EXPECT_EQ(Isp(sim::BuildParadeBank(kNew, 8), 0), ISP_ERR_COMPARE_FLASH);
  // Erases are lost along with the programs: the old contents survive in full, and only the
  // compare notices.
  EXPECT_TRUE(mcu_->flash().bytes() == before);
  EXPECT_EQ(mcu_->bootBank(), 1);
}

TEST_F(ParadeModelTest, AConsoleStatusWriteClocksOnlyItsOwnBytes) {
  Make();
  // The filler differs from the expected answer, so the 0 checked below must have come from the
  // command.
  Bytes fifo(1, 0xEE);
  ASSERT_EQ(Send(0x12, 0x0000, 1, fifo), ZQ_NO_ERR);  // the console asks for the FIFO first
  EXPECT_EQ(fifo[0], 0);
  Bytes id(3);
  ASSERT_EQ(Send(0x13, 0x0000, 3, id), ZQ_NO_ERR);
  EXPECT_EQ(id, (Bytes{0xEF, 0x40, 0x13}));
  // From here the log holds only the status write, which must be a single transaction.
  mcu_->ClearLogs();
  Bytes value{0x00};
  ASSERT_EQ(Send(0x15, 0x0001, 1, value), ZQ_NO_ERR);
  const auto log = mcu_->SpiLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].out, (Bytes{0x01, 0x00}));  // after the id read's length of 2, still one byte
  EXPECT_TRUE(log[0].listed);
  for (const std::string& note : mcu_->Notes()) ADD_FAILURE() << note;
}

TEST_F(ParadeModelTest, TheVersionsOfBothMcusComeBackEachForItsKey) {
  Make("[MCU]\n[MCU2]\n");
  // The second MCU runs bank 2 with a version of its own, so an answer taken from the wrong MCU or
  // the wrong bank cannot match.
  mcu2_->LoadFlash(0, sim::BuildParadeRom({.bootWord = 2, .bank1 = kOld1, .bank2 = 0x030201}));
  mcu2_->PowerCycle();
  FwItem key{FW_KIND_MCU, FW_VENDOR_PARADE, 0, kFwVersionUnknown};
  uint32_t version = 0;
  ASSERT_EQ(ctrl_->GetFwVersion(device_, key, version), ZQ_NO_ERR);
  EXPECT_EQ(version, kOld1);
  key.index = 1;
  ASSERT_EQ(ctrl_->GetFwVersion(device_, key, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x030201u);
  // The version must also be stored in the device's own item list, not just returned to the
  // caller.
  for (const FwItem& item : device_->fwLists[FW_KIND_MCU])
    if (item.index == 1) {
      EXPECT_EQ(item.version, 0x030201u);
    }
  EXPECT_TRUE(messages_.Has("Boot loader version: 0x102"));
}

TEST_F(ParadeModelTest, ADumpReadsEachAreaAsTheFlashHoldsIt) {
  Make();
  struct Case {
    uint32_t area;
    uint32_t address, size;
  };
  for (const Case c : {Case{1, Layout::kBank1, Layout::kBankBytes}, Case{2, Layout::kBank2, Layout::kBankBytes},
                       Case{5, 0, Layout::kFlashBytes}, Case{9, Layout::kBackup, Layout::kBankBytes}}) {
    auto bank = std::make_shared<FwBankInfo>();
    bank->item = {FW_KIND_MCU, FW_VENDOR_PARADE, 0, kFwVersionUnknown};
    // Both pointers share one object: the dump fills it through the base type, and the checks read
    // the address and the data through `bank`.
    std::shared_ptr<FwImage> image = bank;
    ASSERT_EQ(ctrl_->DumpFlash(device_, image, c.area), ZQ_NO_ERR);
    EXPECT_EQ(bank->address, c.address);
    EXPECT_TRUE(bank->data == Slice(mcu_->flash().bytes(), c.address, c.size)) << c.area;
  }
  for (const std::string& note : mcu_->Notes()) ADD_FAILURE() << note;
}

TEST_F(ParadeModelTest, InjectedFaultsEndWithTheirCodeBeforeTheBootWord) {
  Make();
  struct Case {
    const char* name;
    std::function<void(sim::ParadeMcu&)> inject;
    std::optional<ResultCode> rc;  // none: the transport's failure
    const char* line;
  };
  // The failing erase is at 0x2D000 + 0x5000 = 0x32000, the address its message must name.
  // Protection loses every program, so its compare fails at the bank's very first page.
  const Case cases[] = {
      {"busy register stuck", [](sim::ParadeMcu& m) { m.StickBusy(); }, I2C_ERR_QUERY_TIMEOUT, nullptr},
      {"write in progress stuck", [](sim::ParadeMcu& m) { m.flash().StickBusyAfter(40); }, I2C_ERR_QUERY_TIMEOUT,
       "Write failed at"},
      {"an erase that fails", [](sim::ParadeMcu& m) { m.flash().FailErase(Layout::kBank2 + 0x5000); },
       ISP_ERR_COMPARE_FLASH, "Compare failed at (0x32000)"},
      {"a NACK in the middle of the bank", [](sim::ParadeMcu& m) { m.NackAfter(20000); }, std::nullopt, nullptr},
      {"a protected flash without recipe", [](sim::ParadeMcu& m) { m.flash().SetProtect(0x1C); }, ISP_ERR_COMPARE_FLASH,
       "Compare failed at (0x2d000)"},
      {"the owner never assigned", [](sim::ParadeMcu& m) { m.NeverAssignOwner(); }, I2C_ERR_INVALID_PARAM,
       "!!!SPI lock error!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mcu_ = Attach({});
    // A line left from an earlier case could otherwise satisfy this one's message check.
    messages_.lines.clear();
    const Bytes word = Slice(mcu_->flash().bytes(), 0, 4);
    const int resets = mcu_->resets();
    c.inject(*mcu_);
    // Where an erase or a program is lost the old bytes remain, and the compare can only fail if
    // the new image differs from them.
    const ResultCode rc = Isp(sim::BuildParadeBank(kNew, 50), 0);  // unlike every old bank
    if (c.rc) {
      EXPECT_EQ(rc, *c.rc);
    } else {
      // A NACK must surface as a transport failure, not be taken for a compare mismatch or a
      // timeout.
      EXPECT_TRUE(IsFailure(rc) && rc != ISP_ERR_COMPARE_FLASH && rc != I2C_ERR_QUERY_TIMEOUT) << std::hex << rc;
    }
    if (c.line) {
      EXPECT_TRUE(messages_.Has(c.line));
    }
    // Every fault strikes before the boot word is rewritten and before the reset, so the MCU goes
    // on running its old bank.
    EXPECT_EQ(Slice(mcu_->flash().bytes(), 0, 4), word);
    EXPECT_EQ(mcu_->resets(), resets);
  }
}

}  // namespace
}  // namespace paradetest

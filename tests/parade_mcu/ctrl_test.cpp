// The Parade MCU controller's operations against the recording fake: versions, image checks,
// sector retries, the boot word, dumps, erases, resets and the kept progress configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "parade_fake.h"

namespace paradetest {
namespace {

using namespace zqi;

// Helpers shared by the tests below: Image makes the input for Isp, and the others turn the
// request log into sector lists or yes-or-no answers. The log holds everything since it was last
// cleared, so tests with several steps clear it in between.
class ParadeCtrlOps : public ParadeCtrlTest {
 protected:
  static std::shared_ptr<FwImage> Image(uint32_t index = 0, uint64_t size = kParadeBankSize,
                                        uint32_t format = FW_FORMAT_BIN) {
    auto image = std::make_shared<FwImage>();
    image->data.resize(size);
    // Since 256 * 13 is a multiple of 256, the first term alone would repeat in every 256-byte
    // page. Adding i >> 8 makes neighbouring pages differ, so a page written to the wrong place
    // shows, and index sets the images of the two MCUs apart.
    for (size_t i = 0; i < size; ++i) image->data[i] = static_cast<uint8_t>(i * 13 + (i >> 8) + index);
    image->size = size;
    image->format = format;
    // One region spans the whole image, and its index names the MCU to be written.
    image->regions.push_back({0, size, {FW_KIND_MCU, FW_VENDOR_PARADE, index, kFwVersionUnknown}});
    return image;
  }
  // The sectors erased, in order, from the request log.
  static std::vector<uint32_t> Erased(int fifo = 0) {
    std::vector<uint32_t> sectors;
    const std::vector<Access> all = Accesses();
    const Block& b = kBlocks[fifo];
    for (size_t i = 0; i + 3 < all.size(); ++i) {
      if (!all[i].in && all[i].reg == b.cmd && all[i].data == Bytes{0x20})
        sectors.push_back(all[i + 5].data[0] << 16 | all[i + 6].data[0] << 8 | all[i + 7].data[0]);
    }
    return sectors;
  }
  // Start addresses in 4 KiB steps: Sectors(0x8000, 3) gives 0x8000, 0x9000, 0xA000.
  static std::vector<uint32_t> Sectors(uint32_t from, uint32_t count) {
    std::vector<uint32_t> list;
    for (uint32_t k = 0; k < count; ++k) list.push_back(from + 0x1000 * k);
    return list;
  }
  bool Sent(uint16_t reg) const {
    // Reads of the register do not count, only writes.
    for (const Access& a : Accesses())
      if (!a.in && a.reg == reg) return true;
    return false;
  }
  ResultCode Isp(std::shared_ptr<FwImage> image, uint32_t type) {
    DevicePtr device = device_;
    return ctrl_->Isp(device, std::move(image), type);
  }
};

TEST_F(ParadeCtrlOps, EachVersionKeyIsAnsweredByTheMcuItNames) {
  // Addresses in the settings are hexadecimal without a prefix: "90" is the slave 0x90.
  Make("[MCU]\nSlaveAddr=10\n[MCU2]\nSlaveAddr=90\n");
  const Bytes v1{0x01, 0x02, 0x03}, v2{0x04, 0x05, 0x06};
  for (int i = 0; i < 3; ++i) {
    // Three registers hold the version, highest byte first, so 01 02 03 reads as 0x010203.
    first_->regs[0x0E94 + i] = v1[i];
    second_->regs[0x0E94 + i] = v2[i];
  }
  first_->regs[0x0EDE] = 0x01;
  second_->regs[0x0EDE] = 0x02;
  FwItem key{FW_KIND_MCU, FW_VENDOR_PARADE, 0, kFwVersionUnknown};
  uint32_t version = 0;
  ASSERT_EQ(ctrl_->GetFwVersion(device_, key, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x010203u);
  const auto& items = device_->fwLists[FW_KIND_MCU];
  // Asking for MCU 0 also reads MCU 1 and files its version in the device's list under index 1.
  const auto second = std::find_if(items.begin(), items.end(), [](const FwItem& i) { return i.index == 1; });
  ASSERT_NE(second, items.end());
  EXPECT_EQ(second->vendor, FW_VENDOR_PARADE);
  EXPECT_EQ(second->version, 0x040506u);
  // The controller stays on the MCU it read last, not on the one the key named.
  EXPECT_EQ(ctrl_->currentSlave(), 0x90);
  EXPECT_TRUE(messages_.Has("Boot loader version: 0x100"));
  EXPECT_TRUE(messages_.Has("Boot loader version: 0x200"));

  // The second MCU's own key gets its own version, not the first's.
  key.index = 1;
  // Changing one register between the calls shows that the version is read again and not taken
  // from the stored item, which still says 0x040506.
  second_->regs[0x0E96] = 0x07;
  ASSERT_EQ(ctrl_->GetFwVersion(device_, key, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x040507u);
}

TEST_F(ParadeCtrlOps, OneMcuStoresNoSecondItemAndRefusesItsKey) {
  Make("[MCU]\nSlaveAddr=10\n");
  first_->regs[0x0E96] = 0x09;
  FwItem key{FW_KIND_MCU, FW_VENDOR_PARADE, 0, kFwVersionUnknown};
  uint32_t version = 0;
  ASSERT_EQ(ctrl_->GetFwVersion(device_, key, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 9u);
  for (const FwItem& item : device_->fwLists[FW_KIND_MCU]) EXPECT_NE(item.index, 1u);
  for (const Access& a : Accesses()) EXPECT_EQ(a.slave, 0x10);
  // With the log cleared, the empty check below proves that the key is refused without touching
  // the bus.
  Clear();
  key.index = 1;
  EXPECT_EQ(ctrl_->GetFwVersion(device_, key, version), ISP_ERR_NOT_SUPPORT);
  EXPECT_TRUE(Accesses().empty());
}

TEST_F(ParadeCtrlOps, TheFileVersionComesFromTheTypedEntryOfTheSameFileName) {
  dir_.Write("fw/mcu.bin", "x");
  dir_.Write("fw/other.bin", "x");
  // One entry has a folder and a backslash and the other a bare name, yet both match files under
  // fw/, because only the file name counts. The versions are hexadecimal, so 00102030 is
  // 0x00102030.
  Make("[MCU]\nBinFile=fw\\mcu.bin\nBinFileVersion=00102030\n[Scaler]\nBinFile=other.bin\nBinFileVersion=5\n");
  struct Case {
    std::string file;
    uint32_t kind;
    ResultCode rc;
    uint32_t version;
  };
  const Case cases[] = {
      {"fw/mcu.bin", FW_KIND_MCU, ZQ_NO_ERR, 0x00102030},
      {"fw/other.bin", FW_KIND_MCU, FW_ERR_FILE_NOT_MATCH, 0},  // a scaler's file
      {"fw/other.bin", FW_KIND_SCALER, ZQ_NO_ERR, 5},
      {"fw/missing.bin", FW_KIND_MCU, ZQ_ERR_FILE_NOT_EXIST, 0},
  };
  for (const Case& c : cases) {
    uint32_t version = 0;
    // The index 3 in the key plays no part in the match; kind and file name decide it.
    EXPECT_EQ(ctrl_->GetBinFwVersion(device_, {c.kind, FW_VENDOR_PARADE, 3, 0}, dir_ / c.file, version), c.rc)
        << c.file;
    EXPECT_EQ(version, c.version) << c.file;
  }
}

TEST_F(ParadeCtrlOps, NoEntriesMatchNoFile) {
  dir_.Write("mcu.bin", "x");
  Make();
  // Starts at a value no lookup would give, to show that a refusal leaves the output alone.
  uint32_t version = 7;
  EXPECT_EQ(ctrl_->GetBinFwVersion(device_, {FW_KIND_MCU, FW_VENDOR_PARADE, 0, 0}, dir_ / "mcu.bin", version),
            FW_ERR_FILE_NOT_MATCH);
  EXPECT_EQ(version, 7u);
}

TEST_F(ParadeCtrlOps, ImagesOfTheWrongSizeTypeOrMcuAreRefusedBeforeAnythingIsWritten) {
  Make();
  struct Case {
    uint32_t index;
    uint64_t size;
    uint32_t format;
    uint32_t type;
    uint8_t bootBank;
    ResultCode rc;
  };
  // Each row breaks one rule. Type 5 goes with a ROM image of the full flash size and type 0 with
  // a BIN image of exactly one bank; the index must name a configured MCU, and type 0 also needs a
  // boot bank it can work from, which 0 and 4 are not.
  const Case cases[] = {
      {0, kParadeFlashSize, FW_FORMAT_ROM, 0, 1, ISP_ERR_NOT_SUPPORT},  // a whole-flash image only as type 5
      {0, kParadeBankSize, FW_FORMAT_BIN, 5, 1, ISP_ERR_NOT_SUPPORT},
      {0, kParadeBankSize - 1, FW_FORMAT_BIN, 0, 1, FW_ERR_FILE_SIZE},
      {0, kParadeBankSize, FW_FORMAT_ROM, 5, 1, FW_ERR_FILE_SIZE},
      {1, kParadeBankSize, FW_FORMAT_BIN, 0, 1, ISP_ERR_NOT_SUPPORT},  // no second MCU configured
      {0, kParadeBankSize, FW_FORMAT_BIN, 0, 0, ZQ_ERR_NOT_SUPPORT},   // boot bank 0
      {0, kParadeBankSize, FW_FORMAT_BIN, 0, 4, ZQ_ERR_NOT_SUPPORT},
      {0, kParadeBankSize, FW_FORMAT_BIN, 3, 3, ISP_ERR_NOT_SUPPORT},
      {0, kParadeBankSize, FW_FORMAT_BIN, 4, 1, ZQ_ERR_NOT_SUPPORT},
      {0, kParadeBankSize, FW_FORMAT_BIN, 17, 1, ZQ_ERR_NOT_SUPPORT},
  };
  for (const Case& c : cases) {
    // The fake's register is set directly and the log cleared afterwards, so the log shows only
    // what Isp does.
    first_->regs[0x0EDD] = c.bootBank;
    Clear();
    EXPECT_EQ(Isp(Image(c.index, c.size, c.format), c.type), c.rc) << c.type << " " << c.size;
    // At most the boot bank is read.
    for (const Access& a : Accesses()) EXPECT_TRUE(a.in && a.reg == 0x0EDD) << a.reg;
  }
}

TEST_F(ParadeCtrlOps, ACompareMismatchOnceReErasesTheSectorAndPasses) {
  Make();
  // With bank 1 booting, type 0 writes the other bank, which starts at 0x2D000.
  first_->regs[0x0EDD] = 1;
  // A single corrupted read spoils one compare in the first sector; the second attempt reads back
  // correctly.
  first_->corruptReads = 1;
  const uint64_t start = Now();
  ASSERT_EQ(Isp(Image(), 0), ZQ_NO_ERR);
  // The failed sector is erased twice, then the remaining 32 follow up to 0x4D000, and sector 0
  // comes last for the boot word: 35 erases in all. Writing the boot word last means it names the
  // new bank only once that bank has compared.
  std::vector<uint32_t> expected{0x2D000};
  const std::vector<uint32_t> rest = Sectors(0x2D000, 33);
  expected.insert(expected.end(), rest.begin(), rest.end());
  expected.push_back(0);
  EXPECT_EQ(Erased(), expected);
  EXPECT_TRUE(messages_.Has("zqi::ParadeMcuCtrl::__IspAndRetry Compare failed at (0x2d000)"));
  EXPECT_TRUE(messages_.Has("Isp retry count = 1"));
  EXPECT_GE(Now() - start, 15u);  // RetryTimeInterval
  const Bytes word(first_->pages[0].begin(), first_->pages[0].begin() + 4);
  // The last byte of the boot word is the bank just written, 2.
  EXPECT_EQ(word, (Bytes{0, 0, 0, 2}));
  // 0x80 in this register is the reset, the same write that Reset makes.
  EXPECT_EQ(first_->regs[0x0E15], 0x80);
}

// [MpOption] MaxRetryTimes → erases of a sector that never compares.
class ParadeRetries : public ParadeCtrlOps, public ::testing::WithParamInterface<std::pair<int, size_t>> {};

TEST_P(ParadeRetries, AMismatchAlwaysEndsAfterOnePlusMaxRetryTimesErases) {
  // A zero interval keeps the retries from waiting.
  Make("[MpOption]\nMaxRetryTimes=" + std::to_string(GetParam().first) + "\nRetryTimeInterval=0\n");
  // Bank 2 boots here, so the target is bank 1 at 0x8000.
  first_->regs[0x0EDD] = 2;
  // Far more corrupted reads than the retries can use up, so the sector never compares.
  first_->corruptReads = 1000;
  const auto image = Image();
  ctrl_->SetProgressConfig({0, 50, {1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(Isp(image, 0), ISP_ERR_COMPARE_FLASH);
  // The erases all hit the first sector, as later ones are not tried once it has failed:
  // MaxRetryTimes=2 gives 1 + 2 = 3.
  EXPECT_EQ(Erased(), std::vector<uint32_t>(GetParam().second, 0x8000));
  // No boot word and no reset after a failed bank; the progress configuration is back.
  EXPECT_FALSE(Sent(0x0E15));
  // These are the values set before the call, so a failing Isp also puts back the configuration it
  // replaced.
  EXPECT_EQ(ctrl_->active().total, 50u);
  EXPECT_EQ(ctrl_->active().weight[2], 6u);
  EXPECT_EQ(ctrl_->active().weighted, 0);
}

// Negative settings act like 0: one attempt and no retry.
INSTANTIATE_TEST_SUITE_P(Settings, ParadeRetries,
                         ::testing::Values(std::pair{2, size_t{3}}, std::pair{0, size_t{1}}, std::pair{-1, size_t{1}},
                                           std::pair{-100, size_t{1}}, std::pair{4, size_t{5}}));

TEST_F(ParadeCtrlOps, ABootWordAlreadyRightLeavesSectorZeroAloneAndProgressReachesTheTotal) {
  Make();
  first_->regs[0x0EDD] = 1;
  // The 0x5A filler gives away any erase of sector 0, which would turn it into 0xFF.
  first_->pages[0] = Bytes(256, 0x5A);
  // The length is given explicitly because the word starts with zero bytes, which would end a C
  // string.
  std::memcpy(first_->pages[0].data(), "\0\0\0\2", 4);
  std::vector<uint64_t> percents;
  struct Sink {
    static void Take(void* context, int32_t type, void* data) {
      // Messages of type 5 carry the percentage as a 64-bit value; other types are ignored.
      if (type == 5) static_cast<std::vector<uint64_t>*>(context)->push_back(*static_cast<uint64_t*>(data));
    }
  };
  const CallbackInfo record{&percents, &Sink::Take};
  ctrl_->SetCallback(&record);
  const ProgressConfig before = ctrl_->active();
  ASSERT_EQ(Isp(Image(), 0), ZQ_NO_ERR);
  // Unlike a run that has to change the boot word, the list does not end in sector 0.
  EXPECT_EQ(Erased(), Sectors(0x2D000, 33));
  EXPECT_EQ(first_->pages[0], [] {
    Bytes b(256, 0x5A);
    std::memcpy(b.data(), "\0\0\0\2", 4);
    return b;
  }());
  // One read of the first page of sector 0 decides it.
  size_t reads = 0;
  // Counts the 0x0B commands, one per page read: 33 sectors of 16 pages are compared, 528 reads,
  // and one more looks at the boot word.
  for (const Access& a : Accesses()) reads += !a.in && a.reg == 0x3C1C && a.data == Bytes{0x0B};
  EXPECT_EQ(reads, 33u * 16 + 1);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100u);
  // A byte-wise comparison covers the whole configuration, so no field can stay changed after Isp.
  EXPECT_EQ(std::memcmp(&ctrl_->active(), &before, sizeof(before)), 0);
}

TEST_F(ParadeCtrlOps, TheSecondMcuIsWrittenThroughItsOwnAddress) {
  Make("[MCU]\n[MCU2]\n");
  second_->regs[0x0EDD] = 2;
  const auto image = Image(1);
  ASSERT_EQ(Isp(image, 0), ZQ_NO_ERR);
  // Every access, the boot bank read included, must go to the second MCU.
  for (const Access& a : Accesses()) ASSERT_EQ(a.slave, 0x90);
  // 33 sectors of bank 1 and then sector 0 for the boot word.
  EXPECT_EQ(Erased().size(), 34u);
  EXPECT_TRUE(first_->pages.empty());
  // at() throws if the page was never written, so a missing page fails the test too.
  EXPECT_EQ(second_->pages.at(0x8000), Bytes(image->data.begin(), image->data.begin() + 256));

  // Reset of the key's MCU only.
  Clear();
  ASSERT_EQ(ctrl_->Reset(device_, {FW_KIND_MCU, FW_VENDOR_PARADE, 0, 0}), ZQ_NO_ERR);
  // Comparing the whole list shows that the reset is this single write and nothing else.
  EXPECT_EQ(Accesses(), Wire{}.W(0x0E15, 0x80).list);
  Clear();
  EXPECT_EQ(ctrl_->Reset(device_, {FW_KIND_MCU, FW_VENDOR_PARADE, 2, 0}), ISP_ERR_NOT_SUPPORT);
  EXPECT_TRUE(Accesses().empty());
}

TEST_F(ParadeCtrlOps, ADumpReadsTheAreaIntoTheBankRecord) {
  Make();
  first_->pages[0x2D000] = Bytes(256, 0x11);
  // The last page of the bank: 0x2D000 + 33 * 0x1000 - 0x100 = 0x4DF00. Marking both ends shows
  // that the dump starts and stops in the right place.
  first_->pages[0x4DF00] = Bytes(256, 0x22);
  auto bank = std::make_shared<FwBankInfo>();
  bank->item = {FW_KIND_MCU, FW_VENDOR_PARADE, 0, kFwVersionUnknown};
  // DumpFlash takes the base type but fills in the bank record behind it; a plain FwImage, as
  // tried at the end, is refused.
  std::shared_ptr<FwImage> image = bank;
  ASSERT_EQ(ctrl_->DumpFlash(device_, image, 2), ZQ_NO_ERR);
  EXPECT_EQ(bank->address, kParadeBank2);
  EXPECT_EQ(bank->size, kParadeBankSize);
  ASSERT_EQ(bank->data.size(), kParadeBankSize);
  EXPECT_EQ(Bytes(bank->data.begin(), bank->data.begin() + 256), Bytes(256, 0x11));
  EXPECT_EQ(Bytes(bank->data.end() - 256, bank->data.end()), Bytes(256, 0x22));
  // Pages the fake has no content for read as erased flash.
  EXPECT_EQ(bank->data[256], 0xFF);
  size_t reads = 0;
  for (const Access& a : Accesses()) reads += a.in && a.reg == 0x3C30 && a.data.size() == 256;
  // The dump goes page by page, 528 reads of 256 bytes, none repeated or left out.
  EXPECT_EQ(reads, kParadeBankSize / 256);

  struct Case {
    uint32_t area;
    uint32_t index;
    ResultCode rc;
  };
  // Area 3 is not accepted for a dump, and index 1 has no MCU in this setup; both are refused
  // before the bus is used.
  for (const Case c : {Case{3, 0, ISP_ERR_NOT_SUPPORT}, Case{1, 1, ISP_ERR_NOT_SUPPORT}}) {
    bank->item.index = c.index;
    Clear();
    EXPECT_EQ(ctrl_->DumpFlash(device_, image, c.area), c.rc);
    EXPECT_TRUE(Accesses().empty());
  }
  std::shared_ptr<FwImage> plain = std::make_shared<FwImage>();
  EXPECT_EQ(ctrl_->DumpFlash(device_, plain, 1), ZQ_ERR_INVALID_PARAM);
}

TEST_F(ParadeCtrlOps, AnEraseCoversItsAreaAndStopsAtAFailedSector) {
  Make();
  struct Case {
    uint32_t area;
    std::vector<uint32_t> sectors;
  };
  // Area 1 is a bank of 33 sectors, 5 the whole flash (128 * 4 KiB = 512 KiB), and 9 another 33
  // sectors from 0x58000.
  const Case cases[] = {{1, Sectors(0x8000, 33)}, {5, Sectors(0, 128)}, {9, Sectors(0x58000, 33)}};
  for (const Case& c : cases) {
    Clear();
    ASSERT_EQ(ctrl_->EraseFlash(device_, {FW_KIND_MCU, FW_VENDOR_PARADE, 0, 0}, c.area), ZQ_NO_ERR);
    EXPECT_EQ(Erased(), c.sectors) << c.area;
  }
  Clear();
  // Area 0 names no region to erase, so it is refused without any access.
  EXPECT_EQ(ctrl_->EraseFlash(device_, {FW_KIND_MCU, FW_VENDOR_PARADE, 0, 0}, 0), ISP_ERR_NOT_SUPPORT);
  EXPECT_TRUE(Accesses().empty());
}

}  // namespace
}  // namespace paradetest

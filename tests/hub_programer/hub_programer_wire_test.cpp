// The hub flash programer's requests as the hub chip receives them: address forms, erase
// encodings, chunking, blank skipping and the write-protection and 4-byte-mode commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hub_programer_fixture.h"

namespace hubflashtest {
namespace {

using zqi::ISP_ERR_NOT_SUPPORT;
using zqi::ZQ_NO_ERR;

constexpr uint64_t MiB = 1u << 20;

// One read of 16 or 17 bytes near an edge, and the first request it must send.
struct FormCase {
  const char* name;
  uint8_t capability;
  bool fixedMode;
  uint64_t address, size;
  zqi::ResultCode result;
  uint8_t bRequest;  // of the first data request
  uint16_t wValue, wIndex;
};

class AddressForm : public HubFlashFixture, public ::testing::WithParamInterface<FormCase> {};

TEST_P(AddressForm, FirstRequestOfARead) {
  const FormCase& c = GetParam();
  Start(c.fixedMode ? "SkipAddressRegionCheck=1\n" : "");
  // A 32 MiB part that takes 4-byte addresses without a mode switch.
  zqi::FlashTableItem item = kW25Q256.Item();
  item.p[23] = 4;
  AddHub(kW25Q256, {c.capability, false});
  MakeProgramer(item);
  std::vector<uint8_t> buffer(c.size, 0xA5);
  ASSERT_EQ(programer_->ReadData(c.address, buffer.data(), c.size), c.result);
  const auto reads = DataReads();
  if (c.result != ZQ_NO_ERR) {
    EXPECT_TRUE(Transfers().empty()) << "a refused range sends nothing";
    EXPECT_EQ(buffer, std::vector<uint8_t>(c.size, 0xA5)) << "and reports no bytes";
    return;
  }
  ASSERT_FALSE(reads.empty());
  ExpectSetup(reads[0], c.bRequest, c.wValue, c.wIndex);
  size_t total = 0;
  for (const auto& r : reads) total += r.setup.wLength;
  EXPECT_EQ(total, c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, AddressForm,
    ::testing::Values(FormCase{"EndsAt1MiB_20bit", 0, false, MiB - 16, 16, ZQ_NO_ERR, 0x82, 0xF000, 0xFFF0},
                      FormCase{"EndsAt1MiB_24bitChip", 1, false, MiB - 16, 16, ZQ_NO_ERR, 0x82, 0xF000, 0xFFF0},
                      FormCase{"PastThe1MiB_20bitChip", 0, false, MiB - 16, 17, ISP_ERR_NOT_SUPPORT, 0, 0, 0},
                      FormCase{"PastThe1MiB_24bitChip", 1, false, MiB - 16, 17, ZQ_NO_ERR, 0x82, 0x0F04, 0xFFF0},
                      FormCase{"PastThe1MiB_32bitChip", 2, false, MiB - 16, 17, ZQ_NO_ERR, 0x82, 0x0F04, 0xFFF0},
                      FormCase{"AtThe1MiB_20bitChip", 0, false, MiB, 16, ISP_ERR_NOT_SUPPORT, 0, 0, 0},
                      FormCase{"EndsAt16MiB_24bitChip", 1, false, 16 * MiB - 16, 16, ZQ_NO_ERR, 0x82, 0xFF04, 0xFFF0},
                      FormCase{"PastThe16MiB_24bitChip", 1, false, 16 * MiB - 16, 17, ISP_ERR_NOT_SUPPORT, 0, 0, 0},
                      FormCase{"PastThe16MiB_32bitChip", 2, false, 16 * MiB - 16, 17, ZQ_NO_ERR, 0xCA, 0xFFF0, 0x00FF},
                      FormCase{"Above16MiB_32bitChip", 2, false, 0x1ABCDE0, 16, ZQ_NO_ERR, 0xCA, 0xCDE0, 0x01AB},
                      FormCase{"Fixed_32bitChipLowAddress", 2, true, 0x1230, 16, ZQ_NO_ERR, 0xCA, 0x1230, 0},
                      FormCase{"Fixed_24bitChipLowAddress", 1, true, 0x1230, 16, ZQ_NO_ERR, 0x82, 0x0004, 0x1230},
                      FormCase{"Fixed_20bitChipPast1MiB", 0, true, MiB, 16, ISP_ERR_NOT_SUPPORT, 0, 0, 0},
                      FormCase{"Fixed_24bitChipPast16MiB", 1, true, 16 * MiB, 16, ISP_ERR_NOT_SUPPORT, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubFlashFixture, ProgramsTakeTheFormOfTheirRange) {
  Start();
  zqi::FlashTableItem item = kW25Q256.Item();
  item.p[23] = 4;
  AddHub(kW25Q256, {2, false});
  MakeProgramer(item);
  const auto data = Pattern(16, 1);
  ASSERT_EQ(programer_->ProgramData(0x30, data.data(), 16), ZQ_NO_ERR);
  ASSERT_EQ(programer_->ProgramData(0x123450, data.data(), 16), ZQ_NO_ERR);
  ASSERT_EQ(programer_->ProgramData(0x1234560, data.data(), 16), ZQ_NO_ERR);
  const auto writes = DataWrites();
  ASSERT_EQ(writes.size(), 3u);
  ExpectSetup(writes[0], 0x83, 0x0000, 0x0030);
  ExpectSetup(writes[1], 0x83, 0x1204, 0x3450);
  ExpectSetup(writes[2], 0xCB, 0x4560, 0x0123);
  for (const auto& w : writes) EXPECT_EQ(w.data, data);
}

TEST_F(HubFlashFixture, AaiProgramsStayInTheTwentyBitForm) {
  Start();
  AddHub(kSST25VF080B, {2, false});
  MakeProgramer(kSST25VF080B);
  const auto data = Pattern(16, 2);
  ASSERT_EQ(programer_->ProgramData(0x54320, data.data(), 16), ZQ_NO_ERR);
  const auto writes = DataWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].setup.wValue, 0x5000 | 0xAD) << "the AAI byte rides in the request";
  EXPECT_EQ(writes[0].setup.wIndex, 0x4320);
}

TEST_F(HubFlashFixture, AaiRangesBeyondTheTwentyBitReachAreRefused) {
  Start();
  // The same part as a 2 MiB one.
  zqi::FlashTableItem item = kSST25VF080B.Item();
  item.p[20] = 2;
  AddHub(kSST25VF080B, {1, false});
  MakeProgramer(item);
  const auto data = Pattern(32, 3);
  EXPECT_EQ(programer_->ProgramData(MiB - 16, data.data(), 32), ISP_ERR_NOT_SUPPORT);
  EXPECT_EQ(programer_->ProgramData(MiB + 0x40, data.data(), 16), ISP_ERR_NOT_SUPPORT);
  EXPECT_TRUE(DataWrites().empty()) << "nothing wraps onto the first MiB";
}

// --- erase encodings ---

std::vector<uint16_t> Indexes(const std::vector<sim::usb::TransferRecord>& erases) {
  std::vector<uint16_t> out;
  for (const auto& e : erases) out.push_back(e.setup.wIndex);
  return out;
}

TEST_F(HubFlashFixture, SectorEraseNamesEachSectorInTheTwentyBitCode) {
  Start();
  AddHub(kW25Q80);
  MakeProgramer(kW25Q80);
  ASSERT_EQ(programer_->Erase(0x12000, 0x2000), ZQ_NO_ERR);
  std::vector<sim::usb::TransferRecord> erases;
  for (const auto& t : Transfers(0x83)) {
    EXPECT_EQ(t.setup.wValue, 0x2001);
    EXPECT_EQ(t.setup.wLength, 0);
    erases.push_back(t);
  }
  EXPECT_EQ(Indexes(erases), (std::vector<uint16_t>{0x121, 0x131}));
  // Each sector is followed by status polls until the flash is idle again.
  const auto all = Transfers();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[1].setup.wValue, 0x0502);
  EXPECT_EQ(all.back().setup.wValue, 0x0502);
}

TEST_F(HubFlashFixture, BlockErasesCountTheBlocksTheRangeTouches) {
  Start();
  AddHub(kGD25Q16);
  MakeProgramer(kGD25Q16);
  EXPECT_EQ(programer_->GetEraseSize(0x8000), 0x10000u);
  ASSERT_EQ(programer_->Erase(0x8000, 0x10000), ZQ_NO_ERR);
  const auto erases = Transfers(0x83);
  for (const auto& e : erases) EXPECT_EQ(e.setup.wValue, 0xD801);
  EXPECT_EQ(Indexes(erases), (std::vector<uint16_t>{0x200, 0x201}));
}

TEST_F(HubFlashFixture, ThirtyTwoKibBlocksAboveTheFirstMiB) {
  Start();
  AddHub(kMX25L1606E);
  MakeProgramer(kMX25L1606E);
  ASSERT_EQ(programer_->Erase(MiB + 0x4000, 0x8000), ZQ_NO_ERR);
  const auto erases = Transfers(0x83);
  for (const auto& e : erases) EXPECT_EQ(e.setup.wValue, 0x5201);
  EXPECT_EQ(Indexes(erases), (std::vector<uint16_t>{0x320, 0x321}));
}

TEST_F(HubFlashFixture, ThirtyTwoKibBlockNumbersEndAtEightMiB) {
  Start();
  zqi::FlashTableItem item = kMX25L1606E.Item();
  item.p[20] = 0x10;  // as a 16 MiB part
  AddHub(kMX25L1606E, {1, false});

  MakeProgramer(item);
  EXPECT_EQ(programer_->Erase(8 * MiB - 0x8000, 0x10000), ISP_ERR_NOT_SUPPORT);
  EXPECT_EQ(programer_->Erase(8 * MiB, 0x8000), ISP_ERR_NOT_SUPPORT);
  EXPECT_TRUE(Transfers(0x83).empty());
}

TEST_F(HubFlashFixture, FourByteErasesUseTheirOwnRequest) {
  Start();
  zqi::FlashTableItem item = kW25Q256.Item();
  item.p[23] = 4;
  AddHub(kW25Q256, {2, false});
  MakeProgramer(item);
  ASSERT_EQ(programer_->Erase(0x1FF0000, 0x20000 - 0x10000), ZQ_NO_ERR);
  const auto erases = Transfers(0xCC);
  ASSERT_EQ(erases.size(), 1u);
  ExpectSetup(erases[0], 0xCC, 0x07D8, 0x01FF, 0);
}

TEST_F(HubFlashFixture, FixedModeErasesBeyondTheTwentyBitReachAreRefused) {
  Start("SkipAddressRegionCheck=1\n");
  AddHub(kGD25Q16, {0, false});
  MakeProgramer(kGD25Q16);
  EXPECT_EQ(programer_->Erase(MiB, 0x10000), ISP_ERR_NOT_SUPPORT);
  EXPECT_EQ(programer_->Erase(MiB - 0x10000, 0x20000), ISP_ERR_NOT_SUPPORT);
  EXPECT_TRUE(Transfers(0x83).empty());
  ASSERT_EQ(programer_->Erase(MiB - 0x10000, 0x10000), ZQ_NO_ERR);
  EXPECT_EQ(Indexes(Transfers(0x83)), (std::vector<uint16_t>{0x20F}));
}

TEST_F(HubFlashFixture, WholeChipErase) {
  Start();
  AddHub(kW25Q80);
  MakeProgramer(kW25Q80);
  ASSERT_EQ(programer_->Erase(), ZQ_NO_ERR);
  const auto erases = Transfers(0x83);
  ASSERT_EQ(erases.size(), 1u);
  ExpectSetup(erases[0], 0x83, 0xC701, 0, 0);
}

// --- chunks ---

TEST_F(HubFlashFixture, ChunksAreCutAtTheWindow) {
  Start();
  AddHub(kW25Q80, {1, true});
  MakeProgramer(kW25Q80);
  ASSERT_EQ(programer_->GetWriteSize(), 256u);
  const auto data = Pattern(300, 4);
  ASSERT_EQ(programer_->ProgramData(0xFFF0, data.data(), 300), ZQ_NO_ERR);
  // 16 bytes to the window's end, then 256-byte chunks in the next window.
  const auto writes = DataWrites();
  ASSERT_EQ(writes.size(), 3u);
  ExpectSetup(writes[0], 0x83, 0x0000, 0xFFF0, 16);
  ExpectSetup(writes[1], 0x83, 0x1000, 0x0000, 256);
  ExpectSetup(writes[2], 0x83, 0x1000, 0x0100, 28);
  std::vector<uint8_t> sent;
  for (const auto& w : writes) sent.insert(sent.end(), w.data.begin(), w.data.end());
  EXPECT_EQ(sent, data);

  Log().Clear();
  std::vector<uint8_t> back(300);
  ASSERT_EQ(programer_->ReadData(0xFFF0, back.data(), 300), ZQ_NO_ERR);
  std::vector<uint32_t> lengths;
  for (const auto& r : DataReads()) lengths.push_back(r.setup.wLength);
  EXPECT_EQ(lengths, (std::vector<uint32_t>{16, 256, 28}));
  EXPECT_EQ(back, data);
}

TEST_F(HubFlashFixture, BlankChunksAreSkippedButCounted) {
  Start();
  AddHub(kW25Q80);  // USB 2: 64-byte chunks
  MakeProgramer(kW25Q80);
  Listen();
  std::vector<uint8_t> data = Pattern(4096 + 128, 5);
  std::fill(data.begin() + 64, data.begin() + 64 + 4096, 0xFF);
  ASSERT_EQ(programer_->ProgramData(0x2000, data.data(), data.size()), ZQ_NO_ERR);
  const auto writes = DataWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].setup.wIndex, 0x2000);
  EXPECT_EQ(writes[1].setup.wIndex, 0x2000 + 64 + 4096);
  // Only the chunks sent are polled.
  size_t polls = 0;
  for (const auto& t : Transfers(0x82)) polls += t.setup.wValue == 0x0502;
  EXPECT_EQ(polls, 2u);
  ASSERT_FALSE(heard_.percents.empty());
  EXPECT_EQ(heard_.percents.back(), 100u);
  EXPECT_EQ(heard_.messages.back(), "Write data complete.");
}

// --- protection ---

TEST_F(HubFlashFixture, UnprotectIsSentOncePerProgramer) {
  Start();
  AddHub(kSST25VF080B);
  MakeProgramer(kSST25VF080B);
  const auto data = Pattern(64, 6);
  ASSERT_EQ(programer_->Erase(0, 0x2000), ZQ_NO_ERR);
  ASSERT_EQ(programer_->ProgramData(0, data.data(), 64), ZQ_NO_ERR);
  ASSERT_EQ(programer_->Erase(0x10000, 0x1000), ZQ_NO_ERR);
  ASSERT_EQ(programer_->ProgramData(0x10000, data.data(), 64), ZQ_NO_ERR);
  std::vector<uint16_t> unprotects;
  for (const auto& t : Transfers(0x83))
    if ((t.setup.wValue & 0xFF) == 6) unprotects.push_back(t.setup.wValue);
  EXPECT_EQ(unprotects, (std::vector<uint16_t>{0x5006, 0x0606}));
  // Before the first erase, then ISP mode again with the part's interface mode.
  const auto all = Transfers();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].setup.wValue, 0x5006);
  EXPECT_EQ(all[2].setup.bRequest, 0x81);
  EXPECT_EQ(all[2].setup.wValue, 0x0001);

  // A new programmer lifts it again.
  ASSERT_EQ(zqi::HubFlashProgramer::Create(kSST25VF080B.Item(), device_, programer_), ZQ_NO_ERR);
  ASSERT_EQ(programer_->TurnOn(), ZQ_NO_ERR);
  Log().Clear();
  ASSERT_EQ(programer_->ProgramData(0x20000, data.data(), 64), ZQ_NO_ERR);
  EXPECT_EQ(Transfers(0x83).front().setup.wValue, 0x5006);
}

TEST_F(HubFlashFixture, ReenteringPartsUnprotectBeforeEveryErase) {
  Start();
  zqi::FlashTableItem item = kW25Q80.Item();
  item.p[13] = 0x81;  // ISP mode again first, one opcode
  item.p[14] = 0x98;
  AddHub(kW25Q80);
  MakeProgramer(item);
  ASSERT_EQ(programer_->Erase(0, 0x3000), ZQ_NO_ERR);
  size_t unprotects = 0;
  for (const auto& t : Transfers(0x83)) unprotects += t.setup.wValue == 0x9806;
  EXPECT_EQ(unprotects, 3u);
}

TEST_F(HubFlashFixture, AFailedUnprotectNamesTheOpcode) {
  Start();
  AddHub(kSST25VF080B);
  MakeProgramer(kSST25VF080B);
  Listen();
  StallNth(0x83, 2);
  EXPECT_NE(programer_->Erase(0, 0x1000), ZQ_NO_ERR);
  ASSERT_FALSE(heard_.messages.empty());
  EXPECT_EQ(heard_.messages.back(), "Unprotect flash failed at (1:06)");
  for (const auto& t : Transfers(0x83)) EXPECT_NE(t.setup.wValue, 0x2001) << "no erase follows";
  // Not lifted, so the next erase tries again.
  Log().Clear();
  ASSERT_EQ(programer_->Erase(0, 0x1000), ZQ_NO_ERR);
  EXPECT_EQ(Transfers(0x83).front().setup.wValue, 0x5006);
}

TEST_F(HubFlashFixture, EraseProgressCountsTheUnits) {
  Start();
  AddHub(kW25Q80);
  MakeProgramer(kW25Q80);
  Listen();
  ASSERT_EQ(programer_->Erase(0x3000, 0x4000), ZQ_NO_ERR);
  EXPECT_EQ(heard_.percents, (std::vector<uint64_t>{25, 50, 75, 100}));
  EXPECT_EQ(heard_.messages, (std::vector<std::string>{"Erase flash complete."}));
  heard_ = {};
  ASSERT_EQ(programer_->Erase(0x3000, 0), ZQ_NO_ERR);
  EXPECT_TRUE(heard_.percents.empty());
  EXPECT_EQ(heard_.messages, (std::vector<std::string>{"Erase flash complete."}));
}

}  // namespace
}  // namespace hubflashtest

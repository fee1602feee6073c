// Programming the simulated NOR flash through the hub and reading it back; the flash's own
// faults and the codes they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hub_programer_fixture.h"
#include "sim/spi_flash.h"

namespace hubflashtest {
namespace {

using zqi::ZQ_NO_ERR;

// 64-bit, so that address sums such as 32 * MiB - 0x10000 are computed in the type the programmer
// takes.
constexpr uint64_t MiB = 1u << 20;

class FlashE2e : public HubFlashFixture {
 protected:
  // Erase, program and read back one range; the flash itself must hold the data after.
  void RoundTrip(uint64_t address, size_t size, uint32_t seed) {
    // Tests call this more than once, so the range is added to each failure message.
    SCOPED_TRACE(testing::Message() << std::hex << "range 0x" << address << "+0x" << size);
    const auto data = Pattern(size, seed);
    // An ASSERT here leaves only RoundTrip(); the calling test goes on with its own checks.
    ASSERT_EQ(programer_->Erase(address, size), ZQ_NO_ERR);
    ASSERT_EQ(programer_->ProgramData(address, data.data(), size), ZQ_NO_ERR);
    std::vector<uint8_t> back(size, 0);
    ASSERT_EQ(programer_->ReadData(address, back.data(), size), ZQ_NO_ERR);
    EXPECT_EQ(back, data);
    // Looking at the chip directly catches an address error made alike in writing and reading,
    // which the read-back alone would hide.
    const auto& flash = vendor_->flash().bytes();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + address)) << "the chip holds what was sent";
    EXPECT_TRUE(vendor_->protocolErrors().empty()) << "the hub refused none of the requests";
  }
};

// One row of the table below. The name becomes the test's suffix, so it must be unique and hold
// only letters, digits and underscores. The settings are appended under [ZQHub], so each needs its
// own line end.
struct RoundTripCase {
  const char* name;
  const Part* part;
  HubProfile profile;
  const char* settings;
  uint64_t address;
  size_t size;
};

class RoundTrips : public FlashE2e, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrips, ProgramAndReadBack) {
  const RoundTripCase& c = GetParam();
  Start(c.settings);
  AddHub(*c.part, c.profile);
  MakeProgramer(*c.part);
  // Firmware around the units the range touches must survive.
  const uint64_t unit = programer_->GetEraseSize(c.address);
  // Rounds the range outwards to whole erase units, since an erase clears the full unit. With a 4
  // KiB unit, 0x40000+0x3001 ends at 0x43001, giving low 0x40000 and high 0x44000. The unit found
  // at the start address is used for both ends.
  const uint64_t low = c.address / unit * unit, high = (c.address + c.size + unit - 1) / unit * unit;
  const auto before = Pattern(64, 21), after = Pattern(64, 22);
  // A reference, so the comparisons after the round trip see the flash as it is then.
  auto& flash = vendor_->flash().bytes();
  // The guards skip a side with no room for 64 bytes. Without this one, low - 64 would wrap around
  // for a range at address 0; the next skips ranges that end at the top of the flash, as
  // FourByte_Top does.
  if (low >= 64) vendor_->flash().Load(low - 64, before);
  if (high + 64 <= flash.size()) vendor_->flash().Load(high, after);
  RoundTrip(c.address, c.size, 11);
  if (low >= 64) {
    EXPECT_TRUE(std::equal(before.begin(), before.end(), flash.begin() + (low - 64)));
  }
  if (high + 64 <= flash.size()) {
    EXPECT_TRUE(std::equal(after.begin(), after.end(), flash.begin() + high));
  }
}

// The ranges are placed on edges: 0x1F000+0x3000 crosses a 64 KiB boundary, Blocks32_Above1MiB
// crosses 1 MiB, where 20-bit addresses end, and FourByte_Above16MiB crosses 16 MiB, where 24-bit
// ones end. FourBytePart_24bitChip stops exactly at 16 MiB, the last range a 24-bit hub can reach
// on that part.
INSTANTIATE_TEST_SUITE_P(
    Parts, RoundTrips,
    ::testing::Values(
        RoundTripCase{"Sectors_Usb2", &kW25Q80, {0, false}, "", 0x1F000, 0x3000},
        RoundTripCase{"Sectors_Usb3", &kW25Q80, {1, true}, "", 0xF000, 0x12000},
        RoundTripCase{"Sectors_Usb3Verified", &kW25Q80, {1, true}, "VerifyEveryProgramCmd=1\n", 0xE0000, 0x20000},
        RoundTripCase{"Blocks32_Above1MiB", &kMX25L1606E, {1, true}, "", MiB - 0x8000, 0x18000},
        RoundTripCase{"Blocks64", &kGD25Q16, {1, false}, "", 0x10000, 0x20000},
        RoundTripCase{"ProtectedAai_Usb2", &kSST25VF080B, {1, false}, "", 0x30000, 0x2000},
        RoundTripCase{
            "ProtectedAai_Usb3Verified", &kSST25VF080B, {1, true}, "VerifyEveryProgramCmd=1\n", 0x40000, 0x3001},
        RoundTripCase{"FourByte_Above16MiB", &kW25Q256, {2, true}, "", 16 * MiB - 0x10000, 0x30000},
        RoundTripCase{"FourByte_Top", &kW25Q256, {2, true}, "VerifyEveryProgramCmd=1\n", 32 * MiB - 0x10000, 0x10000},
        RoundTripCase{"FourBytePart_24bitChip", &kW25Q256, {1, true}, "", 16 * MiB - 0x20000, 0x20000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashE2e, FourByteModeIsEnteredBeforeA32BitAccessAndLeftBeforeALowerOne) {
  Start();
  AddHub(kW25Q256, {2, true});
  MakeProgramer(kW25Q256);
  auto& chip = vendor_->flash().chip();
  ASSERT_FALSE(chip.fourByteMode());
  // 20 MiB is above the 16 MiB that three address bytes reach, so the erase, the program and the
  // read all need the 4-byte mode.
  RoundTrip(20 * MiB, 0x800, 1);
  EXPECT_TRUE(chip.fourByteMode());
  // Each data step reads the mode bit first; only the first of the 32-bit ones switches.
  std::vector<uint16_t> switches;
  for (const auto& t : Transfers(0x83))
    if ((t.setup.wValue & 0xFF) == 6) switches.push_back(t.setup.wValue);
  // One entry for three operations: the chip stays in the mode between them. The high byte, B7, is
  // the enter command from the part's record; E9 below is the leave command.
  EXPECT_EQ(switches, (std::vector<uint16_t>{0xB706}));
  // MakeProgramer() cleared the log, so index 0 is the first request of the erase: read the mode,
  // switch it, then the first 32-bit request.
  const auto all = Transfers();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].setup.bRequest, 0x82);
  EXPECT_EQ(all[0].setup.wValue, 0x1502);
  EXPECT_EQ(all[1].setup.wValue, 0xB706);
  EXPECT_EQ(all[2].setup.bRequest, 0xCC);

  // Cleared so that the indexes and counts below cover the second range only.
  Log().Clear();
  RoundTrip(0x1000, 0x800, 2);
  EXPECT_FALSE(chip.fourByteMode());
  switches.clear();
  for (const auto& t : Transfers(0x83))
    if ((t.setup.wValue & 0xFF) == 6) switches.push_back(t.setup.wValue);
  EXPECT_EQ(switches, (std::vector<uint16_t>{0xE906}));
  EXPECT_EQ(Transfers().at(1).setup.wValue, 0xE906);
}

TEST_F(FlashE2e, AProtectedPartIsUnprotectedOnceAndThenTakesData) {
  Start();
  AddHub(kSST25VF080B, {1, true});
  // Checked before the programmer exists, so this is the chip's own power-up state.
  ASSERT_NE(vendor_->flash().chip().protectBits(), 0) << "the part powers up protected";
  MakeProgramer(kSST25VF080B);
  Listen();
  RoundTrip(0x10000, 0x1000, 3);
  RoundTrip(0x20000, 0x1000, 4);
  EXPECT_EQ(vendor_->flash().chip().protectBits(), 0);
  // One message for two round trips: the second finds the part already unprotected, while erase
  // and write report each time.
  EXPECT_EQ(std::count(heard_.messages.begin(), heard_.messages.end(), "Unprotect flash complete."), 1);
  EXPECT_EQ(std::count(heard_.messages.begin(), heard_.messages.end(), "Erase flash complete."), 2);
  EXPECT_EQ(std::count(heard_.messages.begin(), heard_.messages.end(), "Write data complete."), 2);
  ASSERT_FALSE(heard_.percents.empty());
  EXPECT_EQ(heard_.percents.back(), 100u);
}

TEST_F(FlashE2e, WholeChipErase) {
  Start();
  AddHub(kW25Q80, {1, true});
  vendor_->flash().Load(0x1234, Pattern(0x100, 5));
  // The last 256 bytes of the 1 MiB part, so an erase that stops short of the end is noticed.
  vendor_->flash().Load(0xFFF00, Pattern(0x100, 6));
  MakeProgramer(kW25Q80);
  ASSERT_EQ(programer_->Erase(), ZQ_NO_ERR);
  EXPECT_EQ(vendor_->flash().bytes(), std::vector<uint8_t>(MiB, 0xFF));
  EXPECT_GE(Now(), 2000u + 60000u) << "the poll waited for the chip erase";
}

// --- faults ---

TEST_F(FlashE2e, ASectorThatDoesNotEraseFailsTheVerifiedProgram) {
  Start("VerifyEveryProgramCmd=1\n");
  AddHub(kW25Q80, {1, true});
  // Programming NOR flash only turns 1 bits into 0. Zeros left by the failed erase therefore
  // cannot take the pattern, while a sector already at 0xFF would accept it and hide the fault.
  vendor_->flash().Load(0x5000, std::vector<uint8_t>(0x1000, 0x00));
  vendor_->flash().chip().FailErase(0x5000);
  MakeProgramer(kW25Q80);
  Listen();
  // Covers two sectors: 0x4000 erases and verifies well, so the failure must be reported at 0x5000
  // and not at the start of the call.
  const auto data = Pattern(0x2000, 7);
  ASSERT_EQ(programer_->Erase(0x4000, 0x2000), ZQ_NO_ERR) << "the flash does not say so";
  EXPECT_EQ(programer_->ProgramData(0x4000, data.data(), data.size()), zqi::ISP_ERR_COMPARE_FLASH);
  ASSERT_FALSE(heard_.messages.empty());
  EXPECT_EQ(heard_.messages.back(), "Compare failed at (0x5000)");
  const auto writes = DataWrites();
  EXPECT_EQ(writes.back().setup.wIndex, 0x5000) << "nothing after the failed chunk";
}

TEST_F(FlashE2e, StuckBitsFailTheVerifiedProgram) {
  Start("VerifyEveryProgramCmd=1\n");
  AddHub(kW25Q80, {1, false});
  // Bit 4 of the byte at 0x2345 cannot be cleared. The data is all zeros and its range, 0x2200 to
  // 0x23FF, includes that byte, so the comparison must fail.
  vendor_->flash().chip().StickBits(0x2345, 0x10, 0x10);  // stuck at 1
  MakeProgramer(kW25Q80);
  std::vector<uint8_t> data(0x200, 0x00);
  ASSERT_EQ(programer_->Erase(0x2000, 0x1000), ZQ_NO_ERR);
  EXPECT_EQ(programer_->ProgramData(0x2200, data.data(), data.size()), zqi::ISP_ERR_COMPARE_FLASH);
}

TEST_F(FlashE2e, WithoutVerificationTheReadBackShowsTheFault) {
  Start();
  AddHub(kW25Q80, {1, false});
  vendor_->flash().chip().StickBits(0x2345, 0x01, 0x00);  // stuck at 0
  MakeProgramer(kW25Q80);
  ASSERT_EQ(programer_->Erase(0x2000, 0x1000), ZQ_NO_ERR);
  std::vector<uint8_t> data(0x100, 0xA5);
  // Success is expected although one cell is bad: with verification off, nothing compares the
  // flash with the data.
  ASSERT_EQ(programer_->ProgramData(0x2300, data.data(), data.size()), ZQ_NO_ERR);
  std::vector<uint8_t> back(0x100);
  ASSERT_EQ(programer_->ReadData(0x2300, back.data(), back.size()), ZQ_NO_ERR);
  // Offset 0x45 is address 0x2345. With bit 0 held at 0, 0xA5 reads as 0xA4.
  EXPECT_EQ(back[0x45], 0xA4);
}

TEST_F(FlashE2e, AnEraseWhoseStatusNeverClearsTimesOut) {
  Start();
  AddHub(kW25Q80, {1, false});
  MakeProgramer(kW25Q80);
  vendor_->flash().chip().StickBusyAfter(1);  // the first sector ends, the second never does
  const uint64_t before = Now();
  // Three 4 KiB sectors, so there is one left to try after the second gets stuck.
  EXPECT_EQ(programer_->Erase(0, 0x3000), zqi::ZQ_ERR_TIMEOUT);
  const uint64_t spent = Now() - before;
  EXPECT_GE(spent, 3000u) << "the part's erase time-out";
  // The upper limit leaves room for a single time-out; waiting for another sector or trying again
  // would exceed it.
  EXPECT_LT(spent, 3200u);
  size_t erases = 0;
  for (const auto& t : Transfers(0x83)) erases += t.setup.wValue == 0x2001;
  EXPECT_EQ(erases, 2u) << "the third sector is not tried";
}

TEST_F(FlashE2e, AProgramWhoseStatusNeverClearsTimesOut) {
  Start();
  AddHub(kW25Q80, {1, false});
  MakeProgramer(kW25Q80);
  // With 0, the very first operation already stays busy.
  vendor_->flash().chip().StickBusyAfter(0);
  const auto data = Pattern(64, 8);
  const uint64_t before = Now();
  EXPECT_EQ(programer_->ProgramData(0x100, data.data(), data.size()), zqi::ZQ_ERR_TIMEOUT);
  EXPECT_GE(Now() - before, 500u);
  // The time-out must not lead to the data being sent again.
  EXPECT_EQ(DataWrites().size(), 1u);
}

TEST_F(FlashE2e, ARefusedRequestIsReportedWithItsAddress) {
  Start();
  AddHub(kW25Q80, {1, false});
  MakeProgramer(kW25Q80);
  Listen();
  // The two requests before the stalled one bring 0x80 bytes, so the message names 0x4000 + 0x80 =
  // 0x4080 and not the start of the read.
  StallNth(0x82, 3);
  std::vector<uint8_t> back(0x100);
  EXPECT_NE(programer_->ReadData(0x4000, back.data(), back.size()), ZQ_NO_ERR);
  ASSERT_FALSE(heard_.messages.empty());
  EXPECT_EQ(heard_.messages.back(), "Read failed at (0x4080)");
}

}  // namespace
}  // namespace hubflashtest

// The SPI NOR part on its own: SPI transactions in, contents, status and counters out.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "sim/spi_flash.h"

namespace {

using sim::SpiFlash;
using sim::SpiFlashCatalogue;
using sim::SpiFlashPart;
using Bytes = std::vector<uint8_t>;

class Part : public ::testing::Test {
 protected:
  void Fit(SpiFlashPart part) { flash_ = std::make_unique<SpiFlash>(std::move(part)); }
  SpiFlash& flash() { return *flash_; }

  // One transaction at the test's time.
  Bytes Spi(const Bytes& out, size_t answer = 0) {
    Bytes in(answer);
    flash_->Transfer(out, in, nowUs_);
    return in;
  }
  void Enable() { Spi({0x06}); }
  static Bytes WithAddress(uint8_t opcode, size_t address, int bytes, const Bytes& data = {}) {
    Bytes out{opcode};
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(address >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
  Bytes Read(size_t address, size_t length, int addressBytes = 3) {
    return Spi(WithAddress(0x03, address, addressBytes), length);
  }
  void Program(size_t address, const Bytes& data, int addressBytes = 3) {
    Enable();
    Spi(WithAddress(0x02, address, addressBytes, data));
    Finish();
  }
  uint8_t Status(uint8_t opcode = 0x05) { return Spi({opcode}, 1)[0]; }
  // Lets the part finish what it is busy with.
  void Finish() { nowUs_ = std::max(nowUs_, flash_->busyUntilUs()); }
  bool AllFF(size_t from, size_t length) const {
    return std::all_of(flash_->bytes().begin() + from, flash_->bytes().begin() + from + length,
                       [](uint8_t b) { return b == 0xFF; });
  }
  void FillZero() { std::fill(flash_->bytes().begin(), flash_->bytes().end(), 0x00); }

  std::unique_ptr<SpiFlash> flash_ = std::make_unique<SpiFlash>(SpiFlashCatalogue::W25Q80DV());
  uint64_t nowUs_ = 1000000;
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// --- NOR rules

TEST_F(Part, ProgrammingOnlyClearsBitsAndNeedsTheWriteEnableLatchEveryTime) {
  EXPECT_TRUE(AllFF(0, flash().size())) << "a new part is erased";
  Program(0x100, {0xF0, 0x3C});
  Program(0x100, {0x0F, 0xFF});
  EXPECT_EQ(Read(0x100, 3), (Bytes{0x00, 0x3C, 0xFF}));
  EXPECT_FALSE(flash().writeEnabled()) << "the latch clears when the program ends";

  Spi(WithAddress(0x02, 0x200, 3, {0x00}));  // no write enable
  EXPECT_EQ(flash().bytes()[0x200], 0xFF);
  EXPECT_EQ(flash().counters().ignored, 1u);
  EXPECT_EQ(flash().counters().programs, 2u);
  EXPECT_EQ(flash().counters().bytesProgrammed, 4u);
}

TEST_F(Part, APageProgramWrapsInsideItsPageAndKeepsTheLastPageOfBytes) {
  const Bytes data = Pattern(300, 1);
  Program(0x10F0, data);  // 16 bytes to the page end, then wraps: 300 bytes, 256 kept
  // Bytes 44..299 are the ones kept; byte i lands at 0x1000 + (0xF0 + i) % 256.
  for (size_t i = 44; i < 300; ++i) ASSERT_EQ(flash().bytes()[0x1000 + (0xF0 + i) % 256], data[i]) << i;
  EXPECT_TRUE(AllFF(0x0F00, 0x100)) << "the page before is untouched";
  EXPECT_TRUE(AllFF(0x1100, 0x100)) << "the page after is untouched";
  EXPECT_EQ(flash().counters().bytesProgrammed, 256u);
}

// W25Q80DV: 30 µs for the first byte, 2.5 µs for each further one; M25P80 caps a page at 640 µs.
TEST_F(Part, ProgramTimeGrowsWithTheBytesUpToAPage) {
  struct Case {
    SpiFlashPart part;
    size_t bytes;
    uint64_t us;
  } cases[] = {{SpiFlashCatalogue::W25Q80DV(), 1, 30},
               {SpiFlashCatalogue::W25Q80DV(), 64, 187},
               {SpiFlashCatalogue::W25Q80DV(), 256, 667},
               {SpiFlashCatalogue::M25P80(), 256, 640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part.name + " " + std::to_string(c.bytes));
    Fit(c.part);
    const uint64_t start = nowUs_;
    Enable();
    Spi(WithAddress(0x02, 0x4000, 3, Bytes(c.bytes, 0xA5)));
    EXPECT_EQ(flash().busyUntilUs() - start, c.us);
    EXPECT_EQ(Status() & 1, 1);
    Finish();
    EXPECT_EQ(Status() & 1, 0);
  }
}

// Every catalogue part erases exactly the unit its opcode names, in the time of that unit.
TEST_F(Part, EraseUnitsByOpcodeOnEveryCataloguePart) {
  for (const SpiFlashPart& part : SpiFlashCatalogue::All()) {
    SCOPED_TRACE(part.name);
    for (auto [opcode, unit] : part.eraseOpcodes) {
      SCOPED_TRACE(opcode);
      Fit(part);
      if (part.powerUpStatus & part.protectMask) flash().SetProtect(0);
      FillZero();
      const size_t size = unit ? unit : part.size;
      const size_t start = unit ? std::min<size_t>(3 * unit, part.size - unit) : 0;
      Enable();
      if (unit)
        Spi(WithAddress(opcode, start + unit / 2 + 5, 3));  // any address inside the unit
      else
        Spi({opcode});
      EXPECT_TRUE(AllFF(start, size));
      if (start) {
        EXPECT_EQ(flash().bytes()[start - 1], 0x00);
      }
      if (start + size < part.size) {
        EXPECT_EQ(flash().bytes()[start + size], 0x00);
      }
      const auto& t = part.times;
      const uint64_t ms = !unit            ? t.chipErase
                          : unit == 0x1000 ? t.sectorErase
                          : unit == 0x8000 ? t.block32Erase
                                           : t.block64Erase;
      EXPECT_EQ(flash().busyUntilUs() - nowUs_, ms * 1000);
      EXPECT_EQ(flash().counters().busyUs, ms * 1000);
    }
  }
}

TEST_F(Part, WhileBusyItAnswersOnlyStatusReads) {
  FillZero();
  Enable();
  Spi(WithAddress(0x20, 0x0000, 3));
  ASSERT_TRUE(flash().Busy(nowUs_));
  EXPECT_EQ(Status(), 0x01) << "busy; the latch is spent";
  EXPECT_EQ(Read(0x1000, 2), (Bytes{0xFF, 0xFF})) << "a read while busy gets the idle bus";
  Enable();
  Spi(WithAddress(0x02, 0x1000, 3, {0x12}));
  EXPECT_EQ(Spi({0x9F}, 3), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(flash().counters().ignored, 4u);
  nowUs_ += flash().part().times.sectorErase * 1000 - 1;
  EXPECT_TRUE(flash().Busy(nowUs_));
  ++nowUs_;
  EXPECT_EQ(Status(), 0x00);
  EXPECT_EQ(Read(0x1000, 1), Bytes{0x00}) << "the program sent while busy was not done";
}

// --- protection

TEST_F(Part, ProtectBitsMakeProgramsAndErasesNoOpsUntilTheStatusIsWritten) {
  FillZero();
  flash().SetProtect(0x04);
  EXPECT_EQ(Status(), 0x04);
  Program(0x10, {0x00});
  Enable();
  Spi(WithAddress(0xD8, 0, 3));
  EXPECT_FALSE(flash().Busy(nowUs_));
  EXPECT_EQ(flash().bytes()[0], 0x00) << "no erase";
  EXPECT_EQ(flash().counters().ignored, 2u);

  Spi({0x01, 0x00});  // a status write needs the latch too
  EXPECT_EQ(flash().protectBits(), 0x04);
  Enable();
  Spi({0x01, 0x00});
  EXPECT_EQ(flash().busyUntilUs() - nowUs_, flash().part().times.writeStatusUs);
  Finish();
  EXPECT_EQ(Status(), 0x00);
  Enable();
  Spi(WithAddress(0x20, 0, 3));
  EXPECT_EQ(flash().bytes()[0], 0xFF);
}

TEST_F(Part, ThePartWithAaiPowersUpProtectedAndOpensItsStatusWithEwsr) {
  Fit(SpiFlashCatalogue::SST25VF080B());
  EXPECT_EQ(Status(), 0x1C);
  Program(0, {0x00});
  EXPECT_EQ(flash().bytes()[0], 0xFF);
  Spi({0x50});
  Spi({0x01, 0x00});
  Finish();
  EXPECT_EQ(Status(), 0x00);
  Program(0, {0x12, 0x34});  // byte program: the last byte sent is the one programmed
  EXPECT_EQ(flash().bytes()[0], 0x34);
  flash().PowerOff();
  flash().PowerOn();
  EXPECT_EQ(Status(), 0x1C) << "protected again after power-up";
  EXPECT_EQ(flash().bytes()[0], 0x34);
}

TEST_F(Part, AaiWritesWordsUntilWriteDisableAndTakesNothingElseMeanwhile) {
  Fit(SpiFlashCatalogue::SST25VF080B());
  flash().SetProtect(0);
  Enable();
  Spi(WithAddress(0xAD, 0x201, 3, {0x11, 0x22}));  // an odd address starts at the even byte
  EXPECT_TRUE(flash().inAai());
  EXPECT_EQ(Status(), 0x43) << "busy, write enabled, AAI";
  Finish();
  Spi({0xAD, 0x33, 0x44});
  Finish();
  Spi(WithAddress(0x03, 0, 3), 1);  // a read is not taken during AAI
  Spi({0xAD, 0x55, 0x66});
  EXPECT_EQ(flash().busyUntilUs() - nowUs_, flash().part().times.firstByteUs);
  Finish();
  Spi({0x04});
  EXPECT_FALSE(flash().inAai());
  EXPECT_EQ(Status(), 0x00);
  EXPECT_EQ(Read(0x200, 7), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF}));
  EXPECT_EQ(flash().counters().programs, 3u);
  EXPECT_EQ(flash().counters().ignored, 1u);
}

// --- 4-byte addresses

TEST_F(Part, TheLargePartReachesItsUpperHalfOnlyInFourByteMode) {
  Fit(SpiFlashCatalogue::W25Q256JV());
  EXPECT_EQ(flash().size(), 32u << 20);
  const size_t high = 0x1ABCD00;
  Program(high, {0x5A, 0xA5});  // 3-byte mode: bits 24 and up are not there
  EXPECT_EQ(flash().bytes()[high & 0xFFFFFF], 0x5A);
  EXPECT_EQ(flash().bytes()[high], 0xFF);

  Spi({0xB7});
  EXPECT_TRUE(flash().fourByteMode());
  EXPECT_EQ(Status(0x15) & 1, 1) << "ADS in status register 3";
  Program(high, {0x12, 0x34}, 4);
  EXPECT_EQ(Read(high, 2, 4), (Bytes{0x12, 0x34}));
  // Three address bytes in 4-byte mode: the first read clock completes the address.
  EXPECT_EQ(Read(high >> 8, 3, 3), (Bytes{0xFF, 0x12, 0x34}));

  Spi({0xE9});
  EXPECT_EQ(Status(0x15) & 1, 0);
  // Four address bytes in 3-byte mode: the fourth byte is ignored, bytes 1-3 are the address.
  EXPECT_EQ(Read(size_t{0xABCD00} << 8, 1, 4), Bytes{0x5A});
  Spi({0xB7});
  flash().PowerOff();
  flash().PowerOn();
  EXPECT_FALSE(flash().fourByteMode());
}

// --- identification

TEST_F(Part, EachPartAnswersItsReadIds) {
  struct Case {
    SpiFlashPart part;
    Bytes jedec, rems0, rems1, res;
  } cases[] = {
      {SpiFlashCatalogue::W25Q80DV(), {0xEF, 0x40, 0x14}, {0xEF, 0x13}, {0x13, 0xEF}, {0x13, 0x13}},
      {SpiFlashCatalogue::MX25L1606E(), {0xC2, 0x20, 0x15}, {0xC2, 0x14}, {0x14, 0xC2}, {0x14, 0x14}},
      {SpiFlashCatalogue::M25P80(), {0x20, 0x20, 0x14}, {0xFF, 0xFF}, {0xFF, 0xFF}, {0x13, 0x13}},
      {SpiFlashCatalogue::SST25VF080B(), {0xBF, 0x25, 0x8E}, {0xBF, 0x8E}, {0x8E, 0xBF}, {0xBF, 0x8E}},
      {SpiFlashCatalogue::W25Q256JV(), {0xEF, 0x40, 0x19}, {0xEF, 0x18}, {0x18, 0xEF}, {0x18, 0x18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part.name);
    Fit(c.part);
    EXPECT_EQ(Spi({0x9F}, 4), (Bytes{c.jedec[0], c.jedec[1], c.jedec[2], 0xFF}));
    EXPECT_EQ(Spi({0x90, 0, 0, 0}, 2), c.rems0);
    EXPECT_EQ(Spi({0x90, 0, 0, 1}, 2), c.rems1);
    EXPECT_EQ(Spi({0xAB, 0, 0, 0}, 2), c.res);
    EXPECT_EQ(SpiFlashCatalogue::Find(c.part.name).jedecId, c.part.jedecId);
    EXPECT_EQ(SpiFlashCatalogue::Find(c.part.jedecId).name, c.part.name);
  }
  Fit(SpiFlashCatalogue::W25Q80DV());
  EXPECT_EQ(Spi({0x90}, 5), (Bytes{0xFF, 0xFF, 0xFF, 0xEF, 0x13})) << "the read clocks complete the address";
  EXPECT_EQ(Spi({0x9F, 0, 0, 0}, 3), (Bytes{0xEF, 0x40, 0x14})) << "bytes written past the opcode are ignored";
  EXPECT_TRUE(SpiFlashCatalogue::Find("no such part").name.empty());
  EXPECT_EQ(SpiFlashCatalogue::Find("w25q256jv").size, 32u << 20);
}

// --- faults

TEST_F(Part, ASectorThatDoesNotEraseKeepsItsBytesThroughEveryErase) {
  FillZero();
  flash().FailErase(0x12345);
  struct Erase {
    const char* name;
    Bytes command;
    size_t alsoErased;  // 0: nothing else
  } erases[] = {{"sector", WithAddress(0x20, 0x12000, 3), 0},
                {"64 KiB block", WithAddress(0xD8, 0x10000, 3), 0x13000},
                {"chip", {0xC7}, 0x80000}};
  for (const Erase& e : erases) {
    SCOPED_TRACE(e.name);
    Enable();
    Spi(e.command);
    EXPECT_TRUE(flash().Busy(nowUs_)) << "the erase takes its time";
    Finish();
    EXPECT_EQ(flash().bytes()[0x12000], 0x00);
    EXPECT_EQ(flash().bytes()[0x12FFF], 0x00);
    if (e.alsoErased) {
      EXPECT_EQ(flash().bytes()[e.alsoErased], 0xFF);
    }
  }
  flash().ClearFaults();
  Enable();
  Spi(WithAddress(0x20, 0x12000, 3));
  EXPECT_TRUE(AllFF(0x12000, 0x1000));
}

TEST_F(Part, StuckBitsReadTheirValueWhateverIsWritten) {
  flash().StickBits(0x40, 0x81, 0x01);  // bit 7 stuck at 0, bit 0 stuck at 1
  EXPECT_EQ(flash().bytes()[0x40], 0x7F);
  Program(0x40, {0x00});
  EXPECT_EQ(Read(0x40, 1), Bytes{0x01});
  Enable();
  Spi(WithAddress(0x20, 0, 3));
  EXPECT_EQ(flash().bytes()[0x40], 0x7F);
  const uint8_t image[] = {0xFF};
  flash().Load(0x40, image);
  EXPECT_EQ(flash().bytes()[0x40], 0x7F);
}

TEST_F(Part, AStatusThatNeverClearsAfterTheGivenNumberOfOperations) {
  flash().StickBusyAfter(1);
  Program(0, {0x00});
  EXPECT_FALSE(flash().Busy(nowUs_));
  Program(1, {0x00});
  nowUs_ += 3600ull * 1000000;
  EXPECT_EQ(Status() & 1, 1);
  Enable();
  Spi(WithAddress(0x02, 2, 3, {0x00}));
  EXPECT_EQ(flash().bytes()[2], 0xFF);
  flash().PowerOff();
  flash().PowerOn();
  EXPECT_EQ(Status(), 0x00) << "power-up ends it";
}

TEST_F(Part, PowerLossInAProgramKeepsExactlyTheBytesWritten) {
  const Bytes data = Pattern(256, 9);
  flash().LosePowerAfter(300);
  Program(0x000, data);
  EXPECT_TRUE(flash().powered());
  Program(0x100, data);  // 44 bytes of this page are written when the power goes
  EXPECT_FALSE(flash().powered());
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 44, flash().bytes().begin() + 0x100));
  EXPECT_TRUE(AllFF(0x100 + 44, 256 - 44));
  EXPECT_EQ(flash().counters().bytesProgrammed, 300u);
  EXPECT_EQ(Status(), 0xFF) << "off: the bus floats";
  Program(0x200, data);
  EXPECT_TRUE(AllFF(0x200, 256));
  flash().PowerOn();
  EXPECT_EQ(Read(0x100, 44), Bytes(data.begin(), data.begin() + 44));
}

}  // namespace

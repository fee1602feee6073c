// Flash parts with the ids, commands and typical times of their datasheets.
#include <algorithm>
#include <cctype>

#include "sim/spi_flash.h"

namespace sim {

// Each factory method starts from a default SpiFlashPart and overwrites the fields where its chip
// needs its own value, so a field not mentioned keeps the struct's default. All() builds a fresh
// list from the factories on each call, and both Find overloads walk that list and return a copy.
// Changing a returned part therefore affects no later lookup.
SpiFlashPart SpiFlashCatalogue::W25Q80DV() {
  SpiFlashPart p;
  p.name = "W25Q80DV";
  p.jedecId = 0xEF4014;
  p.remsId = 0xEF13;
  p.resId = {0x13};
  p.size = 1u << 20;
  p.protectMask = 0x1C;  // BP0-BP2
  return p;
}

SpiFlashPart SpiFlashCatalogue::MX25L1606E() {
  SpiFlashPart p;
  p.name = "MX25L1606E";
  p.jedecId = 0xC22015;
  p.remsId = 0xC214;
  p.resId = {0x14};
  p.size = 2u << 20;
  p.protectMask = 0x3C;  // BP0-BP3
  p.times = {.sectorErase = 60,
             .block32Erase = 250,
             .block64Erase = 500,
             .chipErase = 14000,
             .pageProgramUs = 1400,
             .firstByteUs = 30,
             .nextByteNs = 5500,
             .writeStatusUs = 5000};
  return p;
}

SpiFlashPart SpiFlashCatalogue::M25P80() {
  SpiFlashPart p;
  p.name = "M25P80";
  p.jedecId = 0x202014;
  p.resId = {0x13};
  p.size = 1u << 20;
  // Replaces the default erase list as a whole: 0xD8 clears 0x10000 bytes (64 KiB), and 0xC7 is
  // the whole-chip erase, entered with size 0.
  p.eraseOpcodes = {{0xD8, 0x10000}, {0xC7, 0}};
  p.protectMask = 0x1C;  // BP0-BP2
  p.times = {.sectorErase = 600,
             .block32Erase = 600,
             .block64Erase = 600,
             .chipErase = 8000,
             .pageProgramUs = 640,
             .firstByteUs = 160,
             .nextByteNs = 2500,
             .writeStatusUs = 5000};
  return p;
}

SpiFlashPart SpiFlashCatalogue::SST25VF080B() {
  SpiFlashPart p;
  p.name = "SST25VF080B";
  p.jedecId = 0xBF258E;
  p.remsId = 0xBF8E;
  p.resId = {0xBF, 0x8E};  // the 0xAB read-id answers as 0x90 does
  p.size = 1u << 20;
  p.pageSize = 1;        // 0x02 programs one byte
  p.protectMask = 0x3C;  // BP0-BP3
  // Lies inside protectMask: 0x1C & 0x3C is 0x1C, so three of the four protect bits are already
  // set at power-up.
  p.powerUpStatus = 0x1C;
  p.aaiOpcode = 0xAD;
  p.enableWriteStatusOpcode = true;
  p.times = {.sectorErase = 25,
             .block32Erase = 25,
             .block64Erase = 25,
             .chipErase = 50,
             .pageProgramUs = 10,
             .firstByteUs = 10,
             .nextByteNs = 0,
             .writeStatusUs = 10};
  return p;
}

SpiFlashPart SpiFlashCatalogue::W25Q256JV() {
  SpiFlashPart p;
  p.name = "W25Q256JV";
  p.jedecId = 0xEF4019;
  p.remsId = 0xEF18;
  p.resId = {0x18};
  p.size = 32u << 20;
  p.protectMask = 0x3C;  // BP0-BP3
  // 32 MiB is 2^25 bytes, while three address bytes reach 2^24 (16 MiB).
  p.fourByteAddress = true;
  p.addressModeRegister = 0x15;  // ADS
  p.addressModeBit = 0;
  p.times.chipErase = 80000;
  return p;
}

std::vector<SpiFlashPart> SpiFlashCatalogue::All() {
  return {W25Q80DV(), MX25L1606E(), M25P80(), SST25VF080B(), W25Q256JV()};
}

SpiFlashPart SpiFlashCatalogue::Find(const std::string& name) {
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  for (SpiFlashPart& part : All())
    if (lower(part.name) == lower(name)) return part;
  // An unknown name yields a default-constructed part, not an error, so the caller has to check
  // what it got.
  return {};
}

SpiFlashPart SpiFlashCatalogue::Find(uint32_t jedecId) {
  for (SpiFlashPart& part : All())
    if (part.jedecId == jedecId) return part;
  return {};
}

}  // namespace sim

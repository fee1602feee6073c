#include "scaler/novatek/novatek_flash_part.h"

#include <array>

namespace zqi {
namespace {

constexpr uint32_t k128K = 0x100, k256K = 0x200, k512K = 0x400, k1M = 0x800, k2M = 0x1000, k4M = 0x2000, k8M = 0x4000,
                   k16M = 0x8000, k32M = 0x10000, k64M = 0x20000;

// Erase opcodes and times (ms, the data sheets' maxima) of one part.
struct Erase {
  uint8_t sector, block32, block64, chip;
  uint16_t sectorMs, block32Ms;
  uint32_t block64Ms, chipMs;
};

constexpr NovatekFlashPart Part(uint8_t m, uint8_t t, uint8_t c, uint32_t pages, Erase e, const char* name,
                                uint8_t multiFunction = 0) {
  NovatekFlashPart p{};
  p.valid = 1;
  p.id[0] = m;
  p.id[1] = t;
  p.id[2] = c;
  p.multiFunction = multiFunction;
  p.sectorEraseOp = e.sector;
  p.block32EraseOp = e.block32;
  p.block64EraseOp = e.block64;
  p.chipEraseOp = e.chip;
  p.pages = pages;
  p.sectorEraseMs = e.sectorMs;
  p.block32EraseMs = e.block32Ms;
  p.block64EraseMs = e.block64Ms;
  p.chipEraseMs = e.chipMs;
  p.name = name;
  return p;
}

constexpr NovatekFlashPart End() {
  NovatekFlashPart p{};
  p.id[0] = p.id[1] = p.id[2] = 0xFF;
  p.name = "END OF TABLE         ";
  return p;
}

// Families that share their erase commands and times.
constexpr Erase kPmcLv{0xD7, 0x00, 0xD8, 0xC7, 70, 0, 100, 100};
constexpr Erase kPmcLd{0xD7, 0x52, 0xD8, 0xC7, 100, 500, 1000, 1000};
constexpr Erase kIssiLq{0xD7, 0x52, 0xD8, 0xC7, 300, 500, 1000, 3000};
constexpr Erase kIssiLp080{0xD7, 0x52, 0xD8, 0xC7, 300, 500, 1000, 6000};
constexpr Erase kMxicV06{0x20, 0x52, 0xD8, 0x60, 300, 2000, 2000, 6000};
constexpr Erase kMxicL8006{0x20, 0x52, 0xD8, 0x60, 300, 2000, 2000, 15000};
constexpr Erase kMxicV1606{0x20, 0x52, 0xD8, 0x60, 300, 2000, 2000, 30000};
constexpr Erase kMxicL6433{0x20, 0x52, 0xD8, 0x60, 300, 1000, 2000, 80000};
constexpr Erase kMxicV35{0x20, 0x52, 0xD8, 0x60, 240, 1500, 3000, 8000};
constexpr Erase kMxicV1635{0x20, 0x52, 0xD8, 0x60, 240, 1500, 3000, 20000};
constexpr Erase kMxicL128{0x20, 0x52, 0xD8, 0x60, 400, 1000, 2000, 150000};
constexpr Erase kMxicL256{0x20, 0x52, 0xD8, 0x60, 400, 1000, 2000, 300000};
constexpr Erase kMxicL512{0x20, 0x52, 0xD8, 0x60, 400, 1000, 2000, 600000};
constexpr Erase kSst{0x20, 0x52, 0xD8, 0x60, 70, 70, 70, 100};
constexpr Erase kWinbondX{0x20, 0x00, 0xD8, 0xC7, 300, 0, 1000, 4000};
constexpr Erase kWinbondQSmall{0x20, 0x52, 0xD8, 0xC7, 400, 1600, 2000, 2000};
constexpr Erase kWinbondQ80{0x20, 0x52, 0xD8, 0xC7, 400, 1600, 2000, 6000};
constexpr Erase kWinbondQ16{0x20, 0x52, 0xD8, 0xC7, 400, 1600, 2000, 25000};
constexpr Erase kWinbondQ32{0x20, 0x52, 0xD8, 0xC7, 400, 1600, 2000, 50000};
constexpr Erase kWinbondQ64{0x20, 0x52, 0xD8, 0xC7, 400, 1600, 2000, 100000};
constexpr Erase kWinbondQ128{0x20, 0x52, 0xD8, 0xC7, 400, 1600, 2000, 200000};
constexpr Erase kWinbondQ256{0x20, 0x52, 0xD8, 0xC7, 400, 1600, 2000, 400000};
constexpr Erase kStP10{0xD8, 0x00, 0xD8, 0xC7, 100, 0, 3000, 3000};
constexpr Erase kStP20{0xD8, 0x00, 0xD8, 0xC7, 100, 0, 3000, 6000};
constexpr Erase kStP40{0xD8, 0x00, 0xD8, 0xC7, 100, 0, 3000, 10000};
constexpr Erase kAmic{0x20, 0x00, 0xD8, 0xC7, 200, 0, 2000, 4000};
constexpr Erase kEonF{0x20, 0x00, 0xD8, 0xC7, 300, 0, 2000, 8000};
constexpr Erase kEonB40{0xD8, 0x00, 0xD8, 0xC7, 2000, 0, 2000, 8000};
constexpr Erase kEonQ{0x20, 0x52, 0xD8, 0xC7, 300, 1000, 2000, 10000};
constexpr Erase kEonQh16{0x20, 0x52, 0xD8, 0xC7, 300, 1000, 2000, 20000};
constexpr Erase kEonQh256{0x20, 0x52, 0xD8, 0xC7, 300, 1000, 2000, 250000};
constexpr Erase kEsmtF25{0x20, 0x52, 0xD8, 0x60, 300, 1000, 2000, 3000};
constexpr Erase kGigaSmall{0x20, 0x52, 0xD8, 0xC7, 300, 800, 1200, 4000};
constexpr Erase kGiga80{0x20, 0x52, 0xD8, 0xC7, 300, 800, 1200, 8000};
constexpr Erase kGiga16{0x20, 0x52, 0xD8, 0xC7, 300, 800, 1200, 20000};
constexpr Erase kGiga32{0x20, 0x52, 0xD8, 0xC7, 400, 1600, 2000, 30000};
constexpr Erase kGiga64{0x20, 0x52, 0xD8, 0xC7, 400, 1600, 2000, 60000};
constexpr Erase kGiga128{0x20, 0x52, 0xD8, 0xC7, 400, 1600, 2000, 120000};
constexpr Erase kGiga256{0x20, 0x52, 0xD8, 0xC7, 400, 1600, 2000, 250000};
constexpr Erase kSmall{0x20, 0x52, 0xD8, 0xC7, 300, 1000, 2000, 6000};
constexpr Erase kSmall16{0x20, 0x52, 0xD8, 0xC7, 300, 1000, 2000, 20000};
constexpr Erase kFudanF{0x20, 0x00, 0xD8, 0xC7, 300, 0, 2000, 4000};

constexpr std::array<NovatekFlashPart, 97> kParts = {
    Part(0x55, 0xAA, 0x00, k128K, {0xD7, 0x00, 0x00, 0xC7, 0, 0, 0, 100}, "Embeded/Unknown Flash "),
    Part(0x9D, 0x7F, 0x7C, k128K, kPmcLv, "PMC Pm25LV010A 128KB "),
    Part(0x9D, 0x7F, 0x7D, k256K, kPmcLv, "PMC Pm25LV020A 256KB"),
    Part(0x9D, 0x7F, 0x7E, k512K, kPmcLv, "PMC Pm25LV040A 512KB"),
    Part(0x9D, 0x20, 0x11, k128K, kPmcLd, "PMC_Pm25LD010C 128KB"),
    Part(0x9D, 0x20, 0x12, k256K, kPmcLd, "PMC_Pm25LD020C 256KB"),
    Part(0x9D, 0x20, 0x13, k512K, kPmcLd, "PMC_Pm25LD040C 512KB"),
    Part(0x9D, 0x40, 0x11, k128K, kIssiLq, "ISSI IS25LQ010B 128KB"),
    Part(0x9D, 0x40, 0x12, k256K, kIssiLq, "ISSI IS25LQ020B 256KB"),
    Part(0x9D, 0x60, 0x14, k1M, kIssiLp080, "ISSI IS25LP080D 1MB"),
    Part(0x9D, 0x13, 0x44, k1M, kIssiLp080, "ISSI Pm25LQ080 1MB"),
    Part(0xC2, 0x20, 0x11, k128K, kMxicV06, "MXIC MX25V1006F 128K"),
    Part(0xC2, 0x20, 0x12, k256K, kMxicV06, "MXIC MX25V2033F 256K"),
    Part(0xC2, 0x20, 0x13, k512K, kMxicV06, "MXIC KH25V40066 512K"),
    Part(0xC2, 0x20, 0x14, k1M, kMxicL8006, "MXIC MX25L8006E/KH25V80066 1MB  "),
    Part(0xC2, 0x20, 0x15, k2M, kMxicV1606, "MXIC MX25V1606F/KH25V16066 2MB"),
    Part(0xC2, 0x20, 0x17, k8M, kMxicL6433, "MXIC MX25L6433F 8MB"),
    Part(0xC2, 0x23, 0x11, k128K, kMxicV35, "MXIC MX25V1035F 128KB"),
    Part(0xC2, 0x23, 0x12, k256K, kMxicV35, "MXIC MX25V2035F 256KB"),
    Part(0xC2, 0x23, 0x13, k512K, kMxicV35, "MXIC MX25V4035F 512KB"),
    Part(0xC2, 0x23, 0x14, k1M, kMxicV35, "MXIC MX25V8035F 1MB"),
    Part(0xC2, 0x23, 0x15, k2M, kMxicV1635, "MXIC MX25V1635F 2MB"),
    Part(0xC2, 0x20, 0x18, k16M, kMxicL128, "MXIC MX25L12833F 16MB"),
    Part(0xC2, 0x20, 0x19, k32M, kMxicL256, "MXIC MX25L25645G 32MB"),
    Part(0xC2, 0x20, 0x1A, k64M, kMxicL512, "MXIC MX25L51245G 64MB"),
    Part(0xBF, 0x49, 0xFF, k128K, kSst, "SST SST25VF010A 128K", 1),
    Part(0xBF, 0x43, 0xFF, k256K, kSst, "SST SST25VF020 256K", 1),
    Part(0xBF, 0x44, 0xFF, k512K, kSst, "SST SST25LF040 512K", 1),
    Part(0xBF, 0x25, 0xFF, k256K, kSst, "SST SST25VF020B 256K", 1),
    Part(0xBF, 0x25, 0xFF, k1M, kSst, "PCT/SST 25VF080B 1MB", 1),
    Part(0xEF, 0x30, 0xFF, k128K, kWinbondX, "WINBOND W25X10 128K"),
    Part(0xEF, 0x30, 0xFF, k256K, kWinbondX, "WINBOND W25X20 256K"),
    Part(0xEF, 0x30, 0xFF, k512K, kWinbondX, "WINBOND W25X40 512K"),
    Part(0xEF, 0x40, 0x12, k256K, kWinbondQSmall, "WINBOND W25Q20CL 256K"),
    Part(0xEF, 0x40, 0x13, k512K, kWinbondQSmall, "WINBOND W25Q40CL 512K"),
    Part(0xEF, 0x40, 0x14, k1M, kWinbondQ80, "WINBOND W25Q80BV 1MB"),
    Part(0xEF, 0x40, 0x14, k1M, kWinbondQ80, "WINBOND W25Q80JV 1MB"),
    Part(0xEF, 0x40, 0x15, k2M, kWinbondQ16, "WINBOND W25Q16CL/DV 2MB"),
    Part(0xEF, 0x40, 0x15, k2M, kWinbondQ16, "WINBOND W25Q16JV 2MB"),
    Part(0xEF, 0x40, 0x16, k4M, kWinbondQ32, "WINBOND W25Q32FV 4MB"),
    Part(0xEF, 0x40, 0x17, k8M, kWinbondQ64, "WINBOND W25Q64JV 8MB"),
    Part(0xEF, 0x40, 0x18, k16M, kWinbondQ128, "WINBOND W25Q128JV 16MB"),
    Part(0xEF, 0x40, 0x19, k32M, kWinbondQ256, "WINBOND W25Q256JV 32MB"),
    Part(0x00, 0x10, 0x10, k128K, kStP10, "ST M25P10 128K"),
    Part(0x00, 0x11, 0x11, k256K, kStP20, "ST M25P20 256K"),
    Part(0x00, 0x12, 0x12, k512K, kStP40, "ST M25P40 512K"),
    Part(0x20, 0x20, 0x12, k256K, kStP20, "NUMONYX M25P20 256K"),
    Part(0x20, 0x20, 0x11, k128K, kStP10, "NUMONYX/ST M25P10 128K"),
    Part(0x37, 0x30, 0x11, k128K, kAmic, "AMIC A25L010A(B) 128K"),
    Part(0x37, 0x30, 0x12, k256K, kAmic, "AMIC A25L020A(B) 256K"),
    Part(0x37, 0x30, 0x13, k512K, kAmic, "AMIC A25L040A(B) 512K"),
    Part(0x1C, 0x31, 0x11, k128K, kEonF, "ESMT EN25F10 128K"),
    Part(0x1C, 0x31, 0x12, k256K, kEonF, "ESMT EN25F20 256K"),
    Part(0x1C, 0x31, 0x13, k512K, kEonF, "ESMT EN25F40 512K"),
    Part(0x1C, 0x20, 0xFF, k512K, kEonB40, "ESMT EN25B40 512K"),
    Part(0x1C, 0x30, 0x13, k512K, kEonQ, "ESMT EN25Q40A 512K"),
    Part(0x1C, 0x30, 0x14, k1M, kEonQ, "ESMT EN25Q80B 1MB"),
    Part(0x1C, 0x70, 0x15, k2M, kEonQh16, "ESMT EN25QH16A 2MB"),
    Part(0x1C, 0x70, 0x19, k32M, kEonQh256, "ESMT EN25QH256A 32MB"),
    Part(0x8C, 0x20, 0x12, k256K, kEsmtF25, "ESMT F25L02PA 256K", 1),
    Part(0x8C, 0x20, 0x13, k512K, kEsmtF25, "ESMT F25L04PA 512K", 1),
    Part(0x8C, 0x20, 0x14, k1M, kEsmtF25, "ESMT F25L08PT 1024K", 1),
    Part(0x8C, 0x21, 0x12, k256K, kEsmtF25, "ESMT F25L02PTA 256K", 1),
    Part(0x8C, 0x21, 0x13, k512K, kEsmtF25, "ESMT F25L04PTA 512K", 1),
    Part(0x8C, 0x21, 0x14, k1M, kEsmtF25, "ESMT F25L08PTA 1024K", 1),
    Part(0x8C, 0x40, 0x14, k1M, kEsmtF25, "ESMT F25L08QA 1024K", 1),
    Part(0xC8, 0x40, 0x11, k128K, kGigaSmall, "GIGA GD25Q10 128K"),
    Part(0xC8, 0x40, 0x12, k256K, kGigaSmall, "GIGA GD25Q20 256K"),
    Part(0xC8, 0x41, 0x12, k256K, kGigaSmall, "GIGA GD25M21 256K"),
    Part(0xC8, 0x40, 0x13, k512K, kGigaSmall, "GIGA 25Q40/41B/40C 512K"),
    Part(0xC8, 0x41, 0x13, k512K, kGigaSmall, "GIGA GD25M41 512K"),
    Part(0xC8, 0x40, 0x14, k1M, kGiga80, "GIGA GD25Q80C 1MB"),
    Part(0xC8, 0x40, 0x15, k2M, kGiga16, "GIGA GD25Q16C 2MB"),
    Part(0xC8, 0x40, 0x16, k4M, kGiga32, "GIGA GD25Q32E 4MB"),
    Part(0xC8, 0x40, 0x17, k8M, kGiga64, "GIGA GD25Q64E 8MB"),
    Part(0xC8, 0x40, 0x18, k16M, kGiga128, "GIGA GD25Q128E 16MB"),
    Part(0xC8, 0x40, 0x19, k32M, kGiga256, "GIGA GD25Q256D 32MB"),
    Part(0xD5, 0x30, 0x13, k512K, kSmall, "NANTRONICS N25S40 512k"),
    Part(0xA1, 0x31, 0x13, k512K, kFudanF, "FUDAN FM25F04 512k"),
    Part(0xA1, 0x31, 0x12, k256K, kFudanF, "FUDAN FM25F02 256k"),
    Part(0xA1, 0x31, 0x11, k128K, kFudanF, "FUDAN FM25F01 128k"),
    Part(0xA1, 0x28, 0x13, k512K, kSmall, "FUDAN FM25W04 512k"),
    Part(0xA1, 0x40, 0x12, k256K, kSmall, "FUDAN FM25Q02 256k"),
    Part(0xA1, 0x40, 0x13, k512K, kSmall, "FUDAN FM25Q04 512k"),
    Part(0xA1, 0x40, 0x14, k1M, kSmall, "FUDAN FM25Q08 1MB"),
    Part(0xA1, 0x40, 0x15, k2M, kSmall16, "FUDAN FM25Q16 2MB"),
    Part(0xE0, 0x40, 0x13, k512K, kSmall, "BergMicro BG25Q40 512k"),
    Part(0xE0, 0x40, 0x12, k256K, kSmall, "BergMicro BG25Q20 256k"),
    Part(0xE0, 0x40, 0x11, k128K, kSmall, "BergMicro BG25Q10 128k"),
    Part(0x1F, 0x86, 0x01, k2M, kSmall16, "adesto AT25SF161 2MB"),
    Part(0x5E, 0x60, 0x12, k256K, kSmall, "ZB25VQ20 256KB"),
    Part(0x5E, 0x60, 0x13, k512K, kSmall, "ZB25VQ40 512KB"),
    Part(0x68, 0x40, 0x12, k256K, kSmall, "BoHong BH25D20A 256KB"),
    Part(0x68, 0x40, 0x13, k512K, kSmall, "BoHong BH25D40A 512KB"),
    Part(0x20, 0x40, 0x13, k512K, kSmall, "XMC XM25Q40B 512KB"),
    Part(0x20, 0x40, 0x14, k1M, kSmall, "XMC XM25Q80B 1MB"),
    End(),
};

}  // namespace

std::span<const NovatekFlashPart> NovatekFlashParts() { return kParts; }

const NovatekFlashPart* FindNovatekFlashPart(const uint8_t (&read)[3]) {
  for (const NovatekFlashPart& part : kParts) {
    if (part.valid) {
      bool claimed[3] = {false, false, part.id[2] == 0xFF};
      for (uint8_t byte : read) {
        for (int c = 0; c < 3; ++c) {
          if (!claimed[c] && part.id[c] == byte) {
            claimed[c] = true;
            break;
          }
        }
      }
      if (claimed[0] && claimed[1] && claimed[2]) return &part;
    }
    if (&part == &kParts.back()) break;  // the search ends after the terminating row
  }
  return nullptr;
}

}  // namespace zqi

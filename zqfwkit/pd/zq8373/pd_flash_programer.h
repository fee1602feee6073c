// The SPI flash behind a ZQ8373 PD controller: sizes and modes from the flash-part record, the
// PD prepared for flash access, erases planned from 4 KiB sectors and 32 or 64 KiB blocks, and
// transfers in chunks that never cross a 64 KiB boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/isp_ctrl.h"
#include "foundation/flash_table.h"
#include "pd/zq8373/pd_vendor_command.h"

namespace zqi::zq8373 {

// Write modes the PD is told about.
enum PdWriteMode : uint8_t {
  PD_WRITE_PAGE = 0,
  PD_WRITE_AAI = 1,
  PD_WRITE_UNPROTECT = 2,
  PD_WRITE_4BYTE = 3,
};

// What a flash-part record means to the PD programmer.
struct PdFlashValues {
  uint8_t writeMode = PD_WRITE_PAGE;
  uint8_t writeOpcode = 0x02;
  bool fourByteAddress = false;
  uint32_t wipTimeoutMs = 0;
  uint64_t pageSize = 0;
  uint64_t flashSize = 0;
  uint64_t blockSize = 0;
};

PdFlashValues DerivePdFlashValues(const FlashTableItem& part);
// The erase unit: the block when the part erases by blocks; in AAI mode on a known PD 4 KiB
// once it runs firmware, 32 KiB in mask ROM; else 4 KiB.
uint64_t PdEraseUnit(const FlashTableItem& part, uint8_t writeMode, const PdInfoEntry& target);
// The erase steps for [address, address + size): sector steps (opcode 0x20, unit 1) and block
// steps (part byte 18, unit 2 for 32 KiB blocks, else 3).
std::vector<PdEraseStep> PlanPdErase(uint64_t address, uint64_t size, uint64_t eraseUnit, const FlashTableItem& part);
// The next chunk at `address` with `remaining` bytes left and at most `limit` per call; it
// never crosses a 64 KiB boundary and is never 0x10000 long. 0 only when limit or remaining is 0.
uint64_t NextPdChunk(uint64_t address, uint64_t remaining, uint64_t limit);

class PdFlashProgramer : public IProgramer {
 public:
  PdFlashProgramer();
  ~PdFlashProgramer() override;
  PdFlashProgramer(const PdFlashProgramer&) = delete;
  PdFlashProgramer& operator=(const PdFlashProgramer&) = delete;

  ResultCode Initialize(DevicePtr device, const PdInfoEntry& target, const FlashTableItem& part);

  bool IsSameDevice(DevicePtr device) override;
  uint64_t GetReadSize() override;
  uint64_t GetWriteSize() override;
  uint64_t GetFlashSize() override;
  uint64_t GetEraseSize(uint64_t address) override;
  ResultCode TurnOn() override;
  ResultCode TurnOff() override;
  ResultCode CheckRegion(uint64_t address, uint64_t size) override;
  ResultCode Erase(uint64_t address, uint64_t size) override;
  ResultCode Erase() override;
  ResultCode ReadData(uint64_t address, uint8_t* buffer, uint64_t size) override;
  ResultCode ProgramData(uint64_t address, const uint8_t* data, uint64_t size) override;

  ResultCode _SwitchFlashAdrressMode();

  FlashTableItem part;
  PdVendorCommand command;
  DevicePtr device;
  uint8_t turnedOn = 0;
  uint8_t verifyEachWrite = 0;
  uint8_t fourByteAddress = 0;
  uint8_t writeMode = PD_WRITE_PAGE;
  uint8_t readOpcode = 0x03;
  uint8_t writeOpcode = 0x02;
  uint32_t wipTimeoutMs = 0;
  uint64_t readSize = 0;
  uint64_t pageSize = 0;
  uint64_t flashSize = 0;
  uint64_t eraseUnit = 0;

 private:
  ResultCode _Guard(uint64_t address, uint64_t size, bool ranged) const;
  // Reads in chunks without progress; the failing chunk's address in `failedAt`.
  ResultCode _ReadChunks(uint64_t address, uint8_t* buffer, uint64_t size, bool report, uint64_t& failedAt);
};

}  // namespace zqi::zq8373

// An MT905x MCU behind the hub: the hub relays byte strings to its ISP port (OUT 0x7B, IN 0x7A),
// through which the controller drives the chip's SPI flash directly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/isp_ctrl.h"

namespace zqi {

class HubVendorCommand;

using MT905xKey = std::array<uint8_t, 5>;

// Our own ISP-entry key; real chips need their maker's, set as [MCU] MT905xIspKey.
inline constexpr MT905xKey kMT905xDefaultIspKey = {0x5A, 0x51, 0x4D, 0x54, 0x39};
// [MCU] MT905xIspKey (10 hex digits); missing or malformed keeps the default.
MT905xKey ReadMT905xIspKey();

// The image goes to the flash from here up; the 24-bit address space ends at kMT905xFlashEnd.
inline constexpr uint32_t kMT905xImageBase = 0x200000;
inline constexpr uint64_t kMT905xFlashEnd = 0x1000000;
inline constexpr uint32_t kMT905xSectorSize = 4096;
inline constexpr uint32_t kMT905xPageSize = 256;
inline constexpr int kMT905xStatusPolls = 500;

class MT905xMcuCtrl : public IspCtrl {
 public:
  MT905xMcuCtrl();
  ~MT905xMcuCtrl() override;

  // Erases, writes and reads back the whole image from 0x200000; the type is not used.
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;

 private:
  bool EnterISP();
  bool ReadFlashId();
  bool DoSectorErase(uint32_t address);
  bool WriteEnable();
  bool WriteStatus();
  bool WriteDisable();
  bool ReadFlashStatus();
  bool WriteFlashPage(const uint8_t* data, uint32_t address);
  bool ReadFlashPage(uint8_t* data, uint32_t address);
  bool ExitISP();

  bool PortWrite(const uint8_t* data, uint32_t length, uint16_t value = 0);
  bool PortRead(uint8_t* data, uint32_t length);
  ResultCode VerifyImage(const uint8_t* data, uint64_t size);

  std::shared_ptr<HubVendorCommand> vendor_;
  MT905xKey key_;
};

}  // namespace zqi

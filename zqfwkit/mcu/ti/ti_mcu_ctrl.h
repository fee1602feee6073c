// The dock's two TI MCUs behind the hub's I2C bus: "IFBD" (item index 0, address byte 0x8A) and
// "FAN" (any other index, 0x88). Both run a boot loader that takes framed command packets; the
// hub forwards a packet with request 0xC4 and fetches the answer with request 0xC3.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/isp_ctrl.h"

namespace zqi {

class HubVendorCommand;

inline constexpr uint8_t kTiIfbdAddress = 0x8A;
inline constexpr uint8_t kTiFanAddress = 0x88;
inline constexpr uint64_t kTiIfbdImageSize = 0x8000;
inline constexpr uint64_t kTiFanImageSize = 0x4000;

// Boot-loader commands.
enum TiMcuCommand : uint8_t {
  TI_MCU_WRITE = 0x10,
  TI_MCU_ERASE = 0x15,
  TI_MCU_VERSION = 0x1A,
  TI_MCU_START_APP = 0x1C,
  TI_MCU_HW_REVISION = 0x30,
  TI_MCU_COMBINATION_ID = 0x32,
  TI_MCU_SET_COMBINATION_ID = 0x33,
  TI_MCU_REGION_ID = 0x34,
  TI_MCU_MNT_PACKET_VERSION = 0x36,
  TI_MCU_SET_MNT_PACKET_VERSION = 0x37,
  TI_MCU_SERIAL_NUMBER = 0x38,
  TI_MCU_MODEL_NAME = 0x3A,
  TI_MCU_START_BOOT = 0xAA,
};

// CRC-16 with polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR.
uint16_t TiMcuCrc16(std::span<const uint8_t> data);
// 0x80, N (command byte plus payload), the command, the payload, the CRC of command and payload
// low byte first. A payload above 250 bytes does not fit N and gives an empty packet.
std::vector<uint8_t> MakeTiMcuPacket(uint8_t command, std::span<const uint8_t> payload = {});

inline constexpr size_t kTiMcuCommandCount = 10;
extern const std::array<I2cCmdRow, kTiMcuCommandCount> TiMcuCommandTable;

class TiMcuCtrl : public IspCtrl, public I2cCtrl, public OciCtrl {
 public:
  TiMcuCtrl();
  ~TiMcuCtrl() override;

  // The big-endian u32 at offset 8 of the file.
  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;
  // Asks the FAN MCU and stores its answer as item index 1; the out value is the version of the
  // MCU the key names (IFBD for index 0).
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  // IFBD: the first pass starts the boot loader and asks for a second one (type 17), which
  // erases and writes. FAN: one pass.
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;

  ResultCode GetModelName(DevicePtr device, std::string& name) override;
  ResultCode GetCombinationID(DevicePtr device, uint32_t& id) override;
  ResultCode SetCombinationID(DevicePtr device, uint32_t id) override;
  ResultCode GetSerialNumber(DevicePtr device, std::string& serial) override;
  ResultCode GetMntFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text) override;
  ResultCode SetMntFwPacketVersion(DevicePtr device, uint32_t version) override;
  ResultCode GetHwRevision(DevicePtr device, std::array<uint8_t, 10>& revision);
  ResultCode GetRegionID(DevicePtr device, uint32_t& id);

  ResultCode GetI2cConfig(DevicePtr device, I2cConfig& config) override;
  ResultCode GetCmdList(DevicePtr device, std::vector<I2cCmdRow>& rows) override;
  ResultCode SendCmd(DevicePtr device, I2cCommand& command) override;

 private:
  ResultCode _WriteCmd(uint8_t address, uint8_t command, const uint8_t* packet, uint32_t length);
  ResultCode _ReadCmd(uint8_t address, uint8_t command, uint8_t* buffer, uint32_t length);
  // Writes the packet and polls its 1-byte status until it is 0.
  ResultCode __SetFwData(uint8_t address, const uint8_t* packet, uint32_t length);
  // Writes the packet and polls the 16-byte answer until byte 0 is 0; `count` bytes from byte 1.
  ResultCode __GetFwData(uint8_t address, const uint8_t* packet, uint8_t* out, uint32_t count);
  ResultCode _Query(uint8_t address, uint8_t command, uint8_t* out, uint32_t count);
  ResultCode _QueryU32(uint8_t address, uint8_t command, uint32_t& value);
  ResultCode _SetU32(uint8_t command, uint32_t value);
  // Bind the device, then ask or set one u32 of the IFBD.
  ResultCode _GetIfbdU32(DevicePtr device, const char* name, uint8_t command, uint32_t& value);
  ResultCode _SetIfbdU32(DevicePtr device, const char* name, uint8_t command, uint32_t value);
  // A 10-byte text of the IFBD, all of it.
  ResultCode _QueryText(DevicePtr device, uint8_t command, const char* name, std::string& text);
  ResultCode _GetMcuSelfVersion(uint8_t address, uint32_t& version);
  ResultCode _Jump2Boot(uint8_t address);
  ResultCode _EraseArea(uint8_t address);
  ResultCode _WriteArea(const FwImage& image, uint64_t source, uint32_t flash, uint64_t size, uint8_t address);
  ResultCode _Jump2APP(uint8_t address);

  std::shared_ptr<HubVendorCommand> vendor_;
};

}  // namespace zqi

// Command layer of the ZQ8373 PD controller. A PD with an I2C slave address takes command
// frames {code, n, parameters} at register 0xF0 and answers at register 0xE0 once it raises
// its alert; the bytes go through the hub's request 0xA8, or through a billboard PD that relays
// them. The billboard PD itself (slave address 0) takes the same operations as sub-commands of
// its WinUSB requests 0x81-0x84.
#pragma once

#include <cstdint>
#include <memory>

#include "device/isp_device_info.h"
#include "device/zq_hub_driver.h"
#include "device/zq_usb_driver.h"
#include "foundation/error_codes.h"
#include "foundation/flash_table.h"

namespace zqi::zq8373 {

// One planned erase command: unit 1 is a 4 KiB sector, 2 a 32 KiB block, 3 a 64 KiB block.
struct PdEraseStep {
  uint8_t opcode = 0;
  uint8_t unit = 0;
  uint64_t address = 0;
};

// Command codes of the command register.
enum PdCommandCode : uint8_t {
  PD_CMD_READ_FW_VERSION = 0x01,
  PD_CMD_ENTER_ISP = 0x11,
  PD_CMD_RUNNING_INFO = 0x21,
  PD_CMD_RESET = 0x31,
  PD_CMD_FLASH_CMD = 0x82,
  PD_CMD_ERASE = 0x83,
  PD_CMD_WRITE_STATUS = 0x84,
  PD_CMD_FLASH_PARAMETERS = 0x85,
  PD_CMD_AAI_PARAMETERS = 0x86,
  PD_CMD_UNPROTECT_KEYS = 0x87,
  PD_CMD_EXIT_ISP = 0x89,
  PD_CMD_CHECK_STATUS_MODE = 0x8A,
  PD_CMD_READ_FLASH_CMD = 0xA2,
  PD_CMD_READ_FLASH = 0xA3,
  PD_CMD_WRITE_FLASH = 0xA6,
  PD_CMD_ERASE_ACKNOWLEDGED = 0xA8,
};

inline constexpr uint8_t kPdFrameRegister = 0xF0;
inline constexpr uint8_t kPdReplyRegister = 0xE0;
inline constexpr uint8_t kPdAlertClearRegister = 0x71;
inline constexpr uint16_t kPdMaxReadChunk = 70;
inline constexpr uint16_t kPdMaxWriteChunk = 64;
inline constexpr uint8_t kPdWriteMode4ByteAddress = 3;

class PdVendorCommand {
 public:
  PdVendorCommand();
  virtual ~PdVendorCommand();
  PdVendorCommand(const PdVendorCommand&) = delete;
  PdVendorCommand& operator=(const PdVendorCommand&) = delete;

  // Binding and transport.
  ResultCode SetDevice(std::shared_ptr<IspDeviceInfo> device, uint8_t slaveAddress);
  ResultCode OpenDevice();
  ResultCode CloseDevice();
  ResultCode _BillboardRead(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, void* data, uint16_t length);
  ResultCode _BillboardWrite(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, const void* data, uint16_t length);

  // I2C layer.
  ResultCode WriteI2C(uint8_t slave, uint8_t reg, const uint8_t* data, uint16_t length);
  // Always reads the reply register, whatever register is named.
  ResultCode ReadI2C(uint8_t slave, uint8_t reg, uint8_t* buffer, uint16_t length);
  ResultCode ClearAlertStatus(uint8_t slave);
  ResultCode EnableAlert(bool on);
  ResultCode WaitAlertPin(uint8_t slave);
  // Billboard: one xram byte. Hub: the request with wIndex `address` (slot << 8 | 1 reads the
  // alert status of a PD).
  ResultCode ReadXram(uint16_t address, uint8_t& value);
  ResultCode WriteXram(uint16_t address, uint8_t value);
  ResultCode SetI2C(uint8_t mode, uint8_t scl, uint8_t sda);

  // Register-protocol commands; with slave address 0 the billboard sub-commands.
  ResultCode EnterIspMode();
  ResultCode ExitIspMode(uint8_t slave);
  ResultCode Reset();
  ResultCode SetCheckStatusMode(uint8_t mode);
  ResultCode WriteFlashCmd(uint8_t opcode);
  ResultCode ReadFlashCmd(uint8_t opcode, uint8_t dummyCount, uint8_t* buffer, uint16_t length);
  ResultCode WaitFlashNotWIP(uint32_t timeoutMs);
  // Hub-only queries: {PD count, configuration byte, slave addresses of PDs 0-3}; the running
  // block and two more bytes; the 5-byte version reply.
  ResultCode GetBasicConfig(uint8_t config[6]);
  ResultCode GetRunningInfo(uint8_t slave, uint8_t info[3]);
  ResultCode ReadFwVersion(uint8_t slave, uint8_t version[5]);
  // The part of the flash-part table that the flash answers to; ISP_ERR_COMPARE_FLASH for none.
  ResultCode GetFlashTableItem(FlashTableItem& part);

  // Flash programming.
  ResultCode SetFlashParameters(uint8_t pageByte, uint8_t parameterByte, uint8_t writeMode);
  ResultCode SetFlashAaiParameters(uint8_t first, uint8_t second);
  // Part bytes 13 to 17.
  ResultCode UpdateUnprotectKeys(const uint8_t keys[5]);
  ResultCode SetUnprotectKey(uint8_t selector, uint8_t first, uint8_t second);
  ResultCode SetUnprotectKey2(uint8_t first, uint8_t second);
  ResultCode SetFlashRwCmd(uint8_t readOpcode, uint8_t writeOpcode);
  ResultCode WriteFlashStatus(uint8_t count, uint8_t value);
  ResultCode EraseFlashData(const PdEraseStep& step);
  ResultCode SetEraseNumber(uint32_t number);
  ResultCode EraseFlash(uint8_t opcode, uint8_t unit);
  ResultCode ReadFlashData(uint8_t readOpcode, uint8_t writeMode, uint32_t address, uint8_t* buffer, uint16_t length);
  ResultCode WriteFlashData(uint8_t writeOpcode, uint8_t writeMode, uint32_t address, const uint8_t* data,
                            uint16_t length);
  ResultCode ReadFlashDataX3(uint32_t address, uint8_t* buffer, uint16_t length);
  ResultCode WriteFlashDataX3(uint32_t address, const uint8_t* data, uint16_t length);
  ResultCode ReadFlashDataX4(uint32_t address, uint8_t* buffer, uint16_t length);
  ResultCode WriteFlashDataX4(uint32_t address, const uint8_t* data, uint16_t length);

  // Code-sign hand-over, billboard PD only.
  ResultCode WriteCodesignData(uint8_t bank, const uint8_t* block, uint16_t length);
  ResultCode VerifyCodesign(uint8_t bank, uint8_t& answer);
  ResultCode VerifyCodesignMechanism();

  ZqHubDriver* hubDriver = nullptr;
  ZqUsbDriver* usbDriver = nullptr;
  std::shared_ptr<IspDeviceInfo> device;
  PdInfoEntry pdEntry{};
  uint8_t direct = 0;
  uint8_t slaveAddress = 0;
  uint16_t alertRegister = 0;
  uint8_t alertMask = 0;

 private:
  ResultCode _HubTransfer(uint8_t bmRequestType, uint16_t wValue, uint16_t wIndex, void* data, uint16_t length);
  // Frame to register 0xF0 of `slave`; with a reply: the alert, the reply read, the alert
  // cleared and the reply checked (code and length) before its data is copied out.
  ResultCode _SendFrame(const char* name, uint8_t slave, uint8_t code, const uint8_t* parameters, uint8_t count);
  ResultCode _Exchange(const char* name, uint8_t slave, uint8_t code, const uint8_t* parameters, uint8_t count,
                       uint8_t* reply, uint16_t replyLength);
  ResultCode _SubCommand(uint8_t sub, uint8_t high, uint16_t wIndex, const void* data = nullptr, uint16_t length = 0);
  ResultCode _FindAlertSlot(uint8_t slave, uint8_t& slot) const;
};

}  // namespace zqi::zq8373

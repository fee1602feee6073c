// The hub's vendor-request set, bound to one target device. Every request goes through the
// hub transport with the bound device record as key.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/error_codes.h"
#include "foundation/flash_table.h"

namespace zqi {

class IspDeviceInfo;
class ZqHubDriver;
class CodesignExchange;

// Request types: vendor requests to the device, IN and OUT.
inline constexpr uint8_t kVendorIn = 0xC0;
inline constexpr uint8_t kVendorOut = 0x40;

// Mode values of the mode request.
inline constexpr uint32_t kModeLeaveIsp = 0;
inline constexpr uint32_t kModeEnterIsp = 1;
inline constexpr uint32_t kModeMaskCode = 2;
inline constexpr uint32_t kModeAutoHotPlug = 3;

class HubVendorCommand {
 public:
  HubVendorCommand();
  virtual ~HubVendorCommand();
  HubVendorCommand(const HubVendorCommand&) = delete;
  HubVendorCommand& operator=(const HubVendorCommand&) = delete;

  // Opens the device in the hub transport (at once when it is open already) and binds it;
  // when the open fails the previous binding stays.
  ResultCode SetDevice(std::shared_ptr<IspDeviceInfo> device);
  const std::shared_ptr<IspDeviceInfo>& GetDevice() const { return device_; }
  bool IsCodesignHub() const { return codesignHub_ != 0; }

  // Any request. Data is sent when bit 7 of bmRequestType is clear and filled when it is set;
  // a length above 0xFFFF is refused.
  ResultCode SendVendorRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data,
                               uint32_t wLength);

  // Hub registers.
  ResultCode ReadHubRegister(uint32_t reg, uint8_t& value);
  ResultCode WriteHubRegister(uint32_t reg, uint8_t value);

  // Byte strings relayed to the ISP and serial-debug ports of a chip behind the hub.
  ResultCode ReadRelayPort(uint32_t value, uint8_t* data, uint32_t length);
  ResultCode WriteRelayPort(uint32_t value, const uint8_t* data, uint32_t length);

  // DDC/CI: a 10-byte packet to the monitor, a 32-byte reply from it.
  ResultCode WriteDdcci(const uint8_t* packet);
  ResultCode ReadDdcci(uint8_t* reply);

  // ISP requests; the codes move to 0xA1-0xA3 on a code-sign hub.
  ResultCode SendModeCommand(uint32_t mode);
  ResultCode ReadIspCommand(uint32_t value, uint32_t index, uint8_t* data, uint32_t length);
  ResultCode WriteIspCommand(uint32_t value, uint32_t index, const uint8_t* data, uint32_t length);

  // Shared SPI flash: takes the flash from the downstream device when it holds it.
  ResultCode LockGpioSpiFlash();
  ResultCode _LockGpioSpiFlash();

  // Code-sign engine (0xA4). The status read and the write wait 150 ms first, the command
  // read 100 ms.
  ResultCode ReadCodesignStatus(uint8_t& status);
  ResultCode ReadCodesignCommand(uint32_t command, uint32_t argument, uint8_t& reply);
  ResultCode WriteCodesignCommand(uint32_t command, uint32_t argument, const uint8_t* data, uint32_t length);

  // I2C through the hub's master: wValue = low OR (high << 8).
  ResultCode ReadI2c(uint8_t reg, uint8_t parameter, uint8_t* data, uint32_t length);
  ResultCode WriteI2c(uint8_t reg, uint8_t parameter, uint32_t argument, const uint8_t* data, uint32_t length);

  // Hash engine (0xAC); both wait 100 ms first.
  ResultCode ReadHashCommand(uint32_t command, uint8_t& reply);
  ResultCode WriteHashCommand(uint32_t command, uint32_t argument, const uint8_t* data, uint32_t length);

  // The hub's I2C bridge to chips behind it.
  ResultCode I2cBridgeRead(uint32_t slave, uint8_t* data, uint32_t length);
  ResultCode I2cBridgeWrite(uint32_t slave, const uint8_t* data, uint32_t length);
  ResultCode I2cPingStatus(uint8_t slave, uint8_t high, uint32_t argument, uint8_t& status);
  ResultCode SetTiFunctionalControl(uint8_t value);
  ResultCode ReadBridgedI2c(uint8_t slave, uint8_t reg, uint8_t* data, uint32_t length);
  ResultCode WriteBridgedI2c(uint8_t slave, uint8_t reg, const uint8_t* data, uint32_t length);
  // 16-bit register, sent high byte first.
  ResultCode ReadI2cReg16(uint32_t slave, uint16_t reg, uint8_t* data, uint32_t length);
  ResultCode WriteI2cReg16(uint32_t slave, uint16_t reg, const uint8_t* data, uint32_t length);
  // 13 bytes of slave-hub information.
  ResultCode JW_TRVX_GetSlaveHubInfo(uint8_t* info);

  // ISP steps.
  ResultCode BridgeI2cSlaveZqHub();
  ResultCode WaitFlashRegisterStatus(uint32_t timeoutMs);
  ResultCode EnterIspMode(uint8_t mode);
  ResultCode ExitIspMode();
  ResultCode SwitchToMaskCode();
  ResultCode AutoHotPlug();
  ResultCode WriteFlashUnprotected(uint8_t opcode);
  ResultCode WriteFlashStatusRegister();
  ResultCode WriteFlashAaiParameter(const uint8_t* parameter);
  ResultCode CheckISP();
  // The flash identification: read-id opcode, form byte of the flash-part table (0 sends the
  // opcode alone) and the number of id bytes.
  ResultCode ReadFlashId(uint8_t opcode, uint8_t form, uint8_t* id, uint32_t length);
  // The flash-part table's record of the fitted flash: each read-id command of the table in
  // turn, the first part that answers wins.
  ResultCode GetFlashTableItem(FlashTableItem& item);

  // Hash-engine steps: the hub verifies.
  ResultCode EnableSHA256Engine();
  ResultCode SendFwBinary(uint32_t offset, const uint8_t* chunk, uint32_t length);
  ResultCode SendHashDataLength(uint32_t units4k);
  ResultCode SendHashDigest(const uint8_t* digest);
  ResultCode GetHashDigestVerification(uint8_t& result);
  ResultCode ToggleFwSendPKey(uint32_t argument);
  ResultCode SendPKey(const uint8_t* key, uint32_t length);
  ResultCode SendSignature(const uint8_t* signature, uint32_t length);
  ResultCode GetVerification(uint8_t& result);

  // Code-sign steps: the scaler behind the hub verifies.
  ResultCode ToggleFwSendPKeyToScaler();
  ResultCode SendPKeyToScaler(const uint8_t* key, uint32_t length);
  ResultCode SendSignatureToScaler(const uint8_t* signature, uint32_t length);
  ResultCode SendHashDigestToScaler(const uint8_t* digest);
  ResultCode WaitSignatureCheckResult();
  ResultCode WaitXDataSignatureCheckResult(uint32_t level);

  // Proves a code-sign hub genuine with the exchange of request 0x71.
  ResultCode VerifyCodesignMechanism();
  ResultCode VerifyCodesignMechanism(CodesignExchange& exchange);

 private:
  ResultCode Transfer(uint8_t bmRequestType, uint8_t bRequest, uint32_t wValue, uint32_t wIndex, void* data,
                      uint32_t length);
  uint8_t IspRequest(uint8_t plain, uint8_t codesign) const { return codesignHub_ ? codesign : plain; }

  ZqHubDriver* driver_;
  std::shared_ptr<IspDeviceInfo> device_;
  uint8_t codesignHub_ = 0;
};

}  // namespace zqi

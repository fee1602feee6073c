#include "device/hub_vendor_command.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "device/codesign_exchange.h"
#include "device/isp_device_info.h"
#include "device/zq_hub_driver.h"
#include "foundation/debug_print.h"
#include "foundation/log_failure.h"

namespace zqi {
namespace {

constexpr uint32_t kMaxRequestLength = 0xFFFF;

// Sub-commands of the ISP requests (low byte of wValue).
constexpr uint32_t kIspReadRegister = 2;
constexpr uint32_t kIspReadRegisterWithAddress = 1;
constexpr uint32_t kIspBridgeCheck = 8;
constexpr uint32_t kIspCheck = 9;
constexpr uint32_t kIspWriteStatus = 2;
constexpr uint32_t kIspUnprotect = 6;
constexpr uint32_t kIspAaiParameter = 7;
constexpr uint32_t kIspHashData = 0x400;
constexpr uint32_t kFlashStatusRead = 0x0502;  // read status register (opcode 5)
constexpr uint8_t kWriteInProgress = 0x01;
constexpr uint32_t kStatusPollMs = 30;
constexpr uint32_t kIspEntryTimeoutMs = 500;

// Code-sign engine commands.
constexpr uint32_t kCsSignature = 0;
constexpr uint32_t kCsDigest = 1;
constexpr uint32_t kCsStatus = 2;
constexpr uint32_t kCsPublicKey = 3;
constexpr uint32_t kCsXdataCheck = 7;
constexpr uint32_t kCsPublicKeyStart = 0x103;
constexpr uint32_t kCsXdataStatus = 0x107;
constexpr uint32_t kCsScalerPiece = 32;

// Hash engine commands.
constexpr uint32_t kHashEnable = 0;
constexpr uint32_t kHashDigest = 11;
constexpr uint32_t kHashPublicKey = 12;
constexpr uint32_t kHashSignature = 0x10C;
constexpr uint32_t kHashKeyStart = 0x20C;
constexpr uint32_t kHashDataLength = 0x40B;
constexpr uint32_t kHashPiece = 64;

constexpr uint32_t kDigestSize = 32;
constexpr uint32_t kWaitLimit = 60000;

#define LOG_FAILED(name, rc) LogFailure(name, __LINE__, rc)

uint16_t Compose(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | (high << 8)); }

// Sends data in pieces of `piece` bytes, each with its offset as wIndex.
template <class Send>
ResultCode SendInPieces(const uint8_t* data, uint32_t length, uint32_t piece, Send send) {
  for (uint32_t offset = 0; offset < length; offset += piece) {
    if (ResultCode rc = send(offset, data + offset, std::min(piece, length - offset))) return rc;
  }
  return ZQ_NO_ERR;
}

}  // namespace

HubVendorCommand::HubVendorCommand() : driver_(&ZqHubDriver::GetInstance()) {}

HubVendorCommand::~HubVendorCommand() = default;

ResultCode HubVendorCommand::SetDevice(std::shared_ptr<IspDeviceInfo> device) {
  if (!device) return ZQ_ERR_INVALID_PARAM;
  // Asked even for the bound device: a teardown of the transport may have closed it since.
  if (ResultCode rc = driver_->OpenDevice(DeviceKey(std::in_place_index<1>, device))) return rc;
  codesignHub_ = (device->chip->codesignSupport || device->chip->codesignByBonding) ? 1 : 0;
  device_ = std::move(device);
  return ZQ_NO_ERR;
}

ResultCode HubVendorCommand::Transfer(uint8_t bmRequestType, uint8_t bRequest, uint32_t wValue, uint32_t wIndex,
                                      void* data, uint32_t length) {
  // Values travel as their low 16 bits; a length that does not fit is refused, never cut.
  if (length > kMaxRequestLength || (length != 0 && data == nullptr)) return ZQ_ERR_INVALID_PARAM;
  if (!device_) return DEV_ERR_NO_DEVICE;
  return driver_->ControlTransfer(DeviceKey(std::in_place_index<1>, device_), bmRequestType, bRequest,
                                  static_cast<uint16_t>(wValue), static_cast<uint16_t>(wIndex), data,
                                  static_cast<uint16_t>(length));
}

ResultCode HubVendorCommand::SendVendorRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                               uint16_t wIndex, uint8_t* data, uint32_t wLength) {
  return Transfer(bmRequestType, bRequest, wValue, wIndex, data, wLength);
}

ResultCode HubVendorCommand::ReadHubRegister(uint32_t reg, uint8_t& value) {
  return Transfer(kVendorIn, 0x72, 4, reg, &value, 1);
}

ResultCode HubVendorCommand::WriteHubRegister(uint32_t reg, uint8_t value) {
  return Transfer(kVendorOut, 0x73, 4, reg, &value, 1);
}

ResultCode HubVendorCommand::ReadRelayPort(uint32_t value, uint8_t* data, uint32_t length) {
  return Transfer(kVendorIn, 0x7A, value, 0, data, length);
}

ResultCode HubVendorCommand::WriteRelayPort(uint32_t value, const uint8_t* data, uint32_t length) {
  return Transfer(kVendorOut, 0x7B, value, 0, const_cast<uint8_t*>(data), length);
}

ResultCode HubVendorCommand::WriteDdcci(const uint8_t* packet) {
  return Transfer(kVendorOut, 0x7C, 0, 0, const_cast<uint8_t*>(packet), 10);
}

ResultCode HubVendorCommand::ReadDdcci(uint8_t* reply) { return Transfer(kVendorIn, 0x7F, 1, 0, reply, 32); }

ResultCode HubVendorCommand::SendModeCommand(uint32_t mode) {
  return Transfer(kVendorOut, IspRequest(0x81, 0xA1), mode, 0, nullptr, 0);
}

ResultCode HubVendorCommand::ReadIspCommand(uint32_t value, uint32_t index, uint8_t* data, uint32_t length) {
  return Transfer(kVendorIn, IspRequest(0x82, 0xA2), value, index, data, length);
}

ResultCode HubVendorCommand::WriteIspCommand(uint32_t value, uint32_t index, const uint8_t* data, uint32_t length) {
  return Transfer(kVendorOut, IspRequest(0x83, 0xA3), value, index, const_cast<uint8_t*>(data), length);
}

ResultCode HubVendorCommand::LockGpioSpiFlash() {
  if (!device_) return DEV_ERR_NO_DEVICE;
  if (!device_->chip->sharedFlash) return ZQ_NO_ERR;
  uint8_t state = 0;
  ResultCode rc = Transfer(kVendorIn, 0x90, 0, 0, &state, 1);
  if (rc == ZQ_NO_ERR && state == 1) rc = _LockGpioSpiFlash();
  if (rc) LOG_FAILED("zqi::HubVendorCommand::LockGpioSpiFlash", rc);
  return rc;
}

ResultCode HubVendorCommand::_LockGpioSpiFlash() { return Transfer(kVendorOut, 0x90, 0, 0, nullptr, 0); }

ResultCode HubVendorCommand::ReadCodesignStatus(uint8_t& status) {
  Sleep(150);
  return Transfer(kVendorIn, 0xA4, kCsStatus, 0, &status, 1);
}

ResultCode HubVendorCommand::ReadCodesignCommand(uint32_t command, uint32_t argument, uint8_t& reply) {
  Sleep(100);
  return Transfer(kVendorIn, 0xA4, command, argument, &reply, 1);
}

ResultCode HubVendorCommand::WriteCodesignCommand(uint32_t command, uint32_t argument, const uint8_t* data,
                                                  uint32_t length) {
  Sleep(150);
  return Transfer(kVendorOut, 0xA4, command, argument, const_cast<uint8_t*>(data), length);
}

ResultCode HubVendorCommand::ReadI2c(uint8_t reg, uint8_t parameter, uint8_t* data, uint32_t length) {
  return Transfer(kVendorIn, 0xA9, Compose(reg, parameter), 0, data, length);
}

ResultCode HubVendorCommand::WriteI2c(uint8_t reg, uint8_t parameter, uint32_t argument, const uint8_t* data,
                                      uint32_t length) {
  return Transfer(kVendorOut, 0xA9, Compose(reg, parameter), argument, const_cast<uint8_t*>(data), length);
}

ResultCode HubVendorCommand::ReadHashCommand(uint32_t command, uint8_t& reply) {
  Sleep(100);
  return Transfer(kVendorIn, 0xAC, command, 0, &reply, 1);
}

ResultCode HubVendorCommand::WriteHashCommand(uint32_t command, uint32_t argument, const uint8_t* data,
                                              uint32_t length) {
  Sleep(100);
  return Transfer(kVendorOut, 0xAC, command, argument, const_cast<uint8_t*>(data), length);
}

ResultCode HubVendorCommand::I2cBridgeRead(uint32_t slave, uint8_t* data, uint32_t length) {
  return Transfer(kVendorIn, 0xB4, slave, 0, data, length);
}

ResultCode HubVendorCommand::I2cBridgeWrite(uint32_t slave, const uint8_t* data, uint32_t length) {
  return Transfer(kVendorOut, 0xB5, slave, 0, const_cast<uint8_t*>(data), length);
}

ResultCode HubVendorCommand::I2cPingStatus(uint8_t slave, uint8_t high, uint32_t argument, uint8_t& status) {
  return Transfer(kVendorIn, 0xB6, Compose(slave, high), argument, &status, 1);
}

ResultCode HubVendorCommand::SetTiFunctionalControl(uint8_t value) {
  uint8_t reply = 0;
  ResultCode rc = Transfer(kVendorIn, 0xC5, static_cast<uint32_t>(value) << 8, 0, &reply, 1);
  if (rc == ZQ_NO_ERR && reply != (value != 0 ? 2 : 1)) rc = I2C_ERR_NOT_SUPPORT;
  if (rc) {
    LOG_FAILED("zqi::HubVendorCommand::SetTiFunctionalControl", rc);
    return rc;
  }
  Sleep(100);
  return ZQ_NO_ERR;
}

ResultCode HubVendorCommand::ReadBridgedI2c(uint8_t slave, uint8_t reg, uint8_t* data, uint32_t length) {
  return Transfer(kVendorIn, 0xC6, Compose(slave, reg), 0, data, length);
}

ResultCode HubVendorCommand::WriteBridgedI2c(uint8_t slave, uint8_t reg, const uint8_t* data, uint32_t length) {
  return Transfer(kVendorOut, 0xC6, Compose(slave, reg), 0, const_cast<uint8_t*>(data), length);
}

ResultCode HubVendorCommand::ReadI2cReg16(uint32_t slave, uint16_t reg, uint8_t* data, uint32_t length) {
  return Transfer(kVendorIn, 0xC7, slave, Compose(static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)), data,
                  length);
}

ResultCode HubVendorCommand::WriteI2cReg16(uint32_t slave, uint16_t reg, const uint8_t* data, uint32_t length) {
  return Transfer(kVendorOut, 0xC7, slave, Compose(static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)),
                  const_cast<uint8_t*>(data), length);
}

ResultCode HubVendorCommand::JW_TRVX_GetSlaveHubInfo(uint8_t* info) {
  return Transfer(kVendorIn, 0xD4, 0, 0, info, 13);
}

ResultCode HubVendorCommand::BridgeI2cSlaveZqHub() {
  static constexpr uint8_t kPattern[10] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  uint8_t reply[10] = {};
  ResultCode rc = ReadIspCommand(kIspBridgeCheck, 0, reply, sizeof(reply));
  if (rc == ZQ_NO_ERR && !std::equal(reply, reply + sizeof(reply), kPattern)) rc = I2C_ERR_NOT_SUPPORT;
  if (rc) LOG_FAILED("zqi::HubVendorCommand::BridgeI2cSlaveZqHub", rc);
  return rc;
}

ResultCode HubVendorCommand::WaitFlashRegisterStatus(uint32_t timeoutMs) {
  for (uint32_t elapsed = 0; elapsed < timeoutMs; elapsed += kStatusPollMs) {
    uint8_t status = 0;
    if (ResultCode rc = ReadIspCommand(kFlashStatusRead, 0, &status, 1)) {
      LOG_FAILED("zqi::HubVendorCommand::WaitFlashRegisterStatus", rc);
      return rc;
    }
    if ((status & kWriteInProgress) == 0) return ZQ_NO_ERR;
    if (timeoutMs - elapsed > kStatusPollMs) Sleep(kStatusPollMs);
  }
  LOG_FAILED("zqi::HubVendorCommand::WaitFlashRegisterStatus", ZQ_ERR_TIMEOUT);
  return ZQ_ERR_TIMEOUT;
}

ResultCode HubVendorCommand::EnterIspMode(uint8_t mode) {
  ResultCode rc = SendModeCommand((static_cast<uint32_t>(mode) << 8) | kModeEnterIsp);
  if (rc == ZQ_NO_ERR) rc = WaitFlashRegisterStatus(kIspEntryTimeoutMs);
  if (rc) LOG_FAILED("zqi::HubVendorCommand::EnterIspMode", rc);
  return rc;
}

ResultCode HubVendorCommand::ExitIspMode() { return SendModeCommand(kModeLeaveIsp); }

ResultCode HubVendorCommand::SwitchToMaskCode() {
  if (!device_) return DEV_ERR_NO_DEVICE;
  static const char* const kName = "zqi::HubVendorCommand::SwitchToMaskCode";
  if (device_->chip->chipId == CHIP_ZQ4710) {
    ResultCode rc = WriteHubRegister(0x06FF, 1);
    if (IsFailure(rc)) {
      LogFailure(kName, 228, rc);
      return rc;
    }
  }
  ResultCode rc = SendModeCommand(kModeMaskCode);
  if (IsFailure(rc)) LogFailure(kName, 231, rc);
  return rc;
}

ResultCode HubVendorCommand::AutoHotPlug() { return SendModeCommand(kModeAutoHotPlug); }

ResultCode HubVendorCommand::WriteFlashUnprotected(uint8_t opcode) {
  ResultCode rc = WriteIspCommand((static_cast<uint32_t>(opcode) << 8) | kIspUnprotect, 0, nullptr, 0);
  if (rc) LOG_FAILED("zqi::HubVendorCommand::WriteFlashUnprotected", rc);
  return rc;
}

ResultCode HubVendorCommand::WriteFlashStatusRegister() { return WriteIspCommand(kIspWriteStatus, 0, nullptr, 0); }

ResultCode HubVendorCommand::WriteFlashAaiParameter(const uint8_t* parameter) {
  return WriteIspCommand(kIspAaiParameter, 0, parameter, 2);
}

ResultCode HubVendorCommand::CheckISP() {
  uint8_t reply = 0;
  ResultCode rc = ReadIspCommand(kIspCheck, 0, &reply, 1);
  if (rc == ZQ_NO_ERR && reply != 0) rc = ISP_ERR_VERIFY_FLASH;
  if (rc) LOG_FAILED("zqi::HubVendorCommand::CheckISP", rc);
  return rc;
}

ResultCode HubVendorCommand::ReadFlashId(uint8_t opcode, uint8_t form, uint8_t* id, uint32_t length) {
  uint32_t sub = form == 0 ? kIspReadRegister : kIspReadRegisterWithAddress;
  return ReadIspCommand((static_cast<uint32_t>(opcode) << 8) | sub, 0, id, length);
}

ResultCode HubVendorCommand::GetFlashTableItem(FlashTableItem& item) {
  static const char* const kName = "zqi::HubVendorCommand::GetFlashTableItem";
  const FlashTable* table = FlashTable::GetInstance();
  std::vector<FlashTable::ReadIdKey> keys;
  ResultCode code = table->GetFlashIdList(keys);
  if (IsFailure(code)) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  for (const FlashTable::ReadIdKey& key : keys) {
    const uint8_t opcode = key[0], length = key[1], form = key[2];
    FlashTable::IdKey id{};
    code = ReadFlashId(opcode, form, id.data(), std::min<uint32_t>(length, id.size()));
    if (IsFailure(code)) {
      LogFailure(kName, 317, code);
      return code;
    }
    // Forms above 1 answer with that many bytes less one before the id.
    for (size_t i = 0; form >= 2 && i < std::min<size_t>(form - 1u, id.size()); ++i) id[i] = 0;
    size_t index = 0;
    code = table->GetItemIndex(key, id, index);
    if (!IsFailure(code)) return table->GetItem(index, item);
  }
  return code;
}

ResultCode HubVendorCommand::EnableSHA256Engine() { return WriteHashCommand(kHashEnable, 0, nullptr, 0); }

ResultCode HubVendorCommand::SendFwBinary(uint32_t offset, const uint8_t* chunk, uint32_t length) {
  return WriteIspCommand(kIspHashData, offset, chunk, length);
}

ResultCode HubVendorCommand::SendHashDataLength(uint32_t units4k) {
  return WriteHashCommand(kHashDataLength, units4k, nullptr, 0);
}

ResultCode HubVendorCommand::SendHashDigest(const uint8_t* digest) {
  return WriteHashCommand(kHashDigest, 0, digest, kDigestSize);
}

ResultCode HubVendorCommand::GetHashDigestVerification(uint8_t& result) { return ReadHashCommand(kHashDigest, result); }

ResultCode HubVendorCommand::ToggleFwSendPKey(uint32_t argument) {
  return WriteHashCommand(kHashKeyStart, argument, nullptr, 0);
}

ResultCode HubVendorCommand::SendPKey(const uint8_t* key, uint32_t length) {
  return SendInPieces(key, length, kHashPiece, [this](uint32_t offset, const uint8_t* piece, uint32_t size) {
    return WriteHashCommand(kHashPublicKey, offset, piece, size);
  });
}

ResultCode HubVendorCommand::SendSignature(const uint8_t* signature, uint32_t length) {
  return SendInPieces(signature, length, kHashPiece, [this](uint32_t offset, const uint8_t* piece, uint32_t size) {
    return WriteHashCommand(kHashSignature, offset, piece, size);
  });
}

ResultCode HubVendorCommand::GetVerification(uint8_t& result) { return ReadHashCommand(kHashPublicKey, result); }

ResultCode HubVendorCommand::ToggleFwSendPKeyToScaler() {
  return WriteCodesignCommand(kCsPublicKeyStart, 0, nullptr, 0);
}

ResultCode HubVendorCommand::SendPKeyToScaler(const uint8_t* key, uint32_t length) {
  return SendInPieces(key, length, kCsScalerPiece, [this](uint32_t offset, const uint8_t* piece, uint32_t size) {
    return WriteCodesignCommand(kCsPublicKey, offset, piece, size);
  });
}

ResultCode HubVendorCommand::SendSignatureToScaler(const uint8_t* signature, uint32_t length) {
  return SendInPieces(signature, length, kCsScalerPiece, [this](uint32_t offset, const uint8_t* piece, uint32_t size) {
    return WriteCodesignCommand(kCsSignature, offset, piece, size);
  });
}

ResultCode HubVendorCommand::SendHashDigestToScaler(const uint8_t* digest) {
  return WriteCodesignCommand(kCsDigest, 0, digest, kDigestSize);
}

ResultCode HubVendorCommand::WaitSignatureCheckResult() {
  static constexpr const char* kName = "zqi::HubVendorCommand::WaitSignatureCheckResult";
  for (uint32_t count = 0; count < kWaitLimit; count += 100) {
    uint8_t status = 0;
    if (ResultCode rc = ReadCodesignStatus(status)) {
      LOG_FAILED(kName, rc);
      return rc;
    }
    if (status == 1) return ZQ_NO_ERR;
    if (status == 0) return CS_ERR_EXAMINE_FAILED;
    if (status != 0xFF) {
      DebugPrint(kLogError, "%s() Get unknown value(%#hhx)!\n", kName, status);
      return ZQ_ERR_UNKNOWN;
    }
  }
  return ZQ_ERR_TIMEOUT;
}

ResultCode HubVendorCommand::WaitXDataSignatureCheckResult(uint32_t level) {
  static constexpr const char* kName = "zqi::HubVendorCommand::WaitXDataSignatureCheckResult";
  uint32_t count = 0;
  for (;;) {
    uint8_t status = 0;
    if (ResultCode rc = ReadCodesignCommand(kCsXdataStatus, 0, status)) {
      LOG_FAILED(kName, rc);
      return rc;
    }
    if (status == 1) {  // still examining
      Sleep(900);
      count += 1000;
      if (count >= kWaitLimit) return ZQ_ERR_TIMEOUT;
      continue;
    }
    if (status != 2) {
      DebugPrint(kLogError, "%s() CODESIGN_STATUS Get unknown value(%#hhx)!\n", kName, status);
      return HID_ERR_CODESIGN_EXAMINE_FAIL;
    }
    uint8_t reply = 0;
    if (ResultCode rc = ReadCodesignCommand(kCsXdataCheck, level, reply)) {
      LOG_FAILED(kName, rc);
      return rc;
    }
    // 0xFF is what an unanswered read looks like, not a pass.
    uint8_t mask = level > 0 ? 0x07 : 0x03;
    if (reply != 0xFF && (reply & mask) == mask) return ZQ_NO_ERR;
    DebugPrint(kLogError, "%s() CHECK_XDATA Get unknown value(%#hhx)!\n", kName, reply);
    return HID_ERR_CODESIGN_EXAMINE_FAIL;
  }
}

ResultCode HubVendorCommand::VerifyCodesignMechanism() {
  std::unique_ptr<CodesignExchange> exchange = MakeCodesignExchange();
  return VerifyCodesignMechanism(*exchange);
}

ResultCode HubVendorCommand::VerifyCodesignMechanism(CodesignExchange& exchange) {
  static constexpr const char* kName = "zqi::HubVendorCommand::VerifyCodesignMechanism";
  const ZqHubInfo* hub = device_ ? device_->hubInfo() : nullptr;
  if (!hub || !codesignHub_) return CS_ERR_NOT_SUPPORT;
  const uint8_t* firmware = hub->decoded ? hub->stringsAsRead[ZqHubInfo::FIRMWARE] : hub->firmware();

  CodesignRequest request = exchange.Challenge(firmware, kStringBlockSize);
  uint8_t answer = 0;
  ResultCode rc = Transfer(kVendorIn, 0x71, request.wValue, request.wIndex, &answer, 1);
  if (rc == ZQ_NO_ERR) {
    request = exchange.Response(answer);
    rc = Transfer(kVendorIn, 0x71, request.wValue, request.wIndex, &answer, 1);
  }
  if (rc == ZQ_NO_ERR && !exchange.IsGenuine(answer)) rc = CS_ERR_AUTHORIZATION_FAILED;
  if (rc) LOG_FAILED(kName, rc);
  return rc;
}

}  // namespace zqi

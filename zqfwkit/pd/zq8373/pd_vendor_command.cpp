#include "pd/zq8373/pd_vendor_command.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/debug_print.h"
#include "foundation/log_failure.h"
#include "foundation/utils.h"
#include "pd/zq8373/pd_codesign_challenge.h"

namespace zqi::zq8373 {
namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kHubPdRequest = 0xA8;

// Billboard requests.
constexpr uint8_t kBbRead4 = 0x81;
constexpr uint8_t kBbIn = 0x82;
constexpr uint8_t kBbOut = 0x83;
constexpr uint8_t kBbWrite4 = 0x84;

// Billboard sub-commands (low byte of wValue).
enum : uint8_t {
  kSubXram = 2,
  kSubFlash3 = 3,
  kSubRwCmd = 4,
  kSubReset = 5,
  kSubFlashParameters = 6,
  kSubCheckStatusMode = 7,  // OUT; IN 7 reads a flash command's answer
  kSubReadFlashCmd = 7,
  kSubFlashCmd = 8,
  kSubWriteStatus = 9,
  kSubEraseNumber = 10,
  kSubErase = 11,  // OUT; IN 11 reads the relayed PD's reply
  kSubReadI2c = 11,
  kSubAaiParameters = 12,  // OUT; IN 12 is the authenticity check
  kSubCodesignChallenge = 12,
  kSubUnprotectKey = 13,  // OUT; IN 13 verifies the written code-sign block
  kSubVerifyCodesign = 13,
  kSubUnprotectKey2 = 14,
  kSubSetI2c = 0x12,
  kSubWriteI2c = 0x13,
  kSubCodesignData = 0x14,
};

// Hub request 0xA8 with wValue 0.
constexpr uint16_t kHubAlertOn = 1;
constexpr uint16_t kHubAlertOff = 2;
constexpr uint16_t kHubBasicConfig = 2;
constexpr uint16_t kHubAlertStatus = 1;  // OR slot << 8

constexpr uint32_t kAlertPolls = 10;
constexpr uint32_t kAlertPollMs = 20;
constexpr uint32_t kStatusPollMs = 30;
constexpr uint32_t kUnacknowledgedEraseMs = 20;
constexpr uint8_t kStatusReadOpcode = 0x05;
constexpr uint8_t kWriteInProgress = 0x01;
constexpr uint8_t kIdDummyCount = 3;

constexpr char kClass[] = "zqi::zq8373::PdVendorCommand::";

#define LOG_FAILED(name, rc) LogFailure(name, __LINE__, rc)
#define LOGGED(operation, call) Logged(operation, __LINE__, (call))

// The qualified name of an operation, for the failure log.
class Name {
 public:
  explicit Name(const char* operation) { std::snprintf(text_, sizeof(text_), "%s%s", kClass, operation); }
  operator const char*() const { return text_; }

 private:
  char text_[96] = {};
};

// The result of a call, its failure logged under the operation's qualified name.
ResultCode Logged(const char* operation, int line, ResultCode rc) {
  if (IsFailure(rc)) LogFailure(Name(operation), line, rc);
  return rc;
}

uint16_t Word(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | (high << 8)); }

uint64_t EraseUnitSize(uint8_t unit) {
  switch (unit) {
    case 1:
      return 0x1000;
    case 2:
      return 0x8000;
    case 3:
      return 0x10000;
    default:
      return 0;
  }
}

void PutAddress(uint8_t* out, uint32_t address) {
  out[0] = static_cast<uint8_t>(address >> 24);
  out[1] = static_cast<uint8_t>(address >> 16);
  out[2] = static_cast<uint8_t>(address >> 8);
  out[3] = static_cast<uint8_t>(address);
}

}  // namespace

PdVendorCommand::PdVendorCommand() : hubDriver(&ZqHubDriver::GetInstance()), usbDriver(&ZqUsbDriver::GetInstance()) {}

PdVendorCommand::~PdVendorCommand() = default;

ResultCode PdVendorCommand::SetDevice(std::shared_ptr<IspDeviceInfo> target, uint8_t slave) {
  if (!target || !target->usb) return ZQ_ERR_INVALID_PARAM;
  if (target == device && slave == slaveAddress) return ZQ_NO_ERR;
  const uint32_t inst = target->usb->instTarget;
  if (inst != INST_TARGET_BILLBOARD && inst != INST_TARGET_HUB && inst != INST_TARGET_HID) return ZQ_ERR_NOT_SUPPORT;
  if (slave != 0) {
    const auto& list = target->pdList;
    auto found = list.end();
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->chipId == 0) break;
      if (it->slaveAddress == slave) {
        found = it;
        break;
      }
    }
    if (found == list.end()) return ZQ_ERR_INVALID_PARAM;
    pdEntry = *found;
  }
  device = std::move(target);
  slaveAddress = slave;
  direct = inst == INST_TARGET_BILLBOARD ? 1 : 0;
  return ZQ_NO_ERR;
}

ResultCode PdVendorCommand::OpenDevice() {
  if (!device) return DEV_ERR_NO_DEVICE;
  const DeviceKey key(std::in_place_index<1>, device);
  if (direct) return usbDriver->OpenDevice(key);
  // The device manager opened the hub's HID interface already.
  if (device->chip->hidIsp && device->chip->hidIspEnabled) return ZQ_NO_ERR;
  return hubDriver->OpenDevice(key);
}

ResultCode PdVendorCommand::CloseDevice() {
  if (!device || !direct) return ZQ_NO_ERR;
  return usbDriver->CloseDevice(DeviceKey(std::in_place_index<1>, device));
}

ResultCode PdVendorCommand::_BillboardRead(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, void* data,
                                           uint16_t length) {
  if (!device) return ISP_ERR_ALLOCATE_RESOURCE;
  return usbDriver->ControlTransfer(DeviceKey(std::in_place_index<1>, device), kVendorIn, bRequest, wValue, wIndex,
                                    data, length);
}

ResultCode PdVendorCommand::_BillboardWrite(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, const void* data,
                                            uint16_t length) {
  if (!device) return ISP_ERR_ALLOCATE_RESOURCE;
  return usbDriver->ControlTransfer(DeviceKey(std::in_place_index<1>, device), kVendorOut, bRequest, wValue, wIndex,
                                    const_cast<void*>(data), length);
}

ResultCode PdVendorCommand::_HubTransfer(uint8_t bmRequestType, uint16_t wValue, uint16_t wIndex, void* data,
                                         uint16_t length) {
  if (!device) return ISP_ERR_ALLOCATE_RESOURCE;
  return hubDriver->ControlTransfer(DeviceKey(std::in_place_index<1>, device), bmRequestType, kHubPdRequest, wValue,
                                    wIndex, data, length);
}

ResultCode PdVendorCommand::_SubCommand(uint8_t sub, uint8_t high, uint16_t wIndex, const void* data, uint16_t length) {
  return _BillboardWrite(kBbOut, Word(sub, high), wIndex, data, length);
}

ResultCode PdVendorCommand::WriteI2C(uint8_t slave, uint8_t reg, const uint8_t* data, uint16_t length) {
  return LOGGED("WriteI2C", direct ? _SubCommand(kSubWriteI2c, slave, reg, data, length)
                                   : _HubTransfer(kVendorOut, Word(reg, slave), 0, const_cast<uint8_t*>(data), length));
}

ResultCode PdVendorCommand::ReadI2C(uint8_t slave, uint8_t /*reg*/, uint8_t* buffer, uint16_t length) {
  return LOGGED("ReadI2C", direct ? _BillboardRead(kBbIn, Word(kSubReadI2c, slave), kPdReplyRegister, buffer, length)
                                  : _HubTransfer(kVendorIn, Word(kPdReplyRegister, slave), 0, buffer, length));
}

ResultCode PdVendorCommand::ClearAlertStatus(uint8_t slave) {
  const uint8_t zero = 0;
  return WriteI2C(slave, kPdAlertClearRegister, &zero, 1);
}

ResultCode PdVendorCommand::EnableAlert(bool on) {
  if (direct) return ZQ_NO_ERR;
  return LOGGED("EnableAlert", _HubTransfer(kVendorOut, 0, on ? kHubAlertOn : kHubAlertOff, nullptr, 0));
}

ResultCode PdVendorCommand::ReadXram(uint16_t address, uint8_t& value) {
  value = 0;
  return LOGGED("ReadXram", direct ? _BillboardRead(kBbIn, kSubXram, address, &value, 1)
                                   : _HubTransfer(kVendorIn, 0, address, &value, 1));
}

ResultCode PdVendorCommand::WriteXram(uint16_t address, uint8_t value) {
  return LOGGED("WriteXram", _SubCommand(kSubXram, 0, address, &value, 1));
}

ResultCode PdVendorCommand::SetI2C(uint8_t mode, uint8_t scl, uint8_t sda) {
  return LOGGED("SetI2C", _SubCommand(kSubSetI2c, mode, Word(scl, sda)));
}

ResultCode PdVendorCommand::_FindAlertSlot(uint8_t slave, uint8_t& slot) const {
  const auto& list = device->pdList;
  size_t i = device->GetPdIndex();
  if (i >= list.size()) return PD_ERR_INVALID_PARAM;
  while (list[i].slaveAddress != slave) {
    if (list[i].chipId == 0 || ++i >= list.size()) return PD_ERR_INVALID_PARAM;
  }
  slot = list[i].slot;
  return ZQ_NO_ERR;
}

ResultCode PdVendorCommand::WaitAlertPin(uint8_t slave) {
  if (!device) return ISP_ERR_ALLOCATE_RESOURCE;
  uint16_t address = alertRegister;
  if (!direct) {
    uint8_t slot = 0;
    if (ResultCode rc = _FindAlertSlot(slave, slot)) {
      LOG_FAILED(Name("WaitAlertPin"), rc);
      return rc;
    }
    address = static_cast<uint16_t>(slot << 8 | kHubAlertStatus);
  }
  for (uint32_t poll = 0; poll < kAlertPolls; ++poll) {
    uint8_t value = 0;
    if (ResultCode rc = ReadXram(address, value)) return rc;
    if (direct ? (value & alertMask) != 0 : value == 1) return ZQ_NO_ERR;
    Sleep(kAlertPollMs);
  }
  LOG_FAILED(Name("WaitAlertPin"), ZQ_ERR_TIMEOUT);
  return ZQ_ERR_TIMEOUT;
}

ResultCode PdVendorCommand::_SendFrame(const char* name, uint8_t slave, uint8_t code, const uint8_t* parameters,
                                       uint8_t count) {
  std::vector<uint8_t> frame(count + 2u);
  frame[0] = code;
  frame[1] = count;
  if (count) std::memcpy(frame.data() + 2, parameters, count);
  ResultCode rc = WriteI2C(slave, kPdFrameRegister, frame.data(), static_cast<uint16_t>(frame.size()));
  if (IsFailure(rc)) LOG_FAILED(name, rc);
  return rc;
}

ResultCode PdVendorCommand::_Exchange(const char* name, uint8_t slave, uint8_t code, const uint8_t* parameters,
                                      uint8_t count, uint8_t* reply, uint16_t replyLength) {
  if (ResultCode rc = _SendFrame(name, slave, code, parameters, count)) return rc;
  std::vector<uint8_t> answer(replyLength + 2u);
  ResultCode rc = WaitAlertPin(slave);
  if (!IsFailure(rc)) rc = ReadI2C(slave, kPdReplyRegister, answer.data(), static_cast<uint16_t>(answer.size()));
  if (!IsFailure(rc)) rc = ClearAlertStatus(slave);
  if (!IsFailure(rc) && (answer[0] != code || answer[1] != replyLength)) rc = I2C_ERR_NOT_SUPPORT;
  if (IsFailure(rc)) {
    LOG_FAILED(name, rc);
    return rc;
  }
  if (replyLength) std::memcpy(reply, answer.data() + 2, replyLength);
  return ZQ_NO_ERR;
}

ResultCode PdVendorCommand::EnterIspMode() {
  if (slaveAddress == 0) return ZQ_NO_ERR;
  return _SendFrame(Name("EnterIspMode"), slaveAddress, PD_CMD_ENTER_ISP, nullptr, 0);
}

ResultCode PdVendorCommand::ExitIspMode(uint8_t slave) {
  if (slave == 0) return ISP_ERR_NOT_SUPPORT;
  return _SendFrame(Name("ExitIspMode"), slave, PD_CMD_EXIT_ISP, nullptr, 0);
}

ResultCode PdVendorCommand::Reset() {
  if (slaveAddress == 0) {
    return LOGGED("Reset", _SubCommand(kSubReset, 0, 0));
  }
  const uint8_t zero = 0;
  return _SendFrame(Name("Reset"), slaveAddress, PD_CMD_RESET, &zero, 1);
}

ResultCode PdVendorCommand::SetCheckStatusMode(uint8_t mode) {
  if (slaveAddress == 0) {
    return LOGGED("SetCheckStatusMode", _SubCommand(kSubCheckStatusMode, 0, mode));
  }
  return _SendFrame(Name("SetCheckStatusMode"), slaveAddress, PD_CMD_CHECK_STATUS_MODE, &mode, 1);
}

ResultCode PdVendorCommand::WriteFlashCmd(uint8_t opcode) {
  if (slaveAddress == 0) {
    return LOGGED("WriteFlashCmd", _SubCommand(kSubFlashCmd, opcode, 0));
  }
  return _SendFrame(Name("WriteFlashCmd"), slaveAddress, PD_CMD_FLASH_CMD, &opcode, 1);
}

ResultCode PdVendorCommand::ReadFlashCmd(uint8_t opcode, uint8_t dummyCount, uint8_t* buffer, uint16_t length) {
  if (slaveAddress == 0) {
    return LOGGED("ReadFlashCmd", _BillboardRead(kBbIn, Word(kSubReadFlashCmd, opcode), dummyCount, buffer, length));
  }
  // The frame carries the length in one byte.
  if (length > 0xFF) return I2C_ERR_NOT_SUPPORT;
  const uint8_t parameters[3] = {opcode, dummyCount, static_cast<uint8_t>(length)};
  return _Exchange(Name("ReadFlashCmd"), slaveAddress, PD_CMD_READ_FLASH_CMD, parameters, 3, buffer, length);
}

ResultCode PdVendorCommand::WaitFlashNotWIP(uint32_t timeoutMs) {
  for (uint32_t waited = 0; waited < timeoutMs; waited += kStatusPollMs) {
    uint8_t status = 0;
    if (ResultCode rc = ReadFlashCmd(kStatusReadOpcode, 0, &status, 1)) {
      LOG_FAILED(Name("WaitFlashNotWIP"), rc);
      return rc;
    }
    if ((status & kWriteInProgress) == 0) return ZQ_NO_ERR;
    Sleep(kStatusPollMs);
  }
  LOG_FAILED(Name("WaitFlashNotWIP"), ZQ_ERR_TIMEOUT);
  return ZQ_ERR_TIMEOUT;
}

ResultCode PdVendorCommand::GetBasicConfig(uint8_t config[6]) {
  if (direct) return ISP_ERR_NOT_SUPPORT;
  return LOGGED("GetBasicConfig", _HubTransfer(kVendorIn, 0, kHubBasicConfig, config, 6));
}

ResultCode PdVendorCommand::GetRunningInfo(uint8_t slave, uint8_t info[3]) {
  return _Exchange(Name("GetRunningInfo"), slave, PD_CMD_RUNNING_INFO, nullptr, 0, info, 3);
}

ResultCode PdVendorCommand::ReadFwVersion(uint8_t slave, uint8_t version[5]) {
  return _Exchange(Name("ReadFwVersion"), slave, PD_CMD_READ_FW_VERSION, nullptr, 0, version, 5);
}

ResultCode PdVendorCommand::GetFlashTableItem(FlashTableItem& part) {
  const Name name("GetFlashTableItem");
  const FlashTable* table = FlashTable::GetInstance();
  std::vector<FlashTable::ReadIdKey> keys;
  if (ResultCode rc = table->GetFlashIdList(keys)) {
    LOG_FAILED(name, rc);
    return rc;
  }
  // No key means no part: a record left empty would describe a flash of no size.
  ResultCode last = ISP_ERR_COMPARE_FLASH;
  for (const FlashTable::ReadIdKey& key : keys) {
    uint8_t answer[256] = {};
    const uint8_t form = key[2];
    if (ResultCode rc = ReadFlashCmd(key[0], form != 0 ? kIdDummyCount : 0, answer, key[1])) {
      LOG_FAILED(name, rc);
      return rc;
    }
    FlashTable::IdKey id = {answer[0], answer[1], answer[2]};
    if (form > 1) std::fill_n(id.begin(), std::min<size_t>(form - 1u, id.size()), 0);
    size_t index = 0;
    last = table->GetItemIndex(key, id, index);
    if (IsFailure(last)) continue;
    if (index >= table->ItemCount()) {
      LOG_FAILED(name, ZQ_ERR_INVALID_PARAM);
      return ZQ_ERR_INVALID_PARAM;
    }
    return table->GetItem(index, part);
  }
  LOG_FAILED(name, last);
  return last;
}

ResultCode PdVendorCommand::SetFlashParameters(uint8_t pageByte, uint8_t parameterByte, uint8_t writeMode) {
  if (slaveAddress == 0) {
    return LOGGED("SetFlashParameters", _SubCommand(kSubFlashParameters, writeMode, Word(pageByte, parameterByte)));
  }
  const uint8_t parameters[3] = {pageByte, parameterByte, writeMode};
  return _SendFrame(Name("SetFlashParameters"), slaveAddress, PD_CMD_FLASH_PARAMETERS, parameters, 3);
}

ResultCode PdVendorCommand::SetFlashAaiParameters(uint8_t first, uint8_t second) {
  if (slaveAddress == 0) {
    return LOGGED("SetFlashAaiParameters", _SubCommand(kSubAaiParameters, 0, Word(first, second)));
  }
  const uint8_t parameters[2] = {first, second};
  return _SendFrame(Name("SetFlashAaiParameters"), slaveAddress, PD_CMD_AAI_PARAMETERS, parameters, 2);
}

ResultCode PdVendorCommand::UpdateUnprotectKeys(const uint8_t keys[5]) {
  if (slaveAddress == 0) {
    if (ResultCode rc = SetUnprotectKey(keys[0], keys[1], keys[2])) return rc;
    return SetUnprotectKey2(keys[3], keys[4]);
  }
  return _SendFrame(Name("UpdateUnprotectKeys"), slaveAddress, PD_CMD_UNPROTECT_KEYS, keys, 5);
}

ResultCode PdVendorCommand::SetUnprotectKey(uint8_t selector, uint8_t first, uint8_t second) {
  return LOGGED("SetUnprotectKey", _SubCommand(kSubUnprotectKey, selector, Word(first, second)));
}

ResultCode PdVendorCommand::SetUnprotectKey2(uint8_t first, uint8_t second) {
  return LOGGED("SetUnprotectKey2", _SubCommand(kSubUnprotectKey2, 0, Word(first, second)));
}

ResultCode PdVendorCommand::SetFlashRwCmd(uint8_t readOpcode, uint8_t writeOpcode) {
  return LOGGED("SetFlashRwCmd", _SubCommand(kSubRwCmd, 0, Word(readOpcode, writeOpcode)));
}

ResultCode PdVendorCommand::WriteFlashStatus(uint8_t count, uint8_t value) {
  if (slaveAddress == 0) {
    return LOGGED("WriteFlashStatus", _SubCommand(kSubWriteStatus, count, 0));
  }
  const uint8_t parameters[2] = {count, value};
  return _SendFrame(Name("WriteFlashStatus"), slaveAddress, PD_CMD_WRITE_STATUS, parameters, 2);
}

ResultCode PdVendorCommand::EraseFlashData(const PdEraseStep& step) {
  const Name name("EraseFlashData");
  const uint64_t unitSize = EraseUnitSize(step.unit);
  if (unitSize == 0) {
    LOG_FAILED(name, ZQ_ERR_NOT_SUPPORT);
    return ZQ_ERR_NOT_SUPPORT;
  }
  const uint32_t number = static_cast<uint32_t>(step.address / unitSize);
  if (slaveAddress == 0) {
    if (ResultCode rc = SetEraseNumber(number)) return rc;
    return EraseFlash(step.opcode, step.unit);
  }
  // A PD in mask ROM with status1 below 2 gives no acknowledgement for an erase.
  const bool acknowledged = pdEntry.runState != 0 || pdEntry.status1 >= 2;
  const uint8_t parameters[5] = {step.opcode, step.unit, static_cast<uint8_t>(number >> 16),
                                 static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
  const uint8_t code = acknowledged ? PD_CMD_ERASE_ACKNOWLEDGED : PD_CMD_ERASE;
  if (ResultCode rc = _SendFrame(name, slaveAddress, code, parameters, 5)) return rc;
  if (!acknowledged) {
    Sleep(kUnacknowledgedEraseMs);
    return ZQ_NO_ERR;
  }
  ResultCode rc = WaitAlertPin(slaveAddress);
  if (!IsFailure(rc)) rc = ClearAlertStatus(slaveAddress);
  if (IsFailure(rc)) LOG_FAILED(name, rc);
  return rc;
}

ResultCode PdVendorCommand::SetEraseNumber(uint32_t number) {
  return LOGGED("SetEraseNumber",
                _SubCommand(kSubEraseNumber, static_cast<uint8_t>(number), static_cast<uint16_t>(number >> 8)));
}

ResultCode PdVendorCommand::EraseFlash(uint8_t opcode, uint8_t unit) {
  return LOGGED("EraseFlash", _SubCommand(kSubErase, opcode, unit));
}

ResultCode PdVendorCommand::ReadFlashData(uint8_t readOpcode, uint8_t writeMode, uint32_t address, uint8_t* buffer,
                                          uint16_t length) {
  if (slaveAddress == 0) {
    return writeMode == kPdWriteMode4ByteAddress ? ReadFlashDataX4(address, buffer, length)
                                                 : ReadFlashDataX3(address, buffer, length);
  }
  const Name name("ReadFlashData");
  if (length > kPdMaxReadChunk) {
    LOG_FAILED(name, I2C_ERR_NOT_SUPPORT);
    return I2C_ERR_NOT_SUPPORT;
  }
  uint8_t parameters[7] = {readOpcode, writeMode};
  PutAddress(parameters + 2, address);
  parameters[6] = static_cast<uint8_t>(length);
  return _Exchange(name, slaveAddress, PD_CMD_READ_FLASH, parameters, 7, buffer, length);
}

ResultCode PdVendorCommand::WriteFlashData(uint8_t writeOpcode, uint8_t writeMode, uint32_t address,
                                           const uint8_t* data, uint16_t length) {
  if (slaveAddress == 0) {
    return writeMode == kPdWriteMode4ByteAddress ? WriteFlashDataX4(address, data, length)
                                                 : WriteFlashDataX3(address, data, length);
  }
  const Name name("WriteFlashData");
  if (length > kPdMaxWriteChunk) {
    LOG_FAILED(name, I2C_ERR_NOT_SUPPORT);
    return I2C_ERR_NOT_SUPPORT;
  }
  uint8_t parameters[6 + kPdMaxWriteChunk] = {writeOpcode, writeMode};
  PutAddress(parameters + 2, address);
  if (length) std::memcpy(parameters + 6, data, length);
  if (ResultCode rc = _SendFrame(name, slaveAddress, PD_CMD_WRITE_FLASH, parameters, static_cast<uint8_t>(6 + length)))
    return rc;
  ResultCode rc = WaitAlertPin(slaveAddress);
  if (!IsFailure(rc)) rc = ClearAlertStatus(slaveAddress);
  if (IsFailure(rc)) LOG_FAILED(name, rc);
  return rc;
}

ResultCode PdVendorCommand::ReadFlashDataX3(uint32_t address, uint8_t* buffer, uint16_t length) {
  return LOGGED("ReadFlashDataX3", _BillboardRead(kBbIn, Word(kSubFlash3, static_cast<uint8_t>(address >> 16)),
                                                  static_cast<uint16_t>(address), buffer, length));
}

ResultCode PdVendorCommand::WriteFlashDataX3(uint32_t address, const uint8_t* data, uint16_t length) {
  return LOGGED("WriteFlashDataX3", _SubCommand(kSubFlash3, static_cast<uint8_t>(address >> 16),
                                                static_cast<uint16_t>(address), data, length));
}

ResultCode PdVendorCommand::ReadFlashDataX4(uint32_t address, uint8_t* buffer, uint16_t length) {
  return LOGGED("ReadFlashDataX4", _BillboardRead(kBbRead4, static_cast<uint16_t>(address >> 16),
                                                  static_cast<uint16_t>(address), buffer, length));
}

ResultCode PdVendorCommand::WriteFlashDataX4(uint32_t address, const uint8_t* data, uint16_t length) {
  return LOGGED("WriteFlashDataX4", _BillboardWrite(kBbWrite4, static_cast<uint16_t>(address >> 16),
                                                    static_cast<uint16_t>(address), data, length));
}

ResultCode PdVendorCommand::WriteCodesignData(uint8_t bank, const uint8_t* block, uint16_t length) {
  if (!direct || slaveAddress != 0) return ISP_ERR_NOT_SUPPORT;
  return LOGGED("WriteCodesignData", _SubCommand(kSubCodesignData, bank, 0, block, length));
}

ResultCode PdVendorCommand::VerifyCodesign(uint8_t bank, uint8_t& answer) {
  answer = 0;
  if (!direct || slaveAddress != 0) return ISP_ERR_NOT_SUPPORT;
  return LOGGED("VerifyCodesign", _BillboardRead(kBbIn, Word(kSubVerifyCodesign, bank), 0, &answer, 1));
}

ResultCode PdVendorCommand::VerifyCodesignMechanism() {
  if (!device) return DEV_ERR_NO_DEVICE;
  const ZqPdInfo* pd = device->pdInfo();
  if (!direct || pd == nullptr) return ISP_ERR_NOT_SUPPORT;
  if (slaveAddress != 0) return CS_ERR_AUTHORIZATION_FAILED;
  const auto& blocks = pd->decoded ? pd->stringsAsRead : pd->strings;
  const std::string_view staticText = BlockText(blocks[ZqPdInfo::STATIC], kStringBlockSize);
  const std::string_view firmwareText = BlockText(blocks[ZqPdInfo::FIRMWARE], kStringBlockSize);
  if (staticText.empty() || firmwareText.empty()) return CS_ERR_AUTHORIZATION_FAILED;
  const auto i =
      static_cast<uint8_t>(RandomInt(0, static_cast<int32_t>(std::min<size_t>(staticText.size(), 0x100) - 1)));
  const auto j =
      static_cast<uint8_t>(RandomInt(0, static_cast<int32_t>(std::min<size_t>(firmwareText.size(), 0x100) - 1)));
  const uint8_t challenge = PdCodesignChallenge(staticText, firmwareText, i, j);
  uint8_t answer = 0;
  if (ResultCode rc = _BillboardRead(kBbIn, Word(kSubCodesignChallenge, challenge), Word(i, j), &answer, 1);
      IsFailure(rc)) {
    DebugPrint(kLogError, "WinUsb_ControlTransfer ERROR! %#x\n", rc);
    return ISP_ERR_SEND_COMMAND;
  }
  return answer == kPdCodesignGenuine ? ZQ_NO_ERR : CS_ERR_AUTHORIZATION_FAILED;
}

}  // namespace zqi::zq8373

// The hub's I2C master: its slave address and bus speed in hub registers, and the hub requests
// a console may send.
#include <algorithm>
#include <iterator>

#include "device/chip_info.h"
#include "foundation/debug_print.h"
#include "foundation/log_failure.h"
#include "hub/zq_hub_ctrl.h"

namespace zqi {
namespace {

constexpr const char* kReadSlave = "zqi::ZqHubCtrl::_ReadSlaveAddress";
constexpr const char* kReadBaud = "zqi::ZqHubCtrl::_ReadBaudRate";
constexpr const char* kMapIdx = "zqi::ZqHubCtrl::_MappingBaudRateIdx";
constexpr const char* kMapValue = "zqi::ZqHubCtrl::_MappingBaudRateValue";
constexpr const char* kGetConfig = "zqi::ZqHubCtrl::GetI2cConfig";
constexpr const char* kSetConfig = "zqi::ZqHubCtrl::SetI2cConfig";
constexpr const char* kWriteSlave = "zqi::ZqHubCtrl::_WriteSlaveAddress";
constexpr const char* kWriteBaud = "zqi::ZqHubCtrl::_WriteBaudRate";

constexpr const char* kSpeedNames[] = {"100K Hz", "400K Hz", "1M Hz", "3M Hz"};
constexpr uint8_t kDividers[] = {0xF0, 0x3C, 0x18, 0x08};
constexpr uint8_t kSpeedCount = 4;
constexpr size_t kMasterByte = 13;  // of the vendor string block

bool HasMaster(const IspDeviceInfo& device) {
  const ZqHubInfo* hub = device.hubInfo();
  return hub && hub->vendor()[kMasterByte] != 0;
}

// The ZQ4796 below revision 30 keeps the speed index itself; the others a divider.
bool KeepsIndex(const ChipInfo& c) { return c.chipId == CHIP_ZQ4796 && c.chipVersion < 30; }

// The register of the slave address (`baud` false) or of the speed; 0 when the chip has none.
// Register 0 is no register: such chips are not supported.
uint32_t MasterRegister(const ChipInfo& c, bool baud) {
  switch (c.chipId) {
    case CHIP_ZQ4723:
      return c.chipVersion == 50 ? (baud ? 0x750 : 0x760) : 0;
    case 4:
      return 0x1400;
    case CHIP_ZQ4796:
      return baud ? (c.chipVersion < 30 ? 0x72C : 0x750) : 0x700;
    case CHIP_ZQ4797:
      return baud ? 0x750 : 0x700;
    case CHIP_ZQ4725:
      return baud ? 0xD30 : 0xD00;
    default:
      return 0;
  }
}

// Reads (`read` given) or writes a master register; failures logged under `function`.
ResultCode AccessRegister(HubVendorCommand& vendor, const ChipInfo& chip, bool baud, uint8_t* read, uint8_t value,
                          const char* function, int unsupportedLine, int failureLine) {
  const uint32_t reg = MasterRegister(chip, baud);
  if (reg == 0) {
    LogFailure(function, unsupportedLine, I2C_ERR_NOT_SUPPORT);
    return I2C_ERR_NOT_SUPPORT;
  }
  ResultCode rc = read ? vendor.ReadHubRegister(reg, *read) : vendor.WriteHubRegister(reg, value);
  if (rc) LogFailure(function, failureLine, rc);
  return rc;
}

const I2cCmdRow kCommands[] = {
    {0xC0, 0x72, 4, 0, 0, 0x3F, 0x3C, 0x04, 0x00, "72h (FUNC_READ)"},
    {0x40, 0x73, 4, 0, 0, 0x3F, 0x3C, 0x01, 0x00, "73h (FUNC_WRITE)"},
    {0xC0, 0xAE, 0, 0, 0, 0x3F, 0x33, 0x04, 0x00, "AEh (HW_I2C_MASTER) Read"},
    {0x40, 0xAE, 0, 0, 0, 0x3F, 0x33, 0x01, 0x00, "AEh (HW_I2C_MASTER) Write"},
};

}  // namespace

ResultCode ZqHubCtrl::_ReadSlaveAddress(const IspDeviceInfo& device, uint8_t& value) {
  return AccessRegister(*vendor_, *device.chip, false, &value, 0, kReadSlave, 281, 284);
}

ResultCode ZqHubCtrl::_ReadBaudRate(const IspDeviceInfo& device, uint8_t& value) {
  return AccessRegister(*vendor_, *device.chip, true, &value, 0, kReadBaud, 310, 312);
}

ResultCode ZqHubCtrl::_MappingBaudRateIdx(const IspDeviceInfo& device, uint8_t value, uint8_t& index) {
  if (KeepsIndex(*device.chip)) {
    if (value >= kSpeedCount) {
      DebugPrint(kLogError, "%s value(%#hhx) cannot mapping!\n", kMapIdx, value);
      return I2C_ERR_INVALID_PARAM;
    }
    index = value;
    return ZQ_NO_ERR;
  }
  const auto found = std::find(std::begin(kDividers), std::end(kDividers), value);
  if (found == std::end(kDividers)) {
    DebugPrint(kLogWarning, "%s value(%#hhx) cannot mapping!\n", kMapIdx, value);
    index = value;
    return I2C_ERR_INVALID_PARAM;
  }
  index = static_cast<uint8_t>(found - std::begin(kDividers));
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::GetI2cConfig(DevicePtr device, I2cConfig& config) {
  if (!device || !HasMaster(*device)) return ZQ_ERR_NOT_SUPPORT;
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  I2cConfig read;
  if (ResultCode rc = _ReadSlaveAddress(*device, read.slaveAddress)) return rc;
  uint8_t raw = 0;
  if (ResultCode rc = _ReadBaudRate(*device, raw)) return rc;
  const ChipInfo& c = *device->chip;
  ResultCode mapped = _MappingBaudRateIdx(*device, raw, read.speedIndex);
  if (mapped) {
    LogFailure(kReadBaud, 315, mapped);
    if (KeepsIndex(c)) return mapped;
  }
  read.fieldMask = KeepsIndex(c) ? 0x3F : 0x7F;
  read.speedCount = kSpeedCount;
  read.speedNames = kSpeedNames;
  read.optionA = 0;
  read.optionB = 1;
  config = read;  // an unnamed divider shows its raw value
  i2cConfig_ = read;
  if (mapped) i2cConfig_.speedIndex = 0xFF;  // the cache keeps only a speed it can name
  lastI2cDevice_ = device.get();
  return mapped;
}

ResultCode ZqHubCtrl::GetCmdList(DevicePtr, std::vector<I2cCmdRow>& rows) {
  rows.assign(std::begin(kCommands), std::end(kCommands));
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::_WriteSlaveAddress(const IspDeviceInfo& device, uint8_t value) {
  return AccessRegister(*vendor_, *device.chip, false, nullptr, value, kWriteSlave, 295, 297);
}

ResultCode ZqHubCtrl::_MappingBaudRateValue(const IspDeviceInfo& device, uint8_t index, uint8_t& value) {
  if (index < kSpeedCount) {
    value = KeepsIndex(*device.chip) ? index : kDividers[index];
    return ZQ_NO_ERR;
  }
  DebugPrint(kLogWarning, "%s value(%#hhx) cannot mapping!\n", kMapValue, index);
  // No divider names this speed: the register is marked unknown rather than set to a guess.
  value = 0xFF;
  return I2C_ERR_INVALID_PARAM;
}

ResultCode ZqHubCtrl::_WriteBaudRate(const IspDeviceInfo& device, uint8_t index) {
  uint8_t value = 0;
  if (ResultCode mapped = _MappingBaudRateValue(device, index, value)) {
    // Nothing is sent: an index no divider names would set the bus to an unknown speed.
    LogFailure(kWriteBaud, 327, mapped);
    return mapped;
  }
  return AccessRegister(*vendor_, *device.chip, true, nullptr, value, kWriteBaud, 329, 331);
}

ResultCode ZqHubCtrl::SetI2cConfig(DevicePtr device, const I2cConfig& config) {
  if (!device || !HasMaster(*device)) return ZQ_ERR_NOT_SUPPORT;
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  // The cache must describe this device before it decides what is sent.
  if (i2cConfig_.speedCount == 0 || !lastI2cDevice_ || lastI2cDevice_ != device.get()) {
    I2cConfig current;
    ResultCode rc = GetI2cConfig(device, current);
    if (rc && rc != I2C_ERR_INVALID_PARAM) {
      LogFailure(kSetConfig, __LINE__, rc);
      return rc;
    }
  }
  lastI2cDevice_ = device.get();
  const uint8_t mask = i2cConfig_.fieldMask;
  if ((mask & 0x01) && config.slaveAddress != i2cConfig_.slaveAddress) {
    if (ResultCode rc = _WriteSlaveAddress(*device, config.slaveAddress)) return rc;
    i2cConfig_.slaveAddress = config.slaveAddress;
  }
  if ((mask & 0x02) && config.speedIndex != i2cConfig_.speedIndex) {
    ResultCode rc = _WriteBaudRate(*device, config.speedIndex);
    i2cConfig_.speedIndex = rc == ZQ_NO_ERR ? config.speedIndex : 0xFF;
    if (rc) return rc;
  }
  if (mask & 0x10) i2cConfig_.optionA = config.optionA;
  if (mask & 0x20) i2cConfig_.optionB = config.optionB;
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::SendCmd(DevicePtr device, I2cCommand& command) {
  if (!device || !HasMaster(*device)) return ZQ_ERR_NOT_SUPPORT;
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  return vendor_->SendVendorRequest(command.requestType, command.command, command.value, command.index, command.data,
                                    command.length);
}

}  // namespace zqi

// The Realtek scaler's debug console: single update steps and monitor queries by command byte,
// and a raw relay of the hub's I2C requests.
#include <cstring>
#include <functional>
#include <string>

#include "device/hub_vendor_command.h"
#include "scaler/realtek/realtek_scaler_ctrl.h"

namespace zqi {

namespace {
constexpr I2cCmdRow Row(uint8_t command, uint16_t length, uint8_t shown, uint8_t edit, uint8_t format, uint8_t heading,
                        const char* name) {
  return I2cCmdRow{0, command, 0, 0, length, shown, edit, format, heading, name};
}
}  // namespace

const std::array<I2cCmdRow, kRealtekScalerCommandCount> RealtekScalerCommandTable = {
    Row(0x0C, 6, 0x30, 0x00, 0x14, 0, "Read Panel Type"),
    Row(0x0D, 32, 0x30, 0x30, 0x14, 0, "Read Package Version"),
    Row(0x0E, 8, 0x30, 0x30, 0x14, 0, "Read Package Date"),
    Row(0x0F, 14, 0x30, 0x30, 0x14, 0, "Read Part Number"),
    Row(0xFF, 0, 0x00, 0x00, 0x00, 1, "----CodeSign----"),
    Row(0x10, 32, 0x30, 0x30, 0x14, 0, "Read Model Name"),
    Row(0x11, 4, 0x30, 0x00, 0x0C, 0, "Read Combination ID"),
    Row(0x12, 32, 0x30, 0x30, 0x14, 0, "Read Serial Number"),
    Row(0x13, 32, 0x30, 0x30, 0x14, 0, "Read FW Packet Version"),
    Row(0x14, 32, 0x30, 0x30, 0x14, 0, "Read MNT FW Packet Version"),
    Row(0x15, 0, 0x00, 0x00, 0x00, 0, "Enter Hub ISP Mode"),
    Row(0x16, 0, 0x00, 0x00, 0x00, 0, "Differ Bank Before Isp"),
    Row(0x17, 0, 0x00, 0x00, 0x00, 0, "Differ Bank After Isp"),
    Row(0xFF, 0, 0x00, 0x00, 0x00, 1, "----ISP----"),
    Row(0x00, 0, 0x00, 0x00, 0x00, 0, "Enter ISP Mode"),
    Row(0x01, 0, 0x00, 0x00, 0x00, 0, "Set Default Value"),
    Row(0x02, 3, 0x30, 0x00, 0x04, 0, "Detect Flash Type"),
    Row(0x03, 0, 0x00, 0x00, 0x00, 0, "Disable Flash HW WP"),
    Row(0x04, 0, 0x00, 0x00, 0x00, 0, "Disable Flash SW WP"),
    Row(0x05, 0, 0x08, 0x08, 0x00, 0, "Bank Erase"),
    Row(0x06, 0, 0x0C, 0x0C, 0x00, 0, "Sector Erase"),
    Row(0x07, 8, 0x30, 0x00, 0x03, 0, "Read CRC"),
    Row(0x08, 0, 0x00, 0x00, 0x00, 0, "Reset"),
    Row(0x0A, 0, 0x3F, 0x3F, 0x04, 0, "Read Flash data"),
    Row(0x0B, 5, 0x30, 0x00, 0x04, 0, "Read Fw Version"),
};

ResultCode RealtekScalerCtrl::GetI2cConfig(DevicePtr, I2cConfig& config) {
  config.fieldMask = 4;
  config.slaveAddress = kRtkIspSlave;
  i2cConfig_ = config;
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::GetCmdList(DevicePtr, std::vector<I2cCmdRow>& rows) {
  rows.assign(RealtekScalerCommandTable.begin(), RealtekScalerCommandTable.end());
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::SendCmd(DevicePtr device, I2cCommand& command) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  uint8_t* const buffer = command.data;
  const size_t size = buffer ? command.capacity : 0;
  // The text queries: room for wLength bytes, the text copied when it fits (with its zero when
  // `terminated`), the query's own code otherwise.
  auto text = [&](const std::function<ResultCode(std::string&)>& query, bool terminated) -> ResultCode {
    if (size == 0 || size < command.length) return ZQ_ERR_INVALID_PARAM;
    std::string value;
    const ResultCode rc = query(value);
    command.resultLength = static_cast<uint16_t>(value.size());
    if (value.size() + (terminated ? 1 : 0) > size) return ZQ_ERR_INVALID_PARAM;
    std::memcpy(buffer, value.data(), value.size());
    if (terminated) buffer[value.size()] = 0;
    return rc;
  };
  auto query = [&](ResultCode (RealtekScalerCtrl::*get)(DevicePtr, std::string&)) {
    return [this, &device, get](std::string& value) { return (this->*get)(device, value); };
  };
  switch (command.command) {
    case 0x00:
      return _EnterIspMode();
    case 0x01:
      return _SetDefaultValue();
    case 0x02: {
      if (size < 3) return ZQ_ERR_INVALID_PARAM;
      command.resultLength = 3;
      uint8_t id[3] = {};
      const ResultCode rc = _AcquireFlashId(id);
      std::memcpy(buffer, id, sizeof id);
      return rc;
    }
    case 0x03:
      return _DisableFlashHardwareWriteProtection();
    case 0x04: {
      uint8_t id[3] = {};
      if (ResultCode rc = _AcquireFlashId(id)) return rc;
      return _SwitchFlashSoftwareWriteProtection(id, false);
    }
    case 0x05:
      return _EraseFlashBlock(static_cast<uint8_t>(command.index >> 8));
    case 0x06:
      return _EraseFlashSector(static_cast<uint8_t>(command.index >> 8), static_cast<uint8_t>(command.index));
    case 0x07: {
      if (size < 8) return ZQ_ERR_INVALID_PARAM;
      command.resultLength = 1;
      uint32_t end = 0, start = 0;
      std::memcpy(&end, buffer, 4);
      std::memcpy(&start, buffer + 4, 4);
      uint8_t crc = 0;
      const ResultCode rc = _ReadHwCrc(start, end, crc);
      buffer[0] = crc;
      return rc;
    }
    case 0x08:
      return _ResetMcu();
    case 0x0A:
      if (size == 0 || size < command.length) return ZQ_ERR_INVALID_PARAM;
      command.resultLength = command.length;
      return _ReadFlashData(uint32_t{command.value} << 16 | command.index, buffer, command.length);
    case 0x0B:
      if (size < layout_.FwVersionLength) return ZQ_ERR_INVALID_PARAM;
      command.resultLength = layout_.FwVersionLength;
      return _ReadFlashData(layout_.FwUserCodeAddress + layout_.FwVersionAddress, buffer, layout_.FwVersionLength);
    case 0x0C:
      return text(query(&RealtekScalerCtrl::GetPanelType), false);
    case 0x0D:
      return text(query(&RealtekScalerCtrl::GetPackageVersion), false);
    case 0x0E:
      return text(query(&RealtekScalerCtrl::GetPackageDate), false);
    case 0x0F:
      return text(query(&RealtekScalerCtrl::GetPartNumber), false);
    case 0x10:
      return text(query(&RealtekScalerCtrl::GetModelName), true);
    case 0x12:
      return text(query(&RealtekScalerCtrl::GetSerialNumber), true);
    case 0x11: {
      if (size < 4) return ZQ_ERR_INVALID_PARAM;
      command.resultLength = 4;
      uint32_t id = 0;
      const ResultCode rc = GetCombinationID(device, id);
      std::memcpy(buffer, &id, 4);
      return rc;
    }
    case 0x13:
      // The console's packet version is the package version of the vendor command.
      return text(query(&RealtekScalerCtrl::GetPackageVersion), true);
    case 0x14:
      return text(
          [&](std::string& value) {
            uint32_t version = 0;
            return GetMntFwPacketVersion(device, version, value);
          },
          true);
    case 0x15:
      return vendor_->EnterIspMode(0);
    case 0x16:
      return _NewDifferBank_BeforeIsp();
    case 0x17:
      return _NewDifferBankAfterIsp_V2();
    case 0xAA:
    case 0xAB:
      // The relay moves wLength bytes through the caller's buffer.
      if (size < command.length) return ZQ_ERR_INVALID_PARAM;
      return vendor_->SendVendorRequest(command.requestType, command.command, command.value, command.index, buffer,
                                        command.length);
    default:
      return ZQ_ERR_INVALID_PARAM;
  }
}

}  // namespace zqi

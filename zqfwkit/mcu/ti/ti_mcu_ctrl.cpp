#include "mcu/ti/ti_mcu_ctrl.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "device/hub_vendor_command.h"
#include "engine/device_agent.h"
#include "foundation/crc.h"
#include "foundation/debug_print.h"
#include "foundation/log_failure.h"
#include "foundation/text.h"

namespace zqi {

namespace {

constexpr uint8_t kWriteRequest = 0xC4;
constexpr uint8_t kReadRequest = 0xC3;
constexpr uint32_t kPollReadings = 200;
constexpr DWORD kPollIntervalMs = 10;
constexpr uint32_t kAnswerSize = 16;
constexpr uint32_t kChunk = 16;
// The shortest file that holds the version bytes, as the images have always been checked.
constexpr uint64_t kMinBinFileSize = 0x3BFF;
constexpr uint32_t kIfbdFirstPart = 0x3C00;
constexpr uint32_t kIfbdFirstAddress = 0x4400;
constexpr uint32_t kIfbdSecondAddress = 0x10000;
constexpr uint32_t kFanAddress = 0x8000;

uint32_t LittleU32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

uint8_t TargetAddress(uint32_t index) { return index == 0 ? kTiIfbdAddress : kTiFanAddress; }

constexpr I2cCmdRow Row(uint8_t command, uint16_t length, uint8_t heading, const char* name) {
  return I2cCmdRow{0, command, 0, 0, length, 0, 0, 0, heading, name};
}

}  // namespace

const std::array<I2cCmdRow, kTiMcuCommandCount> TiMcuCommandTable = {
    Row(0x00, 0, 0, "FunctionalControl(Low)"),
    Row(0x01, 0, 0, "FunctionalControl(High)"),
    Row(0xFF, 0, 1, "--------"),
    Row(0x02, 4, 0, "GetFwVersion(IFBD)"),
    Row(0x03, 4, 0, "GetFwVersion(FAN)"),
    Row(0x04, 10, 0, "GetHwRevision"),
    Row(0x05, 4, 0, "GetCombinationID"),
    Row(0x06, 4, 0, "GetRegionID"),
    Row(0x07, 4, 0, "GetMntFwPacketVersion"),
    Row(0x08, 10, 0, "GetSerialNumber"),
};

uint16_t TiMcuCrc16(std::span<const uint8_t> data) {
  return Crc16(data, 0x1021, 0xFFFF);  // CRC-16/CCITT-FALSE
}

std::vector<uint8_t> MakeTiMcuPacket(uint8_t command, std::span<const uint8_t> payload) {
  if (payload.size() > 250) return {};
  std::vector<uint8_t> packet{0x80, static_cast<uint8_t>(payload.size() + 1), command};
  packet.insert(packet.end(), payload.begin(), payload.end());
  const uint16_t crc = TiMcuCrc16(std::span<const uint8_t>(packet).subspan(2));
  packet.push_back(static_cast<uint8_t>(crc));
  packet.push_back(static_cast<uint8_t>(crc >> 8));
  return packet;
}

TiMcuCtrl::TiMcuCtrl() : vendor_(std::make_shared<HubVendorCommand>()) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::TiMcuCtrl::TiMcuCtrl");
}

TiMcuCtrl::~TiMcuCtrl() {
  vendor_.reset();
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::TiMcuCtrl::~TiMcuCtrl");
}

ResultCode TiMcuCtrl::_WriteCmd(uint8_t address, uint8_t command, const uint8_t* packet, uint32_t length) {
  return vendor_->SendVendorRequest(kVendorOut, kWriteRequest, static_cast<uint16_t>(address | command << 8), 0,
                                    const_cast<uint8_t*>(packet), length);
}

ResultCode TiMcuCtrl::_ReadCmd(uint8_t address, uint8_t command, uint8_t* buffer, uint32_t length) {
  return vendor_->SendVendorRequest(kVendorIn, kReadRequest, static_cast<uint16_t>(address | command << 8), 0, buffer,
                                    length);
}

ResultCode TiMcuCtrl::__SetFwData(uint8_t address, const uint8_t* packet, uint32_t length) {
  static constexpr const char* kName = "zqi::TiMcuCtrl::__SetFwData";
  if (packet == nullptr || length < 5) return ZQ_ERR_INVALID_PARAM;
  const uint8_t command = packet[2];
  ZQ_TRY(kName, _WriteCmd(address, command, packet, length));
  for (uint32_t reading = 1;; ++reading) {
    uint8_t status = 0xFF;
    ZQ_TRY(kName, _ReadCmd(address | 1, command, &status, 1));
    if (status == 0) return ZQ_NO_ERR;
    if (reading == kPollReadings) break;
    Sleep(kPollIntervalMs);
  }
  LogFailure(kName, __LINE__, I2C_ERR_QUERY_TIMEOUT);
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode TiMcuCtrl::__GetFwData(uint8_t address, const uint8_t* packet, uint8_t* out, uint32_t count) {
  static constexpr const char* kName = "zqi::TiMcuCtrl::__GetFwData";
  // The answer holds 15 data bytes after its status.
  if (packet == nullptr || out == nullptr || count >= kAnswerSize) return ZQ_ERR_INVALID_PARAM;
  const uint8_t command = packet[2];
  ZQ_TRY(kName, _WriteCmd(address, command, packet, 5));
  for (uint32_t reading = 1;; ++reading) {
    uint8_t answer[kAnswerSize];
    std::memset(answer, 0xFF, sizeof(answer));
    ZQ_TRY(kName, _ReadCmd(address | 1, command, answer, kAnswerSize));
    if (answer[0] == 0) {
      std::memcpy(out, answer + 1, count);
      return ZQ_NO_ERR;
    }
    if (reading == kPollReadings) break;
    Sleep(kPollIntervalMs);
  }
  LogFailure(kName, __LINE__, I2C_ERR_QUERY_TIMEOUT);
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode TiMcuCtrl::_Query(uint8_t address, uint8_t command, uint8_t* out, uint32_t count) {
  const std::vector<uint8_t> packet = MakeTiMcuPacket(command);
  return __GetFwData(address, packet.data(), out, count);
}

ResultCode TiMcuCtrl::_QueryU32(uint8_t address, uint8_t command, uint32_t& value) {
  uint8_t bytes[4] = {};
  const ResultCode rc = _Query(address, command, bytes, sizeof(bytes));
  if (rc == ZQ_NO_ERR) value = LittleU32(bytes);
  return rc;
}

ResultCode TiMcuCtrl::_SetU32(uint8_t command, uint32_t value) {
  const uint8_t payload[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  const std::vector<uint8_t> packet = MakeTiMcuPacket(command, payload);
  return __SetFwData(kTiIfbdAddress, packet.data(), static_cast<uint32_t>(packet.size()));
}

ResultCode TiMcuCtrl::_GetMcuSelfVersion(uint8_t address, uint32_t& version) {
  return _QueryU32(address, TI_MCU_VERSION, version);
}

ResultCode TiMcuCtrl::_Jump2Boot(uint8_t address) {
  const std::vector<uint8_t> packet = MakeTiMcuPacket(TI_MCU_START_BOOT);
  return _WriteCmd(address, TI_MCU_START_BOOT, packet.data(), static_cast<uint32_t>(packet.size()));
}

ResultCode TiMcuCtrl::_Jump2APP(uint8_t address) {
  const std::vector<uint8_t> packet = MakeTiMcuPacket(TI_MCU_START_APP);
  return _WriteCmd(address, TI_MCU_START_APP, packet.data(), static_cast<uint32_t>(packet.size()));
}

ResultCode TiMcuCtrl::_EraseArea(uint8_t address) {
  // The erase answers with the same status byte a write does.
  const std::vector<uint8_t> packet = MakeTiMcuPacket(TI_MCU_ERASE);
  return __SetFwData(address, packet.data(), static_cast<uint32_t>(packet.size()));
}

ResultCode TiMcuCtrl::_WriteArea(const FwImage& image, uint64_t source, uint32_t flash, uint64_t size,
                                 uint8_t address) {
  for (uint64_t done = 0; done < size;) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(kChunk, size - done));
    const uint32_t at = flash + static_cast<uint32_t>(done);
    uint8_t payload[3 + kChunk] = {static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8),
                                   static_cast<uint8_t>(at >> 16)};
    std::memcpy(payload + 3, image.data.data() + source + done, chunk);
    const std::vector<uint8_t> packet = MakeTiMcuPacket(TI_MCU_WRITE, std::span<const uint8_t>(payload, 3 + chunk));
    const ResultCode rc = __SetFwData(address, packet.data(), static_cast<uint32_t>(packet.size()));
    if (rc != ZQ_NO_ERR) {
      PrintMessage(kLogError | kLogConsole, "Write failed at (0x%X)", at);
      return rc;
    }
    done += chunk;
    ReportProgress(done, size, "Write data", kStageOther);
  }
  return ZQ_NO_ERR;
}

ResultCode TiMcuCtrl::GetBinFwVersion(DevicePtr, const FwItem&, const std::filesystem::path& path, uint32_t& version) {
  static constexpr const char* kName = "zqi::TiMcuCtrl::GetBinFwVersion";
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) {
    PrintMessage(kLogError, "%s Unable to open file[%s]!", kName, WideToUtf8(PathToWide(path)).c_str());
    return ZQ_ERR_OPEN_FILE;
  }
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) < kMinBinFileSize) {
    LogFailure(kName, __LINE__, FW_ERR_FILE_SIZE);
    return FW_ERR_FILE_SIZE;
  }
  uint8_t bytes[4] = {};
  in.seekg(8);
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof(bytes))) {
    LogFailure(kName, __LINE__, ZQ_ERR_OPEN_FILE);
    return ZQ_ERR_OPEN_FILE;
  }
  version = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  return ZQ_NO_ERR;
}

ResultCode TiMcuCtrl::GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) {
  static constexpr const char* kName = "zqi::TiMcuCtrl::GetFwVersion";
  ZQ_TRY(kName, vendor_->SetDevice(device));
  uint32_t fan = 0;
  const ResultCode fanCode = _GetMcuSelfVersion(kTiFanAddress, fan);
  if (fanCode == ZQ_NO_ERR) {
    device->SetFwVersion({item.kind, item.vendor, 1, fan});
  } else {
    LogFailure(kName, __LINE__, fanCode);
  }
  // The FAN's own key gets the FAN's answer, not the IFBD's.
  if (item.index != 0) {
    if (fanCode == ZQ_NO_ERR) version = fan;
    return fanCode;
  }
  ZQ_TRY(kName, _GetMcuSelfVersion(kTiIfbdAddress, version));
  return ZQ_NO_ERR;
}

ResultCode TiMcuCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) {
  static constexpr const char* kName = "zqi::TiMcuCtrl::Isp";
  ZQ_TRY(kName, vendor_->SetDevice(device));
  if (!image || image->regions.empty() || image->regions[0].item.kind != FW_KIND_MCU) {
    LogFailure(kName, __LINE__, FW_ERR_FILE_FORMAT);
    return FW_ERR_FILE_FORMAT;
  }
  const FwRegion region = image->regions[0];
  const bool ifbd = region.item.index == 0;
  const uint8_t address = TargetAddress(region.item.index);
  // A region that the loaded data does not hold is as wrong as one of another size.
  if (region.size != (ifbd ? kTiIfbdImageSize : kTiFanImageSize) || region.offset > image->data.size() ||
      image->data.size() - region.offset < region.size) {
    LogFailure(kName, __LINE__, FW_ERR_FILE_SIZE);
    return FW_ERR_FILE_SIZE;
  }

  if (updateType != UPDATE_TYPE_SECOND_PASS) {
    ZQ_TRY(kName, _Jump2Boot(address));
    Sleep(200);
    Sleep(1000);
    // The IFBD comes back in its boot loader once the device is open again.
    if (ifbd) return ISP_MSG_NEED_UPDATE_AGAIN;
  }

  ZQ_TRY(kName, _EraseArea(address));
  Sleep(1000);
  ResetProgress();
  if (ifbd) {
    ZQ_TRY(kName, _WriteArea(*image, region.offset, kIfbdFirstAddress, kIfbdFirstPart, address));
    ZQ_TRY(kName, _WriteArea(*image, region.offset + kIfbdFirstPart, kIfbdSecondAddress, region.size - kIfbdFirstPart,
                             address));
  } else {
    ZQ_TRY(kName, _WriteArea(*image, region.offset, kFanAddress, region.size, address));
  }
  Sleep(1000);
  ZQ_TRY(kName, _Jump2APP(address));
  Sleep(200);
  Sleep(1000);
  return ZQ_NO_ERR;
}

ResultCode TiMcuCtrl::_QueryText(DevicePtr device, uint8_t command, const char* name, std::string& text) {
  ZQ_TRY(name, vendor_->SetDevice(device));
  uint8_t bytes[10] = {};
  ZQ_TRY(name, _Query(kTiIfbdAddress, command, bytes, sizeof(bytes)));
  text.assign(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  return ZQ_NO_ERR;
}

ResultCode TiMcuCtrl::GetModelName(DevicePtr device, std::string& name) {
  return _QueryText(device, TI_MCU_MODEL_NAME, "zqi::TiMcuCtrl::GetModelName", name);
}

ResultCode TiMcuCtrl::GetSerialNumber(DevicePtr device, std::string& serial) {
  return _QueryText(device, TI_MCU_SERIAL_NUMBER, "zqi::TiMcuCtrl::GetSerialNumber", serial);
}

ResultCode TiMcuCtrl::GetHwRevision(DevicePtr device, std::array<uint8_t, 10>& revision) {
  static constexpr const char* kName = "zqi::TiMcuCtrl::GetHwRevision";
  ZQ_TRY(kName, vendor_->SetDevice(device));
  ZQ_TRY(kName, _Query(kTiIfbdAddress, TI_MCU_HW_REVISION, revision.data(), static_cast<uint32_t>(revision.size())));
  return ZQ_NO_ERR;
}

ResultCode TiMcuCtrl::_GetIfbdU32(DevicePtr device, const char* name, uint8_t command, uint32_t& value) {
  ZQ_TRY(name, vendor_->SetDevice(device));
  ZQ_TRY(name, _QueryU32(kTiIfbdAddress, command, value));
  return ZQ_NO_ERR;
}

ResultCode TiMcuCtrl::_SetIfbdU32(DevicePtr device, const char* name, uint8_t command, uint32_t value) {
  ZQ_TRY(name, vendor_->SetDevice(device));
  ZQ_TRY(name, _SetU32(command, value));
  return ZQ_NO_ERR;
}

ResultCode TiMcuCtrl::GetCombinationID(DevicePtr device, uint32_t& id) {
  return _GetIfbdU32(device, "zqi::TiMcuCtrl::GetCombinationID", TI_MCU_COMBINATION_ID, id);
}

ResultCode TiMcuCtrl::GetRegionID(DevicePtr device, uint32_t& id) {
  return _GetIfbdU32(device, "zqi::TiMcuCtrl::GetRegionID", TI_MCU_REGION_ID, id);
}

ResultCode TiMcuCtrl::SetCombinationID(DevicePtr device, uint32_t id) {
  return _SetIfbdU32(device, "zqi::TiMcuCtrl::SetCombinationID", TI_MCU_SET_COMBINATION_ID, id);
}

ResultCode TiMcuCtrl::GetMntFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text) {
  static constexpr const char* kName = "zqi::TiMcuCtrl::GetMntFwPacketVersion";
  ZQ_TRY(kName, vendor_->SetDevice(device));
  uint8_t b[4] = {};
  ZQ_TRY(kName, _Query(kTiIfbdAddress, TI_MCU_MNT_PACKET_VERSION, b, sizeof(b)));
  version = LittleU32(b);
  char buffer[20];
  std::snprintf(buffer, sizeof(buffer), "%u.%u.%u.%u", b[3], b[2], b[1], b[0]);
  text = buffer;
  return ZQ_NO_ERR;
}

ResultCode TiMcuCtrl::SetMntFwPacketVersion(DevicePtr device, uint32_t version) {
  return _SetIfbdU32(device, "zqi::TiMcuCtrl::SetMntFwPacketVersion", TI_MCU_SET_MNT_PACKET_VERSION, version);
}

ResultCode TiMcuCtrl::GetI2cConfig(DevicePtr, I2cConfig& config) {
  config.fieldMask = 12;
  i2cConfig_ = config;
  return ZQ_NO_ERR;
}

ResultCode TiMcuCtrl::GetCmdList(DevicePtr, std::vector<I2cCmdRow>& rows) {
  rows.assign(TiMcuCommandTable.begin(), TiMcuCommandTable.end());
  return ZQ_NO_ERR;
}

ResultCode TiMcuCtrl::SendCmd(DevicePtr device, I2cCommand& command) {
  static constexpr const char* kName = "zqi::TiMcuCtrl::SendCmd";
  const auto row = std::find_if(TiMcuCommandTable.begin(), TiMcuCommandTable.end(),
                                [&](const I2cCmdRow& r) { return r.command == command.command && r.heading == 0; });
  if (command.command > 8 || row == TiMcuCommandTable.end()) return ZQ_ERR_INVALID_PARAM;
  if (row->length != 0 && (command.data == nullptr || command.capacity < row->length)) return ZQ_ERR_INVALID_PARAM;
  ZQ_TRY(kName, vendor_->SetDevice(device));

  auto u32 = [&](ResultCode rc, uint32_t value) {
    if (rc != ZQ_NO_ERR) return rc;
    std::memcpy(command.data, &value, 4);
    command.resultLength = 4;
    return ZQ_NO_ERR;
  };
  auto bytes = [&](ResultCode rc, const void* value, uint16_t size) {
    if (rc != ZQ_NO_ERR) return rc;
    std::memcpy(command.data, value, size);
    command.resultLength = size;
    return ZQ_NO_ERR;
  };
  uint32_t value = 0;
  switch (command.command) {
    case 0x00:
    case 0x01:
      return vendor_->SetTiFunctionalControl(command.command);
    case 0x02:
    case 0x03: {
      FwItem key{FW_KIND_MCU, FW_VENDOR_TI, command.command == 0x02 ? 0u : 1u, kFwVersionUnknown};
      const ResultCode rc = GetFwVersion(device, key, value);
      return u32(rc, value);
    }
    case 0x04: {
      std::array<uint8_t, 10> revision{};
      const ResultCode rc = GetHwRevision(device, revision);
      return bytes(rc, revision.data(), 10);
    }
    case 0x05: {
      const ResultCode rc = GetCombinationID(device, value);
      return u32(rc, value);
    }
    case 0x06: {
      const ResultCode rc = GetRegionID(device, value);
      return u32(rc, value);
    }
    case 0x07: {
      std::string text;
      const ResultCode rc = GetMntFwPacketVersion(device, value, text);
      return u32(rc, value);
    }
    default: {
      std::string serial;
      const ResultCode rc = GetSerialNumber(device, serial);
      return bytes(rc, serial.data(), static_cast<uint16_t>(serial.size()));
    }
  }
}

}  // namespace zqi

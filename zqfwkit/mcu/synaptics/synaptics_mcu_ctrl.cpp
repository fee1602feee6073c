#include "mcu/synaptics/synaptics_mcu_ctrl.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "device/hub_vendor_command.h"
#include "engine/device_agent.h"
#include "foundation/crc.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/text.h"

namespace zqi {

namespace {

constexpr uint8_t kRegisterRequest = 0xC6;
constexpr uint8_t kRcCommand = 0x80;
constexpr uint8_t kRcOffset = 0x84;
constexpr uint8_t kRcLength = 0x88;
constexpr uint8_t kRcData = 0x90;
constexpr uint8_t kRcTrigger = 0x1C;
constexpr uint8_t kVersionRegister = 0x30;
constexpr uint8_t kLowPowerRegister = 0x03;
constexpr uint8_t kResetRegister = 0x00;
constexpr uint8_t kBurstWithData = 0x04;
constexpr uint8_t kBurstWithoutData = 0x05;
constexpr uint32_t kTriggerWord = 0xF2;
constexpr uint32_t kBusyBit = 0x800000;
constexpr uint32_t kWaitReadings = 100;
constexpr DWORD kWaitIntervalMs = 50;
constexpr uint32_t kChunk = 32;
constexpr uint32_t kEraseBlock = 0x10000;
constexpr uint32_t kVersionOffset = 0x4000;

enum RcCode : uint8_t {
  RC_ENABLE = 0x01,
  RC_DISABLE = 0x02,
  RC_ERASE = 0x14,
  RC_CRC16 = 0x17,
  RC_ACTIVATE = 0x18,
  RC_WRITE = 0x20,
  RC_READ = 0x30,
};

constexpr const char* kErrorTexts[] = {
    "There is no error",
    "Invalid argument",
    "Unsupported command",
    "Unknown error",
    "The remote interface is in disabled state",
    "Configure sign failed",
    "F/W sign failed",
    "Rollback failed",
};

void PutU32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t LittleU32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

constexpr I2cCmdRow Row(uint8_t type, uint8_t command, uint16_t value, uint16_t length, uint8_t shown, uint8_t edit,
                        uint8_t format, uint8_t heading, const char* name) {
  return I2cCmdRow{type, command, value, 0, length, shown, edit, format, heading, name};
}

bool IsLowPowerDock(const IspDeviceInfo& device) {
  return device.projectPart1 == "HVR" && device.projectPart2 == "DL7400";
}

}  // namespace

const std::array<I2cCmdRow, kSynapticsCommandCount> SynapticsCommandTable = {
    Row(0xC0, 0xC6, 0x3000, 4, 0x32, 0x00, 0x04, 0x00, "FW version"),
    Row(0xC0, 0xC6, 0x2C00, 4, 0x32, 0x00, 0x04, 0x00, "Bootloader status"),
    Row(0x40, 0xC6, 0x0000, 0, 0x32, 0x00, 0x00, 0x00, "HW reset"),
    Row(0x00, 0xFF, 0, 0, 0x00, 0x00, 0x00, 0x01, "--------"),
    Row(0x00, 0x00, 0, 0, 0x00, 0x00, 0x00, 0x00, "Enable Remote Control"),
    Row(0x00, 0x01, 0, 0, 0x00, 0x00, 0x00, 0x00, "Disable Remote Control"),
    Row(0x00, 0x02, 0, 4, 0x30, 0x00, 0x07, 0x00, "Get CRC16 checksum"),
};

uint16_t SynapticsCrc16(std::span<const uint8_t> data) {
  return Crc16(data, 0x8005, 0);  // CRC-16/UMTS
}

uint32_t SynapticsChipVersion(const uint8_t bytes[4]) {
  return static_cast<uint32_t>(bytes[1]) << 16 | static_cast<uint32_t>(bytes[0]) << 8 | bytes[2];
}

SynapticsMcuCtrl::SynapticsMcuCtrl() : vendor_(std::make_shared<HubVendorCommand>()) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::SynapticsMcuCtrl::SynapticsMcuCtrl");
  const HubIniSetting& settings = HubIniSetting::GetInstance();
  slaveAddress_ = static_cast<uint8_t>(settings.GetHex("MCU", "SlaveAddr", kSynapticsDefaultAddress));
  // The MCU compares exactly five bytes; anything else keeps the default.
  const std::string enable = GetIniText(settings.Section("MCU"), "RcEnableString", enableString_);
  if (enable.size() == 5) enableString_ = enable;
  stages_.weighted = 1;
  stages_.total = 100;
  stages_.start[kStageErase] = 0;
  stages_.weight[kStageErase] = 20;
  stages_.start[kStageBlankCheck] = 20;
  stages_.weight[kStageBlankCheck] = 5;
  stages_.start[kStageProgram] = 25;
  stages_.weight[kStageProgram] = 60;
  stages_.start[kStageVerify] = 85;
  stages_.weight[kStageVerify] = 15;
}

SynapticsMcuCtrl::~SynapticsMcuCtrl() {
  vendor_.reset();
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::SynapticsMcuCtrl::~SynapticsMcuCtrl");
}

ResultCode SynapticsMcuCtrl::_WriteRegister(uint8_t reg, uint8_t* data, uint16_t length, uint16_t index) {
  return vendor_->SendVendorRequest(kVendorOut, kRegisterRequest, static_cast<uint16_t>(slaveAddress_ | reg << 8),
                                    index, data, length);
}

ResultCode SynapticsMcuCtrl::_ReadRegister(uint8_t reg, uint8_t* data, uint16_t length) {
  return vendor_->SendVendorRequest(kVendorIn, kRegisterRequest, static_cast<uint16_t>(slaveAddress_ | reg << 8), 0,
                                    data, length);
}

ResultCode SynapticsMcuCtrl::_WriteU32(uint8_t reg, uint32_t value) {
  uint8_t b[4];
  PutU32(b, value);
  return _WriteRegister(reg, b, 4);
}

ResultCode SynapticsMcuCtrl::_Write_RC_COMMAND(uint32_t value) { return _WriteU32(kRcCommand, value); }
ResultCode SynapticsMcuCtrl::_Write_RC_OFFSET(uint32_t value) { return _WriteU32(kRcOffset, value); }
ResultCode SynapticsMcuCtrl::_Write_RC_LENGTH(uint32_t value) { return _WriteU32(kRcLength, value); }
ResultCode SynapticsMcuCtrl::_Write_RC_TRIGGER() { return _WriteU32(kRcTrigger, kTriggerWord); }

ResultCode SynapticsMcuCtrl::_Write_RC_DATA(const uint8_t* data, uint32_t length) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::_Write_RC_DATA";
  for (uint32_t at = 0; at < length; at += 4) {
    uint8_t group[4] = {};
    std::memcpy(group, data + at, std::min<uint32_t>(4, length - at));
    ZQ_TRY(kName, _WriteRegister(static_cast<uint8_t>(kRcData + at), group, 4));
  }
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::_WaitRcCommandComplete() {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::_WaitRcCommandComplete";
  for (uint32_t reading = 1;; ++reading) {
    uint8_t b[4] = {};
    ZQ_TRY(kName, _ReadRegister(kRcCommand, b, 4));
    rcWord_ = LittleU32(b);
    if ((rcWord_ & kBusyBit) == 0) break;
    if (reading == kWaitReadings) {
      LogFailure(kName, __LINE__, I2C_ERR_QUERY_TIMEOUT);
      return I2C_ERR_QUERY_TIMEOUT;
    }
    Sleep(kWaitIntervalMs);
  }
  const uint8_t error = static_cast<uint8_t>(rcWord_ >> 24);
  if (error == 0) return ZQ_NO_ERR;
  if (error < std::size(kErrorTexts))
    PrintMessage(kLogError | kLogConsole, "%s error: %s\n", kName, kErrorTexts[error]);
  else
    PrintMessage(kLogError | kLogConsole, "%s get error code %#hhx!\n", kName, error);
  return ZQ_ERR_UNKNOWN;
}

ResultCode SynapticsMcuCtrl::_SendRcCommand(uint8_t code, uint32_t length, uint32_t offset, const uint8_t* data) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::_SendRcCommand";
  const uint32_t command = kBusyBit | static_cast<uint32_t>(code & 0x7F) << 16;
  rcWord_ = command;
  const bool hasData = data != nullptr && length != 0;
  if (burst_) {
    // The chunks never exceed 32 bytes; the block is sized for what is given all the same.
    const uint32_t padded = hasData ? (length + 3) / 4 * 4 : 0;
    std::vector<uint8_t> block(16 + padded, 0);
    PutU32(&block[0], command);
    PutU32(&block[4], offset);
    PutU32(&block[8], length);
    if (hasData) std::memcpy(&block[12], data, length);
    PutU32(&block[12 + padded], kTriggerWord);
    ZQ_TRY(kName, _WriteRegister(hasData ? kBurstWithData : kBurstWithoutData, block.data(),
                                 static_cast<uint16_t>(block.size())));
  } else {
    ZQ_TRY(kName, _Write_RC_COMMAND(command));
    ZQ_TRY(kName, _Write_RC_OFFSET(offset));
    ZQ_TRY(kName, _Write_RC_LENGTH(length));
    if (hasData) {
      if (length > kChunk) {
        LogFailure(kName, __LINE__, I2C_ERR_INVALID_PARAM);
        return I2C_ERR_INVALID_PARAM;
      }
      ZQ_TRY(kName, _Write_RC_DATA(data, length));
    }
    ZQ_TRY(kName, _Write_RC_TRIGGER());
  }
  return _WaitRcCommandComplete();
}

ResultCode SynapticsMcuCtrl::_EnableRemoteControl() {
  const auto* text = reinterpret_cast<const uint8_t*>(enableString_.data());
  ResultCode rc = _SendRcCommand(RC_ENABLE, 5, 0, text);
  // Error 1: remote control was left enabled by an earlier run.
  if (rc == ZQ_ERR_UNKNOWN && (rcWord_ >> 24) == 1) {
    _DisableRemoteControl();
    rc = _SendRcCommand(RC_ENABLE, 5, 0, text);
  }
  return rc;
}

ResultCode SynapticsMcuCtrl::_DisableRemoteControl() { return _SendRcCommand(RC_DISABLE, 0, 0, nullptr); }

ResultCode SynapticsMcuCtrl::_ReadCrc16Checksum(uint32_t length, uint32_t& value) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::_ReadCrc16Checksum";
  ZQ_TRY(kName, _SendRcCommand(RC_CRC16, length, 0, nullptr));
  uint8_t b[4] = {};
  ZQ_TRY(kName, _ReadRegister(kRcData, b, 4));
  value = LittleU32(b);
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::_SetLowPowerMode(uint16_t mode) {
  return _WriteRegister(kLowPowerRegister, nullptr, 0, mode);
}

ResultCode SynapticsMcuCtrl::_Read_RC_DATA(uint8_t* out, uint32_t length) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::_Read_RC_DATA";
  if (burst_) {
    ZQ_TRY(kName, _ReadRegister(kBurstWithData, out, static_cast<uint16_t>(length)));
    return ZQ_NO_ERR;
  }
  for (uint32_t at = 0; at < length; at += 4) {
    uint8_t group[4] = {};
    ZQ_TRY(kName, _ReadRegister(static_cast<uint8_t>(kRcData + at), group, 4));
    std::memcpy(out + at, group, std::min<uint32_t>(4, length - at));
  }
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::_ReadFlashData(uint8_t* out, uint32_t size) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::_ReadFlashData";
  for (uint32_t done = 0; done < size;) {
    const uint32_t chunk = std::min(kChunk, size - done);
    ZQ_TRY(kName, _SendRcCommand(RC_READ, chunk, done, nullptr));
    ZQ_TRY(kName, _Read_RC_DATA(out + done, chunk));
    done += chunk;
    ReportProgress(done, size, "Dump data", kStageRead);
  }
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::_ErashFlash(uint32_t size, const char* kind) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::_ErashFlash";
  PrintMessage(kLogInfo, "Erasing %s firmware...", kind);
  const uint32_t blocks = size / kEraseBlock + (size % kEraseBlock != 0 ? 1 : 0);
  for (uint32_t n = 0; n < blocks; ++n) {
    const uint8_t data[4] = {static_cast<uint8_t>(n), 0x30, 0x00, 0x00};
    ZQ_TRY(kName, _SendRcCommand(RC_ERASE, 4, 0, data));
    ReportProgress(n + 1, blocks, "Erase flash block", kStageErase);
  }
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::_WriteFlashData(const uint8_t* data, uint32_t size, const char* kind) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::_WriteFlashData";
  PrintMessage(kLogInfo, "Writing %s firmware...", kind);
  for (uint32_t done = 0; done < size;) {
    const uint32_t chunk = std::min(kChunk, size - done);
    ZQ_TRY(kName, _SendRcCommand(RC_WRITE, chunk, done, data + done));
    done += chunk;
    ReportProgress(done, size, "Write data", kStageProgram);
  }
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::_ActivateFirmware(uint32_t size) { return _SendRcCommand(RC_ACTIVATE, size, 0, nullptr); }

void SynapticsMcuCtrl::_UpdateBurstFlag(const IspDeviceInfo& device) {
  const ZqHubInfo* hub = device.hubInfo();
  burst_ = hub != nullptr ? static_cast<uint8_t>(hub->vendor()[18] >> 7) : 0;
}

ResultCode SynapticsMcuCtrl::_Prepare(const IspDeviceInfo& device, bool& lowPower) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::_Prepare";
  _UpdateBurstFlag(device);
  ZQ_TRY(kName, vendor_->EnterIspMode(0));
  lowPower = IsLowPowerDock(device);
  if (lowPower) {
    ZQ_TRY(kName, _SetLowPowerMode(1));
    Sleep(1000);
  }
  ZQ_TRY(kName, _EnableRemoteControl());
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::_Finish(bool lowPower) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::_Finish";
  ZQ_TRY(kName, _DisableRemoteControl());
  if (lowPower) ZQ_TRY(kName, _SetLowPowerMode(0));
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::GetBinFwVersion(DevicePtr, const FwItem&, const std::filesystem::path& path,
                                             uint32_t& version) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::GetBinFwVersion";
  if (path.empty()) return ZQ_ERR_INVALID_PARAM;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) {
    PrintMessage(kLogError | kLogConsole, "%s Unable to open file[%s]!\n", kName, WideToUtf8(PathToWide(path)).c_str());
    return ZQ_ERR_OPEN_FILE;
  }
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) < kSynapticsFlashSize) {
    LogFailure(kName, __LINE__, FW_ERR_FILE_FORMAT);
    return FW_ERR_FILE_FORMAT;
  }
  uint8_t b[3] = {};
  in.seekg(kVersionOffset);
  if (!in.read(reinterpret_cast<char*>(b), sizeof(b))) {
    LogFailure(kName, __LINE__, ZQ_ERR_OPEN_FILE);
    return ZQ_ERR_OPEN_FILE;
  }
  version = static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::GetFwVersion(DevicePtr device, FwItem&, uint32_t& version) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::GetFwVersion";
  ZQ_TRY(kName, vendor_->SetDevice(device));
  uint8_t b[4] = {};
  ZQ_TRY(kName, _ReadRegister(kVersionRegister, b, 4));
  version = SynapticsChipVersion(b);
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::DumpFlash";
  ZQ_TRY(kName, vendor_->SetDevice(device));
  auto bank = std::make_shared<FwBankInfo>();
  if (auto* given = dynamic_cast<FwBankInfo*>(image.get())) bank->item = given->item;
  bool lowPower = false;
  ZQ_TRY(kName, _Prepare(*device, lowPower));
  PrintMessage(kLogInfo, "Dumping %s firmware...", FwKindName(bank->item.kind));
  ResetProgress();
  bank->data.assign(kSynapticsFlashSize, 0);
  ZQ_TRY(kName, _ReadFlashData(bank->data.data(), kSynapticsFlashSize));
  bank->size = kSynapticsFlashSize;
  ZQ_TRY(kName, _Finish(lowPower));
  image = bank;
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::Isp";
  ZQ_TRY(kName, vendor_->SetDevice(device));
  const KeptProgressConfig keep(*this);
  SetProgressConfig(stages_);
  const uint32_t kind = image && !image->regions.empty() ? image->regions[0].item.kind : FW_KIND_MCU;
  const char* kindName = FwKindName(kind);
  PrintMessage(kLogInfo, "Preparing to update %s firmware...", kindName);
  ResetProgress();
  // An empty image would erase nothing, match the CRC of no bytes and activate nothing.
  const uint64_t held = image ? std::min<uint64_t>(image->size, image->data.size()) : 0;
  const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(held, kSynapticsFlashSize));
  if (size == 0) {
    LogFailure(kName, __LINE__, FW_ERR_FILE_SIZE);
    return FW_ERR_FILE_SIZE;
  }
  const uint8_t* data = image->data.data();

  bool lowPower = false;
  ZQ_TRY(kName, _Prepare(*device, lowPower));
  ZQ_TRY(kName, _ErashFlash(size, kindName));
  uint32_t chip = 0;
  ZQ_TRY(kName, _ReadCrc16Checksum(size, chip));
  if (size == kSynapticsFlashSize && chip != kSynapticsErasedCrc) {
    PrintMessage(kLogError | kLogConsole, "%s erase failed, CRC not match, HW:%02X, SW:%02X!", kName, chip,
                 kSynapticsErasedCrc);
    return I2C_ERR_CRC_CHECK;
  }
  ReportProgress(100, 100, "Verify firmware", kStageBlankCheck);
  ZQ_TRY(kName, _WriteFlashData(data, size, kindName));

  PrintMessage(kLogInfo, "Verifying %s firmware...", kindName);
  ZQ_TRY(kName, _ReadCrc16Checksum(size, chip));
  const uint16_t host = SynapticsCrc16(std::span<const uint8_t>(data, size));
  if (chip != host) {
    PrintMessage(kLogError | kLogConsole, "%s CRC not match, HW:%02X, SW:%02X!", kName, chip, host);
    return I2C_ERR_CRC_CHECK;
  }
  ReportProgress(30, 100, "Verify firmware", kStageVerify);
  ZQ_TRY(kName, _ActivateFirmware(size));
  ReportProgress(100, 100, "Verify firmware", kStageVerify);
  ZQ_TRY(kName, _Finish(lowPower));
  return ISP_MSG_NEED_RESET;
}

ResultCode SynapticsMcuCtrl::Reset(DevicePtr device, const FwItem&) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::Reset";
  ZQ_TRY(kName, vendor_->SetDevice(device));
  return _WriteRegister(kResetRegister, nullptr, 0);
}

ResultCode SynapticsMcuCtrl::GetI2cConfig(DevicePtr, I2cConfig& config) {
  config.fieldMask = 4;
  config.slaveAddress = slaveAddress_;
  i2cConfig_ = config;
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::GetCmdList(DevicePtr, std::vector<I2cCmdRow>& rows) {
  rows.assign(SynapticsCommandTable.begin(), SynapticsCommandTable.end());
  return ZQ_NO_ERR;
}

ResultCode SynapticsMcuCtrl::SendCmd(DevicePtr device, I2cCommand& command) {
  static constexpr const char* kName = "zqi::SynapticsMcuCtrl::SendCmd";
  _UpdateBurstFlag(*device);
  ZQ_TRY(kName, vendor_->SetDevice(device));
  switch (command.command) {
    case kRegisterRequest: {
      if (command.data == nullptr || command.capacity < 4 || command.capacity < command.length)
        return ZQ_ERR_INVALID_PARAM;
      const uint8_t reg = static_cast<uint8_t>(command.value >> 8);
      if (command.requestType == kVendorIn) {
        ZQ_TRY(kName, _ReadRegister(reg, command.data, command.length));
      } else if (command.requestType == kVendorOut) {
        ZQ_TRY(kName, _WriteRegister(reg, command.data, command.length));
      } else {
        return ZQ_ERR_INVALID_PARAM;
      }
      command.resultLength = command.length;
      return ZQ_NO_ERR;
    }
    case 0x00:
      return _EnableRemoteControl();
    case 0x01:
      return _DisableRemoteControl();
    case 0x02: {
      if (command.data == nullptr || command.capacity < 4) return ZQ_ERR_INVALID_PARAM;
      uint32_t value = 0;
      ZQ_TRY(kName, _ReadCrc16Checksum(LittleU32(command.data), value));
      std::memcpy(command.data, &value, 4);
      command.resultLength = 4;
      return ZQ_NO_ERR;
    }
    default:
      return ZQ_ERR_INVALID_PARAM;
  }
}

}  // namespace zqi

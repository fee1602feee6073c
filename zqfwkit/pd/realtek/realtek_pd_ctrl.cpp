#include "pd/realtek/realtek_pd_ctrl.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "device/hub_vendor_command.h"
#include "engine/device_agent.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/text.h"
#include "foundation/utils.h"

namespace fs = std::filesystem;

namespace zqi {

namespace {

#define RTK_FAILED(name, rc) LogFailure(name, __LINE__, rc)

constexpr const char* kSection = "PD";
constexpr uint8_t kStatusDone = 1;
constexpr uint8_t kStatusRefused = 3;
constexpr uint8_t kRunningBank0 = 0;
constexpr uint8_t kRunningBank1 = 16;

// Write and read commands by bank (1, 2) and half.
constexpr uint8_t kWriteCommand[2][2] = {{0x04, 0x06}, {0x13, 0x14}};
constexpr uint8_t kReadCommand[2][2] = {{0x24, 0x26}, {0x33, 0x34}};

constexpr I2cCmdRow Row(uint8_t command, uint16_t value, uint16_t index, uint8_t shown, uint8_t edit, uint8_t format,
                        uint8_t heading, const char* name) {
  return I2cCmdRow{0, command, value, index, 0, shown, edit, format, heading, name};
}

}  // namespace

const std::array<I2cCmdRow, kRealtekPdCommandCount> RealtekPdCommandTable = {
    Row(0x00, 0, 0, 0x00, 0x00, 0x00, 0, "Vendor command enable"),
    Row(0x01, 0, 0, 0x00, 0x00, 0x00, 0, "Vendor command disable"),
    Row(0x02, 0, 0, 0x00, 0x00, 0x00, 0, "Flash access enable"),
    Row(0x03, 0, 0, 0x00, 0x00, 0x00, 0, "Flash access disable"),
    Row(0x04, 0, 0, 0x00, 0x00, 0x00, 0, "Get IC Status"),
    Row(0x05, 0, 0, 0x00, 0x00, 0x00, 0, "Set Flash protection enable"),
    Row(0x06, 0, 0, 0x00, 0x00, 0x00, 0, "Set Flash protection disable"),
    Row(0xFF, 0, 0, 0x00, 0x00, 0x00, 1, "--------"),
    Row(0xB4, 0, 0, 0x10, 0x10, 0x04, 0, "Read"),
    Row(0xB5, 0, 0, 0x10, 0x10, 0x01, 0, "Write"),
    Row(0xB6, 0xFF00, 0x000A, 0x06, 0x06, 0x04, 0, "Ping status"),
    Row(0x00, 0, 0, 0x00, 0x00, 0x00, 0, nullptr),
    Row(0x00, 0, 0, 0x00, 0x00, 0x00, 0, nullptr),
    Row(0x00, 0, 0, 0x00, 0x00, 0x00, 0, nullptr),
};

RealtekPdCtrl::RealtekPdCtrl() : vendor_(std::make_shared<HubVendorCommand>()) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::RealtekPdCtrl::RealtekPdCtrl");
  i2cConfig_.slaveAddress = 0xFF;
  i2cConfig_.speedIndex = 0xFF;
  const HubIniSetting& ini = HubIniSetting::GetInstance();
  slaveAddress_ = static_cast<uint8_t>(ini.GetHex(kSection, "SlaveAddr", kRtkPdDefaultSlave));
  fwVersionAddress_ = static_cast<uint16_t>(ini.GetHex(kSection, "FwVersionAddress", kRtkPdDefaultVersionAddress));
  vendorKey_ = static_cast<uint16_t>(ini.GetHex(kSection, "RtkVendorKey", kRtkPdDefaultVendorKey));
}

RealtekPdCtrl::~RealtekPdCtrl() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::RealtekPdCtrl::~RealtekPdCtrl");
}

ResultCode RealtekPdCtrl::GetBinFwVersion(DevicePtr, const FwItem&, const fs::path& path, uint32_t& version) {
  static constexpr const char* kName = "zqi::RealtekPdCtrl::GetBinFwVersion";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    PrintMessage(kLogError, "%s Unable to open file[%s]!", kName, WideToUtf8(PathToWide(path)).c_str());
    RTK_FAILED(kName, ZQ_ERR_OPEN_FILE);
    return ZQ_ERR_OPEN_FILE;
  }
  // A file that ends before the two bytes reads as 0 there.
  uint8_t bytes[2] = {};
  file.seekg(fwVersionAddress_);
  if (file) file.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  version = ToBcd(static_cast<uint16_t>(bytes[0] << 8 | bytes[1]));
  return ZQ_NO_ERR;
}

ResultCode RealtekPdCtrl::GetFwVersion(DevicePtr device, FwItem&, uint32_t& version) {
  static constexpr const char* kName = "zqi::RealtekPdCtrl::GetFwVersion";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  std::array<uint8_t, kRtkPdIcStatusSize> status{};
  ResultCode rc = vendor_->SetDevice(device);
  if (rc == ZQ_NO_ERR) rc = __QueryIcStatus(status);
  if (rc) {
    RTK_FAILED(kName, rc);
    return rc;
  }
  version = ToBcd(static_cast<uint16_t>(status[4] << 8 | status[5]));
  return ZQ_NO_ERR;
}

ResultCode RealtekPdCtrl::DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t selector) {
  static constexpr const char* kName = "zqi::RealtekPdCtrl::DumpFlash";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  ResultCode rc = ZQ_NO_ERR;
  if (selector != 1 && selector != 2) {
    rc = PD_ERR_INVALID_PARAM;
  } else if ((rc = vendor_->SetDevice(device)) == ZQ_NO_ERR) {
    if (!image) image = std::make_shared<FwBankInfo>();
    image->data.assign(kRtkPdBankSize, 0);
    image->size = kRtkPdBankSize;
    rc = _VendorCmdEnable(1, false);
    if (rc == ZQ_NO_ERR) rc = _VendorCmdEnable(1, true);
    if (rc == ZQ_NO_ERR)
      rc = _ReadBank(static_cast<uint8_t>(selector), image->data.data(), kRtkPdBankSize, 0, kRtkPdBankSize);
    if (rc == ZQ_NO_ERR) rc = _VendorCmdEnable(0, false);
  }
  if (rc) RTK_FAILED(kName, rc);
  return rc;
}

ResultCode RealtekPdCtrl::Reset(DevicePtr device, const FwItem&) {
  static constexpr const char* kName = "zqi::RealtekPdCtrl::Reset";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  ResultCode rc = vendor_->SetDevice(device);
  if (rc == ZQ_NO_ERR) rc = _VendorCmdEnable(1, false);
  if (rc == ZQ_NO_ERR) rc = _ResetToFlash();
  if (rc) RTK_FAILED(kName, rc);
  return rc;
}

ResultCode RealtekPdCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) {
  static constexpr const char* kName = "zqi::RealtekPdCtrl::_Isp";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::RealtekPdCtrl::Isp");
  const KeptProgressConfig keep(*this);
  ProgressConfig config;
  config.weighted = 1;
  config.total = 100;
  config.weight[kStageWriteUnweighted] = 100;
  SetProgressConfig(config);

  ResultCode rc = vendor_->SetDevice(device);
  if (rc == ZQ_NO_ERR) {
    if (updateType != 0)
      rc = ISP_ERR_NOT_SUPPORT;
    else if (!image || image->data.size() < image->size)
      rc = ZQ_ERR_INVALID_PARAM;
    else
      rc = _Isp(*image);
  }
  if (rc) {
    RTK_FAILED(kName, rc);
    return rc;
  }
  return ISP_MSG_NEED_RESET;
}

ResultCode RealtekPdCtrl::_Isp(const FwImage& image) {
  const size_t size = static_cast<size_t>(image.size);
  // Sizes are settled before the first packet: a refused image must not cost the spare bank
  // its erase (MCM 0) or get an untouched bank validated (MCM 1).
  if (size == 0) return FW_ERR_FILE_SIZE;
  if (size > kRtkPdBankSize) return I2C_ERR_INVALID_PARAM;
  const char* kind = FwKindName(image.regions.empty() ? FW_KIND_EPD : image.regions.front().item.kind);
  PrintMessage(kLogInfo, "Preparing to update %s firmware...", kind);

  uint8_t mcm = 0, running = 0;
  ResultCode rc = _VendorCmdEnable(1, false);
  if (rc == ZQ_NO_ERR) rc = _GetIcStatus(mcm, running);
  if (rc == ZQ_NO_ERR) rc = _VendorCmdEnable(1, true);
  if (rc) return rc;
  size_t total = size;
  if (mcm == 0) {
    if ((rc = _EraseFlash())) return rc;
    total = 2 * size;
  }
  PrintMessage(kLogInfo, "Updating %s firmware ...", kind);
  const uint8_t target = running == kRunningBank0 ? 2 : 1;
  if ((rc = _WriteBank(target, image.data.data(), size, 0, total))) return rc;
  if ((rc = _VendorCmdEnable(1, false))) return rc;
  if (mcm == 1) {
    if ((rc = _IspValidation())) return rc;
  } else {
    std::vector<uint8_t> back(size, 0);
    if ((rc = _ReadBank(target, back.data(), size, size, total))) return rc;
    if (!std::equal(back.begin(), back.end(), image.data.begin())) return ISP_ERR_VERIFY_FLASH;
  }
  PrintMessage(kLogTrace, "Update %s firmware complete.", kind);
  return ZQ_NO_ERR;
}

void RealtekPdCtrl::__KeyedPacket(uint8_t command, uint8_t last, uint8_t (&packet)[5]) const {
  packet[0] = command;
  packet[1] = 0x00;
  packet[2] = static_cast<uint8_t>(vendorKey_ >> 8);
  packet[3] = static_cast<uint8_t>(vendorKey_);
  packet[4] = last;
}

ResultCode RealtekPdCtrl::__I2cPingStatus() {
  static constexpr const char* kName = "zqi::RealtekPdCtrl::__I2cPingStatus";
  uint8_t status = 0;
  ResultCode rc = vendor_->I2cPingStatus(slaveAddress_, 0xFF, 10, status);
  if (rc == ZQ_NO_ERR && status != kStatusDone)
    rc = status == kStatusRefused ? I2C_ERR_SEND_COMMAND : I2C_ERR_QUERY_TIMEOUT;
  if (rc) RTK_FAILED(kName, rc);
  return rc;
}

ResultCode RealtekPdCtrl::__SendPacket(const uint8_t* packet, uint32_t length, const char* step) {
  ResultCode rc = vendor_->I2cBridgeWrite(slaveAddress_, packet, length);
  if (rc == ZQ_NO_ERR) rc = __I2cPingStatus();
  if (rc && step) RTK_FAILED(step, rc);
  return rc;
}

ResultCode RealtekPdCtrl::__SendKeyed(uint8_t command, uint8_t last, const char* step) {
  uint8_t packet[5];
  __KeyedPacket(command, last, packet);
  return __SendPacket(packet, sizeof packet, step);
}

ResultCode RealtekPdCtrl::_VendorCmdEnable(uint8_t enable, bool flashAccess) {
  return __SendKeyed(0x01, static_cast<uint8_t>(enable + (flashAccess ? 2 : 0)),
                     "zqi::RealtekPdCtrl::_VendorCmdEnable");
}

ResultCode RealtekPdCtrl::__QueryIcStatus(std::array<uint8_t, kRtkPdIcStatusSize>& status) {
  static constexpr uint8_t kPacket[] = {0x3A, 0x03, 0x00, 0x00, 0x0F};
  ResultCode rc = __SendPacket(kPacket, sizeof kPacket);
  if (rc == ZQ_NO_ERR) rc = vendor_->I2cBridgeRead(slaveAddress_, status.data(), kRtkPdIcStatusSize);
  if (rc) return rc;
  if (status[0] != kRtkPdIcStatusSize - 1) {
    PrintMessage(kLogError | kLogConsole, "I2C send command failed. (%#x)", kPacket[0]);
    return I2C_ERR_SEND_COMMAND;
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekPdCtrl::_GetIcStatus(uint8_t& mcm, uint8_t& runningBank) {
  static constexpr const char* kName = "zqi::RealtekPdCtrl::_GetIcStatus";
  std::array<uint8_t, kRtkPdIcStatusSize> status{};
  ResultCode rc = __QueryIcStatus(status);
  if (rc == ZQ_NO_ERR &&
      ((status[1] != 0 && status[1] != 1) || (status[15] != kRunningBank0 && status[15] != kRunningBank1)))
    rc = I2C_ERR_INVALID_PARAM;
  if (rc) {
    RTK_FAILED(kName, rc);
    return rc;
  }
  mcm = status[1];
  runningBank = status[15];
  PrintMessage(kLogInfo, "IC status: MCM=%hhx, running bank=%hhx", mcm, runningBank);
  return ZQ_NO_ERR;
}

ResultCode RealtekPdCtrl::_EraseFlash() { return __SendKeyed(0x03, 0x00, "zqi::RealtekPdCtrl::_EraseFlash"); }

ResultCode RealtekPdCtrl::_IspValidation() {
  static constexpr uint8_t kPacket[] = {0x16, 0x01, 0x01};
  return __SendPacket(kPacket, sizeof kPacket, "zqi::RealtekPdCtrl::_IspValidation");
}

ResultCode RealtekPdCtrl::_ResetToFlash() { return __SendKeyed(0x05, 0x01, "zqi::RealtekPdCtrl::_ResetToFlash"); }

// A bank moves in two halves, each with its own command and offsets from 0; `move` takes the
// command, the byte offset into the caller's buffer, the length and the progress base.
ResultCode RealtekPdCtrl::__ByHalves(const uint8_t (&commands)[2], size_t length, size_t base, size_t& total,
                                     const std::function<ResultCode(uint8_t, size_t, size_t, size_t)>& move) {
  if (length > kRtkPdBankSize) return I2C_ERR_INVALID_PARAM;
  if (total == 0) total = length;
  ResultCode rc = move(commands[0], 0, std::min<size_t>(length, kRtkPdHalfSize), base);
  if (rc == ZQ_NO_ERR && length > kRtkPdHalfSize)
    rc = move(commands[1], kRtkPdHalfSize, length - kRtkPdHalfSize, base + kRtkPdHalfSize);
  return rc;
}

ResultCode RealtekPdCtrl::_WriteBank(uint8_t bank, const uint8_t* data, size_t length, size_t base, size_t total) {
  ResultCode rc = I2C_ERR_INVALID_PARAM;
  if (bank == 1 || bank == 2)
    rc = __ByHalves(kWriteCommand[bank - 1], length, base, total,
                    [&](uint8_t c, size_t at, size_t n, size_t b) { return _WriteFlash(c, data + at, n, b, total); });
  if (rc) RTK_FAILED("zqi::RealtekPdCtrl::_WriteBank", rc);
  return rc;
}

ResultCode RealtekPdCtrl::_ReadBank(uint8_t bank, uint8_t* buffer, size_t length, size_t base, size_t total) {
  ResultCode rc = I2C_ERR_INVALID_PARAM;
  if (bank == 1 || bank == 2)
    rc = __ByHalves(kReadCommand[bank - 1], length, base, total,
                    [&](uint8_t c, size_t at, size_t n, size_t b) { return _ReadFlash(c, buffer + at, n, b, total); });
  if (rc) RTK_FAILED("zqi::RealtekPdCtrl::_ReadBank", rc);
  return rc;
}

ResultCode RealtekPdCtrl::_WriteFlash(uint8_t command, const uint8_t* data, size_t length, size_t base, size_t total) {
  uint8_t packet[5 + kRtkPdWriteChunk];
  for (size_t o = 0; o < length; o += kRtkPdWriteChunk) {
    const size_t k = std::min<size_t>(kRtkPdWriteChunk, length - o);
    // The erased flash holds such a chunk already.
    if (!IsBlank(data + o, k)) {
      packet[0] = command;
      packet[1] = static_cast<uint8_t>(k + 3);
      packet[2] = static_cast<uint8_t>(o);
      packet[3] = static_cast<uint8_t>(o >> 8);
      packet[4] = static_cast<uint8_t>(k);
      std::memcpy(packet + 5, data + o, k);
      if (ResultCode rc = vendor_->I2cBridgeWrite(slaveAddress_, packet, static_cast<uint32_t>(k + 5))) {
        PrintMessage(kLogError | kLogConsole, "Write flash (cmd:%#x) failed at (%#zx)", command, o);
        return rc;
      }
      if (ResultCode rc = __I2cPingStatus()) return rc;
    }
    ReportProgress(o + k + base, total, "Updating data", kStageWriteUnweighted);
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekPdCtrl::_ReadFlash(uint8_t command, uint8_t* buffer, size_t length, size_t base, size_t total) {
  uint8_t answer[1 + kRtkPdReadChunk];
  for (size_t o = 0; o < length; o += kRtkPdReadChunk) {
    const size_t k = std::min<size_t>(kRtkPdReadChunk, length - o);
    const uint8_t packet[] = {command, 0x03, static_cast<uint8_t>(o), static_cast<uint8_t>(o >> 8),
                              static_cast<uint8_t>(k)};
    if (ResultCode rc = vendor_->I2cBridgeWrite(slaveAddress_, packet, sizeof packet)) {
      PrintMessage(kLogError | kLogConsole, "Read flash (write cmd:%#x) failed at (%#zx)", command, o);
      return rc;
    }
    if (ResultCode rc = __I2cPingStatus()) return rc;
    if (ResultCode rc = vendor_->I2cBridgeRead(slaveAddress_, answer, static_cast<uint32_t>(k + 1))) return rc;
    if (answer[0] != k) {
      PrintMessage(kLogError | kLogConsole, "Read flash (read cmd:%#x) failed at (%#zx)", command, o);
      return I2C_ERR_SEND_COMMAND;
    }
    std::memcpy(buffer + o, answer + 1, k);
    ReportProgress(o + k + base, total, "Write data", kStageWriteUnweighted);
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekPdCtrl::GetI2cConfig(DevicePtr, I2cConfig& config) {
  config.fieldMask = 13;
  config.slaveAddress = slaveAddress_;
  i2cConfig_ = config;
  return ZQ_NO_ERR;
}

ResultCode RealtekPdCtrl::GetCmdList(DevicePtr, std::vector<I2cCmdRow>& rows) {
  rows.assign(RealtekPdCommandTable.begin(), RealtekPdCommandTable.end());
  return ZQ_NO_ERR;
}

ResultCode RealtekPdCtrl::SetI2cConfig(DevicePtr, const I2cConfig& config) {
  i2cConfig_.slaveAddress = config.slaveAddress;
  return ZQ_NO_ERR;
}

ResultCode RealtekPdCtrl::SendCmd(DevicePtr device, I2cCommand& command) {
  static constexpr const char* kName = "zqi::RealtekPdCtrl::SendCmd";
  if (ResultCode rc = vendor_->SetDevice(device)) {
    RTK_FAILED(kName, rc);
    return rc;
  }
  const uint8_t console = i2cConfig_.slaveAddress;
  const size_t capacity = command.data ? command.capacity : 0;
  uint8_t packet[5] = {};
  uint32_t length = 0;
  ResultCode rc = ZQ_NO_ERR;
  switch (command.command) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03: {
      static constexpr uint8_t kEnable[] = {1, 0, 3, 1};
      __KeyedPacket(0x01, kEnable[command.command], packet);
      length = 5;
      break;
    }
    case 0x04: {
      static constexpr uint8_t kStatus[] = {0x3A, 0x03, 0x00, 0x00, 0x0F};
      std::memcpy(packet, kStatus, sizeof kStatus);
      length = 5;
      break;
    }
    case 0x05:
    case 0x06:
      packet[0] = 0x07;
      packet[1] = 0x01;
      packet[2] = command.command == 0x05 ? 1 : 0;
      length = 3;
      break;
    case 0xB4:
      if (capacity < command.length) return ZQ_ERR_INVALID_PARAM;
      rc = vendor_->I2cBridgeRead(console, command.data, command.length);
      break;
    case 0xB5:
      if (capacity < command.length) return ZQ_ERR_INVALID_PARAM;
      rc = vendor_->I2cBridgeWrite(console, command.data, command.length);
      break;
    case 0xB6:
      if (capacity < 1) return ZQ_ERR_INVALID_PARAM;
      rc = vendor_->I2cPingStatus(console, static_cast<uint8_t>(command.value >> 8), command.index & 0xFF,
                                  command.data[0]);
      break;
    default:
      return ZQ_ERR_INVALID_PARAM;
  }
  if (length != 0) rc = vendor_->I2cBridgeWrite(slaveAddress_, packet, length);
  if (rc) RTK_FAILED(kName, rc);
  return rc;
}

}  // namespace zqi

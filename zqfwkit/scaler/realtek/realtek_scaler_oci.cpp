// Monitor information of a Realtek scaler: MCCS VCP requests and vendor DDC/CI commands at 0x6E,
// and the header a scheduled update carries.
#include <algorithm>
#include <cstring>

#include "device/hub_vendor_command.h"
#include "foundation/debug_print.h"
#include "foundation/log_failure.h"
#include "foundation/text.h"
#include "scaler/realtek/realtek_scaler_ctrl.h"

namespace zqi {
namespace {

constexpr const char* kSendCommand = "zqi::RealtekScalerCtrl::__SendI2CDDCCICommand";
constexpr const char* kGetFeature = "zqi::RealtekScalerCtrl::__GetDDCCI_VCPFeature";
constexpr const char* kSubVcp = "zqi::RealtekScalerCtrl::_QueryDDCCI_SubVCP";

// The host's source address stands in the I2C register byte of every DDC/CI transfer.
constexpr uint8_t kHostRegister = 0x51;
// Vendor answers are read with the destination address in the register byte, at the read form
// of the slave.
constexpr uint8_t kAnswerRegister = 0x6E;
constexpr uint8_t kAnswerSlave = 0x6F;

constexpr uint8_t kVcpText = 0xF5, kVcpCombination = 0xF8, kVcpSchedule = 0xF2;
constexpr uint8_t kModelName = 0x8D, kSerialNumber = 0x8C, kFwPacketVersion = 0x9D, kMntFwPacketVersion = 0x9C,
                  kCombinationId = 0x8E;
constexpr uint8_t kSetVcp = 0x03, kSaveVersion = 0x53;

constexpr int kTries = 3;
constexpr int kVendorTries = 200;
constexpr size_t kReplySize = 11, kAnswerSize = 32, kPartNumberAnswerSize = 30;

// The vendor queries: the packet from its length byte on (destination and source are the slave
// and the register), and where the text lies in the answer.
constexpr uint8_t kPanelType[] = {0x83, 0xCB, 0x01, 0x04, 0x72};
constexpr uint8_t kPackageVersion[] = {0x83, 0xCB, 0x01, 0x02, 0x74};
constexpr uint8_t kPackageDate[] = {0x83, 0xCB, 0x01, 0x03, 0x75};
constexpr uint8_t kPartNumber[] = {0x84, 0xC0, 0x99, 0xEE, 0x0F, 0x03};
constexpr size_t kTextAt = 6, kPanelTypeLength = 6, kPackageDateLength = 8;
constexpr size_t kPartNumberAt = 4, kPartNumberLength = 14;

uint8_t Xor(const uint8_t* data, size_t length, uint8_t seed) {
  for (size_t i = 0; i < length; ++i) seed ^= data[i];
  return seed;
}

// Text of a fixed field: its bytes up to the first zero.
std::string FieldText(const uint8_t* field, size_t length) {
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), length));
}

void PutBigEndian(uint8_t* into, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) into[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// "1.2.3" gives 1 in bits 24-31, 2 in bits 16-23, 3 in bits 8-15; fields after the fourth are
// ignored.
uint32_t ParsePacketVersion(const std::string& text, const char* format) {
  uint32_t version = 0;
  size_t start = 0;
  for (int field = 0; field < 4 && start <= text.size(); ++field) {
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    int32_t value = 0;
    StrToLong32(text.substr(start, end - start).c_str(), 10, value);
    version += static_cast<uint32_t>(value) << (24 - 8 * field);
    DebugPrint(kLogTrace, format, value, field);
    start = end + 1;
  }
  return version;
}

}  // namespace

ResultCode RealtekScalerCtrl::__SendI2CDDCCICommand(uint8_t opcode, uint8_t vcpCode, const uint8_t* data,
                                                    uint8_t length) {
  // Destination, source, length, opcode, code, data, checksum; sent from the length byte on.
  std::vector<uint8_t> packet = {kRtkDdcciSlave, kHostRegister, static_cast<uint8_t>(0x80 | (length + 2)), opcode,
                                 vcpCode};
  packet.insert(packet.end(), data, data + length);
  packet.push_back(Xor(packet.data(), packet.size(), 0));
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const ResultCode rc =
        _I2cWrite(kHostRegister, packet.data() + 2, static_cast<uint16_t>(packet.size() - 2), kRtkDdcciSlave);
    _Pause();
    if (rc == ZQ_NO_ERR) return ZQ_NO_ERR;
  }
  DebugPrint(kLogError, "%s timeout!", kSendCommand);
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode RealtekScalerCtrl::__GetDDCCI_VCPFeature(uint8_t vcpCode, std::array<uint8_t, 4>& value) {
  const uint8_t request[] = {0x82, 0x01, vcpCode,
                             static_cast<uint8_t>(kRtkDdcciSlave ^ kHostRegister ^ 0x82 ^ 0x01 ^ vcpCode)};
  ResultCode rc = I2C_ERR_QUERY_TIMEOUT;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    rc = _I2cWrite(kHostRegister, request, sizeof request, kRtkDdcciSlave);
    _Pause();
    if (rc) {
      DebugPrint(kLogWarning, "%s() _I2cWrite fail!(%#x)\n", kGetFeature, rc);
      continue;
    }
    uint8_t reply[kReplySize] = {};
    rc = _I2cRead(kHostRegister, reply, sizeof reply, kRtkDdcciSlave);
    if (rc) {
      DebugPrint(kLogWarning, "%s() _I2cRead fail!(%#x)\n", kGetFeature, rc);
      continue;
    }
    // Source, length, VCP reply, result, code, type, MH, ML, SH, SL, checksum (over 0x50 first).
    if (reply[0] != kRtkDdcciSlave || reply[1] != 0x88 || reply[2] != 0x02 || reply[3] != 0x00 || reply[4] != vcpCode ||
        Xor(reply, kReplySize - 1, 0x50) != reply[kReplySize - 1]) {
      rc = I2C_ERR_CRC_CHECK;
      DebugPrint(kLogWarning, "%s() ln:%d fail!(%#x)\n", kGetFeature, __LINE__, rc);
      DebugDump(kLogWarning, reply, sizeof reply);
      continue;
    }
    std::memcpy(value.data(), reply + 6, value.size());
    return ZQ_NO_ERR;
  }
  return rc;
}

ResultCode RealtekScalerCtrl::_QueryDDCCI_SubVCP(uint8_t vcpCode, uint8_t selector, uint8_t index,
                                                 std::array<uint8_t, 4>& value) {
  const uint8_t item[] = {selector, index};
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (ResultCode rc = __SendI2CDDCCICommand(kSetVcp, vcpCode, item, sizeof item)) {
      DebugPrint(kLogWarning, "%s() __SendI2CDDCCICommand fail!(%#x)\n", kSubVcp, rc);
      continue;
    }
    if (ResultCode rc = __GetDDCCI_VCPFeature(vcpCode, value)) {
      DebugPrint(kLogWarning, "%s() __GetDDCCI_VCPFeature fail!(%#x)\n", kSubVcp, rc);
      continue;
    }
    return ZQ_NO_ERR;
  }
  DebugPrint(kLogError, "%s timeout!", kSubVcp);
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode RealtekScalerCtrl::_QueryDDCCI_Text(uint8_t selector, std::string& text) {
  std::string read;
  for (int block = 0; block < 255; ++block) {
    std::array<uint8_t, 4> chars{};
    if (_QueryDDCCI_SubVCP(kVcpText, selector, static_cast<uint8_t>(block), chars)) return I2C_ERR_QUERY_TIMEOUT;
    read.append(reinterpret_cast<const char*>(chars.data()), chars.size());
    if (std::memchr(chars.data(), 0, chars.size())) break;
  }
  text = read.substr(0, read.find('\0'));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::GetModelName(DevicePtr device, std::string& name) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  return _QueryDDCCI_Text(kModelName, name);
}

ResultCode RealtekScalerCtrl::GetCombinationID(DevicePtr device, uint32_t& id) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  std::array<uint8_t, 4> v{};
  if (ResultCode rc = _QueryDDCCI_SubVCP(kVcpCombination, kCombinationId, 0, v)) return rc;
  id = uint32_t{v[0]} << 24 | uint32_t{v[1]} << 16 | uint32_t{v[2]} << 8 | v[3];
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::GetSerialNumber(DevicePtr device, std::string& serial) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  return _QueryDDCCI_Text(kSerialNumber, serial);
}

ResultCode RealtekScalerCtrl::GetFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  if (ResultCode rc = _QueryDDCCI_Text(kFwPacketVersion, text)) return rc;
  version = ParsePacketVersion(text, "PackageVersion:%d, Verison Offset:%d.");
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::GetMntFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  if (ResultCode rc = _QueryDDCCI_Text(kMntFwPacketVersion, text)) return rc;
  version = ParsePacketVersion(text, "MNT PackageVersion:%d, Verison Offset:%d.");
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::SetMntFwPacketVersion(DevicePtr device, uint32_t version) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  uint8_t bytes[4];
  PutBigEndian(bytes, version, 4);
  return __SendI2CDDCCICommand(kSaveVersion, 0x01, bytes, sizeof bytes);
}

ResultCode RealtekScalerCtrl::SetScheduleUpdateConfig(DevicePtr device, int32_t value, uint8_t flag) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  const uint8_t pairs[4][2] = {
      {0x0C, static_cast<uint8_t>(value >> 8)}, {0x0D, static_cast<uint8_t>(value)}, {0x0B, flag}, {0x0A, 0x01}};
  for (const auto& pair : pairs)
    if (ResultCode rc = __SendI2CDDCCICommand(kSetVcp, kVcpSchedule, pair, 2)) return rc;
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_VendorQuery(const uint8_t* packet, size_t length, uint8_t (&answer)[32]) {
  for (int attempt = 0; attempt < kVendorTries; ++attempt) {
    if (_I2cWrite(kHostRegister, packet, static_cast<uint16_t>(length), kRtkDdcciSlave)) continue;
    _Pause();
    if (_I2cRead(kAnswerRegister, answer, kAnswerSize, kAnswerSlave) == ZQ_NO_ERR && answer[0] != 0xFF)
      return ZQ_NO_ERR;
  }
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode RealtekScalerCtrl::GetPanelType(DevicePtr device, std::string& text) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  uint8_t answer[kAnswerSize] = {};
  if (ResultCode rc = _VendorQuery(kPanelType, sizeof kPanelType, answer)) {
    text.clear();
    return rc;
  }
  text = FieldText(answer + kTextAt, kPanelTypeLength);
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::GetPackageDate(DevicePtr device, std::string& text) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  uint8_t answer[kAnswerSize] = {};
  if (ResultCode rc = _VendorQuery(kPackageDate, sizeof kPackageDate, answer)) return rc;
  text = FieldText(answer + kTextAt, kPackageDateLength);
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_AskOnce(const uint8_t* packet, size_t length, uint8_t reg, uint8_t slave,
                                       uint8_t* answer, uint16_t answerLength) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const ResultCode written = _I2cWrite(kHostRegister, packet, static_cast<uint16_t>(length), kRtkDdcciSlave);
    _Pause();
    if (written == ZQ_NO_ERR && _I2cRead(reg, answer, answerLength, slave) == ZQ_NO_ERR) return ZQ_NO_ERR;
  }
  // A monitor that never answers has no part number or package version to give.
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode RealtekScalerCtrl::GetPackageVersion(DevicePtr device, std::string& text) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  uint8_t answer[kAnswerSize] = {};
  if (ResultCode rc =
          _AskOnce(kPackageVersion, sizeof kPackageVersion, kAnswerRegister, kAnswerSlave, answer, kAnswerSize))
    return rc;
  if (answer[0] == 0xFF) {
    text.clear();
    return ZQ_NO_ERR;
  }
  // The length counts four header bytes before the text.
  const uint8_t n = static_cast<uint8_t>(answer[1] - 0x80);
  if (n == 0) return I2C_ERR_NOT_SUPPORT;
  if (n < 4 || n >= 27) return I2C_ERR_SEND_COMMAND;
  text.assign(reinterpret_cast<const char*>(answer + kTextAt), n - 4u);
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::GetPartNumber(DevicePtr device, std::string& partNumber) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  uint8_t answer[kPartNumberAnswerSize] = {};
  if (ResultCode rc =
          _AskOnce(kPartNumber, sizeof kPartNumber, kHostRegister, kRtkDdcciSlave, answer, kPartNumberAnswerSize))
    return rc;
  partNumber = FieldText(answer + kPartNumberAt, kPartNumberLength);
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::GetScheduleUpdateHeaderInfo(DevicePtr device, std::shared_ptr<FwImage> image,
                                                          std::array<uint8_t, kScheduleHeaderSize>& header) {
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  // The header holds the size in three bytes.
  if (image && image->size >= 0x1000000) {
    LogFailure("zqi::RealtekScalerCtrl::GetScheduleUpdateHeaderInfo", __LINE__, ISP_ERR_FLASH_SIZE);
    return ISP_ERR_FLASH_SIZE;
  }
  _StartRun(device);
  if (ResultCode rc = _CopyFwImage(*ownImage_, image)) return rc;
  if (ResultCode rc = _NewDifferBank_BeforeIsp()) return rc;

  std::array<uint8_t, kScheduleHeaderSize> h{};
  const size_t size = static_cast<size_t>(std::min<uint64_t>(ownImage_->size, ownImage_->data.size()));
  h[0] = codeSign_.mode == 1 ? 1 : 0;
  PutBigEndian(&h[1], static_cast<uint32_t>(size), 3);
  h[4] = debugSlave_;
  h[5] = startBank_;
  PutBigEndian(&h[6], userFlagAddress_, 4);
  PutBigEndian(&h[10], codeSign_.verifyKeyAddress, 4);
  PutBigEndian(&h[14], codeSign_.signatureAddress, 4);
  PutBigEndian(&h[18], setting_.I2cWriteLength, 2);
  const HwWpSetting& wp = setting_.hwWp;
  PutBigEndian(&h[20], wp.HwWpGpio, 2);
  h[22] = wp.HwWpGpioReserved;
  h[23] = wp.HwWpGpioValue;
  PutBigEndian(&h[24], wp.HwWpPin, 2);
  h[26] = wp.HwWpPinReserved;
  h[27] = wp.HwWpPinValue;
  for (size_t i = 0; i < 4 && i < setting_.extraSwWp.size(); ++i)
    std::memcpy(&h[28 + 7 * i], &setting_.extraSwWp[i], sizeof(ExtraFlashSwWpItem));
  h[56] = _CalcCrc8(ownImage_->data.data(), size);
  header = h;

  if (debugSlave_ != kRtkDdcciSlave) return ZQ_NO_ERR;
  // The scaler was in DDC/CI mode before: it goes back there.
  const uint8_t ddcci = 1;
  for (int attempt = 0; attempt < kVendorTries; ++attempt)
    if (_I2cWrite(0x71, &ddcci, 1, kRtkDebugSlave) == ZQ_NO_ERR) return ZQ_NO_ERR;
  DebugPrint(kLogError | kLogConsole, "Change back to DDCCI Mode failed");
  return I2C_ERR_NOT_SUPPORT;
}

}  // namespace zqi

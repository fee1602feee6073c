// Monitor and local-dimming module information over DDC/CI. The hub writes a whole packet to
// the display and later hands back the display's reply; the host never drives the bus itself.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "device/hub_vendor_command.h"
#include "device/isp_device_info.h"
#include "foundation/debug_print.h"
#include "foundation/log_failure.h"
#include "scaler/mstar/mstar_scaler_ctrl.h"

namespace zqi {

namespace {

using Payload = std::array<uint8_t, 3>;
using Reply = std::array<uint8_t, 64>;

// The hub's relay pair: a packet to the display, the display's reply back.
constexpr uint8_t kSendPacket = 0x7C;
constexpr uint8_t kFetchReply = 0x7F;
constexpr uint16_t kFetchValue = 1;

constexpr uint8_t kDisplayAddress = 0x6E;
constexpr uint8_t kHostAddress = 0x51;
constexpr uint8_t kLengthFlag = 0x80;
constexpr uint8_t kReplySource = 0x6F;
// The reply's checksum is taken with its first byte as the host's read address.
constexpr uint8_t kReplyChecksumSeed = 0x50;
constexpr uint32_t kMaxReplyLength = 60;

constexpr int kFetchAttempts = 4;
constexpr DWORD kAnswerDelayMs = 500;
constexpr DWORD kFetchSettleMs = 120;
constexpr DWORD kRefetchDelayMs = 1000;
constexpr DWORD kSetSettleMs = 500;
constexpr DWORD kPartNumberPaceMs = 120;

// Offsets of the data proper in a reply.
constexpr size_t kMonitorData = 7;
constexpr size_t kLadmData = 3;
// Bytes 3-6 of a monitor reply come before its data, inside the length.
constexpr uint32_t kMonitorHeader = 4;
constexpr uint32_t kMaxSerialLength = 19;

constexpr Payload kStateQuery = {0xCD, 0x01, 0x07};
constexpr Payload kModelNameQuery = {0xCD, 0x01, 0x0B};
constexpr Payload kCorvaneModelNameQuery = {0xCD, 0x01, 0x80};
constexpr Payload kCombinationIdQuery = {0xCD, 0x01, 0x20};
constexpr Payload kSerialNumberQuery = {0xCD, 0x01, 0xE2};
constexpr Payload kFwPacketVersionQuery = {0xCD, 0x01, 0x06};
constexpr Payload kMntFwPacketVersionQuery = {0xCD, 0x01, 0x22};
constexpr Payload kSetMntFwPacketVersion = {0xCD, 0x03, 0x22};
constexpr Payload kSetScheduleUpdate = {0xCD, 0x03, 0x30};
constexpr Payload kLadmFwVersionQuery = {0xCD, 0x99, 0xCA};
constexpr Payload kLadmHardwareTypeQuery = {0xCD, 0x99, 0xCE};
constexpr Payload kLadmModelNameQuery = {0xCD, 0x99, 0xC9};
constexpr Payload kLadmOsdIdQuery = {0xCD, 0x99, 0xD3};
constexpr Payload kLadmSerialNumberQuery = {0xCD, 0x99, 0xCC};
constexpr Payload kSetLadmOsdId = {0xCD, 0x99, 0xD4};

// The part-number query is a packet of its own, checksum included; its reply has no frame.
constexpr uint8_t kPartNumberQuery[] = {0x6E, 0x51, 0x84, 0xC0, 0x99, 0xEE, 0x0F, 0x03};
constexpr size_t kPartNumberAt = 2;
constexpr size_t kPartNumberSize = 14;

// This monitor answers its model name to a query of its own.
constexpr char kCorvaneModel[] = "CorvaneRV279KLM";

constexpr uint8_t kStateAa55[] = {0xAA, 0x55};
constexpr uint8_t kState55Aa[] = {0x55, 0xAA};

void Trace(const void* self, const char* operation) { DebugPrint(kLogTrace, "%p:%s\n", self, operation); }

void LogFail(const char* function, int line, ResultCode code) {
  DebugPrint(kLogError, "%s() ln:%d fail!(%#x)\n", function, line, code);
}

std::vector<uint8_t> BuildPacket(const Payload& payload, const uint8_t* data, size_t length) {
  std::vector<uint8_t> packet{kDisplayAddress, kHostAddress,
                              static_cast<uint8_t>(kLengthFlag | (payload.size() + length))};
  packet.insert(packet.end(), payload.begin(), payload.end());
  if (length != 0) packet.insert(packet.end(), data, data + length);
  uint8_t sum = 0;
  for (uint8_t b : packet) sum ^= b;
  packet.push_back(sum);
  return packet;
}

uint32_t ReplyLength(const Reply& reply) { return reply[2] & 0x7F; }

enum class ReplyCheck { Accepted, Refused, TooLong };

ReplyCheck CheckReply(const Reply& reply) {
  if (reply[0] != kReplySource || reply[1] != kDisplayAddress) return ReplyCheck::Refused;
  const uint32_t length = ReplyLength(reply);
  if (length > kMaxReplyLength) return ReplyCheck::TooLong;
  uint8_t sum = kReplyChecksumSeed;
  for (size_t i = 1; i < length + 3; ++i) sum ^= reply[i];
  return sum == reply[length + 3] ? ReplyCheck::Accepted : ReplyCheck::Refused;
}

std::string Text(const Reply& reply, size_t at, size_t count) {
  return std::string(reinterpret_cast<const char*>(reply.data() + at), count);
}

// A package version: bytes 7-10, most significant first, and as dotted decimals.
void PacketVersion(const Reply& reply, uint32_t& version, std::string& text) {
  const uint8_t* b = reply.data() + kMonitorData;
  version = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  char dotted[16];
  std::snprintf(dotted, sizeof(dotted), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  text = dotted;
}

// A monitor text reply: L - 4 bytes from byte 7. A length below the header (or above `most`)
// names no text.
ResultCode MonitorText(const char* operation, const Reply& reply, uint32_t most, std::string& text) {
  const uint32_t length = ReplyLength(reply);
  if (length < kMonitorHeader || length > most) {
    LogFailure(operation, __LINE__, SCALER_ERR_GET_INFO);
    return SCALER_ERR_GET_INFO;
  }
  text = Text(reply, kMonitorData, length - kMonitorHeader);
  return ZQ_NO_ERR;
}

}  // namespace

bool CMStarScalerCtrl::__GetMTKScalerDDCCIData(const Payload& payload, Reply& reply) {
  std::vector<uint8_t> packet = BuildPacket(payload, nullptr, 0);
  if (vendor_->SendVendorRequest(kVendorOut, kSendPacket, 0, 0, packet.data(), static_cast<uint32_t>(packet.size()))) {
    LogFail("zqi::CMStarScalerCtrl::__GetMTKScalerDDCCIData", __LINE__, I2C_ERR_SEND_COMMAND);
    return false;
  }
  Sleep(kAnswerDelayMs);
  for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
    Reply fetched{};
    if (vendor_->SendVendorRequest(kVendorIn, kFetchReply, kFetchValue, 0, fetched.data(), fetched.size()) ==
        ZQ_NO_ERR) {
      Sleep(kFetchSettleMs);
      reply = fetched;
      const ReplyCheck check = CheckReply(reply);
      if (check == ReplyCheck::Accepted) return true;
      // A length past the frame is no reply that a later fetch could mend.
      if (check == ReplyCheck::TooLong) break;
    }
    Sleep(kRefetchDelayMs);
  }
  LogFail("zqi::CMStarScalerCtrl::__GetMTKScalerDDCCIData", __LINE__, I2C_ERR_CRC_CHECK);
  return false;
}

bool CMStarScalerCtrl::__SetMTKScalerDDCCIData(const Payload& payload, const uint8_t* data, size_t length) {
  std::vector<uint8_t> packet = BuildPacket(payload, data, length);
  Sleep(kSetSettleMs);
  const ResultCode sent =
      vendor_->SendVendorRequest(kVendorOut, kSendPacket, 0, 0, packet.data(), static_cast<uint32_t>(packet.size()));
  Sleep(kSetSettleMs);
  return sent == ZQ_NO_ERR;
}

uint32_t CMStarScalerCtrl::__QueryMTKScalerState() {
  Reply reply{};
  if (!__GetMTKScalerDDCCIData(kStateQuery, reply)) return 0;
  const uint8_t* state = reply.data() + kMonitorData;
  if (state[0] == kStateAa55[0] && state[1] == kStateAa55[1]) return 1;
  if (state[0] == kState55Aa[0] && state[1] == kState55Aa[1]) return 2;
  return 0;
}

ResultCode CMStarScalerCtrl::_QueryDdcci(const char* operation, DevicePtr device, const Payload& payload, Reply& reply,
                                         uint32_t shortest) {
  Trace(this, operation);
  if (ResultCode bound = vendor_->SetDevice(std::move(device))) {
    LogFailure(operation, __LINE__, bound);
    return bound;
  }
  if (!__GetMTKScalerDDCCIData(payload, reply) || ReplyLength(reply) < shortest) {
    LogFailure(operation, __LINE__, I2C_ERR_SEND_COMMAND);
    return I2C_ERR_SEND_COMMAND;
  }
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::_QueryLadmText(const char* operation, DevicePtr device, const Payload& payload,
                                            std::string& text) {
  Reply reply{};
  if (ResultCode rc = _QueryDdcci(operation, device, payload, reply)) return rc;
  text = Text(reply, kLadmData, ReplyLength(reply));
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::_SetDdcci(const char* operation, DevicePtr device, const Payload& payload,
                                       const uint8_t* data, size_t length, ResultCode failure) {
  Trace(this, operation);
  if (ResultCode bound = vendor_->SetDevice(std::move(device))) {
    LogFailure(operation, __LINE__, bound);
    return bound;
  }
  if (!__SetMTKScalerDDCCIData(payload, data, length)) {
    LogFailure(operation, __LINE__, failure);
    return failure;
  }
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::GetModelName(DevicePtr device, std::string& name) {
  constexpr const char* kName = "zqi::CMStarScalerCtrl::GetModelName";
  const Payload& query = device && device->projectPart1 == kCorvaneModel ? kCorvaneModelNameQuery : kModelNameQuery;
  Reply reply{};
  if (ResultCode rc = _QueryDdcci(kName, device, query, reply)) return rc;
  return MonitorText(kName, reply, kMaxReplyLength, name);
}

ResultCode CMStarScalerCtrl::GetCombinationID(DevicePtr device, uint32_t& id) {
  Reply reply{};
  if (ResultCode rc = _QueryDdcci("zqi::CMStarScalerCtrl::GetCombinationID", device, kCombinationIdQuery, reply))
    return rc;
  const uint8_t* b = reply.data() + kMonitorData;
  id = b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::GetSerialNumber(DevicePtr device, std::string& serial) {
  constexpr const char* kName = "zqi::CMStarScalerCtrl::GetSerialNumber";
  Reply reply{};
  if (ResultCode rc = _QueryDdcci(kName, device, kSerialNumberQuery, reply)) return rc;
  return MonitorText(kName, reply, kMaxSerialLength, serial);
}

ResultCode CMStarScalerCtrl::GetFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text) {
  Reply reply{};
  if (ResultCode rc = _QueryDdcci("zqi::CMStarScalerCtrl::GetFwPacketVersion", device, kFwPacketVersionQuery, reply))
    return rc;
  PacketVersion(reply, version, text);
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::GetMntFwPacketVersion(DevicePtr device, uint32_t& version, std::string& text) {
  Reply reply{};
  if (ResultCode rc =
          _QueryDdcci("zqi::CMStarScalerCtrl::GetMntFwPacketVersion", device, kMntFwPacketVersionQuery, reply))
    return rc;
  PacketVersion(reply, version, text);
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::SetMntFwPacketVersion(DevicePtr device, uint32_t version) {
  const uint8_t data[] = {static_cast<uint8_t>(version >> 24), static_cast<uint8_t>(version >> 16),
                          static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version)};
  return _SetDdcci("zqi::CMStarScalerCtrl::SetMntFwPacketVersion", device, kSetMntFwPacketVersion, data, sizeof(data),
                   I2C_ERR_SEND_COMMAND);
}

ResultCode CMStarScalerCtrl::SetScheduleUpdateConfig(DevicePtr device, int32_t value, uint8_t flag) {
  const uint8_t data[] = {0x01, flag, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return _SetDdcci("zqi::CMStarScalerCtrl::SetScheduleUpdateConfig", device, kSetScheduleUpdate, data, sizeof(data),
                   ISP_ERR_SEND_COMMAND);
}

ResultCode CMStarScalerCtrl::GetPartNumber(DevicePtr device, std::string& partNumber) {
  constexpr const char* kName = "zqi::CMStarScalerCtrl::GetPartNumber";
  Trace(this, kName);
  if (ResultCode bound = vendor_->SetDevice(std::move(device))) {
    LogFailure(kName, __LINE__, bound);
    return bound;
  }
  uint8_t packet[sizeof(kPartNumberQuery)];
  std::copy(std::begin(kPartNumberQuery), std::end(kPartNumberQuery), packet);
  Reply reply{};
  Sleep(kPartNumberPaceMs);
  ResultCode rc = vendor_->SendVendorRequest(kVendorOut, kSendPacket, 0, 0, packet, sizeof(packet));
  if (rc == ZQ_NO_ERR) {
    Sleep(kPartNumberPaceMs);
    rc = vendor_->SendVendorRequest(kVendorIn, kFetchReply, kFetchValue, 0, reply.data(), reply.size());
  }
  if (rc != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, I2C_ERR_SEND_COMMAND);
    return I2C_ERR_SEND_COMMAND;
  }
  Sleep(kPartNumberPaceMs);
  // All 14 bytes, zero bytes among them included.
  partNumber = Text(reply, kPartNumberAt, kPartNumberSize);
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::GetLadmFwVersion(DevicePtr device, std::string& version) {
  return _QueryLadmText("zqi::CMStarScalerCtrl::GetLadmFwVersion", device, kLadmFwVersionQuery, version);
}

ResultCode CMStarScalerCtrl::GetLadmHardwareType(DevicePtr device, uint8_t& type) {
  Reply reply{};
  if (ResultCode rc =
          _QueryDdcci("zqi::CMStarScalerCtrl::GetLadmHardwareType", device, kLadmHardwareTypeQuery, reply, 1))
    return rc;
  type = reply[kLadmData];
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::GetLadmModelName(DevicePtr device, std::string& name) {
  return _QueryLadmText("zqi::CMStarScalerCtrl::GetLadmModelName", device, kLadmModelNameQuery, name);
}

ResultCode CMStarScalerCtrl::GetLadmOsdId(DevicePtr device, uint8_t& first, uint8_t& second) {
  Reply reply{};
  if (ResultCode rc = _QueryDdcci("zqi::CMStarScalerCtrl::GetLadmOsdId", device, kLadmOsdIdQuery, reply, 4)) return rc;
  first = reply[kLadmData + 2];
  second = reply[kLadmData];
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::GetLadmSerialNumber(DevicePtr device, std::string& serial) {
  return _QueryLadmText("zqi::CMStarScalerCtrl::GetLadmSerialNumber", device, kLadmSerialNumberQuery, serial);
}

ResultCode CMStarScalerCtrl::SetLadmOsdId(DevicePtr device, uint8_t first, uint8_t second) {
  const uint8_t data[] = {second, 0, 0, 0, first, 0, 0, 0};
  return _SetDdcci("zqi::CMStarScalerCtrl::SetLadmOsdId", device, kSetLadmOsdId, data, sizeof(data),
                   I2C_ERR_SEND_COMMAND);
}

}  // namespace zqi

#include "mcu/nuvoton/nuvoton_mcu_ctrl.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "device/hub_vendor_command.h"
#include "foundation/debug_print.h"
#include "foundation/log_failure.h"

namespace zqi {
namespace {

// Hub requests of the relay to the MCU's boot loader.
constexpr uint8_t kRelayCommand = 0xB4;  // OUT: wValue the command code, 60 bytes
constexpr uint8_t kRelayReply = 0xB5;    // IN: the 64-byte reply
constexpr uint8_t kRelayMode = 0xB6;     // OUT: wValue 1 on, 0 off
constexpr uint16_t kMcuAddress = 0x60;

constexpr uint32_t kRelayOnSettleMs = 30;
constexpr uint32_t kSyncDelayMs = 100;
constexpr uint32_t kEraseDelayMs = 2000;  // the MCU erases its APROM after the start command
constexpr uint32_t kPieceDelayMs = 100;

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t GetU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t CommandChecksum(uint32_t code, const NuvotonBlock& block) {
  uint32_t sum = code;
  for (uint8_t b : block) sum += b;
  return sum;
}

// {packet number, `length` bytes of `data`, zeros to the end}.
NuvotonBlock MakeBlock(uint32_t number, const uint8_t* data, size_t length) {
  NuvotonBlock block{};
  PutU32(block.data(), number);
  if (length) std::memcpy(block.data() + 4, data, length);
  return block;
}

}  // namespace

NuvotonMcuCtrl::NuvotonMcuCtrl() : vendor_(std::make_shared<HubVendorCommand>()) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::NuvotonMcuCtrl::NuvotonMcuCtrl");
}

NuvotonMcuCtrl::~NuvotonMcuCtrl() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::NuvotonMcuCtrl::~NuvotonMcuCtrl");
}

ResultCode NuvotonMcuCtrl::__SetRelayMode(bool on) {
  // The hub expects one data byte with the mode request; it carries nothing.
  uint8_t zero = 0;
  ResultCode rc = vendor_->SendVendorRequest(kVendorOut, kRelayMode, on ? 1 : 0, 0, &zero, 1);
  if (rc) LogFailure("zqi::NuvotonMcuCtrl::__SetRelayMode", __LINE__, rc);
  return rc;
}

ResultCode NuvotonMcuCtrl::__SendCommand(uint32_t code, const NuvotonBlock& block) {
  NuvotonBlock copy = block;
  ResultCode rc = vendor_->SendVendorRequest(kVendorOut, kRelayCommand, static_cast<uint16_t>(code), kMcuAddress,
                                             copy.data(), kNuvotonBlockSize);
  if (rc) LogFailure("zqi::NuvotonMcuCtrl::__SendCommand", __LINE__, rc);
  return rc;
}

ResultCode NuvotonMcuCtrl::__ReadReply(std::array<uint8_t, kNuvotonReplySize>& reply) {
  reply.fill(0);
  ResultCode rc = vendor_->SendVendorRequest(kVendorIn, kRelayReply, 0, kMcuAddress, reply.data(), kNuvotonReplySize);
  if (rc) LogFailure("zqi::NuvotonMcuCtrl::__ReadReply", __LINE__, rc);
  return rc;
}

ResultCode NuvotonMcuCtrl::__SendRwCommandAndCheckValid(uint32_t code, const NuvotonBlock& block, uint32_t delayMs) {
  static constexpr const char* kName = "zqi::NuvotonMcuCtrl::__SendRwCommandAndCheckValid";
  if (ResultCode rc = __SendCommand(code, block)) return rc;
  if (delayMs) Sleep(delayMs);
  std::array<uint8_t, kNuvotonReplySize> reply;
  if (ResultCode rc = __ReadReply(reply)) return rc;
  const uint16_t expectedSum = static_cast<uint16_t>(CommandChecksum(code, block));
  const uint32_t expectedNumber = packetNumber_ + 1;
  if (GetU16(reply.data()) != expectedSum || GetU16(reply.data() + 4) != static_cast<uint16_t>(expectedNumber)) {
    DebugPrint(kLogError, "%s: reply checksum %04x number %u, expected %04x and %u\n", kName, GetU16(reply.data()),
               GetU16(reply.data() + 4), expectedSum, expectedNumber);
    LogFailure(kName, __LINE__, ISP_ERR_CHECKSUM);
    return ISP_ERR_CHECKSUM;
  }
  packetNumber_ = expectedNumber;
  return ZQ_NO_ERR;
}

ResultCode NuvotonMcuCtrl::GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) {
  static constexpr const char* kName = "zqi::NuvotonMcuCtrl::GetFwVersion";
  (void)item;
  ResultCode rc = vendor_->SetDevice(device);
  if (!rc) rc = __SetRelayMode(true);
  if (!rc) rc = __SendCommand(kNuvotonCmdGetVersion, MakeBlock(0, nullptr, 0));
  std::array<uint8_t, kNuvotonReplySize> reply;
  if (!rc) rc = __ReadReply(reply);
  // The command's checksum is the code alone.
  if (!rc && reply[0] != kNuvotonCmdGetVersion) rc = ISP_ERR_CHECKSUM;
  if (rc) {
    LogFailure(kName, __LINE__, rc);
    return rc;
  }
  version = reply[8];
  return ZQ_NO_ERR;
}

ResultCode NuvotonMcuCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) {
  static constexpr const char* kName = "zqi::NuvotonMcuCtrl::Isp";
  (void)updateType;
  if (!image) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  const uint64_t size = std::min<uint64_t>(image->size, image->data.size());
  // An empty image would erase the APROM and write nothing; the size field is 32 bits.
  if (size == 0 || size > std::numeric_limits<uint32_t>::max()) {
    LogFailure(kName, __LINE__, FW_ERR_FILE_SIZE);
    return FW_ERR_FILE_SIZE;
  }
  ResultCode rc = vendor_->SetDevice(device);
  if (!rc) rc = _UpdateAprom(image->data.data(), static_cast<uint32_t>(size));
  if (rc) LogFailure(kName, __LINE__, rc);
  return rc;
}

ResultCode NuvotonMcuCtrl::_UpdateAprom(const uint8_t* data, uint32_t size) {
  static constexpr const char* kName = "zqi::NuvotonMcuCtrl::_UpdateAprom";
  ResultCode rc = __SetRelayMode(true);
  if (rc) {
    LogFailure(kName, __LINE__, rc);
    return rc;
  }
  Sleep(kRelayOnSettleMs);

  packetNumber_ = 1;
  uint8_t one[4];
  PutU32(one, 1);
  rc = __SendRwCommandAndCheckValid(kNuvotonCmdSyncPacketNumber, MakeBlock(packetNumber_, one, sizeof(one)),
                                    kSyncDelayMs);
  if (rc) {
    LogFailure(kName, __LINE__, rc);
    return rc;
  }

  // Start: address 0, the whole size (all 32 bits, or a long image is announced short and
  // kept cut), the first 48 bytes.
  uint8_t start[kNuvotonPieceSize] = {};
  PutU32(start, 0);
  PutU32(start + 4, size);
  const uint32_t first = std::min<uint32_t>(size, kNuvotonFirstPieceSize);
  std::memcpy(start + 8, data, first);
  rc = __SendRwCommandAndCheckValid(kNuvotonCmdUpdateAprom, MakeBlock(++packetNumber_, start, sizeof(start)),
                                    kEraseDelayMs);
  if (rc) {
    LogFailure(kName, __LINE__, rc);
    return rc;
  }

  const double step = size > kNuvotonFirstPieceSize
                          ? 100.0 / static_cast<double>((size - kNuvotonFirstPieceSize) / kNuvotonPieceSize + 1)
                          : 100.0;
  double percent = 0;
  for (uint32_t offset = kNuvotonFirstPieceSize; offset < size; offset += kNuvotonPieceSize) {
    const uint32_t length = std::min<uint32_t>(size - offset, kNuvotonPieceSize);
    rc = __SendRwCommandAndCheckValid(kNuvotonCmdContinue, MakeBlock(++packetNumber_, data + offset, length),
                                      kPieceDelayMs);
    if (rc) {
      LogFailure(kName, __LINE__, rc);
      return rc;
    }
    percent += step;
    std::printf("\r%.2f%%", percent);
    std::fflush(stdout);
  }
  std::printf("\r100%% \n");
  std::fflush(stdout);
  rc = __SetRelayMode(false);
  if (rc) LogFailure(kName, __LINE__, rc);
  return rc;
}

}  // namespace zqi

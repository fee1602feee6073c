// A NuMicro MCU behind the hub: its boot loader takes 64-byte ISP packets that the hub relays
// (OUT 0xB4 a command, IN 0xB5 the reply, OUT 0xB6 the relay mode), and rewrites its APROM.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/isp_ctrl.h"

namespace zqi {

class HubVendorCommand;

// ISP command codes of the boot loader.
inline constexpr uint32_t kNuvotonCmdUpdateAprom = 0xA0;
inline constexpr uint32_t kNuvotonCmdSyncPacketNumber = 0xA4;
inline constexpr uint32_t kNuvotonCmdGetVersion = 0xA6;
inline constexpr uint32_t kNuvotonCmdContinue = 0x00;

// A command's block: u32 packet number, then 56 data bytes. A reply carries 64 bytes.
inline constexpr size_t kNuvotonBlockSize = 60;
inline constexpr size_t kNuvotonReplySize = 64;
inline constexpr size_t kNuvotonPieceSize = 56;
inline constexpr size_t kNuvotonFirstPieceSize = 48;
using NuvotonBlock = std::array<uint8_t, kNuvotonBlockSize>;

class NuvotonMcuCtrl : public IspCtrl {
 public:
  NuvotonMcuCtrl();
  ~NuvotonMcuCtrl() override;

  // The version is byte 8 of the boot loader's answer to 0xA6; the relay is left on.
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  // Rewrites the APROM with the whole image; the type is not used.
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;

  uint32_t packetNumber() const { return packetNumber_; }

 private:
  ResultCode _UpdateAprom(const uint8_t* data, uint32_t size);
  // Sends the command, waits `delayMs`, reads the reply and checks its checksum and number.
  ResultCode __SendRwCommandAndCheckValid(uint32_t code, const NuvotonBlock& block, uint32_t delayMs);
  ResultCode __SendCommand(uint32_t code, const NuvotonBlock& block);
  ResultCode __ReadReply(std::array<uint8_t, kNuvotonReplySize>& reply);
  ResultCode __SetRelayMode(bool on);

  std::shared_ptr<HubVendorCommand> vendor_;
  uint32_t packetNumber_ = 0;
};

}  // namespace zqi

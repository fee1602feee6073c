// The bytes the controller sends through the hub's relay to the scaler's ports, shared by the
// update flow and its bus steps.
#pragma once

#include <cstdint>

namespace zqi::mstar {

inline constexpr uint32_t kSectorSize = 4096;
inline constexpr uint32_t kPageSize = 256;
// The scaler's address space: 24 address bits.
inline constexpr uint64_t kFlashLimit = 0x1000000;
inline constexpr uint32_t kFlagSector = 0xFFF;
inline constexpr uint32_t kFlagSectorAddress = kFlagSector * kSectorSize;
// Where a bank pointer that is set sends the update.
inline constexpr uint32_t kPointedSector = 0x1F0;
inline constexpr uint64_t kRecoveryPatchOffset = 0xF800;

// Relay selectors.
inline constexpr uint16_t kIspPort = 0;
inline constexpr uint16_t kDebugPort = 1;
inline constexpr uint16_t kRegisterPort = 3;
inline constexpr uint16_t kStatusRead = 0x0504;

inline constexpr uint8_t kRelayRead = 0x7A;
inline constexpr uint8_t kRelayWrite = 0x7B;

inline constexpr uint8_t kSingleStep1[] = {0x10, 0xC0, 0xC1, 0x53};
inline constexpr uint8_t kSingleStep2[] = {0x10, 0x1F, 0xC1, 0x53};
inline constexpr uint8_t kEnterDebug[] = {0x10, 0x00, 0x00, 0x00};
inline constexpr uint8_t kBusCh0[] = {0x80, 0x82, 0x84, 0x51, 0x7F, 0x37, 0x61};
inline constexpr uint8_t kBusCh3[] = {0x81, 0x83, 0x84, 0x51, 0x7F};
inline constexpr uint8_t kBusCh4[] = {0x80, 0x82, 0x85, 0x53, 0x7F};
inline constexpr uint8_t kBusCommon[] = {0x35, 0x71};
inline constexpr uint8_t kExitSingleStep[] = {0x10, 0xC0, 0xC1, 0xFF, 0x00};
inline constexpr uint8_t kExitSerialDebug[] = {0x45};
inline constexpr uint8_t kExitIsp[] = {0x24};

inline constexpr uint8_t kSpiStart = 0x10;
inline constexpr uint8_t kSpiData[] = {0x11};
inline constexpr uint8_t kSpiEnd[] = {0x12};
inline constexpr uint8_t kRdid[] = {0x10, 0x9F};
inline constexpr uint8_t kWriteEnable[] = {0x10, 0x06};
inline constexpr uint8_t kWriteStatus[] = {0x10, 0x01, 0x00};

inline constexpr uint8_t kR2Register[] = {0x00, 0x10, 0x0F, 0xD7};

}  // namespace zqi::mstar

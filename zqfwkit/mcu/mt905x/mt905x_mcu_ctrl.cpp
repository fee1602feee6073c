#include "mcu/mt905x/mt905x_mcu_ctrl.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/hub_vendor_command.h"
#include "engine/fw_image.h"
#include "foundation/debug_print.h"
#include "foundation/hex_key.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"

namespace zqi {
namespace {

constexpr uint8_t kRelayRead = 0x7A;  // also ISP on, as an OUT with wValue 1
constexpr uint8_t kRelayWrite = 0x7B;
constexpr uint16_t kLastPiece = 0xD0;
constexpr uint32_t kStepMs = 50;
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kReadChunk = 64;

constexpr uint8_t kSpiData[] = {0x11};
constexpr uint8_t kSpiEnd[] = {0x12};
constexpr uint8_t kReadId[] = {0x10, 0x9F};
constexpr uint8_t kWriteEnable[] = {0x10, 0x06};
constexpr uint8_t kWriteStatus[] = {0x10, 0x01, 0x00};
constexpr uint8_t kWriteDisable[] = {0x10, 0x04};
constexpr uint8_t kReadStatus[] = {0x10, 0x05};
constexpr uint8_t kExitIsp[] = {0x24};

std::array<uint8_t, 5> AddressCommand(uint8_t opcode, uint32_t address) {
  return {0x10, opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address)};
}

}  // namespace

MT905xKey ReadMT905xIspKey() {
  MT905xKey key = kMT905xDefaultIspKey;
  const std::string text = GetIniText(HubIniSetting::GetInstance().Section("MCU"), "MT905xIspKey");
  if (!text.empty() && !ParseHexKey(text, key))
    DebugPrint(kLogError, "[MT9052] The setting MT905xIspKey must be 10 hex digits; the built-in key is used.\n");
  return key;
}

MT905xMcuCtrl::MT905xMcuCtrl() : vendor_(std::make_shared<HubVendorCommand>()), key_(ReadMT905xIspKey()) {}

MT905xMcuCtrl::~MT905xMcuCtrl() = default;

bool MT905xMcuCtrl::PortWrite(const uint8_t* data, uint32_t length, uint16_t value) {
  ResultCode rc = vendor_->SendVendorRequest(kVendorOut, kRelayWrite, value, 0, const_cast<uint8_t*>(data), length);
  if (rc) LogFailure("zqi::MT905xMcuCtrl::PortWrite", __LINE__, rc);
  return rc == ZQ_NO_ERR;
}

bool MT905xMcuCtrl::PortRead(uint8_t* data, uint32_t length) {
  ResultCode rc = vendor_->SendVendorRequest(kVendorIn, kRelayRead, 0, 0, data, length);
  if (rc) LogFailure("zqi::MT905xMcuCtrl::PortRead", __LINE__, rc);
  return rc == ZQ_NO_ERR;
}

bool MT905xMcuCtrl::EnterISP() {
  ResultCode rc = vendor_->SendVendorRequest(kVendorOut, kRelayRead, 1, 0, nullptr, 0);
  if (rc) {
    LogFailure("zqi::MT905xMcuCtrl::EnterISP", __LINE__, rc);
    return false;
  }
  return PortWrite(key_.data(), static_cast<uint32_t>(key_.size()));
}

bool MT905xMcuCtrl::ReadFlashId() {
  if (!PortWrite(kReadId, sizeof(kReadId))) return false;
  Sleep(kStepMs);
  if (!PortWrite(kSpiData, sizeof(kSpiData))) return false;
  Sleep(kStepMs);
  uint8_t id[8] = {};
  if (!PortRead(id, sizeof(id))) return false;
  const bool zeros = id[0] == 0 && id[1] == 0 && id[2] == 0;
  const bool ones = id[0] == 0xFF && id[1] == 0xFF && id[2] == 0xFF;
  if (zeros || ones) {
    std::printf("[Scalar] Invalid Flash ID!");
    std::fflush(stdout);
  }
  Sleep(kStepMs);
  return PortWrite(kSpiEnd, sizeof(kSpiEnd));
}

bool MT905xMcuCtrl::WriteEnable() {
  return PortWrite(kWriteEnable, sizeof(kWriteEnable)) && PortWrite(kSpiEnd, sizeof(kSpiEnd));
}

bool MT905xMcuCtrl::WriteStatus() {
  return PortWrite(kWriteStatus, sizeof(kWriteStatus)) && PortWrite(kSpiEnd, sizeof(kSpiEnd));
}

bool MT905xMcuCtrl::WriteDisable() {
  return PortWrite(kWriteDisable, sizeof(kWriteDisable)) && PortWrite(kSpiEnd, sizeof(kSpiEnd));
}

bool MT905xMcuCtrl::ReadFlashStatus() {
  for (int poll = 0; poll < kMT905xStatusPolls; ++poll) {
    Sleep(kPollMs);
    uint8_t status = 0xFF;
    if (!PortWrite(kReadStatus, sizeof(kReadStatus)) || !PortWrite(kSpiData, sizeof(kSpiData)) ||
        !PortRead(&status, 1) || !PortWrite(kSpiEnd, sizeof(kSpiEnd)))
      return false;
    if ((status & 0x81) == 0) return true;
  }
  std::printf("[Scaler] wait for flash ready status (Time-out)!\n");
  std::fflush(stdout);
  return false;
}

bool MT905xMcuCtrl::DoSectorErase(uint32_t address) {
  const auto erase = AddressCommand(0x20, address);
  return WriteEnable() && WriteStatus() && WriteDisable() && ReadFlashStatus() && WriteEnable() &&
         PortWrite(erase.data(), static_cast<uint32_t>(erase.size())) && PortWrite(kSpiEnd, sizeof(kSpiEnd)) &&
         ReadFlashStatus();
}

bool MT905xMcuCtrl::WriteFlashPage(const uint8_t* data, uint32_t address) {
  // The hub answers the last piece once the page is programmed, so pages follow one another
  // without a status poll.
  if (!WriteEnable()) return false;
  for (uint32_t page = 0; page < kMT905xSectorSize / kMT905xPageSize; ++page) {
    const uint32_t at = address + page * kMT905xPageSize;
    uint8_t program[5 + kMT905xPageSize];
    const auto head = AddressCommand(0x02, at);
    std::memcpy(program, head.data(), head.size());
    std::memcpy(program + head.size(), data + page * kMT905xPageSize, kMT905xPageSize);
    for (uint16_t piece = 0; piece < 4; ++piece) {
      if (!PortWrite(program + piece * 64, 64, static_cast<uint16_t>((piece + 1) << 4))) return false;
    }
    if (!PortWrite(program + 256, 5, kLastPiece)) return false;
  }
  return PortWrite(kSpiEnd, sizeof(kSpiEnd));
}

bool MT905xMcuCtrl::ReadFlashPage(uint8_t* data, uint32_t address) {
  const auto read = AddressCommand(0x03, address);
  if (!PortWrite(read.data(), static_cast<uint32_t>(read.size())) || !PortWrite(kSpiData, sizeof(kSpiData)))
    return false;
  for (uint32_t offset = 0; offset < kMT905xSectorSize; offset += kReadChunk) {
    if (!PortRead(data + offset, kReadChunk)) return false;
  }
  return PortWrite(kSpiEnd, sizeof(kSpiEnd));
}

bool MT905xMcuCtrl::ExitISP() { return PortWrite(kExitIsp, sizeof(kExitIsp)); }

ResultCode MT905xMcuCtrl::VerifyImage(const uint8_t* data, uint64_t size) {
  std::vector<uint8_t> page(kMT905xSectorSize);
  uint32_t lastPercent = 0;
  for (uint64_t offset = 0; offset < size; offset += kMT905xSectorSize) {
    const uint32_t address = static_cast<uint32_t>(kMT905xImageBase + offset);
    if (!ReadFlashPage(page.data(), address)) {
      LogFailure("zqi::MT905xMcuCtrl::VerifyImage", __LINE__, ISP_ERR_READ_FLASH);
      std::fprintf(stderr, "\n[MT9052] Read data [%u] failed!\n", address);
      return ISP_ERR_READ_FLASH;
    }
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kMT905xSectorSize, size - offset));
    if (std::memcmp(page.data(), data + offset, length) != 0) {
      std::fprintf(stderr, "\n[MT9052] Verify data [%u] failed!\n", address);
      return ISP_ERR_COMPARE_FLASH;
    }
    const uint64_t done = offset + length;
    const uint32_t percent = static_cast<uint32_t>(done * 100 / size);
    if (percent != lastPercent) {
      lastPercent = percent;
      std::printf("\r[MT9052] Verify Data----%u/%zu(%u%%).", static_cast<uint32_t>(done), static_cast<size_t>(size),
                  percent);
      std::fflush(stdout);
    }
  }
  return ZQ_NO_ERR;
}

ResultCode MT905xMcuCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) {
  static constexpr const char* kName = "zqi::MT905xMcuCtrl::Isp";
  (void)updateType;
  if (!image) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  const uint64_t size = std::min<uint64_t>(image->size, image->data.size());
  // Addresses are 24 bits: a longer image would wrap onto the boot area. An empty one would be
  // reported written.
  if (size == 0 || size > kMT905xFlashEnd - kMT905xImageBase) {
    LogFailure(kName, __LINE__, FW_ERR_FILE_SIZE);
    return FW_ERR_FILE_SIZE;
  }
  const uint8_t* data = image->data.data();

  if (ResultCode rc = vendor_->SetDevice(device)) {
    LogFailure(kName, __LINE__, rc);
    return ZQ_ERR_SCALER_UPDATE;
  }
  if (!EnterISP()) {
    LogFailure(kName, __LINE__, ZQ_ERR_SCALER_UPDATE);
    return ZQ_ERR_SCALER_UPDATE;
  }
  Sleep(kStepMs);
  if (!ReadFlashId()) {
    LogFailure(kName, __LINE__, ZQ_ERR_SCALER_UPDATE);
    return ZQ_ERR_SCALER_UPDATE;
  }

  const uint32_t sectors = static_cast<uint32_t>(size / kMT905xSectorSize + (size % kMT905xSectorSize ? 1 : 0));
  for (uint32_t sector = 0; sector < sectors; ++sector) {
    if (!DoSectorErase(kMT905xImageBase + sector * kMT905xSectorSize)) {
      std::fprintf(stderr, "\n[MT9052] Sector %d Erase Fail\n",
                   static_cast<int>(sector + kMT905xImageBase / kMT905xSectorSize));
      LogFailure(kName, __LINE__, ZQ_ERR_SCALER_UPDATE);
      return ZQ_ERR_SCALER_UPDATE;
    }
    std::printf("\r[MT9052] Erase flash sector---- %u/%u(%u%%).", sector, sectors, sector * 100 / sectors);
    std::fflush(stdout);
  }
  std::printf("\n");

  const uint64_t whole = size - size % kMT905xSectorSize;
  uint32_t lastPercent = 0;
  for (uint64_t offset = 0; offset < whole; offset += kMT905xSectorSize) {
    const uint32_t address = static_cast<uint32_t>(kMT905xImageBase + offset);
    if (!WriteFlashPage(data + offset, address)) {
      std::fprintf(stderr, "\n[Scaler] Write data [%#x] failed!\n", address);
      LogFailure(kName, __LINE__, ISP_ERR_WRITE_FLASH);
      return ISP_ERR_WRITE_FLASH;
    }
    const uint64_t done = offset + kMT905xSectorSize;
    const uint32_t percent = static_cast<uint32_t>(100 * done / size);
    if (percent != lastPercent) {
      lastPercent = percent;
      std::printf("\r[MT9052] Write Data----%u/%zu(%u%%).", static_cast<uint32_t>(done), static_cast<size_t>(size),
                  percent);
      std::fflush(stdout);
    }
  }
  if (whole < size) {
    std::vector<uint8_t> block(kMT905xSectorSize, 0xFF);
    std::memcpy(block.data(), data + whole, static_cast<size_t>(size - whole));
    const uint32_t address = static_cast<uint32_t>(kMT905xImageBase + whole);
    if (!WriteFlashPage(block.data(), address)) {
      std::fprintf(stderr, "\n[MT9052] Write data [%#x] failed!\n", address);
      LogFailure(kName, __LINE__, ISP_ERR_WRITE_FLASH);
      return ISP_ERR_WRITE_FLASH;
    }
    std::printf("\r[MT9052] Write Data----%zu/%zu(100%%).\n", static_cast<size_t>(size), static_cast<size_t>(size));
    std::fflush(stdout);
  }

  const ResultCode verify = VerifyImage(data, size);
  std::printf("\n");
  std::fflush(stdout);
  if (reporting_) record_.function(record_.context, 8, nullptr);
  if (!ExitISP()) LogFailure(kName, __LINE__, ZQ_ERR_SCALER_UPDATE);
  if (verify) LogFailure(kName, __LINE__, verify);
  return verify;
}

}  // namespace zqi

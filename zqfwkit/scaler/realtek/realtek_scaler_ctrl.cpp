#include "scaler/realtek/realtek_scaler_ctrl.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "device/hub_vendor_command.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/text.h"

namespace fs = std::filesystem;

namespace zqi {

namespace {

constexpr const char* kSection = "Scaler";

std::array<uint8_t, 256> MakeCrc8Table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    auto c = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
    table[i] = c;
  }
  return table;
}

}  // namespace

uint8_t RealtekScalerCtrl::_CalcCrc8(const uint8_t* data, size_t length) {
  static const std::array<uint8_t, 256> table = MakeCrc8Table();
  uint8_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = table[crc ^ data[i]];
  return crc;
}

RealtekScalerCtrl::RealtekScalerCtrl()
    : vendor_(std::make_shared<HubVendorCommand>()), ownImage_(std::make_shared<FwImage>()) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::IspCtrl::IspCtrl");
  ownImage_->format = 3;
  i2cConfig_.slaveAddress = 0xFF;
  i2cConfig_.speedIndex = 0xFF;
}

RealtekScalerCtrl::~RealtekScalerCtrl() = default;

ResultCode RealtekScalerCtrl::GetBinFwVersion(DevicePtr, const FwItem&, const fs::path&, uint32_t&) {
  return ZQ_ERR_NOT_SUPPORT;
}

ResultCode RealtekScalerCtrl::GetFwVersion(DevicePtr, FwItem&, uint32_t&) { return ZQ_ERR_NOT_SUPPORT; }

ResultCode RealtekScalerCtrl::Isp(DevicePtr&, std::shared_ptr<FwImage>, uint32_t) { return ZQ_ERR_NOT_SUPPORT; }

ResultCode RealtekScalerCtrl::Reset(DevicePtr, const FwItem&) { return ZQ_ERR_NOT_SUPPORT; }

}  // namespace zqi

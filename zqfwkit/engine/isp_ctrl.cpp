#include "engine/isp_ctrl.h"

#include <algorithm>

#include "foundation/debug_print.h"
#include "foundation/log_failure.h"
#include "foundation/part_number.h"

namespace zqi {

IspCtrl::IspCtrl() { DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::IspCtrl::IspCtrl"); }

IspCtrl::~IspCtrl() { DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::IspCtrl::~IspCtrl"); }

void IspCtrl::SetCallback(const CallbackInfo* info) { SetCallbackRecord(info); }

ResultCode IspCtrl::LoadBinFile(DevicePtr, const FwItem& key, const std::filesystem::path& path,
                                std::shared_ptr<FwImage>& image) {
  image = std::make_shared<FwImage>();
  const ResultCode code = ReadFwImageFile(path, *image);
  if (code != ZQ_NO_ERR) {
    LogFailure("zqi::IspCtrl::LoadBinFile", 36, code);
    return code;
  }
  image->regions.push_back({0, image->size, {key.kind, key.vendor, key.index, kFwVersionUnknown}});
  return ZQ_NO_ERR;
}

ResultCode IspCtrl::GetBinFwVersion(DevicePtr, const FwItem&, const std::filesystem::path&, uint32_t&) {
  return NotSupported();
}
ResultCode IspCtrl::GetFwVersion(DevicePtr, FwItem&, uint32_t&) { return NotSupported(); }
ResultCode IspCtrl::DumpFlash(DevicePtr, std::shared_ptr<FwImage>&, uint32_t) { return NotSupported(); }
ResultCode IspCtrl::EraseFlash(DevicePtr, const FwItem&, uint32_t) { return NotSupported(); }
ResultCode IspCtrl::Isp(DevicePtr&, std::shared_ptr<FwImage>, uint32_t) { return NotSupported(); }
ResultCode IspCtrl::Reset(DevicePtr, const FwItem&) { return NotSupported(); }

I2cCtrl::~I2cCtrl() = default;
ResultCode I2cCtrl::GetI2cConfig(DevicePtr, I2cConfig&) { return NotSupported(); }
ResultCode I2cCtrl::GetCmdList(DevicePtr, std::vector<I2cCmdRow>&) { return NotSupported(); }
ResultCode I2cCtrl::SetI2cConfig(DevicePtr, const I2cConfig&) { return NotSupported(); }
ResultCode I2cCtrl::SendCmd(DevicePtr, I2cCommand&) { return NotSupported(); }

OciCtrl::~OciCtrl() = default;
ResultCode OciCtrl::GetModelName(DevicePtr, std::string&) { return NotSupported(); }
ResultCode OciCtrl::GetCombinationID(DevicePtr, uint32_t&) { return NotSupported(); }
ResultCode OciCtrl::SetCombinationID(DevicePtr, uint32_t) { return NotSupported(); }
ResultCode OciCtrl::GetSerialNumber(DevicePtr, std::string&) { return NotSupported(); }
ResultCode OciCtrl::GetFwPacketVersion(DevicePtr, uint32_t&, std::string&) { return NotSupported(); }
ResultCode OciCtrl::GetMntFwPacketVersion(DevicePtr, uint32_t&, std::string&) { return NotSupported(); }
ResultCode OciCtrl::SetMntFwPacketVersion(DevicePtr, uint32_t) { return NotSupported(); }
ResultCode OciCtrl::SetScheduleUpdateConfig(DevicePtr, int32_t, uint8_t) { return NotSupported(); }
ResultCode OciCtrl::GetScheduleUpdateHeaderInfo(DevicePtr, std::shared_ptr<FwImage>,
                                                std::array<uint8_t, kScheduleHeaderSize>&) {
  return NotSupported();
}
ResultCode OciCtrl::GetPartNumber(DevicePtr, std::string&) { return NotSupported(); }

ResultCode OciCtrl::_CopyFwImage(FwImage& destination, std::shared_ptr<FwImage> source) {
  if (!source || source->data.empty()) return ZQ_ERR_INVALID_PARAM;
  if (destination.data.size() < source->data.size()) destination.data.resize(source->data.size());
  std::fill(destination.data.begin(), destination.data.end(), 0);
  std::copy(source->data.begin(), source->data.end(), destination.data.begin());
  destination.size = source->size;
  destination.format = source->format;
  destination.reserved = source->reserved;
  destination.regions = source->regions;
  return ZQ_NO_ERR;
}

ResultCode OciCtrl::_CheckPartNumber(DevicePtr device) {
  static constexpr const char* kName = "zqi::OciCtrl::_CheckPartNumber";
  DisplayPnUpdateInfo& partNumbers = DisplayPnUpdateInfo::GetInstance();
  if (!checkPartNumber_) {
    partNumbers.found = 0;
    return ISP_ERR_NOT_SUPPORT;
  }
  std::string text;
  const ResultCode code = GetPartNumber(device, text);
  if (IsFailure(code)) {
    LogFailure(kName, 75, code);
    return code;
  }
  if (text.empty()) {
    DebugPrint(kLogError, "%s Get Part Number failed!", kName);
    return ZQ_ERR_SCALER_UPDATE;
  }
  DebugPrint(kLogInfo, "%s Part Number is %s.", kName, text.c_str());
  if (!partNumbers.Lookup(text)) {
    DebugPrint(kLogError, "%s %s is not found in PartNumber.ini!", kName, text.c_str());
    return ZQ_ERR_SCALER_UPDATE;
  }
  return ZQ_NO_ERR;
}

LadmCtrl::~LadmCtrl() = default;
ResultCode LadmCtrl::GetLadmFwVersion(DevicePtr, std::string&) { return NotSupported(); }
ResultCode LadmCtrl::GetLadmHardwareType(DevicePtr, uint8_t&) { return NotSupported(); }
ResultCode LadmCtrl::GetLadmModelName(DevicePtr, std::string&) { return NotSupported(); }
ResultCode LadmCtrl::GetLadmOsdId(DevicePtr, uint8_t&, uint8_t&) { return NotSupported(); }
ResultCode LadmCtrl::GetLadmSerialNumber(DevicePtr, std::string&) { return NotSupported(); }
ResultCode LadmCtrl::SetLadmOsdId(DevicePtr, uint8_t, uint8_t) { return NotSupported(); }

IProgramer::~IProgramer() = default;
FwParser::~FwParser() = default;

}  // namespace zqi

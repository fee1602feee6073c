// The hub image parser: splits hub image files into regions, matches an image against a
// device, and stamps a hub image with its device's identity before it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "engine/fw_image.h"
#include "engine/fw_region_format.h"
#include "engine/isp_ctrl.h"
#include "foundation/error_codes.h"
#include "foundation/utils.h"

namespace zqi {

class HubIniSetting;

class HubFwParser : public FwParser {
 public:
  static HubFwParser* GetInstance();

  HubFwParser();
  ~HubFwParser() override;
  HubFwParser(const HubFwParser&) = delete;
  HubFwParser& operator=(const HubFwParser&) = delete;

  // Reads a file and splits it into regions; `out` holds the image only on success.
  ResultCode ParseImageFile(const std::filesystem::path& path, uint32_t kind,
                            const std::shared_ptr<IspDeviceInfo>& device, std::shared_ptr<FwImage>& out);
  // The same over bytes already read (`file` as the whole-file loader fills it).
  ResultCode ParseImage(const FwImage& file, uint32_t kind, const std::shared_ptr<IspDeviceInfo>& device,
                        std::shared_ptr<FwImage>& out);

  // Chip, code signing, revision, bonding and ports, then the versions: FW_MSG_VERSION_SAME,
  // _SMALLER (the device runs newer firmware), _LARGER, or a failure.
  ResultCode MatchDeivceFw(const std::shared_ptr<IspDeviceInfo>& device, const std::shared_ptr<FwImage>& image);

  // Stamps region 0 in memory: the serial number (when not empty), a new container id, the
  // tool and date strings, the end marker and the sum. Everything is checked before the first
  // byte changes; `serialStep` is set when the failure belongs to the serial-number step.
  ResultCode AlterFwContent(const std::shared_ptr<IspDeviceInfo>& device, const std::shared_ptr<FwImage>& image,
                            const std::string& serialNumber, bool* serialStep = nullptr);

  // The image's own chip of the region at `offset`: ChipId and revision.
  ResultCode _GetChipFromImage(const FwImage& image, uint64_t offset, ChipKey& chip) const;
  // A device record made from the hub region, so that the image can be matched like a device;
  // empty when the region names no chip or is too short for what is read (`failure` says which).
  std::shared_ptr<IspDeviceInfo> _CreateHubInfo(const FwImage& image, const FwRegion& region,
                                                ResultCode* failure = nullptr) const;

  ResultCode _GetHubCodeSize(const std::shared_ptr<IspDeviceInfo>& device, uint32_t kind, const FwImage& image,
                             uint64_t offset, uint64_t& size) const;
  ResultCode _GetRegionSize(const FwImage& image, uint64_t offset, uint64_t& size) const;
  ResultCode _CheckRegionTag(const std::shared_ptr<IspDeviceInfo>& device, const FwImage& image,
                             const FwRegion& region) const;

 private:
  struct StampPlan;

  ResultCode _ParseRomImage(const FwImage& file, uint32_t kind, const std::shared_ptr<IspDeviceInfo>& device,
                            FwImage& out) const;
  ResultCode _ParseBinImage(const FwImage& file, uint32_t kind, const std::shared_ptr<IspDeviceInfo>& device,
                            FwImage& out) const;
  ResultCode _ParseContainer(const FwImage& file, const std::shared_ptr<IspDeviceInfo>& device,
                             std::vector<FwRegionRecord>& table, FwImage& out) const;
  ResultCode _GetChipFromImage(const FwImage& image, uint64_t offset, uint64_t end, ChipKey& chip) const;

  ResultCode _VerifyZq4723(const IspDeviceInfo& device, const IspDeviceInfo& image) const;
  ResultCode __VerifyBonding_4796(const IspDeviceInfo& device, const IspDeviceInfo& image) const;
  ResultCode __VerifyBonding_4797(const IspDeviceInfo& device, const IspDeviceInfo& image) const;
  ResultCode __VerifyBonding_4725(const IspDeviceInfo& device, const IspDeviceInfo& image) const;

  ResultCode _PlanStamp(const std::shared_ptr<IspDeviceInfo>& device, const FwImage& image,
                        const std::string& serialNumber, StampPlan& plan, bool& serialStep) const;
  void OverwriteSeiralNumber(const StampPlan& plan, const std::string& serialNumber, FwImage& image) const;
  void OverwriteContainerId(const StampPlan& plan, FwImage& image) const;
  void _UpdateToolString(const StampPlan& plan, const IspDeviceInfo& device, FwImage& image) const;

  const HubIniSetting* settings_;
};

}  // namespace zqi

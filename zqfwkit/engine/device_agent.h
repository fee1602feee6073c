// Everything that touches one device around the controllers: discovery with version reads,
// the update run with its retries, resets and validation.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "device/device_filter.h"
#include "foundation/callback.h"
#include "engine/update_package.h"
#include "engine/update_request.h"
#include "foundation/error_codes.h"

namespace zqi {

class IspDeviceInfo;
class IspCtrlManager;
class ZqDeviceManager;
struct FwImage;
struct FwItem;

// "Hub", "Dev", "PD", "PD", "SD", "SIM", "Scaler", "MCU" for kinds 0..7; "Unknown" beyond.
const char* FwKindName(uint32_t kind);

enum UpdateType : uint32_t {
  UPDATE_TYPE_NORMAL = 0,
  UPDATE_TYPE_RECOVERY = 3,
  UPDATE_TYPE_BACKUP = 9,
  UPDATE_TYPE_SECOND_PASS = 17,
};

enum ResetMode : uint32_t {
  RESET_MODE_KEEP_OPEN = 0,  // no reset, the device stays open for the caller
  RESET_MODE_CLOSE = 1,
  RESET_MODE_RESET = 2,
  RESET_MODE_RESET_AND_VALIDATE = 3,
};

class DeviceAgent {
 public:
  DeviceAgent();
  virtual ~DeviceAgent();
  DeviceAgent(const DeviceAgent&) = delete;
  DeviceAgent& operator=(const DeviceAgent&) = delete;

  // The matched devices with the versions read through their controllers; a device that
  // cannot be opened is left out.
  ResultCode AcquireDevice(const DeviceFilter& filter, std::vector<std::shared_ptr<IspDeviceInfo>>& devices);
  // Hands the progress record to the agent and everything that reports below it; null detaches.
  void SetCallback(const CallbackInfo* info);
  ResultCode LoadBinFile(std::shared_ptr<IspDeviceInfo> device, const FwItem& key, const std::filesystem::path& path,
                         std::shared_ptr<FwImage>& image);
  // FW_MSG_VERSION_LARGER when the image is newer than the device's firmware (or unknown),
  // FW_MSG_VERSION_SAME, or FW_MSG_VERSION_SMALLER.
  ResultCode GetBinFwVersion(std::shared_ptr<IspDeviceInfo> device, const UpdateItem& item);
  // May replace the caller's record by a fresh one of the same device.
  ResultCode UpdateFw(std::shared_ptr<IspDeviceInfo>& device, std::shared_ptr<UpdatePackage> package);
  ResultCode ResetDevice(std::shared_ptr<IspDeviceInfo> device, const FwItem& key);
  // Releases every handle and polls until the device is back as a new record.
  ResultCode WaitSameDevice(std::shared_ptr<IspDeviceInfo> device, std::shared_ptr<IspDeviceInfo>& found);

 private:
  void _QueryFwVersion(const std::shared_ptr<IspDeviceInfo>& device);
  ResultCode _IspFlash(std::shared_ptr<IspDeviceInfo>& device, std::shared_ptr<FwImage> image, UpdatePackage& package);
  ResultCode WaitDeviceRestartAndValidate(std::shared_ptr<IspDeviceInfo>& device, const UpdatePackage& package);
  // Up to 20 acquisitions with the re-discovery filter, each at least 500 ms after the last;
  // stops when `look` accepts one.
  template <class Look>
  bool _Poll(const IspDeviceInfo& device, Look&& look);

  const CallbackInfo* callback_ = nullptr;
  CallbackDebug debug_;
  ZqDeviceManager* manager_ = nullptr;
  IspCtrlManager* factory_ = nullptr;
};

}  // namespace zqi

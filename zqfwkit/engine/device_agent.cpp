#include "engine/device_agent.h"

#include <windows.h>

#include <algorithm>

#include "device/hub_vendor_command.h"
#include "device/isp_device_info.h"
#include "device/zq_device_manager.h"
#include "engine/isp_ctrl.h"
#include "engine/isp_ctrl_manager.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/setting_bounds.h"
#include "foundation/utils.h"

namespace zqi {

namespace {

constexpr uint32_t kMessageInfo = 0x10001;
constexpr uint32_t kMessageError = 0x80000001;
constexpr int kPollCount = 20;
constexpr uint64_t kPollIntervalMs = 500;
constexpr DWORD kRestartWaitMs = 3000;
constexpr uint32_t kMaxValidatedIndex = 3;

// A wait from the settings, within its bound.
void SleepSetting(const char* section, const char* key, int32_t ms) {
  if (const uint32_t wait = SettingWaitMs(section, key, ms)) Sleep(wait);
}

// How v (the device's version) compares with b (the image's).
ResultCode CompareVersions(uint32_t v, uint32_t b) {
  if (v < b) return FW_MSG_VERSION_LARGER;
  return v == b ? FW_MSG_VERSION_SAME : FW_MSG_VERSION_SMALLER;
}

// What finds the device again after it left the bus. A billboard is searched by its PD kind:
// the billboard search takes no other.
DeviceFilter RediscoveryFilter(const IspDeviceInfo& device) {
  DeviceFilter filter;
  filter.instTarget = device.usb->instTarget;
  filter.fwKind = device.usb->instTarget == INST_TARGET_BILLBOARD ? FW_KIND_PD : FW_KIND_ANY;
  filter.speed = SpeedSelectorFromSettings();
  return filter;
}

const FwItem* FindItem(const IspDeviceInfo& device, const FwItem& key) {
  if (key.kind >= kFwKindCount) return nullptr;
  const auto& list = device.fwLists[key.kind];
  auto it = std::find_if(list.begin(), list.end(), [&](const FwItem& item) {
    return item.kind == key.kind && item.vendor == key.vendor && item.index == key.index;
  });
  return it == list.end() ? nullptr : &*it;
}

// Every region the package wrote shows its new version on the device that came back. Regions
// without a kind or a known version have nothing to show.
bool ShowsNewVersions(const IspDeviceInfo& device, const UpdatePackage& package) {
  for (const auto& image : package.images) {
    for (const FwRegion& region : image->regions) {
      if (region.item.kind >= kFwKindCount || region.item.version == kFwVersionUnknown) continue;
      if (region.item.index >= kMaxValidatedIndex) return false;
      const FwItem* item = FindItem(device, region.item);
      if (!item || item->version != region.item.version) return false;
    }
  }
  return true;
}

}  // namespace

const char* FwKindName(uint32_t kind) {
  static constexpr const char* kNames[kFwKindCount] = {"Hub", "Dev", "PD", "PD", "SD", "SIM", "Scaler", "MCU"};
  return kind < kFwKindCount ? kNames[kind] : "Unknown";
}

DeviceAgent::DeviceAgent() : manager_(&ZqDeviceManager::GetInstance()), factory_(&IspCtrlManager::GetInstance()) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::DeviceAgent::DeviceAgent");
}

DeviceAgent::~DeviceAgent() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::DeviceAgent::~DeviceAgent");
}

void DeviceAgent::SetCallback(const CallbackInfo* info) {
  callback_ = info;
  debug_.SetCallbackRecord(info);
  manager_->callback().SetCallbackRecord(info);
  factory_->SetCallback(info);
}

ResultCode DeviceAgent::AcquireDevice(const DeviceFilter& filter,
                                      std::vector<std::shared_ptr<IspDeviceInfo>>& devices) {
  devices.clear();
  std::vector<std::shared_ptr<IspDeviceInfo>> found;
  const ResultCode code = manager_->AcquireDevice(filter, found);
  if (code == ZQ_NO_ERR) {
    for (const auto& device : found) {
      if ((filter.flags & 2) == 0) {
        if (manager_->PreProcessIsp(device) != ZQ_NO_ERR) continue;
        _QueryFwVersion(device);
        manager_->PostProcessIsp(device);
      }
      devices.push_back(device);
    }
  }
  if ((filter.flags & 1) == 0) manager_->ReleaseDevice();
  return code;
}

void DeviceAgent::_QueryFwVersion(const std::shared_ptr<IspDeviceInfo>& device) {
  if (!device || (device->usb->instTarget != INST_TARGET_HUB && device->usb->instTarget != INST_TARGET_HID)) return;
  std::vector<FwItem> items;
  device->GetFwList(FW_KIND_ANY, items);
  for (FwItem item : items) {
    if (item.kind != FW_KIND_HUB) {
      std::shared_ptr<IspCtrl> ctrl;
      if (factory_->GetIspCtrl(device, item, ctrl) != ZQ_NO_ERR) continue;
      const ResultCode code = ctrl->GetFwVersion(device, item, item.version);
      if (IsFailure(code) || code == FW_MSG_VERSION_SAME) continue;
      device->SetFwVersion(item);
    } else if (item.index != 0) {
      // A slave hub: its version comes from the hub it hangs off.
      HubVendorCommand command;
      command.SetDevice(device);
      uint8_t info[13] = {};
      const ResultCode code = command.JW_TRVX_GetSlaveHubInfo(info);
      if (code != ZQ_NO_ERR) {
        LogFailure("zqi::HubVendorCommand::JW_TRVX_GetSlaveHubInfo", 45, code);
        continue;
      }
      item.version = info[2];
      device->SetSubFwVersion(item);
      item.version = info[0] * 256u + info[1];
      device->SetFwVersion(item);
    }
  }
}

ResultCode DeviceAgent::LoadBinFile(std::shared_ptr<IspDeviceInfo> device, const FwItem& key,
                                    const std::filesystem::path& path, std::shared_ptr<FwImage>& image) {
  std::shared_ptr<IspCtrl> ctrl;
  const ResultCode code = factory_->GetIspCtrl(device, key, ctrl);
  if (code != ZQ_NO_ERR) {
    LogFailure("zqi::DeviceAgent::LoadBinFile", 38, code);
    return code;
  }
  return ctrl->LoadBinFile(device, key, path, image);
}

ResultCode DeviceAgent::GetBinFwVersion(std::shared_ptr<IspDeviceInfo> device, const UpdateItem& item) {
  if (!device) return FW_MSG_VERSION_LARGER;
  const FwItem* key = nullptr;
  if (item.kind < kFwKindCount && item.index < device->fwLists[item.kind].size())
    key = &device->fwLists[item.kind][item.index];
  const uint32_t v = key ? key->version : kFwVersionUnknown;

  const FwFileSetting* entry = HubIniSetting::GetInstance().FindFwFile(item.kind, item.index);
  if (entry && entry->BinFileVersion != kFwVersionUnknown) return CompareVersions(v, entry->BinFileVersion);
  if (item.path.empty() || !key) return FW_MSG_VERSION_LARGER;

  std::shared_ptr<IspCtrl> ctrl;
  const ResultCode code = factory_->GetIspCtrl(device, *key, ctrl);
  if (code != ZQ_NO_ERR) {
    LogFailure("zqi::DeviceAgent::GetBinFwVersion", 56, code);
    return FW_MSG_VERSION_LARGER;
  }
  // The image is read from where it is loaded from: relative paths from the library's folder.
  uint32_t b = key->version;
  if (ctrl->GetBinFwVersion(device, *key, GetFullPath(std::filesystem::path(item.path)), b) != ZQ_NO_ERR)
    return FW_MSG_VERSION_LARGER;
  return CompareVersions(v, b);
}

ResultCode DeviceAgent::UpdateFw(std::shared_ptr<IspDeviceInfo>& device, std::shared_ptr<UpdatePackage> package) {
  if (!device || !package || package->images.empty()) return ZQ_ERR_INVALID_PARAM;
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::DeviceAgent::UpdateFw");
  for (const auto& image : package->images) {
    if (!image || image->regions.empty()) return FW_ERR_INVALID_PARAM;
  }
  ResultCode result = manager_->PreProcessIsp(device);
  if (result != ZQ_NO_ERR) return result;

  uint32_t flags = 0;
  bool stopped = false;
  for (const auto& image : package->images) {
    result = _IspFlash(device, image, *package);
    if (result == ISP_MSG_NEED_RESET) {
      flags |= 1;
    } else if (result == ISP_MSG_NEED_REPLUG) {
      flags |= 2;
    } else if (result == ISP_MSG_FORCE_WAIT_RESET) {
      flags |= 8;
    } else if (result == ZQ_ERR_NOT_SUPPORT) {
      debug_.PrintMessage(kMessageInfo, "Update %s firmware does not support!\n",
                          FwKindName(image->regions[0].item.kind));
    } else if (result == ISP_MSG_DO_NOT_CONTINUE || IsFailure(result)) {
      stopped = true;
      break;
    }
  }
  if (!stopped && !IsFailure(result)) {
    if (flags & 8)
      result = ISP_MSG_FORCE_WAIT_RESET;
    else if (flags & 2)
      result = ISP_MSG_NEED_REPLUG;
    else if (flags & 1)
      result = ISP_MSG_NEED_RESET;
  }

  if (package->resetMode == RESET_MODE_KEEP_OPEN) return result;
  if (result == ISP_MSG_NEED_RESET &&
      (package->resetMode == RESET_MODE_RESET || package->resetMode == RESET_MODE_RESET_AND_VALIDATE)) {
    for (const auto& image : package->images) {
      for (const FwRegion& region : image->regions) {
        if (region.item.kind < kFwKindCount) ResetDevice(device, region.item);
      }
    }
    if (package->resetMode == RESET_MODE_RESET_AND_VALIDATE) return WaitDeviceRestartAndValidate(device, *package);
  }
  manager_->PostProcessIsp(device);
  return result;
}

ResultCode DeviceAgent::_IspFlash(std::shared_ptr<IspDeviceInfo>& device, std::shared_ptr<FwImage> image,
                                  UpdatePackage& package) {
  static constexpr const char* kName = "zqi::DeviceAgent::_IspFlash";
  const FwItem& first = image->regions[0].item;
  const char* kindName = FwKindName(first.kind);
  FwItem key = first;
  if (package.updateType == UPDATE_TYPE_BACKUP) key = {FW_KIND_HUB, FW_VENDOR_ZQ, 0, kFwVersionUnknown};

  std::shared_ptr<IspCtrl> ctrl;
  ResultCode r = factory_->GetIspCtrl(device, key, ctrl);
  if (r != ZQ_NO_ERR) {
    LogFailure(kName, 582, r);
    return r;
  }
  debug_.PrintMessage(kMessageInfo, "Update %s firmware.....", kindName);

  // The ZQ4710 takes its firmware only from mask code.
  if (first.kind == FW_KIND_HUB && device->chip->chipId == CHIP_ZQ4710 && !device->chip->maskRomMode) {
    HubVendorCommand command;
    command.SetDevice(device);
    command.SwitchToMaskCode();
    std::shared_ptr<IspDeviceInfo> fresh;
    r = WaitSameDevice(device, fresh);
    if (r != ZQ_NO_ERR) {
      LogFailure(kName, 593, r);
      return r;
    }
    if (!fresh->chip->maskRomMode) return ISP_ERR_VERIFY_DEVICE;
    device = fresh;
    r = manager_->PreProcessIsp(device);
    if (r != ZQ_NO_ERR) {
      LogFailure(kName, 602, r);
      return r;
    }
  }

  r = ctrl->Isp(device, image, package.updateType);

  const int32_t maxRetries = static_cast<int32_t>(
      SettingRetries("MpOption", "MaxRetryTimes", HubIniSetting::GetInstance().MpOption.MaxRetryTimes));
  for (int32_t count = 1; r == HID_ERR_CODESIGN_EXAMINE_FAIL && count <= maxRetries; ++count) {
    debug_.PrintMessage(kLogDebug, "Reset and retry to update %s. (count = %d) \n", kindName, count);
    ResultCode step = ctrl->Reset(device, first);
    std::shared_ptr<IspDeviceInfo> fresh;
    if (!IsFailure(step)) step = WaitSameDevice(device, fresh);
    if (step == ZQ_NO_ERR) {
      device = fresh;
      step = manager_->PreProcessIsp(device);
    }
    if (IsFailure(step)) {
      r = step;
      break;
    }
    r = ctrl->Isp(device, image, package.updateType);
    if (r == HID_ERR_CODESIGN_EXAMINE_FAIL && count < maxRetries)
      SleepSetting("MpOption", "RetryTimeInterval", HubIniSetting::GetInstance().MpOption.RetryTimeInterval);
  }

  if (r == ISP_MSG_NEED_UPDATE_AGAIN) {
    manager_->PostProcessIsp(device);
    SleepSetting("ZQHub", "ResetTimeoutMs", HubIniSetting::GetInstance().ZQHub.ResetTimeoutMs);
    std::shared_ptr<IspDeviceInfo> fresh;
    r = WaitSameDevice(device, fresh);
    if (r != ZQ_NO_ERR) return r;
    r = manager_->PreProcessIsp(fresh);
    if (r != ZQ_NO_ERR) return r;
    r = ctrl->Isp(fresh, image, UPDATE_TYPE_SECOND_PASS);
    if (IsFailure(r)) return r;
    device = fresh;
  }

  if (IsFailure(r))
    debug_.PrintMessage(kMessageError, "Update %s firmware failed(%#x).\n", kindName, r);
  else
    debug_.PrintMessage(kMessageInfo, "Update %s firmware complete.\n", kindName);
  return r;
}

ResultCode DeviceAgent::ResetDevice(std::shared_ptr<IspDeviceInfo> device, const FwItem& key) {
  if (!device) return ZQ_ERR_INVALID_PARAM;
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::DeviceAgent::ResetDevice");
  std::shared_ptr<IspCtrl> ctrl;
  ResultCode r = factory_->GetIspCtrl(device, key, ctrl);
  if (r != ZQ_NO_ERR) return r;
  r = manager_->PreProcessIsp(device);
  if (r != ZQ_NO_ERR) return r;
  const char* kindName = FwKindName(key.kind);
  debug_.PrintMessage(kMessageInfo, "Reset %s .....", kindName);
  r = ctrl->Reset(device, key);
  if (!IsFailure(r)) debug_.PrintMessage(kMessageInfo, "Reset %s complete.", kindName);
  manager_->PostProcessIsp(device);
  return r;
}

template <class Look>
bool DeviceAgent::_Poll(const IspDeviceInfo& device, Look&& look) {
  const DeviceFilter filter = RediscoveryFilter(device);
  uint64_t start = GetTickCount64();
  for (int poll = 0; poll < kPollCount; ++poll) {
    const uint64_t now = GetTickCount64();
    if (now < start + kPollIntervalMs) Sleep(static_cast<DWORD>(start + kPollIntervalMs - now));
    std::vector<std::shared_ptr<IspDeviceInfo>> found;
    if (AcquireDevice(filter, found) == ZQ_NO_ERR && look(found)) return true;
    start = GetTickCount64();
  }
  return false;
}

ResultCode DeviceAgent::WaitSameDevice(std::shared_ptr<IspDeviceInfo> device, std::shared_ptr<IspDeviceInfo>& found) {
  if (!device) return ZQ_ERR_INVALID_PARAM;
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::DeviceAgent::WaitSameDevice");
  manager_->ReleaseDevice();
  const bool back = _Poll(*device, [&](const std::vector<std::shared_ptr<IspDeviceInfo>>& list) {
    for (const auto& candidate : list) {
      if (device->IsSameDevice(*candidate)) {
        found = candidate;
        return true;
      }
    }
    return false;
  });
  return back ? ZQ_NO_ERR : DEV_ERR_NO_MATCH_DEVICE;
}

ResultCode DeviceAgent::WaitDeviceRestartAndValidate(std::shared_ptr<IspDeviceInfo>& device,
                                                     const UpdatePackage& package) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::DeviceAgent::WaitDeviceRestartAndValidate");
  manager_->ReleaseDevice();
  Sleep(kRestartWaitMs);
  // The failure says whether the device compared last was ours (with the old versions).
  bool lastWasSame = false;
  const bool validated = _Poll(*device, [&](const std::vector<std::shared_ptr<IspDeviceInfo>>& list) {
    for (const auto& candidate : list) {
      lastWasSame = device->IsSameDevice(*candidate);
      if (lastWasSame && ShowsNewVersions(*candidate, package)) {
        device = candidate;
        manager_->PostProcessIsp(device);
        return true;
      }
    }
    return false;
  });
  if (validated) return ZQ_NO_ERR;
  manager_->PostProcessIsp(device);
  return lastWasSame ? ISP_ERR_VERIFY_DEVICE : DEV_ERR_NO_MATCH_DEVICE;
}

}  // namespace zqi

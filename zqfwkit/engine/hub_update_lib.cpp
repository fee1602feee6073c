#include "engine/hub_update_lib.h"

#include <filesystem>

#include "device/device_filter.h"
#include "device/hub_vendor_command.h"
#include "device/isp_device_info.h"
#include "device/power_manager.h"
#include "device/zq_device_manager.h"
#include "engine/device_agent.h"
#include "engine/fw_image.h"
#include "engine/isp_ctrl_manager.h"
#include "engine/update_package.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/process_runner.h"
#include "foundation/text.h"
#include "foundation/utils.h"
#include "hub/zq_hub_ctrl.h"

namespace zqi {

namespace {

HubImageStamper& Stamper() {
  static HubImageStamper stamper = BuiltInHubImageStamper();
  return stamper;
}

// The recovery option follows the controller's family: the hub's own, or any other chip's.
bool IsHubController(const IspCtrl* ctrl) { return dynamic_cast<const ZqHubCtrl*>(ctrl) != nullptr; }

}  // namespace

DeviceFilter MakeDiscoveryFilter(uint32_t flags) {
  const HubIniSetting& settings = HubIniSetting::GetInstance();
  DeviceFilter filter;
  filter.instTarget = settings.DevOption.InstTarget;
  filter.fwKind = settings.DevOption.FwTarget;
  filter.speed = SpeedSelectorFromSettings();
  filter.flags = flags;
  return filter;
}

LibBase::LibBase() : deviceManager(&ZqDeviceManager::GetInstance()), settings(&HubIniSetting::GetInstance()) {
  Stamper();  // the hub image parser is built with the first SDK object
}

void LibBase::ReleaseDevices() {
  if (!acquired) return;
  deviceManager->ReleaseDevice();
  devices.clear();
  acquired = false;
}

LibBase::~LibBase() {
  ReleaseDevices();
  devices.clear();
  delete vendorCommand;
  delete agent;
}

HubUpdateLib::HubUpdateLib() {
  auto base = std::make_unique<LibBase>();
  base->agent = new DeviceAgent();
  base->vendorCommand = new HubVendorCommand();
  base_ = base.release();
  PowerManagerUsbHub::GetInstance()->SetOptions(false, false);
  // Read from the parsed file itself: any positive number counts here.
  upgradeOnly_ = base_->settings->GetInt("MpOption", "UpgradeOnly", 0) > 0;
}

HubUpdateLib::~HubUpdateLib() {
  if (callbackInfo_) DetachCallback();
  base_->ReleaseDevices();
  delete base_;
  delete callbackInfo_;
}

CallbackInfo* HubUpdateLib::EnsureCallbackInfo() {
  if (!callbackInfo_) callbackInfo_ = new CallbackInfo();
  return callbackInfo_;
}

void HubUpdateLib::DetachCallback() { base_->agent->SetCallback(nullptr); }

void HubUpdateLib::Acquire(const DeviceFilter& filter) {
  std::vector<std::shared_ptr<IspDeviceInfo>> found;
  base_->agent->AcquireDevice(filter, found);
  base_->devices = std::move(found);
  base_->acquired = true;
}

ResultCode HubUpdateLib::CheckHubIndex(int32_t hubIndex, const char* function, int line) {
  ResultCode code = ZQ_NO_ERR;
  if (!base_->acquired) {
    code = DEV_ERR_HUB_INIT;
  } else if (base_->devices.empty()) {
    base_->debug.PrintMessage(0x80000001, "{LIB} No device found!");
    code = DEV_ERR_NO_DEVICE;
  } else if (hubIndex < 0 || static_cast<size_t>(hubIndex) >= base_->devices.size()) {
    base_->debug.PrintMessage(0x80000001, "{LIB} Invalid hub id!");
    code = ZQ_ERR_INVALID_PARAM;
  }
  if (IsFailure(code) && function) LogFailure(function, line, code);
  return code;
}

ResultCode HubUpdateLib::_CheckDeviceIndex(int32_t hubIndex) { return CheckHubIndex(hubIndex, nullptr, 0); }

ResultCode HubUpdateLib::ManualUpdateFW(const UpdateRequest& request) {
  CallbackDebug& debug = base_->debug;
  const int hubNumber = static_cast<int>(request.hubIndex) + 1;
  debug.PrintMessage(0x10001, "{LIB} Dev %02d start updating process...", hubNumber);
  ResultCode code = CheckHubIndex(static_cast<int32_t>(request.hubIndex), "zqi::HubUpdateLib::ManualUpdateFW", 597);
  if (IsFailure(code)) return code;
  std::shared_ptr<IspDeviceInfo>& device = base_->devices[request.hubIndex];
  const ZqHubSetting& hubSettings = base_->settings->ZQHub;

  auto package = std::make_shared<UpdatePackage>();
  std::vector<UpdateItem> loadedItems;
  for (const UpdateItem& item : request.items) {
    std::vector<FwItem> items;
    if (item.kind >= 8 || IsFailure(device->GetFwList(static_cast<int32_t>(item.kind), items)) ||
        item.index >= items.size()) {
      // Any u32 index counts from 1 here without overflow.
      debug.PrintMessage(0x80000001, "{LIB} Dev %02d [%s (Idx:%02lld)] is not available!", hubNumber,
                         FwKindName(item.kind), static_cast<long long>(item.index) + 1);
      continue;
    }
    const FwItem key = items[item.index];

    // The version checks below read the file the image is loaded from.
    UpdateItem resolved = item;
    std::filesystem::path full = item.path.empty() ? std::filesystem::path() : GetFullPath(PathFromWide(item.path));
    auto image = std::make_shared<FwImage>();
    code = full.empty() ? ZQ_ERR_INVALID_PARAM : base_->agent->LoadBinFile(device, key, full, image);
    if (IsFailure(code)) {
      debug.PrintMessage(0x80000001, "{LIB} LoadBinFile failed! (%#x): %s", code, ErrorCodeToString(code));
      return code;
    }
    resolved.path = PathToWide(full);

    if (upgradeOnly_ && !hubSettings.ExperimentalISP) {
      ResultCode compared = base_->agent->GetBinFwVersion(device, resolved);
      if (compared == FW_MSG_VERSION_SAME || compared == FW_MSG_VERSION_SMALLER) {
        debug.PrintMessage(0x10001, "{LIB} Your [%s] firmware is up to date. (latest version)", FwKindName(item.kind));
        continue;
      }
    }

    if (!hubSettings.ExperimentalISP) {
      if (image->regions.empty()) return FW_ERR_INVALID_PARAM;
      const HubImageStamper& stamper = Stamper();
      if (image->regions[0].item.kind == FW_KIND_HUB && stamper.alterFwContent) {
        bool serialStep = false;
        code = stamper.alterFwContent(device, image, request.serialNumber, serialStep);
        if (IsFailure(code)) {
          debug.PrintMessage(
              0x80000001,
              serialStep ? "{LIB} OverwriteSeiralNumber failed! (%#x): %s" : "{LIB} AlterFwContent failed! (%#x): %s",
              code, ErrorCodeToString(code));
          return code;
        }
      }
    }
    package->images.push_back(image);
    loadedItems.push_back(resolved);
  }

  if (package->images.empty()) {
    debug.PrintMessage(0x80000001, "{LIB} Failed to load BIN file!");
    return FW_ERR_FILE_LOAD;
  }

  // How the package is flashed follows the first loaded item and image.
  // An image without regions (loaded with ExperimentalISP) names no vendor; the agent refuses it.
  const UpdateItem& first = loadedItems.front();
  const std::vector<FwRegion>& regions = package->images.front()->regions;
  if (first.updateType != 0 || regions.empty() || regions.front().item.vendor != FW_VENDOR_ZQ) {
    package->updateType = first.updateType;
  } else {
    const FwItem regionKey = regions.front().item;  // the image is shared with the controllers
    std::shared_ptr<IspCtrl> ctrl;
    bool hubCtrl =
        !IsFailure(IspCtrlManager::GetInstance().GetIspCtrl(device, regionKey, ctrl)) && IsHubController(ctrl.get());
    bool recovery = hubCtrl ? hubSettings.FWRecovery : hubSettings.PdRecovery;
    if (recovery && base_->agent->GetBinFwVersion(device, first) == FW_MSG_VERSION_SMALLER) package->updateType = 3;
  }
  package->resetMode = request.resetMode;

  debug.PrintMessage(0x10001, "{LIB} Updating firmware...");
  if (callbackInfo_) base_->agent->SetCallback(callbackInfo_);
  ResultCode result = base_->agent->UpdateFw(device, package);
  if (result == ISP_MSG_NEED_RESET || result == ISP_MSG_FORCE_WAIT_RESET) result = ZQ_NO_ERR;
  if (IsFailure(result))
    debug.PrintMessage(0x80000001, "{LIB} Update firmware failed! (%#x): %s", result, ErrorCodeToString(result));
  else
    debug.PrintMessage(0x10001, "{LIB} Update firmware success.");
  base_->deviceManager->ReleaseDevice();
  return result;
}

ResultCode HubUpdateLib::ResetDevice(const UpdateRequest& request) {
  CallbackDebug& debug = base_->debug;
  const int hubNumber = static_cast<int>(request.hubIndex) + 1;
  debug.PrintMessage(0x10001, "{LIB} Dev %02d is reseting.....", hubNumber);
  ResultCode code = CheckHubIndex(static_cast<int32_t>(request.hubIndex), "zqi::HubUpdateLib::ResetDevice", 549);
  if (IsFailure(code)) return code;
  if (request.items.empty()) return ZQ_ERR_INVALID_PARAM;
  std::shared_ptr<IspDeviceInfo>& device = base_->devices[request.hubIndex];
  const UpdateItem& item = request.items.front();
  std::vector<FwItem> items;
  if (item.kind < 8 && !IsFailure(device->GetFwList(static_cast<int32_t>(item.kind), items)) &&
      item.index < items.size()) {
    code = base_->agent->ResetDevice(device, items[item.index]);
    if (IsFailure(code))
      debug.PrintMessage(0x80000001, "{LIB} ResetDevice failed! (%#x): %s", code, ErrorCodeToString(code));
    else
      debug.PrintMessage(0x10001, "{LIB} Dev %02d reset success.", hubNumber);
    return code;
  }
  debug.PrintMessage(0x80000001, "{LIB} ResetDevice failed! (%#x): %s", ZQ_ERR_INVALID_PARAM,
                     ErrorCodeToString(ZQ_ERR_INVALID_PARAM));
  return ZQ_ERR_INVALID_PARAM;
}

ResultCode HubUpdateLib::SendUsbSetupPacket(int32_t hubIndex, UsbControlRequest& request) {
  if (!base_->acquired) Acquire(MakeDiscoveryFilter(1));  // the transports stay open for further requests
  ResultCode code = _CheckDeviceIndex(hubIndex);
  if (IsFailure(code)) {
    LogFailure("zqi::HubUpdateLib::SendUsbSetupPacket", 478, code);
    return code;
  }
  std::shared_ptr<IspDeviceInfo>& device = base_->devices[static_cast<size_t>(hubIndex)];
  code = base_->deviceManager->PreProcessIsp(device);
  if (IsFailure(code)) {
    LogFailure("zqi::HubUpdateLib::SendUsbSetupPacket", 480, code);
    return code;
  }
  base_->vendorCommand->SetDevice(device);
  return base_->vendorCommand->SendVendorRequest(request.bmRequestType, request.bRequest, request.wValue,
                                                 request.wIndex, request.data.data(), request.wLength);
}

ResultCode HubUpdateLib::CloseDevice(int32_t hubIndex) {
  ResultCode code = CheckHubIndex(hubIndex, "zqi::HubUpdateLib::CloseDevice", 470);
  if (IsFailure(code)) return code;
  return base_->deviceManager->PostProcessIsp(base_->devices[static_cast<size_t>(hubIndex)]);
}

ResultCode HubUpdateLib::InstallDeviceFilterHubDriver(bool install) {
  std::filesystem::path installer;
  if (!FindFileInModuleDir(EscapeRegex("Drovetta.exe"), installer)) return ZQ_ERR_FILE_NOT_EXIST;
  ProcessRequest request;
  request.file = PathToWide(installer);
  request.parameters = install ? ZQ_W("-i") : ZQ_W("-u");
  request.directory = PathToWide(installer.parent_path());
  request.timeoutSeconds = 0x7FFFFFFF;
  ResultCode code = RunProcessAndWait(request);
  if (IsFailure(code)) {
    LogFailure("zqi::HubUpdateLib::InstallDeviceFilterHubDriver", 163, code);
    return code;
  }
  base_->debug.PrintMessage(0x10001, "{LIB} Drovetta.exe %s exit code: %u", install ? "-i" : "-u", request.result);
  return ZQ_NO_ERR;
}

}  // namespace zqi

#include "engine/hub_update_lib.h"

#include "device/device_filter.h"
#include "device/hub_vendor_command.h"
#include "engine/device_agent.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/process_runner.h"
#include "foundation/text.h"
#include "foundation/utils.h"

namespace zqi {

DeviceFilter MakeDiscoveryFilter(uint32_t flags) {
  const HubIniSetting& settings = HubIniSetting::GetInstance();
  DeviceFilter filter;
  filter.instTarget = settings.DevOption.InstTarget;
  filter.fwKind = settings.DevOption.FwTarget;
  filter.speed = settings.ZQHub.WQWIsp == 1 ? 0 : settings.ZQHub.WQWIsp == 2 ? 4 : 5;
  filter.flags = flags;
  return filter;
}

LibBase::LibBase() = default;

void LibBase::ReleaseDevices() {
  if (!acquired) return;
  devices.clear();
  acquired = false;
}

LibBase::~LibBase() {
  ReleaseDevices();
  delete vendorCommand;
  delete agent;
}

HubUpdateLib::HubUpdateLib() {
  auto base = std::make_unique<LibBase>();
  base->agent = new DeviceAgent();
  base->vendorCommand = new HubVendorCommand();
  base_ = base.release();
  // Read from the parsed file itself: any positive number counts here.
  upgradeOnly_ = HubIniSetting::GetInstance().GetInt("MpOption", "UpgradeOnly", 0) > 0;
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
  base_->debug.PrintMessage(0x10001, "{LIB} Dev %02d start updating process...", request.hubIndex + 1);
  ResultCode code = CheckHubIndex(static_cast<int32_t>(request.hubIndex), "zqi::HubUpdateLib::ManualUpdateFW", 597);
  if (IsFailure(code)) return code;
  return ZQ_ERR_NOT_SUPPORT;
}

ResultCode HubUpdateLib::ResetDevice(const UpdateRequest& request) {
  base_->debug.PrintMessage(0x10001, "{LIB} Dev %02d is reseting.....", request.hubIndex + 1);
  ResultCode code = CheckHubIndex(static_cast<int32_t>(request.hubIndex), "zqi::HubUpdateLib::ResetDevice", 549);
  if (IsFailure(code)) return code;
  return ZQ_ERR_NOT_SUPPORT;
}

ResultCode HubUpdateLib::SendUsbSetupPacket(int32_t hubIndex, UsbControlRequest& request) {
  if (!base_->acquired) {
    Acquire(MakeDiscoveryFilter(1));  // the transports stay open for further requests
  }
  ResultCode code = _CheckDeviceIndex(hubIndex);
  if (IsFailure(code)) {
    LogFailure("zqi::HubUpdateLib::SendUsbSetupPacket", 478, code);
    return code;
  }
  return ZQ_ERR_NOT_SUPPORT;
}

ResultCode HubUpdateLib::CloseDevice(int32_t hubIndex) {
  ResultCode code = CheckHubIndex(hubIndex, "zqi::HubUpdateLib::CloseDevice", 470);
  if (IsFailure(code)) return code;
  return ZQ_ERR_NOT_SUPPORT;
}

ResultCode HubUpdateLib::InstallDeviceFilterHubDriver(bool install) {
  std::filesystem::path installer;
  if (!FindFileInModuleDir(EscapeRegex("Drovetta.exe"), installer)) return ZQ_ERR_FILE_NOT_EXIST;
  ProcessRequest request;
  request.file = PathToWide(installer);
  request.parameters = install ? u"-i" : u"-u";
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

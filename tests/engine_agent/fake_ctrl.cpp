#include "fake_ctrl.h"

#include "device/hub_vendor_command.h"
#include "sim/machine.h"

namespace enginetest {

using zqi::ResultCode;

namespace {
uint64_t Now() { return sim::Machine::Get().clock().NowMs(); }
}  // namespace

ResultCode FakeCtrl::LoadBinFile(zqi::DevicePtr device, const zqi::FwItem& key, const std::filesystem::path& path,
                                 std::shared_ptr<zqi::FwImage>& image) {
  const ResultCode code = IspCtrl::LoadBinFile(device, key, path, image);
  if (code == zqi::ZQ_NO_ERR && onLoad) onLoad(*image);
  return code;
}

ResultCode FakeCtrl::GetBinFwVersion(zqi::DevicePtr, const zqi::FwItem&, const std::filesystem::path& path,
                                     uint32_t& version) {
  binPaths.push_back(path);
  return onGetBinFwVersion ? onGetBinFwVersion(version) : zqi::ZQ_ERR_NOT_SUPPORT;
}

ResultCode FakeCtrl::GetFwVersion(zqi::DevicePtr device, zqi::FwItem& item, uint32_t& version) {
  versionQueries.push_back(item);
  if (onGetFwVersion) return onGetFwVersion(item, version);
  zqi::HubVendorCommand command;
  ResultCode code = command.SetDevice(device);
  uint8_t value = 0;
  if (code == zqi::ZQ_NO_ERR) code = command.ReadHubRegister(VersionRegister(item.kind), value);
  if (code == zqi::ZQ_NO_ERR) version = value;
  return code;
}

ResultCode FakeCtrl::Isp(zqi::DevicePtr& device, std::shared_ptr<zqi::FwImage> image, uint32_t updateType) {
  ispCalls.push_back({device, image, updateType, Now()});
  if (onIsp) onIsp(ispCalls.back());
  if (ispResults.empty()) return ispDefault;
  const ResultCode result = ispResults.front();
  ispResults.pop_front();
  return result;
}

ResultCode FakeCtrl::Reset(zqi::DevicePtr device, const zqi::FwItem& key) {
  resetCalls.push_back({key, Now()});
  if (onReset) return onReset(key);
  zqi::HubVendorCommand command;
  ResultCode code = command.SetDevice(device);
  if (code == zqi::ZQ_NO_ERR) code = command.AutoHotPlug();
  return code;
}

std::shared_ptr<zqi::FwImage> ImageOf(const std::vector<zqi::FwItem>& items) {
  auto image = std::make_shared<zqi::FwImage>();
  image->data.assign(16 * items.size(), 0x5A);
  image->size = image->data.size();
  for (size_t i = 0; i < items.size(); ++i) image->regions.push_back({16 * i, 16, items[i]});
  return image;
}

}  // namespace enginetest

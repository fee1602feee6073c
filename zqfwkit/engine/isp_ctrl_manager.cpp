#include "engine/isp_ctrl_manager.h"

#include "foundation/debug_print.h"

namespace zqi {

namespace ctrl_rule {

CtrlCondition DeviceGiven() {
  return [](const IspDeviceInfo* device, const FwItem&) { return device != nullptr; };
}

CtrlCondition ReachedAsHub() {
  return [](const IspDeviceInfo* device, const FwItem&) {
    return device && (device->usb->instTarget == INST_TARGET_HUB || device->usb->instTarget == INST_TARGET_HID);
  };
}

CtrlCondition BillboardChip(uint32_t chipId) {
  return [chipId](const IspDeviceInfo* device, const FwItem&) {
    return device && device->usb->instTarget != INST_TARGET_HUB && device->usb->instTarget != INST_TARGET_HID &&
           device->chip->chipId == chipId;
  };
}

CtrlCondition PdEntryChip(uint32_t chipId) {
  return [chipId](const IspDeviceInfo* device, const FwItem& key) {
    return device && key.index < device->pdList.size() && device->pdList[key.index].chipId == chipId;
  };
}

}  // namespace ctrl_rule

IspCtrlManager& IspCtrlManager::GetInstance() {
  static IspCtrlManager instance(BuiltInCtrlRows());
  return instance;
}

IspCtrlManager::IspCtrlManager(std::vector<CtrlRow> rows) : rows_(std::move(rows)) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::IspCtrlManager::IspCtrlManager");
}

IspCtrlManager::~IspCtrlManager() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::IspCtrlManager::~IspCtrlManager");
}

const CtrlRow* IspCtrlManager::_FindRow(const IspDeviceInfo* device, const FwItem& key) const {
  for (const CtrlRow& row : rows_) {
    if (row.vendor != key.vendor || row.kind != key.kind) continue;
    if (row.condition && !row.condition(device, key)) continue;
    return &row;
  }
  return nullptr;
}

ResultCode IspCtrlManager::GetIspCtrl(DevicePtr device, const FwItem& key, std::shared_ptr<IspCtrl>& ctrl) {
  if (device && !device->HasFwItem(key)) return ZQ_ERR_INVALID_PARAM;
  if (key.kind >= kFwKindCount) return ISP_ERR_NOT_SUPPORT;

  uint32_t slot = key.kind;
  if (!placed_[slot]) {
    // Without a row the slot is not touched: its controller may speak another chip's protocol.
    const CtrlRow* row = _FindRow(device.get(), key);
    if (!row || row->slot >= kFwKindCount) return ISP_ERR_NOT_SUPPORT;
    slot = row->slot;
    std::shared_ptr<IspCtrl>& held = slots_[slot];
    if (!placed_[slot] && (!held || !row->fits(*held))) held = row->create();
  }
  if (!slots_[slot]) return ISP_ERR_NOT_SUPPORT;
  slots_[slot]->SetCallback(callback_);
  ctrl = slots_[slot];
  return ZQ_NO_ERR;
}

void IspCtrlManager::SetCallback(const CallbackInfo* info) {
  callback_ = info;
  for (const auto& held : slots_) {
    if (held) held->SetCallback(info);
  }
}

void IspCtrlManager::PlaceForTest(uint32_t kind, std::shared_ptr<IspCtrl> ctrl) {
  slots_.at(kind) = std::move(ctrl);
  placed_.at(kind) = true;
}

void IspCtrlManager::ClearPlacedForTest() {
  for (uint32_t kind = 0; kind < kFwKindCount; ++kind) {
    if (placed_[kind]) slots_[kind].reset();
    placed_[kind] = false;
  }
}

}  // namespace zqi

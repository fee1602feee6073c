// The controller factory: picks the controller class for a firmware item from a table of rows,
// keeps one controller per firmware kind for the life of the process and reuses it while its
// class fits.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engine/isp_ctrl.h"

namespace zqi {

// Whether a row applies; the device is null when the caller has none.
using CtrlCondition = std::function<bool(const IspDeviceInfo* device, const FwItem& key)>;

// One way to serve a firmware: vendor and kind of the item, a condition (empty: none), the slot
// the controller is kept in, how to make one and whether a held one is of the row's class.
struct CtrlRow {
  uint8_t vendor = 0;
  uint32_t kind = 0;
  CtrlCondition condition;
  uint32_t slot = 0;
  std::function<std::shared_ptr<IspCtrl>()> create;
  std::function<bool(const IspCtrl&)> fits;
};

// The row of controller class `Ctrl`, made with its default constructor; a held controller fits
// only when its dynamic type is exactly `Ctrl`.
template <class Ctrl>
CtrlRow MakeCtrlRow(uint8_t vendor, uint32_t kind, uint32_t slot, CtrlCondition condition = {}) {
  return {vendor,
          kind,
          std::move(condition),
          slot,
          [] { return std::make_shared<Ctrl>(); },
          [](const IspCtrl& held) { return typeid(held) == typeid(Ctrl); }};
}

// Conditions the rows of the hub maker's chips use.
namespace ctrl_rule {
CtrlCondition DeviceGiven();
// The device is reached as a hub (InstTarget 0 or 5).
CtrlCondition ReachedAsHub();
// The device is reached otherwise (a billboard) and its chip is `chipId`.
CtrlCondition BillboardChip(uint32_t chipId);
// The device's PD list has an entry at the key's index with this chip id.
CtrlCondition PdEntryChip(uint32_t chipId);
}  // namespace ctrl_rule

// The rows of the controllers built into the library, in the order they are tried.
std::vector<CtrlRow> BuiltInCtrlRows();

class IspCtrlManager {
 public:
  // The process-wide factory with the built-in rows.
  static IspCtrlManager& GetInstance();

  explicit IspCtrlManager(std::vector<CtrlRow> rows);
  virtual ~IspCtrlManager();
  IspCtrlManager(const IspCtrlManager&) = delete;
  IspCtrlManager& operator=(const IspCtrlManager&) = delete;

  // ZQ_ERR_INVALID_PARAM for a key the device does not list; ISP_ERR_NOT_SUPPORT for a kind
  // of 8 or more and for a vendor and kind no row serves (the slots stay as they are).
  ResultCode GetIspCtrl(DevicePtr device, const FwItem& key, std::shared_ptr<IspCtrl>& ctrl);

  // Keeps the pointer (not owned) for every controller handed out later, and gives the record
  // to every controller held now; null detaches.
  void SetCallback(const CallbackInfo* info);
  const CallbackInfo* callback() const { return callback_; }

  const std::shared_ptr<IspCtrl>& slot(uint32_t index) const { return slots_.at(index); }

  // Tests: `ctrl` serves every key of `kind` and is never replaced by a row; a row whose slot
  // holds a placed controller hands that one out.
  void PlaceForTest(uint32_t kind, std::shared_ptr<IspCtrl> ctrl);
  void ClearPlacedForTest();

 private:
  const CtrlRow* _FindRow(const IspDeviceInfo* device, const FwItem& key) const;

  std::vector<CtrlRow> rows_;
  std::array<std::shared_ptr<IspCtrl>, kFwKindCount> slots_;
  std::array<bool, kFwKindCount> placed_{};
  const CallbackInfo* callback_ = nullptr;
};

}  // namespace zqi

// USB selective suspend: the power plan's setting for AC and DC and, before Windows 8, the
// per-hub registry value.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_codes.h"

namespace zqi {

// The operating system's own version test for Windows 8 (6.2) or later.
bool IsWindows8OrLater();

class IPowerManager {
 public:
  virtual void SetOptions(bool active, bool autoRestore) = 0;
  virtual void GetOptions(bool& active, bool& autoRestore) = 0;
  virtual ResultCode UsbSelectiveSuspend(const std::vector<std::string>& hubIds, bool enable) = 0;
  virtual ~IPowerManager() = default;
};

class PowerManagerUsbHub : public IPowerManager {
 public:
  static std::shared_ptr<IPowerManager> GetInstance();

  PowerManagerUsbHub();
  ~PowerManagerUsbHub() override;

  void SetOptions(bool active, bool autoRestore) override;
  void GetOptions(bool& active, bool& autoRestore) override;
  ResultCode UsbSelectiveSuspend(const std::vector<std::string>& hubIds, bool enable) override;

 private:
  // A value index not read from the plan: every write is attempted.
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;

  void _LoadPowerPlan();
  ResultCode _SetPowerPlan(uint32_t value);
  ResultCode _SetSelectiveSuspendRegedit(const std::vector<std::string>& hubIds, bool enable);
  void _RestorePowerPlan();
  void _RestoreSelectiveSuspendRegedit();

  bool active_ = true;
  bool autoRestore_ = true;
  bool registryMode_ = false;
  bool planChanged_ = false;
  GUID* activeScheme_ = nullptr;
  uint32_t acCurrent_ = kUnknown, acInitial_ = kUnknown;
  uint32_t dcCurrent_ = kUnknown, dcInitial_ = kUnknown;
  std::map<std::string, uint8_t> restoreValues_;
};

}  // namespace zqi

// An MCU behind the hub whose update is not built in: the dock's maker supplies an INI script
// (named by [3rdPartyModule] MCU) of hub vendor requests and external programs, phase by phase.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/isp_ctrl.h"

namespace zqi {

class HubVendorCommand;

// Wide text as the process runner takes it.
using McuScriptText = std::basic_string<WCHAR>;

enum McuScriptPhase : uint32_t {
  MCU_SCRIPT_ENTER_ISP = 0,
  MCU_SCRIPT_QUERY_FW_VERSION = 1,
  MCU_SCRIPT_DUMP_DATA = 2,
  MCU_SCRIPT_ERASE_DATA = 3,
  MCU_SCRIPT_PROGRAM_DATA = 4,
  MCU_SCRIPT_EXIT_ISP = 5,
};
inline constexpr size_t kMcuScriptPhaseCount = 6;

// The script's section names, by phase number.
extern const std::array<const char*, kMcuScriptPhaseCount> McuScriptPhaseNames;

enum McuScriptStepType : uint32_t {
  MCU_SCRIPT_STEP_SETUP = 0,
  MCU_SCRIPT_STEP_EXE = 1,
};

struct McuScriptStep {
  uint32_t type = MCU_SCRIPT_STEP_SETUP;
  uint32_t number = 0;   // the n of its step_n keys
  McuScriptText cmd;     // setup: the request line; exe: the program, joined to the library's folder
  McuScriptText data;    // setup: the data digits; exe: the argument; may be empty
  McuScriptText exedir;  // exe: the working directory, joined to the library's folder
};

class McuScriptIspCtrl : public IspCtrl {
 public:
  // Reads the script the settings name, once.
  McuScriptIspCtrl();
  ~McuScriptIspCtrl() override;

  // ENTER_ISP, ERASE_DATA, PROGRAM_DATA and EXIT_ISP in turn; the first failure ends it.
  // The image and the type are not used: everything the MCU gets comes from the script.
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;
  // Succeeds with the version untouched: the script has no way to read one from a file.
  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;

  const std::vector<McuScriptStep>& steps(uint32_t phase) const { return phases_.at(phase); }
  // The script file, resolved against the library's folder; empty without an MCU entry.
  const std::filesystem::path& scriptPath() const { return scriptPath_; }
  // ZQ_NO_ERR when Isp has something to run; else what Isp returns without sending anything.
  ResultCode scriptState() const { return scriptState_; }

 private:
  void __ReadIniSetting();
  ResultCode __ExecuteIspPhase(uint32_t phase);
  ResultCode __ExecuteIspPhaseStep_Setup(const McuScriptStep& step);
  ResultCode __ExecuteIspPhaseStep_Exe(const McuScriptStep& step);

  std::shared_ptr<HubVendorCommand> vendor_;
  std::array<std::vector<McuScriptStep>, kMcuScriptPhaseCount> phases_;
  std::filesystem::path scriptPath_;
  ResultCode scriptState_ = ZQ_ERR_NOT_SUPPORT;
};

}  // namespace zqi

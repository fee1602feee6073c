#include "mcu/script/mcu_script_isp_ctrl.h"

#include <cstdio>
#include <fstream>

#include "device/hub_vendor_command.h"
#include "foundation/debug_print.h"
#include "foundation/ini.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/process_runner.h"
#include "foundation/text.h"
#include "foundation/utils.h"

namespace fs = std::filesystem;

namespace zqi {

const std::array<const char*, kMcuScriptPhaseCount> McuScriptPhaseNames = {
    "ENTER_ISP", "QUERY_FW_VERSION", "DUMP_DATA", "ERASE_DATA", "PROGRAM_DATA", "EXIT_ISP"};

namespace {

// The phases an update runs, in order.
constexpr uint32_t kIspPhases[] = {MCU_SCRIPT_ENTER_ISP, MCU_SCRIPT_ERASE_DATA, MCU_SCRIPT_PROGRAM_DATA,
                                   MCU_SCRIPT_EXIT_ISP};

std::string StepKey(uint32_t n, const char* field) {
  char key[48];
  std::snprintf(key, sizeof(key), "step_%u_%s", n, field);
  return key;
}

bool Readable(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  return in.is_open();
}

std::string Narrow(const fs::path& path) { return WideToUtf8(PathToWide(path)); }

// A written 16-bit field is in the byte order of the setup packet: "3906" is the value 0x0639.
uint16_t WireOrder(uint32_t written) {
  return static_cast<uint16_t>(((written & 0xFF) << 8) | ((written >> 8) & 0xFF));
}

// bmRequestType, bRequest, wValue, wIndex, wLength as written; false when one is missing.
bool ReadRequestLine(const McuScriptText& line, uint32_t (&numbers)[5]) {
  const std::string text = WideToUtf8(line);
  const char* p = text.c_str();
  for (uint32_t& n : numbers) {
    const size_t used = StrToULong32(p, 16, n);
    if (used == 0) return false;
    p += used;
  }
  return true;
}

int HexDigit(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

McuScriptIspCtrl::McuScriptIspCtrl() : vendor_(std::make_shared<HubVendorCommand>()) { __ReadIniSetting(); }

McuScriptIspCtrl::~McuScriptIspCtrl() = default;

void McuScriptIspCtrl::__ReadIniSetting() {
  static constexpr const char* kName = "zqi::McuScriptIspCtrl::__ReadIniSetting";
  for (auto& steps : phases_) steps.clear();
  const auto& modules = HubIniSetting::GetInstance().thirdPartyModules;
  const auto entry = modules.find("MCU");
  if (entry == modules.end()) {
    scriptState_ = ZQ_ERR_NOT_SUPPORT;
    return;
  }
  // From the library's folder, as the script's own programs: where the host was started from
  // must not choose what runs.
  scriptPath_ = GetFullPath(entry->second);
  if (!Readable(scriptPath_)) {
    DebugPrint(kLogError, "%s cannot read %s!\n", kName, Narrow(scriptPath_).c_str());
    scriptState_ = ZQ_ERR_OPEN_FILE;
    return;
  }
  const std::unique_ptr<IniStructure> script = ReadIniFile(scriptPath_);
  const fs::path& folder = GetModuleFolder();

  for (uint32_t phase = 0; phase < kMcuScriptPhaseCount; ++phase) {
    const IniSection* section = script->Find(McuScriptPhaseNames[phase]);
    if (!section) continue;
    std::vector<McuScriptStep>& steps = phases_[phase];
    for (uint32_t n = 1;; ++n) {
      const std::string type = GetIniText(section, StepKey(n, "type"));
      if (type.empty()) break;
      McuScriptStep step;
      step.number = n;
      step.data = AnsiToWide(GetIniText(section, StepKey(n, "data")));
      if (type == "setup") {
        step.type = MCU_SCRIPT_STEP_SETUP;
        step.cmd = AnsiToWide(GetIniText(section, StepKey(n, "cmd")));
      } else if (type == "exe") {
        step.type = MCU_SCRIPT_STEP_EXE;
        const fs::path exedir = GetIniPath(section, StepKey(n, "exedir"));
        step.exedir = PathToWide(exedir.empty() ? folder : GetFullPath(exedir, folder));
        const fs::path cmd = GetIniPath(section, StepKey(n, "cmd"));
        if (cmd.empty()) {
          DebugPrint(kLogError, "%s at %s:step %d does not have value!\n", kName, McuScriptPhaseNames[phase], n);
          break;
        }
        step.cmd = PathToWide(GetFullPath(cmd, folder));
      } else {
        DebugPrint(kLogError, "%s at %s:step %d does not support %s type!\n", kName, McuScriptPhaseNames[phase], n,
                   type.c_str());
        break;
      }
      steps.push_back(std::move(step));
    }
  }

  scriptState_ = ZQ_ERR_NOT_SUPPORT;
  for (uint32_t phase : kIspPhases) {
    if (!phases_[phase].empty()) scriptState_ = ZQ_NO_ERR;
  }
}

ResultCode McuScriptIspCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage>, uint32_t) {
  static constexpr const char* kName = "zqi::McuScriptIspCtrl::Isp";
  // Without a script to run nothing is done, and that is no success.
  if (scriptState_ != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, scriptState_);
    return scriptState_;
  }
  ResultCode code = vendor_->SetDevice(device);
  if (code != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  for (uint32_t phase : kIspPhases) {
    code = __ExecuteIspPhase(phase);
    if (code != ZQ_NO_ERR) {
      LogFailure(kName, __LINE__, code);
      return code;
    }
  }
  return code;
}

ResultCode McuScriptIspCtrl::GetBinFwVersion(DevicePtr, const FwItem&, const fs::path&, uint32_t&) { return ZQ_NO_ERR; }

ResultCode McuScriptIspCtrl::__ExecuteIspPhase(uint32_t phase) {
  for (const McuScriptStep& step : phases_.at(phase)) {
    const ResultCode code =
        step.type == MCU_SCRIPT_STEP_SETUP ? __ExecuteIspPhaseStep_Setup(step) : __ExecuteIspPhaseStep_Exe(step);
    if (code != ZQ_NO_ERR) {
      DebugPrint(kLogError, "%s at %s:step %d failed(0x%08X)!\n", "zqi::McuScriptIspCtrl::__ExecuteIspPhase",
                 McuScriptPhaseNames[phase], step.number, code);
      return code;
    }
  }
  return ZQ_NO_ERR;
}

ResultCode McuScriptIspCtrl::__ExecuteIspPhaseStep_Setup(const McuScriptStep& step) {
  static constexpr const char* kName = "zqi::McuScriptIspCtrl::__ExecuteIspPhaseStep_Setup";
  uint32_t numbers[5];
  if (!ReadRequestLine(step.cmd, numbers)) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  const auto bmRequestType = static_cast<uint8_t>(numbers[0]);
  const auto bRequest = static_cast<uint8_t>(numbers[1]);
  const uint16_t wValue = WireOrder(numbers[2]);
  const uint16_t wIndex = WireOrder(numbers[3]);
  const uint16_t wLength = WireOrder(numbers[4]);
  const bool in = (bmRequestType & 0x80) != 0;

  // Two digits a byte, high nibble first; every digit used is checked before anything is sent.
  if (step.data.size() % 2 != 0 || step.data.size() < 2u * wLength) return I2C_ERR_INVALID_PARAM;
  std::vector<uint8_t> expected(wLength);
  for (size_t i = 0; i < wLength; ++i) {
    const int high = HexDigit(step.data[2 * i]);
    const int low = HexDigit(step.data[2 * i + 1]);
    if (high < 0 || low < 0) return ZQ_ERR_INVALID_PARAM;
    expected[i] = static_cast<uint8_t>(high << 4 | low);
  }

  std::vector<uint8_t> buffer = in ? std::vector<uint8_t>(wLength, 0) : expected;
  const ResultCode code = vendor_->SendVendorRequest(bmRequestType, bRequest, wValue, wIndex,
                                                     buffer.empty() ? nullptr : buffer.data(), wLength);
  if (code != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  if (in && buffer != expected) return ZQ_ERR_EXEC_FAILED;
  return ZQ_NO_ERR;
}

ResultCode McuScriptIspCtrl::__ExecuteIspPhaseStep_Exe(const McuScriptStep& step) {
  static constexpr const char* kName = "zqi::McuScriptIspCtrl::__ExecuteIspPhaseStep_Exe";
  ProcessRequest request;
  request.file = step.cmd;
  // The argument is a path inside the working directory unless it is absolute, and reaches the
  // program whole even where the folder's name has blanks.
  const fs::path data = PathFromWide(step.data);
  if (!step.data.empty() && data.is_absolute())
    request.parameters = step.data;
  else
    request.parameters = QuoteArgument(PathToWide(PathFromWide(step.exedir) / data));
  request.directory = step.exedir;
  request.timeoutSeconds = 0x7FFFFFFF;  // until the program ends
  request.progress = nullptr;
  const ResultCode code = RunProcessAndWait(request);
  if (code != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  if (request.result != 1) {
    DebugPrint(kLogError, "%s failed with exit code(0x%08X)!\n", kName, request.result);
    return SE_ERR_EXIT_RETURN_UNKNOWN;
  }
  return ZQ_NO_ERR;
}

}  // namespace zqi

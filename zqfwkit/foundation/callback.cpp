#include "foundation/callback.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"

namespace zqi {

CallbackProgress::CallbackProgress() {
  const HubIniSetting& settings = HubIniSetting::GetInstance();
  prefix_ = settings.Log.ProgressPrefix;
  postfix_ = settings.Log.ProgressPostfix;
}

CallbackProgress::~CallbackProgress() = default;

bool CallbackProgress::SetProgressConfig(const ProgressConfig& config) {
  if (config.weighted) {
    uint32_t sum = 0;
    for (uint32_t w : config.weight) sum += w;
    if (sum > config.total) return false;
  }
  active_ = config;
  return true;
}

KeptProgressConfig::KeptProgressConfig(CallbackProgress& owner) : owner_(owner), kept_(owner.active_) {}

KeptProgressConfig::~KeptProgressConfig() { owner_.SetProgressConfig(kept_); }

void CallbackProgress::ResetProgress() {
  lastPercent_ = 0;
  if (reporting_) record_.function(record_.context, 5, &lastPercent_);
}

void CallbackProgress::ReportProgress(uint64_t current, uint64_t total, const char* label, uint32_t stage) {
  // A report of nothing, or of a stage the configs have no room for, says nothing.
  if (total == 0 || stage > 7) return;
  uint64_t p = current * 100 / total;
  if (active_.weighted) {
    uint64_t w = active_.weight[stage];
    if (w == 0) return;
    if (stage == kStageErase || stage == kStageBlankCheck || stage == kStageProgram || stage == kStageVerify ||
        stage == kStageCodeSign) {
      if (active_.total == 0) return;
      p = (active_.start[stage] + w * p / 100) * 100 / active_.total;
    }
  }
  if (p > 100) p = 100;
  if (p == lastPercent_) return;
  lastPercent_ = p;
  if (reporting_) {
    record_.function(record_.context, 5, &p);
    return;
  }
  size_t percent = static_cast<size_t>(p);
  if (active_.weighted)
    DebugPrint(1, "%s%zu%%%s\r", prefix_.c_str(), percent, postfix_.c_str());
  else
    DebugPrint(1, "%s----%zu/%zu(%zu%%).\t\t\t\r", label ? label : "", static_cast<size_t>(current),
               static_cast<size_t>(total), percent);
  if (p == 100) DebugPrint(1, "\n");
}

void CallbackProgress::SetCallbackRecord(const CallbackInfo* info) {
  record_ = info ? *info : CallbackInfo{};
  reporting_ = record_.context != nullptr && record_.function != nullptr;
}

CallbackDebug::CallbackDebug() = default;

void CallbackDebug::PrintMessage(uint32_t flags, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(buffer_, 1023, format, args);
  va_end(args);
  if (reporting_) {
    int32_t type = (flags & 0x80000000u) ? 3 : (flags & 0x40000u) ? 1 : (flags & 0x20000u) ? 2 : 0;
    record_.function(record_.context, type, buffer_);
  }
  DebugPrint(flags, "%s\n", buffer_);
}

}  // namespace zqi

// Progress and message reporting of an update: the host's record and the reporting objects.
// Below the engine, so that the device manager and the process runner report through them too.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/debug_print.h"

namespace zqi {

// (context, type, data): 0-3 message text, 4 FwItem*, 5 uint64_t* percent, 6/9 CallbackInfo*,
// 8 start or end of an external program.
using CallbackFunc = void (*)(void* context, int32_t type, void* data);

struct CallbackInfo {
  void* context = nullptr;
  CallbackFunc function = nullptr;
  uint8_t statusFlag = 0;
  uint32_t reason = 0;
  uint32_t answer = 0;
};

enum ProgressStage : uint32_t {
  kStageOther = 0,
  kStageErase = 1,
  kStageBlankCheck = 2,
  kStageProgram = 3,
  kStageVerify = 4,
  kStageRead = 5,
  kStageCodeSign = 6,
  kStageWriteUnweighted = 7,
};

struct ProgressConfig {
  uint8_t weighted = 0;
  uint32_t total = 100;
  uint32_t start[8] = {};
  uint32_t weight[8] = {};
};
static_assert(sizeof(ProgressConfig) == 72);

class CallbackProgress {
 public:
  CallbackProgress();
  virtual ~CallbackProgress();

  bool SetProgressConfig(const ProgressConfig& config);
  void ResetProgress();
  void ReportProgress(uint64_t current, uint64_t total, const char* label, uint32_t stage);

  // Takes a copy of the record; reporting is on only when context and function are both set.
  void SetCallbackRecord(const CallbackInfo* info);
  bool reporting() const { return reporting_; }
  const CallbackInfo& callbackRecord() const { return record_; }

 protected:
  friend class KeptProgressConfig;
  CallbackInfo record_{};
  ProgressConfig active_{};
  ProgressConfig saved_{};
  bool reporting_ = false;
  std::string prefix_;
  std::string postfix_;
  uint64_t lastPercent_ = 0;
};

// Puts a controller's progress configuration, as it was when made, back on every way out.
class KeptProgressConfig {
 public:
  explicit KeptProgressConfig(CallbackProgress& owner);
  ~KeptProgressConfig();
  KeptProgressConfig(const KeptProgressConfig&) = delete;
  KeptProgressConfig& operator=(const KeptProgressConfig&) = delete;

 private:
  CallbackProgress& owner_;
  ProgressConfig kept_;
};

class CallbackDebug : public CallbackProgress {
 public:
  CallbackDebug();
  void PrintMessage(uint32_t flags, const char* format, ...) ZQ_PRINTF_FORMAT(3, 4);

 private:
  char buffer_[1024] = {};
};

}  // namespace zqi

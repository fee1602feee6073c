// The two process-wide loggers behind DebugPrint and their one-time set-up from [Log].
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace zqi {

// The severities of the logging library, in its order.
enum class LogLevel { kTrace = 0, kDebug, kInfo, kWarning, kError, kCritical, kOff };

inline constexpr const char* kFilePattern = "%Y-%m-%d %T.%e [%^%-5!l%$] %v";
inline constexpr const char* kFilePatternWithThread = "%Y-%m-%d %T.%e [%^%-5!l%$] [T:%2t] %v";

// One named logger of the logging library with a console sink and a file sink. Failures of
// the logging library are caught here and printed to standard output.
class CZqSpdLog {
 public:
  CZqSpdLog();
  ~CZqSpdLog();
  CZqSpdLog(const CZqSpdLog&) = delete;
  CZqSpdLog& operator=(const CZqSpdLog&) = delete;

  // The pattern of a file sink added afterwards.
  void SetPattern(const std::string& pattern);
  bool AddConsoleSink();
  bool AddFileSink(const std::filesystem::path& path, int32_t maxSize, int32_t mode);
  // Registers the logger as `name` followed by this process's number.
  bool CreateLogger(const std::string& name);
  void DropLogger();
  bool Log(LogLevel level, const char* text);
  void SetFlushLevel(LogLevel level);

  // The registered name; empty without a logger.
  std::string Name() const;
  bool HasLogger() const { return logger_ != nullptr; }
  const std::shared_ptr<spdlog::sinks::sink>& FileSink() const { return sinks_[1]; }

 private:
  std::string pattern_;
  std::shared_ptr<spdlog::sinks::sink> sinks_[2];  // console, file
  std::shared_ptr<spdlog::logger> logger_;
};

// The logger objects; null before the set-up.
std::shared_ptr<CZqSpdLog> FileLogger();
std::shared_ptr<CZqSpdLog> ConsoleLogger();

// Hand one text to the file or the console logger; false when that logger does not exist.
bool LogToFileLogger(LogLevel level, const char* text);
bool LogToConsoleLogger(LogLevel level, const char* text);
// Whether that logger would write a text at all.
bool FileLoggerTakes();
bool ConsoleLoggerTakes();

// Sets up both loggers from the settings' [Log] group, once per process; later calls return
// at once. The device manager calls it on every fetch, before it is built.
void SetupLoggers();

}  // namespace zqi

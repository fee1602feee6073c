#include "foundation/zq_log.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "foundation/debug_print.h"
#include "foundation/flash_table.h"
#include "foundation/ini_setting.h"
#include "foundation/text.h"
#include "foundation/utils.h"
#include "foundation/uuid.h"
#include "foundation/zq_sink.h"

namespace fs = std::filesystem;

namespace zqi {

namespace {

// Set when the loggers go at process end or unload. Trivially destructible, so it can be read
// by whatever destructor runs after them.
std::atomic<bool> g_loggersGone{false};

// The two logger objects. The set-up and every message written make them, so they are
// complete before any object that logs, and end after all of them: reverse order of creation,
// whatever the link order.
struct LoggerSet {
  ~LoggerSet() {
    g_loggersGone.store(true);
    file.reset();  // writes its closing trace into the file
    console.reset();
  }
  std::shared_ptr<CZqSpdLog> file;
  std::shared_ptr<CZqSpdLog> console;
};

// Null once the loggers have gone.
LoggerSet* Loggers() {
  static LoggerSet loggers;
  return g_loggersGone.load() ? nullptr : &loggers;
}

bool LogTo(std::shared_ptr<CZqSpdLog> LoggerSet::*which, LogLevel level, const char* text) {
  LoggerSet* loggers = Loggers();
  return loggers && loggers->*which && (loggers->*which)->Log(level, text);
}

// Records carry no line end of their own: the messages bring theirs.
std::unique_ptr<spdlog::formatter> Formatter(const std::string& pattern) {
  return std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, std::string());
}

spdlog::level::level_enum ToSpd(LogLevel level) { return static_cast<spdlog::level::level_enum>(level); }

// Makes logger names unique per library instance; drawn once per process.
const std::string& NameSuffix() {
  static const std::string suffix = std::to_string(UuidNumber(NewRandomUuid()));
  return suffix;
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  return name.find_first_of("/\\:") == std::string_view::npos && name.find("..") == std::string_view::npos;
}

CZqSpdLog::CZqSpdLog() : pattern_(kFilePattern) {}

CZqSpdLog::~CZqSpdLog() {
  if (sinks_[1]) Log(LogLevel::kTrace, "zqi::CZqSpdLog::~CZqSpdLog");
}

void CZqSpdLog::SetPattern(const std::string& pattern) { pattern_ = pattern; }

bool CZqSpdLog::AddConsoleSink() {
  if (sinks_[0]) return false;
  try {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    sink->set_formatter(Formatter("%v"));
    sinks_[0] = std::move(sink);
    return true;
  } catch (const std::exception& e) {
    printf("%s: Zq Log failed: %s\n", "AddConsoleSink", e.what());
    return false;
  }
}

bool CZqSpdLog::AddFileSink(const fs::path& path, int32_t maxSize, int32_t mode) {
  if (sinks_[1]) return false;
  try {
    auto sink = std::make_shared<spdlog::sinks::Zq_sink_mt>(path, maxSize, mode);
    sink->set_formatter(Formatter(pattern_));
    sinks_[1] = std::move(sink);
    return true;
  } catch (const std::exception& e) {
    printf("%s: Zq Log failed: %s\n", "AddFileSink", e.what());
    return false;
  }
}

bool CZqSpdLog::CreateLogger(const std::string& name) {
  if (logger_) return false;
  try {
    std::vector<spdlog::sink_ptr> sinks;
    for (const auto& sink : sinks_)
      if (sink) sinks.push_back(sink);
    auto logger = std::make_shared<spdlog::logger>(name + NameSuffix(), sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::err);
    spdlog::register_logger(logger);
    logger_ = std::move(logger);
    return true;
  } catch (const std::exception& e) {
    printf("Zq Log failed: %s\n", e.what());
    return false;
  }
}

void CZqSpdLog::DropLogger() {
  if (logger_) spdlog::drop(logger_->name());
  logger_.reset();
  sinks_[0].reset();
  sinks_[1].reset();
}

bool CZqSpdLog::Log(LogLevel level, const char* text) {
  if (!logger_ || !text) return false;
  try {
    logger_->log(ToSpd(level), spdlog::string_view_t(text, std::strlen(text)));
    return true;
  } catch (const spdlog::spdlog_ex& e) {
    printf("%s: Zq Log failed: %s\n", "Log", e.what());
  } catch (...) {
    printf("%s: Zq Log failed.\n", "Log");
  }
  return false;
}

void CZqSpdLog::SetFlushLevel(LogLevel level) {
  if (logger_) logger_->flush_on(ToSpd(level));
}

std::string CZqSpdLog::Name() const { return logger_ ? logger_->name() : std::string(); }

std::shared_ptr<CZqSpdLog> FileLogger() {
  LoggerSet* loggers = Loggers();
  return loggers ? loggers->file : nullptr;
}
std::shared_ptr<CZqSpdLog> ConsoleLogger() {
  LoggerSet* loggers = Loggers();
  return loggers ? loggers->console : nullptr;
}

bool LogToFileLogger(LogLevel level, const char* text) { return LogTo(&LoggerSet::file, level, text); }
bool LogToConsoleLogger(LogLevel level, const char* text) { return LogTo(&LoggerSet::console, level, text); }
bool Takes(std::shared_ptr<CZqSpdLog> LoggerSet::*which) {
  LoggerSet* loggers = Loggers();
  return loggers && loggers->*which && (loggers->*which)->HasLogger();
}
bool FileLoggerTakes() { return Takes(&LoggerSet::file); }
bool ConsoleLoggerTakes() { return Takes(&LoggerSet::console); }

void SetupLoggers() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  RunOnce(once, [] {
    LoggerSet* loggers = Loggers();  // first of everything the set-up makes, so it goes last
    if (!loggers) return;
    std::shared_ptr<CZqSpdLog>& fileLogger = loggers->file;
    std::shared_ptr<CZqSpdLog>& consoleLogger = loggers->console;
    if (!fileLogger) fileLogger = std::make_shared<CZqSpdLog>();
    if (!consoleLogger) {
      consoleLogger = std::make_shared<CZqSpdLog>();
      consoleLogger->AddConsoleSink();
      consoleLogger->CreateLogger("console_Logger");
    }

    const HubIniSetting& settings = HubIniSetting::GetInstance();
    const LogSetting& log = settings.Log;
    const uint32_t recycle = log.RecycleOption;
    const fs::path& module = GetModulePath();
    // The name is a name: one that would reach another folder falls back to the default.
    const std::string fileName = log.FileName.string();
    const bool nameRefused = !IsPlainFileName(fileName);
    const std::string name = (nameRefused ? LogSetting{}.FileName.string() : fileName) + module.stem().string();
    const fs::path folder = GetFullPath(log.FileFolder);

#if !defined(_WIN32)
    spdlog::flush_every(std::chrono::seconds(5));
#endif

    SetDebugLevel(log.DebugLevel);
    const uint32_t level = GetDebugLevel();
    if (level & 0x8) {
      fileLogger->SetPattern(kFilePatternWithThread);
      consoleLogger->SetPattern(kFilePatternWithThread);
    }

    if (log.EnableLog) {
      CreateDirectoryW(PathToWide(folder).c_str(), nullptr);
      if ((recycle & 0x10004) == 0x10004) DeleteOldLogFiles(folder, name);
      fs::path file = folder / name;
      file.replace_extension(".txt");
      const int32_t maxSize = (recycle & 0x20000) ? static_cast<int32_t>(static_cast<uint32_t>(log.FileSize)) : -1;
      const int32_t mode = (recycle & 0x1) ? 0 : (recycle & 0x2) ? 1 : -1;
      fileLogger->AddFileSink(file, maxSize, mode);
      fileLogger->CreateLogger("file_logger");
    }

    if (nameRefused)
      DebugPrint(kLogError | kLogConsole, "[Log] FileName \"%s\" is not a file name; \"%s\" is used instead.\n",
                 fileName.c_str(), LogSetting{}.FileName.string().c_str());

    if ((level & 0x5) == 0)
      consoleLogger->DropLogger();
    else if (level & 0x2)
      consoleLogger->SetFlushLevel(LogLevel::kTrace);
#if defined(_WIN32)
    // No flusher thread on Windows: a thread cannot be joined while the module unloads (the loader
    // lock is held) or the process ends (it is gone already), so every message is written out.
    fileLogger->SetFlushLevel(LogLevel::kTrace);
    consoleLogger->SetFlushLevel(LogLevel::kTrace);
#endif

    DebugPrint(kLogInfo,
               "Debug settings:\n\tModule:\t\t%s\n\tLog folder:\t%s\n\tLog level:\t%#x\n\tHub ini:\t%s\n\tFlash "
               "table:\t%s\n",
               module.filename().string().c_str(), folder.string().c_str(), level, settings.path.string().c_str(),
               FlashTable::GetInstance()->path().string().c_str());
    DebugPrint(kLogTrace, "Loggers:\n\tFile:\t\t%s\n\tConsole:\t%s\n", fileLogger->Name().c_str(),
               consoleLogger->Name().c_str());
    if (settings.ZQHub.ExperimentalISP) DebugPrint(kLogInfo, "\n\n\t!!!This is a experimental ISP tool!!!\n\n");
  });
}

}  // namespace zqi

#include "foundation/zq_log.h"

#include <windows.h>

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

std::shared_ptr<CZqSpdLog> g_fileLogger;
std::shared_ptr<CZqSpdLog> g_consoleLogger;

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

std::shared_ptr<CZqSpdLog> FileLogger() { return g_fileLogger; }
std::shared_ptr<CZqSpdLog> ConsoleLogger() { return g_consoleLogger; }

bool LogToFileLogger(LogLevel level, const char* text) { return g_fileLogger && g_fileLogger->Log(level, text); }
bool LogToConsoleLogger(LogLevel level, const char* text) {
  return g_consoleLogger && g_consoleLogger->Log(level, text);
}
bool FileLoggerTakes() { return g_fileLogger && g_fileLogger->HasLogger(); }
bool ConsoleLoggerTakes() { return g_consoleLogger && g_consoleLogger->HasLogger(); }

void SetupLoggers() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  RunOnce(once, [] {
    if (!g_fileLogger) g_fileLogger = std::make_shared<CZqSpdLog>();
    if (!g_consoleLogger) {
      g_consoleLogger = std::make_shared<CZqSpdLog>();
      g_consoleLogger->AddConsoleSink();
      g_consoleLogger->CreateLogger("console_Logger");
    }

    const HubIniSetting& settings = HubIniSetting::GetInstance();
    const LogSetting& log = settings.Log;
    const uint32_t recycle = log.RecycleOption;
    const fs::path& module = GetModulePath();
    const std::string name = log.FileName.string() + module.stem().string();
    const fs::path folder = GetFullPath(log.FileFolder);

    spdlog::flush_every(std::chrono::seconds(5));

    SetDebugLevel(log.DebugLevel);
    const uint32_t level = GetDebugLevel();
    if (level & 0x8) {
      g_fileLogger->SetPattern(kFilePatternWithThread);
      g_consoleLogger->SetPattern(kFilePatternWithThread);
    }

    if (log.EnableLog) {
      CreateDirectoryW(PathToWide(folder).c_str(), nullptr);
      if ((recycle & 0x10004) == 0x10004) DeleteOldLogFiles(folder, name);
      fs::path file = folder / name;
      file.replace_extension(".txt");
      const int32_t maxSize = (recycle & 0x20000) ? static_cast<int32_t>(static_cast<uint32_t>(log.FileSize)) : -1;
      const int32_t mode = (recycle & 0x1) ? 0 : (recycle & 0x2) ? 1 : -1;
      g_fileLogger->AddFileSink(file, maxSize, mode);
      g_fileLogger->CreateLogger("file_logger");
    }

    if ((level & 0x5) == 0)
      g_consoleLogger->DropLogger();
    else if (level & 0x2)
      g_consoleLogger->SetFlushLevel(LogLevel::kTrace);

    DebugPrint(kLogInfo,
               "Debug settings:\n\tModule:\t\t%s\n\tLog folder:\t%s\n\tLog level:\t%#x\n\tHub ini:\t%s\n\tFlash "
               "table:\t%s\n",
               module.filename().string().c_str(), folder.string().c_str(), level, settings.path.string().c_str(),
               FlashTable::GetInstance()->path().string().c_str());
    DebugPrint(kLogTrace, "Loggers:\n\tFile:\t\t%s\n\tConsole:\t%s\n", g_fileLogger->Name().c_str(),
               g_consoleLogger->Name().c_str());
    if (settings.ZQHub.ExperimentalISP) DebugPrint(kLogInfo, "\n\n\t!!!This is a experimental ISP tool!!!\n\n");
  });
}

}  // namespace zqi

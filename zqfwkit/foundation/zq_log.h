// The two process-wide loggers behind DebugPrint and their one-time set-up from [Log].
#pragma once

namespace zqi {

// The severities of the logging library, in its order.
enum class LogLevel { kTrace = 0, kDebug, kInfo, kWarning, kError, kCritical, kOff };

// Hand one text to the file or the console logger; false when that logger does not exist.
bool LogToFileLogger(LogLevel level, const char* text);
bool LogToConsoleLogger(LogLevel level, const char* text);

}  // namespace zqi

#include "foundation/zq_log.h"

namespace zqi {

bool LogToFileLogger(LogLevel, const char*) { return false; }
bool LogToConsoleLogger(LogLevel, const char*) { return false; }

}  // namespace zqi

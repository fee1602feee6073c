#include "foundation/debug_print.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "foundation/zq_log.h"

namespace zqi {

namespace {

std::atomic<uint32_t> g_debugLevel{0x80010001};

// The severity follows the message's own flags; the first rule that applies wins.
LogLevel LevelOf(uint32_t flags) {
  if (flags & kLogTrace) return LogLevel::kTrace;
  if (flags & (kLogDebug | kLogDetail)) return LogLevel::kDebug;
  if (flags & kLogInfo) return LogLevel::kInfo;
  if (flags & kLogWarning) return LogLevel::kWarning;
  if (flags & kLogError) return LogLevel::kError;
  return LogLevel::kOff;
}

// Where a message goes: the file unless only its console bit passed, the console when every
// bit of it passed and it is meant for the console (or the mask sends everything there).
struct Route {
  bool file = false;
  bool console = false;
  bool any() const { return file || console; }
};

Route RouteOf(uint32_t flags, uint32_t mask) {
  const uint32_t enabled = flags & mask;
  if (enabled == 0) return {};
  return {enabled != kLogConsole && FileLoggerTakes(),
          enabled == flags && ((flags & kLogConsole) || (mask & 0x4)) && ConsoleLoggerTakes()};
}

}  // namespace

uint32_t GetDebugLevel() { return g_debugLevel.load(std::memory_order_relaxed); }
void SetDebugLevel(uint32_t mask) { g_debugLevel.store(mask, std::memory_order_relaxed); }

void DebugPrint(uint32_t flags, const char* format, ...) {
  // Nothing is formatted for a line that no logger takes.
  const Route route = RouteOf(flags, GetDebugLevel());
  if (!route.any() || !format) return;

  char text[1024] = {};
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text) - 1, format, args);
  va_end(args);

  const LogLevel level = LevelOf(flags);
  if (route.file) LogToFileLogger(level, text);
  if (route.console) LogToConsoleLogger(level, text);
}

void DebugDump(uint32_t flags, const uint8_t* data, size_t length) {
  if (!RouteOf(flags, GetDebugLevel()).any() || length == 0 || !data) return;
  size_t offset = 0;
  for (; length - offset >= 16; offset += 16) {
    const uint8_t* b = data + offset;
    DebugPrint(flags,
               "%.3zx: %.2hhX%.2hhX%.2hhX%.2hhX %.2hhX%.2hhX%.2hhX%.2hhX %.2hhX%.2hhX%.2hhX%.2hhX "
               "%.2hhX%.2hhX%.2hhX%.2hhX\n",
               offset, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
               b[15]);
  }
  if (offset == length) return;
  char row[1024] = {};
  int used = snprintf(row, sizeof(row), "%.3zX: ", offset);
  for (size_t i = 0; offset + i < length; ++i) {
    used += snprintf(row + used, sizeof(row) - used, "%.2hhX", data[offset + i]);
    if (i == 3 || i == 7 || i == 11) row[used++] = ' ';
  }
  DebugPrint(flags, "%s\n", row);
}

}  // namespace zqi

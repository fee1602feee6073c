// The logging entry of all code: a message passes when (flags AND DebugLevel) is not zero.
#pragma once

#include <cstddef>
#include <cstdint>

// The formats are C99 printf ones: on Windows the C++ runtime formats with mingw-w64's own printf.
#if defined(__MINGW32__)
#define ZQ_PRINTF_FORMAT(string, first) __attribute__((format(gnu_printf, string, first)))
#else
#define ZQ_PRINTF_FORMAT(string, first) __attribute__((format(printf, string, first)))
#endif

namespace zqi {

// Bits of a message's flag word.
inline constexpr uint32_t kLogConsole = 0x00000001;  // meant for the console
inline constexpr uint32_t kLogInfo = 0x00010000;
inline constexpr uint32_t kLogTrace = 0x00020000;  // constructors, destructors, entry points
inline constexpr uint32_t kLogDebug = 0x00040000;
inline constexpr uint32_t kLogDetail = 0x00080000;  // transfer traces and hex dumps
inline constexpr uint32_t kLogWarning = 0x40000000;
inline constexpr uint32_t kLogError = 0x80000000;

// Formats with snprintf rules (at most 1022 characters) and routes the text to the file and
// console loggers. Nothing is formatted when the message is filtered out.
void DebugPrint(uint32_t flags, const char* format, ...) ZQ_PRINTF_FORMAT(2, 3);

// Prints data as rows of 16 bytes through DebugPrint with the same flags.
void DebugDump(uint32_t flags, const uint8_t* data, size_t length);

// The process-wide mask; the logging set-up replaces it with [Log] DebugLevel.
uint32_t GetDebugLevel();
void SetDebugLevel(uint32_t mask);

}  // namespace zqi

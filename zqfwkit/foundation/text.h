// Text, number and path conversions shared by the library's readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zqfwkit.h"

// Wide text as the Windows API takes it: UTF-16 in a WCHAR, which is wchar_t on Windows and
// char16_t in the stand-in (zq_wchar_t is the same type on both). Code holds wide text as
// zqi::WideString and writes wide literals as ZQ_W("..."), never u"..." or L"..." directly.
#if defined(_WIN32)
#define ZQ_W_(text) L##text
#else
#define ZQ_W_(text) u##text
#endif
#define ZQ_W(text) ZQ_W_(text)

namespace zqi {

using WideChar = zq_wchar_t;
using WideString = std::basic_string<WideChar>;
using WideStringView = std::basic_string_view<WideChar>;
static_assert(sizeof(WideChar) == 2, "wide text is UTF-16");

// The ANSI code page of this system is UTF-8; bad sequences become U+FFFD instead of failing.
WideString AnsiToWide(std::string_view text);
std::string WideToUtf8(WideStringView text);

// A path named by the host or a settings file: a backslash is a separator.
std::filesystem::path PathFromWide(WideStringView path);
std::filesystem::path PathFromText(std::string_view path);
WideString PathToWide(const std::filesystem::path& path);

// strtol / strtoul as on Windows, where long is 32 bits: the result is clamped to 32 bits.
// Both return the number of characters consumed; 0 means no number was read.
size_t StrToLong32(const char* text, int base, int32_t& value);
size_t StrToULong32(const char* text, int base, uint32_t& value);

}  // namespace zqi

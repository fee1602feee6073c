// Text, number and path conversions shared by the library's readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zqi {

// The ANSI code page of this system is UTF-8; bad sequences become U+FFFD instead of failing.
std::u16string AnsiToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// A path named by the host or a settings file: a backslash is a separator.
std::filesystem::path PathFromWide(std::u16string_view path);
std::filesystem::path PathFromText(std::string_view path);
std::u16string PathToWide(const std::filesystem::path& path);

// strtol / strtoul as on Windows, where long is 32 bits: the result is clamped to 32 bits.
// Both return the number of characters consumed; 0 means no number was read.
size_t StrToLong32(const char* text, int base, int32_t& value);
size_t StrToULong32(const char* text, int base, uint32_t& value);

}  // namespace zqi

// UTF-8 and UTF-16 conversion inside the stand-in.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace winsim {

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string PathToUtf16(const std::filesystem::path& path);
// A Windows path from the system: backslashes are separators.
std::filesystem::path PathFromWide(LPCWSTR path);
std::filesystem::path PathFromNarrow(LPCSTR path);

// Copies text into a caller's buffer of `size` characters with Windows' truncation rules
// (always terminated when size > 0); returns false when it did not fit.
bool CopyTerminated(const std::u16string& text, LPWSTR buffer, DWORD size);

}  // namespace winsim

#include "foundation/text.h"

#include <cerrno>
#include <cstdlib>

namespace zqi {

WideString AnsiToWide(std::string_view text) {
  WideString out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = n != 0 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      ok = (cc >> 6) == 0x2;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<WideChar>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<WideChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<WideChar>(cp));
    }
  }
  return out;
}

std::string WideToUtf8(WideStringView text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

#if defined(_WIN32)
// Windows paths are wide and take either slash.
std::filesystem::path PathFromText(std::string_view path) { return PathFromWide(AnsiToWide(path)); }

std::filesystem::path PathFromWide(WideStringView path) { return std::filesystem::path(WideString(path)); }

WideString PathToWide(const std::filesystem::path& path) { return path.native(); }
#else
std::filesystem::path PathFromText(std::string_view path) {
  std::string text(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  return std::filesystem::path(text);
}

std::filesystem::path PathFromWide(WideStringView path) { return PathFromText(WideToUtf8(path)); }

WideString PathToWide(const std::filesystem::path& path) { return AnsiToWide(path.native()); }
#endif

namespace {

// Reads sign and magnitude as the C library does; `overflow` is set past 64 bits.
size_t ReadMagnitude(const char* text, int base, bool& negative, unsigned long long& magnitude, bool& overflow) {
  negative = false;
  overflow = false;
  magnitude = 0;
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // strtoull would skip a second run of blanks or take a second sign; a number does not.
  if (*p == '+' || *p == '-' || *p == ' ' || (*p >= '\t' && *p <= '\r')) return 0;
  char* end = nullptr;
  errno = 0;
  magnitude = std::strtoull(p, &end, base);
  if (end == p) return 0;
  overflow = errno == ERANGE;
  return static_cast<size_t>(end - text);
}

}  // namespace

size_t StrToLong32(const char* text, int base, int32_t& value) {
  bool negative, overflow;
  unsigned long long magnitude;
  size_t used = ReadMagnitude(text, base, negative, magnitude, overflow);
  if (used == 0) {
    value = 0;
    return 0;
  }
  if (negative)
    value =
        (overflow || magnitude > 0x80000000ull) ? INT32_MIN : static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  else
    value = (overflow || magnitude > 0x7FFFFFFFull) ? INT32_MAX : static_cast<int32_t>(magnitude);
  return used;
}

size_t StrToULong32(const char* text, int base, uint32_t& value) {
  bool negative, overflow;
  unsigned long long magnitude;
  size_t used = ReadMagnitude(text, base, negative, magnitude, overflow);
  if (used == 0) {
    value = 0;
    return 0;
  }
  if (overflow || magnitude > 0xFFFFFFFFull)
    value = UINT32_MAX;
  else
    value = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude)) : static_cast<uint32_t>(magnitude);
  return used;
}

}  // namespace zqi

/*
 * Converts text between UTF-8 and UTF-16, and builds paths and terminated buffers from the
 * results. Wide paths go through Utf16ToUtf8 and then, like narrow ones, have their backslashes
 * turned into slashes. Malformed UTF-8 does not stop a caller with an error; it becomes U+FFFD.
 */
#include "text.h"

namespace winsim {

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 0x6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 0xE) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c >> 3) == 0x1E) {
      cp = c & 0x07;
      n = 4;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text gives one U+FFFD and ends the conversion.
    if (i + n > text.size()) {
      out.push_back(u'\uFFFD');
      break;
    }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc >> 6) != 0x2) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // After a bad continuation byte only the lead byte is skipped, so the rest is read afresh: C3
    // 41 gives U+FFFD and then "A".
    i += ok ? n : 1;
    if (!ok) {
      out.push_back(u'\uFFFD');
    } else if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves F600, which gives D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // The reverse of the split in Utf8ToUtf16; the extra step of i skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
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

std::u16string PathToUtf16(const std::filesystem::path& path) { return Utf8ToUtf16(path.string()); }

namespace {
std::string Slashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}
}  // namespace

std::filesystem::path PathFromWide(LPCWSTR path) {
  if (!path) return {};
  return std::filesystem::path(Slashes(Utf16ToUtf8(std::u16string(path))));
}

std::filesystem::path PathFromNarrow(LPCSTR path) {
  if (!path) return {};
  return std::filesystem::path(Slashes(path));
}

// The size counts the terminator: "abc" into 3 units stores "ab" and returns false, into 4 it fits
// and returns true.
bool CopyTerminated(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (size == 0 || !buffer) return false;
  size_t n = text.size() < size ? text.size() : size - 1;
  text.copy(buffer, n);
  buffer[n] = 0;
  return text.size() < size;
}

}  // namespace winsim

#include "foundation/utils.h"

#include <algorithm>
#include <random>
#include <regex>

#include "foundation/text.h"

namespace fs = std::filesystem;

namespace zqi {

namespace {

struct ModulePaths {
  fs::path path;
  fs::path folder;
};

fs::path QueryModuleFileName() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&InitModulePath), &module))
    return {};
  // Grow the buffer until the whole name fits: a long path is never cut.
  WideString name(MAX_PATH, 0);
  for (;;) {
    DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(name.size() * 2);
  }
  DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return PathFromWide(name).lexically_normal();
  WideString full(needed, 0);
  DWORD n = GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return PathFromWide(name).lexically_normal();
  full.resize(n);
  return PathFromWide(full).lexically_normal();
}

const ModulePaths& Paths() {
  static const ModulePaths paths = [] {
    ModulePaths p;
    p.path = QueryModuleFileName();
    p.folder = p.path.parent_path();
    return p;
  }();
  return paths;
}

}  // namespace

void InitModulePath() { Paths(); }
const fs::path& GetModulePath() { return Paths().path; }
const fs::path& GetModuleFolder() { return Paths().folder; }

fs::path GetFullPath(const fs::path& path, const fs::path& base) {
  if (!base.empty()) return (base / path).lexically_normal();
  if (path.empty()) return path;
  fs::path normal = path.lexically_normal();
  if (normal.is_absolute()) return normal;
  return (GetModuleFolder() / normal).lexically_normal();
}

std::vector<std::string> ListFolder(const fs::path& folder) {
  std::vector<std::string> names;
  WideString pattern = PathToWide(folder / "*");
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = WideToUtf8(data.cFileName);
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

bool FindFileInModuleDir(std::string_view pattern, fs::path& path) {
  const std::regex expression(pattern.begin(), pattern.end(), std::regex::ECMAScript);
  const fs::path& folder = GetModuleFolder();
  if (folder.empty()) return false;
  for (const auto& name : ListFolder(folder)) {
    if (std::regex_match(name, expression)) {
      path = folder / name;
      return true;
    }
  }
  return false;
}

std::string EscapeRegex(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

ResultCode ResizeAndFill(std::vector<uint8_t>& buffer, size_t n, uint8_t value) {
  if (n == 0) return ZQ_ERR_INVALID_PARAM;
  if (buffer.size() < n) buffer.resize(n);
  std::fill(buffer.begin(), buffer.end(), value);
  return ZQ_NO_ERR;
}

bool IsBlank(const uint8_t* data, size_t length) {
  if (length == 0) return true;
  if (!data) return false;
  return std::all_of(data, data + length, [](uint8_t b) { return b == 0xFF; });
}

void ReverseBytes(uint8_t* data, size_t length) {
  if (!data) return;
  if (length == 1) {
    static constexpr uint8_t kNibble[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                            0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
    data[0] = static_cast<uint8_t>(kNibble[data[0] & 0xF] << 4 | kNibble[data[0] >> 4]);
    return;
  }
  std::reverse(data, data + length);
}

uint32_t CalcCheckSum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += data[i];
  return sum;
}

uint32_t ToBcd(uint16_t value) {
  uint32_t result = 0;
  for (int shift = 0; value != 0; shift += 4, value /= 10) result |= static_cast<uint32_t>(value % 10) << shift;
  return result;
}

void HexCharToValue(uint8_t& c, uint8_t fallback) {
  if (c >= '0' && c <= '9')
    c = static_cast<uint8_t>(c - '0');
  else if (c >= 'a' && c <= 'z')
    c = static_cast<uint8_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'Z')
    c = static_cast<uint8_t>(c - 'A' + 10);
  else
    c = fallback;
}

int32_t WideToNarrow(const uint16_t* source, int32_t sourceLength, uint8_t* target, int32_t targetLength) {
  if (!source || !target || sourceLength < 1 || targetLength < 1) return 0;
  std::fill(target, target + targetLength, uint8_t{0});
  int32_t n = std::min(sourceLength, targetLength);
  for (int32_t i = 0; i < n; ++i) target[i] = static_cast<uint8_t>(source[i]);
  return n;
}

int32_t RandomInt(int32_t low, int32_t high) {
  if (low > high) std::swap(low, high);
  std::random_device source;
  std::mt19937 engine(source());
  return std::uniform_int_distribution<int32_t>(low, high)(engine);
}

}  // namespace zqi

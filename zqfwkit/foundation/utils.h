// The library's own folder, files found in it, and small byte routines.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/error_codes.h"

namespace zqi {

// Full path of the library's own module, absolute and normalised, and its folder.
void InitModulePath();
const std::filesystem::path& GetModulePath();
const std::filesystem::path& GetModuleFolder();

// `path` resolved against `base`, or against the library's folder when base is empty.
// An empty path stays empty; an absolute one is returned normalised.
std::filesystem::path GetFullPath(const std::filesystem::path& path, const std::filesystem::path& base = {});

// The names in one folder, in the order the system lists them ("." and ".." left out);
// empty when the folder cannot be listed.
std::vector<std::string> ListFolder(const std::filesystem::path& folder);

// The first file of the library's folder whose whole name matches the regular expression
// (ECMAScript, case-sensitive). `path` is left alone when nothing matches.
bool FindFileInModuleDir(std::string_view pattern, std::filesystem::path& path);

// A regular expression that matches `text` literally, for fixed file names.
std::string EscapeRegex(std::string_view text);

ResultCode ResizeAndFill(std::vector<uint8_t>& buffer, size_t n, uint8_t value);
bool IsBlank(const uint8_t* data, size_t length);
void ReverseBytes(uint8_t* data, size_t length);
// Plain sum of the bytes; callers store its low 16 bits high byte first after the summed range.
uint32_t CalcCheckSum(const uint8_t* data, size_t length);
uint32_t ToBcd(uint16_t value);
void HexCharToValue(uint8_t& c, uint8_t fallback);
int32_t WideToNarrow(const uint16_t* source, int32_t sourceLength, uint8_t* target, int32_t targetLength);
int32_t RandomInt(int32_t low, int32_t high);

// Runs `body` once per process under the one-time-initialisation primitive; later and
// concurrent callers return after it completed.
template <class Body>
void RunOnce(INIT_ONCE& once, Body&& body) {
  BOOL pending = FALSE;
  if (!InitOnceBeginInitialize(&once, 0, &pending, nullptr) || !pending) return;
  std::forward<Body>(body)();
  InitOnceComplete(&once, 0, nullptr);
}

}  // namespace zqi

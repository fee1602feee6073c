// The outside signature-verification library, loaded at run time from a full path for one check.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "foundation/text.h"

namespace zqi {

// The library's one entry: firmware path and detached-signature path (UTF-8, zero-terminated)
// and the key bytes, whose length the key's own encoding gives. Only the low byte of the result
// counts: non-zero means the signature is valid.
using VerifySignatureExportFn = int (*)(const char* firmwarePath, const char* signaturePath, const uint8_t* key);

// The file name of the verifier in the library's folder.
inline constexpr char kSignVerifierName[] = "Sigvellum_X64.dll";

class CCpSignVerify {
 public:
  CCpSignVerify() = default;
  virtual ~CCpSignVerify();
  CCpSignVerify(const CCpSignVerify&) = delete;
  CCpSignVerify& operator=(const CCpSignVerify&) = delete;

  // Frees what this object loaded before, then loads `path` and finds "VerifySignatureExport";
  // false (with a log line) when either fails, and nothing is held then; the last error is
  // then that of the failed call.
  bool Load(const WideString& path);

  // The entry found by the last successful Load, null when none.
  VerifySignatureExportFn VerifyEntry() const { return entry_; }
  // The entry called once with both paths in UTF-8: its verdict, nothing when no entry is held.
  std::optional<bool> Verify(const std::filesystem::path& firmware, const std::filesystem::path& signature,
                             const uint8_t* key) const;

 private:
  void Free();

  HMODULE module_ = nullptr;
  VerifySignatureExportFn entry_ = nullptr;
};

}  // namespace zqi

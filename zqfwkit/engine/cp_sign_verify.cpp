#include "engine/cp_sign_verify.h"

#include "foundation/debug_print.h"

namespace zqi {

CCpSignVerify::~CCpSignVerify() { Free(); }

void CCpSignVerify::Free() {
  entry_ = nullptr;
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
}

bool CCpSignVerify::Load(const WideString& path) {
  Free();
  module_ = LoadLibraryW(path.c_str());
  if (!module_) {
    const DWORD error = GetLastError();
    DebugPrint(kLogError, "LoadLibrary failed(%#x), path: %s\n", static_cast<unsigned>(error),
               WideToUtf8(path).c_str());
    SetLastError(error);  // the caller tells a missing library from a foreign one by it
    return false;
  }
  FARPROC entry = GetProcAddress(module_, "VerifySignatureExport");
  if (!entry) {
    const DWORD error = GetLastError();
    DebugPrint(kLogError, "GetProcAddress failed(%#x), path: %s\n", static_cast<unsigned>(error),
               WideToUtf8(path).c_str());
    Free();
    SetLastError(error);
    return false;
  }
  entry_ = reinterpret_cast<VerifySignatureExportFn>(reinterpret_cast<void (*)()>(entry));
  return true;
}

std::optional<bool> CCpSignVerify::Verify(const std::filesystem::path& firmware, const std::filesystem::path& signature,
                                          const uint8_t* key) const {
  if (!entry_) return std::nullopt;
  const std::string firmwareText = WideToUtf8(PathToWide(firmware));
  const std::string signatureText = WideToUtf8(PathToWide(signature));
  return static_cast<uint8_t>(entry_(firmwareText.c_str(), signatureText.c_str(), key)) != 0;
}

}  // namespace zqi

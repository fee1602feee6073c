#include "hub/codesign_key.h"

#include <cstring>
#include <vector>

#include "foundation/debug_print.h"
#include "foundation/log_failure.h"
#include "hub/cng.h"

namespace zqi {

namespace {

// Places in the plain-text key.
constexpr size_t kModulusLabel = 0;
constexpr size_t kModulusText = 4;
constexpr size_t kModulusBytes = 256;
constexpr size_t kExponentLabel = 518;
constexpr size_t kExponentText = 522;
constexpr size_t kExponentBytes = 3;

bool Labelled(std::span<const uint8_t> key, size_t at, const char* label) {
  return std::memcmp(key.data() + at, label, 4) == 0;
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each byte is exactly two hex digits; a sign, a blank or any other character refuses the text.
bool ParseHex(const uint8_t* text, size_t bytes, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < bytes; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

// The RSAPUBLICBLOB of a plain-text RSA-2048 key: header, exponent, modulus.
bool PublicKeyBlob(std::span<const uint8_t> key, std::vector<uint8_t>& blob) {
  if (!VerifyPlainTextKey(key)) return false;
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  header.BitLength = 2048;
  header.cbPublicExp = kExponentBytes;
  header.cbModulus = kModulusBytes;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  blob.assign(bytes, bytes + sizeof header);
  return ParseHex(key.data() + kExponentText, kExponentBytes, blob) &&
         ParseHex(key.data() + kModulusText, kModulusBytes, blob);
}

}  // namespace

bool VerifyPlainTextKey(std::span<const uint8_t> key) {
  if (key.size() != kPlainTextKeySize) return false;
  if (!Labelled(key, kModulusLabel, "N = ")) {
    DebugPrint(kLogError, "%s match N failed!\n", "VerifyPlainTextKey");
    return false;
  }
  if (!Labelled(key, kExponentLabel, "E = ")) {
    DebugPrint(kLogError, "%s match E failed!\n", "VerifyPlainTextKey");
    return false;
  }
  return true;
}

ResultCode VerifySignature_RSA2048(std::span<const uint8_t> key, const uint8_t* data, size_t size,
                                   std::span<const uint8_t> signature) {
  std::vector<uint8_t> blob;
  if (!PublicKeyBlob(key, blob)) {
    LogFailure("zqi::VerifySignature_RSA2048", 126, FW_ERR_CS_RSA_KEY_FORAMT);
    return FW_ERR_CS_RSA_KEY_FORAMT;
  }
  if (signature.size() != kRsa2048SignatureSize) {
    LogFailure("zqi::VerifySignature_RSA2048", 126, CS_ERR_INVALID_PARAM);
    return CS_ERR_INVALID_PARAM;
  }
  return BCRYPT_SUCCESS(CNG::RSA::VerifySignature(blob, data, size, signature)) ? 0 : CS_ERR_EXAMINE_FAILED;
}

}  // namespace zqi

// The hub's plain-text RSA-2048 public key and the signature check over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/error_codes.h"

namespace zqi {

// Size of the plain-text key: "N = ", 512 hex digits of the modulus, 2 bytes, "E = ", 6 hex
// digits of the public exponent, 2 bytes.
inline constexpr size_t kPlainTextKeySize = 530;
inline constexpr size_t kRsa2048SignatureSize = 256;

// The form check of a plain-text key: its size and the two labels.
bool VerifyPlainTextKey(std::span<const uint8_t> key);

// Verifies a 256-byte PKCS #1 v1.5 SHA-256 signature over data with a plain-text key.
// 0 when genuine; FW_ERR_CS_RSA_KEY_FORAMT for a key that is not a well-formed plain-text key,
// CS_ERR_INVALID_PARAM for a signature of another size, CS_ERR_EXAMINE_FAILED otherwise.
ResultCode VerifySignature_RSA2048(std::span<const uint8_t> key, const uint8_t* data, size_t size,
                                   std::span<const uint8_t> signature);

}  // namespace zqi

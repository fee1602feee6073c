// SHA-256 and RSA verification through the operating system's Cryptography Next Generation.
// Failing calls are printed to standard output, not logged.
#pragma once

#include <windows.h>
// bcrypt.h needs windows.h before it.
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace zqi::CNG {

// SHA-256 of data. With *length 0 the digest is allocated from the process heap and handed
// back in *digest (the caller frees it with HeapFree); otherwise *length must be the digest
// length and *digest the caller's buffer. *length holds the digest length on success.
NTSTATUS ComputeHash(const uint8_t* data, size_t size, uint8_t** digest, uint32_t* length);

namespace RSA {

// Verifies a PKCS #1 v1.5 signature over the SHA-256 digest of data with a public key in the
// RSAPUBLICBLOB form; STATUS_SUCCESS only for a genuine signature.
NTSTATUS VerifySignature(std::span<const uint8_t> keyBlob, const uint8_t* data, size_t size,
                         std::span<const uint8_t> signature);

}  // namespace RSA

}  // namespace zqi::CNG

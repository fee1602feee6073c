// Cryptography Next Generation: the hash and RSA-verification subset this system calls.
#pragma once

#include <windows.h>

// Signed on purpose: the top bit marks warnings and errors, which makes those values negative.
typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
typedef UCHAR* PUCHAR;

// Tests the sign and not equality with zero: 0 and positive informational codes pass, while
// 0xC0000001 becomes negative and fails.
#define BCRYPT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)

// The four handle types are all the same pointer type, so the compiler does not notice an
// algorithm handle passed where a key or hash handle belongs.
typedef PVOID BCRYPT_HANDLE;
typedef PVOID BCRYPT_ALG_HANDLE;
typedef PVOID BCRYPT_KEY_HANDLE;
typedef PVOID BCRYPT_HASH_HANDLE;

// Algorithm, property and blob names.
#define BCRYPT_SHA256_ALGORITHM u"SHA256"
// The u prefix gives UTF-16 literals with two-byte units, which is what LPCWSTR parameters expect
// even where the compiler's own wchar_t is wider.
#define BCRYPT_RSA_ALGORITHM u"RSA"
#define MS_PRIMITIVE_PROVIDER u"Microsoft Primitive Provider"
// Property name for BCryptGetProperty; the answer is a ULONG count of bytes, 32 for SHA-256.
#define BCRYPT_HASH_LENGTH u"HashDigestLength"
#define BCRYPT_RSAPUBLIC_BLOB u"RSAPUBLICBLOB"

// Padding choices of a signature.
#define BCRYPT_PAD_NONE 0x00000001
// Passed as dwFlags to BCryptVerifySignature, and pPaddingInfo must then point to a
// BCRYPT_PKCS1_PADDING_INFO.
#define BCRYPT_PAD_PKCS1 0x00000002
#define BCRYPT_PAD_OAEP 0x00000004
#define BCRYPT_PAD_PSS 0x00000008

// Names the hash that produced the digest, because PKCS #1 v1.5 padding encodes the hash algorithm
// next to the digest and both must match.
typedef struct _BCRYPT_PKCS1_PADDING_INFO {
  LPCWSTR pszAlgId;
} BCRYPT_PKCS1_PADDING_INFO;

// Header of an RSA key blob: the public exponent, then the modulus, both big-endian, follow it.
#define BCRYPT_RSAPUBLIC_MAGIC 0x31415352   // "RSA1"
#define BCRYPT_RSAPRIVATE_MAGIC 0x32415352  // "RSA2"
// The caller's buffer holds this header and the numbers without gaps: a 2048-bit key with exponent
// 65537 takes 24 + 3 + 256 = 283 bytes.
typedef struct _BCRYPT_RSAKEY_BLOB {
  ULONG Magic;
  ULONG BitLength;
  ULONG cbPublicExp;
  ULONG cbModulus;
  // Both prime lengths are zero in a public key blob, as no primes follow.
  ULONG cbPrime1;
  ULONG cbPrime2;
} BCRYPT_RSAKEY_BLOB;

#ifdef __cplusplus
// Six 32-bit fields; this would fail if ULONG were a 64-bit long.
static_assert(sizeof(BCRYPT_RSAKEY_BLOB) == 24, "BCRYPT_RSAKEY_BLOB has the Windows layout");
// One pointer, so the check holds only for a 64-bit target.
static_assert(sizeof(BCRYPT_PKCS1_PADDING_INFO) == 8, "BCRYPT_PKCS1_PADDING_INFO has the Windows layout");
#endif

WINSIM_BEGIN_C
WINSIM_API NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId,
                                                       LPCWSTR pszImplementation, ULONG dwFlags);
WINSIM_API NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG dwFlags);
WINSIM_API NTSTATUS WINAPI BCryptGetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbOutput,
                                             ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags);
// pbSecret and cbSecret are for keyed hashes (HMAC); a plain SHA-256 passes null and 0.
WINSIM_API NTSTATUS WINAPI BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash,
                                            PUCHAR pbHashObject, ULONG cbHashObject, PUCHAR pbSecret, ULONG cbSecret,
                                            ULONG dwFlags);
// May be called repeatedly to hash data in pieces; the result equals hashing the joined bytes
// once.
WINSIM_API NTSTATUS WINAPI BCryptHashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput, ULONG dwFlags);
// Ends the calculation, but the handle still has to go to BCryptDestroyHash.
WINSIM_API NTSTATUS WINAPI BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput, ULONG dwFlags);
WINSIM_API NTSTATUS WINAPI BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash);
WINSIM_API NTSTATUS WINAPI BCryptImportKeyPair(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE hImportKey,
                                               LPCWSTR pszBlobType, BCRYPT_KEY_HANDLE* phKey, PUCHAR pbInput,
                                               ULONG cbInput, ULONG dwFlags);
// Takes the finished digest and not the message. A signature that does not match is reported as a
// failing status, so the return value is the verdict.
WINSIM_API NTSTATUS WINAPI BCryptVerifySignature(BCRYPT_KEY_HANDLE hKey, VOID* pPaddingInfo, PUCHAR pbHash,
                                                 ULONG cbHash, PUCHAR pbSignature, ULONG cbSignature, ULONG dwFlags);
WINSIM_API NTSTATUS WINAPI BCryptDestroyKey(BCRYPT_KEY_HANDLE hKey);
WINSIM_END_C

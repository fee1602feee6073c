#include "hub/cng.h"

#include <cstdio>
#include <limits>

// The few NTSTATUS values used here; ntstatus.h does not go together with windows.h.
#ifndef STATUS_UNSUCCESSFUL
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#endif
#ifndef STATUS_INVALID_PARAMETER
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#endif
#ifndef STATUS_NO_MEMORY
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#endif
#ifndef STATUS_INVALID_BUFFER_SIZE
#define STATUS_INVALID_BUFFER_SIZE ((NTSTATUS)0xC0000206L)
#endif

namespace zqi::CNG {

namespace {

constexpr const char* kComputeHash = "zqi::CNG::ComputeHash";
constexpr const char* kVerifySignature = "zqi::CNG::RSA::VerifySignature";

// A failing cryptography call goes to the console as wide text. Only Windows' wide stream
// takes it as such: here wchar_t is not the system's WCHAR and the console stream is already
// byte-oriented (the console logger writes to it), so the same line goes out as narrow text.
void PrintCallFailure(const char* function, int line, const char* call, NTSTATUS status) {
#if defined(_WIN32)
  wprintf(L"%hs() ln:%d call %hs fail!(%#x)\n", function, line, call, static_cast<unsigned>(status));
#else
  printf("%s() ln:%d call %s fail!(%#x)\n", function, line, call, static_cast<unsigned>(status));
#endif
  fflush(stdout);
}

// The hash takes the data in pieces that fit the call's 32-bit length.
NTSTATUS HashAll(BCRYPT_HASH_HANDLE hash, const uint8_t* data, size_t size) {
  constexpr size_t kPiece = std::numeric_limits<ULONG>::max() & ~size_t{0xFFF};
  do {
    const ULONG piece = static_cast<ULONG>(size < kPiece ? size : kPiece);
    NTSTATUS status = BCryptHashData(hash, const_cast<PUCHAR>(data), piece, 0);
    if (!BCRYPT_SUCCESS(status)) return status;
    data += piece;
    size -= piece;
  } while (size > 0);
  return 0;
}

}  // namespace

NTSTATUS ComputeHash(const uint8_t* data, size_t size, uint8_t** digest, uint32_t* length) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  uint8_t* buffer = nullptr;
  bool allocated = false;
  ULONG digestLength = 0;
  ULONG got = 0;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) {
    PrintCallFailure(kComputeHash, 52, "BCryptOpenAlgorithmProvider", status);
    return status;
  }
  status = BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                             sizeof digestLength, &got, 0);
  if (!BCRYPT_SUCCESS(status)) {
    PrintCallFailure(kComputeHash, 64, "BCryptGetProperty", status);
  } else if (length && digest && *length == 0) {
    buffer = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, digestLength));
    allocated = buffer != nullptr;
    if (!buffer) {
      status = STATUS_NO_MEMORY;
      PrintCallFailure(kComputeHash, 75, "HeapAlloc", status);
    }
  } else if (!length || !digest || *length != digestLength || !*digest) {
    status = STATUS_INVALID_BUFFER_SIZE;
    PrintCallFailure(kComputeHash, 84, "check", status);
  } else {
    buffer = *digest;
  }

  if (BCRYPT_SUCCESS(status)) {
    status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) PrintCallFailure(kComputeHash, 100, "BCryptCreateHash", status);
  }
  if (BCRYPT_SUCCESS(status)) {
    status = HashAll(hash, data, size);
    if (!BCRYPT_SUCCESS(status)) PrintCallFailure(kComputeHash, 110, "BCryptHashData", status);
  }
  if (BCRYPT_SUCCESS(status)) {
    status = BCryptFinishHash(hash, buffer, digestLength, 0);
    if (!BCRYPT_SUCCESS(status)) PrintCallFailure(kComputeHash, 121, "BCryptFinishHash", status);
  }

  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!BCRYPT_SUCCESS(status)) {
    if (allocated) HeapFree(GetProcessHeap(), 0, buffer);
    return status;
  }
  *digest = buffer;
  *length = digestLength;
  return status;
}

namespace RSA {

NTSTATUS VerifySignature(std::span<const uint8_t> keyBlob, const uint8_t* data, size_t size,
                         std::span<const uint8_t> signature) {
  uint8_t* digest = nullptr;
  uint32_t digestLength = 0;
  NTSTATUS status = ComputeHash(data, size, &digest, &digestLength);
  if (!BCRYPT_SUCCESS(status)) {
    PrintCallFailure(kVerifySignature, 245, "ComputeHash", status);
    return status;
  }
  if (!digest) {
    status = STATUS_UNSUCCESSFUL;
    PrintCallFailure(kVerifySignature, 252, "ComputeHash", status);
    return status;
  }

  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) PrintCallFailure(kVerifySignature, 263, "BCryptOpenAlgorithmProvider", status);

  if (BCRYPT_SUCCESS(status)) {
    status = keyBlob.size() > std::numeric_limits<ULONG>::max()
                 ? STATUS_INVALID_PARAMETER
                 : BCryptImportKeyPair(algorithm, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key,
                                       const_cast<PUCHAR>(keyBlob.data()), static_cast<ULONG>(keyBlob.size()), 0);
    if (!BCRYPT_SUCCESS(status)) PrintCallFailure(kVerifySignature, 280, "BCryptImportKeyPair", status);
  }
  if (BCRYPT_SUCCESS(status)) {
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    status = signature.size() > std::numeric_limits<ULONG>::max()
                 ? STATUS_INVALID_PARAMETER
                 : BCryptVerifySignature(key, &padding, digest, digestLength, const_cast<PUCHAR>(signature.data()),
                                         static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1);
    if (!BCRYPT_SUCCESS(status)) PrintCallFailure(kVerifySignature, 297, "BCryptVerifySignature", status);
  }

  HeapFree(GetProcessHeap(), 0, digest);
  if (key) BCryptDestroyKey(key);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  return status;
}

}  // namespace RSA

}  // namespace zqi::CNG

// The outside signature verifier the scaler update hands its files to, built for tests:
// RSA-2048 PKCS #1 v1.5 over the SHA-256 of the whole firmware file, the detached signature
// file holding the 256 signature bytes, the key a DER public key (SubjectPublicKeyInfo or a bare
// RSAPublicKey). No length comes with the key: its own DER header gives it.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t kLargestKey = 4096;  // far above a 2048-bit key, below anything absurd

std::vector<unsigned char> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The length of the DER SEQUENCE at `key`, header included; 0 when it is not one.
size_t DerLength(const unsigned char* key) {
  if (key[0] != 0x30) return 0;
  if (key[1] < 0x80) return 2 + size_t{key[1]};
  const size_t count = key[1] & 0x7F;
  if (count == 0 || count > 2) return 0;
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) length = length << 8 | key[2 + i];
  return 2 + count + length;
}

EVP_PKEY* ParseKey(const unsigned char* key) {
  const size_t length = DerLength(key);
  if (length == 0 || length > kLargestKey) return nullptr;
  const unsigned char* p = key;
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(length));
  if (!pkey) {
    p = key;
    pkey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(length));
  }
  if (pkey && (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pkey) != 2048)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

[[maybe_unused]] bool Verified(const char* firmwarePath, const char* signaturePath, const unsigned char* key) {
  if (!firmwarePath || !signaturePath || !key) return false;
  if (!std::ifstream(firmwarePath, std::ios::binary)) return false;
  const std::vector<unsigned char> firmware = ReadFile(firmwarePath);
  const std::vector<unsigned char> signature = ReadFile(signaturePath);
  if (signature.size() != 256) return false;
  EVP_PKEY* pkey = ParseKey(key);
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), firmware.data(), firmware.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

#if defined(SIGVELLUM_NO_ENTRY)
// Loads, but offers its check under another name only.
extern "C" __attribute__((visibility("default"))) int VerifySignature(const char* firmware, const char* signature,
                                                                      const unsigned char* key) {
  return Verified(firmware, signature, key) ? 1 : 0;
}
#elif defined(SIGVELLUM_ALWAYS_FALSE)
// Refuses everything; the answer is non-zero with a zero low byte, which counts as false.
extern "C" __attribute__((visibility("default"))) int VerifySignatureExport(const char*, const char*,
                                                                            const unsigned char*) {
  return 0x100;
}
#else
extern "C" __attribute__((visibility("default"))) int VerifySignatureExport(const char* firmware, const char* signature,
                                                                            const unsigned char* key) {
  // A valid signature answers with more than the low byte set, which only the low byte decides.
  return Verified(firmware, signature, key) ? 0x201 : 0x200;
}
#endif

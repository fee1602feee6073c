// SHA-256 through the stand-in's CNG: the FIPS 180-4 vectors, pieces, the property's size
// protocol and the handle rules.
#include <random>
#include <string>

#include "cng_fixture.h"
#include "rsa_test_key.h"

namespace cngtest {
namespace {

std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// Hashes data fed in pieces of at most `piece` bytes (0: one call).
Bytes Digest(const Bytes& data, size_t piece = 0) {
  BCRYPT_ALG_HANDLE algorithm = Open(BCRYPT_SHA256_ALGORITHM);
  BCRYPT_HASH_HANDLE hash = nullptr;
  EXPECT_EQ(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
  if (piece == 0) piece = data.size() ? data.size() : 1;
  for (size_t at = 0; at < data.size(); at += piece) {
    const ULONG n = static_cast<ULONG>(std::min(piece, data.size() - at));
    EXPECT_EQ(BCryptHashData(hash, const_cast<PUCHAR>(data.data() + at), n, 0), STATUS_SUCCESS);
  }
  Bytes digest(32);
  EXPECT_EQ(BCryptFinishHash(hash, digest.data(), 32, 0), STATUS_SUCCESS);
  EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_SUCCESS);
  return digest;
}

TEST(CngHash, Fips180Vectors) {
  struct Vector {
    Bytes message;
    const char* digest;
  } vectors[] = {
      {Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Bytes(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(Hex(Digest(v.message)), v.digest) << v.message.size();
    // The same digest whatever the pieces: single bytes, odd sizes, block-sized ones.
    for (size_t piece : {1u, 63u, 64u, 4097u}) {
      if (v.message.size() <= 100000 || piece > 1) {
        EXPECT_EQ(Hex(Digest(v.message, piece)), v.digest) << piece;
      }
    }
  }
  EXPECT_EQ(Resources().CngObjects(), 0u);
}

TEST(CngHash, AgreesWithOpenSslOnRandomData) {
  std::mt19937 random(16);
  for (size_t size : {1u, 55u, 56u, 64u, 65u, 4096u, 70001u}) {
    Bytes data(size);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    EXPECT_EQ(Digest(data, 1000), testsupport::Sha256(data)) << size;
  }
}

TEST(CngHash, DigestLengthPropertyAndItsSizeProtocol) {
  BCRYPT_ALG_HANDLE sha = Open(BCRYPT_SHA256_ALGORITHM);
  BCRYPT_ALG_HANDLE rsa = Open(BCRYPT_RSA_ALGORITHM);
  ULONG length = 0, got = 0;
  // Size first, then the value; a short buffer is refused.
  EXPECT_EQ(BCryptGetProperty(sha, BCRYPT_HASH_LENGTH, nullptr, 0, &got, 0), STATUS_SUCCESS);
  EXPECT_EQ(got, sizeof(ULONG));
  got = 0;
  uint8_t small[3] = {};
  EXPECT_EQ(BCryptGetProperty(sha, BCRYPT_HASH_LENGTH, small, sizeof small, &got, 0), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(got, sizeof(ULONG));
  EXPECT_EQ(BCryptGetProperty(sha, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(length, 32u);
  // A hash object answers it too.
  BCRYPT_HASH_HANDLE hash = nullptr;
  ASSERT_EQ(BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
  length = 0;
  EXPECT_EQ(BCryptGetProperty(hash, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(length, 32u);

  struct Case {
    BCRYPT_HANDLE object;
    LPCWSTR property;
    ULONG* result;
    NTSTATUS status;
  } cases[] = {
      {rsa, BCRYPT_HASH_LENGTH, &got, STATUS_NOT_SUPPORTED},
      {sha, u"NoSuchProperty", &got, STATUS_NOT_SUPPORTED},
      {sha, nullptr, &got, STATUS_INVALID_PARAMETER},
      {sha, BCRYPT_HASH_LENGTH, nullptr, STATUS_INVALID_PARAMETER},
      {nullptr, BCRYPT_HASH_LENGTH, &got, STATUS_INVALID_HANDLE},
      {&length, BCRYPT_HASH_LENGTH, &got, STATUS_INVALID_HANDLE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BCryptGetProperty(c.object, c.property, reinterpret_cast<PUCHAR>(&length), sizeof length, c.result, 0),
              c.status);
  EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(sha, 0), STATUS_SUCCESS);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(rsa, 0), STATUS_SUCCESS);
  EXPECT_EQ(Resources().CngObjects(), 0u);
}

TEST(CngHash, ProvidersByName) {
  struct Case {
    LPCWSTR algorithm;
    LPCWSTR implementation;
    NTSTATUS status;
  } cases[] = {
      {BCRYPT_SHA256_ALGORITHM, nullptr, STATUS_SUCCESS},
      {BCRYPT_RSA_ALGORITHM, MS_PRIMITIVE_PROVIDER, STATUS_SUCCESS},
      {u"SHA1", nullptr, STATUS_NOT_FOUND},
      {u"MD5", nullptr, STATUS_NOT_FOUND},
      {u"", nullptr, STATUS_NOT_FOUND},
      {BCRYPT_SHA256_ALGORITHM, u"Some Other Provider", STATUS_NOT_FOUND},
      {nullptr, nullptr, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&handle, c.algorithm, c.implementation, 0), c.status);
    EXPECT_EQ(handle != nullptr, c.status == STATUS_SUCCESS);
    if (handle) {
      EXPECT_EQ(BCryptCloseAlgorithmProvider(handle, 0), STATUS_SUCCESS);
    }
  }
  EXPECT_EQ(BCryptOpenAlgorithmProvider(nullptr, BCRYPT_SHA256_ALGORITHM, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Resources().CngObjects(), 0u);
}

TEST(CngHash, HandleRules) {
  BCRYPT_ALG_HANDLE sha = Open(BCRYPT_SHA256_ALGORITHM);
  BCRYPT_ALG_HANDLE rsa = Open(BCRYPT_RSA_ALGORITHM);
  BCRYPT_HASH_HANDLE hash = nullptr;
  EXPECT_EQ(BCryptCreateHash(rsa, &hash, nullptr, 0, nullptr, 0, 0), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(BCryptCreateHash(sha, nullptr, nullptr, 0, nullptr, 0, 0), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(Resources().CngObjects(), 3u);
  uint8_t byte = 'a';
  Bytes digest(33);
  // A provider is not a hash, and a hash not a provider.
  EXPECT_EQ(BCryptHashData(sha, &byte, 1, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptCreateHash(hash, &hash, nullptr, 0, nullptr, 0, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(hash, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptDestroyHash(sha), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptHashData(hash, nullptr, 1, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptHashData(hash, nullptr, 0, 0), STATUS_SUCCESS);
  // The output is exactly the digest length.
  EXPECT_EQ(BCryptFinishHash(hash, digest.data(), 31, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptFinishHash(hash, digest.data(), 33, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptFinishHash(hash, nullptr, 32, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptFinishHash(hash, digest.data(), 32, 0), STATUS_SUCCESS);
  digest.resize(32);
  EXPECT_EQ(digest, testsupport::Sha256(Bytes()));
  // A finished hash takes no more data.
  EXPECT_EQ(BCryptHashData(hash, &byte, 1, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptFinishHash(hash, digest.data(), 32, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
  EXPECT_EQ(BCryptDestroyHash(hash), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(sha, 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(sha, 0), STATUS_SUCCESS);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(sha, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(rsa, 0), STATUS_SUCCESS);
  EXPECT_EQ(Resources().CngObjects(), 0u);
}

TEST(CngHash, InjectedFailureIsReturnedOnce) {
  Resources().FailCngCall("BCryptCreateHash", STATUS_NO_MEMORY);
  BCRYPT_ALG_HANDLE sha = Open(BCRYPT_SHA256_ALGORITHM);
  BCRYPT_HASH_HANDLE hash = nullptr;
  EXPECT_EQ(BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0), STATUS_NO_MEMORY);
  EXPECT_EQ(hash, nullptr);
  EXPECT_EQ(BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(sha, 0), STATUS_SUCCESS);
}

}  // namespace
}  // namespace cngtest

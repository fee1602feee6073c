// RSA PKCS #1 v1.5 SHA-256 verification through the stand-in's CNG, over keys and signatures
// OpenSSL makes while the test runs.
#include <cstring>

#include "cng_fixture.h"
#include "rsa_test_key.h"

namespace cngtest {
namespace {

using testsupport::RsaTestKey;

class CngRsa : public ::testing::Test {
 protected:
  void SetUp() override { rsa_ = Open(BCRYPT_RSA_ALGORITHM); }
  void TearDown() override {
    for (BCRYPT_KEY_HANDLE key : keys_) EXPECT_EQ(BCryptDestroyKey(key), STATUS_SUCCESS);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(rsa_, 0), STATUS_SUCCESS);
    EXPECT_EQ(Resources().CngObjects(), 0u);
  }

  NTSTATUS Import(Bytes blob, BCRYPT_KEY_HANDLE* key, LPCWSTR type = BCRYPT_RSAPUBLIC_BLOB) {
    *key = nullptr;
    NTSTATUS status = BCryptImportKeyPair(rsa_, nullptr, type, key, blob.data(), static_cast<ULONG>(blob.size()), 0);
    if (*key) keys_.push_back(*key);
    return status;
  }
  BCRYPT_KEY_HANDLE Imported(const RsaTestKey& pair) {
    BCRYPT_KEY_HANDLE key = nullptr;
    EXPECT_EQ(Import(pair.PublicBlob(), &key), STATUS_SUCCESS);
    return key;
  }

  static NTSTATUS Verify(BCRYPT_KEY_HANDLE key, Bytes digest, Bytes signature,
                         LPCWSTR algorithm = BCRYPT_SHA256_ALGORITHM, ULONG flags = BCRYPT_PAD_PKCS1) {
    BCRYPT_PKCS1_PADDING_INFO padding{algorithm};
    return BCryptVerifySignature(key, &padding, digest.data(), static_cast<ULONG>(digest.size()), signature.data(),
                                 static_cast<ULONG>(signature.size()), flags);
  }

  BCRYPT_ALG_HANDLE rsa_ = nullptr;
  std::vector<BCRYPT_KEY_HANDLE> keys_;
};

TEST_F(CngRsa, GenuineSignaturesVerifyOnKeysOfEachSize) {
  for (int bits : {1024, 2048, 3072}) {
    RsaTestKey pair(bits);
    const Bytes data = Text("firmware of " + std::to_string(bits) + " bits");
    const Bytes signature = pair.Sign(data);
    ASSERT_EQ(signature.size(), static_cast<size_t>(bits / 8));
    EXPECT_EQ(Verify(Imported(pair), testsupport::Sha256(data), signature), STATUS_SUCCESS) << bits;
  }
}

TEST_F(CngRsa, AnyFlippedBitOrAnotherKeyIsAnInvalidSignature) {
  RsaTestKey pair, other;
  const Bytes data = Text("hub firmware");
  const Bytes digest = testsupport::Sha256(data);
  const Bytes signature = pair.Sign(data);
  BCRYPT_KEY_HANDLE key = Imported(pair);
  for (size_t bit = 0; bit < signature.size() * 8; bit += 7) {
    Bytes flipped = signature;
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_EQ(Verify(key, digest, flipped), STATUS_INVALID_SIGNATURE) << bit;
  }
  for (size_t bit = 0; bit < digest.size() * 8; bit += 5) {
    Bytes flipped = digest;
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_EQ(Verify(key, flipped, signature), STATUS_INVALID_SIGNATURE) << bit;
  }
  EXPECT_EQ(Verify(Imported(other), digest, signature), STATUS_INVALID_SIGNATURE);
  EXPECT_EQ(Verify(key, digest, Bytes(256, 0)), STATUS_INVALID_SIGNATURE);
  EXPECT_EQ(Verify(key, digest, Bytes(256, 0xFF)), STATUS_INVALID_SIGNATURE);  // above the modulus
  EXPECT_EQ(Verify(key, digest, signature), STATUS_SUCCESS);
}

TEST_F(CngRsa, MalformedBlobsAreRefused) {
  RsaTestKey pair;
  const Bytes good = pair.PublicBlob();
  ASSERT_EQ(good.size(), 283u);
  auto with = [&](size_t at, uint32_t value) {
    Bytes blob = good;
    std::memcpy(blob.data() + at, &value, 4);
    return blob;
  };
  struct Case {
    const char* what;
    Bytes blob;
  } cases[] = {
      {"empty", Bytes()},
      {"header only, cut", Bytes(good.begin(), good.begin() + 23)},
      {"one byte short", Bytes(good.begin(), good.end() - 1)},
      {"one byte more",
       [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }()},
      {"private magic", with(0, BCRYPT_RSAPRIVATE_MAGIC)},
      {"other magic", with(0, 0x31534345)},
      {"bit length not the modulus", with(4, 2056)},
      {"bit length too small", with(4, 256)},
      {"no exponent", with(8, 0)},
      {"exponent longer than the blob", with(8, 4)},
      {"modulus shorter than the bit length", with(12, 255)},
  };
  for (const Case& c : cases) {
    BCRYPT_KEY_HANDLE key = nullptr;
    EXPECT_EQ(Import(c.blob, &key), STATUS_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(key, nullptr) << c.what;
  }
  BCRYPT_KEY_HANDLE key = nullptr;
  EXPECT_EQ(Import(good, &key, u"RSAPRIVATEBLOB"), STATUS_NOT_SUPPORTED);
  Bytes blob = good;
  EXPECT_EQ(BCryptImportKeyPair(rsa_, nullptr, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), 283, 0),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptImportKeyPair(rsa_, rsa_, BCRYPT_RSAPUBLIC_BLOB, &key, blob.data(), 283, 0),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptImportKeyPair(nullptr, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key, blob.data(), 283, 0),
            STATUS_INVALID_HANDLE);
  BCRYPT_ALG_HANDLE sha = Open(BCRYPT_SHA256_ALGORITHM);
  EXPECT_EQ(BCryptImportKeyPair(sha, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key, blob.data(), 283, 0), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(sha, 0), STATUS_SUCCESS);
  EXPECT_EQ(Import(good, &key), STATUS_SUCCESS);
}

TEST_F(CngRsa, VerificationArguments) {
  RsaTestKey pair;
  const Bytes data = Text("data");
  const Bytes digest = testsupport::Sha256(data);
  const Bytes signature = pair.Sign(data);
  BCRYPT_KEY_HANDLE key = Imported(pair);
  EXPECT_EQ(Verify(key, digest, signature, u"SHA1"), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(Verify(key, digest, signature, nullptr), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(Verify(key, digest, signature, BCRYPT_SHA256_ALGORITHM, BCRYPT_PAD_PSS), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(Verify(key, digest, signature, BCRYPT_SHA256_ALGORITHM, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Verify(key, Bytes(digest.begin(), digest.end() - 1), signature), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Verify(key, digest, Bytes(signature.begin(), signature.end() - 1)), STATUS_INVALID_PARAMETER);
  Bytes d = digest, s = signature;
  EXPECT_EQ(BCryptVerifySignature(key, nullptr, d.data(), 32, s.data(), 256, BCRYPT_PAD_PKCS1),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Verify(rsa_, digest, signature), STATUS_INVALID_HANDLE);
  EXPECT_EQ(Verify(key, digest, signature), STATUS_SUCCESS);
  // A destroyed key is no handle any more.
  BCRYPT_KEY_HANDLE gone = Imported(pair);
  keys_.pop_back();
  EXPECT_EQ(BCryptDestroyKey(gone), STATUS_SUCCESS);
  EXPECT_EQ(Verify(gone, digest, signature), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptDestroyKey(gone), STATUS_INVALID_HANDLE);
}

}  // namespace
}  // namespace cngtest

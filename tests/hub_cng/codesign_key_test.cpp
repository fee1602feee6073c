// The plain-text key's form check and VerifySignature_RSA2048 over keys OpenSSL makes at test
// time: genuine, mislabelled, with a character that is no hex digit, of the wrong size.
#include <cctype>
#include <stdexcept>
#include <string>

#include "cng_fixture.h"
#include "foundation/error_codes.h"
#include "hub/codesign_key.h"
#include "rsa_test_key.h"

namespace hubcngtest {
namespace {

using testsupport::Bytes;

const std::string kKeyFormatLine = "zqi::VerifySignature_RSA2048() ln:126 failed!(0xe0000284)\n";

class CodesignKey : public CngTest {
 protected:
  zqi::ResultCode Verify(const Bytes& key, const Bytes& signature, std::string* out = nullptr) {
    zqi::ResultCode result = 0;
    std::string printed =
        Stdout([&] { result = zqi::VerifySignature_RSA2048(key, data_.data(), data_.size(), signature); });
    if (out) *out = printed;
    EXPECT_EQ(Resources().HeapBlocks(), 0u);
    EXPECT_EQ(Resources().CngObjects(), 0u);
    return result;
  }
  Bytes With(size_t at, const std::string& text) const {
    Bytes key = key_;
    std::copy(text.begin(), text.end(), key.begin() + at);
    return key;
  }

  testsupport::RsaTestKey pair_;
  Bytes key_ = pair_.PlainText();
  Bytes data_ = Bytes(8192, 0xA5);
  Bytes signature_ = pair_.Sign(data_);
};

TEST_F(CodesignKey, TheHelpersKeyHasTheHubsForm) {
  ASSERT_EQ(key_.size(), zqi::kPlainTextKeySize);
  EXPECT_EQ(std::string(key_.begin(), key_.begin() + 4), "N = ");
  EXPECT_EQ(std::string(key_.begin() + 518, key_.begin() + 528), "E = 010001");
}

TEST_F(CodesignKey, FormCheck) {
  struct Case {
    const char* what;
    Bytes key;
    bool passes;
    std::string printed;
  } cases[] = {
      {"genuine", key_, true, ""},
      {"lower-case hex digits",
       [&] {
         Bytes k = key_;
         for (size_t i = 4; i < 516; ++i) k[i] = static_cast<uint8_t>(std::tolower(k[i]));
         return k;
       }(),
       true, ""},
      {"one byte short", Bytes(key_.begin(), key_.end() - 1), false, ""},
      {"one byte more",
       [&] {
         Bytes k = key_;
         k.push_back('\n');
         return k;
       }(),
       false, ""},
      {"empty", Bytes(), false, ""},
      {"lower-case modulus label", With(0, "n = "), false, "VerifyPlainTextKey match N failed!\n"},
      {"no blank in the modulus label", With(0, "N= 0"), false, "VerifyPlainTextKey match N failed!\n"},
      {"lower-case exponent label", With(518, "e = "), false, "VerifyPlainTextKey match E failed!\n"},
      {"exponent label one place early", With(517, "E = "), false, "VerifyPlainTextKey match E failed!\n"},
      {"erased", Bytes(530, 0xFF), false, "VerifyPlainTextKey match N failed!\n"},
  };
  for (const Case& c : cases) {
    bool passes = false;
    std::string out = Stdout([&] { passes = zqi::VerifyPlainTextKey(c.key); });
    EXPECT_EQ(passes, c.passes) << c.what;
    EXPECT_EQ(out, c.printed) << c.what;
  }
}

TEST_F(CodesignKey, GenuineSignatureOverTheDataPasses) {
  std::string out;
  EXPECT_EQ(Verify(key_, signature_, &out), 0u);
  EXPECT_EQ(out, "");
  Bytes lower = key_;
  for (size_t i = 4; i < 516; ++i) lower[i] = static_cast<uint8_t>(std::tolower(lower[i]));
  EXPECT_EQ(Verify(lower, signature_), 0u);
}

TEST_F(CodesignKey, MislabelledOrMissizedKeysAreAKeyFormatFailure) {
  struct Case {
    const char* what;
    Bytes key;
    std::string printed;
  } cases[] = {
      {"lower-case exponent label", With(518, "e = "), "VerifyPlainTextKey match E failed!\n" + kKeyFormatLine},
      {"lower-case modulus label", With(0, "n = "), "VerifyPlainTextKey match N failed!\n" + kKeyFormatLine},
      {"529 bytes", Bytes(key_.begin(), key_.end() - 1), kKeyFormatLine},
      {"531 bytes",
       [&] {
         Bytes k = key_;
         k.push_back(0);
         return k;
       }(),
       kKeyFormatLine},
      {"no key", Bytes(), kKeyFormatLine},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Verify(c.key, signature_, &out), zqi::FW_ERR_CS_RSA_KEY_FORAMT) << c.what;
    EXPECT_EQ(out, c.printed) << c.what;
  }
}

// Every byte of the key text is two hex digits. A lenient scan would read " 1", "+1" or "1 "
// in the exponent as 0x01 and pass the genuine signature; here each is a key format failure.
TEST_F(CodesignKey, EveryByteIsExactlyTwoHexDigits) {
  struct Case {
    const char* what;
    size_t at;
    std::string text;
  } cases[] = {
      {"blank before a digit", 522, " 1"}, {"plus sign", 522, "+1"},          {"minus sign", 526, "-1"},
      {"digit then blank", 526, "1 "},     {"hex prefix", 524, "0x"},         {"letter past F", 4, "G"},
      {"last modulus digit", 515, "g"},    {"last exponent digit", 527, "z"}, {"a NUL", 300, std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Verify(With(c.at, c.text), signature_, &out), zqi::FW_ERR_CS_RSA_KEY_FORAMT) << c.what;
    EXPECT_EQ(out, kKeyFormatLine) << c.what;
  }
}

TEST_F(CodesignKey, WrongSignatureDataOrKeyIsAnExaminationFailure) {
  testsupport::RsaTestKey other;
  Bytes flipped = signature_;
  flipped[0] ^= 0x01;
  std::string out;
  EXPECT_EQ(Verify(key_, flipped, &out), zqi::CS_ERR_EXAMINE_FAILED);
  EXPECT_EQ(out, "zqi::CNG::RSA::VerifySignature() ln:297 call BCryptVerifySignature fail!(0xc000a000)\n");
  EXPECT_EQ(Verify(other.PlainText(), signature_), zqi::CS_ERR_EXAMINE_FAILED);
  EXPECT_EQ(Verify(key_, other.Sign(data_)), zqi::CS_ERR_EXAMINE_FAILED);
  data_[4096] ^= 0x80;
  EXPECT_EQ(Verify(key_, signature_), zqi::CS_ERR_EXAMINE_FAILED);
}

TEST_F(CodesignKey, ASignatureOfAnotherSizeIsRefusedBeforeAnyCall) {
  for (size_t size : {0u, 255u, 257u, 512u}) {
    Bytes signature = signature_;
    signature.resize(size);
    std::string out;
    EXPECT_EQ(Verify(key_, signature, &out), zqi::CS_ERR_INVALID_PARAM) << size;
    EXPECT_EQ(out, "zqi::VerifySignature_RSA2048() ln:126 failed!(0xe0002502)\n") << size;
  }
}

TEST_F(CodesignKey, KeyFromPemTextIsTheSameKey) {
  const std::string pem = pair_.PrivatePem();
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  testsupport::RsaTestKey again = testsupport::RsaTestKey::FromPem(pem);
  EXPECT_EQ(again.bits(), 2048);
  EXPECT_EQ(again.PlainText(), key_);
  EXPECT_EQ(Verify(key_, again.Sign(data_)), 0u);
  EXPECT_THROW(testsupport::RsaTestKey::FromPem("no key"), std::runtime_error);
}

TEST_F(CodesignKey, CodesignAreaOfTheHelperHoldsKeyThenSignature) {
  const Bytes area = pair_.CodesignArea(data_);
  ASSERT_EQ(area.size(), 786u);
  const Bytes key(area.begin(), area.begin() + 530);
  const Bytes signature(area.begin() + 530, area.end());
  EXPECT_EQ(key, key_);
  EXPECT_EQ(Verify(key, signature), 0u);
}

}  // namespace
}  // namespace hubcngtest

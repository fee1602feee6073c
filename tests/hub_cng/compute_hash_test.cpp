// CNG::ComputeHash and CNG::RSA::VerifySignature over the stand-in: the digest-length and heap
// rules, the failure lines on standard output and the release of everything on failure.
#include <ntstatus.h>

#include <string>

#include "cng_fixture.h"
#include "hub/cng.h"
#include "rsa_test_key.h"

namespace hubcngtest {
namespace {

using testsupport::Bytes;

std::string Line(const char* function, int line, const char* call, uint32_t status) {
  char text[256];
  snprintf(text, sizeof text, "%s() ln:%d call %s fail!(%#x)\n", function, line, call, status);
  return text;
}

const Bytes kData(3000, 0x5A);

TEST_F(CngTest, ComputeHashAllocatesTheDigestWhenNoLengthIsGiven) {
  uint8_t* digest = nullptr;
  uint32_t length = 0;
  std::string out = Stdout([&] { EXPECT_EQ(zqi::CNG::ComputeHash(kData.data(), kData.size(), &digest, &length), 0); });
  EXPECT_EQ(out, "");
  ASSERT_NE(digest, nullptr);
  ASSERT_EQ(length, 32u);
  EXPECT_EQ(Bytes(digest, digest + 32), testsupport::Sha256(kData));
  // The caller owns the block and frees it from the process heap.
  EXPECT_EQ(Resources().HeapBlocks(), 1u);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, digest));
  EXPECT_EQ(Resources().HeapBlocks(), 0u);
  EXPECT_EQ(Resources().CngObjects(), 0u);
}

TEST_F(CngTest, ComputeHashFillsTheCallersBufferOfTheDigestLength) {
  Bytes buffer(32);
  uint8_t* digest = buffer.data();
  uint32_t length = 32;
  EXPECT_EQ(zqi::CNG::ComputeHash(kData.data(), kData.size(), &digest, &length), 0);
  EXPECT_EQ(digest, buffer.data());
  EXPECT_EQ(buffer, testsupport::Sha256(kData));
  // An empty input has a digest too.
  EXPECT_EQ(zqi::CNG::ComputeHash(nullptr, 0, &digest, &length), 0);
  EXPECT_EQ(buffer, testsupport::Sha256(Bytes()));
  EXPECT_EQ(Resources().HeapBlocks(), 0u);
}

TEST_F(CngTest, ComputeHashRefusesAnotherLengthOrNoBuffer) {
  Bytes buffer(64, 0xEE);
  struct Case {
    uint32_t length;
    bool buffer;
  } cases[] = {{31, true}, {33, true}, {64, true}, {1, true}, {32, false}};
  for (const Case& c : cases) {
    uint8_t* digest = c.buffer ? buffer.data() : nullptr;
    uint32_t length = c.length;
    std::string out = Stdout([&] {
      EXPECT_EQ(zqi::CNG::ComputeHash(kData.data(), kData.size(), &digest, &length), STATUS_INVALID_BUFFER_SIZE);
    });
    EXPECT_EQ(out, Line("zqi::CNG::ComputeHash", 84, "check", 0xC0000206)) << c.length;
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(digest, c.buffer ? buffer.data() : nullptr);
  }
  EXPECT_EQ(buffer, Bytes(64, 0xEE));
  EXPECT_EQ(Resources().HeapBlocks(), 0u);
  EXPECT_EQ(Resources().CngObjects(), 0u);
}

TEST_F(CngTest, ComputeHashReportsEachFailingCallAndReleasesEverything) {
  struct Case {
    const char* call;
    NTSTATUS status;
    int line;
    const char* printed;
  } cases[] = {
      {"BCryptOpenAlgorithmProvider", STATUS_NOT_FOUND, 52, "BCryptOpenAlgorithmProvider"},
      {"BCryptGetProperty", STATUS_NOT_SUPPORTED, 64, "BCryptGetProperty"},
      {"HeapAlloc", STATUS_NO_MEMORY, 75, "HeapAlloc"},
      {"BCryptCreateHash", STATUS_NO_MEMORY, 100, "BCryptCreateHash"},
      {"BCryptHashData", STATUS_INVALID_PARAMETER, 110, "BCryptHashData"},
      {"BCryptFinishHash", STATUS_INVALID_HANDLE, 121, "BCryptFinishHash"},
  };
  for (const Case& c : cases) {
    if (std::string(c.call) == "HeapAlloc")
      Resources().FailHeapAllocations(1);
    else
      Resources().FailCngCall(c.call, c.status);
    uint8_t* digest = nullptr;
    uint32_t length = 0;
    std::string out = Stdout(
        [&] { EXPECT_EQ(zqi::CNG::ComputeHash(kData.data(), kData.size(), &digest, &length), c.status) << c.call; });
    EXPECT_EQ(out, Line("zqi::CNG::ComputeHash", c.line, c.printed, static_cast<uint32_t>(c.status)));
    EXPECT_EQ(digest, nullptr) << c.call;
    EXPECT_EQ(length, 0u) << c.call;
    EXPECT_EQ(Resources().HeapBlocks(), 0u) << c.call;
    EXPECT_EQ(Resources().CngObjects(), 0u) << c.call;
  }
}

TEST_F(CngTest, ComputeHashOfMissingDataFailsAtTheHashStep) {
  uint8_t* digest = nullptr;
  uint32_t length = 0;
  std::string out =
      Stdout([&] { EXPECT_EQ(zqi::CNG::ComputeHash(nullptr, 16, &digest, &length), STATUS_INVALID_PARAMETER); });
  EXPECT_EQ(out, Line("zqi::CNG::ComputeHash", 110, "BCryptHashData", 0xC000000D));
  EXPECT_EQ(Resources().HeapBlocks(), 0u);
}

class RsaVerify : public CngTest {
 protected:
  testsupport::RsaTestKey pair_;
  Bytes data_ = Bytes(5000, 0x3C);
  Bytes signature_ = pair_.Sign(data_);
};

TEST_F(RsaVerify, GenuineSignaturePasses) {
  std::string out = Stdout([&] {
    EXPECT_EQ(zqi::CNG::RSA::VerifySignature(pair_.PublicBlob(), data_.data(), data_.size(), signature_), 0);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(Resources().HeapBlocks(), 0u);
  EXPECT_EQ(Resources().CngObjects(), 0u);
}

TEST_F(RsaVerify, EachFailureIsPrintedWithItsCallAndReleasesEverything) {
  const char* kName = "zqi::CNG::RSA::VerifySignature";
  const Bytes blob = pair_.PublicBlob();
  Bytes flipped = signature_;
  flipped[100] ^= 0x10;
  Bytes badBlob = blob;
  badBlob[0] = 'X';
  testsupport::RsaTestKey other;
  struct Injected {
    const char* call;
    NTSTATUS status;
    uint32_t after;  // calls of it that pass first (the hash opens a provider of its own)
  };
  struct Case {
    const char* what;
    Bytes blob, signature;
    Injected inject;
    std::string printed;
    NTSTATUS status;
  } cases[] = {
      {"one bit flipped",
       blob,
       flipped,
       {},
       Line(kName, 297, "BCryptVerifySignature", 0xC000A000),
       STATUS_INVALID_SIGNATURE},
      {"another key",
       other.PublicBlob(),
       signature_,
       {},
       Line(kName, 297, "BCryptVerifySignature", 0xC000A000),
       STATUS_INVALID_SIGNATURE},
      {"short signature",
       blob,
       Bytes(signature_.begin(), signature_.end() - 1),
       {},
       Line(kName, 297, "BCryptVerifySignature", 0xC000000D),
       STATUS_INVALID_PARAMETER},
      {"malformed blob",
       badBlob,
       signature_,
       {},
       Line(kName, 280, "BCryptImportKeyPair", 0xC000000D),
       STATUS_INVALID_PARAMETER},
      {"no RSA provider",
       blob,
       signature_,
       {"BCryptOpenAlgorithmProvider", STATUS_NOT_FOUND, 1},
       Line(kName, 263, "BCryptOpenAlgorithmProvider", 0xC0000225),
       STATUS_NOT_FOUND},
      {"no hash",
       blob,
       signature_,
       {"BCryptCreateHash", STATUS_NO_MEMORY, 0},
       Line("zqi::CNG::ComputeHash", 100, "BCryptCreateHash", 0xC0000017) + Line(kName, 245, "ComputeHash", 0xC0000017),
       STATUS_NO_MEMORY},
  };
  for (const Case& c : cases) {
    if (c.inject.call) Resources().FailCngCall(c.inject.call, c.inject.status, c.inject.after);
    std::string out = Stdout([&] {
      EXPECT_EQ(zqi::CNG::RSA::VerifySignature(c.blob, data_.data(), data_.size(), c.signature), c.status) << c.what;
    });
    EXPECT_EQ(out, c.printed) << c.what;
    EXPECT_EQ(Resources().HeapBlocks(), 0u) << c.what;
    EXPECT_EQ(Resources().CngObjects(), 0u) << c.what;
  }
  // The same data and key verify once nothing is wrong.
  EXPECT_EQ(zqi::CNG::RSA::VerifySignature(blob, data_.data(), data_.size(), signature_), 0);
}

}  // namespace
}  // namespace hubcngtest

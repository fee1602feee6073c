// The image builder: firmware with its version bytes, the key area, the key record, the DER key
// and ".sig" files (checked here with OpenSSL's own verifier), and PartNumber.ini.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "sim/realtek_scaler_image.h"
#include "test_support.h"

namespace {

using sim::realtek::Bytes;
namespace realtek = sim::realtek;

// RSA PKCS #1 v1.5 SHA-256 over `data` against a DER public key, as a verifier checks it.
bool Verifies(const Bytes& der, const Bytes& data, const Bytes& signature) {
  // d2i_PUBKEY moves p past the bytes it parsed, so the check below can refuse a DER file with
  // anything after the key.
  const unsigned char* p = der.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())),
                                                          EVP_PKEY_free);
  if (!key || p != der.data() + der.size()) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // OpenSSL returns 1 only for a match, and 0 or a negative value otherwise, hence the comparison.
  // PKCS #1 v1.5 is the default padding for an RSA key here.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

TEST(RealtekImage, FirmwareHoldsItsVersionAndBlankPages) {
  const Bytes image = realtek::ScalerFirmware({.size = 0x3001, .versionOffset = 0x100, .version = {9, 8, 7, 6, 5}});
  ASSERT_EQ(image.size(), 0x3001u);
  EXPECT_EQ(Bytes(image.begin() + 0x100, image.begin() + 0x105), (Bytes{9, 8, 7, 6, 5}));
  // 0x3001 bytes make 49 pages, the last holding a single byte, so the end is clamped to the
  // image. Pages 4, 9, ... 44 must be blank; page 48 gives 48 % 5 = 3, so its lone byte must not
  // be 0xFF.
  for (size_t page = 0; page * 256 < image.size(); ++page) {
    SCOPED_TRACE(page);
    auto begin = image.begin() + page * 256, end = image.begin() + std::min(image.size(), page * 256 + 256);
    EXPECT_EQ(std::all_of(begin, end, [](uint8_t b) { return b == 0xFF; }), page % 5 == 4);
  }
  EXPECT_EQ(realtek::ScalerFirmware({.seed = 3}), realtek::ScalerFirmware({.seed = 3}));
  EXPECT_NE(realtek::ScalerFirmware({.seed = 3}), realtek::ScalerFirmware({.seed = 4}));
}

TEST(RealtekImage, TheKeyAreaAndTheKeyRecord) {
  const Bytes block1 = {1, 2, 3}, block2 = {4, 5};
  const Bytes image = realtek::WithKeyArea(Bytes(0x100, 0x11), block1, block2);
  ASSERT_EQ(image.size(), 0x100u + 0x10000u);
  const Bytes area(image.begin() + 0x100, image.end());
  // Twelve zero bytes, then the two block lengths as 32-bit little-endian values (3 and 2), then
  // both blocks back to back: 12 + 4 + 4 + 3 + 2 = 25.
  EXPECT_EQ(Bytes(area.begin(), area.begin() + 25),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(std::all_of(area.begin() + 25, area.end(), [](uint8_t b) { return b == 0xFF; }));
  // The header takes 20 bytes, so blocks of 0x10000 - 20 bytes together just fill the area; one
  // byte more throws.
  EXPECT_EQ(realtek::KeyArea(Bytes(0x10000 - 20, 0), {}).size(), 0x10000u);
  EXPECT_THROW(realtek::KeyArea(Bytes(0x10000 - 20, 0), Bytes(1, 0)), std::invalid_argument);
  // The record is a 4-byte little-endian length and the key: 0x123 becomes 23 01 00 00, and 0x123
  // + 4 = 0x127.
  const Bytes record = realtek::KeyRecord(Bytes(0x123, 7));
  ASSERT_EQ(record.size(), 0x127u);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 5), (Bytes{0x23, 0x01, 0, 0, 7}));
}

TEST(RealtekImage, SigFilesVerifyAgainstTheDerKeyOnly) {
  testsupport::TempDir dir;
  realtek::ScalerSigningKey key, other;
  const Bytes image = realtek::ScalerFirmware({.size = 0x2000});
  realtek::WriteFile(dir / "scaler.bin", image);
  // SignFile both returns the signature and leaves it beside the input as ".sig"; the two must be
  // identical.
  const Bytes signature = key.SignFile(dir / "scaler.bin");
  EXPECT_EQ(realtek::ReadFile(dir / "scaler.bin.sig"), signature);
  EXPECT_EQ(signature.size(), 256u);
  key.WritePublicDer(dir / "key.der");
  const Bytes der = realtek::ReadFile(dir / "key.der");
  EXPECT_EQ(der, key.PublicDer());
  EXPECT_EQ(der.size(), 294u) << "SubjectPublicKeyInfo of RSA-2048";
  EXPECT_TRUE(Verifies(der, image, signature));
  Bytes tampered = image;
  // One flipped bit is enough to break the SHA-256 digest and with it the signature.
  tampered[0x1000] ^= 0x01;
  EXPECT_FALSE(Verifies(der, tampered, signature));
  EXPECT_FALSE(Verifies(other.PublicDer(), image, signature));
}

TEST(RealtekImage, PartNumberIniText) {
  // Flags print in decimal (0x1FF as 511) and addresses in hex. The second entry leaves its
  // numbers out and gets zeros; name case and the backslash pass through unchanged.
  EXPECT_EQ(realtek::PartNumberIni({{"PN-1", "a.bin", 0x20000, 0x1FF, 2, 0x3F0000}, {"pn-2", "b\\c.bin"}}),
            "[PN-1]\r\nBinFile=a.bin\r\nIspStartAddress=0x20000\r\nFlag1=511\r\nFlag2=2\r\nFlagAddress=0x3F0000\r\n"
            "[pn-2]\r\nBinFile=b\\c.bin\r\nIspStartAddress=0x0\r\nFlag1=0\r\nFlag2=0\r\nFlagAddress=0x0\r\n");
}

}  // namespace

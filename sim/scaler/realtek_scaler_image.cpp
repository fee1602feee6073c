// Realtek scaler images, key areas, test keys, ".sig" files and PartNumber.ini, built by code.
#include "sim/realtek_scaler_image.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace sim::realtek {

namespace {

uint32_t GetU32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void PutU32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes ScalerFirmware(const ScalerImageRecipe& recipe) {
  Bytes image(recipe.size, 0xFF);
  uint32_t x = recipe.seed * 2654435761u + 1;
  for (size_t page = 0; page * 256 < image.size(); ++page) {
    if (recipe.blankEvery && page % recipe.blankEvery == recipe.blankEvery - 1) continue;
    for (size_t i = page * 256; i < std::min(image.size(), page * 256 + 256); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      image[i] = static_cast<uint8_t>(x >> 11);
    }
  }
  for (size_t i = 0; i < recipe.version.size() && recipe.versionOffset + i < image.size(); ++i)
    image[recipe.versionOffset + i] = recipe.version[i];
  return image;
}

Bytes KeyArea(std::span<const uint8_t> block1, std::span<const uint8_t> block2) {
  if (kKeyAreaBlocks + block1.size() + block2.size() > kKeyAreaSize)
    throw std::invalid_argument("key blocks longer than the key area");
  Bytes area(kKeyAreaSize, 0xFF);
  std::fill_n(area.begin(), kKeyAreaL1, 0x00);
  PutU32(area.data() + kKeyAreaL1, static_cast<uint32_t>(block1.size()));
  PutU32(area.data() + kKeyAreaL2, static_cast<uint32_t>(block2.size()));
  std::copy(block1.begin(), block1.end(), area.begin() + kKeyAreaBlocks);
  std::copy(block2.begin(), block2.end(), area.begin() + kKeyAreaBlocks + block1.size());
  return area;
}

Bytes WithKeyArea(std::span<const uint8_t> firmware, std::span<const uint8_t> block1, std::span<const uint8_t> block2) {
  Bytes image(firmware.begin(), firmware.end());
  const Bytes area = KeyArea(block1, block2);
  image.insert(image.end(), area.begin(), area.end());
  return image;
}

Bytes KeyRecord(std::span<const uint8_t> key) {
  Bytes record(4 + key.size());
  PutU32(record.data(), static_cast<uint32_t>(key.size()));
  std::copy(key.begin(), key.end(), record.begin() + 4);
  return record;
}

Bytes ScalerSigningKey::PublicDer() const {
  // The modulus and exponent from the signer's public blob: "RSA1", bits, exponent and modulus
  // lengths, two zero lengths, then the exponent and the modulus, big-endian.
  const Bytes blob = signer_.PublicBlob();
  const uint32_t eLength = GetU32(blob, 8), nLength = GetU32(blob, 12);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> e(BN_bin2bn(blob.data() + 24, static_cast<int>(eLength), nullptr),
                                                BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> n(
      BN_bin2bn(blob.data() + 24 + eLength, static_cast<int>(nLength), nullptr), BN_free);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    throw std::runtime_error("RSA public key: OpenSSL failed");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  const int length = i2d_PUBKEY(key.get(), nullptr);
  if (length <= 0) throw std::runtime_error("RSA public key: no DER");
  Bytes der(static_cast<size_t>(length));
  unsigned char* out = der.data();
  i2d_PUBKEY(key.get(), &out);
  return der;
}

Bytes ScalerSigningKey::SignFile(const std::filesystem::path& file) const {
  Bytes signature = Sign(ReadFile(file));
  WriteFile(file.string() + ".sig", signature);
  return signature;
}

void ScalerSigningKey::WritePublicDer(const std::filesystem::path& file) const { WriteFile(file, PublicDer()); }

std::string PartNumberIni(const std::vector<PartNumberEntry>& entries) {
  std::string text;
  for (const PartNumberEntry& e : entries) {
    text += "[" + e.partNumber + "]\r\n";
    text += "BinFile=" + e.binFile + "\r\n";
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "IspStartAddress=0x%X\r\nFlag1=%u\r\nFlag2=%u\r\nFlagAddress=0x%X\r\n",
                  e.ispStartAddress, e.flag1, e.flag2, e.flagAddress);
    text += numbers;
  }
  return text;
}

void WriteFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

Bytes ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace sim::realtek

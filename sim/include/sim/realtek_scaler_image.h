// Realtek scaler images and their side files, built by code for tests and benchmarks:
// - firmware with its version bytes at an offset (the rest a seeded pattern, with some pages
//   left erased so that a host's skip of blank pages shows);
// - the key area of a code-signed image, the last 64 KiB: 12 bytes not read, u32 L1, u32 L2
//   (little-endian), block 1, block 2, the rest 0xFF;
// - the current key as the scaler's flash holds it: u32 little-endian length N, then N bytes;
// - a test signing key made by OpenSSL: its public key in DER (SubjectPublicKeyInfo, which
//   delimits itself) and detached ".sig" files (RSA-2048 PKCS #1 v1.5 over the SHA-256 of the
//   whole file), written beside the firmware file as "<name>.sig";
// - the text of a "PartNumber.ini".
//
//   sim::realtek::ScalerSigningKey key;
//   Bytes image = sim::realtek::WithKeyArea(sim::realtek::ScalerFirmware({.size = 0x20000}),
//                                           sim::realtek::KeyRecord(key.PublicDer()), {});
//   sim::realtek::WriteFile(dir / "scaler.bin", image);
//   key.SignFile(dir / "scaler.bin");                     // scaler.bin.sig
//   scaler->HoldKey(key.PublicDer());                     // the key the running firmware holds
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "sim/hub_sign.h"
#include "sim/machine.h"

namespace sim::realtek {

using Bytes = std::vector<uint8_t>;

constexpr size_t kKeyAreaSize = 0x10000;
constexpr size_t kKeyAreaL1 = 12, kKeyAreaL2 = 16, kKeyAreaBlocks = 20;

struct ScalerImageRecipe {
  size_t size = 0x10000;
  uint32_t versionOffset = 0;
  Bytes version = {0x01, 0x02, 0x03, 0x04, 0x00};  // written as they stand at versionOffset
  uint32_t seed = 1;
  size_t blankEvery = 5;  // every n-th 256-byte page is left erased (0: none)
};

SIM_API Bytes ScalerFirmware(const ScalerImageRecipe& recipe);
SIM_API Bytes KeyArea(std::span<const uint8_t> block1, std::span<const uint8_t> block2);
SIM_API Bytes WithKeyArea(std::span<const uint8_t> firmware, std::span<const uint8_t> block1,
                          std::span<const uint8_t> block2);
SIM_API Bytes KeyRecord(std::span<const uint8_t> key);

// A fresh RSA-2048 key pair (exponent 65537).
class SIM_API ScalerSigningKey {
 public:
  ScalerSigningKey() = default;
  Bytes PublicDer() const;
  Bytes Sign(std::span<const uint8_t> data) const { return signer_.Sign(data); }
  // Writes "<file>.sig" over the file's bytes as they are now; returns the signature.
  Bytes SignFile(const std::filesystem::path& file) const;
  void WritePublicDer(const std::filesystem::path& file) const;

 private:
  hub::RsaSigner signer_;
};

struct PartNumberEntry {
  std::string partNumber;  // the section name
  std::string binFile;
  uint32_t ispStartAddress = 0;
  unsigned flag1 = 0, flag2 = 0;
  uint32_t flagAddress = 0;
};
SIM_API std::string PartNumberIni(const std::vector<PartNumberEntry>& entries);

SIM_API void WriteFile(const std::filesystem::path& file, std::span<const uint8_t> bytes);
SIM_API Bytes ReadFile(const std::filesystem::path& file);

}  // namespace sim::realtek

// ZQ8372 PD images built by code: a tag at 249-255 ("D" or "S", "SPI", "32K"/"48K"/"64K"), the
// version at 0x7FD0 (high byte first), the slave address at 0x7FD2 and the 16-bit sum of the
// first S bytes but two in their last two bytes, high byte first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pdtest {

inline void Seal(std::vector<uint8_t>& image, size_t s) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 2 < s; ++i) sum += image[i];
  image[s - 2] = static_cast<uint8_t>(sum >> 8);
  image[s - 1] = static_cast<uint8_t>(sum);
}

// An image of `kib` KiB with its tag, version and slave address; its body a pattern of `seed`.
inline std::vector<uint8_t> PdImage(int kib = 64, uint16_t version = 0x0105, uint8_t slave = 0x21, uint8_t seed = 0x5A,
                                    char first = 'S') {
  const size_t s = static_cast<size_t>(kib) * 1024;
  std::vector<uint8_t> image(s);
  for (size_t i = 0; i < s; ++i) image[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  const std::string tag = std::string(1, first) + "SPI" + std::to_string(kib) + "K";
  for (size_t i = 0; i < 7; ++i) image[249 + i] = static_cast<uint8_t>(tag[i]);
  image[0x7FD0] = static_cast<uint8_t>(version >> 8);
  image[0x7FD1] = static_cast<uint8_t>(version);
  image[0x7FD2] = slave;
  Seal(image, s);
  return image;
}

inline void WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pdtest

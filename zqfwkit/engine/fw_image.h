// Loaded firmware images and the flash write orders made from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "device/isp_device_info.h"
#include "foundation/error_codes.h"

namespace zqi {

// Where an image comes from: the format follows the file's extension.
enum FwFormat : uint32_t {
  FW_FORMAT_BIN = 0,
  FW_FORMAT_ROM = 1,
  FW_FORMAT_SUM = 2,
  FW_FORMAT_OTHER = 3,
};

// One part of an image that goes to one place, and the firmware (with its version) it carries.
struct FwRegion {
  uint64_t offset = 0;
  uint64_t size = 0;
  FwItem item;
};
static_assert(sizeof(FwRegion) == 32);

// A flash write order: `size` bytes from `source` (an offset into an image or a bank record's
// data) to the flash address `destination`.
struct UpdateRegion {
  uint64_t destination = 0;
  uint64_t source = 0;
  uint64_t size = 0;
};

// A loaded image, shared by the update package and the controllers.
struct FwImage {
  FwImage() = default;
  FwImage(const FwImage&) = default;
  FwImage& operator=(const FwImage&) = default;
  virtual ~FwImage();

  std::vector<uint8_t> data;
  uint64_t size = 0;  // valid bytes of data
  uint32_t format = FW_FORMAT_OTHER;
  uint32_t reserved = 0;
  std::vector<FwRegion> regions;  // in flashing order
};

// A firmware bank read back from the flash. The item names the checked firmware found in it
// (kind 8 and version 0xFFFFFFFF while none); size is what a dump asked for.
struct FwBankInfo : FwImage {
  ~FwBankInfo() override;

  FwItem item;
  uint64_t address = 0;
  uint64_t validSize = 0;                   // 0 when the bank holds no checked firmware
  std::vector<UpdateRegion> backupRegions;  // where the data is to be copied, sources into data
};

// Reads a whole file into `image` (data, size and format); regions are left alone. Refuses what
// is not a regular file before anything is allocated.
ResultCode ReadFwImageFile(const std::filesystem::path& path, FwImage& image);

}  // namespace zqi

// ZQ8373 PD firmware files: parts laid back to back, each with the region header of the ZQ
// image format at its start (slave address at 256, version at 257), a 16-bit sum at its end,
// and after the last known part an untagged tail (the code-sign block of code-sign PDs).
#pragma once

#include <cstdint>
#include <memory>

#include "device/isp_device_info.h"
#include "engine/fw_image.h"
#include "engine/isp_ctrl.h"
#include "foundation/error_codes.h"

namespace zqi::zq8373 {

// Fields of a PD part, from the part's first byte.
struct PdPartHeader {
  static constexpr uint64_t kCheckByteAt = 250;
  static constexpr uint64_t kSizeByteAt = 251;
  static constexpr uint64_t kTagAt = 252;
  static constexpr uint64_t kSlaveAddressAt = 256;
  static constexpr uint64_t kVersionAt = 257;  // u16, high byte first
  static constexpr uint64_t kMinPartSize = 256;
};

class PdFwParser : public FwParser {
 public:
  ResultCode _ParseBinImage(const FwImage& file, uint32_t kind, FwImage& out) const;
  ResultCode _ParseRomImage(const FwImage& file, uint32_t kind, FwImage& out) const;
  ResultCode MatchDeivceFw(const std::shared_ptr<IspDeviceInfo>& device, const FwImage& image,
                           const PdInfoEntry& target) const;
  ResultCode _CheckPartSize(const FwRegion& region) const;
};

}  // namespace zqi::zq8373

// What one run of the update agent flashes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zqi {

struct FwImage;

struct UpdatePackage {
  uint32_t updateType = 0;
  uint32_t resetMode = 1;
  std::vector<std::shared_ptr<FwImage>> images;
};

}  // namespace zqi

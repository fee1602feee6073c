// Hub image files made by the simulated machine's image builder, the parser over them, and
// devices of every hub chip to match and stamp them for.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "engine/fw_image.h"
#include "hub/hub_fw_parser.h"
#include "sim/hub_image.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace hubimagetest {

using sim::hub::ChipId;

// The chip number a hub reports for a builder chip ("4723" for both ZQ4723 ids).
using sim::hub::ChipNumber;
// A hub of that chip and revision as discovery reads it, its strings as the builder's default.
sim::usb::HubStringsBuilder Strings(ChipId chip, int revision);

// A region of the builder's recipe: its kind, size (0: the chip's code size) and the bytes of it
// the file keeps (none: all).
sim::hub::Region RegionOf(uint32_t kind, uint32_t size = 0, std::optional<uint32_t> keep = std::nullopt);

class HubImageTest : public ::testing::Test {
 protected:
  // Writes the settings file with these [ZQHub] keys and builds an empty machine. Settings are
  // read once per process, so every test starts here.
  void Start(const std::string& zqhub = {});

  std::shared_ptr<zqi::IspDeviceInfo> Device(ChipId chip, int revision);
  std::shared_ptr<zqi::IspDeviceInfo> Device(const sim::usb::HubStringsBuilder& strings, uint16_t bcdDevice = 0x0105);

  // Writes the file under `name` (its extension picks the format) and parses it.
  zqi::ResultCode Parse(const sim::hub::HubImage& image, const std::shared_ptr<zqi::IspDeviceInfo>& device,
                        std::shared_ptr<zqi::FwImage>& out, uint32_t kind = 0, const std::string& name = "");

  static std::vector<sim::hub::PlacedRegion> Regions(const zqi::FwImage& image);
  static std::vector<uint8_t> Bytes(const zqi::FwImage& image);

  testsupport::TempDir dir_;
  zqi::HubFwParser* parser_ = nullptr;
};

}  // namespace hubimagetest

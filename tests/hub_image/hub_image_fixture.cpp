#include "hub_image_fixture.h"

#include <cstring>
#include <fstream>

#include "device_fixtures.h"

namespace hubimagetest {

sim::usb::HubStringsBuilder Strings(ChipId chip, int revision) {
  return sim::usb::HubStringsBuilder(ChipNumber(chip), revision);
}

sim::hub::Region RegionOf(uint32_t kind, uint32_t size, std::optional<uint32_t> keep) {
  sim::hub::Region region;
  region.kind = kind;
  region.size = size;
  region.keep = keep;
  return region;
}

void HubImageTest::Start(const std::string& zqhub) {
  dir_.Write("ZQHub.ini", "[ZQHub]\n" + zqhub);
  devicetest::PlaceModulesIn(dir_.path());
  devicetest::FreshMachine();
  parser_ = zqi::HubFwParser::GetInstance();
}

std::shared_ptr<zqi::IspDeviceInfo> HubImageTest::Device(ChipId chip, int revision) {
  if (chip != ChipId::kZq472x) return Device(Strings(chip, revision));
  // Discovery marks the old chip, which serves no hub strings, with 0xFF in its basic string.
  auto read = devicetest::HubDevice(sim::usb::HubStringsBuilder::Legacy472x());
  auto record = std::make_shared<zqi::ZqHubInfo>(*read->hubInfo());
  std::memcpy(record->strings, record->stringsAsRead, sizeof(record->strings));
  record->decoded = false;
  record->basic()[0] = 0xFF;
  return std::make_shared<zqi::IspDeviceInfo>(record);
}

std::shared_ptr<zqi::IspDeviceInfo> HubImageTest::Device(const sim::usb::HubStringsBuilder& strings,
                                                         uint16_t bcdDevice) {
  return devicetest::HubDevice(strings.Build(), bcdDevice);
}

zqi::ResultCode HubImageTest::Parse(const sim::hub::HubImage& image, const std::shared_ptr<zqi::IspDeviceInfo>& device,
                                    std::shared_ptr<zqi::FwImage>& out, uint32_t kind, const std::string& name) {
  std::string file = name;
  if (file.empty()) file = image.recipe.layout == sim::hub::Layout::kRom ? "hub.rom" : "hub.bin";
  std::ofstream(dir_ / file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.file.data()), static_cast<std::streamsize>(image.file.size()));
  return parser_->ParseImageFile(dir_ / file, kind, device, out);
}

std::vector<sim::hub::PlacedRegion> HubImageTest::Regions(const zqi::FwImage& image) {
  std::vector<sim::hub::PlacedRegion> regions;
  for (const zqi::FwRegion& r : image.regions) regions.push_back({r.offset, r.size, r.item.kind, r.item.version});
  return regions;
}

std::vector<uint8_t> HubImageTest::Bytes(const zqi::FwImage& image) {
  return {image.data.begin(), image.data.begin() + static_cast<std::ptrdiff_t>(image.size)};
}

}  // namespace hubimagetest

#include "hub_banks_fixture.h"

#include <cstring>

#include "device_fixtures.h"
#include "sim/hub_image.h"
#include "sim/machine.h"
#include "sim/spi_flash.h"
#include "sim/usb_zq.h"

namespace hubbanktest {

namespace {
const char* const kTags[] = {"XROM", "HOST", "PRDY", "PRDY", "RDSD", "RDSC"};
}

Bytes MakeBank(const Bank& bank) {
  Bytes bytes = hubflashtest::Pattern(bank.size, bank.seed);
  bytes[251] = static_cast<uint8_t>(bank.sizeKiB >= 0 ? bank.sizeKiB : bank.size / 1024);
  const std::string tag = bank.tag.empty() ? kTags[bank.kind] : bank.tag;
  std::memcpy(bytes.data() + 252, tag.data(), 4);
  bytes[270] = static_cast<uint8_t>(bank.version);
  bytes[271] = static_cast<uint8_t>(bank.version >> 8);
  uint16_t sum = static_cast<uint16_t>(sim::hub::ByteSum(bytes.data(), bytes.size() - 2) + (bank.goodSum ? 0 : 1));
  bytes[bank.size - 2] = static_cast<uint8_t>(sum >> 8);
  bytes[bank.size - 1] = static_cast<uint8_t>(sum);
  return bytes;
}

void HubBankFixture::Start(const HubSpec& recipe, const std::string& zqhubLines,
                           const std::function<void(zqi::IspDeviceInfo&)>& tweak) {
  dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n" + zqhubLines);
  dir_.Write("ZqFlash_v1.fl", hubflashtest::TableText());
  devicetest::FreshMachine();
  testsupport::PlaceModulesIn(dir_.path());

  auto& tree = sim::usb::Tree::Get();
  sim::usb::ZqHubOptions options;
  options.name = "hub1";
  sim::usb::HubStringsBuilder strings(recipe.chip, recipe.version);
  strings.FormatLevel('4').VendorFormat("10");
  if (recipe.bonding >= 0) strings.Bonding(static_cast<uint8_t>(recipe.bonding));
  if (recipe.codesignType) strings.Vendor(10, static_cast<uint8_t>('0' + recipe.codesignType));
  options.strings = strings.Build();
  options.pid3 = 0;
  chip_ = &sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
  config_.codesign = recipe.codesignType != 0;
  config_.flashSize = recipe.part->size;
  sim::SpiFlashPart fitted = sim::SpiFlashCatalogue::Find(recipe.part->jedecId);
  if (!fitted.name.empty()) config_.flashPart = fitted;
  vendor_ = &sim::AttachHubVendor(*chip_, config_);
  vendor_->flash().jedecId() = recipe.part->jedecId;
  device_ = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(chip_->usb2()));
  device_->chip->multiInOut = false;
  if (tweak) tweak(*device_);
  ctrl_ = std::make_unique<zqi::ZqHubCtrl>();
  peer_ = std::make_unique<zqi::ZqHubCtrlPeer>(*ctrl_);
  info_.context = &heard_;
  info_.function = &hubflashtest::Heard::Callback;
  ctrl_->SetCallback(&info_);
}

Bytes HubBankFixture::Flash(uint64_t address, size_t size) const {
  const auto& bytes = vendor_->flash().bytes();
  return Bytes(bytes.begin() + address, bytes.begin() + address + size);
}

std::vector<sim::usb::TransferRecord> HubBankFixture::Transfers(int bRequest) const {
  return hubflashtest::ChipTransfers(*chip_, bRequest);
}

size_t HubBankFixture::Erases() const {
  size_t n = 0;
  for (const auto& t : Transfers()) {
    const bool ispWrite = t.setup.bRequest == 0x83 || t.setup.bRequest == 0xA3;
    if ((ispWrite && (t.setup.wValue & 0xFF) == 1) || t.setup.bRequest == 0xCC) ++n;
  }
  return n;
}

uint64_t HubBankFixture::NowMs() const { return sim::Machine::Get().clock().NowMs(); }

zqi::FwImage MakeImage(const std::vector<std::pair<uint32_t, uint64_t>>& regions, uint64_t headOffset) {
  zqi::FwImage image;
  uint64_t offset = headOffset;
  for (const auto& [kind, size] : regions) {
    zqi::FwRegion region;
    region.offset = offset;
    region.size = size;
    region.item.kind = kind;
    region.item.vendor = 0;
    image.regions.push_back(region);
    offset += size;
  }
  image.data = hubflashtest::Pattern(offset, 7);
  image.size = offset;
  return image;
}

}  // namespace hubbanktest

#include "hub_update_fixture.h"

#include <filesystem>
#include <fstream>

#include "hub_programer_fixture.h"
#include "sim/spi_flash.h"

namespace hubctrltest {

void HubUpdate::Boot(const std::string& zqhub, uint16_t running, sim::HubVendorConfig config,
                     sim::usb::HubStringsBuilder strings) {
  dir_.Write("ZqFlash_v1.fl", hubflashtest::TableText());
  Start(zqhub);
  config.bootFromFlash = true;
  config.flashSize = hubflashtest::kW25Q80.size;
  config.flashPart = sim::SpiFlashCatalogue::Find(hubflashtest::kW25Q80.jedecId);
  if (hid_) strings.Vendor(15, '1');
  vendor_ = &AddHub("dock", 1, 0x12, config, strings, hid_);
  if (running) {
    vendor_->flash().Load(Bank(0), sim::hub::BuildHubImage(Spec(running)).loaded);
    vendor_->Boot();
  }
  InitializeSDK();
  hubs_ = Detect(1);
  testsupport::SetLocalTime(2026, 12, 26, 10, 0);
}

void HubUpdate::BootCodesign(const std::string& zqhub, const CodesignHub& hub, const Bytes& key) {
  chip_ = hub.id;
  revision_ = hub.revision;
  sim::usb::HubStringsBuilder strings(hub.chip, hub.revision);
  strings.FormatLevel('4').VendorFormat("10").Vendor(3, '1').Vendor(10, static_cast<uint8_t>('0' + hub.type));
  bonding_ = strings.Build().dynamic.at(9);
  sim::HubVendorConfig config;
  config.codesign = true;
  Boot(zqhub, 0x0105, config, strings);
  ASSERT_TRUE(vendor_->HoldKey(key));
  vendor_->Boot();
  ASSERT_EQ(vendor_->runningBank(), 0u);
}

std::vector<UsbHubRecord> HubUpdate::Detect(size_t expected) {
  uint64_t count = 0;
  EXPECT_EQ(DetectUsbHub(&count), expected ? 0u : 2u);
  EXPECT_EQ(count, expected);
  std::vector<UsbHubRecord> hubs(expected);
  if (expected) {
    EXPECT_EQ(GetUsbHubList(hubs.data(), hubs.size()), 0u);
  }
  return hubs;
}

uint32_t HubUpdate::ResetAndDetect() {
  const uint32_t rc = ResetUsbHub(&hubs_[0]);
  sim::Machine::Get().clock().Advance(vendor_->config().absentMs);
  hubs_ = Detect(1);
  return rc;
}

sim::hub::ImageSpec HubUpdate::Spec(uint16_t version) const {
  sim::hub::ImageSpec recipe = sim::hub::PlainSpec(chip_, revision_, 0, version);
  recipe.hub.bonding = bonding_;
  return recipe;
}

sim::hub::HubImage HubUpdate::WriteImage(const std::string& relative, uint16_t version) {
  sim::hub::HubImage image = sim::hub::BuildHubImage(Spec(version));
  WriteFile(relative, image.file);
  return image;
}

void HubUpdate::WriteFile(const std::string& relative, const Bytes& bytes) {
  const std::filesystem::path file = dir_.path() / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes HubUpdate::Predicted(const sim::hub::HubImage& image, uint64_t at) const {
  sim::hub::StampInputs in;
  in.deviceBasic = Strings().Build().basic;
  in.localTime = "202612261000";
  const Bytes id = Flash(at + 448, 16);
  std::copy(id.begin(), id.end(), in.containerId.begin());
  return sim::hub::PredictStamped(image, in).value_or(Bytes{});
}

Bytes HubUpdate::Flash(uint64_t address, size_t size) const {
  const auto& bytes = vendor_->flash().bytes();
  return Bytes(bytes.begin() + address, bytes.begin() + address + size);
}

uint64_t HubUpdate::Bank(unsigned bank) const { return sim::hub::BankAddresses(chip_, revision_, 0).at(bank); }

}  // namespace hubctrltest

// A hub that boots from its flash on the simulated machine, updated through the exports: the
// flash-part table beside the library, a first image in the flash, and what an update must
// leave there.
#pragma once

#include <windows.h>
#include <zqfwkit.h>

#include <string>
#include <vector>

#include "agent_fixture.h"
#include "sim/hub_image.h"
#include "sim/hub_sign.h"
#include "sim/hub_vendor.h"

namespace hubctrltest {

using Bytes = std::vector<uint8_t>;

using Signer = sim::hub::HubSigner;

// A code-sign hub: its chip as the strings and as the image builder name it, its type (vendor
// byte 10) and the examiner.
struct CodesignHub {
  const char* chip;
  int revision;
  sim::hub::ChipId id;
  int type;
  bool engine;
};

class HubUpdate : public enginetest::AgentTest {
 protected:
  ~HubUpdate() override { UninitializeSDK(); }

  // Settings, the machine with hub "dock" (a ZQ4796 at revision 50 unless `strings` says
  // otherwise) booting from a flash whose first bank holds `running`, and the SDK.
  void Boot(const std::string& zqhub, uint16_t running, sim::HubVendorConfig config = {},
            sim::usb::HubStringsBuilder strings = Strings());
  // The same with a code-sign hub that holds `key` in its signature areas.
  void BootCodesign(const std::string& zqhub, const CodesignHub& hub, const Bytes& key);
  std::vector<UsbHubRecord> Detect(size_t expected);
  // ResetUsbHub, the hub's time off the bus, and the hub list again.
  uint32_t ResetAndDetect();
  // The image of `version` for the dock, written below the library's folder.
  sim::hub::HubImage WriteImage(const std::string& relative, uint16_t version);
  void WriteFile(const std::string& relative, const Bytes& bytes);
  sim::hub::ImageSpec Spec(uint16_t version) const;
  // What the flash must hold after `image` is written to this hub (the container id as the
  // flash holds it at `at`).
  Bytes Predicted(const sim::hub::HubImage& image, uint64_t at) const;
  Bytes Flash(uint64_t address, size_t size) const;
  uint64_t Bank(unsigned bank) const;
  static uint16_t BcdDevice(const UsbHubRecord& hub) {
    return static_cast<uint16_t>(hub.deviceDescriptor[12] | hub.deviceDescriptor[13] << 8);
  }
  static uint64_t HubFw(uint32_t index = 0) { return uint64_t{index} << 32; }
  // Messages the update printed to the console.
  std::string log_;

  sim::HubVendor* vendor_ = nullptr;
  std::vector<UsbHubRecord> hubs_;
  sim::hub::ChipId chip_ = sim::hub::ChipId::kZq4796;
  int revision_ = 50;
  uint8_t bonding_ = 105;
  bool hid_ = false;  // the hub has its HID function (and vendor byte 15 says updates go through it)  // of the images
                      // made for the hub
};

}  // namespace hubctrltest

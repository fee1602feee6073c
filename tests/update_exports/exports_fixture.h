// The update road driven through the exported C functions. The suite links zqfwkit_core
// statically and calls its extern "C" exports in-process: the same functions the module
// exports, with the factory reachable beneath them for fake controllers.
#pragma once

#include <windows.h>
#include <zqfwkit.h>

#include <string>
#include <vector>

#include "agent_fixture.h"
#include "sim/hub_image.h"

namespace exporttest {

// The scaler image of most cases, relative to the library's folder.
inline constexpr const zq_wchar_t* kImage = u"fw\\scaler.bin";

class UpdateExports : public enginetest::AgentTest {
 protected:
  ~UpdateExports() override { UninitializeSDK(); }

  // Writes the settings ([ZQHub] keys, then further sections), builds an empty machine and
  // initialises the SDK.
  void Boot(const std::string& zqhub = {}, const std::string& sections = {});
  // Boot, then one hub "dock" on root port 1 whose scaler runs 0x12, a fake scaler controller,
  // the hub list and the image at kImage.
  void BootDock(const std::string& zqhub = {}, const std::string& sections = {});
  uint32_t UpdateScaler() { return UpdateFw(&hubs_[0], Firmware(zqi::FW_KIND_SCALER), kImage); }
  // DetectUsbHub and GetUsbHubList, expecting `expected` hubs.
  std::vector<UsbHubRecord> Detect(size_t expected);
  // Writes an image of `size` bytes at `relative` below the library's folder.
  std::vector<uint8_t> WriteImage(const std::string& relative, size_t size = 64);
  // Writes a hub image file for the dock's chip (a ZQ4796 at revision 50), which the update
  // entry stamps before it is written.
  std::vector<uint8_t> WriteHubImage(const std::string& relative, const sim::hub::ImageSpec& recipe = DockImage());
  static sim::hub::ImageSpec DockImage();
  static uint64_t Firmware(uint32_t kind, uint32_t index = 0) { return kind | uint64_t{index} << 32; }
  // The handles of the stand-in's handle table that are open now.
  static std::vector<HANDLE> OpenHandles();

  std::shared_ptr<enginetest::FakeCtrl> scaler_;
  std::vector<UsbHubRecord> hubs_;
  std::vector<uint8_t> image_;
};

}  // namespace exporttest

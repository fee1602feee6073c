// A ZQ8373 PD on the simulated machine, reached as a billboard device or behind a hub, with the
// flash-part table written beside the library and a programmer for the part the PD carries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "hub_programer_fixture.h"
#include "pd/zq8373/pd_flash_programer.h"
#include "pd/zq8373/pd_vendor_command.h"
#include "sim/hub_vendor.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "sim/zq8373_image.h"
#include "sim/zq8373_pd.h"
#include "test_support.h"

namespace pdtest {

enum class Front { kBillboard, kHub };
const char* FrontName(Front front);

class PdFixture : public ::testing::Test {
 protected:
  // Settings lines and the table of the model's parts, then a fresh machine.
  void Start(const std::string& ini = "", const std::string& table = "");
  // The billboard PD itself (slave 0), its own flash the part `flash`.
  void AddBillboard(const std::string& flash, sim::Zq8373BillboardConfig config = {});
  // A PD at 0x60 in slot 0 of a hub's chain.
  void AddHubPd(const std::string& flash, sim::Zq8373PdConfig config = {});
  void Add(Front front, const std::string& flash);
  // The bound command, opened; for a PD behind the hub its ISP mode is entered.
  void Open();
  // The part the PD's flash answers to, and a programmer for it, turned on; logs cleared after.
  void MakeProgramer();

  static sim::usb::RequestLog& Log() { return sim::usb::Tree::Get().log(); }
  std::vector<sim::usb::TransferRecord> Transfers(int bRequest = -1) const;
  static uint64_t Now();
  // Frames the core took (register 0xF0 writes), as {code, n, ...}.
  std::vector<std::vector<uint8_t>> CoreFrames() const;

  testsupport::TempDir dir_;
  sim::usb::ZqHubChip* hubChip_ = nullptr;
  sim::usb::ZqPdChip* pdChip_ = nullptr;
  sim::HubVendor* hub_ = nullptr;
  sim::Zq8373Billboard* board_ = nullptr;
  std::shared_ptr<sim::Zq8373Pd> core_;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  zqi::PdInfoEntry target_{};
  // Made after the settings: the transports read them once.
  std::unique_ptr<zqi::zq8373::PdVendorCommand> command_;
  zqi::FlashTableItem part_;
  std::unique_ptr<zqi::zq8373::PdFlashProgramer> programer_;
};

using hubflashtest::Pattern;

}  // namespace pdtest

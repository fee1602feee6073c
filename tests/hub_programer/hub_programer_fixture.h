// A ZQ hub chip with its SPI flash on the simulated machine, the flash-part table written
// beside the library, and a flash programmer for the part the chip carries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/hub_vendor_command.h"
#include "device/isp_device_info.h"
#include "engine/callback.h"
#include "foundation/flash_table.h"
#include "hub/hub_flash_programer.h"
#include "sim/hub_vendor.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace hubflashtest {

// A flash part as the table names it, with the JEDEC id and size its datasheet gives.
struct Part {
  const char* name;
  const char* record;  // the table's value: 28 hexadecimal numbers
  uint32_t jedecId;
  size_t size;
  zqi::FlashTableItem Item() const;
};

// 1 MiB, 4 KiB sectors.
extern const Part kW25Q80;
// 2 MiB, erased by 32 KiB blocks.
extern const Part kMX25L1606E;
// 2 MiB, erased by 64 KiB blocks.
extern const Part kGD25Q16;
// 1 MiB, block-protected at power-up, AAI programming; unprotected by EWSR, then WREN.
extern const Part kSST25VF080B;
// 32 MiB, 4-byte address mode entered and left by command, read from status register 3.
extern const Part kW25Q256;
extern const Part* const kAllParts[5];

// The table file's text: every part above under one section.
std::string TableText();

// What the programer told its host.
// The transfers the request log holds for one hub chip, those with `bRequest` only (any when -1).
std::vector<sim::usb::TransferRecord> ChipTransfers(const sim::usb::ZqHubChip& chip, int bRequest = -1);

struct Heard {
  std::vector<std::string> messages;
  std::vector<uint64_t> percents;
  static void Callback(void* context, int32_t type, void* data);
};

// How the chip reaches its flash: 0 20-bit requests only, 1 also 24-bit, 2 also 32-bit.
struct HubProfile {
  uint8_t capability = 1;
  bool usb3 = false;
};

class HubFlashFixture : public ::testing::Test {
 protected:
  // Settings ([ZQHub] lines) and the table before anything reads them; a fresh machine.
  void Start(const std::string& zqhubLines = "", const std::string& table = TableText());
  // A hub chip carrying `part`, seen on its USB 2 or USB 3 half; `tweak` adjusts the chip's
  // descriptor before the programmer is made.
  void AddHub(const Part& part, HubProfile profile = {}, const std::function<void(zqi::ChipInfo&)>& tweak = {});
  // A programmer for `item` on the device, turned on; the request log is cleared after.
  void MakeProgramer(const zqi::FlashTableItem& item);
  void MakeProgramer(const Part& part) { MakeProgramer(part.Item()); }

  // The `nth` next request with `bRequest` stalls.
  static void StallNth(uint8_t bRequest, int nth);
  // The programer reports to heard_ from now on.
  void Listen();

  static sim::usb::RequestLog& Log() { return sim::usb::Tree::Get().log(); }
  // This hub's transfers with `bRequest`, or all of them.
  std::vector<sim::usb::TransferRecord> Transfers(int bRequest = -1) const;
  // Flash data requests: reads and programs in any form (status and register reads left out).
  std::vector<sim::usb::TransferRecord> DataReads() const;
  std::vector<sim::usb::TransferRecord> DataWrites() const;
  uint64_t Now() const;

  testsupport::TempDir dir_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  std::unique_ptr<zqi::HubFlashProgramer> programer_;
  std::unique_ptr<zqi::HubVendorCommand> opener_;
  Heard heard_;
  zqi::CallbackInfo info_;
};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

// The setup packet of one logged request (wLength only when given).
void ExpectSetup(const sim::usb::TransferRecord& record, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                 int wLength = -1);

}  // namespace hubflashtest

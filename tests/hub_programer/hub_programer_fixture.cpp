/*
 * Builds a simulated hub with its SPI flash, puts a flash programmer on it, and lets tests watch
 * or disturb the requests between them. Start() writes the settings and the part table and must
 * come first; AddHub() then creates the chip and its device record, and MakeProgramer() needs that
 * record. Listen() needs the programmer. The requests land in one log shared by the whole
 * simulated USB tree, which the query methods filter by chip name and request code.
 */
#include "hub_programer_fixture.h"

#include "device_fixtures.h"
#include "sim/machine.h"
#include "sim/spi_flash.h"

namespace hubflashtest {

//                    id cmd  id bytes  ce pg fm md aai   to    prot unprotect   be bs sz fl tu ac sr bt en ex
const Part kW25Q80 = {"w25q80", "9F 3 EF 40 14 C7 82 0 0 0 0 3 0 0 0 0 0 0 D8 0 1 1 1 0 0 0 0 0", 0xEF4014, 1u << 20};
const Part kMX25L1606E = {"mx25l1606e", "9F 3 C2 20 15 C7 82 0 0 0 0 3 0 0 0 0 0 0 52 20 2 11 1 0 0 0 0 0", 0xC22015,
                          2u << 20};
const Part kGD25Q16 = {"gd25q16", "9F 3 C8 40 15 C7 82 0 0 0 0 3 0 0 0 0 0 0 D8 0 2 11 1 0 0 0 0 0", 0xC84015,
                       2u << 20};
const Part kSST25VF080B = {"sst25vf080b", "9F 3 BF 25 8E 60 82 0 0 AD 0 3 0 2 50 6 0 0 D8 0 1 1 1 0 0 0 0 0", 0xBF258E,
                           1u << 20};
const Part kW25Q256 = {"w25q256", "9F 3 EF 40 19 C7 82 0 0 0 0 3 0 0 0 0 0 0 D8 0 20 11 1 5 15 0 B7 E9", 0xEF4019,
                       32u << 20};
// TableText() writes the table from this list, so a new part must be added here, with the array
// size changed in the header as well.
const Part* const kAllParts[5] = {&kW25Q80, &kMX25L1606E, &kGD25Q16, &kSST25VF080B, &kW25Q256};

// Runs the record through the library's own parser, so tests get the item without reading the
// table file.
zqi::FlashTableItem Part::Item() const {
  zqi::FlashTableItem item;
  item.name = name;
  item.p = zqi::FlashTable::ParseParameters(record);
  return item;
}

std::string TableText() {
  std::string text = "[flash]\n";
  for (const Part* part : kAllParts) text += std::string(part->name) + " = " + part->record + "\n";
  return text;
}

// A linear congruential generator in wrapping 32-bit arithmetic: the same seed gives the same
// bytes on every run, and a shorter pattern is the start of a longer one. Bits 16 to 23 are taken
// because the low bits repeat quickly. With seed 0, x goes from 1 to 0x41C67EA6 and the first byte
// is 0xC6.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

void HubFlashFixture::Start(const std::string& zqhubLines, const std::string& table) {
  // The caller's lines follow in the same section, so they are read as [ZQHub] settings.
  dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n" + zqhubLines);
  dir_.Write("ZqFlash_v1.fl", table);
  devicetest::FreshMachine();
  testsupport::PlaceModulesIn(dir_.path());
}

void HubFlashFixture::AddHub(const Part& part, HubProfile profile, const std::function<void(zqi::ChipInfo&)>& tweak) {
  auto& tree = sim::usb::Tree::Get();
  sim::usb::ZqHubOptions options;
  options.name = "hub1";
  options.strings = sim::usb::HubStringsBuilder("4723", 60).FormatLevel('4').VendorFormat("10").Build();
  // Without a USB 3 product id the chip has only its USB 2 half, and usb3() is dereferenced below
  // only when the profile asks for it.
  if (!profile.usb3) options.pid3 = 0;
  chip_ = &sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
  sim::HubVendorConfig config;
  // 20 bits reach 1 MiB, 24 bits 16 MiB; any capability above 1 counts as 32.
  config.addressBits = profile.capability == 0 ? 20 : profile.capability == 1 ? 24 : 32;
  config.flashSize = part.size;
  // The datasheet part where the model has it, else the hub's default part with these ids.
  sim::SpiFlashPart fitted = sim::SpiFlashCatalogue::Find(part.jedecId);
  if (!fitted.name.empty()) config.flashPart = fitted;
  vendor_ = &sim::AttachHubVendor(*chip_, config);
  // Set in both cases, so that the default part also answers with the id the table expects.
  vendor_->flash().jedecId() = part.jedecId;
  const sim::usb::UsbDevice& face = profile.usb3 ? *chip_->usb3() : chip_->usb2();
  device_ = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(face));
  // The address forms the chip takes, as its strings would announce them.
  zqi::ChipInfo& c = *device_->chip;
  // The forms add up: capability 2 sets both flags, 0 neither.
  c.flashAddr24 = profile.capability >= 1;
  c.flashAddr32 = profile.capability == 2;
  c.multiInOut = false;
  c.hidIsp = false;
  // Opened in the transport as it was found, so that a tweak to its route is only seen by the
  // size rules.
  opener_ = std::make_unique<zqi::HubVendorCommand>();
  ASSERT_EQ(opener_->SetDevice(device_), zqi::ZQ_NO_ERR);
  // Changes the record that device_ shares, so the programmer made later sees it too.
  if (tweak) tweak(c);
}

void HubFlashFixture::MakeProgramer(const zqi::FlashTableItem& item) {
  ASSERT_EQ(zqi::HubFlashProgramer::Create(item, device_, programer_), zqi::ZQ_NO_ERR);
  ASSERT_EQ(programer_->TurnOn(), zqi::ZQ_NO_ERR);
  // Turning on may send requests of its own; tests that index the log count from here.
  Log().Clear();
}

// Returns copies, which stay valid after the log is cleared. Any negative bRequest matches all.
std::vector<sim::usb::TransferRecord> ChipTransfers(const sim::usb::ZqHubChip& chip, int bRequest) {
  std::vector<sim::usb::TransferRecord> mine;
  for (const auto& t : sim::usb::Tree::Get().log().transfers)
    if (t.chip == chip.name() && (bRequest < 0 || t.setup.bRequest == bRequest)) mine.push_back(t);
  return mine;
}

std::vector<sim::usb::TransferRecord> HubFlashFixture::Transfers(int bRequest) const {
  return ChipTransfers(*chip_, bRequest);
}

namespace {
// ISP data sub-commands: 0 (20-bit, the address nibble in bits 12-15) and 4 (24-bit).
bool IspData(const sim::usb::Setup& s) {
  // 0x3000 passes as 20-bit data with address nibble 3, and any value ending in 04 as 24-bit.
  // 0x1502, a register read, has sub-command 2 and fails both tests.
  const uint8_t sub = s.wValue & 0xFF;
  return sub == 4 || (s.wValue & 0x0FFF) == 0;
}
}  // namespace

std::vector<sim::usb::TransferRecord> HubFlashFixture::DataReads() const {
  std::vector<sim::usb::TransferRecord> reads;
  for (const auto& t : Transfers())
    if ((t.setup.bRequest == 0x82 && IspData(t.setup)) || t.setup.bRequest == 0xCA) reads.push_back(t);
  return reads;
}

// Request 0x83 also carries erases and mode switches, so it counts only with a payload and a
// sub-command other than 7. 0xCB always counts.
std::vector<sim::usb::TransferRecord> HubFlashFixture::DataWrites() const {
  std::vector<sim::usb::TransferRecord> writes;
  for (const auto& t : Transfers())
    if ((t.setup.bRequest == 0x83 && t.setup.wLength > 0 && (t.setup.wValue & 0xFF) != 7) || t.setup.bRequest == 0xCB)
      writes.push_back(t);
  return writes;
}

// The type decides how data is read: 5 points to a 64-bit percentage, 3 and below to a C string,
// which is copied. Other types are dropped without touching data.
void Heard::Callback(void* context, int32_t type, void* data) {
  auto* heard = static_cast<Heard*>(context);
  if (type == 5)
    heard->percents.push_back(*static_cast<uint64_t*>(data));
  else if (type <= 3)
    heard->messages.push_back(static_cast<const char*>(data));
}

void HubFlashFixture::StallNth(uint8_t bRequest, int nth) {
  sim::usb::Fault fault;
  fault.action = sim::usb::Fault::Action::Stall;
  fault.bRequest = bRequest;
  fault.nth = nth;
  sim::usb::Tree::Get().InjectFault(fault);
}

void ExpectSetup(const sim::usb::TransferRecord& record, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                 int wLength) {
  EXPECT_EQ(record.setup.bRequest, bRequest);
  EXPECT_EQ(record.setup.wValue, wValue);
  EXPECT_EQ(record.setup.wIndex, wIndex);
  // A negative wLength means the caller does not care about the length.
  if (wLength >= 0) {
    EXPECT_EQ(record.setup.wLength, wLength);
  }
}

// The programmer is handed a pointer to info_, and through it heard_, so both must stay in place
// while it reports. A programmer made later needs its own call.
void HubFlashFixture::Listen() {
  info_.context = &heard_;
  info_.function = &Heard::Callback;
  programer_->SetCallbackRecord(&info_);
}

uint64_t HubFlashFixture::Now() const { return sim::Machine::Get().clock().NowMs(); }

}  // namespace hubflashtest

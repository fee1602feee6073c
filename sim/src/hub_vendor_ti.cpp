// The hub's bridge 0xAD to a TI PD on its I2C bus. The host's protocol names the request and
// its fields but not what the hub does on the bus, so this model defines it
// (sim/include/sim/hub_vendor.h lists the rule).
#include <array>
#include <map>

#include "hub_vendor_ti.h"

namespace sim {

namespace {

// The hub's own table of the 4CCs it runs, by the number the host sends.
const std::map<uint8_t, std::array<uint8_t, 4>> kCommands = {
    {1, {'F', 'L', 'r', 'r'}}, {3, {'F', 'L', 'r', 'd'}}, {4, {'F', 'L', 'e', 'm'}},
    {5, {'F', 'L', 'a', 'd'}}, {6, {'F', 'L', 'w', 'd'}}, {7, {'F', 'L', 'v', 'y'}},
    {8, {'G', 'A', 'I', 'D'}}, {9, {'G', 'P', 's', 'h'}}, {10, {'G', 'P', 's', 'l'}},
};
constexpr uint8_t kData1 = 0x09, kData2 = 0x11;
constexpr std::array<uint8_t, 4> kDone = {0, 0, 0, 0};
constexpr std::array<uint8_t, 4> kRefused = {'!', 'C', 'M', 'D'};
constexpr uint64_t kPollUs = 100;
constexpr uint64_t kPollLimitUs = 10'000'000;

// [register, count, bytes]: the PD's framing of a register write.
bool WriteRegister(I2cBus& bus, uint8_t address, uint8_t reg, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> frame = {reg, static_cast<uint8_t>(bytes.size())};
  frame.insert(frame.end(), bytes.begin(), bytes.end());
  return bus.Write(address, frame);
}

// The command register until it reads 0 (done) or "!CMD" (refused), on the machine's clock.
bool Poll(I2cBus& bus, uint8_t address, uint8_t reg) {
  Clock& clock = Machine::Get().clock();
  const uint64_t start = clock.NowUs();
  for (;;) {
    const uint8_t out[] = {reg};
    std::array<uint8_t, 5> in{};
    if (!bus.WriteRead(address, out, in)) return false;
    std::array<uint8_t, 4> value = {in[1], in[2], in[3], in[4]};
    if (value == kDone) return true;
    if (value == kRefused || clock.NowUs() - start >= kPollLimitUs) return false;
    clock.AdvanceUs(kPollUs);
  }
}

}  // namespace

usb::Reply AnswerTiPdBridge(HubVendor& hub, const usb::Request& r) {
  const usb::Setup& s = r.setup;
  const uint8_t reg = s.wValue & 0xFF, number = s.wValue >> 8;
  if (s.wIndex > 0x7F) return usb::Reply::Stall();
  const uint8_t address = static_cast<uint8_t>(s.wIndex << 1);
  I2cBus& bus = hub.i2c();
  if (s.In()) {
    if (number) return usb::Reply::Stall();
    const uint8_t out[] = {reg};
    std::vector<uint8_t> in(size_t{s.wLength} + 1);
    if (!bus.WriteRead(address, out, in)) return usb::Reply::Stall();
    in.erase(in.begin());  // the PD's byte count
    return usb::Reply::Ack(std::move(in));
  }
  if (r.data.size() > 0xFF) return usb::Reply::Stall();
  if (!number) return WriteRegister(bus, address, reg, r.data) ? usb::Reply::Ack() : usb::Reply::Stall();
  auto command = kCommands.find(number);
  if (command == kCommands.end() || (reg != kData1 && reg != kData2)) return usb::Reply::Stall();
  if (!r.data.empty() && !WriteRegister(bus, address, reg, r.data)) return usb::Reply::Stall();
  const uint8_t commandRegister = reg - 1;
  if (!WriteRegister(bus, address, commandRegister, command->second)) return usb::Reply::Stall();
  return Poll(bus, address, commandRegister) ? usb::Reply::Ack() : usb::Reply::Stall();
}

}  // namespace sim

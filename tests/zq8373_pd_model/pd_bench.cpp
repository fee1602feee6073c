/*
 * Builds a fresh simulated USB tree for each test and turns short calls into control transfers on
 * it. Everything ends in Tree::Transfer: the hub calls use vendor request 0xA8 through the filter
 * transport, the board calls go straight to the PD's own device through WinUSB. The flash helpers
 * are layered on HubFrame and HubReply, which put the slave address in the high byte of wValue and
 * a register in the low byte. A frame that expects an answer must be followed by HubReply before
 * the next one is sent.
 */
#include "pd_bench.h"

namespace pdtest {

void PdBench::SetUp() {
  // The machine and the tree are shared by the whole process, so the reset comes first; otherwise
  // devices from an earlier test would still be there.
  sim::Machine::Reset();
  auto& tree = usb::Tree::Get();
  auto& controller = tree.AddHostController();
  usb::ZqHubOptions hub;
  hub.name = "dock";
  hubChip_ = &usb::AddZqHub(tree, usb::Port{&controller.rootHub(), 1}, hub);
  hub_ = &sim::AttachHubVendor(*hubChip_);
  usb::PdOptions pd;
  pd.name = "pd";
  pdChip_ = &usb::AddZqPd(tree, usb::Port{&controller.rootHub(), 2}, pd);
}

usb::TransferResult PdBench::HubOut(uint16_t value, uint16_t index, const Bytes& data) {
  return usb::Tree::Get().Transfer(usb::Transport::Filter, hubChip_->usb2(),
                                   usb::Setup{0x40, 0xA8, value, index, static_cast<uint16_t>(data.size())}, data);
}

usb::TransferResult PdBench::HubIn(uint16_t value, uint16_t index, uint16_t length) {
  return usb::Tree::Get().Transfer(usb::Transport::Filter, hubChip_->usb2(),
                                   usb::Setup{0xC0, 0xA8, value, index, length}, {});
}

// For slave 0x60 wValue becomes 0x60F0. The parameter count is sent as one byte, so at most 255
// parameters fit in a frame.
usb::TransferResult PdBench::HubFrame(uint8_t slave, uint8_t code, const Bytes& parameters) {
  Bytes frame{code, static_cast<uint8_t>(parameters.size())};
  frame.insert(frame.end(), parameters.begin(), parameters.end());
  return HubOut(static_cast<uint16_t>(slave << 8 | 0xF0), 0, frame);
}

Bytes PdBench::HubReply(uint8_t slave, size_t dataLength) {
  auto r = HubIn(static_cast<uint16_t>(slave << 8 | 0xE0), 0, static_cast<uint16_t>(dataLength + 2));
  // Non-fatal, because gtest's fatal checks need a function returning void. After a failed read
  // the caller still gets whatever data came back, so callers that index it check the size first.
  EXPECT_EQ(r.error, 0u);
  HubOut(static_cast<uint16_t>(slave << 8 | 0x71), 0, {0});
  return r.data;
}

usb::TransferResult PdBench::BoardOut(uint8_t request, uint16_t value, uint16_t index, const Bytes& data) {
  return usb::Tree::Get().Transfer(usb::Transport::WinUsb, pdChip_->device(),
                                   usb::Setup{0x40, request, value, index, static_cast<uint16_t>(data.size())}, data);
}

usb::TransferResult PdBench::BoardIn(uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  return usb::Tree::Get().Transfer(usb::Transport::WinUsb, pdChip_->device(),
                                   usb::Setup{0xC0, request, value, index, length}, {});
}

usb::TransferResult PdBench::BoardSubOut(uint8_t sub, uint8_t high, uint16_t index, const Bytes& data) {
  return BoardOut(0x83, static_cast<uint16_t>(high << 8 | sub), index, data);
}

usb::TransferResult PdBench::BoardSubIn(uint8_t sub, uint8_t high, uint16_t index, uint16_t length) {
  return BoardIn(0x82, static_cast<uint16_t>(high << 8 | sub), index, length);
}

void PdBench::HubTurnOn(uint8_t slave, const sim::pd::FlashPartEntry& part, uint8_t writeMode) {
  ASSERT_EQ(HubFrame(slave, 0x11).error, 0u);
  // Mode 1 adds a 0x86 frame and mode 2 a 0x87 frame, each with its own bytes of the part; any
  // other mode sends neither.
  if (writeMode == 1) HubFrame(slave, 0x86, {P(part, 8), P(part, 10)});
  if (writeMode == 2) HubFrame(slave, 0x87, {P(part, 13), P(part, 14), P(part, 15), P(part, 16), P(part, 17)});
  HubFrame(slave, 0x85, {P(part, 6), P(part, 12), writeMode});
  HubFrame(slave, 0x82, {0x06});
  HubFrame(slave, 0x84, {1, 0});
  HubWaitIdle(slave);
}

void PdBench::HubWaitIdle(uint8_t slave) {
  for (int i = 0; i < 1000; ++i) {
    HubFrame(slave, 0xA2, {0x05, 0, 1});
    Bytes reply = HubReply(slave, 1);
    // One data byte after the code and length. A failure here leaves just this helper: the test is
    // marked as failed, but its caller carries on.
    ASSERT_EQ(reply.size(), 3u);
    if ((reply[2] & 1) == 0) return;
    // Simulated time is moved on by hand between polls, so the wait costs no real time and gives
    // up after 1000 polls.
    sim::Machine::Get().clock().Advance(30);
  }
  FAIL() << "the flash stays busy";
}

void PdBench::HubErase(uint8_t slave, uint32_t address) {
  // The frame carries a sector number, not an address: 0x12345 becomes 0x12, sent as 00 00 12. Any
  // address inside a sector erases that whole sector.
  const uint32_t n = address / 0x1000;
  HubFrame(slave, 0xA8,
           {0x20, 1, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  HubOut(static_cast<uint16_t>(slave << 8 | 0x71), 0, {0});
  HubWaitIdle(slave);
}

// Six bytes of opcode, mode and address come before the data, so a frame has room for 249 data
// bytes. It returns without waiting, and a caller that needs the write finished calls HubWaitIdle.
void PdBench::HubProgram(uint8_t slave, uint32_t address, const Bytes& data, uint8_t mode, uint8_t opcode) {
  Bytes p{opcode,
          mode,
          static_cast<uint8_t>(address >> 24),
          static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address)};
  p.insert(p.end(), data.begin(), data.end());
  ASSERT_EQ(HubFrame(slave, 0xA6, p).error, 0u);
  HubOut(static_cast<uint16_t>(slave << 8 | 0x71), 0, {0});
}

Bytes PdBench::HubRead(uint8_t slave, uint32_t address, uint8_t length, uint8_t mode) {
  HubFrame(slave, 0xA3,
           {0x03, mode, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), length});
  Bytes reply = HubReply(slave, length);
  // The code and length bytes are stripped; a reply too short to hold them gives an empty result.
  if (reply.size() < 2) return {};
  return Bytes(reply.begin() + 2, reply.end());
}

sim::pd::FlashPartEntry Entry(const char* name) {
  auto entry = sim::pd::FindFlashEntry(name);
  EXPECT_TRUE(entry) << name;
  // An unknown name is recorded as a failure, and the test goes on with a default entry instead of
  // reading an empty optional.
  return entry.value_or(sim::pd::FlashPartEntry{});
}

}  // namespace pdtest

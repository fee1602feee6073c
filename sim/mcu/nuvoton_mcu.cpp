// The Nuvoton boot loader's side of its 64-byte packets (sim/nuvoton_mcu.h).
#include "sim/nuvoton_mcu.h"

#include <algorithm>
#include <numeric>

#include "sim/hub_vendor.h"
#include "sim/nuvoton_image.h"

namespace sim {

namespace {

// Little-endian: bytes 34 12 00 00 give 0x1234. The top byte is made unsigned before its shift,
// since 0x80 or more would reach the sign bit of int.
uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t NowMs() { return Machine::Get().clock().NowMs(); }

}  // namespace

NuvotonMcu::NuvotonMcu(NuvotonMcuConfig config)
    : config_(config), aprom_(config.apromSize, 0xFF), reply_(kPacketBytes, 0) {}

// Counts the transaction as well as judging it, so it must run once per bus access, with the mutex
// held. Refused accesses count too, so a NACK window also moves on while the device is off or
// erasing.
bool NuvotonMcu::Faulted() {
  const uint64_t n = transactions_++;
  if (!powered_) return true;
  if (n >= nackAt_ && n < nackUntil_) return true;
  return stuck_ || NowMs() < eraseEndMs_;
}

bool NuvotonMcu::Write(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Faulted comes first so that a packet of the wrong size is still counted.
  if (Faulted() || data.size() != kPacketBytes) return false;
  Take(data);
  return true;
}

bool NuvotonMcu::Read(std::span<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Faulted()) return false;
  // The reply is not used up: a second read gives the same bytes, and a read longer than the
  // packet ends in zeros.
  std::fill(data.begin(), data.end(), 0);
  std::copy_n(reply_.begin(), std::min(data.size(), reply_.size()), data.begin());
  return true;
}

// Runs one packet and builds its reply; Write holds the mutex. The host's number is logged but not
// compared, and only a sync sets number_ from the data: after a sync with 5 the reply carries 6
// and number_ becomes 7.
void NuvotonMcu::Take(std::span<const uint8_t> packet) {
  const uint32_t code = U32(packet, 0), number = U32(packet, 4);
  std::span<const uint8_t> data = packet.subspan(8);
  packets_.push_back({code, number, std::vector<uint8_t>(data.begin(), data.end())});
  const uint64_t index = packetCount_++;
  std::vector<uint8_t> reply(kPacketBytes, 0);
  switch (code) {
    case kSync:
      number_ = U32(data, 0);
      break;
    case kUpdate: {
      // The whole APROM is erased whatever length the host announces, and bus accesses NACK until
      // eraseEndMs_. The image bytes behind start and length are stored at once, before that time
      // has passed.
      std::fill(aprom_.begin(), aprom_.end(), 0xFF);
      ++erases_;
      eraseEndMs_ = NowMs() + config_.eraseMs;
      if (neverReadyArmed_) stuck_ = true;
      updating_ = true;
      start_ = U32(data, 0);
      length_ = U32(data, 4);
      // ProgramAt takes written_ as its offset, so it is zeroed before the call and moved on after
      // it.
      written_ = 0;
      ProgramAt(data.subspan(8));
      written_ = kDataBytes - 8;
      break;
    }
    case kContinue:
      if (!updating_) break;
      ProgramAt(data);
      // Advances by the full packet even when ProgramAt cut it: with length 100 the update brings
      // 48 bytes, the next packet stores 52 of its 56, and written_ ends at 104.
      written_ += kDataBytes;
      break;
    case kVersion:
      reply[8] = aprom_.size() > kVersionAt ? aprom_[kVersionAt] : 0xFF;
      break;
    default:
      break;
  }
  if (!powered_) return;  // power went while programming: no reply is made
  // At most 64 * 255 = 16320 over the packet, so the 16-bit cast loses nothing.
  const uint32_t sum = std::accumulate(packet.begin(), packet.end(), 0u);
  const bool bad = index >= badAt_ && index < badUntil_;
  uint16_t checksum = static_cast<uint16_t>(sum);
  if (bad && badFault_ == ReplyFault::Checksum) checksum ^= 0x00FF;
  reply[0] = static_cast<uint8_t>(checksum);
  reply[1] = static_cast<uint8_t>(checksum >> 8);
  PutU32(reply, 4, number_ + 1 + (bad && badFault_ == ReplyFault::Number ? 1 : 0));
  number_ += 2;
  reply_ = std::move(reply);
}

void NuvotonMcu::ProgramAt(std::span<const uint8_t> bytes) {
  // Image bytes go after those taken so far, within the kept length and the APROM.
  const uint64_t from = written_, upTo = std::min<uint64_t>(from + bytes.size(), length_);
  for (uint64_t i = from; i < upTo; ++i) {
    const uint64_t at = static_cast<uint64_t>(start_) + i;
    if (at >= aprom_.size()) return;
    if (powerLossBudget_ == 0) {
      powered_ = false;
      return;
    }
    if (powerLossBudget_ != kForever) --powerLossBudget_;
    aprom_[at] = bytes[i - from];
  }
  // Covers a budget used up by a packet's last byte: with 48 allowed, the update packet stores its
  // 48 and power goes before a reply is made.
  if (powerLossBudget_ == 0) powered_ = false;
}

std::vector<uint8_t> NuvotonMcu::Aprom() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return aprom_;
}

void NuvotonMcu::LoadAprom(size_t address, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < bytes.size() && address + i < aprom_.size(); ++i) aprom_[address + i] = bytes[i];
}

uint32_t NuvotonMcu::packetNumber() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return number_;
}
bool NuvotonMcu::erasing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stuck_ || NowMs() < eraseEndMs_;
}
int NuvotonMcu::erases() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return erases_;
}
uint32_t NuvotonMcu::updateStart() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_;
}
uint32_t NuvotonMcu::updateLength() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return length_;
}
size_t NuvotonMcu::updateWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}
std::vector<NuvotonPacket> NuvotonMcu::Packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}
void NuvotonMcu::ClearPackets() {
  std::lock_guard<std::mutex> lock(mutex_);
  packets_.clear();
}
uint64_t NuvotonMcu::transactions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transactions_;
}

void NuvotonMcu::NackAfter(uint64_t transactions, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  nackAt_ = transactions_ + transactions;
  // The window counts from now: after 10 transactions, NackAfter(3, 2) lets three pass and refuses
  // the next two. The room left is compared before adding, so a huge count ends at kForever
  // instead of wrapping.
  nackUntil_ = count == kForever || count > kForever - nackAt_ ? kForever : nackAt_ + count;
}

void NuvotonMcu::BadRepliesAfter(uint64_t packets, ReplyFault fault, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted in packets taken, not transactions, so reads and refused writes do not bring the fault
  // nearer.
  badAt_ = packetCount_ + packets;
  badUntil_ = count == kForever || count > kForever - badAt_ ? kForever : badAt_ + count;
  badFault_ = fault;
}

void NuvotonMcu::NeverReady() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An erase already running sticks at once; otherwise the armed flag makes the next update stick.
  if (NowMs() < eraseEndMs_) stuck_ = true;
  neverReadyArmed_ = true;
}

void NuvotonMcu::PowerLossAfter(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  powerLossBudget_ = bytes;
}

void NuvotonMcu::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A start of kForever with an end of 0 is an empty window. Power is not restored here; that
  // takes PowerOn.
  nackAt_ = badAt_ = powerLossBudget_ = kForever;
  nackUntil_ = badUntil_ = 0;
  stuck_ = neverReadyArmed_ = false;
}

bool NuvotonMcu::powered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return powered_;
}

// The APROM, the logs and the armed faults survive. Since updating_ is cleared, continue packets
// store nothing until a new update, which erases again.
void NuvotonMcu::PowerOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  powered_ = true;
  number_ = 0;
  updating_ = false;
  start_ = length_ = 0;
  written_ = 0;
  eraseEndMs_ = 0;
  stuck_ = false;
  std::fill(reply_.begin(), reply_.end(), 0);
}

std::shared_ptr<NuvotonMcu> AttachNuvotonMcu(HubVendor& hub, NuvotonMcuConfig config, uint8_t address) {
  auto mcu = std::make_shared<NuvotonMcu>(config);
  hub.i2c().Attach(address, mcu);
  return mcu;
}

std::shared_ptr<NuvotonMcu> FindNuvotonMcu(const std::string& chipName, uint8_t address) {
  HubVendor* hub = FindHubVendor(chipName);
  return hub ? std::dynamic_pointer_cast<NuvotonMcu>(hub->i2c().Find(address)) : nullptr;
}

std::vector<uint8_t> BuildNuvotonAprom(const NuvotonApromRecipe& recipe) {
  std::vector<uint8_t> image(recipe.size);
  uint32_t x = recipe.seed * 2654435761u + 0x9E3779B9u;
  for (uint8_t& b : image) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  // Set after the fill, which would overwrite it; an image too short to reach this offset carries
  // no version.
  if (image.size() > kNuvotonVersionAt) image[kNuvotonVersionAt] = recipe.version;
  return image;
}

}  // namespace sim

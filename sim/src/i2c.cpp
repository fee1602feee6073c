/*
 * Simulates an I2C bus whose devices sit in a map keyed by address with the low bit cleared. A
 * transfer looks its device up under the mutex, runs it with the mutex released, then locks again
 * to append the outcome to the log. A read that no device acknowledges yields 0xFF bytes. The
 * memory device has one pointer that reads and writes both move, so a read goes on where the last
 * transfer stopped.
 */
#include "sim/i2c.h"

#include <algorithm>

namespace sim {

namespace {
// Both forms of an address lead to one map entry: 0xA1 and 0xA0 give 0xA0.
uint8_t WriteForm(uint8_t address) { return address & 0xFE; }
}  // namespace

I2cDevice::~I2cDevice() = default;

bool I2cDevice::WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) { return Write(out) && Read(in); }

uint8_t I2cDevice::PingStatus(bool lastAcked) { return lastAcked ? 1 : 3; }

// At least one byte is allocated, because the pointer arithmetic takes the remainder by the memory
// size.
I2cMemoryDevice::I2cMemoryDevice(size_t size, unsigned addressBytes, uint8_t fill)
    : memory_(std::max<size_t>(size, 1), fill), addressBytes_(addressBytes) {}

// With two address bytes, 01 20 AA sets the pointer to 0x120 and stores AA there. Data shorter
// than the address leaves the pointer alone and is stored as content.
bool I2cMemoryDevice::Write(std::span<const uint8_t> data) {
  size_t i = 0;
  if (data.size() >= addressBytes_) {
    size_t pointer = 0;
    for (; i < addressBytes_; ++i) pointer = (pointer << 8) | data[i];
    pointer_ = pointer % memory_.size();
  }
  for (; i < data.size(); ++i) {
    memory_[pointer_] = data[i];
    pointer_ = (pointer_ + 1) % memory_.size();
  }
  return true;
}

bool I2cMemoryDevice::Read(std::span<uint8_t> data) {
  for (auto& b : data) {
    b = memory_[pointer_];
    pointer_ = (pointer_ + 1) % memory_.size();
  }
  return true;
}

void I2cBus::Attach(uint8_t address, std::shared_ptr<I2cDevice> device) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_[WriteForm(address)] = std::move(device);
}

void I2cBus::Detach(uint8_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.erase(WriteForm(address));
}

// The shared pointer keeps a device alive through a running transfer even when Detach removes it
// meanwhile.
std::shared_ptr<I2cDevice> I2cBus::Find(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(WriteForm(address));
  return it == devices_.end() ? nullptr : it->second;
}

bool I2cBus::Probe(uint8_t address) const { return Find(address) != nullptr; }

// The device runs without the bus lock held, so it may itself reach other parts of the machine.
bool I2cBus::Write(uint8_t address, std::span<const uint8_t> data) {
  auto device = Find(address);
  bool acked = device && device->Write(data);
  Record(address, false, data, acked);
  return acked;
}

bool I2cBus::Read(uint8_t address, std::span<uint8_t> data) {
  auto device = Find(address);
  bool acked = device && device->Read(data);
  if (!acked) std::fill(data.begin(), data.end(), 0xFF);
  Record(address, true, data, acked);
  return acked;
}

bool I2cBus::WriteRead(uint8_t address, std::span<const uint8_t> out, std::span<uint8_t> in) {
  auto device = Find(address);
  bool acked = device && device->WriteRead(out, in);
  if (!acked) std::fill(in.begin(), in.end(), 0xFF);
  // Both halves are logged with the joint result, so a failed read also marks its write as not
  // acknowledged.
  Record(address, false, out, acked);
  Record(address, true, in, acked);
  return acked;
}

void I2cBus::Record(uint8_t address, bool read, std::span<const uint8_t> data, bool acked) {
  std::lock_guard<std::mutex> lock(mutex_);
  transfers_.push_back({WriteForm(address), read, std::vector<uint8_t>(data.begin(), data.end()), acked});
}

std::vector<I2cTransfer> I2cBus::Transfers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transfers_;
}

void I2cBus::ClearTransfers() {
  std::lock_guard<std::mutex> lock(mutex_);
  transfers_.clear();
}

}  // namespace sim

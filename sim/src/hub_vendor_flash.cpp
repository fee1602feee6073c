#include <algorithm>

#include "sim/hub_vendor.h"

namespace sim {

HubFlash::HubFlash(size_t size) : bytes_(std::max<size_t>(size, 0x1000), 0xFF) {}

void HubFlash::Load(size_t address, std::span<const uint8_t> data) {
  for (size_t i = 0; i < data.size(); ++i) bytes_[(address + i) % bytes_.size()] = data[i];
}

uint8_t HubFlash::Status(uint64_t nowMs) const { return status_ | (Busy(nowMs) ? kStatusBusy : 0); }

bool HubFlash::Accepts(uint64_t nowMs) {
  if (Busy(nowMs) || (status_ & kStatusProtect)) {
    ++dropped_;
    return false;
  }
  return true;
}

bool HubFlash::Erase(uint8_t opcode, size_t address, uint64_t nowMs) {
  auto unit = eraseOpcodes_.find(opcode);
  if (unit == eraseOpcodes_.end()) {
    ++dropped_;
    return false;
  }
  if (!Accepts(nowMs)) return false;
  size_t size = unit->second ? unit->second : bytes_.size();
  size_t start = (address % bytes_.size()) / size * size;
  std::fill_n(bytes_.begin() + start, std::min(size, bytes_.size() - start), 0xFF);
  uint64_t busy = size == 0x1000    ? times_.sectorErase
                  : size == 0x8000  ? times_.block32Erase
                  : size == 0x10000 ? times_.block64Erase
                                    : times_.chipErase;
  busyUntilMs_ = nowMs + busy;
  return true;
}

bool HubFlash::Program(size_t address, std::span<const uint8_t> data, uint64_t nowMs) {
  if (!Accepts(nowMs)) return false;
  for (size_t i = 0; i < data.size(); ++i) bytes_[(address + i) % bytes_.size()] &= data[i];
  busyUntilMs_ = nowMs + times_.program;
  return true;
}

bool HubFlash::Read(size_t address, std::span<uint8_t> out, uint64_t nowMs) {
  if (Busy(nowMs)) {
    ++dropped_;
    std::fill(out.begin(), out.end(), 0xFF);
    return false;
  }
  for (size_t i = 0; i < out.size(); ++i) out[i] = bytes_[(address + i) % bytes_.size()];
  return true;
}

void HubFlash::ReadRegister(uint8_t opcode, std::span<uint8_t> out, uint64_t nowMs) const {
  std::fill(out.begin(), out.end(), 0xFF);
  if (opcode == 0x05) {
    // The status register repeats for as long as it is clocked.
    std::fill(out.begin(), out.end(), Status(nowMs));
  } else if (opcode == 0x9F) {
    for (size_t i = 0; i < out.size() && i < 3; ++i) out[i] = static_cast<uint8_t>(jedecId_ >> (16 - 8 * i));
  }
}

void HubFlash::Command(uint8_t opcode) {
  commands_.push_back(opcode);
  if (unprotectOpcodes_.count(opcode)) status_ &= ~kStatusProtect;
}

void HubFlash::WriteStatus(uint8_t value, uint64_t nowMs) {
  if (Busy(nowMs)) {
    ++dropped_;
    return;
  }
  status_ = value & kStatusProtect;
}

}  // namespace sim

// An I2C bus behind a hub chip's master: 8-bit addresses (the write form; the read bit is
// ignored) mapped to devices. A missing address NACKs. Chip models behind the hub attach here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "sim/machine.h"

namespace sim {

// One device on the bus, seen as the bus sees it: whole transactions, each ACKed or not.
class SIM_API I2cDevice {
 public:
  virtual ~I2cDevice();
  // A write transaction (address phase already matched). False NACKs it.
  virtual bool Write(std::span<const uint8_t> data) = 0;
  // A read transaction filling `data`. False NACKs it.
  virtual bool Read(std::span<uint8_t> data) = 0;
  // A write followed by a repeated start and a read; by default the two transactions in turn.
  virtual bool WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in);
  // What the hub's ping status (0xB6) answers for this device, given whether its last
  // transaction was acknowledged: by default 1 acknowledged, 3 not. A device that keeps a
  // status of its own (busy, refused) answers it here.
  virtual uint8_t PingStatus(bool lastAcked);
};

// A register-file device: the first `addressBytes` bytes of a write set the register pointer
// (most significant byte first), the rest are stored from there; reads go on from the pointer.
// The pointer wraps at the end of the memory.
class SIM_API I2cMemoryDevice : public I2cDevice {
 public:
  I2cMemoryDevice(size_t size, unsigned addressBytes = 1, uint8_t fill = 0);
  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;
  std::vector<uint8_t>& memory() { return memory_; }
  size_t pointer() const { return pointer_; }

 private:
  std::vector<uint8_t> memory_;
  unsigned addressBytes_;
  size_t pointer_ = 0;
};

// One transaction as it went over the bus.
struct I2cTransfer {
  uint8_t address;            // 8-bit write form
  bool read;                  // false: write
  std::vector<uint8_t> data;  // bytes written, or bytes read (0xFF when NACKed)
  bool acked;
};

class SIM_API I2cBus {
 public:
  void Attach(uint8_t address, std::shared_ptr<I2cDevice> device);
  void Detach(uint8_t address);
  std::shared_ptr<I2cDevice> Find(uint8_t address) const;

  // Each returns false (NACK) when no device answers at the address. A NACKed read leaves
  // the released bus's 0xFF in `data`.
  bool Write(uint8_t address, std::span<const uint8_t> data);
  bool Read(uint8_t address, std::span<uint8_t> data);
  bool WriteRead(uint8_t address, std::span<const uint8_t> out, std::span<uint8_t> in);
  // An address phase alone: does anything answer?
  bool Probe(uint8_t address) const;

  std::vector<I2cTransfer> Transfers() const;
  void ClearTransfers();

 private:
  void Record(uint8_t address, bool read, std::span<const uint8_t> data, bool acked);

  mutable std::mutex mutex_;
  std::map<uint8_t, std::shared_ptr<I2cDevice>> devices_;
  std::vector<I2cTransfer> transfers_;
};

}  // namespace sim

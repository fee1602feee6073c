// A ZQ8372 PD pair as the hub's I2C master reaches it, written for the controller's wire tables:
// it takes the frames {command, parameter, wIndex lo, wIndex hi, data} and answers from two
// banks per slot, a sink-status script, a busy count after a start and a verify answer; it logs
// every frame and can NACK the n-th one. What it decides for itself: a program stream erases
// its bank at its first packet unless `eraseAtFirstPacket` is off, and programming only clears
// bits.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "sim/i2c.h"

namespace pdtest {

struct Frame {
  uint8_t slot, command, parameter;
  uint16_t index;
  bool read;
  size_t length;
};

class WirePd : public sim::I2cDevice {
 public:
  struct Pd {
    std::array<std::vector<uint8_t>, 2> bank{std::vector<uint8_t>(0x10000, 0xFF), std::vector<uint8_t>(0x10000, 0xFF)};
    uint8_t state = 5;               // the state byte of command 13
    std::deque<uint8_t> sinkScript;  // sink statuses, then sinkDefault
    uint8_t sinkDefault = 0x81;
    int busyAfterStart = 0;  // state polls that answer busy after each start
    uint8_t verifyAnswer = 0;
    int corruptReadBacks = 0;  // read sequences (after a verify set-up) with one byte flipped
    int busy = 0;
    bool corrupting = false;
    std::array<size_t, 2> writeAt{}, readAt{};
    bool started = false;
  };

  std::array<Pd, 2> pd;
  uint8_t count = 1, typeCode = 2;
  bool eraseAtFirstPacket = true;
  uint64_t nackAt = 0;  // 1-based frame number from which every frame NACKs; 0 none
  std::vector<Frame> log;
  std::vector<std::pair<uint8_t, unsigned>> erases;  // (slot, bank) of every erase, in order
  int resets = 0;

  bool Write(std::span<const uint8_t> data) override {
    if (data.size() < 4 || Nack()) return false;
    const uint8_t cmd = data[0], param = data[1];
    const uint16_t index = static_cast<uint16_t>(data[2] | (data[3] << 8));
    const auto payload = data.subspan(4);
    log.push_back({slot_, cmd, param, index, false, payload.size()});
    Pd& p = pd[slot_];
    switch (cmd) {
      case 1:
        return payload.empty();
      case 3:
        p.busy = p.busyAfterStart;
        p.started = true;
        p.writeAt = p.readAt = {};
        return payload.empty();
      case 4: {
        if (param > 3) return false;
        const unsigned b = param >= 2 ? 1 : 0;
        if (payload.size() == 8 && (param == 1 || param == 3)) {
          for (uint8_t byte : payload)
            if (byte != 0) return false;
          Erase(b);
          return true;
        }
        if (payload.size() != 64 || p.writeAt[b] + 64 > 0x10000) return false;
        if (p.writeAt[b] == 0 && eraseAtFirstPacket) Erase(b);
        for (size_t i = 0; i < 64; ++i) p.bank[b][p.writeAt[b] + i] &= payload[i];
        p.writeAt[b] = (param & 1) ? p.writeAt[b] + 64 : 0;
        return true;
      }
      case 7:
        ++resets;
        return payload.empty();
      case 9:
        if (param > 1 || !payload.empty()) return false;
        slot_ = param;
        return true;
    }
    return false;
  }

  bool Read(std::span<uint8_t>) override { return false; }

  bool WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) override {
    if (out.size() != 4 || Nack()) return false;
    const uint8_t cmd = out[0], param = out[1];
    log.push_back({slot_, cmd, param, static_cast<uint16_t>(out[2] | (out[3] << 8)), true, in.size()});
    Pd& p = pd[slot_];
    switch (cmd) {
      case 0:
        if (in.size() != 1) return false;
        if (p.busy > 0) {
          --p.busy;
          in[0] = 1;
        } else {
          in[0] = p.started ? 0 : 1;
        }
        return true;
      case 1:
        if (in.size() != 1) return false;
        in[0] = p.sinkScript.empty() ? p.sinkDefault : p.sinkScript.front();
        if (!p.sinkScript.empty()) p.sinkScript.pop_front();
        return true;
      case 5:
        if (in.size() != 1 || (param != 0 && param != 2)) return false;
        in[0] = p.verifyAnswer;
        p.readAt[param / 2] = 0;
        p.corrupting = p.corruptReadBacks > 0;
        if (p.corrupting) --p.corruptReadBacks;
        return true;
      case 6: {
        if (param > 3 || in.empty() || in.size() > 64) return false;
        const unsigned b = param >= 2 ? 1 : 0;
        if (p.readAt[b] + in.size() > 0x10000) return false;
        std::copy_n(p.bank[b].begin() + static_cast<std::ptrdiff_t>(p.readAt[b]), in.size(), in.begin());
        if (p.corrupting && p.readAt[b] == 0x100) in[3] ^= 0x40;
        p.readAt[b] = (param & 1) ? p.readAt[b] + in.size() : 0;
        return true;
      }
      case 10:
        if (in.size() != 2) return false;
        in[0] = count;
        in[1] = typeCode;
        return true;
      case 13:
        if (in.size() != 6) return false;
        for (unsigned s = 0; s < 2; ++s) {
          in[s * 3] = pd[s].bank[0][0x7FD0];
          in[s * 3 + 1] = pd[s].bank[0][0x7FD1];
          in[s * 3 + 2] = pd[s].state;
        }
        return true;
    }
    return false;
  }

  // The frames of one command, in order.
  std::vector<Frame> Of(uint8_t command) const {
    std::vector<Frame> frames;
    for (const Frame& f : log)
      if (f.command == command) frames.push_back(f);
    return frames;
  }
  uint64_t frames() const { return frameCount_; }

  // Power up: a valid bank 0 runs (state 5 with a valid copy in bank 1, else 3), else a valid
  // bank 1 (state 7), else the loader (0). Cursors and the slot selection start over.
  void PowerUp() {
    nackAt = 0;
    slot_ = 0;
    for (Pd& p : pd) {
      const bool valid0 = Valid(p.bank[0]), valid1 = Valid(p.bank[1]);
      p.state = valid0 ? (valid1 ? 5 : 3) : valid1 ? 7 : 0;
      p.busy = 0;
      p.started = false;
      p.writeAt = p.readAt = {};
    }
  }
  // A tag of 32, 48 or 64 KiB and the sum of that many bytes.
  static bool Valid(const std::vector<uint8_t>& bank) {
    const uint8_t* t = bank.data() + 249;
    if ((t[0] != 'D' && t[0] != 'S') || t[1] != 'S' || t[2] != 'P' || t[3] != 'I' || t[6] != 'K') return false;
    const int kib = (t[4] - '0') * 10 + (t[5] - '0');
    if (kib != 32 && kib != 48 && kib != 64) return false;
    const size_t s = static_cast<size_t>(kib) * 1024;
    uint16_t sum = 0;
    for (size_t i = 0; i + 2 < s; ++i) sum = static_cast<uint16_t>(sum + bank[i]);
    return sum == static_cast<uint16_t>((bank[s - 2] << 8) | bank[s - 1]);
  }

 private:
  bool Nack() { return ++frameCount_ >= nackAt && nackAt != 0; }
  void Erase(unsigned b) {
    std::fill(pd[slot_].bank[b].begin(), pd[slot_].bank[b].end(), 0xFF);
    erases.emplace_back(slot_, b);
  }

  uint8_t slot_ = 0;
  uint64_t frameCount_ = 0;
};

}  // namespace pdtest

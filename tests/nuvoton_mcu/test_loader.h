// A NuMicro boot loader behind the hub's relay, written from the wire for the controller's
// tests, whose replies a test may change at will: 0xB6 switches the relay, 0xB4 takes {code, 60 bytes}, 0xB5 hands back
// {u16 sum of code and bytes, 0, u32 number + 1, 56 data bytes}.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "sim/usb.h"

namespace nuvotontest {

using sim::usb::Bytes;

inline constexpr uint16_t kLoaderAddress = 0x60;
inline constexpr size_t kVersionOffset = 0x100;  // the APROM byte the loader answers as version

inline uint32_t U32(const uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

class TestLoader {
 public:
  explicit TestLoader(sim::usb::Chip& chip) {
    using sim::usb::Reply;
    using sim::usb::Request;
    auto& requests = chip.requests();
    requests.OnVendor(0xB6, [this](const Request& q) {
      if (q.setup.bmRequestType != 0x40) return Reply::Stall();
      relayOn = q.setup.wValue == 1;
      return Reply::Ack();
    });
    requests.OnVendor(0xB4, [this](const Request& q) {
      if (!relayOn || q.setup.bmRequestType != 0x40 || q.setup.wIndex != kLoaderAddress || q.data.size() != 60)
        return Reply::Stall();
      Take(q.setup.wValue, q.data);
      return Reply::Ack();
    });
    requests.OnVendor(0xB5, [this](const Request& q) {
      if (!relayOn || q.setup.bmRequestType != 0xC0 || q.setup.wIndex != kLoaderAddress) return Reply::Stall();
      Bytes reply = reply_;
      ++replies;
      if (tamper) tamper(replies, reply);
      return Reply::Ack(reply);
    });
  }

  uint8_t Version() const { return aprom.size() > kVersionOffset ? aprom[kVersionOffset] : 0xFF; }

  bool relayOn = false;
  Bytes aprom;          // what the updates wrote, from address 0
  uint32_t length = 0;  // the size the last start command announced
  int replies = 0;
  // Changes the nth reply (counted from 1) on its way out.
  std::function<void(int n, Bytes& reply)> tamper;

 private:
  void Take(uint16_t code, const Bytes& block) {
    uint32_t sum = code;
    for (uint8_t b : block) sum += b;
    const uint32_t number = U32(block.data()) + 1;
    reply_.assign(64, 0);
    reply_[0] = static_cast<uint8_t>(sum);
    reply_[1] = static_cast<uint8_t>(sum >> 8);
    for (int i = 0; i < 4; ++i) reply_[4 + i] = static_cast<uint8_t>(number >> (8 * i));
    const uint8_t* data = block.data() + 4;
    if (code == 0xA0) {
      length = U32(data + 4);
      aprom.assign(data + 8, data + 8 + std::min<uint32_t>(48, length));
    } else if (code == 0x00) {
      const size_t take = std::min<size_t>(56, length - std::min<size_t>(length, aprom.size()));
      aprom.insert(aprom.end(), data, data + take);
    } else if (code == 0xA6) {
      reply_[8] = Version();
    }
  }

  Bytes reply_ = Bytes(64, 0);
};

}  // namespace nuvotontest

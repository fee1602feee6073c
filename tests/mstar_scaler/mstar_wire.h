// The scaler relay as the hub saw it: each 0x7A/0x7B request as one line of text, so that a
// whole step compares as a list and a difference reads as bytes. The expected lines are
// written here from the protocol, not from the controller's tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/mstar_image.h"
#include "sim/usb.h"

namespace mstartest {

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const Bytes& bytes, size_t limit = 12) {
  std::string text;
  char b[8];
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    std::snprintf(b, sizeof(b), i ? " %02X" : "%02X", bytes[i]);
    text += b;
  }
  if (bytes.size() > limit) text += " ..";
  return text;
}

// A key as the settings write it: 10 hex digits.
inline std::string KeyText(const sim::MStarKey& key) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X", key[0], key[1], key[2], key[3], key[4]);
  return text;
}

// "W1 10 C0 C1 53" a port write on selector 1; "R3 #1" a port read of one byte on selector 3;
// "P 0304 1200 #256" a large page program (wValue, wIndex); "S" a status read; "D+"/"D-" a
// DDC/CI send or fetch.
inline std::string Line(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                        const Bytes& data) {
  char head[48];
  if (request == 0x7B && (value & 0xFF) == 0x04 && length == 256) {
    std::snprintf(head, sizeof(head), "P %04X %04X #%u", value, index, length);
    return head;
  }
  if (request == 0x7A && value == 0x0504) return "S";
  if (request == 0x7B) {
    std::snprintf(head, sizeof(head), "W%X ", value);
    return head + Hex(data, length > 12 ? 5 : 12) + (length > 12 ? " #" + std::to_string(length) : "");
  }
  if (request == 0x7A) {
    std::snprintf(head, sizeof(head), "R%X #%u", value, length);
    return head;
  }
  if (request == 0x7C) return "D+";
  if (request == 0x7F) return "D-";
  std::snprintf(head, sizeof(head), "? %02X %02X %04X %04X #%u", type, request, value, index, length);
  return head;
}

// The relay and DDC/CI requests that reached the hub `chip` since the log was cleared.
inline std::vector<std::string> RelayLines(const std::string& chip, bool withDdcci = false) {
  std::vector<std::string> lines;
  for (const auto& r : sim::usb::Tree::Get().log().transfers) {
    if (r.chip != chip || r.setup.Type() != 2) continue;
    const uint8_t q = r.setup.bRequest;
    if (q != 0x7A && q != 0x7B && (!withDdcci || (q != 0x7C && q != 0x7F))) continue;
    lines.push_back(Line(r.setup.bmRequestType, q, r.setup.wValue, r.setup.wIndex, r.setup.wLength, r.data));
  }
  return lines;
}

// The IN data of the relay reads in order (what the scaler answered).
inline std::vector<Bytes> RelayAnswers(const std::string& chip) {
  std::vector<Bytes> answers;
  for (const auto& r : sim::usb::Tree::Get().log().transfers) {
    if (r.chip == chip && r.setup.Type() == 2 && r.setup.bRequest == 0x7A) answers.push_back(r.data);
  }
  return answers;
}

// Builders of expected lines.
inline std::string W(unsigned selector, const Bytes& data) { return Line(0x40, 0x7B, selector, 0, data.size(), data); }
inline std::string R(unsigned selector, unsigned length) { return Line(0xC0, 0x7A, selector, 0, length, {}); }
inline const char* const S = "S";

inline void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// One byte a request on the serial-debug port.
inline std::vector<std::string> ByteByByte(const Bytes& bytes) {
  std::vector<std::string> lines;
  for (uint8_t b : bytes) lines.push_back(W(1, {b}));
  return lines;
}

// A flash command with a 24-bit address.
inline Bytes At(uint8_t opcode, uint32_t address) {
  return {0x10, opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address)};
}

// Write enable, write status, a ready poll, write enable, the erase, a ready poll; the polls
// answered ready at once.
inline std::vector<std::string> SectorErase(uint32_t address) {
  return {W(0, {0x10, 0x06}), W(0, {0x12}), W(0, {0x10, 0x01, 0x00}), W(0, {0x12}), S,
          W(0, {0x10, 0x06}), W(0, {0x12}), W(0, At(0x20, address)),  W(0, {0x12}), S};
}

// A read of `length` bytes in `chunk` pieces.
inline std::vector<std::string> FlashRead(uint32_t address, uint32_t length, uint32_t chunk) {
  std::vector<std::string> lines = {W(0, At(0x03, address)), W(0, {0x11})};
  for (uint32_t done = 0; done < length; done += chunk) lines.push_back(R(0, chunk));
  lines.push_back(W(0, {0x12}));
  return lines;
}

// A sector program: 16 large requests, or 16 × 5 pieces; a ready poll after each page unless the
// hub paces the writes, then one status read at the end.
inline std::vector<std::string> SectorProgram(uint32_t address, const Bytes& sector, bool large, bool paced) {
  std::vector<std::string> lines;
  for (uint32_t page = 0; page < 16; ++page) {
    const uint32_t at = address + page * 256;
    const auto* p = sector.data() + page * 256;
    if (large) {
      lines.push_back(Line(0x40, 0x7B, static_cast<uint16_t>(((at >> 16) & 0xFF) << 8 | 4),
                           static_cast<uint16_t>((at & 0xFF) << 8 | ((at >> 8) & 0xFF)), 256, {}));
    } else {
      Bytes first = At(0x02, at);
      first.insert(first.end(), p, p + 59);
      lines.push_back(W(0x10, first));
      lines.push_back(W(0x20, Bytes(p + 59, p + 123)));
      lines.push_back(W(0x30, Bytes(p + 123, p + 187)));
      lines.push_back(W(0x40, Bytes(p + 187, p + 251)));
      lines.push_back(W(0xD0, Bytes(p + 251, p + 256)));
    }
    if (!paced) lines.push_back(S);
  }
  if (paced) lines.push_back(S);
  return lines;
}

}  // namespace mstartest

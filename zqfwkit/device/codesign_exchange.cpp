#include "device/codesign_exchange.h"

#include <algorithm>
#include <array>

#include "foundation/utils.h"

namespace zqi {
namespace {

constexpr size_t kFirmwareBytes = 16;
constexpr uint16_t kResponseFlag = 0x8000;
constexpr uint8_t kGenuine = 0x01;

// CRC-16/CCITT-FALSE.
uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
  }
  return crc;
}

class ZqCodesignExchange : public CodesignExchange {
 public:
  CodesignRequest Challenge(const uint8_t* firmwareString, size_t length) override {
    firmware_.fill(0);
    if (firmwareString) std::copy_n(firmwareString, std::min(length, kFirmwareBytes), firmware_.begin());
    challenge_.wValue = static_cast<uint16_t>(RandomInt(0, 0xFFFF));
    challenge_.wIndex = static_cast<uint16_t>(RandomInt(0, 0x7FFF));
    return challenge_;
  }

  CodesignRequest Response(uint8_t challengeAnswer) override {
    std::array<uint8_t, 5 + kFirmwareBytes> message{};
    message[0] = static_cast<uint8_t>(challenge_.wValue);
    message[1] = static_cast<uint8_t>(challenge_.wValue >> 8);
    message[2] = static_cast<uint8_t>(challenge_.wIndex);
    message[3] = static_cast<uint8_t>(challenge_.wIndex >> 8);
    message[4] = challengeAnswer;
    std::copy(firmware_.begin(), firmware_.end(), message.begin() + 5);
    return {Crc16(message.data(), message.size()), static_cast<uint16_t>(kResponseFlag | (challenge_.wValue & 0x7FFF))};
  }

  bool IsGenuine(uint8_t responseAnswer) const override { return responseAnswer == kGenuine; }

 private:
  CodesignRequest challenge_;
  std::array<uint8_t, kFirmwareBytes> firmware_{};
};

}  // namespace

std::unique_ptr<CodesignExchange> MakeCodesignExchange() { return std::make_unique<ZqCodesignExchange>(); }

}  // namespace zqi

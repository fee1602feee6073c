#include "device/codesign_exchange.h"

#include <algorithm>
#include <array>

#include "foundation/crc.h"
#include "foundation/utils.h"

namespace zqi {
namespace {

constexpr size_t kFirmwareBytes = 16;
constexpr uint16_t kResponseFlag = 0x8000;
constexpr uint8_t kGenuine = 0x01;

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
    return {Crc16(message, 0x1021, 0xFFFF), static_cast<uint16_t>(kResponseFlag | (challenge_.wValue & 0x7FFF))};
  }

  bool IsGenuine(uint8_t responseAnswer) const override { return responseAnswer == kGenuine; }

 private:
  CodesignRequest challenge_;
  std::array<uint8_t, kFirmwareBytes> firmware_{};
};

}  // namespace

std::unique_ptr<CodesignExchange> MakeCodesignExchange() { return std::make_unique<ZqCodesignExchange>(); }

}  // namespace zqi

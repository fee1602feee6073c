// The authenticity exchange of code-sign hubs: two IN requests 0x71 whose wValue and wIndex
// carry a challenge and whose 1-byte answers the hub gives. The real hubs' definition belongs
// to their maker; codesign_exchange.md gives the one built here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zqi {

struct CodesignRequest {
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
};

class CodesignExchange {
 public:
  virtual ~CodesignExchange() = default;
  // Starts a session with the hub that reported this firmware string.
  virtual CodesignRequest Challenge(const uint8_t* firmwareString, size_t length) = 0;
  // The second request, from the hub's answer to the first.
  virtual CodesignRequest Response(uint8_t challengeAnswer) = 0;
  // Whether the hub's answer to the second request proves it genuine.
  virtual bool IsGenuine(uint8_t responseAnswer) const = 0;
};

std::unique_ptr<CodesignExchange> MakeCodesignExchange();

}  // namespace zqi

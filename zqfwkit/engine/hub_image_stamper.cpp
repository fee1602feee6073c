// The hub image stamping the SDK object runs before a hub image is written: the hub image
// parser's.
#include "engine/hub_update_lib.h"
#include "hub/hub_fw_parser.h"

namespace zqi {

HubImageStamper BuiltInHubImageStamper() {
  HubFwParser* parser = HubFwParser::GetInstance();
  return {[parser](const std::shared_ptr<IspDeviceInfo>& device, const std::shared_ptr<FwImage>& image,
                   const std::string& serialNumber,
                   bool& serialStep) { return parser->AlterFwContent(device, image, serialNumber, &serialStep); }};
}

}  // namespace zqi

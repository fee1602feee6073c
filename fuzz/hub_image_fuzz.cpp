// libFuzzer target: the hub image parser over arbitrary files, then matching and stamping what
// it accepted. Any crash, sanitizer report, hang or runaway allocation is a finding.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "foundation/debug_print.h"
#include "hub/hub_fw_parser.h"
#include "hub_image_inputs.h"
#include "sim/usb_zq.h"

namespace {

using namespace zqi;

// A hub record as discovery would fill it from the chip's strings.
std::shared_ptr<IspDeviceInfo> MakeDevice(const hubfuzz::DeviceChip& d) {
  auto hub = std::make_shared<ZqHubInfo>();
  hub->deviceDescriptor[4] = 9;
  hub->deviceDescriptor[12] = 0x05;
  hub->deviceDescriptor[13] = 0x01;
  hub->instTarget = INST_TARGET_HUB;
  if (d.chip == sim::hub::ChipId::kZq472x) {
    hub->basic()[0] = 0xFF;
  } else {
    const sim::usb::HubStrings s = sim::usb::HubStringsBuilder(d.number, d.revision).Bonding(d.bonding).Build();
    const sim::usb::Bytes* blocks[] = {&s.basic, &s.dynamic, &s.firmware, &s.vendor, &s.project};
    for (size_t b = 0; b < ZqHubInfo::BLOCK_COUNT; ++b)
      std::memcpy(hub->strings[b], blocks[b]->data(), std::min(blocks[b]->size(), kStringBlockSize));
  }
  return std::make_shared<IspDeviceInfo>(hub);
}

struct Context {
  Context() {
    SetDebugLevel(0);  // failures are the normal answer here; no log lines
    parser = HubFwParser::GetInstance();
    devices.push_back(nullptr);
    for (const hubfuzz::DeviceChip& d : hubfuzz::kDevices) devices.push_back(MakeDevice(d));
  }
  HubFwParser* parser;
  std::vector<std::shared_ptr<IspDeviceInfo>> devices;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context context;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const uint32_t kind = selector & 7;
  const size_t deviceIndex = (selector >> 3) & 0x0F;
  const std::shared_ptr<IspDeviceInfo>& device =
      context.devices[deviceIndex < context.devices.size() ? deviceIndex : 0];

  FwImage file;
  file.data.assign(data + 1, data + size);
  file.size = size - 1;
  file.format = (selector & 0x80) ? FW_FORMAT_ROM : FW_FORMAT_BIN;

  // The helpers read the file as it is.
  std::vector<FwRegionRecord> table;
  GetFwRegionTable(file, table);
  uint32_t tagKind = 0;
  GetFwRegionKind(file, file.size / 2, tagKind);

  std::shared_ptr<FwImage> image;
  if (IsFailure(context.parser->ParseImage(file, kind, device, image))) return 0;
  for (const FwRegion& region : image->regions) context.parser->_CreateHubInfo(*image, region);
  const std::shared_ptr<IspDeviceInfo>& matchWith = device ? device : context.devices[1];
  context.parser->MatchDeivceFw(matchWith, image);
  auto copy = std::make_shared<FwImage>(*image);
  context.parser->AlterFwContent(device, image, std::string());
  context.parser->AlterFwContent(device, copy, (selector & 0x40) ? "SN-0123456789ABCDEF" : "SN");
  return 0;
}

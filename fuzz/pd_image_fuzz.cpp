// libFuzzer target: the ZQ8373 PD image parser over arbitrary files, then matching what it
// accepted against PDs of each kind of code signing. Any crash, sanitizer report, hang or
// runaway allocation is a finding.
#include <cstring>
#include <memory>
#include <vector>

#include "device/isp_device_info.h"
#include "foundation/debug_print.h"
#include "pd/zq8373/pd_fw_parser.h"

namespace {

using namespace zqi;

// A billboard ZQ8373 record: '_' no code signing, 'C' a hidToolCodesign chip, 'B' code signing.
std::shared_ptr<IspDeviceInfo> MakeDevice(char codesign, char runState) {
  auto pd = std::make_shared<ZqPdInfo>();
  pd->deviceDescriptor[4] = 0x11;
  pd->instTarget = INST_TARGET_BILLBOARD;
  std::memcpy(pd->strings[ZqPdInfo::STATIC], "ZQI-PD008373A1", 14);
  const char dynamic[4] = {runState, '6', '0', codesign};
  std::memcpy(pd->strings[ZqPdInfo::DYNAMIC], dynamic, 4);
  return std::make_shared<IspDeviceInfo>(pd);
}

struct Context {
  Context() {
    SetDebugLevel(0);  // failures are the normal answer here; no log lines
    devices = {MakeDevice('_', '1'), MakeDevice('C', '1'), MakeDevice('B', '0'), MakeDevice('C', '0')};
  }
  zq8373::PdFwParser parser;
  std::vector<std::shared_ptr<IspDeviceInfo>> devices;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context context;
  if (size < 2) return 0;
  // Byte 0: kind (bits 0-2), .rom (bit 7), device (bits 3-4); byte 1: the target's slave address.
  const uint8_t selector = data[0];
  const uint32_t kind = selector & 7;
  const auto& device = context.devices[(selector >> 3) & 3];
  FwImage file;
  file.data.assign(data + 2, data + size);
  file.size = size - 2;
  file.format = (selector & 0x80) ? FW_FORMAT_ROM : FW_FORMAT_BIN;

  FwImage image;
  const ResultCode rc = file.format == FW_FORMAT_ROM ? context.parser._ParseRomImage(file, kind, image)
                                                     : context.parser._ParseBinImage(file, kind, image);
  if (IsFailure(rc)) return 0;
  for (const FwRegion& region : image.regions) {
    if (region.offset > image.size || region.size > image.size - region.offset) __builtin_trap();
  }
  const PdInfoEntry target{CHIP_ZQ8373, 0, data[1], static_cast<uint8_t>(selector >> 5 & 1), 2, 0};
  context.parser.MatchDeivceFw(device, image, target);
  return 0;
}

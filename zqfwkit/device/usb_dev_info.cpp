#include "device/usb_dev_info.h"

#include <cfgmgr32.h>
#include <setupapi.h>
#include <windows.h>

#include <charconv>
#include <cstring>

#include "foundation/debug_print.h"
#include "foundation/utils.h"

namespace zqi {

namespace {

constexpr int kPortBytes = 8;

bool ReadAddress(DEVINST node, DWORD& address) {
  ULONG length = sizeof(address);
  return CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_ADDRESS, nullptr, &address, &length, 0) == CR_SUCCESS;
}

// The host controller's number from its driver key in the USB set-up class; false when the key
// does not have that form or the number does not fit one byte of the chain.
bool ReadHostControllerNumber(DEVINST controller, uint32_t& number) {
  static constexpr char kPrefix[] = "{36fc9e60-c465-11cf-8056-444553540000}\\";
  char driver[256] = {};
  ULONG length = sizeof(driver) - 1;
  if (CM_Get_DevNode_Registry_PropertyA(controller, CM_DRP_DRIVER, nullptr, driver, &length, 0) != CR_SUCCESS) {
    return false;
  }
  const size_t prefixLength = sizeof(kPrefix) - 1;
  if (std::strncmp(driver, kPrefix, prefixLength) != 0) return false;
  const char* digits = driver + prefixLength;
  auto [end, error] = std::from_chars(digits, digits + std::strlen(digits), number);
  return error == std::errc() && end != digits && number < 0xFF;
}

}  // namespace

uint32_t PortNumberOf(uint64_t portLocation) {
  for (int i = 0; i < 7; ++i) {
    uint32_t port = static_cast<uint32_t>((portLocation >> (8 * i)) & 0xFF);
    if (port != 0) return port;
  }
  return 0;
}

void UsbDevInfo::SetPortLocation(uint64_t location) { SetPortLocation(location, 0); }

void UsbDevInfo::SetPortLocation(uint64_t location, uint32_t ownPort) {
  portLocation = location;
  portNumber = ownPort != 0 ? ownPort : PortNumberOf(location);
}

uint64_t GetPortLocation(const _SP_DEVINFO_DATA* device, uint32_t* ownPort) {
  DWORD address = 0;
  if (ownPort) *ownPort = 0;
  if (device == nullptr || !ReadAddress(device->DevInst, address)) return 0;
  if (ownPort) *ownPort = address & 0xFF;
  // Built with the device's own port in the lowest byte, reversed at the end.
  uint64_t value = address & 0xFF;
  int bytes = 1;
  auto push = [&](uint32_t byte) {
    if (bytes == kPortBytes) return;
    value = (byte & 0xFF) + (value << 8);
    ++bytes;
  };
  DEVINST node = device->DevInst;
  DEVINST parent = 0;
  while (CM_Get_Parent(&parent, node, 0) == CR_SUCCESS) {
    node = parent;
    if (!ReadAddress(node, address)) break;
    if (address == 0) {  // the root hub: its parent is the host controller
      DEVINST controller = 0;
      uint32_t number = 0;
      if (CM_Get_Parent(&controller, node, 0) == CR_SUCCESS && ReadHostControllerNumber(controller, number)) {
        push(number + 1);
      }
      break;
    }
    push(address);
  }
  ReverseBytes(reinterpret_cast<uint8_t*>(&value), sizeof(value));
  return value;
}

ZqHubInfo::ZqHubInfo() { DebugPrint(0x20000, "%p:%s\n", static_cast<void*>(this), "zqi::ZqHubInfo::ZqHubInfo"); }

ZqHubInfo::~ZqHubInfo() {
  DebugPrint(0x20000, "%p:%s port:%016llx\n", static_cast<void*>(this), "zqi::ZqHubInfo::~ZqHubInfo",
             static_cast<unsigned long long>(portLocation));
}

ZqPdInfo::ZqPdInfo() { DebugPrint(0x20000, "%p:%s\n", static_cast<void*>(this), "zqi::ZqPdInfo::ZqPdInfo"); }

ZqPdInfo::~ZqPdInfo() { DebugPrint(0x20000, "%p:%s\n", static_cast<void*>(this), "zqi::ZqPdInfo::~ZqPdInfo"); }

}  // namespace zqi

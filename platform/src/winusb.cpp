// WinUSB on a device whose function driver it is: descriptors and control transfers.
#include <winusb.h>

#include <cstring>
#include <map>
#include <mutex>

#include "devices.h"

namespace {

using winsim::Fail;

struct Interface {
  std::shared_ptr<winsim::DeviceFile> file;
};

std::mutex g_interfacesMutex;
std::map<WINUSB_INTERFACE_HANDLE, std::unique_ptr<Interface>> g_interfaces;

// The device behind an interface handle; null with the last error set.
sim::usb::UsbDevice* Device(WINUSB_INTERFACE_HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_interfacesMutex);
  auto it = g_interfaces.find(handle);
  if (it == g_interfaces.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!it->second->file->Alive()) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return nullptr;
  }
  return static_cast<sim::usb::UsbDevice*>(it->second->file->node);
}

// One control transfer; IN data lands in `buffer`.
BOOL Control(WINUSB_INTERFACE_HANDLE handle, const sim::usb::Setup& setup, PUCHAR buffer, PULONG transferred) {
  sim::usb::UsbDevice* device = Device(handle);
  if (!device) return FALSE;
  if (setup.wLength && !buffer) return Fail(ERROR_INVALID_PARAMETER);
  sim::usb::Bytes out;
  if (!setup.In()) out.assign(buffer, buffer + setup.wLength);
  sim::usb::TransferResult r = sim::usb::Tree::Get().Transfer(sim::usb::Transport::WinUsb, *device, setup, out);
  if (transferred) *transferred = 0;
  if (r.error) return Fail(r.error);
  if (setup.In() && !r.data.empty()) memcpy(buffer, r.data.data(), r.data.size());
  if (transferred) *transferred = setup.In() ? static_cast<ULONG>(r.data.size()) : setup.wLength;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

extern "C" {

BOOL WINAPI WinUsb_Initialize(HANDLE deviceHandle, PWINUSB_INTERFACE_HANDLE interfaceHandle) {
  auto file = winsim::LookupHandleAs<winsim::DeviceFile>(deviceHandle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!interfaceHandle) return Fail(ERROR_NOACCESS);
  if (!file->Alive()) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  auto* device = dynamic_cast<sim::usb::UsbDevice*>(file->node);
  // Only a device that WinUSB drives answers its requests.
  if (!device || device->driver != sim::usb::Driver::WinUsb) return Fail(ERROR_INVALID_FUNCTION);
  auto item = std::make_unique<Interface>(Interface{file});
  auto key = static_cast<WINUSB_INTERFACE_HANDLE>(item.get());
  std::lock_guard<std::mutex> lock(g_interfacesMutex);
  g_interfaces[key] = std::move(item);
  *interfaceHandle = key;
  return TRUE;
}

BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_interfacesMutex);
  if (!g_interfaces.erase(handle)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

BOOL WINAPI WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE handle, UCHAR type, UCHAR index, USHORT languageId,
                                 PUCHAR buffer, ULONG length, PULONG transferred) {
  sim::usb::Setup setup{0x80, 0x06, static_cast<uint16_t>(type << 8 | index), languageId,
                        static_cast<uint16_t>(std::min<ULONG>(length, 0xFFFF))};
  return Control(handle, setup, buffer, transferred);
}

BOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE handle, WINUSB_SETUP_PACKET packet, PUCHAR buffer,
                                   ULONG length, PULONG transferred, LPOVERLAPPED overlapped) {
  if (packet.Length > length) return Fail(ERROR_INVALID_PARAMETER);
  sim::usb::Setup setup{packet.RequestType, packet.Request, packet.Value, packet.Index, packet.Length};
  ULONG done = 0;
  BOOL ok = Control(handle, setup, buffer, &done);
  if (transferred) *transferred = done;
  if (overlapped) {  // completed before the call returns
    overlapped->Internal = ok ? 0 : GetLastError();
    overlapped->InternalHigh = done;
  }
  return ok;
}

}  // extern "C"

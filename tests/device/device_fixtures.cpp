#include "device_fixtures.h"

#include <setupapi.h>
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "sim/machine.h"
#include "test_support.h"

namespace devicetest {

using namespace sim::usb;

namespace {
std::filesystem::path g_moduleFolder;
}

void PlaceModulesIn(const std::filesystem::path& folder) {
  g_moduleFolder = folder;
  testsupport::PlaceModulesIn(folder);
}

HostController& FreshMachine() {
  sim::Machine::Reset();
  if (!g_moduleFolder.empty()) testsupport::PlaceModulesIn(g_moduleFolder);
  HostControllerOptions options;
  options.driverKeyIndex = 0;
  return Tree::Get().AddHostController(options);
}

uint64_t PortLocationOf(const UsbDevice& device) {
  const GUID& cls = device.isHub() ? GUID_DEVINTERFACE_USB_HUB : GUID_DEVINTERFACE_USB_DEVICE;
  HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) throw std::runtime_error("no device set");
  uint64_t location = 0;
  bool found = false;
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof(interfaceData);
  for (DWORD i = 0; !found && SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &interfaceData); ++i) {
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    std::vector<char> buffer(1024);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    detail->cbSize = sizeof(*detail);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, static_cast<DWORD>(buffer.size()), nullptr,
                                          &info)) {
      continue;
    }
    char id[256] = {};
    if (SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof(id), nullptr) && device.instanceId() == id) {
      location = zqi::GetPortLocation(&info);
      found = true;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  if (!found) throw std::runtime_error("device not listed: " + device.instanceId());
  return location;
}

namespace {

// Low byte of each UTF-16 unit, as discovery narrows a string descriptor.
void Narrow(const UsbDevice& face, uint8_t index, uint8_t* target, size_t size) {
  std::memset(target, 0, size);
  if (index == 0) return;
  const auto descriptor = face.StringDescriptor(index);
  if (!descriptor || descriptor->size() < 2) return;
  for (size_t i = 2, n = 0; i + 1 < descriptor->size() && n < size; i += 2, ++n) target[n] = (*descriptor)[i];
}

template <class Record>
void FillCommon(Record& record, const UsbDevice& face) {
  const Bytes descriptor = face.descriptor.Encode();
  std::memcpy(record.deviceDescriptor, descriptor.data(), zqi::kDeviceDescriptorSize);
  record.instanceId = face.instanceId();
  record.SetPortLocation(PortLocationOf(face));
  Narrow(face, record.ManufacturerIndex(), reinterpret_cast<uint8_t*>(record.manufacturer), zqi::kUsbStringSize);
  Narrow(face, record.ProductIndex(), reinterpret_cast<uint8_t*>(record.product), zqi::kUsbStringSize);
  Narrow(face, record.SerialNumberIndex(), reinterpret_cast<uint8_t*>(record.serialNumber), zqi::kUsbStringSize);
}

}  // namespace

std::shared_ptr<zqi::ZqHubInfo> ReadHubRecord(const UsbDevice& face) {
  auto hub = std::make_shared<zqi::ZqHubInfo>();
  FillCommon(*hub, face);
  hub->instTarget = zqi::INST_TARGET_HUB;
  const bool usb3 = hub->IsSuperSpeed();
  Narrow(face, usb3 ? 0x84 : 0x81, hub->basic(), zqi::kStringBlockSize);
  Narrow(face, usb3 ? 0x85 : 0x82, hub->dynamic(), zqi::kStringBlockSize);
  Narrow(face, 0x83, hub->firmware(), zqi::kStringBlockSize);
  if (hub->basic()[0] >= '3') Narrow(face, 0x86, hub->vendor(), zqi::kStringBlockSize);
  if (hub->basic()[0] >= '8') Narrow(face, 0x8A, hub->project(), zqi::kStringBlockSize);
  return hub;
}

std::shared_ptr<zqi::ZqPdInfo> ReadPdRecord(const UsbDevice& face) {
  auto pd = std::make_shared<zqi::ZqPdInfo>();
  FillCommon(*pd, face);
  pd->instTarget = zqi::INST_TARGET_BILLBOARD;
  for (uint8_t block = 0; block < zqi::ZqPdInfo::BLOCK_COUNT; ++block) {
    Narrow(face, static_cast<uint8_t>(0x81 + block), pd->strings[block], zqi::kStringBlockSize);
  }
  return pd;
}

std::shared_ptr<zqi::IspDeviceInfo> HubDevice(const HubStrings& strings, uint16_t bcdDevice, uint8_t port) {
  FreshMachine();
  Tree& tree = Tree::Get();
  ZqHubOptions options;
  options.name = "hub" + std::to_string(port);
  options.strings = strings;
  options.bcdDevice = bcdDevice;
  options.pid3 = 0;
  ZqHubChip& chip = AddZqHub(tree, Port{&tree.HostControllers().front()->rootHub(), port}, options);
  return std::make_shared<zqi::IspDeviceInfo>(ReadHubRecord(chip.usb2()));
}

}  // namespace devicetest

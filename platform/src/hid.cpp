// The HID class driver on an opened HID collection: attributes, capabilities, feature reports.
#include <hidsdi.h>

#include <cstring>
#include <map>
#include <mutex>

#include "devices.h"

namespace {

using sim::usb::HidCollection;
using winsim::Fail;

// What a preparsed-data pointer stands for.
struct Preparsed {
  sim::usb::HidCaps caps;
};

std::mutex g_preparsedMutex;
std::map<PHIDP_PREPARSED_DATA, std::unique_ptr<Preparsed>> g_preparsed;

// The collection behind a handle; null with the last error set.
HidCollection* Collection(HANDLE handle) {
  auto file = winsim::LookupHandleAs<winsim::DeviceFile>(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* hid = dynamic_cast<HidCollection*>(file->node);
  if (!hid) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  if (!file->Alive()) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return nullptr;
  }
  return hid;
}

// A feature report as long as the collection's; the caller's buffer must hold it.
HidCollection* FeatureCall(HANDLE handle, PVOID buffer, ULONG length) {
  HidCollection* hid = Collection(handle);
  if (!hid) return nullptr;
  if (!buffer || hid->caps().featureLength == 0 || length < hid->caps().featureLength) {
    SetLastError(hid->caps().featureLength == 0 ? ERROR_INVALID_FUNCTION : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return hid;
}

}  // namespace

extern "C" {

void WINAPI HidD_GetHidGuid(LPGUID guid) {
  if (guid) *guid = winsim::GuidFromText(sim::usb::guid::kHidInterface);
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes) {
  HidCollection* hid = Collection(handle);
  if (!hid) return FALSE;
  if (!attributes) return Fail(ERROR_NOACCESS);
  const sim::usb::DeviceDescriptor& d = hid->function().descriptor;
  attributes->Size = sizeof(HIDD_ATTRIBUTES);
  attributes->VendorID = d.idVendor;
  attributes->ProductID = d.idProduct;
  attributes->VersionNumber = d.bcdDevice;
  return TRUE;
}

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE handle, PHIDP_PREPARSED_DATA* data) {
  HidCollection* hid = Collection(handle);
  if (!hid) return FALSE;
  if (!data) return Fail(ERROR_NOACCESS);
  auto parsed = std::make_unique<Preparsed>(Preparsed{hid->caps()});
  auto key = reinterpret_cast<PHIDP_PREPARSED_DATA>(parsed.get());
  std::lock_guard<std::mutex> lock(g_preparsedMutex);
  g_preparsed[key] = std::move(parsed);
  *data = key;
  return TRUE;
}

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
  std::lock_guard<std::mutex> lock(g_preparsedMutex);
  if (!g_preparsed.erase(data)) return Fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
  std::lock_guard<std::mutex> lock(g_preparsedMutex);
  auto it = g_preparsed.find(data);
  if (it == g_preparsed.end() || !caps) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  const sim::usb::HidCaps& c = it->second->caps;
  memset(caps, 0, sizeof *caps);
  caps->UsagePage = c.usagePage;
  caps->Usage = c.usage;
  caps->InputReportByteLength = c.inputLength;
  caps->OutputReportByteLength = c.outputLength;
  caps->FeatureReportByteLength = c.featureLength;
  caps->NumberLinkCollectionNodes = 1;
  caps->NumberInputValueCaps = c.inputLength ? 1 : 0;
  caps->NumberOutputValueCaps = c.outputLength ? 1 : 0;
  caps->NumberFeatureValueCaps = c.featureLength ? 1 : 0;
  return HIDP_STATUS_SUCCESS;
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE handle, PVOID buffer, ULONG length) {
  HidCollection* hid = FeatureCall(handle, buffer, length);
  if (!hid) return FALSE;
  auto* bytes = static_cast<uint8_t*>(buffer);
  sim::usb::Bytes report(bytes, bytes + hid->caps().featureLength);
  if (DWORD error = sim::usb::Tree::Get().HidSetFeature(*hid, report)) return Fail(error);
  return TRUE;
}

BOOLEAN WINAPI HidD_GetFeature(HANDLE handle, PVOID buffer, ULONG length) {
  HidCollection* hid = FeatureCall(handle, buffer, length);
  if (!hid) return FALSE;
  auto* bytes = static_cast<uint8_t*>(buffer);
  sim::usb::Bytes report(bytes, bytes + hid->caps().featureLength);
  if (DWORD error = sim::usb::Tree::Get().HidGetFeature(*hid, report)) return Fail(error);
  memcpy(bytes, report.data(), report.size());
  return TRUE;
}

}  // extern "C"

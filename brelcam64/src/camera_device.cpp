#include "camera_device.h"

#include <algorithm>

namespace brelcam {
namespace {

// The property sets the camera's extension units answer for, XU1 to XU6.
constexpr std::array<GUID, kXuCount> kUnitSets = {{
    {0x23E49ED0, 0x1178, 0x4F31, {0xAE, 0x52, 0xD2, 0xFB, 0x8A, 0x8D, 0x3B, 0x48}},
    {0x2C49D16A, 0x32B8, 0x4485, {0x3E, 0xA8, 0x64, 0x3A, 0x15, 0x23, 0x62, 0xF2}},
    {0x3C94E6DF, 0x11E5, 0x1C4D, {0x80, 0xA5, 0xDF, 0x68, 0x7A, 0x3E, 0xEC, 0x0B}},
    {0x5E4AF06E, 0x59D9, 0x4DF9, {0x90, 0x48, 0x44, 0x64, 0xA6, 0x55, 0xAF, 0xCE}},
    {0xA93066E1, 0x692E, 0x7C80, {0xC4, 0xF2, 0x93, 0x4E, 0x9D, 0x8B, 0xDA, 0xB3}},
    {0x1C9001C3, 0x6986, 0x4196, {0xAB, 0x1C, 0xF2, 0xE3, 0x9E, 0x48, 0x8D, 0xC7}},
}};

// The camera's USB ids as they appear in its device path.
constexpr std::string_view kBuiltInIds = "vid_2f64&pid_7c9e";

// Beyond this many other video-input devices the search gives up.
constexpr int kMaxOtherDevices = 10;

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

#ifdef CP_THREAD_ACP
std::string ToThreadCodePage(const WCHAR* text, int length) {
  if (length <= 0) return {};
  int size = WideCharToMultiByte(CP_THREAD_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<size_t>(size), '\0');
  size = WideCharToMultiByte(CP_THREAD_ACP, 0, text, length, narrow.data(), size, nullptr, nullptr);
  narrow.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return narrow;
}
#else
// Without the code-page API the thread's code page is UTF-8; unpaired surrogates become '?'.
std::string ToThreadCodePage(const WCHAR* text, int length) {
  std::string narrow;
  for (int i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = '?';
    }
    if (c < 0x80) {
      narrow += static_cast<char>(c);
    } else if (c < 0x800) {
      narrow += static_cast<char>(0xC0 | (c >> 6));
      narrow += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      narrow += static_cast<char>(0xE0 | (c >> 12));
      narrow += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      narrow += static_cast<char>(0xF0 | (c >> 18));
      narrow += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      narrow += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return narrow;
}
#endif

std::string ReadDevicePath(IPropertyBag* bag) {
  VARIANT value;
  VariantInit(&value);
  std::string path;
  if (SUCCEEDED(bag->Read(OLESTR("DevicePath"), &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal) {
    path = ToThreadCodePage(value.bstrVal, static_cast<int>(SysStringLen(value.bstrVal)));
  }
  VariantClear(&value);
  return path;
}

bool Matches(const std::string& devicePath, const char* wanted) {
  if (devicePath.empty()) return false;
  if (wanted) return SamePath(devicePath, wanted);
  return devicePath.find(kBuiltInIds) != std::string::npos;
}

bool Accepted(const CameraDevice& camera) {
  return camera.HasUnit(kXu1) || camera.HasUnit(kXu3) || camera.HasUnit(kXu6);
}

}  // namespace

// std::equal, not std::ranges::equal: the latter is an inline object, exported as a unique
// symbol, and such a symbol keeps the library from ever being unloaded.
bool SamePath(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

CameraDevice::CameraDevice() { nodeIds_.fill(0xFF); }

CameraDevice::~CameraDevice() { Close(); }

HRESULT CameraDevice::Attach(IBaseFilter* filter, const std::string& devicePath) {
  if (opened_) return E_FAIL;
  // A camera attached without its vendor unit still holds its filter and nodes.
  Close();
  filter_ = ComRef<IBaseFilter>(filter);
  path_ = devicePath;

  ComRef<IKsTopologyInfo> topology;
  HRESULT hr = filter->QueryInterface(IID_IKsTopologyInfo, topology.PutVoid());
  if (FAILED(hr)) return hr;
  if (!topology) return E_POINTER;
  DWORD count = 0;
  hr = topology->get_NumNodes(&count);
  if (FAILED(hr)) return hr;
  if (count == 0) return E_FAIL;

  nodeIds_.fill(0xFF);
  for (DWORD i = 0; i < count; ++i) {
    GUID type{};
    if (FAILED(topology->get_NodeType(i, &type)) || type != KSNODETYPE_DEV_SPECIFIC) continue;
    // Released after probing; a unit that claims the node keeps its own reference.
    ComRef<IKsControl> scratch;
    if (FAILED(topology->CreateNodeInstance(i, IID_IKsControl, scratch.PutVoid())) || !scratch) continue;
    ProbeNode(i, scratch.Get());
  }
  opened_ = HasUnit(kXu6);
  return S_OK;
}

void CameraDevice::ProbeNode(ULONG nodeId, IKsControl* control) {
  for (int unit = kXu1; unit < kXuCount; ++unit) {
    KSP_NODE probe{};
    probe.Property.Set = kUnitSets[unit];
    probe.Property.Id = 0;
    probe.Property.Flags = KSPROPERTY_TYPE_SETSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
    probe.NodeId = nodeId;
    probe.Reserved = 0;
    ULONG returned = 0;
    if (control->KsProperty(reinterpret_cast<PKSPROPERTY>(&probe), sizeof(probe), nullptr, 0, &returned) != S_OK) {
      continue;
    }
    // A later node answering for the same unit replaces the earlier one.
    units_[unit] = std::make_unique<XuNode>(nodeId, control, kUnitSets[unit]);
    nodeIds_[unit] = static_cast<BYTE>(nodeId);
    return;
  }
}

void CameraDevice::Close() {
  for (auto& unit : units_) unit.reset();
  filter_.Reset();
  opened_ = false;
  nodeIds_.fill(0xFF);
}

CameraDevice& Camera() {
  static CameraDevice camera;
  return camera;
}

int OpenCamera(const char* path) {
  ComRef<ICreateDevEnum> devices;
  CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum, devices.PutVoid());
  // Without COM there is nothing to look at; the exports decide by what is attached.
  if (!devices) return kDone;
  CameraDevice& camera = Camera();
  ComRef<IEnumMoniker> monikers;
  devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0);
  if (!monikers) {
    // No video-input device at all: whatever was attached is gone.
    camera.Close();
    return kUnavailable;
  }

  monikers->Reset();
  int others = 0;
  for (;;) {
    ComRef<IMoniker> moniker;
    if (monikers->Next(1, moniker.Put(), nullptr) != S_OK || !moniker) break;
    ComRef<IPropertyBag> bag;
    ComRef<IBaseFilter> filter;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) || !bag) continue;
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid())) || !filter) continue;

    const std::string devicePath = ReadDevicePath(bag.Get());
    if (!Matches(devicePath, path)) {
      if (++others > kMaxOtherDevices) break;
      continue;
    }
    camera.Close();
    camera.Attach(filter.Get(), devicePath);
    if (Accepted(camera)) return kDone;
    // A camera without any of the units this library drives is passed over.
    camera.Close();
  }

  // The named camera is gone.
  if (path && camera.opened() && SamePath(camera.path(), path)) camera.Close();
  return kUnavailable;
}

}  // namespace brelcam

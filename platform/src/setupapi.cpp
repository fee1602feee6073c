// Device information sets over the simulated tree: a snapshot of devices and their interfaces
// taken when the set is made, with the size protocols and error codes of the set-up API.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "devices.h"

namespace {

using sim::usb::Node;
using sim::usb::Tree;
using winsim::Fail;

struct Element {
  uint32_t devinst;
  std::string instanceId;
  GUID setupClass;
  std::vector<size_t> interfaces;  // indexes into interfaces
};

struct Interface {
  size_t element;  // index into elements
  std::string interfaceClass;
  std::string path;
};

struct InfoSet {
  std::vector<Element> elements;
  std::vector<Interface> interfaces;
  std::unordered_map<uint32_t, size_t> elementOf;                // devinst -> element
  std::map<std::string, std::vector<size_t>> interfacesOfClass;  // in the order they were added
};

std::mutex g_setsMutex;
std::map<HDEVINFO, std::unique_ptr<InfoSet>> g_sets;

// An injected failure of the call for this node: the last error is set and true returned.
bool Injected(const char* call, const Node* node, std::string_view target = {}) {
  if (auto error = Tree::Get().CallFault(call, node, target)) {
    SetLastError(*error);
    return true;
  }
  return false;
}

InfoSet* FindSet(HDEVINFO set) {
  auto it = g_sets.find(set);
  return it == g_sets.end() ? nullptr : it->second.get();
}

size_t AddElement(InfoSet& set, const Node& node) {
  uint32_t devinst = Tree::Get().DevInst(&node);
  auto [it, fresh] = set.elementOf.try_emplace(devinst, set.elements.size());
  if (fresh) set.elements.push_back(Element{devinst, node.instanceId(), winsim::GuidFromText(node.setupClass), {}});
  return it->second;
}

size_t AddInterface(InfoSet& set, size_t element, const std::string& interfaceClass, const Node& node) {
  for (size_t i : set.elements[element].interfaces)
    if (set.interfaces[i].interfaceClass == interfaceClass) return i;
  size_t i = set.interfaces.size();
  set.interfaces.push_back(Interface{element, interfaceClass, node.InterfacePath(interfaceClass)});
  set.elements[element].interfaces.push_back(i);
  set.interfacesOfClass[interfaceClass].push_back(i);
  return i;
}

// Instance ids and enumerators are ASCII.
bool EqualNoCase(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

bool MatchesEnumerator(const Node& node, PCSTR enumerator) {
  if (!enumerator || !*enumerator) return true;
  std::string_view id = node.instanceId();
  return EqualNoCase(id, enumerator) || EqualNoCase(id.substr(0, id.find('\\')), enumerator);
}

// The element a caller's SP_DEVINFO_DATA names, or null (with the last error set).
const Element* ElementOf(const InfoSet& set, PSP_DEVINFO_DATA data, size_t* index = nullptr) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  size_t i = data->Reserved - 1;
  if (data->Reserved == 0 || i >= set.elements.size() || set.elements[i].devinst != data->DevInst) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (index) *index = i;
  return &set.elements[i];
}

void FillDevInfo(const InfoSet& set, size_t element, PSP_DEVINFO_DATA data) {
  const Element& e = set.elements[element];
  data->ClassGuid = e.setupClass;
  data->DevInst = e.devinst;
  data->Reserved = element + 1;
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND, DWORD flags) {
  if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string wanted = classGuid ? winsim::GuidText(*classGuid) : std::string();
  if (Injected("SetupDiGetClassDevsA", nullptr, wanted)) return INVALID_HANDLE_VALUE;
  auto set = std::make_unique<InfoSet>();
  // An enumerator with a backslash can only be one device's instance id.
  bool oneDevice = enumerator && strchr(enumerator, '\\');
  for (Node* node : oneDevice ? Tree::Get().FindAllByInstanceId(enumerator) : Tree::Get().Nodes()) {
    if ((flags & DIGCF_PRESENT) && !node->present()) continue;
    if (!MatchesEnumerator(*node, enumerator)) continue;
    if (flags & DIGCF_DEVICEINTERFACE) {
      for (const std::string& cls : node->interfaceClasses)
        if ((flags & DIGCF_ALLCLASSES) || cls == wanted) AddInterface(*set, AddElement(*set, *node), cls, *node);
    } else if ((flags & DIGCF_ALLCLASSES) || node->setupClass == wanted) {
      AddElement(*set, *node);
    }
  }
  std::lock_guard<std::mutex> lock(g_setsMutex);
  HDEVINFO handle = set.get();
  g_sets[handle] = std::move(set);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  std::lock_guard<std::mutex> lock(g_setsMutex);
  if (!g_sets.erase(set)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA data) {
  std::lock_guard<std::mutex> lock(g_setsMutex);
  InfoSet* set = FindSet(handle);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  if (data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (index >= set->elements.size()) return Fail(ERROR_NO_MORE_ITEMS);
  if (Injected("SetupDiEnumDeviceInfo", Tree::Get().FindNode(set->elements[index].devinst))) return FALSE;
  FillDevInfo(*set, index, data);
  return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA devInfo, const GUID* interfaceClass,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
  std::lock_guard<std::mutex> lock(g_setsMutex);
  InfoSet* set = FindSet(handle);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!interfaceClass || !data) return Fail(ERROR_INVALID_PARAMETER);
  if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  std::string wanted = winsim::GuidText(*interfaceClass);
  size_t chosenIndex = 0;
  if (devInfo) {
    // One device's interfaces, also of a device the set holds without them.
    size_t element = 0;
    if (!ElementOf(*set, devInfo, &element)) return FALSE;
    Node* node = Tree::Get().FindNode(set->elements[element].devinst);
    if (!node || !std::count(node->interfaceClasses.begin(), node->interfaceClasses.end(), wanted))
      return Fail(ERROR_NO_MORE_ITEMS);
    chosenIndex = AddInterface(*set, element, wanted, *node);
    if (index != 0) return Fail(ERROR_NO_MORE_ITEMS);
  } else {
    auto it = set->interfacesOfClass.find(wanted);
    if (it == set->interfacesOfClass.end() || index >= it->second.size()) return Fail(ERROR_NO_MORE_ITEMS);
    chosenIndex = it->second[index];
  }
  const Interface& chosen = set->interfaces[chosenIndex];
  Node* node = Tree::Get().FindNode(set->elements[chosen.element].devinst);
  if (Injected("SetupDiEnumDeviceInterfaces", node, chosen.path)) return FALSE;
  data->InterfaceClassGuid = *interfaceClass;
  data->Flags = node && node->present() ? SPINT_ACTIVE : 0;
  data->Reserved = chosenIndex + 1;
  return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD requiredSize,
                                             PSP_DEVINFO_DATA devInfo) {
  std::lock_guard<std::mutex> lock(g_setsMutex);
  InfoSet* set = FindSet(handle);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!interfaceData || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || interfaceData->Reserved == 0 ||
      interfaceData->Reserved > set->interfaces.size())
    return Fail(ERROR_INVALID_PARAMETER);
  const Interface& item = set->interfaces[interfaceData->Reserved - 1];
  if (Injected("SetupDiGetDeviceInterfaceDetailA", Tree::Get().FindNode(set->elements[item.element].devinst),
               item.path))
    return FALSE;
  DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + item.path.size() + 1);
  if (requiredSize) *requiredSize = needed;
  if (devInfo) {
    if (devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    FillDevInfo(*set, item.element, devInfo);
  }
  if (!detail) return Fail(size ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
    return Fail(ERROR_INVALID_USER_BUFFER);
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(detail->DevicePath, item.path.c_str(), item.path.size() + 1);
  return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO handle, PSP_DEVINFO_DATA devInfo, PSTR buffer, DWORD size,
                                        PDWORD requiredSize) {
  std::lock_guard<std::mutex> lock(g_setsMutex);
  InfoSet* set = FindSet(handle);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  const Element* element = ElementOf(*set, devInfo);
  if (!element) return FALSE;
  if (Injected("SetupDiGetDeviceInstanceIdA", Tree::Get().FindNode(element->devinst), element->instanceId))
    return FALSE;
  DWORD needed = static_cast<DWORD>(element->instanceId.size() + 1);
  if (requiredSize) *requiredSize = needed;
  if (!buffer && size) return Fail(ERROR_INVALID_USER_BUFFER);
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(buffer, element->instanceId.c_str(), needed);
  return TRUE;
}

BOOL WINAPI SetupDiOpenDeviceInfoA(HDEVINFO handle, PCSTR instanceId, HWND, DWORD, PSP_DEVINFO_DATA devInfo) {
  std::lock_guard<std::mutex> lock(g_setsMutex);
  InfoSet* set = FindSet(handle);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!instanceId || !*instanceId) return Fail(ERROR_INVALID_DEVINST_NAME);
  if (devInfo && devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  Node* node = Tree::Get().FindByInstanceId(instanceId);
  if (Injected("SetupDiOpenDeviceInfoA", node, instanceId)) return FALSE;
  if (!node) return Fail(ERROR_NO_SUCH_DEVINST);
  size_t element = AddElement(*set, *node);
  if (devInfo) FillDevInfo(*set, element, devInfo);
  return TRUE;
}

}  // extern "C"

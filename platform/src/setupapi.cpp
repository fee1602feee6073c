// Device information sets over the simulated tree: a snapshot of devices and their interfaces
// taken when the set is made, with the size protocols and error codes of the set-up API.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "devices.h"

namespace {

using sim::usb::Node;
using sim::usb::Tree;
using winsim::Fail;

// Ends a chain of interface links; no real index reaches this value.
constexpr size_t kNone = SIZE_MAX;

// Instance ids and interface paths are kept in their set's text, each followed by a NUL.
struct Text {
  // An offset and not a pointer, because the set's text may move in memory as it grows.
  uint32_t at = 0;
  uint32_t size = 0;
};

// Elements are only appended while a set is alive, so an index stays valid until Clear. Callers
// carry that index, plus one, in SP_DEVINFO_DATA::Reserved.
struct Element {
  uint32_t devinst;
  Text instanceId;
  GUID setupClass;
  size_t firstInterface = kNone;  // its interfaces, linked through Interface::next
};

struct Interface {
  size_t element;     // index into elements
  size_t classIndex;  // index into classes
  Text path;
  size_t next = kNone;  // the element's next interface
};

struct ClassList {
  std::string interfaceClass;
  // Indexes into InfoSet::interfaces; the position in this list is the index a caller enumerates
  // by.
  std::vector<size_t> interfaces;  // in the order they were added
};

// Sets are made and dropped for every device a caller looks at: a dropped one keeps its room
// (its text, its lists and its index among it) for the next, and a small one is searched
// instead of indexed.
struct InfoSet {
  // Up to this many elements FindElement scans the list; above it, elementOf must be complete,
  // which Append sees to.
  static constexpr size_t kSearched = 8;
  std::string text;
  std::vector<Element> elements;
  std::vector<Interface> interfaces;
  std::vector<uint32_t> elementOf;  // by devinst: its element + 1, or 0; beyond kSearched elements
  std::vector<ClassList> classes;   // the first classCount are the set's, the others kept room
  size_t classCount = 0;

  std::optional<size_t> FindElement(uint32_t devinst) const {
    if (elements.size() <= kSearched) {
      for (size_t i = 0; i < elements.size(); ++i)
        if (elements[i].devinst == devinst) return i;
      return std::nullopt;
    }
    if (devinst >= elementOf.size() || elementOf[devinst] == 0) return std::nullopt;
    return elementOf[devinst] - 1;
  }
  void IndexElement(size_t i) {
    const uint32_t devinst = elements[i].devinst;
    // The table reaches up to the highest devinst indexed: devinst 20 needs 21 slots. New slots
    // start as 0, which means absent.
    if (devinst >= elementOf.size()) elementOf.resize(devinst + 1, 0);
    elementOf[devinst] = static_cast<uint32_t>(i + 1);
  }
  size_t Append(Element element) {
    size_t i = elements.size();
    elements.push_back(std::move(element));
    // The ninth element makes the set outgrow the search, so all nine are indexed at once; from
    // the tenth on, each indexes only itself.
    if (elements.size() == kSearched + 1)
      for (size_t j = 0; j < elements.size(); ++j) IndexElement(j);
    else if (elements.size() > kSearched + 1)
      IndexElement(i);
    return i;
  }
  ClassList* FindClass(std::string_view interfaceClass) {
    for (size_t i = 0; i < classCount; ++i)
      if (classes[i].interfaceClass == interfaceClass) return &classes[i];
    return nullptr;
  }
  size_t ClassIndex(const std::string& interfaceClass) {
    if (ClassList* c = FindClass(interfaceClass)) return static_cast<size_t>(c - classes.data());
    // A list left by an earlier use of this set is taken over before a new one is made. Its old
    // class name and interfaces are replaced below, since Clear leaves them in place.
    if (classCount == classes.size()) classes.emplace_back();
    ClassList& kept = classes[classCount];
    kept.interfaceClass.assign(interfaceClass);
    kept.interfaces.clear();
    return classCount++;
  }
  Text Keep(std::string_view value) {
    Text kept{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(value.size())};
    text.append(value).push_back('\0');
    return kept;
  }
  std::string_view View(Text t) const { return {text.data() + t.at, t.size}; }
  const char* CStr(Text t) const { return text.data() + t.at; }
  void Clear() {
    // Only a set that outgrew the search has entries in elementOf. They are zeroed one by one
    // through the elements, so this must run before elements is cleared; a leftover entry would
    // make FindElement report a device the next set does not hold.
    if (elements.size() > kSearched)
      for (const Element& e : elements) elementOf[e.devinst] = 0;
    text.clear();
    elements.clear();
    interfaces.clear();
    classCount = 0;
  }
};

// Guards both lists and the contents of the sets alive. Calls that take a handle hold it to their
// end, as even an enumeration may add to a set.
std::mutex g_setsMutex;
// The sets alive, by address (their handle): a caller keeps few open at once.
std::vector<std::unique_ptr<InfoSet>> g_sets;
std::vector<std::unique_ptr<InfoSet>> g_spareSets;  // under g_setsMutex
constexpr size_t kSpareSets = 4;

// The place where this handle is or would be inserted, so a caller must still compare the address
// found there. The caller holds g_setsMutex, and g_sets must stay sorted by address for the search
// to work.
auto SetAt(HDEVINFO set) {
  return std::lower_bound(g_sets.begin(), g_sets.end(), set, [](const std::unique_ptr<InfoSet>& s, HDEVINFO h) {
    return s.get() < static_cast<void*>(h);
  });
}

// An injected failure of the call for this node: the last error is set and true returned.
bool Injected(const char* call, const Node* node, std::string_view target = {}) {
  if (auto error = Tree::Get().CallFault(call, node, target)) {
    SetLastError(*error);
    return true;
  }
  return false;
}

// The handle is only compared, not dereferenced, so INVALID_HANDLE_VALUE or a foreign pointer
// gives null. The caller holds g_setsMutex for as long as it uses the result.
InfoSet* FindSet(HDEVINFO set) {
  auto it = SetAt(set);
  return it == g_sets.end() || it->get() != static_cast<void*>(set) ? nullptr : it->get();
}

// A device appears once in a set: adding it again returns the index it already has, which lets a
// device with several matching interfaces share one element.
size_t AddElement(InfoSet& set, const Node& node) {
  uint32_t devinst = Tree::Get().DevInst(&node);
  if (auto found = set.FindElement(devinst)) return *found;
  return set.Append(Element{devinst, set.Keep(node.instanceId()), winsim::GuidFromText(node.setupClass)});
}

// Returns the index of the element's interface of this class, adding it to the element's chain,
// the class's list and the set's text if it is not there yet.
size_t AddInterface(InfoSet& set, size_t element, const std::string& interfaceClass, const Node& node) {
  // Points at the slot that holds the next index, not at the interface itself. For an element with
  // interfaces 0 and 3 it ends on interfaces[3].next, and for one without any on firstInterface,
  // so the new index is stored the same way in both cases.
  size_t* link = &set.elements[element].firstInterface;
  for (; *link != kNone; link = &set.interfaces[*link].next)
    if (set.classes[set.interfaces[*link].classIndex].interfaceClass == interfaceClass) return *link;
  size_t i = set.interfaces.size();
  size_t classIndex = set.ClassIndex(interfaceClass);
  *link = i;  // before the push: `link` may point into interfaces
  // The path is written straight into the set's text, so its start is noted first and its size
  // worked out afterwards without the NUL. If the text grows from 20 to 45 characters, the path
  // starts at 20 and has 24.
  const Text path{static_cast<uint32_t>(set.text.size()), 0};
  node.AppendInterfacePath(interfaceClass, set.text);
  set.text.push_back('\0');
  set.interfaces.push_back(
      Interface{element, classIndex, {path.at, static_cast<uint32_t>(set.text.size() - 1 - path.at)}});
  set.classes[classIndex].interfaces.push_back(i);
  return i;
}

// Instance ids and enumerators are ASCII.
bool EqualNoCase(std::string_view a, std::string_view b) {
  // Maps a to z only, so the result does not depend on the locale as toupper would.
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

// Accepts a whole instance id or just the part before its first backslash, so "usb" matches an id
// that starts with "USB\". A null or empty enumerator matches every node.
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
  // With Reserved 0 this wraps to a huge value, which the next test turns down.
  size_t i = data->Reserved - 1;
  // Comparing the devinst also catches data filled from another set, where the index may be in
  // range but name a different device.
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
  // One is added so that a zeroed structure names no element; ElementOf takes it off again.
  data->Reserved = element + 1;
}

}  // namespace

extern "C" {

// The GUID is compared with interface classes when DIGCF_DEVICEINTERFACE is set and with the
// device's setup class otherwise; DIGCF_ALLCLASSES makes either comparison unnecessary. A query
// that matches nothing still returns a valid, empty set.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND, DWORD flags) {
  if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  char guidText[winsim::kGuidTextSize] = {};
  std::string_view wanted = classGuid ? winsim::GuidText(*classGuid, guidText) : std::string_view();
  if (Injected("SetupDiGetClassDevsA", nullptr, wanted)) return INVALID_HANDLE_VALUE;
  std::unique_ptr<InfoSet> set;
  {
    // The lock covers only taking a spare. The set is then filled without it, as no other caller
    // has its handle until it is inserted into g_sets.
    std::lock_guard<std::mutex> lock(g_setsMutex);
    if (!g_spareSets.empty()) {
      set = std::move(g_spareSets.back());
      g_spareSets.pop_back();
    }
  }
  if (!set) set = std::make_unique<InfoSet>();
  // An enumerator with a backslash can only be one device's instance id.
  const bool oneDevice = enumerator && strchr(enumerator, '\\');
  // Room for the usual few matches without a heap allocation. A count above four means they did
  // not fit, and the vector overload fetches them instead.
  Node* few[4];
  // Owns the nodes that the span below may view, so it must live until the loop has ended.
  std::vector<Node*> many;
  std::span<Node*> nodes;
  if (oneDevice) {
    const size_t n = Tree::Get().FindAllByInstanceId(enumerator, few, std::size(few));
    nodes = n <= std::size(few) ? std::span<Node*>(few, n) : (many = Tree::Get().FindAllByInstanceId(enumerator));
  } else {
    nodes = many = Tree::Get().Nodes();
  }
  for (Node* node : nodes) {
    if ((flags & DIGCF_PRESENT) && !node->present()) continue;
    if (!MatchesEnumerator(*node, enumerator)) continue;
    if (flags & DIGCF_DEVICEINTERFACE) {
      // AddElement runs only for a matching class, so a device without one does not appear in the
      // set at all.
      for (const std::string& cls : node->interfaceClasses)
        if ((flags & DIGCF_ALLCLASSES) || cls == wanted) AddInterface(*set, AddElement(*set, *node), cls, *node);
    } else if ((flags & DIGCF_ALLCLASSES) || node->setupClass == wanted) {
      AddElement(*set, *node);
    }
  }
  std::lock_guard<std::mutex> lock(g_setsMutex);
  // Taken before the set is moved into the list. The address stays good as a handle because
  // inserting and erasing move the owning pointers, not the sets.
  HDEVINFO handle = set.get();
  g_sets.insert(SetAt(handle), std::move(set));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  std::lock_guard<std::mutex> lock(g_setsMutex);
  auto it = SetAt(set);
  if (it == g_sets.end() || it->get() != static_cast<void*>(set)) return Fail(ERROR_INVALID_HANDLE);
  // Up to four dropped sets are emptied and kept for SetupDiGetClassDevsA; beyond that, the erase
  // below frees the set itself instead of an emptied slot.
  if (g_spareSets.size() < kSpareSets) {
    (*it)->Clear();
    g_spareSets.push_back(std::move(*it));
  }
  g_sets.erase(it);
  return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA data) {
  std::lock_guard<std::mutex> lock(g_setsMutex);
  InfoSet* set = FindSet(handle);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  if (data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  // The normal end of a caller's loop over rising indexes, not a fault.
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
  char guidText[winsim::kGuidTextSize] = {};
  std::string_view wanted = winsim::GuidText(*interfaceClass, guidText);
  size_t chosenIndex = 0;
  if (devInfo) {
    // One device's interfaces, also of a device the set holds without them.
    size_t element = 0;
    if (!ElementOf(*set, devInfo, &element)) return FALSE;
    // The set is a snapshot and the tree may have changed since, so the node can be gone; the
    // device then has no interfaces to list.
    Node* node = Tree::Get().FindNode(set->elements[element].devinst);
    if (!node) return Fail(ERROR_NO_MORE_ITEMS);
    auto cls = std::find(node->interfaceClasses.begin(), node->interfaceClasses.end(), wanted);
    if (cls == node->interfaceClasses.end()) return Fail(ERROR_NO_MORE_ITEMS);
    // A set made by setup class holds no interfaces, so the one asked for is added now; repeated
    // calls get the same index back. Once added, it is also listed by calls without devInfo.
    chosenIndex = AddInterface(*set, element, *cls, *node);
    // A device has at most one interface of a class in a set, so only index 0 exists.
    if (index != 0) return Fail(ERROR_NO_MORE_ITEMS);
  } else {
    const ClassList* list = set->FindClass(wanted);
    if (!list || index >= list->interfaces.size()) return Fail(ERROR_NO_MORE_ITEMS);
    chosenIndex = list->interfaces[index];
  }
  const Interface& chosen = set->interfaces[chosenIndex];
  Node* node = Tree::Get().FindNode(set->elements[chosen.element].devinst);
  if (Injected("SetupDiEnumDeviceInterfaces", node, set->View(chosen.path))) return FALSE;
  data->InterfaceClassGuid = *interfaceClass;
  // Presence is read from the tree at this moment, so a device unplugged after the set was made
  // shows as inactive.
  data->Flags = node && node->present() ? SPINT_ACTIVE : 0;
  data->Reserved = chosenIndex + 1;
  return TRUE;
}

// Callers usually call twice: a null detail with size 0 fails with ERROR_INSUFFICIENT_BUFFER but
// gives the size, and the second call passes a buffer of that size. The required size and devInfo
// are filled in before the buffer is judged, so a failing call may still deliver both.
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
               set->View(item.path)))
    return FALSE;
  // Header, path and NUL: with DevicePath at offset 4, a path of 30 characters needs 35 bytes.
  DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + item.path.size + 1);
  if (requiredSize) *requiredSize = needed;
  if (devInfo) {
    if (devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    FillDevInfo(*set, item.element, devInfo);
  }
  if (!detail) return Fail(size ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
  // cbSize is the size of the fixed structure, not of the whole buffer, which is given by size.
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
    return Fail(ERROR_INVALID_USER_BUFFER);
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(detail->DevicePath, set->CStr(item.path), item.path.size + 1);
  return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO handle, PSP_DEVINFO_DATA devInfo, PSTR buffer, DWORD size,
                                        PDWORD requiredSize) {
  std::lock_guard<std::mutex> lock(g_setsMutex);
  InfoSet* set = FindSet(handle);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  const Element* element = ElementOf(*set, devInfo);
  if (!element) return FALSE;
  if (Injected("SetupDiGetDeviceInstanceIdA", Tree::Get().FindNode(element->devinst), set->View(element->instanceId)))
    return FALSE;
  DWORD needed = static_cast<DWORD>(element->instanceId.size + 1);
  if (requiredSize) *requiredSize = needed;
  // A null buffer with size 0 passes this test but stops at the next, as needed is at least 1; the
  // copy is not reached without a buffer.
  if (!buffer && size) return Fail(ERROR_INVALID_USER_BUFFER);
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(buffer, set->CStr(element->instanceId), needed);
  return TRUE;
}

BOOL WINAPI SetupDiOpenDeviceInfoA(HDEVINFO handle, PCSTR instanceId, HWND, DWORD, PSP_DEVINFO_DATA devInfo) {
  std::lock_guard<std::mutex> lock(g_setsMutex);
  InfoSet* set = FindSet(handle);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!instanceId || !*instanceId) return Fail(ERROR_INVALID_DEVINST_NAME);
  // Checked before the device is added, so a call with a wrong structure leaves the set unchanged.
  if (devInfo && devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  Node* node = Tree::Get().FindByInstanceId(instanceId);
  // Comes before the test for a missing node, so a failure can also be injected for an id that no
  // device has.
  if (Injected("SetupDiOpenDeviceInfoA", node, instanceId)) return FALSE;
  if (!node) return Fail(ERROR_NO_SUCH_DEVINST);
  size_t element = AddElement(*set, *node);
  if (devInfo) FillDevInfo(*set, element, devInfo);
  return TRUE;
}

}  // extern "C"

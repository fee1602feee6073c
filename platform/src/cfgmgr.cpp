// The configuration manager over the simulated tree: device nodes by instance id, their parents
// and children, and the registry properties the USB stack sets.
#include <cfgmgr32.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "sim/usb.h"

namespace {

using sim::usb::Node;
using sim::usb::Tree;
using sim::usb::UsbDevice;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7F may have.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A property's bytes as the node holds them, or in `text` when they are made for the call.
struct Value {
  // Borrowed, never owned: it points into the node or into `text` of this same object. A Value is
  // therefore filled in place and not copied, since a copy would still point at the first one's
  // text.
  const void* data = nullptr;
  size_t size = 0;
  ULONG type = REG_SZ;
  std::string text;
};

// The size includes the terminating NUL, so "HIDClass" counts 9 bytes. `text` must outlive the
// value, which is why made-up strings are stored in value.text first. The type stays at its REG_SZ
// default.
void Sz(Value& value, const std::string& text) {
  value.data = text.c_str();
  value.size = text.size() + 1;
}

// The value and type of a property, or nothing when the node has none.
bool Property(const Node& node, ULONG property, Value& value) {
  switch (property) {
    case CM_DRP_ADDRESS:
      // An unset field means the property does not exist, which the caller reports as
      // CR_NO_SUCH_VALUE instead of an empty value.
      if (!node.address) return false;
      value.type = REG_DWORD;
      value.data = &*node.address;
      value.size = sizeof(DWORD);
      return true;
    case CM_DRP_DRIVER:
      if (node.driverKey.empty()) return false;
      Sz(value, node.driverKey);
      return true;
    case CM_DRP_SERVICE:
      if (node.service.empty()) return false;
      Sz(value, node.service);
      return true;
    case CM_DRP_CLASSGUID:
      if (node.setupClass.empty()) return false;
      value.text = Lower(node.setupClass);
      Sz(value, value.text);
      return true;
    case CM_DRP_CLASS: {
      if (node.setupClass.empty()) return false;
      const std::string& c = node.setupClass;
      // Compared against the class constants as stored, not in the lower-case form that
      // CM_DRP_CLASSGUID returns; a class that is neither of the two becomes "USBDevice".
      value.text = c == sim::usb::guid::kUsbClass ? "USB" : c == sim::usb::guid::kHidClass ? "HIDClass" : "USBDevice";
      Sz(value, value.text);
      return true;
    }
    case CM_DRP_DEVICEDESC:
      if (node.description.empty()) return false;
      Sz(value, node.description);
      return true;
    case CM_DRP_HARDWAREID: {
      // Root hubs and nodes that are not USB devices have no hardware id here.
      const auto* device = dynamic_cast<const UsbDevice*>(&node);
      if (!device || device->isRootHub()) return false;
      char ids[96];
      // Writes two ids one after the other, the more specific first. For VID 1234, PID 5678 and
      // REV 0100 the first has n = 30 characters, so the second starts at offset 31, past the NUL,
      // and has m = 21.
      int n = snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X&REV_%04X", device->descriptor.idVendor,
                       device->descriptor.idProduct, device->descriptor.bcdDevice);
      int m = snprintf(ids + n + 1, sizeof ids - n - 1, "USB\\VID_%04X&PID_%04X", device->descriptor.idVendor,
                       device->descriptor.idProduct);
      // Takes both strings with their NULs, 30 + 1 + 21 + 1 = 53 bytes in that example; the NUL
      // pushed next ends the list and makes it 54.
      value.text.assign(ids, ids + n + 1 + m + 1);
      value.text.push_back(0);
      // Not done through Sz, which would count one terminator too many: text.size() already
      // includes the NULs.
      value.data = value.text.data();
      value.size = value.text.size();
      value.type = REG_MULTI_SZ;
      return true;
    }
    default:
      return false;
  }
}

Node* Known(DEVINST devinst) { return Tree::Get().FindNode(devinst); }

// An injected failure of the call for this node, as the CONFIGRET it returns.
std::optional<CONFIGRET> Injected(const char* call, const Node* node, std::string_view target = {},
                                  std::optional<uint32_t> code = {}) {
  // `node` may be null when CM_Locate_DevNodeA found nothing; `target` then still carries the id
  // that was asked for.
  if (auto error = Tree::Get().CallFault(call, node, target, code)) return static_cast<CONFIGRET>(*error);
  return std::nullopt;
}

// The shared body of the parent, child and sibling calls, which differ in `pick`. The output is
// zeroed before the remaining checks, so a failure past the null test leaves 0 there. `pick` is a
// plain function pointer, so the lambdas passed in cannot capture.
CONFIGRET Related(const char* call, PDEVINST out, DEVINST devinst, ULONG flags, Node* (*pick)(Node&)) {
  if (!out) return CR_INVALID_POINTER;
  *out = 0;
  if (flags) return CR_INVALID_FLAG;
  Node* node = Known(devinst);
  if (!node) return CR_INVALID_DEVNODE;
  if (auto injected = Injected(call, node)) return *injected;
  Node* related = pick(*node);
  // The child and sibling picks return present nodes already; for the parent this is the check
  // that filters out an absent one.
  if (!related || !related->present()) return CR_NO_SUCH_DEVNODE;
  *out = Tree::Get().DevInst(related);
  return CR_SUCCESS;
}

// Present children of a node, in the order they were plugged.
std::vector<Node*> Children(const Node& parent) {
  std::vector<Node*> out;
  for (Node* n : parent.children())
    if (n->present()) out.push_back(n);
  return out;
}

}  // namespace

extern "C" {

CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST out, DEVINSTID_A id, ULONG flags) {
  if (!out) return CR_INVALID_POINTER;
  *out = 0;
  if (flags & ~CM_LOCATE_DEVNODE_PHANTOM) return CR_INVALID_FLAG;
  if (!id || !*id) return CR_NO_SUCH_DEVNODE;
  if (strlen(id) > MAX_DEVICE_ID_LEN) return CR_INVALID_DEVICE_ID;
  Node* node = Tree::Get().FindByInstanceId(id);
  // Asked after the lookup so that the fault can be matched to the node, but before the not-found
  // result, so it can also replace that.
  if (auto injected = Injected("CM_Locate_DevNodeA", node, id)) return *injected;
  // The phantom flag admits a known node that is not present; an id the tree does not know still
  // fails.
  if (!node || (!node->present() && !(flags & CM_LOCATE_DEVNODE_PHANTOM))) return CR_NO_SUCH_DEVNODE;
  *out = Tree::Get().DevInst(node);
  return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Parent(PDEVINST out, DEVINST devinst, ULONG flags) {
  return Related("CM_Get_Parent", out, devinst, flags, [](Node& n) { return n.parent(); });
}

CONFIGRET WINAPI CM_Get_Child(PDEVINST out, DEVINST devinst, ULONG flags) {
  return Related("CM_Get_Child", out, devinst, flags, [](Node& n) -> Node* {
    auto children = Children(n);
    return children.empty() ? nullptr : children.front();
  });
}

CONFIGRET WINAPI CM_Get_Sibling(PDEVINST out, DEVINST devinst, ULONG flags) {
  // The next present node in the parent's list. With children A, B and C where B is absent, the
  // sibling of A is C, and C has none. A node that is itself absent is not in the list and has
  // none either.
  return Related("CM_Get_Sibling", out, devinst, flags, [](Node& n) -> Node* {
    if (!n.parent()) return nullptr;
    auto siblings = Children(*n.parent());
    auto it = std::find(siblings.begin(), siblings.end(), &n);
    return it == siblings.end() || it + 1 == siblings.end() ? nullptr : *(it + 1);
  });
}

CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST devinst, PSTR buffer, ULONG length, ULONG flags) {
  if (!buffer) return CR_INVALID_POINTER;
  if (flags) return CR_INVALID_FLAG;
  Node* node = Known(devinst);
  if (!node) return CR_INVALID_DEVNODE;
  if (auto injected = Injected("CM_Get_Device_IDA", node)) return *injected;
  const std::string& id = node->instanceId();
  // The terminator is not counted: a 20-character id fits a 20-byte buffer unterminated, and from
  // 21 bytes on it gets its NUL.
  if (length < id.size()) return CR_BUFFER_SMALL;
  // Terminated only when there is room for it.
  memcpy(buffer, id.data(), id.size());
  if (length > id.size()) buffer[id.size()] = 0;
  return CR_SUCCESS;
}

// The size excludes the terminator, so a caller that wants a C string allocates one more.
CONFIGRET WINAPI CM_Get_Device_ID_Size(PULONG length, DEVINST devinst, ULONG flags) {
  if (!length) return CR_INVALID_POINTER;
  if (flags) return CR_INVALID_FLAG;
  Node* node = Known(devinst);
  if (!node) return CR_INVALID_DEVNODE;
  if (auto injected = Injected("CM_Get_Device_ID_Size", node)) return *injected;
  *length = static_cast<ULONG>(node->instanceId().size());
  return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_DevNode_Registry_PropertyA(DEVINST devinst, ULONG property, PULONG type, PVOID buffer,
                                                   PULONG length, ULONG flags) {
  if (!length) return CR_INVALID_POINTER;
  if (flags) return CR_INVALID_FLAG;
  Node* node = Known(devinst);
  if (!node) return CR_INVALID_DEVNODE;
  if (auto injected = Injected("CM_Get_DevNode_Registry_PropertyA", node, {}, property)) return *injected;
  Value value;
  if (!Property(*node, property, value)) {
    *length = 0;
    return CR_NO_SUCH_VALUE;
  }
  // The capacity has to be read before *length is overwritten with the needed size. A null buffer
  // gets that size together with CR_BUFFER_SMALL; `type` is written on success alone.
  ULONG room = *length;
  *length = static_cast<ULONG>(value.size);
  if (!buffer || room < value.size) return CR_BUFFER_SMALL;
  memcpy(buffer, value.data, value.size);
  if (type) *type = value.type;
  return CR_SUCCESS;
}

}  // extern "C"

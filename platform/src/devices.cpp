// CreateFileA and DeviceIoControl over the simulated machine, and the USB hub driver's
// connection requests on a hub's interface path.
#include "devices.h"

#include <usbioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "text.h"

// Files are another room's; device paths fall back to it when it is there.
extern "C" HANDLE WINAPI CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
    __attribute__((weak));

namespace winsim {

// Both run for every set-up call, so they spell and read the digits themselves.
std::string GuidText(const GUID& g) {
  // The view that comes back points into this local array, so it is copied into a string before
  // the function ends.
  char text[kGuidTextSize];
  return std::string(GuidText(g, text));
}

// Writes the text by position. The whole buffer starts as dashes, put() lays digits of a fixed
// width over it, and each bare at++ steps over a dash that is already there. The returned view
// leaves out the terminator and is good only as long as the caller's array.
std::string_view GuidText(const GUID& g, char (&text)[kGuidTextSize]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::fill(std::begin(text), std::end(text), '-');
  size_t at = 0;
  auto put = [&](uint64_t value, int digits) {
    // Digits go in from the right, lowest four bits first, so leading zeros come by themselves:
    // put(0x1A, 4) writes A, 1, 0, 0 from the last place backwards and leaves 001A.
    for (int i = digits - 1; i >= 0; --i) text[at + i] = kDigits[value & 0xF], value >>= 4;
    at += digits;
  };
  text[at++] = '{';
  put(g.Data1, 8);
  at++;
  put(g.Data2, 4);
  at++;
  put(g.Data3, 4);
  at++;
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  at++;
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  // Here at is 37: one brace, 32 digits and four dashes. The closing brace goes to 37 and the
  // terminator to 38, the last place of the array, both over dashes left by the fill.
  text[at] = '}';
  text[at + 1] = 0;
  return std::string_view(text, at + 1);
}

// Text that neither reader accepts gives an all-zero GUID, with no other sign of failure. The
// fields of g are filled at the very end, so a half-read text never leaks into the result.
GUID GuidFromText(const std::string& text) {
  GUID g{};
  // The usual form, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; anything else goes to sscanf.
  auto hex = [&](size_t at, int digits, uint32_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
      char c = text[at + i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      // Each digit pushes the earlier ones up four bits: "1A" goes 0, 1, 0x1A.
      value = value << 4 | static_cast<uint32_t>(d);
    }
    return true;
  };
  uint32_t d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  // The last digit read below is at 25 + 2 * 5 + 1 = 36, so 37 characters keep every read inside
  // the string. The size test has to stay first, because the && chain relies on it before it
  // indexes the text.
  bool plain = text.size() >= 37 && text[0] == '{' && text[9] == '-' && text[14] == '-' && text[19] == '-' &&
               text[24] == '-' && hex(1, 8, d1) && hex(10, 4, d2) && hex(15, 4, d3) && hex(20, 2, b[0]) &&
               hex(22, 2, b[1]);
  for (int i = 0; plain && i < 6; ++i) plain = hex(25 + 2 * i, 2, b[2 + i]);
  if (!plain) {
    unsigned u1 = 0, u2 = 0, u3 = 0, ub[8] = {};
    // The widths are upper limits, so groups with fewer digits are read here though the fixed
    // positions above refuse them. Anything short of eleven conversions returns g while it is
    // still zero.
    if (sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &u1, &u2, &u3, &ub[0], &ub[1], &ub[2], &ub[3],
               &ub[4], &ub[5], &ub[6], &ub[7]) != 11)
      return g;
    d1 = u1, d2 = u2, d3 = u3;
    for (int i = 0; i < 8; ++i) b[i] = ub[i];
  }
  g.Data1 = d1;
  g.Data2 = static_cast<uint16_t>(d2);
  g.Data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b[i]);
  return g;
}

// path() prefers long_ whenever it is not empty, so a short path must clear it, or an earlier long
// one would still be reported. The short form holds at most 160 characters, which fits the
// one-byte size_.
void DeviceFile::SetPath(std::string_view path) {
  if (path.size() <= sizeof short_) {
    std::copy(path.begin(), path.end(), short_);
    size_ = static_cast<uint8_t>(path.size());
    long_.clear();
  } else {
    long_.assign(path);
  }
}

}  // namespace winsim

namespace {

using sim::usb::Tree;
using sim::usb::UsbDevice;
using winsim::Fail;

// The size test comes first because std::equal reads as many characters from text as the prefix
// has. The casts keep characters above 0x7F from reaching tolower as negative values, for which it
// is undefined.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

constexpr const char* kFilterControlDevice = "\\\\.\\zqusbflt";

HANDLE OpenDevice(std::string_view path, DWORD flags, DWORD access) {
  Tree& tree = Tree::Get();
  std::string_view interfaceClass;
  sim::usb::Node* node = tree.FindByInterfacePath(path, &interfaceClass);
  // Asked before the other checks, so an injected error also replaces the answer for the control
  // device and for a path without a node; node may be null here.
  if (auto error = tree.CallFault("CreateFileA", node, path)) {
    SetLastError(*error);
    return INVALID_HANDLE_VALUE;
  }
  // Equal length together with a matching prefix makes this a comparison of the whole path,
  // without regard to case.
  if (path.size() == strlen(kFilterControlDevice) && StartsWithNoCase(path, kFilterControlDevice)) {
    if (!tree.filterDriver().installed) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return winsim::InsertHandle(std::make_shared<winsim::FilterControlFile>());
  }
  if (!node || !node->present()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The system keeps keyboards and mice open for itself.
  auto* hid =
      node->kind() == sim::usb::Node::Kind::HidCollection ? static_cast<sim::usb::HidCollection*>(node) : nullptr;
  // An open that asks for neither GENERIC_READ nor GENERIC_WRITE, such as access 0, still goes
  // through for these collections.
  if (hid && hid->caps().usagePage == 1 && (hid->caps().usage == 2 || hid->caps().usage == 6) &&
      (access & (GENERIC_READ | GENERIC_WRITE))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<winsim::DeviceFile>();
  file->node = node;
  // Alive() compares this with the node's current value, so the handle stays dead even when the
  // same node is present again under a new incarnation.
  file->incarnation = node->incarnation();
  file->SetPath(path);
  // A hub opened through another of its interface classes gets false here, and DeviceRequest then
  // refuses its requests.
  file->hubInterface = interfaceClass == sim::usb::guid::kUsbHubInterface;
  file->flags = flags;
  SetLastError(ERROR_SUCCESS);
  return winsim::InsertHandle(std::move(file));
}

// The hub driver: what it knows of the device on one of its ports.
DWORD ConnectionInformation(const UsbDevice& hub, bool extended, const std::vector<uint8_t>& in,
                            std::vector<uint8_t>& out, DWORD* returned) {
  if (in.size() < sizeof(ULONG) || out.size() < sizeof(USB_NODE_CONNECTION_INFORMATION))
    return ERROR_INSUFFICIENT_BUFFER;
  // One structure serves both request codes: the plain and the extended form have the same layout
  // and differ in the meaning of one byte, LowSpeed or Speed. It starts zeroed, and only the port
  // number is taken from the input.
  USB_NODE_CONNECTION_INFORMATION_EX info{};
  memcpy(&info.ConnectionIndex, in.data(), sizeof(ULONG));
  // Ports count from 1. The full ULONG is checked before the cast to uint8_t below, which would
  // otherwise turn 257 into port 1.
  if (info.ConnectionIndex == 0 || info.ConnectionIndex > hub.portCount()) return ERROR_INVALID_PARAMETER;
  const UsbDevice* child = hub.child(static_cast<uint8_t>(info.ConnectionIndex));
  if (child && child->present()) {
    uint8_t d[sim::usb::DeviceDescriptor::kSize];
    child->descriptor.EncodeTo(d);
    static_assert(sizeof d == sizeof(USB_DEVICE_DESCRIPTOR));
    memcpy(&info.DeviceDescriptor, d, sizeof d);
    info.CurrentConfigurationValue = 1;
    // The extended form reports the speed value itself, the plain one just 1 for low speed and 0
    // for the others.
    info.Speed = extended ? static_cast<UCHAR>(child->speed) : child->speed == sim::usb::Speed::Low;
    info.DeviceIsHub = child->isHub();
    info.DeviceAddress = child->usbAddress();
    info.ConnectionStatus = DeviceConnected;
  } else {
    // An empty port is an answer and not an error: the request succeeds, with the port number
    // filled in and the descriptor left at zero.
    info.ConnectionStatus = NoDeviceConnected;
  }
  memcpy(out.data(), &info, sizeof info);
  *returned = sizeof info;
  return ERROR_SUCCESS;
}

// The hub driver reads a descriptor of the device on a port; the transfer is as long as the
// caller's output buffer allows.
DWORD DescriptorFromConnection(UsbDevice& hub, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                               DWORD* returned) {
  // The descriptor bytes start behind the port number (4 bytes) and the setup packet (8 bytes), so
  // the header is 12 bytes long.
  constexpr size_t kHeader = offsetof(USB_DESCRIPTOR_REQUEST, Data);
  if (in.size() < kHeader || out.size() < kHeader) return ERROR_INSUFFICIENT_BUFFER;
  USB_DESCRIPTOR_REQUEST request;
  memcpy(&request, in.data(), kHeader);
  if (request.ConnectionIndex == 0 || request.ConnectionIndex > hub.portCount()) return ERROR_INVALID_PARAMETER;
  UsbDevice* child = hub.child(static_cast<uint8_t>(request.ConnectionIndex));
  if (!child || !child->present()) return ERROR_DEVICE_NOT_CONNECTED;
  // The length is cut to the room behind the header: wLength 255 with a 30-byte output buffer asks
  // for 18. The minimum never exceeds wLength, so the cast to 16 bits loses nothing. The request
  // type and code are fixed here and not taken from the caller's packet.
  sim::usb::Setup setup{0x80, USB_REQUEST_GET_DESCRIPTOR, request.SetupPacket.wValue, request.SetupPacket.wIndex,
                        static_cast<uint16_t>(std::min<size_t>(request.SetupPacket.wLength, out.size() - kHeader))};
  // The descriptor lands in the caller's buffer after the request header.
  size_t received = 0;
  if (DWORD error = Tree::Get().Transfer(sim::usb::Transport::ParentHub, *child, setup, {},
                                         std::span<uint8_t>(out).subspan(kHeader), &received))
    return error;
  // The header goes back as the caller sent it, with its own wLength and not the shortened one;
  // the received length shows only in the returned count.
  memcpy(out.data(), &request, kHeader);
  *returned = static_cast<DWORD>(kHeader + received);
  return ERROR_SUCCESS;
}

// Sorts out requests before the hub driver sees them: the handle must still be alive, and its node
// must be a USB device opened on the hub interface. The returned count is set by the request
// functions when they succeed.
DWORD DeviceRequest(winsim::DeviceFile& file, DWORD code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                    DWORD* returned) {
  if (!file.Alive()) return ERROR_DEVICE_NOT_CONNECTED;
  auto* hub = file.node->kind() == sim::usb::Node::Kind::UsbDevice ? static_cast<UsbDevice*>(file.node) : nullptr;
  if (!hub || !file.hubInterface) return ERROR_INVALID_FUNCTION;
  // A connection request is about the device on the port it names.
  const sim::usb::Node* about = hub;
  // The requests served below all begin with the port number, so it can be read before the code is
  // looked at. Zero, a port out of range or one without a child leaves the hub itself as the
  // subject of the fault check; the request functions judge the number again.
  if (ULONG port = 0; in.size() >= sizeof(port)) {
    memcpy(&port, in.data(), sizeof(port));
    if (port > 0 && port <= hub->portCount() && hub->child(static_cast<uint8_t>(port)))
      about = hub->child(static_cast<uint8_t>(port));
  }
  if (auto error = Tree::Get().CallFault("DeviceIoControl", about, file.path(), code)) return *error;
  switch (code) {
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
      return ConnectionInformation(*hub, false, in, out, returned);
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX:
      return ConnectionInformation(*hub, true, in, out, returned);
    case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION:
      return DescriptorFromConnection(*hub, in, out, returned);
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// The system buffers of one DeviceIoControl, kept by the thread for its next call so that a
// request allocates nothing; a request made from inside another gets buffers of its own.
class SystemBuffers {
 public:
  // Takes the pair at the present depth and adds one when that depth is reached for the first
  // time. The pool holds pointers, so when a nested request makes the vector grow the pairs stay
  // where they are, and the outer request's references remain valid.
  SystemBuffers() {
    if (Pool().size() <= Depth()) Pool().push_back(std::make_unique<Pair>());
    pair_ = Pool()[Depth()++].get();
  }
  // Only the depth goes down; the pair keeps its capacity for the next call. This needs objects to
  // end in the reverse order of their making, as locals do.
  ~SystemBuffers() { Depth()--; }
  SystemBuffers(const SystemBuffers&) = delete;
  SystemBuffers& operator=(const SystemBuffers&) = delete;
  std::vector<uint8_t>& in() { return pair_->in; }
  std::vector<uint8_t>& out() { return pair_->out; }

 private:
  struct Pair {
    std::vector<uint8_t> in, out;
  };
  static std::vector<std::unique_ptr<Pair>>& Pool() {
    thread_local std::vector<std::unique_ptr<Pair>> pool;
    return pool;
  }
  static size_t& Depth() {
    thread_local size_t depth = 0;
    return depth;
  }
  Pair* pair_;
};

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE templateFile) {
  if (!name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string_view path = name;
  // The second prefix also starts long file paths, so there a '#', which separates the parts of an
  // interface path, has to show that a device is meant.
  bool device =
      StartsWithNoCase(path, "\\\\.\\") || (StartsWithNoCase(path, "\\\\?\\") && path.find('#') != std::string::npos);
  if (device) return OpenDevice(path, flags, access);
  // The function is declared weak, so its address is null when nothing in the program defines it.
  if (!CreateFileW) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string wide = winsim::Utf8ToUtf16(std::string(path));
  return CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), access, share, security, disposition, flags,
                     templateFile);
}

BOOL WINAPI DeviceIoControl(HANDLE handle, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                            LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  // This reference keeps the object alive to the end of the call, even if the handle is closed
  // meanwhile; the path view taken from it below depends on that.
  std::shared_ptr<winsim::KernelObject> object = winsim::LookupHandle(handle);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (!bytesReturned && !overlapped) return Fail(ERROR_INVALID_PARAMETER);
  if ((inSize && !inBuffer) || (outSize && !outBuffer)) return Fail(ERROR_NOACCESS);
  // Buffered I/O: the driver works on one system buffer that starts with the input; only the
  // bytes it reports come back to the caller.
  SystemBuffers buffers;
  std::vector<uint8_t>& in = buffers.in();
  std::vector<uint8_t>& out = buffers.out();
  in.assign(static_cast<uint8_t*>(inBuffer), static_cast<uint8_t*>(inBuffer) + inSize);
  // The copy is cut or filled with zeros to the output size: 4 bytes of input and an outSize of 10
  // give those 4 bytes and 6 zeros.
  out.assign(in.begin(), in.end());
  out.resize(outSize);
  DWORD returned = 0;
  // Stands for an object of any other kind, whose call is still logged, with an empty path.
  DWORD error = ERROR_INVALID_FUNCTION;
  std::string_view path;
  Tree& tree = Tree::Get();
  // Both kinds are final: their type says what they are without a cast's search.
  const std::type_info& kind = typeid(*object);
  if (kind == typeid(winsim::FilterControlFile)) {
    path = kFilterControlDevice;
    uint32_t n = 0;
    auto injected = tree.CallFault("DeviceIoControl", nullptr, path, code);
    error = injected ? *injected : tree.FilterIoctl(code, in, out, &n);
    returned = n;
  } else if (kind == typeid(winsim::DeviceFile)) {
    auto* file = static_cast<winsim::DeviceFile*>(object.get());
    path = file->path();
    error = DeviceRequest(*file, code, in, out, &returned);
  }
  // A failed request hands back no bytes and a count of 0. The clamp that follows bounds the copy
  // by the caller's buffer, whatever count the driver reported.
  if (error) returned = 0;
  returned = std::min(returned, outSize);
  if (returned) memcpy(outBuffer, out.data(), returned);
  tree.LogIoctl(path, code, inSize, outSize, returned, error);
  if (bytesReturned) *bytesReturned = returned;
  if (overlapped) {  // completed before the call returns
    overlapped->Internal = error;
    overlapped->InternalHigh = returned;
  }
  if (error) return Fail(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"

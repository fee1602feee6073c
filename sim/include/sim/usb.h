// The simulated USB tree: host controllers, root hubs, hubs, functions and HID collections as
// the operating system lists them, the chips that answer their control transfers, a log of
// everything that reached a chip, and fault injection.
#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/machine.h"

namespace sim::usb {

using Bytes = std::vector<uint8_t>;

// Windows error numbers the bus reports (as GetLastError gives them to the host).
namespace error {
constexpr uint32_t kInvalidFunction = 1;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kGenFailure = 31;  // a stalled or failed transfer
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kSemTimeout = 121;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kDeviceNotConnected = 1167;
}  // namespace error

// Interface and setup classes, in the braces-and-upper-case form the stand-in compares.
namespace guid {
inline constexpr const char* kUsbHubInterface = "{F18A0E88-C30C-11D0-8815-00A0C906BED8}";
inline constexpr const char* kUsbDeviceInterface = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
inline constexpr const char* kHostControllerInterface = "{3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}";
inline constexpr const char* kHidInterface = "{4D1E55B2-F16F-11CF-88CB-001111000030}";
inline constexpr const char* kUsbClass = "{36FC9E60-C465-11CF-8056-444553540000}";
inline constexpr const char* kHidClass = "{745A17A0-74D3-11D0-B6FE-00A0C9085E01}";
inline constexpr const char* kUsbDeviceClass = "{88BAE032-5A81-49F0-BC3D-A4FF138216D6}";
}  // namespace guid

struct Setup {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;

  bool In() const { return (bmRequestType & 0x80) != 0; }
  // 0 standard, 1 class, 2 vendor.
  uint8_t Type() const { return (bmRequestType >> 5) & 3; }
  Bytes Encode() const;  // the 8 bytes on the wire
  static Setup Decode(const uint8_t* bytes);
  bool operator==(const Setup&) const = default;
};

// How a control transfer reached the chip.
enum class Transport {
  ParentHub,  // the parent hub driver's descriptor request
  Filter,     // the hub maker's filter driver
  Hid,        // feature reports of the chip's HID function
  WinUsb,     // WinUSB on the device
};
const char* ToString(Transport transport);

enum class Speed : uint8_t { Low, Full, High, Super };

// The function driver the host binds to a device.
enum class Driver { None, Hub, WinUsb, Hid };

class UsbDevice;
class Chip;
class Tree;

// One control transfer as the chip sees it.
struct Request {
  Transport transport = Transport::WinUsb;
  UsbDevice* face = nullptr;  // the USB device it was addressed to
  Setup setup;
  Bytes data;  // OUT data (wLength bytes); empty for IN
};

// The chip's answer: the IN data (cut to wLength by the bus) or a stall.
struct Reply {
  bool stall = false;
  Bytes data;
  // IN data the chip keeps itself, in place of `data`: the bus copies it before the chip can
  // change it, so that a descriptor costs no buffer of its own.
  std::span<const uint8_t> kept;
  static Reply Ack(Bytes data = {}) { return Reply{false, std::move(data), {}}; }
  static Reply Kept(std::span<const uint8_t> kept) { return Reply{false, {}, kept}; }
  static Reply Stall() { return Reply{true, {}, {}}; }
  std::span<const uint8_t> in() const { return kept.empty() ? std::span<const uint8_t>(data) : kept; }
};

using Handler = std::function<Reply(const Request&)>;

// The one place a chip's requests are answered. Later chip features register their vendor
// requests here, one handler per bRequest.
class SIM_API RequestDispatcher {
 public:
  void OnVendor(uint8_t bRequest, Handler handler);
  void OnClass(uint8_t bRequest, Handler handler);
  // Replaces the chip's own answer to a standard request (GET_DESCRIPTOR and the like).
  void OnStandard(uint8_t bRequest, Handler handler);
  void Remove(uint8_t type, uint8_t bRequest);
  // False when nothing is registered for the request.
  bool Dispatch(const Request& request, Reply* reply) const;

 private:
  std::map<std::pair<uint8_t, uint8_t>, Handler> handlers_;
};

struct DeviceDescriptor {
  uint16_t bcdUSB = 0x0200;
  uint8_t bDeviceClass = 0;
  uint8_t bDeviceSubClass = 0;
  uint8_t bDeviceProtocol = 0;
  uint8_t bMaxPacketSize0 = 64;
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0x0100;
  uint8_t iManufacturer = 0;
  uint8_t iProduct = 0;
  uint8_t iSerialNumber = 0;
  uint8_t bNumConfigurations = 1;
  static constexpr size_t kSize = 18;
  Bytes Encode() const;
  void EncodeTo(uint8_t (&out)[kSize]) const;
};

// A device's string descriptors by index, kept encoded in one buffer: a request copies the
// bytes as they are sent. The text keeps every unit; the descriptor carries at most 126.
class SIM_API StringTable {
 public:
  void Set(uint8_t index, std::u16string_view text);
  void erase(uint8_t index);
  bool contains(uint8_t index) const { return Find(index) != nullptr; }
  // bLength, type 3, UTF-16LE units; empty when there is none.
  std::span<const uint8_t> Descriptor(uint8_t index) const;
  std::optional<std::u16string> Text(uint8_t index) const;
  std::u16string at(uint8_t index) const;  // throws std::out_of_range when there is none

 private:
  struct Entry {
    uint32_t at;  // its units count (u32), then the descriptor
    uint8_t index;
  };
  const Entry* Find(uint8_t index) const;
  uint32_t Units(const Entry& e) const;
  std::vector<Entry> entries_;  // by index
  Bytes bytes_;
};

// A device node as the configuration manager lists it.
class SIM_API Node {
 public:
  enum class Kind { HostController, UsbDevice, HidCollection };
  virtual ~Node();

  Kind kind() const { return kind_; }
  const std::string& instanceId() const { return instanceId_; }
  Node* parent() const { return parent_; }
  // Every node plugged below this one, present or not, in the order they were plugged.
  const std::vector<Node*>& children() const { return children_; }
  // Attached, not inside a re-enumeration gap, and so is every node above.
  bool present() const;
  // Changes whenever the node re-enumerates: handles opened before are dead.
  uint64_t incarnation() const { return incarnation_; }
  // "\\?\usb#vid_...#...#{guid}" for an interface class the node registers, else empty.
  std::string InterfacePath(const std::string& interfaceClass) const;
  // The same path appended to `out`, without a string of its own; false (nothing appended) when
  // the node has no such interface.
  bool AppendInterfacePath(const std::string& interfaceClass, std::string& out) const;

 private:
  // First, what every lookup and presence walk reads: one cache line of a node.
  friend class Tree;
  friend class UsbDevice;
  Kind kind_;
  bool attached_ = true;
  uint32_t devinst_ = 0;        // its number in the tree, 0 until the tree owns it
  uint32_t instanceLevel_ = 3;  // the leading number of generated instance ids
  Node* parent_ = nullptr;
  uint64_t absentUntilMs_ = 0;
  uint64_t incarnation_ = 1;
  std::string instanceId_;

 public:
  // Properties the configuration manager reports.
  std::optional<uint32_t> address;  // CM_DRP_ADDRESS: the port on the parent hub; 0 for a root hub
  std::string driverKey;            // CM_DRP_DRIVER: "{setup class}\NNNN"
  std::string setupClass;           // CM_DRP_CLASSGUID
  std::string service;              // CM_DRP_SERVICE
  std::string description;          // CM_DRP_DEVICEDESC
  std::vector<std::string> interfaceClasses;

 protected:
  explicit Node(Kind kind) : kind_(kind) {}

 private:
  std::vector<Node*> children_;
  std::string fixedId_;  // an instance id the description gave
};

class SIM_API HostController : public Node {
 public:
  HostController() : Node(Kind::HostController) {}
  UsbDevice& rootHub() const { return *rootHub_; }
  uint8_t highSpeedPorts() const { return hsPorts_; }
  uint8_t superSpeedPorts() const { return ssPorts_; }

 private:
  friend class Tree;
  UsbDevice* rootHub_ = nullptr;
  uint8_t hsPorts_ = 0;
  uint8_t ssPorts_ = 0;
  uint16_t nextAddress_ = 1;
};

// One USB device as the host enumerates it (a hub half, a function, a root hub). A chip
// with several faces (a hub's USB 2 and USB 3 halves, its HID function) owns several.
class SIM_API UsbDevice : public Node {
 public:
  UsbDevice() : Node(Kind::UsbDevice) {}

  DeviceDescriptor descriptor;
  Speed speed = Speed::High;
  Driver driver = Driver::None;

  // String descriptors by index. Index 0 (the language list) is implicit.
  StringTable strings;
  void SetString(uint8_t index, const std::string& text);  // one UTF-16 unit per byte
  // The string descriptor the device sends: bLength, type 3, the text; none when missing.
  std::optional<Bytes> StringDescriptor(uint8_t index) const;
  Bytes ConfigurationDescriptor() const;

  Chip& chip() const { return *chip_; }
  bool isHub() const { return driver == Driver::Hub; }
  bool isRootHub() const { return rootHubOf_ != nullptr; }
  uint8_t portCount() const { return portCount_; }
  UsbDevice* child(uint8_t port) const;  // the device on a port, present or not
  UsbDevice* parentHub() const;
  uint8_t port() const { return port_; }
  uint16_t usbAddress() const { return usbAddress_; }
  HostController& hostController() const;
  // The other half of a hub that shows a USB 2 and a USB 3 hub, if any.
  UsbDevice* twin() const { return twin_; }
  class HidCollection* hidCollection() const;

  // The filter driver serves this hub and lists it with this device type and extra byte.
  std::optional<uint16_t> filterDeviceType;
  uint8_t filterExtra = 0;

 private:
  friend class Tree;
  std::shared_ptr<Chip> chip_;
  uint8_t portCount_ = 0;
  uint8_t port_ = 0;
  uint16_t usbAddress_ = 0;
  HostController* rootHubOf_ = nullptr;
  UsbDevice* twin_ = nullptr;
  std::vector<UsbDevice*> ports_;  // by port number; null where nothing was plugged
};

// Report lengths as the HID class driver reports them (report id byte included).
struct HidCaps {
  uint16_t usagePage = 0xFF00;
  uint16_t usage = 1;
  uint16_t inputLength = 0;
  uint16_t outputLength = 0;
  uint16_t featureLength = 0;
};

// A HID top-level collection of a function. The base answers no feature report.
class SIM_API HidCollection : public Node {
 public:
  explicit HidCollection(HidCaps caps) : Node(Kind::HidCollection), caps_(caps) {}
  const HidCaps& caps() const { return caps_; }
  UsbDevice& function() const { return *static_cast<UsbDevice*>(parent()); }
  // A SET_REPORT / GET_REPORT of a feature report of featureLength bytes (byte 0 the report
  // id). Returns 0 or the Windows error the host sees.
  virtual uint32_t SetFeature(const Bytes& report);
  virtual uint32_t GetFeature(Bytes& report);

 private:
  HidCaps caps_;
};

// A chip: answers every control transfer of its faces, whatever the transport.
class SIM_API Chip {
 public:
  explicit Chip(std::string name);
  virtual ~Chip();
  const std::string& name() const { return name_; }
  RequestDispatcher& requests() { return requests_; }
  const std::vector<UsbDevice*>& faces() const { return faces_; }
  // Registered handlers first; then the standard descriptors of the face; else a stall.
  virtual Reply Control(const Request& request);
  // A string index the chip does not have: a stall (the usual answer) or an empty reply.
  bool emptyReplyForMissingString = false;

 private:
  friend class Tree;
  std::string name_;
  RequestDispatcher requests_;
  std::vector<UsbDevice*> faces_;
};

// What the host got back from one transfer.
struct TransferResult {
  uint32_t error = 0;  // 0, or the Windows error of the call
  Bytes data;          // IN data actually returned
};

struct TransferRecord {
  Transport transport;
  std::string device;  // instance id of the face
  std::string chip;
  Setup setup;
  Bytes data;  // OUT: sent; IN: returned
  uint32_t error = 0;
  std::string fault;  // the injected fault that shaped it, if any
};

struct HidReportRecord {
  bool set = true;  // SET_REPORT, else GET_REPORT
  std::string device;
  Bytes report;  // as sent, or as returned
  uint32_t error = 0;
  std::string fault;
};

struct IoctlRecord {
  std::string path;
  uint32_t code = 0;
  uint32_t inSize = 0;
  uint32_t outSize = 0;
  uint32_t returned = 0;
  uint32_t error = 0;
};

// The newest records of one kind, at most `capacity` of them: a long-running host does not grow.
// The records sit in slots that are kept when the log is cleared or full, so that a record
// written into a used slot takes over its buffers instead of allocating its own.
template <class T>
class Ring {
  template <class R, class V>
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::remove_const_t<V>;
    using difference_type = std::ptrdiff_t;
    using pointer = V*;
    using reference = V&;
    Iterator() = default;
    Iterator(R* ring, size_t i) : ring_(ring), i_(i) {}
    operator Iterator<const Ring, const T>() const { return {ring_, i_}; }
    reference operator*() const { return (*ring_)[i_]; }
    pointer operator->() const { return &(*ring_)[i_]; }
    reference operator[](difference_type n) const { return (*ring_)[i_ + n]; }
    Iterator& operator++() { return ++i_, *this; }
    Iterator operator++(int) { return {ring_, i_++}; }
    Iterator& operator--() { return --i_, *this; }
    Iterator operator--(int) { return {ring_, i_--}; }
    Iterator& operator+=(difference_type n) { return i_ += n, *this; }
    Iterator& operator-=(difference_type n) { return i_ -= n, *this; }
    friend Iterator operator+(Iterator a, difference_type n) { return a += n; }
    friend Iterator operator+(difference_type n, Iterator a) { return a += n; }
    friend Iterator operator-(Iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.i_ <=> b.i_; }

   private:
    R* ring_ = nullptr;
    size_t i_ = 0;
  };

 public:
  using value_type = T;
  using iterator = Iterator<Ring, T>;
  using const_iterator = Iterator<const Ring, const T>;

  explicit Ring(size_t capacity) : capacity_(capacity) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return slots_[Slot(i)]; }
  const T& operator[](size_t i) const { return slots_[Slot(i)]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

  // The oldest record makes room for the newest.
  T& push_back(T item) { return Next() = std::move(item); }
  // The slot of a new newest record, still holding what it held before (or a fresh record):
  // the caller sets every field, reusing the buffers there.
  T& Next() {
    if (capacity_ == 0) {
      dropped_++;
      return scratch_;
    }
    if (size_ == capacity_) {  // full: the oldest slot is the newest
      T& slot = slots_[first_];
      first_ = first_ + 1 == slots_.size() ? 0 : first_ + 1;
      dropped_++;
      return slot;
    }
    const size_t at = Slot(size_++);
    if (at == slots_.size()) slots_.emplace_back();
    return slots_[at];
  }
  void clear() { first_ = size_ = 0; }
  size_t capacity() const { return capacity_; }
  void set_capacity(size_t capacity) {
    const size_t kept = std::min(size_, capacity);
    dropped_ += size_ - kept;
    std::vector<T> slots;
    slots.reserve(kept);
    for (size_t i = size_ - kept; i < size_; ++i) slots.push_back(std::move((*this)[i]));
    slots_ = std::move(slots);
    first_ = 0;
    size_ = kept;
    capacity_ = capacity;
  }
  // Records pushed out since the log began.
  uint64_t dropped() const { return dropped_; }

 private:
  // Slots fill in order from 0 until there are `capacity_` of them; only then does the oldest
  // record move from slot 0.
  size_t Slot(size_t i) const {
    const size_t at = first_ + i;
    return at >= slots_.size() && first_ != 0 ? at - slots_.size() : at;
  }

  std::vector<T> slots_;
  size_t first_ = 0;  // the slot of the oldest record
  size_t size_ = 0;
  size_t capacity_;
  uint64_t dropped_ = 0;
  T scratch_{};  // the record being filled when none is kept
};

// Everything that went over the bus, in order: the newest records of each kind.
struct SIM_API RequestLog {
  // Records of each kind kept by default; the machine description may set another number.
  static constexpr size_t kDefaultCapacity = 1u << 16;
  Ring<TransferRecord> transfers{kDefaultCapacity};
  Ring<HidReportRecord> hidReports{kDefaultCapacity};
  Ring<IoctlRecord> ioctls{kDefaultCapacity};
  void Clear();
  // Records of each kind kept from now on (the oldest beyond that are dropped at once).
  void SetCapacity(size_t capacity);
  size_t capacity() const { return transfers.capacity(); }
  // Transfers with this bRequest (and this transport, when given).
  std::vector<TransferRecord> With(uint8_t bRequest, std::optional<Transport> transport = {}) const;
};

struct Fault {
  // Call: a stand-in call below the control transfers (SetupDi*, CM_*, CreateFileA,
  // DeviceIoControl of the filter driver and of the hub driver's connection requests).
  enum class Scope { Transfer, HidSetReport, HidGetReport, Call };
  enum class Action {
    Fail,        // the call fails with `error`; the chip never sees it
    Stall,       // the chip never sees it; the host gets ERROR_GEN_FAILURE
    ShortReply,  // the chip answers; at most `length` bytes come back
    Unplug,      // the device is gone before the call: ERROR_DEVICE_NOT_CONNECTED
    Drop,        // HID reports: the call succeeds, the chip never sees the report
  };
  Scope scope = Scope::Transfer;
  Action action = Action::Fail;
  std::optional<Transport> transport;
  std::string device;  // part of an instance id, or a chip name; empty matches any
  std::optional<uint8_t> bRequest;
  // Call faults: the call's name or its start ("SetupDi", "CM_"), and DeviceIoControl's code.
  // `device` also matches a part of what the call names (a path, an instance id, a class).
  std::string call;
  std::optional<uint32_t> code;
  int nth = 1;    // the nth matching event after the fault is set (1 = the next)
  int times = 1;  // how many matching events from the nth on it hits; 0 every one
  uint32_t error = error::kGenFailure;
  size_t length = 0;
};

struct HostControllerOptions {
  uint8_t highSpeedPorts = 4;
  uint8_t superSpeedPorts = 4;             // numbered after the high-speed ports, as an xHCI root hub does
  std::optional<uint32_t> driverKeyIndex;  // its number in the USB setup class; next free when unset
  std::string instanceId;                  // generated when empty
};

// Where a device is plugged.
struct Port {
  UsbDevice* hub = nullptr;
  uint8_t number = 0;
};

struct DeviceOptions {
  DeviceDescriptor descriptor;
  Speed speed = Speed::High;
  Driver driver = Driver::None;
  uint8_t ports = 0;                          // hubs
  std::string manufacturer, product, serial;  // set the string indices 1, 2, 3 when not empty
  std::string description;
  std::string instanceId;  // generated in the Windows form when empty
};

struct HubOptions {
  uint16_t vid = 0x1A2B;
  uint16_t pid = 0x0101;
  uint16_t pid3 = 0;          // a USB 3 half with this product id; 0 for a USB 2 hub
  uint16_t bcdUSB3 = 0x0320;  // the USB 3 half's bcdUSB (0x0300 and 0x0310 hubs exist too)
  uint16_t bcdDevice = 0x0100;
  uint8_t ports = 4;
  std::string manufacturer = "Generic";
  std::string product = "USB Hub";
  std::string serial;
  std::optional<Port> superSpeedAt;  // default: the twin port of the parent
};

struct HubPair {
  UsbDevice* usb2 = nullptr;
  UsbDevice* usb3 = nullptr;
};

// The hub maker's kernel filter driver, as the machine has it installed.
struct FilterDriverState {
  bool installed = true;
  // What the driver reports as a hub's instance id: the full id, or the part after the last
  // backslash.
  bool instancePartOnly = false;
  bool lowerCaseIds = false;
  // Runs before each request the driver handles (tests change the tree between two calls).
  std::function<void(uint32_t code)> beforeRequest;
};

// The USB part of the machine.
class SIM_API Tree : public Component {
 public:
  static Tree& Get();  // the current machine's tree
  Tree();
  ~Tree() override;

  std::recursive_mutex& mutex() { return mutex_; }

  // Building.
  HostController& AddHostController(const HostControllerOptions& options = {});
  UsbDevice& Attach(Port at, const DeviceOptions& options, std::shared_ptr<Chip> chip);
  HidCollection& AttachHid(UsbDevice& function, std::unique_ptr<HidCollection> collection);
  // A hub with no vendor requests; with pid3 set also its USB 3 half.
  HubPair AddHub(Port at, const HubOptions& options, std::shared_ptr<Chip> chip = nullptr);
  // The port of a USB 3 half that goes with the USB 2 half at `usb2`, if the parent has one.
  std::optional<Port> SuperSpeedTwinOf(Port usb2) const;

  // Plugging. A chip's faces come and go together, with everything below them.
  void Unplug(Chip& chip);
  void Plug(Chip& chip);
  // Reset or mode switch: the faces vanish for `absentMs` of virtual time and come back with
  // new handles, the same instance ids (unless their descriptors changed) and ports.
  void Reenumerate(Chip& chip, uint64_t absentMs = 0);
  void Unplug(Node& node);
  void Plug(Node& node);

  // Reading the tree (the stand-in's view).
  std::vector<Node*> Nodes() const;  // in the order they were added
  Node* FindNode(uint32_t devinst) const;
  uint32_t DevInst(const Node* node) const;                   // 0 for none
  Node* FindByInstanceId(std::string_view instanceId) const;  // case-insensitive
  // Every node with this instance id (case-insensitive), in the order they were added.
  std::vector<Node*> FindAllByInstanceId(std::string_view instanceId) const;
  // The same into the caller's room: the number of such nodes, of which the first `room` are in `out`.
  size_t FindAllByInstanceId(std::string_view instanceId, Node** out, size_t room) const;
  Node* FindByInterfacePath(std::string_view path, std::string* interfaceClass = nullptr) const;
  // The class as the node names it, valid while the node keeps its classes.
  Node* FindByInterfacePath(std::string_view path, std::string_view* interfaceClass) const;
  std::vector<HostController*> HostControllers() const;
  Chip* FindChip(const std::string& name) const;

  // The one entry of every control transfer to a chip: faults, the chip, the log.
  TransferResult Transfer(Transport transport, UsbDevice& face, const Setup& setup, const Bytes& out);
  // The same with the IN data written to `in` (room for wLength bytes), its length in
  // `*received`: a caller with a buffer of its own needs no other.
  uint32_t Transfer(Transport transport, UsbDevice& face, const Setup& setup, std::span<const uint8_t> out,
                    std::span<uint8_t> in, size_t* received);
  // Feature reports of a HID collection, with report faults and the log.
  uint32_t HidSetFeature(HidCollection& collection, const Bytes& report);
  uint32_t HidGetFeature(HidCollection& collection, Bytes& report);
  void LogIoctl(std::string_view path, uint32_t code, uint32_t inSize, uint32_t outSize, uint32_t returned,
                uint32_t error);

  // The Windows error (for CM_ calls the CONFIGRET) a stand-in call fails with, when a Call
  // fault is due; `node` is the device the call is about (may be null), `target` what it names.
  std::optional<uint32_t> CallFault(std::string_view call, const Node* node, std::string_view target = {},
                                    std::optional<uint32_t> code = {});

  RequestLog& log() { return log_; }
  int InjectFault(const Fault& fault);  // returns an id
  void ClearFaults();
  int FaultHits(int id) const;

  FilterDriverState& filterDriver() { return filter_; }
  // The filter driver's own request handling: `code`, input and output bytes as the caller
  // passed them; returns 0 or a Windows error and the bytes returned.
  uint32_t FilterIoctl(uint32_t code, const Bytes& in, Bytes& out, uint32_t* returned);

 private:
  struct FaultSlot {
    Fault fault;
    int seen = 0;
    int hits = 0;
  };
  const Fault* MatchFault(Fault::Scope scope, std::optional<Transport> transport, const UsbDevice& face,
                          std::optional<uint8_t> bRequest);
  // The first fault of the scope that matches and is due; every matching fault counts the event.
  template <class Matches>
  const Fault* FirstDue(Fault::Scope scope, const Matches& matches);
  std::optional<uint32_t> ReportFault(Fault::Scope scope, HidCollection& collection, HidReportRecord& record);
  HidReportRecord& NextReport(bool set, const HidCollection& collection);
  template <class T>
  T& Own(std::unique_ptr<T> node);
  void AssignInstanceId(UsbDevice& device, const std::string& fixed);
  std::string NextDriverKey(const std::string& setupClass);
  void Bump(Node& node);
  void Index(Node& node);
  void Unindex(Node& node);
  class FilterModel;

  // Instance ids compare without regard to case.
  struct NoCaseHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const;
  };
  struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };

  mutable std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::unordered_map<std::string, std::vector<Node*>, NoCaseHash, NoCaseEqual> byInstanceId_;
  // Changes with every plug, unplug and re-enumeration: what the host sees may have changed.
  uint64_t version_ = 0;
  uint64_t absentUntilMs_ = 0;  // the latest end of a re-enumeration gap
  std::vector<std::shared_ptr<Chip>> chips_;
  std::map<std::string, uint32_t> driverKeyCounters_;
  uint32_t nextControllerKey_ = 0;
  RequestLog log_;
  std::vector<FaultSlot> faults_;
  std::atomic<size_t> callFaults_{0};  // Call faults set since the last clear: most calls need no look
  FilterDriverState filter_;
  std::unique_ptr<FilterModel> filterModel_;
};

// Text with one byte per character, as chips keep their strings: code points 0-255 of a JSON
// string ("\u00f8") or the bytes of plain text.
SIM_API Bytes BytesFromText(const std::string& utf8);

}  // namespace sim::usb

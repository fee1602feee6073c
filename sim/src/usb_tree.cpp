// The USB tree: building, plugging, naming, and the one path every transfer takes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/usb.h"

namespace sim::usb {

namespace {

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// above 0x7F can be.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  return Upper(std::string(haystack)).find(Upper(std::string(needle))) != std::string::npos;
}

// Instance ids and interface paths are ASCII.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Eight characters at a time: ASCII capitals get their lower-case bit, every other byte stays.
uint64_t LowerWord(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  // Without its high bit a byte is at most 0x7F, so the sums below reach at most 0xBE and never
  // carry into the neighbouring byte.
  const uint64_t seven = word & kLow7;
  // 'A' is 0x41, and 0x41 + 0x3F = 0x80, so the high bit appears from 'A' upward; likewise '[' is
  // 0x5B, the first past 'Z', and 0x5B + 0x25 = 0x80.
  const uint64_t fromA = seven + 0x3F3F3F3F3F3F3F3Full;     // high bit: at least 'A'
  const uint64_t pastZ = seven + 0x2525252525252525ull;     // high bit: past 'Z'
  const uint64_t capital = fromA & ~pastZ & ~word & kHigh;  // and no high bit of its own
  // The mark 0x80 shifted right by two is 0x20, the bit between the cases: 'A' 0x41 becomes 0x61,
  // while '[' and bytes above 0x7F have no mark and stay as they are.
  return word | capital >> 2;
}

// The interface path of a node for one of its classes, "\\?\" + instance id with '#' for
// '\' + "#" + class, compared without regard to case and without building it.
bool IsInterfacePath(std::string_view path, const std::string& instanceId, const std::string& interfaceClass) {
  constexpr std::string_view kHead = "\\\\?\\";
  // With the total length fixed here, the loops below can index the path without further bounds
  // checks.
  if (path.size() != kHead.size() + instanceId.size() + 1 + interfaceClass.size()) return false;
  if (path.substr(0, kHead.size()) != kHead) return false;
  // The class first: a node's classes differ there, after an instance id they share.
  size_t at = kHead.size() + instanceId.size() + 1;
  for (char c : interfaceClass)
    if (LowerChar(path[at++]) != LowerChar(c)) return false;
  // Back to the start of the id; when the loop ends, this index rests on the separator that the
  // last line tests.
  at = kHead.size();
  for (char c : instanceId)
    if (LowerChar(path[at++]) != (c == '\\' ? '#' : LowerChar(c))) return false;
  return path[at] == '#';
}

// The hash part of generated instance ids ("5&1A2B3C4D&0&2").
uint32_t Fnv1a(const std::string& text) {
  // The 32-bit FNV-1a start value and prime, with multiplication wrapping modulo 2^32. Generated
  // ids are built from this result, so any change here renames every node that has one.
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

std::string Format(const char* format, auto... args) {
  // Longer results are cut to 255 characters plus the terminator. The arguments go through C
  // varargs, so they must be plain numbers that match the format, as they are at the calls in this
  // file.
  char buffer[256];
  snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

void PutLe16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A serial number Windows takes into the instance id: printable, no separators.
bool UsableSerial(const std::string& serial) {
  // A false result sends AssignInstanceId to the id built from the device's place in the tree.
  // "AB12" passes, "AB 12" fails on the space, and an empty serial fails at once.
  if (serial.empty() || serial.size() > 126) return false;
  return std::all_of(serial.begin(), serial.end(),
                     [](char c) { return c > 0x20 && c < 0x7F && c != ',' && c != '\\' && c != '&'; });
}

uint64_t NowMs() { return Machine::Get().clock().NowMs(); }

}  // namespace

// Texts that NoCaseEqual calls equal must hash alike. They do: equal length gives the same split
// into words and tail bytes, and both functions fold ASCII capitals and nothing else.
size_t Tree::NoCaseHash::operator()(std::string_view text) const {
  uint64_t h = 14695981039346656037ull;
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    // The text can start at any address, so the word is copied out instead of being read through a
    // cast pointer.
    std::memcpy(&word, text.data() + at, 8);
    h = (h ^ LowerWord(word)) * 1099511628211ull;
    // Multiplication carries differences only upward, so the high half is folded down to let the
    // last characters of a word reach the low bits too.
    h ^= h >> 32;
  }
  for (; at < text.size(); ++at) h = (h ^ static_cast<unsigned char>(LowerChar(text[at]))) * 1099511628211ull;
  return static_cast<size_t>(h);
}

bool Tree::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual case: the id as the tree gave it out
  return std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerChar(x) == LowerChar(y); });
}

// ---- wire pieces

Bytes Setup::Encode() const {
  // The eight bytes of a USB setup packet, 16-bit fields low byte first; Decode is the exact
  // inverse.
  Bytes b(8);
  b[0] = bmRequestType;
  b[1] = bRequest;
  PutLe16(b, 2, wValue);
  PutLe16(b, 4, wIndex);
  PutLe16(b, 6, wLength);
  return b;
}

// The caller must supply at least eight readable bytes. The bytes 80 06 00 01 00 00 12 00 give
// wValue 0x0100 and wLength 18.
Setup Setup::Decode(const uint8_t* b) {
  Setup s;
  s.bmRequestType = b[0];
  s.bRequest = b[1];
  s.wValue = static_cast<uint16_t>(b[2] | b[3] << 8);
  s.wIndex = static_cast<uint16_t>(b[4] | b[5] << 8);
  s.wLength = static_cast<uint16_t>(b[6] | b[7] << 8);
  return s;
}

const char* ToString(Transport transport) {
  switch (transport) {
    case Transport::ParentHub:
      return "parentHub";
    case Transport::Filter:
      return "filter";
    case Transport::Hid:
      return "hid";
    case Transport::WinUsb:
      return "winusb";
  }
  return "?";
}

Bytes DeviceDescriptor::Encode() const {
  uint8_t b[kSize];
  EncodeTo(b);
  return Bytes(std::begin(b), std::end(b));
}

// Writes into the caller's array and allocates nothing, which lets Chip::Control answer from a
// per-thread buffer; Encode wraps it for callers that want an owned copy.
void DeviceDescriptor::EncodeTo(uint8_t (&b)[kSize]) const {
  auto le16 = [&](size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  b[0] = kSize;
  b[1] = 1;
  le16(2, bcdUSB);
  b[4] = bDeviceClass;
  b[5] = bDeviceSubClass;
  b[6] = bDeviceProtocol;
  b[7] = bMaxPacketSize0;
  le16(8, idVendor);
  le16(10, idProduct);
  le16(12, bcdDevice);
  b[14] = iManufacturer;
  b[15] = iProduct;
  b[16] = iSerialNumber;
  b[17] = bNumConfigurations;
}

// ---- string descriptors

std::u16string StringTable::at(uint8_t index) const {
  // The throwing form of Text: a missing index raises out_of_range here, where Text returns
  // nullopt.
  if (auto text = Text(index)) return *text;
  throw std::out_of_range("usb: no string " + std::to_string(index));
}

// Binary search, so entries_ must stay sorted by index; Set keeps it so by inserting at the lower
// bound. The returned pointer lasts until entries_ next changes.
const StringTable::Entry* StringTable::Find(uint8_t index) const {
  auto it =
      std::lower_bound(entries_.begin(), entries_.end(), index, [](const Entry& e, uint8_t i) { return e.index < i; });
  return it != entries_.end() && it->index == index ? &*it : nullptr;
}

uint32_t StringTable::Units(const Entry& e) const {
  uint32_t units;
  // The count sits in a byte buffer at whatever offset the preceding strings left, so it is copied
  // out and not read as an aligned integer.
  std::memcpy(&units, bytes_.data() + e.at, sizeof units);
  return units;
}

// Each string is one block in bytes_: a four-byte count of units, the two-byte descriptor header,
// then the units low byte first. Storing the descriptor ready-made lets Descriptor return a view
// without building anything.
void StringTable::Set(uint8_t index, std::u16string_view text) {
  // An old string under this index goes first. The offset must be taken after that, since erasing
  // shortens bytes_.
  erase(index);
  const auto at = static_cast<uint32_t>(bytes_.size());
  const auto units = static_cast<uint32_t>(text.size());
  // The descriptor's length is a single byte: 2 + 2 * 126 = 254 fits, while 127 units would need
  // 256. Only the header is limited; all units are stored below, so Text still returns the full
  // string.
  const size_t sent = std::min<size_t>(units, 126);
  bytes_.resize(at + sizeof units + 2 + 2 * units);
  std::memcpy(bytes_.data() + at, &units, sizeof units);
  uint8_t* d = bytes_.data() + at + sizeof units;
  d[0] = static_cast<uint8_t>(2 + 2 * sent);
  d[1] = 3;
  for (size_t i = 0; i < units; ++i) PutLe16(bytes_, at + sizeof units + 2 + 2 * i, static_cast<uint16_t>(text[i]));
  auto it =
      std::lower_bound(entries_.begin(), entries_.end(), index, [](const Entry& e, uint8_t i) { return e.index < i; });
  entries_.insert(it, Entry{at, index});
}

void StringTable::erase(uint8_t index) {
  const Entry* e = Find(index);
  if (!e) return;
  // The size has to be worked out before the bytes go, because the unit count is read from them. A
  // two-character string takes 4 + 2 + 4 = 10 bytes.
  const uint32_t at = e->at, size = static_cast<uint32_t>(sizeof(uint32_t) + 2 + 2 * Units(*e));
  bytes_.erase(bytes_.begin() + at, bytes_.begin() + at + size);
  entries_.erase(entries_.begin() + (e - entries_.data()));
  // Blocks behind the removed one have moved down. Entries are sorted by index and not by offset,
  // so all of them are checked: after a 10-byte block at 0 is removed, an entry at 10 now points
  // to 0.
  for (Entry& other : entries_)
    if (other.at > at) other.at -= size;
}

// A view into bytes_, valid until the next Set or erase, and empty for a missing index. Its length
// is the descriptor's own first byte, so a string of over 126 units appears shortened here.
std::span<const uint8_t> StringTable::Descriptor(uint8_t index) const {
  const Entry* e = Find(index);
  if (!e) return {};
  const uint8_t* d = bytes_.data() + e->at + sizeof(uint32_t);
  return {d, d[0]};
}

std::optional<std::u16string> StringTable::Text(uint8_t index) const {
  const Entry* e = Find(index);
  if (!e) return std::nullopt;
  // Sized from the stored count and not from the descriptor's length byte, so units that do not
  // fit the descriptor come back as well.
  std::u16string text(Units(*e), u'\0');
  const uint8_t* d = bytes_.data() + e->at + sizeof(uint32_t) + 2;
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(d[2 * i] | d[2 * i + 1] << 8);
  return text;
}

// Turns UTF-8 text into one byte per character, for code points up to 255. The two bytes C3 A9
// give (3 << 6) | 0x29 = 0xE9, a single output byte.
Bytes BytesFromText(const std::string& utf8) {
  Bytes out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      uint32_t cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      if (cp > 0xFF) throw std::runtime_error("usb: a chip string holds bytes only (code points 0-255)");
      out.push_back(static_cast<uint8_t>(cp));
      i += 2;
    } else {
      // Reached by lead bytes of three- and four-byte sequences, by stray continuation bytes, and
      // by a two-byte lead at the very end of the text.
      throw std::runtime_error("usb: a chip string holds bytes only (code points 0-255)");
    }
  }
  return out;
}

// ---- dispatcher and chip

void RequestDispatcher::OnVendor(uint8_t bRequest, Handler handler) { handlers_[{2, bRequest}] = std::move(handler); }
// The first half of the key is the request type that Setup::Type() yields: 0 standard, 1 class, 2
// vendor. The same bRequest can thus have one handler per type, and registering again replaces the
// former one.
void RequestDispatcher::OnClass(uint8_t bRequest, Handler handler) { handlers_[{1, bRequest}] = std::move(handler); }
void RequestDispatcher::OnStandard(uint8_t bRequest, Handler handler) { handlers_[{0, bRequest}] = std::move(handler); }
// Once a standard handler is removed, Chip::Control falls back to its built-in answer for that
// request.
void RequestDispatcher::Remove(uint8_t type, uint8_t bRequest) { handlers_.erase({type, bRequest}); }

// When no handler is registered it returns false and leaves the reply untouched, which tells
// Chip::Control to go on to its defaults.
bool RequestDispatcher::Dispatch(const Request& request, Reply* reply) const {
  auto it = handlers_.find({request.setup.Type(), request.setup.bRequest});
  if (it == handlers_.end()) return false;
  *reply = it->second(request);
  return true;
}

Chip::Chip(std::string name) : name_(std::move(name)) {}
Chip::~Chip() = default;

Reply Chip::Control(const Request& request) {
  Reply reply;
  // Registered handlers come before the defaults below, so a chip can replace even a standard
  // answer such as its device descriptor.
  if (requests_.Dispatch(request, &reply)) return reply;
  const Setup& s = request.setup;
  // The defaults cover standard requests only and describe the face that was asked, so a class or
  // vendor request without a handler stalls, as does a request that names no face.
  if (s.Type() != 0 || !request.face) return Reply::Stall();
  const UsbDevice& face = *request.face;
  switch (s.bRequest) {
    case 0x06: {  // GET_DESCRIPTOR
      // wValue carries the descriptor type in its high byte and the index in its low byte: 0x0302
      // asks for string 2.
      uint8_t type = static_cast<uint8_t>(s.wValue >> 8), index = static_cast<uint8_t>(s.wValue);
      if (type == 1) {
        // Copied by the bus before this thread answers another request.
        thread_local uint8_t device[DeviceDescriptor::kSize];
        face.descriptor.EncodeTo(device);
        return Reply::Kept(device);
      }
      if (type == 2) return Reply::Ack(face.ConfigurationDescriptor());
      // String 0 is the list of languages: four bytes, type 3, and the single language id 0x0409,
      // US English.
      if (type == 3 && index == 0) return Reply::Ack({4, 3, 0x09, 0x04});
      if (type == 3) {
        if (auto d = face.strings.Descriptor(index); !d.empty()) return Reply::Kept(d);
        // The flag picks how a missing string looks to the host: a successful transfer of zero
        // bytes, or a stall that Transfer reports as kGenFailure.
        return emptyReplyForMissingString ? Reply::Ack() : Reply::Stall();
      }
      return Reply::Stall();
    }
    case 0x00:  // GET_STATUS
      return Reply::Ack({0, 0});
    case 0x08:  // GET_CONFIGURATION
      // Matches the configuration value 1 that ConfigurationDescriptor announces.
      return Reply::Ack({1});
    // CLEAR_FEATURE, SET_FEATURE, SET_ADDRESS and SET_CONFIGURATION are acknowledged and change no
    // state here; a chip that must react registers a handler.
    case 0x01:
    case 0x03:
    case 0x05:
    case 0x09:
      return Reply::Ack();
    default:
      return Reply::Stall();
  }
}

// ---- nodes

Node::~Node() = default;

// A node is present when it is attached, its absence time is over, and every ancestor is present
// too. Unplugging a hub thus hides all below it without touching their own flags.
bool Node::present() const {
  if (!attached_) return false;
  // Zero means no absence. The end of an absence needs no event: the node is back as soon as the
  // machine's clock reaches the stored time.
  if (absentUntilMs_ && NowMs() < absentUntilMs_) return false;
  return !parent_ || parent_->present();
}

// Yields an empty string when the node does not have the class.
std::string Node::InterfacePath(const std::string& interfaceClass) const {
  std::string path;
  AppendInterfacePath(interfaceClass, path);
  return path;
}

// Returns false and leaves the output as it was when the node lacks the class, which must match a
// listed one exactly, case included. Otherwise it appends, so earlier content of the string is
// kept.
bool Node::AppendInterfacePath(const std::string& interfaceClass, std::string& out) const {
  if (std::find(interfaceClasses.begin(), interfaceClasses.end(), interfaceClass) == interfaceClasses.end())
    return false;
  constexpr std::string_view kHead = "\\\\?\\";
  const size_t at = out.size();
  out.resize(at + kHead.size() + instanceId_.size() + 1 + interfaceClass.size(), '#');
  char* end = std::copy(kHead.begin(), kHead.end(), out.data() + at);
  end = std::transform(instanceId_.begin(), instanceId_.end(), end,
                       [](char c) { return c == '\\' ? '#' : LowerChar(c); });
  std::transform(interfaceClass.begin(), interfaceClass.end(), end + 1, LowerChar);
  return true;
}

void UsbDevice::SetString(uint8_t index, const std::string& text) {
  std::u16string wide;
  // Each byte becomes one unit from 0 to 255 and UTF-8 is not decoded, so a character of two UTF-8
  // bytes ends up as two units.
  for (unsigned char c : text) wide.push_back(c);
  strings.Set(index, wide);
}

// Returns an owned copy, which, unlike the span from StringTable::Descriptor, outlives later
// changes to the strings.
std::optional<Bytes> UsbDevice::StringDescriptor(uint8_t index) const {
  if (!strings.contains(index)) return std::nullopt;
  std::span<const uint8_t> d = strings.Descriptor(index);
  return Bytes(d.begin(), d.end());
}

Bytes UsbDevice::ConfigurationDescriptor() const {
  // Interface class 9 is a hub and 3 is HID. Other devices repeat their device class, and a device
  // class of 0 becomes 0xFF, vendor specific.
  uint8_t cls = isHub() ? 9 : driver == Driver::Hid ? 3 : descriptor.bDeviceClass ? descriptor.bDeviceClass : 0xFF;
  bool endpoint = isHub() || driver == Driver::Hid;
  Bytes d = {9, 2, 0, 0, 1, 1, 0, 0xE0, 50, 9, 4, 0, 0, static_cast<uint8_t>(endpoint ? 1 : 0), cls, 0, 0, 0};
  if (endpoint)
    for (uint8_t b : {7, 5, 0x81, 3, 2, 0, 12}) d.push_back(b);  // interrupt IN
  // The total length is filled in last because it depends on the endpoint: 9 + 9 = 18 bytes
  // without one, 25 with its seven bytes.
  PutLe16(d, 2, static_cast<uint16_t>(d.size()));
  return d;
}

// ports_ is indexed by port number with slot 0 unused, and grows as devices are attached, so a
// port beyond its end is simply empty. An unplugged device is still returned; check its presence
// separately.
UsbDevice* UsbDevice::child(uint8_t port) const { return port < ports_.size() ? ports_[port] : nullptr; }

// A root hub's parent is its host controller, which is another kind of node, so a root hub gets
// nullptr.
UsbDevice* UsbDevice::parentHub() const {
  return parent() && parent()->kind() == Kind::UsbDevice ? static_cast<UsbDevice*>(parent()) : nullptr;
}

// Climbs until it meets the root hub, the one hub with rootHubOf_ set. The device must already
// hang in the tree: without a root hub above it, the walk would run into a null parent.
HostController& UsbDevice::hostController() const {
  const UsbDevice* d = this;
  while (!d->rootHubOf_) d = d->parentHub();
  return *d->rootHubOf_;
}

HidCollection* UsbDevice::hidCollection() const {
  for (Node* child : children_)
    if (child->kind() == Kind::HidCollection) return static_cast<HidCollection*>(child);
  return nullptr;
}

// The plain collection supports no feature reports; HidSetFeature and HidGetFeature log this error
// and pass it on to the host.
uint32_t HidCollection::SetFeature(const Bytes&) { return error::kInvalidFunction; }
uint32_t HidCollection::GetFeature(Bytes&) { return error::kInvalidFunction; }

void RequestLog::Clear() {
  transfers.clear();
  hidReports.clear();
  ioctls.clear();
}

void RequestLog::SetCapacity(size_t capacity) {
  transfers.set_capacity(capacity);
  hidReports.set_capacity(capacity);
  ioctls.set_capacity(capacity);
}

// Returns copies, so the result is unaffected when the log is cleared or its slots are reused.
// Without a transport, records of every transport match.
std::vector<TransferRecord> RequestLog::With(uint8_t bRequest, std::optional<Transport> transport) const {
  std::vector<TransferRecord> out;
  for (const auto& t : transfers)
    if (t.setup.bRequest == bRequest && (!transport || *transport == t.transport)) out.push_back(t);
  return out;
}

// ---- the tree

// Every call of the stand-in starts here: each thread keeps the tree of the machine it saw
// last, so that only a new machine costs the lookup of its part. The library is loaded with
// the program, so its thread slots sit in the static block and are read without a call.
Tree& Tree::Get() {
  [[gnu::tls_model("initial-exec")]] thread_local uint64_t serial = 0;
  [[gnu::tls_model("initial-exec")]] thread_local Tree* tree = nullptr;
  Machine& machine = Machine::Get();
  // The serial decides whether the machine has changed, since the cached pointer itself cannot
  // tell; the null test covers a thread's first call.
  if (!tree || serial != machine.serial()) {
    tree = &machine.Part<Tree>();
    serial = machine.serial();
  }
  return *tree;
}

// Takes ownership and makes the node known. Its devinst is its one-based place in nodes_, so the
// first node gets 1 and 0 can mean none; FindNode relies on this. The instance id must be set
// beforehand, because Index files the node under it.
template <class T>
T& Tree::Own(std::unique_ptr<T> node) {
  T& ref = *node;
  nodes_.push_back(std::move(node));
  ref.devinst_ = static_cast<uint32_t>(nodes_.size());
  Index(ref);
  version_++;
  return ref;
}

// Nodes by instance id, each list in the order the nodes were added.
void Tree::Index(Node& node) {
  auto& list = byInstanceId_[node.instanceId_];
  // Reenumerate files old nodes again, so appending would not keep the order: a node with devinst
  // 5 returning to a list of 3 and 9 goes between them. FindByInstanceId relies on the oldest
  // being in front.
  auto at = std::upper_bound(list.begin(), list.end(), &node,
                             [](const Node* a, const Node* b) { return a->devinst_ < b->devinst_; });
  list.insert(at, &node);
}

// Must run while the node still has the id it was filed under; after a rename its old list would
// not be found.
void Tree::Unindex(Node& node) {
  auto it = byInstanceId_.find(node.instanceId_);
  if (it == byInstanceId_.end()) return;
  std::erase(it->second, &node);
  // Empty lists are dropped so that a list which is found has a front element to return.
  if (it->second.empty()) byInstanceId_.erase(it);
}

std::string Tree::NextDriverKey(const std::string& setupClass) {
  // Numbers count up per setup class. The USB class starts at 16, giving "\0016" first and leaving
  // the lower numbers to host controllers; other classes start at 0.
  auto [it, fresh] = driverKeyCounters_.try_emplace(setupClass, setupClass == guid::kUsbClass ? 16 : 0);
  uint32_t n = it->second++;
  return Lower(setupClass) + Format("\\%04u", n);
}

HostController& Tree::AddHostController(const HostControllerOptions& options) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The count of existing controllers is the new one's index. HostControllers takes the mutex
  // again, one reason why it has to be recursive.
  size_t index = HostControllers().size();
  auto hc = std::make_unique<HostController>();
  hc->hsPorts_ = options.highSpeedPorts;
  hc->ssPorts_ = options.superSpeedPorts;
  hc->instanceId_ = options.instanceId.empty()
                        ? Format("PCI\\VEN_1D5A&DEV_0015&SUBSYS_00000000&REV_01\\3&%08X&0&%02X",
                                 Fnv1a("hc" + std::to_string(index)), static_cast<unsigned>(0xA0 + 8 * index))
                        : Upper(options.instanceId);
  // A PCI address holds the device number in the high half and the function in the low half, so
  // the first controller is at 0x00140000.
  hc->address = static_cast<uint32_t>((0x14 + index) << 16);
  hc->setupClass = guid::kUsbClass;
  // Controllers are set up first at boot: they hold the low numbers of the USB class.
  uint32_t key = options.driverKeyIndex.value_or(nextControllerKey_);
  // An explicit number pushes the counter past itself but never back: after an explicit 5, the
  // next default is at least 6.
  nextControllerKey_ = std::max(nextControllerKey_, key + 1);
  hc->driverKey = Lower(guid::kUsbClass) + Format("\\%04u", key);
  hc->service = "USBXHCI";
  hc->description = "USB xHCI Compliant Host Controller";
  hc->interfaceClasses = {guid::kHostControllerInterface};
  HostController& controller = Own(std::move(hc));

  auto chip = std::make_shared<Chip>("root hub " + std::to_string(index));
  chips_.push_back(chip);
  auto root = std::make_unique<UsbDevice>();
  root->parent_ = &controller;
  controller.children_.push_back(root.get());
  // The same level appears as the leading "4&" of the id. Attach adds one per step down, so
  // devices directly on the root hub generate ids starting with "5&".
  root->instanceLevel_ = 4;
  root->instanceId_ = Format("USB\\ROOT_HUB30\\4&%08X&0&0", Fnv1a(controller.instanceId_));
  root->descriptor = DeviceDescriptor{0x0300, 9, 0, 3, 9, 0x1D5A, 0x0003, 0x0100, 0, 0, 0, 1};
  root->speed = Speed::Super;
  root->driver = Driver::Hub;
  // One root hub carries both speeds: high-speed ports come first and SuperSpeed ports are
  // numbered after them. SuperSpeedTwinOf depends on this layout.
  root->portCount_ = static_cast<uint8_t>(options.highSpeedPorts + options.superSpeedPorts);
  // Marks the top of the device chain, where hostController stops climbing.
  root->rootHubOf_ = &controller;
  root->chip_ = chip;
  root->address = 0;
  root->setupClass = guid::kUsbClass;
  root->driverKey = NextDriverKey(guid::kUsbClass);
  root->service = "USBHUB3";
  root->description = "USB Root Hub (USB 3.0)";
  root->interfaceClasses = {guid::kUsbHubInterface};
  chip->faces_.push_back(root.get());
  controller.rootHub_ = &Own(std::move(root));
  return controller;
}

// Needs the descriptor, strings, parent, port and level in place. A fixed id wins and is
// remembered; otherwise the id comes from vendor, product and serial, or from the place in the
// tree when the serial is not usable.
void Tree::AssignInstanceId(UsbDevice& device, const std::string& fixed) {
  if (!fixed.empty()) {
    device.fixedId_ = Upper(fixed);
    device.instanceId_ = device.fixedId_;
    return;
  }
  // Reenumerate passes no fixed id; a device given one earlier keeps it whatever its descriptor
  // says now.
  if (!device.fixedId_.empty()) return;
  const DeviceDescriptor& d = device.descriptor;
  std::string head = Format("USB\\VID_%04X&PID_%04X\\", d.idVendor, d.idProduct);
  std::string serial;
  if (d.iSerialNumber) {
    if (auto text = device.strings.Text(d.iSerialNumber))
      for (char16_t c : *text) serial.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  if (UsableSerial(serial)) {
    device.instanceId_ = head + Upper(serial);
  } else {
    Node* parent = device.parent();
    // Level, hash of the parent's id, and port: a device on port 2 of a root hub gets "5&", eight
    // hex digits, then "&0&2". The same device on another port therefore has another id.
    device.instanceId_ = head + Format("%u&%08X&0&%u", device.instanceLevel_, Fnv1a(parent->instanceId_),
                                       static_cast<unsigned>(device.port_));
  }
}

UsbDevice& Tree::Attach(Port at, const DeviceOptions& options, std::shared_ptr<Chip> chip) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // All checks come before the first change, so a refused attach leaves the tree as it was.
  if (!at.hub || !at.hub->isHub()) throw std::invalid_argument("usb: a device goes on a port of a hub");
  if (at.number == 0 || at.number > at.hub->portCount_)
    throw std::invalid_argument("usb: no port " + std::to_string(at.number) + " on " + at.hub->instanceId_);
  // An unplugged device does not hold its port. A new one may take the slot, and the old node
  // stays in nodes_ with its devinst.
  if (UsbDevice* old = at.hub->child(at.number); old && old->attached_)
    throw std::invalid_argument("usb: port " + std::to_string(at.number) + " of " + at.hub->instanceId_ + " is taken");
  if (!chip) chip = std::make_shared<Chip>(options.product.empty() ? "device" : options.product);
  // A chip passed in for a second face is already listed, and must be listed once only.
  if (std::find(chips_.begin(), chips_.end(), chip) == chips_.end()) chips_.push_back(chip);

  auto device = std::make_unique<UsbDevice>();
  device->descriptor = options.descriptor;
  device->speed = options.speed;
  device->driver = options.driver;
  device->portCount_ = options.ports;
  device->port_ = at.number;
  device->parent_ = at.hub;
  device->instanceLevel_ = at.hub->instanceLevel_ + 1;
  device->chip_ = chip;
  HostController& hc = at.hub->hostController();
  device->usbAddress_ = hc.nextAddress_++;
  // A device with the hub driver reports class 9 whatever descriptor the options brought along.
  if (options.driver == Driver::Hub) device->descriptor.bDeviceClass = 9;
  // A non-empty text sets both the string and the descriptor's index for it. An empty one leaves
  // the index from the options alone, so a device can name a string that it does not have.
  auto setString = [&](uint8_t& index, uint8_t number, const std::string& text) {
    if (text.empty()) return;
    index = number;
    device->SetString(number, text);
  };
  setString(device->descriptor.iManufacturer, 1, options.manufacturer);
  setString(device->descriptor.iProduct, 2, options.product);
  setString(device->descriptor.iSerialNumber, 3, options.serial);
  device->address = at.number;
  switch (options.driver) {
    case Driver::Hub:
      device->setupClass = guid::kUsbClass;
      device->service = "USBHUB3";
      device->interfaceClasses = {guid::kUsbDeviceInterface, guid::kUsbHubInterface};
      break;
    case Driver::WinUsb:
      device->setupClass = guid::kUsbDeviceClass;
      device->service = "WinUSB";
      device->interfaceClasses = {guid::kUsbDeviceInterface};
      break;
    case Driver::Hid:
      device->setupClass = guid::kHidClass;
      device->service = "HidUsb";
      device->interfaceClasses = {guid::kUsbDeviceInterface};
      break;
    case Driver::None:
      device->interfaceClasses = {guid::kUsbDeviceInterface};
      break;
  }
  // Driver::None left the setup class empty, so such a device gets no driver key and uses up no
  // number.
  if (!device->setupClass.empty()) device->driverKey = NextDriverKey(device->setupClass);
  device->description =
      options.description.empty() ? (options.product.empty() ? "USB Device" : options.product) : options.description;
  // Has to follow the strings, parent, port and level set above, and precede Own, which files the
  // node under its id.
  AssignInstanceId(*device, options.instanceId);
  UsbDevice& ref = Own(std::move(device));
  // Grown to number + 1 slots because ports count from 1.
  if (at.hub->ports_.size() <= at.number) at.hub->ports_.resize(at.number + 1u, nullptr);
  at.hub->ports_[at.number] = &ref;
  at.hub->children_.push_back(&ref);
  // Registering the face lets operations on the chip, such as unplugging or re-enumerating, reach
  // it together with the chip's other faces.
  chip->faces_.push_back(&ref);
  return ref;
}

// Takes over the collection, which must not be null, and hangs it below its function, where
// hidCollection finds the first one attached.
HidCollection& Tree::AttachHid(UsbDevice& function, std::unique_ptr<HidCollection> collection) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  collection->parent_ = &function;
  collection->instanceLevel_ = function.instanceLevel_ + 1;
  collection->instanceId_ =
      Format("HID\\VID_%04X&PID_%04X\\%u&%08X&0&0000", function.descriptor.idVendor, function.descriptor.idProduct,
             collection->instanceLevel_, Fnv1a(function.instanceId_));
  collection->setupClass = guid::kHidClass;
  collection->driverKey = NextDriverKey(guid::kHidClass);
  collection->description = "HID-compliant vendor-defined device";
  collection->interfaceClasses = {guid::kHidInterface};
  HidCollection& ref = Own(std::move(collection));
  function.children_.push_back(&ref);
  return ref;
}

// Finds the SuperSpeed port that shares a socket with a USB 2 port. With four high-speed and four
// SuperSpeed ports on the root hub, port 2 pairs with port 6; behind a paired hub it is the same
// number on the twin. No counterpart gives nullopt.
std::optional<Port> Tree::SuperSpeedTwinOf(Port usb2) const {
  if (!usb2.hub) return std::nullopt;
  if (usb2.hub->isRootHub()) {
    HostController& hc = *usb2.hub->rootHubOf_;
    if (usb2.number > hc.ssPorts_) return std::nullopt;
    return Port{usb2.hub, static_cast<uint8_t>(hc.hsPorts_ + usb2.number)};
  }
  if (usb2.hub->twin_ && usb2.number <= usb2.hub->twin_->portCount_) return Port{usb2.hub->twin_, usb2.number};
  return std::nullopt;
}

HubPair Tree::AddHub(Port at, const HubOptions& options, std::shared_ptr<Chip> chip) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Created here and not left to Attach, which would give each half a chip of its own; both faces
  // must share one to be unplugged together.
  if (!chip) chip = std::make_shared<Chip>(options.product);
  DeviceOptions d;
  d.descriptor = DeviceDescriptor{0x0210, 9, 0, 2, 64, options.vid, options.pid, options.bcdDevice, 0, 0, 0, 1};
  d.speed = Speed::High;
  d.driver = Driver::Hub;
  d.ports = options.ports;
  d.manufacturer = options.manufacturer;
  d.product = options.product;
  d.serial = options.serial;
  d.description = "Generic USB Hub";
  HubPair pair;
  pair.usb2 = &Attach(at, d, chip);
  // A pid3 of zero means a USB 2 hub only. Even with one set, the SuperSpeed half is added only if
  // the caller names a port for it or the USB 2 port has a twin.
  if (options.pid3) {
    std::optional<Port> ss = options.superSpeedAt ? options.superSpeedAt : SuperSpeedTwinOf(at);
    if (ss) {
      // The same options serve the second face, so vendor, strings and port count carry over while
      // the fields set here differ.
      d.descriptor.bcdUSB = options.bcdUSB3;
      d.descriptor.bDeviceProtocol = 3;
      d.descriptor.bMaxPacketSize0 = 9;
      d.descriptor.idProduct = options.pid3;
      d.speed = Speed::Super;
      d.description = "Generic SuperSpeed USB Hub";
      pair.usb3 = &Attach(*ss, d, chip);
      // The links in both directions let SuperSpeedTwinOf pair the ports of hubs attached further
      // down.
      pair.usb2->twin_ = pair.usb3;
      pair.usb3->twin_ = pair.usb2;
    }
  }
  return pair;
}

// ---- plugging

void Tree::Bump(Node& node) {
  version_++;
  node.incarnation_++;
  // Everything below arrives anew with its parent, so the whole subtree counts up, including
  // children that are themselves unplugged.
  for (Node* child : node.children_) Bump(*child);
}

// Only the flag changes: the node keeps its devinst, its place in the index and its port slot, and
// present() turns false for it and all below. The incarnation rises on the way back, in Plug.
void Tree::Unplug(Node& node) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  node.attached_ = false;
  version_++;
}

void Tree::Plug(Node& node) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Plugging in an attached node must not look like a new arrival, so version and incarnation stay
  // put.
  if (node.attached_) return;
  node.attached_ = true;
  Bump(node);
}

// Each face is unplugged under its own lock. When Transfer or a fault calls this, the mutex is
// already held, which the recursive type allows.
void Tree::Unplug(Chip& chip) {
  for (UsbDevice* face : chip.faces_) Unplug(*face);
}

void Tree::Plug(Chip& chip) {
  for (UsbDevice* face : chip.faces_) Plug(*face);
}

// The chip drops off and returns, possibly under new ids, since descriptors or strings may have
// changed. Faces that were unplugged are attached again, and a nonzero time keeps all faces absent
// until the clock has passed it.
void Tree::Reenumerate(Chip& chip, uint64_t absentMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint64_t until = absentMs ? NowMs() + absentMs : 0;
  // The tree remembers the latest end of any absence, so a shorter one started later does not pull
  // it back.
  absentUntilMs_ = std::max(absentUntilMs_, until);
  for (UsbDevice* face : chip.faces_) {
    face->attached_ = true;
    face->absentUntilMs_ = until;
    // The order is fixed: remove under the old id, rename, then file under the new one. Renaming
    // first would leave a stale entry behind.
    Unindex(*face);
    AssignInstanceId(*face, {});
    Index(*face);
    Bump(*face);
  }
}

// ---- the host's view

std::vector<Node*> Tree::Nodes() const {
  // A snapshot of all nodes in the order added, with unplugged and absent ones included.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<Node*> out;
  out.reserve(nodes_.size());
  for (const auto& n : nodes_) out.push_back(n.get());
  return out;
}

Node* Tree::FindNode(uint32_t devinst) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return devinst >= 1 && devinst <= nodes_.size() ? nodes_[devinst - 1].get() : nullptr;
}

uint32_t Tree::DevInst(const Node* node) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The number is checked against the slot it points to, so a node that belongs to another tree
  // yields 0 and not a stranger's devinst.
  if (!node || node->devinst_ == 0 || node->devinst_ > nodes_.size()) return 0;
  return nodes_[node->devinst_ - 1].get() == node ? node->devinst_ : 0;
}

// Several nodes can share an id, for example after a device was unplugged and another attached in
// its place; this returns the one added first, present or not.
Node* Tree::FindByInstanceId(std::string_view instanceId) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = byInstanceId_.find(instanceId);
  return it == byInstanceId_.end() ? nullptr : it->second.front();
}

std::vector<Node*> Tree::FindAllByInstanceId(std::string_view instanceId) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = byInstanceId_.find(instanceId);
  return it == byInstanceId_.end() ? std::vector<Node*>() : it->second;
}

// Writes at most room pointers but returns the full count, so a result above room tells the caller
// that the list was cut: three matches with room for two writes two and returns 3.
size_t Tree::FindAllByInstanceId(std::string_view instanceId, Node** out, size_t room) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = byInstanceId_.find(instanceId);
  if (it == byInstanceId_.end()) return 0;
  std::copy_n(it->second.begin(), std::min(room, it->second.size()), out);
  return it->second.size();
}

Node* Tree::FindByInterfacePath(std::string_view path, std::string* interfaceClass) const {
  std::string_view cls;
  Node* node = FindByInterfacePath(path, &cls);
  // The class is copied only on a match; otherwise the caller's string keeps its content.
  if (node && interfaceClass) interfaceClass->assign(cls);
  return node;
}

// The class handed back is a view into the node's own list and lives as long as that list is
// unchanged.
Node* Tree::FindByInterfacePath(std::string_view path, std::string_view* interfaceClass) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto matches = [&](const Node& n) {
    for (const auto& cls : n.interfaceClasses)
      if (IsInterfacePath(path, n.instanceId_, cls)) {
        if (interfaceClass) *interfaceClass = cls;
        return true;
      }
    return false;
  };
  // The path names its node: the instance id sits between the head and the last '#'.
  size_t hash = path.rfind('#');
  // Four is the length of the head, and a '#' further on guarantees an id of at least one
  // character between them. Shorter paths go straight to the scan below.
  if (path.size() > 4 && hash != std::string::npos && hash > 4) {
    std::string_view body = path.substr(4, hash - 4);
    char local[256];
    std::string large;
    // Ids of up to 256 characters are rebuilt on the stack, so an ordinary lookup allocates
    // nothing.
    char* id = body.size() <= sizeof local ? local : (large.resize(body.size()), large.data());
    std::replace_copy(body.begin(), body.end(), id, '#', '\\');
    // The index ignores case, so the lowercase id from a path finds its node. The full comparison
    // still follows, because the id alone proves neither the head nor the class.
    if (auto it = byInstanceId_.find(std::string_view(id, body.size())); it != byInstanceId_.end())
      for (Node* n : it->second)
        if (matches(*n)) return n;
  }
  // An instance id with a '#' of its own does not map back that way.
  for (const auto& n : nodes_)
    if (matches(*n)) return n.get();
  // An unknown path gets here after a comparison with every node, so a miss costs far more than a
  // hit.
  return nullptr;
}

std::vector<HostController*> Tree::HostControllers() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<HostController*> out;
  for (const auto& n : nodes_)
    if (n->kind() == Node::Kind::HostController) out.push_back(static_cast<HostController*>(n.get()));
  return out;
}

Chip* Tree::FindChip(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& c : chips_)
    if (c->name() == name) return c.get();
  return nullptr;
}

// ---- transfers, faults, log

int Tree::InjectFault(const Fault& fault) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Slots are appended and never removed, so the returned id, the slot's position, stays good for
  // FaultHits even after ClearFaults.
  faults_.push_back(FaultSlot{fault});
  // Counted so that CallFault can return at once while no call fault is set.
  if (fault.scope == Fault::Scope::Call) callFaults_++;
  return static_cast<int>(faults_.size() - 1);
}

void Tree::ClearFaults() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // FirstDue skips slots with negative times, which retires the fault without moving the others.
  for (auto& slot : faults_) slot.fault.times = -1;  // keeps ids and hit counts
  callFaults_ = 0;
}

int Tree::FaultHits(int id) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return id >= 0 && static_cast<size_t>(id) < faults_.size() ? faults_[id].hits : 0;
}

// Returns the first due fault in order of injection. With nth 2 and times 3 a fault fires on
// matches 2, 3 and 4; with times 0 it fires from nth on without end.
template <class Matches>
const Fault* Tree::FirstDue(Fault::Scope scope, const Matches& matches) {
  const Fault* hit = nullptr;
  for (auto& slot : faults_) {
    const Fault& f = slot.fault;
    if (f.times < 0 || f.scope != scope || !matches(f)) continue;
    // Counting goes on after a hit, so every matching fault sees the same sequence of events. A
    // fault that is due while an earlier one fires loses that turn and scores no hit.
    int n = ++slot.seen;
    if (n >= f.nth && (f.times == 0 || n < f.nth + f.times) && !hit) {
      slot.hits++;
      hit = &f;
    }
  }
  return hit;
}

// Fields a fault leaves empty match anything. The device may be part of the instance id in any
// case, or the chip's exact name.
const Fault* Tree::MatchFault(Fault::Scope scope, std::optional<Transport> transport, const UsbDevice& face,
                              std::optional<uint8_t> bRequest) {
  return FirstDue(scope, [&](const Fault& f) {
    if (f.transport && transport && *f.transport != *transport) return false;
    if (!f.device.empty() && !ContainsNoCase(face.instanceId(), f.device) && face.chip().name() != f.device)
      return false;
    // A fault that names a request does not match when the caller has none to offer, as with HID
    // reports.
    return !f.bRequest || (bRequest && *f.bRequest == *bRequest);
  });
}

std::optional<uint32_t> Tree::CallFault(std::string_view call, const Node* node, std::string_view target,
                                        std::optional<uint32_t> code) {
  if (callFaults_ == 0) return std::nullopt;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto* device = node && node->kind() == Node::Kind::UsbDevice ? static_cast<const UsbDevice*>(node) : nullptr;
  const Fault* fault = FirstDue(Fault::Scope::Call, [&](const Fault& f) {
    // The fault's call is a prefix, so one entry can cover a family of calls; an empty one matches
    // nothing.
    if (f.call.empty() || !call.starts_with(f.call)) return false;
    if (f.code && (!code || *f.code != *code)) return false;
    if (f.device.empty()) return true;
    // The target text counts too, so a call that named a path but found no node can still be made
    // to fail.
    return (node && ContainsNoCase(node->instanceId(), f.device)) || (device && device->chip().name() == f.device) ||
           ContainsNoCase(target, f.device);
  });
  if (!fault) return std::nullopt;
  switch (fault->action) {
    case Fault::Action::Stall:
      return error::kGenFailure;
    case Fault::Action::Unplug:
      // Unplugs the whole chip when the node is a USB device; for other nodes the error is
      // returned and nothing leaves the tree.
      if (device) Unplug(device->chip());
      return error::kDeviceNotConnected;
    // Drop and ShortReply have no meaning of their own for a call and return the fault's error, as
    // Fail does.
    default:
      return fault->error;
  }
}

namespace {
const char* ActionName(Fault::Action action) {
  switch (action) {
    case Fault::Action::Fail:
      return "fail";
    case Fault::Action::Stall:
      return "stall";
    case Fault::Action::ShortReply:
      return "short";
    case Fault::Action::Unplug:
      return "unplug";
    case Fault::Action::Drop:
      return "drop";
  }
  return "?";
}
}  // namespace

TransferResult Tree::Transfer(Transport transport, UsbDevice& face, const Setup& setup, const Bytes& out) {
  TransferResult result;
  // The buffer starts at the full requested length and is cut to what arrived; for an outgoing
  // transfer it stays empty.
  if (setup.In()) result.data.resize(setup.wLength);
  size_t received = 0;
  result.error = Transfer(transport, face, setup, out, result.data, &received);
  result.data.resize(received);
  return result;
}

uint32_t Tree::Transfer(Transport transport, UsbDevice& face, const Setup& setup, std::span<const uint8_t> out,
                        std::span<uint8_t> in, size_t* received) {
  // Held while the chip answers, so transfers run one at a time, and recursive so that a handler
  // may change the tree from within.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *received = 0;
  uint32_t error = 0;
  // Named as the face was when the transfer began (a chip may re-enumerate while it answers);
  // chips answer without transfers of their own, so the slot stays this transfer's.
  TransferRecord& record = log_.transfers.Next();
  record.transport = transport;
  record.device.assign(face.instanceId());
  record.chip.assign(face.chip().name());
  record.setup = setup;
  // The slot may hold an earlier transfer, so each field has to be set or cleared.
  record.fault.clear();
  Request request{transport, &face, setup, {}};
  Bytes& data = request.data;
  if (!setup.In()) {
    // The chip sees exactly wLength bytes: with wLength 8, five bytes from the host are padded
    // with three zeros, and ten are cut to eight.
    data.reserve(setup.wLength);
    data.assign(out.begin(), out.begin() + std::min<size_t>(out.size(), setup.wLength));
    data.resize(setup.wLength);
  }
  // An absent device is not matched at all, so transfers to it do not advance any fault's count.
  const Fault* fault = face.present() ? MatchFault(Fault::Scope::Transfer, transport, face, setup.bRequest) : nullptr;
  if (!face.present()) {
    error = error::kDeviceNotConnected;
  } else if (fault && fault->action != Fault::Action::ShortReply) {
    record.fault = ActionName(fault->action);
    switch (fault->action) {
      case Fault::Action::Fail:
        error = fault->error;
        break;
      case Fault::Action::Stall:
        error = error::kGenFailure;
        break;
      case Fault::Action::Unplug:
        // All faces of the chip go, not only the addressed one; the chip itself does not see the
        // request.
        Unplug(face.chip());
        error = error::kDeviceNotConnected;
        break;
      default:  // a dropped transfer: the host hears nothing wrong
        break;
    }
  } else {
    Reply reply = face.chip().Control(request);
    if (reply.stall) {
      error = error::kGenFailure;
    } else if (setup.In()) {
      std::span<const uint8_t> answer = reply.in();
      // The tightest of three limits wins: an 18-byte answer to a request for 8 into a 64-byte
      // buffer delivers 8. A short-reply fault can only lower that further.
      size_t n = std::min<size_t>({answer.size(), setup.wLength, in.size()});
      if (fault) {
        record.fault = ActionName(fault->action);
        n = std::min(n, fault->length);
      }
      std::copy_n(answer.begin(), n, in.begin());
      *received = n;
    }
  }
  // An incoming transfer logs the bytes the host received, an outgoing one the padded data the
  // chip was sent, which is swapped in to avoid a copy.
  if (setup.In())
    record.data.assign(in.begin(), in.begin() + *received);
  else
    record.data.swap(data);
  record.error = error;
  return error;
}

// A report fault: the error the host sees, or nullopt when the chip is to see the report.
std::optional<uint32_t> Tree::ReportFault(Fault::Scope scope, HidCollection& collection, HidReportRecord& record) {
  // Checked before the faults, so reports to an absent device do not count towards any of them.
  if (!collection.present()) return error::kDeviceNotConnected;
  const Fault* fault = MatchFault(scope, Transport::Hid, collection.function(), std::nullopt);
  if (!fault) return std::nullopt;
  record.fault = ActionName(fault->action);
  switch (fault->action) {
    case Fault::Action::Fail:
      return fault->error;
    case Fault::Action::Stall:
      return error::kGenFailure;
    case Fault::Action::Unplug:
      Unplug(collection.function().chip());
      return error::kDeviceNotConnected;
    default:  // dropped: the call succeeds and the chip never hears of it
      // Zero is a result here, unlike nullopt: the callers take it as a handled, successful report
      // and skip the collection.
      return 0;
  }
}

// A new report record in a used slot's buffers: its report and error are the caller's to set.
HidReportRecord& Tree::NextReport(bool set, const HidCollection& collection) {
  HidReportRecord& record = log_.hidReports.Next();
  record.set = set;
  record.device.assign(collection.instanceId());
  record.error = 0;
  record.fault.clear();
  return record;
}

uint32_t Tree::HidSetFeature(HidCollection& collection, const Bytes& report) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  HidReportRecord& record = NextReport(true, collection);
  // Logged before the collection runs, so the record shows the report as the host sent it.
  record.report.assign(report.begin(), report.end());
  std::optional<uint32_t> faulted = ReportFault(Fault::Scope::HidSetReport, collection, record);
  // Tests whether there is a value and not what it is; a dropped report has the value 0 and must
  // not reach the collection.
  uint32_t err = faulted ? *faulted : collection.SetFeature(report);
  record.error = err;
  return err;
}

uint32_t Tree::HidGetFeature(HidCollection& collection, Bytes& report) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  HidReportRecord& record = NextReport(false, collection);
  record.report.clear();
  std::optional<uint32_t> faulted = ReportFault(Fault::Scope::HidGetReport, collection, record);
  // A faulted read clears everything after the first byte, the report id, so old buffer content
  // cannot pass for an answer. The log below then records the buffer as the host sees it.
  if (faulted && report.size() > 1) std::fill(report.begin() + 1, report.end(), 0);
  uint32_t err = faulted ? *faulted : collection.GetFeature(report);
  record.report.assign(report.begin(), report.end());
  record.error = err;
  return err;
}

void Tree::LogIoctl(std::string_view path, uint32_t code, uint32_t inSize, uint32_t outSize, uint32_t returned,
                    uint32_t error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Assigning the path into a reused slot can keep its buffer, which spares an allocation on
  // frequent calls.
  IoctlRecord& record = log_.ioctls.Next();
  record.path.assign(path);
  record.code = code;
  record.inSize = inSize;
  record.outSize = outSize;
  record.returned = returned;
  record.error = error;
}

}  // namespace sim::usb

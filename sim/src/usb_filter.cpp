// The hub maker's filter driver, from the driver's side: it numbers the hubs it sits on, keeps a
// list generation that changes whenever that set changes, and passes control transfers on.
// Its requests and records as the driver defines them (little-endian, packed):
//   0x222000 device count:  out u32 generation, u32 count, then the first record if room
//   0x222004 device list:   out u32 generation, u32 count, 15-byte records
//                           {u32 handle, u16 type, u16 vid, u16 pid, u16 bcdDevice, u16 bcdUSB, u8 extra}
//   0x222008 control:       in/out {u32 generation, u32 handle, setup 8 bytes, data}
//   0x222024 instance id:   in {u32 0, u32 handle, u32 room}, out the same with the id from byte 12
#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim/usb.h"

namespace sim::usb {

namespace {

constexpr uint32_t DriverCode(uint32_t function) { return 0x22u << 16 | function << 2; }
constexpr uint32_t kDeviceCount = DriverCode(0x800);
constexpr uint32_t kDeviceList = DriverCode(0x801);
constexpr uint32_t kControl = DriverCode(0x802);
constexpr uint32_t kInstanceId = DriverCode(0x809);
constexpr size_t kRecordSize = 15;
constexpr size_t kControlHeader = 16;

uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

class Tree::FilterModel {
 public:
  struct Served {
    UsbDevice* hub;
    uint64_t incarnation;
    uint32_t handle;
  };

  // The hubs the driver sits on now; a change of that set is a new generation. The driver
  // lists them anew for a list request; other requests look again only when the tree changed
  // since (or a re-enumeration gap was open then).
  const std::vector<Served>& Refresh(const Tree& tree, bool listing) {
    if (!listing && settled_ && version_ == tree.version_) return served_;
    version_ = tree.version_;
    settled_ = tree.absentUntilMs_ == 0 || Machine::Get().clock().NowMs() >= tree.absentUntilMs_;
    std::vector<Served> now;
    now.reserve(served_.size());
    for (const auto& node : tree.nodes_) {
      if (node->kind() != Node::Kind::UsbDevice) continue;
      auto* hub = static_cast<UsbDevice*>(node.get());
      if (!hub->filterDeviceType || !hub->present()) continue;
      // A hub listed at the same place last time keeps the handle it had there.
      const size_t at = now.size();
      const bool same = at < served_.size() && served_[at].hub == hub && served_[at].incarnation == hub->incarnation();
      now.push_back(Served{hub, hub->incarnation(), same ? served_[at].handle : HandleFor(hub, hub->incarnation())});
    }
    auto same = [](const Served& a, const Served& b) { return a.hub == b.hub && a.incarnation == b.incarnation; };
    if (!std::equal(now.begin(), now.end(), served_.begin(), served_.end(), same)) {
      served_ = std::move(now);
      generation_++;
      byHandle_.clear();
      for (size_t i = 0; i < served_.size(); ++i) byHandle_.try_emplace(served_[i].handle, i);
    }
    return served_;
  }

  uint32_t generation() const { return generation_; }

  const Served* Find(uint32_t handle) const {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? nullptr : &served_[it->second];
  }

 private:
  uint32_t HandleFor(UsbDevice* hub, uint64_t incarnation) {
    auto key = std::make_pair(hub, incarnation);
    auto it = handles_.find(key);
    if (it == handles_.end()) it = handles_.emplace(key, nextHandle_++).first;
    return it->second;
  }

  std::vector<Served> served_;
  std::unordered_map<uint32_t, size_t> byHandle_;  // positions in served_
  uint32_t generation_ = 0;
  uint64_t version_ = 0;
  bool settled_ = false;
  std::map<std::pair<UsbDevice*, uint64_t>, uint32_t> handles_;
  uint32_t nextHandle_ = 1;
};

Tree::Tree() : filterModel_(std::make_unique<FilterModel>()) {}
Tree::~Tree() = default;

uint32_t Tree::FilterIoctl(uint32_t code, const Bytes& in, Bytes& out, uint32_t* returned) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *returned = 0;
  if (filter_.beforeRequest) filter_.beforeRequest(code);
  const auto& served = filterModel_->Refresh(*this, code == kDeviceCount || code == kDeviceList);

  auto putRecord = [&](size_t at, const FilterModel::Served& s) {
    const DeviceDescriptor& d = s.hub->descriptor;
    Put32(out, at, s.handle);
    Put16(out, at + 4, *s.hub->filterDeviceType);
    Put16(out, at + 6, d.idVendor);
    Put16(out, at + 8, d.idProduct);
    Put16(out, at + 10, d.bcdDevice);
    Put16(out, at + 12, d.bcdUSB);
    out[at + 14] = s.hub->filterExtra;
  };

  switch (code) {
    case kDeviceCount:
    case kDeviceList: {
      if (out.size() < 8) return error::kInsufficientBuffer;
      Put32(out, 0, filterModel_->generation());
      Put32(out, 4, static_cast<uint32_t>(served.size()));
      size_t room = (out.size() - 8) / kRecordSize;
      size_t count = std::min(served.size(), code == kDeviceCount ? std::min<size_t>(room, 1) : room);
      for (size_t i = 0; i < count; ++i) putRecord(8 + i * kRecordSize, served[i]);
      *returned = static_cast<uint32_t>(8 + count * kRecordSize);
      return 0;
    }
    case kInstanceId: {
      if (in.size() < 12 || out.size() < 12) return error::kInvalidParameter;
      const FilterModel::Served* s = filterModel_->Find(Get32(in, 4));
      if (!s) return error::kInvalidParameter;
      std::string_view id = s->hub->instanceId();
      if (filter_.instancePartOnly) id = id.substr(id.rfind('\\') + 1);
      size_t room = std::min<size_t>(Get32(in, 8), out.size() - 12);
      if (id.size() + 1 > room) return error::kInsufficientBuffer;
      char* to = reinterpret_cast<char*>(out.data() + 12);
      if (filter_.lowerCaseIds)
        std::transform(id.begin(), id.end(), to,
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
      else
        std::copy(id.begin(), id.end(), to);
      to[id.size()] = 0;
      *returned = static_cast<uint32_t>(12 + id.size() + 1);
      return 0;
    }
    case kControl: {
      if (in.size() < kControlHeader) return error::kInvalidParameter;
      Setup setup = Setup::Decode(in.data() + 8);
      if (in.size() < kControlHeader + (setup.In() ? 0 : setup.wLength)) return error::kInvalidParameter;
      if (out.size() < kControlHeader + (setup.In() ? setup.wLength : 0)) return error::kInsufficientBuffer;
      if (Get32(in, 0) != filterModel_->generation()) return error::kInvalidParameter;
      const FilterModel::Served* s = filterModel_->Find(Get32(in, 4));
      if (!s) return error::kDeviceNotConnected;
      // The data goes and comes in the request's own buffers, after its header.
      std::span<const uint8_t> data = std::span(in).subspan(kControlHeader, setup.In() ? 0 : setup.wLength);
      size_t received = 0;
      if (uint32_t e =
              Transfer(Transport::Filter, *s->hub, setup, data, std::span(out).subspan(kControlHeader), &received))
        return e;
      std::copy(in.begin(), in.begin() + kControlHeader, out.begin());
      *returned = static_cast<uint32_t>(kControlHeader + (setup.In() ? received : setup.wLength));
      return 0;
    }
    default:
      return error::kInvalidFunction;
  }
}

}  // namespace sim::usb

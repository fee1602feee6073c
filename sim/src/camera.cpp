// The simulated cameras: Kernel Streaming property requests and standard controls, answered
// from the camera's own tables.
#include "sim/camera.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// Flags of a KS property request, from the driver interface.
constexpr uint32_t kKsGet = 0x1;
constexpr uint32_t kKsSet = 0x2;
constexpr uint32_t kKsSetSupport = 0x100;
constexpr uint32_t kKsBasicSupport = 0x200;
constexpr uint32_t kKsDefaultValues = 0x10000;
constexpr uint32_t kKsTopology = 0x10000000;

// Layout of a node request and of a property description with one members list.
constexpr uint32_t kIdentifierSize = 24;
constexpr uint32_t kNodeRequestSize = 32;
constexpr uint32_t kDescriptionSize = 40;
constexpr uint32_t kDescriptionAndHeader = 56;
constexpr uint32_t kMembersRanges = 2;  // stepped ranges
constexpr uint32_t kMembersValues = 3;
constexpr uint32_t kMemberFlagDefault = 1;
constexpr uint32_t kTypeUi1 = 17;

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Write32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint64_t Now() { return Machine::Get().clock().NowMs(); }

CameraLogEntry Entry(CameraRequest request, CameraControl control) {
  CameraLogEntry entry;
  entry.timeMs = Now();
  entry.request = request;
  entry.selector = static_cast<uint32_t>(control);
  return entry;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::atomic<int64_t> g_liveObjects{0};
std::atomic<int64_t> g_liveStrings{0};

}  // namespace

Guid Guid::Parse(const std::string& text) {
  std::string hex;
  std::string body = text;
  if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
  if (body.size() != 36 || body[8] != '-' || body[13] != '-' || body[18] != '-' || body[23] != '-')
    throw std::runtime_error("not a GUID: " + text);
  for (char c : body)
    if (c != '-') hex += c;
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw std::runtime_error("not a GUID: " + text);
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  Guid g;
  g.data1 = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  g.data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  g.data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  std::copy(b + 8, b + 16, g.data4.begin());
  return g;
}

std::string Guid::ToString() const {
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3, data4[0],
           data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return text;
}

std::array<uint8_t, 16> Guid::Bytes() const {
  std::array<uint8_t, 16> b{};
  std::memcpy(b.data(), &data1, 4);
  std::memcpy(b.data() + 4, &data2, 2);
  std::memcpy(b.data() + 6, &data3, 2);
  std::copy(data4.begin(), data4.end(), b.begin() + 8);
  return b;
}

Guid Guid::FromBytes(const uint8_t* b) {
  Guid g;
  std::memcpy(&g.data1, b, 4);
  std::memcpy(&g.data2, b + 4, 2);
  std::memcpy(&g.data3, b + 6, 2);
  std::copy(b + 8, b + 16, g.data4.begin());
  return g;
}

const char* CameraControlName(CameraControl control) {
  static const char* const names[] = {
      "pan",      "tilt", "roll",       "zoom",      "exposure", "iris",        "focus",        "brightness",
      "contrast", "hue",  "saturation", "sharpness", "gamma",    "colorEnable", "whiteBalance", "backlightCompensation",
      "gain"};
  return names[static_cast<int>(control)];
}

Camera::Camera(CameraSpec config) : spec_(std::move(config)) {}

CameraSpec Camera::config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spec_;
}

const CameraFault* Camera::TakeFault(CameraRequest request, int selector, int node) {
  for (auto& armed : faults_) {
    const CameraFault& f = armed.fault;
    if (f.request != request || (f.selector >= 0 && f.selector != selector) || (f.node >= 0 && f.node != node))
      continue;
    if (f.times != 0 && armed.fired >= f.times) continue;
    if (armed.seen++ < f.skip) continue;
    ++armed.fired;
    return &armed.fault;
  }
  return nullptr;
}

void Camera::Record(CameraLogEntry entry) { log_.push_back(std::move(entry)); }

int32_t Camera::KsProperty(const uint8_t* request, uint32_t requestLength, uint8_t* data, uint32_t dataLength,
                           uint32_t* returned) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t ignored = 0;
  if (!returned) returned = &ignored;
  *returned = 0;
  CameraLogEntry entry;
  entry.timeMs = Now();
  CameraRequest kind = CameraRequest::Other;
  entry.result = XuRequest(request, requestLength, data, dataLength, returned, entry, kind);
  entry.request = kind;
  const int32_t result = entry.result;
  Record(std::move(entry));
  return result;
}

int32_t Camera::XuRequest(const uint8_t* request, uint32_t requestLength, uint8_t* data, uint32_t dataLength,
                          uint32_t* returned, CameraLogEntry& entry, CameraRequest& kind) {
  if (!plugged_) return camres::kDeviceRemoved;
  if (!request || requestLength < kIdentifierSize) return camres::kInvalidArg;
  const Guid set = Guid::FromBytes(request);
  const uint32_t id = Read32(request + 16);
  const uint32_t flags = Read32(request + 20);
  const uint32_t type = flags & ~kKsTopology;
  entry.selector = id;
  entry.flags = flags;
  switch (type) {
    case kKsSetSupport:
      kind = CameraRequest::SetSupport;
      break;
    case kKsBasicSupport:
      kind = CameraRequest::BasicSupport;
      break;
    case kKsDefaultValues:
      kind = CameraRequest::DefaultValues;
      break;
    case kKsGet:
      kind = CameraRequest::XuGet;
      break;
    case kKsSet:
      kind = CameraRequest::XuSet;
      break;
    default:
      return camres::kInvalidArg;
  }
  if (kind == CameraRequest::XuSet && data && dataLength > 0) entry.data.assign(data, data + dataLength);
  // The extension units live on topology nodes; the filter itself carries none of them.
  if (!(flags & kKsTopology)) return camres::kPropSetUnsupported;
  if (requestLength < kNodeRequestSize) return camres::kInvalidArg;
  const uint32_t nodeId = Read32(request + 24);
  entry.node = nodeId;
  if (nodeId >= spec_.nodes.size()) return camres::kInvalidArg;
  if (dataLength > 0 && !data) return camres::kInvalidArg;

  const CameraFault* fault = TakeFault(kind, static_cast<int>(id), static_cast<int>(nodeId));
  if (fault && fault->result < 0) return fault->result;
  auto answer = [&]() -> int32_t {
    CameraNode& node = spec_.nodes[nodeId];
    if (node.kind != NodeKind::DevSpecific || node.unit != set) return camres::kPropSetUnsupported;
    if (kind == CameraRequest::SetSupport) return camres::kOk;
    auto control = node.controls.find(static_cast<uint8_t>(id));
    if (id > 0xFF || control == node.controls.end()) return camres::kPropIdUnsupported;
    XuControl& xu = control->second;
    if (kind == CameraRequest::XuGet) {
      *returned = 1;
      if (dataLength == 0) return camres::kMoreData;
      data[0] = xu.cur;
      return camres::kOk;
    }
    if (kind == CameraRequest::XuSet) {
      // The device stalls a write of another length or out of its range.
      if (dataLength != 1 || data[0] < xu.min || data[0] > xu.max) return camres::kGenFailure;
      xu.cur = data[0];
      return camres::kOk;
    }
    // A description with one members list: stepped range (resolution, minimum, maximum)
    // or the default value.
    std::vector<uint8_t> members;
    uint32_t membersFlags, memberFlag;
    if (kind == CameraRequest::BasicSupport) {
      members = {1, xu.min, xu.max};
      membersFlags = kMembersRanges;
      memberFlag = 0;
    } else {
      members = {xu.def};
      membersFlags = kMembersValues;
      memberFlag = kMemberFlagDefault;
    }
    const uint32_t full = kDescriptionAndHeader + static_cast<uint32_t>(members.size());
    if (dataLength == 0) {
      *returned = full;
      return camres::kMoreData;
    }
    const uint32_t access = kKsGet | kKsSet | kKsBasicSupport | kKsDefaultValues;
    if (dataLength == 4) {
      Write32(data, access);
      *returned = 4;
      return camres::kOk;
    }
    if (dataLength < kDescriptionSize) return camres::kInsufficientBuffer;
    std::memset(data, 0, kDescriptionSize);
    Write32(data, access);
    Write32(data + 4, full);
    Write32(data + 24, kTypeUi1);
    Write32(data + 32, 1);
    *returned = kDescriptionSize;
    if (dataLength < full) return camres::kOk;
    Write32(data + 40, membersFlags);
    Write32(data + 44, static_cast<uint32_t>(members.size()) / (kind == CameraRequest::BasicSupport ? 3 : 1));
    Write32(data + 48, 1);
    Write32(data + 52, memberFlag);
    std::copy(members.begin(), members.end(), data + kDescriptionAndHeader);
    *returned = full;
    return camres::kOk;
  };
  // A cut reply reaches the caller only up to its count: the camera answers into a copy.
  uint8_t* const caller = data;
  std::vector<uint8_t> answered;
  const bool cut = fault && fault->replyBytes >= 0;
  if (cut && data) {
    answered.assign(data, data + dataLength);
    data = answered.data();
  }
  int32_t result = answer();
  if (cut) data = caller;
  if (fault && result >= 0) {
    if (cut) {
      *returned = std::min<uint32_t>(*returned, static_cast<uint32_t>(fault->replyBytes));
      if (data) std::copy_n(answered.begin(), std::min(*returned, dataLength), data);
    }
    result = fault->result;
  } else if (cut && data) {
    std::copy(answered.begin(), answered.end(), data);
  }
  return result;
}

int32_t Camera::GetControl(CameraControl control, int32_t* value, uint32_t* flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  CameraLogEntry entry = Entry(CameraRequest::StdGet, control);
  auto answer = [&]() -> int32_t {
    if (!plugged_) return camres::kDeviceRemoved;
    const CameraFault* fault = TakeFault(CameraRequest::StdGet, static_cast<int>(control), -1);
    if (fault && fault->result < 0) return fault->result;
    auto it = spec_.controls.find(control);
    if (it == spec_.controls.end()) return camres::kPropIdUnsupported;
    *value = it->second.cur;
    *flags = it->second.automatic ? kControlAuto : kControlManual;
    return fault ? fault->result : camres::kOk;
  };
  entry.result = answer();
  Record(entry);
  return entry.result;
}

int32_t Camera::SetControl(CameraControl control, int32_t value, uint32_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  CameraLogEntry entry = Entry(CameraRequest::StdSet, control);
  entry.value = value;
  entry.flags = flags;
  auto answer = [&]() -> int32_t {
    if (!plugged_) return camres::kDeviceRemoved;
    const CameraFault* fault = TakeFault(CameraRequest::StdSet, static_cast<int>(control), -1);
    if (fault && fault->result < 0) return fault->result;
    auto it = spec_.controls.find(control);
    if (it == spec_.controls.end()) return camres::kPropIdUnsupported;
    StdControl& c = it->second;
    if (flags == kControlAuto) {
      if (!c.canAuto) return camres::kInvalidArg;
      c.automatic = true;  // the camera picks the value itself
    } else if (flags == kControlManual) {
      if (!c.canManual || value < c.min || value > c.max) return camres::kInvalidArg;
      c.cur = value;
      c.automatic = false;
    } else {
      return camres::kInvalidArg;
    }
    return fault ? fault->result : camres::kOk;
  };
  entry.result = answer();
  Record(entry);
  return entry.result;
}

int32_t Camera::GetRange(CameraControl control, int32_t* min, int32_t* max, int32_t* step, int32_t* def,
                         uint32_t* caps) {
  std::lock_guard<std::mutex> lock(mutex_);
  CameraLogEntry entry = Entry(CameraRequest::StdRange, control);
  auto answer = [&]() -> int32_t {
    if (!plugged_) return camres::kDeviceRemoved;
    const CameraFault* fault = TakeFault(CameraRequest::StdRange, static_cast<int>(control), -1);
    if (fault && fault->result < 0) return fault->result;
    auto it = spec_.controls.find(control);
    if (it == spec_.controls.end()) return camres::kPropIdUnsupported;
    const StdControl& c = it->second;
    *min = c.min;
    *max = c.max;
    *step = c.step;
    *def = c.def;
    *caps = (c.canAuto ? kControlAuto : 0) | (c.canManual ? kControlManual : 0);
    return fault ? fault->result : camres::kOk;
  };
  entry.result = answer();
  Record(entry);
  return entry.result;
}

void Camera::AddFault(const CameraFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({fault});
}

void Camera::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

void Camera::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  plugged_ = false;
}

bool Camera::plugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plugged_;
}

std::vector<CameraLogEntry> Camera::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<CameraLogEntry> Camera::Sets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CameraLogEntry> sets;
  for (const auto& e : log_)
    if (e.request == CameraRequest::XuSet || e.request == CameraRequest::StdSet) sets.push_back(e);
  return sets;
}

void Camera::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

XuControl Camera::Xu(uint32_t node, uint8_t selector) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spec_.nodes.at(node).controls.at(selector);
}

void Camera::SetXu(uint32_t node, uint8_t selector, const XuControl& control) {
  std::lock_guard<std::mutex> lock(mutex_);
  spec_.nodes.at(node).controls[selector] = control;
}

StdControl Camera::Control(CameraControl control) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spec_.controls.at(control);
}

void Camera::SetControlState(CameraControl control, const StdControl& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  spec_.controls[control] = state;
}

void Camera::Opened(bool node, int delta) {
  std::lock_guard<std::mutex> lock(mutex_);
  (node ? openNodes_ : openFilters_) += delta;
}

int Camera::openFilters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openFilters_;
}

int Camera::openNodes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openNodes_;
}

Camera& Cameras::Add(CameraSpec config) {
  std::lock_guard<std::mutex> lock(mutex_);
  cameras_.push_back(std::make_shared<Camera>(std::move(config)));
  return *cameras_.back();
}

std::vector<std::shared_ptr<Camera>> Cameras::List() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cameras_;
}

void Cameras::Remove(const Camera& camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(cameras_.begin(), cameras_.end(), [&](const auto& c) { return c.get() == &camera; });
  if (it == cameras_.end()) return;
  (*it)->Unplug();
  unplugged_.push_back(*it);
  cameras_.erase(it);
}

void Cameras::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : cameras_) {
    c->Unplug();
    unplugged_.push_back(c);
  }
  cameras_.clear();
}

const Guid kVendorUnits[6] = {
    Guid::Parse("{23E49ED0-1178-4F31-AE52-D2FB8A8D3B48}"), Guid::Parse("{2C49D16A-32B8-4485-3EA8-643A152362F2}"),
    Guid::Parse("{3C94E6DF-11E5-1C4D-80A5-DF687A3EEC0B}"), Guid::Parse("{5E4AF06E-59D9-4DF9-9048-4464A655AFCE}"),
    Guid::Parse("{A93066E1-692E-7C80-C4F2-934E9D8BDAB3}"), Guid::Parse("{1C9001C3-6986-4196-AB1C-F2E39E488DC7}"),
};

const char* const kVendorCameraPath =
    "\\\\?\\usb#vid_2f64&pid_7c9e&mi_00#6&2c1a84f3&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";

CameraNode PlainNode(NodeKind kind) {
  CameraNode node;
  node.kind = kind;
  return node;
}

CameraNode UnitNode(const Guid& unit, uint8_t seed) {
  CameraNode node;
  node.kind = NodeKind::DevSpecific;
  node.unit = unit;
  for (uint8_t s = 1; s <= 7; ++s)
    node.controls[s] = XuControl{0, 255, static_cast<uint8_t>(seed + 2 * s), static_cast<uint8_t>(seed + 2 * s + 1)};
  return node;
}

CameraSpec OtherCamera(const std::string& devicePath) {
  CameraSpec config;
  config.devicePath = devicePath;
  config.nodes = {PlainNode(NodeKind::CameraTerminal), PlainNode(NodeKind::ProcessingUnit),
                  PlainNode(NodeKind::OutputTerminal)};
  config.controls[CameraControl::Brightness] = StdControl{-64, 64, 1, 0, 0};
  return config;
}

CameraSpec VendorCamera(const std::string& devicePath) {
  CameraSpec config;
  config.devicePath = devicePath;
  config.friendlyName = "Vendor USB Camera";
  config.nodes.push_back(PlainNode(NodeKind::CameraTerminal));
  config.nodes.push_back(PlainNode(NodeKind::ProcessingUnit));
  config.nodes.push_back(UnitNode(kVendorUnits[5], 0));
  for (int unit = 0; unit < 5; ++unit)
    config.nodes.push_back(UnitNode(kVendorUnits[unit], static_cast<uint8_t>(100 + 20 * unit)));
  config.nodes.push_back(PlainNode(NodeKind::OutputTerminal));
  using C = CameraControl;
  config.controls = {
      {C::Pan, {-180, 180, 1, 0, 10}},
      {C::Tilt, {-90, 90, 1, 0, -5}},
      {C::Zoom, {100, 400, 1, 100, 150}},
      {C::Exposure, {-13, -1, 1, -6, -7, true, true, true}},
      {C::Focus, {0, 250, 5, 0, 50, true, true, true}},
      {C::Brightness, {-64, 64, 1, 2, 3}},
      {C::Contrast, {0, 100, 1, 50, 55}},
      {C::Hue, {-180, 180, 1, 4, 12, true, true, false}},
      {C::Saturation, {0, 100, 1, 64, 60}},
      {C::Sharpness, {0, 7, 1, 3, 5}},
      {C::Gamma, {72, 500, 1, 100, 110}},
      {C::WhiteBalance, {2800, 6500, 10, 4600, 5000, true, true, false}},
      {C::BacklightCompensation, {0, 2, 1, 1, 1}},
      {C::Gain, {0, 100, 1, 6, 8}},
  };
  return config;
}

int64_t ComStats::LiveObjects() { return g_liveObjects.load(); }
int64_t ComStats::LiveStrings() { return g_liveStrings.load(); }
void ComStats::CountObject(int delta) { g_liveObjects += delta; }
void ComStats::CountString(int delta) { g_liveStrings += delta; }

}  // namespace sim

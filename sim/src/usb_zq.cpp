// The ZQ hub chip's faces and identity strings, its HID control pipe, and the ZQ PD billboard.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "sim/usb_zq.h"

namespace sim::usb {

namespace {

void Put(Bytes& block, size_t offset, const Bytes& raw) {
  if (block.size() < offset + raw.size()) block.resize(offset + raw.size(), '0');
  std::copy(raw.begin(), raw.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

void Put(Bytes& block, size_t offset, const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, '0');
  Put(block, offset, Bytes(field.begin(), field.end()));
}

std::string TwoDigits(int value) {
  char buffer[8];
  snprintf(buffer, sizeof buffer, "%02d", std::clamp(value, 0, 99));
  return buffer;
}

void SetBlock(UsbDevice& face, uint8_t index, const Bytes& block) {
  if (block.empty()) {
    face.strings.erase(index);
    return;
  }
  face.SetString(index, std::string(block.begin(), block.end()));
}

}  // namespace

// ---- hub strings

HubStringsBuilder::HubStringsBuilder(const std::string& chipNumber, int chipVersion) {
  std::string icType = chipNumber.substr(0, 4) + TwoDigits(chipVersion);
  strings_.basic.assign(31, '0');
  strings_.basic[0] = '9';
  Put(strings_.basic, 8, icType, 6);
  Put(strings_.basic, 21, icType, 6);
  Put(strings_.basic, 27, "0105", 4);
  strings_.dynamic.assign(17, '0');
  strings_.dynamic[0] = 'F';
  strings_.dynamic[1] = '4';
  strings_.dynamic[2] = '4';
  Firmware("FW" + chipNumber.substr(0, 4) + "1", "ZQ" + icType + "0105", "000000000000");
  strings_.vendor.assign(21, '0');
  Put(strings_.vendor, 0, "10", 2);
}

HubStringsBuilder& HubStringsBuilder::FormatLevel(char level) {
  strings_.basic[0] = static_cast<uint8_t>(level);
  return *this;
}

HubStringsBuilder& HubStringsBuilder::MaskProject(const std::string& code, char hardware, const std::string& firmware) {
  Put(strings_.basic, 1, code, 4);
  strings_.basic[5] = static_cast<uint8_t>(hardware);
  Put(strings_.basic, 6, firmware, 2);
  return *this;
}

HubStringsBuilder& HubStringsBuilder::RunningProject(const std::string& code, char hardware,
                                                     const std::string& firmware) {
  Put(strings_.basic, 14, code, 4);
  strings_.basic[18] = static_cast<uint8_t>(hardware);
  Put(strings_.basic, 19, firmware, 2);
  return *this;
}

HubStringsBuilder& HubStringsBuilder::FirmwareVersion(const std::string& fourDigits) {
  Put(strings_.basic, 27, fourDigits, 4);
  return *this;
}

HubStringsBuilder& HubStringsBuilder::MaskRom(bool on) {
  strings_.dynamic[0] = on ? 'M' : 'F';
  return *this;
}

HubStringsBuilder& HubStringsBuilder::PortCounts(int superSpeed, int highSpeed) {
  strings_.dynamic[1] = static_cast<uint8_t>('0' + std::clamp(superSpeed, 0, 9));
  strings_.dynamic[2] = static_cast<uint8_t>('0' + std::clamp(highSpeed, 0, 9));
  return *this;
}

HubStringsBuilder& HubStringsBuilder::Bonding(uint8_t raw) { return Dynamic(9, raw); }

HubStringsBuilder& HubStringsBuilder::Basic(size_t offset, const Bytes& raw) {
  Put(strings_.basic, offset, raw);
  return *this;
}

HubStringsBuilder& HubStringsBuilder::Dynamic(size_t offset, const Bytes& raw) {
  Put(strings_.dynamic, offset, raw);
  return *this;
}

HubStringsBuilder& HubStringsBuilder::Firmware(const std::string& a, const std::string& b, const std::string& c) {
  strings_.firmware.clear();
  Put(strings_.firmware, 0, a, 7);
  Put(strings_.firmware, 7, b, 12);
  Put(strings_.firmware, 19, c, 12);
  return *this;
}

HubStringsBuilder& HubStringsBuilder::FirmwareByte(size_t offset, uint8_t raw) {
  Put(strings_.firmware, offset, Bytes{raw});
  return *this;
}

HubStringsBuilder& HubStringsBuilder::VendorFormat(const std::string& twoDigits) {
  Put(strings_.vendor, 0, twoDigits, 2);
  return *this;
}

HubStringsBuilder& HubStringsBuilder::Vendor(size_t offset, uint8_t raw) {
  Put(strings_.vendor, offset, Bytes{raw});
  return *this;
}

HubStringsBuilder& HubStringsBuilder::ServeVendor(bool on) {
  serveVendor_ = on;
  return *this;
}

HubStringsBuilder& HubStringsBuilder::Project(const std::string& text) {
  projectText_ = text;
  return *this;
}

HubStringsBuilder& HubStringsBuilder::ServeProject(bool on) {
  serveProject_ = on;
  return *this;
}

HubStringsBuilder& HubStringsBuilder::Token(const std::string& token) {
  strings_.token = token;
  return *this;
}

namespace {

// A format level counts on past 9 in letters ('A' is 10), as the chip's ROM writes it; any other
// byte is no level.
std::optional<int> FormatLevelValue(uint8_t level) {
  if (level >= '0' && level <= '9') return level - '0';
  if (level >= 'A' && level <= 'Z') return level - 'A' + 10;
  if (level >= 'a' && level <= 'z') return level - 'a' + 10;
  return std::nullopt;
}

}  // namespace

HubStrings HubStringsBuilder::Build() const {
  HubStrings out = strings_;
  // The chip's string table grows with its format level: vendor from 3, project from 8.
  const std::optional<int> level = FormatLevelValue(out.basic.empty() ? 0 : out.basic[0]);
  if (!serveVendor_.value_or(level && *level >= 3)) out.vendor.clear();
  if (serveProject_.value_or(level && *level >= 8)) out.project.assign(projectText_.begin(), projectText_.end());
  return out;
}

HubStrings HubStringsBuilder::Legacy472x() {
  HubStrings s;
  s.token = "ZQ 3.0 Hub";
  std::string product = "USB 2.0 Hub";
  s.basic.assign(product.begin(), product.end());
  s.dynamic = s.basic;
  s.firmware = s.basic;
  s.vendor = s.basic;
  s.project = s.basic;
  return s;
}

// ---- the HID control pipe of the hub chip
//
// Every report is 64 payload bytes after the report id. A SET_REPORT while idle is a setup
// report: bytes 1-8 the setup packet, then (packed OUT transfers of at most 56 bytes) the data.
// IN: the chip answers at once and hands the reply out in the GET_REPORTs that follow. OUT with
// data: SET_REPORTs of 64 bytes collect it; the request runs when the last byte arrives and the
// next GET_REPORT (the status read) reports how it went. A request that stalls makes the report
// that carries its result fail, and every status read after it, until the next setup report.

namespace {

class HidControlPipe : public HidCollection {
 public:
  HidControlPipe(HidCaps caps, Tree& tree, ZqHubChip& chip) : HidCollection(caps), tree_(tree), chip_(chip) {}

  uint32_t SetFeature(const Bytes& report) override {
    if (report.empty() || report[0] != 0) return error::kInvalidParameter;
    Restart();
    const uint8_t* payload = report.data() + 1;
    size_t payloadSize = report.size() - 1;
    if (state_ == State::CollectingOut) {
      size_t take = std::min<size_t>(payloadSize, setup_.wLength - data_.size());
      data_.insert(data_.end(), payload, payload + take);
      if (data_.size() == setup_.wLength) Run();
      return 0;
    }
    if (payloadSize < 8) return error::kInvalidParameter;
    setup_ = Setup::Decode(payload);
    data_.clear();
    if (setup_.In()) {
      Run();
      return 0;
    }
    if (setup_.wLength == 0 || (chip_.packedHidWrites && setup_.wLength <= ZqHubChip::kPackLimit)) {
      size_t take = std::min<size_t>(setup_.wLength, payloadSize - 8);
      data_.assign(payload + 8, payload + 8 + take);
      data_.resize(setup_.wLength);
      Run();
      // A packed write has no status read: its own report carries the result.
      return status_;
    }
    state_ = State::CollectingOut;
    return 0;
  }

  uint32_t GetFeature(Bytes& report) override {
    if (report.empty()) return error::kInvalidParameter;
    std::fill(report.begin(), report.end(), 0);
    Restart();
    switch (state_) {
      case State::CollectingOut:  // the host gave up in the middle of a write
        state_ = State::Idle;
        return error::kGenFailure;
      case State::ReplyingIn: {
        if (status_) {
          state_ = State::Idle;
          return status_;
        }
        size_t take = std::min(report.size() - 1, reply_.size() - replyOffset_);
        std::copy_n(reply_.begin() + static_cast<std::ptrdiff_t>(replyOffset_), take, report.begin() + 1);
        replyOffset_ += take;
        if (replyOffset_ >= reply_.size()) state_ = State::Idle;
        return 0;
      }
      case State::Idle: {  // the status of the last request, until the next setup report
        if (report.size() > 1) report[1] = status_ ? 1 : 0;
        return status_;
      }
    }
    return 0;
  }

 private:
  enum class State { Idle, CollectingOut, ReplyingIn };

  // A function plugged again or re-enumerated has restarted: a request cut off before (an
  // unplug in the middle of a write) and the last status are gone with the old power.
  void Restart() {
    if (incarnation() == incarnation_) return;
    incarnation_ = incarnation();
    state_ = State::Idle;
    data_.clear();
    reply_.clear();
    replyOffset_ = 0;
    status_ = 0;
  }

  void Run() {
    TransferResult r = tree_.Transfer(Transport::Hid, function(), setup_, data_);
    status_ = r.error;
    reply_ = std::move(r.data);
    replyOffset_ = 0;
    state_ = setup_.In() && setup_.wLength ? State::ReplyingIn : State::Idle;
  }

  Tree& tree_;
  ZqHubChip& chip_;
  State state_ = State::Idle;
  Setup setup_;
  Bytes data_;
  Bytes reply_;
  size_t replyOffset_ = 0;
  uint32_t status_ = 0;
  uint64_t incarnation_ = 1;
};

}  // namespace

HidCollection* ZqHubChip::hid() const { return hidFunction_ ? hidFunction_->hidCollection() : nullptr; }

void ZqHubChip::SetStrings(const HubStrings& strings) {
  strings_ = strings;
  for (UsbDevice* face : faces()) {
    bool hidFace = face == hidFunction_;
    face->SetString(0x80, hidFace ? "ZQI HID" : strings.token);
    for (uint8_t index : {0x81, 0x84}) SetBlock(*face, index, strings.basic);
    for (uint8_t index : {0x82, 0x85}) SetBlock(*face, index, strings.dynamic);
    SetBlock(*face, 0x83, strings.firmware);
    SetBlock(*face, 0x86, strings.vendor);
    SetBlock(*face, 0x8A, strings.project);
  }
}

ZqHubChip& AddZqHub(Tree& tree, Port at, const ZqHubOptions& options) {
  std::lock_guard<std::recursive_mutex> lock(tree.mutex());
  auto chip = std::make_shared<ZqHubChip>(options.name);
  chip->packedHidWrites = options.packedHidWrites;
  HubOptions hub;
  hub.vid = options.vid;
  hub.pid = options.pid;
  hub.pid3 = options.pid3;
  hub.bcdUSB3 = options.bcdUSB3;
  hub.bcdDevice = options.bcdDevice;
  hub.ports = static_cast<uint8_t>(options.ports + (options.hid ? 1 : 0));
  if (options.hid && options.hidPort > options.ports + 1) hub.ports = options.hidPort;
  hub.manufacturer = options.manufacturer;
  hub.product = options.product;
  hub.serial = options.serial;
  hub.superSpeedAt = options.superSpeedAt;
  HubPair pair = tree.AddHub(at, hub, chip);
  chip->usb2_ = pair.usb2;
  chip->usb3_ = pair.usb3;
  pair.usb2->filterDeviceType = options.filterType;
  pair.usb2->filterExtra = options.filterExtra;
  pair.usb2->description = "ZQ USB 2.0 Hub";
  if (pair.usb3) {
    pair.usb3->filterDeviceType = options.filterType3;
    pair.usb3->filterExtra = options.filterExtra;
    pair.usb3->description = "ZQ USB 3.0 Hub";
  }
  if (options.hid) {
    DeviceOptions f;
    f.descriptor = DeviceDescriptor{0x0200, 0, 0, 0, 64, options.vid, options.hidPid, options.bcdDevice, 0, 0, 0, 1};
    f.driver = Driver::Hid;
    f.manufacturer = options.manufacturer;
    f.product = "ZQ HID";
    f.description = "USB Input Device";
    uint8_t port = options.hidPort ? options.hidPort : static_cast<uint8_t>(options.ports + 1);
    chip->hidFunction_ = &tree.Attach(Port{pair.usb2, port}, f, chip);
    HidCaps caps{0xFF00, 1, options.hidFeatureLength, options.hidFeatureLength, options.hidFeatureLength};
    tree.AttachHid(*chip->hidFunction_, std::make_unique<HidControlPipe>(caps, tree, *chip));
  }
  chip->SetStrings(options.strings);
  return *chip;
}

// ---- the PD billboard

PdStringsBuilder::PdStringsBuilder(const std::string& chipToken, int chipVersion) {
  strings_.staticBlock.assign(31, '0');
  strings_.staticBlock[0] = chipToken == "8372" ? 0 : '1';
  Put(strings_.staticBlock, 1, "PD00000", 7);
  Put(strings_.staticBlock, 8, chipToken, 4);
  Put(strings_.staticBlock, 12, TwoDigits(chipVersion), 2);
  Put(strings_.staticBlock, 27, "0100", 4);
  strings_.dynamic.assign(17, '0');
  RunState('1');
  SlaveAddress(0x38);
  CodeSign('_');
  Firmware("PD" + chipToken.substr(0, 4) + "1", "ZQ" + chipToken.substr(0, 4) + TwoDigits(chipVersion) + "0100",
           "000000000000");
  Project("ZQ_PD_DEMO");
}

PdStringsBuilder& PdStringsBuilder::RunState(char state) {
  strings_.dynamic[0] = static_cast<uint8_t>(state);
  return *this;
}

PdStringsBuilder& PdStringsBuilder::SlaveAddress(uint8_t address) {
  if ((address >> 4) > 9 || (address & 15) > 9)
    throw std::invalid_argument("usb: the PD string spells its slave address in the digits 0-9");
  strings_.dynamic[1] = static_cast<uint8_t>('0' + (address >> 4));
  strings_.dynamic[2] = static_cast<uint8_t>('0' + (address & 15));
  return *this;
}

PdStringsBuilder& PdStringsBuilder::CodeSign(char state) {
  strings_.dynamic[3] = static_cast<uint8_t>(state);
  return *this;
}

PdStringsBuilder& PdStringsBuilder::Static(size_t offset, const Bytes& raw) {
  Put(strings_.staticBlock, offset, raw);
  return *this;
}

PdStringsBuilder& PdStringsBuilder::Firmware(const std::string& a, const std::string& b, const std::string& c) {
  strings_.firmware.clear();
  Put(strings_.firmware, 0, a, 7);
  Put(strings_.firmware, 7, b, 12);
  Put(strings_.firmware, 19, c, 12);
  return *this;
}

PdStringsBuilder& PdStringsBuilder::Project(const std::string& text) {
  strings_.project.assign(text.begin(), text.end());
  return *this;
}

void ZqPdChip::SetStrings(const PdStrings& strings) {
  strings_ = strings;
  SetBlock(*device_, 0x81, strings.staticBlock);
  SetBlock(*device_, 0x82, strings.firmware);
  SetBlock(*device_, 0x83, strings.dynamic);
  SetBlock(*device_, 0x84, strings.project);
}

ZqPdChip& AddZqPd(Tree& tree, Port at, const PdOptions& options) {
  std::lock_guard<std::recursive_mutex> lock(tree.mutex());
  auto chip = std::make_shared<ZqPdChip>(options.name);
  DeviceOptions d;
  d.descriptor =
      DeviceDescriptor{options.bcdUSB, 0x11, 0, 0, 64, options.vid, options.pid, options.bcdDevice, 0, 0, 0, 1};
  d.driver = Driver::WinUsb;
  d.speed = Speed::Full;
  d.manufacturer = options.manufacturer;
  d.product = options.product;
  d.serial = options.serial;
  d.description = "USB Billboard Device";
  chip->device_ = &tree.Attach(at, d, chip);
  if (options.answersStringQuery)
    chip->requests().OnVendor(0x82, [](const Request& r) {
      if (r.setup.In() && r.setup.wValue == 2 && r.setup.wIndex == 2) return Reply::Ack({0x02, 0x0F});
      return Reply::Stall();
    });
  chip->SetStrings(options.strings);
  return *chip;
}

}  // namespace sim::usb

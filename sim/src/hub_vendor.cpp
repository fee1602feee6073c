#include "sim/hub_vendor.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "hub_vendor_mcu.h"
#include "hub_vendor_novatek.h"
#include "hub_vendor_nuvoton.h"
#include "hub_vendor_pd.h"
#include "hub_vendor_synaptics.h"
#include "hub_vendor_ti.h"

namespace sim {

namespace {

// The chip's vendor requests.
enum : uint8_t {
  kAuthenticity = 0x71,
  kRegisterRead = 0x72,
  kRegisterWrite = 0x73,
  kRelayRead = 0x7A,
  kRelayWrite = 0x7B,
  kDdcWrite = 0x7C,
  kDdcRead = 0x7F,
  kMode = 0x81,
  kIspRead = 0x82,
  kIspWrite = 0x83,
  kFlashLock = 0x90,
  kSignedMode = 0xA1,
  kSignedIspRead = 0xA2,
  kSignedIspWrite = 0xA3,
  kCodesign = 0xA4,
  kPdCommand = 0xA9,
  kHash = 0xAC,
  kScalerRead = 0xAA,
  kScalerWrite = 0xAB,
  kI2cMaster = 0xAE,
  kBridgeRead = 0xB4,
  kBridgeWrite = 0xB5,
  kPingStatus = 0xB6,
  kTiControl = 0xC5,
  kRegisterI2c = 0xC6,
  kRegister16I2c = 0xC7,
  kFlashRead32 = 0xCA,
  kFlashProgram32 = 0xCB,
  kFlashErase32 = 0xCC,
  kSlaveHubInfo = 0xD4,
  kI2cDiagnostic = 0xD8,
};

constexpr uint8_t kRequestCodes[] = {
    kAuthenticity, kRegisterRead, kRegisterWrite, kRelayRead,   kRelayWrite,     kDdcWrite,      kDdcRead,
    kMode,         kIspRead,      kIspWrite,      kFlashLock,   kSignedMode,     kSignedIspRead, kSignedIspWrite,
    kCodesign,     kPdCommand,    kHash,          kI2cMaster,   kBridgeRead,     kBridgeWrite,   kPingStatus,
    kTiControl,    kRegisterI2c,  kRegister16I2c, kFlashRead32, kFlashProgram32, kFlashErase32,  kSlaveHubInfo,
    kScalerRead,   kScalerWrite,  kI2cDiagnostic,
    kTiPdBridge,  // the hub's side of it is the model's own (hub_vendor_ti.cpp)
};

// Mode requests (wValue; ISP entry carries the flash interface mode in its high byte).
constexpr uint16_t kLeaveIsp = 0, kEnterIsp = 1, kMaskCode = 2, kHotPlug = 3;

constexpr uint8_t kMonitor = 0x6E;       // DDC/CI display address
constexpr uint8_t kMonitorReply = 0x6F;  // the address byte that heads a fetched reply
constexpr uint8_t kPingDone = 1, kPingNack = 3;

// Built-in register values: the I2C master's slave-address and baud registers of the chip
// families (a 400 kHz divider).
const std::map<uint16_t, uint8_t> kResetRegisters = {{0x0700, 0x00}, {0x0750, 0x3C}, {0x072C, 0x01}, {0x0760, 0x00},
                                                     {0x0D00, 0x00}, {0x0D30, 0x3C}, {0x1400, 0x00}};

struct Models : Component {
  // Slave hubs' chips are off the USB tree; the models that point at them go first.
  std::vector<std::unique_ptr<usb::ZqHubChip>> offTreeChips;
  std::map<std::string, std::shared_ptr<HubVendor>> byChip;
};

// The models whose flash goes to a file at exit. Never destroyed, so the exit handler finds it
// whatever order the process's other objects go in; a model leaves it when it is destroyed.
struct FlashSavers {
  std::mutex mutex;
  std::set<const HubVendor*> hubs;
};
FlashSavers& Savers() {
  static auto* savers = new FlashSavers;
  return *savers;
}
void SaveAllFlashes() {
  FlashSavers& savers = Savers();
  std::lock_guard<std::mutex> lock(savers.mutex);
  for (const HubVendor* hub : savers.hubs) hub->SaveFlash();
}

usb::Reply Bytes(std::vector<uint8_t> data) { return usb::Reply::Ack(std::move(data)); }
usb::Reply One(uint8_t value) { return usb::Reply::Ack({value}); }

}  // namespace

HubVendor::HubVendor(usb::ZqHubChip& chip, HubVendorConfig config)
    : chip_(chip),
      config_(std::move(config)),
      flash_(config_.flashPart ? HubFlash(*config_.flashPart) : HubFlash(config_.flashSize)),
      relayPorts_(config_.relayPorts) {
  PowerOn();
  Boot(false);
}

HubVendor::~HubVendor() {
  if (saveTo_.empty()) return;
  {
    FlashSavers& savers = Savers();
    std::lock_guard<std::mutex> lock(savers.mutex);
    savers.hubs.erase(this);
  }
  SaveFlash();
}

void HubVendor::SaveFlashTo(std::filesystem::path file) {
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(SaveAllFlashes); });
  FlashSavers& savers = Savers();
  std::lock_guard<std::mutex> lock(savers.mutex);
  saveTo_ = std::move(file);
  if (saveTo_.empty())
    savers.hubs.erase(this);
  else
    savers.hubs.insert(this);
}

bool HubVendor::SaveFlash() const {
  if (saveTo_.empty()) return false;
  std::ofstream out(saveTo_, std::ios::binary | std::ios::trunc);
  const auto& bytes = flash_.bytes();
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

uint64_t HubVendor::Now() const { return Machine::Get().clock().NowMs(); }

uint8_t HubVendor::Register(uint16_t address) const {
  auto it = registers_.find(address);
  return it == registers_.end() ? 0 : it->second;
}

void HubVendor::PowerOn() {
  registers_ = kResetRegisters;
  for (auto [address, value] : config_.registers) registers_[address] = value;
  isp_ = false;
  ispInterfaceMode_ = 0;
  ispErrors_ = 0;
  lockState_ = config_.sharedFlash ? 1 : 0;
  tiControl_ = false;
  i2cStatus_ = {};
  codesign_ = {};
  hash_ = {};
  xdataReads_ = 0;
  xdataStartMs_.reset();
  challenge_.reset();
  pingStatus_.clear();
  aaiParameter_ = 0;
  relay_ = false;
  relayIspOpen_ = false;
  pieceRun_.clear();
}

void HubVendor::Reboot(Restart kind) {
  maskRom_ = kind == Restart::MaskCode;
  PowerOn();
  ++restarts_;
  ReportRunMode();
  if (onRestart) onRestart(*this, kind);
  if (slave_) slave_->Reboot(Restart::HotPlug);
  usb::Tree::Get().Reenumerate(chip_, config_.absentMs);
}

void HubVendor::PowerCycle() {
  maskRom_ = false;
  PowerOn();
  ReportRunMode();
  if (slave_) slave_->PowerCycle();
  usb::Tree::Get().Reenumerate(chip_, config_.absentMs);
}

void HubVendor::ReportRunMode() {
  if (config_.bootFromFlash) {
    Boot(maskRom_);
    return;
  }
  usb::HubStrings strings = chip_.strings();
  if (!strings.dynamic.empty() && strings.basic.size() > 0 && strings.basic[0] != 0xFF) {
    strings.dynamic[0] = maskRom_ ? 'M' : 'F';
    chip_.SetStrings(strings);
  }
}

usb::Reply HubVendor::Answer(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  if (slave_ && s.bRequest == kSlaveHubInfo) return SlaveHubInfo(r);
  if (relay_ && !IsBridgeCheck(s)) return Relay(r);
  std::span<const uint8_t> out(r.data);
  switch (s.bRequest) {
    case kRegisterRead:
    case kRegisterWrite: {
      if (s.In() != (s.bRequest == kRegisterRead) || s.wValue != 4) return usb::Reply::Stall();
      if (!s.In()) {
        for (size_t i = 0; i < out.size(); ++i) SetRegister(static_cast<uint16_t>(s.wIndex + i), out[i]);
        return usb::Reply::Ack();
      }
      std::vector<uint8_t> values(s.wLength);
      for (size_t i = 0; i < values.size(); ++i) values[i] = Register(static_cast<uint16_t>(s.wIndex + i));
      return Bytes(std::move(values));
    }
    case kMode:
    case kSignedMode:
      if (s.In() || config_.codesign != (s.bRequest == kSignedMode)) return usb::Reply::Stall();
      return Mode(r);
    case kIspRead:
    case kSignedIspRead:
      if (config_.codesign != (s.bRequest == kSignedIspRead)) return usb::Reply::Stall();
      return s.In() ? IspRead(r) : Refuse(r, Kind::Malformed);
    case kIspWrite:
    case kSignedIspWrite:
      if (config_.codesign != (s.bRequest == kSignedIspWrite)) return usb::Reply::Stall();
      return s.In() ? Refuse(r, Kind::Malformed) : IspWrite(r);
    case kFlashRead32:
    case kFlashProgram32:
    case kFlashErase32:
      return Flash32(r);
    case kFlashLock:
      if (s.In()) return One(lockState_);
      lockState_ = 0;
      return usb::Reply::Ack();
    case kCodesign:
      return config_.codesign ? Codesign(r) : usb::Reply::Stall();
    case kHash:
      return config_.codesign ? Hash(r) : usb::Reply::Stall();
    case kAuthenticity:
      return config_.codesign && s.In() ? Authenticity(r) : usb::Reply::Stall();
    case kSlaveHubInfo:
      if (!s.In() || config_.slaveHubInfo.empty()) return usb::Reply::Stall();
      return Bytes(config_.slaveHubInfo);
    case kScalerIspMode:
    case kScalerCommand:
    case kScalerAnswer:
      return AnswerScalerPath(*this, r);
    case kTiPdBridge:
      return AnswerTiPdBridge(*this, r);
    case kPdBridgeRequest:
      return AnswerPdBridge(*this, r);
    case kBridgeRead:
    case kBridgeWrite:
    case kPingStatus:
      return IsNuvotonRelayForm(s) ? AnswerNuvotonRelay(*this, r) : I2c(r);
    case kMcuPacketWrite:
    case kMcuPacketRead:
      return AnswerMcuPacket(*this, r);
    case kTiControl:
      if (!s.In()) return usb::Reply::Stall();
      tiControl_ = (s.wValue >> 8) != 0;
      return One(tiControl_ ? 2 : 1);
    default:
      return I2c(r);
  }
}

bool HubVendor::IsBridgeCheck(const usb::Setup& s) const {
  return (s.bRequest == kIspRead || s.bRequest == kSignedIspRead) && s.In() && (s.wValue & 0xFF) == 8;
}

usb::Reply HubVendor::Relay(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  usb::Reply reply = slave_->Answer(r);
  bool mode = (s.bRequest == kMode || s.bRequest == kSignedMode) && !s.In();
  if (mode && (s.wValue == kLeaveIsp || s.wValue == kMaskCode || s.wValue == kHotPlug)) relay_ = false;
  return reply;
}

usb::Reply HubVendor::SlaveHubInfo(const usb::Request& r) {
  if (!r.setup.In()) return usb::Reply::Stall();
  std::vector<uint8_t> info = config_.slaveHubInfo;
  if (info.size() < 13) info.resize(13, 0);
  uint16_t version = slave_->ReportedVersion();
  info[0] = static_cast<uint8_t>(version >> 8);
  info[1] = static_cast<uint8_t>(version);
  return Bytes(std::move(info));
}

usb::Reply HubVendor::Mode(const usb::Request& r) {
  uint16_t mode = r.setup.wValue;
  if ((mode & 0xFF) == kEnterIsp) {
    isp_ = true;
    ispInterfaceMode_ = static_cast<uint8_t>(mode >> 8);
    ispErrors_ = 0;
    return usb::Reply::Ack();
  }
  switch (mode) {
    case kLeaveIsp:
      isp_ = false;
      return usb::Reply::Ack();
    case kMaskCode:
      if (config_.maskCodeGate && Register(config_.maskCodeGate->first) != config_.maskCodeGate->second)
        return usb::Reply::Ack();  // this chip switches only when told so in its register first
      Reboot(Restart::MaskCode);
      return usb::Reply::Ack();
    case kHotPlug:
      Reboot(Restart::HotPlug);
      return usb::Reply::Ack();
  }
  return usb::Reply::Stall();
}

usb::Reply HubVendor::I2cOut(uint8_t address, std::span<const uint8_t> bytes, bool stallOnNack) {
  bool acked = i2c_.Write(address, bytes);
  pingStatus_[address & 0xFE] = acked ? kPingDone : kPingNack;
  NoteI2c(address, bytes, false, acked);
  return acked || !stallOnNack ? usb::Reply::Ack() : usb::Reply::Stall();
}

usb::Reply HubVendor::I2cIn(uint8_t address, std::span<const uint8_t> prefix, uint16_t length, bool stallOnNack) {
  std::vector<uint8_t> data(length);
  bool acked = prefix.empty() ? i2c_.Read(address, data) : i2c_.WriteRead(address, prefix, data);
  pingStatus_[address & 0xFE] = acked ? kPingDone : kPingNack;
  NoteI2c(address, prefix, true, acked);
  return acked || !stallOnNack ? Bytes(std::move(data)) : usb::Reply::Stall();
}

usb::Reply HubVendor::I2c(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  uint8_t low = s.wValue & 0xFF, high = s.wValue >> 8;
  auto transfer = [&](uint8_t address, std::vector<uint8_t> prefix, bool stallOnNack) {
    if (s.In()) return I2cIn(address, prefix, s.wLength, stallOnNack);
    prefix.insert(prefix.end(), r.data.begin(), r.data.end());
    return I2cOut(address, prefix, stallOnNack);
  };
  switch (s.bRequest) {
    case kRelayRead:
    case kRelayWrite:
      return PortRelay(r);
    case kDdcWrite:
      // Byte 0 of the packet is the display's address: the address phase of the write.
      if (s.In() || r.data.empty()) return usb::Reply::Stall();
      return I2cOut(kMonitor, std::span<const uint8_t>(r.data).subspan(1), true);
    case kDdcRead: {
      if (!s.In() || s.wValue != 1 || s.wLength == 0) return usb::Reply::Stall();
      usb::Reply reply = I2cIn(kMonitor, {}, s.wLength - 1, true);
      if (!reply.stall) reply.data.insert(reply.data.begin(), kMonitorReply);
      return reply;
    }
    case kPdCommand:
      // The command frame the I2C master sends: wValue and wIndex, low bytes first, then data.
      return transfer(Register(config_.i2cAddressRegister),
                      {low, high, static_cast<uint8_t>(s.wIndex), static_cast<uint8_t>(s.wIndex >> 8)}, true);
    case kI2cMaster:
      return transfer(Register(config_.i2cAddressRegister), {}, true);
    case kBridgeRead:
    case kBridgeWrite:
      // The outcome of a bridged packet is read with the ping status, not from the transfer.
      if (s.In() != (s.bRequest == kBridgeRead)) return usb::Reply::Stall();
      return transfer(low, {}, false);
    case kPingStatus: {
      if (!s.In()) return usb::Reply::Stall();
      // The last transaction's acknowledge, as the device at the address reads it.
      auto last = pingStatus_.find(low & 0xFE);
      bool acked = last != pingStatus_.end() ? last->second == kPingDone : i2c_.Probe(low);
      auto device = i2c_.Find(low);
      return One(device ? device->PingStatus(acked) : acked ? kPingDone : kPingNack);
    }
    case kRegisterI2c:
      // Our hub's register relay: a hub that lists the remote-control MCU moves more than 4
      // bytes only when it says it moves bursts; an OUT without data carries wIndex's low byte
      // (a register's one-byte argument).
      if (s.wLength > 4 && RefusesRegisterBursts(chip_.strings())) return usb::Reply::Stall();
      if (!s.In() && r.data.empty())
        return I2cOut(low, std::vector<uint8_t>{high, static_cast<uint8_t>(s.wIndex)}, true);
      return transfer(low, {high}, true);
    case kScalerRead:
    case kScalerWrite:
      // wValue = register << 8 | slave: the register byte, then the data or a repeated start.
      if (s.In() != (s.bRequest == kScalerRead)) return usb::Reply::Stall();
      return transfer(low, {high}, true);
    case kI2cDiagnostic:
      return s.In() ? I2cDiagnostic() : usb::Reply::Stall();
    case kRegister16I2c:
      // The register goes high byte first: that is the low byte of wIndex on the wire.
      return transfer(low, {static_cast<uint8_t>(s.wIndex), static_cast<uint8_t>(s.wIndex >> 8)}, true);
  }
  return usb::Reply::Stall();
}

HubVendor& AttachHubVendor(Machine& machine, usb::ZqHubChip& chip, HubVendorConfig config) {
  auto model = std::make_shared<HubVendor>(chip, std::move(config));
  for (auto codes : {std::span<const uint8_t>(kRequestCodes), std::span<const uint8_t>(kScalerPathCodes),
                     std::span<const uint8_t>(kPdBridgeCodes), std::span<const uint8_t>(kMcuPacketCodes)})
    for (uint8_t code : codes)
      chip.requests().OnVendor(code, [model](const usb::Request& request) { return model->Answer(request); });
  machine.Part<Models>().byChip[chip.name()] = model;
  return *model;
}

HubVendor& AttachHubVendor(usb::ZqHubChip& chip, HubVendorConfig config) {
  return AttachHubVendor(Machine::Get(), chip, std::move(config));
}

HubVendor& AttachSlaveHub(HubVendor& master, const usb::HubStrings& strings, HubVendorConfig config,
                          const std::string& name) {
  return AttachSlaveHub(Machine::Get(), master, strings, std::move(config), name);
}

HubVendor& AttachSlaveHub(Machine& machine, HubVendor& master, const usb::HubStrings& strings, HubVendorConfig config,
                          const std::string& name) {
  Models& models = machine.Part<Models>();
  auto chip = std::make_unique<usb::ZqHubChip>(name);
  chip->SetStrings(strings);
  auto model = std::make_shared<HubVendor>(*chip, std::move(config));
  models.offTreeChips.push_back(std::move(chip));
  models.byChip[name] = model;
  master.slave_ = model.get();
  master.relay_ = false;
  return *model;
}

HubVendor* FindHubVendor(const std::string& chipName) {
  auto* models = Machine::Get().FindPart<Models>();
  if (!models) return nullptr;
  auto it = models->byChip.find(chipName);
  return it == models->byChip.end() ? nullptr : it->second.get();
}

}  // namespace sim

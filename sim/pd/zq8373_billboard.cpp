// The ZQ8373 PD's billboard front: its vendor requests over WinUSB, xram, I2C master and
// code-sign engine (sim/zq8373_pd.h).
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "sim/hub_sign.h"
#include "sim/usb_zq.h"
#include "sim/zq8373_pd.h"

namespace sim {

namespace {

enum : uint8_t { kRead4 = 0x81, kReadSub = 0x82, kWriteSub = 0x83, kWrite4 = 0x84 };

enum : uint8_t {
  kXram = 2,
  kFlash3 = 3,
  kRwCommands = 4,
  kResetSub = 5,
  kParameters = 6,
  kCheckMode = 7,  // OUT; IN 7 is the flash command with answer
  kCommand = 8,
  kStatus = 9,
  kEraseNumber = 10,
  kErase = 11,       // OUT; IN 11 reads an external PD's reply
  kAai = 12,         // OUT; IN 12 is the authenticity check
  kUnprotect1 = 13,  // OUT; IN 13 is VerifyCodesign
  kUnprotect2 = 14,
  kSetI2c = 0x12,
  kWriteI2c = 0x13,
  kCodesignBlock = 0x14,
};

constexpr size_t kXramSize = 0x10000;
constexpr size_t kCodesignBlockSize = 896;

usb::Reply One(uint8_t value) { return usb::Reply::Ack({value}); }

// CRC-8/SMBUS: polynomial 0x07, initial value 0, no reflection.
uint8_t Crc8(std::span<const uint8_t> data) {
  uint8_t crc = 0;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>(crc & 0x80 ? crc << 1 ^ 0x07 : crc << 1);
  }
  return crc;
}

// A string block as the host keeps it: at most 31 characters, up to the first 0 byte.
std::vector<uint8_t> HostText(const std::vector<uint8_t>& block) {
  std::vector<uint8_t> text(block.begin(), block.begin() + std::min<size_t>(block.size(), 31));
  auto zero = std::find(text.begin(), text.end(), 0);
  text.erase(zero, text.end());
  return text;
}

struct BillboardModels : Component {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Zq8373Billboard>> byChip;
};

}  // namespace

Zq8373Billboard::Zq8373Billboard(usb::ZqPdChip& chip, Zq8373BillboardConfig config)
    : chip_(chip), config_(std::move(config)), core_(std::make_shared<Zq8373Pd>(config_.core)) {
  core_->config_.verifiedBoot = config_.codesign && config_.hidToolCodesign;
  config_.core.verifiedBoot = core_->config_.verifiedBoot;
  ResetXram();
  Restart(false);
}

Zq8373Billboard::~Zq8373Billboard() = default;

void Zq8373Billboard::ResetXram() {
  xram_.assign(kXramSize, 0);
  xram_[2] = 0x02;  // the string query's answer 02 0F
  xram_[3] = 0x0F;
}

uint8_t Zq8373Billboard::Xram(uint16_t address) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint8_t value = xram_[address];
  if (address == kAlertRegister) {
    // The pin reads the external PDs' alert line only when it is a GPIO input.
    const uint8_t pin = config_.alertMask & xram_[kGpioRegister] & xram_[kInputRegister];
    bool raised = std::any_of(external_.begin(), external_.end(), [](const auto& pd) { return pd->alert(); });
    value = static_cast<uint8_t>((value & ~config_.alertMask) | (raised ? pin : 0));
  }
  return value;
}

void Zq8373Billboard::SetXram(uint16_t address, uint8_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  xram_[address] = value;
}

bool Zq8373Billboard::i2cReady() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return i2cMode_ && i2cPinsRight_;
}

uint8_t Zq8373Billboard::i2cMode() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return i2cMode_.value_or(0);
}

std::vector<uint8_t> Zq8373Billboard::CodesignBlock(uint8_t bank) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = blocks_.find(bank);
  return it == blocks_.end() ? std::vector<uint8_t>{} : it->second;
}

std::vector<uint8_t> Zq8373Billboard::HeldKey() const {
  auto flash = core_->Flash();
  return {flash.begin() + Zq8373Pd::kKeyAddress, flash.begin() + Zq8373Pd::kKeyAddress + hub::kTextKeySize};
}

int Zq8373Billboard::authenticityChecks() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return authenticityChecks_;
}

void Zq8373Billboard::Restart(bool reenumerate) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (reenumerate) core_->Restart();
  ResetXram();
  i2cMode_.reset();
  i2cPinsRight_ = false;
  authenticated_ = false;
  blocks_.clear();
  // What it runs is what it shows: bcdDevice, the run state and the version digits.
  const uint8_t block = core_->runningBlock();
  const uint16_t version = block ? core_->runningVersion() : config_.maskRomBcdDevice;
  usb::PdStrings strings = chip_.strings();
  if (strings.dynamic.size() < 4) strings.dynamic.resize(4, '0');
  strings.dynamic[0] = static_cast<uint8_t>('0' + block);
  strings.dynamic[3] = config_.codesign ? (config_.hidToolCodesign ? '3' : '2') : '_';
  if (strings.staticBlock.size() < 31) strings.staticBlock.resize(31, '0');
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", version);
  std::copy_n(digits, 4, strings.staticBlock.begin() + 27);
  chip_.device().descriptor.bcdDevice = version;
  chip_.SetStrings(strings);
  if (reenumerate) usb::Tree::Get().Reenumerate(chip_, config_.resetAbsentMs);
}

bool Zq8373Billboard::FlashGuard() const { return core_->params_.set && (!config_.codesign || authenticated_); }

uint8_t Zq8373Billboard::Authenticity(uint8_t challenge, uint16_t positions) const {
  const uint8_t i = static_cast<uint8_t>(positions), j = static_cast<uint8_t>(positions >> 8);
  const std::vector<uint8_t> s = HostText(chip_.strings().staticBlock), f = HostText(chip_.strings().firmware);
  if (config_.fakeAuthenticity || i >= s.size() || j >= f.size()) return 0;
  const uint8_t m[] = {i, j, s[i], f[j]};
  return challenge == Crc8(m) ? 1 : 0;
}

uint8_t Zq8373Billboard::VerifyCodesign(uint8_t bank) {
  auto it = blocks_.find(bank);
  if (it == blocks_.end() || it->second.size() != kCodesignBlockSize) return 0;
  const std::vector<uint8_t>& block = it->second;
  std::span<const uint8_t> key(block.data(), hub::kTextKeySize);
  std::span<const uint8_t> signature(block.data() + hub::kTextKeySize, hub::kRsaSignatureSize);
  if (!std::equal(key.begin(), key.end(), HeldKey().begin())) return 0;
  const std::vector<uint8_t> flash = core_->Flash();
  const size_t start = size_t{bank} << 16;
  if (start + 0x10000 > flash.size()) return 0;
  const size_t sizeKiB = flash[start + 251];
  if (sizeKiB == 0 || sizeKiB > 64) return 0;
  std::span<const uint8_t> part(flash.data() + start, sizeKiB * 1024);
  if (!hub::VerifyTextKeySignature(key, signature, hub::Sha256(part))) return 0;
  if (bank < 2) core_->changed_[bank] = false;  // the bank may boot now
  return 1;
}

usb::Reply Zq8373Billboard::Answer(const usb::Request& r) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::lock_guard<std::recursive_mutex> coreLock(core_->mutex_);
  const usb::Setup& s = r.setup;
  const bool in = s.bRequest == kRead4 || s.bRequest == kReadSub;
  if (s.In() != in) return usb::Reply::Stall();
  return in ? In(r) : Out(r);
}

usb::Reply Zq8373Billboard::In(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  Zq8373Pd& pd = *core_;
  const uint8_t high = static_cast<uint8_t>(s.wValue >> 8);
  std::vector<uint8_t> data(s.wLength);
  if (s.bRequest == kRead4) {
    pd.FlashRead(pd.params_.readOpcode, true, static_cast<uint32_t>(s.wValue) << 16 | s.wIndex, data);
    return usb::Reply::Ack(std::move(data));
  }
  switch (static_cast<uint8_t>(s.wValue)) {
    case kXram:
      for (size_t i = 0; i < data.size(); ++i) data[i] = Xram(static_cast<uint16_t>(s.wIndex + i));
      return usb::Reply::Ack(std::move(data));
    case kFlash3:
      pd.FlashRead(pd.params_.readOpcode, false, static_cast<uint32_t>(high) << 16 | s.wIndex, data);
      return usb::Reply::Ack(std::move(data));
    case kCheckMode: {  // a flash command with its answer
      std::vector<uint8_t> out(1 + size_t{static_cast<uint8_t>(s.wIndex)}, 0);
      out[0] = high;
      pd.SpiRun(out, data);
      return usb::Reply::Ack(std::move(data));
    }
    case kErase: {  // an external PD's reply register
      if (!i2cReady()) return usb::Reply::Stall();
      const uint8_t reg[] = {static_cast<uint8_t>(s.wIndex)};
      if (!i2c_.WriteRead(high, reg, data)) return usb::Reply::Stall();
      return usb::Reply::Ack(std::move(data));
    }
    case kAai: {  // the authenticity check
      const uint8_t answer = Authenticity(high, s.wIndex);
      if (answer == 1) {
        authenticated_ = true;
        ++authenticityChecks_;
      }
      return One(answer);
    }
    case kUnprotect1:  // VerifyCodesign
      if (!config_.codesign) return usb::Reply::Stall();
      return One(VerifyCodesign(high));
  }
  return usb::Reply::Stall();
}

usb::Reply Zq8373Billboard::Out(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  Zq8373Pd& pd = *core_;
  Zq8373PdParameters& p = pd.params_;
  const uint8_t high = static_cast<uint8_t>(s.wValue >> 8);
  const uint8_t indexLow = static_cast<uint8_t>(s.wIndex), indexHigh = static_cast<uint8_t>(s.wIndex >> 8);
  auto program = [&](bool fourByte, uint32_t address) {
    if (!FlashGuard()) return usb::Reply::Stall();
    pd.Program(p.writeOpcode, fourByte, address, r.data);
    return usb::Reply::Ack();
  };
  if (s.bRequest == kWrite4) return program(true, static_cast<uint32_t>(s.wValue) << 16 | s.wIndex);
  switch (static_cast<uint8_t>(s.wValue)) {
    case kXram:
      for (size_t i = 0; i < r.data.size(); ++i) xram_[static_cast<uint16_t>(s.wIndex + i)] = r.data[i];
      return usb::Reply::Ack();
    case kFlash3:
      return program(false, static_cast<uint32_t>(high) << 16 | s.wIndex);
    case kRwCommands:
      p.readOpcode = indexLow;
      p.writeOpcode = indexHigh;
      return usb::Reply::Ack();
    case kResetSub:
      Restart(true);
      return usb::Reply::Ack();
    case kParameters:
      if (high > 3) return usb::Reply::Stall();
      p.set = true;
      p.writeMode = high;
      p.pageSize = indexLow <= 128 ? indexLow : static_cast<uint16_t>((indexLow & 15) * 128);
      p.p12 = indexHigh;
      return usb::Reply::Ack();
    case kCheckMode:
      p.checkStatusMode = indexLow;
      return usb::Reply::Ack();
    case kCommand: {
      const uint8_t opcode[] = {high};
      pd.SpiRun(opcode);
      return usb::Reply::Ack();
    }
    case kStatus: {
      std::vector<uint8_t> values{high, indexLow, indexHigh};
      values.resize(1 + std::min<size_t>(high, 2));
      pd.StatusWrite(values);
      return usb::Reply::Ack();
    }
    case kEraseNumber:
      p.eraseNumber = high | static_cast<uint32_t>(s.wIndex) << 8;
      return usb::Reply::Ack();
    case kErase:
      if (!FlashGuard() || !pd.Erase(high, indexLow, p.eraseNumber)) return usb::Reply::Stall();
      return usb::Reply::Ack();
    case kAai:
      p.aaiP8 = indexLow;
      p.aaiCycle = indexHigh == 1 ? 1 : 2;
      return usb::Reply::Ack();
    case kUnprotect1:
      p.unprotect.resize(5, 0);
      p.unprotect[0] = high;
      p.unprotect[1] = indexLow;
      p.unprotect[2] = indexHigh;
      return usb::Reply::Ack();
    case kUnprotect2:
      p.unprotect.resize(5, 0);
      p.unprotect[3] = indexLow;
      p.unprotect[4] = indexHigh;
      return usb::Reply::Ack();
    case kSetI2c:
      i2cMode_ = high;
      i2cPinsRight_ = indexLow == config_.i2cScl && indexHigh == config_.i2cSda;
      return usb::Reply::Ack();
    case kWriteI2c: {
      if (!i2cReady()) return usb::Reply::Stall();
      std::vector<uint8_t> bytes{indexLow};
      bytes.insert(bytes.end(), r.data.begin(), r.data.end());
      return i2c_.Write(high, bytes) ? usb::Reply::Ack() : usb::Reply::Stall();
    }
    case kCodesignBlock: {
      if (!config_.codesign) return usb::Reply::Stall();
      blocks_[high] = r.data;
      // A PD that holds no key yet takes the first block's key as its own.
      std::vector<uint8_t> held = HeldKey();
      if (r.data.size() == kCodesignBlockSize &&
          std::all_of(held.begin(), held.end(), [](uint8_t b) { return b == 0xFF; }))
        pd.flash().Load(Zq8373Pd::kKeyAddress, std::span<const uint8_t>(r.data.data(), hub::kTextKeySize));
      return usb::Reply::Ack();
    }
  }
  return usb::Reply::Stall();
}

Zq8373Billboard& AttachZq8373Billboard(Machine& machine, usb::ZqPdChip& chip, Zq8373BillboardConfig config) {
  auto model = std::make_shared<Zq8373Billboard>(chip, std::move(config));
  for (uint8_t code : {kRead4, kReadSub, kWriteSub, kWrite4})
    chip.requests().OnVendor(code, [model](const usb::Request& request) { return model->Answer(request); });
  auto& models = machine.Part<BillboardModels>();
  std::lock_guard<std::mutex> lock(models.mutex);
  models.byChip[chip.name()] = model;
  return *model;
}

Zq8373Billboard& AttachZq8373Billboard(usb::ZqPdChip& chip, Zq8373BillboardConfig config) {
  return AttachZq8373Billboard(Machine::Get(), chip, std::move(config));
}

Zq8373Billboard* FindZq8373Billboard(const std::string& chipName) {
  auto* models = Machine::Get().FindPart<BillboardModels>();
  if (!models) return nullptr;
  std::lock_guard<std::mutex> lock(models->mutex);
  auto it = models->byChip.find(chipName);
  return it == models->byChip.end() ? nullptr : it->second.get();
}

std::shared_ptr<Zq8373Pd> AttachZq8373Pd(Zq8373Billboard& board, uint8_t address, Zq8373PdConfig config) {
  auto pd = std::make_shared<Zq8373Pd>(std::move(config));
  std::lock_guard<std::recursive_mutex> lock(board.mutex_);
  if (board.i2c_.Find(address)) throw std::invalid_argument("zq8373: the billboard's bus has a device at that address");
  board.i2c_.Attach(address, pd);
  board.external_.push_back(pd);
  return pd;
}

}  // namespace sim

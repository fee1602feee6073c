// The dock's TI MCUs behind the hub's packet pair (sim/include/sim/ti_mcu.h). Written from the
// chip's side: its status codes, its answer buffer and its restart times are the model's own.
#include "sim/ti_mcu.h"

#include <algorithm>

#include "sim/hub_vendor.h"
#include "sim/machine.h"

namespace sim {

namespace {

uint64_t NowUs() { return Machine::Get().clock().NowUs(); }

std::vector<uint8_t> Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

uint32_t FromLe32(std::span<const uint8_t> bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

TiMcuConfig TiMcuConfig::For(TiMcuTarget target) {
  TiMcuConfig config;
  if (target == TiMcuTarget::Fan) {
    config.chip = "FAN";
    config.address = 0x88;
    config.flashSize = 0x10000;
  }
  for (const TiMcuPlace& place : TiMcuImagePlaces(target)) config.areas.push_back({place.flashAddress, place.size});
  return config;
}
TiMcuConfig TiMcuConfig::Ifbd() { return For(TiMcuTarget::Ifbd); }
TiMcuConfig TiMcuConfig::Fan() { return For(TiMcuTarget::Fan); }

uint16_t TiMcuCrc(std::span<const uint8_t> bytes) { return HubCrc16(bytes); }

std::vector<uint8_t> TiMcuFrame(uint8_t command, std::span<const uint8_t> payload) {
  std::vector<uint8_t> frame;
  frame.reserve(payload.size() + 5);
  frame.push_back(TiMcu::kStart);
  frame.push_back(static_cast<uint8_t>(payload.size() + 1));
  frame.push_back(command);
  for (uint8_t byte : payload) frame.push_back(byte);
  const uint16_t crc = TiMcuCrc(std::span<const uint8_t>(frame).subspan(2));
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

TiMcu::TiMcu(TiMcuConfig config)
    : config_(std::move(config)), flash_(config_.flashSize, 0xFF), loader_(config_.startInLoader) {}

void TiMcu::Settle(uint64_t nowUs) const {
  if (!restart_ || nowUs < restart_->first) return;
  loader_ = restart_->second;
  restart_.reset();
}

bool TiMcu::OnBus(uint64_t nowUs) const {
  Settle(nowUs);
  if (gone_ || !present_ || restart_) return false;
  // Gone between the passes: the loader never answers.
  return !(loader_ && goneInLoader_);
}

void TiMcu::SetAnswer(uint8_t status, std::vector<uint8_t> data, uint64_t busyUntilUs) {
  status_ = status;
  data_ = std::move(data);
  busyReads_ = config_.readyAfterReads;
  busyUntilUs_ = busyUntilUs;
}

void TiMcu::Restart(bool toLoader, uint64_t nowUs) {
  (toLoader ? loaderEntries_ : applicationStarts_)++;
  restart_ = std::make_pair(nowUs + config_.restartMs * 1000, toLoader);
  // The answer buffer does not survive the restart.
  status_ = kNoCommand;
  data_.clear();
  busyReads_ = 0;
  busyUntilUs_ = 0;
}

bool TiMcu::InAreas(uint32_t address, size_t size) const {
  return std::any_of(config_.areas.begin(), config_.areas.end(), [&](const TiMcuArea& area) {
    return address >= area.start && address - area.start + size <= area.size;
  });
}

bool TiMcu::Write(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t now = NowUs();
  if (!OnBus(now)) return false;
  TiMcuPacket packet{data.size() > 2 ? data[2] : uint8_t{0}, {}, kBadFrame, loader_};
  const size_t n = data.size() > 1 ? data[1] : 0;
  if (data.size() < 4 || data[0] != kStart || n == 0 || data.size() != n + 4) {
    SetAnswer(kBadFrame);
  } else {
    std::span<const uint8_t> body = data.subspan(2, n);
    packet.payload.assign(body.begin() + 1, body.end());
    const uint16_t crc = static_cast<uint16_t>(data[n + 2] | data[n + 3] << 8);
    bool refused = refuseCrc_ > 0;
    if (refused && refuseCrc_ != kForever) --refuseCrc_;
    if (refused || crc != TiMcuCrc(body)) {
      packet.status = kBadCrc;
      SetAnswer(kBadCrc);
    } else {
      packet.status = Run(body[0], body.subspan(1));
    }
  }
  packets_.push_back(std::move(packet));
  return true;
}

uint8_t TiMcu::Run(uint8_t command, std::span<const uint8_t> payload) {
  const uint64_t now = NowUs();
  auto answer = [&](uint8_t status, std::vector<uint8_t> bytes = {}, uint64_t busyUntilUs = 0) {
    SetAnswer(status, std::move(bytes), busyUntilUs);
    return status;
  };
  auto field = [&](std::span<const uint8_t> bytes) {
    if (loader_) return answer(kWrongState);
    if (!payload.empty()) return answer(kBadLength);
    return answer(kDone, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  };
  auto set = [&](uint32_t& into) {
    if (loader_) return answer(kWrongState);
    if (payload.size() != 4) return answer(kBadLength);
    into = FromLe32(payload);
    return answer(kDone);
  };
  switch (command) {
    case kStartLoader:
    case kStartApplication:
      if (!payload.empty()) return answer(kBadLength);
      Restart(command == kStartLoader, now);
      return kDone;
    case kVersion: {
      if (!payload.empty()) return answer(kBadLength);
      if (loader_) return answer(kDone, Le32(config_.loaderVersion));
      const uint32_t first = config_.areas.empty() ? 0 : config_.areas.front().start;
      return answer(kDone, {flash_[first + 11], flash_[first + 10], flash_[first + 9], flash_[first + 8]});
    }
    case kHwRevision:
      return field(config_.hwRevision);
    case kSerialNumber:
      return field(config_.serialNumber);
    case kModelName:
      return field(config_.modelName);
    case kCombinationId:
      return field(Le32(config_.combinationId));
    case kRegionId:
      return field(Le32(config_.regionId));
    case kMntFwPacketVersion:
      return field(Le32(config_.mntFwPacketVersion));
    case kSetCombinationId:
      return set(config_.combinationId);
    case kSetMntFwPacketVersion:
      return set(config_.mntFwPacketVersion);
    case kErase:
      if (!loader_) return answer(kWrongState);
      if (!payload.empty()) return answer(kBadLength);
      for (const TiMcuArea& area : config_.areas) std::fill_n(flash_.begin() + area.start, area.size, uint8_t{0xFF});
      ++erases_;
      return answer(kDone, {}, now + config_.eraseMs * 1000);
    case kWriteData:
      if (!loader_) return answer(kWrongState);
      return answer(RunWrite(payload));
    default:
      return answer(kUnknownCommand);
  }
}

uint8_t TiMcu::RunWrite(std::span<const uint8_t> payload) {
  if (payload.size() < 4 || payload.size() > 3 + kMaxWrite) return kBadLength;
  const uint32_t address = payload[0] | payload[1] << 8 | payload[2] << 16;
  std::span<const uint8_t> bytes = payload.subspan(3);
  if (!InAreas(address, bytes.size())) return kOutsideArea;
  if (!std::all_of(flash_.begin() + address, flash_.begin() + address + bytes.size(),
                   [](uint8_t b) { return b == 0xFF; }))
    return kNotErased;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (powerLossAfter_ && (*powerLossAfter_)-- == 0) {
      // The supply fails mid-write: what is programmed stays, the MCU drops off the bus.
      powerLossAfter_.reset();
      gone_ = true;
      return kBusy;
    }
    flash_[address + i] = bytes[i];
    ++bytesWritten_;
  }
  return kDone;
}

bool TiMcu::Read(std::span<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OnBus(NowUs())) return false;
  ++reads_;
  std::fill(data.begin(), data.end(), uint8_t{0});
  if (data.empty()) return true;
  const bool busy = neverReady_ || busyReads_ > 0 || NowUs() < busyUntilUs_;
  if (busyReads_ > 0) --busyReads_;
  if (busy) {
    data[0] = kBusy;
    return true;
  }
  data[0] = status_;
  std::copy_n(data_.begin(), std::min(data_.size(), data.size() - 1), data.begin() + 1);
  return true;
}

std::vector<uint8_t> TiMcu::Flash() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flash_;
}

void TiMcu::LoadFlash(size_t address, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (address > flash_.size()) return;
  std::copy_n(bytes.begin(), std::min(bytes.size(), flash_.size() - address), flash_.begin() + address);
}

void TiMcu::LoadImage(std::span<const uint8_t> image) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t offset = 0;
  for (const TiMcuArea& area : config_.areas) {
    const size_t n = std::min<size_t>(area.size, image.size() - std::min(offset, image.size()));
    std::copy_n(image.begin() + offset, n, flash_.begin() + area.start);
    offset += n;
  }
}

std::vector<uint8_t> TiMcu::ApplicationImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> image;
  for (const TiMcuArea& area : config_.areas)
    image.insert(image.end(), flash_.begin() + area.start, flash_.begin() + area.start + area.size);
  return image;
}

uint32_t TiMcu::ApplicationVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (config_.areas.empty()) return 0;
  const uint32_t first = config_.areas.front().start;
  return flash_[first + 8] << 24 | flash_[first + 9] << 16 | flash_[first + 10] << 8 | flash_[first + 11];
}

bool TiMcu::inLoader() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Settle(NowUs());
  return loader_;
}

bool TiMcu::present() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return OnBus(NowUs());
}

uint8_t TiMcu::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return neverReady_ || busyReads_ > 0 || NowUs() < busyUntilUs_ ? uint8_t{kBusy} : status_;
}

uint32_t TiMcu::combinationId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_.combinationId;
}
uint32_t TiMcu::mntFwPacketVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_.mntFwPacketVersion;
}
int TiMcu::erases() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return erases_;
}
uint64_t TiMcu::bytesWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytesWritten_;
}
int TiMcu::loaderEntries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loaderEntries_;
}
int TiMcu::applicationStarts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return applicationStarts_;
}
uint64_t TiMcu::reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}
std::vector<TiMcuPacket> TiMcu::Packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}
void TiMcu::ClearPackets() {
  std::lock_guard<std::mutex> lock(mutex_);
  packets_.clear();
}

void TiMcu::NeverReady() {
  std::lock_guard<std::mutex> lock(mutex_);
  neverReady_ = true;
}
void TiMcu::RefuseCrc(uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseCrc_ = count;
}
void TiMcu::GoneInLoader() {
  std::lock_guard<std::mutex> lock(mutex_);
  goneInLoader_ = true;
}
void TiMcu::SetPresent(bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  present_ = present;
}
void TiMcu::PowerLossAfter(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  powerLossAfter_ = bytes;
}
void TiMcu::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  neverReady_ = goneInLoader_ = false;
  refuseCrc_ = 0;
  powerLossAfter_.reset();
}

void TiMcu::PowerCycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  gone_ = false;
  restart_.reset();
  // The loader keeps control while the application's first word is erased.
  const uint32_t first = config_.areas.empty() ? 0 : config_.areas.front().start;
  loader_ = std::all_of(flash_.begin() + first, flash_.begin() + first + 4, [](uint8_t b) { return b == 0xFF; });
  status_ = kNoCommand;
  data_.clear();
  busyReads_ = 0;
  busyUntilUs_ = 0;
}

std::shared_ptr<TiMcu> AttachTiMcu(HubVendor& hub, TiMcuConfig config) {
  const uint8_t address = config.address;
  auto mcu = std::make_shared<TiMcu>(std::move(config));
  hub.i2c().Attach(address, mcu);
  return mcu;
}

std::shared_ptr<TiMcu> FindTiMcu(const std::string& chipName, uint8_t address) {
  HubVendor* hub = FindHubVendor(chipName);
  return hub ? std::dynamic_pointer_cast<TiMcu>(hub->i2c().Find(address)) : nullptr;
}

}  // namespace sim

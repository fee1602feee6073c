// The TI PD behind the hub's 0xAD bridge (sim/include/sim/ti_pd.h): its host interface, its
// 4CC flash commands and its boot rule, as the PD decides them where the host leaves them open.
#include "sim/ti_pd.h"

#include <algorithm>
#include <stdexcept>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/ti_pd_image.h"

namespace sim {

namespace {

// Simulates a PD that a host drives through registers, four-letter commands and a flash chip. A
// transfer takes the mutex, lets Settle make a due boot choice, then reaches WriteLocked or
// ReadLocked; writing a command register leads through RunCommand to Execute, which works on the
// flash at once and moves a time forward to tell when the host may see the result. The boot choice
// looks for a valid region in flash and is kept until Restart. The Locked methods and private
// helpers expect the mutex to be held already, and since it is not recursive, they must not call
// the public locking methods.
constexpr std::array<uint8_t, 4> kDone = {0, 0, 0, 0};
constexpr std::array<uint8_t, 4> kRefused = {'!', 'C', 'M', 'D'};
constexpr size_t kDataBytes = 64;
constexpr size_t kBlock = 0x1000, kBigBlock = 0x10000, kPage = 256;
constexpr uint8_t kStatusDone = 0, kStatusRefused = 1, kStatusBusy = 0xFF;
constexpr uint8_t kSectorErase = 0x20, kBlockErase = 0xD8;

// This is the longest payload a write may carry, not the length of a reply, which comes from
// RegisterBytes.
size_t RegisterLength(uint8_t reg) {
  switch (reg) {
    case TiPd::kMode:
    case TiPd::kCmd1:
    case TiPd::kCmd2:
    case TiPd::kVersion:
      return 4;
    case TiPd::kCustomerVersion:
    case TiPd::kPortConfig:
      return 8;
    case TiPd::kBootFlags:
      return 12;
    case TiPd::kData1:
    case TiPd::kData2:
      return kDataBytes;
  }
  return kDataBytes;  // unknown registers take a write and ignore it
}

uint32_t Le32(std::span<const uint8_t> bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

std::vector<uint8_t> Le32Bytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// Only the size differs from the catalogue part; its other properties stay as they are.
SpiFlashPart PdFlashPart() {
  SpiFlashPart part = SpiFlashCatalogue::W25Q80DV();
  part.size = TiPd::kFlashSize;
  return part;
}

}  // namespace

TiPd::TiPd(TiPdConfig config) : config_(std::move(config)), flash_(PdFlashPart()) {
  if (config_.address > 0x7F) throw std::invalid_argument("tiPd: a 7-bit address is at most 0x7F");
  portConfig_ = config_.portConfig;
}

uint64_t TiPd::NowUs() const { return Machine::Get().clock().NowUs(); }

// No timer ends the boot window. The first access after it makes the choice, so flash contents
// loaded before that access still count.
void TiPd::Settle() {
  if (!decided_ && NowUs() >= bootUntilUs_) Decide();
}

void TiPd::Decide() {
  decided_ = true;
  running_.reset();
  runningVersion_ = 0;
  // Region 0 wins when both are valid. With neither valid, running_ stays empty and the mode reads
  // "BOOT".
  for (unsigned region = 0; region < 2; ++region) {
    uint32_t address = RegionAddress(region);
    if (!RegionValid(address)) continue;
    running_ = region;
    runningVersion_ = VersionOf(address);
    return;
  }
}

// Clears what the host has set up and opens a new boot window; flash, injections, the command log
// and the other counters survive. A bootMs of 50 ends the window 50000 microseconds from now.
void TiPd::Restart() {
  for (Interface& i : interfaces_) i = {};
  writePointer_.reset();
  pointer_ = 0;
  gpios_ = 0;
  portConfig_ = config_.portConfig;
  bootUntilUs_ = NowUs() + config_.bootMs * 1000;
  decided_ = false;
  running_.reset();
  runningVersion_ = 0;
  ++restarts_;
}

// stayInBoot is tested here rather than in Decide, so switching it takes effect without a restart.
bool TiPd::Running() const { return decided_ && running_ && !config_.stayInBoot && NowUs() >= bootUntilUs_; }

uint32_t TiPd::Word(uint64_t address) const {
  const auto& bytes = flash_.bytes();
  // A word that would pass the end reads as all ones, like erased flash, so callers can follow bad
  // pointers without a bounds check.
  if (address + 4 > bytes.size()) return 0xFFFFFFFF;
  return Le32(std::span<const uint8_t>(bytes).subspan(address, 4));
}

uint32_t TiPd::RegionAddress(unsigned region) const {
  const uint64_t base = uint64_t{region} * kBlock;
  // The address is the 32-bit sum of the first and last words of the region's 4 KiB block. For
  // region 1 these sit at 0x1000 and 0x1FFC; 0x2000 and 0 there give 0x2000. An erased block gives
  // 0xFFFFFFFE, far past the flash, which RegionValid turns down.
  return Word(base) + Word(base + kBlock - 4);
}

bool TiPd::RegionValid(uint64_t address) const {
  const uint64_t size = flash_.size();
  if (address + kHeaderBytes > size || Word(address) != kMagic) return false;
  // These are 64-bit so that adding two 32-bit words from flash cannot wrap and slip past the
  // checks.
  const uint64_t patchOffset = Word(address + 8), patchLength = Word(address + 12);
  const uint64_t configLength = Word(address + 68), configOffset = Word(address + 72);
  const uint64_t length = patchOffset + patchLength;
  // The configuration must lie between the header and the patch, and the patch must end inside the
  // flash. A configuration at 0x200 of length 0x100 just fits a patch offset of 0x300. The earlier
  // header check guarantees address <= size, so the subtraction cannot wrap, and the span built
  // below stays in bounds.
  if (configOffset < kHeaderBytes || configOffset + configLength > patchOffset || length > size - address) return false;
  if (!config_.checkWord) return true;
  std::span<const uint8_t> region(flash_.bytes().data() + address, length);
  return Word(address + 4) == tipd::CheckWord(region);
}

// Walks the records in the configuration for the version. Decide calls it only after RegionValid
// has accepted the region. It gives 0 when the record is absent, too short or behind a malformed
// one.
uint32_t TiPd::VersionOf(uint64_t address) const {
  const uint64_t configStart = address + Word(address + 72);
  const uint64_t end = configStart + Word(address + 68);
  uint64_t at = configStart + config_.settingsOffset;
  while (at + 4 <= end) {
    const uint32_t h = Word(at);
    // Anything that cannot be a record header ends the walk; an erased word fails at once because
    // its low byte is 0xFF.
    if ((h & 0xFF) >= 16 || ((h >> 8) & 0xFF) > 6) return 0;
    // The top byte holds the data length minus one: 0x03 means 4 bytes, so the next header is 8
    // bytes after this one.
    const uint64_t data = at + 4, length = (h >> 24) + 1;
    if (data + length > end) return 0;
    // The low byte is left out of the comparison, while the length byte takes part in it.
    if ((h >> 8) == (tipd::kVersionRecord >> 8)) return length >= 4 ? Word(data) : 0;
    at = data + length;
  }
  return 0;
}

// The size of the returned vector matters, since ReadLocked sends it as the length byte. An
// unknown register gives an empty vector and so a length of 0.
std::vector<uint8_t> TiPd::RegisterBytes(uint8_t reg) {
  const uint64_t now = NowUs();
  switch (reg) {
    case kMode: {
      const char* text = Running() ? "APP " : "BOOT";
      return std::vector<uint8_t>(text, text + 4);
    }
    case kCustomerVersion: {
      std::vector<uint8_t> bytes = Le32Bytes(Running() ? runningVersion_ : 0);
      bytes.resize(8, 0);
      return bytes;
    }
    case kCmd1:
    case kCmd2: {
      const Interface& i = interfaces_[reg == kCmd1 ? 0 : 1];
      // While a command is busy its own letters are read back; afterwards the result shows. Only
      // the clock decides, so nothing has to run when the time is up.
      const auto& value = now < i.busyUntilUs ? i.running : i.result;
      return std::vector<uint8_t>(value.begin(), value.end());
    }
    case kData1:
    case kData2:
      return interfaces_[reg == kData1 ? 0 : 1].data;
    case kVersion:
      return Le32Bytes(config_.version);
    case kPortConfig:
      return std::vector<uint8_t>(portConfig_.begin(), portConfig_.end());
    case kBootFlags:
      return std::vector<uint8_t>(config_.bootFlags.begin(), config_.bootFlags.end());
  }
  return {};
}

bool TiPd::Write(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!powered_) return false;
  Settle();
  return WriteLocked(data);
}

bool TiPd::Read(std::span<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!powered_) return false;
  Settle();
  ReadLocked(data);
  return true;
}

// Both halves run under one lock, so another thread cannot move pointer_ between the write and the
// read.
bool TiPd::WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!powered_) return false;
  Settle();
  if (!WriteLocked(out)) return false;
  ReadLocked(in);
  return true;
}

bool TiPd::WriteLocked(std::span<const uint8_t> data) {
  if (data.empty()) return true;
  const uint8_t reg = data[0];
  // A lone register byte only selects what the next read returns.
  if (data.size() == 1) {
    pointer_ = reg;
    return true;
  }
  std::span<const uint8_t> payload = data.subspan(2);
  // The second byte must equal the number of bytes after it, so a command write is the register,
  // 4, then four letters. A mismatch fails before pointer_ changes.
  if (data[1] != payload.size() || payload.size() > RegisterLength(reg)) return false;
  pointer_ = reg;
  switch (reg) {
    case kCmd1:
    case kCmd2:
      if (payload.size() != 4) return false;
      RunCommand(reg == kCmd1 ? 0 : 1, payload);
      return true;
    case kData1:
    case kData2:
      // The buffer takes the payload's exact size, and the commands check that size to see whether
      // their arguments are complete.
      interfaces_[reg == kData1 ? 0 : 1].data.assign(payload.begin(), payload.end());
      return true;
    case kPortConfig:
      // A shorter payload replaces only the leading bytes and leaves the rest as they were.
      std::copy(payload.begin(), payload.end(), portConfig_.begin());
      return true;
  }
  return true;  // read-only and unknown registers ignore the write
}

void TiPd::ReadLocked(std::span<uint8_t> data) {
  if (data.empty()) return;
  std::vector<uint8_t> bytes = RegisterBytes(pointer_);
  // Bytes past the register's end read as zero: a 9-byte read of a 4-byte register gives 4, the
  // four bytes and four zeros. A short read still reports the full length.
  std::fill(data.begin(), data.end(), 0);
  data[0] = static_cast<uint8_t>(bytes.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), data.size() - 1), data.begin() + 1);
}

const TiPd::Injection* TiPd::Injected(const std::string& letters) {
  for (Injection& injection : injections_) {
    if (injection.command != letters || injection.times == 0) continue;
    // Matching commands are let through until the count runs out. With after 2 and times 1, the
    // first two pass, the third is hit and the entry then stays spent. A waiting entry does not
    // stop a later one from matching.
    if (injection.after > 0) {
      --injection.after;
      continue;
    }
    if (injection.times != kForever) --injection.times;
    return &injection;
  }
  return nullptr;
}

void TiPd::RunCommand(unsigned index, std::span<const uint8_t> letters) {
  Interface& i = interfaces_[index];
  const uint64_t now = NowUs();
  if (now < i.busyUntilUs) {
    // A command sent while its interface is busy is counted but neither run nor logged, and the
    // bus write still succeeds.
    ++dropped_;
    return;
  }
  const std::string name(letters.begin(), letters.end());
  // The reference points into commands_, so nothing may append to that vector before this method
  // is done with it.
  TiPdCommand& entry = commands_.emplace_back(TiPdCommand{index + 1, name, i.data, {}, false, now});
  std::copy(letters.begin(), letters.end(), i.running.begin());
  i.busyUntilUs = now;
  i.result = kDone;
  if (const Injection* injection = Injected(name)) {
    // No status means rejection in the command register; otherwise the status byte becomes the
    // answer. Either way the command is not executed, so an injection on GAID also suppresses the
    // restart.
    if (!injection->status) {
      i.result = kRefused;
      entry.rejected = true;
      return;
    }
    i.data = {*injection->status};
    if (name == "FLwd" && *injection->status == kStatusBusy) ++busyAnswers_;
    entry.answer = i.data;
    return;
  }
  if (name == "GAID") {
    // Returning right away keeps the freshly cleared interface from being overwritten with an
    // answer.
    Restart();  // the command register reads 0 after it, as every register after a restart
    return;
  }
  uint64_t done = now;
  std::optional<std::vector<uint8_t>> answer = Execute(name, i.data, done);
  // Power was lost during the command, so no answer is stored and the log entry keeps an empty
  // one.
  if (!powered_) return;
  // No value from Execute means the command itself is refused. A refused status byte is different:
  // it lands in the data register while the command register reads as done.
  if (!answer) {
    i.result = kRefused;
    entry.rejected = true;
    return;
  }
  i.data = *answer;
  entry.answer = i.data;
  // The flash work has already happened; only the completion the host sees is delayed. With
  // answerAtOnce the host can send the next command while the flash is still busy.
  if (!config_.answerAtOnce) i.busyUntilUs = done;
}

// Moves t to the end of the flash's current operation, then checks again, so false means that
// waiting did not free it.
bool TiPd::Idle(uint64_t& t) const {
  if (!flash_.Busy(t)) return true;
  if (flash_.busyUntilUs() > t) t = flash_.busyUntilUs();
  return !flash_.Busy(t);
}

std::optional<std::vector<uint8_t>> TiPd::Execute(const std::string& name, std::span<const uint8_t> p, uint64_t& t) {
  const std::vector<uint8_t> done = {kStatusDone}, refused = {kStatusRefused};
  const size_t size = flash_.size();
  if (name == "FLrr") {
    if (p.empty() || p[0] > 1) return std::nullopt;
    return Le32Bytes(RegionAddress(p[0]));
  }
  if (name == "FLrd") {
    // The sum is widened to 64 bits so that an address near the 32-bit limit cannot wrap into
    // range.
    if (p.size() < 4 || uint64_t{Le32(p)} + 16 > size || !Idle(t)) return std::nullopt;
    const auto start = flash_.bytes().begin() + Le32(p);
    return std::vector<uint8_t>(start, start + 16);
  }
  if (name == "FLem") {
    if (p.size() < 5) return refused;
    return std::vector<uint8_t>{Erase(Le32(p), p[4], t)};
  }
  if (name == "FLad") {
    if (p.size() < 4 || Le32(p) >= size) return refused;
    writePointer_ = Le32(p);
    return done;
  }
  if (name == "FLwd") {
    // Needs a full 64-byte chunk and a pointer set by FLad since the last restart.
    if (p.size() != kDataBytes || !writePointer_ || uint64_t{*writePointer_} + kDataBytes > size) return refused;
    // Unlike the other flash commands this one does not wait. The flash can be busy here after
    // answerAtOnce or through work started on the other interface.
    if (flash_.Busy(t)) {
      ++busyAnswers_;
      return std::vector<uint8_t>{kStatusBusy};
    }
    return std::vector<uint8_t>{Program(p, t)};
  }
  if (name == "FLvy") {
    if (p.size() < 4 || !Idle(t)) return refused;
    return RegionValid(Le32(p)) ? done : refused;
  }
  if (name == "GPsh" || name == "GPsl") {
    // The bound keeps the shift below within the 32 bits of gpios_.
    if (p.empty() || p[0] >= 32) return refused;
    if (name == "GPsh")
      gpios_ |= 1u << p[0];
    else
      gpios_ &= ~(1u << p[0]);
    return done;
  }
  return std::nullopt;
}

uint8_t TiPd::Erase(uint32_t address, unsigned blocks, uint64_t& t) {
  const uint64_t end = uint64_t{address} + uint64_t{blocks} * kBlock;
  if (address % kBlock || address >= flash_.size() || end > flash_.size()) return kStatusRefused;
  for (uint64_t at = address; at < end;) {
    // Uses the 64 KiB erase where alignment and remaining length allow. From 0xF000 with 18
    // blocks, it erases one 4 KiB sector, the 64 KiB block at 0x10000, then the sector at 0x20000.
    const bool big = at % kBigBlock == 0 && end - at >= kBigBlock;
    const uint8_t enable[] = {spi::kWriteEnable};
    const uint8_t erase[] = {big ? kBlockErase : kSectorErase, static_cast<uint8_t>(at >> 16),
                             static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
    // The flash takes one operation at a time and drops its write enable after each, so every
    // erase needs its own wait and enable.
    if (!Idle(t)) return kStatusRefused;
    flash_.Transfer(enable, {}, t);
    flash_.Transfer(erase, {}, t);
    at += big ? kBigBlock : kBlock;
  }
  // The last wait moves t to the end of the final erase, which RunCommand uses as the busy time.
  // Zero blocks erase nothing and report done if the flash is idle.
  return Idle(t) ? kStatusDone : kStatusRefused;
}

uint8_t TiPd::Program(std::span<const uint8_t> chunk, uint64_t& t) {
  uint64_t at = *writePointer_;
  // Page programs wrap inside their page, so a chunk that crosses a page goes in two.
  for (size_t done = 0; done < chunk.size();) {
    // At 0x10E0, 32 bytes remain in the page, so 64 bytes go as 32 there and 32 at 0x1100. The
    // remainder is at least 1, so the loop always advances.
    const size_t piece = std::min(chunk.size() - done, kPage - at % kPage);
    std::vector<uint8_t> program = {spi::kPageProgram, static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 8),
                                    static_cast<uint8_t>(at)};
    program.insert(program.end(), chunk.begin() + done, chunk.begin() + done + piece);
    const uint8_t enable[] = {spi::kWriteEnable};
    if (!Idle(t)) return kStatusRefused;
    flash_.Transfer(enable, {}, t);
    flash_.Transfer(program, {}, t);
    // Returns before writePointer_ moves, and clearing powered_ makes bus transfers fail until
    // PowerCycle.
    if (!flash_.powered()) {
      powered_ = false;  // the PD goes down with its flash
      return kStatusRefused;
    }
    done += piece;
    at += piece;
  }
  *writePointer_ += static_cast<uint32_t>(chunk.size());
  return Idle(t) ? kStatusDone : kStatusRefused;
}

std::vector<uint8_t> TiPd::Flash() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flash_.bytes();
}

// Does not repeat a boot choice already made; new contents count for it after the next restart.
void TiPd::LoadFlash(size_t address, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  flash_.Load(address, bytes);
}

std::string TiPd::Mode() {
  std::lock_guard<std::mutex> lock(mutex_);
  Settle();
  std::vector<uint8_t> bytes = RegisterBytes(kMode);
  return std::string(bytes.begin(), bytes.end());
}

std::optional<unsigned> TiPd::runningRegion() {
  std::lock_guard<std::mutex> lock(mutex_);
  Settle();
  return Running() ? running_ : std::nullopt;
}

uint32_t TiPd::customerVersion() {
  std::lock_guard<std::mutex> lock(mutex_);
  Settle();
  return Running() ? runningVersion_ : 0;
}

bool TiPd::IsValidRegion(uint64_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return RegionValid(address);
}

uint32_t TiPd::RegionPointer(unsigned region) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return RegionAddress(region);
}

std::optional<uint32_t> TiPd::writePointer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writePointer_;
}

uint32_t TiPd::gpios() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gpios_;
}

std::array<uint8_t, 8> TiPd::portConfig() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return portConfig_;
}

void TiPd::SetBootFlags(const std::array<uint8_t, 12>& flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.bootFlags = flags;
}

void TiPd::StayInBoot(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.stayInBoot = on;
}

void TiPd::SetAnswerAtOnce(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.answerAtOnce = on;
}

// Registers and the boot choice keep their values here; PowerCycle clears them through Restart.
void TiPd::PowerOff() {
  std::lock_guard<std::mutex> lock(mutex_);
  powered_ = false;
  flash_.PowerOff();
}

void TiPd::PowerCycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  flash_.PowerOn();
  powered_ = true;
  // Also counts in restarts_, just as a GAID command does.
  Restart();
}

bool TiPd::powered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return powered_;
}

int TiPd::restarts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return restarts_;
}

// Entries for the same command are tried in the order they were added.
void TiPd::InjectAnswer(const std::string& fourCc, uint8_t status, uint64_t times, uint64_t after) {
  std::lock_guard<std::mutex> lock(mutex_);
  injections_.push_back({fourCc, status, after, times});
}

void TiPd::RejectCommand(const std::string& fourCc, uint64_t times, uint64_t after) {
  std::lock_guard<std::mutex> lock(mutex_);
  injections_.push_back({fourCc, std::nullopt, after, times});
}

// The countdown lives in the flash; Program notices the loss and takes the PD down too.
void TiPd::LosePowerAfter(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  flash_.LosePowerAfter(bytes);
}

// Leaves powered_ alone, so a PD that has already gone down needs PowerCycle to answer again.
void TiPd::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  injections_.clear();
  flash_.ClearFaults();
}

// Returns a copy, so later commands cannot change the list while the caller reads it.
std::vector<TiPdCommand> TiPd::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

void TiPd::ClearCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
}

uint64_t TiPd::busyAnswers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busyAnswers_;
}

uint64_t TiPd::droppedCommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

std::shared_ptr<TiPd> AttachTiPd(HubVendor& hub, TiPdConfig config) {
  auto pd = std::make_shared<TiPd>(std::move(config));
  // The bus takes the address shifted left by one, so 0x20 is attached at 0x40; the constructor's
  // 0x7F limit keeps the result within a byte.
  hub.i2c().Attach(static_cast<uint8_t>(pd->config().address << 1), pd);
  return pd;
}

std::shared_ptr<TiPd> FindTiPd(const std::string& chipName, uint8_t address) {
  HubVendor* hub = FindHubVendor(chipName);
  // Without the range check, 0xA0 would shift and truncate to 0x40 and find the device at 0x20.
  if (!hub || address > 0x7F) return nullptr;
  // The cast gives null when the device at that address is another model.
  return std::dynamic_pointer_cast<TiPd>(hub->i2c().Find(static_cast<uint8_t>(address << 1)));
}

}  // namespace sim

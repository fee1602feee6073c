// The ZQ8372 PD behind the hub's 0xA9 PD command request (sim/zq8372_pd.h). The command set is
// what the host sends; busy times, the stream rules and the boot choice are the model's own.
#include "sim/zq8372_pd.h"

#include <algorithm>
#include <optional>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/zq8372_image.h"

namespace sim {

namespace {

constexpr size_t kHeader = 4;  // command, parameter, wIndex low, wIndex high
// Answers a verify setup that did not take effect: the PD was busy, or a test set this value as
// its answer. No read cursor is set up then.
constexpr uint8_t kVerifyNotReady = 0xFF;

// Stops at kForever where a plain sum could wrap to a small number. Comparing with kForever - a
// avoids the overflow in the test itself.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > Zq8372Pd::kForever - a ? Zq8372Pd::kForever : a + b; }

}  // namespace

// Flash, state and settable behavior of one PD. Boot resets the running state, while the banks,
// sinkScript, refuseSink, verifyAnswer and written outlive it.
struct Zq8372Pd::Pd {
  unsigned slot;
  // Erased flash carries no valid tag, so a new PD starts in the loader until a bank is loaded and
  // it boots again.
  std::vector<uint8_t> banks[2] = {std::vector<uint8_t>(kBankSize, 0xFF), std::vector<uint8_t>(kBankSize, 0xFF)};
  std::optional<unsigned> running;  // none: the loader
  uint16_t version = 0;             // read from the running bank when it booted
  uint8_t state = kLoader;
  bool sinkRole = false;
  bool refuseSink = false;
  bool flashMode = false;
  // One status per sink read, with the last one repeated from then on.
  std::vector<uint8_t> sinkScript = {0x81};
  size_t sinkNext = 0;
  bool sinkAsked = false;
  uint8_t verifyAnswer = 0;
  uint64_t busyUntilMs = 0;   // entering flash mode
  uint64_t eraseUntilMs = 0;  // an erase in progress
  unsigned busyPolls = 0;     // state reads still answering busy (fault)
  struct Stream {
    bool open = false;
    bool ended = false;  // a last packet came: a new 3 is needed
    unsigned bank = 0;
    size_t offset = 0;
  } stream;
  struct ReadCursor {
    bool setUp = false;
    unsigned bank = 0;
    size_t offset = 0;
    bool corrupt = false;
  } read;
  bool written[2] = {false, false};  // a stream ended on the bank and no read-back since
};

// A count outside 1 to kMaxPds is clamped, so slot 0 exists and 0 becomes 1. The clamped value is
// stored back in the options.
Zq8372Pd::Zq8372Pd(Zq8372PdOptions options) : options_(options) {
  unsigned count = std::clamp(options_.count, 1u, kMaxPds);
  options_.count = count;
  for (unsigned slot = 0; slot < count; ++slot) {
    pds_.push_back(std::make_unique<Pd>());
    pds_.back()->slot = slot;
    Boot(*pds_.back());
  }
}

uint64_t Zq8372Pd::Now() const { return Machine::Get().clock().NowMs(); }

// Power-up: a valid bank 0 runs, else a valid bank 1, else the loader.
void Zq8372Pd::Boot(Pd& pd) {
  bool valid0 = zq8372::Valid(pd.banks[0]), valid1 = zq8372::Valid(pd.banks[1]);
  if (valid0) {
    pd.running = 0;
    // Bank 0 wins whenever it is valid, even if bank 1 has a higher version. The state only tells
    // whether bank 1 is valid too.
    pd.state = valid1 ? kBank0WithCopy : kBank0Alone;
  } else if (valid1) {
    pd.running = 1;
    pd.state = kBank1;
  } else {
    pd.running.reset();
    pd.state = kLoader;
  }
  // Kept from boot on, so erasing or programming the running bank changes neither version nor
  // state until the next Boot.
  pd.version = pd.running ? zq8372::RawVersion(pd.banks[*pd.running]) : 0;
  pd.sinkRole = false;
  pd.flashMode = !pd.running;  // the loader takes flash commands from the start
  pd.sinkNext = 0;
  pd.sinkAsked = false;
  // Ends a running erase time early. The bank itself was already cleared when the erase began.
  pd.busyUntilMs = pd.eraseUntilMs = 0;
  pd.busyPolls = 0;
  pd.stream = {};
  pd.read = {};
}

// Both limits are exclusive, so a configured time of 0 ms is never busy. The busyPolls fault is
// not counted here: it alters only the answer to kState.
bool Zq8372Pd::Busy(const Pd& pd) const {
  uint64_t now = Now();
  return now < pd.busyUntilMs || now < pd.eraseUntilMs;
}

// Here bytes is the end offset reached and from is where this step began. A step from 100 to 150
// finds an entry ending at 100 and raises it to 150.
void Zq8372Pd::Note(Zq8372PdOp::Kind kind, const Pd& pd, unsigned bank, size_t bytes, size_t from) {
  // A stream that goes on stays in its own entry.
  if (from != 0 && !ops_.empty()) {
    Zq8372PdOp& last = ops_.back();
    // Any other operation in between makes a new entry, because only the newest one is compared.
    if (last.kind == kind && last.slot == pd.slot && last.bank == bank && last.bytes == from) {
      last.bytes = bytes;
      return;
    }
  }
  ops_.push_back({kind, pd.slot, bank, bytes});
}

// The first four bytes are the command frame and the rest is its data. Short writes count as a
// transaction here because Frame, which counts the others, is not reached.
bool Zq8372Pd::Write(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (data.size() < kHeader) {
    ++transactions_;
    return false;
  }
  return Frame(data.first(kHeader), data.subspan(kHeader), nullptr);
}

// A read without its command frame has nothing to answer.
bool Zq8372Pd::Read(std::span<uint8_t>) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++transactions_;
  return false;
}

// The written part must be exactly the command frame. Passing the address of in tells Frame that
// this is a read, even if the span is empty.
bool Zq8372Pd::WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out.size() != kHeader) {
    ++transactions_;
    return false;
  }
  return Frame(out, {}, &in);
}

// Common gate of all complete frames: it counts them, applies power loss and picks the selected
// PD. The caller must hold mutex_. A false result refuses the transaction.
bool Zq8372Pd::Frame(std::span<const uint8_t> header, std::span<const uint8_t> out, std::span<uint8_t>* in) {
  ++transactions_;
  if (!powered_) return false;
  // With a limit of 2 the frames that see 2 and 1 pass, and the third sees 0 and cuts the power.
  // From then on each frame is refused until PowerCycle.
  if (powerTransactions_ != kForever && powerTransactions_-- == 0) {
    powered_ = false;
    return false;
  }
  uint8_t command = header[0], parameter = header[1];
  uint16_t index = static_cast<uint16_t>(header[2] | header[3] << 8);
  Pd& pd = *pds_[selected_];
  return in ? In(pd, command, parameter, index, *in) : Out(pd, command, parameter, index, out);
}

// Commands that write. An unknown command, or a wrong parameter, index or length, returns false
// before any PD state changes.
bool Zq8372Pd::Out(Pd& pd, uint8_t command, uint8_t parameter, uint16_t index, std::span<const uint8_t> data) {
  if (command == kReset) {
    // Index 0 resets the selected PD and index 1 all of them. The other commands accept index 0
    // only.
    if (parameter != 0 || index > 1 || !data.empty()) return false;
    for (auto& each : pds_) {
      if (index == 0 && each.get() != &pd) continue;
      Boot(*each);
      Note(Zq8372PdOp::Kind::kReset, *each, 0, 0);
    }
    return true;
  }
  if (index != 0) return false;
  switch (command) {
    case kSelect:
      if (!data.empty() || parameter >= pds_.size()) return false;
      // The selection holds for all later frames. A reset keeps it, while PowerCycle returns it to
      // slot 0.
      selected_ = parameter;
      return true;
    case kSink:
      if (parameter != 0 || !data.empty()) return false;
      // A refused request is still accepted on the bus. The host sees the outcome only through the
      // status reads, which begin again at the first script entry.
      pd.sinkAsked = true;
      pd.sinkNext = 0;
      if (!pd.refuseSink) pd.sinkRole = true;
      return true;
    case kStart:
      if (parameter != 0 || !data.empty()) return false;
      if (Now() < pd.eraseUntilMs) return false;
      // Running firmware leaves its PD role for flash commands only in its sink role.
      if (!pd.flashMode && pd.sinkRole) {
        pd.flashMode = true;
        // The wait starts only on entry to flash mode. A further start in flash mode does not
        // restart it.
        pd.busyUntilMs = Now() + options_.startBusyMs;
      }
      // Loaded on each accepted start, even when the PD stays out of flash mode.
      pd.busyPolls = busyPolls_;
      // Clears an ended stream as well, without which Program would refuse further packets.
      pd.stream = {};
      pd.read = {};
      return true;
    case kProgram: {
      if (parameter > 3 || !pd.flashMode || Busy(pd)) return false;
      // Bit 1 is the bank, and a clear bit 0 marks the last packet: 1 is bank 0 with more to come,
      // 2 is the last packet for bank 1.
      unsigned bank = parameter >> 1;
      bool last = (parameter & 1) == 0;
      // Erase shares the program command and is told apart by its length. It must be all zeros and
      // carry the parameter for more to come.
      if (data.size() == kEraseBytes) {
        if (last || std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0; })) return false;
        if (pd.stream.open) return false;
        Erase(pd, bank);
        // The bank is already blank at this point; only the busy time still has to pass, and
        // packets and a new start are refused until then.
        pd.eraseUntilMs = Now() + options_.eraseMs;
        return true;
      }
      if (data.size() != kPacket) return false;
      return Program(pd, bank, last, data);
    }
  }
  return false;
}

// Also drops a pending read-back mark, since the stream it belonged to is gone from the bank.
void Zq8372Pd::Erase(Pd& pd, unsigned bank) {
  std::fill(pd.banks[bank].begin(), pd.banks[bank].end(), 0xFF);
  pd.written[bank] = false;
  Note(Zq8372PdOp::Kind::kErase, pd, bank, kBankSize);
}

// Appends one packet to the stream. The position is kept here and not sent by the host, so packets
// must arrive in order.
bool Zq8372Pd::Program(Pd& pd, unsigned bank, bool last, std::span<const uint8_t> data) {
  auto& s = pd.stream;
  // A stream stays in one bank, takes nothing after its last packet, and cannot run past the end
  // of the bank.
  if (s.ended || (s.open && s.bank != bank) || s.offset + kPacket > kBankSize) return false;
  // Counts refused packets too, so a resend has the next number and can get past the fault. The
  // offset has not moved, so the resend lands in the same place.
  uint64_t n = packets_++;
  if (n >= nackAt_ && n < nackUntil_) return false;
  if (!s.open) {
    // A stream starts at offset 0 and cancels a read in progress.
    s = {true, false, bank, 0};
    pd.read = {};
    if (options_.eraseOnFirstPacket) {
      Erase(pd, bank);
      Machine::Get().clock().Advance(options_.eraseMs);  // the PD holds the clock while it erases
    }
  }
  auto& flash = pd.banks[bank];
  size_t take = data.size();
  // The budget counts bytes over all packets, banks and PDs until it is used up or set again.
  if (powerBytes_ != kForever) {
    take = static_cast<size_t>(std::min<uint64_t>(take, powerBytes_));
    powerBytes_ -= take;
  }
  // Programming can only clear bits, as in real flash: 0xF0 written over 0x3C leaves 0x30. A bank
  // needs an erase before new data reads back as sent.
  for (size_t i = 0; i < take; ++i) flash[s.offset + i] &= data[i];
  // A budget that ends exactly with a packet also cuts the power: the whole packet is stored, yet
  // the host gets a refusal.
  if (take < data.size() || (powerBytes_ == 0)) {
    // The power went in the middle of this packet: what was written stays, nothing more.
    Note(Zq8372PdOp::Kind::kProgram, pd, bank, s.offset + take, s.offset);
    powered_ = false;
    return false;
  }
  Note(Zq8372PdOp::Kind::kProgram, pd, bank, s.offset + kPacket, s.offset);
  s.offset += kPacket;
  if (last) {
    s.open = false;
    s.ended = true;
    // Lets the next verify setup of this bank use up one CorruptReadBacks.
    pd.written[bank] = true;
  }
  return true;
}

// Commands that read. Each checks the length it was asked for, and index must be 0.
bool Zq8372Pd::In(Pd& pd, uint8_t command, uint8_t parameter, uint16_t index, std::span<uint8_t> data) {
  if (index != 0) return false;
  switch (command) {
    case kState:
      if (parameter != 0 || data.size() != 1) return false;
      // The fault answers come first and each read uses one up, so they end by polling and not by
      // time.
      if (pd.busyPolls > 0) {
        --pd.busyPolls;
        data[0] = kBusy;
      } else {
        data[0] = !pd.flashMode ? kNotReady : Busy(pd) ? kBusy : kReady;
      }
      return true;
    case kSink:
      if (parameter != 0 || data.size() != 1) return false;
      if (!pd.sinkAsked || pd.sinkScript.empty()) {
        data[0] = 0;
      } else {
        // A script of 1 and 2 answers 1, 2, 2 and so on, because the index stops at the last
        // entry.
        data[0] = pd.sinkScript[std::min(pd.sinkNext, pd.sinkScript.size() - 1)];
        if (pd.sinkNext < pd.sinkScript.size()) ++pd.sinkNext;
      }
      return true;
    case kVerifySetup: {
      if ((parameter != 0 && parameter != 2) || data.size() != 1 || !pd.flashMode) return false;
      if (Busy(pd)) {
        // Busy is reported as an answer and not as a refusal, so the host can poll. An existing
        // cursor stays as it was.
        data[0] = kVerifyNotReady;
        return true;
      }
      data[0] = pd.verifyAnswer;
      // Other nonzero answers still set up the cursor, and reading works after them.
      if (pd.verifyAnswer == kVerifyNotReady) return true;
      unsigned bank = parameter >> 1;
      pd.read = {true, bank, 0, false};
      // Only the first setup after a finished stream can be corrupted. A second setup without new
      // programming reads the true bytes.
      if (pd.written[bank]) {
        pd.written[bank] = false;
        if (corruptReadBacks_ > 0) {
          if (corruptReadBacks_ != kForever) --corruptReadBacks_;
          pd.read.corrupt = true;
        }
      }
      return true;
    }
    case kReadData:
      if (parameter > 3 || data.empty() || data.size() > kPacket || !pd.flashMode || Busy(pd)) return false;
      return ReadBank(pd, parameter >> 1, (parameter & 1) == 0, data);
    case kCountAndType:
      if (parameter != 0 || data.size() != 2) return false;
      data[0] = static_cast<uint8_t>(pds_.size());
      data[1] = options_.ispType;
      return true;
    case kVersions:
      if (parameter != 0 || data.size() != 6) return false;
      // The answer has three bytes for each possible slot, version high byte first and then state.
      // A slot without a PD reports version 0 and kAbsent.
      for (unsigned slot = 0; slot < kMaxPds; ++slot) {
        uint16_t version = 0;
        uint8_t state = kAbsent;
        if (slot < pds_.size()) {
          const Pd& each = *pds_[slot];
          version = each.version;
          state = each.state;
        }
        data[slot * 3] = static_cast<uint8_t>(version >> 8);
        data[slot * 3 + 1] = static_cast<uint8_t>(version);
        data[slot * 3 + 2] = state;
      }
      return true;
  }
  return false;
}

// Reads go on from the cursor, so the host sends no address. The bank must match the one set up,
// and a read past the end is refused whole.
bool Zq8372Pd::ReadBank(Pd& pd, unsigned bank, bool last, std::span<uint8_t> data) {
  auto& r = pd.read;
  if (!r.setUp || r.bank != bank || r.offset + data.size() > kBankSize) return false;
  const auto& flash = pd.banks[bank];
  std::copy_n(flash.begin() + static_cast<ptrdiff_t>(r.offset), data.size(), data.begin());
  // Alters only the answer, not the flash, and only in the first chunk.
  if (r.corrupt && r.offset == 0) data[0] ^= 0x01;
  Note(Zq8372PdOp::Kind::kRead, pd, bank, r.offset + data.size(), r.offset);
  r.offset += data.size();
  // After the last chunk a new verify setup is needed before any further read.
  if (last) r = {};
  return true;
}

void Zq8372Pd::SetEraseOnFirstPacket(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.eraseOnFirstPacket = on;
}

// Returns a copy, which later programming does not change. The bank number is reduced to its low
// bit, and an unknown slot throws std::out_of_range.
std::vector<uint8_t> Zq8372Pd::Bank(unsigned slot, unsigned bank) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pds_.at(slot)->banks[bank & 1];
}

// Replaces bytes directly, without the bit clearing of Program, and cuts what does not fit. The PD
// does not boot here, so its running version changes only after a reset or PowerCycle.
void Zq8372Pd::LoadBank(unsigned slot, unsigned bank, std::span<const uint8_t> bytes, size_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& flash = pds_.at(slot)->banks[bank & 1];
  if (address > kBankSize) return;
  std::copy_n(bytes.begin(), std::min(bytes.size(), kBankSize - address),
              flash.begin() + static_cast<ptrdiff_t>(address));
}

// Restores power and lifts both power limits, then boots each PD from what its flash now holds.
// Packet refusals and corrupt read-backs that were set stay in force.
void Zq8372Pd::PowerCycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  powered_ = true;
  powerBytes_ = powerTransactions_ = kForever;
  selected_ = 0;
  for (auto& pd : pds_) Boot(*pd);
}

// One PD's field under the lock, read or set.
template <class F>
auto Zq8372Pd::OnPd(unsigned slot, F f) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The plain auto return type makes a copy, so no reference to a PD's field leaves the lock.
  return f(*pds_.at(slot));
}

uint8_t Zq8372Pd::State(unsigned slot) const {
  return OnPd(slot, [](Pd& pd) { return pd.state; });
}
uint16_t Zq8372Pd::RunningVersion(unsigned slot) const {
  return OnPd(slot, [](Pd& pd) { return pd.version; });
}
bool Zq8372Pd::FlashMode(unsigned slot) const {
  return OnPd(slot, [](Pd& pd) { return pd.flashMode; });
}
bool Zq8372Pd::SinkRole(unsigned slot) const {
  return OnPd(slot, [](Pd& pd) { return pd.sinkRole; });
}
// Keeps the position in the script, so a script set between two reads continues from there. A new
// sink request begins at its first entry.
void Zq8372Pd::SetSinkScript(unsigned slot, std::vector<uint8_t> statuses) {
  OnPd(slot, [&](Pd& pd) { pd.sinkScript = std::move(statuses); });
}
void Zq8372Pd::RefuseSink(unsigned slot, bool refuse) {
  OnPd(slot, [&](Pd& pd) { pd.refuseSink = refuse; });
}
void Zq8372Pd::SetVerifyAnswer(unsigned slot, uint8_t answer) {
  OnPd(slot, [&](Pd& pd) { pd.verifyAnswer = answer; });
}

unsigned Zq8372Pd::selected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return selected_;
}

bool Zq8372Pd::powered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return powered_;
}

// Both numbers count from now: after 10 packets, 2 and 3 refuse packets 12, 13 and 14, counted
// from 0.
void Zq8372Pd::NackPacketAfter(uint64_t packets, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  nackAt_ = SaturatingAdd(packets_, packets);
  nackUntil_ = SaturatingAdd(nackAt_, count);
}

void Zq8372Pd::CorruptReadBacks(uint64_t times) {
  std::lock_guard<std::mutex> lock(mutex_);
  corruptReadBacks_ = times;
}

void Zq8372Pd::BusyPollsAfterStart(unsigned polls) {
  std::lock_guard<std::mutex> lock(mutex_);
  busyPolls_ = polls;
}

// With 0 bytes the next packet that reaches the flash stores nothing and takes the power away.
void Zq8372Pd::LosePowerAfter(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  powerBytes_ = bytes;
}

void Zq8372Pd::LosePowerAfterTransactions(uint64_t transactions) {
  std::lock_guard<std::mutex> lock(mutex_);
  powerTransactions_ = transactions;
}

// Does not bring lost power back, which takes PowerCycle. Sink scripts, sink refusal and verify
// answers also stay as set.
void Zq8372Pd::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  nackAt_ = kForever;
  // An end of 0 below the start leaves no packet number inside the range.
  nackUntil_ = 0;
  corruptReadBacks_ = 0;
  busyPolls_ = 0;
  powerBytes_ = powerTransactions_ = kForever;
  for (auto& pd : pds_) pd->busyPolls = 0;
}

std::vector<Zq8372PdOp> Zq8372Pd::Ops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ops_;
}

void Zq8372Pd::ClearOps() {
  std::lock_guard<std::mutex> lock(mutex_);
  ops_.clear();
}

uint64_t Zq8372Pd::transactions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transactions_;
}

// Uses the address that the hub's register holds at the time of the call.
std::shared_ptr<Zq8372Pd> AttachZq8372Pd(HubVendor& hub, Zq8372PdOptions options) {
  auto pd = std::make_shared<Zq8372Pd>(options);
  hub.i2c().Attach(hub.Register(hub.config().i2cAddressRegister), pd);
  return pd;
}

// Gives null for an unknown hub and also when the device found at the address is of another type,
// since the cast then fails.
std::shared_ptr<Zq8372Pd> FindZq8372Pd(const std::string& chipName) {
  HubVendor* hub = FindHubVendor(chipName);
  if (!hub) return nullptr;
  return std::dynamic_pointer_cast<Zq8372Pd>(hub->i2c().Find(hub->Register(hub->config().i2cAddressRegister)));
}

}  // namespace sim

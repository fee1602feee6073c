/*
 * Holds the one simulated machine of the process, its clock and the loader of its JSON
 * description. Get builds the machine on first use, while Reset, LoadFile and LoadJson put a new
 * one in its place. Load handles a few sections itself and passes the others to loaders registered
 * by name. One mutex guards the exchange of machines, and an atomic pointer lets later Get calls
 * go without it.
 */
#include "sim/machine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim {

// The clock counts in microseconds, and milliseconds are rounded down: 1999 us reads as 1 ms.
uint64_t Clock::NowMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nowUs_ / 1000;
}

void Clock::Advance(uint64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  nowUs_ += ms * 1000;
}

uint64_t Clock::NowUs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nowUs_;
}

void Clock::AdvanceUs(uint64_t us) {
  std::lock_guard<std::mutex> lock(mutex_);
  nowUs_ += us;
}

void Clock::SetLocalBase(int64_t epochSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  localBase_ = epochSeconds;
}

int64_t Clock::LocalBase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return localBase_;
}

void Clock::SetTick(uint64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  nowUs_ = ms * 1000;
}

Component::~Component() = default;

namespace {

// A function-local static is built on first use, so a registrar in another source file finds the
// map ready whatever the order of static initialisation.
std::map<std::string, Machine::SectionLoader>& Sections() {
  static std::map<std::string, Machine::SectionLoader> sections;
  return sections;
}

std::mutex& InstanceMutex() {
  static std::mutex m;
  return m;
}

// The machine every call of the stand-in asks for, read without the lock once it is made.
std::atomic<Machine*> g_current{nullptr};

std::unique_ptr<Machine>& Instance() {
  struct Holder {
    std::unique_ptr<Machine> machine;
    // This body runs before the member is destroyed, so the published pointer is already null
    // while the machine goes down at exit.
    ~Holder() { g_current.store(nullptr, std::memory_order_release); }
  };
  static Holder holder;
  return holder.machine;
}

// Under the instance lock: the new machine is published before the old one goes.
void Replace(std::unique_ptr<Machine> fresh) {
  // Taken before the swap, which leaves the old machine in fresh.
  Machine* next = fresh.get();
  std::swap(Instance(), fresh);
  g_current.store(next, std::memory_order_release);
  // Destroying the old machine last lets its destructors call Get: they find the new pointer and
  // need not take the mutex, which is already held.
  fresh.reset();
}

// "YYYY-MM-DDTHH:MM:SS" read as local time of the simulated machine.
int64_t ParseLocalTime(const std::string& text) {
  std::tm tm{};
  if (sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
             &tm.tm_sec) != 6)
    throw std::runtime_error("machine description: localTime must read YYYY-MM-DDTHH:MM:SS: " + text);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm applies no time zone, so the text gives the same number on every host:
  // 2024-01-01T00:00:00 becomes 1704067200.
  return static_cast<int64_t>(timegm(&tm));
}

// The host's local wall time in the same form ParseLocalTime returns: local fields counted as if
// they were UTC.
int64_t CurrentLocalSeconds() {
  time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<int64_t>(timegm(&local));
}

}  // namespace

Machine::Machine() {
  static std::atomic<uint64_t> serials{0};
  serial_ = ++serials;
  clock_.localBase_ = CurrentLocalSeconds();
}
Machine::~Machine() = default;

void Machine::RegisterSection(const std::string& key, SectionLoader loader) { Sections()[key] = std::move(loader); }

// Loaders for ZQ_SIM_MACHINE run with the mutex held and nothing published yet. They must use the
// machine passed to them, since calling Get from a loader would lock the same mutex again.
Machine& Machine::Get() {
  if (Machine* current = g_current.load(std::memory_order_acquire)) return *current;
  std::lock_guard<std::mutex> lock(InstanceMutex());
  auto& machine = Instance();
  if (!machine) {
    machine = std::make_unique<Machine>();
    if (const char* file = std::getenv("ZQ_SIM_MACHINE"); file && *file) {
      // A host run against a broken description must say so, not run on half a machine.
      try {
        std::ifstream in(file);
        if (!in) throw std::runtime_error("cannot open the file");
        machine->descriptionFolder_ = std::filesystem::absolute(file).parent_path();
        machine->Load(nlohmann::json::parse(in));
      } catch (const std::exception& e) {
        fprintf(stderr, "ZQ_SIM_MACHINE=%s: %s\n", file, e.what());
        // Ends the process without running static destructors or exit handlers.
        std::_Exit(2);
      }
    }
  }
  g_current.store(machine.get(), std::memory_order_release);
  return *machine;
}

// References handed out by Get earlier become invalid here, as they do after a successful load.
void Machine::Reset() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  Replace(std::make_unique<Machine>());
}

void Machine::LoadFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("machine description: cannot open " + file.string());
  Install(nlohmann::json::parse(in), std::filesystem::absolute(file).parent_path());
}

void Machine::LoadJson(const nlohmann::json& description) { Install(description, {}); }

std::filesystem::path Machine::DescriptionPath(const std::filesystem::path& name) const {
  return name.is_absolute() || descriptionFolder_.empty() ? name : descriptionFolder_ / name;
}

// The description is loaded into a machine nobody else can see. If Load throws, the current
// machine stays in place untouched.
void Machine::Install(const nlohmann::json& description, const std::filesystem::path& folder) {
  auto fresh = std::make_unique<Machine>();
  fresh->descriptionFolder_ = folder;
  fresh->Load(description);
  std::lock_guard<std::mutex> lock(InstanceMutex());
  Replace(std::move(fresh));
}

// nlohmann::json iterates an object sorted by key, not in the order of the text, so a section must
// not count on one written above it.
void Machine::Load(const nlohmann::json& description) {
  if (!description.is_object()) throw std::runtime_error("machine description: the top level must be an object");
  for (auto it = description.begin(); it != description.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& value = it.value();
    if (key == "comment") continue;
    if (key == "windows") {
      windows_.major = value.value("major", 10u);
      windows_.minor = value.value("minor", 0u);
    } else if (key == "clock") {
      if (value.contains("tickMs")) clock_.nowUs_ = value.at("tickMs").get<uint64_t>() * 1000;
      if (value.contains("localTime")) clock_.localBase_ = ParseLocalTime(value.at("localTime").get<std::string>());
    } else if (key == "modules") {
      for (auto m = value.begin(); m != value.end(); ++m)
        SetModuleFolder(m.key(), DescriptionPath(m.value().get<std::string>()));
    } else {
      // An unregistered name is an error, so a misspelt section cannot pass unnoticed.
      auto section = Sections().find(key);
      if (section == Sections().end()) throw std::runtime_error("machine description: unknown section \"" + key + "\"");
      section->second(*this, value);
    }
  }
}

void Machine::SetModuleFolder(const std::string& module, const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(modulesMutex_);
  if (folder.empty())
    moduleFolders_.erase(module);
  else
    moduleFolders_[module] = folder;
}

std::filesystem::path Machine::ModuleFolder(const std::string& module) const {
  std::lock_guard<std::mutex> lock(modulesMutex_);
  auto it = moduleFolders_.find(module);
  return it == moduleFolders_.end() ? std::filesystem::path() : it->second;
}

}  // namespace sim

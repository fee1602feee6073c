// The simulated machine: one per process, shared by the Windows stand-in and the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include <nlohmann/json_fwd.hpp>

#define SIM_API __attribute__((visibility("default")))

namespace sim {

// Virtual time: Sleep advances it at once, busy times of chips are measured on it.
class SIM_API Clock {
 public:
  uint64_t NowMs() const;
  void Advance(uint64_t ms);
  // Microseconds, for chips whose busy times are shorter than a millisecond.
  uint64_t NowUs() const;
  void AdvanceUs(uint64_t us);
  // Local wall-clock time is a base (seconds since the epoch, local) plus the virtual time.
  void SetLocalBase(int64_t epochSeconds);
  int64_t LocalBase() const;
  void SetTick(uint64_t ms);

 private:
  mutable std::mutex mutex_;
  uint64_t nowUs_ = 60000000;
  int64_t localBase_ = 0;
  friend class Machine;
};

// A part of the machine (USB tree, cameras, registry, ...). Each kind exists at most once
// per machine and is created on first use.
class SIM_API Component {
 public:
  virtual ~Component();
};

struct WindowsVersion {
  uint32_t major = 10;
  uint32_t minor = 0;
};

class SIM_API Machine {
 public:
  // The process's machine. The first call loads the description named by ZQ_SIM_MACHINE
  // (an empty machine when unset).
  static Machine& Get();

  // Replace the whole machine with an empty one (tests build theirs in code).
  static void Reset();

  // Replace the machine with one built from a description (file or JSON text).
  static void LoadFile(const std::filesystem::path& file);
  static void LoadJson(const nlohmann::json& description);

  Clock& clock() { return clock_; }
  WindowsVersion& windows() { return windows_; }
  // Distinct for every machine of the process, also when one is made where another was.
  uint64_t serial() const { return serial_; }

  // Place a module (by its name without extension, e.g. "zqfwkit") in another folder: its
  // GetModuleFileNameW then names that folder.
  void SetModuleFolder(const std::string& module, const std::filesystem::path& folder);
  std::filesystem::path ModuleFolder(const std::string& module) const;

  template <class T>
  T& Part() {
    std::lock_guard<std::recursive_mutex> lock(partsMutex_);
    auto it = parts_.find(typeid(T));
    if (it == parts_.end()) it = parts_.emplace(typeid(T), std::make_unique<T>()).first;
    return static_cast<T&>(*it->second);
  }
  template <class T>
  T* FindPart() {
    std::lock_guard<std::recursive_mutex> lock(partsMutex_);
    auto it = parts_.find(typeid(T));
    return it == parts_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // A top-level key of the description and the function that builds it into the machine.
  using SectionLoader = std::function<void(Machine&, const nlohmann::json&)>;
  static void RegisterSection(const std::string& key, SectionLoader loader);

  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

 private:
  void Load(const nlohmann::json& description);

  Clock clock_;
  WindowsVersion windows_;
  uint64_t serial_;
  mutable std::mutex modulesMutex_;
  std::map<std::string, std::filesystem::path> moduleFolders_;
  std::recursive_mutex partsMutex_;
  std::map<std::type_index, std::unique_ptr<Component>> parts_;
};

// Registers a description section at load time of the machine library.
struct SIM_API SectionRegistrar {
  SectionRegistrar(const std::string& key, Machine::SectionLoader loader) {
    Machine::RegisterSection(key, std::move(loader));
  }
};

}  // namespace sim

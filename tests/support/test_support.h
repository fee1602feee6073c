// Helpers every suite shares: private folders and placing the library's module in one.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {
class HubVendor;
}

namespace testsupport {

// A fresh folder for this test case, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void Write(const std::string& name, const std::string& text) const;
  std::string Read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Makes the library's module (and this test executable, whose objects may hold the library's
// code) report `folder` as its own folder.
void PlaceModulesIn(const std::filesystem::path& folder);

// Dispatches whatever the calling thread's message queue holds now, as a host's message loop
// does; returns how many messages were dispatched.
int PumpMessages();

// Seconds since the epoch of a local date and time, as the machine's clock counts its local base.
int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second = 0);
// Sets the machine's local time (as GetLocalTime reads it) to this moment, now.
void SetLocalTime(int year, int month, int day, int hour, int minute);

// One control transfer to the first hub the hub maker's filter driver lists, as a host sends
// it: `error` 0 when done (else the Windows error), `data` the bytes an IN transfer read.
struct HubAnswer {
  uint32_t error;
  std::vector<uint8_t> data;
};
HubAnswer FilterControl(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const std::vector<uint8_t>& out,
                        uint16_t length);

// The folder that holds the built modules (zqfwkit.so, brelcam64.so, helpers).
std::filesystem::path BinDir();

// dlopen of a built module by name, with its symbols resolved by name.
class Module {
 public:
  explicit Module(const std::string& fileName);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  template <class Fn>
  Fn* Get(const char* name) const {
    return reinterpret_cast<Fn*>(Symbol(name));
  }
  void* Symbol(const char* name) const;
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// A fresh machine with one ZQ hub chip named `name` on the first root port, its vendor-request
// model attached (the dock that the chip-model suites put their chips behind).
sim::HubVendor& FreshHubMachine(const std::string& name);

}  // namespace testsupport

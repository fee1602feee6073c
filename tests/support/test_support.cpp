/*
 * Gives the suites scratch folders, control over the simulated machine, and the calls a host
 * program would make against it. Module placement and the local clock act on the machine
 * singleton, which FreshHubMachine resets before it builds a hub. FilterControl then reaches a hub
 * through Windows device calls instead of the simulator's own objects. Loading built modules is
 * separate: a Module opens a shared object from the build folder and closes it when it is
 * destroyed.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace testsupport {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("zqtest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    // create_directory returns false when the folder already exists, so a taken name leads to
    // another random one; other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& text) const {
  auto file = path_ / name;
  // The name may contain subfolders, which are created first because ofstream does not make them.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void PlaceModulesIn(const std::filesystem::path& folder) {
  auto& machine = sim::Machine::Get();
  machine.SetModuleFolder("zqfwkit", folder);
  machine.SetModuleFolder("brelcam64", folder);
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The running program is registered under its file name without extension; if the link cannot be
  // read, only the two fixed names are placed.
  if (!ec) machine.SetModuleFolder(self.stem().string(), folder);
}

int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm takes the fields as UTC, so the time zone of the computer running the tests has no
  // effect: 2 January 1970, 00:00:00 gives 86400.
  return static_cast<int64_t>(timegm(&tm));
}

void SetLocalTime(int year, int month, int day, int hour, int minute) {
  sim::Clock& clock = sim::Machine::Get().clock();
  // The base is the local time at clock zero, so the seconds already elapsed are taken off: at
  // 5000 ms the base lies 5 seconds before the wanted time.
  clock.SetLocalBase(LocalSeconds(year, month, day, hour, minute) - static_cast<int64_t>(clock.NowMs() / 1000));
}

int PumpMessages() {
  int dispatched = 0;
  MSG msg;
  // Messages posted by a handler during dispatch are picked up too, since the loop ends only when
  // the queue is empty.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&msg);
    ++dispatched;
  }
  return dispatched;
}

std::filesystem::path BinDir() {
#ifdef ZQ_BIN_DIR
  return ZQ_BIN_DIR;
#else
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
#endif
}

Module::Module(const std::string& fileName) {
  auto path = BinDir() / fileName;
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the module's symbols from resolving those of modules loaded later.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
}

Module::~Module() {
  if (handle_) dlclose(handle_);
}

void* Module::Symbol(const char* name) const { return dlsym(handle_, name); }

HubAnswer FilterControl(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const std::vector<uint8_t>& out,
                        uint16_t length) {
  HANDLE driver = CreateFileA("\\\\.\\zqusbflt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(driver, INVALID_HANDLE_VALUE);
  uint8_t list[8 + 2 * 15] = {};
  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(driver, 0x222004, nullptr, 0, list, sizeof list, &n, nullptr));
  const bool in = type & 0x80;
  // One buffer serves as input and output: generation at 0, hub handle at 4, setup packet at 8,
  // payload from 16. An IN transfer reserves `length` bytes for the answer, an OUT transfer
  // carries `out`.
  std::vector<uint8_t> request16(16 + (in ? length : out.size()));
  std::memcpy(request16.data(), list, 4);          // generation
  std::memcpy(request16.data() + 4, list + 8, 4);  // the first hub record's handle
  const std::vector<uint8_t> setup = sim::usb::Setup{type, request, value, index, length}.Encode();
  std::copy(setup.begin(), setup.end(), request16.begin() + 8);
  std::copy(out.begin(), out.end(), request16.begin() + 16);
  HubAnswer answer{0, {}};
  if (!DeviceIoControl(driver, 0x222008, request16.data(), static_cast<DWORD>(request16.size()), request16.data(),
                       static_cast<DWORD>(request16.size()), &n, nullptr)) {
    answer.error = GetLastError();
  } else if (in) {
    // The returned count includes the 16-byte head, so a count of 20 yields 4 data bytes.
    answer.data.assign(request16.begin() + 16, request16.begin() + std::min<size_t>(n, request16.size()));
  }
  CloseHandle(driver);
  return answer;
}

sim::HubVendor& FreshHubMachine(const std::string& name) {
  sim::Machine::Reset();
  auto& tree = sim::usb::Tree::Get();
  auto& controller = tree.AddHostController();
  sim::usb::ZqHubOptions options;
  options.name = name;
  return sim::AttachHubVendor(sim::usb::AddZqHub(tree, sim::usb::Port{&controller.rootHub(), 1}, options));
}

}  // namespace testsupport

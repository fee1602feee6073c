#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "sim/machine.h"

namespace testsupport {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("zqtest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& text) const {
  auto file = path_ / name;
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
  if (!ec) machine.SetModuleFolder(self.stem().string(), folder);
}

int PumpMessages() {
  int dispatched = 0;
  MSG msg;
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
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
}

Module::~Module() {
  if (handle_) dlclose(handle_);
}

void* Module::Symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace testsupport

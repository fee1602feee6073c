// What the script tests share: a library folder of the test's own with the settings, the
// script and the step program, the program's record, and the hub's vendor requests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/register_mcu.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace mcutest {

// The settings entry every case uses: relative, so it is taken from the library's folder.
inline constexpr const char* kScriptName = "script.ini";
inline constexpr const char* kProgramName = "step.exe";

inline constexpr const char* kHubName = "dock";

// A fresh machine whose library folder is `lib`, with the dock's hub: a ZQ4796 (no code-sign
// hub, USB 2 only) on root port 1, its vendor string as `vendor` leaves it (announcing no chip);
// `hid` adds the hub's HID function.
inline sim::usb::ZqHubChip& FreshDockHub(const std::filesystem::path& lib,
                                         const std::function<void(sim::usb::HubStringsBuilder&)>& vendor = {},
                                         bool hid = false) {
  sim::Machine::Reset();
  testsupport::PlaceModulesIn(lib);
  sim::usb::Tree& tree = sim::usb::Tree::Get();
  sim::usb::HostControllerOptions controller;
  controller.driverKeyIndex = 0;
  tree.AddHostController(controller);
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.Bonding(105).FormatLevel('4').VendorFormat("10").Firmware("1.02.03", "FW-BUILD-0042", "ZQ-RELEASE-A");
  if (vendor) vendor(strings);
  sim::usb::ZqHubOptions options;
  options.name = kHubName;
  options.pid3 = 0;
  options.hid = hid;
  options.strings = strings.Build();
  return sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
}

// The dock with the register MCU behind its hub's 0xC6 relay.
inline std::shared_ptr<sim::RegisterMcu> FreshDock(const std::filesystem::path& lib) {
  return sim::AttachRegisterMcu(sim::AttachHubVendor(FreshDockHub(lib)));
}

// A fault on the nth request `request` of the machine's tree from now on.
inline sim::usb::Fault RequestFault(sim::usb::Fault::Action action, uint8_t request, int nth) {
  sim::usb::Fault fault;
  fault.action = action;
  fault.bRequest = request;
  fault.nth = nth;
  return fault;
}

// One run of the step program, as it recorded itself.
struct StepRun {
  std::string cwd;
  std::vector<std::string> args;
  long long startNs = 0, endNs = 0;
  bool operator==(const StepRun& o) const { return cwd == o.cwd && args == o.args; }
};

inline std::ostream& operator<<(std::ostream& os, const StepRun& r) {
  os << "{cwd " << r.cwd;
  for (const auto& a : r.args) os << ", arg [" << a << "]";
  return os << "}";
}

inline std::vector<StepRun> ReadRuns(const std::filesystem::path& record) {
  std::ifstream in(record);
  std::vector<StepRun> runs;
  for (std::string line; std::getline(in, line);) {
    if (line == "run") {
      runs.emplace_back();
    } else if (!runs.empty() && line.rfind("cwd ", 0) == 0) {
      runs.back().cwd = line.substr(4);
    } else if (!runs.empty() && line.rfind("arg ", 0) == 0) {
      runs.back().args.push_back(line.substr(4));
    } else if (!runs.empty() && line.rfind("time ", 0) == 0) {
      std::istringstream(line.substr(5)) >> runs.back().startNs >> runs.back().endNs;
    }
  }
  return runs;
}

// The built step program, copied where a script finds it.
inline void PlaceProgram(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::copy_file(testsupport::BinDir() / "mcu_step_program", file,
                             std::filesystem::copy_options::overwrite_existing);
  chmod(file.c_str(), 0755);
}

// A control transfer as the hub saw it.
struct Wire {
  uint8_t type, request;
  uint16_t value, index, length;
  std::vector<uint8_t> data;  // OUT: sent; IN: returned
  bool operator==(const Wire&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Wire& w) {
  char text[64];
  std::snprintf(text, sizeof(text), "{%02X %02X %04X %04X %04X", w.type, w.request, w.value, w.index, w.length);
  os << text;
  for (uint8_t b : w.data) {
    std::snprintf(text, sizeof(text), " %02X", b);
    os << text;
  }
  return os << "}";
}

// The vendor requests that reached `chip` since the log was last cleared.
inline std::vector<Wire> VendorRequests(const std::string& chip) {
  std::vector<Wire> wires;
  for (const auto& r : sim::usb::Tree::Get().log().transfers) {
    if (r.chip != chip || r.setup.Type() != 2) continue;
    wires.push_back({r.setup.bmRequestType, r.setup.bRequest, r.setup.wValue, r.setup.wIndex, r.setup.wLength, r.data});
  }
  return wires;
}

// Every occurrence of `from` in `text` replaced.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Bytes a test writes as an image.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

inline void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace mcutest

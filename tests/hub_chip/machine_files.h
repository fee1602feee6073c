// Machine descriptions and flash files that the description tests write and read back.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/usb.h"

namespace hubtest {

inline sim::usb::Bytes FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return sim::usb::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& file, const sim::usb::Bytes& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A machine of one ZQ hub chip named "dock" on a root port, with this model of it
// ({"chip": "dock"} is added), written to `folder`/machine.json; returns the file.
inline std::filesystem::path WriteDockMachine(const std::filesystem::path& folder, nlohmann::json vendor) {
  vendor["chip"] = "dock";
  const nlohmann::json description = {
      {"usb",
       {{"hostControllers",
         {{{"highSpeedPorts", 2}, {"devices", {{{"kind", "zqHub"}, {"name", "dock"}, {"port", 1}}}}}}}}},
      {"zqHubVendor", nlohmann::json::array({vendor})}};
  std::ofstream(folder / "machine.json") << description.dump();
  return folder / "machine.json";
}

}  // namespace hubtest

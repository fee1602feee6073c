#include "exports_fixture.h"

#include <filesystem>
#include <fstream>

namespace exporttest {

void UpdateExports::Boot(const std::string& zqhub, const std::string& sections) {
  Start(zqhub, sections);
  InitializeSDK();
}

void UpdateExports::BootDock(const std::string& zqhub, const std::string& sections) {
  Boot(zqhub, sections);
  AddHub("dock", 1, 0x12);
  scaler_ = Place(zqi::FW_KIND_SCALER);
  hubs_ = Detect(1);
  image_ = WriteImage("fw/scaler.bin");
}

std::vector<UsbHubRecord> UpdateExports::Detect(size_t expected) {
  uint64_t count = 0;
  EXPECT_EQ(DetectUsbHub(&count), expected ? 0u : 2u);
  EXPECT_EQ(count, expected);
  std::vector<UsbHubRecord> hubs(expected);
  if (expected) {
    EXPECT_EQ(GetUsbHubList(hubs.data(), hubs.size()), 0u);
  }
  return hubs;
}

std::vector<uint8_t> UpdateExports::WriteImage(const std::string& relative, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::filesystem::path file = dir_.path() / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return bytes;
}

sim::hub::ImageSpec UpdateExports::DockImage() {
  sim::hub::ImageSpec recipe = sim::hub::PlainSpec(sim::hub::ChipId::kZq4796, 50);
  recipe.hub.bonding = 105;
  return recipe;
}

std::vector<uint8_t> UpdateExports::WriteHubImage(const std::string& relative, const sim::hub::ImageSpec& recipe) {
  const std::vector<uint8_t> bytes = sim::hub::BuildHubImage(recipe).file;
  const std::filesystem::path file = dir_.path() / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return bytes;
}

std::vector<HANDLE> UpdateExports::OpenHandles() {
  // Handle values are small multiples of 4 given out in ascending order: a fresh one bounds
  // every value in use. A live handle refuses a call without a result pointer as a bad
  // parameter, a closed one as an invalid handle; neither reaches a device.
  HANDLE bound = CreateFileA("\\\\.\\zqusbflt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(bound, INVALID_HANDLE_VALUE);
  std::vector<HANDLE> open;
  for (uintptr_t value = 4; value < reinterpret_cast<uintptr_t>(bound); value += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (!DeviceIoControl(handle, 0, nullptr, 0, nullptr, 0, nullptr, nullptr) && GetLastError() != ERROR_INVALID_HANDLE)
      open.push_back(handle);
  }
  CloseHandle(bound);
  return open;
}

}  // namespace exporttest

// Loads the camera library and drives its four exports against a simulated machine.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/camera.h"
#include "test_support.h"

namespace cameratest {

// The exports; the camera's `long` is 32 bits wide.
using SetAiFn = int(const char* path, int type, int value);
using GetAiFn = int(const char* path, int type, int* value);
using SetStdFn = int(const char* path, unsigned char type, int32_t value);
using GetStdFn = int(const char* path, unsigned char type, int32_t* value);

// The vendor camera carries XU6 on this topology node.
constexpr uint32_t kXu6Node = 2;

class CameraLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Machine::Reset();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    Load();
  }
  void TearDown() override {
    Unload();
    CoUninitialize();
  }

  void Load() {
    module_.emplace("brelcam64.so");
    setAi_ = module_->Get<SetAiFn>("JWFI_SetCameraAIProperty");
    getAi_ = module_->Get<GetAiFn>("JWFI_GetCameraAIStatus");
    setStd_ = module_->Get<SetStdFn>("JWFI_SetCameraSTDProperty");
    getStd_ = module_->Get<GetStdFn>("JWFI_GetCameraSTDStatus");
    ASSERT_TRUE(setAi_ && getAi_ && setStd_ && getStd_);
  }
  void Unload() { module_.reset(); }

  int SetAi(const char* path, int type, int value) { return setAi_(path, type, value); }
  int GetAi(const char* path, int type, int* value) { return getAi_(path, type, value); }
  int SetStd(const char* path, unsigned char type, int32_t value) { return setStd_(path, type, value); }
  int GetStd(const char* path, unsigned char type, int32_t* value) { return getStd_(path, type, value); }

  sim::Cameras& cameras() { return sim::Machine::Get().Part<sim::Cameras>(); }
  sim::Camera& AddVendor(const std::string& path = sim::kVendorCameraPath) {
    return cameras().Add(sim::VendorCamera(path));
  }
  uint64_t Now() { return sim::Machine::Get().clock().NowMs(); }

  // Dispatches whatever the thread's queue holds now, as a host's message loop does.
  int Pump() { return testsupport::PumpMessages(); }

  static std::vector<sim::CameraLogEntry> Sets(const sim::Camera& camera, sim::CameraRequest kind) {
    std::vector<sim::CameraLogEntry> result;
    for (auto& e : camera.Sets())
      if (e.request == kind) result.push_back(e);
    return result;
  }
  static std::vector<sim::CameraLogEntry> XuSets(const sim::Camera& camera) {
    return Sets(camera, sim::CameraRequest::XuSet);
  }
  static std::vector<sim::CameraLogEntry> StdSets(const sim::Camera& camera) {
    return Sets(camera, sim::CameraRequest::StdSet);
  }

 private:
  std::optional<testsupport::Module> module_;
  SetAiFn* setAi_ = nullptr;
  GetAiFn* getAi_ = nullptr;
  SetStdFn* setStd_ = nullptr;
  GetStdFn* getStd_ = nullptr;
};

}  // namespace cameratest

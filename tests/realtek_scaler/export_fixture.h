// The scaler update through the exports of the loaded module, on a dock with the simulated
// Realtek scaler behind its hub.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "../exports/c_host.h"
#include "scaler_fixture.h"
#include "sigvellum.h"
#include "sim/hub_sign.h"

namespace rtktest {

inline constexpr uint64_t kScalerItem = 6;  // kind 6, index 0
inline constexpr const zq_wchar_t* kImage = u"fw\\scaler.bin";
inline constexpr const char* kImageSetting = "BinFile=fw\\scaler.bin\n";
// Errors, information and retries on the console, flushed at once.
inline constexpr const char* kConsoleLog = "[Log]\nDebugLevel=0x80050007\n";

class ScalerExports : public ScalerTest {
 public:
  ~ScalerExports() override {
    if (sdk_.UninitializeSDK) sdk_.UninitializeSDK();
  }
  // Settings ([Scaler] gets the /WP release), the dock, the module and the hub list.
  void Dock(const std::string& scaler, sim::RealtekScalerConfig config = {}, const DockOptions& dock = {},
            const std::string& extra = "") {
    Build(std::string(kWpRelease) + scaler, std::move(config), dock, extra);
    dir_.Write("ZQHub.ini", std::string(kConsoleLog) + "[ZQHub]\nRetryVendorCommandTimes=0\n[Scaler]\n" + kWpRelease +
                                scaler + "\n" + extra);
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
    sdk_.InitializeSDK();
    List();
  }
  void List() {
    uint64_t count = 0;
    ASSERT_EQ(sdk_.DetectUsbHub(&count), 0u);
    ASSERT_GE(count, 1u);
    hubs_.assign(count, UsbHubRecord{});
    ASSERT_EQ(sdk_.GetUsbHubList(hubs_.data(), count), 0u);
  }
  // UpdateFw of the scaler item; the console's text in log_.
  uint32_t Update(size_t hub = 0, const zq_wchar_t* image = kImage) {
    testing::internal::CaptureStdout();
    const uint32_t result = sdk_.UpdateFw(&hubs_.at(hub), kScalerItem, image);
    fflush(stdout);
    log_ = testing::internal::GetCapturedStdout();
    return result;
  }
  void WriteImage(const Bytes& bytes, const std::string& relative = "fw/scaler.bin") const {
    const std::filesystem::path path = dir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  bool Logged(const std::string& text) const { return log_.find(text) != std::string::npos; }

  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  std::vector<UsbHubRecord> hubs_;
  std::string log_;
};

}  // namespace rtktest

// A controller for tests: it answers Isp from a script and talks to the simulated hub chip for
// what a real controller would read or trigger there (its firmware version in a hub register,
// a reset by the chip's hot-plug mode request).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "engine/isp_ctrl.h"

namespace enginetest {

// The hub register in which the simulated chip shows the version of the firmware of `kind`.
constexpr uint16_t VersionRegister(uint32_t kind) { return static_cast<uint16_t>(0x0760 + kind); }

class FakeCtrl : public zqi::IspCtrl {
 public:
  struct IspCall {
    std::shared_ptr<zqi::IspDeviceInfo> device;
    std::shared_ptr<zqi::FwImage> image;
    uint32_t updateType = 0;
    uint64_t atMs = 0;
  };
  struct ResetCall {
    zqi::FwItem key;
    uint64_t atMs = 0;
  };

  // Isp answers these in turn, then `ispDefault`.
  std::deque<zqi::ResultCode> ispResults;
  zqi::ResultCode ispDefault = zqi::ISP_MSG_NEED_RESET;
  // Runs inside each Isp call (e.g. the chip drops off the bus).
  std::function<void(const IspCall&)> onIsp;
  // Reset sends the chip's hot-plug request; when set, this runs instead.
  std::function<zqi::ResultCode(const zqi::FwItem&)> onReset;
  // GetFwVersion reads VersionRegister(kind) from the hub; when set, this answers instead.
  std::function<zqi::ResultCode(const zqi::FwItem&, uint32_t&)> onGetFwVersion;
  // GetBinFwVersion answers this (and records the path); empty: not supported.
  std::function<zqi::ResultCode(uint32_t&)> onGetBinFwVersion;
  // Runs on each image the base loader loaded.
  std::function<void(zqi::FwImage&)> onLoad;

  std::vector<IspCall> ispCalls;
  std::vector<ResetCall> resetCalls;
  std::vector<zqi::FwItem> versionQueries;
  std::vector<std::filesystem::path> binPaths;

  zqi::ResultCode LoadBinFile(zqi::DevicePtr device, const zqi::FwItem& key, const std::filesystem::path& path,
                              std::shared_ptr<zqi::FwImage>& image) override;
  zqi::ResultCode GetBinFwVersion(zqi::DevicePtr device, const zqi::FwItem& key, const std::filesystem::path& path,
                                  uint32_t& version) override;
  zqi::ResultCode GetFwVersion(zqi::DevicePtr device, zqi::FwItem& item, uint32_t& version) override;
  zqi::ResultCode Isp(zqi::DevicePtr& device, std::shared_ptr<zqi::FwImage> image, uint32_t updateType) override;
  zqi::ResultCode Reset(zqi::DevicePtr device, const zqi::FwItem& key) override;

  // What this controller last received through SetCallback.
  bool Reporting() const { return reporting(); }
};

// An image of one region per item, each with the version it carries.
std::shared_ptr<zqi::FwImage> ImageOf(const std::vector<zqi::FwItem>& items);

}  // namespace enginetest

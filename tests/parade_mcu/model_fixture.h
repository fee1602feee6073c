// The Parade MCU suites against the simulated MCUs: the dock's hub with the two models at 0x10
// and 0x90 over their own flashes, and what the tests read back from them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "parade_fake.h"
#include "sim/parade_image.h"
#include "sim/parade_mcu.h"

namespace paradetest {

using Layout = sim::ParadeFlashLayout;

// The sector addresses the MCU erased (or was asked to: `all`), in order, from its SPI log.
inline std::vector<uint32_t> ErasedSectors(const sim::ParadeMcu& mcu, bool all = false) {
  std::vector<uint32_t> sectors;
  for (const sim::ParadeSpiTransaction& t : mcu.SpiLog())
    if ((t.sent || all) && t.out.size() == 4 && t.out[0] == 0x20)
      sectors.push_back(t.out[1] << 16 | t.out[2] << 8 | t.out[3]);
  return sectors;
}

// The addresses of the transactions with this opcode (program 0x02, read 0x0B).
inline std::vector<uint32_t> Addressed(const sim::ParadeMcu& mcu, uint8_t opcode) {
  std::vector<uint32_t> list;
  for (const sim::ParadeSpiTransaction& t : mcu.SpiLog())
    if (t.sent && t.out.size() >= 4 && t.out[0] == opcode) list.push_back(t.out[1] << 16 | t.out[2] << 8 | t.out[3]);
  return list;
}

inline std::vector<uint32_t> SectorsOf(uint32_t from, uint32_t bytes) {
  std::vector<uint32_t> list;
  for (uint32_t at = 0; at < bytes; at += 0x1000) list.push_back(from + at);
  return list;
}

inline Bytes Slice(const Bytes& bytes, size_t at, size_t size) {
  return Bytes(bytes.begin() + at, bytes.begin() + at + size);
}

// The dock with the two simulated MCUs in place of the fakes, each booted from a whole-flash
// image of three versions; the controller is driven directly.
class ParadeModelTest : public ParadeCtrlTest {
 protected:
  static constexpr uint32_t kOld1 = 0x010100, kOld2 = 0x010200, kBackup = 0x010000, kNew = 0x020304;

  void SetUp() override {
    ParadeCtrlTest::SetUp();
    mcu_ = Attach({});
    mcu2_ = Attach({.address = 0x90, .fifo = 2});
  }
  // A model booted from a ROM with its boot word (and boot bank, for a word that names none).
  std::shared_ptr<sim::ParadeMcu> Attach(sim::ParadeMcuConfig config, uint32_t bootWord = 1) {
    config.busyReads = 0;
    auto mcu = sim::AttachParadeMcu(*hub_, config);
    mcu->LoadFlash(0, sim::BuildParadeRom({.bootWord = bootWord, .bank1 = kOld1, .bank2 = kOld2, .backup = kBackup}));
    mcu->PowerCycle();
    mcu->ClearLogs();
    return mcu;
  }
  // A bank image (or a whole-flash one) for the first MCU.
  static std::shared_ptr<zqi::FwImage> Image(const Bytes& bytes, uint32_t index = 0) {
    auto image = std::make_shared<zqi::FwImage>();
    image->data = bytes;
    image->size = bytes.size();
    image->format = bytes.size() == Layout::kFlashBytes ? zqi::FW_FORMAT_ROM : zqi::FW_FORMAT_BIN;
    image->regions.push_back(
        {0, bytes.size(), {zqi::FW_KIND_MCU, zqi::FW_VENDOR_PARADE, index, zqi::kFwVersionUnknown}});
    return image;
  }
  zqi::ResultCode Isp(const Bytes& bytes, uint32_t type, uint32_t index = 0) {
    zqi::DevicePtr device = device_;
    return ctrl_->Isp(device, Image(bytes, index), type);
  }

  std::shared_ptr<sim::ParadeMcu> mcu_, mcu2_;
};

}  // namespace paradetest

// What the controller-side tests of the TI PD share: region and whole-flash images built by
// code from the region layout, a dock whose hub answers request 0xAD through a scripted PD
// (registers, a flash, 4CC answers and faults each case sets), and the requests it saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "device_fixtures.h"
#include "pd/ti/ti_pd_ctrl.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace tipdtest {

using Bytes = std::vector<uint8_t>;

inline uint32_t Le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline Bytes Le32Bytes(uint32_t v) {
  Bytes b(4);
  PutLe32(b, 0, v);
  return b;
}

inline constexpr uint32_t kMagic = 0xACE00001;

// A region: header, 0xFF, configuration (settings records from `settingsAt` on: two plain
// records, then the version record), 0xFF, patch code.
struct RegionLayout {
  uint32_t configOffset = 0x100;
  uint32_t configLength = 0x80;
  uint32_t patchOffset = 0x400;
  uint32_t patchLength = 0x300;
  uint32_t version = 0x00020104;
  uint32_t settingsAt = 0x24;
  uint8_t seed = 1;
};

inline Bytes RegionImage(const RegionLayout& l) {
  Bytes r(std::max<size_t>(l.patchOffset + l.patchLength, l.configOffset + l.configLength), 0xFF);
  PutLe32(r, 0, kMagic);
  PutLe32(r, 8, l.patchOffset);
  PutLe32(r, 12, l.patchLength);
  PutLe32(r, 68, l.configLength);
  PutLe32(r, 72, l.configOffset);
  for (uint32_t i = 0; i < l.configLength; ++i) r[l.configOffset + i] = static_cast<uint8_t>(0x40 + i);
  size_t at = l.configOffset + l.settingsAt;
  // Records: (bits 24-31) + 1 data bytes; register numbers below 16, pages at most 6.
  PutLe32(r, at, 0x02000305);  // 3 data bytes
  at += 4 + 3;
  PutLe32(r, at, 0x00000601);  // 1 data byte
  at += 4 + 1;
  PutLe32(r, at, 0x07000600);  // the version record
  PutLe32(r, at + 4, l.version);
  uint32_t x = 0x9E3779B9u * (l.seed + 1u);
  for (uint32_t i = 0; i < l.patchLength; ++i) {
    x = x * 1103515245u + 12345;
    r[l.patchOffset + i] = static_cast<uint8_t>(x >> 16);
  }
  return r;
}

// A whole flash image: the boot area with region pointers split in two words each, region 0
// at 8192 and region 1 at `second`.
inline Bytes WholeImage(const Bytes& region0, const Bytes& region1, uint32_t second, size_t size) {
  Bytes f(size, 0xFF);
  PutLe32(f, 0, 0x1000);
  PutLe32(f, 4092, 0x1000);
  PutLe32(f, 4096, second - 0x100);
  PutLe32(f, 8188, 0x100);
  std::copy(region0.begin(), region0.end(), f.begin() + 8192);
  std::copy(region1.begin(), region1.end(), f.begin() + second);
  return f;
}

inline void WriteBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline Bytes Slice(const Bytes& bytes, size_t at, size_t length) {
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + length));
}

// One 0xAD request as the hub saw it: OUT with its data, IN with its length.
struct Wire {
  bool in;
  uint16_t value, index, length;
  Bytes data;
  bool operator==(const Wire&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Wire& w) {
  char text[48];
  std::snprintf(text, sizeof(text), "{%s %04X %04X %04X", w.in ? "IN" : "OUT", w.value, w.index, w.length);
  os << text;
  for (size_t i = 0; i < w.data.size() && i < 8; ++i) {
    std::snprintf(text, sizeof(text), " %02X", w.data[i]);
    os << text;
  }
  return os << (w.data.size() > 8 ? " ...}" : "}");
}

// The PD as the hub's request 0xAD reaches it, written here from the register and 4CC tables:
// reads of the data register give the last command's answer.
struct ScriptedPd {
  uint8_t dataRegister = 9;
  std::map<uint8_t, Bytes> registers;
  Bytes flash = Bytes(zqi::TiPdCtrl::kFlashSize, 0xFF);
  uint32_t regions[2] = {0x2000, 0x80000};
  std::map<uint8_t, uint8_t> status;  // status answer by command number, 0 when absent
  int busy = 0;                       // FLwd answers busy this many times (-1: always)
  std::function<bool(uint8_t number)> stall;
  uint32_t writePointer = 0;
  Bytes answer;
  std::vector<std::pair<uint8_t, Bytes>> commands;

  sim::usb::Reply Handle(const sim::usb::Request& request) {
    const uint8_t reg = static_cast<uint8_t>(request.setup.wValue);
    const uint8_t number = static_cast<uint8_t>(request.setup.wValue >> 8);
    if (request.setup.In()) {
      if (reg == dataRegister) return sim::usb::Reply::Ack(answer);
      const auto it = registers.find(reg);
      if (it == registers.end()) return sim::usb::Reply::Stall();
      return sim::usb::Reply::Ack(it->second);
    }
    if (number == 0) {
      registers[reg] = request.data;
      return sim::usb::Reply::Ack();
    }
    if (stall && stall(number)) return sim::usb::Reply::Stall();
    commands.push_back({number, request.data});
    const Bytes& p = request.data;
    const uint8_t s = status.count(number) ? status[number] : 0;
    switch (number) {
      case 1:
        answer = Le32Bytes(regions[p.at(0) & 1]);
        break;
      case 3:
        answer = Slice(flash, Le32(p, 0), 16);
        break;
      case 4:
        for (size_t i = 0; i < p.at(4) * 4096u && Le32(p, 0) + i < flash.size(); ++i) flash[Le32(p, 0) + i] = 0xFF;
        answer = {s};
        break;
      case 5:
        writePointer = Le32(p, 0);
        answer = {s};
        break;
      case 6:
        if (busy != 0) {
          if (busy > 0) --busy;
          answer = {0xFF};
          break;
        }
        for (size_t i = 0; i < p.size() && writePointer + i < flash.size(); ++i) flash[writePointer + i] &= p[i];
        writePointer += static_cast<uint32_t>(p.size());
        answer = {s};
        break;
      case 9:
      case 10:
        answer = {static_cast<uint8_t>(p.at(0) ^ number)};
        break;
      default:
        answer = {s};
        break;
    }
    return sim::usb::Reply::Ack();
  }

  std::vector<Bytes> Params(uint8_t number) const {
    std::vector<Bytes> out;
    for (const auto& [n, p] : commands)
      if (n == number) out.push_back(p);
    return out;
  }
  size_t Count(uint8_t number) const { return Params(number).size(); }
};

// A fresh machine whose library folder is `lib` (its settings `ini`), with the dock's hub on
// root port 1: a ZQ4796 whose vendor string announces a TI PD (byte 6 bit 0), and with
// `codesign` a code-sign hub.
inline sim::usb::ZqHubChip& FreshDock(const testsupport::TempDir& lib, const std::string& ini, bool codesign = false) {
  lib.Write("ZQHub.ini", ini);
  devicetest::PlaceModulesIn(lib.path());
  sim::usb::HostController& controller = devicetest::FreshMachine();
  sim::usb::ZqHubOptions options;
  options.name = "dock";
  options.pid3 = 0;
  auto strings = sim::usb::HubStringsBuilder("4796", 50).Bonding(105).VendorFormat("10").Vendor(6, '1');
  if (codesign) strings.Vendor(10, '1');
  options.strings = strings.Build();
  return sim::usb::AddZqHub(sim::usb::Tree::Get(), {&controller.rootHub(), 1}, options);
}

// A dock whose hub announces a TI PD (vendor-string byte 6 bit 0), the scripted PD behind it,
// and the controller bound to nothing yet.
class ScriptedDock : public ::testing::Test {
 protected:
  // Settings load once a process: a case writes its own before the controller is made.
  void Start(const std::string& settings = "", bool codesign = false) {
    sim::usb::ZqHubChip& chip = FreshDock(dir_, "[Log]\nDebugLevel=0x80000000\n" + settings, codesign);
    pd_.registers[0x03] = {'A', 'P', 'P', ' '};
    pd_.registers[0x06] = {0x04, 0x01, 0x02, 0x00, 0, 0, 0, 0};
    pd_.registers[0x2D] = Bytes(12, 0);
    pd_.registers[0x2D][0] = 0x30;
    chip.requests().OnVendor(0xAD, [this](const sim::usb::Request& r) { return pd_.Handle(r); });
    device_ = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(chip.usb2()));
    ctrl_ = std::make_unique<zqi::TiPdCtrl>();
    pd_.dataRegister = ctrl_->dataRegister();
    sim::usb::Tree::Get().log().Clear();
  }

  std::vector<Wire> Wires() const {
    std::vector<Wire> wires;
    for (const auto& t : sim::usb::Tree::Get().log().transfers) {
      if (t.setup.Type() != 2 || t.setup.bRequest != 0xAD) continue;
      wires.push_back({t.setup.In(), t.setup.wValue, t.setup.wIndex, t.setup.wLength, t.setup.In() ? Bytes{} : t.data});
    }
    return wires;
  }
  uint64_t Now() const { return sim::Machine::Get().clock().NowMs(); }

  std::shared_ptr<zqi::FwImage> Image(const Bytes& bytes) const {
    auto image = std::make_shared<zqi::FwImage>();
    image->data = bytes;
    image->size = bytes.size();
    image->regions.push_back({0, bytes.size(), {zqi::FW_KIND_EPD, zqi::FW_VENDOR_TI, 0, 0xFFFFFFFF}});
    return image;
  }

  testsupport::TempDir dir_;
  ScriptedPd pd_;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  std::unique_ptr<zqi::TiPdCtrl> ctrl_;
};

}  // namespace tipdtest

// What the Parade MCU suites share: the dock's hub announcing a Parade MCU, a recording fake on
// the hub's I2C bus that answers 16-bit register accesses from a scripted register file, and
// readers that cut the hub's 0xC7 request log into the controller's SPI operations.
//
// The fake is no chip model: it keeps the bytes of the pages it was asked to program so that
// read-backs compare, and answers every other register from what a test put there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_fixtures.h"
#include "foundation/callback.h"
#include "mcu/parade/parade_mcu_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/i2c.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace paradetest {

using Bytes = std::vector<uint8_t>;

// A ZQ4796 dock hub (USB 2 only) on root port 1 whose vendor string announces a Parade MCU.
inline sim::HubVendor& AddParadeDock() {
  sim::usb::Tree& tree = sim::usb::Tree::Get();
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.FormatLevel('8').VendorFormat("10").Vendor(20, '1').Bonding(105);
  sim::usb::ZqHubOptions options;
  options.name = "dock";
  options.pid3 = 0;
  options.strings = strings.Build();
  sim::usb::ZqHubChip& chip = sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
  return sim::AttachHubVendor(chip);
}

// The register blocks of the two FIFOs, from the MCU's register map.
struct Block {
  uint16_t init, setup, mode, cmd, len, addr, trigger, data, busy;
};
inline constexpr Block kBlocks[2] = {
    {0x3C10, 0x3C14, 0x3C18, 0x3C1C, 0x3C20, 0x3C24, 0x3C28, 0x3C30, 0x4070},
    {0x407C, 0x4080, 0x4084, 0x4088, 0x408C, 0x4090, 0x4094, 0x4098, 0x44D8},
};
inline constexpr uint16_t kOwner = 0x3C0D;

class FakeMcu : public sim::I2cDevice {
 public:
  FakeMcu() {
    regs[kOwner] = 1;
    regs[0x0E42] = 0x40;
  }

  bool Write(std::span<const uint8_t> data) override {
    if (data.size() < 2) return false;
    pointer_ = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const auto value = data.subspan(2);
    if (value.empty()) return true;
    if (value.size() > 1) {
      burst[pointer_] = Bytes(value.begin(), value.end());
      return true;
    }
    regs[pointer_] = value[0];
    for (int f = 0; f < 2; ++f)
      if (pointer_ == kBlocks[f].trigger && value[0] == 1) Trigger(f);
    return true;
  }

  bool Read(std::span<uint8_t> out) override {
    const uint16_t reg = pointer_;
    if (out.size() > 1) {
      std::fill(out.begin(), out.end(), 0xFF);
      const auto page = pages.find(readAddress_);
      if (page != pages.end())
        std::copy_n(page->second.begin(), std::min(out.size(), page->second.size()), out.begin());
      if (corruptReads > 0) {
        --corruptReads;
        out[0] ^= 0x01;
      }
      return true;
    }
    out[0] = Value(reg);
    return true;
  }

  uint8_t Value(uint16_t reg) {
    if (reg == kOwner && !ownerScript.empty()) {
      const uint8_t v = ownerScript.front();
      if (ownerScript.size() > 1) ownerScript.pop_front();
      return v;
    }
    for (int f = 0; f < 2; ++f) {
      if (reg == kBlocks[f].busy) return busyReads > 0 ? (--busyReads, uint8_t{1}) : uint8_t{0};
      if (reg == kBlocks[f].data && lastOpcode_ == 0x05) return wipReads > 0 ? (--wipReads, uint8_t{1}) : status;
      if (reg == kBlocks[f].data && lastOpcode_ == statusReadCommand) return protectStatus;
      if (reg >= kBlocks[f].data && reg < kBlocks[f].data + 3 && lastOpcode_ == 0x9F)
        return jedec[reg - kBlocks[f].data];
    }
    const auto it = regs.find(reg);
    return it == regs.end() ? 0 : it->second;
  }

  std::map<uint16_t, uint8_t> regs;
  std::map<uint16_t, Bytes> burst;
  std::map<uint32_t, Bytes> pages;  // programmed pages by flash address
  std::deque<uint8_t> ownerScript;  // owner readings in turn; the last one stays
  int busyReads = 0;                // busy-register readings that answer busy
  int wipReads = 0;                 // status readings (0x05) that answer write in progress
  int corruptReads = 0;             // page read-backs that come back with one bit flipped
  uint8_t status = 0;
  uint8_t statusReadCommand = 0x35;  // the recipe's read command answers protectStatus
  uint8_t protectStatus = 0;
  uint8_t jedec[3] = {0xEF, 0x40, 0x13};

 private:
  void Trigger(int f) {
    const Block& b = kBlocks[f];
    lastOpcode_ = regs[b.cmd];
    const uint32_t address = regs[b.addr] | regs[b.addr + 1] << 8 | regs[b.addr + 2] << 16;
    if (lastOpcode_ == 0x0B) readAddress_ = address;
    if (lastOpcode_ == 0x02) pages[address] = burst[b.data];
    if (lastOpcode_ == 0x20) {
      const uint32_t sector = regs[b.data] << 16 | regs[b.data + 1] << 8 | regs[b.data + 2];
      for (auto it = pages.lower_bound(sector); it != pages.end() && it->first < sector + 4096;) it = pages.erase(it);
    }
  }

  uint16_t pointer_ = 0;
  uint8_t lastOpcode_ = 0;
  uint32_t readAddress_ = 0;
};

// One register access as the hub's request log shows it.
struct Access {
  bool in;
  uint8_t slave;
  uint16_t reg;
  Bytes data;
  bool operator==(const Access&) const = default;
};

inline std::vector<Access> Accesses() {
  std::vector<Access> list;
  for (const auto& t : sim::usb::Tree::Get().log().With(0xC7)) {
    const bool in = (t.setup.bmRequestType & 0x80) != 0;
    // wIndex carries the register high byte first on the wire, so its low byte is the high one.
    const uint16_t reg = static_cast<uint16_t>((t.setup.wIndex & 0xFF) << 8 | t.setup.wIndex >> 8);
    list.push_back({in, static_cast<uint8_t>(t.setup.wValue), reg, t.data});
  }
  return list;
}

// Expected accesses, built the way the controller's steps are written down.
struct Wire {
  uint8_t slave = 0x10;
  std::vector<Access> list;
  Wire& W(uint16_t reg, uint8_t value) { return Wb(reg, {value}); }
  Wire& Wb(uint16_t reg, Bytes bytes) {
    list.push_back({false, slave, reg, std::move(bytes)});
    return *this;
  }
  Wire& R(uint16_t reg, Bytes bytes) {
    list.push_back({true, slave, reg, std::move(bytes)});
    return *this;
  }
  Wire& R(uint16_t reg, uint8_t value) { return R(reg, Bytes{value}); }
  Wire& Init(int f, uint8_t mode) {
    const Block& b = kBlocks[f];
    return W(b.init, 0x2C).W(b.setup, 2).W(b.setup + 1, 2).W(b.mode, mode).W(b.mode + 1, 0x81);
  }
  Wire& Wren(int f) {
    const Block& b = kBlocks[f];
    return Init(f, 0)
        .W(b.cmd + 1, 0xC0)
        .W(b.cmd + 2, 0x58)
        .W(b.len, 0)
        .W(b.len + 1, 0)
        .W(b.data, 0x06)
        .W(b.trigger, 1)
        .R(b.busy, 0);
  }
  Wire& SectorErase(int f, uint32_t a) {
    const Block& b = kBlocks[f];
    return Init(f, 0)
        .W(b.cmd, 0x20)
        .W(b.cmd + 1, 0xC1)
        .W(b.cmd + 2, 0x58)
        .W(b.len, 2)
        .W(b.len + 1, 0)
        .W(b.data, a >> 16)
        .W(b.data + 1, a >> 8)
        .W(b.data + 2, a)
        .W(b.trigger, 1);
  }
  Wire& Rdsr(int f, uint8_t command, uint8_t answer) {
    const Block& b = kBlocks[f];
    return Init(f, 0)
        .W(b.cmd, command)
        .W(b.cmd + 1, 0xC1)
        .W(b.cmd + 2, 0x40)
        .W(b.len, 0)
        .W(b.len + 1, 0)
        .W(b.trigger, 1)
        .R(b.data, answer);
  }
  Wire& RdsrClr(int f, uint8_t command) {
    const Block& b = kBlocks[f];
    return Init(f, 0)
        .W(b.cmd, command)
        .W(b.cmd + 1, 0xC1)
        .W(b.cmd + 2, 0x00)
        .W(b.len, 0)
        .W(b.len + 1, 0)
        .W(b.trigger, 1);
  }
  Wire& Program(int f, uint32_t a, Bytes page) {
    const Block& b = kBlocks[f];
    return Init(f, 0)
        .W(b.cmd, 0x02)
        .W(b.cmd + 1, 0x81)
        .W(b.cmd + 2, 0x5B)
        .W(b.len, 0xFF)
        .W(b.len + 1, 0)
        .W(b.addr, a)
        .W(b.addr + 1, a >> 8)
        .W(b.addr + 2, a >> 16)
        .Wb(b.data, std::move(page))
        .W(b.trigger, 1)
        .R(b.busy, 0);
  }
  Wire& Read(int f, uint32_t a, Bytes back) {
    const Block& b = kBlocks[f];
    const size_t n = back.size();
    return Init(f, 8)
        .W(b.cmd, 0x0B)
        .W(b.cmd + 1, 0x01)
        .W(b.cmd + 2, 0x03)
        .W(b.len, n)
        .W(b.len + 1, n >> 8)
        .W(b.len + 2, 0)
        .W(b.addr, a)
        .W(b.addr + 1, a >> 8)
        .W(b.addr + 2, a >> 16)
        .W(b.trigger, 1)
        .R(b.busy, 0)
        .R(b.data, std::move(back));
  }
  Wire& Rdid(int f, const uint8_t id[3]) {
    const Block& b = kBlocks[f];
    return Init(f, 0)
        .W(b.cmd, 0x9F)
        .W(b.cmd + 1, 0xC1)
        .W(b.cmd + 2, 0x00)
        .W(b.cmd + 3, 0xFF)
        .W(b.len, 2)
        .W(b.len + 1, 0)
        .W(b.trigger, 1)
        .R(b.data, id[0])
        .R(b.data + 1, id[1])
        .R(b.data + 2, id[2]);
  }
  Wire& Wrsr(int f, uint8_t command, Bytes bytes) {
    const Block& b = kBlocks[f];
    Init(f, 0).W(b.cmd, command).W(b.cmd + 1, 0xC1).W(b.cmd + 2, 0x58);
    W(b.len, static_cast<uint8_t>(bytes.size() - 1)).W(b.len + 1, 0);
    for (size_t k = 0; k < bytes.size(); ++k) W(static_cast<uint16_t>(b.data + k), bytes[k]);
    return W(b.trigger, 1);
  }
  Wire& EraseSector(int f, uint32_t a) { return Wren(f).SectorErase(f, a).Rdsr(f, 0x05, 0).RdsrClr(f, 0x05); }
  Wire& WritePage(int f, uint32_t a, const Bytes& page) {
    return Wren(f).Program(f, a, page).Rdsr(f, 0x05, 0).RdsrClr(f, 0x05).Read(f, a, page);
  }
};

// The messages a controller reported (types 0-3).
struct Messages {
  static void Take(void* context, int32_t type, void* data) {
    if (type >= 0 && type <= 3 && data)
      static_cast<Messages*>(context)->lines.emplace_back(static_cast<const char*>(data));
  }
  bool Has(const std::string& part) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  std::vector<std::string> lines;
};

inline constexpr uint8_t kId[3] = {0xEF, 0x40, 0x13};

// The controller, with its active progress configuration in view.
class PeekCtrl : public zqi::ParadeMcuCtrl {
 public:
  const zqi::ProgressConfig& active() const { return active_; }
};

// The dock with a fake MCU at each of the two addresses, and the controller under test.
class ParadeCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devicetest::PlaceModulesIn(dir_.path());
    devicetest::FreshMachine();
    hub_ = &AddParadeDock();
    hub_->i2c().Attach(0x10, first_);
    hub_->i2c().Attach(0x90, second_);
  }

  // The controller over these settings (read once per process, so before the device record,
  // which reads them too); the log starts empty.
  PeekCtrl& Make(const std::string& ini = "[Log]\nDebugLevel=0x80010001\n") {
    dir_.Write("ZQHub.ini", ini);
    device_ = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(hub_->chip().usb2()));
    ctrl_ = std::make_unique<PeekCtrl>();
    const zqi::CallbackInfo record{&messages_, &Messages::Take};
    ctrl_->SetCallback(&record);
    Clear();
    return *ctrl_;
  }
  void Clear() { sim::usb::Tree::Get().log().Clear(); }
  uint64_t Now() const { return sim::Machine::Get().clock().NowMs(); }

  // The whole log after `skip` accesses.
  static std::vector<Access> After(size_t skip) {
    std::vector<Access> all = Accesses();
    return std::vector<Access>(all.begin() + std::min(skip, all.size()), all.end());
  }
  // The accesses of an erase run before its sectors: ISP entry is a mode request, not 0xC7.
  static Wire Preamble(uint8_t owner = 1) {
    Wire w;
    w.R(0x0E46, 0x00).R(0x0E42, 0x40).R(kOwner, owner);
    return w;
  }
  zqi::ResultCode Send(uint8_t code, uint16_t index, uint16_t length, Bytes& buffer) {
    zqi::I2cCommand c;
    c.command = code;
    c.index = index;
    c.length = length;
    c.data = buffer.empty() ? nullptr : buffer.data();
    c.capacity = static_cast<uint16_t>(buffer.size());
    const zqi::ResultCode rc = ctrl_->SendCmd(device_, c);
    resultLength_ = c.resultLength;
    return rc;
  }

  testsupport::TempDir dir_;
  sim::HubVendor* hub_ = nullptr;
  std::shared_ptr<FakeMcu> first_ = std::make_shared<FakeMcu>();
  std::shared_ptr<FakeMcu> second_ = std::make_shared<FakeMcu>();
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  std::unique_ptr<PeekCtrl> ctrl_;
  Messages messages_;
  uint16_t resultLength_ = 0;
};

}  // namespace paradetest

// What the DDC/CI tests share: a hub chip with its vendor model, a display on the hub's I2C bus
// that answers as a test scripts it, the controller's inner exchanges, and the wire as the hub
// and the display saw it.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/hub_vendor_command.h"
#include "device/isp_device_info.h"
#include "device/zq_hub_driver.h"
#include "device_fixtures.h"
#include "foundation/zq_log.h"
#include "scaler/mstar/mstar_scaler_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/i2c.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace zqi {

// The controller's inner DDC/CI exchanges, for the tests.
class CMStarScalerCtrlPeer {
 public:
  static bool Get(CMStarScalerCtrl& c, const std::array<uint8_t, 3>& payload, std::array<uint8_t, 64>& reply) {
    return c.__GetMTKScalerDDCCIData(payload, reply);
  }
  static bool Set(CMStarScalerCtrl& c, const std::array<uint8_t, 3>& payload, const std::vector<uint8_t>& data) {
    return c.__SetMTKScalerDDCCIData(payload, data.data(), data.size());
  }
  static uint32_t State(CMStarScalerCtrl& c) { return c.__QueryMTKScalerState(); }
  // The inner exchanges use the device the last operation bound.
  static ResultCode Bind(CMStarScalerCtrl& c, DevicePtr device) { return c.vendor_->SetDevice(device); }
};

}  // namespace zqi

namespace ddccitest {

using Bytes = std::vector<uint8_t>;

inline uint64_t Now() { return sim::Machine::Get().clock().NowMs(); }

// A reply as the display frames it (from byte 0, 0x6F): source, destination, 0x80 | length,
// the bytes, and the checksum over it all with 0x50 for the first byte. The checksum also
// holds for another destination byte.
inline Bytes Frame(const Bytes& body, uint8_t destination = 0x6E) {
  Bytes frame = {0x6F, destination, static_cast<uint8_t>(0x80 | body.size())};
  frame.insert(frame.end(), body.begin(), body.end());
  uint8_t sum = 0x50;
  for (size_t i = 1; i < frame.size(); ++i) sum ^= frame[i];
  frame.push_back(sum);
  return frame;
}

// A monitor information answer: the 3-byte query echoed, a byte the host skips, the data.
inline Bytes MonitorFrame(const Bytes& query, const Bytes& data) {
  Bytes body = query;
  body.push_back(0x00);
  body.insert(body.end(), data.begin(), data.end());
  return Frame(body);
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", v);
  return text;
}

// An operation whose out-values are rendered as text, from sentinels, so that a row sees
// whether they were written.
using Ctrl = zqi::CMStarScalerCtrl;
using Call = std::function<zqi::ResultCode(Ctrl&, zqi::DevicePtr, std::string&)>;

inline Call TextCall(zqi::ResultCode (Ctrl::*get)(zqi::DevicePtr, std::string&)) {
  return [get](Ctrl& c, zqi::DevicePtr d, std::string& out) {
    out = "untouched";
    return (c.*get)(d, out);
  };
}

inline Call VersionCall(zqi::ResultCode (Ctrl::*get)(zqi::DevicePtr, uint32_t&, std::string&)) {
  return [get](Ctrl& c, zqi::DevicePtr d, std::string& out) {
    uint32_t version = 0xDEADBEEF;
    std::string text = "untouched";
    const zqi::ResultCode rc = (c.*get)(d, version, text);
    out = Hex(version) + " " + text;
    return rc;
  };
}

// Each operation as a call.
inline const Call ModelName = TextCall(&Ctrl::GetModelName);
inline const Call SerialNumber = TextCall(&Ctrl::GetSerialNumber);
inline const Call PacketVersion = VersionCall(&Ctrl::GetFwPacketVersion);
inline const Call MntPacketVersion = VersionCall(&Ctrl::GetMntFwPacketVersion);
inline const Call LadmFwVersion = TextCall(&Ctrl::GetLadmFwVersion);
inline const Call LadmModelName = TextCall(&Ctrl::GetLadmModelName);
inline const Call LadmSerialNumber = TextCall(&Ctrl::GetLadmSerialNumber);
inline const Call CombinationId = [](Ctrl& c, zqi::DevicePtr d, std::string& out) {
  uint32_t id = 0xDEADBEEF;
  zqi::ResultCode rc = c.GetCombinationID(d, id);
  out = Hex(id);
  return rc;
};
inline const Call LadmHardwareType = [](Ctrl& c, zqi::DevicePtr d, std::string& out) {
  uint8_t type = 0xEE;
  zqi::ResultCode rc = c.GetLadmHardwareType(d, type);
  out = Hex(type);
  return rc;
};
inline const Call LadmOsdId = [](Ctrl& c, zqi::DevicePtr d, std::string& out) {
  uint8_t first = 0xEE, second = 0xDD;
  zqi::ResultCode rc = c.GetLadmOsdId(d, first, second);
  out = Hex(first) + " " + Hex(second);
  return rc;
};

// The display on the hub's bus: each write is recorded with the virtual time it arrived, each
// read takes the next scripted reply (the last one stays), and either may be refused.
class ScriptedDisplay : public sim::I2cDevice {
 public:
  struct Event {
    bool read;
    uint64_t ms;
    Bytes data;
  };

  bool Write(std::span<const uint8_t> data) override {
    events.push_back({false, Now(), Bytes(data.begin(), data.end())});
    return !nackWrites;
  }
  bool Read(std::span<uint8_t> data) override {
    events.push_back({true, Now(), {}});
    if (nackReads > 0) {
      --nackReads;
      return false;
    }
    // The hub puts the source byte in front of what it reads from the bus.
    Bytes frame = replies.empty() ? Bytes{} : replies.front();
    if (replies.size() > 1) replies.pop_front();
    for (size_t i = 0; i < data.size(); ++i) data[i] = i + 1 < frame.size() ? frame[i + 1] : 0x00;
    return true;
  }

  std::vector<uint64_t> ReadTimes() const {
    std::vector<uint64_t> times;
    for (const Event& e : events)
      if (e.read) times.push_back(e.ms);
    return times;
  }
  std::vector<Bytes> Writes() const {
    std::vector<Bytes> writes;
    for (const Event& e : events)
      if (!e.read) writes.push_back(e.data);
    return writes;
  }

  std::deque<Bytes> replies;
  bool nackWrites = false;
  int nackReads = 0;  // reads refused before the replies start
  std::vector<Event> events;
};

// A control transfer as the hub saw it.
struct Wire {
  uint8_t type, request;
  uint16_t value, index, length;
  Bytes data;  // OUT: sent; IN: returned
  bool operator==(const Wire&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Wire& w) {
  char text[64];
  std::snprintf(text, sizeof(text), "{%02X %02X %04X %04X %04X", w.type, w.request, w.value, w.index, w.length);
  os << text;
  for (uint8_t b : w.type & 0x80 ? Bytes{} : w.data) {
    std::snprintf(text, sizeof(text), " %02X", b);
    os << text;
  }
  return os << "}";
}

inline Wire Send(const Bytes& packet) { return {0x40, 0x7C, 0, 0, static_cast<uint16_t>(packet.size()), packet}; }

// The dock: a ZQ4796 hub chip on root port 1 with the display at 0x6E behind its I2C master.
class DdcciTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80000004\n");
    devicetest::FreshMachine();
    testsupport::PlaceModulesIn(dir_.path());
    zqi::SetupLoggers();
    display_ = std::make_shared<ScriptedDisplay>();
  }

  // The hub alone, with its record and a fresh controller; what sits behind it is the test's.
  sim::HubVendor& AddHub(const std::string& project = "ZQ_DOCK_DEMO") {
    sim::usb::HubStringsBuilder strings("4796", 50);
    strings.FormatLevel('8').VendorFormat("10").Firmware("1.02.03", "FW-BUILD-0042", "ZQ-RELEASE-A").Project(project);
    auto& tree = sim::usb::Tree::Get();
    sim::usb::ZqHubOptions options;
    options.name = "dock";
    options.strings = strings.Build();
    options.pid3 = 0;
    chip_ = &sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
    sim::HubVendor& vendor = sim::AttachHubVendor(*chip_);
    device_ = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(chip_->usb2()));
    ctrl_ = std::make_unique<zqi::CMStarScalerCtrl>();
    return vendor;
  }
  void AddDock(const std::string& project = "ZQ_DOCK_DEMO") { AddHub(project).i2c().Attach(0x6E, display_); }

  // The vendor requests that reached the hub since the log was last cleared.
  std::vector<Wire> Requests() const {
    std::vector<Wire> wires;
    for (const auto& r : sim::usb::Tree::Get().log().transfers) {
      if (r.chip != chip_->name() || r.setup.Type() != 2) continue;
      wires.push_back(
          {r.setup.bmRequestType, r.setup.bRequest, r.setup.wValue, r.setup.wIndex, r.setup.wLength, r.data});
    }
    return wires;
  }
  static void ClearLog() { sim::usb::Tree::Get().log().Clear(); }

  // The console's text while `run` runs (the log's lines reach the console at this level).
  template <class Run>
  static std::string Console(Run run) {
    testing::internal::CaptureStdout();
    run();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  testsupport::TempDir dir_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  std::shared_ptr<ScriptedDisplay> display_;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  std::unique_ptr<zqi::CMStarScalerCtrl> ctrl_;  // made once the settings file is in place
};

}  // namespace ddccitest

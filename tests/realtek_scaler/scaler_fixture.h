// A monitor's Realtek scaler behind a dock's hub on the simulated machine, the controller that
// updates it, and the bus as the scaler saw it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "scaler/realtek/realtek_scaler_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/realtek_scaler.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace zqi {

// The controller's steps, for the tests that drive one at a time.
class RealtekScalerCtrlPeer {
 public:
  explicit RealtekScalerCtrlPeer(RealtekScalerCtrl& ctrl) : c_(ctrl) {}
  ResultCode Bind(DevicePtr device);
  ResultCode StartRun(DevicePtr device);
  ResultCode SetDefaultValue() { return c_._SetDefaultValue(); }
  ResultCode EnterIspMode() { return c_._EnterIspMode(); }
  ResultCode AcquireFlashId(uint8_t (&id)[3]) { return c_._AcquireFlashId(id); }
  ResultCode DisableHwWp() { return c_._DisableFlashHardwareWriteProtection(); }
  ResultCode SwitchSwWp(const uint8_t (&id)[3], bool on) { return c_._SwitchFlashSoftwareWriteProtection(id, on); }
  ResultCode EraseSector(uint8_t bank, uint8_t sector) { return c_._EraseFlashSector(bank, sector); }
  ResultCode EraseBlock(uint8_t bank) { return c_._EraseFlashBlock(bank); }
  ResultCode ReadFlash(uint32_t address, uint8_t* buffer, uint16_t length) {
    return c_._ReadFlashData(address, buffer, length);
  }
  ResultCode WriteData(uint32_t address, const std::vector<uint8_t>& data) {
    return c_._WriteDataToFlash(address, data.data(), static_cast<uint32_t>(data.size()));
  }
  ResultCode ReadCrc(uint32_t start, uint32_t end, uint8_t& crc) { return c_._ReadHwCrc(start, end, crc); }
  ResultCode ResetMcu() { return c_._ResetMcu(); }
  ResultCode GetSlaveAddress(uint8_t& slave) { return c_._GetSlaveAddress(slave); }
  ResultCode ChangeToDebugMode() { return c_._ChangeToDebugMode(); }
  ResultCode ChangeToDdcciMode() { return c_._ChangeToDdcciMode(); }
  ResultCode BeforeIsp() { return c_._NewDifferBank_BeforeIsp(); }
  ResultCode AfterIspV2() { return c_._NewDifferBankAfterIsp_V2(); }
  ResultCode WaitFwSignFinish() { return c_._WaitFwSignFinish(); }
  ResultCode GetStartBank() { return c_._GetStartBank(); }
  ResultCode GetUserFlagAddress() { return c_._GetUserFlagAddress(); }
  ResultCode EnableIspChannel() { return c_._EnableIspChannel(); }
  ResultCode GetVcp(uint8_t code, std::array<uint8_t, 4>& value) { return c_.__GetDDCCI_VCPFeature(code, value); }
  uint8_t startBank() const { return c_.startBank_; }
  uint32_t userFlagAddress() const { return c_.userFlagAddress_; }
  uint8_t debugSlave() const { return c_.debugSlave_; }
  const ScalerFwLayout& layout() const { return c_.layout_; }
  const ScalerCodeSignInfo& codeSign() const { return c_.codeSign_; }
  uint16_t variant() const { return c_.newDifferBankType_; }

 private:
  RealtekScalerCtrl& c_;
};

}  // namespace zqi

namespace rtktest {

using Bytes = std::vector<uint8_t>;

// One bus transaction as a table row: address, read or write, bytes (written, or read back).
struct Wire {
  uint8_t address;
  bool read;
  Bytes data;
  bool operator==(const Wire& o) const { return address == o.address && read == o.read && data == o.data; }
};
std::ostream& operator<<(std::ostream& os, const Wire& w);
inline Wire W(uint8_t reg, uint8_t value) { return {0x94, false, {reg, value}}; }
// A register read at 0x94 as the bus carries it: the register byte, then the answer; an empty
// answer in an expected table stands for any one byte.
inline Wire Rr(uint8_t reg) { return {0x94, false, {reg}}; }
inline Wire Ra(Bytes answer = {}) { return {0x94, true, std::move(answer)}; }

// A table of expected transactions, built in order.
class Wires {
 public:
  Wires& Write(uint8_t reg, uint8_t value) { return Add(W(reg, value)); }
  Wires& Read(uint8_t reg, Bytes answer = {}) {
    Add(Rr(reg));
    return Add(Ra(std::move(answer)));
  }
  // Writes 0x64-0x66 (or 0x72-0x74) with an address.
  Wires& Address(uint8_t first, uint32_t address) {
    for (int i = 0; i < 3; ++i) Write(static_cast<uint8_t>(first + i), static_cast<uint8_t>(address >> (16 - 8 * i)));
    return *this;
  }
  Wires& Add(Wire w) {
    list.push_back(std::move(w));
    return *this;
  }
  Wires& Add(const Wires& more) {
    list.insert(list.end(), more.list.begin(), more.list.end());
    return *this;
  }
  std::vector<Wire> list;
};

// The bus with each run of polls of one register (a register read repeated) kept once, so a
// table does not depend on how long the flash was busy.
std::vector<Wire> Collapsed(const std::vector<Wire>& bus);
// Expected against actual; an empty read in `expected` matches any answer of one byte.
::testing::AssertionResult SameWires(const std::vector<Wire>& expected, const std::vector<Wire>& actual);

// The dock's hub as discovery would see it.
struct DockOptions {
  bool codesignHub = false;
  std::string project;  // the model text is its first part
};

// Settings that release the default scaler's /WP (its GPIO register 0x0D42, bit 2).
inline constexpr const char* kWpRelease = "HwWpGpio=0D42\nHwWpGpioReserved=FB\nHwWpGpioValue=04\n";

// One dock: its hub chip's model and the scaler behind it.
struct Dock {
  sim::HubVendor* hub = nullptr;
  std::shared_ptr<sim::RealtekScaler> scaler;
  std::shared_ptr<zqi::IspDeviceInfo> device;
};

class ScalerTest : public ::testing::Test {
 public:
  // Writes "ZQHub.ini" with `scaler` as its [Scaler] section and `extra` after it, places the
  // library in the test's folder and builds the dock with its scaler on root port 1.
  void Build(const std::string& scaler, sim::RealtekScalerConfig config = {}, const DockOptions& dock = {},
             const std::string& extra = "");
  // Another dock with its own scaler on root port `port` of the same machine.
  Dock AddDock(uint8_t port, sim::RealtekScalerConfig config = {}, const DockOptions& dock = {});
  // The bus since the last Clear, as the scaler's three faces saw it.
  std::vector<Wire> Bus() const;
  void Clear();
  uint64_t NowMs() const;
  // The relay requests the host sent (0xAA and 0xAB) since the log began.
  size_t RelayRequests() const;
  Bytes Flash(uint32_t address, size_t size) const;

  testsupport::TempDir dir_;
  sim::HubVendor* hub_ = nullptr;
  std::shared_ptr<sim::RealtekScaler> scaler_;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
};

// A pattern no two 4 KiB chunks share, with some all-0xFF pages.
Bytes Pattern(size_t size, uint8_t seed);
// The same without erased pages: every page of it is sent.
Bytes Dense(size_t size, uint8_t seed);
// A code-signed image: the code, then the 64 KiB key area with both blocks.
Bytes KeyedImage(const Bytes& code, const Bytes& block1, const Bytes& block2);

}  // namespace rtktest

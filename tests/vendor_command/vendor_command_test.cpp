// The hub's vendor requests as the simulated hub chip receives them, and the waits and polls
// of the request set on the virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/hub_vendor_command.h"
#include "device/isp_device_info.h"
#include "device/zq_hub_driver.h"
#include "device_fixtures.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace {

using sim::usb::Bytes;
using Wire = sim::usb::Setup;  // a setup packet as the chip received it
using zqi::HubVendorCommand;
using zqi::ResultCode;

Bytes Pattern(size_t n, uint8_t start) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

// A plain hub chip, or one that enforces code signing (vendor string byte 10) and whose flash
// is shared with a downstream device (vendor byte 2).
sim::usb::HubStrings Strings(const std::string& chip, bool codesign, bool sharedFlash = false) {
  sim::usb::HubStringsBuilder b(chip, 60);
  b.FormatLevel('4').VendorFormat("10").Firmware("1.02.03", "FW-BUILD-0042", "ZQ-RELEASE-A");
  if (codesign) b.Vendor(10, '1');
  if (sharedFlash) b.Vendor(2, '1');
  return b.Build();
}

uint64_t Now() { return sim::Machine::Get().clock().NowMs(); }

class VendorCommandTest : public ::testing::Test {
 protected:
  // Failed requests are not retried, so that every wrapper call is one transfer on the bus.
  void SetUp() override {
    dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n");
    devicetest::FreshMachine();
    testsupport::PlaceModulesIn(dir_.path());
    cmd_ = std::make_unique<HubVendorCommand>();
  }

  // A new machine; the transport forgets the handles of the old one.
  void Restart() {
    zqi::ZqHubDriver::GetInstance().TearDown();
    devicetest::FreshMachine();
    testsupport::PlaceModulesIn(dir_.path());
  }

  // A hub chip with its vendor-request model on root port `port`, and its device record.
  std::shared_ptr<zqi::IspDeviceInfo> AddHub(const sim::usb::HubStrings& strings, sim::HubVendorConfig config = {},
                                             uint8_t port = 1) {
    auto& tree = sim::usb::Tree::Get();
    sim::usb::ZqHubOptions options;
    options.name = "hub" + std::to_string(port);
    options.strings = strings;
    options.pid3 = 0;
    chip_ = &sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), port}, options);
    vendor_ = &sim::AttachHubVendor(*chip_, std::move(config));
    return std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(chip_->usb2()));
  }

  void Bind(bool codesign, sim::HubVendorConfig config = {}, const std::string& chip = "4723") {
    config.codesign = codesign;
    device_ = AddHub(Strings(chip, codesign, config.sharedFlash), std::move(config));
    ASSERT_EQ(cmd_->SetDevice(device_), zqi::ZQ_NO_ERR);
    Log().Clear();
  }

  static sim::usb::RequestLog& Log() { return sim::usb::Tree::Get().log(); }
  std::vector<sim::usb::TransferRecord> Transfers() const {
    std::vector<sim::usb::TransferRecord> mine;
    for (const auto& t : Log().transfers)
      if (t.chip == chip_->name()) mine.push_back(t);
    return mine;
  }
  size_t Count(uint8_t bRequest) const { return Log().With(bRequest).size(); }

  testsupport::TempDir dir_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  std::unique_ptr<HubVendorCommand> cmd_;  // made once the settings file is in place
};

// One wrapper call and the single request it must put on the wire.
struct WireCase {
  using Call = std::function<ResultCode(HubVendorCommand&, uint8_t* in)>;
  WireCase(const char* name, Call call, Wire setup, Bytes out = {}, uint64_t ms = 0, bool replyToCaller = true)
      : name(name), call(std::move(call)), setup(setup), out(std::move(out)), ms(ms), replyToCaller(replyToCaller) {}
  const char* name;
  Call call;
  Wire setup;
  Bytes out;           // OUT data
  uint64_t ms = 0;     // virtual time the call spends
  bool replyToCaller;  // IN: the reply lands in the caller's buffer (else the wrapper judges it)
};

const Bytes kOut7 = Pattern(7, 0x10);
const Bytes kOut32 = Pattern(32, 0x80);
const Bytes kOut64 = Pattern(64, 0x20);
const Bytes kDdc = {0x6E, 0x51, 0x84, 0x03, 0x10, 0x00, 0x32, 0x9A, 0x00, 0x00};

std::vector<WireCase> PlainHubCases() {
  using C = HubVendorCommand;
  return {
      {"ReadHubRegister",
       [](C& c, uint8_t* in) { return c.ReadHubRegister(0x0700, in[0]); },
       {0xC0, 0x72, 4, 0x0700, 1}},
      {"ReadHubRegister low 16 bits",
       [](C& c, uint8_t* in) { return c.ReadHubRegister(0x12345678, in[0]); },
       {0xC0, 0x72, 4, 0x5678, 1}},
      {"WriteHubRegister",
       [](C& c, uint8_t*) { return c.WriteHubRegister(0x0701, 0x5A); },
       {0x40, 0x73, 4, 0x0701, 1},
       {0x5A}},
      {"ReadRelayPort", [](C& c, uint8_t* in) { return c.ReadRelayPort(0x0102, in, 5); }, {0xC0, 0x7A, 0x0102, 0, 5}},
      {"WriteRelayPort",
       [](C& c, uint8_t*) { return c.WriteRelayPort(3, kOut7.data(), 7); },
       {0x40, 0x7B, 3, 0, 7},
       kOut7},
      {"WriteDdcci", [](C& c, uint8_t*) { return c.WriteDdcci(kDdc.data()); }, {0x40, 0x7C, 0, 0, 10}, kDdc},
      {"ReadDdcci", [](C& c, uint8_t* in) { return c.ReadDdcci(in); }, {0xC0, 0x7F, 1, 0, 32}},
      {"SendModeCommand", [](C& c, uint8_t*) { return c.SendModeCommand(0x0201); }, {0x40, 0x81, 0x0201, 0, 0}},
      {"ExitIspMode", [](C& c, uint8_t*) { return c.ExitIspMode(); }, {0x40, 0x81, 0, 0, 0}},
      {"ReadIspCommand",
       [](C& c, uint8_t* in) { return c.ReadIspCommand(0x0502, 0, in, 1); },
       {0xC0, 0x82, 0x0502, 0, 1}},
      {"WriteIspCommand",
       [](C& c, uint8_t*) { return c.WriteIspCommand(0x2001, 0x0123, nullptr, 0); },
       {0x40, 0x83, 0x2001, 0x0123, 0}},
      {"_LockGpioSpiFlash", [](C& c, uint8_t*) { return c._LockGpioSpiFlash(); }, {0x40, 0x90, 0, 0, 0}},
      {"ReadCodesignStatus",
       [](C& c, uint8_t* in) { return c.ReadCodesignStatus(in[0]); },
       {0xC0, 0xA4, 2, 0, 1},
       {},
       150},
      {"ReadCodesignCommand",
       [](C& c, uint8_t* in) { return c.ReadCodesignCommand(0x107, 1, in[0]); },
       {0xC0, 0xA4, 0x107, 1, 1},
       {},
       100},
      {"WriteCodesignCommand",
       [](C& c, uint8_t*) { return c.WriteCodesignCommand(3, 0x20, kOut32.data(), 32); },
       {0x40, 0xA4, 3, 0x20, 32},
       kOut32,
       150},
      {"ReadI2c", [](C& c, uint8_t* in) { return c.ReadI2c(10, 0, in, 4); }, {0xC0, 0xA9, 0x000A, 0, 4}},
      {"WriteI2c",
       [](C& c, uint8_t*) { return c.WriteI2c(0x30, 0x12, 0x55, kOut7.data(), 3); },
       {0x40, 0xA9, 0x1230, 0x55, 3},
       Bytes(kOut7.begin(), kOut7.begin() + 3)},
      {"ReadHashCommand",
       [](C& c, uint8_t* in) { return c.ReadHashCommand(11, in[0]); },
       {0xC0, 0xAC, 11, 0, 1},
       {},
       100},
      {"WriteHashCommand",
       [](C& c, uint8_t*) { return c.WriteHashCommand(0x40B, 3, nullptr, 0); },
       {0x40, 0xAC, 0x40B, 3, 0},
       {},
       100},
      {"I2cBridgeRead", [](C& c, uint8_t* in) { return c.I2cBridgeRead(0x6E, in, 8); }, {0xC0, 0xB4, 0x6E, 0, 8}},
      {"I2cBridgeWrite",
       [](C& c, uint8_t*) { return c.I2cBridgeWrite(0x6E, kOut7.data(), 4); },
       {0x40, 0xB5, 0x6E, 0, 4},
       Bytes(kOut7.begin(), kOut7.begin() + 4)},
      {"I2cPingStatus",
       [](C& c, uint8_t* in) { return c.I2cPingStatus(0x50, 0x81, 7, in[0]); },
       {0xC0, 0xB6, 0x8150, 7, 1}},
      {"ReadBridgedI2c",
       [](C& c, uint8_t* in) { return c.ReadBridgedI2c(0x2C, 0x30, in, 2); },
       {0xC0, 0xC6, 0x302C, 0, 2}},
      {"WriteBridgedI2c",
       [](C& c, uint8_t*) { return c.WriteBridgedI2c(0x2C, 0x31, kOut7.data(), 2); },
       {0x40, 0xC6, 0x312C, 0, 2},
       Bytes(kOut7.begin(), kOut7.begin() + 2)},
      {"ReadI2cReg16",
       [](C& c, uint8_t* in) { return c.ReadI2cReg16(0x40, 0x1234, in, 2); },
       {0xC0, 0xC7, 0x40, 0x3412, 2}},
      {"WriteI2cReg16",
       [](C& c, uint8_t*) { return c.WriteI2cReg16(0x40, 0x1234, kOut7.data(), 2); },
       {0x40, 0xC7, 0x40, 0x3412, 2},
       Bytes(kOut7.begin(), kOut7.begin() + 2)},
      {"JW_TRVX_GetSlaveHubInfo",
       [](C& c, uint8_t* in) { return c.JW_TRVX_GetSlaveHubInfo(in); },
       {0xC0, 0xD4, 0, 0, 13}},
      {"WriteFlashUnprotected",
       [](C& c, uint8_t*) { return c.WriteFlashUnprotected(0x98); },
       {0x40, 0x83, 0x9806, 0, 0}},
      {"WriteFlashStatusRegister", [](C& c, uint8_t*) { return c.WriteFlashStatusRegister(); }, {0x40, 0x83, 2, 0, 0}},
      {"WriteFlashAaiParameter",
       [](C& c, uint8_t*) { return c.WriteFlashAaiParameter(kOut7.data()); },
       {0x40, 0x83, 7, 0, 2},
       Bytes(kOut7.begin(), kOut7.begin() + 2)},
      {"ReadFlashId opcode alone",
       [](C& c, uint8_t* in) { return c.ReadFlashId(0x9F, 0, in, 3); },
       {0xC0, 0x82, 0x9F02, 0, 3}},
      {"ReadFlashId with address",
       [](C& c, uint8_t* in) { return c.ReadFlashId(0xAB, 2, in, 2); },
       {0xC0, 0x82, 0xAB01, 0, 2}},
      {"CheckISP", [](C& c, uint8_t*) { return c.CheckISP(); }, {0xC0, 0x82, 9, 0, 1}, {}, 0, false},
      {"SetTiFunctionalControl",
       [](C& c, uint8_t*) { return c.SetTiFunctionalControl(1); },
       {0xC0, 0xC5, 0x0100, 0, 1},
       {},
       100,
       false},
      {"BridgeI2cSlaveZqHub",
       [](C& c, uint8_t*) { return c.BridgeI2cSlaveZqHub(); },
       {0xC0, 0x82, 8, 0, 10},
       {},
       0,
       false},
      {"EnableSHA256Engine", [](C& c, uint8_t*) { return c.EnableSHA256Engine(); }, {0x40, 0xAC, 0, 0, 0}, {}, 100},
      {"SendFwBinary",
       [](C& c, uint8_t*) { return c.SendFwBinary(0x0FC0, kOut64.data(), 64); },
       {0x40, 0x83, 0x400, 0x0FC0, 64},
       kOut64},
      {"SendHashDataLength",
       [](C& c, uint8_t*) { return c.SendHashDataLength(3); },
       {0x40, 0xAC, 0x40B, 3, 0},
       {},
       100},
      {"SendHashDigest",
       [](C& c, uint8_t*) { return c.SendHashDigest(kOut32.data()); },
       {0x40, 0xAC, 11, 0, 32},
       kOut32,
       100},
      {"GetHashDigestVerification",
       [](C& c, uint8_t* in) { return c.GetHashDigestVerification(in[0]); },
       {0xC0, 0xAC, 11, 0, 1},
       {},
       100},
      {"ToggleFwSendPKey",
       [](C& c, uint8_t*) { return c.ToggleFwSendPKey(0x01FF); },
       {0x40, 0xAC, 0x20C, 0x01FF, 0},
       {},
       100},
      {"GetVerification", [](C& c, uint8_t* in) { return c.GetVerification(in[0]); }, {0xC0, 0xAC, 12, 0, 1}, {}, 100},
      {"ToggleFwSendPKeyToScaler",
       [](C& c, uint8_t*) { return c.ToggleFwSendPKeyToScaler(); },
       {0x40, 0xA4, 0x103, 0, 0},
       {},
       150},
      {"SendHashDigestToScaler",
       [](C& c, uint8_t*) { return c.SendHashDigestToScaler(kOut32.data()); },
       {0x40, 0xA4, 1, 0, 32},
       kOut32,
       150},
      {"SendVendorRequest",
       [](C& c, uint8_t* in) { return c.SendVendorRequest(0xC0, 0xD8, 0x1234, 0x5678, in, 10); },
       {0xC0, 0xD8, 0x1234, 0x5678, 10}},
  };
}

void ExpectOnWire(const std::vector<sim::usb::TransferRecord>& sent, const WireCase& c, const uint8_t* in,
                  ResultCode rc) {
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup, c.setup);
  // The transport's result comes back unchanged: a stalled request is the transport's failure,
  // a request the chip took is success (unless the wrapper judges the reply).
  if (sent[0].error != 0) {
    EXPECT_EQ(rc, zqi::ISP_ERR_SEND_COMMAND);
  } else if (c.replyToCaller) {
    EXPECT_EQ(rc, zqi::ZQ_NO_ERR);
  }
  if (!c.setup.In()) {
    EXPECT_EQ(sent[0].data, c.out);
  } else if (rc == zqi::ZQ_NO_ERR && c.replyToCaller) {
    // What the chip answered is what the caller got.
    EXPECT_EQ(Bytes(in, in + sent[0].data.size()), sent[0].data);
  }
}

TEST_F(VendorCommandTest, EveryWrapperSendsItsRequest) {
  Bind(false);
  for (const WireCase& c : PlainHubCases()) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    uint8_t in[64] = {};
    const uint64_t before = Now();
    const ResultCode rc = c.call(*cmd_, in);
    EXPECT_EQ(Now() - before, c.ms);
    ExpectOnWire(Transfers(), c, in, rc);
  }
}

// A request the hub refuses fails every wrapper with the transport's own code.
TEST_F(VendorCommandTest, EveryWrapperReturnsTheTransportsFailure) {
  Bind(false);
  sim::usb::Fault stall;
  stall.action = sim::usb::Fault::Action::Stall;
  stall.times = 0;
  sim::usb::Tree::Get().InjectFault(stall);
  for (const WireCase& c : PlainHubCases()) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    uint8_t in[64] = {};
    EXPECT_EQ(c.call(*cmd_, in), zqi::ISP_ERR_SEND_COMMAND);
    const auto sent = Transfers();
    ASSERT_EQ(sent.size(), 1u) << "nothing is retried at this level";
    EXPECT_EQ(sent[0].fault, "stall");
  }
}

TEST_F(VendorCommandTest, CodesignHubMovesTheIspRequests) {
  Bind(true);
  uint8_t in[4] = {};
  const std::vector<WireCase> cases = {
      {"SendModeCommand", [](HubVendorCommand& c, uint8_t*) { return c.SendModeCommand(0); }, {0x40, 0xA1, 0, 0, 0}},
      {"ReadIspCommand",
       [](HubVendorCommand& c, uint8_t* p) { return c.ReadIspCommand(0x0502, 0, p, 1); },
       {0xC0, 0xA2, 0x0502, 0, 1}},
      {"WriteIspCommand",
       [](HubVendorCommand& c, uint8_t*) { return c.WriteIspCommand(0x9806, 0, nullptr, 0); },
       {0x40, 0xA3, 0x9806, 0, 0}},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    const ResultCode rc = c.call(*cmd_, in);
    EXPECT_EQ(rc, zqi::ZQ_NO_ERR);
    ExpectOnWire(Transfers(), c, in, rc);
  }
}

TEST_F(VendorCommandTest, EnterIspModeSendsTheModeThenPollsTheFlashStatus) {
  // A plain hub; one whose vendor string enforces code signing; a ZQ4796 whose bonding (48) does.
  for (int variant : {0, 1, 2}) {
    const bool codesign = variant != 0;
    SCOPED_TRACE(variant == 0 ? "plain hub" : variant == 1 ? "code-sign hub" : "code-sign bonding");
    Restart();
    if (variant == 2) {
      sim::HubVendorConfig config;
      config.codesign = true;
      sim::usb::HubStringsBuilder b("4796", 60);
      b.FormatLevel('4').VendorFormat("10").Bonding(48);
      device_ = AddHub(b.Build(), config);
      ASSERT_FALSE(device_->chip->codesignSupport);
      ASSERT_EQ(cmd_->SetDevice(device_), zqi::ZQ_NO_ERR);
      Log().Clear();
    } else {
      Bind(codesign);
    }
    ASSERT_EQ(cmd_->EnterIspMode(2), zqi::ZQ_NO_ERR);
    const auto sent = Transfers();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].setup, (Wire{0x40, static_cast<uint8_t>(codesign ? 0xA1 : 0x81), 0x0201, 0, 0}));
    EXPECT_EQ(sent[1].setup, (Wire{0xC0, static_cast<uint8_t>(codesign ? 0xA2 : 0x82), 0x0502, 0, 1}));
    EXPECT_TRUE(vendor_->inIsp());
    EXPECT_EQ(vendor_->ispInterfaceMode(), 2);
  }
}

// Requests that carry their data in pieces, each piece with its offset as wIndex.
TEST_F(VendorCommandTest, KeysAndSignaturesGoInPieces) {
  Bind(false);
  // Engines that take every piece, whatever the state.
  for (uint8_t request : {0xA4, 0xAC}) {
    chip_->requests().OnVendor(request, [](const sim::usb::Request&) { return sim::usb::Reply::Ack(); });
  }
  struct Case {
    const char* name;
    std::function<ResultCode(HubVendorCommand&, const uint8_t*, uint32_t)> call;
    uint8_t bRequest;
    uint16_t wValue;
    uint32_t piece;
    uint32_t total;
    uint64_t waitMs;
  };
  const std::vector<Case> cases = {
      {"SendPKey", [](HubVendorCommand& c, const uint8_t* d, uint32_t n) { return c.SendPKey(d, n); }, 0xAC, 12, 64,
       100, 100},
      {"SendSignature", [](HubVendorCommand& c, const uint8_t* d, uint32_t n) { return c.SendSignature(d, n); }, 0xAC,
       0x10C, 64, 64, 100},
      {"SendPKeyToScaler", [](HubVendorCommand& c, const uint8_t* d, uint32_t n) { return c.SendPKeyToScaler(d, n); },
       0xA4, 3, 32, 530, 150},
      {"SendSignatureToScaler",
       [](HubVendorCommand& c, const uint8_t* d, uint32_t n) { return c.SendSignatureToScaler(d, n); }, 0xA4, 0, 32,
       256, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    const Bytes data = Pattern(c.total, 0x31);
    const uint64_t before = Now();
    EXPECT_EQ(c.call(*cmd_, data.data(), c.total), zqi::ZQ_NO_ERR);
    const auto sent = Transfers();
    const size_t pieces = (c.total + c.piece - 1) / c.piece;
    ASSERT_EQ(sent.size(), pieces);
    EXPECT_EQ(Now() - before, pieces * c.waitMs);
    Bytes joined;
    for (size_t i = 0; i < pieces; ++i) {
      const uint32_t offset = static_cast<uint32_t>(i * c.piece);
      const uint16_t size = static_cast<uint16_t>(std::min(c.piece, c.total - offset));
      EXPECT_EQ(sent[i].setup, (Wire{0x40, c.bRequest, c.wValue, static_cast<uint16_t>(offset), size}));
      joined.insert(joined.end(), sent[i].data.begin(), sent[i].data.end());
    }
    EXPECT_EQ(joined, data);
  }
}

TEST_F(VendorCommandTest, FlashStatusPollEndsWhenTheEraseIsDone) {
  Bind(false);
  vendor_->flash().times().sectorErase = 100;
  ASSERT_EQ(cmd_->EnterIspMode(0), zqi::ZQ_NO_ERR);
  ASSERT_EQ(cmd_->WriteIspCommand(0x2001, 0x100, nullptr, 0), zqi::ZQ_NO_ERR);  // sector at 0
  ASSERT_TRUE(vendor_->flash().Busy(Now()));
  Log().Clear();
  const uint64_t before = Now();
  EXPECT_EQ(cmd_->WaitFlashRegisterStatus(500), zqi::ZQ_NO_ERR);
  // Busy at 0, 30, 60 and 90 ms; done at 120.
  EXPECT_EQ(Now() - before, 120u);
  EXPECT_EQ(Log().With(0x82).size(), 5u);
}

TEST_F(VendorCommandTest, FlashStatusPollTimesOut) {
  Bind(false);
  vendor_->flash().times().chipErase = 60000;
  ASSERT_EQ(cmd_->EnterIspMode(0), zqi::ZQ_NO_ERR);
  ASSERT_EQ(cmd_->WriteIspCommand(0xC701, 0, nullptr, 0), zqi::ZQ_NO_ERR);
  Log().Clear();
  const uint64_t before = Now();
  EXPECT_EQ(cmd_->WaitFlashRegisterStatus(500), zqi::ZQ_ERR_TIMEOUT);
  EXPECT_EQ(Log().With(0x82).size(), 17u);  // 0, 30, ... 480 ms
  EXPECT_EQ(Now() - before, 480u);
  Log().Clear();
  EXPECT_EQ(cmd_->WaitFlashRegisterStatus(0), zqi::ZQ_ERR_TIMEOUT);
  EXPECT_TRUE(Log().transfers.empty());
  // Entering ISP mode while the flash stays busy fails with the poll.
  EXPECT_EQ(cmd_->EnterIspMode(0), zqi::ZQ_ERR_TIMEOUT);
}

// A plain-text RSA key as the code-sign engine takes it: "N = ", 512 hex digits, "E = ", 6.
Bytes PlainTextKey() {
  std::string text = "N = " + std::string(512, 'C') + "\r\n" + "E = 010001\r\n";
  return Bytes(text.begin(), text.end());
}

TEST_F(VendorCommandTest, ScalerSignatureCheckPollsTheStatus) {
  struct Case {
    const char* name;
    bool genuine;
    int busyReads;
    ResultCode expected;
    size_t reads;
  };
  for (const Case& c :
       {Case{"passes", true, 2, zqi::ZQ_NO_ERR, 3}, Case{"fails", false, 0, zqi::CS_ERR_EXAMINE_FAILED, 1},
        Case{"times out", true, 1000, zqi::ZQ_ERR_TIMEOUT, 600}}) {
    SCOPED_TRACE(c.name);
    Restart();
    sim::HubVendorConfig config;
    config.examineBusyReads = c.busyReads;
    const bool genuine = c.genuine;
    config.scalerCheck = [genuine](auto, auto, auto) { return genuine; };
    Bind(true, config);
    const Bytes key = PlainTextKey();
    const Bytes signature = Pattern(256, 1), digest = Pattern(32, 7);
    ASSERT_EQ(cmd_->SendPKeyToScaler(key.data(), static_cast<uint32_t>(key.size())), zqi::ZQ_NO_ERR);
    ASSERT_EQ(cmd_->SendSignatureToScaler(signature.data(), 256), zqi::ZQ_NO_ERR);
    ASSERT_EQ(cmd_->SendHashDigestToScaler(digest.data()), zqi::ZQ_NO_ERR);
    Log().Clear();
    const uint64_t before = Now();
    EXPECT_EQ(cmd_->WaitSignatureCheckResult(), c.expected);
    EXPECT_EQ(Log().With(0xA4).size(), c.reads);
    EXPECT_EQ(Now() - before, c.reads * 150);
  }
}

TEST_F(VendorCommandTest, WrittenFirmwareCheckPollsTheStatus) {
  struct Case {
    const char* name;
    int busyReads;
    uint8_t result;
    uint32_t level;
    ResultCode expected;
    uint64_t ms;
  };
  const ResultCode kFail = zqi::HID_ERR_CODESIGN_EXAMINE_FAIL;
  // Each read waits 100 ms first; a busy answer adds 900.
  for (const Case& c : {Case{"level 1 passes", 2, 0x07, 1, zqi::ZQ_NO_ERR, 2 * 1000 + 200},
                        Case{"level 1 needs three bits", 0, 0x03, 1, kFail, 200},
                        Case{"level 0 needs two bits", 0, 0x03, 0, zqi::ZQ_NO_ERR, 200},
                        Case{"an unanswered read is no pass", 0, 0xFF, 1, kFail, 200},
                        Case{"times out", 100, 0x07, 1, zqi::ZQ_ERR_TIMEOUT, 60 * 1000}}) {
    SCOPED_TRACE(c.name);
    Restart();
    sim::HubVendorConfig config;
    config.examineBusyReads = c.busyReads;
    config.xdataResult = c.result;
    Bind(true, config);
    const uint64_t before = Now();
    EXPECT_EQ(cmd_->WaitXDataSignatureCheckResult(c.level), c.expected);
    EXPECT_EQ(Now() - before, c.ms);
    const auto sent = Transfers();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().setup, (Wire{0xC0, 0xA4, 0x107, 0, 1}));
    if (c.expected != zqi::ZQ_ERR_TIMEOUT) {
      EXPECT_EQ(sent.back().setup, (Wire{0xC0, 0xA4, 7, static_cast<uint16_t>(c.level), 1}));
    }
  }
}

TEST_F(VendorCommandTest, RequestLevelChecksOfTheReplies) {
  sim::HubVendorConfig config;
  config.slaveHubBridge = true;
  Bind(false, config);
  EXPECT_EQ(cmd_->BridgeI2cSlaveZqHub(), zqi::ZQ_NO_ERR);
  // A program that the hub refused while the flash was busy fails the ISP check until ISP mode
  // starts afresh.
  ASSERT_EQ(cmd_->EnterIspMode(0), zqi::ZQ_NO_ERR);
  EXPECT_EQ(cmd_->CheckISP(), zqi::ZQ_NO_ERR);
  const uint8_t byte = 0x12;
  ASSERT_EQ(cmd_->WriteIspCommand(0x2001, 0x100, nullptr, 0), zqi::ZQ_NO_ERR);
  EXPECT_NE(cmd_->WriteIspCommand(0x0004, 0x0000, &byte, 1), zqi::ZQ_NO_ERR);
  EXPECT_EQ(cmd_->CheckISP(), zqi::ISP_ERR_VERIFY_FLASH);
  ASSERT_EQ(cmd_->EnterIspMode(0), zqi::ZQ_NO_ERR);
  EXPECT_EQ(cmd_->CheckISP(), zqi::ZQ_NO_ERR);

  uint64_t before = Now();
  EXPECT_EQ(cmd_->SetTiFunctionalControl(1), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Now() - before, 100u);
  EXPECT_TRUE(vendor_->tiFunctionalControl());
  EXPECT_EQ(cmd_->SetTiFunctionalControl(0), zqi::ZQ_NO_ERR);
  EXPECT_FALSE(vendor_->tiFunctionalControl());

  // A hub without the bridge, and one whose functional-control reply does not follow.
  Restart();
  Bind(false);
  EXPECT_EQ(cmd_->BridgeI2cSlaveZqHub(), zqi::I2C_ERR_NOT_SUPPORT);
  chip_->requests().OnVendor(0xC5, [](const sim::usb::Request&) { return sim::usb::Reply::Ack({1}); });
  before = Now();
  EXPECT_EQ(cmd_->SetTiFunctionalControl(1), zqi::I2C_ERR_NOT_SUPPORT);
  EXPECT_EQ(Now(), before);
}

TEST_F(VendorCommandTest, SharedFlashIsLockedOnlyWhenTheDownstreamDeviceHoldsIt) {
  sim::HubVendorConfig config;
  config.sharedFlash = true;
  Bind(false, config);
  ASSERT_TRUE(device_->chip->sharedFlash);
  ASSERT_EQ(vendor_->lockState(), 1);
  EXPECT_EQ(cmd_->LockGpioSpiFlash(), zqi::ZQ_NO_ERR);
  auto sent = Transfers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].setup, (Wire{0xC0, 0x90, 0, 0, 1}));
  EXPECT_EQ(sent[1].setup, (Wire{0x40, 0x90, 0, 0, 0}));
  EXPECT_EQ(vendor_->lockState(), 0);

  Log().Clear();
  EXPECT_EQ(cmd_->LockGpioSpiFlash(), zqi::ZQ_NO_ERR);  // held already: the state read only
  EXPECT_EQ(Transfers().size(), 1u);

  Restart();
  Bind(false);
  EXPECT_EQ(cmd_->LockGpioSpiFlash(), zqi::ZQ_NO_ERR);
  EXPECT_TRUE(Transfers().empty());
}

TEST_F(VendorCommandTest, MaskCodeSwitchOpensTheGateOnZq4710Only) {
  sim::HubVendorConfig config;
  config.maskCodeGate = std::make_pair(uint16_t{0x06FF}, uint8_t{1});
  Bind(false, config, "4710");
  ASSERT_EQ(device_->chip->chipId, zqi::CHIP_ZQ4710);
  EXPECT_EQ(cmd_->SwitchToMaskCode(), zqi::ZQ_NO_ERR);
  auto sent = Transfers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].setup, (Wire{0x40, 0x73, 4, 0x06FF, 1}));
  EXPECT_EQ(sent[0].data, Bytes{1});
  EXPECT_EQ(sent[1].setup, (Wire{0x40, 0x81, 2, 0, 0}));
  EXPECT_EQ(vendor_->restarts(), 1);

  Restart();
  Bind(false, {}, "4723");
  EXPECT_EQ(cmd_->SwitchToMaskCode(), zqi::ZQ_NO_ERR);
  sent = Transfers();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup, (Wire{0x40, 0x81, 2, 0, 0}));
}

TEST_F(VendorCommandTest, AutoHotPlugRestartsTheHub) {
  Bind(false);
  EXPECT_EQ(cmd_->AutoHotPlug(), zqi::ZQ_NO_ERR);
  const auto sent = Transfers();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup, (Wire{0x40, 0x81, 3, 0, 0}));
  EXPECT_EQ(vendor_->restarts(), 1);
}

// --- the authenticity exchange of code-sign hubs ---

TEST_F(VendorCommandTest, GenuineCodesignHubPassesTheExchange) {
  Bind(true);
  ASSERT_TRUE(cmd_->IsCodesignHub());
  EXPECT_EQ(cmd_->VerifyCodesignMechanism(), zqi::ZQ_NO_ERR);

  const auto sent = Transfers();
  ASSERT_EQ(sent.size(), 2u);
  const Wire& first = sent[0].setup;
  const Wire& second = sent[1].setup;
  EXPECT_EQ(first.bmRequestType, 0xC0);
  EXPECT_EQ(first.bRequest, 0x71);
  EXPECT_EQ(first.wLength, 1);
  EXPECT_EQ(first.wIndex & 0x8000, 0);
  ASSERT_EQ(sent[0].data.size(), 1u);
  ASSERT_EQ(sent[1].data, Bytes{1});
  // The response is the check over the challenge, the hub's nonce and its firmware string.
  Bytes message = {static_cast<uint8_t>(first.wValue), static_cast<uint8_t>(first.wValue >> 8),
                   static_cast<uint8_t>(first.wIndex), static_cast<uint8_t>(first.wIndex >> 8), sent[0].data[0]};
  const Bytes& firmware = chip_->strings().firmware;
  for (size_t i = 0; i < 16; ++i) message.push_back(i < firmware.size() ? firmware[i] : 0);
  EXPECT_EQ(second.bRequest, 0x71);
  EXPECT_EQ(second.wValue, sim::HubCrc16(message));
  EXPECT_EQ(second.wIndex, 0x8000 | (first.wValue & 0x7FFF));
}

TEST_F(VendorCommandTest, CodesignHubThatIsNotGenuineFails) {
  sim::HubVendorConfig config;
  config.fakeAuthenticity = true;
  Bind(true, config);
  EXPECT_EQ(cmd_->VerifyCodesignMechanism(), zqi::CS_ERR_AUTHORIZATION_FAILED);
  EXPECT_EQ(Count(0x71), 2u);
}

TEST_F(VendorCommandTest, ExchangeCoversTheFirmwareString) {
  Bind(true);
  // The hub now reports another firmware than the one the record was read from.
  sim::usb::HubStrings changed = chip_->strings();
  changed.firmware[3] ^= 1;
  chip_->SetStrings(changed);
  EXPECT_EQ(cmd_->VerifyCodesignMechanism(), zqi::CS_ERR_AUTHORIZATION_FAILED);
}

TEST_F(VendorCommandTest, PlainHubNeverSeesTheExchange) {
  Bind(false);
  EXPECT_EQ(cmd_->VerifyCodesignMechanism(), zqi::CS_ERR_NOT_SUPPORT);
  EXPECT_EQ(Count(0x71), 0u);
  HubVendorCommand unbound;
  EXPECT_EQ(unbound.VerifyCodesignMechanism(), zqi::CS_ERR_NOT_SUPPORT);
}

TEST_F(VendorCommandTest, FailingExchangeRequestIsReturned) {
  Bind(true);
  sim::usb::Fault fault;
  fault.bRequest = 0x71;
  fault.nth = 2;
  sim::usb::Tree::Get().InjectFault(fault);
  EXPECT_EQ(cmd_->VerifyCodesignMechanism(), zqi::ISP_ERR_SEND_COMMAND);
}

// --- binding ---

TEST_F(VendorCommandTest, BindingSurvivesATeardownOfTheTransport) {
  Bind(false);
  ASSERT_EQ(zqi::ZqHubDriver::GetInstance().TearDown(), zqi::ZQ_NO_ERR);
  uint8_t value = 0;
  EXPECT_EQ(cmd_->ReadHubRegister(0x0700, value), zqi::DEV_ERR_NO_DEVICE);
  // Binding the same device again opens it again.
  ASSERT_EQ(cmd_->SetDevice(device_), zqi::ZQ_NO_ERR);
  EXPECT_EQ(cmd_->ReadHubRegister(0x0700, value), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Count(0x72), 1u);
}

TEST_F(VendorCommandTest, DeviceThatCannotBeOpenedLeavesThePreviousBinding) {
  Bind(true);
  auto& tree = sim::usb::Tree::Get();
  sim::usb::ZqHubChip* first = chip_;
  sim::usb::ZqHubOptions options;
  options.name = "unserved";
  options.pid3 = 0;
  options.filterType.reset();  // the filter driver does not list it
  auto& other = sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 3}, options);
  auto unserved = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(other.usb2()));

  EXPECT_EQ(cmd_->SetDevice(unserved), zqi::DEV_ERR_NO_MATCH_DEVICE);
  EXPECT_EQ(cmd_->SetDevice(nullptr), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(cmd_->GetDevice(), device_);
  EXPECT_TRUE(cmd_->IsCodesignHub());
  uint8_t value = 0;
  Log().Clear();
  EXPECT_EQ(cmd_->ReadHubRegister(0x0700, value), zqi::ZQ_NO_ERR);
  ASSERT_EQ(Log().transfers.size(), 1u);
  EXPECT_EQ(Log().transfers[0].chip, first->name());
}

TEST_F(VendorCommandTest, UnboundCommandSendsNothing) {
  HubVendorCommand unbound;
  uint8_t value = 0;
  EXPECT_EQ(unbound.ReadHubRegister(0x0700, value), zqi::DEV_ERR_NO_DEVICE);
  EXPECT_EQ(unbound.LockGpioSpiFlash(), zqi::DEV_ERR_NO_DEVICE);
}

// --- sizes ---

TEST_F(VendorCommandTest, SizesAboveSixteenBitsAreRefused) {
  Bind(false);
  std::vector<uint8_t> buffer(0x10001);
  for (uint32_t size : {0x10000u, 0x10001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(cmd_->SendVendorRequest(0x40, 0x7B, 0, 0, buffer.data(), size), zqi::ZQ_ERR_INVALID_PARAM);
    EXPECT_EQ(cmd_->ReadRelayPort(0, buffer.data(), size), zqi::ZQ_ERR_INVALID_PARAM);
    EXPECT_EQ(cmd_->WriteI2cReg16(0x40, 0, buffer.data(), size), zqi::ZQ_ERR_INVALID_PARAM);
  }
  EXPECT_EQ(cmd_->SendVendorRequest(0xC0, 0x7A, 0, 0, nullptr, 4), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_TRUE(Transfers().empty());

  // The largest length still goes out whole.
  cmd_->SendVendorRequest(0x40, 0x7B, 0, 0, buffer.data(), 0xFFFF);
  const auto sent = Transfers();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup.wLength, 0xFFFF);
  EXPECT_EQ(sent[0].data.size(), 0xFFFFu);
}

}  // namespace

namespace {

// The fitted flash is the first part of the table whose read-id command it answers.
class FlashIdentification : public VendorCommandTest {
 protected:
  void WriteTable(const std::string& parts) { dir_.Write("ZqFlash_v1.fl", "[parts]\n" + parts); }
};

TEST_F(FlashIdentification, EachReadIdCommandInTurnUntilAPartAnswers) {
  WriteTable(
      "winbond = 90 3 EF 40 18 C7 80 1\n"
      "macronix = 9F 3 C2 20 16 C7 80 0\n");
  Bind(false);
  vendor_->flash().jedecId() = 0xC22016;
  ASSERT_EQ(cmd_->EnterIspMode(0), zqi::ZQ_NO_ERR);
  Log().Clear();
  zqi::FlashTableItem item;
  ASSERT_EQ(cmd_->GetFlashTableItem(item), zqi::ZQ_NO_ERR);
  EXPECT_EQ(item.name, "macronix");
  auto reads = Log().With(0x82);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].setup.wValue, 0x9001) << "form 1 sends the opcode with an address";
  EXPECT_EQ(reads[1].setup.wValue, 0x9F02) << "form 0 sends the opcode alone";
  EXPECT_EQ(reads[1].setup.wLength, 3);
}

TEST_F(FlashIdentification, AFlashNoPartAnswersIsNotIdentified) {
  WriteTable("macronix = 9F 3 C2 20 16 C7 80 0\n");
  Bind(false);
  vendor_->flash().jedecId() = 0xEF4018;
  ASSERT_EQ(cmd_->EnterIspMode(0), zqi::ZQ_NO_ERR);
  zqi::FlashTableItem item;
  EXPECT_EQ(cmd_->GetFlashTableItem(item), zqi::ISP_ERR_COMPARE_FLASH);
}

TEST_F(FlashIdentification, WithoutATableThereIsNothingToAsk) {
  Bind(false);
  Log().Clear();
  zqi::FlashTableItem item;
  EXPECT_EQ(cmd_->GetFlashTableItem(item), zqi::ZQ_ERR_FILE_NOT_EXIST);
  EXPECT_TRUE(Log().With(0x82).empty());
}

}  // namespace

// The Realtek PD controller's packets as the hub's I2C bus carried them, and what they left in
// the stand-in PD's banks.
#include <gtest/gtest.h>

#include <fstream>

#include "device_fixtures.h"
#include "engine/isp_ctrl_manager.h"
#include "foundation/utils.h"
#include "pd_fixture.h"
#include "sim/realtek_pd_image.h"
#include "sim/usb.h"

namespace rtkpdtest {
namespace {

using namespace zqi;

// The packets of one whole-bank write: one per chunk that is not all 0xFF, offsets per half.
std::vector<Bytes> WritePackets(const Bytes& image, uint8_t first, uint8_t second) {
  std::vector<Bytes> packets;
  for (size_t half = 0; half * 0x10000 < image.size(); ++half) {
    const size_t end = std::min(image.size(), (half + 1) * 0x10000);
    for (size_t at = half * 0x10000; at < end; at += 29) {
      const size_t k = std::min<size_t>(29, end - at), o = at - half * 0x10000;
      if (std::all_of(image.begin() + at, image.begin() + at + k, [](uint8_t b) { return b == 0xFF; })) continue;
      Bytes p = {half ? second : first, uint8_t(k + 3), uint8_t(o), uint8_t(o >> 8), uint8_t(k)};
      p.insert(p.end(), image.begin() + at, image.begin() + at + k);
      packets.push_back(p);
    }
  }
  return packets;
}

std::vector<Bytes> ReadPackets(size_t size, uint8_t first, uint8_t second) {
  std::vector<Bytes> packets;
  for (size_t half = 0; half * 0x10000 < size; ++half) {
    const size_t length = std::min<size_t>(size - half * 0x10000, 0x10000);
    for (size_t o = 0; o < length; o += 31)
      packets.push_back(
          {half ? second : first, 0x03, uint8_t(o), uint8_t(o >> 8), uint8_t(std::min<size_t>(31, length - o))});
  }
  return packets;
}

struct BankCase {
  uint8_t mcm, running;
  uint8_t targetBank;  // 1 or 2
  uint8_t write1, write2, read1, read2;
};

class UpdateWire : public PdTest, public ::testing::WithParamInterface<BankCase> {};

// MCM 0: erase, write, read back; MCM 1: write, validate. Both into the bank that does not run.
TEST_P(UpdateWire, WritesTheOtherBankWithItsCodes) {
  const BankCase c = GetParam();
  Build();
  pd_->status[1] = c.mcm;
  pd_->status[15] = c.running;
  Bytes image = Pattern(0x18000, 3);
  std::fill_n(image.begin() + 29 * 4, 29, 0xFF);  // one chunk not sent
  RealtekPdCtrl ctrl;
  Watch(ctrl);
  DevicePtr device = device_;
  ASSERT_EQ(ctrl.Isp(device, Image(image), 0), ISP_MSG_NEED_RESET);

  std::vector<Bytes> expected = {Keyed(0x01, 1), kStatusPacket, Keyed(0x01, 3)};
  if (c.mcm == 0) expected.push_back(Keyed(0x03, 0));
  const std::vector<Bytes> writes = WritePackets(image, c.write1, c.write2);
  expected.insert(expected.end(), writes.begin(), writes.end());
  expected.push_back(Keyed(0x01, 1));
  if (c.mcm == 1) {
    expected.push_back({0x16, 0x01, 0x01});
  } else {
    const std::vector<Bytes> reads = ReadPackets(image.size(), c.read1, c.read2);
    expected.insert(expected.end(), reads.begin(), reads.end());
  }
  EXPECT_EQ(Text(Packets()), Text(expected));
  const Bytes& bank = pd_->banks[c.targetBank - 1];
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bank.begin()));
  EXPECT_TRUE(std::all_of(pd_->banks[2 - c.targetBank].begin(), pd_->banks[2 - c.targetBank].end(),
                          [](uint8_t b) { return b == 0xFF; }));

  // Progress: the write counts to the image's size of a total of twice that with MCM 0; the
  // read-back goes on from there.
  ASSERT_FALSE(percents_.empty());
  EXPECT_EQ(percents_.back(), 100u);
  const size_t lastWrite = (c.mcm == 0 ? 4 : 3) + writes.size();
  uint64_t atWriteEnd = 0;
  for (size_t i = 0; i < percents_.size(); ++i)
    if (packetsAtPercent_[i] <= lastWrite) atWriteEnd = percents_[i];
  EXPECT_EQ(atWriteEnd, c.mcm == 0 ? 50u : 100u);
}

INSTANTIATE_TEST_SUITE_P(MCMAndRunningBank, UpdateWire,
                         ::testing::Values(BankCase{0, 0, 2, 0x13, 0x14, 0x33, 0x34},
                                           BankCase{0, 16, 1, 0x04, 0x06, 0x24, 0x26},
                                           BankCase{1, 0, 2, 0x13, 0x14, 0, 0}, BankCase{1, 16, 1, 0x04, 0x06, 0, 0}));

// Every packet is followed by one status read, and answers come with the bridge read.
TEST_F(UpdateWire, EachPacketHasOneStatusReadOnTheHub) {
  Build();
  RealtekPdCtrl ctrl;
  uint32_t version = 0;
  FwItem item{FW_KIND_EPD, FW_VENDOR_REALTEK, 0, kFwVersionUnknown};
  ASSERT_EQ(ctrl.GetFwVersion(device_, item, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x258u);  // 0x0102 is 258
  std::vector<std::tuple<uint8_t, uint8_t, uint16_t, uint16_t, uint16_t>> setups;
  for (const auto& r : sim::usb::Tree::Get().log().transfers)
    if (r.setup.Type() == 2)
      setups.emplace_back(r.setup.bmRequestType, r.setup.bRequest, r.setup.wValue, r.setup.wIndex, r.setup.wLength);
  const decltype(setups) expected = {
      {0x40, 0xB5, 0x00AC, 0, 5}, {0xC0, 0xB6, 0xFFAC, 10, 1}, {0xC0, 0xB4, 0x00AC, 0, 16}};
  EXPECT_EQ(setups, expected);
}

struct SizeCase {
  size_t size;
  ResultCode result;
  size_t firstHalf, secondHalf;  // bytes written with each command
};

class SizeWire : public PdTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeWire, HalvesFromOffsetZeroAndRefusalsBeforeAnyPacket) {
  const SizeCase c = GetParam();
  for (uint8_t mcm : {0, 1}) {
    Build();
    pd_->status[1] = mcm;
    pd_->status[15] = 16;
    RealtekPdCtrl ctrl;
    DevicePtr device = device_;
    const Bytes image = Pattern(c.size, 9);
    EXPECT_EQ(ctrl.Isp(device, Image(image), 0), c.result);
    size_t first = 0, second = 0, secondOffset0 = 0;
    for (const Bytes& p : Packets()) {
      if (p[0] == 0x04) first += p[4];
      if (p[0] == 0x06) second += p[4];
      if (p[0] == 0x06 && p[2] == 0 && p[3] == 0) ++secondOffset0;
    }
    EXPECT_EQ(first, c.firstHalf);
    EXPECT_EQ(second, c.secondHalf);
    EXPECT_EQ(secondOffset0, c.secondHalf ? 1u : 0u);
    if (c.result != ISP_MSG_NEED_RESET) {
      EXPECT_TRUE(Bus().empty()) << "mcm " << int(mcm);
      EXPECT_TRUE(sim::usb::Tree::Get().log().transfers.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeWire,
                         ::testing::Values(SizeCase{0x8000, ISP_MSG_NEED_RESET, 0x8000, 0},
                                           SizeCase{0x18000, ISP_MSG_NEED_RESET, 0x10000, 0x8000},
                                           SizeCase{0x20000, ISP_MSG_NEED_RESET, 0x10000, 0x10000},
                                           SizeCase{0x20001, I2C_ERR_INVALID_PARAM, 0, 0},
                                           SizeCase{0, FW_ERR_FILE_SIZE, 0, 0}));

// A packet that is not acknowledged is refused (status 3): the step fails there, nothing after.
TEST_F(UpdateWire, ARefusedPacketEndsTheUpdateThere) {
  struct Case {
    int nack;  // the write that is refused: 0 enable, 1 status, 2 flash enable, 3 erase, 4 first data, ...
    size_t sent;
  };
  const Bytes image = Pattern(0x400, 1);
  const size_t dataPackets = (0x400 + 28) / 29;
  const Case cases[] = {{0, 1},
                        {1, 2},
                        {2, 3},
                        {3, 4},
                        {4, 5},
                        {int(4 + dataPackets), 5 + dataPackets},
                        {int(5 + dataPackets), 6 + dataPackets}};
  for (const Case& c : cases) {
    Build();
    pd_->nackWrite = c.nack;
    RealtekPdCtrl ctrl;
    DevicePtr device = device_;
    EXPECT_EQ(ctrl.Isp(device, Image(image), 0), I2C_ERR_SEND_COMMAND) << c.nack;
    EXPECT_EQ(Packets().size(), c.sent) << c.nack;
  }
}

TEST_F(UpdateWire, ADifferentReadBackIsAVerifyFailure) {
  for (int corrupt : {0, 5, 33}) {
    Build();
    pd_->corruptRead = corrupt;
    RealtekPdCtrl ctrl;
    DevicePtr device = device_;
    EXPECT_EQ(ctrl.Isp(device, Image(Pattern(0x400, 2)), 0), ISP_ERR_VERIFY_FLASH) << corrupt;
  }
}

TEST_F(UpdateWire, StatusBlockChecks) {
  struct Case {
    size_t at;
    uint8_t value;
    ResultCode result;
  };
  const Case cases[] = {{0, 14, I2C_ERR_SEND_COMMAND},
                        {0, 16, I2C_ERR_SEND_COMMAND},
                        {1, 2, I2C_ERR_INVALID_PARAM},
                        {15, 1, I2C_ERR_INVALID_PARAM},
                        {15, 17, I2C_ERR_INVALID_PARAM}};
  for (const Case& c : cases) {
    Build();
    pd_->status[c.at] = c.value;
    RealtekPdCtrl ctrl;
    DevicePtr device = device_;
    EXPECT_EQ(ctrl.Isp(device, Image(Pattern(0x100, 2)), 0), c.result) << c.at;
    // Nothing past the status query.
    EXPECT_EQ(Packets().size(), 2u) << c.at;
  }
}

TEST_F(UpdateWire, OnlyTheNormalTypeAndTheProgressConfigIsPutBack) {
  Build();
  struct Peek : RealtekPdCtrl {
    using CallbackProgress::active_;
  } ctrl;
  ProgressConfig mine;
  mine.total = 77;
  ctrl.SetProgressConfig(mine);
  DevicePtr device = device_;
  EXPECT_EQ(ctrl.Isp(device, Image(Pattern(0x100, 2)), 3), ISP_ERR_NOT_SUPPORT);
  EXPECT_TRUE(Packets().empty());
  EXPECT_EQ(ctrl.active_.total, 77u);
  EXPECT_EQ(ctrl.Isp(device, Image(Pattern(0x100, 2)), 0), ISP_MSG_NEED_RESET);
  EXPECT_EQ(ctrl.active_.total, 77u);
  EXPECT_EQ(ctrl.active_.weighted, 0);
}

TEST_F(UpdateWire, SettingsNameTheAddressAndTheKey) {
  Build("SlaveAddr=0x50\nRtkVendorKey=0x1234\n", 0x50);
  RealtekPdCtrl ctrl;
  FwItem key{FW_KIND_EPD, FW_VENDOR_REALTEK, 0, kFwVersionUnknown};
  EXPECT_EQ(ctrl.slaveAddress(), 0x50);
  EXPECT_EQ(ctrl.vendorKey(), 0x1234);
  ASSERT_EQ(ctrl.Reset(device_, key), ZQ_NO_ERR) << Text(Packets());
  const std::vector<Bytes> expected = {{0x01, 0x00, 0x12, 0x34, 0x01}, {0x05, 0x00, 0x12, 0x34, 0x01}};
  EXPECT_EQ(Text(Packets()), Text(expected));
  for (const auto& t : hub_->i2c().Transfers()) EXPECT_EQ(t.address, 0x50);
}

TEST_F(UpdateWire, DumpReadsTheWholeBank) {
  Build();
  pd_->banks[1] = Pattern(0x20000, 4);
  RealtekPdCtrl ctrl;
  std::shared_ptr<FwImage> image;
  ASSERT_EQ(ctrl.DumpFlash(device_, image, 2), ZQ_NO_ERR);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size, 0x20000u);
  EXPECT_EQ(image->data, pd_->banks[1]);
  std::vector<Bytes> expected = {Keyed(0x01, 1), Keyed(0x01, 3)};
  const auto reads = ReadPackets(0x20000, 0x33, 0x34);
  expected.insert(expected.end(), reads.begin(), reads.end());
  expected.push_back(Keyed(0x01, 0));
  EXPECT_EQ(Text(Packets()), Text(expected));

  Clear();
  auto kept = std::make_shared<FwImage>();
  kept->data = {1, 2, 3};
  kept->size = 3;
  std::shared_ptr<FwImage> given = kept;
  for (uint32_t selector : {0u, 3u}) EXPECT_EQ(ctrl.DumpFlash(device_, given, selector), PD_ERR_INVALID_PARAM);
  EXPECT_EQ(given->data, (Bytes{1, 2, 3}));
  EXPECT_TRUE(Bus().empty());
  FwItem key{FW_KIND_EPD, FW_VENDOR_REALTEK, 0, kFwVersionUnknown};
  EXPECT_EQ(ctrl.EraseFlash(device_, key, 0), ZQ_ERR_NOT_SUPPORT);
}

TEST_F(UpdateWire, FileVersionAtItsAddress) {
  Build();
  RealtekPdCtrl ctrl;
  FwItem key{FW_KIND_EPD, FW_VENDOR_REALTEK, 0, kFwVersionUnknown};
  struct Case {
    size_t size;
    uint32_t version;
  };
  // 0x7EF9: 0x01 0x02 -> 258 -> 0x258; a file ending before both bytes reads 0 there.
  const Case cases[] = {{0x8000, 0x258}, {0x7EFA, 0x256}, {0x7EF9, 0}, {0, 0}};
  for (const Case& c : cases) {
    Bytes bytes(c.size, 0);
    if (c.size > 0x7EF9) bytes[0x7EF9] = 0x01;
    if (c.size > 0x7EFA) bytes[0x7EFA] = 0x02;
    std::ofstream(dir_ / "pd.bin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    uint32_t version = 0xDEAD;
    EXPECT_EQ(ctrl.GetBinFwVersion(nullptr, key, dir_ / "pd.bin", version), ZQ_NO_ERR);
    EXPECT_EQ(version, c.version) << c.size;
  }
  uint32_t version = 0xDEAD;
  EXPECT_EQ(ctrl.GetBinFwVersion(nullptr, key, dir_ / "missing.bin", version), ZQ_ERR_OPEN_FILE);
  EXPECT_EQ(version, 0xDEADu);
}

TEST_F(UpdateWire, ConsoleRowsAndCommands) {
  Build();
  RealtekPdCtrl ctrl;
  std::vector<I2cCmdRow> rows;
  ASSERT_EQ(ctrl.GetCmdList(device_, rows), ZQ_NO_ERR);
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_STREQ(rows[0].name, "Vendor command enable");
  EXPECT_STREQ(rows[6].name, "Set Flash protection disable");
  EXPECT_EQ(rows[7].command, 0xFF);
  EXPECT_EQ(rows[7].heading, 1);
  EXPECT_EQ(rows[10].value, 0xFF00);
  EXPECT_EQ(rows[10].index, 0x000A);
  EXPECT_EQ(rows[10].shownMask, 0x06);
  EXPECT_EQ(rows[8].displayFormat, 0x04);
  EXPECT_EQ(rows[9].displayFormat, 0x01);
  for (size_t i = 11; i < 14; ++i) EXPECT_EQ(static_cast<const char*>(rows[i].name), nullptr);  // a copy: packed

  // Rows 0-6 write their packet to the PD, without a status read.
  const std::vector<Bytes> packets = {Keyed(0x01, 1), Keyed(0x01, 0),  Keyed(0x01, 3), Keyed(0x01, 1),
                                      kStatusPacket,  {0x07, 0x01, 1}, {0x07, 0x01, 0}};
  for (uint8_t code = 0; code < 7; ++code) {
    Clear();
    I2cCommand command;
    command.command = code;
    EXPECT_EQ(ctrl.SendCmd(device_, command), ZQ_NO_ERR);
    EXPECT_EQ(Packets(), std::vector<Bytes>{packets[code]}) << int(code);
    EXPECT_EQ(sim::usb::Tree::Get().log().With(0xB6).size(), 0u);
  }

  // The console address: 0xFF until GetI2cConfig, then the PD's, then what SetI2cConfig gives.
  EXPECT_EQ(ctrl.consoleConfig().slaveAddress, 0xFF);
  I2cConfig config;
  config.fieldMask = 0xF0;
  config.optionA = 7;
  ASSERT_EQ(ctrl.GetI2cConfig(device_, config), ZQ_NO_ERR);
  EXPECT_EQ(config.fieldMask, 13);
  EXPECT_EQ(config.slaveAddress, 0xAC);
  EXPECT_EQ(config.optionA, 7);
  uint8_t data[8] = {0x3A, 0x03, 0x00, 0x00, 0x0F};
  I2cCommand write{0, 0xB5, 0, 0, 5, data, 8};
  Clear();
  ASSERT_EQ(ctrl.SendCmd(device_, write), ZQ_NO_ERR);
  I2cCommand ping{0, 0xB6, 0xFF00, 0x000A, 0, data, 1};
  ASSERT_EQ(ctrl.SendCmd(device_, ping), ZQ_NO_ERR);
  EXPECT_EQ(data[0], 1);
  I2cCommand read{0, 0xB4, 0, 0, 8, data, 8};
  ASSERT_EQ(ctrl.SendCmd(device_, read), ZQ_NO_ERR);
  EXPECT_EQ(Bytes(data, data + 8), Bytes(pd_->status.begin(), pd_->status.begin() + 8));

  I2cConfig other;
  other.slaveAddress = 0x50;
  ASSERT_EQ(ctrl.SetI2cConfig(device_, other), ZQ_NO_ERR);
  EXPECT_EQ(ctrl.consoleConfig().fieldMask, 13);
  auto other50 = std::make_shared<StandInPd>();
  hub_->i2c().Attach(0x50, other50);
  Clear();
  EXPECT_EQ(ctrl.SendCmd(device_, write), ZQ_NO_ERR);
  EXPECT_EQ(other50->writes, 1);
  ASSERT_EQ(hub_->i2c().Transfers().size(), 1u);
  EXPECT_EQ(hub_->i2c().Transfers()[0].address, 0x50);

  // Too little room, the separator and unknown codes: nothing is sent.
  Clear();
  I2cCommand small{0, 0xB4, 0, 0, 8, data, 4};
  I2cCommand noPing{0, 0xB6, 0xFF00, 0x000A, 0, data, 0};
  I2cCommand separator{0, 0xFF, 0, 0, 0, data, 8};
  I2cCommand unknown{0, 0x07, 0, 0, 0, data, 8};
  for (I2cCommand* c : {&small, &noPing, &separator, &unknown})
    EXPECT_EQ(ctrl.SendCmd(device_, *c), ZQ_ERR_INVALID_PARAM);
  EXPECT_TRUE(sim::usb::Tree::Get().log().transfers.empty());
}

// Against the simulated PD: the codes its statuses and its key check give, and where the
// update stops.
struct CodeCase {
  const char* name;
  uint8_t mcm;
  std::function<void(sim::RealtekPdConfig&, sim::RealtekPd&)> inject;
  ResultCode result;
  int packets;  // packets the PD took, the failing one included; kThroughValidation, kThroughReadBack
};
constexpr int kThroughValidation = -1, kThroughReadBack = -2;

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class ModelCodes : public PdTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ModelCodes, TheStatusOfOnePacketEndsTheUpdateAtOnce) {
  const CodeCase& c = GetParam();
  sim::RealtekPdConfig config;
  config.mcm = c.mcm;
  sim::RealtekPd probe;
  c.inject(config, probe);  // settings first: the key lives in the PD's configuration
  BuildModel(config);
  c.inject(config, *model_);
  const Bytes running = model_->Bank(1);
  RealtekPdCtrl ctrl;
  DevicePtr device = device_;
  const Bytes image = sim::BuildRealtekPdImage({.version = 0x0103});
  EXPECT_EQ(ctrl.Isp(device, Image(image), 0), c.result);
  const size_t writes = WritePackets(image, 0x13, 0x14).size(), reads = ReadPackets(image.size(), 0x33, 0x34).size();
  const size_t packets = c.packets == kThroughValidation ? 4 + writes + 1
                         : c.packets == kThroughReadBack ? 5 + writes + reads
                                                         : size_t(c.packets);
  EXPECT_EQ(model_->Packets().size(), packets);
  // The bank that runs is never touched.
  EXPECT_TRUE(model_->Bank(1) == running);
}

const auto kNothing = [](sim::RealtekPdConfig&, sim::RealtekPd&) {};
auto StatusOn(uint8_t status, uint8_t command, uint64_t polls = 1) {
  return [=](sim::RealtekPdConfig&, sim::RealtekPd& pd) { pd.InjectStatus({status, command, 0, polls}); };
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ModelCodes,
    ::testing::Values(CodeCase{"WrongKey", 0,
                               [](sim::RealtekPdConfig& c, sim::RealtekPd&) {
                                 c.vendorKey = {0x12, 0x34};
                               },
                               I2C_ERR_SEND_COMMAND, 1},
                      CodeCase{"BusyAfterEnable", 0, StatusOn(2, 0x01), I2C_ERR_QUERY_TIMEOUT, 1},
                      CodeCase{"BusyAfterStatus", 0, StatusOn(2, 0x3A), I2C_ERR_QUERY_TIMEOUT, 2},
                      CodeCase{"RefusedStatus", 0, StatusOn(3, 0x3A), I2C_ERR_SEND_COMMAND, 2},
                      CodeCase{"BusyAfterErase", 0, StatusOn(2, 0x03, 9), I2C_ERR_QUERY_TIMEOUT, 4},
                      CodeCase{"BusyAfterWrite", 1, StatusOn(2, 0x13, 9), I2C_ERR_QUERY_TIMEOUT, 4},
                      CodeCase{"VerifyNeverReady", 1, StatusOn(2, 0x16, sim::RealtekPd::kForever),
                               I2C_ERR_QUERY_TIMEOUT, kThroughValidation},
                      CodeCase{"RefusedValidation", 1, StatusOn(3, 0x16), I2C_ERR_SEND_COMMAND, kThroughValidation},
                      CodeCase{"CorruptReadBack", 0,
                               [](sim::RealtekPdConfig&, sim::RealtekPd& pd) { pd.CorruptReads(1); },
                               ISP_ERR_VERIFY_FLASH, kThroughReadBack},
                      CodeCase{"NoFaultMcm0", 0, kNothing, ISP_MSG_NEED_RESET, kThroughReadBack},
                      CodeCase{"NoFaultMcm1", 1, kNothing, ISP_MSG_NEED_RESET, kThroughValidation}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateWire, ModelVersionUpdateAndReset) {
  sim::RealtekPdConfig config;
  config.mcm = 1;
  BuildModel(config, 0x0102);
  RealtekPdCtrl ctrl;
  FwItem item{FW_KIND_EPD, FW_VENDOR_REALTEK, 0, kFwVersionUnknown};
  uint32_t version = 0;
  ASSERT_EQ(ctrl.GetFwVersion(device_, item, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x258u);
  const Bytes image = sim::BuildRealtekPdImage({.version = 0x0103, .size = 0x18000});
  DevicePtr device = device_;
  ASSERT_EQ(ctrl.Isp(device, Image(image), 0), ISP_MSG_NEED_RESET);
  EXPECT_EQ(model_->runningVersion(), 0x0102);
  ASSERT_EQ(ctrl.Reset(device_, item), ZQ_NO_ERR);
  EXPECT_EQ(model_->resets(), 1);
  EXPECT_EQ(model_->runningBank(), 2);
  ASSERT_EQ(ctrl.GetFwVersion(device_, item, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x259u);
}

// A hub lists the PD by bit 1 of vendor byte 4, from format level 3 on, and the factory makes
// this controller for the item.
TEST(RealtekPdDiscovery, ByteFourBitOneFromFormatLevelThree) {
  testsupport::TempDir dir;
  devicetest::PlaceModulesIn(dir.path());
  struct Case {
    char level;
    uint8_t byte4;
    bool listed;
  };
  const Case cases[] = {{'2', '2', false}, {'3', '2', true}, {'3', '1', false},
                        {'3', '3', true},  {'9', '2', true}, {'4', '0', false}};
  const FwItem key{FW_KIND_EPD, FW_VENDOR_REALTEK, 0, kFwVersionUnknown};
  for (const Case& c : cases) {
    sim::usb::HubStringsBuilder strings("4796", 50);
    strings.Bonding(105).FormatLevel(c.level).VendorFormat("10").Vendor(4, c.byte4);
    auto device = devicetest::HubDevice(strings.Build());
    EXPECT_EQ(device->HasFwItem(key), c.listed) << c.level << " " << c.byte4;
    IspCtrlManager factory(BuiltInCtrlRows());
    std::shared_ptr<IspCtrl> ctrl;
    EXPECT_EQ(factory.GetIspCtrl(device, key, ctrl), c.listed ? ZQ_NO_ERR : ZQ_ERR_INVALID_PARAM);
    if (c.listed) {
      EXPECT_NE(dynamic_cast<RealtekPdCtrl*>(ctrl.get()), nullptr);
      EXPECT_EQ(factory.slot(FW_KIND_EPD), ctrl);
    }
  }
}

}  // namespace
}  // namespace rtkpdtest

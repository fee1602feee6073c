// The TI MCU controller's requests through the dock's hub, answered by the suite's box.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "device_fixtures.h"
#include "engine/device_agent.h"
#include "mcu/ti/ti_mcu_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"
#include "ti_mcu_fixture.h"

namespace {

using namespace zqi;
using Bytes = std::vector<uint8_t>;

// One packet the controller wrote: where to, the command byte of wValue, the bytes.
struct Sent {
  uint8_t address;
  uint8_t command;
  Bytes packet;
};

class TiMcuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devicetest::PlaceModulesIn(dir_.path());
    devicetest::FreshMachine();
    chip_ = &titest::AddTiDock().chip();
    box_.Install(*chip_);
    device_ = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(chip_->usb2()));
    sim::usb::Tree::Get().log().Clear();
  }

  void Answer(uint8_t readAddress, uint8_t command, Bytes data) { box_.Answer(readAddress, command, std::move(data)); }

  std::vector<Sent> Written() const {
    std::vector<Sent> sent;
    for (const auto& t : sim::usb::Tree::Get().log().With(0xC4)) {
      EXPECT_EQ(t.setup.bmRequestType, 0x40);
      EXPECT_EQ(t.setup.wIndex, 0);
      sent.push_back({static_cast<uint8_t>(t.setup.wValue), static_cast<uint8_t>(t.setup.wValue >> 8), t.data});
    }
    return sent;
  }
  std::vector<sim::usb::TransferRecord> Reads() const { return sim::usb::Tree::Get().log().With(0xC3); }
  size_t Requests() const { return Written().size() + Reads().size(); }
  uint64_t Now() const { return sim::Machine::Get().clock().NowMs(); }

  // An image of one region of the key's firmware, filled with a pattern.
  static std::shared_ptr<FwImage> Image(uint32_t index, size_t size, uint32_t kind = FW_KIND_MCU) {
    auto image = std::make_shared<FwImage>();
    image->data.resize(size);
    for (size_t i = 0; i < size; ++i) image->data[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + index);
    image->size = size;
    image->regions.push_back({0, size, {kind, FW_VENDOR_TI, index, kFwVersionUnknown}});
    return image;
  }

  testsupport::TempDir dir_;
  titest::AnsweringBox box_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  std::shared_ptr<IspDeviceInfo> device_;
  TiMcuCtrl ctrl_;
};

// Every write packet of a run: the target, the flash address and the data it carries, and a
// CRC that matches.
struct WriteRun {
  std::vector<uint32_t> addresses;
  Bytes data;
};
WriteRun Writes(const std::vector<Sent>& sent, uint8_t address) {
  WriteRun run;
  for (const Sent& s : sent) {
    if (s.command != 0x10) continue;
    EXPECT_EQ(s.address, address);
    EXPECT_EQ(s.packet.size(), s.packet[1] + 4u);
    EXPECT_EQ(s.packet[2], 0x10);
    EXPECT_EQ(MakeTiMcuPacket(0x10, Bytes(s.packet.begin() + 3, s.packet.end() - 2)), s.packet);
    run.addresses.push_back(s.packet[3] | s.packet[4] << 8 | s.packet[5] << 16);
    run.data.insert(run.data.end(), s.packet.begin() + 6, s.packet.end() - 2);
  }
  return run;
}

std::vector<uint8_t> Commands(const std::vector<Sent>& sent) {
  std::vector<uint8_t> commands;
  for (const Sent& s : sent) {
    if (commands.empty() || commands.back() != s.command || s.command != 0x10) commands.push_back(s.command);
  }
  return commands;
}

TEST_F(TiMcuTest, TheFanIsWrittenInOnePassOf1024Packets) {
  auto image = Image(1, 0x4000);
  const uint64_t start = Now();
  DevicePtr device = device_;
  ASSERT_EQ(ctrl_.Isp(device, image, UPDATE_TYPE_NORMAL), ZQ_NO_ERR);
  EXPECT_EQ(Now() - start, 4400u);  // the fixed waits; the box answers ready at once

  const auto sent = Written();
  EXPECT_EQ(Commands(sent), (Bytes{0xAA, 0x15, 0x10, 0x1C}));
  EXPECT_EQ(sent.front().packet, (Bytes{0x80, 0x01, 0xAA, 0x50, 0xF5}));
  EXPECT_EQ(sent.back().packet, (Bytes{0x80, 0x01, 0x1C, 0x4D, 0x32}));
  const WriteRun run = Writes(sent, 0x88);
  ASSERT_EQ(run.addresses.size(), 1024u);
  for (size_t k = 0; k < run.addresses.size(); ++k) ASSERT_EQ(run.addresses[k], 0x8000 + 16 * k) << k;
  EXPECT_EQ(run.data, image->data);
  // One status reading per erase and write, at the read address with the packet's command.
  const auto reads = Reads();
  ASSERT_EQ(reads.size(), 1025u);
  for (const auto& r : reads) {
    EXPECT_EQ(r.setup.wValue & 0xFF, 0x89);
    EXPECT_EQ(r.setup.wLength, 1);
  }
  EXPECT_EQ(reads.front().setup.wValue >> 8, 0x15);
  EXPECT_EQ(reads.back().setup.wValue >> 8, 0x10);
}

TEST_F(TiMcuTest, TheIfbdStartsItsLoaderThenWritesBothAreasInTheSecondPass) {
  auto image = Image(0, 0x8000);
  DevicePtr device = device_;
  uint64_t start = Now();
  ASSERT_EQ(ctrl_.Isp(device, image, UPDATE_TYPE_NORMAL), ISP_MSG_NEED_UPDATE_AGAIN);
  EXPECT_EQ(Now() - start, 1200u);
  auto sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].address, 0x8A);
  EXPECT_EQ(sent[0].command, 0xAA);
  EXPECT_EQ(sent[0].packet, (Bytes{0x80, 0x01, 0xAA, 0x50, 0xF5}));
  EXPECT_TRUE(Reads().empty());

  sim::usb::Tree::Get().log().Clear();
  start = Now();
  ASSERT_EQ(ctrl_.Isp(device, image, UPDATE_TYPE_SECOND_PASS), ZQ_NO_ERR);
  EXPECT_EQ(Now() - start, 3200u);
  sent = Written();
  EXPECT_EQ(Commands(sent), (Bytes{0x15, 0x10, 0x1C}));
  const WriteRun run = Writes(sent, 0x8A);
  ASSERT_EQ(run.addresses.size(), 960u + 1088u);
  for (size_t k = 0; k < 960; ++k) ASSERT_EQ(run.addresses[k], 0x4400 + 16 * k) << k;
  for (size_t k = 0; k < 1088; ++k) ASSERT_EQ(run.addresses[960 + k], 0x10000 + 16 * k) << k;
  EXPECT_EQ(run.data, image->data);
  for (const auto& r : Reads()) EXPECT_EQ(r.setup.wValue & 0xFF, 0x8B);
}

TEST_F(TiMcuTest, AnImageOfAnotherKindOrSizeIsRefusedWithNothingSent) {
  struct Case {
    uint32_t kind;
    uint32_t index;
    size_t size;
    uint32_t type;
    ResultCode code;
  } cases[] = {
      {FW_KIND_SCALER, 0, 0x8000, UPDATE_TYPE_NORMAL, FW_ERR_FILE_FORMAT},
      {FW_KIND_PD, 1, 0x4000, UPDATE_TYPE_NORMAL, FW_ERR_FILE_FORMAT},
      {FW_KIND_MCU, 0, 0x4000, UPDATE_TYPE_NORMAL, FW_ERR_FILE_SIZE},
      {FW_KIND_MCU, 0, 0x7FFF, UPDATE_TYPE_SECOND_PASS, FW_ERR_FILE_SIZE},
      {FW_KIND_MCU, 0, 0x8001, UPDATE_TYPE_NORMAL, FW_ERR_FILE_SIZE},
      {FW_KIND_MCU, 1, 0x8000, UPDATE_TYPE_NORMAL, FW_ERR_FILE_SIZE},
      {FW_KIND_MCU, 2, 0x3FF0, UPDATE_TYPE_NORMAL, FW_ERR_FILE_SIZE},
  };
  for (const Case& c : cases) {
    DevicePtr device = device_;
    EXPECT_EQ(ctrl_.Isp(device, Image(c.index, c.size, c.kind), c.type), c.code) << c.kind << " " << c.size;
  }
  // A region the loaded data does not hold.
  auto cut = Image(1, 0x4000);
  cut->data.resize(0x3FFF);
  DevicePtr device = device_;
  EXPECT_EQ(ctrl_.Isp(device, cut, UPDATE_TYPE_NORMAL), FW_ERR_FILE_SIZE);
  EXPECT_EQ(Requests(), 0u);
}

TEST_F(TiMcuTest, AStatusThatNeverClearsIsRead200Times10MsApart) {
  box_.stuck = {0x89};
  DevicePtr device = device_;
  uint64_t start = Now();
  EXPECT_EQ(ctrl_.Isp(device, Image(1, 0x4000), UPDATE_TYPE_SECOND_PASS), I2C_ERR_QUERY_TIMEOUT);
  EXPECT_EQ(Now() - start, 1990u);
  EXPECT_EQ(Commands(Written()), (Bytes{0x15}));
  EXPECT_EQ(Reads().size(), 200u);

  // The data answers poll the same way, 16 bytes at a time.
  box_.stuck = {0x8B};
  sim::usb::Tree::Get().log().Clear();
  uint32_t id = 0;
  start = Now();
  EXPECT_EQ(ctrl_.GetCombinationID(device_, id), I2C_ERR_QUERY_TIMEOUT);
  EXPECT_EQ(Now() - start, 1990u);
  const auto reads = Reads();
  ASSERT_EQ(reads.size(), 200u);
  for (const auto& r : reads) EXPECT_EQ(r.setup.wLength, 16);
}

TEST_F(TiMcuTest, ABusyStatusIsPolledUntilReady) {
  box_.busyReads = 5;
  const uint64_t start = Now();
  ASSERT_EQ(ctrl_.SetCombinationID(device_, 0x12345678), ZQ_NO_ERR);
  EXPECT_EQ(Now() - start, 50u);
  const auto sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].address, 0x8A);
  EXPECT_EQ(sent[0].command, 0x33);
  EXPECT_EQ(sent[0].packet, (Bytes{0x80, 0x05, 0x33, 0x78, 0x56, 0x34, 0x12, 0xCA, 0x23}));
  EXPECT_EQ(Reads().size(), 6u);
}

TEST_F(TiMcuTest, AFailedWriteEndsTheUpdateWithTheTransportsCode) {
  // The hub stalls every try of the chunk at 0x8020.
  box_.stallAt = 0x8020;
  DevicePtr device = device_;
  const ResultCode code = ctrl_.Isp(device, Image(1, 0x4000), UPDATE_TYPE_SECOND_PASS);
  EXPECT_TRUE(IsFailure(code)) << std::hex << code;
  EXPECT_NE(code, I2C_ERR_QUERY_TIMEOUT);
  // Nothing after the failed chunk: no more data, no application start.
  EXPECT_EQ(Commands(Written()), (Bytes{0x15, 0x10}));
  EXPECT_EQ(Writes(Written(), 0x88).addresses.back(), 0x8020u);
}

TEST_F(TiMcuTest, EachVersionKeyGetsItsOwnMcusAnswer) {
  Answer(0x8B, 0x1A, {0x04, 0x03, 0x02, 0x01});
  Answer(0x89, 0x1A, {0x44, 0x33, 0x22, 0x11});
  FwItem ifbd{FW_KIND_MCU, FW_VENDOR_TI, 0, kFwVersionUnknown};
  FwItem fan{FW_KIND_MCU, FW_VENDOR_TI, 1, kFwVersionUnknown};
  uint32_t version = 0;
  ASSERT_EQ(ctrl_.GetFwVersion(device_, ifbd, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x01020304u);
  ASSERT_EQ(device_->fwLists[FW_KIND_MCU].size(), 2u);
  EXPECT_EQ(device_->fwLists[FW_KIND_MCU][1].index, 1u);
  EXPECT_EQ(device_->fwLists[FW_KIND_MCU][1].version, 0x11223344u);
  // The FAN first, then the IFBD; each packet is the version query.
  const auto sent = Written();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].address, 0x88);
  EXPECT_EQ(sent[1].address, 0x8A);
  for (const Sent& s : sent) EXPECT_EQ(s.packet, (Bytes{0x80, 0x01, 0x1A, 0x8B, 0x52}));

  Answer(0x89, 0x1A, {0x45, 0x33, 0x22, 0x11});
  ASSERT_EQ(ctrl_.GetFwVersion(device_, fan, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x11223345u);
  EXPECT_EQ(device_->fwLists[FW_KIND_MCU][1].version, 0x11223345u);
}

TEST_F(TiMcuTest, AnUnansweredFanLeavesTheIfbdAnswerAndFailsOnlyItsOwnKey) {
  Answer(0x8B, 0x1A, {0x04, 0x03, 0x02, 0x01});
  box_.stuck = {0x89};
  FwItem ifbd{FW_KIND_MCU, FW_VENDOR_TI, 0, kFwVersionUnknown};
  uint32_t version = 0;
  ASSERT_EQ(ctrl_.GetFwVersion(device_, ifbd, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x01020304u);
  EXPECT_EQ(device_->fwLists[FW_KIND_MCU].size(), 1u);  // no FAN version stored
  FwItem fan{FW_KIND_MCU, FW_VENDOR_TI, 1, kFwVersionUnknown};
  version = 0x5A5A5A5A;
  EXPECT_EQ(ctrl_.GetFwVersion(device_, fan, version), I2C_ERR_QUERY_TIMEOUT);
  EXPECT_EQ(version, 0x5A5A5A5Au);
}

TEST_F(TiMcuTest, MonitorInformationComesFromTheIfbd) {
  Answer(0x8B, 0x3A, Bytes{'T', 'I', '-', 'D', 'O', 'C', 'K', '-', 'A', '1', 'x', 'x'});
  Answer(0x8B, 0x38, Bytes{'S', 'N', '0', '0', '0', '0', '0', '0', '4', '2'});
  Answer(0x8B, 0x32, {0x78, 0x56, 0x34, 0x12});
  Answer(0x8B, 0x36, {0x04, 0x03, 0x02, 0x01});
  std::string text;
  ASSERT_EQ(ctrl_.GetModelName(device_, text), ZQ_NO_ERR);
  EXPECT_EQ(text, "TI-DOCK-A1");
  ASSERT_EQ(ctrl_.GetSerialNumber(device_, text), ZQ_NO_ERR);
  EXPECT_EQ(text, "SN00000042");
  uint32_t value = 0;
  ASSERT_EQ(ctrl_.GetCombinationID(device_, value), ZQ_NO_ERR);
  EXPECT_EQ(value, 0x12345678u);
  ASSERT_EQ(ctrl_.GetMntFwPacketVersion(device_, value, text), ZQ_NO_ERR);
  EXPECT_EQ(value, 0x01020304u);
  EXPECT_EQ(text, "1.2.3.4");
  ASSERT_EQ(ctrl_.SetMntFwPacketVersion(device_, 0x0A0B0C0D), ZQ_NO_ERR);
  const auto sent = Written();
  ASSERT_EQ(sent.size(), 5u);
  for (const Sent& s : sent) EXPECT_EQ(s.address, 0x8A);
  EXPECT_EQ(sent[4].packet, MakeTiMcuPacket(0x37, Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
  std::array<uint8_t, 64> header{};
  EXPECT_EQ(ctrl_.GetFwPacketVersion(device_, value, text), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl_.GetPartNumber(device_, text), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl_.SetScheduleUpdateConfig(device_, 1, 1), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl_.GetScheduleUpdateHeaderInfo(device_, nullptr, header), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(Written().size(), 5u);
}

TEST_F(TiMcuTest, TheConsoleHasTenRowsAndRunsEachQuery) {
  std::vector<I2cCmdRow> rows;
  ASSERT_EQ(ctrl_.GetCmdList(device_, rows), ZQ_NO_ERR);
  const std::vector<std::pair<std::string, uint16_t>> expected = {
      {"FunctionalControl(Low)", 0}, {"FunctionalControl(High)", 0}, {"--------", 0},         {"GetFwVersion(IFBD)", 4},
      {"GetFwVersion(FAN)", 4},      {"GetHwRevision", 10},          {"GetCombinationID", 4}, {"GetRegionID", 4},
      {"GetMntFwPacketVersion", 4},  {"GetSerialNumber", 10}};
  ASSERT_EQ(rows.size(), expected.size());
  const uint8_t codes[] = {0, 1, 0xFF, 2, 3, 4, 5, 6, 7, 8};
  for (size_t i = 0; i < rows.size(); ++i) {
    const char* name = rows[i].name;  // a copy: the row is packed
    EXPECT_EQ(name, expected[i].first);
    EXPECT_EQ(rows[i].length, expected[i].second) << i;
    EXPECT_EQ(rows[i].command, codes[i]) << i;
    EXPECT_EQ(rows[i].heading, i == 2 ? 1 : 0) << i;
    EXPECT_EQ(rows[i].requestType | rows[i].value | rows[i].index | rows[i].shownMask | rows[i].editMask |
                  rows[i].displayFormat,
              0);
  }
  I2cConfig config;
  ASSERT_EQ(ctrl_.GetI2cConfig(device_, config), ZQ_NO_ERR);
  EXPECT_EQ(config.fieldMask, 12);
  EXPECT_EQ(ctrl_.SetI2cConfig(device_, config), ZQ_ERR_NOT_SUPPORT);

  Answer(0x8B, 0x1A, {0x04, 0x03, 0x02, 0x01});
  Answer(0x89, 0x1A, {0x44, 0x33, 0x22, 0x11});
  Answer(0x8B, 0x30, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Answer(0x8B, 0x34, {0x21, 0x43, 0, 0});
  struct Query {
    uint8_t code;
    Bytes result;
  } queries[] = {
      {2, {0x04, 0x03, 0x02, 0x01}},
      {3, {0x44, 0x33, 0x22, 0x11}},
      {4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {6, {0x21, 0x43, 0, 0}},
  };
  for (const Query& q : queries) {
    uint8_t buffer[16] = {};
    I2cCommand command;
    command.command = q.code;
    command.data = buffer;
    command.capacity = sizeof(buffer);
    ASSERT_EQ(ctrl_.SendCmd(device_, command), ZQ_NO_ERR) << int(q.code);
    EXPECT_EQ(command.resultLength, q.result.size());
    EXPECT_EQ(Bytes(buffer, buffer + q.result.size()), q.result) << int(q.code);
  }

  sim::usb::Tree::Get().log().Clear();
  uint8_t small[9] = {};
  for (uint8_t code : {uint8_t{9}, uint8_t{0xFF}, uint8_t{4}, uint8_t{8}}) {
    I2cCommand command;
    command.command = code;
    command.data = small;
    command.capacity = sizeof(small);
    EXPECT_EQ(ctrl_.SendCmd(device_, command), ZQ_ERR_INVALID_PARAM) << int(code);
  }
  I2cCommand none;
  none.command = 2;
  EXPECT_EQ(ctrl_.SendCmd(device_, none), ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(sim::usb::Tree::Get().log().transfers.size(), 0u);
}

TEST_F(TiMcuTest, TheFileVersionIsTheBigEndianWordAtEight) {
  struct Case {
    size_t size;
    ResultCode code;
  } cases[] = {{0x3BFE, FW_ERR_FILE_SIZE}, {0x3BFF, ZQ_NO_ERR}, {0x8000, ZQ_NO_ERR}, {0, FW_ERR_FILE_SIZE}};
  const FwItem key{FW_KIND_MCU, FW_VENDOR_TI, 0, kFwVersionUnknown};
  for (const Case& c : cases) {
    Bytes bytes(c.size, 0xEE);
    if (c.size > 12) {
      const uint8_t version[] = {0x12, 0x34, 0x56, 0x78};
      std::memcpy(bytes.data() + 8, version, 4);
    }
    const auto path = dir_ / "mcu.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    uint32_t version = 0xCAFEF00D;
    EXPECT_EQ(ctrl_.GetBinFwVersion(device_, key, path, version), c.code) << c.size;
    EXPECT_EQ(version, c.code == ZQ_NO_ERR ? 0x12345678u : 0xCAFEF00Du) << c.size;
  }
  uint32_t version = 0;
  EXPECT_EQ(ctrl_.GetBinFwVersion(device_, key, dir_ / "absent.bin", version), ZQ_ERR_OPEN_FILE);
}

}  // namespace

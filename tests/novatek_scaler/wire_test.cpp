// Each command of the scaler's channel as the hub sees it: the OUT request with its operands,
// the IN request that fetches the answer, and what a wrong acknowledge byte gives. The hub here
// answers 0x80 with bytes each case scripts, so the table holds every byte on the wire.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "device_fixtures.h"
#include "foundation/error_codes.h"
#include "foundation/zq_log.h"
#include "scaler/novatek/novatek_scaler_ctrl.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace {

using namespace zqi;
using Bytes = std::vector<uint8_t>;

// A request as the hub saw it: OUT with its data, IN with its length.
struct Wire {
  uint8_t request;
  uint16_t value, index, length;
  Bytes data;  // OUT only
  bool operator==(const Wire&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Wire& w) {
  char text[48];
  std::snprintf(text, sizeof(text), "{%02X %04X %04X %04X", w.request, w.value, w.index, w.length);
  os << text;
  for (uint8_t b : w.data) {
    std::snprintf(text, sizeof(text), " %02X", b);
    os << text;
  }
  return os << "}";
}

Wire Out(uint16_t value, uint16_t index, Bytes data) {
  const auto length = static_cast<uint16_t>(data.size());
  return {0x79, value, index, length, std::move(data)};
}
Wire In(uint16_t value, uint16_t length) { return {0x80, value, 0, length, {}}; }

class NovatekWire : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings load once a process: a case's own are written before its first SetUp.
    if (!std::filesystem::exists(dir_ / "ZQHub.ini")) dir_.Write("ZQHub.ini", "");
    devicetest::PlaceModulesIn(dir_.path());
    devicetest::FreshMachine();
    sim::usb::Tree& tree = sim::usb::Tree::Get();
    sim::usb::ZqHubOptions options;
    options.name = "dock";
    options.pid3 = 0;
    options.strings = sim::usb::HubStringsBuilder("4796", 50).Build();
    sim::usb::ZqHubChip& chip = sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
    chip.requests().OnVendor(0x79, [](const sim::usb::Request&) { return sim::usb::Reply::Ack(); });
    chip.requests().OnVendor(0x78, [](const sim::usb::Request&) { return sim::usb::Reply::Ack(); });
    chip.requests().OnVendor(0x80, [this](const sim::usb::Request&) {
      if (answers_.empty()) return sim::usb::Reply::Stall();
      Bytes answer = answers_.front();
      answers_.pop_front();
      return sim::usb::Reply::Ack(answer);
    });
    device_ = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(chip.usb2()));
    ctrl_ = std::make_unique<NovaTekScalerCtrl>();
    ASSERT_EQ(ctrl_->BindDevice(device_), ZQ_NO_ERR);
    tree.log().Clear();
  }

  std::vector<Wire> Wires() const {
    std::vector<Wire> wires;
    for (const auto& t : sim::usb::Tree::Get().log().transfers) {
      if (t.setup.Type() != 2) continue;
      wires.push_back(
          {t.setup.bRequest, t.setup.wValue, t.setup.wIndex, t.setup.wLength, t.setup.In() ? Bytes{} : t.data});
    }
    return wires;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<IspDeviceInfo> device_;
  std::unique_ptr<NovaTekScalerCtrl> ctrl_;
  std::deque<Bytes> answers_;
};

struct CommandRow {
  const char* name;
  std::function<ResultCode(NovaTekScalerCtrl&)> call;
  std::vector<Bytes> answers;
  std::vector<Wire> wires;
  ResultCode code;
};

Bytes PageAnswer(uint8_t first) {
  Bytes answer{0xB5};
  for (int i = 0; i < 32; ++i) answer.push_back(static_cast<uint8_t>(first + i));
  return answer;
}

TEST_F(NovatekWire, EachCommandAndItsAcknowledge) {
  uint8_t value = 0;
  uint16_t checksum = 0;
  const CommandRow rows[] = {
      {"SetExtend",
       [](auto& c) { return c.__SetExtend(1); },
       {{0xF0}},
       {Out(0x0F0B, 0x0200, {0x01}), In(0x0D, 1)},
       ZQ_NO_ERR},
      {"SetExtendWrongAck",
       [](auto& c) { return c.__SetExtend(0); },
       {{0x0F}},
       {Out(0x0F0B, 0x0200, {0x00}), In(0x0D, 1)},
       ISP_ERR_CHECKSUM},
      {"SetReg",
       [](auto& c) { return c.__SetReg(0xF0, 0x55, 0x07); },
       {{0x87}},
       {Out(0x7806, 0x0400, {0xF0, 0x55, 0x07}), In(0x08, 1)},
       ZQ_NO_ERR},
      {"SetRegWrongAck",
       [](auto& c) { return c.__SetReg(0xF0, 0x55, 0x07); },
       {{0x78}},
       {Out(0x7806, 0x0400, {0xF0, 0x55, 0x07}), In(0x08, 1)},
       ISP_ERR_CHECKSUM},
      {"GetReg",
       [&](auto& c) { return c.__GetReg(0xF8, 0x80, value); },
       {{0x78, 0x5C}},
       {Out(0x8707, 0x0300, {0xF8, 0x80}), In(0x09, 2)},
       ZQ_NO_ERR},
      {"GetRegWrongAck",
       [&](auto& c) { return c.__GetReg(0xF8, 0x80, value); },
       {{0x87, 0x11}},
       {Out(0x8707, 0x0300, {0xF8, 0x80}), In(0x09, 2)},
       ISP_ERR_CHECKSUM},
      {"SpiWrite",
       [](auto& c) {
         const uint8_t bytes[] = {0x01, 0x9C, 0x02};
         return c.__SendSpiCommand(bytes, 3, 0);
       },
       {{0xAC}},
       {Out(0x0010, 0, {0x53, 0x01, 0x9C, 0x02, 0, 0, 0, 0, 0x03}), In(0x10, 1)},
       ZQ_NO_ERR},
      {"SpiStatusRead",
       [](auto& c) {
         const uint8_t bytes[] = {0x05};
         return c.__SendSpiCommand(bytes, 1, 1);
       },
       {{0x53}},
       {Out(0x0010, 0, {0x53, 0x05, 0, 0, 0, 0, 0, 0, 0x11}), In(0x10, 1)},
       ISP_ERR_CHECKSUM},
      {"SpiEightBytes",
       [](auto& c) {
         const uint8_t bytes[8] = {};
         return c.__SendSpiCommand(bytes, 8, 0);
       },
       {},
       {},
       ZQ_ERR_INVALID_PARAM},
      {"SpiNoBytes", [](auto& c) { return c.__SendSpiCommand(nullptr, 1, 0); }, {}, {}, ZQ_ERR_INVALID_PARAM},
      {"RunCustom",
       [](auto& c) { return c.__RunNewSPICmd(); },
       {{0xDA}},
       {Out(0x0010, 0, {0x25}), In(0x10, 1)},
       ZQ_NO_ERR},
      {"RunCustomWrongAck",
       [](auto& c) { return c.__RunNewSPICmd(); },
       {{0x25}},
       {Out(0x0010, 0, {0x25}), In(0x10, 1)},
       ISP_ERR_CHECKSUM},
      {"PageChecksum",
       [&](auto& c) { return c.__GetPageChecksum(0x1234, checksum); },
       {{0xC9, 0x12, 0xAB}},
       {Out(0x3608, 0x0434, {0x24, 0x68, 0x00}), In(0x0A, 3)},
       ZQ_NO_ERR},
      {"PageChecksumLastOfWindow",
       [&](auto& c) { return c.__GetPageChecksum(0x7FFF, checksum); },
       {{0xC9, 0x00, 0x01}},
       {Out(0x3608, 0x04FF, {0xFF, 0xFE, 0x00}), In(0x0A, 3)},
       ZQ_NO_ERR},
      {"PageChecksumWrongAck",
       [&](auto& c) { return c.__GetPageChecksum(2, checksum); },
       {{0x36, 0, 0}},
       {Out(0x3608, 0x0402, {0x00, 0x04, 0x00}), In(0x0A, 3)},
       ISP_ERR_CHECKSUM},
      {"Leon2Reset",
       [](auto& c) { return c.__SetLeon2SWRst(0x12); },
       {},
       {Out(0x0110, 0, {0xB0, 0xFF, 0x3D}),
        Out(0x0110, 0, {0xB0, 0x80, 0x08, 0x00, 0x12, 0x9F, 0x00, 0x10, 0x00, 0x00}),
        Out(0x0110, 0, {0xB0, 0x8C, 0x80})},
       ZQ_NO_ERR},
      {"ReadStatus",
       [&](auto& c) { return c.__ReadSR(0x35, value); },
       {{0xAC}, {0x78, 0x42}},
       {Out(0x0010, 0, {0x53, 0x35, 0, 0, 0, 0, 0, 0, 0x11}), In(0x10, 1), Out(0x8707, 0x0300, {0xF8, 0x80}),
        In(0x09, 2)},
       ZQ_NO_ERR},
  };
  for (const CommandRow& row : rows) {
    sim::usb::Tree::Get().log().Clear();
    answers_.assign(row.answers.begin(), row.answers.end());
    EXPECT_EQ(row.call(*ctrl_), row.code) << row.name;
    EXPECT_EQ(Wires(), row.wires) << row.name;
    EXPECT_TRUE(answers_.empty()) << row.name;
  }
  EXPECT_EQ(value, 0x42);
  EXPECT_EQ(checksum, 0x0001);
}

TEST_F(NovatekWire, APageIsSixteenReadsOfThirtyTwoBytes) {
  for (int k = 0; k < 16; ++k) answers_.push_back(PageAnswer(static_cast<uint8_t>(32 * k)));
  uint8_t page[512] = {};
  ASSERT_EQ(ctrl_->__GetPage(0x123400, page), ZQ_NO_ERR);
  std::vector<Wire> expected;
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t at = 0x123400 + 32 * k;
    expected.push_back(
        Out(0x4A05, 0x0400, {static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)}));
    expected.push_back(In(0x07, 33));
  }
  EXPECT_EQ(Wires(), expected);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(page[i], static_cast<uint8_t>(i)) << i;
  // A wrong acknowledge in the middle ends the read there.
  sim::usb::Tree::Get().log().Clear();
  answers_ = {PageAnswer(0), {0x4A}};
  EXPECT_EQ(ctrl_->__GetPage(0, page), ISP_ERR_CHECKSUM);
  EXPECT_EQ(Wires().size(), 4u);
}

TEST_F(NovatekWire, ACustomCommandFillsTheDescriptorAndRamThenReadsAfterTheData) {
  answers_.assign(10, Bytes{0x87});
  answers_.push_back({0xDA});
  answers_.push_back({0x78, 0xEF});
  answers_.push_back({0x78, 0x40});
  answers_.push_back({0x78, 0x18});
  const uint8_t header[2] = {0x01, 0x03};
  const uint8_t readId = 0x9F;
  uint8_t id[3] = {};
  ASSERT_EQ(ctrl_->__SendCustomCommand(header, &readId, 1, id, 3), ZQ_NO_ERR);
  EXPECT_EQ(id[0], 0xEF);
  EXPECT_EQ(id[1], 0x40);
  EXPECT_EQ(id[2], 0x18);
  const auto set = [](uint8_t hi, uint8_t lo, uint8_t v) { return Out(0x7806, 0x0400, {hi, lo, v}); };
  const auto get = [](uint8_t hi, uint8_t lo) { return Out(0x8707, 0x0300, {hi, lo}); };
  const std::vector<Wire> expected = {
      set(0xF0, 0xC0, 0x13), In(8, 1), set(0xF0, 0xC1, 0xA7),  In(8, 1),    set(0xF0, 0xC2, 0x00), In(8, 1),
      set(0xF0, 0xC3, 0xA7), In(8, 1), set(0xF0, 0xC4, 0x02),  In(8, 1),    set(0xF0, 0xC5, 0xA7), In(8, 1),
      set(0xF0, 0xC6, 0x03), In(8, 1), set(0xA7, 0x00, 0x01),  In(8, 1),    set(0xA7, 0x01, 0x03), In(8, 1),
      set(0xA7, 0x02, 0x9F), In(8, 1), Out(0x0010, 0, {0x25}), In(0x10, 1), get(0xA7, 0x03),       In(9, 2),
      get(0xA7, 0x04),       In(9, 2), get(0xA7, 0x05),        In(9, 2)};
  EXPECT_EQ(Wires(), expected);
}

// The fixture's scaler identifies its flash as `id`.
void Identify(NovatekWire& test, std::deque<Bytes>& answers, NovaTekScalerCtrl& ctrl, Bytes id) {
  answers.assign(10, Bytes{0x87});
  answers.push_back({0xDA});
  for (uint8_t b : id) answers.push_back({0x78, b});
  ASSERT_EQ(ctrl.__GetFlashID(), ZQ_NO_ERR);
  (void)test;
}

struct ProtectRow {
  const char* name;
  Bytes id;
  uint8_t s1, s2;
  bool readsS2;   // with 0x35, 0x15 or 0x09 by maker
  Bytes off, on;  // the status write's bytes after 0x01
};

TEST_F(NovatekWire, BlockProtectionBySizeAndMaker) {
  const ProtectRow rows[] = {
      {"Winbond32MiB", {0xEF, 0x40, 0x19}, 0xFF, 0x40, true, {0x43, 0x42}, {0xF7, 0x42}},
      {"Winbond32MiBClear", {0xEF, 0x40, 0x19}, 0x00, 0x00, true, {0x00, 0x02}, {0xB4, 0x02}},
      {"Mxic32MiB", {0xC2, 0x20, 0x19}, 0xFF, 0x3C, true, {0x43}, {0xF7}},
      {"Mxic32MiBClear", {0xC2, 0x20, 0x19}, 0x00, 0x3C, true, {0x40}, {0xF4}},
      {"Giga32MiB", {0xC8, 0x40, 0x19}, 0x3C, 0x77, true, {0x00, 0x02}, {0xB4, 0x02}},
      {"Eon32MiB", {0x1C, 0x70, 0x19}, 0xFF, 0x00, true, {0x43}, {0xF7}},
      {"Mxic1MiB", {0xC2, 0x20, 0x14}, 0xFF, 0x00, true, {0x43}, {0xF7}},
      {"Winbond16MiB", {0xEF, 0x40, 0x18}, 0xFF, 0x00, true, {0x63}, {0xFF}},
      {"Winbond16MiBClear", {0xEF, 0x40, 0x18}, 0x00, 0x00, true, {0x00}, {0x9C}},
      {"Mxic64MiB", {0xC2, 0x20, 0x1A}, 0xFF, 0x00, true, {0x43}, {0xF7}},
      {"Sst", {0xBF, 0x49, 0x7F}, 0x1C, 0x00, false, {0x00}, {0x9C}},
  };
  for (const ProtectRow& row : rows) {
    SetUp();
    Identify(*this, answers_, *ctrl_, row.id);
    sim::usb::Tree::Get().log().Clear();
    answers_ = {{0xAC}, {0x78, row.s1}};
    if (row.readsS2) answers_.insert(answers_.end(), {{0xAC}, {0x78, row.s2}});
    for (uint8_t reg : {0x34, 0x1D, 0x1C}) answers_.insert(answers_.end(), {{0x78, reg}, {0x87}});
    // Each status write is followed by status reads until the flash is no longer busy.
    answers_.insert(answers_.end(), {{0xAC}, {0xAC}, {0xAC}, {0x78, 0x01}, {0xAC}, {0x78, 0x00}});
    answers_.insert(answers_.end(), {{0xAC}, {0xAC}, {0xAC}, {0x78, 0x02}});
    ASSERT_EQ(ctrl_->__WpEnable(), ZQ_NO_ERR) << row.name;
    ASSERT_EQ(ctrl_->__BlockProtect(true), ZQ_NO_ERR) << row.name;
    EXPECT_TRUE(answers_.empty()) << row.name;
    EXPECT_EQ(ctrl_->status1(), row.s1) << row.name;
    std::vector<Bytes> spi;
    std::vector<Wire> regs;
    for (const Wire& w : Wires()) {
      if (w.request == 0x79 && w.value == 0x0010) spi.push_back(w.data);
      if (w.request == 0x79 && w.value == 0x7806) regs.push_back(w);
    }
    const auto command = [](Bytes bytes, uint8_t r) {
      Bytes data(9, 0);
      data[0] = 0x53;
      std::copy(bytes.begin(), bytes.end(), data.begin() + 1);
      data[8] = static_cast<uint8_t>(bytes.size() | (r << 4));
      return data;
    };
    std::vector<Bytes> expected = {command({0x05}, 1)};
    const uint8_t m = row.id[0];
    if (row.readsS2) expected.push_back(command({static_cast<uint8_t>(m == 0xC2 ? 0x15 : m == 0x1C ? 0x09 : 0x35)}, 1));
    Bytes off{0x01}, on{0x01};
    off.insert(off.end(), row.off.begin(), row.off.end());
    on.insert(on.end(), row.on.begin(), row.on.end());
    const Bytes readStatus = command({0x05}, 1);
    expected.insert(expected.end(), {command({0x06}, 0), command(off, 0), readStatus, readStatus, command({0x06}, 0),
                                     command(on, 0), readStatus});
    EXPECT_EQ(spi, expected) << row.name;
    // Bit 6 set in F134 and F11C, cleared in F11D, from what each held.
    const std::vector<Wire> rmw = {Out(0x7806, 0x0400, {0xF1, 0x34, 0x34 | 0x40}),
                                   Out(0x7806, 0x0400, {0xF1, 0x1D, 0x1D & ~0x40}),
                                   Out(0x7806, 0x0400, {0xF1, 0x1C, 0x1C | 0x40})};
    EXPECT_EQ(regs, rmw) << row.name;
  }
}

// Status polls of one block before the time-out, by the part's sector-erase time.
class NovatekWireOneAttempt : public NovatekWire {
 protected:
  NovatekWireOneAttempt() { dir_.Write("ZQHub.ini", "[MpOption]\nMaxRetryTimes=0\nRetryTimeInterval=0\n"); }
};

TEST_F(NovatekWireOneAttempt, PollBudgetFollowsTheSectorEraseTime) {
  const struct {
    Bytes id;
    size_t polls;
  } rows[] = {
      {{0xEF, 0x40, 0x19}, 248},   // 400 ms
      {{0x9D, 0x7F, 0x7C}, 83},    // 70 ms
      {{0x1C, 0x20, 0x13}, 1048},  // 2000 ms, whose low byte would give 24
      {{0x55, 0xAA, 0x00}, 48},    // 0 ms
  };
  for (const auto& row : rows) {
    SetUp();
    Identify(*this, answers_, *ctrl_, row.id);
    sim::usb::Tree::Get().log().Clear();
    answers_.assign(row.polls, Bytes{0x01});
    const std::vector<uint8_t> pages(8 * 512, 0x3A);
    EXPECT_EQ(ctrl_->__BulkProgram(0x10000, pages.data(), 8, false, 0), I2C_ERR_QUERY_TIMEOUT);
    EXPECT_TRUE(answers_.empty());
    size_t polls = 0;
    for (const Wire& w : Wires()) polls += w.request == 0x80 && w.value == 0x0F && w.length == 1;
    EXPECT_EQ(polls, row.polls);
  }
}

Bytes Checksum(const uint8_t* page) {
  uint16_t sum = 0;
  for (int i = 0; i < 512; ++i) sum = static_cast<uint16_t>(sum + page[i]);
  return {0xC9, static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)};
}

// One block through the gateway: target, 128 data writes, trigger, a poll, eight checksums.
TEST_F(NovatekWire, OneGatewayBlockOfFivePages) {
  Identify(*this, answers_, *ctrl_, {0xEF, 0x40, 0x18});
  std::vector<uint8_t> pages(5 * 512);
  for (size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  sim::usb::Tree::Get().log().Clear();
  answers_ = {{0x02}, {0x55}};
  for (int p = 0; p < 8; ++p) answers_.push_back(p < 5 ? Checksum(&pages[p * 512]) : Bytes{0xC9, 0, 0});
  ASSERT_EQ(ctrl_->__BulkProgram(0x123000, pages.data(), 5, false, 0), ZQ_NO_ERR);
  EXPECT_TRUE(answers_.empty());

  const auto raw = [](Bytes b) { return Out(0x0110, 0, std::move(b)); };
  std::vector<Wire> expected = {raw({0xB0, 0xFF, 0xF2}), raw({0xB0, 0x00, 0x12, 0x30, 0x00, 0x10, 0x00, 0x00}),
                                raw({0xB0, 0xFF, 0xF3}), raw({0xB0, 0xE2, 0x87}), raw({0xB0, 0xFF, 0xD0})};
  for (size_t p = 0; p < 8; ++p) {
    for (size_t c = 0; c < 16; ++c) {
      Bytes w{0xB0, 0x00};
      for (size_t i = 0; i < 32; ++i) w.push_back(p < 5 ? pages[p * 512 + c * 32 + i] : 0);
      expected.push_back(raw(w));
    }
  }
  expected.push_back(raw({0x6E, 0x07, 0xB5, 0xF0, 0x0F, 0x6E, 0x91, 0x13, 0xEC, 0x23}));
  expected.push_back(raw({0xB0, 0xFF, 0xF2}));
  for (int i = 0; i < 2; ++i) {
    expected.push_back(raw({0xB0, 0x05}));
    expected.push_back(In(0x0F, 1));
  }
  for (uint32_t p = 0x123000 / 512; p < 0x123000 / 512 + 8; ++p) {
    expected.push_back(Out(0x3608, static_cast<uint16_t>(0x0400 | (p & 0xFF)),
                           {static_cast<uint8_t>(p >> 7), static_cast<uint8_t>((p & 0x7F) << 1), 0}));
    expected.push_back(In(0x0A, 3));
  }
  EXPECT_EQ(Wires(), expected);
}

// A wrong sum, a failed status or a time-out starts the block again, MaxRetryTimes times; a
// negative count is one attempt.
struct RetryRow {
  const char* name;
  const char* settings;
  uint8_t status;  // the poll answer
  bool wrongSum;
  size_t attempts;
};
void PrintTo(const RetryRow& r, std::ostream* os) { *os << r.name; }

class NovatekRetry : public NovatekWire, public ::testing::WithParamInterface<RetryRow> {
 protected:
  NovatekRetry() { dir_.Write("ZQHub.ini", std::string("[Log]\nDebugLevel=0xC00F0005\n") + GetParam().settings); }
};

TEST_P(NovatekRetry, EachAttemptStartsTheBlockAgain) {
  const RetryRow& row = GetParam();
  Identify(*this, answers_, *ctrl_, {0xEF, 0x40, 0x18});
  const std::vector<uint8_t> pages(8 * 512, 0x01);
  answers_.clear();
  for (size_t a = 0; a < row.attempts; ++a) {
    answers_.push_back({row.status});
    if (row.status == 0x55)
      for (int p = 0; p < 8; ++p) answers_.push_back({0xC9, 0x02, static_cast<uint8_t>(row.wrongSum ? 1 : 0)});
  }
  sim::usb::Tree::Get().log().Clear();
  zqi::SetupLoggers();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ctrl_->__BulkProgram(0, pages.data(), 8, false, 0), ISP_ERR_CHECKSUM);
  fflush(stdout);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(answers_.empty());
  size_t targets = 0;
  for (const Wire& w : Wires()) targets += w.value == 0x0110 && w.data.size() == 8 && w.data[0] == 0xB0;
  EXPECT_EQ(targets, row.attempts);
  for (size_t a = 1; a <= row.attempts; ++a) {
    const bool said = log.find("Isp retry count = " + std::to_string(a) + " ") != std::string::npos;
    EXPECT_EQ(said, a < row.attempts) << log;
  }
  EXPECT_NE(log.find("at 0 failed(0xe0002006)"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NovatekRetry,
    ::testing::Values(RetryRow{"FailedStatus", "[MpOption]\nMaxRetryTimes=2\nRetryTimeInterval=0\n", 0x05, false, 3},
                      RetryRow{"WrongSum", "[MpOption]\nMaxRetryTimes=1\n", 0x55, true, 2},
                      RetryRow{"NegativeRetries", "[MpOption]\nMaxRetryTimes=-3\n", 0x05, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The extended address follows the block that crosses a 16 MiB line.
TEST_F(NovatekWire, TheExtendedAddressFollowsTheBlocks) {
  Identify(*this, answers_, *ctrl_, {0xC2, 0x20, 0x1A});
  const std::vector<uint8_t> pages(16 * 512, 0x00);
  answers_.clear();
  for (int block = 0; block < 2; ++block) {
    if (block == 1) answers_.push_back({0xF0});
    answers_.push_back({0x55});
    for (int p = 0; p < 8; ++p) answers_.push_back({0xC9, 0, 0});
  }
  sim::usb::Tree::Get().log().Clear();
  ASSERT_EQ(ctrl_->__BulkProgram(0x2FFF000, pages.data(), 16, false, 0), ZQ_NO_ERR);
  std::vector<Wire> marks;
  for (const Wire& w : Wires()) {
    if (w.value == 0x0F0B || (w.value == 0x0110 && w.data.size() == 8)) marks.push_back(w);
  }
  const std::vector<Wire> expected = {Out(0x0110, 0, {0xB0, 0x00, 0xFF, 0xF0, 0x00, 0x10, 0x00, 0x00}),
                                      Out(0x0F0B, 0x0200, {0x03}),
                                      Out(0x0110, 0, {0xB0, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00})};
  EXPECT_EQ(marks, expected);
}

}  // namespace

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
    dir_.Write("ZQHub.ini", "");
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

}  // namespace

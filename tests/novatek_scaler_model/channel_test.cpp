// The hub's scaler path and the scaler's command channel: what reaches the scaler, what goes on
// the I2C bus, the acknowledges, the strict mode and the MCU id.
#include <string>

#include "scaler_fixture.h"
#include "sim/hub_scaler_path.h"

namespace novatek_test {
namespace {

using sim::NovatekScalerConfig;

// Raw writes go on the hub's bus addressed by their first byte; IN 0x0F reads from the last one.
TEST_F(ScalerTest, RawWritesReachTheBusAndTheStatusReadFollowsTheLastAddress) {
  ASSERT_EQ(EnterIsp(), 0xA500);
  vendor_->i2c().ClearTransfers();
  ASSERT_EQ(Raw({0xB0, 0xFF, 0xF2}), 0u);
  ASSERT_EQ(Raw({0xB0, 0x05}), 0u);
  usb::TransferResult status = In(0x0F, 1);
  ASSERT_EQ(status.error, 0u);
  EXPECT_EQ(status.data, Bytes{sim::NovatekScaler::kStatusIdle});
  std::vector<sim::I2cTransfer> log = vendor_->i2c().Transfers();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].address, 0xB0);
  EXPECT_EQ(log[0].data, (Bytes{0xFF, 0xF2}));
  EXPECT_FALSE(log[0].read);
  EXPECT_EQ(log[1].data, Bytes{0x05});
  EXPECT_TRUE(log[2].read);
  EXPECT_EQ(log[2].address, 0xB0);
  EXPECT_EQ(sim::LastRawWriteAddress(*vendor_), std::optional<uint8_t>(0xB0));
  // The command path itself never goes on the bus.
  vendor_->i2c().ClearTransfers();
  EXPECT_EQ(GetReg(0xF049), 0x02);
  EXPECT_TRUE(vendor_->i2c().Transfers().empty());
  // And every request is in the machine's log as it came.
  auto records = usb::Tree::Get().log().With(0x79);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().setup.wValue, 0x8707);
  EXPECT_EQ(records.back().data, (Bytes{0xF0, 0x49}));
}

struct PathCase {
  const char* name;
  bool scaler;
  uint8_t type, request;
  uint16_t value;
  Bytes out;
  uint16_t length;
  bool stalls;
};

TEST_F(ScalerTest, PathRequestsStallWithoutAScalerOrInTheWrongDirection) {
  const PathCase cases[] = {
      {"mode without scaler", false, 0x40, 0x78, 1, {}, 0, true},
      {"command without scaler", false, 0x40, 0x79, 0x8707, {0xF0, 0x49}, 2, true},
      {"answer without scaler", false, 0xC0, 0x80, 9, {}, 2, true},
      {"raw write to nobody", false, 0x40, 0x79, 0x0110, {0xB0, 0x05}, 2, true},
      {"status read before any raw write", true, 0xC0, 0x80, 0x0F, {}, 1, true},
      {"raw write without bytes", true, 0x40, 0x79, 0x0110, {}, 0, true},
      {"raw write outside ISP mode", true, 0x40, 0x79, 0x0110, {0xB0, 0x05}, 2, true},
      {"mode as IN", true, 0xC0, 0x78, 1, {}, 0, true},
      {"answer as OUT", true, 0x40, 0x80, 9, {0}, 1, true},
      {"mode", true, 0x40, 0x78, 1, {}, 0, false},
      {"command outside ISP mode", true, 0x40, 0x79, 0x8707, {0xF0, 0x49}, 2, false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    Build({}, c.scaler);
    EXPECT_EQ(Control(c.type, c.request, c.value, 0, c.out, c.length).error == kStalled, c.stalls);
  }
}

// Every command of the channel: its answer is the inverted command byte, then its data.
struct AckCase {
  const char* name;
  uint16_t value, index;
  Bytes data;
  uint16_t answerValue, answerLength;
  Bytes answer;
};

TEST_F(ScalerTest, EveryCommandIsAcknowledgedWithItsInvertedCommandByte) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "lenient");
    NovatekScalerConfig config;
    config.strict = strict;
    config.variant = 0x05;
    Build(config);
    scaler_->LoadFlash(0x1200, Bytes{0x11, 0x22, 0x33});
    ASSERT_EQ(EnterIsp(), 0xA500);
    Bytes page32(32, 0xFF);
    page32[0] = 0x11, page32[1] = 0x22, page32[2] = 0x33;
    const uint16_t sum = static_cast<uint16_t>(0x11 + 0x22 + 0x33 + 509 * 0xFF);
    const AckCase cases[] = {
        {"set extend", 0x0F0B, 0x0200, {0x00}, 0x0D, 1, {0xF0}},
        {"set register", 0x7806, 0x0400, {0xA7, 0x10, 0x5C}, 8, 1, {0x87}},
        {"get register", 0x8707, 0x0300, {0xA7, 0x10}, 9, 2, {0x78, 0x5C}},
        {"get variant", 0x8707, 0x0300, {0xF0, 0x49}, 9, 2, {0x78, 0x05}},
        {"get page", 0x4A05, 0x0400, {0x00, 0x12, 0x00}, 7, 33, {}},
        {"page checksum", 0x3608, 0x0409, {0x00, 0x12, 0x00}, 10, 3, {0xC9, uint8_t(sum >> 8), uint8_t(sum)}},
        {"spi command", 0x0010, 0, {0x53, 0x06, 0, 0, 0, 0, 0, 0, 0x01}, 0x10, 1, {0xAC}},
        {"custom command", 0x0010, 0, {0x25}, 0x10, 1, {0xDA}},
    };
    for (const AckCase& c : cases) {
      SCOPED_TRACE(c.name);
      Bytes expected = c.answer;
      if (expected.empty()) {
        expected = {0xB5};
        expected.insert(expected.end(), page32.begin(), page32.end());
      }
      EXPECT_EQ(Exchange(c.value, c.index, c.data, c.answerValue, c.answerLength), expected);
      // The answer stays with the command until the next one.
      EXPECT_EQ(In(c.answerValue, c.answerLength).data, expected);
    }
    // The pin request has no answer: nothing is pending after it.
    ASSERT_EQ(Out(0x990A, 0x0202, {}), 0u);
    EXPECT_EQ(scaler_->pins(), std::optional<uint8_t>(0x02));
    EXPECT_EQ(In(0x10, 1).data, Bytes{0xFF});
  }
}

// The strict mode refuses what the lenient one takes; a refused command leaves no acknowledge.
struct StrictCase {
  const char* name;
  uint16_t value, index;
  Bytes data;
  uint16_t answerValue, answerLength;
  Bytes lenientAnswer;
};

TEST_F(ScalerTest, TheStrictModeChecksWValueWIndexAndLengths) {
  const StrictCase cases[] = {
      {"wrong low byte", 0x8708, 0x0300, {0xF0, 0x49}, 9, 2, {0x78, 0x02}},
      {"wrong wIndex", 0x8707, 0x0400, {0xF0, 0x49}, 9, 2, {0x78, 0x02}},
      {"long data", 0x8707, 0x0300, {0xF0, 0x49, 0x00}, 9, 2, {0x78, 0x02}},
      {"answer wValue", 0x8707, 0x0300, {0xF0, 0x49}, 8, 2, {0x78, 0x02}},
      {"answer length", 0x8707, 0x0300, {0xF0, 0x49}, 9, 1, {0x78}},
      {"spi command of 8 bytes", 0x0010, 0, {0x53, 1, 2, 3, 4, 5, 6, 7, 8, 0x08}, 0x10, 1, {0xFF}},
      {"spi command with wIndex", 0x0010, 1, {0x53, 0x06, 0, 0, 0, 0, 0, 0, 0x01}, 0x10, 1, {0xAC}},
      {"checksum page off wIndex", 0x3608, 0x0401, {0x00, 0x00, 0x00}, 10, 3, {}},
      {"custom command with operands", 0x0010, 0, {0x25, 0x00}, 0x10, 1, {0xDA}},
  };
  for (const StrictCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool strict : {false, true}) {
      NovatekScalerConfig config;
      config.strict = strict;
      Build(config);
      ASSERT_EQ(EnterIsp(), 0xA500);
      Bytes answer = Exchange(c.value, c.index, c.data, c.answerValue, c.answerLength);
      if (strict) {
        EXPECT_EQ(answer, Bytes(c.answerLength, 0xFF));
        EXPECT_FALSE(scaler_->Errors().empty());
      } else if (!c.lenientAnswer.empty()) {
        EXPECT_EQ(answer, c.lenientAnswer);
      } else {
        ASSERT_EQ(answer.size(), 3u);
        EXPECT_EQ(answer[0], 0xC9);
      }
    }
  }
}

TEST_F(ScalerTest, TheMcuIdIsArmedAfterTheConfiguredTries) {
  struct Case {
    int afterTries;
    std::vector<int> ids;  // the answer to five ISP requests in a row
  } cases[] = {
      {1, {0xA500, 0xA500, 0xA500, 0xA500, 0xA500}},
      {3, {0x0000, 0x0000, 0xA500, 0xA500, 0xA500}},
      {0, {0x0000, 0x0000, 0x0000, 0x0000, 0x0000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.afterTries);
    NovatekScalerConfig config;
    config.mcuIdAfterTries = c.afterTries;
    Build(config);
    for (size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(EnterIsp(), c.ids[i]) << "try " << i + 1;
      EXPECT_EQ(scaler_->inIsp(), c.ids[i] == 0xA500);
    }
    EXPECT_EQ(scaler_->ispRequests(), 5);
    // Commands reach the scaler only in ISP mode.
    EXPECT_EQ(GetReg(0xF049), c.afterTries ? 0x02 : -1);
  }
}

TEST_F(ScalerTest, LeavingIspRestartsTheScalerAndClosesTheChannel) {
  ASSERT_EQ(EnterIsp(), 0xA500);
  SetExtend(1);
  EXPECT_EQ(scaler_->extendedAddress(), 1);
  ASSERT_EQ(Isp(2), 0u);
  EXPECT_FALSE(scaler_->inIsp());
  EXPECT_EQ(scaler_->boots(), 2);
  EXPECT_EQ(scaler_->extendedAddress(), 0);
  EXPECT_EQ(GetReg(0xF049), -1);
  EXPECT_EQ(Raw({0xB0, 0x05}), kStalled);
  // Entering again counts tries from the start.
  NovatekScalerConfig twice;
  twice.mcuIdAfterTries = 2;
  Build(twice);
  EXPECT_EQ(EnterIsp(), 0);
  EXPECT_EQ(EnterIsp(), 0xA500);
  ASSERT_EQ(Isp(2), 0u);
  EXPECT_EQ(EnterIsp(), 0);
  EXPECT_EQ(EnterIsp(), 0xA500);
}

TEST_F(ScalerTest, AStalledPathRequestFailsTheTransferAndOnlyThatOne) {
  ASSERT_EQ(EnterIsp(), 0xA500);
  scaler_->StallAfter(1, 2);
  EXPECT_EQ(Out(0x8707, 0x0300, {0xF0, 0x49}), 0u);  // the one before
  EXPECT_EQ(In(9, 2).error, kStalled);
  EXPECT_EQ(Raw({0xB0, 0x05}), kStalled);
  EXPECT_EQ(In(9, 2).data, (Bytes{0x78, 0x02}));
}

}  // namespace
}  // namespace novatek_test

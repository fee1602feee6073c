// The debug console: the command table, single update steps and monitor queries by command
// byte against the scaler model, the buffer checks and the raw relay.
#include <cstring>
#include <set>

#include "faces_fixture.h"

namespace rtkfacetest {
namespace {

using zqi::I2cCommand;
using zqi::ResultCode;

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 8));
  return bytes;
}

class Console : public ScalerFaces {
 protected:
  // SendCmd with a buffer of `capacity` bytes (null when negative), which keeps the answer.
  ResultCode Send(uint8_t command, int capacity, uint16_t length = 0, uint16_t value = 0, uint16_t index = 0,
                  uint8_t type = 0, const Bytes& in = {}) {
    buffer_.assign(capacity > 0 ? capacity : 0, 0xCC);
    std::copy(in.begin(), in.end(), buffer_.begin());
    command_ = I2cCommand{type,
                          command,
                          value,
                          index,
                          length,
                          capacity < 0 ? nullptr : buffer_.data(),
                          static_cast<uint16_t>(capacity < 0 ? 0 : capacity),
                          0xBEEF};
    return ctrl_->SendCmd(device_, command_);
  }
  std::string Text(size_t n) const { return std::string(buffer_.begin(), buffer_.begin() + n); }

  Bytes buffer_;
  I2cCommand command_{};
};

TEST_F(Console, TheTableHasItsRowsAndOffersItsSlave) {
  Start();
  std::vector<zqi::I2cCmdRow> rows;
  ASSERT_EQ(ctrl_->GetCmdList(device_, rows), zqi::ZQ_NO_ERR);
  ASSERT_EQ(rows.size(), 25u);
  struct Expect {
    size_t row;
    uint8_t command;
    uint16_t length;
    uint8_t options[4];
    const char* name;
  };
  const Expect expected[] = {{0, 0x0C, 6, {0x30, 0x00, 0x14, 0x00}, "Read Panel Type"},
                             {4, 0xFF, 0, {0x00, 0x00, 0x00, 0x01}, "----CodeSign----"},
                             {6, 0x11, 4, {0x30, 0x00, 0x0C, 0x00}, "Read Combination ID"},
                             {13, 0xFF, 0, {0x00, 0x00, 0x00, 0x01}, "----ISP----"},
                             {19, 0x05, 0, {0x08, 0x08, 0x00, 0x00}, "Bank Erase"},
                             {20, 0x06, 0, {0x0C, 0x0C, 0x00, 0x00}, "Sector Erase"},
                             {21, 0x07, 8, {0x30, 0x00, 0x03, 0x00}, "Read CRC"},
                             {23, 0x0A, 0, {0x3F, 0x3F, 0x04, 0x00}, "Read Flash data"},
                             {24, 0x0B, 5, {0x30, 0x00, 0x04, 0x00}, "Read Fw Version"}};
  for (const auto& e : expected) {
    const zqi::I2cCmdRow row = rows[e.row];
    EXPECT_EQ(row.command, e.command) << e.row;
    EXPECT_EQ(row.length, e.length) << e.row;
    EXPECT_EQ(Bytes({row.shownMask, row.editMask, row.displayFormat, row.heading}),
              Bytes(std::begin(e.options), std::end(e.options)))
        << e.row;
    EXPECT_STREQ(row.name, e.name);
  }
  std::set<uint8_t> commands;
  for (const auto& row : rows) {
    EXPECT_EQ(row.requestType, 0);
    EXPECT_EQ(row.value, 0);
    EXPECT_EQ(row.index, 0);
    EXPECT_EQ(row.heading, row.command == 0xFF ? 1 : 0);
    if (row.command != 0xFF) {
      EXPECT_TRUE(commands.insert(row.command).second) << "one row per command";
    }
  }
  EXPECT_EQ(commands.size(), 23u);

  zqi::I2cConfig config;
  config.speedIndex = 2;
  ASSERT_EQ(ctrl_->GetI2cConfig(device_, config), zqi::ZQ_NO_ERR);
  EXPECT_EQ(config.fieldMask, 4);
  EXPECT_EQ(config.slaveAddress, 0x94);
  EXPECT_EQ(config.speedIndex, 2) << "the rest of the record is the caller's";
  EXPECT_EQ(ctrl_->SetI2cConfig(device_, config), zqi::ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl_->SetCombinationID(device_, 1), zqi::ZQ_ERR_NOT_SUPPORT);
  EXPECT_TRUE(RelayLog().empty());
}

TEST_F(Console, CommandsOutsideTheTableAreRefusedUnsent) {
  Start();
  std::vector<zqi::I2cCmdRow> rows;
  ctrl_->GetCmdList(device_, rows);
  std::set<uint8_t> offered = {0xAA, 0xAB};
  for (const auto& row : rows)
    if (row.command != 0xFF) offered.insert(row.command);
  for (int command = 0; command < 256; ++command) {
    if (offered.count(static_cast<uint8_t>(command))) continue;
    EXPECT_EQ(Send(static_cast<uint8_t>(command), 64, 8), zqi::ZQ_ERR_INVALID_PARAM) << command;
  }
  EXPECT_TRUE(RelayLog().empty());
  EXPECT_EQ(offered.size(), 25u);
}

TEST_F(Console, FlashStepsOneByOne) {
  Start();
  const Bytes image = Pattern(0x20000, 3);
  scaler_->flash().Load(0, image);

  ASSERT_EQ(Send(0x00, 0), zqi::ZQ_NO_ERR);
  EXPECT_TRUE(scaler_->inIsp());
  ASSERT_EQ(Send(0x01, 0), zqi::ZQ_NO_ERR);
  EXPECT_EQ(scaler_->Register(0x62), 0x06);
  EXPECT_EQ(scaler_->Register16(0x06A0), 0x74);

  // Flash id: three bytes.
  EXPECT_EQ(Send(0x02, 2), zqi::ZQ_ERR_INVALID_PARAM);
  ASSERT_EQ(Send(0x02, 3), zqi::ZQ_NO_ERR);
  const uint32_t id = scaler_->flash().part().jedecId;
  EXPECT_EQ(buffer_, (Bytes{uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)}));
  EXPECT_EQ(command_.resultLength, 3);

  // CRC of a range: the buffer holds end, then start.
  struct Range {
    uint32_t start, end;
  };
  for (const Range r : {Range{0, 0x0FFF}, Range{0x1000, 0x1FFFF}, Range{0x10, 0x10}}) {
    Bytes in(8);
    std::memcpy(in.data(), &r.end, 4);
    std::memcpy(in.data() + 4, &r.start, 4);
    ASSERT_EQ(Send(0x07, 8, 0, 0, 0, 0, in), zqi::ZQ_NO_ERR);
    EXPECT_EQ(buffer_[0], sim::RealtekScalerCrc8({image.data() + r.start, r.end - r.start + 1})) << r.start;
    EXPECT_EQ(command_.resultLength, 1);
  }
  EXPECT_EQ(Send(0x07, 7), zqi::ZQ_ERR_INVALID_PARAM);

  // Flash data at wValue × 65536 + wIndex.
  ASSERT_EQ(Send(0x0A, 48, 48, 0x0001, 0x2345), zqi::ZQ_NO_ERR);
  EXPECT_EQ(buffer_, Bytes(image.begin() + 0x12345, image.begin() + 0x12345 + 48));
  EXPECT_EQ(command_.resultLength, 48);
  Clear();
  EXPECT_EQ(Send(0x0A, 47, 48), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(Send(0x0A, 0, 0), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(Send(0x0A, -1, 4), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_TRUE(RelayLog().empty());

  // Sector 1 of bank 1 erased, its neighbours kept.
  ASSERT_EQ(Send(0x04, 0), zqi::ZQ_NO_ERR);
  ASSERT_EQ(Send(0x06, 0, 0, 0, 0x0101), zqi::ZQ_NO_ERR);
  ASSERT_EQ(Send(0x0A, 16, 16, 0x0001, 0x1000), zqi::ZQ_NO_ERR);
  const auto& flash = scaler_->flash().bytes();
  EXPECT_TRUE(std::all_of(flash.begin() + 0x11000, flash.begin() + 0x12000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(Bytes(flash.begin() + 0x10000, flash.begin() + 0x11000),
            Bytes(image.begin() + 0x10000, image.begin() + 0x11000));
  EXPECT_EQ(Bytes(flash.begin() + 0x12000, flash.begin() + 0x13000),
            Bytes(image.begin() + 0x12000, image.begin() + 0x13000));

  // A restart of the scaler's MCU.
  const int restarts = scaler_->restarts();
  ASSERT_EQ(Send(0x08, 0), zqi::ZQ_NO_ERR);
  EXPECT_EQ(scaler_->restarts(), restarts + 1);
}

TEST_F(Console, FirmwareVersionAtTheUserCode) {
  Start("FwUserCodeAddress=0x10000\nFwVersionAddress=0x200\nFwVersionLength=4\n");
  scaler_->flash().Load(0x10200, Bytes{0x11, 0x22, 0x33, 0x44, 0x55});
  ASSERT_EQ(Send(0x00, 0), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Send(0x0B, 3), zqi::ZQ_ERR_INVALID_PARAM);
  ASSERT_EQ(Send(0x0B, 4), zqi::ZQ_NO_ERR);
  EXPECT_EQ(buffer_, (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(command_.resultLength, 4);
}

// Monitor queries: wLength bytes of room, the text copied when it fits (with its zero for the
// model name, serial number and packet versions).
struct QueryCase {
  const char* name;
  uint8_t command;
  int capacity;
  uint16_t length;
  ResultCode rc;
  std::string text;  // the buffer's first bytes
  uint16_t resultLength;
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class ConsoleQuery : public Console, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(ConsoleQuery, CopiesWhatFits) {
  const QueryCase& c = GetParam();
  sim::RealtekScalerConfig config;
  config.monitorPacketVersion = 0x01020304;
  Start("", config);
  EXPECT_EQ(Send(c.command, c.capacity, c.length), c.rc);
  EXPECT_EQ(command_.resultLength, c.resultLength);
  EXPECT_EQ(Text(c.text.size()), c.text);
}

const std::string Z(1, '\0');
const QueryCase kQueries[] = {
    {"PanelType", 0x0C, 6, 6, zqi::ZQ_NO_ERR, "PNL27Q", 6},
    {"PanelTypeShort", 0x0C, 5, 5, zqi::ZQ_ERR_INVALID_PARAM, "\xCC", 6},
    {"PanelTypeLessThanAsked", 0x0C, 6, 7, zqi::ZQ_ERR_INVALID_PARAM, "\xCC", 0xBEEF},
    {"PanelTypeNoRoom", 0x0C, 0, 0, zqi::ZQ_ERR_INVALID_PARAM, "", 0xBEEF},
    {"PackageVersion", 0x0D, 32, 32, zqi::ZQ_NO_ERR, "1.2.3\xCC", 5},
    {"PackageDate", 0x0E, 8, 8, zqi::ZQ_NO_ERR, "20261229", 8},
    {"PartNumber", 0x0F, 14, 14, zqi::ZQ_NO_ERR, "ZQM27Q-A00001\xCC", 13},
    {"ModelName", 0x10, 32, 32, zqi::ZQ_NO_ERR, "ZQM27Q" + Z, 6},
    {"ModelNameNoRoomForItsZero", 0x10, 6, 0, zqi::ZQ_ERR_INVALID_PARAM, "\xCC", 6},
    {"ModelNameJustFits", 0x10, 7, 0, zqi::ZQ_NO_ERR, "ZQM27Q" + Z, 6},
    {"SerialNumber", 0x12, 32, 32, zqi::ZQ_NO_ERR, "ZQ27Q0000001" + Z, 12},
    {"CombinationId", 0x11, 4, 0, zqi::ZQ_NO_ERR, std::string("\x02\x00\x01\x00", 4), 4},
    {"CombinationIdShort", 0x11, 3, 0, zqi::ZQ_ERR_INVALID_PARAM, "\xCC", 0xBEEF},
    {"FwPacketVersionIsThePackageVersion", 0x13, 32, 32, zqi::ZQ_NO_ERR, "1.2.3" + Z, 5},
    {"MntFwPacketVersion", 0x14, 32, 32, zqi::ZQ_NO_ERR, "1.2.3.4" + Z, 7},
    {"MntFwPacketVersionNoRoom", 0x14, 7, 7, zqi::ZQ_ERR_INVALID_PARAM, "\xCC", 7},
};

INSTANTIATE_TEST_SUITE_P(Console, ConsoleQuery, ::testing::ValuesIn(kQueries),
                         [](const auto& info) { return std::string(info.param.name); });

// A monitor that never answers: the console passes the query's failure on.
TEST_F(Console, QueriesOfASilentMonitorFail) {
  sim::RealtekScalerConfig config;
  config.debugMode = true;
  Start("", config);
  for (uint8_t command : {0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14})
    EXPECT_EQ(Send(command, 32, 4), zqi::I2C_ERR_QUERY_TIMEOUT) << int(command);
}

TEST_F(Console, RawRelayMovesWLengthBytesThroughTheBuffer) {
  Start();
  // Read the probe register at 0x6E (DDC/CI mode answers there).
  ASSERT_EQ(Send(0xAA, 1, 1, 0x236E, 0, 0xC0), zqi::ZQ_NO_ERR);
  EXPECT_EQ(RelayLog(), std::vector<std::string>{"R 6E 23: 1"});
  // Write 0x80 to the ISP control at 0x94: ISP mode.
  Clear();
  ASSERT_EQ(Send(0xAB, 1, 1, 0x6F94, 0, 0x40, {0x80}), zqi::ZQ_NO_ERR);
  EXPECT_EQ(RelayLog(), std::vector<std::string>{"W 94 6F: 80"});
  EXPECT_TRUE(scaler_->inIsp());

  // A buffer smaller than wLength: nothing is sent.
  Clear();
  EXPECT_EQ(Send(0xAA, 3, 4, 0x6794, 0, 0xC0), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(Send(0xAB, 0, 2, 0x6F94, 0, 0x40), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(Send(0xAB, -1, 1, 0x6F94, 0, 0x40), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_TRUE(RelayLog().empty());
  EXPECT_TRUE(sim::usb::Tree::Get().log().transfers.empty());
}

TEST_F(Console, HubIspModeAndTheBankSwitchSteps) {
  Start("NewDifferBank=1\n");
  // The hub's own ISP mode request (mode 0).
  ASSERT_EQ(Send(0x15, 0), zqi::ZQ_NO_ERR);
  ASSERT_FALSE(sim::usb::Tree::Get().log().transfers.empty());
  const auto& mode = sim::usb::Tree::Get().log().transfers.front().setup;
  EXPECT_EQ(mode.bRequest, 0x81);
  EXPECT_EQ(mode.wValue, 0x0001);
  // Before the update: debug mode, the bank that does not run named.
  ASSERT_EQ(Send(0x16, 0), zqi::ZQ_NO_ERR);
  EXPECT_TRUE(scaler_->debugMode());
  const std::vector<uint8_t> expected = {1, 2, 4};
  EXPECT_EQ(scaler_->debugCommands(), expected);
  // After it, still in debug mode: signing finished, and the scaler stays there.
  ASSERT_EQ(Send(0x17, 0), zqi::ZQ_NO_ERR);
  EXPECT_TRUE(scaler_->debugMode());
  EXPECT_EQ(scaler_->debugCommands().back(), 6);
  // After a restart (DDC/CI mode): into debug mode for the signing state, then back.
  ASSERT_EQ(Send(0x08, 0), zqi::ZQ_NO_ERR);
  ASSERT_FALSE(scaler_->debugMode());
  ASSERT_EQ(Send(0x17, 0), zqi::ZQ_NO_ERR);
  EXPECT_FALSE(scaler_->debugMode());
  EXPECT_EQ(scaler_->debugCommands(), (std::vector<uint8_t>{1, 2, 4, 6, 6}));
}

}  // namespace
}  // namespace rtkfacetest

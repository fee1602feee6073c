// The hub's relay 0x7A/0x7B to the scaler's ports: the plain selectors and the hub's own
// flash forms, read back from the I2C log and the scaler's flash.
#include <nlohmann/json.hpp>

#include "scaler_fixture.h"

using namespace scalertest;

namespace {

struct Wire {
  uint8_t address;
  bool read;
  Bytes data;
};
void ExpectWires(const std::vector<sim::I2cTransfer>& got, const std::vector<Wire>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].address, want[i].address);
    EXPECT_EQ(got[i].read, want[i].read);
    if (!want[i].read) {
      EXPECT_EQ(got[i].data, want[i].data);
    }
  }
}

TEST_F(ScalerTest, SelectorsReachThePortsTheScalerIsWiredAt) {
  MStarScalerConfig config;
  config.debugAddress = 0xB4;
  config.ispAddress = 0x94;
  Build(config);
  struct Case {
    const char* name;
    uint16_t selector;
    bool read;
    uint8_t address;
  } cases[] = {
      {"ISP port write", kIsp, false, 0x94},           {"ISP port read", kIsp, true, 0x94},
      {"debug port write", kDebug, false, 0xB4},       {"debug port read", kDebug, true, 0xB4},
      {"register form write", kRegister, false, 0xB4}, {"register form read", kRegister, true, 0xB4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLogs();
    // A locked port NAKs, and the hub stalls: the bytes still went to the port's address.
    TransferResult r = c.read ? In(kRelayRead, c.selector, 2) : Out(kRelayWrite, c.selector, {0x10, 0x20, 0x30});
    EXPECT_EQ(r.error, kStalled);
    auto wires = I2c();
    ASSERT_EQ(wires.size(), 1u);
    EXPECT_EQ(wires[0].address, c.address);
    EXPECT_EQ(wires[0].read, c.read);
    EXPECT_EQ(wires[0].data.size(), c.read ? 2u : 3u);
    EXPECT_FALSE(wires[0].acked);
  }
  ClearLogs();
  EXPECT_EQ(Out(kRelayWrite, 2, {0x01}).error, kStalled) << "selector 2 is not wired";
  EXPECT_EQ(In(kRelayWrite, kDebug, 1).error, kStalled) << "0x7B is the write";
  EXPECT_EQ(Out(kRelayRead, kDebug, {0x01}).error, kStalled) << "0x7A is the read";
  EXPECT_TRUE(I2c().empty());
  EXPECT_TRUE(Send(kDebug, Key(config.debugKey)));
}

TEST_F(ScalerTest, LargePageProgramIsOnePageProgramWithWriteEnableAndEnd) {
  Build();
  OpenIsp();
  const uint8_t isp = config_.ispAddress;
  struct Case {
    uint32_t address;
    size_t length;
    uint16_t wValue, wIndex;
  } cases[] = {
      {0x345600, 256, 0x3404, 0x0056},
      {0xABCDA0, 16, 0xAB04, 0xA0CD},  // A0 in the high byte of wIndex
      {0x000000, 256, 0x0004, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const Bytes data = Pattern(c.length, static_cast<uint8_t>(c.address >> 8));
    ClearLogs();
    TransferResult r = LargeProgram(c.address, data);
    ASSERT_EQ(r.error, kOk);
    auto log = usb::Tree::Get().log().With(kRelayWrite);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].setup.wValue, c.wValue);
    EXPECT_EQ(log[0].setup.wIndex, c.wIndex);
    Bytes program = {0x10, 0x02, static_cast<uint8_t>(c.address >> 16), static_cast<uint8_t>(c.address >> 8),
                     static_cast<uint8_t>(c.address)};
    ExpectWires(I2c(),
                {{isp, false, {0x10, 0x06}}, {isp, false, {0x12}}, {isp, false, program + data}, {isp, false, {0x12}}});
    const auto& flash = scaler_->flash().bytes();
    EXPECT_EQ(Bytes(flash.begin() + c.address, flash.begin() + c.address + c.length), data);
    EXPECT_EQ(flash[c.address + c.length], 0xFF);
    Advance(1);
  }
  EXPECT_EQ(LargeProgram(0x1000, {}).error, kStalled) << "no data";
  EXPECT_EQ(LargeProgram(0x1000, Bytes(257, 0)).error, kStalled) << "more than a page";
}

TEST_F(ScalerTest, PieceRunIsOnePageProgramOnItsLastPiece) {
  Build();
  OpenIsp();
  const uint8_t isp = config_.ispAddress;
  const uint32_t address = 0x7F3100;
  const Bytes page = Pattern(256, 0x21);
  auto pieces = Pieces(address, page);
  ClearLogs();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Out(kRelayWrite, kPieceValues[i], pieces[i]).error, kOk);
  EXPECT_TRUE(I2c().empty()) << "the hub holds pieces 1-4";
  ASSERT_EQ(Out(kRelayWrite, 0xD0, pieces[4]).error, kOk);
  ExpectWires(I2c(), {{isp, false, {0x10, 0x06}},
                      {isp, false, {0x12}},
                      {isp, false, pieces[0] + pieces[1] + pieces[2] + pieces[3] + pieces[4]},
                      {isp, false, {0x12}}});
  const auto& flash = scaler_->flash().bytes();
  EXPECT_EQ(Bytes(flash.begin() + address, flash.begin() + address + 256), page);
  EXPECT_EQ(Out(kRelayWrite, 0xD0, pieces[4]).error, kStalled) << "the run is complete";
}

TEST_F(ScalerTest, PieceRunRefusesWhatBreaksItAndContinuesAfterAFailedPiece) {
  Build();
  OpenIsp();
  const uint32_t address = 0x002000;
  const Bytes page = Pattern(256, 0x44);
  auto pieces = Pieces(address, page);
  auto send = [&](int piece, const Bytes& data) { return Out(kRelayWrite, kPieceValues[piece - 1], data).error; };

  struct Refusal {
    const char* name;
    std::vector<std::pair<int, Bytes>> before;
    int piece;
    Bytes data;
  } refusals[] = {
      {"piece 2 without piece 1", {}, 2, pieces[1]},
      {"piece 3 after piece 1 only", {{1, pieces[0]}}, 3, pieces[2]},
      {"piece 1 that is no page program", {}, 1, Bytes(64, 0x10)},
      {"a short piece", {{1, pieces[0]}}, 2, Bytes(63, 0)},
      {"a last piece of 6 bytes", {{1, pieces[0]}, {2, pieces[1]}, {3, pieces[2]}, {4, pieces[3]}}, 5, Bytes(6, 0)},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    for (auto& [piece, data] : r.before) ASSERT_EQ(send(piece, data), kOk);
    ClearLogs();
    EXPECT_EQ(send(r.piece, r.data), kStalled);
    EXPECT_TRUE(I2c().empty());
  }

  // Piece 3 sent twice replaces itself; a last piece the scaler refuses keeps pieces 1-4, so
  // the last piece sent again completes the page.
  scaler_->Inject(MStarScaler::FaultKind::NakProgram, 1, address);
  for (int piece : {1, 2, 3, 3, 4}) ASSERT_EQ(send(piece, pieces[piece - 1]), kOk) << piece;
  EXPECT_EQ(send(5, pieces[4]), kStalled);
  EXPECT_EQ(scaler_->flash().bytes()[address], 0xFF);
  ASSERT_EQ(send(5, pieces[4]), kOk);
  const auto& flash = scaler_->flash().bytes();
  EXPECT_EQ(Bytes(flash.begin() + address, flash.begin() + address + 256), page);
}

TEST_F(ScalerTest, StatusReadFormReadsTheFlashStatusRegister) {
  Build();
  OpenIsp();
  const uint8_t isp = config_.ispAddress;
  ASSERT_TRUE(EraseSector(0x10000));
  ClearLogs();
  EXPECT_EQ(Status(), 0x01) << "busy erasing";
  ExpectWires(I2c(), {{isp, false, {0x10, 0x05}}, {isp, false, {0x11}}, {isp, true, {}}, {isp, false, {0x12}}});
  Advance(scaler_->flash().part().times.sectorErase);
  EXPECT_EQ(Status(), 0x00);
  ASSERT_TRUE(WriteEnable());
  EXPECT_EQ(Status(), 0x02) << "the write-enable latch";

  scaler_->Restart();
  EXPECT_EQ(In(kRelayRead, 0x0504, 1).error, kStalled) << "the ISP port is locked again";
}

TEST_F(ScalerTest, PacingHubAnswersAPageProgramOnceTheFlashIsDone) {
  for (bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "not paced");
    Build({}, paced);
    EXPECT_EQ(vendor_->PacesRelayedWrites(), paced);
    OpenIsp();
    const uint64_t programUs = scaler_->flash().part().times.pageProgramUs;
    for (bool large : {true, false}) {
      const uint32_t address = large ? 0x4000 : 0x4100;
      const uint64_t before = NowUs();
      if (large) {
        ASSERT_EQ(LargeProgram(address, Pattern(256, 3)).error, kOk);
      } else {
        auto pieces = Pieces(address, Pattern(256, 4));
        for (int i = 0; i < 5; ++i) ASSERT_EQ(Out(kRelayWrite, kPieceValues[i], pieces[i]).error, kOk);
      }
      const uint64_t spent = NowUs() - before;
      if (paced) {
        EXPECT_GE(spent, programUs);
        EXPECT_LT(spent, programUs + 200);
        EXPECT_EQ(Status(), 0x00);
      } else {
        EXPECT_EQ(spent, 0u);
        EXPECT_EQ(Status(), 0x01);
        Advance(1);
      }
    }
  }
  // A flash that never finishes: the paced hub gives up after 100 ms and stalls.
  Build({}, true);
  OpenIsp();
  scaler_->flash().StickBusyAfter(0);
  const uint64_t before = NowUs();
  EXPECT_EQ(LargeProgram(0x8000, Pattern(256, 5)).error, kStalled);
  EXPECT_GE(NowUs() - before, 100000u);
  EXPECT_LT(NowUs() - before, 101000u);
}

TEST_F(ScalerTest, IspOnRequestIsTakenWhereAnIspPortIsWired) {
  Build();
  EXPECT_EQ(Out(kRelayRead, 1).error, kOk);
  EXPECT_EQ(vendor_->relayIspOns(), 1);
  EXPECT_TRUE(I2c().empty());
  MStarScalerConfig unwired;
  unwired.wireRelay = false;
  Build(unwired);
  EXPECT_EQ(Out(kRelayRead, 1).error, kStalled);
  EXPECT_EQ(Out(kRelayWrite, kDebug, Key(config_.debugKey)).error, kStalled) << "no selector wired";
  EXPECT_TRUE(I2c().empty());
}

TEST_F(ScalerTest, RelayFaultStallsRequestsOfOneValueBeforeTheChipSeesThem) {
  Build();
  OpenIsp();
  auto pieces = Pieces(0x3000, Pattern(256, 9));
  vendor_->FailRelay(0x20, 1);
  vendor_->FailRelay(0x0504, sim::HubVendor::kRelayForever, 1);
  ASSERT_EQ(Out(kRelayWrite, 0x10, pieces[0]).error, kOk);
  ClearLogs();
  EXPECT_EQ(Out(kRelayWrite, 0x20, pieces[1]).error, kStalled);
  EXPECT_TRUE(I2c().empty());
  for (int i = 1; i < 5; ++i) ASSERT_EQ(Out(kRelayWrite, kPieceValues[i], pieces[i]).error, kOk) << i;
  EXPECT_EQ(scaler_->flash().bytes()[0x3000], Pattern(256, 9)[0]);
  EXPECT_EQ(In(kRelayRead, 0x0504, 1).error, kOk) << "the first status read passes";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(In(kRelayRead, 0x0504, 1).error, kStalled);
}

TEST_F(ScalerTest, HubUsb3HalfTakesItsBcdUsb) {
  for (uint16_t bcd : {0x0300, 0x0310, 0x0320}) {
    sim::Machine::Reset();
    auto& tree = usb::Tree::Get();
    auto& controller = tree.AddHostController();
    usb::ZqHubOptions options;
    options.bcdUSB3 = bcd;
    auto& hub = usb::AddZqHub(tree, usb::Port{&controller.rootHub(), 1}, options);
    ASSERT_NE(hub.usb3(), nullptr);
    EXPECT_EQ(hub.usb3()->descriptor.bcdUSB, bcd);
    EXPECT_EQ(hub.usb2().descriptor.bcdUSB, 0x0210);
  }
  nlohmann::json description = nlohmann::json::parse(R"({"usb": {"hostControllers": [{"devices": [
      {"kind": "zqHub", "name": "dock", "port": 1, "bcdUSB3": "0x0310"}]}]}})");
  sim::Machine::LoadJson(description);
  auto* chip = dynamic_cast<usb::ZqHubChip*>(usb::Tree::Get().FindChip("dock"));
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->usb3()->descriptor.bcdUSB, 0x0310);
}

}  // namespace

// The hub's ISP requests as a host sends them, against the flash part in the hub's socket: the
// flash contents, its status, the clock and the hub's log of refused requests read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "hub_fixture.h"

using namespace hubtest;

namespace {

using Kind = sim::HubProtocolError::Kind;
using sim::SpiFlashCatalogue;
using sim::SpiFlashPart;

class HubIsp : public HubChip {
 protected:
  void BuildWith(SpiFlashPart part) {
    HubVendorConfig config;
    config.flashPart = std::move(part);
    Build(config);
  }
  sim::SpiFlash& chip() { return vendor_->flash().chip(); }
  size_t Errors(Kind kind) const { return vendor_->ProtocolErrors(kind); }
  uint64_t NowUs() const { return sim::Machine::Get().clock().NowUs(); }
  void EnterIsp() { ASSERT_EQ(Out(0x81, 1).error, 0u); }
  void Zero(size_t from, size_t length) { vendor_->flash().Load(from, Bytes(length, 0x00)); }
  bool AllFF(size_t from, size_t length) {
    return std::all_of(chip().bytes().begin() + from, chip().bytes().begin() + from + length,
                       [](uint8_t b) { return b == 0xFF; });
  }
  void SettleFlash() {
    sim::Machine::Get().clock().AdvanceUs(chip().busyUntilUs() - std::min(chip().busyUntilUs(), NowUs()));
  }
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 3 * i);
  return b;
}

// One request of a table: an IN of `length` bytes, or an OUT of `length` bytes of data.
struct Wire {
  const char* name;
  bool in;
  uint8_t request;
  uint16_t value, index, length;
};

// --- protocol errors

TEST_F(HubIsp, ARequestThatLeavesItsSixtyFourKiBWindowIsRefused) {
  Build();
  EnterIsp();
  struct Case {
    Wire wire;
    bool crosses;
  } cases[] = {
      {{"20-bit read to the window's end", true, 0x82, 0x1000, 0xFFF0, 16}, false},
      {{"20-bit read one byte past", true, 0x82, 0x1000, 0xFFF0, 17}, true},
      {{"24-bit read", true, 0x82, 0x0204, 0xFF00, 0x101}, true},
      {{"32-bit read", true, 0xCA, 0xFF00, 0x0003, 0x101}, true},
      {{"20-bit program", false, 0x83, 0x1000, 0xFFF0, 17}, true},
      {{"24-bit program", false, 0x83, 0x0404, 0xFFFF, 2}, true},
      {{"32-bit program", false, 0xCB, 0xFFC0, 0x0006, 0x41}, true},
      {{"32-bit program to the window's end", false, 0xCB, 0xFFC0, 0x0005, 0x40}, false},
  };
  size_t refused = 0;
  for (const Case& c : cases) {
    const Wire& w = c.wire;
    SCOPED_TRACE(w.name);
    TransferResult r =
        w.in ? In(w.request, w.value, w.index, w.length) : Out(w.request, w.value, w.index, Bytes(w.length, 0x00));
    EXPECT_EQ(r.error, c.crosses ? error::kGenFailure : 0u);
    ASSERT_EQ(vendor_->protocolErrors().size(), refused += c.crosses);
    if (c.crosses) {
      const sim::HubProtocolError& e = vendor_->protocolErrors().back();
      EXPECT_EQ(e.kind, Kind::CrossesWindow);
      EXPECT_EQ(e.setup.bRequest, w.request);
      EXPECT_EQ(e.setup.wIndex, w.index);
      EXPECT_TRUE(e.stalled);
    }
  }
  EXPECT_TRUE(AllFF(0, 0x5FFC0)) << "no refused program reached the flash";
  EXPECT_TRUE(AllFF(0x60000, 0xA0000));
  EXPECT_EQ(Flash(0x5FFC0), 0x00);
  EXPECT_EQ(Flash(0x5FFFF), 0x00);
  EXPECT_EQ(Byte(0x82, 9), 1) << "the ISP check reports the refused commands";
}

TEST_F(HubIsp, WhileTheFlashErasesOnlyStatusReadsAreAnswered) {
  Build();
  EnterIsp();
  Zero(0x20000, 0x1000);
  ASSERT_EQ(Out(0x83, 0x2001, 0x100).error, 0u);  // the sector at 0
  const Wire refused[] = {
      {"20-bit read", true, 0x82, 0x2000, 0x0000, 4}, {"24-bit read", true, 0x82, 0x0204, 0x0000, 4},
      {"32-bit read", true, 0xCA, 0x0000, 0x0002, 4}, {"identification", true, 0x82, 0x9F02, 0, 3},
      {"program", false, 0x83, 0x2000, 0x0000, 4},    {"erase", false, 0x83, 0x2001, 0x0102, 0},
      {"flash command", false, 0x83, 0x0606, 0, 0},   {"status write", false, 0x83, 0x0002, 0, 0},
  };
  for (const Wire& c : refused) {
    SCOPED_TRACE(c.name);
    TransferResult r =
        c.in ? In(c.request, c.value, c.index, c.length) : Out(c.request, c.value, c.index, Bytes(c.length, 0x00));
    EXPECT_EQ(r.error, error::kGenFailure);
    EXPECT_EQ(Byte(0x82, 0x0502), 0x01);
  }
  EXPECT_EQ(Errors(Kind::FlashBusy), std::size(refused));
  EXPECT_EQ(vendor_->protocolErrors().size(), std::size(refused));
  EXPECT_EQ(Flash(0x20000), 0x00) << "the refused erase did not run";
  Advance(chip().part().times.sectorErase);
  EXPECT_EQ(In(0x82, 0x2000, 0x0000, 2).data, (Bytes{0x00, 0x00}));
  EXPECT_EQ(Byte(0x82, 9), 1);
}

// --- erases, programs, protection

TEST_F(HubIsp, EraseRequestsReachTheUnitsTheirWIndexNames) {
  BuildWith(SpiFlashCatalogue::MX25L1606E());
  EnterIsp();
  const auto& t = chip().part().times;
  const Erase erases[] = {
      {"sector 0x12000", 0x83, 0x2001, 0x0121, 0x12000, 0x1000, t.sectorErase},
      {"sector 0x13000", 0x83, 0x2001, 0x0131, 0x13000, 0x1000, t.sectorErase},
      {"sector 0x1F000", 0x83, 0x2001, 0x01F1, 0x1F000, 0x1000, t.sectorErase},
      {"32 KiB block 0x18000", 0x83, 0x5201, 0x0303, 0x18000, 0x8000, t.block32Erase},
      {"64 KiB block 0x1F0000", 0x83, 0xD801, 0x021F, 0x1F0000, 0x10000, t.block64Erase},
      {"64 KiB block, 32-bit form", 0xCC, 0x07D8, 0x0001, 0x10000, 0x10000, t.block64Erase},
      {"whole chip", 0x83, 0x6001, 0x0000, 0, 2u << 20, t.chipErase},
  };
  ExpectErases(erases);
  EXPECT_EQ(Out(0x83, 0x2001, 0x0400).error, error::kGenFailure);
  EXPECT_EQ(Errors(Kind::Malformed), 1u);
}

TEST_F(HubIsp, AProgramGoesInPagesAndEndsInsideItsRequestOnTheClock) {
  BuildWith(SpiFlashCatalogue::W25Q80DV());
  EnterIsp();
  const Bytes data = Pattern(600, 5);
  const uint64_t before = NowUs();
  ASSERT_EQ(Out(0x83, 0x0104, 0x0080, data).error, 0u);  // 0x10080: 128 + 256 + 216 bytes
  EXPECT_TRUE(std::equal(data.begin(), data.end(), chip().bytes().begin() + 0x10080));
  EXPECT_EQ(chip().counters().programs, 3u);
  // 30 µs for the first byte and 2.5 µs for each further one, per page.
  EXPECT_EQ(NowUs() - before, 347u + 667u + 567u);
  EXPECT_EQ(chip().counters().busyUs, 347u + 667u + 567u);
  EXPECT_EQ(Byte(0x82, 0x0502), 0x00) << "done when the request is";
  EXPECT_EQ(Byte(0x82, 9), 0);
}

TEST_F(HubIsp, SubCommandsSixAndTwoLiftTheProtectionTheirPartKnows) {
  struct Case {
    const char* name;
    SpiFlashPart part;
    uint8_t protect;  // set before; 0: as the part powers up
    uint16_t value;
    bool lifted;
  } cases[] = {
      {"write enable, then the status write", SpiFlashCatalogue::W25Q80DV(), 0x1C, 0x0606, true},
      {"a global unlock the part does not have", SpiFlashCatalogue::W25Q80DV(), 0x1C, 0x9806, false},
      {"the hub's default part unlocks with 0x98", sim::HubFlash().chip().part(), 0x1C, 0x9806, true},
      {"EWSR on the part that powers up protected", SpiFlashCatalogue::SST25VF080B(), 0, 0x5006, true},
      {"status write request on that part", SpiFlashCatalogue::SST25VF080B(), 0, 0x0002, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildWith(c.part);
    if (c.protect) chip().SetProtect(c.protect);
    EXPECT_NE(Byte(0x82, 0x0502) & chip().part().protectMask, 0);
    EnterIsp();
    ASSERT_EQ(Out(0x83, 0x0000, 0x0100, {0x00}).error, 0u);
    EXPECT_EQ(Flash(0x100), 0xFF) << "protected: the program is a no-op";
    EXPECT_EQ(Byte(0x82, 9), 1);

    ASSERT_EQ(Out(0x83, c.value).error, 0u);
    EXPECT_EQ((Byte(0x82, 0x0502) & chip().part().protectMask) == 0, c.lifted);
    EnterIsp();
    ASSERT_EQ(Out(0x83, 0x0000, 0x0100, {0x00}).error, 0u);
    EXPECT_EQ(Flash(0x100), c.lifted ? 0x00 : 0xFF);
    EXPECT_EQ(Byte(0x82, 9), c.lifted ? 0 : 1);
    EXPECT_EQ(vendor_->flash().commands(), (c.value & 0xFF) == 6 ? Bytes{static_cast<uint8_t>(c.value >> 8)} : Bytes{});
  }
}

TEST_F(HubIsp, AnAaiPartTakesWordsWithAByteProgramAtEachOddEnd) {
  struct Case {
    const char* name;
    bool separateParameter;
  } cases[] = {{"AAI opcode in the 20-bit program", false}, {"AAI parameter sent first", true}};
  const Bytes data = Pattern(8, 0x40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildWith(SpiFlashCatalogue::SST25VF080B());
    ASSERT_EQ(Out(0x83, 0x5006).error, 0u);
    if (c.separateParameter) {
      ASSERT_EQ(Out(0x83, 7, 0, {0xAD, 0x00}).error, 0u);
    }
    EnterIsp();
    const uint64_t before = NowUs();
    // 0x10003..0x1000A: a byte, three words, a byte.
    ASSERT_EQ(Out(0x83, c.separateParameter ? 0x1000 : 0x10AD, 0x0003, data).error, 0u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), chip().bytes().begin() + 0x10003));
    EXPECT_EQ(Flash(0x10002), 0xFF);
    EXPECT_EQ(Flash(0x1000B), 0xFF);
    EXPECT_EQ(chip().counters().programs, 5u);
    EXPECT_EQ(NowUs() - before, 5 * chip().part().times.firstByteUs);
    EXPECT_FALSE(chip().inAai()) << "the hub ends the sequence";
    EXPECT_EQ(Byte(0x82, 0x0502), 0x00);
    EXPECT_EQ(Byte(0x82, 9), 0);
  }
  // Without AAI the part's 0x02 programs one byte: the last of each page the hub sends.
  ASSERT_EQ(Out(0x81, 3).error, 0u);
  Advance(vendor_->config().absentMs);
  EXPECT_EQ(vendor_->aaiParameter(), 0) << "the parameter goes with a restart";
  EnterIsp();
  ASSERT_EQ(Out(0x83, 0x2000, 0x0000, {0x0F, 0xF0}).error, 0u);
  EXPECT_EQ(Flash(0x20000), 0xF0);
  EXPECT_EQ(Flash(0x20001), 0xFF);
}

// --- 4-byte addresses and identification

TEST_F(HubIsp, TheFlashAddressModeDecidesWhereThirtyTwoBitRequestsLand) {
  BuildWith(SpiFlashCatalogue::W25Q256JV());
  EnterIsp();
  const Bytes data = {0xA1, 0xB2};
  ASSERT_EQ(Out(0xCB, 0x0000, 0x0180, data).error, 0u) << "3-byte mode: bits 24-31 are lost";
  EXPECT_EQ(Flash(0x800000), 0xA1);
  EXPECT_EQ(Flash(0x1800000), 0xFF);
  ASSERT_EQ(Errors(Kind::AddressMode), 1u);
  EXPECT_FALSE(vendor_->protocolErrors().back().stalled);

  ASSERT_EQ(Out(0x83, 0xB706).error, 0u);
  EXPECT_EQ(Byte(0x82, 0x1502) & 1, 1);
  ASSERT_EQ(Out(0xCB, 0x0010, 0x0180, data).error, 0u);
  EXPECT_EQ(In(0xCA, 0x0010, 0x0180, 2).data, data);
  EXPECT_EQ(Flash(0x1800010), 0xA1);
  ASSERT_EQ(Out(0xCC, 0x07D8, 0x0180).error, 0u);
  EXPECT_TRUE(AllFF(0x1800000, 0x10000));
  EXPECT_EQ(Flash(0x800000), 0xA1);
  SettleFlash();
  EXPECT_NE(In(0x82, 0x8004, 0x0000, 2).data, data) << "a 24-bit read in 4-byte mode misses";
  EXPECT_EQ(Errors(Kind::AddressMode), 2u);

  ASSERT_EQ(Out(0x83, 0xE906).error, 0u);
  EXPECT_EQ(Byte(0x82, 0x1502) & 1, 0);
  EXPECT_EQ(In(0x82, 0x8004, 0x0000, 2).data, data);
  EXPECT_EQ(Errors(Kind::AddressMode), 2u);
  EXPECT_EQ(vendor_->flash().commands(), (Bytes{0xB7, 0xE9}));
}

TEST_F(HubIsp, RegisterReadsSendTheOpcodeAloneOrWithAnAddress) {
  BuildWith(SpiFlashCatalogue::W25Q256JV());
  const Wire reads[] = {
      {"JEDEC, opcode alone", true, 0x82, 0x9F02, 0, 3},
      {"REMS with its address", true, 0x82, 0x9001, 0, 2},
      {"RES with its dummy bytes", true, 0x82, 0xAB01, 0, 3},
      {"REMS without an address", true, 0x82, 0x9002, 0, 5},
  };
  const Bytes answers[] = {{0xEF, 0x40, 0x19}, {0xEF, 0x18}, {0x18, 0x18, 0x18}, {0xFF, 0xFF, 0xFF, 0xEF, 0x18}};
  for (size_t i = 0; i < std::size(reads); ++i) {
    SCOPED_TRACE(reads[i].name);
    TransferResult r = In(reads[i].request, reads[i].value, reads[i].index, reads[i].length);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.data, answers[i]);
  }
}

// --- faults

TEST_F(HubIsp, WhenTheStatusNeverClearsTheHubGivesUpAndTheFlashStaysBusy) {
  BuildWith(SpiFlashCatalogue::W25Q80DV());
  EnterIsp();
  chip().StickBusyAfter(0);
  const uint64_t before = NowUs();
  ASSERT_EQ(Out(0x83, 0x0000, 0x0000, Bytes(512, 0x00)).error, 0u);
  EXPECT_EQ(NowUs() - before, 100000u) << "the hub's own limit";
  EXPECT_EQ(Flash(0xFF), 0x00);
  EXPECT_EQ(Flash(0x100), 0xFF) << "the hub stops at the page that did not end";
  ASSERT_EQ(Errors(Kind::FlashTimeout), 1u);
  Advance(60000);
  EXPECT_EQ(Byte(0x82, 0x0502), 0x01);
  EXPECT_EQ(In(0x82, 0x0000, 0x0000, 1).error, error::kGenFailure);
  EXPECT_EQ(Errors(Kind::FlashBusy), 1u);
}

TEST_F(HubIsp, PowerLossInAProgramKeepsExactlyTheBytesWritten) {
  BuildWith(SpiFlashCatalogue::W25Q80DV());
  EnterIsp();
  const Bytes data = Pattern(256, 1);
  chip().LosePowerAfter(100);
  ASSERT_EQ(Out(0x83, 0x3000, 0x0000, data).error, 0u);
  EXPECT_FALSE(chip().powered());
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, chip().bytes().begin() + 0x30000));
  EXPECT_TRUE(AllFF(0x30000 + 100, 156));
  EXPECT_EQ(In(0x82, 0x3000, 0x0000, 1).error, error::kGenFailure) << "the dead flash reads busy";
  chip().PowerOn();
  EXPECT_EQ(In(0x82, 0x3000, 0x0000, 100).data, Bytes(data.begin(), data.begin() + 100));
}

}  // namespace

// --- the machine description

TEST(HubFlashDescription, NamesACataloguePartOrFindsItByIdAndSetsItsFaults) {
  sim::Machine::LoadJson(nlohmann::json::parse(R"({
    "usb": {"hostControllers": [{"devices": [{"kind": "zqHub", "name": "a", "port": 1},
                                             {"kind": "zqHub", "name": "b", "port": 2}]}]},
    "zqHubVendor": [
      {"chip": "a", "flash": {"part": "w25q80dv", "contents": [{"address": "0x2000", "bytes": "0000"}],
                              "faults": {"failErase": ["0x2001"], "stuckBits": [{"address": "0x10", "mask": 1, "value": 0}],
                                         "busyNeverClearsAfter": 1}}},
      {"chip": "b", "flash": {"jedecId": "0xEF4019", "faults": {"powerLossAfter": 10}}}
    ]
  })"));
  sim::HubVendor* a = sim::FindHubVendor("a");
  sim::HubVendor* b = sim::FindHubVendor("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->flash().chip().part().name, "W25Q80DV");
  EXPECT_EQ(b->flash().chip().part().name, "W25Q256JV");
  EXPECT_EQ(b->flash().size(), 32u << 20);
  EXPECT_EQ(a->flash().bytes()[0x10], 0xFE);

  auto& tree = usb::Tree::Get();
  auto out = [&](sim::HubVendor* v, uint16_t value, uint16_t index, const Bytes& data = {}) {
    usb::Setup setup{0x40, 0x83, value, index, static_cast<uint16_t>(data.size())};
    return tree.Transfer(usb::Transport::Filter, v->chip().usb2(), setup, data).error;
  };
  ASSERT_EQ(tree.Transfer(usb::Transport::Filter, a->chip().usb2(), {0x40, 0x81, 1, 0, 0}, {}).error, 0u);
  ASSERT_EQ(out(a, 0x2001, 0x0120), 0u);  // the sector at 0x2000 does not erase
  EXPECT_EQ(a->flash().bytes()[0x2000], 0x00);
  sim::Machine::Get().clock().Advance(1000);
  ASSERT_EQ(out(a, 0x2001, 0x0130), 0u);  // the second busy period never ends
  sim::Machine::Get().clock().Advance(60000);
  EXPECT_TRUE(a->flash().chip().Busy(sim::Machine::Get().clock().NowUs()));

  ASSERT_EQ(tree.Transfer(usb::Transport::Filter, b->chip().usb2(), {0x40, 0x81, 1, 0, 0}, {}).error, 0u);
  ASSERT_EQ(out(b, 0x0000, 0x0000, Bytes(16, 0x00)), 0u);
  EXPECT_EQ(b->flash().bytes()[9], 0x00);
  EXPECT_EQ(b->flash().bytes()[10], 0xFF);
  EXPECT_FALSE(b->flash().chip().powered());

  for (const char* bad : {R"({"part": "no such part"})", R"({"size": 4})", R"({"faults": {"stuck": []}})"}) {
    SCOPED_TRACE(bad);
    auto description = nlohmann::json::parse(R"({"usb": {"hostControllers": [{"devices": [
        {"kind": "zqHub", "name": "a", "port": 1}]}]}, "zqHubVendor": [{"chip": "a"}]})");
    description["zqHubVendor"][0]["flash"] = nlohmann::json::parse(bad);
    EXPECT_THROW(sim::Machine::LoadJson(description), std::runtime_error);
  }
}

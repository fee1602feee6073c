// The ZQ8372 device seen from the wire: raw 0xA9 frames through the hub, then the hub's I2C
// log, the request log, the banks and the device's own log read back.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/machine.h"
#include "sim/usb.h"
#include "zq8372_pd_fixture.h"

namespace zq8372test {
namespace {

using Op = sim::Zq8372PdOp;
using Kind = sim::Zq8372PdOp::Kind;
namespace zq = sim::zq8372;

Bytes Image(uint16_t version, uint32_t seed = 3, unsigned kib = 32) {
  return zq::Image({.kib = kib, .version = version, .seed = seed});
}

// The hub sends wValue and wIndex low bytes first, then an OUT request's data, to the address
// its register 0x0700 holds; an IN request writes the four bytes and reads after them.
TEST_F(Zq8372PdTest, EachRequestIsOneFrameToTheAddressTheHubsRegisterHolds) {
  ASSERT_EQ(Out(Zq8372Pd::kSelect, 0), 0u);
  Answer versions = In(Zq8372Pd::kVersions, 0, 6);
  ASSERT_EQ(versions.error, 0u);
  EXPECT_EQ(Out(Zq8372Pd::kReset, 0, {}, 1), 0u);
  auto bus = vendor_->i2c().Transfers();
  // A read is its frame written, then the bytes read after a repeated start.
  ASSERT_EQ(bus.size(), 4u);
  EXPECT_EQ(bus[0].address, kPdAddress);
  EXPECT_FALSE(bus[0].read);
  EXPECT_EQ(bus[0].data, (Bytes{0x09, 0x00, 0x00, 0x00}));
  EXPECT_EQ(bus[1].address, kPdAddress);
  EXPECT_FALSE(bus[1].read);
  EXPECT_EQ(bus[1].data, (Bytes{0x0D, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(bus[2].read);
  EXPECT_EQ(bus[2].data, versions.data);
  EXPECT_EQ(bus[3].data, (Bytes{0x07, 0x00, 0x01, 0x00}));
  for (const auto& t : bus) EXPECT_TRUE(t.acked);
  auto requests = sim::usb::Tree::Get().log().With(kPdRequest);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].setup.wValue, 0x000D);
  EXPECT_EQ(requests[2].setup.wIndex, 1);
  EXPECT_EQ(pd_->transactions(), 3u);
}

TEST_F(Zq8372PdTest, TheCountAndTypeAnswerTheBuild) {
  struct Case {
    unsigned count;
    uint8_t type;
  };
  for (Case c : {Case{1, 2}, Case{2, 2}, Case{2, 1}, Case{1, 0}}) {
    Build({.count = c.count, .ispType = c.type});
    Answer a = In(Zq8372Pd::kCountAndType, 0, 2);
    ASSERT_EQ(a.error, 0u);
    EXPECT_EQ(a.data, (Bytes{static_cast<uint8_t>(c.count), c.type}));
    EXPECT_EQ(Out(Zq8372Pd::kSelect, 1), c.count == 2 ? 0u : kStalled) << "slot 1 is there with two PDs";
  }
}

// Power-up runs a valid bank 0, else a valid bank 1, else the loader; 13 gives the running
// bank's raw version and the state byte per slot.
TEST_F(Zq8372PdTest, PowerUpChoosesTheBankAndThirteenReportsIt) {
  const Bytes good5 = InBank(Image(0x0105)), good6 = InBank(Image(0x0106, 4, 64));
  const Bytes badSum = InBank(zq::Broken(Image(0x0107), zq::Break::kSum));
  const Bytes badTag = InBank(zq::Broken(Image(0x0107), zq::Break::kTag));
  struct Case {
    const char* what;
    Bytes bank0, bank1;
    uint8_t state;
    uint16_t version;
  };
  const Case cases[] = {
      {"both valid", good5, good6, Zq8372Pd::kBank0WithCopy, 0x0105},
      {"bank 0 alone", good5, Erased(), Zq8372Pd::kBank0Alone, 0x0105},
      {"bank 0 with a broken copy", good5, badSum, Zq8372Pd::kBank0Alone, 0x0105},
      {"bank 1 alone", Erased(), good6, Zq8372Pd::kBank1, 0x0106},
      {"bank 0 with a bad sum", badSum, good6, Zq8372Pd::kBank1, 0x0106},
      {"bank 0 with a bad tag", badTag, good6, Zq8372Pd::kBank1, 0x0106},
      {"nothing valid", badSum, badTag, Zq8372Pd::kLoader, 0},
      {"erased", Erased(), Erased(), Zq8372Pd::kLoader, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build({.count = 2});
    Preset(0, c.bank0, c.bank1);
    Preset(1, good5, Erased());
    Answer a = In(Zq8372Pd::kVersions, 0, 6);
    ASSERT_EQ(a.error, 0u);
    EXPECT_EQ(a.data, (Bytes{static_cast<uint8_t>(c.version >> 8), static_cast<uint8_t>(c.version), c.state, 0x01, 0x05,
                             Zq8372Pd::kBank0Alone}));
    EXPECT_EQ(pd_->State(0), c.state);
    // The loader takes flash commands at once; running firmware does not.
    EXPECT_EQ(Byte(Zq8372Pd::kState), c.state == Zq8372Pd::kLoader ? Zq8372Pd::kReady : Zq8372Pd::kNotReady);
  }
  Build({.count = 1});
  Preset(0, good5, Erased());
  EXPECT_EQ(In(Zq8372Pd::kVersions, 0, 6).data, (Bytes{0x01, 0x05, 0x03, 0x00, 0x00, Zq8372Pd::kAbsent}));
}

// Every form the command table does not give is NACKed (the hub stalls the request) and
// changes nothing.
TEST_F(Zq8372PdTest, WrongDirectionLengthParameterOrCommandNacks) {
  Preset(0, InBank(Image(0x0105)), Erased());
  struct Case {
    const char* what;
    bool in;
    uint8_t command, parameter;
    uint16_t index, length;
  };
  const Case cases[] = {
      {"state as OUT", false, 0, 0, 0, 0},
      {"state of 2 bytes", true, 0, 0, 0, 2},
      {"state with a parameter", true, 0, 1, 0, 1},
      {"sink with data", false, 1, 0, 0, 1},
      {"sink status of 2 bytes", true, 1, 0, 0, 2},
      {"start as IN", true, 3, 0, 0, 1},
      {"start with a parameter", false, 3, 1, 0, 0},
      {"program outside flash mode", false, 4, 1, 0, 64},
      {"verify set-up outside flash mode", true, 5, 0, 0, 1},
      {"read outside flash mode", true, 6, 1, 0, 64},
      {"reset as IN", true, 7, 0, 0, 1},
      {"reset with wIndex 2", false, 7, 0, 2, 0},
      {"select slot 1 of one PD", false, 9, 1, 0, 0},
      {"select as IN", true, 9, 0, 0, 1},
      {"select with wIndex", false, 9, 0, 1, 0},
      {"count as OUT", false, 10, 0, 0, 0},
      {"count of 1 byte", true, 10, 0, 0, 1},
      {"versions of 5 bytes", true, 13, 0, 0, 5},
      {"versions as OUT", false, 13, 0, 0, 0},
      {"command 2", false, 2, 0, 0, 0},
      {"command 8", true, 8, 0, 0, 1},
      {"command 11", true, 11, 0, 0, 2},
      {"command 0x20", false, 0x20, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vendor_->i2c().ClearTransfers();
    uint32_t error = c.in ? In(c.command, c.parameter, c.length, c.index).error
                          : Out(c.command, c.parameter, Bytes(c.length, 0), c.index);
    EXPECT_EQ(error, kStalled);
    auto bus = vendor_->i2c().Transfers();
    ASSERT_EQ(bus.size(), c.in ? 2u : 1u);
    EXPECT_FALSE(bus[0].acked);
    if (c.in) {
      EXPECT_EQ(bus[1].data, Bytes(c.length, 0xFF)) << "the released bus";
    }
  }
  EXPECT_TRUE(pd_->Ops().empty());
  EXPECT_EQ(pd_->State(0), Zq8372Pd::kBank0Alone);
  EXPECT_FALSE(pd_->SinkRole(0));
  EXPECT_EQ(pd_->Bank(0, 0), InBank(Image(0x0105)));
}

// The sink role: 1 OUT asks it, 1 IN plays the PD's script (its last value repeats), 3 then
// enters flash mode after the start's busy time.
TEST_F(Zq8372PdTest, SinkScriptAndStartBusyTime) {
  Preset(0, InBank(Image(0x0105)), Erased());
  EXPECT_EQ(Byte(Zq8372Pd::kSink), 0) << "nothing asked yet";
  pd_->SetSinkScript(0, {0x83, 0x00, 0x00, 0x81});
  ASSERT_EQ(Out(Zq8372Pd::kSink), 0u);
  Bytes statuses;
  for (int i = 0; i < 6; ++i) statuses.push_back(static_cast<uint8_t>(Byte(Zq8372Pd::kSink)));
  EXPECT_EQ(statuses, (Bytes{0x83, 0x00, 0x00, 0x81, 0x81, 0x81}));
  ASSERT_EQ(Out(Zq8372Pd::kSink), 0u);
  EXPECT_EQ(Byte(Zq8372Pd::kSink), 0x83) << "a new request plays the script again";
  EXPECT_TRUE(pd_->SinkRole(0));

  const uint64_t busy = pd_->options().startBusyMs;
  ASSERT_GT(busy, 1u);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kNotReady);
  ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kBusy);
  EXPECT_EQ(Out(Zq8372Pd::kProgram, 1, Bytes(64, 0)), kStalled) << "no flash command while busy";
  EXPECT_EQ(Byte(Zq8372Pd::kVerifySetup), 0xFF) << "verify not ready while busy";
  sim::Machine::Get().clock().Advance(busy - 1);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kBusy);
  sim::Machine::Get().clock().Advance(1);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kReady);
  ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kReady) << "a restart in flash mode is not busy";

  // A PD that keeps its role: the start is taken and nothing follows.
  Build({});
  Preset(0, InBank(Image(0x0105)), Erased());
  pd_->RefuseSink(0);
  ASSERT_EQ(Out(Zq8372Pd::kSink), 0u);
  ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
  sim::Machine::Get().clock().Advance(busy * 10);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kNotReady);
  EXPECT_FALSE(pd_->FlashMode(0));
}

// A program stream from offset 0 to its last packet, erasing its bank at the first packet; the
// read-back goes on from where the last read ended.
TEST_F(Zq8372PdTest, AStreamWritesItsBankAndReadsBackFromTheSetUp) {
  Preset(0, InBank(Image(0x0105)), InBank(Image(0x0104, 9)));
  EnterFlashMode();
  const Bytes image = Image(0x0106, 5, 64);
  ASSERT_EQ(Stream(0, image), 0u);
  EXPECT_EQ(pd_->Bank(0, 0), image);
  EXPECT_EQ(pd_->Bank(0, 1), InBank(Image(0x0104, 9))) << "the other bank keeps its image";
  Answer back = ReadBack(0, image.size());
  ASSERT_EQ(back.error, 0u);
  EXPECT_EQ(back.data, image);
  EXPECT_EQ(pd_->Ops(), (std::vector<Op>{{Kind::kErase, 0, 0, Zq8372Pd::kBankSize},
                                         {Kind::kProgram, 0, 0, image.size()},
                                         {Kind::kRead, 0, 0, image.size()}}));
  // Still the old firmware until a reset; then the new bank runs with a valid copy beside it.
  EXPECT_EQ(pd_->RunningVersion(0), 0x0105);
  ASSERT_EQ(Out(Zq8372Pd::kReset), 0u);
  EXPECT_EQ(In(Zq8372Pd::kVersions, 0, 6).data, (Bytes{0x01, 0x06, Zq8372Pd::kBank0WithCopy, 0, 0, 0xFF}));
  EXPECT_FALSE(pd_->FlashMode(0));
  EXPECT_FALSE(pd_->SinkRole(0));
}

// The stream rules, each on a fresh PD in flash mode: what the next packet meets.
TEST_F(Zq8372PdTest, PacketsOutsideTheirStreamNack) {
  struct Case {
    const char* what;
    std::vector<uint8_t> flags;  // packets before, all taken
    bool startBetween;           // a 3 after them
    uint8_t flag;                // the packet tried
    uint16_t length;
    bool taken;
  };
  const Case cases[] = {
      {"first packet of bank 1", {}, false, 3, 64, true},
      {"a last packet alone", {}, false, 0, 64, true},
      {"the other bank mid-stream", {1, 1}, false, 3, 64, false},
      {"after the last packet", {1, 0}, false, 1, 64, false},
      {"after the last packet and a start", {1, 0}, true, 3, 64, true},
      {"a short packet", {}, false, 1, 63, false},
      {"a long packet", {}, false, 1, 65, false},
      {"flag 4", {}, false, 4, 64, false},
      {"an erase mid-stream", {1}, false, 1, 8, false},
      {"an erase with a last flag", {}, false, 0, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build({});
    EnterFlashMode();
    for (uint8_t flag : c.flags) ASSERT_EQ(Out(Zq8372Pd::kProgram, flag, Bytes(64, 0x5A)), 0u);
    if (c.startBetween) {
      ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
    }
    EXPECT_EQ(Out(Zq8372Pd::kProgram, c.flag, Bytes(c.length, 0)), c.taken ? 0u : kStalled);
  }
  // 1024 packets fill a bank; the 1025th has no room.
  Build({});
  EnterFlashMode();
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(Out(Zq8372Pd::kProgram, 3, Bytes(64, 0)), 0u);
  EXPECT_EQ(Out(Zq8372Pd::kProgram, 2, Bytes(64, 0)), kStalled);
}

// Without the erase at a stream's first packet, programming only clears bits: a stream over
// old bytes without an erase leaves their AND.
TEST_F(Zq8372PdTest, WithoutTheFirstPacketEraseProgrammingOnlyClearsBits) {
  for (bool erase : {true, false}) {
    SCOPED_TRACE(erase);
    Build({.eraseOnFirstPacket = erase});
    pd_->LoadBank(0, 1, Bytes(64, 0x0F));
    pd_->PowerCycle();
    EnterFlashMode();
    ASSERT_EQ(Out(Zq8372Pd::kProgram, 2, Bytes(64, 0x3C)), 0u);
    Bytes bank = pd_->Bank(0, 1);
    EXPECT_EQ(bank[0], erase ? 0x3C : 0x0C);
    EXPECT_EQ(bank[64], 0xFF);
    EXPECT_EQ(pd_->Ops().front().kind, erase ? Kind::kErase : Kind::kProgram);
  }
}

// An erase: 4 with 8 zeros blanks the bank and is busy for eraseMs; the verify set-up answers
// 0xFF meanwhile, then 0, and the bank reads back erased.
TEST_F(Zq8372PdTest, EraseBlanksTheBankWithABusyTime) {
  Preset(0, InBank(Image(0x0105)), InBank(Image(0x0104, 9)));
  EnterFlashMode();
  auto& clock = sim::Machine::Get().clock();
  const uint64_t erase = pd_->options().eraseMs;
  ASSERT_GT(erase, 1u);
  EXPECT_EQ(Out(Zq8372Pd::kProgram, 3, Bytes{0, 0, 0, 0, 0, 0, 0, 1}), kStalled) << "not 8 zeros";
  ASSERT_EQ(Out(Zq8372Pd::kProgram, 3, Bytes(8, 0)), 0u);
  EXPECT_EQ(pd_->Bank(0, 1), Erased());
  EXPECT_EQ(Byte(Zq8372Pd::kVerifySetup, 2), 0xFF);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kBusy);
  EXPECT_EQ(In(Zq8372Pd::kReadData, 2, 16).error, kStalled);
  EXPECT_EQ(Out(Zq8372Pd::kStart), kStalled);
  clock.Advance(erase - 1);
  EXPECT_EQ(Byte(Zq8372Pd::kVerifySetup, 2), 0xFF);
  clock.Advance(1);
  Answer blank = ReadBack(1, 16);
  ASSERT_EQ(blank.error, 0u);
  EXPECT_EQ(blank.data, Bytes(16, 0xFF));
  EXPECT_EQ(pd_->Bank(0, 0), InBank(Image(0x0105)));
  EXPECT_EQ(ReadBack(1, 32).data, Bytes(32, 0xFF));
  EXPECT_EQ(
      pd_->Ops(),
      (std::vector<Op>{{Kind::kErase, 0, 1, Zq8372Pd::kBankSize}, {Kind::kRead, 0, 1, 16}, {Kind::kRead, 0, 1, 32}}))
      << "each set-up starts its own entry";
}

TEST_F(Zq8372PdTest, ReadsFollowTheirSetUpAndEndAtTheLastFlag) {
  const Bytes bank0 = InBank(Image(0x0105, 11, 64)), bank1 = InBank(Image(0x0104, 12, 64));
  Preset(0, bank0, bank1);
  EnterFlashMode();
  EXPECT_EQ(In(Zq8372Pd::kReadData, 1, 64).error, kStalled) << "no set-up";
  ASSERT_EQ(Byte(Zq8372Pd::kVerifySetup, 0), 0);
  EXPECT_EQ(In(Zq8372Pd::kReadData, 3, 64).error, kStalled) << "set up for bank 0";
  EXPECT_EQ(In(Zq8372Pd::kReadData, 1, 65).error, kStalled) << "over 64 bytes";
  EXPECT_EQ(In(Zq8372Pd::kReadData, 1, 10).data, Bytes(bank0.begin(), bank0.begin() + 10));
  EXPECT_EQ(In(Zq8372Pd::kReadData, 0, 20).data, Bytes(bank0.begin() + 10, bank0.begin() + 30)) << "goes on";
  EXPECT_EQ(In(Zq8372Pd::kReadData, 1, 8).error, kStalled) << "the last flag ended the read";
  ASSERT_EQ(Byte(Zq8372Pd::kVerifySetup, 2), 0);
  EXPECT_EQ(In(Zq8372Pd::kReadData, 3, 4).data, Bytes(bank1.begin(), bank1.begin() + 4));
  ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
  EXPECT_EQ(In(Zq8372Pd::kReadData, 3, 4).error, kStalled) << "a start ends the read";
  Answer whole = ReadBack(1, Zq8372Pd::kBankSize);
  EXPECT_EQ(whole.data, bank1);
  ASSERT_EQ(Byte(Zq8372Pd::kVerifySetup, 2), 0);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(In(Zq8372Pd::kReadData, 3, 64).error, 0u);
  EXPECT_EQ(In(Zq8372Pd::kReadData, 2, 1).error, kStalled) << "past the bank";
}

// Select picks the PD the per-PD commands reach; reset with wIndex 0 restarts that PD, with 1
// every PD.
TEST_F(Zq8372PdTest, SelectAndResetReachTheirPds) {
  Build({.count = 2});
  Preset(0, InBank(Image(0x0105)), Erased());
  Preset(1, InBank(zq::Image({.version = 0x0205, .slave = zq::kSlot1Slave})), Erased());
  EnterFlashMode(1);
  EXPECT_TRUE(pd_->FlashMode(1));
  EXPECT_FALSE(pd_->FlashMode(0));
  const Bytes image = zq::Image({.version = 0x0206, .slave = zq::kSlot1Slave, .seed = 2});
  ASSERT_EQ(Stream(0, image), 0u);
  EXPECT_EQ(pd_->Bank(1, 0), InBank(image));
  EXPECT_EQ(pd_->Bank(0, 0), InBank(Image(0x0105)));

  EnterFlashMode(0);
  ASSERT_EQ(Out(Zq8372Pd::kSelect, 1), 0u);
  ASSERT_EQ(Out(Zq8372Pd::kReset, 0, {}, 0), 0u);
  EXPECT_FALSE(pd_->FlashMode(1));
  EXPECT_TRUE(pd_->FlashMode(0)) << "the other PD is not reset";
  EXPECT_EQ(pd_->RunningVersion(1), 0x0206);
  ASSERT_EQ(Out(Zq8372Pd::kReset, 0, {}, 1), 0u);
  EXPECT_FALSE(pd_->FlashMode(0));
  EXPECT_EQ(In(Zq8372Pd::kVersions, 0, 6).data,
            (Bytes{0x01, 0x05, Zq8372Pd::kBank0Alone, 0x02, 0x06, Zq8372Pd::kBank0Alone}));
  auto ops = pd_->Ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), Op{Kind::kReset, 1, 0, 0}), 2);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), Op{Kind::kReset, 0, 0, 0}), 1);
}

// The loader answers 13 with state 0 and takes a stream without the sink role; the image it
// writes runs after a reset.
TEST_F(Zq8372PdTest, TheLoaderTakesAnImageAndBootsIt) {
  EXPECT_EQ(In(Zq8372Pd::kVersions, 0, 6).data, (Bytes{0, 0, Zq8372Pd::kLoader, 0, 0, 0xFF}));
  ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kReady) << "the loader starts no busy time";
  const Bytes image = Image(0x0107, 6, 48);
  ASSERT_EQ(Stream(1, image), 0u);
  ASSERT_EQ(Out(Zq8372Pd::kReset), 0u);
  EXPECT_EQ(In(Zq8372Pd::kVersions, 0, 6).data, (Bytes{0x01, 0x07, Zq8372Pd::kBank1, 0, 0, 0xFF}));
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kNotReady);
}

}  // namespace
}  // namespace zq8372test

namespace zq8372test {
namespace {

// The host's recovery walk on a PD that runs bank 0 without a copy: dump bank 0, write it to
// bank 1, then write the new image to bank 0, each stream read back. After a power cycle the
// new image runs with the old one as its valid copy, and the PD's log holds the walk.
TEST_F(Zq8372PdTest, ARecoveryWalkLeavesTheOldImageAsTheCopy) {
  const Bytes old = zq::Image({.version = 0x0105, .seed = 21}), fresh = zq::Image({.version = 0x0106, .seed = 22});
  Preset(0, InBank(old), Erased());
  ASSERT_EQ(In(Zq8372Pd::kVersions, 0, 6).data[2], Zq8372Pd::kBank0Alone);
  EnterFlashMode();
  Answer dump = ReadBack(0, Zq8372Pd::kBankSize);
  ASSERT_EQ(dump.error, 0u);
  ASSERT_TRUE(zq::Valid(dump.data));
  const Bytes copy(dump.data.begin(), dump.data.begin() + static_cast<ptrdiff_t>(old.size()));
  for (auto [bank, data] : {std::pair<unsigned, const Bytes*>{1, &copy}, {0, &fresh}}) {
    ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
    ASSERT_EQ(Stream(bank, *data), 0u);
    EXPECT_EQ(ReadBack(bank, data->size()).data, *data);
  }
  EXPECT_EQ(pd_->Ops(), (std::vector<Op>{{Kind::kRead, 0, 0, Zq8372Pd::kBankSize},
                                         {Kind::kErase, 0, 1, Zq8372Pd::kBankSize},
                                         {Kind::kProgram, 0, 1, old.size()},
                                         {Kind::kRead, 0, 1, old.size()},
                                         {Kind::kErase, 0, 0, Zq8372Pd::kBankSize},
                                         {Kind::kProgram, 0, 0, fresh.size()},
                                         {Kind::kRead, 0, 0, fresh.size()}}));
  pd_->PowerCycle();
  EXPECT_EQ(In(Zq8372Pd::kVersions, 0, 6).data, (Bytes{0x01, 0x06, Zq8372Pd::kBank0WithCopy, 0, 0, 0xFF}));
  EXPECT_EQ(pd_->Bank(0, 1), InBank(old));
}

}  // namespace
}  // namespace zq8372test

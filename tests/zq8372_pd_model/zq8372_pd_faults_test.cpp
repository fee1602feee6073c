// The ZQ8372 device's injected faults and its machine description.
#include <gtest/gtest.h>

#include "sim/machine.h"
#include "test_support.h"
#include "zq8372_pd_fixture.h"

namespace zq8372test {
namespace {

using Kind = sim::Zq8372PdOp::Kind;
namespace zq = sim::zq8372;

// The fault lets `after` packets through and then refuses `count` of them. With {2, 2}, packets 0
// and 1 land at offsets 0 and 64, packets 2 and 3 are refused, and packets 4 and 5 land at 128 and
// 192, without a gap.
TEST_F(Zq8372PdTest, PacketsAfterTheNthNackAndProgramNothing) {
  struct Case {
    uint64_t after, count;
    std::vector<bool> taken;  // of six packets of bank 0, each with its own offset on success
  };
  const Case cases[] = {
      {0, 1, {false, true, true, true, true, true}},
      {2, 1, {true, true, false, true, true, true}},
      {2, 2, {true, true, false, false, true, true}},
      {3, Zq8372Pd::kForever, {true, true, true, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    // A new device per case starts with an erased bank and no fault left from the case before.
    Build({});
    EnterFlashMode();
    pd_->NackPacketAfter(c.after, c.count);
    size_t written = 0;
    for (size_t i = 0; i < c.taken.size(); ++i) {
      // Every byte of a packet is its index, so the bank shows which packet landed where.
      // Parameter 1 means bank 0 with more packets to come.
      EXPECT_EQ(Out(Zq8372Pd::kProgram, 1, Bytes(64, static_cast<uint8_t>(i))), c.taken[i] ? 0u : kStalled) << i;
      if (!c.taken[i]) continue;
      EXPECT_EQ(pd_->Bank(0, 0)[written * 64], i) << "a refused packet takes no room";
      ++written;
    }
    // The byte after the last taken packet is still erased, so no refused packet left data behind.
    EXPECT_EQ(pd_->Bank(0, 0)[written * 64], 0xFF);
  }
}

// A read-back is a read set up on a bank whose stream ended: the first n (or all) answer
// their first byte with bit 0 flipped; other reads and the bank stay true.
TEST_F(Zq8372PdTest, CorruptReadBacksOnceOrAlways) {
  const Bytes image = zq::Image({.seed = 8});
  for (uint64_t times : {uint64_t{1}, Zq8372Pd::kForever}) {
    SCOPED_TRACE(times);
    Build({});
    // Bank 1 is loaded directly, not streamed, so reading it must neither be corrupted nor use up
    // the single corruption when times is 1.
    pd_->LoadBank(0, 1, image);
    pd_->PowerCycle();
    EnterFlashMode();
    pd_->CorruptReadBacks(times);
    EXPECT_EQ(ReadBack(1, 64).data, Bytes(image.begin(), image.begin() + 64)) << "not a read-back";
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE(attempt);
      // A stream that has had its last packet takes no more until a new start, so each attempt
      // opens its own.
      ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
      ASSERT_EQ(Stream(0, image), 0u);
      Answer back = ReadBack(0, image.size());
      ASSERT_EQ(back.error, 0u);
      const bool corrupt = attempt == 0 || times == Zq8372Pd::kForever;
      EXPECT_EQ(back.data[0], corrupt ? (image[0] ^ 0x01) : image[0]);
      EXPECT_TRUE(std::equal(image.begin() + 1, image.end(), back.data.begin() + 1));
      // Even with kForever only the first set-up after a stream is corrupted, so a host that reads
      // twice sees two different answers.
      EXPECT_EQ(ReadBack(0, 64).data[0], image[0]) << "a second read of the same stream is true";
      EXPECT_EQ(pd_->Bank(0, 0), zq8372test::InBank(image));
    }
  }
}

TEST_F(Zq8372PdTest, VerifyAnswerAndBusyPollsAfterStart) {
  Preset(0, InBank(zq::Image({})), Erased());
  EnterFlashMode();
  pd_->SetVerifyAnswer(0, 0xFF);
  EXPECT_EQ(Byte(Zq8372Pd::kVerifySetup, 0), 0xFF);
  EXPECT_EQ(In(Zq8372Pd::kReadData, 1, 16).error, kStalled) << "a set-up that is not ready starts no read";
  // The set answer stays until it is replaced, so 0 is put back before the next set-up can
  // succeed.
  pd_->SetVerifyAnswer(0, 0);
  EXPECT_EQ(Byte(Zq8372Pd::kVerifySetup, 0), 0);

  // The device is already in flash mode, where a start has no busy time of its own, so the busy
  // answers counted here come from the fault alone.
  for (unsigned polls : {8u, 9u}) {
    pd_->BusyPollsAfterStart(polls);
    ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
    // The loop also consumes the first answer that is not busy; its limit of 20 ends the test if
    // the device stays busy.
    unsigned busy = 0;
    while (busy < 20 && Byte(Zq8372Pd::kState) == Zq8372Pd::kBusy) ++busy;
    EXPECT_EQ(busy, polls);
    EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kReady);
  }
  // Clearing the faults also drops the busy polls, which would otherwise apply to this start too.
  pd_->ClearFaults();
  ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kReady);
}

// A power loss in the middle of a stream: the bank keeps exactly the bytes programmed before
// it, the device answers nothing until power comes back, and then boots by its rule.
TEST_F(Zq8372PdTest, PowerLossKeepsExactlyWhatWasWritten) {
  const Bytes old = zq::Image({.version = 0x0105, .seed = 1}), fresh = zq::Image({.version = 0x0106, .seed = 2});
  // The cuts fall before the first byte, inside the second packet (100 = 64 + 36), between packets
  // (4096 = 64 * 64) and before the last byte of the sum.
  for (uint64_t cut : {uint64_t{0}, uint64_t{100}, uint64_t{4096}, uint64_t{fresh.size() - 1}}) {
    SCOPED_TRACE(cut);
    Build({});
    Preset(0, InBank(old), InBank(old));
    EnterFlashMode();
    pd_->LosePowerAfter(cut);
    EXPECT_EQ(Stream(0, fresh), kStalled);
    EXPECT_FALSE(pd_->powered());
    EXPECT_EQ(In(Zq8372Pd::kVersions, 0, 6).error, kStalled);
    // The first packet erases the bank before any byte is programmed, so the old image is gone
    // even when the cut is 0.
    Bytes expected = Erased();
    std::copy_n(fresh.begin(), cut, expected.begin());
    EXPECT_EQ(pd_->Bank(0, 0), expected);
    pd_->PowerCycle();
    // Bank 0 is incomplete and so not valid, which leaves the old image in bank 1 to run; the last
    // three bytes stand for the absent slot 1.
    EXPECT_EQ(In(Zq8372Pd::kVersions, 0, 6).data, (Bytes{0x01, 0x05, Zq8372Pd::kBank1, 0, 0, 0xFF}));
  }
  // After n transactions: the n+1-th finds no power.
  Build({});
  pd_->LosePowerAfterTransactions(2);
  EXPECT_EQ(Out(Zq8372Pd::kSelect, 0), 0u);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kReady);
  // Select and the first state read used up both transactions, so this read stalls and Byte gives
  // -1.
  EXPECT_EQ(Byte(Zq8372Pd::kState), -1);
  pd_->PowerCycle();
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kReady);
}

TEST_F(Zq8372PdTest, ADescriptionBuildsTheDeviceWithItsBanksKnobsAndFaults) {
  // Nearly every value differs from what a plain Build gives, so a key that was ignored would show
  // up in a check below.
  Describe(R"([{"chip": "dock", "registers": {"0x0700": "0x2A"}, "i2c": [{"model": "zq8372Pd", "count": 2,
      "ispType": 1, "startBusyMs": 40, "eraseMs": 7, "eraseOnFirstPacket": false,
      "pds": [{"slot": 0, "banks": [{"bank": 0, "image": {"kib": 48, "lead": "S", "version": "0x0105", "seed": 1}}],
               "sinkScript": ["0x83", "0x81"]},
              {"slot": 1, "banks": [{"bank": 1, "bytes": "A55A", "address": 16}], "refuseSink": true,
               "verifyAnswer": "0xFF"}],
      "faults": {"nackPacketAfter": 1, "nackPacketCount": 1, "corruptReadBacks": "always",
                 "busyPollsAfterStart": 2}}]}])");
  ASSERT_NE(pd_, nullptr);
  EXPECT_EQ(pd_->options().count, 2u);
  EXPECT_EQ(pd_->options().startBusyMs, 40u);
  EXPECT_EQ(pd_->options().eraseMs, 7u);
  EXPECT_FALSE(pd_->options().eraseOnFirstPacket);
  EXPECT_EQ(In(Zq8372Pd::kCountAndType, 0, 2).data, (Bytes{2, 1}));
  // Slot 1 holds just two loose bytes and no valid image, so it reports version 0 and the loader.
  EXPECT_EQ(In(Zq8372Pd::kVersions, 0, 6).data, (Bytes{0x01, 0x05, Zq8372Pd::kBank0Alone, 0, 0, Zq8372Pd::kLoader}));
  ASSERT_EQ(pd_->Bank(0, 0), InBank(zq::Image({.kib = 48, .lead = 'S', .version = 0x0105, .seed = 1})));
  EXPECT_EQ(pd_->Bank(1, 1)[16], 0xA5);
  EXPECT_EQ(pd_->Bank(1, 1)[17], 0x5A);
  ASSERT_EQ(Out(Zq8372Pd::kSink), 0u);
  EXPECT_EQ(Byte(Zq8372Pd::kSink), 0x83);
  ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
  // These two reads use up the two forced busy polls; the 40 ms of startBusyMs must pass as well
  // before the state is ready.
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kBusy);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kBusy);
  sim::Machine::Get().clock().Advance(40);
  EXPECT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kReady);
  EXPECT_EQ(Out(Zq8372Pd::kProgram, 1, Bytes(64, 0)), 0u);
  EXPECT_EQ(Out(Zq8372Pd::kProgram, 1, Bytes(64, 0)), kStalled) << "the second packet is refused";
  // Zeros clear any old byte, so this holds with or without an erase; the image byte still found
  // at offset 64 is what shows that none took place.
  EXPECT_EQ(pd_->Bank(0, 0)[0], 0x00) << "no erase at the first packet";
  const Bytes image = zq::Image({.kib = 48, .lead = 'S', .version = 0x0105, .seed = 1});
  EXPECT_EQ(pd_->Bank(0, 0)[64], image[64]) << "the old byte stays where no packet came";
  // The first pass ends the stream begun above, the second a new one, and both leave 0x00 at
  // offset 0. A flipped bit 0 makes that 0x01 each time.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(Out(Zq8372Pd::kProgram, 0, Bytes(64, 0)), 0u);
    EXPECT_EQ(ReadBack(0, 64).data[0], 0x01) << "every read-back is corrupt";
    ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
  }
  ASSERT_EQ(Out(Zq8372Pd::kSelect, 1), 0u);
  EXPECT_EQ(Byte(Zq8372Pd::kVerifySetup, 2), 0xFF) << "slot 1's verify is never ready";

  struct PowerCase {
    const char* faults;
    size_t packetsTaken, bytesKept;
  };
  // 100 bytes are one whole packet and 36 bytes of a second that fails. Five transactions are the
  // select, the start and three packets, or 3 * 64 = 192 bytes.
  for (PowerCase c :
       {PowerCase{R"({"losePowerAfter": 100})", 1, 100}, PowerCase{R"({"losePowerAfterTransactions": 5})", 3, 192}}) {
    SCOPED_TRACE(c.faults);
    // No banks are given, so the bank starts as 0xFF and each 0x00 counted below is a programmed
    // byte.
    Describe(std::string(R"([{"chip": "dock", "registers": {"0x0700": "0x2A"}, "i2c": [{"model": "zq8372Pd",
        "faults": )") +
             c.faults + "}]}]");
    // The loader: select and start, then packets from the third transaction on.
    ASSERT_EQ(Out(Zq8372Pd::kSelect, 0), 0u);
    ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
    size_t taken = 0;
    while (taken < 8 && Out(Zq8372Pd::kProgram, 1, Bytes(64, 0)) == 0) ++taken;
    EXPECT_EQ(taken, c.packetsTaken);
    EXPECT_FALSE(pd_->powered());
    const Bytes bank = pd_->Bank(0, 0);
    EXPECT_EQ(std::count(bank.begin(), bank.end(), 0x00), static_cast<ptrdiff_t>(c.bytesKept));
  }

  // In order: an unknown key, too many PDs, a slot beyond the count, a bank beyond 1, two sources
  // for one bank, a packet count without its start, and an unknown fault.
  const char* refused[] = {
      R"([{"chip": "dock", "i2c": [{"model": "zq8372Pd", "colour": 1}]}])",
      R"([{"chip": "dock", "i2c": [{"model": "zq8372Pd", "count": 3}]}])",
      R"([{"chip": "dock", "i2c": [{"model": "zq8372Pd", "pds": [{"slot": 1}]}]}])",
      R"([{"chip": "dock", "i2c": [{"model": "zq8372Pd", "pds": [{"banks": [{"bank": 2, "bytes": "00"}]}]}]}])",
      R"([{"chip": "dock", "i2c": [{"model": "zq8372Pd", "pds": [{"banks": [{"bytes": "00", "image": {}}]}]}]}])",
      R"([{"chip": "dock", "i2c": [{"model": "zq8372Pd", "faults": {"nackPacketCount": 1}}]}])",
      R"([{"chip": "dock", "i2c": [{"model": "zq8372Pd", "faults": {"stall": 1}}]}])",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    // A JSON syntax error is not a std::runtime_error, so a typing mistake in these texts fails
    // the test instead of passing as a refusal.
    EXPECT_THROW(Describe(text), std::runtime_error);
  }
}

// The example dock: a ZQ8372 behind the hub, which lists it in its vendor string.
TEST_F(Zq8372PdTest, TheExampleDockHasItsPdBehindTheHub) {
  // Loading replaces the machine made by SetUp, so vendor_ and pd_ must be looked up again before
  // any request.
  sim::Machine::LoadFile(testsupport::BinDir() / "dock-zq8372.json");
  vendor_ = sim::FindHubVendor("dock");
  pd_ = sim::FindZq8372Pd("dock");
  ASSERT_NE(vendor_, nullptr);
  ASSERT_NE(pd_, nullptr);
  const auto& vendor = vendor_->chip().strings().vendor;
  // The size is asserted first because the next line indexes byte 12 without a bounds check.
  ASSERT_GT(vendor.size(), 12u);
  EXPECT_EQ(vendor[12] & 0x01, 0x01);
  EXPECT_GE(vendor_->chip().strings().basic.at(0), '3');
  Answer versions = In(Zq8372Pd::kVersions, 0, 6);
  ASSERT_EQ(versions.error, 0u);
  EXPECT_EQ(versions.data[2], Zq8372Pd::kBank0WithCopy);
  EXPECT_EQ(In(Zq8372Pd::kCountAndType, 0, 2).data, (Bytes{1, 2}));
}

}  // namespace
}  // namespace zq8372test

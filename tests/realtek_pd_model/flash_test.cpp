// The banks: erase rules by MCM, the halves and their offsets, validation, reset to flash and
// the power-up choice, all through the hub's bridge.
#include <gtest/gtest.h>

#include "pd_fixture.h"

namespace pdtest {
namespace {

using sim::BuildRealtekPdImage;
using sim::RealtekPdImageRecipe;

Bytes Blank() { return Bytes(sim::RealtekPd::kBankSize, 0xFF); }
// An image as it lies in a 128 KiB bank.
Bytes InBank(const Bytes& image) {
  Bytes bank = Blank();
  std::copy(image.begin(), image.end(), bank.begin());
  return bank;
}

struct EraseCase {
  const char* name;
  uint8_t mcm;
  int running;            // the bank the old firmware runs from
  bool erasePacket;       // the host sends the erase packet
  bool eraseOnFirst;      // the model's switch
  bool targetBlankFirst;  // the target was erased before the image went in
};

class EraseTest : public PdTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseTest, TargetAndRunningBank) {
  const EraseCase& c = GetParam();
  sim::RealtekPdConfig config;
  config.mcm = c.mcm;
  config.eraseOnFirstWrite = c.eraseOnFirst;
  const Bytes old = BuildRealtekPdImage({.version = 0x0101, .size = 0x20000, .seed = 7});
  const Bytes running = BuildRealtekPdImage({.version = 0x0102, .size = 0x8000, .seed = 9});
  Build(config, c.running == 1 ? running : old, c.running == 2 ? running : old);
  ASSERT_EQ(pd_->runningBank(), c.running);
  const int target = c.running == 1 ? 2 : 1;
  const Bytes runningBank = pd_->Bank(c.running);

  ASSERT_EQ(Enable(1), kDone);
  Bytes status = IcStatus();
  ASSERT_EQ(status.size(), 16u);
  EXPECT_EQ(status[15], c.running == 2 ? 16 : 0);
  ASSERT_EQ(Enable(3), kDone);
  if (c.erasePacket) {
    ASSERT_EQ(Send({0x03, 0x00, kKey1, kKey2, 0x00}), kDone);
    EXPECT_EQ(pd_->Bank(target), Blank());
  }
  const Bytes image = BuildRealtekPdImage({.version = 0x0103, .size = 0x18000, .seed = 3});
  ASSERT_EQ(WriteBank(target, image), kDone);

  EXPECT_EQ(pd_->Bank(c.running), runningBank);  // never touched
  EXPECT_EQ(pd_->erases(c.running), 0);
  if (c.targetBlankFirst) {
    EXPECT_EQ(pd_->Bank(target), InBank(image));
    EXPECT_EQ(pd_->erases(target), 1);
  } else {
    // Programming only clears bits: the old image's zeros stay.
    Bytes anded = InBank(image);
    for (size_t i = 0; i < anded.size(); ++i) anded[i] &= i < old.size() ? old[i] : 0xFF;
    EXPECT_EQ(pd_->Bank(target), anded);
    EXPECT_EQ(pd_->erases(target), 0);
  }
  ASSERT_EQ(Enable(1), kDone);
  EXPECT_EQ(Send({0x16, 0x01, 0x01}), c.targetBlankFirst ? kDone : kRefused);
}

INSTANTIATE_TEST_SUITE_P(Cases, EraseTest,
                         ::testing::Values(EraseCase{"mcm0ErasePacketBank1Runs", 0, 1, true, true, true},
                                           EraseCase{"mcm0ErasePacketBank2Runs", 0, 2, true, true, true},
                                           EraseCase{"mcm0NoEraseLeavesBits", 0, 1, false, true, false},
                                           EraseCase{"mcm1FirstWriteErases", 1, 1, false, true, true},
                                           EraseCase{"mcm1FirstWriteErasesBank1", 1, 2, false, true, true},
                                           EraseCase{"mcm1SwitchedOff", 1, 1, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the first write of an access erases: a second pass in the same access adds to the bank.
TEST_F(PdTest, Mcm1ErasesOncePerAccess) {
  sim::RealtekPdConfig config;
  config.mcm = 1;
  Build(config);
  ASSERT_EQ(Enable(3), kDone);
  ASSERT_EQ(Send({0x13, 0x04, 0x00, 0x00, 0x01, 0x0F}), kDone);
  ASSERT_EQ(Send({0x13, 0x04, 0x01, 0x00, 0x01, 0xF0}), kDone);
  EXPECT_EQ(pd_->erases(2), 1);
  Bytes bank = pd_->Bank(2);
  EXPECT_EQ(bank[0], 0x0F);
  EXPECT_EQ(bank[1], 0xF0);
  // A new access erases again at its first write.
  ASSERT_EQ(Enable(1), kDone);
  ASSERT_EQ(Enable(3), kDone);
  ASSERT_EQ(Send({0x13, 0x04, 0x02, 0x00, 0x01, 0x00}), kDone);
  EXPECT_EQ(pd_->erases(2), 2);
  bank = pd_->Bank(2);
  EXPECT_EQ(bank[0], 0xFF);
  EXPECT_EQ(bank[2], 0x00);
}

struct HalfCase {
  size_t size;
  int bank;
};

class HalfTest : public PdTest, public ::testing::WithParamInterface<HalfCase> {};

// Each half's offsets start at 0: a host that went on counting past 0xFFFF is refused, and the
// second-half codes put the bytes at 0x10000 onward. The read codes give the same bytes back.
TEST_P(HalfTest, WriteAndReadBack) {
  const HalfCase& c = GetParam();
  const int running = c.bank == 1 ? 2 : 1;
  Build({}, running == 1 ? BuildRealtekPdImage({}) : Bytes{}, running == 2 ? BuildRealtekPdImage({}) : Bytes{});
  ASSERT_EQ(pd_->runningBank(), running);
  ASSERT_EQ(Enable(3), kDone);
  ASSERT_EQ(Send({0x03, 0x00, kKey1, kKey2, 0x00}), kDone);
  const Bytes image = BuildRealtekPdImage({.version = 0x0200, .size = c.size, .seed = 11});
  ASSERT_EQ(WriteBank(c.bank, image), kDone);
  EXPECT_EQ(pd_->Bank(c.bank), InBank(image));
  EXPECT_EQ(ReadBank(c.bank, image.size()), image);
  // The running bank reads too (a dump of either bank).
  const Bytes runningBank = pd_->Bank(running);
  EXPECT_EQ(ReadBank(running, 0x100), Bytes(runningBank.begin(), runningBank.begin() + 0x100));
  // Second-half writes land at 0x10000 + offset: count the packets by code.
  size_t second = 0;
  for (const auto& p : pd_->Packets())
    if (!p.bytes.empty() && p.bytes[0] == CodesOf(c.bank).write[1]) ++second;
  size_t expected = 0;
  for (size_t at = 0x10000; at < image.size(); at += 29) {
    size_t k = std::min<size_t>(29, image.size() - at);
    if (!std::all_of(image.begin() + at, image.begin() + at + k, [](uint8_t b) { return b == 0xFF; })) ++expected;
  }
  EXPECT_EQ(second, expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HalfTest,
                         ::testing::Values(HalfCase{0x8000, 2}, HalfCase{0x18000, 2}, HalfCase{0x20000, 2},
                                           HalfCase{0x18000, 1}, HalfCase{0x20000, 1}),
                         [](const auto& info) {
                           return "bank" + std::to_string(info.param.bank) + "Size" + std::to_string(info.param.size);
                         });

struct BootCase {
  const char* name;
  RealtekPdImageRecipe bank1, bank2;
  std::optional<int> running;
  uint16_t version;
};

class BootTest : public PdTest, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootTest, PowerUpRunsTheValidBankWithTheHigherVersion) {
  const BootCase& c = GetParam();
  Build({}, BuildRealtekPdImage(c.bank1), BuildRealtekPdImage(c.bank2));
  EXPECT_EQ(pd_->runningBank(), c.running);
  EXPECT_EQ(pd_->runningVersion(), c.version);
  Bytes s = IcStatus();
  ASSERT_EQ(s.size(), 16u);
  EXPECT_EQ(s[4] << 8 | s[5], c.version);
  EXPECT_EQ(s[15], c.running == 2 ? 16 : 0);
}

using Broken = RealtekPdImageRecipe::Broken;
INSTANTIATE_TEST_SUITE_P(
    Cases, BootTest,
    ::testing::Values(
        BootCase{"higherInBank2", {.version = 0x0101}, {.version = 0x0102}, 2, 0x0102},
        BootCase{"higherInBank1", {.version = 0x0201}, {.version = 0x0102}, 1, 0x0201},
        BootCase{"tie", {.version = 0x0105}, {.version = 0x0105, .seed = 5}, 1, 0x0105},
        BootCase{"higherBrokenMarker", {.version = 0x0101}, {.version = 0x0109, .broken = Broken::Marker}, 1, 0x0101},
        BootCase{"higherBrokenSum", {.version = 0x0109, .broken = Broken::Checksum}, {.version = 0x0101}, 2, 0x0101},
        BootCase{"higherBrokenLength", {.version = 0x0101}, {.version = 0x0109, .broken = Broken::Length}, 1, 0x0101},
        BootCase{"higherBlank", {.version = 0x0101, .broken = Broken::Blank}, {.version = 0x0100}, 2, 0x0100},
        BootCase{"noneValid", {.broken = Broken::Blank}, {.broken = Broken::Checksum}, std::nullopt, 0},
        BootCase{"shorterCodeLength",
                 {.version = 0x0101, .size = 0x20000, .codeLength = 0x8000},
                 {.broken = Broken::Blank},
                 1,
                 0x0101}),
    [](const auto& info) { return std::string(info.param.name); });

struct ResetCase {
  const char* name;
  RealtekPdImageRecipe written;  // what the host writes into bank 2 (bank 1 runs 0x0105)
  int runsAfter;
  uint16_t versionAfter;
};

class ResetTest : public PdTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetTest, ResetToFlashRunsTheNewBankWhenValid) {
  const ResetCase& c = GetParam();
  Build({}, BuildRealtekPdImage({.version = 0x0105}));
  ASSERT_EQ(Enable(3), kDone);
  ASSERT_EQ(Send({0x03, 0x00, kKey1, kKey2, 0x00}), kDone);
  ASSERT_EQ(WriteBank(2, BuildRealtekPdImage(c.written)), kDone);
  ASSERT_EQ(Enable(1), kDone);
  ASSERT_EQ(Send({0x05, 0x00, kKey1, kKey2, 0x01}), kDone);
  EXPECT_EQ(pd_->resets(), 1);
  EXPECT_EQ(pd_->runningBank(), c.runsAfter);
  EXPECT_EQ(pd_->runningVersion(), c.versionAfter);
  // A restart turns the modes off.
  EXPECT_FALSE(pd_->vendorEnabled());
  EXPECT_FALSE(pd_->flashAccess());
  EXPECT_EQ(Send({0x13, 0x04, 0x00, 0x00, 0x01, 0x00}), kRefused);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetTest,
                         ::testing::Values(ResetCase{"valid", {.version = 0x0106}, 2, 0x0106},
                                           ResetCase{"validButOlder", {.version = 0x0101}, 2, 0x0101},
                                           ResetCase{
                                               "broken", {.version = 0x0106, .broken = Broken::Checksum}, 1, 0x0105}),
                         [](const auto& info) { return std::string(info.param.name); });

// Power-up after an update: the newer bank runs; the older one is the next update's target.
TEST_F(PdTest, PowerCycleAfterAnUpdate) {
  Build({}, BuildRealtekPdImage({.version = 0x0105}), BuildRealtekPdImage({.version = 0x0104}));
  ASSERT_EQ(Enable(3), kDone);
  ASSERT_EQ(Send({0x03, 0x00, kKey1, kKey2, 0x00}), kDone);
  ASSERT_EQ(WriteBank(2, BuildRealtekPdImage({.version = 0x0106})), kDone);
  EXPECT_EQ(pd_->runningBank(), 1);  // until a restart
  pd_->PowerCycle();
  EXPECT_EQ(pd_->runningBank(), 2);
  EXPECT_EQ(pd_->runningVersion(), 0x0106);
}

}  // namespace
}  // namespace pdtest

namespace pdtest {
namespace {

// An MCM 0 host turns flash access off before it reads the bank back: reads need vendor
// commands only, writes need flash access too.
TEST_F(PdTest, ReadBackAfterFlashAccessIsOff) {
  const Bytes image = sim::BuildRealtekPdImage({.version = 0x0105});
  Build({}, {}, image);
  ASSERT_EQ(Enable(1), kDone);
  EXPECT_EQ(ReadBank(2, image.size()), image);
  EXPECT_EQ(Send({0x04, 0x04, 0x00, 0x00, 0x01, 0x00}), kRefused);
  ASSERT_EQ(Enable(0), kDone);
  EXPECT_EQ(Send({0x33, 0x03, 0x00, 0x00, 0x01}), kRefused);
}

}  // namespace
}  // namespace pdtest

// The boot loader's answers: sums and numbers, the erase and its busy time, the append rules
// of an update and the version answer.
#include <gtest/gtest.h>

#include <algorithm>

#include "nuvoton_fixture.h"

namespace nuvotontest {
namespace {

TEST_F(NuvotonTest, RepliesCarryTheSumOfThePacketAndTheLoadersOwnNumber) {
  ASSERT_EQ(Switch(1), 0u);
  Bytes mixed(56);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<uint8_t>(0xF0 + i * 7);
  struct Case {
    uint32_t code, number;
    Bytes data;
    uint16_t sum;       // the expected sum, worked out by hand where it is short
    uint32_t answered;  // the reply's number
  };
  const Case cases[] = {
      {0xA4, 1, U32(1), 0x00A6, 2},  // the sync: 0xA4 + 1 + 1
      {0x00, 3, {}, 0x0003, 4},
      {0x00, 5, Bytes(56, 0xFF), static_cast<uint16_t>(5 + 56 * 0xFF), 6},
      {0xA6, 7, {}, 0x00AD, 8},
      {0x55, 0x01020304, mixed, Sum(0x55, 0x01020304, mixed), 10},             // a number the loader does not check
      {0xA4, 0x100, U32(0x7F), static_cast<uint16_t>(0xA4 + 1 + 0x7F), 0x80},  // the sync sets it from its data
      {0xA6, 0x102, {}, static_cast<uint16_t>(0xA6 + 1 + 2), 0x82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " number " << c.number);
    if (c.code != 0x55) {
      ASSERT_EQ(Sum(c.code, c.number, c.data), c.sum);
    }
    Reply r = Exchange(c.code, c.number, c.data);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.checksum, c.sum);
    EXPECT_EQ(r.raw[2], 0);
    EXPECT_EQ(r.raw[3], 0);
    EXPECT_EQ(r.number, c.answered);
  }
}

TEST_F(NuvotonTest, RepliesBeforeAnyPacketAndRereadsGiveTheSameBytes) {
  ASSERT_EQ(Switch(1), 0u);
  EXPECT_EQ(Fetch().raw, Bytes(64, 0));
  Reply first = Exchange(0xA4, 1, U32(1));
  EXPECT_EQ(Fetch().raw, first.raw);
}

TEST_F(NuvotonTest, EraseKeepsTheLoaderBusyForTwoSecondsOfMachineTime) {
  const Bytes old = sim::BuildNuvotonAprom({.version = 0x10, .size = 0x10000, .seed = 3});
  mcu_->LoadAprom(0, old);
  ASSERT_EQ(Switch(1), 0u);
  ASSERT_EQ(Exchange(0xA4, 1, U32(1)).error, 0u);
  Bytes first = U32(0);
  for (uint8_t b : U32(0x40)) first.push_back(b);
  first.resize(56, 0x5A);
  ASSERT_EQ(Command(0xA0, 3, first), 0u);
  EXPECT_EQ(mcu_->erases(), 1);
  Bytes aprom = mcu_->Aprom();
  EXPECT_TRUE(std::all_of(aprom.begin(), aprom.begin() + 48, [](uint8_t b) { return b == 0x5A; }));
  EXPECT_TRUE(std::all_of(aprom.begin() + 48, aprom.end(), [](uint8_t b) { return b == 0xFF; }));
  const struct {
    uint64_t waitMs;
    bool busy;
  } steps[] = {{0, true}, {1000, true}, {999, true}, {1, false}};
  for (const auto& step : steps) {
    Wait(step.waitMs);
    SCOPED_TRACE(step.waitMs);
    EXPECT_EQ(mcu_->erasing(), step.busy);
    EXPECT_EQ(Fetch().error, step.busy ? kStalled : 0u);
  }
  Reply r = Fetch();
  EXPECT_EQ(r.checksum, Sum(0xA0, 3, first));
  EXPECT_EQ(r.number, 4u);
}

TEST_F(NuvotonTest, PacketsWhileErasingAreRefusedAndChangeNothing) {
  Build({.apromSize = 0x1000, .eraseMs = 500});
  ASSERT_EQ(Switch(1), 0u);
  Bytes first = U32(0);
  for (uint8_t b : U32(0x200)) first.push_back(b);
  first.resize(56, 0x11);
  ASSERT_EQ(Command(0xA0, 1, first), 0u);
  Wait(499);
  EXPECT_EQ(Command(0x00, 3, Bytes(56, 0x22)), kStalled);
  Wait(1);
  EXPECT_EQ(Fetch().number, 1u) << "no sync since power-on: its own number 0, answered plus 1";
  EXPECT_EQ(mcu_->Aprom()[48], 0xFF);
  EXPECT_EQ(mcu_->Packets().size(), 1u);
}

TEST_F(NuvotonTest, UpdatesAppendUpToTheAnnouncedLength) {
  Build({.apromSize = 0x20000});
  struct Case {
    const char* what;
    size_t size;
    uint32_t announced, start;
    size_t packets;  // after the sync and the erase
  };
  const Case cases[] = {
      {"48 bytes: the erase packet alone", 48, 48, 0, 0},
      {"104 bytes: one continuation", 104, 104, 0, 1},
      {"105 bytes: two, the second with 1 byte", 105, 105, 0, 2},
      {"32 KiB", 0x8000, 0x8000, 0, (0x8000 - 48 + 55) / 56},
      {"64 KiB + 1, the whole length", 0x10001, 0x10001, 0, (0x10001 - 48 + 55) / 56},
      {"64 KiB + 1 announced by its low 16 bits", 0x10001, 0x0001, 0, (0x10001 - 48 + 55) / 56},
      {"200 bytes announced as 150", 200, 150, 0, 3},
      {"100 bytes from 0x1000", 100, 100, 0x1000, 1},
      {"an empty image still erases", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mcu_->LoadAprom(0, Bytes(0x20000, 0x00));
    mcu_->ClearPackets();
    const Bytes image = sim::BuildNuvotonAprom({.version = 0x42, .size = c.size, .seed = 9});
    ASSERT_EQ(Update(image, c.announced, c.start), 0);
    EXPECT_EQ(mcu_->Packets().size(), 2 + c.packets);
    EXPECT_EQ(mcu_->updateStart(), c.start);
    EXPECT_EQ(mcu_->updateLength(), c.announced);
    const Bytes aprom = mcu_->Aprom();
    const size_t kept = std::min<size_t>(c.size, c.announced);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<ptrdiff_t>(kept), aprom.begin() + c.start));
    EXPECT_TRUE(std::all_of(aprom.begin(), aprom.begin() + c.start, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(aprom.begin() + static_cast<ptrdiff_t>(c.start + kept), aprom.end(), [](uint8_t b) {
      return b == 0xFF;
    })) << "nothing past the announced length, not even the padding";
  }
}

TEST_F(NuvotonTest, BytesPastTheApromAreDropped) {
  Build({.apromSize = 0x100});
  const Bytes image = sim::BuildNuvotonAprom({.size = 0x140, .seed = 2});
  ASSERT_EQ(Update(image), 0);
  const Bytes aprom = mcu_->Aprom();
  ASSERT_EQ(aprom.size(), 0x100u);
  EXPECT_TRUE(std::equal(aprom.begin(), aprom.end(), image.begin()));
}

TEST_F(NuvotonTest, ContinuationsWithoutAnUpdateChangeNothing) {
  ASSERT_EQ(Switch(1), 0u);
  Reply r = Exchange(0x00, 1, Bytes(56, 0x12));
  EXPECT_EQ(r.checksum, Sum(0x00, 1, Bytes(56, 0x12)));
  const Bytes aprom = mcu_->Aprom();
  EXPECT_TRUE(std::all_of(aprom.begin(), aprom.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(NuvotonTest, VersionAnswerIsTheApromByteAt0x100) {
  for (uint8_t version : {uint8_t{0x00}, uint8_t{0x21}, uint8_t{0xFE}}) {
    SCOPED_TRACE(int{version});
    Build({});
    mcu_->LoadAprom(0, sim::BuildNuvotonAprom({.version = version, .size = 0x800}));
    ASSERT_EQ(Switch(1), 0u);
    Reply r = Exchange(0xA6, 0, {});
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.raw[0], 0xA6);
    EXPECT_EQ(r.checksum, 0x00A6);
    EXPECT_EQ(r.data[0], version);
    EXPECT_EQ(r.data, [&] {
      Bytes d(56, 0);
      d[0] = version;
      return d;
    }());
  }
}

TEST_F(NuvotonTest, UpdatedApromAnswersTheNewVersion) {
  mcu_->LoadAprom(0, sim::BuildNuvotonAprom({.version = 0x10, .size = 0x1000}));
  ASSERT_EQ(Update(sim::BuildNuvotonAprom({.version = 0x11, .size = 0x2000, .seed = 5})), 0);
  ASSERT_EQ(Switch(1), 0u);
  EXPECT_EQ(Exchange(0xA6, 0, {}).data[0], 0x11);
}

TEST(NuvotonImage, VersionSitsAt0x100AndSeedsDiffer) {
  const auto a = sim::BuildNuvotonAprom({.version = 0x33, .size = 0x400, .seed = 1});
  const auto b = sim::BuildNuvotonAprom({.version = 0x33, .size = 0x400, .seed = 2});
  ASSERT_EQ(a.size(), 0x400u);
  EXPECT_EQ(a[sim::kNuvotonVersionAt], 0x33);
  EXPECT_EQ(b[sim::kNuvotonVersionAt], 0x33);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, sim::BuildNuvotonAprom({.version = 0x33, .size = 0x400, .seed = 1}));
  EXPECT_EQ(sim::BuildNuvotonAprom({.size = 0x100}).size(), 0x100u);
  EXPECT_LT(std::count(a.begin(), a.end(), uint8_t{0xFF}), 0x40) << "not an erased-looking image";
}

}  // namespace
}  // namespace nuvotontest

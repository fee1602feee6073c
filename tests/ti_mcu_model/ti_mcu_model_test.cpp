// The dock's two TI MCUs behind the hub, driven as a host drives them: 0xC4 packets and 0xC3
// answer reads through the hub maker's filter driver, then the request log, the I2C log and the
// MCUs' flash and state read back.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/ti_mcu.h"
#include "sim/ti_mcu_image.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::TiMcu;
namespace usb = sim::usb;

constexpr uint8_t kIfbd = 0x8A, kFan = 0x88;
constexpr DWORD kStalled = 31;  // ERROR_GEN_FAILURE, what a stalled request gives

struct Answer {
  DWORD error;
  Bytes data;
};

Bytes Frame(uint8_t command, const Bytes& payload = {}) { return sim::TiMcuFrame(command, payload); }

// A write packet: the 3-byte address low byte first, then the data.
Bytes WritePacket(uint32_t address, const Bytes& data) {
  Bytes payload{static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address >> 16)};
  payload.insert(payload.end(), data.begin(), data.end());
  return Frame(TiMcu::kWriteData, payload);
}

Bytes Text10(const std::string& text) {
  Bytes field(10, 0);
  std::copy(text.begin(), text.end(), field.begin());
  return field;
}

const nlohmann::json kDockUsb = nlohmann::json::parse(R"({"hostControllers": [{"driverKeyIndex": 0,
    "devices": [{"kind": "zqHub", "name": "dock", "port": 2}]}]})");

class TiMcuModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Machine::Reset();
    auto& tree = usb::Tree::Get();
    auto& controller = tree.AddHostController();
    usb::ZqHubOptions options;
    options.name = "dock";
    vendor_ = &sim::AttachHubVendor(usb::AddZqHub(tree, usb::Port{&controller.rootHub(), 2}, options));
    sim::TiMcuConfig ifbd = sim::TiMcuConfig::Ifbd();
    ifbd.hwRevision = {'H', 'W', '-', '0', '1'};
    ifbd.serialNumber = {'S', 'N', '0', '1', '2', '3', '4', '5', '6', '7'};
    ifbd.modelName = {'I', 'F', 'B', 'D'};
    ifbd.combinationId = 0x11223344;
    ifbd.regionId = 0x00000007;
    ifbd.mntFwPacketVersion = 0x01020304;
    ifbd.loaderVersion = 0x00020001;
    ifbd.readyAfterReads = 1;  // one busy reading after each packet; the FAN is ready at once
    ifbd_ = sim::AttachTiMcu(*vendor_, ifbd);
    fan_ = sim::AttachTiMcu(*vendor_, sim::TiMcuConfig::Fan());
  }
  void Describe(const std::string& i2c) {
    nlohmann::json hub = {{"chip", "dock"}, {"i2c", nlohmann::json::parse(i2c)}};
    sim::Machine::LoadJson({{"usb", kDockUsb}, {"zqHubVendor", nlohmann::json::array({hub})}});
    vendor_ = sim::FindHubVendor("dock");
    ifbd_ = sim::FindTiMcu("dock", kIfbd);
    fan_ = sim::FindTiMcu("dock", kFan);
  }

  // OUT 0x40/0xC4, wValue = address | command << 8 (byte 2 of the packet).
  DWORD Send(uint8_t address, const Bytes& packet) {
    const uint16_t value = static_cast<uint16_t>(address | (packet.size() > 2 ? packet[2] : 0) << 8);
    return testsupport::FilterControl(0x40, 0xC4, value, 0, packet, static_cast<uint16_t>(packet.size())).error;
  }
  // IN 0xC0/0xC3 from the read address byte.
  Answer Fetch(uint8_t address, uint8_t command, uint16_t length) {
    auto a = testsupport::FilterControl(0xC0, 0xC3, static_cast<uint16_t>((address | 1) | command << 8), 0, {}, length);
    return {a.error, std::move(a.data)};
  }
  // Reads until the status is no longer busy (at most `tries` reads); the last answer.
  Answer Poll(uint8_t address, uint8_t command, uint16_t length, int tries = 10) {
    Answer a{};
    for (int i = 0; i < tries; ++i) {
      a = Fetch(address, command, length);
      if (a.error != 0 || a.data.empty() || a.data[0] != TiMcu::kBusy) break;
    }
    return a;
  }
  // Sends a packet and returns the status it settles on.
  int Command(uint8_t address, const Bytes& packet) {
    if (Send(address, packet) != 0) return -1;
    Answer a = Poll(address, packet[2], 1);
    return a.error == 0 ? a.data[0] : -1;
  }
  void Advance(uint64_t ms) { sim::Machine::Get().clock().Advance(ms); }
  // 0xAA and the wait for the restart.
  void EnterLoader(uint8_t address) {
    ASSERT_EQ(Send(address, Frame(TiMcu::kStartLoader)), 0u);
    Advance(200);
  }

  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<TiMcu> ifbd_, fan_;
};

// The packets a host sends, against known bytes.
TEST(TiMcuFrame, MatchesKnownPackets) {
  struct Row {
    uint8_t command;
    Bytes payload, packet;
  };
  Bytes counting(16);
  for (int i = 0; i < 16; ++i) counting[i] = static_cast<uint8_t>(i);
  const Row rows[] = {
      {0xAA, {}, {0x80, 0x01, 0xAA, 0x50, 0xF5}},
      {0x1A, {}, {0x80, 0x01, 0x1A, 0x8B, 0x52}},
      {0x1C, {}, {0x80, 0x01, 0x1C, 0x4D, 0x32}},
      {0x30, {}, {0x80, 0x01, 0x30, 0xA3, 0xD7}},
      {0x32, {}, {0x80, 0x01, 0x32, 0xE1, 0xF7}},
      {0x34, {}, {0x80, 0x01, 0x34, 0x27, 0x97}},
      {0x36, {}, {0x80, 0x01, 0x36, 0x65, 0xB7}},
      {0x38, {}, {0x80, 0x01, 0x38, 0xAB, 0x56}},
      {0x3A, {}, {0x80, 0x01, 0x3A, 0xE9, 0x76}},
      {0x33, {0x78, 0x56, 0x34, 0x12}, {0x80, 0x05, 0x33, 0x78, 0x56, 0x34, 0x12, 0xCA, 0x23}},
  };
  for (const Row& row : rows) EXPECT_EQ(Frame(row.command, row.payload), row.packet) << int(row.command);
  Bytes write = WritePacket(0x004400, counting);
  ASSERT_EQ(write.size(), 24u);
  EXPECT_EQ(Bytes(write.begin(), write.begin() + 6), (Bytes{0x80, 0x14, 0x10, 0x00, 0x44, 0x00}));
  EXPECT_EQ(Bytes(write.end() - 2, write.end()), (Bytes{0xEE, 0xC7}));
}

// The hub puts each request on the bus as one plain transaction at wValue's low byte: the
// command byte of wValue goes nowhere.
TEST_F(TiMcuModelTest, HubForwardsPacketsAndReadsAsPlainTransactions) {
  ifbd_->LoadImage(sim::BuildTiMcuImage(sim::TiMcuTarget::Ifbd, 0x0A0B0C0D));
  usb::Tree::Get().log().Clear();
  ASSERT_EQ(Send(kIfbd, Frame(TiMcu::kVersion)), 0u);
  Answer a = Poll(kIfbd, TiMcu::kVersion, 16);
  ASSERT_EQ(a.error, 0u);
  EXPECT_EQ(a.data, (Bytes{0, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  auto writes = usb::Tree::Get().log().With(0xC4);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].setup.bmRequestType, 0x40);
  EXPECT_EQ(writes[0].setup.wValue, 0x1A8A);
  EXPECT_EQ(writes[0].data, (Bytes{0x80, 0x01, 0x1A, 0x8B, 0x52}));
  auto reads = usb::Tree::Get().log().With(0xC3);
  ASSERT_EQ(reads.size(), 2u);  // one busy reading, then the answer
  EXPECT_EQ(reads[1].setup.wValue, 0x1A8B);

  auto bus = vendor_->i2c().Transfers();
  ASSERT_EQ(bus.size(), 3u);
  EXPECT_EQ(bus[0].address, kIfbd);
  EXPECT_FALSE(bus[0].read);
  EXPECT_EQ(bus[0].data, (Bytes{0x80, 0x01, 0x1A, 0x8B, 0x52}));
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(bus[i].address, kIfbd);
    EXPECT_TRUE(bus[i].read);
    EXPECT_EQ(bus[i].data.size(), 16u);
  }
  EXPECT_EQ(bus[1].data[0], TiMcu::kBusy);
  EXPECT_TRUE(fan_->Packets().empty());
}

TEST_F(TiMcuModelTest, HubStallsWhatItCannotForward) {
  struct Row {
    const char* what;
    uint8_t type, request;
    uint16_t value;
    Bytes out;
    uint16_t length;
  };
  const Row rows[] = {
      {"nobody at the address", 0x40, 0xC4, 0x1A86, Frame(0x1A), 5},
      {"read from nobody", 0xC0, 0xC3, 0x1A87, {}, 16},
      {"OUT without data", 0x40, 0xC4, 0x1A8A, {}, 0},
      {"0xC4 as IN", 0xC0, 0xC4, 0x1A8A, {}, 16},
      {"0xC3 as OUT", 0x40, 0xC3, 0x1A8B, Frame(0x1A), 5},
  };
  for (const Row& row : rows) {
    auto a = testsupport::FilterControl(row.type, row.request, row.value, 0, row.out, row.length);
    EXPECT_EQ(a.error, kStalled) << row.what;
  }
  EXPECT_TRUE(ifbd_->Packets().empty());
  EXPECT_EQ(ifbd_->reads(), 0u);
}

// The application's fields, each asked with its own packet and read as 16 bytes.
TEST_F(TiMcuModelTest, ApplicationAnswersItsFields) {
  ifbd_->LoadImage(sim::BuildTiMcuImage(sim::TiMcuTarget::Ifbd, 0x01020304));
  fan_->LoadImage(sim::BuildTiMcuImage(sim::TiMcuTarget::Fan, 0x05060708));
  struct Row {
    uint8_t address, command;
    Bytes data;
  };
  const Row rows[] = {
      {kIfbd, 0x1A, {0x04, 0x03, 0x02, 0x01}}, {kFan, 0x1A, {0x08, 0x07, 0x06, 0x05}},
      {kIfbd, 0x30, Text10("HW-01")},          {kIfbd, 0x32, {0x44, 0x33, 0x22, 0x11}},
      {kIfbd, 0x34, {0x07, 0, 0, 0}},          {kIfbd, 0x36, {0x04, 0x03, 0x02, 0x01}},
      {kIfbd, 0x38, Text10("SN01234567")},     {kIfbd, 0x3A, Text10("IFBD")},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(Send(row.address, Frame(row.command)), 0u);
    Answer a = Poll(row.address, row.command, 16);
    ASSERT_EQ(a.error, 0u);
    Bytes expected(16, 0);
    std::copy(row.data.begin(), row.data.end(), expected.begin() + 1);
    EXPECT_EQ(a.data, expected) << int(row.address) << " " << int(row.command);
    // The answer stays for later reads.
    EXPECT_EQ(Fetch(row.address, row.command, 16).data, expected);
  }
  EXPECT_EQ(ifbd_->ApplicationVersion(), 0x01020304u);
}

TEST_F(TiMcuModelTest, SettersChangeTheFieldsTheGettersAnswer) {
  EXPECT_EQ(Command(kIfbd, Frame(0x33, {0x78, 0x56, 0x34, 0x12})), 0);
  EXPECT_EQ(Command(kIfbd, Frame(0x37, {0x01, 0x00, 0x02, 0x03})), 0);
  EXPECT_EQ(ifbd_->combinationId(), 0x12345678u);
  EXPECT_EQ(ifbd_->mntFwPacketVersion(), 0x03020001u);
  ASSERT_EQ(Send(kIfbd, Frame(0x32)), 0u);
  EXPECT_EQ(Bytes(Poll(kIfbd, 0x32, 5).data), (Bytes{0, 0x78, 0x56, 0x34, 0x12}));
  // A value of the wrong size changes nothing.
  EXPECT_EQ(Command(kIfbd, Frame(0x33, {0x01, 0x02})), TiMcu::kBadLength);
  EXPECT_EQ(ifbd_->combinationId(), 0x12345678u);
}

// Every malformed packet is taken on the bus and leaves a status that stays non-zero.
TEST_F(TiMcuModelTest, BadPacketsLeaveANonZeroStatus) {
  Bytes badCrc = Frame(0x1A);
  badCrc[4] ^= 0x01;
  Bytes longN = Frame(0x1A);
  longN[1] = 2;
  struct Row {
    const char* what;
    Bytes packet;
    uint8_t status;
  };
  const Row rows[] = {
      {"start byte", {0x81, 0x01, 0x1A, 0x8B, 0x52}, TiMcu::kBadFrame},
      {"N past the end", longN, TiMcu::kBadFrame},
      {"N zero", {0x80, 0x00, 0xFF, 0xFF}, TiMcu::kBadFrame},
      {"too short", {0x80, 0x01, 0x1A}, TiMcu::kBadFrame},
      {"trailing byte",
       [] {
         Bytes b = Frame(0x1A);
         b.push_back(0);
         return b;
       }(),
       TiMcu::kBadFrame},
      {"CRC", badCrc, TiMcu::kBadCrc},
      {"unknown command", Frame(0x42), TiMcu::kUnknownCommand},
      {"payload on a getter", Frame(0x1A, {0x00}), TiMcu::kBadLength},
      {"write in the application", WritePacket(0x4400, {0x00}), TiMcu::kWrongState},
      {"erase in the application", Frame(0x15), TiMcu::kWrongState},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(Send(kIfbd, row.packet), 0u) << row.what;
    for (int i = 0; i < 3; ++i) Fetch(kIfbd, 0x1A, 1);
    Answer a = Fetch(kIfbd, 0x1A, 16);
    EXPECT_EQ(a.data[0], row.status) << row.what;
    EXPECT_EQ(Bytes(a.data.begin() + 1, a.data.end()), Bytes(15, 0)) << row.what;
  }
  EXPECT_EQ(ifbd_->erases(), 0);
  EXPECT_EQ(ifbd_->bytesWritten(), 0u);
}

TEST_F(TiMcuModelTest, AnswerIsReadyAfterTheSetNumberOfReads) {
  for (int ready : {0, 1, 4}) {
    sim::TiMcuConfig config = sim::TiMcuConfig::Fan();
    config.readyAfterReads = ready;
    auto mcu = sim::AttachTiMcu(*vendor_, config);
    EXPECT_EQ(Fetch(kFan, 0x32, 1).data, (Bytes{TiMcu::kNoCommand})) << ready;
    ASSERT_EQ(Send(kFan, Frame(0x32)), 0u);
    for (int i = 0; i < ready; ++i) EXPECT_EQ(Fetch(kFan, 0x32, 1).data, (Bytes{TiMcu::kBusy})) << ready;
    EXPECT_EQ(Fetch(kFan, 0x32, 1).data, (Bytes{TiMcu::kDone})) << ready;
    EXPECT_EQ(mcu->reads(), static_cast<uint64_t>(ready + 2));
  }
}

// 0xAA and 0x1C restart the MCU: off the bus for the restart time, then in the other state.
TEST_F(TiMcuModelTest, StartCommandsSwitchBetweenApplicationAndLoader) {
  ifbd_->LoadImage(sim::BuildTiMcuImage(sim::TiMcuTarget::Ifbd, 0x01020304));
  ASSERT_EQ(Send(kIfbd, Frame(TiMcu::kStartLoader)), 0u);
  Advance(99);
  EXPECT_EQ(Fetch(kIfbd, 0x1A, 1).error, kStalled);
  EXPECT_EQ(Send(kIfbd, Frame(0x1A)), kStalled);
  Advance(1);
  EXPECT_TRUE(ifbd_->inLoader());
  EXPECT_EQ(Fetch(kIfbd, 0x1A, 1).data, (Bytes{TiMcu::kNoCommand}));
  ASSERT_EQ(Send(kIfbd, Frame(0x1A)), 0u);
  EXPECT_EQ(Poll(kIfbd, 0x1A, 5).data, (Bytes{0, 0x01, 0x00, 0x02, 0x00}));  // the loader's version
  EXPECT_EQ(Command(kIfbd, Frame(0x32)), TiMcu::kWrongState);
  EXPECT_FALSE(fan_->inLoader());

  ASSERT_EQ(Send(kIfbd, Frame(TiMcu::kStartApplication)), 0u);
  Advance(100);
  EXPECT_FALSE(ifbd_->inLoader());
  ASSERT_EQ(Send(kIfbd, Frame(0x1A)), 0u);
  EXPECT_EQ(Poll(kIfbd, 0x1A, 5).data, (Bytes{0, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(ifbd_->loaderEntries(), 1);
  EXPECT_EQ(ifbd_->applicationStarts(), 1);
}

// The erase clears the application areas only, and keeps the MCU busy for its time.
TEST_F(TiMcuModelTest, EraseClearsTheAreasOverItsTime) {
  const Bytes loaderBytes{0x12, 0x34, 0x56};
  ifbd_->LoadFlash(0x0100, loaderBytes);
  ifbd_->LoadFlash(0x8000, loaderBytes);  // between the two areas
  ifbd_->LoadImage(sim::BuildTiMcuImage(sim::TiMcuTarget::Ifbd, 1));
  EnterLoader(kIfbd);
  ASSERT_EQ(Send(kIfbd, Frame(TiMcu::kErase)), 0u);
  for (uint64_t ms = 0; ms < 400; ms += 100) {
    EXPECT_EQ(Fetch(kIfbd, 0x15, 1).data, (Bytes{TiMcu::kBusy})) << ms;
    Advance(100);
  }
  EXPECT_EQ(Fetch(kIfbd, 0x15, 1).data, (Bytes{TiMcu::kDone}));
  EXPECT_EQ(ifbd_->ApplicationImage(), Bytes(0x8000, 0xFF));
  Bytes flash = ifbd_->Flash();
  EXPECT_EQ(Bytes(flash.begin() + 0x100, flash.begin() + 0x103), loaderBytes);
  EXPECT_EQ(Bytes(flash.begin() + 0x8000, flash.begin() + 0x8003), loaderBytes);
  EXPECT_EQ(ifbd_->erases(), 1);
}

TEST_F(TiMcuModelTest, WritesOnlyInsideAnAreaOnErasedBytes) {
  EnterLoader(kIfbd);
  ifbd_->LoadFlash(0x4500, Bytes{0x00});
  struct Row {
    const char* what;
    uint32_t address;
    size_t size;
    uint8_t status;
  };
  const Row rows[] = {
      {"first area start", 0x4400, 16, TiMcu::kDone},
      {"one byte", 0x4410, 1, TiMcu::kDone},
      {"first area end", 0x7FF0, 16, TiMcu::kDone},
      {"second area end", 0x143F0, 16, TiMcu::kDone},
      {"across the first area's end", 0x7FF8, 16, TiMcu::kOutsideArea},
      {"loader area", 0x43F0, 16, TiMcu::kOutsideArea},
      {"between the areas", 0xC000, 4, TiMcu::kOutsideArea},
      {"past the second area", 0x14400, 1, TiMcu::kOutsideArea},
      {"on a programmed byte", 0x44F8, 16, TiMcu::kNotErased},
      {"again over a written row", 0x4400, 2, TiMcu::kNotErased},
      {"no data", 0x4600, 0, TiMcu::kBadLength},
      {"17 bytes", 0x4600, 17, TiMcu::kBadLength},
  };
  uint64_t written = 0;
  for (const Row& row : rows) {
    Bytes data(row.size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    const Bytes before = ifbd_->Flash();
    EXPECT_EQ(Command(kIfbd, WritePacket(row.address, data)), row.status) << row.what;
    const Bytes after = ifbd_->Flash();
    if (row.status == TiMcu::kDone) {
      written += row.size;
      EXPECT_EQ(Bytes(after.begin() + row.address, after.begin() + row.address + row.size), data) << row.what;
    } else {
      EXPECT_EQ(after, before) << row.what;
    }
  }
  EXPECT_EQ(ifbd_->bytesWritten(), written);
}

// A whole update as the loader takes it: erase, 16-byte packets to the image's places, start.
TEST_F(TiMcuModelTest, WholeImageThroughPacketsIsWhatTheApplicationBoots) {
  for (auto target : {sim::TiMcuTarget::Ifbd, sim::TiMcuTarget::Fan}) {
    auto& mcu = target == sim::TiMcuTarget::Ifbd ? ifbd_ : fan_;
    const uint8_t address = mcu->config().address;
    const Bytes image = sim::BuildTiMcuImage(target, 0x00030201, 9);
    EnterLoader(address);
    ASSERT_EQ(Send(address, Frame(TiMcu::kErase)), 0u);
    Advance(400);
    ASSERT_EQ(Poll(address, 0x15, 1).data, (Bytes{0}));
    size_t packets = 0;
    for (const sim::TiMcuPlace& place : sim::TiMcuImagePlaces(target))
      for (uint32_t done = 0; done < place.size; done += 16, ++packets) {
        Bytes chunk(image.begin() + place.imageOffset + done, image.begin() + place.imageOffset + done + 16);
        ASSERT_EQ(Command(address, WritePacket(place.flashAddress + done, chunk)), 0);
      }
    EXPECT_EQ(packets, target == sim::TiMcuTarget::Ifbd ? 960u + 1088u : 1024u);
    ASSERT_EQ(Send(address, Frame(TiMcu::kStartApplication)), 0u);
    Advance(100);
    EXPECT_FALSE(mcu->inLoader());
    EXPECT_EQ(mcu->ApplicationImage(), image);
    ASSERT_EQ(Send(address, Frame(0x1A)), 0u);
    EXPECT_EQ(Poll(address, 0x1A, 5).data, (Bytes{0, 0x01, 0x02, 0x03, 0x00}));
  }
}

TEST_F(TiMcuModelTest, NeverReadyAnswersBusyToEveryReading) {
  ifbd_->NeverReady();
  ASSERT_EQ(Send(kIfbd, Frame(0x33, {1, 2, 3, 4})), 0u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Fetch(kIfbd, 0x33, 1).data, (Bytes{TiMcu::kBusy})) << i;
  EXPECT_EQ(ifbd_->reads(), 200u);
}

TEST_F(TiMcuModelTest, RefusedCrcTakesTheCountedPacketsOnly) {
  ifbd_->RefuseCrc(2);
  EXPECT_EQ(Command(kIfbd, Frame(0x33, {1, 0, 0, 0})), TiMcu::kBadCrc);
  EXPECT_EQ(Command(kIfbd, Frame(0x33, {2, 0, 0, 0})), TiMcu::kBadCrc);
  EXPECT_EQ(ifbd_->combinationId(), 0x11223344u);
  EXPECT_EQ(Command(kIfbd, Frame(0x33, {3, 0, 0, 0})), TiMcu::kDone);
  EXPECT_EQ(ifbd_->combinationId(), 3u);
}

TEST_F(TiMcuModelTest, GoneInLoaderNeverAnswersAfterTheStartCommand) {
  fan_->GoneInLoader();
  EXPECT_EQ(Command(kFan, Frame(0x32)), TiMcu::kDone);  // still there in the application
  EnterLoader(kFan);
  EXPECT_FALSE(fan_->present());
  EXPECT_EQ(Send(kFan, Frame(TiMcu::kErase)), kStalled);
  EXPECT_EQ(Fetch(kFan, 0x15, 1).error, kStalled);
  EXPECT_EQ(fan_->erases(), 0);
}

// Power fails inside a write packet: the flash keeps exactly the bytes written before it; at
// power-on the loader keeps control while the application's first word is erased.
TEST_F(TiMcuModelTest, PowerLossMidWriteKeepsWhatWasWritten) {
  const Bytes image = sim::BuildTiMcuImage(sim::TiMcuTarget::Fan, 0x0102, 3);
  EnterLoader(kFan);
  fan_->PowerLossAfter(21);
  ASSERT_EQ(Command(kFan, WritePacket(0x8010, Bytes(image.begin() + 16, image.begin() + 32))), 0);
  EXPECT_EQ(Send(kFan, WritePacket(0x8020, Bytes(image.begin() + 32, image.begin() + 48))), 0u);
  EXPECT_FALSE(fan_->present());
  EXPECT_EQ(Send(kFan, Frame(0x1A)), kStalled);
  Bytes flash = fan_->Flash();
  EXPECT_EQ(Bytes(flash.begin() + 0x8010, flash.begin() + 0x8025), Bytes(image.begin() + 16, image.begin() + 37));
  EXPECT_EQ(Bytes(flash.begin() + 0x8025, flash.begin() + 0x8030), Bytes(11, 0xFF));
  EXPECT_EQ(fan_->bytesWritten(), 21u);
  fan_->PowerCycle();
  EXPECT_TRUE(fan_->present());
  EXPECT_TRUE(fan_->inLoader());
  // With its first word written the application starts at power-on.
  ASSERT_EQ(Command(kFan, WritePacket(0x8000, Bytes(image.begin(), image.begin() + 16))), 0);
  fan_->PowerCycle();
  EXPECT_FALSE(fan_->inLoader());
}

TEST_F(TiMcuModelTest, DescriptionBuildsBothMcus) {
  Describe(R"([
    {"model": "tiMcu", "chip": "IFBD", "image": {"version": "0x01020304", "seed": 5},
     "modelName": "DOCK-IFBD", "combinationId": "0x55", "readyAfterReads": 2,
     "faults": {"refuseCrc": 1}},
    {"model": "tiMcu", "chip": "FAN", "state": "loader", "loaderVersion": "0x0203",
     "contents": [{"address": "0x8000", "bytes": "A1A2"}], "faults": {"goneInLoader": false}}])");
  ASSERT_TRUE(ifbd_ && fan_);
  EXPECT_EQ(ifbd_->ApplicationImage(), sim::BuildTiMcuImage(sim::TiMcuTarget::Ifbd, 0x01020304, 5));
  EXPECT_EQ(ifbd_->config().areas.size(), 2u);
  EXPECT_EQ(Command(kIfbd, Frame(0x3A)), TiMcu::kBadCrc);
  ASSERT_EQ(Send(kIfbd, Frame(0x3A)), 0u);
  EXPECT_EQ(Fetch(kIfbd, 0x3A, 11).data[0], TiMcu::kBusy);
  EXPECT_EQ(Fetch(kIfbd, 0x3A, 11).data[0], TiMcu::kBusy);
  EXPECT_EQ(Fetch(kIfbd, 0x3A, 11).data, (Bytes{0, 'D', 'O', 'C', 'K', '-', 'I', 'F', 'B', 'D', 0}));
  EXPECT_EQ(ifbd_->combinationId(), 0x55u);
  EXPECT_TRUE(fan_->inLoader());
  EXPECT_EQ(fan_->config().address, kFan);
  EXPECT_EQ(fan_->Flash()[0x8001], 0xA2);
  ASSERT_EQ(Send(kFan, Frame(0x1A)), 0u);
  EXPECT_EQ(Poll(kFan, 0x1A, 5).data, (Bytes{0, 0x03, 0x02, 0, 0}));
}

TEST_F(TiMcuModelTest, DescriptionRefusesWhatItDoesNotKnow) {
  const char* entries[] = {
      R"([{"model": "tiMcu", "chip": "OTHER"}])",
      R"([{"model": "tiMcu", "state": "asleep"}])",
      R"([{"model": "tiMcu", "colour": 1}])",
      R"([{"model": "tiMcu", "modelName": "ELEVEN-CHAR"}])",
      R"([{"model": "tiMcu", "faults": {"stallAfter": 1}}])",
      R"([{"model": "tiMcu", "contents": [{"address": "0x1FFFF", "bytes": "0102"}]}])",
  };
  for (const char* entry : entries) EXPECT_THROW(Describe(entry), std::exception) << entry;
}

}  // namespace

namespace {

// The example dock (bin/dock-ti-mcu.json): both MCUs where its comment says, with their versions.
TEST_F(TiMcuModelTest, ExampleDockHoldsBothMcus) {
  sim::Machine::LoadFile(testsupport::BinDir() / "dock-ti-mcu.json");
  ifbd_ = sim::FindTiMcu("dock", kIfbd);
  fan_ = sim::FindTiMcu("dock", kFan);
  ASSERT_TRUE(ifbd_ && fan_);
  struct Row {
    uint8_t address;
    Bytes version;
  };
  for (const Row& row : {Row{kIfbd, {0x02, 0x00, 0x00, 0x01}}, Row{kFan, {0x01, 0x00, 0x00, 0x01}}}) {
    ASSERT_EQ(Send(row.address, Frame(TiMcu::kVersion)), 0u);
    Answer a = Poll(row.address, TiMcu::kVersion, 5);
    ASSERT_EQ(a.error, 0u);
    EXPECT_EQ(Bytes(a.data.begin() + 1, a.data.end()), row.version) << int(row.address);
  }
  EXPECT_EQ(ifbd_->combinationId(), 0x101u);
}

}  // namespace

namespace {

TEST(TiMcuImage, HoldsItsVersionAtEightAndFillsItsPlaces) {
  struct Row {
    sim::TiMcuTarget target;
    size_t size;
    std::vector<std::pair<uint32_t, uint32_t>> places;  // flash address, size
  };
  const Row rows[] = {
      {sim::TiMcuTarget::Ifbd, 0x8000, {{0x4400, 0x3C00}, {0x10000, 0x4400}}},
      {sim::TiMcuTarget::Fan, 0x4000, {{0x8000, 0x4000}}},
  };
  for (const Row& row : rows) {
    const Bytes image = sim::BuildTiMcuImage(row.target, 0xA1B2C3D4, 4);
    ASSERT_EQ(image.size(), row.size);
    EXPECT_EQ(sim::TiMcuImageSize(row.target), row.size);
    EXPECT_EQ(Bytes(image.begin() + 8, image.begin() + 12), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(std::count(image.begin(), image.end(), 0xFF), 0);
    EXPECT_NE(sim::BuildTiMcuImage(row.target, 0xA1B2C3D4, 5), image);
    uint32_t offset = 0;
    const auto places = sim::TiMcuImagePlaces(row.target);
    ASSERT_EQ(places.size(), row.places.size());
    for (size_t i = 0; i < places.size(); ++i) {
      EXPECT_EQ(places[i].imageOffset, offset);
      EXPECT_EQ(places[i].flashAddress, row.places[i].first);
      EXPECT_EQ(places[i].size, row.places[i].second);
      offset += places[i].size;
    }
    EXPECT_EQ(offset, row.size);
    // The model's areas are the image's places, so a loaded image reads back whole.
    sim::TiMcu mcu(sim::TiMcuConfig::For(row.target));
    mcu.LoadImage(image);
    EXPECT_EQ(mcu.ApplicationImage(), image);
    EXPECT_EQ(mcu.ApplicationVersion(), 0xA1B2C3D4u);
  }
}

}  // namespace

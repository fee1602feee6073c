// The remote-control dock MCU behind a hub, driven as a host drives it: 0xC6 relay requests
// through the hub maker's filter driver, then the MCU's flash, command log and the bus read back.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/synaptics_mcu.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::SynapticsMcu;
namespace usb = sim::usb;

// Drives the simulated MCU with raw relay requests and checks its replies, flash, command log and
// bus traffic. Out and In are the two request primitives; Load composes a command from them, Wait
// polls until it is done, and Command joins the two, with Data and Crc fetching results. Most
// commands need remote control enabled first, and that state lives in the MCU, so the order of
// calls within a test matters. The fixture's tests run on a burst hub and on a
// register-by-register hub; the description tests build their machine from JSON instead.
constexpr uint8_t kSlave = 0x39;
constexpr DWORD kStalled = 31;  // ERROR_GEN_FAILURE, what a stalled request gives
constexpr uint8_t kEnable = 0x01, kDisable = 0x02, kErase = 0x14, kCrc = 0x17, kActivate = 0x18, kWrite = 0x20,
                  kRead = 0x30;
const Bytes kKoala = {'K', 'O', 'A', 'L', 'A'};

// Registers are little-endian on the wire: 0x00940000 is sent as 00 00 94 00.
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// The inverse of the above; b must hold at least four bytes from `at`. The top byte is widened
// before the shift so that it cannot land in an int's sign bit.
uint32_t U32(const Bytes& b, size_t at = 0) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

class SynapticsMcuTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Build(GetParam()); }
  // The reset comes first because it replaces the whole machine; vendor_ and mcu_ are set again
  // from the new one.
  void Build(bool burst) {
    sim::Machine::Reset();
    auto& tree = usb::Tree::Get();
    auto& controller = tree.AddHostController();
    usb::ZqHubOptions options;
    options.name = "dock";
    // Both values have bit 0 set, which lists the MCU. '1' is 0x31, with bit 7 clear, so that hub
    // does not move bursts.
    options.strings =
        usb::HubStringsBuilder().FormatLevel('9').VendorFormat("10").Vendor(18, burst ? 0x81 : '1').Build();
    vendor_ = &sim::AttachHubVendor(usb::AddZqHub(tree, usb::Port{&controller.rootHub(), 2}, options));
    mcu_ = sim::AttachSynapticsMcu(*vendor_);
    burst_ = burst;
  }

  // wValue holds the register in its high byte and the slave in its low byte: register 0x05 gives
  // 0x0539. `index` matters for requests without data, where the MCU gets its low byte. Returns
  // the Windows error, 0 on success.
  DWORD Out(uint8_t reg, const Bytes& data, uint16_t index = 0) {
    return testsupport::FilterControl(0x40, 0xC6, uint16_t(kSlave | reg << 8), index, data, uint16_t(data.size()))
        .error;
  }
  testsupport::HubAnswer In(uint8_t reg, uint16_t length) {
    return testsupport::FilterControl(0xC0, 0xC6, uint16_t(kSlave | reg << 8), 0, {}, length);
  }
  // A command loaded the way the hub allows (one block on a burst hub, register by register
  // otherwise) and triggered. False when a request failed.
  bool Load(uint8_t code, uint32_t offset, uint32_t length, Bytes data = {}) {
    // Bit 23 is the busy flag and the code sits below it, so an erase (0x14) is 0x940000. Data is
    // padded to whole words, but `length` keeps the true count: the five-letter string travels as
    // 8 bytes with length 5.
    uint32_t word = 0x800000 | uint32_t(code) << 16;
    while (data.size() % 4) data.push_back(0);
    // The block is a 12-byte header, the data and the trigger word: 48 bytes for a 32-byte write.
    // It starts at register 0x04 when it carries data and at 0x05 when it does not.
    if (burst_) {
      Bytes block;
      for (uint32_t v : {word, offset, length}) Append(block, U32(v));
      Append(block, data);
      Append(block, U32(0xF2));
      return Out(data.empty() ? 0x05 : 0x04, block) == 0;
    }
    // The chain stops at the first failed request, so the trigger is not sent for a half-loaded
    // command.
    if (Out(0x80, U32(word)) || Out(0x84, U32(offset)) || Out(0x88, U32(length))) return false;
    for (size_t i = 0; i < data.size(); i += 4)
      if (Out(uint8_t(0x90 + i), Bytes(data.begin() + i, data.begin() + i + 4))) return false;
    // The trigger goes last, since it is what makes the MCU take the registers loaded before it.
    return Out(0x1C, U32(0xF2)) == 0;
  }
  // RC_COMMAND polled 50 ms apart, 100 times at most: the error byte of `code`, -1 while still
  // busy, -2 when a request failed.
  int Wait(uint8_t code) {
    // The wait advances the simulated clock, not real time. A done word of 0x04140000 means
    // command 0x14 ended with error 4.
    for (int reading = 0; reading < 100; ++reading) {
      auto a = In(0x80, 4);
      if (a.error) return -2;
      uint32_t rc = U32(a.data);
      if (!(rc & 0x800000)) {
        EXPECT_EQ((rc >> 16) & 0x7F, code) << "the done word names its command";
        return int(rc >> 24);
      }
      sim::Machine::Get().clock().Advance(50);
    }
    return -1;
  }
  int Command(uint8_t code, uint32_t offset, uint32_t length, Bytes data = {}) {
    return Load(code, offset, length, std::move(data)) ? Wait(code) : -2;
  }
  static void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
  // RC_DATA's first n bytes, as the host reads them on this hub.
  Bytes Data(size_t n) {
    // A burst hub returns all n bytes in one request. Elsewhere whole words are read and the
    // excess is cut: 7 bytes take registers 0x90 and 0x94, then one byte is dropped.
    if (burst_) return In(0x04, uint16_t(n)).data;
    Bytes out;
    for (size_t i = 0; i < n; i += 4) {
      Bytes four = In(uint8_t(0x90 + i), 4).data;
      out.insert(out.end(), four.begin(), four.end());
    }
    out.resize(n);
    return out;
  }
  // The checksum is read as a full word, so comparing it with a 16-bit value also requires the
  // upper half to be zero.
  uint32_t Crc(uint32_t length) {
    EXPECT_EQ(Command(kCrc, 0, length), 0);
    return U32(Data(4));
  }

  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<SynapticsMcu> mcu_;
  bool burst_ = false;
};

TEST(SynapticsCrc16, KnownValues) {
  const std::string check = "123456789";
  EXPECT_EQ(sim::SynapticsCrc16(Bytes(check.begin(), check.end())), 0xFEE8);
  EXPECT_EQ(sim::SynapticsCrc16(Bytes(SynapticsMcu::kFlashSize, 0xFF)), 0x8CC1) << "the erased flash";
  // Empty input gives 0, so the calculation starts from zero with no final inversion.
  EXPECT_EQ(sim::SynapticsCrc16(Bytes{}), 0);
}

// The remote-control states, one command a row, with the error each answers.
TEST_P(SynapticsMcuTest, RemoteControlAnswersByItsState) {
  struct Row {
    const char* what;
    uint8_t code;
    uint32_t length;
    Bytes data;
    int error;
    bool enabledAfter;
  };
  // The rows form one sequence, as each starts in the state the previous one left. Enabling twice
  // answers 1 but leaves remote control on, so error 1 alone does not tell a wrong string from an
  // already enabled MCU.
  const Row rows[] = {
      {"erase while disabled", kErase, 4, {0, 0x30, 0, 0}, 4, false},
      {"disable while disabled", kDisable, 0, {}, 4, false},
      {"a wrong string", kEnable, 5, {'K', 'O', 'A', 'L', 'B'}, 1, false},
      {"a short string", kEnable, 4, {'K', 'O', 'A', 'L'}, 1, false},
      {"the string", kEnable, 5, kKoala, 0, true},
      {"enable while enabled", kEnable, 5, kKoala, 1, true},
      {"an unknown code", 0x55, 0, {}, 2, true},
      {"a write of 33 bytes", kWrite, 33, {}, 1, true},
      {"erase of block 5", kErase, 4, {5, 0x30, 0, 0}, 1, true},
      {"erase without its 0x30", kErase, 4, {0, 0, 0, 0}, 1, true},
      {"activate of nothing", kActivate, 0, {}, 1, true},
      {"disable", kDisable, 0, {}, 0, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Command(row.code, 0, row.length, row.data), row.error) << row.what;
    EXPECT_EQ(mcu_->remoteControl(), row.enabledAfter) << row.what;
  }
  EXPECT_EQ(mcu_->Flash(), Bytes(SynapticsMcu::kFlashSize, 0xFF)) << "nothing refused changed the flash";
  // Refused commands are logged too, so the log has one entry per row.
  EXPECT_EQ(mcu_->Commands().size(), std::size(rows));
  EXPECT_EQ(mcu_->Commands().back().burst, burst_);
}

// Erase, NOR writes, reads and the CRC over the wire, the flash read back.
TEST_P(SynapticsMcuTest, ErasesWritesReadsAndChecksTheFlash) {
  Bytes old(0x20000, 0x0F);
  mcu_->LoadFlash(0, old);
  ASSERT_EQ(Command(kEnable, 0, 5, kKoala), 0);
  // The first data byte is the number of a 64 KiB block, so 1 erases 0x10000 to 0x1FFFF; the 0x30
  // after it is required.
  ASSERT_EQ(Command(kErase, 0, 4, {1, 0x30, 0, 0}), 0);
  Bytes flash = mcu_->Flash();
  EXPECT_EQ(flash[0xFFFF], 0x0F) << "block 0 kept";
  EXPECT_EQ(Bytes(flash.begin() + 0x10000, flash.begin() + 0x20000), Bytes(0x10000, 0xFF));
  Bytes chunk;
  for (int i = 0; i < 32; ++i) chunk.push_back(uint8_t(0xA0 + i));
  ASSERT_EQ(Command(kWrite, 0x10000, 32, chunk), 0);
  // Each byte is ANDed into the old 0x0F: 0xFF leaves 0x0F, 0xF3 gives 0x03 and 0x00 gives 0x00.
  // The fourth byte lies outside the write and stays 0x0F.
  ASSERT_EQ(Command(kWrite, 0x0000, 3, {0xFF, 0xF3, 0x00}), 0) << "programming only clears bits";
  ASSERT_EQ(Command(kWrite, SynapticsMcu::kFlashSize - 1, 2, {0, 0}), 1) << "past the end";
  flash = mcu_->Flash();
  EXPECT_EQ(Bytes(flash.begin() + 0x10000, flash.begin() + 0x10020), chunk);
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 4), (Bytes{0x0F, 0x03, 0x00, 0x0F}));
  // The read starts and ends off a word boundary and should return 0xA5 to 0xAB.
  ASSERT_EQ(Command(kRead, 0x10000 + 5, 7), 0);
  EXPECT_EQ(Data(7), Bytes(chunk.begin() + 5, chunk.begin() + 12));
  // The middle length runs 16 bytes into block 1, so the checksum has to cross a block boundary.
  for (uint32_t n : {1u, 0x10010u, uint32_t(SynapticsMcu::kFlashSize)})
    EXPECT_EQ(Crc(n), sim::SynapticsCrc16(std::span<const uint8_t>(flash).first(n))) << n;
  EXPECT_EQ(Command(kCrc, 0, SynapticsMcu::kFlashSize + 1), 1);
}

// Each command stays busy for its time of machine time; a trigger while busy is not taken.
TEST_P(SynapticsMcuTest, BusyForTheCommandsTime) {
  mcu_->SetBusyMs(kErase, 120);
  ASSERT_EQ(Command(kEnable, 0, 5, kKoala), 0);
  uint64_t start = sim::Machine::Get().clock().NowMs();
  // Readings fall at 0, 50, 100 and 150 ms, so a 120 ms erase is seen as done at 150, less than
  // one polling step late.
  ASSERT_EQ(Command(kErase, 0, 4, {0, 0x30, 0, 0}), 0);
  uint64_t waited = sim::Machine::Get().clock().NowMs() - start;
  EXPECT_GE(waited, 120u);
  EXPECT_LT(waited, 120u + 50u);
  EXPECT_EQ(In(0x80, 4).data, U32(kErase << 16)) << "done: bit 23 clear, the code kept";
  // A disable triggered straight after a second erase is not taken.
  mcu_->ClearCommands();
  ASSERT_TRUE(Load(kErase, 0, 4, {1, 0x30, 0, 0}));
  EXPECT_EQ(In(0x80, 4).data, U32(0x800000 | kErase << 16));
  // Load succeeds because the hub and the MCU accept the requests; just the trigger is ignored.
  // The done word therefore still names the erase, and the log holds one command.
  ASSERT_TRUE(Load(kDisable, 0, 0));
  EXPECT_EQ(Wait(kErase), 0);
  ASSERT_EQ(mcu_->Commands().size(), 1u);
  EXPECT_TRUE(mcu_->remoteControl());
  mcu_->BusyForever();
  start = sim::Machine::Get().clock().NowMs();
  EXPECT_EQ(Command(kCrc, 0, 16), -1) << "busy on all 100 readings";
  // 100 readings have 99 gaps of 50 ms between them, hence 4950.
  EXPECT_GE(sim::Machine::Get().clock().NowMs() - start, 4950u);
  mcu_->ClearFaults();
  EXPECT_EQ(Command(kDisable, 0, 0), 0);
  EXPECT_FALSE(mcu_->remoteControl());
}

// Activation with the injected errors, then a reset starts the activated image: register 0x30
// gives its bytes 0x4001, 0x4000, 0x4002 and 0.
TEST_P(SynapticsMcuTest, ActivatedImageRunsAfterReset) {
  mcu_->LoadFlash(0x4000, Bytes{0x01, 0x00, 0x00});
  EXPECT_EQ(In(0x30, 4).data, (Bytes{0x00, 0x01, 0x00, 0x00}));
  ASSERT_EQ(Command(kEnable, 0, 5, kKoala), 0);
  // Programming cannot set bits, so without this erase the 0x02 written over the 0x00 at 0x4001
  // would stay 0x00.
  ASSERT_EQ(Command(kErase, 0, 4, {0, 0x30, 0, 0}), 0);
  ASSERT_EQ(Command(kWrite, 0x4000, 3, {0x01, 0x02, 0x03}), 0);
  // Each error is armed for one activation, so the loop arms it anew, and the later activation
  // succeeds without clearing faults.
  for (uint8_t error : {5, 6, 7}) {
    mcu_->FailCommand(kActivate, error, 1);
    EXPECT_EQ(Command(kActivate, 0, SynapticsMcu::kFlashSize), error);
  }
  EXPECT_EQ(mcu_->activations(), 0);
  // An OUT without data to register 0 resets the MCU. The flash already holds 0x010203, but no
  // activation succeeded, so the old version must come back.
  ASSERT_EQ(Out(0x00, {}), 0u);
  EXPECT_EQ(mcu_->runningVersion(), 0x010000u) << "nothing activated: the old image runs on";
  EXPECT_FALSE(mcu_->remoteControl()) << "a reset leaves remote control";
  // The reset switched remote control off, so it has to be enabled again before activating.
  ASSERT_EQ(Command(kEnable, 0, 5, kKoala), 0);
  ASSERT_EQ(Command(kActivate, 0, SynapticsMcu::kFlashSize), 0);
  EXPECT_EQ(In(0x30, 4).data, (Bytes{0x00, 0x01, 0x00, 0x00})) << "activation takes effect at the reset";
  ASSERT_EQ(Out(0x00, {}), 0u);
  EXPECT_EQ(In(0x30, 4).data, (Bytes{0x02, 0x01, 0x03, 0x00}));
  EXPECT_EQ(mcu_->runningVersion(), 0x010203u);
  EXPECT_EQ(mcu_->resets(), 2);
}

// Register 3 takes wIndex's low byte as the mode; the bus shows the two bytes.
TEST_P(SynapticsMcuTest, LowPowerModeFromWIndex) {
  vendor_->i2c().ClearTransfers();
  ASSERT_EQ(Out(0x03, {}, 1), 0u);
  EXPECT_EQ(mcu_->lowPowerMode(), 1);
  // The low byte of 0x0100 is 0, so this switches the mode off; taking the high byte would give 1.
  ASSERT_EQ(Out(0x03, {}, 0x0100), 0u);
  EXPECT_EQ(mcu_->lowPowerModes(), (Bytes{1, 0}));
  auto bus = vendor_->i2c().Transfers();
  ASSERT_EQ(bus.size(), 2u);
  // The bus log shows the address with bit 0 clear, where the request carried 0x39.
  EXPECT_EQ(bus[0].address, 0x38);
  EXPECT_EQ(bus[0].data, (Bytes{0x03, 0x01}));
  EXPECT_EQ(bus[1].data, (Bytes{0x03, 0x00}));
}

// Blocks above 4 bytes go through only on a hub that moves bursts; elsewhere the hub stalls
// and the MCU sees nothing.
TEST_P(SynapticsMcuTest, LongTransfersOnlyOnABurstHub) {
  Bytes block = U32(0x800000 | kDisable << 16);
  for (uint32_t v : {0u, 0u, 0xF2u}) Append(block, U32(v));
  vendor_->i2c().ClearTransfers();
  EXPECT_EQ(Out(0x05, block), burst_ ? 0u : kStalled);
  EXPECT_EQ(In(0x04, 8).error, burst_ ? 0u : kStalled);
  // A stalled request must leave no trace on the bus, which shows that the hub refused it and not
  // the MCU.
  EXPECT_EQ(vendor_->i2c().Transfers().empty(), !burst_);
  EXPECT_EQ(mcu_->Commands().size(), burst_ ? 1u : 0u);
  if (!burst_) return;
  EXPECT_EQ(mcu_->Commands()[0].error, 4) << "disabled";
  // A block the MCU cannot take is NACKed whole: ragged, no trigger, data at 0x05, 36 data bytes.
  Bytes noTrigger(block.begin(), block.end() - 4);
  // Still 16 bytes long, so the zeroed trigger word is the one thing wrong with it.
  noTrigger.insert(noTrigger.end(), {0, 0, 0, 0});
  Bytes withData = block;
  withData.insert(withData.begin() + 12, {1, 2, 3, 4});
  // The header announces 36 data bytes, four above the 32 a command may carry, and the block
  // really holds them: 12 + 36 + 4 = 52 bytes.
  Bytes tooLong = U32(0x800000 | kWrite << 16);
  for (uint32_t v : {0u, 36u}) Append(tooLong, U32(v));
  tooLong.resize(12 + 36, 0);
  tooLong.insert(tooLong.end(), {0xF2, 0, 0, 0});
  for (auto [reg, bad] : {std::pair{0x05, Bytes(block.begin(), block.end() - 1)}, std::pair{0x05, noTrigger},
                          std::pair{0x05, withData}, std::pair{0x04, tooLong}})
    EXPECT_EQ(Out(uint8_t(reg), bad), kStalled) << bad.size();
  // Unlike a command answered with an error, a NACKed block is not logged, so the earlier disable
  // is still the sole entry.
  EXPECT_EQ(mcu_->Commands().size(), 1u);
}

// Injected faults: NACK and stall at the bus, dropped programs, power loss.
TEST_P(SynapticsMcuTest, FaultsAsTheBusAndTheFlashSeeThem) {
  ASSERT_EQ(Command(kEnable, 0, 5, kKoala), 0);
  ASSERT_EQ(Command(kErase, 0, 4, {0, 0x30, 0, 0}), 0);
  mcu_->DropPrograms(1);
  ASSERT_EQ(Command(kWrite, 0, 4, {1, 2, 3, 4}), 0) << "a dropped program still answers done";
  ASSERT_EQ(Command(kWrite, 4, 4, {5, 6, 7, 8}), 0);
  Bytes flash = mcu_->Flash();
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 5, 6, 7, 8}));
  // One NACK from the next transaction on: the first reading fails and the second goes through.
  mcu_->NackAfter(0, 1);
  EXPECT_EQ(In(0x80, 4).error, kStalled);
  EXPECT_EQ(In(0x80, 4).error, 0u);
  // The hang lasts until ClearFaults, and the failing request uses up simulated time before it
  // gives up.
  mcu_->StallAfter(0);
  uint64_t before = sim::Machine::Get().clock().NowMs();
  EXPECT_EQ(Out(0x03, {}, 1), kStalled);
  EXPECT_GE(sim::Machine::Get().clock().NowMs() - before, SynapticsMcu::kStallMs);
  EXPECT_EQ(mcu_->lowPowerMode(), 0) << "a hung MCU takes nothing";
  mcu_->ClearFaults();
  mcu_->PowerLoss();
  EXPECT_FALSE(mcu_->remoteControl());
  // Error 4 is the answer of disabled remote control, which the power loss switched off.
  EXPECT_EQ(Command(kWrite, 8, 1, {0}), 4);
  EXPECT_EQ(mcu_->Flash()[4], 5) << "the flash outlives the power";
}

INSTANTIATE_TEST_SUITE_P(Hubs, SynapticsMcuTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Burst" : "Registers"; });

// The description entry, and what it refuses.
TEST(SynapticsMcuDescription, LoadsTheModelAndRefusesOtherKeys) {
  const auto usbSection = nlohmann::json::parse(R"({"hostControllers": [{"driverKeyIndex": 0,
      "devices": [{"kind": "zqHub", "name": "dock", "port": 2}]}]})");
  // Wraps one I2C entry in a complete description and loads it, which replaces the machine, so
  // each call starts anew.
  auto describe = [&](const char* entry) {
    nlohmann::json d = {{"usb", usbSection},
                        {"zqHubVendor", {{{"chip", "dock"}, {"i2c", {nlohmann::json::parse(entry)}}}}}};
    sim::Machine::LoadJson(d);
  };
  describe(R"({"model": "synapticsMcu", "address": "0x3A", "enableString": "ABCDE",
      "contents": [{"address": "0x4000", "bytes": "070809"}], "busyMs": {"0x14": 500},
      "faults": {"failCommand": {"0x18": 6}, "dropPrograms": 2, "busyForever": false}})");
  // Without an address the lookup uses the default one, and this MCU sits at 0x3A.
  EXPECT_EQ(sim::FindSynapticsMcu("dock"), nullptr);
  auto mcu = sim::FindSynapticsMcu("dock", 0x3A);
  ASSERT_NE(mcu, nullptr);
  EXPECT_EQ(mcu->runningVersion(), 0x070809u);
  EXPECT_EQ(mcu->Flash()[0x3FFF], 0xFF);
  // The second entry starts on the last flash byte, 0x4FFFF, and its two bytes run one past the
  // end.
  const char* bad[] = {
      R"({"model": "synapticsMcu", "size": 16})",
      R"({"model": "synapticsMcu", "contents": [{"address": "0x4FFFF", "bytes": "0102"}]})",
      R"({"model": "synapticsMcu", "faults": {"nackCount": 1}})",
      R"({"model": "synapticsMcu", "faults": {"powerLoss": 1}})",
  };
  for (const char* entry : bad) EXPECT_THROW(describe(entry), std::runtime_error) << entry;
}

// The example dock (bin/dock-synaptics.json): the MCU where its comment says, its version, and a
// hub that moves bursts.
TEST(SynapticsMcuDescription, TheExampleDock) {
  sim::Machine::LoadFile(testsupport::BinDir() / "dock-synaptics.json");
  auto mcu = sim::FindSynapticsMcu("dock");
  ASSERT_NE(mcu, nullptr);
  EXPECT_EQ(mcu->runningVersion(), 0x010000u);
  auto version = testsupport::FilterControl(0xC0, 0xC6, 0x3039, 0, {}, 4);
  EXPECT_EQ(version.error, 0u);
  EXPECT_EQ(version.data, (Bytes{0x00, 0x01, 0x00, 0x00}));
  // The words are 0x810000 (enable with the busy bit), offset 0 and length 5, then the string
  // padded to 8 bytes and the trigger. At 24 bytes it passes because this hub moves bursts.
  Bytes enable = {0, 0, 0x81, 0, 0, 0, 0, 0, 5, 0, 0, 0, 'K', 'O', 'A', 'L', 'A', 0, 0, 0, 0xF2, 0, 0, 0};
  EXPECT_EQ(testsupport::FilterControl(0x40, 0xC6, 0x0439, 0, enable, uint16_t(enable.size())).error, 0u);
  EXPECT_TRUE(mcu->remoteControl());
}

}  // namespace

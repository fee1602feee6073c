// The register MCU behind a dock's hub, driven as a host drives it: 0xC6 relay requests through
// the hub maker's filter driver, then the MCU's flash, registers and write log read back.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/register_mcu.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::RegisterMcu;
namespace usb = sim::usb;

constexpr uint8_t kSlave = 0x39;
constexpr DWORD kStalled = 31;  // ERROR_GEN_FAILURE, what a stalled request gives

struct Answer {
  DWORD error;  // 0: done
  Bytes data;   // IN: the bytes read
};

const nlohmann::json kDockUsb = nlohmann::json::parse(R"({"hostControllers": [{"driverKeyIndex": 0,
    "devices": [{"kind": "zqHub", "name": "dock", "port": 2}]}]})");

class RegisterMcuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Machine::Reset();
    auto& tree = usb::Tree::Get();
    auto& controller = tree.AddHostController();
    usb::ZqHubOptions options;
    options.name = "dock";
    // A hub that relays register writes above four bytes, so the MCU's own refusal shows.
    options.strings = usb::HubStringsBuilder().Vendor(18, 0x80).Build();
    vendor_ = &sim::AttachHubVendor(usb::AddZqHub(tree, usb::Port{&controller.rootHub(), 2}, options));
    mcu_ = sim::AttachRegisterMcu(*vendor_);
  }
  // The dock described instead of built: the hub section as given.
  void Describe(const std::string& hubVendor) {
    nlohmann::json description = {{"usb", kDockUsb}, {"zqHubVendor", nlohmann::json::parse(hubVendor)}};
    sim::Machine::LoadJson(description);
    vendor_ = sim::FindHubVendor("dock");
    mcu_ = sim::FindRegisterMcu("dock");
  }

  // One control transfer to the dock's hub through the filter driver.
  Answer Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const Bytes& out, uint16_t length) {
    testsupport::HubAnswer a = testsupport::FilterControl(type, request, value, index, out, length);
    return {a.error, std::move(a.data)};
  }
  // OUT 0x40/0xC6: wValue = slave | register << 8, the bytes the hub writes after the register.
  DWORD Write(uint8_t reg, const Bytes& data) {
    return Control(0x40, 0xC6, static_cast<uint16_t>(kSlave | reg << 8), 0, data, static_cast<uint16_t>(data.size()))
        .error;
  }
  Answer Read(uint8_t reg, uint16_t length) {
    return Control(0xC0, 0xC6, static_cast<uint16_t>(kSlave | reg << 8), 0, {}, length);
  }
  // One register read back; -1 when the request failed.
  int Reg(uint8_t reg) {
    Answer a = Read(reg, 1);
    return a.error == 0 && a.data.size() == 1 ? a.data[0] : -1;
  }
  void EnterAndErase() {
    ASSERT_EQ(Write(RegisterMcu::kMode, {0x0A}), 0u);
    ASSERT_EQ(Write(RegisterMcu::kErase, {0x01}), 0u);
  }
  void SetAddress(uint16_t address) {
    ASSERT_EQ(Write(RegisterMcu::kAddressHigh, {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)}),
              0u);
  }
  Bytes FlashAt(size_t address, size_t n) const {
    Bytes flash = mcu_->Flash();
    return Bytes(flash.begin() + address, flash.begin() + address + n);
  }

  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<RegisterMcu> mcu_;
};

// The script's example request: OUT 0x40/0xC6, wValue 0x0639, wIndex 0, data 0A 1B. The hub
// writes register 6 and the two bytes to the MCU's write address 0x38; 0x0A enters update
// mode and 0x1B lands on the erase register, which takes only 1.
TEST_F(RegisterMcuTest, TheScriptsExampleRequestEntersUpdateModeWithoutAnErase) {
  mcu_->LoadFlash(0, Bytes{0x12, 0x34});
  ASSERT_EQ(Control(0x40, 0xC6, 0x0639, 0x0000, {0x0A, 0x1B}, 2).error, 0u);
  auto bus = vendor_->i2c().Transfers();
  ASSERT_EQ(bus.size(), 1u);
  EXPECT_EQ(bus[0].address, 0x38);
  EXPECT_FALSE(bus[0].read);
  EXPECT_EQ(bus[0].data, (Bytes{0x06, 0x0A, 0x1B}));
  EXPECT_TRUE(bus[0].acked);
  auto writes = mcu_->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].reg, 0x06);
  EXPECT_EQ(writes[0].data, (Bytes{0x0A, 0x1B}));
  EXPECT_TRUE(mcu_->updateMode());
  EXPECT_EQ(mcu_->erases(), 0);
  EXPECT_EQ(FlashAt(0, 3), (Bytes{0x12, 0x34, 0xFF}));
  EXPECT_EQ(Reg(RegisterMcu::kStatus), 1);
}

// Mode, erase and status in one walk: each row a write, then mode, status and the erase count
// read back over the relay.
TEST_F(RegisterMcuTest, ModeEraseAndStatusFollowEachWrite) {
  struct Row {
    const char* what;
    uint8_t reg;
    Bytes data;
    int mode, status, erases;
  };
  const Row rows[] = {
      {"power-on", 0, {}, 0x00, 0, 0},
      {"erase outside update mode", 0x07, {0x01}, 0x00, 0, 0},
      {"an unknown mode", 0x06, {0x55}, 0x00, 0, 0},
      {"enter", 0x06, {0x0A}, 0x0A, 1, 0},
      {"a value other than 1", 0x07, {0x02}, 0x0A, 1, 0},
      {"status is read-only", 0x20, {0x02}, 0x0A, 1, 0},
      {"erase", 0x07, {0x01}, 0x0A, 2, 1},
      {"entering again keeps the erase", 0x06, {0x0A}, 0x0A, 2, 1},
      {"an unknown mode in update mode", 0x06, {0x05}, 0x0A, 2, 1},
      {"leave", 0x06, {0x00}, 0x00, 0, 1},
      {"erase after leaving", 0x07, {0x01}, 0x00, 0, 1},
      {"enter anew: before an erase again", 0x06, {0x0A}, 0x0A, 1, 1},
      {"erase again", 0x07, {0x01}, 0x0A, 2, 2},
  };
  mcu_->LoadFlash(0x800, Bytes{0x00, 0x11});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.reg) {
      ASSERT_EQ(Write(row.reg, row.data), 0u);
    }
    EXPECT_EQ(Reg(RegisterMcu::kMode), row.mode);
    EXPECT_EQ(Reg(RegisterMcu::kStatus), row.status);
    EXPECT_EQ(mcu_->erases(), row.erases);
    EXPECT_EQ(Reg(RegisterMcu::kErase), 0);
    if (row.erases == 0) {
      EXPECT_EQ(FlashAt(0x800, 2), (Bytes{0x00, 0x11})) << "no erase yet";
    }
  }
  const Bytes flash = mcu_->Flash();
  EXPECT_EQ(flash.size(), RegisterMcu::kFlashSize);
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(RegisterMcuTest, DataWritesOnlyClearBitsAndMoveTheAddressOn) {
  mcu_->LoadFlash(0x0FF0, Bytes(16, 0x00));
  EnterAndErase();
  SetAddress(0x0123);
  EXPECT_EQ(Read(RegisterMcu::kAddressHigh, 2).data, (Bytes{0x01, 0x23})) << "high byte first, read on";
  ASSERT_EQ(Write(RegisterMcu::kData, {0xF0, 0x0F, 0xAA, 0x55}), 0u);
  EXPECT_EQ(mcu_->address(), 0x0127);
  ASSERT_EQ(Write(RegisterMcu::kData, {0x81}), 0u);
  EXPECT_EQ(mcu_->address(), 0x0128);
  EXPECT_EQ(FlashAt(0x0123, 6), (Bytes{0xF0, 0x0F, 0xAA, 0x55, 0x81, 0xFF}));

  // Programming the same bytes again ANDs: set bits stay where they were cleared.
  SetAddress(0x0123);
  ASSERT_EQ(Write(RegisterMcu::kData, {0x0F, 0xFF, 0x55, 0xFF}), 0u);
  EXPECT_EQ(FlashAt(0x0123, 5), (Bytes{0x00, 0x0F, 0x00, 0x55, 0x81}));

  // One write that starts at the low address byte runs on into the window.
  ASSERT_EQ(Write(RegisterMcu::kAddressLow, {0x40, 0x12, 0x34}), 0u);
  EXPECT_EQ(FlashAt(0x0140, 3), (Bytes{0x12, 0x34, 0xFF}));
  EXPECT_EQ(Read(RegisterMcu::kAddressHigh, 2).data, (Bytes{0x01, 0x42}));
  EXPECT_EQ(Reg(RegisterMcu::kData), 0) << "the window is write-only";

  // The last bytes of the flash, and the address just past them.
  SetAddress(0x0FFC);
  ASSERT_EQ(Write(RegisterMcu::kData, {0x01, 0x02, 0x03, 0x04}), 0u);
  EXPECT_EQ(FlashAt(0x0FFC, 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(mcu_->address(), 0x1000);
  EXPECT_EQ(FlashAt(0x0FF0, 2), (Bytes{0xFF, 0xFF})) << "the erase reached the end";
}

// A write the window cannot take is NACKed whole: the hub stalls it, no byte is programmed and
// the address stays.
TEST_F(RegisterMcuTest, TheWindowTakesUpToFourBytesInUpdateModeInsideTheFlash) {
  struct Case {
    const char* what;
    bool update;
    uint16_t address;
    Bytes data;
    bool taken;
  };
  const Case cases[] = {
      {"one byte", true, 0x0200, {0x00}, true},
      {"three bytes", true, 0x0200, {0x00, 0x01, 0x02}, true},
      {"four bytes", true, 0x0200, {0x00, 0x01, 0x02, 0x03}, true},
      {"five bytes", true, 0x0200, {0x00, 0x01, 0x02, 0x03, 0x04}, false},
      {"eight bytes", true, 0x0200, Bytes(8, 0x00), false},
      {"outside update mode", false, 0x0200, {0x00}, false},
      {"the last byte", true, 0x0FFF, {0x00}, true},
      {"past the end", true, 0x0FFF, {0x00, 0x01}, false},
      {"beyond the flash", true, 0x1000, {0x00}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnterAndErase();
    SetAddress(c.address);
    if (!c.update) {
      ASSERT_EQ(Write(RegisterMcu::kMode, {0x00}), 0u);
    }
    mcu_->ClearWrites();
    EXPECT_EQ(Write(RegisterMcu::kData, c.data), c.taken ? 0u : kStalled);
    EXPECT_EQ(mcu_->address(), c.taken ? c.address + c.data.size() : c.address);
    const Bytes flash = mcu_->Flash();
    const size_t programmed = std::count_if(flash.begin(), flash.end(), [](uint8_t b) { return b != 0xFF; });
    EXPECT_EQ(programmed, c.taken ? c.data.size() : 0u);
    auto writes = mcu_->Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].reg, RegisterMcu::kData);
    EXPECT_EQ(writes[0].data, c.data);
    EXPECT_EQ(writes[0].acked, c.taken);
  }
}

TEST_F(RegisterMcuTest, ANackFaultRefusesTheCountedTransactionsAndChangesNothing) {
  mcu_->NackAfter(2, 1);
  ASSERT_EQ(Write(RegisterMcu::kMode, {0x0A}), 0u);         // 1
  EXPECT_EQ(Reg(RegisterMcu::kStatus), 1);                  // 2: a write and a read after a repeated start
  EXPECT_EQ(Write(RegisterMcu::kErase, {0x01}), kStalled);  // 3: NACKed
  EXPECT_EQ(mcu_->erases(), 0);
  EXPECT_EQ(Reg(RegisterMcu::kStatus), 1);  // 4: answered again
  EXPECT_EQ(mcu_->transactions(), 4u);
  auto writes = mcu_->Writes();
  ASSERT_EQ(writes.size(), 2u) << "reads are not writes";
  EXPECT_TRUE(writes[0].acked);
  EXPECT_EQ(writes[1].reg, RegisterMcu::kErase);
  EXPECT_FALSE(writes[1].acked);
  auto bus = vendor_->i2c().Transfers();
  ASSERT_EQ(bus.size(), 6u);
  EXPECT_FALSE(bus[3].acked);
  EXPECT_EQ(bus[3].data, (Bytes{0x07, 0x01}));
  EXPECT_TRUE(bus[4].acked);

  mcu_->NackAfter(0);  // every one from now
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(RegisterMcu::kMode, 1).error, kStalled);
  EXPECT_TRUE(mcu_->updateMode());
  mcu_->ClearFaults();
  EXPECT_EQ(Reg(RegisterMcu::kMode), 0x0A);
  EXPECT_FALSE(mcu_->stalled());
}

TEST_F(RegisterMcuTest, AStallFaultHangsTheMcuUntilClearedAndCostsTheHubsTimeOut) {
  EnterAndErase();
  SetAddress(0x0000);
  mcu_->StallAfter(1);
  auto& clock = sim::Machine::Get().clock();
  uint64_t start = clock.NowMs();
  ASSERT_EQ(Write(RegisterMcu::kData, {0x11}), 0u);
  EXPECT_EQ(clock.NowMs(), start);
  EXPECT_TRUE(mcu_->stalled());
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Write(RegisterMcu::kData, {0x22}), kStalled);
    EXPECT_EQ(clock.NowMs(), start + i * RegisterMcu::kStallMs);
  }
  EXPECT_EQ(Read(RegisterMcu::kStatus, 1).error, kStalled);
  EXPECT_EQ(FlashAt(0, 2), (Bytes{0x11, 0xFF}));
  EXPECT_EQ(mcu_->address(), 1);
  mcu_->ClearFaults();
  EXPECT_FALSE(mcu_->stalled());
  ASSERT_EQ(Write(RegisterMcu::kData, {0x22}), 0u);
  EXPECT_EQ(FlashAt(0, 2), (Bytes{0x11, 0x22}));
}

TEST_F(RegisterMcuTest, AnotherAddressBehindTheHubDoesNotReachTheMcu) {
  EXPECT_EQ(Control(0x40, 0xC6, 0x063A, 0, {0x0A}, 1).error, kStalled) << "0x3A is another device's address";
  EXPECT_EQ(Control(0x40, 0xC6, 0x0650, 0, {0x0A}, 1).error, kStalled);
  EXPECT_FALSE(mcu_->updateMode());
  EXPECT_EQ(Control(0x40, 0xC6, 0x0638, 0, {0x0A}, 1).error, 0u) << "the read bit is not part of the address";
  EXPECT_EQ(mcu_->Writes().size(), 1u);
  EXPECT_TRUE(mcu_->updateMode());
}

TEST_F(RegisterMcuTest, TheDescriptionPlacesTheMcuWithItsFlashAndFaults) {
  Describe(R"([{"chip": "dock", "i2c": [
      {"address": "0x50", "size": 16, "bytes": "0102"},
      {"model": "registerMcu", "contents": [{"address": "0x10", "bytes": "A55A"}, {"address": 4094, "bytes": [1, 2]}],
       "faults": {"nackAfter": 1, "nackCount": 1}}]}])");
  ASSERT_NE(mcu_, nullptr);
  EXPECT_EQ(sim::FindRegisterMcu("dock", 0x50), nullptr) << "a plain register file";
  EXPECT_EQ(sim::FindRegisterMcu("nowhere"), nullptr);
  EXPECT_EQ(FlashAt(0x0F, 4), (Bytes{0xFF, 0xA5, 0x5A, 0xFF}));
  EXPECT_EQ(FlashAt(0x0FFE, 2), (Bytes{0x01, 0x02}));
  EXPECT_EQ(Write(RegisterMcu::kMode, {0x0A}), 0u);
  EXPECT_EQ(Write(RegisterMcu::kErase, {0x01}), kStalled);
  EXPECT_EQ(Reg(RegisterMcu::kStatus), 1);

  Describe(R"([{"chip": "dock", "i2c": [{"model": "registerMcu", "address": "0x72", "faults": {"stallAfter": 0}}]}])");
  ASSERT_EQ(sim::FindRegisterMcu("dock"), nullptr);
  mcu_ = sim::FindRegisterMcu("dock", 0x72);
  ASSERT_NE(mcu_, nullptr);
  EXPECT_EQ(Control(0x40, 0xC6, 0x0672, 0, {0x0A}, 1).error, kStalled);
  EXPECT_TRUE(mcu_->stalled());
}

TEST_F(RegisterMcuTest, TheDescriptionRefusesWhatTheMcuDoesNotHave) {
  const char* bad[] = {
      R"({"model": "registerMcu", "size": 16})",
      R"({"model": "otherMcu"})",
      R"({"model": "registerMcu", "contents": [{"address": 4095, "bytes": "0102"}]})",
      R"({"model": "registerMcu", "faults": {"nackCount": 1}})",
      R"({"model": "registerMcu", "faults": {"hangAfter": 1}})",
      R"({"model": "registerMcu", "contents": [{"address": 0, "bytes": "ABC"}]})",
  };
  for (const char* device : bad) {
    SCOPED_TRACE(device);
    EXPECT_THROW(Describe(std::string(R"([{"chip": "dock", "i2c": [)") + device + "]}]"), std::exception);
  }
}

}  // namespace

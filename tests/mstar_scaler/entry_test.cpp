// Serial-debug and ISP entry by chip type, the write-protect release of every row, and the way
// out, against the simulated monitor: the relay requests in order, and the chip's state after.
#include <gtest/gtest.h>

#include <algorithm>

#include "mstar_fixture.h"

namespace mstartest {
namespace {

using zqi::CMStarScalerCtrlPeer;

const Bytes kCh0 = {0x80, 0x82, 0x84, 0x51, 0x7F, 0x37, 0x61};
const Bytes kCh3 = {0x81, 0x83, 0x84, 0x51, 0x7F};
const Bytes kCh4 = {0x80, 0x82, 0x85, 0x53, 0x7F};

// A chip type as the protocol treats it: bus channels, the ISP-path lock write-back, and its
// write-protect GPIO (bank, output and enable registers, bits set, enable mask).
struct FamilyRow {
  MStarFamily family;
  bool ch0, ch3, writeBack, mst9u;
  uint8_t bank, out, enable, bits, mask;
};
const FamilyRow kFamilies[] = {
    {MStarFamily::TsumV, false, false, true, false, 0x1B, 0x26, 0x28, 0x06, 0xF9},
    {MStarFamily::TsumG, true, false, true, false, 0x04, 0x34, 0x36, 0x10, 0xEF},
    {MStarFamily::TsumU, false, false, true, false, 0x02, 0x00, 0x01, 0x21, 0xDE},
    {MStarFamily::TsumCd, false, false, true, false, 0x02, 0x20, 0x22, 0x0A, 0xF6},
    {MStarFamily::Tsum2, false, false, true, false, 0x02, 0x02, 0x03, 0x01, 0xFE},
    {MStarFamily::TsumB, false, false, true, false, 0x1B, 0x26, 0x28, 0x01, 0xFE},
    {MStarFamily::TsumR2, false, true, true, false, 0x04, 0x26, 0x28, 0x01, 0xFE},
    {MStarFamily::Mst9u, true, false, false, true, 0x04, 0x26, 0x28, 0x01, 0xFE},
};

// Power-up values the expected writes follow from.
constexpr uint8_t kLock6 = 0x83, kLock7 = 0x0B, kOut = 0x40, kEnable = 0xFF, kR2 = 0x01;

DockSetup DockOf(const FamilyRow& row) {
  DockSetup setup;
  setup.scaler.family = row.family;
  auto& regs = setup.scaler.registers;
  if (!row.mst9u) {
    regs[0x06A8] = kLock6;
    regs[0x07A8] = kLock7;
  }
  regs[uint32_t{row.bank} << 8 | row.out] = kOut;
  regs[uint32_t{row.bank} << 8 | row.enable] = kEnable;
  if (row.mst9u) regs[0x100FD7] = kR2;
  return setup;
}

std::vector<std::string> ExpectedEntry(const FamilyRow& row, const sim::MStarScalerConfig& c) {
  const Bytes debugKey(c.debugKey.begin(), c.debugKey.end());
  const Bytes ispKey(c.ispKey.begin(), c.ispKey.end());
  std::vector<std::string> lines = {W(1, debugKey), W(1, debugKey), W(1, {0x10, 0xC0, 0xC1, 0x53}),
                                    W(1, {0x10, 0x1F, 0xC1, 0x53})};
  if (row.ch0) Append(lines, ByteByByte(kCh0));
  lines.push_back(W(1, {0x10, 0x00, 0x00, 0x00}));
  if (row.ch3) Append(lines, ByteByByte(kCh3));
  Append(lines, ByteByByte({0x35, 0x71}));
  if (row.writeBack) {
    for (auto [bank, value] : {std::pair<uint8_t, uint8_t>{0x06, kLock6}, {0x07, kLock7}}) {
      Append(lines, {W(3, {0x10, bank, 0xA8}), R(3, 1), W(1, {0x10, bank, 0xA8, static_cast<uint8_t>(value & 0xFD)}),
                     W(3, {0x10, bank, 0xA8}), R(3, 1)});
    }
  }
  const uint8_t b = row.bank;
  Append(lines,
         {W(3, {0x10, b, row.out}), R(3, 1), W(1, {0x10, b, row.out, static_cast<uint8_t>(kOut | row.bits)}),
          W(3, {0x10, b, row.enable}), R(3, 1), W(1, {0x10, b, row.enable, static_cast<uint8_t>(kEnable & row.mask)}),
          W(3, {0x10, b, row.out}), R(3, 1), W(3, {0x10, b, row.enable}), R(3, 1)});
  if (row.mst9u) {
    Append(lines, {W(1, {0x45}), W(1, {0x10, 0x00, 0x00, 0x00})});
    Append(lines, ByteByByte(kCh4));
    Append(lines, ByteByByte({0x35, 0x71}));
    Append(lines, {W(3, {0x10, 0x00, 0x10, 0x0F, 0xD7}), R(3, 1), W(1, {0x10, 0x00, 0x10, 0x0F, 0xD7, kR2 | 0x80}),
                   W(3, {0x10, 0x00, 0x10, 0x0F, 0xD7}), R(3, 1)});
  }
  Append(lines, {W(0, ispKey), W(0, ispKey)});
  return lines;
}

class Entry : public MStarTest {};

TEST_F(Entry, EachChipTypeGetsItsChannelsLockWriteBackAndGpio) {
  for (const FamilyRow& row : kFamilies) {
    SCOPED_TRACE(ChipName(row.family));
    Build(DockOf(row));
    // A whole update; the entry is everything before the flash identification.
    ASSERT_EQ(Isp(Image(4096)), zqi::ZQ_NO_ERR) << Messages();
    auto lines = Lines();
    const auto rdid = std::find(lines.begin(), lines.end(), W(0, {0x10, 0x9F}));
    ASSERT_NE(rdid, lines.end());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), rdid), ExpectedEntry(row, scaler_->config()));
    // The state query goes first, on DDC/CI.
    const auto all = RelayLines(chip_->name(), true);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], "D+");
    EXPECT_EQ(all[1], "D-");
    // The chip's side: /WP released, the ISP path open, the R2 CPU paused, ISP mode left at
    // the end (the monitor restarts then, so its registers are read from the writes).
    EXPECT_EQ(scaler_->ispExits(), 1);
    std::vector<sim::MStarRegisterWrite> writes;
    if (row.writeBack) writes = {{0x06A8, false, kLock6 & 0xFD}, {0x07A8, false, kLock7 & 0xFD}};
    writes.push_back({uint32_t{row.bank} << 8 | row.out, false, static_cast<uint8_t>(kOut | row.bits)});
    writes.push_back({uint32_t{row.bank} << 8 | row.enable, false, static_cast<uint8_t>(kEnable & row.mask)});
    if (row.mst9u) writes.push_back({0x100FD7, true, kR2 | 0x80});
    EXPECT_EQ(scaler_->RegisterWrites(), writes);
    EXPECT_EQ(scaler_->blockedByWriteProtect(), 0u);
    EXPECT_EQ(Flash(0, 4096), Image(4096)->data);
    EXPECT_TRUE(Said("[Scaler] Disable Write Prortect Done."));
    EXPECT_TRUE(Said("[Scaler] Enter ISP Mode Done."));
  }
}

// A port that wakes on the first key: only the second send opens it.
TEST_F(Entry, TheSecondKeyDecides) {
  DockSetup setup = DockOf(kFamilies[1]);
  setup.scaler.debugKeyWakes = true;
  Build(setup);
  ASSERT_EQ(Isp(Image(4096)), zqi::ZQ_NO_ERR) << Messages();
  EXPECT_EQ(Flash(0, 4096), Image(4096)->data);
}

// The way out: three requests, each sent whatever the one before answered.
TEST_F(Entry, ExitSendsAllThreeWhateverFails) {
  const struct {
    const char* name;
    std::vector<std::pair<uint16_t, uint64_t>> stalls;  // wValue, requests let through first
    std::vector<const char*> errors;
  } cases[] = {
      {"none", {}, {}},
      {"single step", {{1, 0}}, {"[Scaler] Unable to exit Single Step mode"}},
      {"serial debug", {{1, 1}}, {"[Scaler] Unable to exit Serial Debug mode"}},
      {"isp", {{0, 0}}, {"[Scaler] Unable to send Exit ISP Mode!"}},
      {"all",
       {{1, 0}, {0, 0}},
       {"[Scaler] Unable to exit Single Step mode", "[Scaler] Unable to exit Serial Debug mode",
        "[Scaler] Unable to send Exit ISP Mode!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build(DockOf(kFamilies[0]));
    CMStarScalerCtrlPeer peer(*ctrl_);
    ASSERT_EQ(peer.Bind(device_), zqi::ZQ_NO_ERR);
    peer.SetWriteBack(true);
    ASSERT_TRUE(peer.EnterIspMode()) << Messages();
    Clear();
    for (auto [value, after] : c.stalls) vendor_->FailRelay(value, c.errors.size() == 3 && value == 1 ? 2 : 1, after);
    EXPECT_TRUE(peer.ExitIspMode());
    EXPECT_EQ(Lines(), (std::vector<std::string>{W(1, {0x10, 0xC0, 0xC1, 0xFF, 0x00}), W(1, {0x45}), W(0, {0x24})}));
    for (const char* error : c.errors) EXPECT_TRUE(Said(error)) << error << "\n" << Messages();
    if (c.errors.empty()) {
      EXPECT_TRUE(Said("[Scaler] Exit ISP Mode Done."));
      EXPECT_FALSE(scaler_->inIsp());
      EXPECT_EQ(scaler_->ispExits(), 1);
    }
  }
}

}  // namespace
}  // namespace mstartest

// The controller's write of orders into the hub's flash: what it keeps of units an order covers
// only in part, the slave path's erase before program, the flags of a flow, the header clearing
// after a failed examination, the backup and the bank-by-bank path's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hub_banks_fixture.h"

namespace hubbanktest {
namespace {

using zqi::UpdateRegion;

constexpr uint32_t kArea = 9;     // an image's code-sign area
const HubSpec k4723{"4723", 20};  // 24 KiB hub banks at 0 and 0x8000, code-sign areas at 0x6000 / 0xE000

class WriteOrder : public HubBankFixture {
 protected:
  void Fill(uint64_t address, size_t size, uint32_t seed) { Load(address, hubflashtest::Pattern(size, seed)); }
};

// An order that starts or ends inside a 4 KiB unit rewrites the whole unit: the new bytes in,
// the bytes before and after as they were.
TEST_F(WriteOrder, APartlyCoveredUnitKeepsTheBytesOutsideTheOrder) {
  struct Case {
    const char* name;
    uint64_t at, size;
  };
  const Case cases[] = {
      {"inside one unit", 0x21400, 0x800},
      {"unaligned start, several units", 0x21C00, 0x1800},
      {"aligned start, short end", 0x22000, 0x1100},
      {"whole units", 0x23000, 0x2000},
  };
  Start(k4723);
  ASSERT_EQ(peer_->InitProgramer(device_), zqi::ZQ_NO_ERR);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t first = c.at & ~uint64_t{0xFFF}, last = (c.at + c.size + 0xFFF) & ~uint64_t{0xFFF};
    Fill(first, last - first, 3);
    const Bytes before = Flash(first, last - first);
    const Bytes data = hubflashtest::Pattern(c.size, 11);
    ASSERT_EQ(peer_->IspAndRetry(c.at, data.data(), data.size(), true), zqi::ZQ_NO_ERR);
    Bytes expected = before;
    std::memcpy(expected.data() + (c.at - first), data.data(), data.size());
    EXPECT_EQ(Flash(first, last - first), expected);
  }
}

// The bank-by-bank slave path erases every unit before it programs: two orders in one unit
// both land, and the unit's other bytes stay.
TEST_F(WriteOrder, TheSlavePathErasesAllOrdersFirstAndKeepsSharedUnits) {
  Start(k4723);
  ASSERT_EQ(peer_->InitProgramer(device_), zqi::ZQ_NO_ERR);
  Fill(0, 0x10000, 5);
  const Bytes before = Flash(0, 0x10000);
  // The hub code without its last 0x100 bytes, and a code-sign area of 786 bytes: the area's
  // unit holds bytes of neither.
  zqi::FwImage image = MakeImage({{0, 0x5F00}, {kArea, 786}});
  ASSERT_EQ(peer_->UpdateFwRB(device_, image), zqi::ISP_MSG_NEED_RESET);
  Bytes expected = before;
  std::memcpy(expected.data(), image.data.data(), 0x5F00);
  std::memcpy(expected.data() + device_->chip->signAddr0[0], image.data.data() + 0x5F00, 786);
  EXPECT_EQ(Flash(0, 0x10000), expected);
}

// A failed examination clears the headers of the firmware orders only: the hub's key area, which
// the image's code-sign area was written to, stays whole.
TEST_F(WriteOrder, AFailedExaminationClearsFirmwareHeadersButNotTheKeyArea) {
  Start({"4723", 20, 1});  // the scaler examines; the key area is blank, so the image provisions it
  zqi::FwImage image = MakeImage({{0, 0x6000}, {kArea, 786}});
  // A well-formed key, a signature nobody made.
  const char* head = "N = ";
  std::memcpy(image.data.data() + 0x6000, head, 4);
  std::shared_ptr<zqi::IspDeviceInfo> device = device_;
  const zqi::ResultCode rc = ctrl_->Isp(device, std::make_shared<zqi::FwImage>(image), 0);
  EXPECT_TRUE(zqi::IsFailure(rc)) << std::hex << rc;
  const uint64_t key = device_->chip->signAddr0[0];
  ASSERT_EQ(key, 0x6000u);
  EXPECT_EQ(Flash(192, 64), Bytes(64, 0));  // the hub code's header fields
  EXPECT_EQ(Flash(0, 192), Bytes(image.data.begin(), image.data.begin() + 192));
  EXPECT_EQ(Flash(key, 786), Bytes(image.data.begin() + 0x6000, image.data.begin() + 0x6000 + 786));
}

// A flow sets its own flags: the include-unknown flag of one update does not decide the next.
TEST_F(WriteOrder, TheIncludeUnknownFlagIsResetAroundEveryUpdate) {
  Start(k4723);
  peer_->includeUnknown() = 0;  // as a key check leaves it
  zqi::FwImage image = MakeImage({{0, 0x6000}, {kArea, 786}});
  std::shared_ptr<zqi::IspDeviceInfo> device = device_;
  ASSERT_EQ(ctrl_->Isp(device, std::make_shared<zqi::FwImage>(image), 1), zqi::ISP_MSG_NEED_RESET);
  // The code-sign area was written with the image.
  const uint64_t area = device_->chip->signAddr0[0];
  EXPECT_EQ(Flash(area, 786), Bytes(image.data.begin() + 0x6000, image.data.end()));
  EXPECT_EQ(peer_->includeUnknown(), 1);
}

// The backup of a kind other than the hub goes to its FwBackupAddress, checked against the flash
// before anything is erased; an order of size 0 writes nothing.
struct BackupCase {
  const char* name;
  std::string section;
  uint64_t size;
  bool done;
  size_t erases;
};
const BackupCase kBackupCases[] = {
    {"ToItsAddress", "[Dev]\nBinFile=dev.bin\nFwBackupAddress=0x40000\n", 0x2000, true, 2},
    {"BeyondTheFlash", "[Dev]\nBinFile=dev.bin\nFwBackupAddress=0x200000\n", 0x2000, false, 0},
    {"NoAddress", "[Dev]\nBinFile=dev.bin\n", 0x2000, false, 0},
    {"EmptyRegion", "[Dev]\nBinFile=dev.bin\nFwBackupAddress=0x40000\n", 0, true, 0},
};

class Backup : public WriteOrder, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(Backup, TheBackupGoesToItsAddressAfterARegionCheck) {
  const BackupCase& c = GetParam();
  Start(k4723, c.section);
  zqi::FwImage image = MakeImage({{1, c.size}});
  image.data.resize(std::max<size_t>(image.data.size(), 16));
  Log().Clear();
  const zqi::ResultCode rc = peer_->IspBackup(device_, image);
  EXPECT_EQ(rc == zqi::ISP_MSG_NEED_RESET, c.done) << std::hex << rc;
  EXPECT_EQ(Erases(), c.erases);
  if (c.done && c.size) {
    EXPECT_EQ(Flash(0x40000, c.size), image.data);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Backup, ::testing::ValuesIn(kBackupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A region of more than two 64 KiB banks is refused before anything is sent.
TEST_F(WriteOrder, TheBankByBankPathRefusesARegionLargerThanItsTwoBanks) {
  Start(k4723);
  zqi::FwImage image = MakeImage({{0, 0x6000}, {1, 0x20001}});
  Log().Clear();
  EXPECT_NE(peer_->IspSlaveXBank(device_, image), zqi::ISP_MSG_NEED_RESET);
  EXPECT_TRUE(Transfers(0x83).empty());
}

}  // namespace
}  // namespace hubbanktest

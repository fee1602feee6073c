// The ZQ8373 PD controller on the simulated machine: bank choice, retries, the hub's PD chain.
#include <algorithm>
#include <string>

#include "pd/zq8373/zq_pd8373_ctrl.h"
#include "pd_fixture.h"
#include "pd_part.h"

namespace pdtest {
namespace {

using zqi::zq8373::ZqPd8373Ctrl;

// Drives ZqPd8373Ctrl directly against simulated PDs and checks return codes, callback messages
// and the bytes left in flash. Most tests call StartHub, build a one-part image with Load, run Isp
// and compare slices of the flash, where bank 0 starts at 0 and bank 1 at 0x10000. Others call
// _InitProgramer and a lower-level step themselves and then have to turn the programmer off. ctrl_
// is null until StartHub creates it, so StartHub comes before Load; the code-sign test sets up a
// billboard and its own ctrl_ instead.
constexpr uint32_t kPartSize = 0x4000;
constexpr uint32_t kNone = 0;  // no firmware in a bank

sim::pd::Part PdPart(uint16_t version, uint8_t slave = 0x60, uint8_t seed = 1) {
  return PartOf(zqi::FW_KIND_PD, slave, version, seed, kPartSize);
}

class CtrlFixture : public PdFixture {
 protected:
  // The controller is created after Start, so the ini text is already in place when it is
  // constructed; the retry tests depend on this for MaxRetryTimes.
  void StartHub(const std::string& ini, const std::string& table = "") {
    Start(ini, table);
    AddHubPd("w25q80dv");
    // MatchDeivceFw refuses an image for a PD index that has no entry in this list, as the two-PD
    // test shows for index 1. The version starts as unknown, so nothing here tells the controller
    // what the flash holds.
    device_->fwLists[zqi::FW_KIND_EPD].push_back({zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, 0, zqi::kFwVersionUnknown});
    ctrl_ = std::make_unique<ZqPd8373Ctrl>();
  }
  // An image of one part, loaded for {3, 0, index} without a device.
  std::shared_ptr<zqi::FwImage> Load(const sim::pd::Part& part, uint32_t index = 0) {
    sim::pd::ImageRecipe recipe;
    recipe.parts = {part};
    recipe.parts[0].kind = zqi::FW_KIND_EPD;  // the check byte of an external PD's file
    const auto file = sim::pd::BuildImage(recipe).file;
    dir_.Write("pd.bin", std::string(file.begin(), file.end()));
    std::shared_ptr<zqi::FwImage> image;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void. After a failed load the caller still gets the pointer, so callers that look into the
    // image check it first.
    EXPECT_EQ(
        ctrl_->LoadBinFile(nullptr, {zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, index, 0}, dir_.path() / "pd.bin", image),
        0u);
    return image;
  }
  // Copies n bytes, so a slice taken before an update keeps the old contents. There is no bounds
  // check: at + n must not pass the end of the flash.
  static std::vector<uint8_t> Slice(const std::vector<uint8_t>& flash, uint32_t at, uint32_t n) {
    return {flash.begin() + at, flash.begin() + at + n};
  }
  std::unique_ptr<ZqPd8373Ctrl> ctrl_;
};

struct BankCase {
  const char* name;
  // As the table shows: 0 chooses by bank contents when PdRecovery is on and takes bank 0
  // otherwise, 1 is bank 0, 2 is bank 1, 3 is both, 7 is the running bank and 8 the other one. 4,
  // 6 and 9 are refused.
  uint32_t updateType;
  bool recovery;
  // 0 is mask ROM, 1 means bank 0 runs and 2 means bank 1 runs.
  uint8_t runState;
  uint32_t bank0;  // version, kNone
  uint32_t bank1;
  std::vector<uint32_t> written;  // banks that end up with the new part
  uint32_t code;                  // 0 for success
  uint8_t bank0Slave = 0x60;
  uint32_t bankKind = zqi::FW_KIND_PD;  // the check byte the old parts carry
};

class BankChoice : public CtrlFixture, public ::testing::WithParamInterface<BankCase> {};

TEST_P(BankChoice, WritesTheChosenBanks) {
  const BankCase& c = GetParam();
  StartHub(c.recovery ? "PdRecovery=1\n" : "");
  // Both parts are built even for a kNone bank, but such a part is never loaded, so its version 0
  // does not reach the flash.
  sim::pd::Part part0 = PdPart(static_cast<uint16_t>(c.bank0), c.bank0Slave, 3);
  sim::pd::Part part1 = PdPart(static_cast<uint16_t>(c.bank1), 0x60, 4);
  part0.kind = part1.kind = c.bankKind;
  const auto old0 = sim::pd::PartBytes(part0);
  const auto old1 = sim::pd::PartBytes(part1);
  if (c.bank0 != kNone) core_->flash().Load(0, old0);
  if (c.bank1 != kNone) core_->flash().Load(0x10000, old1);
  const auto before = core_->Flash();
  // Set on the device entry rather than by booting the PD, so a row can pair a run state with bank
  // contents of its own choosing.
  device_->pdList[0].runState = c.runState;
  auto image = Load(PdPart(0x0106));
  ASSERT_TRUE(image);
  const auto part = Slice(image->data, 0, kPartSize);
  zqi::DevicePtr device = device_;
  const uint32_t rc = ctrl_->Isp(device, image, c.updateType);
  const auto after = core_->Flash();
  if (c.code != 0) {
    EXPECT_EQ(rc, c.code);
    // Covers both whole 64 KiB banks, not just the part's 0x4000 bytes, so a stray erase further
    // up a bank would show too.
    EXPECT_EQ(Slice(after, 0, 0x20000), Slice(before, 0, 0x20000)) << "nothing erased or written";
    return;
  }
  ASSERT_EQ(rc, zqi::ISP_MSG_NEED_RESET);
  // Both banks are checked in each row: the chosen ones must equal the image, and the others must
  // equal the snapshot taken before Isp.
  for (uint32_t bank : {0u, 1u}) {
    const bool chosen = std::find(c.written.begin(), c.written.end(), bank) != c.written.end();
    const auto now = Slice(after, bank * 0x10000, kPartSize);
    if (chosen) {
      EXPECT_EQ(now, part) << "bank " << bank;
    } else {
      EXPECT_EQ(now, Slice(before, bank * 0x10000, kPartSize)) << "bank " << bank << " untouched";
    }
  }
}

// With recovery on, type 0 overwrites the older bank: 0x0105 in bank 0 against 0x0104 in bank 1
// gives bank 1, and a tie gives bank 0. An invalid bank is taken before a valid one, and mask ROM
// gives both even when both versions are readable. Type 7 with run state 2 writes bank 1 and type
// 8 writes bank 0, while type 7 in mask ROM has no running bank to name and is refused. In
// OtherPdsBank, bank 0 carries slave address 0x62 although the PD answers at 0x60.
const BankCase kBankCases[] = {
    {"PlainAlwaysBank0", 0, false, 1, 0x0105, 0x0104, {0}, 0},
    {"NewerBank0GivesBank1", 0, true, 1, 0x0105, 0x0104, {1}, 0},
    {"NewerBank1GivesBank0", 0, true, 2, 0x0104, 0x0105, {0}, 0},
    {"NewerExternalBank0GivesBank1", 0, true, 1, 0x0105, 0x0104, {1}, 0, 0x60, zqi::FW_KIND_EPD},
    {"NewerExternalBank1GivesBank0", 0, true, 2, 0x0104, 0x0105, {0}, 0, 0x60, zqi::FW_KIND_EPD},
    {"EqualGivesBank0", 0, true, 1, 0x0104, 0x0104, {0}, 0},
    {"OnlyBank0ValidGivesBank1", 0, true, 1, 0x0104, kNone, {1}, 0},
    {"OnlyBank1ValidGivesBank0", 0, true, 2, kNone, 0x0104, {0}, 0},
    {"NoneValidGivesBoth", 0, true, 1, kNone, kNone, {0, 1}, 0},
    {"MaskRomGivesBoth", 0, true, 0, 0x0105, 0x0104, {0, 1}, 0},
    {"OtherPdsBank", 0, true, 1, 0x0105, 0x0104, {}, 0xE0002409, 0x62},
    {"Type1Bank0", 1, true, 1, 0x0105, 0x0104, {0}, 0},
    {"Type2NeedsRecovery", 2, false, 1, 0x0105, 0x0104, {}, 0xE0002001},
    {"Type2Bank1", 2, true, 1, 0x0105, 0x0104, {1}, 0},
    {"Type3Both", 3, true, 2, 0x0105, 0x0104, {0, 1}, 0},
    {"Type4", 4, true, 1, 0x0105, 0x0104, {}, 0xE0002001},
    {"Type6", 6, true, 1, 0x0105, 0x0104, {}, 0xE0002001},
    {"Type9", 9, true, 1, 0x0105, 0x0104, {}, 0xE0002001},
    {"Type7Running", 7, true, 2, 0x0105, 0x0104, {1}, 0},
    {"Type8Other", 8, true, 2, 0x0105, 0x0104, {0}, 0},
    {"Type7MaskRom", 7, true, 0, 0x0105, 0x0104, {}, 0xE0002001},
};

// The row names become part of the gtest names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BankChoice, ::testing::ValuesIn(kBankCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CtrlFixture, PartNamesTheRequestedPdAndOnlyThatPdIsWritten) {
  StartHub("");
  auto second = sim::AttachZq8373Pd(*hub_, 0x62, {sim::pd::FindFlashPart("w25q80dv")});
  device_->pdList.push_back({zqi::CHIP_ZQ8373, 1, 0x62, 1, 2, 0});
  // Slave address 0x62 and index 1 both belong to the second PD; the loader has to carry the
  // requested index into each region.
  auto image = Load(PdPart(0x0106, 0x62), 1);
  ASSERT_TRUE(image);
  for (const auto& region : image->regions) EXPECT_EQ(region.item.index, 1u);
  // The device lists no firmware for the second PD yet: the image is refused for it.
  EXPECT_EQ(ctrl_->parser().MatchDeivceFw(device_, *image, device_->pdList[1]), zqi::ISP_ERR_NOT_SUPPORT);
  device_->fwLists[zqi::FW_KIND_EPD].push_back({zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, 1, zqi::kFwVersionUnknown});
  EXPECT_EQ(ctrl_->parser().MatchDeivceFw(device_, *image, device_->pdList[1]), 0u);
  // Both PDs sit on the same hub, so a write sent to the wrong slave address would show up as a
  // change in this snapshot.
  const auto first = core_->Flash();
  zqi::DevicePtr device = device_;
  ASSERT_EQ(ctrl_->Isp(device, image, 0), zqi::ISP_MSG_NEED_RESET);
  EXPECT_EQ(Slice(second->Flash(), 0, kPartSize), Slice(image->data, 0, kPartSize));
  EXPECT_EQ(core_->Flash(), first);
}

// A flash the part table calls 64 KiB has no room for bank 1: every choice of two banks is
// refused before anything is erased, while the plain choice still writes bank 0.
TEST_F(CtrlFixture, TwoBankChoiceOnA64KiBFlash) {
  auto entry = sim::pd::FindFlashEntry("w25q80dv");
  ASSERT_TRUE(entry.has_value());
  // 2 * 32 KiB = 0x10000, which is exactly where bank 1 would start, so bank 0 still fits and bank
  // 1 lies wholly outside.
  entry->p[20] = 2;  // two 32 KiB units
  entry->p[21] &= static_cast<uint8_t>(~1u);
  StartHub("PdRecovery=1\n", sim::pd::FlashTableText({*entry}));
  core_->flash().Load(0, sim::pd::PartBytes(PdPart(0x0105)));
  const auto before = core_->Flash();
  auto image = Load(PdPart(0x0106));
  zqi::DevicePtr device = device_;
  // With PdRecovery on, type 0 weighs both banks. Bank 0 holds a valid 0x0105, so the choice would
  // fall on bank 1, which types 2 and 3 ask for outright.
  for (uint32_t type : {0u, 2u, 3u}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(ctrl_->Isp(device, image, type), zqi::ISP_ERR_FLASH_SIZE);
    EXPECT_EQ(ctrl_->programer->GetFlashSize(), 0x10000u);
    EXPECT_EQ(core_->Flash(), before);
  }
  ASSERT_EQ(ctrl_->Isp(device, image, 1), zqi::ISP_MSG_NEED_RESET);
  EXPECT_EQ(Slice(core_->Flash(), 0, kPartSize), Slice(image->data, 0, kPartSize));
}

TEST_F(CtrlFixture, ImageWithoutRegionsSendsNothing) {
  StartHub("");
  // Drops the transfers of the set-up, so the empty log below speaks for Isp alone.
  Log().Clear();
  auto image = std::make_shared<zqi::FwImage>();
  zqi::DevicePtr device = device_;
  EXPECT_EQ(ctrl_->Isp(device, image, 0), zqi::FW_ERR_INVALID_PARAM);
  EXPECT_TRUE(Log().transfers.empty());
}

// The first attempt must not depend on the retry count: a loop that ran only while attempt <= -1
// would write nothing and could still look like success.
TEST_F(CtrlFixture, NegativeRetryCountStillWrites) {
  StartHub("[MpOption]\nMaxRetryTimes=-1\n");
  EXPECT_EQ(ctrl_->maxRetryTimes, -1);
  auto image = Load(PdPart(0x0106));
  zqi::DevicePtr device = device_;
  ASSERT_EQ(ctrl_->Isp(device, image, 0), zqi::ISP_MSG_NEED_RESET);
  EXPECT_EQ(Slice(core_->Flash(), 0, kPartSize), Slice(image->data, 0, kPartSize));
}

// kOnce is a fault that Collect clears at the first failed compare; kAlways stays for each
// attempt.
enum class Corrupt { kNever, kOnce, kAlways };

struct RetryCase {
  const char* name;
  Corrupt corrupt;
  uint32_t code;
  // One less than the attempts when all fail, since the first attempt is not a retry.
  size_t retryMessages;
  size_t compareFailures;  // attempts that read back something else
};

class Retries : public CtrlFixture, public ::testing::WithParamInterface<RetryCase> {};

// What the controller said; a flash to heal at its first failed compare.
struct Heard {
  std::vector<std::string> messages;
  sim::SpiFlash* heal = nullptr;
  // Counts messages that begin with the given text; a match further inside a message does not
  // count.
  size_t Count(const std::string& start) const {
    return std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.find(start) == 0; });
  }
};

// The context must point to a live Heard, and for types up to 3 data is read as a NUL-terminated
// string. Higher types return before data is touched.
void Collect(void* context, int32_t type, void* data) {
  if (type > 3) return;
  auto& heard = *static_cast<Heard*>(context);
  heard.messages.push_back(static_cast<const char*>(data));
  // Healing happens inside the callback, between the failed compare and the next attempt. Clearing
  // the pointer makes it a one-time event.
  if (heard.heal && heard.messages.back().find("Compare failed") == 0) {
    heard.heal->ClearFaults();
    heard.heal = nullptr;
  }
}

TEST_P(Retries, ComparesAndRetries) {
  const RetryCase& c = GetParam();
  StartHub("[MpOption]\nMaxRetryTimes=2\nRetryTimeInterval=1\n");
  Heard heard;
  if (c.corrupt == Corrupt::kOnce) heard.heal = &core_->flash();
  // The callback writes into heard while Isp runs, so both locals have to outlive that call.
  zqi::CallbackInfo info{&heard, &Collect};
  ctrl_->SetCallback(&info);
  auto image = Load(PdPart(0x0106));
  // A bit that reads 0 where the image has a 1 does not compare while it is stuck.
  size_t at = 0x300;
  while (image->data[at] == 0) ++at;
  if (c.corrupt != Corrupt::kNever) core_->flash().StickBits(at, 0xFF, 0x00);
  zqi::DevicePtr device = device_;
  const uint32_t rc = ctrl_->Isp(device, image, 0);
  EXPECT_EQ(rc, c.code);
  EXPECT_EQ(heard.Count("Isp retry count"), c.retryMessages);
  EXPECT_EQ(heard.Count("Compare failed at"), c.compareFailures);
  if (c.code == zqi::ISP_MSG_NEED_RESET) {
    EXPECT_EQ(Slice(core_->Flash(), 0, kPartSize), Slice(image->data, 0, kPartSize));
  }
}

// MaxRetryTimes=2 allows three attempts. CorruptOnce fails the first, is healed and passes the
// second: one retry message, one failed compare. AlwaysCorrupt fails all three: two retry
// messages, three failed compares.
INSTANTIATE_TEST_SUITE_P(Table, Retries,
                         ::testing::Values(RetryCase{"Clean", Corrupt::kNever, zqi::ISP_MSG_NEED_RESET, 0, 0},
                                           RetryCase{"CorruptOnce", Corrupt::kOnce, zqi::ISP_MSG_NEED_RESET, 1, 1},
                                           RetryCase{"AlwaysCorrupt", Corrupt::kAlways, zqi::ISP_ERR_COMPARE_FLASH, 2,
                                                     3}),
                         [](const auto& info) { return std::string(info.param.name); });

class Unaligned : public CtrlFixture, public ::testing::WithParamInterface<bool> {};

// The write of 0x200 bytes at 0x1100 lies inside the unit 0x1000 to 0x1FFF. That leaves 0x100
// bytes before it and 0xD00 after it, which have to survive although the unit is erased as a
// whole.
TEST_P(Unaligned, HeadKeepsTheRestOfItsUnit) {
  const bool programmed = GetParam();
  StartHub("");
  auto old = Pattern(0x1000, 9);
  // In the other run the flash stays erased, so the surroundings must read 0xFF afterwards.
  if (programmed) core_->flash().Load(0x1000, old);
  // Isp is bypassed here, so the programmer has to be set up by hand before the write and turned
  // off after it.
  ASSERT_EQ(ctrl_->_InitProgramer(device_, device_->pdList[0]), 0u);
  core_->ClearLogs();
  const auto data = Pattern(0x200, 5);
  ASSERT_EQ(ctrl_->_Isp_Unaligned(0x1100, data.data(), data.size(), 0x1000), 0u);
  EXPECT_EQ(ctrl_->programer->TurnOff(), 0u);
  const auto flash = core_->Flash();
  EXPECT_EQ(Slice(flash, 0x1100, 0x200), data);
  const auto head = Slice(flash, 0x1000, 0x100);
  const auto tail = Slice(flash, 0x1300, 0xD00);
  if (programmed) {
    EXPECT_EQ(head, Slice(old, 0, 0x100));
    EXPECT_EQ(tail, Slice(old, 0x300, 0xD00));
  } else {
    EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Flash, Unaligned, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Programmed" : "Blank"; });

TEST_F(CtrlFixture, BankWithSizeByteZeroIsInvalid) {
  StartHub("");
  sim::pd::Part broken = PdPart(0x0105);
  broken.sizeByte = 0;
  // The check byte is computed again for size 0, so it agrees with the size byte and the zero size
  // alone makes the bank invalid.
  broken.checkByte = sim::pd::CheckByte(2, 0);
  core_->flash().Load(0, sim::pd::PartBytes(broken));
  ASSERT_EQ(ctrl_->_InitProgramer(device_, device_->pdList[0]), 0u);
  std::shared_ptr<zqi::FwBankInfo> bank;
  // An invalid bank is not an error: the call returns 0 and tells it through the unknown version
  // and a valid size of 0.
  ASSERT_EQ(ctrl_->_DumpBankData(0, 0x60, bank), 0u);
  EXPECT_EQ(bank->item.version, zqi::kFwVersionUnknown);
  EXPECT_EQ(bank->validSize, 0u);
  EXPECT_EQ(ctrl_->programer->TurnOff(), 0u);
  // Created as FwBankInfo although held as FwImage, because the static_casts below are only
  // defined for an object that really has that type.
  std::shared_ptr<zqi::FwImage> dump = std::make_shared<zqi::FwBankInfo>();
  static_cast<zqi::FwBankInfo&>(*dump).item = {zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, 0, 0};
  ASSERT_EQ(ctrl_->DumpFlash(device_, dump, 1), 0u);
  EXPECT_EQ(static_cast<zqi::FwBankInfo&>(*dump).item.version, zqi::kFwVersionUnknown);
}

// A query for index 0 also discovers the rest of the chain: it adds the second PD to pdList and
// its version to the firmware list.
TEST_F(CtrlFixture, ChainOfTwoInsertsTheSecondPd) {
  StartHub("");
  auto second = sim::AttachZq8373Pd(*hub_, 0x62, {sim::pd::FindFlashPart("w25q80dv")});
  core_->flash().Load(0, sim::pd::PartBytes(PdPart(0x0105)));
  // Only bank 1 of the second PD holds firmware, which is why its run state is expected to be 2.
  second->flash().Load(0x10000, sim::pd::PartBytes(PdPart(0x0203, 0x62)));
  // The parts were loaded after the PDs were attached, so each PD boots again to pick its bank
  // from the new contents.
  core_->Boot();
  second->Boot();
  zqi::FwItem item{zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, 0, 0};
  uint32_t version = 0;
  ASSERT_EQ(ctrl_->GetFwVersion(device_, item, version), 0u);
  EXPECT_EQ(version, 0x0105u);
  ASSERT_EQ(device_->pdList.size(), 2u);
  EXPECT_EQ(device_->pdList[1].slot, 1);
  EXPECT_EQ(device_->pdList[1].slaveAddress, 0x62);
  EXPECT_EQ(device_->pdList[1].runState, 2);
  std::vector<zqi::FwItem> items;
  ASSERT_EQ(device_->GetFwList(zqi::FW_KIND_EPD, items), 0u);
  auto found = std::find_if(items.begin(), items.end(), [](const zqi::FwItem& i) { return i.index == 1; });
  ASSERT_NE(found, items.end());
  EXPECT_EQ(found->version, 0x0203u);
  // The chained entry's version came with the first query.
  Log().Clear();
  zqi::FwItem chained{zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, 1, 0};
  EXPECT_EQ(ctrl_->GetFwVersion(device_, chained, version), zqi::FW_MSG_VERSION_SAME);
  EXPECT_TRUE(Log().transfers.empty());
}

// A hub whose firmware reports five PDs names only four addresses: four are read, with a warning.
TEST_F(CtrlFixture, PdCountAboveFourTakesFour) {
  StartHub("");
  std::vector<std::shared_ptr<sim::Zq8373Pd>> pds{core_};
  for (uint8_t slave : {0x62, 0x64, 0x66}) {
    pds.push_back(sim::AttachZq8373Pd(*hub_, slave, {sim::pd::FindFlashPart("w25q80dv")}));
    // The version encodes the slave address, so 0x62 carries 0x0262 and an answer read from the
    // wrong PD would be noticed.
    pds.back()->flash().Load(0, sim::pd::PartBytes(PdPart(static_cast<uint16_t>(0x0200 + slave), slave)));
    pds.back()->Boot();
  }
  sim::SetZq8373ChainCount(*hub_, 5);
  Heard heard;
  zqi::CallbackInfo info{&heard, &Collect};
  ctrl_->SetCallback(&info);
  zqi::FwItem item{zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, 0, 0};
  uint32_t version = 0;
  ASSERT_EQ(ctrl_->GetFwVersion(device_, item, version), 0u);
  ASSERT_EQ(device_->pdList.size(), 4u);
  for (uint8_t i = 1; i < 4; ++i) {
    EXPECT_EQ(device_->pdList[i].slot, i);
    // Addresses step by two: slots 1, 2 and 3 are at 0x62, 0x64 and 0x66.
    EXPECT_EQ(device_->pdList[i].slaveAddress, 0x60 + 2 * i);
    EXPECT_EQ(device_->pdList[i].runState, 1);
  }
  std::vector<zqi::FwItem> items;
  ASSERT_EQ(device_->GetFwList(zqi::FW_KIND_EPD, items), 0u);
  auto versionOf = [&](uint32_t index) {
    auto it = std::find_if(items.begin(), items.end(), [&](const zqi::FwItem& i) { return i.index == index; });
    // A missing entry and an entry of unknown version give the same result, so the check for index
    // 3 holds in either case.
    return it == items.end() ? zqi::kFwVersionUnknown : it->version;
  };
  EXPECT_EQ(versionOf(1), 0x0262u);
  EXPECT_EQ(versionOf(2), 0x0264u);
  EXPECT_EQ(versionOf(3), zqi::kFwVersionUnknown) << "the item list stops at index 2";
  EXPECT_EQ(heard.Count("zqi::zq8373::ZqPd8373Ctrl::GetFwVersion() PD count 5 above 4"), 1u);
}

// A code-sign billboard: a refused key leaves the PD out of ISP mode, and the next run passes.
TEST_F(CtrlFixture, CodesignFailureTurnsTheFlashOffAndTheNextRunPasses) {
  Start("");
  sim::Zq8373BillboardConfig config;
  config.codesign = true;
  config.hidToolCodesign = true;
  AddBillboard("w25q80dv", config);
  // The device's flags are set by hand to match the billboard's configuration, since no detection
  // runs here.
  device_->chip->codesignSupport = true;
  device_->chip->hidToolCodesign = true;
  ctrl_ = std::make_unique<ZqPd8373Ctrl>();
  sim::hub::RsaSigner vendor;
  sim::hub::RsaSigner stranger;
  // The key lies above both 64 KiB banks, so writing a bank does not touch it.
  core_->flash().Load(0x20000, vendor.TextKey());
  auto load = [&](const sim::hub::RsaSigner& signer, const char* name) {
    sim::pd::ImageRecipe recipe;
    recipe.parts = {PdPart(0x0106)};
    recipe.tail = sim::pd::Tail::kRsa896;
    const auto file = sim::pd::BuildImage(recipe, &signer).file;
    dir_.Write(name, std::string(file.begin(), file.end()));
    std::shared_ptr<zqi::FwImage> image;
    // The parts keep their PD kind here, so the image is requested as FW_KIND_PD and not as an
    // external PD's.
    EXPECT_EQ(ctrl_->LoadBinFile(nullptr, {zqi::FW_KIND_PD, zqi::FW_VENDOR_ZQ, 0, 0}, dir_.path() / name, image), 0u);
    return image;
  };
  zqi::DevicePtr device = device_;
  EXPECT_EQ(ctrl_->Isp(device, load(stranger, "stranger.bin"), 0), zqi::CS_ERR_PUBLIC_KEY_NOT_MATCH);
  ASSERT_TRUE(ctrl_->programer);
  // The failed run must leave the programmer off, because the same controller is used for the
  // vendor's image next.
  EXPECT_EQ(ctrl_->programer->turnedOn, 0);
  auto image = load(vendor, "vendor.bin");
  ASSERT_EQ(ctrl_->Isp(device, image, 0), zqi::ISP_MSG_NEED_RESET);
  EXPECT_EQ(Slice(core_->Flash(), 0, kPartSize), Slice(image->data, 0, kPartSize));
  EXPECT_EQ(ctrl_->programer->turnedOn, 0);
}

}  // namespace
}  // namespace pdtest

// Which banks and areas an image's regions go to: banks written into the simulated flash, read
// back by the controller, and the write orders it makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "hub_banks_fixture.h"

namespace hubbanktest {
namespace {

using zqi::UpdateRegion;
using Orders = std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>;

Orders Of(const std::vector<UpdateRegion>& regions) {
  Orders out;
  for (const auto& r : regions) out.emplace_back(r.destination, r.source, r.size);
  return out;
}

const HubSpec k4797{"4797", 10};  // 48 KiB hub banks at 0 and 0x10000, code-sign area after 32-byte head
const HubSpec k4723{"4723", 20};  // 24 KiB hub banks at 0 and 0x8000, code-sign areas at 0x6000 / 0xE000
const HubSpec k4725{"4725", 30};
const HubSpec k5300{"5300", 10};
const HubSpec k4796{"4796", 50, 0, &hubflashtest::kW25Q80, 0};  // a bonding without code signing
constexpr const char* kRecovery = "FWRecovery=1\n";

std::function<void(zqi::IspDeviceInfo&)> Chip(std::function<void(zqi::ChipInfo&)> f) {
  return [f](zqi::IspDeviceInfo& d) { f(*d.chip); };
}
std::function<void(zqi::IspDeviceInfo&)> Dyn(size_t at, uint8_t value) {
  return [at, value](zqi::IspDeviceInfo& d) { d.hubInfo()->dynamic()[at] = value; };
}

struct BankCase {
  const char* name;
  HubSpec recipe;
  std::string ini;
  std::vector<std::pair<uint64_t, Bank>> banks;
  std::vector<std::pair<uint32_t, uint64_t>> image;
  uint32_t type;
  zqi::ResultCode rc;
  Orders orders;
  Orders backup = {};
  std::function<void(zqi::IspDeviceInfo&)> tweak = {};
  bool includeUnknown = true;
  const hubflashtest::Part* part = nullptr;
};

Bank K(uint32_t kind, uint32_t size, uint16_t version) {
  Bank b;
  b.kind = kind;
  b.size = size;
  b.version = version;
  return b;
}
Bank B(uint32_t size, uint16_t version) { return K(0, size, version); }
Bank BadSum(uint32_t size, uint16_t version) {
  Bank b = K(0, size, version);
  b.goodSum = false;
  return b;
}
Bank Tagged(uint32_t size, const char* tag) {
  Bank b = K(0, size, 0x0105);
  b.tag = tag;
  return b;
}
Bank Claims(uint32_t size, int kib) {
  Bank b = K(0, size, 0x0105);
  b.sizeKiB = kib;
  return b;
}

constexpr uint32_t H6 = 0xC000;  // ZQ4797 hub code
constexpr uint32_t H3 = 0x6000;  // ZQ4723 hub code
const std::vector<std::pair<uint32_t, uint64_t>> kHub6 = {{0, H6}};
const std::vector<std::pair<uint32_t, uint64_t>> kHub3 = {{0, H3}};
const std::vector<std::pair<uint64_t, Bank>> kNewerFirst = {{0, B(H6, 0x0105)}, {0x10000, B(H6, 0x0104)}};

// clang-format off
const BankCase kCases[] = {
    // Automatic choice: the bank that does not hold the newest checked firmware.
    {"bank1_newer", k4797, kRecovery, kNewerFirst, kHub6, 0, 0, {{0x10000, 0, H6}}},
    {"bank2_newer", k4797, kRecovery, {{0, B(H6, 0x0104)}, {0x10000, B(H6, 0x0105)}}, kHub6, 0, 0, {{0, 0, H6}}},
    {"equal_versions", k4797, kRecovery, {{0, B(H6, 0x0105)}, {0x10000, B(H6, 0x0105)}}, kHub6, 0, 0, {{0, 0, H6}}},
    {"only_bank1", k4797, kRecovery, {{0, B(H6, 0x0105)}}, kHub6, 0, 0, {{0x10000, 0, H6}}},
    {"only_bank2", k4797, kRecovery, {{0x10000, B(H6, 0x0101)}}, kHub6, 0, 0, {{0, 0, H6}}},
    {"none_valid_both_banks", k4797, kRecovery, {}, kHub6, 0, 0, {{0x10000, 0, H6}, {0, 0, H6}}},
    {"bad_sum_is_no_firmware", k4797, kRecovery, {{0, BadSum(H6, 0x0109)}, {0x10000, B(H6, 0x0104)}}, kHub6, 0, 0, {{0, 0, H6}}},
    {"other_tag_is_no_firmware", k4797, kRecovery, {{0, Tagged(H6, "HOST")}, {0x10000, B(H6, 0x0104)}}, kHub6, 0, 0, {{0, 0, H6}}},
    {"size_byte_beyond_bank", k4797, kRecovery, {{0, Claims(H6, 60)}}, kHub6, 0, zqi::ISP_ERR_CHECK_FLASH_BLOCK, {}},
    {"mask_rom_both_bank1_first", k4797, kRecovery, kNewerFirst, kHub6, 0, 0, {{0, 0, H6}, {0x10000, 0, H6}}, {}, Chip([](zqi::ChipInfo& c) { c.maskRomMode = true; })},
    {"running_bank2_none_valid", k4797, kRecovery, {}, kHub6, 0, 0, {{0, 0, H6}, {0x10000, 0, H6}}, {}, Chip([](zqi::ChipInfo& c) { c.runningBank1 = true; })},
    {"running_bank2_bank1_newer", k4797, kRecovery, kNewerFirst, kHub6, 0, 0, {{0x10000, 0, H6}}, {}, Chip([](zqi::ChipInfo& c) { c.runningBank1 = true; })},
    {"other_revision_layout_both", k4797, kRecovery, kNewerFirst, kHub6, 0, 0, {{0x10000, 0, H6}, {0, 0, H6}}, {}, Chip([](zqi::ChipInfo& c) { c.versionAsRead = 35; })},
    {"no_recovery_bank1", k4797, "", kNewerFirst, kHub6, 0, 0, {{0, 0, H6}}},
    {"slave_hub_type14_as_type0", k4797, kRecovery, kNewerFirst, kHub6, 14, 0, {{0x10000, 0, H6}}},
    // Update types.
    {"type1", k4797, kRecovery, kNewerFirst, kHub6, 1, 0, {{0, 0, H6}}},
    {"type1_no_recovery", k4797, "", kNewerFirst, kHub6, 1, 0, {{0, 0, H6}}},
    {"type2", k4797, kRecovery, kNewerFirst, kHub6, 2, 0, {{0x10000, 0, H6}}},
    {"type2_no_recovery", k4797, "", kNewerFirst, kHub6, 2, zqi::ISP_ERR_NOT_SUPPORT, {}},
    {"type3", k4797, kRecovery, kNewerFirst, kHub6, 3, 0, {{0x10000, 0, H6}, {0, 0, H6}}},
    {"type3_no_recovery", k4797, "", kNewerFirst, kHub6, 3, zqi::ISP_ERR_NOT_SUPPORT, {}},
    {"type4_not_zq4723", k4797, kRecovery, kNewerFirst, kHub6, 4, zqi::ISP_ERR_NOT_SUPPORT, {}},
    {"type5_whole_image", k4797, kRecovery, kNewerFirst, {{0, H6}, {9, 160}}, 5, 0, {{0, 0, H6 + 160}}},
    {"type6", k4797, kRecovery, kNewerFirst, kHub6, 6, zqi::ISP_ERR_NOT_SUPPORT, {}},
    {"type7_running_bank1", k4797, kRecovery, kNewerFirst, kHub6, 7, 0, {{0, 0, H6}}},
    {"type8_other_bank", k4797, kRecovery, kNewerFirst, kHub6, 8, 0, {{0x10000, 0, H6}}},
    {"type7_running_bank2", k4797, kRecovery, kNewerFirst, kHub6, 7, 0, {{0x10000, 0, H6}}, {}, Chip([](zqi::ChipInfo& c) { c.runningBank1 = true; })},
    {"type8_running_bank2", k4797, kRecovery, kNewerFirst, kHub6, 8, 0, {{0, 0, H6}}, {}, Chip([](zqi::ChipInfo& c) { c.runningBank1 = true; })},
    {"type7_mask_rom", k4797, kRecovery, kNewerFirst, kHub6, 7, zqi::ISP_ERR_NOT_SUPPORT, {}, {}, Chip([](zqi::ChipInfo& c) { c.maskRomMode = true; })},
    {"type8_no_recovery", k4797, "", kNewerFirst, kHub6, 8, zqi::ISP_ERR_NOT_SUPPORT, {}},
    {"type9", k4797, kRecovery, kNewerFirst, kHub6, 9, zqi::ISP_ERR_NOT_SUPPORT, {}},
    // ZQ4723: the newest bank 1 is saved into bank 2 first.
    {"zq4723_backup", k4723, kRecovery, {{0, B(H3, 0x0105)}, {0x8000, B(H3, 0x0104)}}, kHub3, 0, 0, {{0, 0, H3}}, {{0x8000, 0, H3}}},
    {"zq4723_bank2_newer", k4723, kRecovery, {{0, B(H3, 0x0104)}, {0x8000, B(H3, 0x0105)}}, kHub3, 0, 0, {{0, 0, H3}}},
    {"zq4723_type4_backup_only", k4723, kRecovery, {{0, B(H3, 0x0105)}}, kHub3, 4, 0, {}, {{0x8000, 0, H3}}},
    {"zq4723_type4_no_recovery", k4723, "", {{0, B(H3, 0x0105)}}, kHub3, 4, zqi::ISP_ERR_NOT_SUPPORT, {}},
    // The code-sign area (kind 9) after the hub code.
    {"sign_area_after_head", k4797, "", {}, {{0, H6}, {9, 160}}, 1, 0, {{0, 0, H6}, {0xFF00, H6 + 32, 128}}},
    {"sign_area_shorter_than_head", k4797, "", {}, {{0, H6}, {9, 20}}, 1, zqi::FW_ERR_FILE_FORMAT, {}},
    {"sign_area_crosses_bank_end", k4797, "", {}, {{0, H6}, {9, 786}}, 1, zqi::ISP_ERR_NOT_SUPPORT, {}},
    {"sign_area_not_included", k4797, "", {}, {{0, H6}, {9, 160}}, 1, 0, {{0, 0, H6}}, {}, {}, false},
    {"sign_area_before_hub", k4797, "", {}, {{9, 160}, {0, H6}}, 1, zqi::ZQ_ERR_NOT_SUPPORT, {}},
    {"zq4723_sign_area", k4723, "", {}, {{0, H3}, {9, 786}}, 1, 0, {{0, 0, H3}, {0x6000, H3, 786}}},
    {"zq4723_sign_area_both_banks", k4723, kRecovery, {}, {{0, H3}, {9, 786}}, 3, 0, {{0x8000, 0, H3}, {0, 0, H3}, {0xE000, H3, 786}, {0x6000, H3, 786}}},
    {"no_sign_area_no_order_at_0", k5300, "", {}, {{0, 0x8000}, {9, 160}}, 1, 0, {{0, 0, 0x8000}}},
    // Other kinds: the running bank from the hub's bank bytes.
    {"zq4725_dev_type7", k4725, kRecovery, {}, {{1, 0x8000}}, 7, 0, {{0x20000, 0, 0x8000}}, {}, Dyn(14, 2)},
    {"zq4725_dev_type8", k4725, kRecovery, {}, {{1, 0x8000}}, 8, 0, {{0x30000, 0, 0x8000}}, {}, Dyn(14, 2)},
    {"zq4725_dev_type7_b3", k4725, kRecovery, {}, {{1, 0x8000}}, 7, 0, {{0x30000, 0, 0x8000}}, {}, Dyn(14, 3)},
    {"zq4725_dev_unknown_bank", k4725, kRecovery, {}, {{1, 0x8000}}, 7, zqi::ISP_ERR_NOT_SUPPORT, {}, {}, Dyn(14, 1)},
    {"zq4725_pd_type7", k4725, kRecovery, {}, {{2, 0x8000}}, 7, 0, {{0x40000, 0, 0x8000}}, {}, Dyn(11, 4)},
    {"zq4725_pd_type7_b5", k4725, kRecovery, {}, {{2, 0x8000}}, 7, 0, {{0x60000, 0, 0x8000}}, {}, Dyn(11, 5)},
    {"zq4725_pd_unknown_bank", k4725, kRecovery, {}, {{2, 0x8000}}, 8, zqi::ISP_ERR_NOT_SUPPORT, {}, {}, Dyn(11, 3)},
    {"zq5300_pd_type8", k5300, kRecovery, {}, {{2, 0x4000}}, 8, 0, {{0x1A000, 0, 0x4000}}, {}, Dyn(9, 1)},
    {"zq5300_sd_type7", k5300, kRecovery, {}, {{4, 0x4000}}, 7, 0, {{0x2A000, 0, 0x4000}}, {}, Dyn(10, 2)},
    {"zq5300_sim_type8", k5300, kRecovery, {}, {{5, 0x4000}}, 8, 0, {{0x36000, 0, 0x4000}}, {}, Dyn(11, 1)},
    {"zq5300_pd_no_bank_byte", k5300, kRecovery, {}, {{2, 0x4000}}, 7, zqi::ISP_ERR_NOT_SUPPORT, {}, {}, Dyn(9, 0)},
    {"zq4796_dev_type7", k4796, kRecovery, {}, {{1, 0x8000}}, 7, 0, {{0x20000, 0, 0x8000}}, {}, Dyn(11, 2)},
    // The fourth and third areas of the ZQ4796.
    {"zq4796_fourth_area", k4796, "", {}, {{0, 0x10000}, {1, 0x8000}}, 0, 0, {{0, 0, 0x10000}, {0x10000, 0x10000, 0x8000}}},
    {"zq4796_third_area", k4796, kRecovery, {{0x20000, K(1, 0x18000, 0x0105)}, {0x40000, K(1, 0x18000, 0x0104)}}, {{1, 0x18000}}, 0, 0, {{0x40000, 0, 0x18000}}},
    // An order the flash part cannot take (64 KiB erase units across bank 2 of a ZQ4723).
    {"programer_refuses", k4723, kRecovery, {}, kHub3, 2, zqi::ISP_ERR_NOT_SUPPORT, {}, {}, {}, true, &hubflashtest::kGD25Q16},
};
// clang-format on

void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

class BankChoice : public HubBankFixture, public ::testing::WithParamInterface<BankCase> {};

TEST_P(BankChoice, OrdersFromTheBanksInFlash) {
  const BankCase& c = GetParam();
  HubSpec recipe = c.recipe;
  if (c.part) recipe.part = c.part;
  Start(recipe, c.ini, c.tweak);
  for (const auto& [address, bank] : c.banks) Load(address, MakeBank(bank));
  ASSERT_EQ(peer_->InitProgramer(device_), zqi::ZQ_NO_ERR);
  peer_->includeUnknown() = c.includeUnknown;
  Log().Clear();

  zqi::FwImage image = MakeImage(c.image);
  std::vector<UpdateRegion> orders;
  std::shared_ptr<zqi::FwBankInfo> backup;
  EXPECT_EQ(peer_->QueryUpdateRegion(device_, image, c.type, orders, backup), c.rc);
  if (c.rc == zqi::ZQ_NO_ERR) {
    EXPECT_EQ(Of(orders), c.orders);
    ASSERT_EQ(backup != nullptr, !c.backup.empty());
    if (backup) {
      EXPECT_EQ(Of(backup->backupRegions), c.backup);
      // The record holds the bank it copies.
      EXPECT_EQ(backup->address, 0u);
      EXPECT_EQ(backup->item.kind, 0u);
      EXPECT_EQ(backup->item.version, 0x0105u);
      EXPECT_EQ(Bytes(backup->data.begin(), backup->data.begin() + backup->validSize), Flash(0, backup->validSize));
    }
  }
  // Choosing never erases, and a refusal comes before anything is written.
  EXPECT_EQ(Erases(), 0u);
  EXPECT_TRUE(Transfers(0x83).empty() || c.rc == zqi::ZQ_NO_ERR);
}

INSTANTIATE_TEST_SUITE_P(Table, BankChoice, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubBankFixture, AcceptedOrdersAreReported) {
  Start(k4723, kRecovery, {});
  ASSERT_EQ(peer_->InitProgramer(device_), zqi::ZQ_NO_ERR);
  zqi::FwImage image = MakeImage({{0, H3}, {9, 786}});
  std::vector<UpdateRegion> orders;
  std::shared_ptr<zqi::FwBankInfo> backup;
  ASSERT_EQ(peer_->QueryUpdateRegion(device_, image, 1, orders, backup), zqi::ZQ_NO_ERR);
  EXPECT_NE(std::find(heard_.messages.begin(), heard_.messages.end(),
                      "Updating region[Dst:0x6000, Src:0x6000, Size:0x312]\n"),
            heard_.messages.end());
}

TEST_F(HubBankFixture, CrossingRefusalNamesTheRegion) {
  Start(k4797, "", {});
  ASSERT_EQ(peer_->InitProgramer(device_), zqi::ZQ_NO_ERR);
  zqi::FwImage image = MakeImage({{0, H6}, {9, 786}});
  std::vector<UpdateRegion> orders;
  std::shared_ptr<zqi::FwBankInfo> backup;
  EXPECT_EQ(peer_->QueryUpdateRegion(device_, image, 1, orders, backup), zqi::ISP_ERR_NOT_SUPPORT);
  ASSERT_FALSE(heard_.messages.empty());
  EXPECT_EQ(heard_.messages.back(), "Code-sign region[Dst:0xff00, Size:0x2f2] crosses the end of its bank (0x10000)");
}

TEST_F(HubBankFixture, ContainerImageIsNotWrittenWhole) {
  Start(k4797, kRecovery, {});
  ASSERT_EQ(peer_->InitProgramer(device_), zqi::ZQ_NO_ERR);
  zqi::FwImage image = MakeImage({{0, H6}}, 16);  // firmware 16 bytes into the file
  std::vector<UpdateRegion> orders;
  std::shared_ptr<zqi::FwBankInfo> backup;
  EXPECT_EQ(peer_->QueryUpdateRegion(device_, image, 5, orders, backup), zqi::ISP_ERR_NOT_SUPPORT);
  EXPECT_TRUE(orders.empty());
}

TEST_F(HubBankFixture, SignAreaSharingAnEraseUnitIsMarked) {
  Start(k4797, "", {});
  ASSERT_EQ(peer_->InitProgramer(device_), zqi::ZQ_NO_ERR);
  EXPECT_TRUE(peer_->SharesEraseUnit({0xFF00, 0, 128}));  // the hub code's last sector
  EXPECT_FALSE(peer_->SharesEraseUnit({0, 0, H6}));       // whole sectors
  EXPECT_TRUE(peer_->SharesEraseUnit({0x6000, 0, 786}));  // ends inside a sector
}

TEST_F(HubBankFixture, DumpBelowAHeaderHoldsNoFirmware) {
  Start(k4797, "", {});
  ASSERT_EQ(peer_->InitProgramer(device_), zqi::ZQ_NO_ERR);
  Load(0, MakeBank(B(H6, 0x0105)));
  for (uint64_t size : {0u, 1u, 2u, 255u}) {
    std::shared_ptr<zqi::FwBankInfo> bank;
    EXPECT_EQ(peer_->DumpBankData(device_, 0, 0, size, bank), zqi::ZQ_NO_ERR) << size;
    ASSERT_TRUE(bank);
    EXPECT_EQ(bank->validSize, 0u);
    EXPECT_EQ(bank->item.version, zqi::kFwVersionUnknown);
    EXPECT_EQ(bank->data.size(), size);
  }
  // A size byte of 0 (or below a header) on a chip that takes sizes from the image.
  Load(0x10000, MakeBank(Claims(H6, 0)));
  std::shared_ptr<zqi::FwBankInfo> bank;
  EXPECT_EQ(peer_->DumpBankData(device_, 0, 0x10000, H6, bank), zqi::ZQ_NO_ERR);
  EXPECT_EQ(bank->validSize, 0u);
  // A checked bank for comparison.
  EXPECT_EQ(peer_->DumpBankData(device_, 0, 0, H6, bank), zqi::ZQ_NO_ERR);
  EXPECT_EQ(bank->validSize, H6);
  EXPECT_EQ(bank->item.version, 0x0105u);
}

TEST_F(HubBankFixture, Revision50DumpHoldsTheWholeCodesignArea) {
  // ZQ4723 revision 50: 32 KiB banks, the 786-byte code-sign area at 0x7D00 runs past the bank.
  Start({"4723", 50, 1}, "", {});
  ASSERT_TRUE(device_->IsRevision50Hub());
  ASSERT_EQ(peer_->InitProgramer(device_), zqi::ZQ_NO_ERR);
  Load(0, MakeBank(B(0x8000, 0x0105)));
  Bytes tail = hubflashtest::Pattern(0x12, 3);
  Load(0x8000, tail);
  std::shared_ptr<zqi::FwBankInfo> bank;
  ASSERT_EQ(peer_->DumpBankData(device_, 0, 0, 0x8000, bank), zqi::ZQ_NO_ERR);
  ASSERT_EQ(bank->data.size(), 0x7D00u + 786);
  EXPECT_EQ(bank->validSize, 0x7D00u + 530);
  EXPECT_EQ(Bytes(bank->data.begin() + 0x7D00, bank->data.end()), Flash(0x7D00, 786));
  EXPECT_EQ(Bytes(bank->data.begin(), bank->data.begin() + 0x8000), Flash(0, 0x8000));
}

}  // namespace
}  // namespace hubbanktest

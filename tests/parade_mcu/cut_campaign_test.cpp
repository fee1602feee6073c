// Bank updates of a simulated Parade MCU cut at every k-th transfer (the MCU off the bus from
// there on, as when its cable is pulled) or after every k-th programmed byte (the flash's and
// the MCU's power lost), then the MCU powered up and the update run once more: the MCU boots a
// whole bank after every cut (its old one, unless the cut came inside the boot-sector rewrite
// once the new bank was verified), and every re-run completes. The figure for cuts inside the
// boot-sector rewrite is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model_fixture.h"

namespace paradetest {
namespace {

using namespace zqi;

struct Plan {
  const char* name;
  bool powerLoss;    // else the MCU leaves the bus
  uint32_t oldBank;  // the bank the MCU runs before the update
};

class ParadeCutCampaign : public ParadeModelTest, public ::testing::WithParamInterface<Plan> {
 protected:
  // A fresh MCU running its old bank; both banks hold old firmware.
  void Fresh() { mcu_ = Attach({}, GetParam().oldBank); }
  uint32_t NewBankAddress() const { return GetParam().oldBank == 1 ? Layout::kBank2 : Layout::kBank1; }
  uint32_t Address(uint8_t bank) const { return bank == 1 ? Layout::kBank1 : Layout::kBank2; }
  Bytes BankBytes(uint8_t bank) const { return Slice(mcu_->flash().bytes(), Address(bank), Layout::kBankBytes); }

  // Where the boot-sector rewrite starts in a whole run: the trigger of the first read at
  // flash address 0, less the registers written before it.
  static size_t BootRewriteStart(const std::vector<sim::ParadeRegisterAccess>& accesses) {
    uint8_t command = 0, address[3] = {0xFF, 0xFF, 0xFF};
    for (size_t i = 0; i < accesses.size(); ++i) {
      const auto& a = accesses[i];
      if (a.read || a.bytes.size() != 1) continue;
      if (a.reg == 0x3C1C) command = a.bytes[0];
      if (a.reg >= 0x3C24 && a.reg <= 0x3C26) address[a.reg - 0x3C24] = a.bytes[0];
      if (a.reg == 0x3C28 && command == 0x0B && address[0] == 0 && address[1] == 0 && address[2] == 0) return i - 14;
    }
    return accesses.size();
  }
};

TEST_P(ParadeCutCampaign, EveryCutLeavesAWholeBankBootingAndTheReRunCompletes) {
  const Plan& p = GetParam();
  Make("[MpOption]\nRetryTimeInterval=0\n");
  const Bytes image = sim::BuildParadeBank(kNew, 40);
  const Bytes oldImage = sim::BuildParadeBank(p.oldBank == 1 ? kOld1 : kOld2, p.oldBank == 1 ? 1 : 2);

  // One whole run: its transfers, and where the boot-sector rewrite starts.
  Fresh();
  ASSERT_EQ(Isp(image, 0), ZQ_NO_ERR);
  const auto accesses = mcu_->Accesses();
  const size_t total = accesses.size();
  const size_t bootStart = BootRewriteStart(accesses);
  ASSERT_LT(bootStart, total);
  const size_t programmed = Layout::kBankBytes + 256;  // the bank, then the boot word's page

  // Cut points: transfers (or programmed bytes) across the bank, then densely in the rewrite.
  std::vector<size_t> cuts, inRewrite;
  const size_t end = p.powerLoss ? programmed : total;
  const size_t rewrite = p.powerLoss ? Layout::kBankBytes : bootStart;
  for (size_t k = 1; k < rewrite; k += rewrite / 12 + 1) cuts.push_back(k);
  const size_t fine = p.powerLoss ? 17 : 16;
  for (size_t k = rewrite; k < end; k += fine) inRewrite.push_back(k);
  if (p.powerLoss) inRewrite.insert(inRewrite.end(), {Layout::kBankBytes + 3, Layout::kBankBytes + 4});
  cuts.insert(cuts.end(), inRewrite.begin(), inRewrite.end());

  size_t rewriteOld = 0, rewriteNoWord = 0, rewriteNew = 0, completed = 0;
  for (size_t k : cuts) {
    SCOPED_TRACE(testing::Message() << "cut at " << k);
    Fresh();
    if (p.powerLoss)
      mcu_->flash().LosePowerAfter(k);
    else
      mcu_->NackAfter(k);
    const ResultCode cut = Isp(image, 0);
    EXPECT_TRUE(IsFailure(cut)) << std::hex << cut;
    mcu_->ClearFaults();
    mcu_->flash().ClearFaults();
    mcu_->PowerCycle();

    const uint8_t booted = mcu_->bootBank();
    ASSERT_TRUE(booted == 1 || booted == 2);
    const bool runsOld = booted == p.oldBank;
    EXPECT_EQ(BankBytes(booted), runsOld ? oldImage : image);
    if (k < rewrite) {
      EXPECT_TRUE(runsOld);
    } else {
      const Bytes word = Slice(mcu_->flash().bytes(), 0, 4);
      rewriteNoWord += word != Bytes{0, 0, 0, 1} && word != Bytes{0, 0, 0, 2};
      (runsOld ? rewriteOld : rewriteNew)++;
    }

    ASSERT_EQ(Isp(image, 0), ZQ_NO_ERR);
    const uint8_t after = mcu_->bootBank();
    EXPECT_EQ(BankBytes(after), image);
    EXPECT_EQ(mcu_->version(), kNew);
    completed += BankBytes(after) == image;
  }
  std::printf(
      "%s: %zu cuts, %zu re-runs completed; %zu inside the boot-sector rewrite: %zu booted the old bank, "
      "%zu the new one (%zu of them with a boot word naming no bank, which boots bank 1)\n",
      p.name, cuts.size(), completed, inRewrite.size(), rewriteOld, rewriteNew, rewriteNoWord);
  EXPECT_EQ(completed, cuts.size());
  EXPECT_EQ(rewriteOld + rewriteNew, inRewrite.size());
  EXPECT_GT(inRewrite.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Plans, ParadeCutCampaign,
                         ::testing::Values(Plan{"unplugged_bank1", false, 1}, Plan{"unplugged_bank2", false, 2},
                                           Plan{"powerloss_bank1", true, 1}, Plan{"powerloss_bank2", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace paradetest

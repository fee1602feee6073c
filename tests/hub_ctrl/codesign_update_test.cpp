// Code-sign hubs holding a real key, updated through UpdateFw and ResetUsbHub: the image signed
// with the hub's key is written and runs; the same image with one signature byte changed, or
// signed with another key, is refused and the hub keeps running its old code.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "hub_update_fixture.h"

namespace hubctrltest {
namespace {

struct CodesignCase {
  const char* name;
  CodesignHub hub;
  // Where the new code goes: the bank that does not run, or (ZQ4723 backup) the first bank once
  // the running code is copied to the second.
  unsigned bank;
  bool hid = false;  // updates go through the hub's HID function (the HID code-sign flow)
};
const CodesignCase kCodesignCases[] = {
    {"Zq4797Type5", {"4797", 10, sim::hub::ChipId::kZq4797, 5, true}, 1},
    {"Zq4723Type1", {"4723", 20, sim::hub::ChipId::kZq4723, 1, false}, 0},
    {"Zq4723Type2", {"4723", 20, sim::hub::ChipId::kZq4723, 2, false}, 0},
};
// Through the HID function the hub's own check of what was written decides (the library checks
// no key): the hub checks the bank it was given against the key it holds.
const CodesignCase kHidCodesignCases[] = {
    {"HidZq4723Type1", {"4723", 20, sim::hub::ChipId::kZq4723, 1, false}, 0, true},
    {"HidZq4723Type2", {"4723", 20, sim::hub::ChipId::kZq4723, 2, false}, 0, true},
};

class CodesignUpdate : public HubUpdate, public testing::WithParamInterface<CodesignCase> {
 protected:
  void SetUp() override {
    // Two banks: a refused image is examined in the bank that does not run.
    hid_ = GetParam().hid;
    BootCodesign("FWRecovery=1\n", GetParam().hub, maker_.Key());
    if (HasFatalFailure()) return;
    for (uint32_t bank : sim::hub::BankAddresses(chip_, revision_, 0)) before_.push_back(Flash(bank, hubSize()));
  }
  sim::hub::HubImage Signed(const Signer& signer, uint16_t version) const { return signer.Sign(Spec(version)); }
  size_t hubSize() const { return sim::hub::CodeSize(chip_, revision_, 0); }
  // The update of `file` and its log.
  uint32_t Update(const Bytes& file, std::string& log) {
    WriteFile("fw/hub.bin", file);
    testing::internal::CaptureStdout();
    const uint32_t rc = UpdateFw(&hubs_[0], HubFw(), u"fw\\hub.bin");
    log = testing::internal::GetCapturedStdout();
    return rc;
  }

  void GenuineImageIsWrittenAndRuns();

  Signer maker_{GetParam().hub.engine};
  std::vector<Bytes> before_;  // each bank's hub code before the update
};

void CodesignUpdate::GenuineImageIsWrittenAndRuns() {
  const sim::hub::HubImage image = Signed(maker_, 0x0106);
  std::string log;
  ASSERT_EQ(Update(image.file, log), 0u) << log.substr(0, 4000);
  // A signed image is written as it stands (stamping leaves it): its hub code at the bank the
  // controller chose, the code that ran in the other bank.
  const Bytes code(image.loaded.begin(), image.loaded.begin() + static_cast<ptrdiff_t>(hubSize()));
  const std::vector<uint32_t> banks = sim::hub::BankAddresses(chip_, revision_, 0);
  size_t written = banks.size();
  for (size_t b = 0; b < banks.size(); ++b)
    if (Flash(banks[b], code.size()) == code) written = b;
  ASSERT_LT(written, banks.size()) << "the hub code is in no bank";
  ASSERT_EQ(banks.size(), 2u);
  EXPECT_EQ(Flash(banks[1 - written], hubSize()), before_[0]);
  ASSERT_EQ(ResetAndDetect(), 0u);
  EXPECT_EQ(BcdDevice(hubs_[0]), 0x0106);
  EXPECT_EQ(written, GetParam().bank);
  EXPECT_EQ(vendor_->runningBank(), written);
}

TEST_P(CodesignUpdate, TheImageSignedWithTheHubsKeyIsWrittenAndRuns) { GenuineImageIsWrittenAndRuns(); }

class HidCodesignUpdate : public CodesignUpdate {};

// The HID code-sign flow: the running code backed up to the second bank, the new code in the
// first.
TEST_P(HidCodesignUpdate, TheImageSignedWithTheHubsKeyIsWrittenAndRuns) {
  GenuineImageIsWrittenAndRuns();
  EXPECT_GT(sim::usb::Tree::Get().log().hidReports.size(), 16u);
  EXPECT_TRUE(sim::usb::Tree::Get().log().With(0xA3, sim::usb::Transport::Hid).size() > 0);
}

TEST_P(CodesignUpdate, AChangedSignatureOrAnotherKeyIsRefusedAndTheOldCodeRuns) {
  const sim::hub::HubImage genuine = Signed(maker_, 0x0106);
  const Signer other(GetParam().hub.engine);
  Bytes mutated = genuine.file;
  mutated[mutated.size() - 1 - 7] ^= 0x01;  // a byte of the signature, the area's last part
  const std::pair<Bytes, const char*> refused[] = {{mutated, "CS_ERR_EXAMINE_FAILED"},
                                                   {Signed(other, 0x0106).file, "CS_ERR_PUBLIC_KEY_NOT_MATCH"}};
  for (const auto& [file, reason] : refused) {
    SCOPED_TRACE(reason);
    std::string log;
    EXPECT_EQ(Update(file, log), 2u) << log.substr(0, 4000);
    EXPECT_NE(log.find(reason), std::string::npos) << log.substr(0, 4000);
    ASSERT_EQ(ResetAndDetect(), 0u);
    EXPECT_EQ(BcdDevice(hubs_[0]), 0x0105);
    ASSERT_TRUE(vendor_->runningBank().has_value());
    EXPECT_EQ(Flash(Bank(*vendor_->runningBank()), hubSize()), before_[0]);
  }
  // The hub still takes the genuine image afterwards.
  std::string log;
  EXPECT_EQ(Update(genuine.file, log), 0u) << log.substr(0, 4000);
}

// Over HID a changed signature and an image signed with another key (whose own key lands in the
// bank's area) both fail the hub's check of the written bank, so the update fails (what boots
// then is the hub's own rule); the genuine image is still taken afterwards.
TEST_P(HidCodesignUpdate, AChangedSignatureOrAnotherKeyFailsTheHubsCheck) {
  const sim::hub::HubImage genuine = Signed(maker_, 0x0106);
  const Signer other(GetParam().hub.engine);
  Bytes mutated = genuine.file;
  mutated[mutated.size() - 1 - 7] ^= 0x01;  // a byte of the signature, the area's last part
  for (const Bytes& file : {mutated, Signed(other, 0x0106).file}) {
    std::string log;
    EXPECT_EQ(Update(file, log), 2u) << log.substr(0, 4000);
    EXPECT_NE(log.find("HID_ERR_CODESIGN_EXAMINE_FAIL"), std::string::npos) << log.substr(0, 4000);
  }
  std::string log;
  EXPECT_EQ(Update(genuine.file, log), 0u) << log.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Types, HidCodesignUpdate, testing::ValuesIn(kHidCodesignCases),
                         [](const testing::TestParamInfo<CodesignCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Types, CodesignUpdate, testing::ValuesIn(kCodesignCases),
                         [](const testing::TestParamInfo<CodesignCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hubctrltest

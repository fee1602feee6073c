// The example machines with ZQ8373 PDs through the exported functions of the loaded module:
// the version a host lists, an update of one PD that lands in the chosen bank and nowhere else,
// the new version after a power cycle, the code-sign hand-over of a billboard, and injected
// faults that fail the update with the controller's code.
#include "machine_exports.h"

namespace pdtest {
namespace {

// {3, 0, 1} of a two-PD chain: the second PD's bank 0 (older than its running bank 1) takes the
// image; the first PD is not touched.
TEST_F(MachineExports, ChainUpdateWritesOnlyTheSecondPd) {
  Boot("dock-zq8373-chain.json", "PdRecovery=1\n");
  auto chain = sim::Zq8373Chain(*sim::FindHubVendor("dock"));
  ASSERT_EQ(chain.size(), 2u);
  const auto before = Detect();
  EXPECT_EQ(VersionOf(before, 3, 0), 0x0105u);
  EXPECT_EQ(VersionOf(before, 3, 1), 0x0104u);
  const Bytes first = chain[0]->Flash(), second = chain[1]->Flash();
  const Bytes part = WritePart(NewPart(3, 0x62));
  ASSERT_EQ(sdk_.UpdateFw(&hubs_[0], Firmware(3, 1), kImage), 0u);
  EXPECT_EQ(chain[0]->Flash(), first) << "the first PD's flash is byte-identical";
  const Bytes now = chain[1]->Flash();
  EXPECT_EQ(Slice(now, 0, part.size()), part);
  EXPECT_EQ(Slice(now, kBank, 0x10000), Slice(second, kBank, 0x10000));
  EXPECT_EQ(chain[1]->runningVersion(), 0x0104) << "the PD runs its old firmware until it restarts";

  sdk_.UninitializeSDK();
  chain[1]->PowerCycle();
  EXPECT_EQ(chain[1]->runningBlock(), 1);
  const auto after = Detect();
  EXPECT_EQ(VersionOf(after, 3, 0), 0x0105u);
  EXPECT_EQ(VersionOf(after, 3, 1), 0x0106u);
}

// A ZQ8372 at pdList[0] and a ZQ8373 after it: {3, 0, 1} reaches only the ZQ8373, whose older
// bank 1 takes the image.
TEST_F(MachineExports, MixedHubUpdateTouchesOnlyTheZq8373) {
  Boot("dock-zq8373-mixed.json", "PdRecovery=1\n");
  auto pd = sim::Zq8373Chain(*sim::FindHubVendor("dock")).at(0);
  auto other = sim::FindZq8372Pd("dock");
  ASSERT_TRUE(other);
  const auto before = Detect();
  EXPECT_EQ(VersionOf(before, 3, 1), 0x0105u);
  ASSERT_TRUE(VersionOf(before, 3, 0));
  const Bytes other0 = other->Bank(0, 0), other1 = other->Bank(0, 1), old = pd->Flash();
  const Bytes part = WritePart(NewPart(3, 0x60));
  Log().Clear();
  ASSERT_EQ(sdk_.UpdateFw(&hubs_[0], Firmware(3, 1), kImage), 0u);
  EXPECT_TRUE(Log().With(0xA9).empty()) << "no request of the ZQ8372's programming";
  EXPECT_EQ(other->Bank(0, 0), other0);
  EXPECT_EQ(other->Bank(0, 1), other1);
  const Bytes now = pd->Flash();
  EXPECT_EQ(Slice(now, kBank, part.size()), part);
  EXPECT_EQ(Slice(now, 0, 0x10000), Slice(old, 0, 0x10000));

  sdk_.UninitializeSDK();
  pd->PowerCycle();
  EXPECT_EQ(pd->runningBlock(), 2);
  const auto after = Detect();
  EXPECT_EQ(VersionOf(after, 3, 1), 0x0106u);
  EXPECT_EQ(VersionOf(after, 3, 0), VersionOf(before, 3, 0));
}

// The billboard PD itself, with large transfers on and off: its older bank 1 takes the image.
class BillboardTransfers : public MachineExports, public ::testing::WithParamInterface<bool> {};

TEST_P(BillboardTransfers, UpdateWritesTheOlderBankAndThePowerCycledPdRunsIt) {
  const bool multi = GetParam();
  Boot("zq8373-billboard.json", std::string("PdRecovery=1\nSupportmultiINOUT=") + (multi ? "1\n" : "0\n"), kBillboard);
  sim::Zq8373Billboard* board = sim::FindZq8373Billboard("pd");
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(VersionOf(Detect(), 2), 0x0104u);
  const Bytes old = board->core().Flash();
  const Bytes part = WritePart(NewPart(2, 0x38));
  Log().Clear();
  ASSERT_EQ(sdk_.UpdateFw(&hubs_[0], Firmware(2), kImage), 0u);
  const Bytes now = board->core().Flash();
  EXPECT_EQ(Slice(now, kBank, part.size()), part);
  EXPECT_EQ(Slice(now, 0, 0x10000), Slice(old, 0, 0x10000));
  uint16_t largestRead = 0;
  for (const auto& t : Log().With(0x82)) largestRead = std::max(largestRead, t.setup.wLength);
  EXPECT_EQ(largestRead, multi ? 4096 : 64);

  sdk_.UninitializeSDK();
  PowerCycle(*board);
  EXPECT_EQ(board->core().runningBlock(), 2);
  EXPECT_EQ(VersionOf(Detect(), 2), 0x0106u);
}

INSTANTIATE_TEST_SUITE_P(MultiInOut, BillboardTransfers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// The code-sign billboard: what the PD holds and what the image brings decide the hand-over.
struct CodesignCase {
  const char* name;
  bool keyed;     // the PD holds the vendor's key
  bool stranger;  // the image's tail is signed by another key
  bool tail;      // the image has a code-sign block
  bool badSignature;
  bool changedByte;  // a firmware byte changed after signing (its sum made right again)
  uint32_t code;     // 0: success
};

class Codesign : public MachineExports, public ::testing::WithParamInterface<CodesignCase> {
 protected:
  Bytes Signed(const sim::hub::RsaSigner& signer, bool tail) {
    sim::pd::ImageRecipe recipe;
    recipe.parts = {NewPart(2, 0x38)};
    if (tail) recipe.tail = sim::pd::Tail::kRsa896;
    return sim::pd::BuildImage(recipe, &signer).file;
  }
};

TEST_P(Codesign, HandOver) {
  const CodesignCase& c = GetParam();
  Boot("zq8373-billboard-codesign.json", "PdRecovery=1\n", kBillboard);
  sim::Zq8373Billboard* board = sim::FindZq8373Billboard("pd");
  ASSERT_NE(board, nullptr);
  sim::hub::RsaSigner vendor, stranger;
  if (c.keyed) board->core().flash().Load(sim::Zq8373Pd::kKeyAddress, vendor.TextKey());
  ASSERT_EQ(VersionOf(Detect(), 2), 0x0104u);
  Bytes file = Signed(c.stranger ? stranger : vendor, c.tail);
  const size_t partSize = 0x10000;
  if (c.badSignature) file[partSize + 600] ^= 0x5A;
  if (c.changedByte) {
    file[0x1234] ^= 0x01;
    uint16_t sum = 0;
    for (size_t i = 0; i + 2 < partSize; ++i) sum = static_cast<uint16_t>(sum + file[i]);
    file[partSize - 2] = static_cast<uint8_t>(sum >> 8);
    file[partSize - 1] = static_cast<uint8_t>(sum);
  }
  WriteImage(file);
  const uint32_t rc = sdk_.UpdateFw(&hubs_[0], Firmware(2), kImage);
  if (c.code == 0) {
    EXPECT_EQ(rc, 0u);
  } else {
    EXPECT_EQ(rc, 2u);
    ExpectFailedWith(c.code);
  }
  sdk_.UninitializeSDK();
  PowerCycle(*board);
  // Bank 0 still holds the factory's 0x0104: a refused bank 1 never runs.
  EXPECT_EQ(board->core().runningBlock(), c.code == 0 ? 2 : 1);
  if (c.code == 0) return;

  // After a failure the PD takes the next update.
  EXPECT_EQ(VersionOf(Detect(), 2), 0x0104u);
  WriteImage(Signed(vendor, true));
  ASSERT_EQ(sdk_.UpdateFw(&hubs_[0], Firmware(2), kImage), 0u);
  sdk_.UninitializeSDK();
  PowerCycle(*board);
  EXPECT_EQ(board->core().runningVersion(), 0x0106);
  EXPECT_EQ(VersionOf(Detect(), 2), 0x0106u);
}

INSTANTIATE_TEST_SUITE_P(Table, Codesign,
                         ::testing::Values(CodesignCase{"BlankKeyPasses", false, false, true, false, false, 0},
                                           CodesignCase{"MatchingKey", true, false, true, false, false, 0},
                                           CodesignCase{"OtherKey", true, true, true, false, false, 0xE0002507},
                                           CodesignCase{"AnswerNotOne", true, false, true, true, false, 0xE0002506},
                                           CodesignCase{"NoKeyRegion", true, false, false, false, false, 0xE0002507},
                                           CodesignCase{"ChangedByte", true, false, true, false, true, 0xE0002506}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pdtest

namespace pdtest {
namespace {

// Faults injected under an update of bank 0: the controller's code reaches the log, UpdateFw
// gives 2, and nothing is reported done.
enum class Fault { kTransfer, kNeverAlert, kStuckWip, kNoErase };

struct FaultCase {
  const char* name;
  bool hub;
  Fault fault;
  uint32_t code;
};

class Faults : public MachineExports, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, FailTheUpdateWithTheControllersCode) {
  const FaultCase& c = GetParam();
  if (c.hub) {
    Boot("dock-zq8373-chain.json", "");
  } else {
    Boot("zq8373-billboard.json", "", kBillboard);
  }
  std::shared_ptr<sim::Zq8373Pd> pd =
      c.hub ? sim::Zq8373Chain(*sim::FindHubVendor("dock")).at(0) : sim::FindZq8373Billboard("pd")->sharedCore();
  const auto entries = Detect();
  ASSERT_TRUE(VersionOf(entries, c.hub ? 3 : 2));
  WritePart(NewPart(c.hub ? 3 : 2, c.hub ? 0x60 : 0x38));
  const Bytes before = pd->Flash();
  switch (c.fault) {
    case Fault::kTransfer: {
      // A program chunk of the first erase units.
      sim::usb::Fault fault;
      fault.bRequest = c.hub ? 0xA8 : 0x83;
      fault.nth = c.hub ? 400 : 100;
      sim::usb::Tree::Get().InjectFault(fault);
      break;
    }
    case Fault::kNeverAlert:
      pd->SetNeverAlert(true);
      break;
    case Fault::kStuckWip:
      pd->flash().StickBusyAfter(1);  // the status write of the set-up ends, the first erase never does
      break;
    case Fault::kNoErase:
      pd->flash().FailErase(0x1000);
      break;
  }
  EXPECT_EQ(sdk_.UpdateFw(&hubs_[0], Firmware(c.hub ? 3 : 2), kImage), 2u);
  ExpectFailedWith(c.code);
  const Bytes after = pd->Flash();
  EXPECT_EQ(Slice(after, kBank, 0x10000), Slice(before, kBank, 0x10000)) << "bank 1 is not touched";
  if (c.fault == Fault::kNoErase) {
    const std::string log = LogText();
    size_t retries = 0;
    for (size_t at = log.find("Isp retry count = "); at != std::string::npos;
         at = log.find("Isp retry count = ", at + 1))
      ++retries;
    EXPECT_EQ(retries, 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Faults,
                         ::testing::Values(FaultCase{"BillboardTransfer", false, Fault::kTransfer, 0xE0002004},
                                           FaultCase{"HubTransfer", true, Fault::kTransfer, 0xE0002004},
                                           FaultCase{"HubAlertNeverRaised", true, Fault::kNeverAlert, 0xE000200E},
                                           FaultCase{"BillboardStuckWip", false, Fault::kStuckWip, 0xE0000012},
                                           FaultCase{"HubStuckWip", true, Fault::kStuckWip, 0xE0000012},
                                           FaultCase{"BillboardEraseThatDoesNotErase", false, Fault::kNoErase,
                                                     0xE000200A},
                                           FaultCase{"HubEraseThatDoesNotErase", true, Fault::kNoErase, 0xE000200A}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pdtest

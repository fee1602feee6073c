// The example machines with ZQ8373 PDs through the exported functions of the loaded module:
// the version a host lists, an update of one PD that lands in the chosen bank and nowhere else,
// the new version after a power cycle, the code-sign hand-over of a billboard, and injected
// faults that fail the update with the controller's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "sim/hub_sign.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "sim/zq8372_pd.h"
#include "sim/zq8373_image.h"
#include "sim/zq8373_pd.h"
#include "test_support.h"

namespace pdtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const zq_wchar_t* kImage = u"fw\\pd.bin";
constexpr uint32_t kBank = 0x10000;
constexpr char kBillboard[] = "[DevOption]\nInstTarget=Billboard\nFwTarget=ipd\nEventCompressPeriodMs=0\n";

uint64_t Firmware(uint32_t kind, uint32_t index = 0) { return kind | uint64_t{index} << 32; }

Bytes Slice(const Bytes& bytes, size_t at, size_t n) { return {bytes.begin() + at, bytes.begin() + at + n}; }

sim::pd::Part NewPart(uint32_t kind, uint8_t slave, uint16_t version = 0x0106, uint8_t seed = 9) {
  sim::pd::Part part;
  part.kind = kind;
  part.slave = slave;
  part.version = version;
  part.seed = seed;
  return part;
}

class MachineExports : public ::testing::Test {
 protected:
  // The example machine `file`, with our settings ([ZQHub] lines, then other sections) beside
  // the library, and the library loaded.
  void Boot(const char* file, const std::string& zqhub, const std::string& sections = "") {
    sim::Machine::LoadFile(testsupport::BinDir() / file);
    testsupport::PlaceModulesIn(dir_.path());
    dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n" + zqhub + "[Log]\nEnableLog=1\nDebugLevel=0x80050001\n" + sections);
    dir_.Write("ZqFlash_v1.fl", sim::pd::FlashTableText(sim::pd::FlashParts()));
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
  }
  void TearDown() override {
    if (module_) sdk_.UninitializeSDK();
  }
  // InitializeSDK, the one device and its versions.
  std::vector<FwVersionEntry> Detect() {
    sdk_.InitializeSDK();
    uint64_t count = 0;
    EXPECT_EQ(sdk_.DetectUsbHub(&count), 0u);
    EXPECT_EQ(count, 1u);
    hubs_.assign(1, UsbHubRecord{});
    EXPECT_EQ(sdk_.GetUsbHubList(hubs_.data(), 1), 0u);
    uint64_t items = 0;
    EXPECT_EQ(sdk_.QueryUsbHubFwCount(&hubs_[0], &items), 0u);
    std::vector<FwVersionEntry> entries(items);
    if (items) EXPECT_EQ(sdk_.GetUsbHubFwVersion(&hubs_[0], entries.data(), items), 0u);
    return entries;
  }
  static std::optional<uint32_t> VersionOf(const std::vector<FwVersionEntry>& entries, uint32_t kind,
                                           uint32_t index = 0) {
    for (const FwVersionEntry& e : entries)
      if (e.kind == kind && e.index == index) return e.version;
    return std::nullopt;
  }
  void WriteImage(const Bytes& file) {
    Bytes padded = file;
    padded.resize(std::max<size_t>(padded.size(), 0x1000), 0xFF);
    dir_.Write("fw/pd.bin", std::string(padded.begin(), padded.end()));
  }
  Bytes WritePart(const sim::pd::Part& part) {
    sim::pd::ImageRecipe recipe;
    recipe.parts = {part};
    WriteImage(sim::pd::BuildImage(recipe).file);
    return sim::pd::PartBytes(part);
  }
  // The library's log, whole (after UninitializeSDK has flushed it).
  std::string LogText() const {
    std::string text;
    if (!fs::exists(dir_ / "Log")) return text;
    for (const auto& entry : fs::directory_iterator(dir_ / "Log"))
      text += dir_.Read("Log/" + entry.path().filename().string());
    return text;
  }
  // The update failed with `code`, and nothing reported it done.
  void ExpectFailedWith(uint32_t code) {
    sdk_.UninitializeSDK();
    const std::string log = LogText();
    char expected[64];
    std::snprintf(expected, sizeof(expected), "Update firmware failed! (%#x)", code);
    EXPECT_NE(log.find(expected), std::string::npos) << expected;
    EXPECT_EQ(log.find("Update firmware success."), std::string::npos);
    EXPECT_EQ(log.find("Update done."), std::string::npos);
  }
  // The billboard boots again and comes back on the bus showing what it runs.
  static void PowerCycle(sim::Zq8373Billboard& board) {
    board.PowerCycle();
    sim::Machine::Get().clock().Advance(board.config().resetAbsentMs + 100);
  }
  static sim::usb::RequestLog& Log() { return sim::usb::Tree::Get().log(); }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  std::vector<UsbHubRecord> hubs_;
};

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
  std::shared_ptr<sim::Zq8373Pd> pd = c.hub ? sim::Zq8373Chain(*sim::FindHubVendor("dock")).at(0)
                                            : sim::FindZq8373Billboard("pd")->sharedCore();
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

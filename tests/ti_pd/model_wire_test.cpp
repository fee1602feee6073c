// The controller against the PD model behind the hub, read back from the PD's own log of the
// 4CCs it took and from its flash: the boot-flag table, a region of 0x3001 bytes, a whole
// image, a PD that never leaves "BOOT", busy answers, a refused GAID, both command interfaces
// and the three dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error_codes.h"
#include "sim/hub_vendor.h"
#include "sim/ti_pd.h"
#include "sim/ti_pd_image.h"
#include "ti_pd_fixture.h"

namespace tipdtest {
namespace {

using namespace zqi;

// Calls the controller directly and judges it by what the PD model recorded and what its flash
// holds afterwards. Start has to run before the other helpers, which use the pointers it sets.
class ModelWire : public ::testing::Test {
 protected:
  // The settings are appended after the [ZQHub] keys, so they must open with a section header of
  // their own, as "[PD]\nCmdPort=1\n" does. The controller is made after the file is written
  // because settings load once a process.
  void Start(const std::string& settings = "", sim::TiPdConfig config = {}) {
    sim::usb::ZqHubChip& chip =
        FreshDock(dir_, "[Log]\nDebugLevel=0x80000000\n[ZQHub]\nRetryVendorCommandTimes=0\n" + settings);
    pd_ = sim::AttachTiPd(sim::AttachHubVendor(chip), config);
    pd_->LoadFlash(0, sim::tipd::MakeFlash({}));
    device_ = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(chip.usb2()));
    ctrl_ = std::make_unique<TiPdCtrl>();
    // Drops whatever the setup caused, so that Commands() holds just what the test itself sends.
    pd_->ClearCommands();
  }
  // Wraps the bytes as one TI region covering the whole image. Nothing is checked here, so
  // malformed bytes reach the controller as they are.
  ResultCode Isp(const Bytes& bytes) {
    auto image = std::make_shared<FwImage>();
    image->data = bytes;
    image->size = bytes.size();
    image->regions.push_back({0, bytes.size(), {FW_KIND_EPD, FW_VENDOR_TI, 0, kFwVersionUnknown}});
    DevicePtr device = device_;
    return ctrl_->Isp(device, image, 0);
  }
  std::vector<std::string> Letters() const {
    std::vector<std::string> out;
    for (const auto& c : pd_->Commands()) out.push_back(c.letters);
    return out;
  }
  // Copies the commands with these letters in the order the PD took them, so positions in the
  // result can be compared.
  std::vector<sim::TiPdCommand> Of(const std::string& letters) const {
    std::vector<sim::TiPdCommand> out;
    for (const auto& c : pd_->Commands())
      if (c.letters == letters) out.push_back(c);
    return out;
  }

  // Declared first and so destroyed last: the controller, device and PD are gone before the folder
  // that holds their settings.
  testsupport::TempDir dir_;
  std::shared_ptr<sim::TiPd> pd_;
  std::shared_ptr<IspDeviceInfo> device_;
  std::unique_ptr<TiPdCtrl> ctrl_;
};

struct FlagsCase {
  uint8_t flags;
  ResultCode code;
  std::vector<uint8_t> order;
};

class ModelBootFlags : public ModelWire, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(ModelBootFlags, OrderOrRefusal) {
  sim::TiPdConfig config;
  config.bootFlags = {GetParam().flags};
  Start("", config);
  EXPECT_EQ(Isp(sim::tipd::MakeRegion({})), GetParam().code);
  std::vector<uint8_t> order;
  for (const auto& c : Of("FLrr")) order.push_back(c.parameters.at(0));
  EXPECT_EQ(order, GetParam().order);
  // An empty order marks a refusal, which must also leave the flash without a single erase.
  if (GetParam().order.empty()) {
    EXPECT_TRUE(Of("FLem").empty());
  }
}

// The five rows agree with the BootFlagOrder rows of the same flags in image_test.cpp, so a change
// to the order rule has to be made in both tables.
INSTANTIATE_TEST_SUITE_P(Flags, ModelBootFlags,
                         ::testing::Values(FlagsCase{0x01, ISP_ERR_VERIFY_FLASH, {}},
                                           FlagsCase{0x30, ISP_MSG_FORCE_WAIT_RESET, {0, 1}},
                                           FlagsCase{0xB0, ISP_ERR_CHECK_FLASH_BLOCK, {}},
                                           FlagsCase{0xB8, ISP_MSG_FORCE_WAIT_RESET, {1, 0}},
                                           FlagsCase{0x00, ISP_MSG_FORCE_WAIT_RESET, {1, 0}}));

// One byte more than three 4096-byte blocks and 192 chunks of 64 bytes, so that rounding down
// anywhere would lose the last byte.
TEST_F(ModelWire, PatchOf0x2F00And0x101Writes0x3001BytesToEachRegion) {
  Start();
  sim::tipd::RegionRecipe recipe;
  recipe.patchOffset = 0x2F00;
  recipe.patchLength = 0x101;
  const Bytes region = sim::tipd::MakeRegion(recipe);
  ASSERT_EQ(region.size(), 0x3001u);
  ASSERT_EQ(Isp(region), ISP_MSG_FORCE_WAIT_RESET);
  const Bytes flash = pd_->Flash();
  for (unsigned r : {0u, 1u}) {
    EXPECT_TRUE(Slice(flash, pd_->RegionPointer(r), 0x3001) == region) << r;
    // The last chunk carries one byte of the region; the other 63 of its 64 must read as erased
    // flash.
    EXPECT_TRUE(Slice(flash, pd_->RegionPointer(r) + 0x3001, 63) == Bytes(63, 0xFF)) << r;
  }
  const auto erases = Of("FLem");
  ASSERT_EQ(erases.size(), 2u);
  // Parameter 4 of FLem is the block count: 0x3001 bytes need four blocks, not three.
  for (const auto& e : erases) EXPECT_EQ(e.parameters.at(4), 4);
  // 0x3001 / 64 is 192 full chunks and one of a single byte, 193 for each of the two regions.
  EXPECT_EQ(Of("FLwd").size(), 2u * 193);
  EXPECT_EQ(Letters().back(), "GAID");
  EXPECT_EQ(pd_->restarts(), 1);
}

TEST_F(ModelWire, WholeImageErasesFromZeroThenVerifiesBothRegions) {
  Start();
  sim::tipd::FlashRecipe recipe;
  recipe.region0.version = 0x00030000;
  const Bytes whole = sim::tipd::MakeWholeImage(recipe);
  ASSERT_EQ(Isp(whole), ISP_MSG_FORCE_WAIT_RESET);
  EXPECT_TRUE(Slice(pd_->Flash(), 0, whole.size()) == whole);
  const auto erases = Of("FLem");
  ASSERT_FALSE(erases.empty());
  EXPECT_EQ(Le32(erases.front().parameters, 0), 0u);
  uint64_t blocks = 0;
  // Adds up the block counts, because the number of FLem commands the erase is split into is left
  // open.
  for (const auto& e : erases) blocks += e.parameters.at(4);
  // Rounds up to whole blocks: 8193 bytes would give 3.
  EXPECT_EQ(blocks, (whole.size() + 4095) / 4096);
  const auto verifies = Of("FLvy");
  ASSERT_EQ(verifies.size(), 2u);
  EXPECT_EQ(Le32(verifies[0].parameters, 0), sim::tipd::kRegion0Address);
  EXPECT_EQ(Le32(verifies[1].parameters, 0), sim::tipd::kRegion1Address);
  // FLrr asks the PD where a region lies. A whole image is written from address 0, so no such
  // question is expected.
  EXPECT_TRUE(Of("FLrr").empty());
}

TEST_F(ModelWire, ModeNeverAppGivesUpAfterFiftyReadsAndFiveSeconds) {
  sim::TiPdConfig config;
  config.stayInBoot = true;
  Start("", config);
  // Forgets the transfers made while the dock was set up, so that the count below covers the
  // update alone.
  sim::usb::Tree::Get().log().Clear();
  const uint64_t start = sim::Machine::Get().clock().NowMs();
  EXPECT_EQ(Isp(sim::tipd::MakeRegion({})), ISP_ERR_SIGNATURE_CHECKSUM);
  size_t reads = 0;
  for (const auto& t : sim::usb::Tree::Get().log().transfers) {
    if (t.setup.bRequest != 0xAD) continue;
    // A high byte of zero means a plain register access, here to register 3, which holds the mode
    // text.
    EXPECT_EQ(t.setup.wValue, 0x03);
    ++reads;
  }
  EXPECT_EQ(reads, 50u);
  // Fifty reads in at least 5000 ms means about 100 ms for each, measured on the simulated clock.
  // It is a lower bound, so extra waiting does not fail the test.
  EXPECT_GE(sim::Machine::Get().clock().NowMs() - start, 5000u);
  EXPECT_TRUE(pd_->Commands().empty());
}

TEST_F(ModelWire, BusyChunksAreTakenWhenThePdIsReady) {
  Start();
  pd_->InjectAnswer("FLwd", 0xFF, 5, 3);
  const Bytes region = sim::tipd::MakeRegion({});
  ASSERT_EQ(Isp(region), ISP_MSG_FORCE_WAIT_RESET);
  // Proves that the busy answers were really met; without it the test could pass on an update that
  // saw none.
  EXPECT_EQ(pd_->busyAnswers(), 5u);
  // FLwd carries data but no address, so a chunk dropped or written twice around a busy answer
  // would shift what follows and show up here.
  EXPECT_TRUE(Slice(pd_->Flash(), pd_->RegionPointer(0), region.size()) == region);
  EXPECT_TRUE(Slice(pd_->Flash(), pd_->RegionPointer(1), region.size()) == region);
}

// GAID is the last command of an update, so its refusal must replace the success code that the
// finished writes would otherwise give.
TEST_F(ModelWire, ARefusedGaidIsTheUpdatesResult) {
  Start();
  pd_->RejectCommand("GAID");
  const ResultCode code = Isp(sim::tipd::MakeRegion({}));
  EXPECT_TRUE(IsFailure(code)) << std::hex << code;
  EXPECT_NE(code, ISP_MSG_FORCE_WAIT_RESET);
  EXPECT_EQ(pd_->restarts(), 0);
}

struct PortCase {
  const char* settings;
  unsigned interface;
};

class ModelCommandPort : public ModelWire, public ::testing::WithParamInterface<PortCase> {};

TEST_P(ModelCommandPort, ChoosesTheInterface) {
  Start(GetParam().settings);
  // Reset sends a single 4CC, which makes it the shortest way to see which interface the setting
  // picked.
  ASSERT_EQ(ctrl_->Reset(device_, {}), ZQ_NO_ERR);
  ASSERT_EQ(pd_->Commands().size(), 1u);
  EXPECT_EQ(pd_->Commands()[0].letters, "GAID");
  EXPECT_EQ(pd_->Commands()[0].interface, GetParam().interface);
  EXPECT_EQ(pd_->restarts(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ports, ModelCommandPort,
                         ::testing::Values(PortCase{"[PD]\nCmdPort=1\n", 1}, PortCase{"[PD]\nCmdPort=2\n", 2}));

TEST_F(ModelWire, DumpsEqualTheFlash) {
  Start();
  const Bytes flash = pd_->Flash();
  const uint32_t a0 = pd_->RegionPointer(0), a1 = pd_->RegionPointer(1);
  // Both lengths rest on the default recipe that Start loads; a change to its patch offset or
  // length has to be followed here.
  const size_t l0 = 0x3000, l1 = 0x3000;  // the factory regions' patch end
  struct Row {
    uint32_t selector;
    Bytes expected;
  };
  // Selectors 1 and 2 dump regions 0 and 1. Selector 0 dumps from address 0 to the end of region
  // 1, not the whole chip, which relies on region 1 lying behind region 0.
  const Row rows[] = {{1, Slice(flash, a0, l0)}, {2, Slice(flash, a1, l1)}, {0, Slice(flash, 0, a1 + l1)}};
  for (const Row& row : rows) {
    std::shared_ptr<FwImage> image;
    ASSERT_EQ(ctrl_->DumpFlash(device_, image, row.selector), ZQ_NO_ERR) << row.selector;
    EXPECT_EQ(image->size, row.expected.size()) << row.selector;
    EXPECT_TRUE(image->data == row.expected) << row.selector;
  }
}

}  // namespace
}  // namespace tipdtest

// The factory's table: which row serves a key, when a held controller is reused or replaced,
// and what happens without a row.
#include <gtest/gtest.h>

#include <memory>

#include "device_fixtures.h"
#include "engine/isp_ctrl_manager.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace {

using namespace zqi;

// Controller classes of the test table; each counts what was made of it.
template <int N>
class Ctrl : public IspCtrl {
 public:
  Ctrl() { ++made; }
  static inline int made = 0;
};
using HubCtrl = Ctrl<0>;
using PdCtrl = Ctrl<1>;
using Pd8373Ctrl = Ctrl<2>;
using MStarCtrl = Ctrl<3>;
using NovatekCtrl = Ctrl<4>;

std::vector<CtrlRow> Rows() {
  return {
      MakeCtrlRow<HubCtrl>(FW_VENDOR_ZQ, FW_KIND_HUB, 0),
      MakeCtrlRow<HubCtrl>(FW_VENDOR_ZQ, FW_KIND_DEV, 0, ctrl_rule::DeviceGiven()),
      MakeCtrlRow<HubCtrl>(FW_VENDOR_ZQ, FW_KIND_PD, 0, ctrl_rule::ReachedAsHub()),
      MakeCtrlRow<PdCtrl>(FW_VENDOR_ZQ, FW_KIND_PD, 2, ctrl_rule::BillboardChip(CHIP_ZQ8372)),
      MakeCtrlRow<Pd8373Ctrl>(FW_VENDOR_ZQ, FW_KIND_PD, 2, ctrl_rule::BillboardChip(CHIP_ZQ8373)),
      MakeCtrlRow<PdCtrl>(FW_VENDOR_ZQ, FW_KIND_EPD, 3, ctrl_rule::PdEntryChip(CHIP_ZQ8372)),
      MakeCtrlRow<Pd8373Ctrl>(FW_VENDOR_ZQ, FW_KIND_EPD, 3, ctrl_rule::PdEntryChip(CHIP_ZQ8373)),
      MakeCtrlRow<MStarCtrl>(FW_VENDOR_MSTAR, FW_KIND_SCALER, 6),
      MakeCtrlRow<NovatekCtrl>(FW_VENDOR_NOVATEK, FW_KIND_SCALER, 6),
  };
}

template <class T>
bool Is(const std::shared_ptr<IspCtrl>& ctrl) {
  return ctrl && typeid(*ctrl) == typeid(T);
}

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n");
    devicetest::PlaceModulesIn(dir_.path());
  }
  testsupport::TempDir dir_;
  IspCtrlManager factory_{Rows()};
};

TEST_F(FactoryTest, ReusesAControllerWhileItsClassFitsAndReplacesItOtherwise) {
  std::shared_ptr<IspCtrl> first, second;
  ASSERT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_HUB, FW_VENDOR_ZQ, 0}, first), ZQ_NO_ERR);
  // Kind 1 needs a device; the hub controller then serves it from slot 0.
  EXPECT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_DEV, FW_VENDOR_ZQ, 0}, second), ISP_ERR_NOT_SUPPORT);
  EXPECT_TRUE(Is<HubCtrl>(first));

  std::shared_ptr<IspCtrl> novatek, mstar, again;
  ASSERT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_SCALER, FW_VENDOR_NOVATEK, 0}, novatek), ZQ_NO_ERR);
  ASSERT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_SCALER, FW_VENDOR_MSTAR, 0}, mstar), ZQ_NO_ERR);
  EXPECT_TRUE(Is<NovatekCtrl>(novatek));
  EXPECT_TRUE(Is<MStarCtrl>(mstar));
  EXPECT_EQ(factory_.slot(6), mstar);
  ASSERT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_SCALER, FW_VENDOR_NOVATEK, 0}, again), ZQ_NO_ERR);
  EXPECT_TRUE(Is<NovatekCtrl>(again));
  EXPECT_NE(again, novatek);
  EXPECT_EQ(NovatekCtrl::made, 2);
  std::shared_ptr<IspCtrl> same;
  ASSERT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_SCALER, FW_VENDOR_NOVATEK, 0}, same), ZQ_NO_ERR);
  EXPECT_EQ(same, again);
}

TEST_F(FactoryTest, AVendorAndKindWithoutARowGetNothingAndLeaveTheSlotAlone) {
  std::shared_ptr<IspCtrl> mstar;
  ASSERT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_SCALER, FW_VENDOR_MSTAR, 0}, mstar), ZQ_NO_ERR);
  // PD vendors announced by hub strings, and TI, which serves no scaler: never the scaler's
  // controller, whose protocol is another chip's.
  for (uint8_t vendor : {FW_VENDOR_TI, FW_VENDOR_RICHTEK, FW_VENDOR_STM, FW_VENDOR_ROHM, FW_VENDOR_EEVERTECH,
                         static_cast<FwVendor>(13)}) {
    std::shared_ptr<IspCtrl> out;
    EXPECT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_SCALER, vendor, 0}, out), ISP_ERR_NOT_SUPPORT) << int(vendor);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(factory_.slot(6), mstar);
  std::shared_ptr<IspCtrl> out;
  EXPECT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_ANY, FW_VENDOR_ZQ, 0}, out), ISP_ERR_NOT_SUPPORT);
  EXPECT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_MCU, FW_VENDOR_ZQ, 0}, out), ISP_ERR_NOT_SUPPORT);
}

TEST_F(FactoryTest, ChoosesByTheDeviceForTheHubMakersPdChips) {
  sim::usb::HostController& hc = devicetest::FreshMachine();
  sim::usb::Tree& tree = sim::usb::Tree::Get();
  sim::usb::ZqHubOptions hubOptions;
  hubOptions.pid3 = 0;
  sim::usb::ZqHubChip& hubChip = sim::usb::AddZqHub(tree, {&hc.rootHub(), 1}, hubOptions);
  sim::usb::ZqPdChip& pdChip = sim::usb::AddZqPd(tree, {&hc.rootHub(), 2}, sim::usb::PdOptions{});
  auto hub = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(hubChip.usb2()));
  auto pd = std::make_shared<IspDeviceInfo>(devicetest::ReadPdRecord(pdChip.device()));
  ASSERT_EQ(pd->chip->chipId, CHIP_ZQ8373);
  const FwItem pdKey{FW_KIND_PD, FW_VENDOR_ZQ, 0};
  ASSERT_TRUE(pd->HasFwItem(pdKey));
  hub->fwLists[FW_KIND_PD].push_back(pdKey);
  hub->fwLists[FW_KIND_EPD] = {{FW_KIND_EPD, FW_VENDOR_ZQ, 0}, {FW_KIND_EPD, FW_VENDOR_ZQ, 1}};
  hub->pdList = {{CHIP_ZQ8373}, {CHIP_ZQ8372}};

  std::shared_ptr<IspCtrl> out;
  ASSERT_EQ(factory_.GetIspCtrl(pd, pdKey, out), ZQ_NO_ERR);
  EXPECT_TRUE(Is<Pd8373Ctrl>(out));
  EXPECT_EQ(factory_.slot(2), out);
  ASSERT_EQ(factory_.GetIspCtrl(hub, pdKey, out), ZQ_NO_ERR);
  EXPECT_TRUE(Is<HubCtrl>(out));
  EXPECT_EQ(factory_.slot(0), out);
  ASSERT_EQ(factory_.GetIspCtrl(hub, {FW_KIND_EPD, FW_VENDOR_ZQ, 0}, out), ZQ_NO_ERR);
  EXPECT_TRUE(Is<Pd8373Ctrl>(out));
  ASSERT_EQ(factory_.GetIspCtrl(hub, {FW_KIND_EPD, FW_VENDOR_ZQ, 1}, out), ZQ_NO_ERR);
  EXPECT_TRUE(Is<PdCtrl>(out));
  hub->pdList.resize(1);  // an index beyond the PD list matches no row
  EXPECT_EQ(factory_.GetIspCtrl(hub, {FW_KIND_EPD, FW_VENDOR_ZQ, 1}, out), ISP_ERR_NOT_SUPPORT);
  const auto hubCtrl = factory_.slot(0);
  ASSERT_EQ(factory_.GetIspCtrl(hub, {FW_KIND_DEV, FW_VENDOR_ZQ, 0}, out), ZQ_NO_ERR);
  EXPECT_EQ(out, hubCtrl);  // the hub controller serves the hub's kinds from one slot
  EXPECT_EQ(factory_.GetIspCtrl(pd, {FW_KIND_DEV, FW_VENDOR_ZQ, 0}, out), ZQ_ERR_INVALID_PARAM);

  // A key the device does not list is refused before anything is made.
  const int before = MStarCtrl::made;
  EXPECT_EQ(factory_.GetIspCtrl(hub, {FW_KIND_SCALER, FW_VENDOR_MSTAR, 0}, out), ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(MStarCtrl::made, before);
}

TEST_F(FactoryTest, EveryControllerCarriesTheRecordLastHandedDown) {
  std::shared_ptr<IspCtrl> early, late;
  ASSERT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_HUB, FW_VENDOR_ZQ, 0}, early), ZQ_NO_ERR);
  EXPECT_FALSE(early->reporting());
  int context = 0;
  CallbackInfo info{&context, [](void*, int32_t, void*) {}};
  factory_.SetCallback(&info);
  EXPECT_EQ(factory_.callback(), &info);
  EXPECT_TRUE(early->reporting());
  ASSERT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_SCALER, FW_VENDOR_MSTAR, 0}, late), ZQ_NO_ERR);
  EXPECT_TRUE(late->reporting());
  factory_.SetCallback(nullptr);
  EXPECT_FALSE(early->reporting());
  EXPECT_FALSE(late->reporting());
}

TEST_F(FactoryTest, APlacedControllerServesItsKindAndNoRowReplacesIt) {
  auto placed = std::make_shared<IspCtrl>();
  factory_.PlaceForTest(FW_KIND_HUB, placed);
  std::shared_ptr<IspCtrl> out;
  ASSERT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_HUB, FW_VENDOR_ZQ, 0}, out), ZQ_NO_ERR);
  EXPECT_EQ(out, placed);
  ASSERT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_HUB, FW_VENDOR_PARADE, 0}, out), ZQ_NO_ERR);
  EXPECT_EQ(out, placed);
  EXPECT_EQ(HubCtrl::made, 0);
  factory_.ClearPlacedForTest();
  ASSERT_EQ(factory_.GetIspCtrl(nullptr, {FW_KIND_HUB, FW_VENDOR_ZQ, 0}, out), ZQ_NO_ERR);
  EXPECT_TRUE(Is<HubCtrl>(out));
}

}  // namespace

// The script controller as the factory keeps it, and the operations it does not offer.
#include <gtest/gtest.h>

#include <fstream>

#include "device_fixtures.h"
#include "engine/isp_ctrl_manager.h"
#include "mcu/script/mcu_script_isp_ctrl.h"
#include "mcu_script_fixture.h"

namespace mcutest {
namespace {

using namespace zqi;

class OtherMcu : public IspCtrl {};

class ScriptCtrl : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("ZQHub.ini", "[3rdPartyModule]\nMCU=script.ini\n");
    devicetest::PlaceModulesIn(dir_.path());
    devicetest::FreshMachine();
  }
  void Script(int steps) {
    std::ofstream out(dir_ / "script.ini");
    out << "[ENTER_ISP]\n";
    for (int n = 1; n <= steps; ++n) out << "step_" << n << "_type=setup\nstep_" << n << "_cmd=40 C6 3906 0 100\n";
  }

  testsupport::TempDir dir_;
};

TEST_F(ScriptCtrl, TheFactoryMakesItForScriptItemsAndRemakesItAfterAnotherMcuClass) {
  // Another MCU class in slot 7, ahead of the built-in row of its vendor.
  std::vector<CtrlRow> rows = BuiltInCtrlRows();
  rows.insert(rows.begin(), MakeCtrlRow<OtherMcu>(FW_VENDOR_TI, FW_KIND_MCU, 7));
  IspCtrlManager factory(std::move(rows));
  const FwItem script{FW_KIND_MCU, FW_VENDOR_SCRIPT, 0, kFwVersionUnknown};
  const FwItem other{FW_KIND_MCU, FW_VENDOR_TI, 0, kFwVersionUnknown};

  Script(1);
  std::shared_ptr<IspCtrl> first, again, ti, remade;
  ASSERT_EQ(factory.GetIspCtrl(nullptr, script, first), ZQ_NO_ERR);
  auto* ctrl = dynamic_cast<McuScriptIspCtrl*>(first.get());
  ASSERT_NE(ctrl, nullptr);
  EXPECT_EQ(ctrl->steps(MCU_SCRIPT_ENTER_ISP).size(), 1u);
  EXPECT_EQ(ctrl->scriptPath(), dir_ / "script.ini");

  // The script is read once: a kept controller does not see a change.
  Script(2);
  ASSERT_EQ(factory.GetIspCtrl(nullptr, script, again), ZQ_NO_ERR);
  EXPECT_EQ(again, first);
  EXPECT_EQ(ctrl->steps(MCU_SCRIPT_ENTER_ISP).size(), 1u);

  ASSERT_EQ(factory.GetIspCtrl(nullptr, other, ti), ZQ_NO_ERR);
  EXPECT_NE(dynamic_cast<OtherMcu*>(ti.get()), nullptr);
  ASSERT_EQ(factory.GetIspCtrl(nullptr, script, remade), ZQ_NO_ERR);
  auto* fresh = dynamic_cast<McuScriptIspCtrl*>(remade.get());
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(remade, first);
  EXPECT_EQ(fresh->steps(MCU_SCRIPT_ENTER_ISP).size(), 2u);
  EXPECT_EQ(factory.slot(FW_KIND_MCU), remade);
}

TEST_F(ScriptCtrl, OnlyIspIsOffered) {
  Script(1);
  McuScriptIspCtrl ctrl;
  uint32_t version = 0x1234;
  const FwItem key{FW_KIND_MCU, FW_VENDOR_SCRIPT, 0, kFwVersionUnknown};
  EXPECT_EQ(ctrl.GetBinFwVersion(nullptr, key, dir_ / "any.bin", version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x1234u);
  FwItem item = key;
  std::shared_ptr<FwImage> image;
  EXPECT_EQ(ctrl.GetFwVersion(nullptr, item, version), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl.DumpFlash(nullptr, image, 0), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl.EraseFlash(nullptr, key, 0), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl.Reset(nullptr, key), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(version, 0x1234u);
}

}  // namespace
}  // namespace mcutest

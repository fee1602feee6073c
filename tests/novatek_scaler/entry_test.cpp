// The ISP entry against the scaler model: the order of its steps as the scaler took them, the
// flash-part search by the id the scaler reads, and the entry's refusals.
#include <gtest/gtest.h>

#include "foundation/error_codes.h"
#include "novatek_fixture.h"
#include "scaler/novatek/novatek_scaler_ctrl.h"

namespace novatektest {
namespace {

using namespace zqi;

constexpr const char* kUnlocks = "[Scaler]\nNovatekUnlock1=F0E1,F0E2,33\nNovatekUnlock2=D9E1,D9E2,C4\n";

sim::NovatekScalerConfig Strict() {
  sim::NovatekScalerConfig config;
  config.strict = true;
  config.unlock1 = {0xF0E1, 0xF0E2, 0x33};
  config.unlock2 = {0xD9E1, 0xD9E2, 0xC4};
  config.enforceUnlock1 = config.enforceUnlock2 = config.enforceLeon2Hold = true;
  return config;
}

class NovatekEntry : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Write("ZQHub.ini", kUnlocks); }
  ResultCode Enter(sim::NovatekScalerConfig config) {
    scaler_ = FreshDock(dir_.path(), std::move(config), &hub_);
    device_ = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(hub_->usb2()));
    ctrl_ = std::make_unique<NovaTekScalerCtrl>();
    EXPECT_EQ(ctrl_->BindDevice(device_), ZQ_NO_ERR);
    return ctrl_->__EnterIsp();
  }
  testsupport::TempDir dir_;
  sim::usb::ZqHubChip* hub_ = nullptr;
  std::shared_ptr<sim::NovatekScaler> scaler_;
  std::shared_ptr<IspDeviceInfo> device_;
  std::unique_ptr<NovaTekScalerCtrl> ctrl_;
};

TEST_F(NovatekEntry, StepsInOrderWithTheUnlocksOfTheSettings) {
  sim::NovatekScalerConfig config = Strict();
  config.variant = 0x93;
  config.flashMiB = 32;
  ASSERT_EQ(Enter(config), ZQ_NO_ERR);
  EXPECT_TRUE(scaler_->Errors().empty()) << scaler_->Errors().front();
  EXPECT_TRUE(scaler_->inIsp());
  EXPECT_TRUE(scaler_->unlocked1());
  EXPECT_TRUE(scaler_->unlocked2());
  EXPECT_EQ(scaler_->Register(0xF055), 0x03);
  EXPECT_EQ(scaler_->Register(0xF067), ctrl_->flashPart().sectorEraseOp);
  EXPECT_EQ(scaler_->pins(), std::optional<uint8_t>(0x00));
  EXPECT_EQ(uint32_t{ctrl_->flashPart().pages}, 0x10000u);  // a copy: the record is packed

  std::vector<uint16_t> order;
  for (const auto& w : scaler_->RegisterWrites()) {
    EXPECT_TRUE(w.taken) << std::hex << w.address;
    if (w.address < 0xA700 || w.address >= 0xA800) order.push_back(w.address);
  }
  const std::vector<uint16_t> descriptor = {0xF0C0, 0xF0C1, 0xF0C2, 0xF0C3, 0xF0C4, 0xF0C5, 0xF0C6};
  std::vector<uint16_t> expected = {0xF0E1, 0xF0E2, 0xF055, 0xF1DF, 0xF1A8, 0xF068, 0xF067, 0xF0E5, 0xF0E5, 0xF0E6,
                                    0xF04E, 0xD9E1, 0xD9E2, 0xD906, 0xD905, 0xD904, 0xD90B, 0xD90C, 0xF04C, 0xD929};
  expected.insert(expected.end(), descriptor.begin(), descriptor.end());  // the flash id
  expected.insert(expected.end(), {0xF067, 0xF134, 0xF11D, 0xF11C});
  EXPECT_EQ(order, expected);
  // Write protection: F134 and F11C with bit 6, F11D without.
  EXPECT_EQ(scaler_->Register(0xF134) & 0x40, 0x40);
  EXPECT_EQ(scaler_->Register(0xF11D) & 0x40, 0x00);
  EXPECT_EQ(scaler_->Register(0xF11C) & 0x40, 0x40);
  // Protection is off: the flash's block-protect bits are clear.
  EXPECT_EQ(scaler_->flash().ReadStatus(0x05, 0) & 0x3C, 0);
}

struct IdRow {
  const char* name;
  uint32_t jedecId;
  ResultCode code;
  const char* part;
  uint8_t pins;
};
void PrintTo(const IdRow& r, std::ostream* os) { *os << r.name; }

class NovatekFlashId : public NovatekEntry, public ::testing::WithParamInterface<IdRow> {};

TEST_P(NovatekFlashId, ThePartTheScalerReads) {
  const IdRow& row = GetParam();
  sim::NovatekScalerConfig config = Strict();
  config.jedecId = row.jedecId;
  EXPECT_EQ(Enter(config), row.code);
  if (row.code != ZQ_NO_ERR) return;
  EXPECT_STREQ(ctrl_->flashPart().name, row.part);
  EXPECT_EQ(scaler_->pins(), std::optional<uint8_t>(row.pins));
  EXPECT_EQ(scaler_->Register(0xF067), ctrl_->flashPart().sectorEraseOp);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NovatekFlashId,
    ::testing::Values(IdRow{"Winbond16MiB", 0xEF4018, ZQ_NO_ERR, "WINBOND W25Q128JV 16MB", 0x00},
                      IdRow{"Winbond16MiBPermuted", 0x40EF18, ZQ_NO_ERR, "WINBOND W25Q128JV 16MB", 0x00},
                      IdRow{"SstAnyCapacity", 0xBF497F, ZQ_NO_ERR, "SST SST25VF010A 128K", 0x02},
                      IdRow{"EmbeddedFirstRow", 0x55AA00, ZQ_NO_ERR, "Embeded/Unknown Flash ", 0x00},
                      IdRow{"EsmtPins", 0x8C2013, ZQ_NO_ERR, "ESMT F25L04PA 512K", 0x02},
                      IdRow{"NoRow", 0x123456, SCALER_ERR_GET_INFO, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NovatekEntry, AVariantAboveSevenIsRefused) {
  sim::NovatekScalerConfig config = Strict();
  config.variant = 0x28;
  EXPECT_EQ(Enter(config), SCALER_ERR_CHECK_OFFSET);
  EXPECT_EQ(scaler_->Register(0xF055), 0x00);
}

TEST_F(NovatekEntry, TheMcuIdIsAskedUpToTenTimes) {
  sim::NovatekScalerConfig late = Strict();
  late.mcuIdAfterTries = 4;
  EXPECT_EQ(Enter(late), ZQ_NO_ERR);
  EXPECT_EQ(scaler_->ispRequests(), 4);

  sim::NovatekScalerConfig never = Strict();
  never.mcuIdAfterTries = 0;
  EXPECT_EQ(Enter(never), ZQ_ERR_SCALER_UPDATE);
  EXPECT_EQ(scaler_->ispRequests(), 10);
  EXPECT_TRUE(scaler_->RegisterWrites().empty());
}

TEST_F(NovatekEntry, OtherUnlockValuesLeaveTheScalerLocked) {
  sim::NovatekScalerConfig config = Strict();
  config.unlock1 = {0xF0F5, 0xF0F6, 0x5A};
  EXPECT_NE(Enter(config), ZQ_NO_ERR);
  EXPECT_FALSE(scaler_->unlocked1());
}

}  // namespace
}  // namespace novatektest

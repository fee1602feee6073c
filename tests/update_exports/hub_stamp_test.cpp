// A hub image on its way through UpdateFw: stamped for the hub it is written to (container id,
// tool and date strings, end marker, sum) before the controller gets it, and refused unflashed
// when its stored sum is wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "exports_fixture.h"
#include "hub/hub_fw_parser.h"

namespace exporttest {
namespace {

using namespace zqi;

class HubStamp : public UpdateExports {
 protected:
  void SetUp() override {
    Boot();
    AddHub("dock", 1);
    hub_ = Place(FW_KIND_HUB);
    // The hub controller splits its file with the hub image parser.
    hub_->onLoad = [](FwImage& image) {
      std::shared_ptr<FwImage> parsed;
      ASSERT_EQ(HubFwParser::GetInstance()->ParseImage(image, FW_KIND_HUB, nullptr, parsed), ZQ_NO_ERR);
      image = *parsed;
    };
    hubs_ = Detect(1);
    testsupport::SetLocalTime(2026, 12, 26, 10, 0);
  }

  std::vector<uint8_t> FileBytes(const std::string& relative) const {
    std::ifstream file(dir_.path() / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  std::shared_ptr<enginetest::FakeCtrl> hub_;
};

TEST_F(HubStamp, TheControllerGetsTheImageStampedForItsHub) {
  const std::vector<uint8_t> file = WriteHubImage("fw/hub.bin");
  ASSERT_EQ(UpdateFw(&hubs_[0], Firmware(FW_KIND_HUB), u"fw\\hub.bin"), 0u);
  ASSERT_EQ(hub_->ispCalls.size(), 1u);
  const FwImage& flashed = *hub_->ispCalls[0].image;

  sim::hub::StampInputs in;
  in.deviceBasic = Strings().Build().basic;
  in.localTime = "202612261000";
  std::copy_n(flashed.data.begin() + 448, 16, in.containerId.begin());
  const auto expected = sim::hub::PredictStamped(sim::hub::BuildHubImage(DockImage()), in);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(std::vector<uint8_t>(flashed.data.begin(), flashed.data.begin() + flashed.size), *expected);
  EXPECT_NE(*expected, file);
  // The file itself is left as it was.
  EXPECT_EQ(FileBytes("fw/hub.bin"), file);
}

TEST_F(HubStamp, AnImageWithAWrongSumIsNeverFlashed) {
  WriteHubImage("fw/hub.bin", sim::hub::WithFault(DockImage(), sim::hub::Fault::kWrongSum));
  testing::internal::CaptureStdout();
  EXPECT_EQ(UpdateFw(&hubs_[0], Firmware(FW_KIND_HUB), u"fw\\hub.bin"), 2u);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(hub_->ispCalls.empty());
  EXPECT_NE(log.find("{LIB} AlterFwContent failed! (0xe0002006)"), std::string::npos) << log;
}

}  // namespace
}  // namespace exporttest

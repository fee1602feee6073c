// Whole ranges programmed through each front and read back, against the model's flash.
#include <algorithm>

#include "pd_fixture.h"

namespace pdtest {
namespace {

class PdRoundTrip : public PdFixture, public ::testing::WithParamInterface<std::tuple<Front, size_t>> {};

TEST_P(PdRoundTrip, ProgramsAndReadsBack) {
  const auto [front, size] = GetParam();
  Start("SupportmultiINOUT=1\n[PD]\nI2cWriteLength=0x40\n");
  Add(front, "w25q80dv");
  MakeProgramer();
  core_->flash().Load(0, std::vector<uint8_t>(size, 0x00));  // all programmed: the erase must happen
  auto data = Pattern(size, 7);
  std::fill_n(data.begin() + 0x2000, 0x1000, 0xFF);  // an erased stretch is not sent
  ASSERT_EQ(programer_->Erase(0, size), 0u);
  ASSERT_EQ(programer_->ProgramData(0, data.data(), size), 0u);
  const auto flash = core_->Flash();
  ASSERT_GE(flash.size(), size);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));
  std::vector<uint8_t> back(size, 0);
  ASSERT_EQ(programer_->ReadData(0, back.data(), size), 0u);
  EXPECT_EQ(back, data);
  EXPECT_EQ(programer_->TurnOff(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FrontsAndSizes, PdRoundTrip,
                         ::testing::Combine(::testing::Values(Front::kBillboard, Front::kHub),
                                            ::testing::Values(size_t{0x10000}, size_t{0x100000})),
                         [](const auto& info) {
                           return std::string(FrontName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) == 0x10000 ? "64KiB" : "1MiB");
                         });

}  // namespace
}  // namespace pdtest

// Hub firmware written through UpdateFw into the hub's own flash and run after ResetUsbHub: the
// flash read back against the stamped image, the bank chosen, the retries and what is kept of
// bytes the image does not write.
#include <gtest/gtest.h>

#include "hub_update_fixture.h"

namespace hubctrltest {
namespace {

TEST_F(HubUpdate, UpdateFwWritesTheStampedImageAndResetRunsIt) {
  Boot("", 0x0105);
  ASSERT_EQ(BcdDevice(hubs_[0]), 0x0105);
  const sim::hub::HubImage image = WriteImage("fw/hub.bin", 0x0106);
  ASSERT_EQ(UpdateFw(&hubs_[0], HubFw(), u"fw\\hub.bin"), 0u);
  const Bytes expected = Predicted(image, Bank(0));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Flash(Bank(0), expected.size()), expected);

  hubs_ = Detect(1);
  ASSERT_EQ(ResetAndDetect(), 0u);
  EXPECT_EQ(BcdDevice(hubs_[0]), 0x0106);
}

}  // namespace
}  // namespace hubctrltest

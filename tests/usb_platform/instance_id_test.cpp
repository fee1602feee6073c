// Nodes that share an instance id (a description may give two devices the same one): found
// in the order they were added, whatever comes and goes between.
#include "usb_fixture.h"

namespace usbtest {
namespace {

using InstanceIdTest = UsbTest;

TEST_F(InstanceIdTest, NodesSharingAnIdAreFoundInTheOrderTheyWereAdded) {
  const std::string id = "USB\\VID_1A2B&PID_0042\\SAME";
  std::vector<UsbDevice*> same;
  for (uint8_t port : {1, 3, 4}) {
    sim::usb::DeviceOptions options;
    options.instanceId = id;
    options.driver = sim::usb::Driver::WinUsb;
    same.push_back(&tree->Attach(Port{&hc->rootHub(), port}, options, nullptr));
  }
  auto found = [&](const std::string& asked) {
    std::vector<UsbDevice*> out;
    for (sim::usb::Node* n : tree->FindAllByInstanceId(asked)) out.push_back(static_cast<UsbDevice*>(n));
    return out;
  };
  EXPECT_EQ(found(id), same);
  EXPECT_EQ(found("usb\\vid_1a2b&pid_0042\\same"), same);
  EXPECT_EQ(tree->FindByInstanceId(id), same[0]);
  sim::usb::Node* room[2] = {};
  EXPECT_EQ(tree->FindAllByInstanceId(id, room, 2), 3u);
  EXPECT_EQ(room[0], same[0]);
  EXPECT_EQ(room[1], same[1]);

  // A re-enumeration takes a node out of the index and puts it back in its place.
  for (UsbDevice* device : {same[0], same[2], same[1]}) {
    tree->Reenumerate(device->chip());
    EXPECT_EQ(found(id), same);
  }
  // A device that stands alone under its id again is still found.
  EXPECT_EQ(found(zq->usb2().instanceId()), std::vector<UsbDevice*>{&zq->usb2()});
  EXPECT_TRUE(found("USB\\VID_0000&PID_0000\\NONE").empty());
  EXPECT_EQ(tree->FindAllByInstanceId("USB\\VID_0000&PID_0000\\NONE", room, 2), 0u);
}

}  // namespace
}  // namespace usbtest

// The configuration manager over the simulated tree: the walk up from a device, addresses,
// driver keys, ids and the size protocol of properties.
#include <cfgmgr32.h>

#include <cstring>

#include "usb_fixture.h"

namespace usbtest {
namespace {

using CfgMgrTest = UsbTest;

DEVINST Locate(const Node& node) {
  DEVINST devinst = 0;
  EXPECT_EQ(CM_Locate_DevNodeA(&devinst, const_cast<char*>(node.instanceId().c_str()), 0), CR_SUCCESS);
  return devinst;
}

DWORD Address(DEVINST devinst) {
  DWORD address = 0xFFFFFFFF, type = 0;
  ULONG size = sizeof address;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(devinst, CM_DRP_ADDRESS, &type, &address, &size, 0), CR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  return address;
}

TEST_F(CfgMgrTest, WalkUpGivesPortsThenRootHubZeroThenTheControllersDriverKey) {
  // The foreign hub sits on port 3 of the ZQ hub's USB 2 half, which sits on root port 2.
  DEVINST node = Locate(*foreignHub);
  EXPECT_EQ(Address(node), 3u);
  DEVINST parent = 0;
  ASSERT_EQ(CM_Get_Parent(&parent, node, 0), CR_SUCCESS);
  EXPECT_EQ(Address(parent), 2u);
  ASSERT_EQ(CM_Get_Parent(&parent, parent, 0), CR_SUCCESS);
  EXPECT_EQ(Address(parent), 0u);  // the root hub
  ASSERT_EQ(CM_Get_Parent(&parent, parent, 0), CR_SUCCESS);

  char key[128];
  ULONG size = 10, type = 0;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(parent, CM_DRP_DRIVER, &type, key, &size, 0), CR_BUFFER_SMALL);
  EXPECT_EQ(size, sizeof "{36fc9e60-c465-11cf-8056-444553540000}\\0000");
  size = sizeof key;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyA(parent, CM_DRP_DRIVER, &type, key, &size, 0), CR_SUCCESS);
  EXPECT_STREQ(key, "{36fc9e60-c465-11cf-8056-444553540000}\\0000");
  EXPECT_EQ(type, static_cast<ULONG>(REG_SZ));
  EXPECT_EQ(CM_Get_Parent(&parent, parent, 0), CR_NO_SUCH_DEVNODE);
}

TEST_F(CfgMgrTest, BothHalvesOfAHubAndTheSecondControllerAreNumberedAsWindowsDoes) {
  // A USB 3 half on a root hub takes the SuperSpeed port numbered after the USB 2 ports.
  EXPECT_EQ(Address(Locate(*zq->usb3())), 2u + hc->highSpeedPorts());
  HostController& second = tree->AddHostController();
  ZqHubChip& hub = AddZqHub(*tree, Port{&second.rootHub(), 1}, ZqHubOptions{});
  AddZqHub(*tree, Port{&hub.usb2(), 4}, ZqHubOptions{});
  // Behind a hub both halves sit on the same port number of their own parent half.
  UsbDevice& inner2 = *hub.usb2().child(4);
  EXPECT_EQ(inner2.twin(), hub.usb3()->child(4));
  DEVINST hcNode = 0;
  CM_Get_Parent(&hcNode, Locate(second.rootHub()), 0);
  char key[128];
  ULONG size = sizeof key;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyA(hcNode, CM_DRP_DRIVER, nullptr, key, &size, 0), CR_SUCCESS);
  EXPECT_STREQ(key, "{36fc9e60-c465-11cf-8056-444553540000}\\0001");
}

TEST_F(CfgMgrTest, HidCollectionHasTheHubAsGrandparentAndNoAddress) {
  DEVINST hid = Locate(*zq->hid());
  DWORD address = 0;
  ULONG size = sizeof address;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(hid, CM_DRP_ADDRESS, nullptr, &address, &size, 0), CR_NO_SUCH_VALUE);
  DEVINST up = 0;
  ASSERT_EQ(CM_Get_Parent(&up, hid, 0), CR_SUCCESS);
  ASSERT_EQ(CM_Get_Parent(&up, up, 0), CR_SUCCESS);
  char id[260];
  ASSERT_EQ(CM_Get_Device_IDA(up, id, sizeof id, 0), CR_SUCCESS);
  EXPECT_EQ(zq->usb2().instanceId(), id);
}

TEST_F(CfgMgrTest, DeviceIdIsTerminatedOnlyWhenThereIsRoom) {
  DEVINST node = Locate(zq->usb2());
  const std::string& id = zq->usb2().instanceId();
  std::vector<char> buffer(id.size() + 1, 'x');
  EXPECT_EQ(CM_Get_Device_IDA(node, buffer.data(), static_cast<ULONG>(id.size() - 1), 0), CR_BUFFER_SMALL);
  ASSERT_EQ(CM_Get_Device_IDA(node, buffer.data(), static_cast<ULONG>(id.size()), 0), CR_SUCCESS);
  EXPECT_EQ(buffer.back(), 'x');
  EXPECT_EQ(std::string(buffer.data(), id.size()), id);
  EXPECT_EQ(CM_Get_Device_IDA(0xFFFF, buffer.data(), 260, 0), CR_INVALID_DEVNODE);
}

TEST_F(CfgMgrTest, UnpluggedDeviceCannotBeLocated) {
  std::string id = pd->device().instanceId();
  tree->Unplug(*pd);
  DEVINST devinst = 0;
  EXPECT_EQ(CM_Locate_DevNodeA(&devinst, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Locate_DevNodeA(&devinst, id.data(), CM_LOCATE_DEVNODE_PHANTOM), CR_SUCCESS);
  tree->Plug(*pd);
  EXPECT_EQ(CM_Locate_DevNodeA(&devinst, id.data(), 0), CR_SUCCESS);
}

}  // namespace
}  // namespace usbtest

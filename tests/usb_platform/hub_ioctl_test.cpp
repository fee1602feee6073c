// The hub driver's connection requests on a hub's interface path.
#include <usbioctl.h>

#include <cstring>

#include "usb_fixture.h"

namespace usbtest {
namespace {

// Sends the hub driver's connection requests to a hub opened by its interface path. A request
// names a port, and the hub either describes the device there or passes a descriptor request on to
// it. The fixture holds the root hub open, with the ZQ hub on its port 2, and String does the
// descriptor exchange for the tests. The log confirms which path and which setup packet were
// really used.
class HubIoctlTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    root = Open(hc->rootHub().InterfacePath(guid::kUsbHubInterface));
    ASSERT_NE(root, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { CloseHandle(root); }

  // GET_DESCRIPTOR of a string through the parent hub; returns the bytes after the header.
  BOOL String(HANDLE hub, ULONG port, uint8_t index, uint16_t wLength, std::vector<uint8_t>& out) {
    std::vector<uint8_t> buffer(offsetof(USB_DESCRIPTOR_REQUEST, Data) + wLength);
    auto* request = reinterpret_cast<USB_DESCRIPTOR_REQUEST*>(buffer.data());
    request->ConnectionIndex = port;
    // Type 3 (string) goes in the high byte and the index in the low one. The request type and
    // code stay zero, since the hub driver fills them in: the chip's log shows 0x80 and 6.
    request->SetupPacket.wValue = static_cast<USHORT>(0x0300 | index);
    request->SetupPacket.wLength = wLength;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer.data(),
                              static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()),
                              &returned, nullptr);
    out.clear();
    // The reply starts with the request header, so a count no larger than that means no
    // descriptor, and out stays empty after a failure.
    if (returned > offsetof(USB_DESCRIPTOR_REQUEST, Data))
      out.assign(buffer.begin() + offsetof(USB_DESCRIPTOR_REQUEST, Data), buffer.begin() + returned);
    return ok;
  }

  HANDLE root = INVALID_HANDLE_VALUE;
};

// A hub's file keeps the path it was opened on, short or long: its requests are logged under it.
TEST_F(HubIoctlTest, RequestsAreLoggedUnderThePathTheHubWasOpenedOn) {
  sim::usb::HubOptions options;
  options.serial = std::string(150, 'S');  // an instance id, and so a path, of more than 160 characters
  UsbDevice* longId = tree->AddHub(Port{&hc->rootHub(), 3}, options).usb2;
  for (const UsbDevice* hub : {&hc->rootHub(), longId}) {
    const std::string path = hub->InterfacePath(guid::kUsbHubInterface);
    HANDLE file = Open(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    std::vector<uint8_t> buffer(sizeof(USB_NODE_CONNECTION_INFORMATION));
    // Port 1 need not be occupied: an empty port answers with success too, and what counts here is
    // the logged path.
    reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(buffer.data())->ConnectionIndex = 1;
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(file, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer.data(),
                                static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()),
                                &returned, nullptr));
    EXPECT_EQ(tree->log().ioctls.back().path, path);
    CloseHandle(file);
  }
}

TEST_F(HubIoctlTest, ConnectionInformationHasTheWindowsLayout) {
  std::vector<uint8_t> buffer(1024);
  auto* info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(buffer.data());
  info->ConnectionIndex = 2;
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer.data(), 1024, buffer.data(), 1024,
                              &returned, nullptr));
  // The packed size without the pipe list: 4 for the index, 18 for the descriptor, 5 for the next
  // four fields, then 4 each for pipe count and status. Padding would make it larger.
  EXPECT_EQ(returned, 35u);
  EXPECT_EQ(static_cast<int>(info->ConnectionStatus), DeviceConnected);  // a packed field: by value
  EXPECT_TRUE(info->DeviceIsHub);
  EXPECT_EQ(info->DeviceDescriptor.idVendor, 0x2B1D);
  EXPECT_EQ(info->DeviceDescriptor.idProduct, 0x0E47);
  EXPECT_EQ(info->DeviceDescriptor.bcdUSB, 0x0210);
  EXPECT_EQ(info->DeviceDescriptor.bDeviceClass, USB_DEVICE_CLASS_HUB);

  // An empty port is no error; the caller has to look at the status to tell.
  info->ConnectionIndex = 1;  // an empty port
  ASSERT_TRUE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer.data(), 1024, buffer.data(), 1024,
                              &returned, nullptr));
  EXPECT_EQ(static_cast<int>(info->ConnectionStatus), NoDeviceConnected);
  // Ports count from 1, so 0 is refused.
  info->ConnectionIndex = 0;
  EXPECT_FALSE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer.data(), 1024, buffer.data(),
                               1024, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A valid port again, so that the size of 34, one byte short, is the sole reason for the
  // failure.
  info->ConnectionIndex = 2;
  EXPECT_FALSE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer.data(), 34, buffer.data(), 34,
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(HubIoctlTest, StringIsCutToTheRequestWhileBLengthKeepsTheWholeLength) {
  // Copies the strings, changes one and sets them back, so the others keep their values.
  HubStrings s = zq->strings();
  std::string project = "ZQ_DOCK_DEMO_WITH_A_LONG_PROJECT_NAME";
  s.project.assign(project.begin(), project.end());
  zq->SetStrings(s);
  std::vector<uint8_t> reply;
  ASSERT_TRUE(String(root, 2, 0x8A, 64, reply));
  ASSERT_EQ(reply.size(), 64u);
  // The name has 37 characters, so the full descriptor is 76 bytes. The first byte still says 76
  // although 64 arrived, and a host can tell from it that the text was cut.
  EXPECT_EQ(reply[0], 2 + 2 * project.size());
  EXPECT_EQ(reply[1], USB_STRING_DESCRIPTOR_TYPE);
  EXPECT_EQ(reply[2], 'Z');
  EXPECT_EQ(reply[3], 0);
  // The chip saw one GET_DESCRIPTOR from the parent hub, with wLength 64.
  auto seen = tree->log().With(USB_REQUEST_GET_DESCRIPTOR, Transport::ParentHub);
  ASSERT_EQ(seen.size(), 1u);
  // 0x038A is string type 3 with index 0x8A.
  EXPECT_EQ(seen[0].setup, (sim::usb::Setup{0x80, 6, 0x038A, 0, 64}));

  EXPECT_TRUE(String(root, 2, 0x80, 64, reply));  // the token
  // Ten characters make 22 bytes, so a string shorter than the request returns just its own
  // length.
  EXPECT_EQ(reply.size(), 2 + 2 * std::string("ZQ 3.1 Hub").size());
  EXPECT_FALSE(String(root, 2, 0x99, 64, reply));  // no such string: the device stalls
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  // An empty port and a missing string give different errors, and a host can tell the two apart.
  EXPECT_FALSE(String(root, 1, 0x81, 64, reply));  // nothing on the port
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(HubIoctlTest, ReenumerationKillsOldHandlesAndKeepsIdsAndPorts) {
  HANDLE hub = Open(zq->usb2().InterfacePath(guid::kUsbHubInterface));
  ASSERT_NE(hub, INVALID_HANDLE_VALUE);
  std::string id = zq->usb2().instanceId();
  std::vector<uint8_t> reply;
  ASSERT_TRUE(String(hub, 3, 0, 4, reply));  // the foreign hub's language list
  // The hub stays away for 500 ms, but its open handle is dead at once.
  tree->Reenumerate(*zq, 500);
  EXPECT_FALSE(String(hub, 3, 0, 4, reply));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(Open(zq->usb2().InterfacePath(guid::kUsbHubInterface)), INVALID_HANDLE_VALUE);  // still away
  // Waits out the whole absence; an open before that fails as above.
  Sleep(500);
  HANDLE again = Open(zq->usb2().InterfacePath(guid::kUsbHubInterface));
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  // The old handle is still open here, so its value cannot have been given out again and the
  // comparison is meaningful.
  EXPECT_NE(again, hub);
  // The foreign hub is back on the same port below the new handle.
  EXPECT_TRUE(String(again, 3, 0, 4, reply));
  EXPECT_EQ(zq->usb2().instanceId(), id);
  EXPECT_EQ(zq->usb2().port(), 2);
  CloseHandle(hub);
  CloseHandle(again);
}

}  // namespace
}  // namespace usbtest

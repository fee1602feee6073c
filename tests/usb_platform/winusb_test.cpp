// WinUSB on the PD billboard: opening, descriptors, the string query, dead handles.
#include <winusb.h>

#include "usb_fixture.h"

namespace usbtest {
namespace {

class WinUsbTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    file = Open(pd->device().InterfacePath(guid::kUsbDeviceInterface), FILE_FLAG_OVERLAPPED);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WinUsb_Initialize(file, &usb));
  }
  void TearDown() override {
    WinUsb_Free(usb);
    CloseHandle(file);
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
};

TEST_F(WinUsbTest, OnlyDevicesWinUsbDrivesCanBeInitialized) {
  HANDLE hub = Open(zq->usb2().InterfacePath(guid::kUsbDeviceInterface), FILE_FLAG_OVERLAPPED);
  ASSERT_NE(hub, INVALID_HANDLE_VALUE);
  WINUSB_INTERFACE_HANDLE h = nullptr;
  EXPECT_FALSE(WinUsb_Initialize(hub, &h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(hub);
  EXPECT_FALSE(WinUsb_Free(reinterpret_cast<WINUSB_INTERFACE_HANDLE>(0x1234)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(WinUsbTest, ReadsDescriptorsStringBlocksAndAnswersTheStringQuery) {
  USB_DEVICE_DESCRIPTOR d{};
  ULONG n = 0;
  ASSERT_TRUE(WinUsb_GetDescriptor(usb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, reinterpret_cast<PUCHAR>(&d), sizeof d, &n));
  EXPECT_EQ(n, 18u);
  EXPECT_EQ(d.bDeviceClass, USB_DEVICE_CLASS_BILLBOARD);
  EXPECT_EQ(d.idProduct, 0x5411);

  UCHAR s[64] = {};
  ASSERT_TRUE(WinUsb_GetDescriptor(usb, USB_STRING_DESCRIPTOR_TYPE, 0x81, 0, s, sizeof s, &n));
  EXPECT_EQ(n, 64u);
  EXPECT_EQ(s[2 + 2 * 8], '8');  // the chip token at bytes 8-11 of the static block
  EXPECT_EQ(s[2 + 2 * 11], '3');
  EXPECT_FALSE(WinUsb_GetDescriptor(usb, USB_STRING_DESCRIPTOR_TYPE, 0x99, 0, s, sizeof s, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  pd->emptyReplyForMissingString = true;
  EXPECT_TRUE(WinUsb_GetDescriptor(usb, USB_STRING_DESCRIPTOR_TYPE, 0x99, 0, s, sizeof s, &n));
  EXPECT_EQ(n, 0u);

  UCHAR answer[2] = {};
  WINUSB_SETUP_PACKET query{0xC0, 0x82, 2, 2, 2};
  ASSERT_TRUE(WinUsb_ControlTransfer(usb, query, answer, sizeof answer, &n, nullptr));
  EXPECT_EQ(answer[0], 0x02);
  EXPECT_EQ(answer[1], 0x0F);
  query.Length = 4;
  EXPECT_FALSE(WinUsb_ControlTransfer(usb, query, answer, sizeof answer, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  auto seen = tree->log().With(0x82, Transport::WinUsb);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].data, (Bytes{0x02, 0x0F}));
}

TEST_F(WinUsbTest, HandlesDieWithAResetAndANewOpenWorks) {
  std::string id = pd->device().instanceId();
  tree->Reenumerate(*pd);
  UCHAR answer[2];
  ULONG n = 0;
  EXPECT_FALSE(WinUsb_ControlTransfer(usb, WINUSB_SETUP_PACKET{0xC0, 0x82, 2, 2, 2}, answer, 2, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  HANDLE again = Open(pd->device().InterfacePath(guid::kUsbDeviceInterface), FILE_FLAG_OVERLAPPED);
  WINUSB_INTERFACE_HANDLE h = nullptr;
  ASSERT_TRUE(WinUsb_Initialize(again, &h));
  EXPECT_TRUE(WinUsb_ControlTransfer(h, WINUSB_SETUP_PACKET{0xC0, 0x82, 2, 2, 2}, answer, 2, &n, nullptr));
  EXPECT_EQ(pd->device().instanceId(), id);
  WinUsb_Free(h);
  CloseHandle(again);
}

}  // namespace
}  // namespace usbtest

// I/O controls of the USB hub driver, sent to a hub's interface path.
#pragma once

#include <usb100.h>
#include <usbiodef.h>
#include <windows.h>
#include <winioctl.h>

#define IOCTL_USB_GET_NODE_INFORMATION USB_CTL(USB_GET_NODE_INFORMATION)
#define IOCTL_USB_GET_NODE_CONNECTION_INFORMATION USB_CTL(USB_GET_NODE_CONNECTION_INFORMATION)
#define IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION USB_CTL(USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION)
#define IOCTL_USB_GET_NODE_CONNECTION_NAME USB_CTL(USB_GET_NODE_CONNECTION_NAME)
#define IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME USB_CTL(USB_GET_NODE_CONNECTION_DRIVERKEY_NAME)
#define IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX USB_CTL(USB_GET_NODE_CONNECTION_INFORMATION_EX)

typedef enum _USB_CONNECTION_STATUS {
  NoDeviceConnected = 0,
  DeviceConnected,
  DeviceFailedEnumeration,
  DeviceGeneralFailure,
  DeviceCausedOvercurrent,
  DeviceNotEnoughPower,
  DeviceNotEnoughBandwidth,
  DeviceHubNestedTooDeeply,
  DeviceInLegacyHub,
  DeviceEnumerating,
  DeviceReset
} USB_CONNECTION_STATUS,
    *PUSB_CONNECTION_STATUS;

#pragma pack(push, 1)
typedef struct _USB_PIPE_INFO {
  USB_ENDPOINT_DESCRIPTOR EndpointDescriptor;
  ULONG ScheduleOffset;
} USB_PIPE_INFO, *PUSB_PIPE_INFO;

typedef struct _USB_NODE_CONNECTION_INFORMATION {
  ULONG ConnectionIndex;
  USB_DEVICE_DESCRIPTOR DeviceDescriptor;
  UCHAR CurrentConfigurationValue;
  BOOLEAN LowSpeed;
  BOOLEAN DeviceIsHub;
  USHORT DeviceAddress;
  ULONG NumberOfOpenPipes;
  USB_CONNECTION_STATUS ConnectionStatus;
  USB_PIPE_INFO PipeList[0];
} USB_NODE_CONNECTION_INFORMATION, *PUSB_NODE_CONNECTION_INFORMATION;

typedef struct _USB_NODE_CONNECTION_INFORMATION_EX {
  ULONG ConnectionIndex;
  USB_DEVICE_DESCRIPTOR DeviceDescriptor;
  UCHAR CurrentConfigurationValue;
  UCHAR Speed;
  BOOLEAN DeviceIsHub;
  USHORT DeviceAddress;
  ULONG NumberOfOpenPipes;
  USB_CONNECTION_STATUS ConnectionStatus;
  USB_PIPE_INFO PipeList[0];
} USB_NODE_CONNECTION_INFORMATION_EX, *PUSB_NODE_CONNECTION_INFORMATION_EX;

typedef struct _USB_DESCRIPTOR_REQUEST {
  ULONG ConnectionIndex;
  struct {
    UCHAR bmRequest;
    UCHAR bRequest;
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
  } SetupPacket;
  UCHAR Data[0];
} USB_DESCRIPTOR_REQUEST, *PUSB_DESCRIPTOR_REQUEST;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(USB_PIPE_INFO) == 11, "USB_PIPE_INFO layout");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) == 35, "USB_NODE_CONNECTION_INFORMATION layout");
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) == 35, "USB_NODE_CONNECTION_INFORMATION layout");
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION_EX) == 35, "USB_NODE_CONNECTION_INFORMATION_EX layout");
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, Data) == 12, "USB_DESCRIPTOR_REQUEST layout");
static_assert(sizeof(USB_DESCRIPTOR_REQUEST) == 12, "USB_DESCRIPTOR_REQUEST layout");
#endif

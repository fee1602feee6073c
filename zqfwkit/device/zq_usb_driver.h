// Transport to ZQ PD controllers that enumerate as billboard devices, through WinUSB. Keys and
// map as in the hub transport; no filter driver, no HID.
#pragma once

#include <windows.h>
#include <winusb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "device/zq_hub_driver.h"
#include "foundation/error_codes.h"

namespace zqi {

class ZqUsbDriver {
 public:
  struct Handles {
    HANDLE file = INVALID_HANDLE_VALUE;
    WINUSB_INTERFACE_HANDLE winusb = nullptr;
  };

  static ZqUsbDriver& GetInstance();

  ResultCode SetUp();
  // Lists every present USB device interface as a billboard record.
  ResultCode QueryDevice(std::vector<std::shared_ptr<UsbDevInfo>>& devices);
  ResultCode OpenDevice(const DeviceKey& key);
  ResultCode CloseDevice(const DeviceKey& key);
  ResultCode TearDown();

  // The WinUSB interface of an open key, for requests this transport does not wrap (the
  // device descriptor read of discovery); null when the key is not open.
  WINUSB_INTERFACE_HANDLE WinUsbHandle(const DeviceKey& key) const;

  // String descriptor `index` (language 0) into `buffer`; bytes past what the device sent are 0.
  ResultCode GetStringDescriptor(const DeviceKey& key, uint8_t index, uint8_t* buffer, uint16_t length);
  // One synchronous control transfer; an IN transfer's buffer is cleared first. Never retried.
  ResultCode ControlTransfer(const DeviceKey& key, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                             uint16_t wIndex, void* data, uint16_t wLength);

  // Held for the callers, which retry on their own.
  uint32_t retryCount() const { return retryCount_; }
  uint32_t retryIntervalMs() const { return retryIntervalMs_; }

  ~ZqUsbDriver();
  ZqUsbDriver(const ZqUsbDriver&) = delete;
  ZqUsbDriver& operator=(const ZqUsbDriver&) = delete;

 private:
  ZqUsbDriver();

  std::map<DeviceKey, Handles> handles_;
  uint32_t retryCount_ = 0;
  uint32_t retryIntervalMs_ = 0;
};

}  // namespace zqi

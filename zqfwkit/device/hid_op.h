// Finds the HID interface of a ZQ hub: the HID interface whose grandparent device node is the
// hub, proven by one feature-report exchange.
#pragma once

#include <windows.h>

#include <setupapi.h>

#include <memory>
#include <string>

#include "foundation/error_codes.h"

namespace zqi {

class UsbDevInfo;

class HidOp {
 public:
  // 0 and the record's hidInfo set when a verified interface was found.
  static ResultCode QueryDevice(const std::shared_ptr<UsbDevInfo>& hub);

 private:
  // Opens the index-th HID interface when it belongs to the hub.
  static ResultCode __QueryHidInst(const GUID& hidClass, HDEVINFO set, DWORD index, const std::string& hubInstanceId,
                                   HANDLE& handle, std::string& path);
};

}  // namespace zqi

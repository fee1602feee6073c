// Simulated trees and the records the system makes of them, as discovery would read them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "device/isp_device_info.h"
#include "device/usb_dev_info.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace devicetest {

// Makes the library's module report `folder` as its own, also across FreshMachine.
void PlaceModulesIn(const std::filesystem::path& folder);

// A machine with one host controller (number 0 in the USB set-up class).
sim::usb::HostController& FreshMachine();

// The port location the stand-in gives a device node (through the set-up API).
uint64_t PortLocationOf(const sim::usb::UsbDevice& device);

// A hub record as discovery fills it: the device descriptor and the string descriptors the
// chip serves, narrowed; vendor and project strings only where the format level asks for them.
std::shared_ptr<zqi::ZqHubInfo> ReadHubRecord(const sim::usb::UsbDevice& face);
std::shared_ptr<zqi::ZqPdInfo> ReadPdRecord(const sim::usb::UsbDevice& face);

// A fresh machine with one hub chip on port `port` of the root hub, seen on its USB 2 half.
std::shared_ptr<zqi::IspDeviceInfo> HubDevice(const sim::usb::HubStrings& strings, uint16_t bcdDevice = 0x0105,
                                              uint8_t port = 1);

}  // namespace devicetest

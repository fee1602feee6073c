// The HID API has C linkage; mingw-w64's hidsdi.h leaves that to the includer.
#pragma once

#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

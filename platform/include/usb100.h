// USB 1.0/2.0 descriptor declarations; the definitions live in usbspec.h.
#pragma once

#include <usbspec.h>

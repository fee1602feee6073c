// Device files of the stand-in: a handle opened on a device interface path of the simulated
// USB tree, or on the filter driver's control device.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "handles.h"
#include "sim/usb.h"

namespace winsim {

struct DeviceFile final : KernelObject {
  sim::usb::Node* node = nullptr;
  uint64_t incarnation = 0;
  DWORD flags = 0;
  bool hubInterface = false;  // opened on the hub interface, where the hub driver's requests go
  // A handle outlives its device: after an unplug or a re-enumeration it is dead.
  bool Alive() const { return node->present() && node->incarnation() == incarnation; }
  std::string_view path() const { return long_.empty() ? std::string_view(short_, size_) : long_; }
  void SetPath(std::string_view path);

 private:
  // Interface paths fit here; a longer one has a string of its own.
  char short_[160];
  uint8_t size_ = 0;
  std::string long_;
};

struct FilterControlFile final : KernelObject {};

// "{F18A0E88-C30C-11D0-8815-00A0C906BED8}" and back.
std::string GuidText(const GUID& guid);
// The same text in the caller's buffer, for calls that only compare it.
inline constexpr size_t kGuidTextSize = 39;
std::string_view GuidText(const GUID& guid, char (&text)[kGuidTextSize]);
GUID GuidFromText(const std::string& text);

// Sets the last error; FALSE for the caller to return.
inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace winsim

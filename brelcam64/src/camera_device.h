// The one camera this library works on: its DirectShow filter and its extension-unit nodes.
#pragma once

// clang-format off
#include <windows.h>
#include <dshow.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include "ks_topology.h"
// clang-format on

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "com_ref.h"

namespace brelcam {

// Results of the exports.
constexpr int kDone = 0;
constexpr int kUnavailable = 2;
constexpr int kRejected = 7;

// The camera's extension units, in the order they are probed.
enum XuUnit { kXu1, kXu2, kXu3, kXu4, kXu5, kXu6, kXuCount };

// One extension unit found on the camera: the topology node that answers for its property set.
struct XuNode {
  XuNode(ULONG id, IKsControl* nodeControl, const GUID& set) : nodeId(id), control(nodeControl), propertySet(set) {}
  ULONG nodeId;
  ComRef<IKsControl> control;
  GUID propertySet;
};

class CameraDevice {
 public:
  CameraDevice();
  ~CameraDevice();
  CameraDevice(const CameraDevice&) = delete;
  CameraDevice& operator=(const CameraDevice&) = delete;

  // Binds to `filter` and probes its extension units. Whatever was attached before is released.
  HRESULT Attach(IBaseFilter* filter, const std::string& devicePath);
  // Releases the units and the filter; the stored path stays.
  void Close();

  // Opened means the vendor unit XU6 was found: only then are the controls usable.
  bool opened() const { return opened_; }
  bool HasUnit(XuUnit unit) const { return units_[unit] != nullptr; }
  const XuNode* unit(XuUnit unit) const { return units_[unit].get(); }
  BYTE nodeId(XuUnit unit) const { return nodeIds_[unit]; }
  IBaseFilter* filter() const { return filter_.Get(); }
  const std::string& path() const { return path_; }

 private:
  void ProbeNode(ULONG nodeId, IKsControl* control);

  std::array<std::unique_ptr<XuNode>, kXuCount> units_;
  ComRef<IBaseFilter> filter_;
  std::string path_;
  bool opened_ = false;
  std::array<BYTE, kXuCount> nodeIds_;
};

// The process-wide camera object.
CameraDevice& Camera();

// Finds the camera named by `path` (or, for null, the one with the built-in USB ids) among the
// video-input devices and attaches the camera object to it: 0 found, 2 not found.
int OpenCamera(const char* path);

// Device paths compare without regard to letter case.
bool SamePath(std::string_view a, std::string_view b);

}  // namespace brelcam

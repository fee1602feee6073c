// Simulated video-input devices: USB cameras as the capture stack sees them, with their
// Kernel Streaming topology, extension units and standard picture and camera controls.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

// A 16-byte identifier in its in-memory layout (little-endian first three fields).
struct SIM_API Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces optional; throws on bad text.
  static Guid Parse(const std::string& text);
  std::string ToString() const;
  std::array<uint8_t, 16> Bytes() const;
  static Guid FromBytes(const uint8_t* bytes);
  bool operator==(const Guid&) const = default;
};

// Result values the capture stack gives back (HRESULT bit patterns).
namespace camres {
constexpr int32_t kOk = 0;
constexpr int32_t kFalse = 1;
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kGenFailure = static_cast<int32_t>(0x8007001Fu);
constexpr int32_t kInsufficientBuffer = static_cast<int32_t>(0x8007007Au);
constexpr int32_t kMoreData = static_cast<int32_t>(0x800700EAu);
constexpr int32_t kPropIdUnsupported = static_cast<int32_t>(0x80070490u);
constexpr int32_t kPropSetUnsupported = static_cast<int32_t>(0x80070492u);
constexpr int32_t kDeviceRemoved = static_cast<int32_t>(0x80070651u);
constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);
}  // namespace camres

// The standard controls a camera may offer (camera terminal, then processing unit).
enum class CameraControl {
  Pan,
  Tilt,
  Roll,
  Zoom,
  Exposure,
  Iris,
  Focus,
  Brightness,
  Contrast,
  Hue,
  Saturation,
  Sharpness,
  Gamma,
  ColorEnable,
  WhiteBalance,
  BacklightCompensation,
  Gain
};
SIM_API const char* CameraControlName(CameraControl control);

// Control flags as they travel: automatic or manual.
constexpr uint32_t kControlAuto = 1;
constexpr uint32_t kControlManual = 2;

struct StdControl {
  int32_t min = 0;
  int32_t max = 255;
  int32_t step = 1;
  int32_t def = 0;
  int32_t cur = 0;
  bool canAuto = false;
  bool canManual = true;
  bool automatic = false;
};

// One extension-unit control of one byte.
struct XuControl {
  uint8_t min = 0;
  uint8_t max = 255;
  uint8_t def = 0;
  uint8_t cur = 0;
};

enum class NodeKind { DevSpecific, CameraTerminal, ProcessingUnit, OutputTerminal };

struct CameraNode {
  NodeKind kind = NodeKind::DevSpecific;
  Guid unit;                              // property set of an extension unit (DevSpecific)
  std::map<uint8_t, XuControl> controls;  // by selector
  bool instanceFails = false;             // opening the node fails
  std::string name;
};

// The kinds of request a camera receives, for faults and the log.
enum class CameraRequest { SetSupport, BasicSupport, DefaultValues, XuGet, XuSet, StdGet, StdSet, StdRange, Other };

// Makes matching requests fail (result < 0) or answer otherwise (a success code such as
// kFalse, or a short reply of `replyBytes` bytes) after `skip` matching requests passed.
struct CameraFault {
  CameraRequest request = CameraRequest::XuGet;
  int selector = -1;  // XU selector or CameraControl as int; -1 any
  int node = -1;      // topology node of XU requests; -1 any
  int32_t result = camres::kGenFailure;
  int64_t replyBytes = -1;  // >= 0: the reply is cut to this many bytes
  uint32_t skip = 0;
  uint32_t times = 1;  // 0: every time
};

struct CameraLogEntry {
  uint64_t timeMs = 0;  // on the machine's clock
  CameraRequest request = CameraRequest::Other;
  uint32_t node = 0;             // XU requests
  uint32_t selector = 0;         // XU selector, or the CameraControl as a number
  std::vector<uint8_t> data;     // XU SET data
  int32_t value = 0;             // standard SET
  uint32_t flags = 0;            // standard SET, or the raw KS flags of XU requests
  int32_t result = camres::kOk;  // what the camera answered
};

struct CameraSpec {
  std::string devicePath;  // UTF-8; empty with hasDevicePath gives an empty text
  std::string friendlyName = "USB Camera";
  bool hasDevicePath = true;
  int32_t bindStorageResult = camres::kOk;  // failing: the property bag cannot be bound
  int32_t bindObjectResult = camres::kOk;   // failing: the filter cannot be bound
  bool cameraControl = true;                // the filter offers the camera-control interface
  bool videoProcAmp = true;                 // ... the video-amplifier interface
  bool topology = true;                     // ... the topology and property interfaces
  std::vector<CameraNode> nodes;
  std::map<CameraControl, StdControl> controls;
};

// One camera: answers Kernel Streaming property requests on its nodes and the standard
// control requests. Thread-safe.
class SIM_API Camera {
 public:
  explicit Camera(CameraSpec config);

  const std::string& devicePath() const { return spec_.devicePath; }
  // A copy of the description with the current values.
  CameraSpec config() const;

  // A KS property request as the driver receives it: the request block (a node request:
  // set, id, flags, node id, reserved) and the data buffer. Returns an HRESULT value.
  int32_t KsProperty(const uint8_t* request, uint32_t requestLength, uint8_t* data, uint32_t dataLength,
                     uint32_t* returned);

  int32_t GetControl(CameraControl control, int32_t* value, uint32_t* flags);
  int32_t SetControl(CameraControl control, int32_t value, uint32_t flags);
  int32_t GetRange(CameraControl control, int32_t* min, int32_t* max, int32_t* step, int32_t* def, uint32_t* caps);

  void AddFault(const CameraFault& fault);
  void ClearFaults();

  // Pulled out of the machine: every later request fails with kDeviceRemoved.
  void Unplug();
  bool plugged() const;

  // Reading the camera back.
  std::vector<CameraLogEntry> Log() const;
  std::vector<CameraLogEntry> Sets() const;  // XU and standard SETs only
  void ClearLog();
  XuControl Xu(uint32_t node, uint8_t selector) const;
  void SetXu(uint32_t node, uint8_t selector, const XuControl& control);
  StdControl Control(CameraControl control) const;
  void SetControlState(CameraControl control, const StdControl& state);

  // Open instances: bound filters and node objects the stand-in holds for this camera.
  void Opened(bool node, int delta);
  int openFilters() const;
  int openNodes() const;

 private:
  // A fault for this request, if one is due.
  const CameraFault* TakeFault(CameraRequest request, int selector, int node);
  void Record(CameraLogEntry entry);
  int32_t XuRequest(const uint8_t* request, uint32_t requestLength, uint8_t* data, uint32_t dataLength,
                    uint32_t* returned, CameraLogEntry& entry, CameraRequest& kind);

  mutable std::mutex mutex_;
  CameraSpec spec_;
  struct ArmedFault {
    CameraFault fault;
    uint32_t seen = 0;
    uint32_t fired = 0;
  };
  std::vector<ArmedFault> faults_;
  std::vector<CameraLogEntry> log_;
  bool plugged_ = true;
  int openFilters_ = 0;
  int openNodes_ = 0;
};

// The machine's video-input devices, in enumeration order.
class SIM_API Cameras : public Component {
 public:
  Camera& Add(CameraSpec config);
  // A snapshot of the plugged cameras.
  std::vector<std::shared_ptr<Camera>> List() const;
  // Unplugs the camera and takes it off the list; it stays readable.
  void Remove(const Camera& camera);
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Camera>> cameras_;
  std::vector<std::shared_ptr<Camera>> unplugged_;
};

// The extension units of the vendor camera, XU1 to XU6, as the camera reports them.
extern SIM_API const Guid kVendorUnits[6];
// The device path of the vendor camera when none is given.
extern SIM_API const char* const kVendorCameraPath;

// The vendor camera: a camera terminal, a processing unit, the six extension units (XU6 with
// selectors 1-7) on nodes 2-7 in the order XU6, XU1, XU2, XU3, XU4, XU5, an output terminal,
// and the standard controls.
SIM_API CameraSpec VendorCamera(const std::string& devicePath = kVendorCameraPath);
// A node that is not an extension unit.
SIM_API CameraNode PlainNode(NodeKind kind);
// An extension-unit node with selectors 1-7 of distinct values.
SIM_API CameraNode UnitNode(const Guid& unit, uint8_t seed);
// A camera of another make: no extension units.
SIM_API CameraSpec OtherCamera(const std::string& devicePath);

// What tests see of the stand-in's COM: objects and strings alive in this process.
struct SIM_API ComStats {
  static int64_t LiveObjects();
  static int64_t LiveStrings();
  static void CountObject(int delta);
  static void CountString(int delta);
};

}  // namespace sim

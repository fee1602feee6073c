// The camera's controls: vendor controls on XU6 and the DirectShow standard controls.
#pragma once

#include "camera_device.h"

namespace brelcam {

// Modes of the control reads; for XuTransfer any other mode writes.
constexpr BYTE kModeCurrent = 0;
constexpr BYTE kModeDefault = 0xFF;
constexpr BYTE kModeWrite = 1;

// The transfer buffer of XuTransfer; longer transfers are refused.
constexpr USHORT kXuBufferSize = 1024;

// Reads (current or default) or writes `*length` bytes of vendor control `selector` on XU6.
// After a read, `*length` holds the number of bytes copied into `buffer`.
HRESULT XuTransfer(BYTE selector, BYTE* buffer, USHORT* length, BYTE mode);

// Standard-control accessors: mode 0xFF reads the default from the range, 0 the current value.
// `*value` is written only when the camera answers S_OK.
HRESULT PanProperty(LONG* value, BYTE mode);
HRESULT TiltProperty(LONG* value, BYTE mode);
HRESULT ZoomProperty(LONG* value, BYTE mode);
HRESULT ExposureProperty(LONG* value, BYTE mode);
HRESULT WhiteBalanceProperty(LONG* value, BYTE mode);
HRESULT ContrastProperty(LONG* value, BYTE mode);
HRESULT BrightnessProperty(LONG* value, BYTE mode);
HRESULT SaturationProperty(LONG* value, BYTE mode);
HRESULT HueProperty(LONG* value, BYTE mode);
HRESULT SharpnessProperty(LONG* value, BYTE mode);
HRESULT GammaProperty(LONG* value, BYTE mode);
HRESULT GainProperty(LONG* value, BYTE mode);

// Standard control of an export type: which interface and which of its properties.
struct StdControl {
  bool cameraControl;  // IAMCameraControl, else IAMVideoProcAmp
  LONG property;
  HRESULT (*accessor)(LONG* value, BYTE mode);  // null for the flag types 12-14
};
constexpr int kStdTypeCount = 15;
const StdControl& StdControlOf(int type);

// Sets flags := `flags` of a standard control, keeping its current value (types 12-14).
HRESULT SetStdFlags(const StdControl& control, LONG flags);
// Reads the flags of a standard control (types 12-14).
HRESULT GetStdFlags(const StdControl& control, LONG* flags);
// Sets a standard control's value with the manual flag (types 0-11).
HRESULT SetStdValue(const StdControl& control, LONG value);

// Deferred vendor writes of types 4 and 5: the last value within 100 ms is written once,
// from a thread timer, to the camera that was attached when it was set.
// Returns false when no timer could be armed.
bool DeferXuWrite(int type, LONG value);

}  // namespace brelcam

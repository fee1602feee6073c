#include "controls.h"

#include <algorithm>
#include <vector>

namespace brelcam {
namespace {

// In the basic-support reply of a one-byte control the default sits after the description,
// the members header and the stepping range.
constexpr size_t kDefaultOffset = 56;

constexpr LONG kFlagsManual = CameraControl_Flags_Manual;
static_assert(kFlagsManual == VideoProcAmp_Flags_Manual);

// Runs `call` on the camera filter's IAMCameraControl or IAMVideoProcAmp.
template <class Call>
HRESULT WithStdInterface(bool cameraControl, Call&& call) {
  IBaseFilter* filter = Camera().filter();
  if (!filter) return E_POINTER;
  auto run = [&](const IID& iid, auto typed) -> HRESULT {
    ComRef<std::remove_pointer_t<decltype(typed)>> control;
    HRESULT hr = filter->QueryInterface(iid, control.PutVoid());
    if (FAILED(hr)) return hr;
    if (!control) return E_NOINTERFACE;
    return call(control.Get());
  };
  if (cameraControl) return run(IID_IAMCameraControl, static_cast<IAMCameraControl*>(nullptr));
  return run(IID_IAMVideoProcAmp, static_cast<IAMVideoProcAmp*>(nullptr));
}

HRESULT ReadStd(bool cameraControl, LONG property, LONG* value, BYTE mode) {
  return WithStdInterface(cameraControl, [&](auto* control) {
    LONG result = 0;
    HRESULT hr;
    if (mode == kModeDefault) {
      LONG min = 0, max = 0, step = 0, caps = 0;
      hr = control->GetRange(property, &min, &max, &step, &result, &caps);
    } else {
      LONG flags = 0;
      hr = control->Get(property, &result, &flags);
    }
    if (hr == S_OK) *value = result;
    return hr;
  });
}

KSP_NODE XuRequest(const XuNode& xu, BYTE selector, ULONG flags) {
  KSP_NODE request{};
  request.Property.Set = xu.propertySet;
  request.Property.Id = selector;
  request.Property.Flags = flags;
  request.NodeId = xu.nodeId;
  request.Reserved = 0;
  return request;
}

HRESULT SendXu(const XuNode& xu, KSP_NODE& request, void* data, ULONG size, ULONG* returned) {
  *returned = 0;
  return xu.control->KsProperty(reinterpret_cast<PKSPROPERTY>(&request), sizeof(request), data, size, returned);
}

}  // namespace

HRESULT XuTransfer(BYTE selector, BYTE* buffer, USHORT* length, BYTE mode) {
  const XuNode* xu = Camera().unit(kXu6);
  if (!xu) return E_FAIL;
  if (!buffer || !length) return E_POINTER;
  if (*length > kXuBufferSize) return E_INVALIDARG;

  std::vector<BYTE> transfer(kXuBufferSize, 0);
  const ULONG size = *length;
  ULONG returned = 0;
  ULONG valid = 0;
  HRESULT hr;
  if (mode == kModeDefault) {
    std::vector<BYTE> description(size * 4 + kDefaultOffset, 0);
    KSP_NODE request = XuRequest(*xu, selector, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY);
    hr = SendXu(*xu, request, description.data(), static_cast<ULONG>(description.size()), &returned);
    if (SUCCEEDED(hr)) {
      request = XuRequest(*xu, selector, KSPROPERTY_TYPE_DEFAULTVALUES | KSPROPERTY_TYPE_TOPOLOGY);
      hr = SendXu(*xu, request, description.data(), static_cast<ULONG>(description.size()), &returned);
      // A reply too short to hold the default gives none.
      if (hr != S_OK || returned <= kDefaultOffset) return FAILED(hr) ? hr : E_FAIL;
      transfer[0] = description[kDefaultOffset];
      valid = 1;
    }
  } else if (mode == kModeCurrent) {
    KSP_NODE request = XuRequest(*xu, selector, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY);
    hr = SendXu(*xu, request, transfer.data(), size, &returned);
    // A reply shorter than asked carries no value, as a short default reply carries none.
    if (SUCCEEDED(hr) && returned < size) return E_FAIL;
    valid = size;
  } else {
    std::copy_n(buffer, size, transfer.begin());
    KSP_NODE request = XuRequest(*xu, selector, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY);
    hr = SendXu(*xu, request, transfer.data(), size, &returned);
  }
  if (FAILED(hr)) return hr;
  if (mode == kModeCurrent || mode == kModeDefault) {
    const ULONG copied = std::min<ULONG>(valid, size);
    std::copy_n(transfer.begin(), copied, buffer);
    *length = static_cast<USHORT>(copied);
  }
  return S_OK;
}

HRESULT PanProperty(LONG* value, BYTE mode) { return ReadStd(true, CameraControl_Pan, value, mode); }
HRESULT TiltProperty(LONG* value, BYTE mode) { return ReadStd(true, CameraControl_Tilt, value, mode); }
HRESULT ZoomProperty(LONG* value, BYTE mode) { return ReadStd(true, CameraControl_Zoom, value, mode); }
HRESULT ExposureProperty(LONG* value, BYTE mode) { return ReadStd(true, CameraControl_Exposure, value, mode); }
HRESULT WhiteBalanceProperty(LONG* value, BYTE mode) { return ReadStd(false, VideoProcAmp_WhiteBalance, value, mode); }
HRESULT ContrastProperty(LONG* value, BYTE mode) { return ReadStd(false, VideoProcAmp_Contrast, value, mode); }
HRESULT BrightnessProperty(LONG* value, BYTE mode) { return ReadStd(false, VideoProcAmp_Brightness, value, mode); }
HRESULT SaturationProperty(LONG* value, BYTE mode) { return ReadStd(false, VideoProcAmp_Saturation, value, mode); }
HRESULT HueProperty(LONG* value, BYTE mode) { return ReadStd(false, VideoProcAmp_Hue, value, mode); }
HRESULT SharpnessProperty(LONG* value, BYTE mode) { return ReadStd(false, VideoProcAmp_Sharpness, value, mode); }
HRESULT GammaProperty(LONG* value, BYTE mode) { return ReadStd(false, VideoProcAmp_Gamma, value, mode); }
HRESULT GainProperty(LONG* value, BYTE mode) { return ReadStd(false, VideoProcAmp_Gain, value, mode); }

const StdControl& StdControlOf(int type) {
  static const StdControl kTable[kStdTypeCount] = {
      {true, CameraControl_Pan, PanProperty},
      {false, VideoProcAmp_WhiteBalance, WhiteBalanceProperty},
      {false, VideoProcAmp_Contrast, ContrastProperty},
      {false, VideoProcAmp_Brightness, BrightnessProperty},
      {false, VideoProcAmp_Saturation, SaturationProperty},
      {false, VideoProcAmp_Hue, HueProperty},
      {false, VideoProcAmp_Sharpness, SharpnessProperty},
      {false, VideoProcAmp_Gamma, GammaProperty},
      {false, VideoProcAmp_Gain, GainProperty},
      {true, CameraControl_Tilt, TiltProperty},
      {true, CameraControl_Zoom, ZoomProperty},
      {true, CameraControl_Exposure, ExposureProperty},
      {false, VideoProcAmp_WhiteBalance, nullptr},
      {false, VideoProcAmp_Hue, nullptr},
      {true, CameraControl_Exposure, nullptr},
  };
  return kTable[type];
}

HRESULT SetStdValue(const StdControl& control, LONG value) {
  return WithStdInterface(control.cameraControl,
                          [&](auto* amp) { return amp->Set(control.property, value, kFlagsManual); });
}

HRESULT SetStdFlags(const StdControl& control, LONG flags) {
  return WithStdInterface(control.cameraControl, [&](auto* amp) {
    LONG current = 0, currentFlags = 0;
    HRESULT hr = amp->Get(control.property, &current, &currentFlags);
    if (hr != S_OK) return hr;
    return amp->Set(control.property, current, flags);
  });
}

HRESULT GetStdFlags(const StdControl& control, LONG* flags) {
  return WithStdInterface(control.cameraControl, [&](auto* amp) {
    LONG current = 0, currentFlags = 0;
    HRESULT hr = amp->Get(control.property, &current, &currentFlags);
    if (hr == S_OK) *flags = currentFlags;
    return hr;
  });
}

}  // namespace brelcam

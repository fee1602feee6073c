// The COM, DirectShow and Kernel Streaming structures and constants this library hands to the
// system, with their x64 Windows sizes and values: the Windows build checks them against the SDK,
// the other against the stand-in.
#include "camera_device.h"

#include <cstddef>

static_assert(sizeof(KSIDENTIFIER) == 24 && sizeof(KSPROPERTY) == 24);
static_assert(sizeof(KSP_NODE) == 32 && offsetof(KSP_NODE, NodeId) == 24);
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40 && offsetof(KSPROPERTY_DESCRIPTION, PropTypeSet) == 8);
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16 && sizeof(KSPROPERTY_STEPPING_LONG) == 16);
static_assert(sizeof(KSTOPOLOGY_CONNECTION) == 16);
static_assert(sizeof(VARIANT) == 24 && offsetof(VARIANT, bstrVal) == 8);
static_assert(sizeof(FILTER_INFO) == 264);

static_assert(KSPROPERTY_TYPE_GET == 0x1 && KSPROPERTY_TYPE_SET == 0x2 && KSPROPERTY_TYPE_SETSUPPORT == 0x100 &&
              KSPROPERTY_TYPE_BASICSUPPORT == 0x200 && KSPROPERTY_TYPE_DEFAULTVALUES == 0x10000 &&
              KSPROPERTY_TYPE_TOPOLOGY == 0x10000000);
static_assert(VideoProcAmp_Brightness == 0 && VideoProcAmp_Contrast == 1 && VideoProcAmp_Hue == 2 &&
              VideoProcAmp_Saturation == 3 && VideoProcAmp_Sharpness == 4 && VideoProcAmp_Gamma == 5 &&
              VideoProcAmp_WhiteBalance == 7 && VideoProcAmp_Gain == 9);
static_assert(CameraControl_Pan == 0 && CameraControl_Tilt == 1 && CameraControl_Zoom == 3 &&
              CameraControl_Exposure == 4);
static_assert(VideoProcAmp_Flags_Auto == 1 && VideoProcAmp_Flags_Manual == 2 && CameraControl_Flags_Auto == 1 &&
              CameraControl_Flags_Manual == 2);
static_assert(CLSCTX_ALL == 0x17 && VT_BSTR == 8);
static_assert(S_OK == 0 && E_FAIL == static_cast<HRESULT>(0x80004005) &&
              E_NOINTERFACE == static_cast<HRESULT>(0x80004002) && E_POINTER == static_cast<HRESULT>(0x80004003) &&
              E_INVALIDARG == static_cast<HRESULT>(0x80070057));

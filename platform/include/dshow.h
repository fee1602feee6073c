// DirectShow: the system device enumerator, capture filters and their camera and video controls.
#pragma once

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

// Counted in units of 100 nanoseconds: one second is 10,000,000.
typedef LONGLONG REFERENCE_TIME;

typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

typedef enum tagCameraControlProperty {
  CameraControl_Pan = 0,
  CameraControl_Tilt = 1,
  CameraControl_Roll = 2,
  CameraControl_Zoom = 3,
  // Exposure is a base-2 logarithm of seconds: -3 means 1/8 s, 0 means 1 s.
  CameraControl_Exposure = 4,
  CameraControl_Iris = 5,
  CameraControl_Focus = 6
} CameraControlProperty;

// Separate bits, because GetRange can report both in pCapsFlags: 3 means the property supports
// automatic and manual control.
typedef enum tagCameraControlFlags {
  CameraControl_Flags_Auto = 0x0001,
  CameraControl_Flags_Manual = 0x0002
} CameraControlFlags;

typedef enum tagVideoProcAmpProperty {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
  VideoProcAmp_Gamma = 5,
  // A switch and not a scale: 0 is off, 1 is on.
  VideoProcAmp_ColorEnable = 6,
  VideoProcAmp_WhiteBalance = 7,
  VideoProcAmp_BacklightCompensation = 8,
  VideoProcAmp_Gain = 9
} VideoProcAmpProperty;

typedef enum tagVideoProcAmpFlags {
  VideoProcAmp_Flags_Auto = 0x0001,
  VideoProcAmp_Flags_Manual = 0x0002
} VideoProcAmpFlags;

// Bits for the dwFlags of CreateClassEnumerator; the CDEF_DEVMON_ ones narrow the list to certain
// sources, and 0 applies no such filter.
#define CDEF_CLASS_DEFAULT 0x0001
#define CDEF_BYPASS_CLASS_MANAGER 0x0002
#define CDEF_MERIT_ABOVE_DO_NOT_USE 0x0008
#define CDEF_DEVMON_CMGR_DEVICE 0x0010
#define CDEF_DEVMON_DMO 0x0020
#define CDEF_DEVMON_PNP_DEVICE 0x0040
#define CDEF_DEVMON_FILTER 0x0080

// The cast makes the value negative, which is how FAILED and SUCCEEDED tell an error from a
// success.
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)

WINSIM_BEGIN_C
extern WINSIM_API const CLSID CLSID_SystemDeviceEnum;
extern WINSIM_API const CLSID CLSID_VideoInputDeviceCategory;
extern WINSIM_API const IID IID_ICreateDevEnum;
extern WINSIM_API const IID IID_IMediaFilter;
extern WINSIM_API const IID IID_IBaseFilter;
extern WINSIM_API const IID IID_IAMCameraControl;
extern WINSIM_API const IID IID_IAMVideoProcAmp;
WINSIM_END_C

#ifdef __cplusplus

struct IPin;
// The interfaces below use these types only through pointers, so a declaration without a body is
// enough.
struct IEnumPins;
struct IFilterGraph;
struct IReferenceClock;

typedef struct _FilterInfo {
  WCHAR achName[128];
  // QueryFilterInfo adds a reference to the graph, so a caller releases this pointer when it is
  // not null.
  IFilterGraph* pGraph;
} FILTER_INFO;
// 128 two-byte characters take 256 bytes and the pointer 8; with a four-byte WCHAR the size would
// be 520.
static_assert(sizeof(FILTER_INFO) == 264, "FILTER_INFO layout");

struct ICreateDevEnum : public IUnknown {
  // An empty category gives S_FALSE and a null enumerator. SUCCEEDED accepts S_FALSE, so callers
  // compare with S_OK or check the pointer before using it.
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                                          DWORD dwFlags) = 0;
};

// The order of the virtual methods is the binary contract. After three IUnknown slots and
// GetClassID in slot 3, Stop sits in slot 4 and GetSyncSource in slot 9.
struct IMediaFilter : public IPersist {
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) = 0;
};

// Continues the table at slot 10 with EnumPins, so a method added to or moved in a base interface
// would shift all five of these.
struct IBaseFilter : public IMediaFilter {
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  // The string is allocated by the filter and freed by the caller with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) = 0;
};

// `long` of these interfaces is 32 bits wide on Windows.
struct IAMCameraControl : public IUnknown {
  // A value for Set lies between pMin and pMax and is reached from pMin in steps of
  // pSteppingDelta: with 0, 100 and 10, the value 30 fits and 35 does not.
  virtual HRESULT STDMETHODCALLTYPE GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta,
                                             LONG* pDefault, LONG* pCapsFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set(LONG Property, LONG lValue, LONG Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(LONG Property, LONG* lValue, LONG* Flags) = 0;
};

// Has the same method shapes as IAMCameraControl but other property numbers: 3 is zoom there and
// saturation here. Both take a LONG, so the compiler does not catch a mix-up.
struct IAMVideoProcAmp : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta,
                                             LONG* pDefault, LONG* pCapsFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set(LONG Property, LONG lValue, LONG Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(LONG Property, LONG* lValue, LONG* Flags) = 0;
};

#endif

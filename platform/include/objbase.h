// COM: apartments, object creation and the base interfaces of the object model.
#pragma once

#include <windows.h>

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// Pastes the prefix onto the argument: OLESTR("a") becomes u"a". The argument must be a literal,
// since ## stops a macro name from being expanded first.
#define OLESTR(str) u##str
typedef LONG SCODE;

// Both views share the same 8 bytes: on a little-endian machine LowPart 2 and HighPart 1 read as
// QuadPart 0x100000002.
typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

// Declared here for the property bag; defined with the automation types.
typedef struct tagVARIANT VARIANT;

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
// 0x1 | 0x2 | 0x4 | 0x10 = 0x17; CLSCTX_SERVER leaves out the in-process handler and is 0x15.
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Zero, so it cannot be tested as a bit: a thread is multithreaded when COINIT_APARTMENTTHREADED
// is absent.
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
// The thread already belongs to the other kind of apartment. This call did not count as an
// initialization, so it must not be matched by CoUninitialize.
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define MK_E_NOOBJECT ((HRESULT)0x800401E5L)
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002L)

#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

WINSIM_BEGIN_C
extern WINSIM_API const IID IID_IUnknown;
extern WINSIM_API const IID IID_IPersist;
extern WINSIM_API const IID IID_IPersistStream;
extern WINSIM_API const IID IID_IMoniker;
extern WINSIM_API const IID IID_IEnumMoniker;
extern WINSIM_API const IID IID_IPropertyBag;
extern WINSIM_API const GUID GUID_NULL;
WINSIM_END_C

#ifdef __cplusplus

struct IUnknown {
  // Takes slot 0 of every table built on IUnknown. On success the returned pointer carries a
  // reference that the caller releases.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  // The object may be destroyed by this call, so the pointer must not be used after the caller's
  // last reference is given up.
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

// These three appear below only as pointer parameters and need no definition here.
struct IStream;
struct IBindCtx;
struct IErrorLog;

struct IPersist : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;
};

// Adds slots 4 to 7 after IUnknown and GetClassID. IMoniker stands on top of it, so these methods
// must stay even if nobody saves a moniker.
struct IPersistStream : public IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* pStm) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};

struct IEnumMoniker;

// Its own methods begin at slot 8 with BindToObject. Their order is the contract with the callers
// and must not change.
struct IMoniker : public IPersistStream {
  // Creates or finds the object that the moniker names; for a capture device that is the filter,
  // asked for with IID_IBaseFilter.
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult,
                                                 void** ppvResult) = 0;
  // For a device moniker this gives the IPropertyBag with its name and path, without creating the
  // filter.
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft,
                                           IMoniker** ppmkReduced) = 0;
  virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric,
                                                IMoniker** ppmkComposite) = 0;
  virtual HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) = 0;
  virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) = 0;
  virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* pmkOther, IMoniker** ppmkRelPath) = 0;
  // The text is allocated for the caller, who frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;
  virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName,
                                                     ULONG* pchEaten, IMoniker** ppmkOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) = 0;
};

struct IEnumMoniker : public IUnknown {
  // Returns S_FALSE when fewer than celt items were left, so a loop compares with S_OK.
  // pceltFetched may be null only if celt is 1, and each moniker obtained must be released.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** ppenum) = 0;
};

struct IPropertyBag : public IUnknown {
  // pVar is read as well as written: its vt asks for a type, and VT_EMPTY accepts the stored one,
  // so it needs VariantInit first. The caller clears the result with VariantClear.
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;
};

#else
// C code gets only the opaque name, enough to pass pointers along; the methods exist for C++
// alone.
typedef struct IUnknown IUnknown;
typedef IUnknown* LPUNKNOWN;
#endif

WINSIM_BEGIN_C
WINSIM_API HRESULT WINAPI CoInitialize(LPVOID pvReserved);
// S_FALSE means the thread was already initialized in the same mode. It still counts, so S_OK and
// S_FALSE each need one CoUninitialize.
WINSIM_API HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// Interface pointers of this thread are released before its last call, as their libraries may be
// unloaded by it.
WINSIM_API void WINAPI CoUninitialize(void);
#ifdef __cplusplus
// pUnkOuter is null unless the new object becomes part of another one. On success *ppv holds a
// reference owned by the caller.
WINSIM_API HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                           LPVOID* ppv);
#endif
WINSIM_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
// The counterpart of CoTaskMemAlloc, also for memory that an interface method allocated for its
// caller; null is allowed and does nothing.
WINSIM_API void WINAPI CoTaskMemFree(LPVOID pv);
WINSIM_END_C

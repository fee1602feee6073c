// COM apartments per thread, object creation and the base interface identifiers.
#include <objbase.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "com_object.h"
#include "sim/camera.h"

extern "C" {
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistStream = {0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IEnumMoniker = {0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

namespace {

struct GuidLess {
  // The map needs a consistent order, not a meaningful one. GUID has no padding, so equal
  // identifiers always compare equal byte by byte.
  bool operator()(const GUID& a, const GUID& b) const { return __builtin_memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// A function-local static, like the map below, so that a ComClassRegistrar running during static
// initialisation finds it constructed whatever the order of the source files.
std::mutex& ClassMutex() {
  static std::mutex m;
  return m;
}
std::map<GUID, winsim::ClassFactory, GuidLess>& Classes() {
  static std::map<GUID, winsim::ClassFactory, GuidLess> classes;
  return classes;
}

// The apartment of the calling thread: how often it was entered and in which mode.
struct Apartment {
  unsigned entered = 0;
  DWORD mode = 0;
};
// Per thread: a thread that has not entered itself gets CO_E_NOTINITIALIZED from CoCreateInstance.
thread_local Apartment g_apartment;

// Keeps just the threading bit, so other COINIT flags never count as a change of mode.
constexpr DWORD kModeMask = COINIT_APARTMENTTHREADED;

}  // namespace

namespace winsim {

void CountComObject(int delta) { sim::ComStats::CountObject(delta); }

// QueryInterface takes its reference before the creator's is dropped: a fresh object goes from 1
// to 2 and back to 1. When the interface is missing it goes from 1 to 0 and is destroyed.
HRESULT HandOut(IUnknown* object, REFIID riid, void** result) {
  HRESULT hr = object->QueryInterface(riid, result);
  object->Release();
  return hr;
}

// Registering the same class again replaces its factory.
void RegisterComClass(const CLSID& clsid, ClassFactory factory) {
  std::lock_guard<std::mutex> lock(ClassMutex());
  Classes()[clsid] = std::move(factory);
}

}  // namespace winsim

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved) return E_INVALIDARG;
  DWORD mode = coInit & kModeMask;
  if (g_apartment.entered > 0) {
    // A refused entry is not counted, so it must not be paired with CoUninitialize; the S_FALSE
    // entry below is counted and must be.
    if (g_apartment.mode != mode) return RPC_E_CHANGED_MODE;
    ++g_apartment.entered;
    return S_FALSE;
  }
  g_apartment.entered = 1;
  g_apartment.mode = mode;
  return S_OK;
}

HRESULT WINAPI CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void WINAPI CoUninitialize(void) {
  if (g_apartment.entered > 0) --g_apartment.entered;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (g_apartment.entered == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Copied under the lock and called after it: a factory that registers or creates another class
  // would otherwise deadlock on the mutex.
  winsim::ClassFactory factory;
  {
    std::lock_guard<std::mutex> lock(ClassMutex());
    auto it = Classes().find(clsid);
    if (it != Classes().end()) factory = it->second;
  }
  // Every class of the stand-in is an in-process server.
  if (!factory || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  IUnknown* object = factory();
  if (!object) return E_OUTOFMEMORY;
  return winsim::HandOut(object, riid, result);
}

// malloc(0) may return null, which a caller would take for lack of memory, so an empty request
// gets one byte.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void WINAPI CoTaskMemFree(LPVOID block) { std::free(block); }

}  // extern "C"

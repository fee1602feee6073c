// BSTR strings and VARIANT values.
#include <objbase.h>
#include <oleauto.h>

#include <cstdlib>
#include <cstring>

#include "sim/camera.h"

#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)

namespace {
// The block holds the byte length in the four bytes before the text, which ends in a zero.
constexpr size_t kPrefix = sizeof(uint32_t);
}  // namespace

extern "C" {

BSTR WINAPI SysAllocStringLen(const WCHAR* text, UINT length) {
  size_t bytes = size_t{length} * sizeof(WCHAR);
  if (bytes > 0xFFFFFFF0u) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(kPrefix + bytes + sizeof(WCHAR)));
  if (!block) return nullptr;
  uint32_t prefix = static_cast<uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefix);
  BSTR result = reinterpret_cast<BSTR>(block + kPrefix);
  if (text)
    std::memcpy(result, text, bytes);
  else
    std::memset(result, 0, bytes);
  result[length] = 0;
  sim::ComStats::CountString(1);
  return result;
}

BSTR WINAPI SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  UINT length = 0;
  while (text[length]) ++length;
  return SysAllocStringLen(text, length);
}

void WINAPI SysFreeString(BSTR text) {
  if (!text) return;
  std::free(reinterpret_cast<uint8_t*>(text) - kPrefix);
  sim::ComStats::CountString(-1);
}

UINT WINAPI SysStringByteLen(BSTR text) {
  if (!text) return 0;
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<uint8_t*>(text) - kPrefix, kPrefix);
  return prefix;
}

UINT WINAPI SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(WCHAR); }

void WINAPI VariantInit(VARIANT* v) {
  if (v) v->vt = VT_EMPTY;
}

HRESULT WINAPI VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (v->punkVal) v->punkVal->Release();
        break;
      case VT_EMPTY:
      case VT_NULL:
      case VT_I2:
      case VT_I4:
      case VT_R4:
      case VT_R8:
      case VT_DATE:
      case VT_ERROR:
      case VT_BOOL:
      case VT_I1:
      case VT_UI1:
      case VT_UI2:
      case VT_UI4:
      case VT_I8:
      case VT_UI8:
      case VT_INT:
      case VT_UINT:
        break;
      default:  // safe arrays and records are not used here
        return DISP_E_BADVARTYPE;
    }
  }
  v->vt = VT_EMPTY;
  return S_OK;
}

}  // extern "C"

// Automation types: BSTR strings and VARIANT values.
#pragma once

#include <windows.h>

typedef WCHAR* BSTR;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef double DATE;

// True is -1, all 16 bits set, and not 1; testing against VARIANT_FALSE avoids a wrong answer when
// comparing with TRUE.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  // This and VT_BYREF are flags added to a base type: a pointer to a VT_I4 is 0x4003.
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000
};

struct IUnknown;
struct IDispatch;

// vt says which union member is valid; reading another one reinterprets the same bytes.
typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    LONG scode;
    DATE date;
    BSTR bstrVal;
    struct IUnknown* punkVal;
    struct IDispatch* pdispVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    PVOID byref;
    struct {
      PVOID pvRecord;
      PVOID pRecInfo;
    } brecVal;
  };
} VARIANT, *LPVARIANT, VARIANTARG;

#ifdef __cplusplus
// 8 bytes of header and a 16-byte union, whose size comes from the two pointers in brecVal.
static_assert(sizeof(VARIANT) == 24, "VARIANT layout");
static_assert(offsetof(VARIANT, bstrVal) == 8, "VARIANT layout");
#endif

#define V_VT(v) ((v)->vt)
// The macro does not look at vt, so the caller checks for VT_BSTR first.
#define V_BSTR(v) ((v)->bstrVal)
#define V_I4(v) ((v)->lVal)

WINSIM_BEGIN_C
// A BSTR is preceded by its length in bytes and followed by a terminating zero.
WINSIM_API BSTR WINAPI SysAllocString(const WCHAR* psz);
// Takes the length from ui, so the text may contain zeros.
WINSIM_API BSTR WINAPI SysAllocStringLen(const WCHAR* strIn, UINT ui);
WINSIM_API void WINAPI SysFreeString(BSTR bstrString);
// Counts characters, while SysStringByteLen counts bytes: "abc" gives 3 and 6.
WINSIM_API UINT WINAPI SysStringLen(BSTR pbstr);
WINSIM_API UINT WINAPI SysStringByteLen(BSTR bstr);
WINSIM_API void WINAPI VariantInit(VARIANT* pvarg);
// Frees what vt says is owned, such as a BSTR, and sets VT_EMPTY. An uninitialized vt would make
// it free a stray pointer, so VariantInit comes first.
WINSIM_API HRESULT WINAPI VariantClear(VARIANT* pvarg);
WINSIM_END_C

// The user-mode face of a Kernel Streaming object: property, method and event requests.
#pragma once

#include <ks.h>
#include <objbase.h>

// This is Win32 error 1168 (0x490) as an HRESULT: the property set is known, but not this property
// in it.
#define E_PROP_ID_UNSUPPORTED ((HRESULT)0x80070490L)
// Win32 error 1170 (0x492): the whole property set is unknown.
#define E_PROP_SET_UNSUPPORTED ((HRESULT)0x80070492L)

WINSIM_BEGIN_C
extern WINSIM_API const IID IID_IKsControl;
WINSIM_END_C

#ifdef __cplusplus
struct IKsControl : public IUnknown {
  // Property is the request and may be a larger struct that begins with KSPROPERTY, hence its own
  // length; PropertyData carries the value.
  virtual HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                                               ULONG DataLength, ULONG* BytesReturned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                                             ULONG* BytesReturned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                                            ULONG* BytesReturned) = 0;
};
#endif

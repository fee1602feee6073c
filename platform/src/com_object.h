// The stand-in's COM objects: reference counting, interface lookup and in-process classes.
#pragma once

#include <objbase.h>

#include <atomic>
#include <functional>
#include <tuple>

namespace winsim {

// Counts the live objects so tests can see that references balance.
void CountComObject(int delta);

// One object with the interfaces `Interfaces...`; the object goes when the last reference does.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { CountComObject(1); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    void* found = riid == IID_IUnknown ? Identity() : Find(riid);
    if (!found) return E_NOINTERFACE;
    AddRef();
    *object = found;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() { CountComObject(-1); }
  // The interface pointer for `riid` (IUnknown is answered here), or null.
  virtual void* Find(REFIID riid) = 0;
  IUnknown* Identity() {
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    return static_cast<IUnknown*>(static_cast<First*>(this));
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Hands out a new reference of `object` as `riid` and drops the creator's one.
HRESULT HandOut(IUnknown* object, REFIID riid, void** result);

// An in-process class that CoCreateInstance can make.
using ClassFactory = std::function<IUnknown*()>;
void RegisterComClass(const CLSID& clsid, ClassFactory factory);

struct ComClassRegistrar {
  ComClassRegistrar(const CLSID& clsid, ClassFactory factory) { RegisterComClass(clsid, std::move(factory)); }
};

}  // namespace winsim

// The system device enumerator and the capture filters of the machine's cameras, with their
// Kernel Streaming topology and the camera-control and video-amplifier interfaces.
#include <dshow.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <vidcap.h>

#include <memory>
#include <vector>

#include "com_object.h"
#include "sim/camera.h"
#include "text.h"

#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005L)

extern "C" {
const CLSID CLSID_SystemDeviceEnum = {0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const CLSID CLSID_VideoInputDeviceCategory = {
    0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const IID IID_ICreateDevEnum = {0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const IID IID_IMediaFilter = {0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IAMCameraControl = {0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
const IID IID_IAMVideoProcAmp = {0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
const IID IID_IKsControl = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const IID IID_IKsTopologyInfo = {0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
const GUID KSNODETYPE_DEV_SPECIFIC = {0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
// The property set has the same value as IID_IAMCameraControl, and the one below the same as
// IID_IAMVideoProcAmp.
const GUID PROPSETID_VIDCAP_CAMERACONTROL = {
    0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
const GUID PROPSETID_VIDCAP_VIDEOPROCAMP = {
    0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
}

namespace {

using sim::CameraControl;
using CameraPtr = std::shared_ptr<sim::Camera>;

// Node types of the nodes that are not extension units; the system never asks for these.
constexpr GUID kTerminalNode = {0x7A1D0001, 0x5C3E, 0x4E11, {0x9B, 0x20, 0x53, 0x49, 0x4D, 0x43, 0x41, 0x4D}};
constexpr GUID kProcessingNode = {0x7A1D0002, 0x5C3E, 0x4E11, {0x9B, 0x20, 0x53, 0x49, 0x4D, 0x43, 0x41, 0x4D}};
constexpr GUID kOutputNode = {0x7A1D0003, 0x5C3E, 0x4E11, {0x9B, 0x20, 0x53, 0x49, 0x4D, 0x43, 0x41, 0x4D}};

// Returns references to constants, so callers may keep them. The switch has no default, which lets
// the compiler warn about a kind that is added and not handled; a value outside the listed ones
// ends as the output node.
const GUID& NodeType(sim::NodeKind kind) {
  switch (kind) {
    case sim::NodeKind::DevSpecific:
      return KSNODETYPE_DEV_SPECIFIC;
    case sim::NodeKind::CameraTerminal:
      return kTerminalNode;
    case sim::NodeKind::ProcessingUnit:
      return kProcessingNode;
    case sim::NodeKind::OutputTerminal:
      break;
  }
  return kOutputNode;
}

// The controls behind each interface's property numbers.
constexpr CameraControl kCameraControls[] = {CameraControl::Pan,  CameraControl::Tilt,     CameraControl::Roll,
                                             CameraControl::Zoom, CameraControl::Exposure, CameraControl::Iris,
                                             CameraControl::Focus};
// The position in the table is the property number of the interface, so the order must not change:
// property 0 is brightness and property 9 is gain. The table's length is also the limit that
// ControlPart checks against.
constexpr CameraControl kProcAmpControls[] = {
    CameraControl::Brightness,  CameraControl::Contrast,     CameraControl::Hue,
    CameraControl::Saturation,  CameraControl::Sharpness,    CameraControl::Gamma,
    CameraControl::ColorEnable, CameraControl::WhiteBalance, CameraControl::BacklightCompensation,
    CameraControl::Gain};

// Changes A to Z alone, whatever the locale, so the bytes of other UTF-8 characters pass through
// untouched.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Property requests of the filter and of its node objects go down to the camera's driver;
// the driver's requests need somewhere to report their length.
class KsControlOnCamera : public IKsControl {
 public:
  // The property travels as raw bytes with its length, since a request may be longer than
  // KSPROPERTY, for instance when it carries a node number. The count is stored whether or not the
  // driver succeeds, so a caller can learn a needed size from a failed call if the driver reports
  // one.
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                                       ULONG* returned) override {
    if (!property || !returned || (dataLength && !data)) return E_POINTER;
    uint32_t count = 0;
    HRESULT hr = ksCamera_->KsProperty(reinterpret_cast<const uint8_t*>(property), propertyLength,
                                       static_cast<uint8_t*>(data), dataLength, &count);
    *returned = count;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override {
    return E_PROP_SET_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return E_PROP_SET_UNSUPPORTED; }

 protected:
  // Empty until the constructor of the derived class fills it; that has to happen before the first
  // KsProperty, which goes straight through it.
  CameraPtr ksCamera_;
};

// Answers from the camera's configuration at the time of each Read and not from a copy made at
// binding, so a later change of the name or path shows in the same bag.
class PropertyBag final : public winsim::ComObject<IPropertyBag> {
 public:
  explicit PropertyBag(CameraPtr camera) : camera_(std::move(camera)) {}

  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    const sim::CameraSpec config = camera_->config();
    const std::string key = AsciiLower(winsim::Utf16ToUtf8(name));
    std::string text;
    // A camera without a device path falls through to the not-found answer, the same as for an
    // unknown property name.
    if (key == "devicepath" && config.hasDevicePath)
      text = config.devicePath;
    else if (key == "friendlyname")
      text = config.friendlyName;
    else
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // VT_EMPTY leaves the choice of type to the bag and VT_BSTR asks for a string; no conversion
    // to other types is offered. The test follows the name lookup, so an unknown name is reported
    // first.
    if (value->vt != VT_EMPTY && value->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    // The new string belongs to the caller, who frees it with the variant. The variant is changed
    // only after the allocation has succeeded.
    BSTR copy = SysAllocString(winsim::Utf8ToUtf16(text).c_str());
    if (!copy) return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    value->bstrVal = copy;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  void* Find(REFIID riid) override { return riid == IID_IPropertyBag ? static_cast<IPropertyBag*>(this) : nullptr; }
  CameraPtr camera_;
};

// A node object of the topology: property requests go to the camera's driver.
class NodeControl final : public winsim::ComObject<KsControlOnCamera> {
 public:
  // Counts itself with the camera as an open node object, which the true stands for; a filter
  // passes false. The destructor takes the count back, so the two calls must stay paired.
  explicit NodeControl(CameraPtr camera) {
    ksCamera_ = std::move(camera);
    ksCamera_->Opened(true, 1);
  }
  ~NodeControl() override { ksCamera_->Opened(true, -1); }

 private:
  // The cast to the interface comes before the conversion to void*, because a caller will use the
  // pointer as that interface and the address of a base can differ from that of the object.
  void* Find(REFIID riid) override { return riid == IID_IKsControl ? static_cast<IKsControl*>(this) : nullptr; }
};

class Filter;

// The camera-control and video-amplifier interfaces share their method names, so each is a
// part of the filter object that forwards its identity and lifetime to it.
template <class Interface, size_t N>
class ControlPart final : public Interface {
 public:
  // Keeps a plain pointer to its owner and no reference count. The part is a member of the filter,
  // so a counted reference would keep the filter alive for ever. The camera reference is good for
  // as long as the filter holds its own camera pointer.
  ControlPart(IUnknown* owner, sim::Camera& camera, const CameraControl (&controls)[N])
      : owner_(owner), camera_(camera), controls_(controls) {}

  // Asking the part for any interface gives what the filter itself would give, so both show one
  // COM identity and a caller can get from one interface to the other.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return owner_->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
  // May destroy the filter and this part with it, so nothing may touch a member after the call.
  ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }

  HRESULT STDMETHODCALLTYPE GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    if (!min || !max || !step || !def || !caps) return E_POINTER;
    // The negative test has to come before the cast, and together they keep the index inside the
    // table: with the seven camera controls, 6 is the last accepted property and 7 is unsupported.
    if (property < 0 || static_cast<size_t>(property) >= N) return E_PROP_ID_UNSUPPORTED;
    int32_t values[4];
    uint32_t capsFlags = 0;
    HRESULT hr = camera_.GetRange(controls_[property], &values[0], &values[1], &values[2], &values[3], &capsFlags);
    // The caller's variables are written only on success, all five together, so a failed call
    // leaves them as they were.
    if (SUCCEEDED(hr)) {
      *min = values[0];
      *max = values[1];
      *step = values[2];
      *def = values[3];
      *caps = static_cast<LONG>(capsFlags);
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Set(LONG property, LONG value, LONG flags) override {
    if (property < 0 || static_cast<size_t>(property) >= N) return E_PROP_ID_UNSUPPORTED;
    // Only the property number is checked here; whether the value and flags are acceptable is left
    // to the camera, whose result goes back unchanged.
    return camera_.SetControl(controls_[property], value, static_cast<uint32_t>(flags));
  }
  HRESULT STDMETHODCALLTYPE Get(LONG property, LONG* value, LONG* flags) override {
    if (!value || !flags) return E_POINTER;
    if (property < 0 || static_cast<size_t>(property) >= N) return E_PROP_ID_UNSUPPORTED;
    int32_t current = 0;
    uint32_t currentFlags = 0;
    HRESULT hr = camera_.GetControl(controls_[property], &current, &currentFlags);
    if (SUCCEEDED(hr)) {
      *value = current;
      *flags = static_cast<LONG>(currentFlags);
    }
    return hr;
  }

 private:
  IUnknown* owner_;
  sim::Camera& camera_;
  const CameraControl (&controls_)[N];
};

class Filter final : public winsim::ComObject<IBaseFilter, IKsTopologyInfo, KsControlOnCamera> {
 public:
  // The members are built in the order of their declaration, so camera_ must stay declared before
  // spec_ and the two parts, which all use it. The camera pointer of the KsControlOnCamera base
  // can only be set in the body.
  explicit Filter(CameraPtr camera)
      : camera_(std::move(camera)),
        spec_(camera_->config()),
        cameraControl_(Identity(), *camera_, kCameraControls),
        procAmp_(Identity(), *camera_, kProcAmpControls) {
    ksCamera_ = camera_;
    camera_->Opened(false, 1);
  }
  // Runs before the members are destroyed, so camera_ is still there to take back the count made
  // in the constructor.
  ~Filter() override { camera_->Opened(false, -1); }

  // IBaseFilter: a capture filter outside any graph.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // IKsTopologyInfo: the nodes of the camera; connections and categories are not kept.
  HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  // With the number of categories always 0, there is no valid index, hence the error for every
  // argument; connections work the same way.
  HRESULT STDMETHODCALLTYPE get_Category(DWORD, GUID*) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD, KSTOPOLOGY_CONNECTION*) override { return E_INVALIDARG; }
  // Works in two calls: the length, in characters and with the terminator, is stored before the
  // buffer is looked at, so a null or short buffer still tells the caller what to allocate. A name
  // of 4 characters reports 5, and a size of 4 gives ERROR_INSUFFICIENT_BUFFER with nothing
  // copied.
  HRESULT STDMETHODCALLTYPE get_NodeName(DWORD node, WCHAR* buffer, DWORD size, DWORD* length) override {
    if (!length) return E_POINTER;
    if (node >= spec_.nodes.size()) return E_INVALIDARG;
    std::u16string name = winsim::Utf8ToUtf16(spec_.nodes[node].name);
    *length = static_cast<DWORD>(name.size() + 1);
    if (!buffer || size < name.size() + 1) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    winsim::CopyTerminated(name, buffer, size);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(spec_.nodes.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NodeType(DWORD node, GUID* type) override {
    if (!type) return E_POINTER;
    if (node >= spec_.nodes.size()) return E_INVALIDARG;
    *type = NodeType(spec_.nodes[node].kind);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD node, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (node >= spec_.nodes.size()) return E_INVALIDARG;
    // Unlike the index, which is checked against the stored topology, the plug state is asked of
    // the camera now, so a filter bound earlier cannot create nodes once the camera is unplugged.
    if (spec_.nodes[node].instanceFails || !camera_->plugged()) return E_FAIL;
    // The node object shares ownership of the camera and holds no reference to this filter, so it
    // can outlive it.
    return winsim::HandOut(new NodeControl(camera_), riid, object);
  }

 private:
  // The flags of the stored configuration decide which optional interfaces exist. As that copy
  // never changes, a filter gives the same answer throughout its life, as COM requires of
  // QueryInterface.
  void* Find(REFIID riid) override {
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
      return static_cast<IBaseFilter*>(this);
    if (riid == IID_IAMCameraControl && spec_.cameraControl) return static_cast<IAMCameraControl*>(&cameraControl_);
    if (riid == IID_IAMVideoProcAmp && spec_.videoProcAmp) return static_cast<IAMVideoProcAmp*>(&procAmp_);
    // Topology and property requests share one flag, so a camera without a topology offers neither
    // of them.
    if (riid == IID_IKsTopologyInfo && spec_.topology) return static_cast<IKsTopologyInfo*>(this);
    if (riid == IID_IKsControl && spec_.topology) return static_cast<IKsControl*>(this);
    return nullptr;
  }

  CameraPtr camera_;
  // Being a constant copy, it keeps node numbers steady: an index below the count from
  // get_NumNodes stays valid in later calls, even if the camera's configuration changes.
  const sim::CameraSpec spec_;  // the topology as bound
  ControlPart<IAMCameraControl, std::size(kCameraControls)> cameraControl_;
  ControlPart<IAMVideoProcAmp, std::size(kProcAmpControls)> procAmp_;
};

class DeviceMoniker final : public winsim::ComObject<IMoniker> {
 public:
  explicit DeviceMoniker(CameraPtr camera) : camera_(std::move(camera)) {}

  // Every bind makes a new filter, which takes its own copy of the configuration. A failure set in
  // the configuration comes before the plug check, so it is reported for an unplugged camera as
  // well.
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    const sim::CameraSpec config = camera_->config();
    if (FAILED(config.bindObjectResult)) return config.bindObjectResult;
    if (!camera_->plugged()) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    // Filter inherits IUnknown along several paths, so the cast names the base through which the
    // new object is passed on.
    return winsim::HandOut(static_cast<IBaseFilter*>(new Filter(camera_)), riid, object);
  }
  // Does not ask whether the camera is plugged in, so the name and path can still be read when
  // binding the filter itself would fail.
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    const sim::CameraSpec config = camera_->config();
    if (FAILED(config.bindStorageResult)) return config.bindStorageResult;
    return winsim::HandOut(new PropertyBag(camera_), riid, object);
  }

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  // S_FALSE means there are no changes to save.
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Hash(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD*) override { return E_NOTIMPL; }

 private:
  void* Find(REFIID riid) override {
    return riid == IID_IMoniker || riid == IID_IPersistStream || riid == IID_IPersist ? static_cast<IMoniker*>(this)
                                                                                      : nullptr;
  }
  CameraPtr camera_;
};

// Walks a list of cameras fixed when the enumerator was made; cameras that appear later need a new
// enumerator. The position runs from 0 to the length of the list and never beyond, which Next and
// Skip both rely on.
class MonikerEnum final : public winsim::ComObject<IEnumMoniker> {
 public:
  MonikerEnum(std::vector<CameraPtr> cameras, size_t position) : cameras_(std::move(cameras)), position_(position) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    if (!monikers) return E_POINTER;
    // Only a request for a single moniker may leave out the count, because the result code alone
    // then tells whether one was delivered.
    if (count != 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    // Each moniker is a new object handed over to the caller. With three cameras and the position
    // at 2, Next(2) stores one moniker, reports 1 and returns S_FALSE. A count of 0 stores nothing
    // and returns S_OK.
    for (; n < count && position_ < cameras_.size(); ++n) monikers[n] = new DeviceMoniker(cameras_[position_++]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // The subtraction cannot wrap, as the position never passes the end. With three cameras and
    // the position at 1, Skip(5) stops at 3 and returns S_FALSE, while Skip(2) also ends at 3 but
    // returns S_OK.
    size_t left = cameras_.size() - position_;
    position_ += std::min<size_t>(left, count);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  // The copy starts at the current position and then moves on its own; the camera objects
  // themselves are shared.
  HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** copy) override {
    if (!copy) return E_POINTER;
    *copy = new MonikerEnum(cameras_, position_);
    return S_OK;
  }

 private:
  void* Find(REFIID riid) override { return riid == IID_IEnumMoniker ? static_cast<IEnumMoniker*>(this) : nullptr; }
  std::vector<CameraPtr> cameras_;
  size_t position_;
};

class DeviceEnumerator final : public winsim::ComObject<ICreateDevEnum> {
 public:
  HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** result, DWORD) override {
    // The result is nulled before the category is looked at, so a caller who treats S_FALSE as
    // success finds a null pointer and not an old value.
    if (!result) return E_POINTER;
    *result = nullptr;
    // An empty or unknown category gives S_FALSE and no enumerator.
    if (category != CLSID_VideoInputDeviceCategory) return S_FALSE;
    // The list is taken once here and handed to the enumerator, which does not go back to the
    // machine for it.
    std::vector<CameraPtr> cameras = sim::Machine::Get().Part<sim::Cameras>().List();
    if (cameras.empty()) return S_FALSE;
    *result = new MonikerEnum(std::move(cameras), 0);
    return S_OK;
  }

 private:
  void* Find(REFIID riid) override { return riid == IID_ICreateDevEnum ? static_cast<ICreateDevEnum*>(this) : nullptr; }
};

// Registers the class while the program's globals are being set up, before main in an ordinary
// executable. The function makes a new enumerator each time it is called.
const winsim::ComClassRegistrar g_systemDeviceEnum(CLSID_SystemDeviceEnum,
                                                   [] { return static_cast<IUnknown*>(new DeviceEnumerator); });

}  // namespace

// The "usb" section of the machine description.
#include <cfgmgr32.h>
#include <usbioctl.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "usb_fixture.h"

namespace usbtest {
namespace {

using nlohmann::json;

// Loads JSON descriptions into the simulated machine and checks what the USB tree makes of them. A
// test calls LoadFile or LoadJson first and reads Tree::Get() after that, since the tree shows the
// machine loaded last. Chips are looked up by the name given in the description and cast to their
// type, and the later tests also go through the Windows device calls. The fault test ties both
// ends together: JSON text arms a fault, and the error of a real call shows whether it hit.
TEST(UsbDescription, TheExampleDockShowsItsHubsAndChips) {
  sim::Machine::LoadFile(std::string(ZQ_SOURCE_DIR) + "/examples/dock.json");
  Tree& tree = Tree::Get();
  auto* dock = dynamic_cast<ZqHubChip*>(tree.FindChip("dock"));
  ASSERT_NE(dock, nullptr);
  ASSERT_NE(dock->usb3(), nullptr);
  ASSERT_NE(dock->hid(), nullptr);
  EXPECT_EQ(dock->usb2().port(), 1);
  EXPECT_EQ(dock->usb3()->port(), 5);
  const Bytes& basic = dock->strings().basic;
  EXPECT_EQ(std::string(basic.begin() + 8, basic.begin() + 14), "479650");
  EXPECT_EQ(dock->strings().dynamic[9], 105);
  EXPECT_EQ(dock->strings().dynamic[12], 35);
  EXPECT_FALSE(dock->strings().project.empty());
  auto* panel = dynamic_cast<ZqHubChip*>(tree.FindChip("panel"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->usb2().parentHub(), &dock->usb2());
  EXPECT_EQ(panel->usb3()->parentHub(), dock->usb3());
  EXPECT_EQ(panel->strings().dynamic[9], 0xB8);
  EXPECT_TRUE(panel->strings().vendor.size() == 21 && !panel->strings().project.empty());
  auto* pd = dynamic_cast<ZqPdChip*>(tree.FindChip("dock-pd"));
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->strings().dynamic[1], '3');
  EXPECT_EQ(pd->strings().dynamic[2], '8');
  EXPECT_EQ(Paths(GUID_DEVINTERFACE_USB_HUB).size(), 6u);  // root, 2 + 2 halves, the foreign hub
}

TEST(UsbDescription, RawBlocksFunctionsAndAbsentParts) {
  // The controller has no SuperSpeed ports and the hub gives its pid3 as 0; usb3() is then null,
  // so callers must test it before use.
  sim::Machine::LoadJson(json::parse(R"({"usb": {
    "filterDriver": {"installed": false},
    "hostControllers": [{"highSpeedPorts": 2, "superSpeedPorts": 0, "devices": [
      {"kind": "zqHub", "name": "old", "port": 1, "pid3": 0, "legacy472x": true,
       "strings": {"dynamic": "M\u00f8\u0000"}},
      {"kind": "function", "name": "wu", "port": 2, "vid": "0x1A2B", "pid": 7, "driver": "winusb",
       "strings": {"0x80": "tok"}, "present": false}]}]}})"));
  Tree& tree = Tree::Get();
  EXPECT_FALSE(tree.filterDriver().installed);
  auto* old = dynamic_cast<ZqHubChip*>(tree.FindChip("old"));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->usb3(), nullptr);
  // A byte block is written as JSON text, one character for one byte. U+00F8 takes two bytes in
  // UTF-8 but must arrive as the single byte 0xF8, and the NUL at the end must count as data,
  // which makes three bytes.
  EXPECT_EQ(old->strings().dynamic, (Bytes{'M', 0xF8, 0}));
  // The description gives no basic block for this hub, so this text is a default filled in on
  // loading.
  EXPECT_EQ(std::string(old->strings().basic.begin(), old->strings().basic.end()), "USB 2.0 Hub");
  Chip* wu = tree.FindChip("wu");
  ASSERT_NE(wu, nullptr);
  // A part with present set to false is still built and can be found by name; only its face
  // reports itself absent.
  EXPECT_FALSE(wu->faces()[0]->present());
  EXPECT_EQ(wu->faces()[0]->strings.at(0x80), u"tok");
}

TEST(UsbDescription, RequestLogSize) {
  // Numbers may be given as hex text: "0x10" is 16. The one setting sizes the ioctl records as
  // well as the log as a whole.
  sim::Machine::LoadJson(json::parse(R"({"usb": {"requestLogSize": "0x10"}})"));
  EXPECT_EQ(Tree::Get().log().capacity(), 16u);
  EXPECT_EQ(Tree::Get().log().ioctls.capacity(), 16u);
  // A load without the key brings back the default; the 16 of the machine before does not carry
  // over.
  sim::Machine::LoadJson(json::parse(R"({"usb": {}})"));
  EXPECT_EQ(Tree::Get().log().capacity(), RequestLog::kDefaultCapacity);
}

TEST(UsbDescription, MistakesAreNamed) {
  // In order: an unknown kind, a port out of range, a vendor id wider than 16 bits, a character
  // above 0xFF in a byte block, and a size that is no number.
  const char* bad[] = {
      R"({"usb": {"hostControllers": [{"devices": [{"kind": "toaster", "port": 1}]}]}})",
      R"({"usb": {"hostControllers": [{"devices": [{"kind": "hub", "port": 9}]}]}})",
      R"({"usb": {"hostControllers": [{"devices": [{"kind": "hub", "port": 1, "vid": "0x12345"}]}]}})",
      R"({"usb": {"hostControllers": [{"devices": [{"kind": "zqHub", "port": 1, "strings": {"basic": "\u0100"}}]}]}})",
      R"({"usb": {"requestLogSize": "many"}})",
  };
  for (const char* text : bad) EXPECT_THROW(sim::Machine::LoadJson(json::parse(text)), std::exception) << text;
}

// Every fault the machine injects is set from the description too: the transfers' and the
// stand-in calls' below them. Each row arms one fault on a small tree and makes the call it hits
// twice: the first call fails as armed, the second (past `times`) succeeds.
TEST(UsbDescription, FaultsOfTransfersAndOfTheCallsBelowThemAreSetFromTheDescription) {
  // The call is kept as a function because it must run after its row's machine is loaded, and it
  // runs twice on that machine.
  struct Row {
    const char* fault;
    std::function<DWORD()> call;  // 0, or the error (CONFIGRET) the call gave
    DWORD error;
  };
  // These helpers look the tree up when they are called. A node or path taken here, before the
  // rows load their machines, would belong to another machine.
  auto hubDevinst = [] {
    DEVINST node = 0;
    CM_Locate_DevNodeA(&node, const_cast<char*>(Tree::Get().FindChip("dock")->faces()[0]->instanceId().c_str()), 0);
    return node;
  };
  auto hubPath = [] { return Tree::Get().FindChip("dock")->faces()[0]->InterfacePath(guid::kUsbHubInterface); };
  auto rootPath = [] { return Tree::Get().HostControllers()[0]->rootHub().InterfacePath(guid::kUsbHubInterface); };
  // Sends either connection request about a port of the root hub. One buffer serves both: each
  // structure begins with the port number, and the setup packet filled in below matters to the
  // descriptor request.
  auto connection = [&](DWORD code, ULONG port) -> DWORD {
    HANDLE root = Open(rootPath());
    alignas(8) uint8_t buffer[512] = {};
    memcpy(buffer, &port, sizeof port);
    auto* request = reinterpret_cast<USB_DESCRIPTOR_REQUEST*>(buffer);
    request->SetupPacket.bmRequest = 0x80;
    request->SetupPacket.bRequest = 6;
    // Type 1 (device) in the high byte and index 0 in the low one; 18 is the full length of a
    // device descriptor.
    request->SetupPacket.wValue = 0x0100;
    request->SetupPacket.wLength = 18;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(root, code, buffer, sizeof buffer, buffer, sizeof buffer, &returned, nullptr);
    // The error is read before CloseHandle, which could replace it.
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(root);
    return error;
  };
  auto filter = [](DWORD code) -> DWORD {
    HANDLE driver = Open("\\\\.\\zqusbflt");
    // Room for the device list of the dock: 8 bytes of header and two records of 15 make 38.
    uint8_t out[64] = {};
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(driver, code, nullptr, 0, out, sizeof out, &returned, nullptr);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(driver);
    return error;
  };
  const Row rows[] = {
      {R"({"scope": "call", "call": "SetupDiGetClassDevs", "device": "F18A0E88", "error": 8})",
       [] {
         // This call names an interface class and no device, so the fault's device text is the
         // start of the hub class GUID.
         HDEVINFO set =
             SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_HUB, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
         if (set == INVALID_HANDLE_VALUE) return GetLastError();
         SetupDiDestroyDeviceInfoList(set);
         return DWORD{0};
       },
       8},
      {R"({"scope": "call", "call": "SetupDiEnumDeviceInterfaces", "device": "dock", "error": 13})",
       [] {
         HDEVINFO set =
             SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_HUB, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
         DWORD error = 0;
         auto data = Sized<SP_DEVICE_INTERFACE_DATA>();
         // The loop ends at the first error. With the fault armed, the root hub at index 0 passes
         // and the dock's first half at index 1 fails with 13; once it is spent, all three indexes
         // succeed.
         for (DWORD i = 0; !error && i < 3; ++i)  // root hub, then the dock's two halves
           if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_HUB, i, &data)) error = GetLastError();
         SetupDiDestroyDeviceInfoList(set);
         return error;
       },
       13},
      {R"({"scope": "call", "call": "CM_Get_Parent", "device": "dock", "error": "0x0D"})",
       [&] {
         DEVINST parent = 0;
         // The CM calls return their CONFIGRET and GetLastError plays no part; "0x0D" in the fault
         // is CR_NO_SUCH_DEVNODE.
         return static_cast<DWORD>(CM_Get_Parent(&parent, hubDevinst(), 0));
       },
       CR_NO_SUCH_DEVNODE},
      {R"({"scope": "call", "call": "CM_Get_DevNode_Registry_Property", "code": 29, "error": "0x25"})",
       [&] {
         // Code 29 in the fault is CM_DRP_ADDRESS: for this call the code selects the property.
         DWORD address = 0;
         ULONG length = sizeof address;
         return static_cast<DWORD>(
             CM_Get_DevNode_Registry_PropertyA(hubDevinst(), CM_DRP_ADDRESS, nullptr, &address, &length, 0));
       },
       CR_NO_SUCH_VALUE},
      {R"({"scope": "call", "call": "CreateFileA", "device": "zqusbflt", "error": 5})",
       [&] {
         HANDLE driver = Open("\\\\.\\zqusbflt");
         if (driver == INVALID_HANDLE_VALUE) return GetLastError();
         CloseHandle(driver);
         return DWORD{0};
       },
       5},
      {R"({"scope": "call", "call": "CreateFileA", "device": "dock", "action": "stall"})",
       [&] {
         // A stall names no error of its own, and the open then fails with ERROR_GEN_FAILURE, as a
         // stalled transfer does.
         HANDLE hub = Open(hubPath());
         if (hub == INVALID_HANDLE_VALUE) return GetLastError();
         CloseHandle(hub);
         return DWORD{0};
       },
       ERROR_GEN_FAILURE},
      {R"({"scope": "call", "call": "DeviceIoControl", "code": "0x222004", "error": 1117})",
       [&] { return filter(0x222004); }, 1117},
      // The connection requests name the device on their port.
      {R"({"scope": "call", "call": "DeviceIoControl", "device": "dock", "code": "0x22040C", "error": 121})",
       [&] { return connection(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, 2); }, ERROR_SEM_TIMEOUT},
      {R"({"scope": "call", "call": "DeviceIoControl", "device": "dock", "code": "0x220410", "error": 121})",
       [&] { return connection(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, 2); }, ERROR_SEM_TIMEOUT},
      {R"({"scope": "transfer", "transport": "parentHub", "device": "dock", "error": 121})",
       [&] { return connection(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, 2); }, ERROR_SEM_TIMEOUT},
      {R"({"scope": "transfer", "transport": "parentHub", "action": "unplug"})",
       [&] { return connection(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, 2); }, ERROR_DEVICE_NOT_CONNECTED},
  };
  // Each row gets a fresh machine, so a spent fault or an unplugged dock cannot leak into the next
  // one.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    sim::Machine::LoadJson(json::parse(std::string(R"({"usb": {"hostControllers": [{"devices": [
        {"kind": "zqHub", "name": "dock", "port": 2}]}], "faults": [)") +
                                       row.fault + "]}}"));
    EXPECT_EQ(row.call(), row.error);
    // After an unplug the fault is spent but the device stays away, so the second call still
    // fails, now because the port is empty.
    const bool unplugged = std::string(row.fault).find("unplug") != std::string::npos;
    EXPECT_EQ(row.call(), unplugged ? static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED) : 0u) << "the fault hits once";
  }
  // A connection request about another port is not hit.
  sim::Machine::LoadJson(json::parse(R"({"usb": {"hostControllers": [{"devices": [
      {"kind": "zqHub", "name": "dock", "port": 2}]}], "faults": [
      {"scope": "call", "call": "DeviceIoControl", "device": "dock", "times": 0, "error": 121}]}})"));
  EXPECT_EQ(connection(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, 1), 0u);
  // A times of 0 means no limit: both calls on the dock's port fail, where a fault of the rows
  // above is used up by one hit.
  EXPECT_EQ(connection(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, 2), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  EXPECT_EQ(connection(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, 2), static_cast<DWORD>(ERROR_SEM_TIMEOUT));

  // In order: a call fault without its call, an action that does not fit an open, an unknown
  // scope, a misspelt key, and an nth of 0, which is invalid because matches are counted from 1.
  const char* bad[] = {
      R"({"scope": "call", "error": 5})",
      R"({"scope": "call", "call": "CreateFileA", "action": "short"})",
      R"({"scope": "sometimes"})",
      R"({"action": "fail", "errror": 5})",
      R"({"nth": 0})",
  };
  // The type is narrower than std::exception on purpose of the check: a syntax error from
  // json::parse is no runtime_error, so only a refusal by the loader passes.
  for (const char* fault : bad)
    EXPECT_THROW(sim::Machine::LoadJson(json::parse(std::string(R"({"usb": {"faults": [)") + fault + "]}}")),
                 std::runtime_error)
        << fault;
}

}  // namespace
}  // namespace usbtest

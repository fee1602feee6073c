// The "usb" section of the machine description.
#include <nlohmann/json.hpp>

#include "usb_fixture.h"

namespace usbtest {
namespace {

using nlohmann::json;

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
  EXPECT_EQ(old->strings().dynamic, (Bytes{'M', 0xF8, 0}));
  EXPECT_EQ(std::string(old->strings().basic.begin(), old->strings().basic.end()), "USB 2.0 Hub");
  Chip* wu = tree.FindChip("wu");
  ASSERT_NE(wu, nullptr);
  EXPECT_FALSE(wu->faces()[0]->present());
  EXPECT_EQ(wu->faces()[0]->strings.at(0x80), u"tok");
}

TEST(UsbDescription, RequestLogSize) {
  sim::Machine::LoadJson(json::parse(R"({"usb": {"requestLogSize": "0x10"}})"));
  EXPECT_EQ(Tree::Get().log().capacity(), 16u);
  EXPECT_EQ(Tree::Get().log().ioctls.capacity(), 16u);
  sim::Machine::LoadJson(json::parse(R"({"usb": {}})"));
  EXPECT_EQ(Tree::Get().log().capacity(), RequestLog::kDefaultCapacity);
}

TEST(UsbDescription, MistakesAreNamed) {
  const char* bad[] = {
      R"({"usb": {"hostControllers": [{"devices": [{"kind": "toaster", "port": 1}]}]}})",
      R"({"usb": {"hostControllers": [{"devices": [{"kind": "hub", "port": 9}]}]}})",
      R"({"usb": {"hostControllers": [{"devices": [{"kind": "hub", "port": 1, "vid": "0x12345"}]}]}})",
      R"({"usb": {"hostControllers": [{"devices": [{"kind": "zqHub", "port": 1, "strings": {"basic": "\u0100"}}]}]}})",
      R"({"usb": {"requestLogSize": "many"}})",
  };
  for (const char* text : bad) EXPECT_THROW(sim::Machine::LoadJson(json::parse(text)), std::exception) << text;
}

}  // namespace
}  // namespace usbtest

// The chips' side: identity strings as served, and the one dispatcher that every transport
// reaches.
#include <hidsdi.h>

#include <cstring>

#include "usb_fixture.h"

namespace usbtest {
namespace {

std::string Text(const Bytes& b, size_t from, size_t n) { return std::string(b.begin() + from, b.begin() + from + n); }

TEST(HubIdentity, BlocksCarryTheChipFieldsAtTheirOffsets) {
  struct Case {
    HubStrings strings;
    std::string icType;
    bool vendor, project;
  };
  Case cases[] = {
      {HubStringsBuilder("4723", 59).FormatLevel('2').Build(), "472359", false, false},
      {HubStringsBuilder("4723", 60).FormatLevel('3').Build(), "472360", true, false},
      {HubStringsBuilder("4725", 30).FormatLevel('8').Bonding(0xF8).Build(), "472530", true, true},
      {HubStringsBuilder("4796", 35).Dynamic(10, 0x04).ServeVendor(false).Build(), "479635", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.strings.basic.size(), 31u);
    EXPECT_EQ(Text(c.strings.basic, 8, 6), c.icType);
    EXPECT_EQ(Text(c.strings.basic, 21, 6), c.icType);
    EXPECT_EQ(!c.strings.vendor.empty(), c.vendor) << c.icType;
    EXPECT_EQ(!c.strings.project.empty(), c.project) << c.icType;
  }
  EXPECT_EQ(cases[2].strings.dynamic[9], 0xF8);
  EXPECT_EQ(cases[3].strings.dynamic[10], 0x04);
  HubStrings masked = HubStringsBuilder().MaskRom().MaskProject("6194", '0', "25").FirmwareByte(6, 4).Build();
  EXPECT_EQ(masked.dynamic[0], 'M');
  EXPECT_EQ(Text(masked.basic, 1, 7), "6194025");
  EXPECT_EQ(masked.firmware[6], 4);
  EXPECT_NE(Text(HubStringsBuilder::Legacy472x().basic, 0, 11).find("USB"), std::string::npos);
}

TEST(HubIdentity, PdBlocksSpellTokenVersionStateAndSlave) {
  PdStrings s = PdStringsBuilder("8373", 12).RunState('2').SlaveAddress(0x38).CodeSign('1').Build();
  EXPECT_EQ(Text(s.staticBlock, 8, 6), "837312");
  EXPECT_EQ(Text(s.dynamic, 0, 4), "2381");
  EXPECT_EQ(PdStringsBuilder("8372", 0).Build().staticBlock[0], 0);
  EXPECT_THROW(PdStringsBuilder().SlaveAddress(0x3A), std::invalid_argument);
}

TEST(HubIdentity, ServedStringsFitOneSixtyFourByteRequestPerBlock) {
  sim::Machine::Reset();
  Tree& tree = Tree::Get();
  HostController& hc = tree.AddHostController();
  ZqHubOptions o;
  o.strings = HubStringsBuilder("4796", 50).FormatLevel('2').Build();
  ZqHubChip& hub = AddZqHub(tree, Port{&hc.rootHub(), 1}, o);
  for (UsbDevice* face : {&hub.usb2(), hub.usb3()}) {
    for (uint8_t index : {0x81, 0x84, 0x83}) {
      auto d = face->StringDescriptor(index);
      ASSERT_TRUE(d);
      EXPECT_EQ(d->size(), 64u);
      EXPECT_EQ((*d)[2 + 2 * 8], index == 0x83 ? 'Q' : '4');  // firmware "FW47961ZQ...", basic "...4796"
    }
    EXPECT_FALSE(face->StringDescriptor(0x86));  // format level 2 has no vendor string
  }
  EXPECT_EQ(hub.usb3()->descriptor.bcdUSB, 0x0320);
}

class DispatcherTest : public UsbTest {};

TEST_F(DispatcherTest, OneHandlerSeesTheSameTransferOverFilterAndHid) {
  std::vector<Request> seen;
  zq->requests().OnVendor(0x40, [&](const Request& r) {
    seen.push_back(r);
    return Reply::Ack();
  });
  Bytes data = {1, 2, 3, 4, 5};
  sim::usb::Setup setup{0x40, 0x40, 0x1234, 0x5678, 5};

  HANDLE driver = CreateFileA("\\\\.\\zqusbflt", GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
  uint8_t list[8 + 30];
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(driver, 0x222004, nullptr, 0, list, sizeof list, &n, nullptr));
  uint8_t request[16 + 5];
  memcpy(request, list, 4);
  memcpy(request + 4, list + 8, 4);
  memcpy(request + 8, setup.Encode().data(), 8);
  memcpy(request + 16, data.data(), 5);
  ASSERT_TRUE(DeviceIoControl(driver, 0x222008, request, sizeof request, request, sizeof request, &n, nullptr));
  CloseHandle(driver);

  HANDLE hid = Open(zq->hid()->InterfacePath(guid::kHidInterface));
  uint8_t report[65] = {};
  memcpy(report + 1, setup.Encode().data(), 8);
  memcpy(report + 9, data.data(), 5);
  ASSERT_TRUE(HidD_SetFeature(hid, report, 65));
  CloseHandle(hid);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].transport, Transport::Filter);
  EXPECT_EQ(seen[1].transport, Transport::Hid);
  for (const Request& r : seen) {
    EXPECT_EQ(r.setup, setup);
    EXPECT_EQ(r.data, data);
  }
  EXPECT_EQ(seen[0].face, &zq->usb2());
  EXPECT_EQ(seen[1].face, zq->hidFunction());
}

}  // namespace
}  // namespace usbtest

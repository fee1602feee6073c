// The filter driver's requests, decoded from the bytes the way a host sends them.
#include <cstring>

#include "usb_fixture.h"

namespace usbtest {
namespace {

// Talks to the filter driver in raw bytes and decodes its replies by offset. A host reads the
// device list first, takes the serial from its header and a handle from a record, and puts both in
// front of the setup packet of a control request. Both go stale when the hubs change, and the list
// must then be read again. The fixture opens the driver for each test, and the tests watch the
// other end through the chip's request handlers and the log.
constexpr DWORD kDeviceCount = 0x222000, kDeviceList = 0x222004, kControl = 0x222008, kInstanceId = 0x222024;

// Copies the bytes because a field may lie unaligned, such as the handle of the second record at
// offset 23. The caller must keep at + 4 within the buffer.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
// Low byte first: 1D 2B gives 0x2B1D.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

class FilterTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    driver = CreateFileA("\\\\.\\zqusbflt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(driver, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { CloseHandle(driver); }

  // One buffer is both input and output, so the reply overwrites the request in this function's
  // own copy. The result keeps its full size; the returned count tells how much of it the driver
  // wrote.
  std::vector<uint8_t> Ioctl(DWORD code, std::vector<uint8_t> buffer, DWORD* returned, BOOL* ok = nullptr) {
    BOOL done = DeviceIoControl(driver, code, buffer.data(), static_cast<DWORD>(buffer.size()), buffer.data(),
                                static_cast<DWORD>(buffer.size()), returned, nullptr);
    if (ok) *ok = done;
    return buffer;
  }

  // Lays out serial at 0, handle at 4, setup at 8 and data from 16. The size follows wLength and
  // not the data, which leaves room for the reply of an IN request; data must not be longer than
  // wLength.
  std::vector<uint8_t> Packet(uint32_t serial, uint32_t handle, sim::usb::Setup setup, const Bytes& data = {}) {
    std::vector<uint8_t> buffer(16 + setup.wLength);
    memcpy(buffer.data(), &serial, 4);
    memcpy(buffer.data() + 4, &handle, 4);
    Bytes s = setup.Encode();
    std::copy(s.begin(), s.end(), buffer.begin() + 8);
    std::copy(data.begin(), data.end(), buffer.begin() + 16);
    return buffer;
  }

  HANDLE driver = INVALID_HANDLE_VALUE;
};

TEST_F(FilterTest, AbsentDriverCannotBeOpened) {
  // The fixture's handle is already open, so the flag is tested with a new open.
  tree->filterDriver().installed = false;
  EXPECT_EQ(CreateFileA("\\\\.\\zqusbflt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilterTest, ListsBothHalvesWithTheirDescriptorsAndIds) {
  DWORD returned = 0;
  std::vector<uint8_t> count = Ioctl(kDeviceCount, std::vector<uint8_t>(23), &returned);
  EXPECT_EQ(returned, 23u);
  uint32_t serial = U32(count, 0);
  ASSERT_EQ(U32(count, 4), 2u);  // the ZQ hub's halves; the foreign hub is not served

  std::vector<uint8_t> list = Ioctl(kDeviceList, std::vector<uint8_t>(8 + 15 * 2), &returned);
  EXPECT_EQ(returned, 8u + 30);
  EXPECT_EQ(U32(list, 0), serial);
  const UsbDevice* halves[] = {&zq->usb2(), zq->usb3()};
  for (size_t i = 0; i < 2; ++i) {
    // Records are packed at 15 bytes with no padding, so the second starts at 23 and its vendor id
    // is at 29.
    size_t at = 8 + 15 * i;
    EXPECT_EQ(U16(list, at + 4), 1) << i;
    EXPECT_EQ(U16(list, at + 6), 0x2B1D);
    EXPECT_EQ(U16(list, at + 8), halves[i]->descriptor.idProduct);
    EXPECT_EQ(U16(list, at + 12), halves[i]->descriptor.bcdUSB);
    std::vector<uint8_t> query(272);
    // The query holds the handle at 4 and the room for text at 8; the text comes back from 12, and
    // 12 + 260 gives the 272 bytes.
    uint32_t handle = U32(list, at), room = 260;
    memcpy(query.data() + 4, &handle, 4);
    memcpy(query.data() + 8, &room, 4);
    std::vector<uint8_t> id = Ioctl(kInstanceId, query, &returned);
    EXPECT_STREQ(reinterpret_cast<const char*>(id.data() + 12), halves[i]->instanceId().c_str());
  }
  // A buffer sized for one hub gets one whole record, and the true count.
  list = Ioctl(kDeviceList, std::vector<uint8_t>(8 + 15 + 7), &returned);
  // 30 bytes were offered, but the 7 left after the first record cannot hold the second, and no
  // partial record is counted.
  EXPECT_EQ(returned, 8u + 15);
  EXPECT_EQ(U32(list, 4), 2u);
}

TEST_F(FilterTest, GenerationChangesWithTheHubsAndStaleRequestsAreRefused) {
  DWORD returned = 0;
  std::vector<uint8_t> list = Ioctl(kDeviceList, std::vector<uint8_t>(8 + 30), &returned);
  uint32_t serial = U32(list, 0), handle = U32(list, 8);
  zq->requests().OnVendor(0x72, [](const Request&) { return Reply::Ack({0x5A}); });
  BOOL ok = FALSE;
  std::vector<uint8_t> reply = Ioctl(kControl, Packet(serial, handle, {0xC0, 0x72, 4, 0x1234, 1}), &returned, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(reply[16], 0x5A);
  tree->Reenumerate(*zq);
  // The same packet as before, now with an outdated serial and handle: it must be refused and not
  // reach whichever hub came after.
  Ioctl(kControl, Packet(serial, handle, {0xC0, 0x72, 4, 0x1234, 1}), &returned, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  list = Ioctl(kDeviceList, std::vector<uint8_t>(8 + 30), &returned);
  EXPECT_EQ(U32(list, 0), serial + 1);
  EXPECT_NE(U32(list, 8), handle);  // the driver numbers the hub anew
}

TEST_F(FilterTest, ControlRequestReachesTheChipAndOnlyReturnedBytesComeBack) {
  // The chip answers with half of what is asked: 150 bytes for a wLength of 300, so 166 come back
  // with the header.
  zq->requests().OnVendor(0x82, [](const Request& r) { return Reply::Ack(Bytes(r.setup.wLength / 2, 0xA5)); });
  DWORD returned = 0;
  std::vector<uint8_t> list = Ioctl(kDeviceList, std::vector<uint8_t>(8 + 30), &returned);
  std::vector<uint8_t> buffer = Packet(U32(list, 0), U32(list, 8), {0xC0, 0x82, 0x0004, 0, 300});
  std::fill(buffer.begin() + 16, buffer.end(), 0x11);  // stale bytes of the caller
  ASSERT_TRUE(DeviceIoControl(driver, kControl, buffer.data(), 316, buffer.data(), 316, &returned, nullptr));
  EXPECT_EQ(returned, 16u + 150);
  EXPECT_EQ(buffer[16], 0xA5);
  EXPECT_EQ(buffer[16 + 149], 0xA5);
  EXPECT_EQ(buffer[16 + 150], 0x11);  // beyond the reply the caller's buffer is untouched
  ASSERT_FALSE(tree->log().ioctls.empty());
  EXPECT_EQ(tree->log().ioctls.back().inSize, 316u);
  auto seen = tree->log().With(0x82, Transport::Filter);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].device, zq->usb2().instanceId());
  EXPECT_EQ(seen[0].data.size(), 150u);

  // Counting values make a shifted or shortened payload visible.
  Bytes payload(40);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  Bytes got;
  zq->requests().OnVendor(0x83, [&](const Request& r) {
    got = r.data;
    return Reply::Ack();
  });
  // For an OUT request the data follows the setup packet, and 16 + 40 gives the 56 bytes sent.
  buffer = Packet(U32(list, 0), U32(list, 8), {0x40, 0x83, 0x0204, 0x10, 40}, payload);
  ASSERT_TRUE(DeviceIoControl(driver, kControl, buffer.data(), 56, buffer.data(), 56, &returned, nullptr));
  EXPECT_EQ(got, payload);
}

TEST_F(FilterTest, CanReportOnlyTheInstancePartOfIds) {
  // The options are set with the driver already open and apply to the requests that follow.
  tree->filterDriver().instancePartOnly = true;
  tree->filterDriver().lowerCaseIds = true;
  DWORD returned = 0;
  std::vector<uint8_t> list = Ioctl(kDeviceList, std::vector<uint8_t>(8 + 30), &returned);
  std::vector<uint8_t> query(272);
  memcpy(query.data() + 4, list.data() + 8, 4);
  // The low byte of the room field, so 255 bytes are offered for the text.
  query[8] = 0xFF;
  std::vector<uint8_t> id = Ioctl(kInstanceId, query, &returned);
  // Keeps what follows the last backslash of the id, which is the instance part.
  std::string full = zq->usb2().instanceId(), part = full.substr(full.rfind('\\') + 1);
  for (char& c : part) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(reinterpret_cast<const char*>(id.data() + 12), part);
}

}  // namespace
}  // namespace usbtest

// Fault injection: which transfer it hits, what the host sees, what the chip sees.
#include <hidsdi.h>
#include <winusb.h>

#include "usb_fixture.h"

namespace usbtest {
namespace {

class FaultTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    pd->requests().OnVendor(0x40, [this](const Request& r) {
      ++seen;
      return Reply::Ack(Bytes(r.setup.wLength, 0x77));
    });
    file = Open(pd->device().InterfacePath(guid::kUsbDeviceInterface), FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(WinUsb_Initialize(file, &usb));
  }
  void TearDown() override {
    WinUsb_Free(usb);
    CloseHandle(file);
  }
  // One IN transfer of 8 bytes; returns the error (0 on success) and the length received.
  DWORD Send(ULONG* received = nullptr) {
    UCHAR buffer[8];
    ULONG n = 0;
    BOOL ok = WinUsb_ControlTransfer(usb, WINUSB_SETUP_PACKET{0xC0, 0x40, 0, 0, 8}, buffer, 8, &n, nullptr);
    if (received) *received = n;
    return ok ? 0 : GetLastError();
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  int seen = 0;
};

TEST_F(FaultTest, FailsTheNthMatchingTransferWithTheChosenError) {
  Fault f;
  f.bRequest = 0x40;
  f.nth = 2;
  f.times = 2;
  f.error = ERROR_SEM_TIMEOUT;
  int id = tree->InjectFault(f);
  EXPECT_EQ(Send(), 0u);
  EXPECT_EQ(Send(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  EXPECT_EQ(Send(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  EXPECT_EQ(Send(), 0u);
  EXPECT_EQ(seen, 2);  // the failed ones never reached the chip
  EXPECT_EQ(tree->FaultHits(id), 2);
  EXPECT_EQ(tree->log().transfers[1].fault, "fail");
  EXPECT_EQ(tree->log().transfers[1].error, static_cast<uint32_t>(ERROR_SEM_TIMEOUT));
}

TEST_F(FaultTest, StallShortReplyAndUnplug) {
  struct Case {
    Fault::Action action;
    DWORD error;
    ULONG received;
    int seen;
  };
  for (Case c : {Case{Fault::Action::Stall, ERROR_GEN_FAILURE, 0, 0}, Case{Fault::Action::ShortReply, 0, 3, 1},
                 Case{Fault::Action::Unplug, ERROR_DEVICE_NOT_CONNECTED, 0, 0}}) {
    seen = 0;
    Fault f;
    f.action = c.action;
    f.length = 3;
    f.device = "pd";
    tree->InjectFault(f);
    ULONG received = 99;
    EXPECT_EQ(Send(&received), c.error);
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(seen, c.seen);
    tree->ClearFaults();
  }
  EXPECT_FALSE(pd->device().present());
  EXPECT_EQ(Send(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(FaultTest, FaultsMatchTheirDeviceAndHidReportsCanBeDroppedOrFailed) {
  Fault other;
  other.device = "dock";  // another chip's transfers are not counted
  tree->InjectFault(other);
  EXPECT_EQ(Send(), 0u);
  tree->ClearFaults();

  HANDLE hid = Open(zq->hid()->InterfacePath(guid::kHidInterface));
  Bytes got;
  zq->requests().OnVendor(0x83, [&](const Request& r) {
    got = r.data;
    return Reply::Ack();
  });
  Fault drop;
  drop.scope = Fault::Scope::HidSetReport;
  drop.action = Fault::Action::Drop;
  tree->InjectFault(drop);
  uint8_t report[65] = {0, 0x40, 0x83, 0, 0, 0, 0, 4, 0, 1, 2, 3, 4};
  EXPECT_TRUE(HidD_SetFeature(hid, report, 65));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(tree->log().hidReports.back().fault, "drop");
  EXPECT_TRUE(HidD_SetFeature(hid, report, 65));
  EXPECT_EQ(got, (Bytes{1, 2, 3, 4}));

  Fault fail;
  fail.scope = Fault::Scope::HidGetReport;
  fail.error = ERROR_SEM_TIMEOUT;
  tree->InjectFault(fail);
  EXPECT_FALSE(HidD_GetFeature(hid, report, 65));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  CloseHandle(hid);
}

// A long-running host does not grow the log: each kind keeps its newest records, and the host
// reads and clears it through the machine.
TEST_F(FaultTest, TheRequestLogKeepsTheNewestRecordsOfEachKind) {
  EXPECT_EQ(tree->log().capacity(), RequestLog::kDefaultCapacity);
  tree->log().SetCapacity(3);
  Fault f;
  f.bRequest = 0x40;
  f.nth = 5;
  tree->InjectFault(f);
  for (int i = 0; i < 5; ++i) Send();
  const auto& transfers = tree->log().transfers;
  ASSERT_EQ(transfers.size(), 3u);
  EXPECT_EQ(transfers.dropped(), 2u);
  EXPECT_EQ(transfers.front().fault, "");
  EXPECT_EQ(transfers.back().fault, "fail");  // the fifth, the newest
  std::vector<TransferRecord> copy = transfers;
  EXPECT_EQ(copy.size(), 3u);

  tree->log().SetCapacity(1);  // shrinking drops the oldest at once
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers.front().fault, "fail");
  tree->log().Clear();
  EXPECT_TRUE(transfers.empty());
  EXPECT_EQ(Send(), 0u);
  EXPECT_EQ(transfers.size(), 1u);

  tree->log().SetCapacity(0);  // nothing kept, the transfer still goes through
  EXPECT_EQ(Send(), 0u);
  EXPECT_TRUE(transfers.empty());
  EXPECT_EQ(seen, 6);
}

// A record written over an older one, when the log is full or was cleared, keeps nothing of it.
TEST_F(FaultTest, ARecordInAReusedSlotKeepsNothingOfTheOldOne) {
  for (size_t capacity : {size_t{1}, RequestLog::kDefaultCapacity}) {
    tree->log().SetCapacity(capacity);
    tree->log().Clear();
    Fault f;
    f.bRequest = 0x40;
    f.action = Fault::Action::ShortReply;
    f.length = 3;
    tree->InjectFault(f);
    ULONG received = 0;
    EXPECT_EQ(Send(&received), 0u);
    ASSERT_EQ(received, 3u);
    if (capacity != 1) tree->log().Clear();
    EXPECT_EQ(Send(&received), 0u);
    ASSERT_EQ(tree->log().transfers.size(), 1u) << capacity;
    const TransferRecord& record = tree->log().transfers.back();
    EXPECT_EQ(record.fault, "") << capacity;
    EXPECT_EQ(record.data, Bytes(8, 0x77)) << capacity;
    EXPECT_EQ(record.error, 0u) << capacity;
    EXPECT_EQ(record.device, pd->device().instanceId()) << capacity;
  }
}

}  // namespace
}  // namespace usbtest

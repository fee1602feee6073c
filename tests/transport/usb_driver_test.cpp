/*
 * Checks the WinUSB driver singleton against a simulated billboard PD on the same tree as the hub.
 * SetUp builds the machine and plugs in the PD, OpenPd finds its record by instance id and opens
 * it, and the tests send requests with that key. Results are compared with the tree's log and with
 * received_, where the PD's handler stores written data.
 */
#include <gtest/gtest.h>

#include "device/zq_usb_driver.h"
#include "foundation/error_codes.h"
#include "transport_fixture.h"

namespace transporttest {
namespace {

using zqi::DeviceKey;
using zqi::ZqUsbDriver;

ZqUsbDriver& Usb() { return ZqUsbDriver::GetInstance(); }

class BillboardTest : public TransportTest {
 protected:
  // Build must come first: it sets hc_, whose root hub the PD is plugged into. The PD goes to port
  // 3 because the hub takes port 2.
  void SetUp() override {
    Build();
    pd_ = &sim::usb::AddZqPd(sim::usb::Tree::Get(), {&hc_->rootHub(), 3}, sim::usb::PdOptions{});
    pd_->requests().OnVendor(kEcho, [this](const Request& r) {
      if (r.setup.In()) return Reply::Ack(Pattern(r.setup.wLength, 0x40));
      received_.push_back(r.data);
      return Reply::Ack();
    });
  }

  // Searches a fresh enumeration for the exact instance id; if it is absent, the test is marked as
  // failed and null is returned.
  std::shared_ptr<zqi::UsbDevInfo> Listed(const std::string& instanceId) {
    std::vector<std::shared_ptr<zqi::UsbDevInfo>> devices;
    EXPECT_EQ(Usb().QueryDevice(devices), zqi::ZQ_NO_ERR);
    for (auto& d : devices)
      if (d->instanceId == instanceId) return d;
    ADD_FAILURE() << instanceId << " not listed";
    return nullptr;
  }

  DeviceKey OpenPd() {
    auto record = Listed(pd_->device().instanceId());
    EXPECT_EQ(record->instTarget, zqi::INST_TARGET_BILLBOARD);
    DeviceKey key = record;
    EXPECT_EQ(Usb().OpenDevice(key), zqi::ZQ_NO_ERR);
    return key;
  }

  sim::usb::ZqPdChip* pd_ = nullptr;
};

TEST_F(BillboardTest, ControlTransfersReachThePdOverWinUsb) {
  DeviceKey key = OpenPd();
  Log().Clear();
  uint8_t answer[2] = {};
  // The simulated PD answers this request itself; the handler added in SetUp serves kEcho only.
  ASSERT_EQ(Usb().ControlTransfer(key, 0xC0, 0x82, 2, 2, answer, 2), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Bytes(answer, answer + 2), (Bytes{0x02, 0x0F}));
  Bytes out = Pattern(40, 9);
  ASSERT_EQ(Usb().ControlTransfer(key, 0x40, kEcho, 0x0102, 0x0304, out.data(), 40), zqi::ZQ_NO_ERR);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], out);
  ASSERT_EQ(Log().transfers.size(), 2u);
  EXPECT_EQ(Log().transfers[1].transport, Transport::WinUsb);
  EXPECT_EQ(Log().transfers[1].device, pd_->device().instanceId());
  EXPECT_EQ(Log().transfers[1].setup, (sim::usb::Setup{0x40, kEcho, 0x0102, 0x0304, 40}));

  EXPECT_EQ(Usb().ControlTransfer(key, 0x40, kEcho, 0, 0, nullptr, 4), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(received_.size(), 1u);
}

// The reply is cut to 3 of 32 bytes: 40 41 42 in hex must be followed by 29 zeros, with none of
// the 0x55 filling left, and the call still succeeds.
TEST_F(BillboardTest, ShortInReplyLeavesTheRestOfTheBufferCleared) {
  DeviceKey key = OpenPd();
  ShortReply(Transport::WinUsb, 3);
  Bytes read(32, 0x55);
  ASSERT_EQ(Usb().ControlTransfer(key, 0xC0, kEcho, 0, 0, read.data(), 32), zqi::ZQ_NO_ERR);
  EXPECT_EQ(read, EchoCut(3, 32));
}

TEST_F(BillboardTest, FailedTransferIsReportedAndNotRetried) {
  DeviceKey key = OpenPd();
  sim::usb::Fault fault;
  fault.transport = Transport::WinUsb;
  // The fault has no limit, so a retry would hit it again and raise the count above 1.
  fault.times = 0;
  int id = sim::usb::Tree::Get().InjectFault(fault);
  uint8_t byte = 0;
  EXPECT_EQ(Usb().ControlTransfer(key, 0xC0, kEcho, 0, 0, &byte, 1), zqi::ISP_ERR_SEND_COMMAND);
  EXPECT_EQ(sim::usb::Tree::Get().FaultHits(id), 1);
}

TEST_F(BillboardTest, StringDescriptors) {
  DeviceKey key = OpenPd();
  uint8_t text[64];
  ASSERT_EQ(Usb().GetStringDescriptor(key, 0x81, text, sizeof(text)), zqi::ZQ_NO_ERR);
  char narrow[65];
  zqi::NarrowStringDescriptor(text, sizeof(text), narrow, sizeof(narrow));
  const Bytes& block = pd_->strings().staticBlock;
  // A 64-byte read holds a 2-byte header and at most 31 characters, so a longer block is compared
  // by its first 31.
  EXPECT_EQ(std::string(narrow), std::string(block.begin(), block.begin() + std::min<size_t>(block.size(), 31)));

  // A missing string: a stall fails, an empty answer succeeds with a cleared buffer.
  std::fill(std::begin(text), std::end(text), 0xEE);
  EXPECT_EQ(Usb().GetStringDescriptor(key, 0x99, text, sizeof(text)), zqi::DEV_ERR_QUERY_INFO);
  pd_->emptyReplyForMissingString = true;
  std::fill(std::begin(text), std::end(text), 0xEE);
  EXPECT_EQ(Usb().GetStringDescriptor(key, 0x99, text, sizeof(text)), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Bytes(text, text + sizeof(text)), Bytes(sizeof(text), 0));
}

// The device is enumerated although it has no driver, and only the open fails. The transfer's code
// and the null handle show that no half-open entry remains.
TEST_F(BillboardTest, DeviceWithoutWinUsbFailsToOpenAndLeavesNoEntry) {
  sim::usb::DeviceOptions options;
  options.descriptor.idVendor = 0x1234;
  options.descriptor.idProduct = 0x5678;
  options.driver = sim::usb::Driver::None;
  auto& plain = sim::usb::Tree::Get().Attach({&hc_->rootHub(), 4}, options, std::make_shared<sim::usb::Chip>("plain"));
  auto record = Listed(plain.instanceId());
  ASSERT_TRUE(record);
  DeviceKey key = record;
  EXPECT_EQ(Usb().OpenDevice(key), zqi::DEV_ERR_OPEN_DEVICE);
  uint8_t byte = 0;
  EXPECT_EQ(Usb().ControlTransfer(key, 0xC0, kEcho, 0, 0, &byte, 1), zqi::DEV_ERR_NO_DEVICE);
  EXPECT_EQ(Usb().WinUsbHandle(key), nullptr);
}

// Closing a key that is not open, or a null key, succeeds, while opening a null key gives
// DEV_ERR_NO_DEVICE. The key is opened again before TearDown so that there is a live handle for it
// to drop.
TEST_F(BillboardTest, CloseAndTearDown) {
  DeviceKey key = OpenPd();
  EXPECT_NE(Usb().WinUsbHandle(key), nullptr);
  EXPECT_EQ(Usb().OpenDevice(key), zqi::ZQ_NO_ERR) << "a second open changes nothing";
  EXPECT_EQ(Usb().CloseDevice(key), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Usb().CloseDevice(key), zqi::ZQ_NO_ERR) << "closing a key that is not open";
  EXPECT_EQ(Usb().CloseDevice(DeviceKey{std::shared_ptr<zqi::IspDeviceInfo>()}), zqi::ZQ_NO_ERR);
  uint8_t byte = 0;
  EXPECT_EQ(Usb().ControlTransfer(key, 0xC0, kEcho, 0, 0, &byte, 1), zqi::DEV_ERR_NO_DEVICE);

  ASSERT_EQ(Usb().OpenDevice(key), zqi::ZQ_NO_ERR) << "the device can be opened again";
  EXPECT_EQ(Usb().TearDown(), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Usb().WinUsbHandle(key), nullptr);
  EXPECT_EQ(Usb().OpenDevice(DeviceKey{std::shared_ptr<zqi::UsbDevInfo>()}), zqi::DEV_ERR_NO_DEVICE);
}

}  // namespace
}  // namespace transporttest

// The Nuvoton controller against the boot loader behind the hub: the requests of an update and
// of the version read, byte for byte, and the replies it refuses.
#include <gtest/gtest.h>

#include "device_fixtures.h"
#include "engine/isp_ctrl_manager.h"
#include "foundation/error_codes.h"
#include "mcu/nuvoton/nuvoton_mcu_ctrl.h"
#include "nuvoton_fixture.h"
#include "sim/machine.h"

namespace nuvotontest {
namespace {

using namespace zqi;

class NuvotonCtrl : public ::testing::Test {
 protected:
  void SetUp() override {
    dock_ = FreshDock(dir_.path());
    device_ = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(dock_.chip->usb2()));
    sim::usb::Tree::Get().log().Clear();
  }
  std::shared_ptr<FwImage> Image(const std::vector<uint8_t>& bytes) {
    auto image = std::make_shared<FwImage>();
    image->data = bytes;
    image->size = bytes.size();
    return image;
  }
  ResultCode Update(const std::vector<uint8_t>& bytes, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    const ResultCode rc = ctrl_.Isp(device_, Image(bytes), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return rc;
  }
  static size_t Commands(const std::vector<Wire>& wires) {
    return std::count_if(wires.begin(), wires.end(), [](const Wire& w) { return w.request == 0xB4; });
  }

  testsupport::TempDir dir_;
  Dock dock_;
  DevicePtr device_;
  NuvotonMcuCtrl ctrl_;
};

TEST_F(NuvotonCtrl, TheFactoryMakesItForNuvotonMcuItems) {
  IspCtrlManager factory(BuiltInCtrlRows());
  std::shared_ptr<IspCtrl> ctrl;
  ASSERT_EQ(factory.GetIspCtrl(nullptr, FwItem{FW_KIND_MCU, FW_VENDOR_NUVOTON, 0, kFwVersionUnknown}, ctrl), ZQ_NO_ERR);
  EXPECT_NE(dynamic_cast<NuvotonMcuCtrl*>(ctrl.get()), nullptr);
}

struct SizeRow {
  size_t size;
  size_t continuations;
};

class UpdateSizes : public NuvotonCtrl, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(UpdateSizes, SendEveryByteOnceInNumberedPacketsAndTheLoaderKeepsTheImage) {
  const SizeRow row = GetParam();
  const std::vector<uint8_t> image = mcutest::Pattern(row.size, 0x31);
  const uint64_t before = sim::Machine::Get().clock().NowMs();
  ASSERT_EQ(Update(image), ZQ_NO_ERR);

  const std::vector<Wire> wires = RelayRequests();
  EXPECT_EQ(WithoutReplies(wires), UpdateWire(image));
  EXPECT_EQ(Commands(wires), 2 + row.continuations);
  // Numbers 1, 3, 5, ... answered 2, 4, 6, ...; the sync command's checksum is 0x00A6.
  uint32_t sent = 0;
  for (const Wire& w : wires) {
    if (w.request == 0xB4) sent = U32(w.data.data());
    if (w.request == 0xB5) {
      EXPECT_EQ(U32(w.data.data() + 4), sent + 1);
    }
  }
  EXPECT_EQ(sent, 1 + 2 * (row.continuations + 1));
  ASSERT_GE(wires.size(), 3u);
  EXPECT_EQ(wires[2].data[0], 0xA6);
  EXPECT_EQ(wires[2].data[1], 0x00);

  EXPECT_EQ(dock_.loader->length, row.size);
  EXPECT_EQ(dock_.loader->aprom, image);
  EXPECT_FALSE(dock_.loader->relayOn);
  // 30 ms settle, 100 ms sync, 2 s erase, 100 ms a piece.
  EXPECT_GE(sim::Machine::Get().clock().NowMs() - before, 2130 + 100 * row.continuations);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UpdateSizes,
                         ::testing::Values(SizeRow{1, 0}, SizeRow{48, 0}, SizeRow{104, 1}, SizeRow{105, 2},
                                           SizeRow{32 * 1024, (32 * 1024 - 48 + 55) / 56},
                                           SizeRow{64 * 1024 + 1, (64 * 1024 + 1 - 48 + 55) / 56}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.size); });

TEST_F(NuvotonCtrl, TheLastPieceIsZeroPaddedAndALongImageIsAnnouncedWhole) {
  const std::vector<uint8_t> image = mcutest::Pattern(64 * 1024 + 1, 0x77);
  ASSERT_EQ(Update(image), ZQ_NO_ERR);
  const std::vector<Wire> wires = RelayRequests();
  // The start command: address 0, then 0x00010001, not its low 16 bits.
  ASSERT_GE(wires.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(wires[3].data.begin() + 4, wires[3].data.begin() + 12),
            (std::vector<uint8_t>{0, 0, 0, 0, 0x01, 0x00, 0x01, 0x00}));
  const Wire& last = wires[wires.size() - 3];
  ASSERT_EQ(last.request, 0xB4);
  const size_t tail = (image.size() - 48) % 56;  // 25 bytes
  std::vector<uint8_t> expected(image.end() - tail, image.end());
  expected.resize(56, 0);
  EXPECT_EQ(std::vector<uint8_t>(last.data.begin() + 4, last.data.end()), expected);
}

TEST_F(NuvotonCtrl, ProgressGoesToStandardOutput) {
  std::string printed;
  ASSERT_EQ(Update(mcutest::Pattern(105, 1), &printed), ZQ_NO_ERR);
  EXPECT_EQ(printed, "\r50.00%\r100.00%\r100% \n");
  ASSERT_EQ(Update(mcutest::Pattern(48, 1), &printed), ZQ_NO_ERR);
  EXPECT_EQ(printed, "\r100% \n");
}

TEST_F(NuvotonCtrl, AnEmptyImageIsRefusedBeforeAnyRequest) {
  EXPECT_EQ(Update({}), FW_ERR_FILE_SIZE);
  auto image = Image(mcutest::Pattern(200, 3));
  image->size = 0;
  EXPECT_EQ(ctrl_.Isp(device_, image, 0), FW_ERR_FILE_SIZE);
  EXPECT_TRUE(RelayRequests().empty());
  EXPECT_TRUE(dock_.loader->aprom.empty());
}

// A reply tampered on its way back ends the update at once; the relay stays on.
struct BadReply {
  const char* name;
  int reply;  // which reply, from 1
  std::function<void(Bytes&)> change;
};

const BadReply kBadReplies[] = {
    {"SyncChecksumLow", 1, [](Bytes& r) { r[0] ^= 0x01; }},
    {"StartChecksumHigh", 2, [](Bytes& r) { r[1] ^= 0x80; }},
    {"PieceNumberEchoed", 3, [](Bytes& r) { r[4] -= 1; }},
    {"PieceNumberTooFar", 5, [](Bytes& r) { r[4] += 2; }},
    {"NumberHighByte", 4, [](Bytes& r) { r[5] ^= 0x01; }},
    {"AllZero", 2, [](Bytes& r) { std::fill(r.begin(), r.end(), 0); }},
};

class BadReplies : public NuvotonCtrl, public ::testing::WithParamInterface<BadReply> {};

TEST_P(BadReplies, EndTheUpdateWithTheChecksumError) {
  const BadReply& row = GetParam();
  dock_.loader->tamper = [&](int n, Bytes& reply) {
    if (n == row.reply) row.change(reply);
  };
  EXPECT_EQ(Update(mcutest::Pattern(400, 9)), ISP_ERR_CHECKSUM);
  const std::vector<Wire> wires = RelayRequests();
  EXPECT_EQ(Commands(wires), static_cast<size_t>(row.reply));
  EXPECT_EQ(wires.back().request, 0xB5);
  EXPECT_TRUE(dock_.loader->relayOn);
}

INSTANTIATE_TEST_SUITE_P(Replies, BadReplies, ::testing::ValuesIn(kBadReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NuvotonCtrl, ReplyBytesTheCheckDoesNotCoverAreIgnored) {
  dock_.loader->tamper = [](int, Bytes& reply) {
    reply[2] = 0x5A;
    reply[6] = 0xA5;
    reply[63] = 0xFF;
  };
  EXPECT_EQ(Update(mcutest::Pattern(200, 4)), ZQ_NO_ERR);
}

TEST_F(NuvotonCtrl, TheVersionIsByteEightOfTheReplyAndTheRelayStaysOn) {
  for (uint8_t version : {0x00, 0x17, 0xFF}) {
    std::vector<uint8_t> image = mcutest::Pattern(0x200, version);
    image[kVersionOffset] = version;
    ASSERT_EQ(Update(image), ZQ_NO_ERR);
    sim::usb::Tree::Get().log().Clear();
    FwItem item{FW_KIND_MCU, FW_VENDOR_NUVOTON, 0, kFwVersionUnknown};
    uint32_t read = 0x12345678;
    ASSERT_EQ(ctrl_.GetFwVersion(device_, item, read), ZQ_NO_ERR);
    EXPECT_EQ(read, version);
    const std::vector<Wire> wires = RelayRequests();
    ASSERT_EQ(wires.size(), 3u);
    EXPECT_EQ(wires[0], (Wire{0x40, 0xB6, 1, 0, 1, {0}}));
    EXPECT_EQ(wires[1], (Wire{0x40, 0xB4, 0xA6, kLoaderAddress, 60, std::vector<uint8_t>(60, 0)}));
    EXPECT_EQ(wires[2].request, 0xB5);
    EXPECT_TRUE(dock_.loader->relayOn);
  }
}

TEST_F(NuvotonCtrl, AVersionReplyWithoutItsChecksumIsRefused) {
  dock_.loader->tamper = [](int, Bytes& reply) { reply[0] = 0xA7; };
  FwItem item{FW_KIND_MCU, FW_VENDOR_NUVOTON, 0, kFwVersionUnknown};
  uint32_t read = 0x12345678;
  EXPECT_EQ(ctrl_.GetFwVersion(device_, item, read), ISP_ERR_CHECKSUM);
  EXPECT_EQ(read, 0x12345678u);
}

TEST_F(NuvotonCtrl, OnlyVersionAndUpdateAreOffered) {
  const FwItem key{FW_KIND_MCU, FW_VENDOR_NUVOTON, 0, kFwVersionUnknown};
  uint32_t version = 0;
  std::shared_ptr<FwImage> image;
  EXPECT_EQ(ctrl_.GetBinFwVersion(device_, key, dir_ / "any.bin", version), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl_.DumpFlash(device_, image, 0), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl_.EraseFlash(device_, key, 0), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl_.Reset(device_, key), ZQ_ERR_NOT_SUPPORT);
  EXPECT_TRUE(RelayRequests().empty());
}

}  // namespace
}  // namespace nuvotontest

// Each command of the PD command layer against its row: the setup packets in the request log
// on the billboard, the frames the PD core took behind the hub.
#include <functional>

#include "pd/zq8373/pd_codesign_challenge.h"
#include "pd_fixture.h"

namespace pdtest {
namespace {

using Bytes = std::vector<uint8_t>;
using zqi::zq8373::PdVendorCommand;

struct Expected {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
  Bytes data;  // OUT only
};

struct BillboardRow {
  const char* name;
  std::function<uint32_t(PdVendorCommand&)> call;
  std::vector<Expected> wire;
};

class PdWire : public PdFixture {};

TEST_F(PdWire, BillboardSubCommands) {
  Start();
  sim::Zq8373BillboardConfig config;  // a code-sign PD takes the code-sign hand-over
  config.codesign = true;
  config.hidToolCodesign = true;
  AddBillboard("w25q80dv", config);
  auto external = sim::AttachZq8373Pd(*board_, 0x62);
  MakeProgramer();
  uint8_t buffer[16] = {};
  const Bytes block(896, 0x5A);
  const BillboardRow rows[] = {
      {"ReadXram", [&](auto& c) { return c.ReadXram(2, buffer[0]); }, {{0xC0, 0x82, 0x0002, 0x0002, 1, {}}}},
      {"WriteXram", [&](auto& c) { return c.WriteXram(0x077F, 0x08); }, {{0x40, 0x83, 0x0002, 0x077F, 1, {0x08}}}},
      {"ReadFlashDataX3",
       [&](auto& c) { return c.ReadFlashDataX3(0x012345, buffer, 16); },
       {{0xC0, 0x82, 0x0103, 0x2345, 16, {}}}},
      {"WriteFlashDataX3",
       [&](auto& c) {
         return c.WriteFlashDataX3(0x0F1000, Bytes{1, 2, 3}.data(), 3);
       },
       {{0x40, 0x83, 0x0F03, 0x1000, 3, {1, 2, 3}}}},
      {"ReadFlashDataX4",
       [&](auto& c) { return c.ReadFlashDataX4(0x000E2345, buffer, 8); },
       {{0xC0, 0x81, 0x000E, 0x2345, 8, {}}}},
      {"WriteFlashDataX4",
       [&](auto& c) {
         return c.WriteFlashDataX4(0x000E1000, Bytes{4, 5}.data(), 2);
       },
       {{0x40, 0x84, 0x000E, 0x1000, 2, {4, 5}}}},
      {"SetFlashRwCmd", [&](auto& c) { return c.SetFlashRwCmd(0x03, 0x02); }, {{0x40, 0x83, 0x0004, 0x0203, 0, {}}}},
      {"SetFlashParameters",
       [&](auto& c) { return c.SetFlashParameters(0x82, 0x01, 0); },
       {{0x40, 0x83, 0x0006, 0x0182, 0, {}}}},
      {"SetCheckStatusMode", [&](auto& c) { return c.SetCheckStatusMode(1); }, {{0x40, 0x83, 0x0007, 0x0001, 0, {}}}},
      {"ReadFlashCmd",
       [&](auto& c) { return c.ReadFlashCmd(0x9F, 0, buffer, 3); },
       {{0xC0, 0x82, 0x9F07, 0x0000, 3, {}}}},
      {"WriteFlashCmd", [&](auto& c) { return c.WriteFlashCmd(0x06); }, {{0x40, 0x83, 0x0608, 0, 0, {}}}},
      {"WriteFlashStatus", [&](auto& c) { return c.WriteFlashStatus(1, 0); }, {{0x40, 0x83, 0x0109, 0, 0, {}}}},
      {"SetEraseNumber", [&](auto& c) { return c.SetEraseNumber(0x123456); }, {{0x40, 0x83, 0x560A, 0x1234, 0, {}}}},
      {"EraseFlash", [&](auto& c) { return c.EraseFlash(0x20, 1); }, {{0x40, 0x83, 0x200B, 0x0001, 0, {}}}},
      {"EraseFlashData",
       [&](auto& c) {
         return c.EraseFlashData({0xD8, 3, 0x30000});
       },
       {{0x40, 0x83, 0x030A, 0, 0, {}}, {0x40, 0x83, 0xD80B, 3, 0, {}}}},
      {"SetFlashAaiParameters",
       [&](auto& c) { return c.SetFlashAaiParameters(0x00, 0x02); },
       {{0x40, 0x83, 0x000C, 0x0200, 0, {}}}},
      {"UpdateUnprotectKeys",
       [&](auto& c) {
         return c.UpdateUnprotectKeys(Bytes{0x01, 0x98, 0x00, 0x11, 0x22}.data());
       },
       {{0x40, 0x83, 0x010D, 0x0098, 0, {}}, {0x40, 0x83, 0x000E, 0x2211, 0, {}}}},
      {"SetI2C", [&](auto& c) { return c.SetI2C(0x27, 0x0C, 0x0D); }, {{0x40, 0x83, 0x2712, 0x0D0C, 0, {}}}},
      {"WriteI2C",
       [&](auto& c) {
         return c.WriteI2C(0x62, 0xF0, Bytes{0x21, 0x00}.data(), 2);
       },
       {{0x40, 0x83, 0x6213, 0x00F0, 2, {0x21, 0x00}}}},
      {"ReadI2C of register 0x10",
       [&](auto& c) { return c.ReadI2C(0x62, 0x10, buffer, 5); },
       {{0xC0, 0x82, 0x620B, 0x00E0, 5, {}}}},
      {"EnterIspMode sends nothing", [&](auto& c) { return c.EnterIspMode(); }, {}},
      {"EnableAlert sends nothing", [&](auto& c) { return c.EnableAlert(true); }, {}},
      {"WriteCodesignData",
       [&](auto& c) { return c.WriteCodesignData(1, block.data(), 896); },
       {{0x40, 0x83, 0x0114, 0, 896, block}}},
      {"VerifyCodesign", [&](auto& c) { return c.VerifyCodesign(1, buffer[0]); }, {{0xC0, 0x82, 0x010D, 0, 1, {}}}},
  };
  for (const BillboardRow& row : rows) {
    SCOPED_TRACE(row.name);
    Log().Clear();
    EXPECT_EQ(row.call(*command_), 0u);
    const auto sent = Transfers();
    ASSERT_EQ(sent.size(), row.wire.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto& s = sent[i].setup;
      const Expected& e = row.wire[i];
      EXPECT_EQ(s.bmRequestType, e.bmRequestType) << i;
      EXPECT_EQ(s.bRequest, e.bRequest) << i;
      EXPECT_EQ(s.wValue, e.wValue) << i;
      EXPECT_EQ(s.wIndex, e.wIndex) << i;
      EXPECT_EQ(s.wLength, e.wLength) << i;
      if (!(s.bmRequestType & 0x80)) {
        EXPECT_EQ(sent[i].data, e.data) << i;
      }
      EXPECT_EQ(sent[i].error, 0u) << i;
    }
  }
  // What the PD made of them.
  EXPECT_EQ(board_->Xram(0x077F), 0x08);
  EXPECT_EQ(board_->i2cMode(), 0x27);
  EXPECT_EQ(board_->CodesignBlock(1), block);
  EXPECT_EQ(core_->Flash()[0x0F1000], 1);
  ASSERT_FALSE(external->Frames().empty());
  EXPECT_EQ(external->Frames().back().bytes, (Bytes{0x21, 0x00}));
}

TEST_F(PdWire, BillboardAnswers) {
  Start();
  AddBillboard("w25q80dv");
  MakeProgramer();
  uint8_t id[3] = {};
  ASSERT_EQ(command_->ReadFlashCmd(0x9F, 0, id, 3), 0u);
  EXPECT_EQ(Bytes(id, id + 3), (Bytes{0xEF, 0x40, 0x14}));
  uint8_t xram = 0;
  ASSERT_EQ(command_->ReadXram(3, xram), 0u);
  EXPECT_EQ(xram, 0x0F);
  EXPECT_EQ(part_.name, "w25q80dv");
  EXPECT_EQ(command_->ExitIspMode(0), 0xE0002001u);
}

// The challenge goes out with positions inside both strings, and the PD agrees with it.
TEST_F(PdWire, AuthenticityCheck) {
  Start();
  AddBillboard("w25q80dv");
  Open();
  const zqi::ZqPdInfo& pd = *device_->pdInfo();
  const auto& blocks = pd.decoded ? pd.stringsAsRead : pd.strings;
  const auto s = zqi::zq8373::BlockText(blocks[zqi::ZqPdInfo::STATIC], 64);
  const auto f = zqi::zq8373::BlockText(blocks[zqi::ZqPdInfo::FIRMWARE], 64);
  ASSERT_FALSE(s.empty());
  ASSERT_FALSE(f.empty());
  for (int round = 0; round < 20; ++round) {
    Log().Clear();
    ASSERT_EQ(command_->VerifyCodesignMechanism(), 0u);
    const auto sent = Transfers(0x82);
    ASSERT_EQ(sent.size(), 1u);
    const auto& setup = sent[0].setup;
    EXPECT_EQ(setup.wValue & 0xFF, 0x0C);
    const uint8_t i = setup.wIndex & 0xFF, j = setup.wIndex >> 8;
    ASSERT_LT(i, s.size());
    ASSERT_LT(j, f.size());
    const uint8_t message[4] = {i, j, static_cast<uint8_t>(s[i]), static_cast<uint8_t>(f[j])};
    EXPECT_EQ(setup.wValue >> 8, zqi::zq8373::Crc8(message, 4));
  }
  EXPECT_EQ(board_->authenticityChecks(), 20);
}

TEST_F(PdWire, AuthenticityRefused) {
  Start();
  sim::Zq8373BillboardConfig config;
  config.fakeAuthenticity = true;
  AddBillboard("w25q80dv", config);
  Open();
  EXPECT_EQ(command_->VerifyCodesignMechanism(), 0xE0002503u);
  // A command bound to a PD behind the billboard never asks.
  device_->pdList.push_back({zqi::CHIP_ZQ8373, 0, 0x62, 1, 2, 0});
  ASSERT_EQ(command_->SetDevice(device_, 0x62), 0u);
  Log().Clear();
  EXPECT_EQ(command_->VerifyCodesignMechanism(), 0xE0002503u);
  EXPECT_TRUE(Transfers().empty());
  // A failed transfer.
  ASSERT_EQ(command_->SetDevice(device_, 0), 0u);
  sim::usb::Fault fault;
  fault.bRequest = 0x82;
  sim::usb::Tree::Get().InjectFault(fault);
  EXPECT_EQ(command_->VerifyCodesignMechanism(), 0xE0002004u);
}

struct FrameRow {
  const char* name;
  std::function<uint32_t(PdVendorCommand&)> call;
  Bytes frame;
};

TEST_F(PdWire, HubFrames) {
  Start();
  AddHubPd("w25q80dv");
  MakeProgramer();
  uint8_t buffer[16] = {};
  const FrameRow rows[] = {
      {"EnterIspMode", [&](auto& c) { return c.EnterIspMode(); }, {0x11, 0x00}},
      {"GetRunningInfo", [&](auto& c) { return c.GetRunningInfo(0x60, buffer); }, {0x21, 0x00}},
      {"ReadFwVersion", [&](auto& c) { return c.ReadFwVersion(0x60, buffer); }, {0x01, 0x00}},
      {"WriteFlashCmd", [&](auto& c) { return c.WriteFlashCmd(0x06); }, {0x82, 0x01, 0x06}},
      {"SetFlashParameters",
       [&](auto& c) { return c.SetFlashParameters(0x82, 0x00, 0); },
       {0x85, 0x03, 0x82, 0x00, 0x00}},
      {"SetFlashAaiParameters", [&](auto& c) { return c.SetFlashAaiParameters(0x00, 0x02); }, {0x86, 0x02, 0x00, 0x02}},
      {"UpdateUnprotectKeys",
       [&](auto& c) {
         return c.UpdateUnprotectKeys(Bytes{0, 0, 0, 0, 0}.data());
       },
       {0x87, 0x05, 0, 0, 0, 0, 0}},
      {"SetCheckStatusMode", [&](auto& c) { return c.SetCheckStatusMode(1); }, {0x8A, 0x01, 0x01}},
      {"ReadFlashCmd", [&](auto& c) { return c.ReadFlashCmd(0x9F, 0, buffer, 3); }, {0xA2, 0x03, 0x9F, 0x00, 0x03}},
      {"ReadFlashData",
       [&](auto& c) { return c.ReadFlashData(0x03, 0, 0x1234, buffer, 8); },
       {0xA3, 0x07, 0x03, 0x00, 0x00, 0x00, 0x12, 0x34, 0x08}},
      {"WriteFlashData",
       [&](auto& c) {
         return c.WriteFlashData(0x02, 0, 0x41000, Bytes{9, 8, 7, 6}.data(), 4);
       },
       {0xA6, 0x0A, 0x02, 0x00, 0x00, 0x04, 0x10, 0x00, 9, 8, 7, 6}},
      // A status write and an erase keep the flash busy: after the program.
      {"WriteFlashStatus", [&](auto& c) { return c.WriteFlashStatus(1, 0); }, {0x84, 0x02, 0x01, 0x00}},
      {"EraseFlashData",
       [&](auto& c) {
         return c.EraseFlashData({0x20, 1, 0x3000});
       },
       {0xA8, 0x05, 0x20, 0x01, 0x00, 0x00, 0x03}},
      {"ExitIspMode", [&](auto& c) { return c.ExitIspMode(0x60); }, {0x89, 0x00}},
      {"Reset", [&](auto& c) { return c.Reset(); }, {0x31, 0x01, 0x00}},
  };
  for (const FrameRow& row : rows) {
    SCOPED_TRACE(row.name);
    core_->ClearLogs();
    EXPECT_EQ(row.call(*command_), 0u);
    const auto frames = CoreFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], row.frame);
    ASSERT_FALSE(core_->Frames().empty());
    EXPECT_TRUE(core_->Frames().front().taken);
  }
  EXPECT_EQ(core_->Flash()[0x41002], 7);
  EXPECT_EQ(core_->restarts(), 1);
}

TEST_F(PdWire, HubRequests) {
  Start();
  AddHubPd("w25q80dv");
  Open();
  uint8_t config[6] = {};
  uint8_t reply[5] = {};
  struct Row {
    const char* name;
    std::function<uint32_t()> call;
    std::vector<Expected> wire;
  } const rows[] = {
      {"EnableAlert on", [&] { return command_->EnableAlert(true); }, {{0x40, 0xA8, 0, 1, 0, {}}}},
      {"GetBasicConfig", [&] { return command_->GetBasicConfig(config); }, {{0xC0, 0xA8, 0, 2, 6, {}}}},
      {"WriteI2C",
       [&] {
         return command_->WriteI2C(0x60, 0xF0, Bytes{0x21, 0x00}.data(), 2);
       },
       {{0x40, 0xA8, 0x60F0, 0, 2, {0x21, 0x00}}}},
      {"alert status of slot 0", [&] { return command_->WaitAlertPin(0x60); }, {{0xC0, 0xA8, 0, 0x0001, 1, {}}}},
      {"ReadI2C of register 0x10",
       [&] { return command_->ReadI2C(0x60, 0x10, reply, 5); },
       {{0xC0, 0xA8, 0x60E0, 0, 5, {}}}},
      {"ClearAlertStatus", [&] { return command_->ClearAlertStatus(0x60); }, {{0x40, 0xA8, 0x6071, 0, 1, {0x00}}}},
      {"EnableAlert off", [&] { return command_->EnableAlert(false); }, {{0x40, 0xA8, 0, 2, 0, {}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Log().Clear();
    EXPECT_EQ(row.call(), 0u);
    const auto sent = Transfers(0xA8);
    ASSERT_EQ(sent.size(), row.wire.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto& s = sent[i].setup;
      EXPECT_EQ(s.bmRequestType, row.wire[i].bmRequestType);
      EXPECT_EQ(s.wValue, row.wire[i].wValue);
      EXPECT_EQ(s.wIndex, row.wire[i].wIndex);
      EXPECT_EQ(s.wLength, row.wire[i].wLength);
      if (!(s.bmRequestType & 0x80)) {
        EXPECT_EQ(sent[i].data, row.wire[i].data);
      }
    }
  }
  EXPECT_EQ(Bytes(config, config + 6), (Bytes{1, 0, 0x60, 0, 0, 0}));
  EXPECT_EQ(reply[0], 0x21);
  EXPECT_EQ(reply[1], 3);
  EXPECT_FALSE(core_->alert());
}

}  // namespace
}  // namespace pdtest

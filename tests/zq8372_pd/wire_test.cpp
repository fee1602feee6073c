// The ZQ8372 controller on the wire: versions and PD entries, the sink hand-over, the update
// plans by PdRecovery and state, read-back retries, erase selectors, dumps and injected faults.
#include <gtest/gtest.h>

#include <algorithm>

#include "wire_fixture.h"

namespace pdtest {
namespace {

using namespace zqi;

const Bytes kOld0 = PdImage(64, 0x0104, 0x21, 0x11);
const Bytes kOld1 = PdImage(64, 0x0103, 0x21, 0x22);
const Bytes kNew = PdImage(64, 0x0105, 0x21, 0x33);
const Bytes kBlank(0x10000, 0xFF);
const Bytes kBroken1 = sim::zq8372::Broken(kOld1, sim::zq8372::Break::kSum);
constexpr auto kErase = Op::Kind::kErase;
constexpr auto kProgram = Op::Kind::kProgram;

class Wire : public WireFixture {
 protected:
  // Slot 0 booted into `state` (3, 5, 7 or the loader), its entry filled by a version read.
  void Load(unsigned slot, uint8_t state, const Bytes& first = kOld0, const Bytes& second = kOld1) {
    const bool valid0 = state == 3 || state == 5, valid1 = state == 5 || state == 7;
    pd_->LoadBank(slot, 0, valid0 ? first : kBlank);
    pd_->LoadBank(slot, 1, valid1 ? second : kBroken1);
  }
  std::unique_ptr<ZqPdCtrl> Ready(uint8_t state, bool callback = false) {
    Load(0, state);
    pd_->PowerCycle();
    EXPECT_EQ(pd_->State(0), state);
    auto ctrl = Ctrl(callback);
    Query(*ctrl);
    pd_->ClearOps();
    sim::usb::Tree::Get().log().Clear();
    return ctrl;
  }
  ResultCode Update(ZqPdCtrl& ctrl, const Bytes& bytes = kNew) { return WireFixture::Update(ctrl, bytes); }
  // Program streams that ended with their last packet, of bank 0.
  static size_t LastPackets(uint8_t flag) {
    size_t n = 0;
    for (const Frame& f : PdFrames()) n += f.command == 4 && f.parameter == flag && f.length == 64;
    return n;
  }
  static size_t ExplicitErases() {
    size_t n = 0;
    for (const Frame& f : PdFrames()) n += f.command == 4 && f.length == 8;
    return n;
  }
  static size_t SinkRequests() {
    size_t n = 0;
    for (const Frame& f : PdFrames()) n += f.command == 1 && !f.in;
    return n;
  }
};

TEST_F(Wire, DiscoveryListsTheZq8372FromVendorByte12) {
  Start();
  ASSERT_EQ(device_->pdList.size(), 1u);
  EXPECT_EQ(device_->pdList[0].chipId, static_cast<uint32_t>(CHIP_ZQ8372));
  ASSERT_EQ(device_->fwLists[FW_KIND_EPD].size(), 1u);
  EXPECT_EQ(device_->fwLists[FW_KIND_EPD][0].vendor, FW_VENDOR_ZQ);
}

TEST_F(Wire, VersionsAndEntriesByState) {
  struct Case {
    uint8_t state0, state1;
    uint8_t run0, run1;
    uint32_t version0, version1;
  };
  const Case cases[] = {{3, 5, 0, 1, 0x260, 0x515}, {5, 0, 1, 2, 0x260, 0}, {0, 3, 2, 0, 0, 0x515}, {7, 7, 3, 3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.state0) << "/" << int(c.state1));
    Start("", '1', {.count = 2});
    Load(0, c.state0, PdImage(64, 0x0104), PdImage(64, 0x0104));
    Load(1, c.state1, PdImage(64, 0x0203, 0x61), PdImage(64, 0x0203, 0x61));
    pd_->PowerCycle();
    auto ctrl = Ctrl();
    EXPECT_EQ(Query(*ctrl, 0), c.version0);
    ASSERT_EQ(device_->pdList.size(), 2u);
    EXPECT_EQ(device_->pdList[0].runState, c.run0);
    EXPECT_EQ(device_->pdList[0].slaveAddress, 0x21);
    EXPECT_EQ(device_->pdList[0].status2, 2);
    EXPECT_EQ(device_->pdList[1].runState, c.run1);
    EXPECT_EQ(device_->pdList[1].slot, 1);
    EXPECT_EQ(device_->pdList[1].slaveAddress, 0x61);
    ASSERT_EQ(device_->fwLists[FW_KIND_EPD].size(), 2u);
    EXPECT_EQ(device_->fwLists[FW_KIND_EPD][1].index, 1u);
    EXPECT_EQ(device_->fwLists[FW_KIND_EPD][1].version, c.version1);
    // Asked for PD 1, the answer is PD 1's.
    EXPECT_EQ(Query(*ctrl, 1), c.version1);
  }
}

TEST_F(Wire, AKnownSecondPdIsRefreshedNotInsertedAgain) {
  Start("", '1', {.count = 2});
  Load(0, 5);
  Load(1, 5, PdImage(64, 0x0203, 0x61));
  pd_->PowerCycle();
  auto ctrl = Ctrl();
  Query(*ctrl);
  EXPECT_EQ(device_->pdList[1].runState, 1);
  Load(1, 0);
  pd_->PowerCycle();
  Query(*ctrl);
  ASSERT_EQ(device_->pdList.size(), 2u);
  EXPECT_EQ(device_->pdList[1].runState, 2);
  EXPECT_EQ(device_->fwLists[FW_KIND_EPD].size(), 2u);
  EXPECT_EQ(device_->fwLists[FW_KIND_EPD][1].version, 0u);
}

TEST_F(Wire, BesideAZq8373TheSecondPdIsNotListed) {
  Start("", '5', {.count = 2});  // bits 0 and 2: a ZQ8372 and a ZQ8373
  ASSERT_EQ(device_->pdList.size(), 2u);
  device_->SetFwVersion({FW_KIND_EPD, FW_VENDOR_ZQ, 1, 0x777});
  auto ctrl = Ctrl();
  Query(*ctrl);
  ASSERT_EQ(device_->pdList.size(), 2u);
  EXPECT_EQ(device_->pdList[1].chipId, static_cast<uint32_t>(CHIP_ZQ8373));
  ASSERT_EQ(device_->fwLists[FW_KIND_EPD].size(), 2u);
  EXPECT_EQ(device_->fwLists[FW_KIND_EPD][1].version, 0x777u);
}

struct SinkCase {
  const char* name;
  std::vector<uint8_t> script;  // the last value repeats
  bool block;
  bool callback;
  uint32_t answer;
  ResultCode expected;
  std::vector<uint32_t> reasons;  // of the type-6 calls
};

TEST_F(Wire, SinkHandOver) {
  const SinkCase cases[] = {
      {"done", {0x81}, true, true, 0, ISP_MSG_NEED_RESET, {}},
      {"busy, zeros, done", {0x83, 0, 0, 0x81}, true, true, 0, ISP_MSG_NEED_RESET, {}},
      {"busy twice", {0x83, 0x83}, true, true, 0, PD_ERR_SINK_STATUS, {3}},
      {"busy twice, no callback", {0x83, 0x83}, true, false, 0, PD_ERR_SINK_STATUS, {}},
      {"busy, then zeros to the end", {0x83, 0}, true, true, 1, PD_ERR_SINK_STATUS, {3}},
      {"other status", {0x82}, true, true, 1, PD_ERR_SINK_STATUS, {3}},
      {"0, blocked", {0}, true, true, 1, PD_ERR_SINK_STATUS, {3}},
      {"0, blocked, no callback", {0}, true, false, 0, PD_ERR_SINK_STATUS, {}},
      {"0x80, blocked", {0x80}, true, true, 1, PD_ERR_SINK_STATUS, {3}},
      {"0, open, no callback", {0}, false, false, 0, ISP_MSG_NEED_RESET, {}},
      {"0, open, answered", {0}, false, true, 1, ISP_MSG_NEED_RESET, {2}},
      {"0x80, open, answered", {0x80}, false, true, 1, ISP_MSG_NEED_RESET, {1}},
      {"0x80, open, refused", {0x80}, false, true, 0, PD_ERR_SINK_STATUS, {1}},
      {"0, open, answered 2", {0}, false, true, 2, PD_ERR_SINK_STATUS, {2}},
  };
  Start("[ZQHub]\nSetPdToSinkWaitingTime=500\n");
  for (const SinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    Settings().ZQHub.BlockOldSetPdToSinkFail = c.block;
    types_.clear();
    reasons_.clear();
    answer_ = c.answer;
    auto ctrl = Ready(5, c.callback);
    pd_->SetSinkScript(0, c.script);
    EXPECT_EQ(Update(*ctrl), c.expected);
    EXPECT_EQ(reasons_, c.reasons);
    EXPECT_EQ(CallsOf(6), c.reasons.size());
    EXPECT_EQ(CallsOf(9), c.expected == ISP_MSG_NEED_RESET && c.callback ? 1u : 0u);
    const bool written = c.expected == ISP_MSG_NEED_RESET;
    EXPECT_EQ(Holds(0, kNew), written);
    EXPECT_EQ(Writes().empty(), !written);
  }
}

struct PlanCase {
  bool recovery;
  uint8_t state;
  ResultCode expected;
  std::vector<std::pair<Op::Kind, unsigned>> writes;
  Bytes bank0, bank1;
};

TEST_F(Wire, PlanByRecoveryAndState) {
  const PlanCase cases[] = {
      {false, 5, ISP_MSG_NEED_RESET, {{kErase, 1}, {kErase, 0}, {kProgram, 0}}, kNew, kBlank},
      {false, 3, ISP_MSG_NEED_RESET, {{kErase, 1}, {kErase, 0}, {kProgram, 0}}, kNew, kBlank},
      {false, 7, ISP_MSG_NEED_RESET, {{kErase, 1}, {kErase, 0}, {kProgram, 0}}, kNew, kBlank},
      {false, 0, ISP_MSG_NEED_RESET, {{kErase, 0}, {kProgram, 0}}, kNew, kBroken1},
      {true, 3, ISP_MSG_NEED_RESET, {{kErase, 1}, {kProgram, 1}, {kErase, 0}, {kProgram, 0}}, kNew, kOld0},
      {true, 5, ISP_MSG_NEED_RESET, {{kErase, 0}, {kProgram, 0}}, kNew, kOld1},
      {true, 0, ISP_MSG_NEED_RESET, {{kErase, 0}, {kProgram, 0}, {kErase, 1}, {kProgram, 1}}, kNew, kNew},
      {true, 7, PD_ERR_NOT_SUPPORT_RECOVERY, {}, kBlank, kOld1},
  };
  Start();
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "recovery " << c.recovery << " state " << int(c.state));
    Settings().ZQHub.PdRecovery = c.recovery;
    auto ctrl = Ready(c.state);
    EXPECT_EQ(Update(*ctrl), c.expected);
    EXPECT_EQ(Writes(), c.writes);
    EXPECT_EQ(pd_->Bank(0, 0), c.bank0);
    EXPECT_EQ(pd_->Bank(0, 1), c.bank1);
    // A loader takes flash commands at once: no sink hand-over.
    EXPECT_EQ(SinkRequests(), c.state == 0 ? 0u : 1u);
  }
}

TEST_F(Wire, ReadBackRetries) {
  struct Case {
    int32_t retries;
    uint64_t corrupt;
    ResultCode expected;
    size_t writes;
  };
  const Case cases[] = {{2, 1, ISP_MSG_NEED_RESET, 2},    {2, sim::Zq8372Pd::kForever, ISP_ERR_COMPARE_FLASH, 3},
                        {0, 1, ISP_ERR_COMPARE_FLASH, 1}, {-1, 1, ISP_ERR_COMPARE_FLASH, 1},
                        {-5, 0, ISP_MSG_NEED_RESET, 1},   {4, 3, ISP_MSG_NEED_RESET, 4}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "R " << c.retries << " corrupt " << c.corrupt);
    Settings().MpOption.MaxRetryTimes = c.retries;
    Settings().ZQHub.PdRecovery = true;
    auto ctrl = Ready(5);  // the single plan
    pd_->CorruptReadBacks(c.corrupt);
    EXPECT_EQ(Update(*ctrl), c.expected);
    pd_->ClearFaults();
    EXPECT_EQ(LastPackets(0), c.writes);
    EXPECT_EQ(ExplicitErases(), 0u);  // retries of bank 0 do not erase
    EXPECT_TRUE(Holds(0, kNew));
    EXPECT_TRUE(Holds(1, kOld1));
  }
}

TEST_F(Wire, EraseSelectors) {
  struct Case {
    uint32_t selector;
    ResultCode expected;
    std::vector<std::pair<Op::Kind, unsigned>> writes;
  };
  const Case cases[] = {{1, ISP_MSG_NEED_REPLUG, {{kErase, 0}}},
                        {2, ISP_MSG_NEED_REPLUG, {{kErase, 1}}},
                        {3, ISP_MSG_NEED_REPLUG, {{kErase, 0}, {kErase, 1}}},
                        {4, I2C_ERR_INVALID_PARAM, {}},
                        {0, I2C_ERR_INVALID_PARAM, {}}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    auto ctrl = Ready(5);
    EXPECT_EQ(ctrl->EraseFlash(device_, {FW_KIND_EPD, FW_VENDOR_ZQ, 0, 0}, c.selector), c.expected);
    EXPECT_EQ(Writes(), c.writes);
    EXPECT_EQ(pd_->Bank(0, 0) == kBlank, c.selector == 1 || c.selector == 3);
    EXPECT_EQ(pd_->Bank(0, 1) == kBlank, c.selector == 2 || c.selector == 3);
  }
}

TEST_F(Wire, DumpOnlyThroughI2c) {
  Start();
  for (uint8_t type : {2, 0, 1, 3}) {
    SCOPED_TRACE(int(type));
    Replace({.ispType = type});
    const Bytes second = PdImage(48, 0x0107, 0x21, 0x44);
    pd_->LoadBank(0, 0, kOld0);
    pd_->LoadBank(0, 1, second);
    pd_->PowerCycle();
    auto ctrl = Ctrl();
    sim::usb::Tree::Get().log().Clear();
    auto bank = std::make_shared<FwBankInfo>();
    bank->item = {FW_KIND_EPD, FW_VENDOR_ZQ, 0, kFwVersionUnknown};
    std::shared_ptr<FwImage> image = bank;
    const ResultCode rc = ctrl->DumpFlash(device_, image, 2);
    if (type == 2) {
      EXPECT_EQ(rc, ZQ_NO_ERR);
      EXPECT_EQ(bank->size, 0xC000u);
      EXPECT_EQ(bank->validSize, 0xC000u);
      EXPECT_TRUE(std::equal(second.begin(), second.end(), bank->data.begin()));
      EXPECT_EQ(bank->item.version, 0x263u);
    } else {
      // Nothing dumped is no success; only the count and type were asked.
      EXPECT_EQ(rc, ZQ_ERR_NOT_SUPPORT);
      EXPECT_EQ(PdFrames().size(), 1u);
      EXPECT_TRUE(bank->data.empty());
    }
  }
}

TEST_F(Wire, SharedMemoryTypeSendsNothing) {
  Start("", '1', {.ispType = 1});
  auto ctrl = Ready(5);
  EXPECT_EQ(Update(*ctrl), ZQ_NO_ERR);
  EXPECT_TRUE(PdFrames().empty());
  EXPECT_TRUE(Holds(0, kOld0));
}

TEST_F(Wire, InjectedFaultsNeverReportSuccess) {
  Start();
  struct Case {
    const char* name;
    void (*arm)(sim::Zq8372Pd&);
    ResultCode expected;
  };
  const Case cases[] = {
      {"verify never ready", [](sim::Zq8372Pd& p) { p.SetVerifyAnswer(0, 0xFF); }, PD_ERR_VERIFY_INIT},
      {"busy for 9 polls", [](sim::Zq8372Pd& p) { p.BusyPollsAfterStart(9); }, PD_ERR_SINK_STATUS},
      {"busy for 8 polls", [](sim::Zq8372Pd& p) { p.BusyPollsAfterStart(8); }, ISP_MSG_NEED_RESET},
      {"sink refused", [](sim::Zq8372Pd& p) { p.RefuseSink(0); }, PD_ERR_SINK_STATUS},
      {"packet 5 NACKed", [](sim::Zq8372Pd& p) { p.NackPacketAfter(5); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctrl = Ready(5);
    c.arm(*pd_);
    const ResultCode rc = Update(*ctrl);
    if (c.expected != 0) {
      EXPECT_EQ(rc, c.expected);
    }
    if (c.expected != ISP_MSG_NEED_RESET) {
      EXPECT_TRUE(IsFailure(rc)) << std::hex << rc;
    }
    pd_->ClearFaults();
    pd_->SetVerifyAnswer(0, 0);
    pd_->RefuseSink(0, false);
  }
  // The PD gone at its k-th transaction, over the whole update.
  auto ctrl = Ready(5);
  const uint64_t before = pd_->transactions();
  ASSERT_EQ(Update(*ctrl), ISP_MSG_NEED_RESET);
  const uint64_t total = pd_->transactions() - before;
  ASSERT_GT(total, 2048u);
  for (uint64_t k = 1; k < total; k += 97) {
    SCOPED_TRACE(k);
    ctrl = Ready(5);
    pd_->LosePowerAfterTransactions(k);
    const ResultCode rc = Update(*ctrl);
    EXPECT_TRUE(IsFailure(rc)) << std::hex << rc;
    pd_->ClearFaults();
  }
}

TEST_F(Wire, EraseBusyAfterStartTimesOut) {
  Start();
  auto ctrl = Ready(5);
  pd_->BusyPollsAfterStart(9);
  EXPECT_EQ(ctrl->EraseFlash(device_, {FW_KIND_EPD, FW_VENDOR_ZQ, 0, 0}, 1), I2C_ERR_QUERY_TIMEOUT);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(Wire, ResetSelectsOrResetsAll) {
  Start();
  auto ctrl = Ready(5);
  EXPECT_EQ(ctrl->Reset(device_, {FW_KIND_EPD, FW_VENDOR_ZQ, 0, 0}), ZQ_NO_ERR);
  EXPECT_EQ(ctrl->Reset(device_, {FW_KIND_EPD, FW_VENDOR_ZQ, 0xFFFFFFFF, 0}), ZQ_NO_ERR);
  const std::vector<Frame> frames = PdFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].command, 9);
  EXPECT_EQ(frames[1].command, 7);
  EXPECT_EQ(frames[1].index, 0);
  EXPECT_EQ(frames[2].command, 7);
  EXPECT_EQ(frames[2].index, 1);
  size_t resets = 0;
  for (const Op& op : pd_->Ops()) resets += op.kind == Op::Kind::kReset;
  EXPECT_GE(resets, 2u);
}

TEST_F(Wire, OnlyWholePacketsOfOneBankAreStreamed) {
  Start();
  for (size_t size : {size_t{0}, size_t{100}, size_t{0x10040}}) {
    SCOPED_TRACE(size);
    auto ctrl = Ready(5);
    Bytes bytes = kNew;
    bytes.resize(std::max<size_t>(size, 1), 0);
    auto image = Image(bytes);
    image->regions[0].size = size;
    DevicePtr device = device_;
    EXPECT_EQ(ctrl->Isp(device, image, 0), FW_ERR_FILE_SIZE);
    EXPECT_TRUE(PdFrames().empty());
  }
}

}  // namespace
}  // namespace pdtest

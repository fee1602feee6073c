// The ZQ8372 controller on the wire: versions and PD entries, the sink hand-over, the update
// plans by PdRecovery and state, read-back retries, erase selectors, dumps and injected faults.
#include <gtest/gtest.h>

#include <algorithm>

#include "wire_fixture.h"

namespace pdtest {
namespace {

using namespace zqi;

const std::vector<uint8_t> kOld0 = PdImage(64, 0x0104, 0x21, 0x11);
const std::vector<uint8_t> kOld1 = PdImage(64, 0x0103, 0x21, 0x22);
const std::vector<uint8_t> kNew = PdImage(64, 0x0105, 0x21, 0x33);
const std::vector<uint8_t> kBlank(0x10000, 0xFF);

class Wire : public WireFixture {
 protected:
  // One PD in `state` with the old firmware in both banks, its entry filled by a version read.
  std::unique_ptr<ZqPdCtrl> Ready(uint8_t state, bool callback = false) {
    pd_->pd[0].state = state;
    pd_->pd[0].bank = {kOld0, kOld1};
    auto ctrl = Ctrl(callback);
    Query(*ctrl);
    pd_->log.clear();
    pd_->erases.clear();
    return ctrl;
  }
  ResultCode Update(ZqPdCtrl& ctrl, const std::vector<uint8_t>& bytes = kNew) {
    DevicePtr device = device_;
    return ctrl.Isp(device, Image(bytes), 0);
  }
  size_t Explicit(uint8_t command, size_t length) const {
    return static_cast<size_t>(std::count_if(pd_->log.begin(), pd_->log.end(), [&](const Frame& f) {
      return f.command == command && f.length == length && !f.read;
    }));
  }
  // Program streams started: packets at a bank's first offset are the ones after a start or a
  // last packet; count the last packets instead.
  size_t Writes(uint8_t lastFlag) const {
    return static_cast<size_t>(std::count_if(pd_->log.begin(), pd_->log.end(), [&](const Frame& f) {
      return f.command == 4 && f.parameter == lastFlag && f.length == 64;
    }));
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
  const Case cases[] = {{3, 5, 0, 1, 0x260, 0x515}, {5, 0, 1, 2, 0x260, 0}, {0, 3, 2, 0, 0, 0x515}, {7, 1, 3, 3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.state0) << "/" << int(c.state1));
    Start();
    pd_->count = 2;
    pd_->pd[0].state = c.state0;
    pd_->pd[1].state = c.state1;
    pd_->pd[0].bank[0] = PdImage(64, 0x0104);
    pd_->pd[1].bank[0] = PdImage(64, 0x0203, 0x61);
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
  Start();
  pd_->count = 2;
  pd_->pd[1].bank[0] = PdImage(64, 0x0203, 0x61);
  auto ctrl = Ctrl();
  Query(*ctrl);
  pd_->pd[1].state = 0;
  Query(*ctrl);
  ASSERT_EQ(device_->pdList.size(), 2u);
  EXPECT_EQ(device_->pdList[1].runState, 2);
  EXPECT_EQ(device_->fwLists[FW_KIND_EPD].size(), 2u);
  EXPECT_EQ(device_->fwLists[FW_KIND_EPD][1].version, 0u);
}

TEST_F(Wire, BesideAZq8373TheSecondPdIsNotListed) {
  Start("", '5');  // bits 0 and 2: a ZQ8372 and a ZQ8373
  ASSERT_EQ(device_->pdList.size(), 2u);
  device_->SetFwVersion({FW_KIND_EPD, FW_VENDOR_ZQ, 1, 0x777});
  pd_->count = 2;
  auto ctrl = Ctrl();
  Query(*ctrl);
  ASSERT_EQ(device_->pdList.size(), 2u);
  EXPECT_EQ(device_->pdList[1].chipId, static_cast<uint32_t>(CHIP_ZQ8373));
  ASSERT_EQ(device_->fwLists[FW_KIND_EPD].size(), 2u);
  EXPECT_EQ(device_->fwLists[FW_KIND_EPD][1].version, 0x777u);
}

struct SinkCase {
  const char* name;
  std::vector<uint8_t> script;
  uint8_t then;
  bool block;
  bool callback;
  uint32_t answer;
  ResultCode expected;
  std::vector<uint32_t> reasons;  // of the type-6 calls
};

TEST_F(Wire, SinkHandOver) {
  const SinkCase cases[] = {
      {"done", {0x81}, 0x81, true, true, 0, ISP_MSG_NEED_RESET, {}},
      {"busy, zeros, done", {0x83, 0, 0, 0x81}, 0x81, true, true, 0, ISP_MSG_NEED_RESET, {}},
      {"busy twice", {0x83, 0x83}, 0x81, true, true, 0, PD_ERR_SINK_STATUS, {3}},
      {"busy twice, no callback", {0x83, 0x83}, 0x81, true, false, 0, PD_ERR_SINK_STATUS, {}},
      {"busy, then zeros to the end", {0x83}, 0, true, true, 1, PD_ERR_SINK_STATUS, {3}},
      {"other status", {0x82}, 0x81, true, true, 1, PD_ERR_SINK_STATUS, {3}},
      {"0, blocked", {0}, 0x81, true, true, 1, PD_ERR_SINK_STATUS, {3}},
      {"0, blocked, no callback", {0}, 0x81, true, false, 0, PD_ERR_SINK_STATUS, {}},
      {"0x80, blocked", {0x80}, 0x81, true, true, 1, PD_ERR_SINK_STATUS, {3}},
      {"0, open, no callback", {0}, 0x81, false, false, 0, ISP_MSG_NEED_RESET, {}},
      {"0, open, answered", {0}, 0x81, false, true, 1, ISP_MSG_NEED_RESET, {2}},
      {"0x80, open, answered", {0x80}, 0x81, false, true, 1, ISP_MSG_NEED_RESET, {1}},
      {"0x80, open, refused", {0x80}, 0x81, false, true, 0, PD_ERR_SINK_STATUS, {1}},
      {"0, open, answered 2", {0}, 0x81, false, true, 2, PD_ERR_SINK_STATUS, {2}},
  };
  Start("[ZQHub]\nSetPdToSinkWaitingTime=500\n");
  for (const SinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    Settings().ZQHub.BlockOldSetPdToSinkFail = c.block;
    types_.clear();
    reasons_.clear();
    answer_ = c.answer;
    auto ctrl = Ready(5, c.callback);
    pd_->pd[0].sinkScript.assign(c.script.begin(), c.script.end());
    pd_->pd[0].sinkDefault = c.then;
    EXPECT_EQ(Update(*ctrl), c.expected);
    EXPECT_EQ(reasons_, c.reasons);
    EXPECT_EQ(CallsOf(6), c.reasons.size());
    EXPECT_EQ(CallsOf(9), c.expected == ISP_MSG_NEED_RESET && c.callback ? 1u : 0u);
    const bool written = c.expected == ISP_MSG_NEED_RESET;
    EXPECT_EQ(pd_->pd[0].bank[0] == kNew, written);
    EXPECT_EQ(pd_->erases.empty(), !written);
  }
}

struct PlanCase {
  bool recovery;
  uint8_t state;
  ResultCode expected;
  std::vector<std::pair<uint8_t, unsigned>> erases;
  std::vector<uint8_t> bank0, bank1;
};

TEST_F(Wire, PlanByRecoveryAndState) {
  const PlanCase cases[] = {
      {false, 5, ISP_MSG_NEED_RESET, {{0, 1}, {0, 0}}, kNew, kBlank},
      {false, 3, ISP_MSG_NEED_RESET, {{0, 1}, {0, 0}}, kNew, kBlank},
      {false, 7, ISP_MSG_NEED_RESET, {{0, 1}, {0, 0}}, kNew, kBlank},
      {false, 0, ISP_MSG_NEED_RESET, {{0, 0}}, kNew, kOld1},
      {true, 3, ISP_MSG_NEED_RESET, {{0, 1}, {0, 0}}, kNew, kOld0},
      {true, 5, ISP_MSG_NEED_RESET, {{0, 0}}, kNew, kOld1},
      {true, 0, ISP_MSG_NEED_RESET, {{0, 0}, {0, 1}}, kNew, kNew},
      {true, 7, PD_ERR_NOT_SUPPORT_RECOVERY, {}, kOld0, kOld1},
  };
  Start();
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "recovery " << c.recovery << " state " << int(c.state));
    Settings().ZQHub.PdRecovery = c.recovery;
    auto ctrl = Ready(c.state);
    EXPECT_EQ(Update(*ctrl), c.expected);
    EXPECT_EQ(pd_->erases, c.erases);
    EXPECT_TRUE(pd_->pd[0].bank[0] == c.bank0);
    EXPECT_TRUE(pd_->pd[0].bank[1] == c.bank1);
    // A loader takes flash commands at once: no sink hand-over.
    EXPECT_EQ(pd_->Of(1).empty(), c.state == 0);
  }
}

TEST_F(Wire, ReadBackRetries) {
  struct Case {
    int32_t retries;
    int corrupt;
    ResultCode expected;
    size_t writes;
  };
  const Case cases[] = {{2, 1, ISP_MSG_NEED_RESET, 2},    {2, 100, ISP_ERR_COMPARE_FLASH, 3},
                        {0, 1, ISP_ERR_COMPARE_FLASH, 1}, {-1, 1, ISP_ERR_COMPARE_FLASH, 1},
                        {-5, 0, ISP_MSG_NEED_RESET, 1},   {4, 3, ISP_MSG_NEED_RESET, 4}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "R " << c.retries << " corrupt " << c.corrupt);
    Settings().MpOption.MaxRetryTimes = c.retries;
    Settings().ZQHub.PdRecovery = true;
    auto ctrl = Ready(5);  // the single plan
    pd_->pd[0].corruptReadBacks = c.corrupt;
    EXPECT_EQ(Update(*ctrl), c.expected);
    EXPECT_EQ(Writes(0), c.writes);
    EXPECT_EQ(Explicit(4, 8), 0u);  // retries of bank 0 do not erase
    EXPECT_EQ(pd_->pd[0].bank[0] == kNew, true);
  }
}

TEST_F(Wire, EraseSelectors) {
  struct Case {
    uint32_t selector;
    ResultCode expected;
    std::vector<std::pair<uint8_t, unsigned>> erases;
  };
  const Case cases[] = {{1, ISP_MSG_NEED_REPLUG, {{0, 0}}},
                        {2, ISP_MSG_NEED_REPLUG, {{0, 1}}},
                        {3, ISP_MSG_NEED_REPLUG, {{0, 0}, {0, 1}}},
                        {4, I2C_ERR_INVALID_PARAM, {}},
                        {0, I2C_ERR_INVALID_PARAM, {}}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    auto ctrl = Ready(5);
    EXPECT_EQ(ctrl->EraseFlash(device_, {FW_KIND_EPD, FW_VENDOR_ZQ, 0, 0}, c.selector), c.expected);
    EXPECT_EQ(pd_->erases, c.erases);
    EXPECT_EQ(pd_->pd[0].bank[0] == kBlank, c.expected == ISP_MSG_NEED_REPLUG && c.selector != 2);
  }
}

TEST_F(Wire, DumpOnlyThroughI2c) {
  struct Case {
    uint8_t typeCode;
    ResultCode expected;
  };
  Start();
  for (const Case& c :
       {Case{2, ZQ_NO_ERR}, Case{0, ZQ_ERR_NOT_SUPPORT}, Case{1, ZQ_ERR_NOT_SUPPORT}, Case{3, ZQ_ERR_NOT_SUPPORT}}) {
    SCOPED_TRACE(int(c.typeCode));
    auto ctrl = Ready(5);
    pd_->typeCode = c.typeCode;
    pd_->pd[0].bank[1] = PdImage(48, 0x0107, 0x21, 0x44);
    auto bank = std::make_shared<FwBankInfo>();
    bank->item = {FW_KIND_EPD, FW_VENDOR_ZQ, 0, kFwVersionUnknown};
    std::shared_ptr<FwImage> image = bank;
    EXPECT_EQ(ctrl->DumpFlash(device_, image, 2), c.expected);
    if (c.expected == ZQ_NO_ERR) {
      EXPECT_EQ(bank->size, 0xC000u);
      EXPECT_TRUE(std::equal(bank->data.begin(), bank->data.begin() + 0xC000, pd_->pd[0].bank[1].begin()));
      EXPECT_EQ(bank->item.version, 0x263u);
    } else {
      // The count and type query only.
      EXPECT_EQ(pd_->log.size(), 1u);
      EXPECT_TRUE(bank->data.empty());
    }
  }
}

TEST_F(Wire, SharedMemoryTypeSendsNothing) {
  Start();
  pd_->typeCode = 1;
  auto ctrl = Ready(5);
  EXPECT_EQ(Update(*ctrl), ZQ_NO_ERR);
  EXPECT_TRUE(pd_->log.empty());
}

TEST_F(Wire, InjectedFaultsNeverReportSuccess) {
  Start();
  struct Case {
    const char* name;
    void (*arm)(WirePd&);
    ResultCode expected;  // 0: any failure
  };
  const Case cases[] = {
      {"verify never ready", [](WirePd& p) { p.pd[0].verifyAnswer = 0xFF; }, PD_ERR_VERIFY_INIT},
      {"busy for 9 polls", [](WirePd& p) { p.pd[0].busyAfterStart = 9; }, PD_ERR_SINK_STATUS},
      {"busy for 8 polls", [](WirePd& p) { p.pd[0].busyAfterStart = 8; }, ISP_MSG_NEED_RESET},
      {"erase not blank",
       [](WirePd& p) {
         p.pd[0].bank[1][5] = 0;
         p.eraseAtFirstPacket = true;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctrl = Ready(5);
    c.arm(*pd_);
    const ResultCode rc = Update(*ctrl);
    if (c.expected) EXPECT_EQ(rc, c.expected);
    pd_->pd[0] = WirePd::Pd{};
    pd_->pd[0].state = 5;
  }
  // A transfer NACKed at frame k, over the whole update.
  auto ctrl = Ready(5);
  const uint64_t before = pd_->frames();
  ASSERT_EQ(Update(*ctrl), ISP_MSG_NEED_RESET);
  const uint64_t total = pd_->frames() - before;
  ASSERT_GT(total, 2048u);
  for (uint64_t k = 1; k < total; k += 97) {
    SCOPED_TRACE(k);
    ctrl = Ready(5);
    pd_->nackAt = pd_->frames() + k;
    const ResultCode rc = Update(*ctrl);
    EXPECT_TRUE(IsFailure(rc)) << std::hex << rc;
    pd_->nackAt = 0;
  }
}

TEST_F(Wire, EraseBusyAfterStartTimesOut) {
  Start();
  auto ctrl = Ready(5);
  pd_->pd[0].busyAfterStart = 9;
  pd_->pd[0].started = false;
  EXPECT_EQ(ctrl->EraseFlash(device_, {FW_KIND_EPD, FW_VENDOR_ZQ, 0, 0}, 1), I2C_ERR_QUERY_TIMEOUT);
  EXPECT_TRUE(pd_->erases.empty());
}

TEST_F(Wire, ResetSelectsOrResetsAll) {
  Start();
  auto ctrl = Ready(5);
  EXPECT_EQ(ctrl->Reset(device_, {FW_KIND_EPD, FW_VENDOR_ZQ, 0, 0}), ZQ_NO_ERR);
  EXPECT_EQ(ctrl->Reset(device_, {FW_KIND_EPD, FW_VENDOR_ZQ, 0xFFFFFFFF, 0}), ZQ_NO_ERR);
  ASSERT_EQ(pd_->log.size(), 3u);
  EXPECT_EQ(pd_->log[0].command, 9);
  EXPECT_EQ(pd_->log[1].command, 7);
  EXPECT_EQ(pd_->log[1].index, 0);
  EXPECT_EQ(pd_->log[2].command, 7);
  EXPECT_EQ(pd_->log[2].index, 1);
}

}  // namespace
}  // namespace pdtest

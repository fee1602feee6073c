// Whole updates with faults on the way: what the scaler refuses, what a retry mends and what it
// does not, with the code the update ends with, its messages and the flash afterwards.
#include <gtest/gtest.h>

#include <functional>

#include "mstar_fixture.h"

namespace mstartest {
namespace {

using Kind = sim::MStarScaler::FaultKind;
using zqi::CMStarScalerCtrlPeer;

struct FaultRow {
  const char* name;
  bool paced = false;
  uint16_t bcdUsb3 = 0;
  std::string mpOption;  // [MpOption] lines
  std::function<void(sim::MStarScalerConfig&)> configure = nullptr;
  std::function<void(sim::MStarScaler&)> inject = nullptr;
  zqi::ResultCode code = zqi::ZQ_NO_ERR;
  std::vector<const char*> said = {};  // messages of the run
  size_t erases = 0;                   // of the first sector: attempts made
  bool written = true;                 // the image is in the flash afterwards
};

const FaultRow kRows[] = {
    {"erase refused once",
     false,
     0,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::NakErase, 1); },
     zqi::ZQ_NO_ERR,
     {"[Scaler] Send Sector Erase Retry"},
     1,
     true},
    {"erase refused always",
     false,
     0,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::NakErase); },
     zqi::ISP_ERR_ERASE_FLASH,
     {"[Scaler] Unable to Send Sector Erase"},
     0,
     false},
    {"piece refused once",
     false,
     0,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::NakProgram, 1); },
     zqi::ZQ_NO_ERR,
     {"[Scaler] Unable to Write Flash Data - 5 Retry"},
     1,
     true},
    {"piece refused always",
     false,
     0,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::NakProgram); },
     zqi::ISP_ERR_WRITE_FLASH,
     {"[Scaler] Unable to Write Flash Data at 0 - 5"},
     1,
     false},
    {"page refused once",
     false,
     0x0320,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::NakProgram, 1); },
     zqi::ISP_ERR_WRITE_FLASH,
     {"[Scaler] Unable to Write Flash Data at 0"},
     1,
     false},
    {"paced page refused once",
     true,
     0x0320,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::NakProgram, 1); },
     zqi::ZQ_NO_ERR,
     {"Isp retry count = 1 "},
     2,
     true},
    {"paced page refused always",
     true,
     0x0320,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::NakProgram); },
     zqi::ISP_ERR_WRITE_FLASH,
     {"Isp retry count = 2 "},
     3,
     false},
    {"paced page refused always, one retry",
     true,
     0x0320,
     "MaxRetryTimes=1\n",
     nullptr,
     [](auto& s) { s.Inject(Kind::NakProgram); },
     zqi::ISP_ERR_WRITE_FLASH,
     {"Isp retry count = 1 "},
     2,
     false},
    {"paced, negative retries",
     true,
     0x0320,
     "MaxRetryTimes=-1\n",
     nullptr,
     [](auto& s) { s.Inject(Kind::NakProgram); },
     zqi::ISP_ERR_WRITE_FLASH,
     {},
     1,
     false},
    {"read-back refused",
     false,
     0,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::NakRead, 1, 0); },
     zqi::ISP_ERR_READ_FLASH,
     {"[Scaler] Unable to Read Flash Data"},
     1,
     true},
    {"mismatch once",
     false,
     0,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::CorruptProgram, 1); },
     zqi::ZQ_NO_ERR,
     {"Isp retry count = 1 "},
     2,
     true},
    {"read corrupt once",
     false,
     0x0310,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::CorruptRead, 1); },
     zqi::ZQ_NO_ERR,
     {"Isp retry count = 1 "},
     2,
     true},
    {"mismatch always",
     false,
     0,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::CorruptProgram); },
     zqi::ISP_ERR_COMPARE_FLASH,
     {"Isp retry count = 1 ", "Isp retry count = 2 "},
     3,
     false},
    {"mismatch always, no retries",
     false,
     0,
     "MaxRetryTimes=0\n",
     nullptr,
     [](auto& s) { s.Inject(Kind::CorruptProgram); },
     zqi::ISP_ERR_COMPARE_FLASH,
     {},
     1,
     false},
    {"mismatch always, negative retries",
     false,
     0,
     "MaxRetryTimes=-5\n",
     nullptr,
     [](auto& s) { s.Inject(Kind::CorruptProgram); },
     zqi::ISP_ERR_COMPARE_FLASH,
     {},
     1,
     false},
    {"RDID FF FF FF",
     false,
     0,
     "",
     [](auto& c) { c.jedecId = 0xFFFFFF; },
     nullptr,
     zqi::ZQ_ERR_SCALER_UPDATE,
     {"[Scaler] Invalid Flash ID!", "[Scaler] RDID: FF FF FF."},
     0,
     false},
    {"RDID 00 00 00",
     false,
     0,
     "",
     [](auto& c) { c.jedecId = 0; },
     nullptr,
     zqi::ZQ_ERR_SCALER_UPDATE,
     {"[Scaler] Invalid Flash ID!"},
     0,
     false},
    {"debug key refused",
     false,
     0,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::RefuseDebugKey); },
     zqi::ZQ_ERR_SCALER_UPDATE,
     {"[Scaler] Unable to enter Serial Debug mode"},
     0,
     false},
    {"isp key refused",
     false,
     0,
     "",
     nullptr,
     [](auto& s) { s.Inject(Kind::RefuseIspKey); },
     zqi::ZQ_ERR_SCALER_UPDATE,
     {"[Scaler] Unable to send Enter ISP Mode"},
     0,
     false},
};

class Faults : public MStarTest {};

TEST_F(Faults, EachEndsWithItsCodeAndNeverFalseSuccess) {
  for (const FaultRow& row : kRows) {
    SCOPED_TRACE(row.name);
    DockSetup setup;
    setup.paced = row.paced;
    setup.bcdUsb3 = row.bcdUsb3;
    if (row.configure) row.configure(setup.scaler);
    Build(setup, "", "[MpOption]\nRetryTimeInterval=40\n" + row.mpOption);
    if (row.inject) row.inject(*scaler_);
    auto image = Image(4096);
    const uint64_t start = NowMs();
    EXPECT_EQ(Isp(image), row.code) << Messages();
    for (const char* text : row.said) EXPECT_TRUE(SaidExactly(text) || Said(text)) << text << "\n" << Messages();
    // Erases of sector 0: one per attempt.
    size_t erases = 0;
    for (const auto& command : scaler_->SpiCommands()) erases += command == Bytes{0x20, 0, 0, 0};
    EXPECT_EQ(erases, row.erases);
    EXPECT_EQ(Flash(0, 4096) == image->data, row.written);
    // A retry waits RetryTimeInterval; the end of a run is told only after a success.
    if (row.erases > 1) {
      EXPECT_GE(NowMs() - start, 40u * (row.erases - 1));
    }
    EXPECT_EQ(runEnds_, row.code == zqi::ZQ_NO_ERR ? 1 : 0);
    EXPECT_EQ(scaler_->ispExits(), row.code == zqi::ZQ_NO_ERR ? 1 : 0);
    runEnds_ = 0;
  }
}

// The progress configuration the controller had is back however the write ends.
TEST_F(Faults, TheProgressConfigurationIsPutBackOnEveryExit) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "passing");
    Build();
    zqi::ProgressConfig mine{};
    mine.weighted = 1;
    mine.total = 200;
    mine.start[zqi::kStageProgram] = 50;
    mine.weight[zqi::kStageProgram] = 150;
    ASSERT_TRUE(ctrl_->SetProgressConfig(mine));
    if (fail) scaler_->Inject(Kind::CorruptProgram, sim::MStarScaler::kForever, 0x1000);
    EXPECT_EQ(Isp(Image(3 * 4096 + 1)), fail ? zqi::ISP_ERR_COMPARE_FLASH : zqi::ZQ_NO_ERR);
    const zqi::ProgressConfig& now = CMStarScalerCtrlPeer(*ctrl_).progressConfig();
    EXPECT_EQ(now.weighted, 1);
    EXPECT_EQ(now.total, 200u);
    EXPECT_EQ(now.start[zqi::kStageProgram], 50u);
    EXPECT_EQ(now.weight[zqi::kStageProgram], 150u);
    EXPECT_EQ(now.weight[zqi::kStageWriteUnweighted], 0u);
    // Sector by sector, 409600 × sectors / size; the last one never past the end.
    if (fail) {
      EXPECT_EQ(percents_, (std::vector<uint64_t>{33}));
    } else {
      EXPECT_EQ(percents_, (std::vector<uint64_t>{33, 66, 99, 100}));
    }
  }
}

// The ISP-path write-back is decided on every update: a part number can make the next monitor
// an MST9U, whose 0x06A8/0x07A8 are not to be touched.
TEST_F(Faults, TheWriteBackFollowsTheChipTypeOfEachRun) {
  dir_.Write("fw/pn.bin", "");
  sim::MStarImageRecipe recipe;
  recipe.size = 4096;
  ASSERT_TRUE(sim::WriteMStarImage(dir_ / "fw/pn.bin", recipe));
  dir_.Write("PartNumber.ini",
             "[ZQPN000000000G]\nBinFile=fw/pn.bin\nScalerChip=TSUM_G\nFlagAddress=16\n"
             "[ZQPN000000009U]\nBinFile=fw/pn.bin\nScalerChip=MST9U\nFlagAddress=16\n");
  keepCtrl_ = true;
  for (auto [family, partNumber, writeBack] :
       {std::tuple{MStarFamily::TsumG, "ZQPN000000000G", true}, std::tuple{MStarFamily::Mst9u, "ZQPN000000009U", false},
        std::tuple{MStarFamily::TsumG, "ZQPN000000000G", true}}) {
    SCOPED_TRACE(partNumber);
    DockSetup setup;
    setup.scaler.family = family;
    setup.scaler.monitor.partNumber = partNumber;
    setup.scaler.registers[0x06A8] = 0x02;
    setup.scaler.registers[0x07A8] = 0x02;
    Build(setup, "CheckPartNumber=1\n");
    ASSERT_EQ(Isp(Image(4096)), zqi::ZQ_NO_ERR) << Messages();
    bool touched = false;
    for (const auto& w : scaler_->RegisterWrites()) touched |= w.address == 0x06A8 || w.address == 0x07A8;
    EXPECT_EQ(touched, writeBack);
    EXPECT_EQ(CMStarScalerCtrlPeer(*ctrl_).writeBack(), writeBack);
  }
}

}  // namespace
}  // namespace mstartest

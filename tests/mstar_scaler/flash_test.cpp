// The flash steps on the wire: identification, erase, both page-program forms, read-back and
// the ready polls of a whole update; the ready wait, the failed read and the "twice" rule.
#include <gtest/gtest.h>

#include <algorithm>

#include "mstar_fixture.h"

namespace mstartest {
namespace {

using zqi::CMStarScalerCtrlPeer;

// Runs of status reads count as one line: how many polls a wait takes depends on the flash's
// busy time, not on the protocol.
std::vector<std::string> Squeezed(std::vector<std::string> lines) {
  lines.erase(std::unique(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a == S && b == S; }),
              lines.end());
  return lines;
}

std::vector<std::string> AfterEntry(const std::vector<std::string>& lines) {
  const auto rdid = std::find(lines.begin(), lines.end(), W(0, {0x10, 0x9F}));
  return std::vector<std::string>(rdid, lines.end());
}

class MStarForms : public MStarTest {};

TEST_F(MStarForms, ChunkFollowsBcdUsbAndPacingSkipsThePolls) {
  const struct {
    const char* name;
    uint16_t bcdUsb3;  // 0: the USB 2 half, 0x0210
    bool paced, large;
  } cases[] = {
      {"0210", 0, false, false},          {"0300", 0x0300, false, false},     {"0310", 0x0310, false, true},
      {"0320", 0x0320, false, true},      {"0210 paced", 0, true, false},     {"0300 paced", 0x0300, true, false},
      {"0310 paced", 0x0310, true, true}, {"0320 paced", 0x0320, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DockSetup setup;
    setup.bcdUsb3 = c.bcdUsb3;
    setup.paced = c.paced;
    Build(setup);
    ASSERT_EQ(device_->usb->BcdUsb(), c.bcdUsb3 ? c.bcdUsb3 : 0x0210);
    ASSERT_EQ(device_->chip->ispExtend2, c.paced);
    // Two sectors, the second holding one image byte.
    auto image = Image(4097);
    ASSERT_EQ(Isp(image), zqi::ZQ_NO_ERR) << Messages();

    const uint32_t chunk = c.large ? 256 : 64;
    std::vector<std::string> expected = {W(0, {0x10, 0x9F}), W(0, {0x11}), R(0, 3), W(0, {0x12})};
    Bytes padded = image->data;
    padded.resize(8192, 0xFF);
    for (uint32_t address : {0u, 0x1000u}) {
      Append(expected, SectorErase(address));
      Append(expected, SectorProgram(address, Bytes(padded.begin() + address, padded.begin() + address + 4096), c.large,
                                     c.paced));
      if (!c.paced) Append(expected, FlashRead(address, 4096, chunk));
    }
    Append(expected, {W(1, {0x10, 0xC0, 0xC1, 0xFF, 0x00}), W(1, {0x45}), W(0, {0x24})});
    EXPECT_EQ(Squeezed(AfterEntry(Lines())), Squeezed(expected));
    EXPECT_EQ(Flash(0, 8192), padded);
    EXPECT_EQ(runEnds_, 1);
    runEnds_ = 0;
    // On the bus every page went to the ISP port as one program of 256 bytes at its address,
    // whichever form carried it, each after a write enable.
    std::vector<Bytes> programs;
    Bytes previous;
    for (const auto& t : vendor_->i2c().Transfers()) {
      if (t.address != setup_.scaler.ispAddress || t.read) continue;
      if (t.data.size() > 2 && t.data[0] == 0x10 && t.data[1] == 0x02) {
        programs.push_back(t.data);
        EXPECT_EQ(previous, Bytes{0x12}) << "the write enable ended before the program";
      }
      previous = t.data;
    }
    ASSERT_EQ(programs.size(), 32u);
    for (uint32_t page = 0; page < 32; ++page) {
      Bytes expectedProgram = At(0x02, page * 256);
      expectedProgram.insert(expectedProgram.end(), padded.begin() + page * 256, padded.begin() + page * 256 + 256);
      EXPECT_EQ(programs[page], expectedProgram) << "page " << page;
    }
    EXPECT_EQ(scaler_->flash().counters().programs, 32u);
    EXPECT_EQ(scaler_->flash().counters().erases, 2u);
  }
}

class FlashSteps : public MStarTest {
 protected:
  // The dock in ISP mode, logs cleared.
  CMStarScalerCtrlPeer Open(const DockSetup& setup = {}) {
    Build(setup);
    CMStarScalerCtrlPeer peer(*ctrl_);
    EXPECT_EQ(peer.Bind(device_), zqi::ZQ_NO_ERR);
    peer.SetWriteBack(true);
    EXPECT_TRUE(peer.EnterIspMode()) << Messages();
    Clear();
    return peer;
  }
  bool Raw(uint16_t selector, const Bytes& data) {
    sim::usb::Setup setup{0x40, 0x7B, selector, 0, static_cast<uint16_t>(data.size())};
    return sim::usb::Tree::Get().Transfer(sim::usb::Transport::Filter, chip_->usb2(), setup, data).error == 0;
  }
};

TEST_F(FlashSteps, TheReadyWaitPollsItsCountAndSpacing) {
  const struct {
    const char* name;
    int status;  // -1: ready; 0x01: a busy time that never ends; 0x80: bit 7 only
    int32_t polls;
    uint32_t delay;
    size_t reads;
    uint64_t ms;
    bool ready;
  } cases[] = {
      {"ready", -1, 500, 10, 1, 0, true},
      {"stuck busy", 0x01, 500, 10, 501, 5000, false},
      {"stuck busy, page wait", 0x01, 40, 20, 41, 800, false},
      {"bit 7", 0x80, 40, 20, 41, 800, false},
      {"bit 7, erase wait", 0x80, 500, 10, 501, 5000, false},
      {"no polls", 0x01, 0, 10, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMStarScalerCtrlPeer peer = Open();
    auto& flash = scaler_->flash();
    if (c.status == 0x01) {
      // The next busy time never ends: a status write starts one.
      flash.StickBusyAfter(0);
      ASSERT_TRUE(Raw(0, {0x10, 0x06}) && Raw(0, {0x12}) && Raw(0, {0x10, 0x01, 0x00}) && Raw(0, {0x12}));
    } else if (c.status == 0x80) {
      flash.part().protectMask |= 0x80;
      flash.SetProtect(0x80);
    }
    Clear();
    const uint64_t start = NowMs();
    EXPECT_EQ(peer.WaitFlashReady(c.polls, c.delay), c.ready);
    EXPECT_EQ(Lines(), std::vector<std::string>(c.reads, S));
    EXPECT_EQ(NowMs() - start, c.ms);
    EXPECT_EQ(Said("[Scaler] wait for flash ready status (Time-out)!"), !c.ready) << Messages();
  }
}

TEST_F(FlashSteps, AFailedDataReadStillEndsTheCommand) {
  CMStarScalerCtrlPeer peer = Open();
  scaler_->Inject(sim::MStarScaler::FaultKind::NakRead, 1);
  Bytes buffer(4096);
  EXPECT_FALSE(peer.ReadFlashPage(buffer.data(), 4096, 64, 0x3000));
  EXPECT_EQ(Lines(), (std::vector<std::string>{W(0, At(0x03, 0x3000)), W(0, {0x11}), R(0, 64), W(0, {0x12})}));
  EXPECT_TRUE(Said("[Scaler] Unable to Read Flash Data"));
  // The command was ended: the next read works.
  Clear();
  scaler_->flash().Load(0x3000, Bytes(4096, 0x5A));
  EXPECT_TRUE(peer.ReadFlashPage(buffer.data(), 4096, 256, 0x3000));
  EXPECT_EQ(buffer, Bytes(4096, 0x5A));
  EXPECT_EQ(Lines(), FlashRead(0x3000, 4096, 256));
}

// Up to two sends 200 ms apart, a warning before the second, the error when it fails too.
TEST_F(FlashSteps, TwiceMeansTwoSendsTwoHundredMillisecondsApart) {
  const struct {
    const char* name;
    uint16_t value;
    uint64_t after;  // requests with that wValue let through first
    uint64_t stalls;
    bool read;  // the step: a read of 64 bytes at 0x3000, else a page program there (pieces)
    const char* warning;
    const char* error;
  } cases[] = {
      {"read address once", 0, 0, 1, true, "[Scaler] Unable to Setup Read Flash Address Retry",
       "[Scaler] Unable to Setup Read Flash Address"},
      {"read address twice", 0, 0, 2, true, "[Scaler] Unable to Setup Read Flash Address Retry",
       "[Scaler] Unable to Setup Read Flash Address"},
      {"read command once", 0, 1, 1, true, "[Scaler] Unable to Setup Read Comand Retry",
       "[Scaler] Unable to Setup Read Comand"},
      {"read end twice", 0, 3, 2, true, "[Scaler] Unable to Data End Command (Read Flash Data) Retry!",
       "[Scaler] Unable to Data End Command (Read Flash Data)!"},
      {"piece 2 once", 0x20, 0, 1, false, "[Scaler] Unable to Write Flash Data - 2 Retry",
       "[Scaler] Unable to Write Flash Data at 0x3000 - 2"},
      {"piece 5 twice", 0xD0, 0, 2, false, "[Scaler] Unable to Write Flash Data - 5 Retry",
       "[Scaler] Unable to Write Flash Data at 0x3000 - 5"},
      {"piece 1 of page 3 twice", 0x10, 2, 2, false, "[Scaler] Unable to Write Flash Data - 1 Retry",
       "[Scaler] Unable to Write Flash Data at 0x3200 - 1"},
  };
  const Bytes data = Image(4096)->data;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMStarScalerCtrlPeer peer = Open();
    auto step = [&] {
      if (!c.read) return peer.SendSectorErase(0x3000) && peer.WriteFlashPage(data.data(), 64, 0x3000);
      Bytes buffer(64);
      return peer.ReadFlashPage(buffer.data(), 64, 64, 0x3000);
    };
    // The same step without a fault first: what it costs by itself.
    uint64_t start = NowMs();
    ASSERT_TRUE(step());
    const uint64_t plain = NowMs() - start;
    Clear();
    vendor_->FailRelay(c.value, c.stalls, c.after);
    start = NowMs();
    EXPECT_EQ(step(), c.stalls == 1);
    EXPECT_TRUE(Said(c.warning)) << Messages();
    EXPECT_EQ(SaidExactly(c.error), c.stalls == 2) << Messages();
    if (c.stalls == 1) {
      EXPECT_EQ(NowMs() - start, plain + 200);
      if (!c.read) {
        EXPECT_EQ(Flash(0x3000, 4096), data);
      }
    }
    // One request went twice in a row, nothing else did.
    const auto lines = Lines();
    size_t repeats = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) repeats += lines[i][0] == 'W' && lines[i] == lines[i + 1];
    EXPECT_EQ(repeats, 1u);
  }
}

}  // namespace
}  // namespace mstartest

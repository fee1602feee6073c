// A whole update as a host drives it, played against the scaler: the state query, the entry by
// family, sector erase, the page program in the 64-byte and 256-byte forms (paced by the hub or
// polled by the host), the read-back, the exit, and the version the monitor reports after it.
// The host steps here are the test's own; the requests they make are counted.
#include <functional>

#include "scaler_fixture.h"
#include "sim/mstar_image.h"

using namespace scalertest;

namespace {

enum class Form { Pieces64, Large256, Paced256 };
const char* Name(Form f) { return f == Form::Pieces64 ? "64-byte pieces" : f == Form::Large256 ? "256-byte" : "paced"; }

class FlowTest : public ScalerTest {
 protected:
  // Each step of the host's protocol that may fail is sent up to twice, 200 ms apart.
  bool Twice(const std::function<bool()>& step) {
    if (step()) return true;
    Advance(200);
    return step();
  }
  bool SendTwice(uint16_t selector, const Bytes& bytes) {
    return Twice([&] { return Send(selector, bytes); });
  }
  // Status polls until bits 0 and 7 are clear: at most polls + 1 reads, `delay` ms apart.
  bool WaitReady(int polls, uint64_t delay) {
    for (;;) {
      TransferResult r = In(kRelayRead, 0x0504, 1);
      if (r.error != kOk) return false;
      if (!(r.data[0] & 0x81)) return true;
      if (polls-- == 0) return false;
      Advance(delay);
    }
  }
  void Enter(const FamilyCase& c) {
    // The state query first: its answer changes nothing.
    Bytes query = {0x6E, 0x51, 0x83, 0xCD, 0x01, 0x07, 0x77};
    ASSERT_EQ(Out(0x7C, 0, query).error, kOk);
    Advance(500);
    ASSERT_EQ(In(0x7F, 1, 64).error, kOk);
    Advance(120);
    Send(kDebug, Key(config_.debugKey));  // the first of the two sends; the second decides
    Advance(1);
    OpenIsp(c);
    Advance(1);
    ASSERT_TRUE(Send(kIsp, Key(config_.ispKey))) << "the second send decides";
  }
  bool Erase(uint32_t address) {
    auto enable = [&] { return SendTwice(kIsp, {0x10, 0x06}) && SendTwice(kIsp, {0x12}); };
    const Bytes erase = {0x10, 0x20, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                         static_cast<uint8_t>(address)};
    return enable() && Send(kIsp, {0x10, 0x01, 0x00}) && Send(kIsp, {0x12}) && WaitReady(500, 10) && enable() &&
           SendTwice(kIsp, erase) && SendTwice(kIsp, {0x12}) && WaitReady(500, 10);
  }
  bool WriteSector(uint32_t address, const Bytes& sector, Form form) {
    for (uint32_t page = 0; page < 0x1000; page += 0x100) {
      const Bytes data(sector.begin() + page, sector.begin() + page + 0x100);
      if (form == Form::Pieces64) {
        auto pieces = Pieces(address + page, data);
        for (int i = 0; i < 5; ++i)
          if (!Twice([&] { return Out(kRelayWrite, kPieceValues[i], pieces[i]).error == kOk; })) return false;
      } else if (LargeProgram(address + page, data).error != kOk) {
        return false;
      }
      if (form != Form::Paced256 && !WaitReady(40, 20)) return false;
    }
    if (form != Form::Paced256) return true;
    TransferResult r = In(kRelayRead, 0x0504, 1);
    return r.error == kOk && !(r.data[0] & 0x81);
  }
  std::optional<Bytes> ReadSector(uint32_t address, uint16_t chunk) {
    if (!SendTwice(kIsp, {0x10, 0x03, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                          static_cast<uint8_t>(address)}) ||
        !SendTwice(kIsp, {0x11}))
      return std::nullopt;
    Bytes out;
    bool ok = true;
    for (size_t done = 0; done < 0x1000 && ok; done += chunk) {
      TransferResult r = In(kRelayRead, kIsp, chunk);
      ok = r.error == kOk;
      out.insert(out.end(), r.data.begin(), r.data.end());
    }
    if (!SendTwice(kIsp, {0x12}) || !ok) return std::nullopt;
    return out;
  }
  void Exit() {
    Send(kDebug, {0x10, 0xC0, 0xC1, 0xFF, 0x00});
    Send(kDebug, {0x45});
    Send(kIsp, {0x24});
  }
  // Requests since the last clear, and those that were status reads.
  size_t Requests() const { return usb::Tree::Get().log().transfers.size(); }
  size_t StatusReads() const {
    size_t n = 0;
    for (const auto& t : usb::Tree::Get().log().transfers)
      n += t.setup.bRequest == kRelayRead && t.setup.wValue == 0x0504;
    return n;
  }
};

TEST_F(FlowTest, EveryFamilyTakesAnImageInEveryFormAndReportsItsVersion) {
  const uint32_t start = 0x800000;
  sim::MStarImageRecipe recipe;
  recipe.size = 0x2000;
  recipe.version = 0x05060708;
  const Bytes image = sim::BuildMStarImage(recipe);
  for (const FamilyCase& c : kFamilyCases) {
    for (Form form : {Form::Pieces64, Form::Large256, Form::Paced256}) {
      SCOPED_TRACE(std::string(sim::MStarFamilyName(c.family)) + ", " + Name(form));
      MStarScalerConfig config;
      config.family = c.family;
      config.monitor.trailerAddress = start + static_cast<uint32_t>(image.size()) - 256;
      Build(config, form == Form::Paced256);
      scaler_->flash().Load(start, Bytes(image.size(), 0x00));  // an older image to replace
      Enter(c);
      ASSERT_TRUE(scaler_->inIsp());
      ASSERT_EQ(ReadId(), (Bytes{0xEF, 0x40, 0x18}));
      const uint16_t chunk = form == Form::Pieces64 ? 64 : 256;
      for (uint32_t at = 0; at < image.size(); at += 0x1000) {
        const Bytes sector(image.begin() + at, image.begin() + at + 0x1000);
        usb::Tree::Get().log().Clear();
        ASSERT_TRUE(Erase(start + at));
        ASSERT_TRUE(WriteSector(start + at, sector, form));
        if (form != Form::Paced256) {
          auto read = ReadSector(start + at, chunk);
          ASSERT_TRUE(read);
          EXPECT_EQ(*read, sector);
        }
        // The fewest requests a sector takes, beyond the status reads that found the flash busy.
        const size_t minimum = form == Form::Pieces64 ? 173 : form == Form::Large256 ? 61 : 27;
        const size_t busyReads = StatusReads() - (form == Form::Paced256 ? 3 : 18);
        EXPECT_EQ(Requests() - busyReads, minimum);
      }
      const auto& flash = scaler_->flash().bytes();
      EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + start));
      EXPECT_EQ(scaler_->blockedByWriteProtect(), 0u);
      Exit();
      EXPECT_EQ(scaler_->ispExits(), 1);
      EXPECT_EQ(scaler_->monitor().packageVersion, 0x05060708u);
    }
  }
}

TEST_F(FlowTest, StuckBusyFlashTimesOutAfterItsPollsInVirtualTime) {
  Build();
  Enter(kFamilyCases[1]);
  scaler_->flash().StickBusyAfter(0);
  ASSERT_TRUE(SendTwice(kIsp, {0x10, 0x06}) && SendTwice(kIsp, {0x12}));
  ASSERT_TRUE(Spi({0x20, 0x00, 0x10, 0x00}));
  usb::Tree::Get().log().Clear();
  const uint64_t before = NowUs();
  EXPECT_FALSE(WaitReady(500, 10));
  EXPECT_EQ(StatusReads(), 501u);
  EXPECT_EQ(NowUs() - before, 5000000u);
}

}  // namespace

namespace {

// The MCU flow over the same relay: ISP on, the key, an 8-byte id read, one write enable before
// the 16 piece runs of a sector and one end after them, and 64 reads of 64 bytes.
TEST_F(FlowTest, McuFlowUsesTheSameRelay) {
  MStarScalerConfig config;
  config.ispLocked = false;
  config.registers = {{0x0434, 0x10}, {0x0436, 0xEF}};  // /WP released by the board
  Build(config);
  ASSERT_FALSE(scaler_->writeProtected());
  ASSERT_EQ(Out(kRelayRead, 1).error, kOk);
  ASSERT_TRUE(Send(kIsp, Key(config_.ispKey)));
  ASSERT_TRUE(Send(kIsp, {0x10, 0x9F}));
  ASSERT_TRUE(Send(kIsp, {0x11}));
  TransferResult id = In(kRelayRead, kIsp, 8);
  ASSERT_EQ(id.error, kOk);
  EXPECT_EQ(id.data, (Bytes{0xEF, 0x40, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(Send(kIsp, {0x12}));

  const uint32_t address = 0x200000;
  for (const Bytes& step : std::vector<Bytes>{{0x06}, {0x01, 0x00}, {0x04}}) ASSERT_TRUE(Spi(step));
  ASSERT_TRUE(WaitReady(500, 10));
  ASSERT_TRUE(Spi({0x06}));
  ASSERT_TRUE(Spi({0x20, 0x20, 0x00, 0x00}));
  ASSERT_TRUE(WaitReady(500, 10));

  sim::MStarImageRecipe recipe;
  recipe.size = 0x1000;
  const Bytes sector = sim::BuildMStarImage(recipe);
  ASSERT_TRUE(Spi({0x06}));
  for (uint32_t page = 0; page < 0x1000; page += 0x100) {
    auto pieces = Pieces(address + page, Bytes(sector.begin() + page, sector.begin() + page + 0x100));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Out(kRelayWrite, kPieceValues[i], pieces[i]).error, kOk);
    ASSERT_TRUE(WaitReady(500, 10));
  }
  ASSERT_TRUE(Send(kIsp, {0x12}));
  auto read = ReadSector(address, 64);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, sector);
  ASSERT_TRUE(Send(kIsp, {0x24}));
}

}  // namespace

// The ZQ8373 billboard PD over WinUSB: its sub-commands, xram, I2C master to the PDs behind it,
// re-enumeration after a reset and the code-sign checks, read back from the request log, the
// billboard's bus log, the core's SPI log and its flash.
#include <algorithm>
#include <string>

#include "pd_bench.h"
#include "sim/hub_sign.h"

namespace pdtest {
namespace {

constexpr uint8_t kExternal = 0x62;

class BillboardTest : public PdBench {
 protected:
  sim::Zq8373Billboard& Board(sim::Zq8373BillboardConfig config = {}) {
    board_ = &sim::AttachZq8373Billboard(*pdChip_, config);
    return *board_;
  }
  // The flash turned on as a host does it on the billboard itself.
  void TurnOn(const sim::pd::FlashPartEntry& part, uint8_t writeMode) {
    ASSERT_EQ(BoardSubOut(6, writeMode, static_cast<uint16_t>(P(part, 6) | P(part, 12) << 8)).error, 0u);
    ASSERT_EQ(BoardSubOut(4, 0, 0x0203).error, 0u);  // read 0x03, write 0x02
    ASSERT_EQ(BoardSubOut(8, 0x06, 0).error, 0u);
    ASSERT_EQ(BoardSubOut(9, 1, 0).error, 0u);
    WaitIdle();
  }
  void WaitIdle() {
    for (int i = 0; i < 1000; ++i) {
      auto r = BoardSubIn(7, 0x05, 0, 1);
      ASSERT_EQ(r.error, 0u);
      if ((r.data.at(0) & 1) == 0) return;
      sim::Machine::Get().clock().Advance(30);
    }
    FAIL() << "the flash stays busy";
  }
  void Erase4K(uint32_t address) {
    const uint32_t n = address / 0x1000;
    ASSERT_EQ(BoardSubOut(10, static_cast<uint8_t>(n), static_cast<uint16_t>(n >> 8)).error, 0u);
    ASSERT_EQ(BoardSubOut(11, 0x20, 1).error, 0u);
    WaitIdle();
  }
  sim::Zq8373Billboard* board_ = nullptr;
};

uint8_t Crc8(const Bytes& data) {
  uint8_t crc = 0;
  for (uint8_t byte : data)
    for (int bit = 0; bit < 8; ++bit) {
      const bool top = ((crc ^ (byte << bit)) & 0x80) != 0;
      crc = static_cast<uint8_t>(crc << 1);
      if (top) crc ^= 0x07;
    }
  return crc;
}

TEST_F(BillboardTest, XramAnswersTheStringQueryAndKeepsWhatIsWritten) {
  Board();
  auto r = BoardSubIn(2, 0, 2, 2);
  ASSERT_EQ(r.error, 0u);
  EXPECT_EQ(r.data, (Bytes{0x02, 0x0F}));
  ASSERT_EQ(BoardSubOut(2, 0, 0x0500, {0xA5}).error, 0u);
  EXPECT_EQ(BoardSubIn(2, 0, 0x0500, 1).data, (Bytes{0xA5}));
  EXPECT_EQ(board_->Xram(0x0500), 0xA5);
}

TEST_F(BillboardTest, AlertPinReadsTheExternalLineOnlyAsAGpioInput) {
  struct Case {
    uint8_t gpio, input;
    bool raised;
    uint8_t expected;  // 0x077A AND 0x08
  };
  const Case cases[] = {
      {0x08, 0x08, true, 0x08}, {0x08, 0x08, false, 0},   {0x00, 0x08, true, 0},
      {0x08, 0x00, true, 0},    {0xFF, 0xFF, true, 0x08}, {0xF7, 0xFF, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.gpio) << " " << int(c.input) << " " << c.raised);
    SetUp();
    Board();
    auto pd = sim::AttachZq8373Pd(*board_, kExternal);
    BoardSubOut(2, 0, 0x077F, {c.gpio});
    BoardSubOut(2, 0, 0x077D, {c.input});
    BoardSubOut(0x12, 0x27, 0x0D0C);
    if (c.raised) {
      ASSERT_EQ(BoardSubOut(0x13, kExternal, 0xF0, {0x01, 0}).error, 0u);
    }
    EXPECT_EQ(pd->alert(), c.raised);
    auto r = BoardSubIn(2, 0, 0x077A, 1);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.data.at(0) & 0x08, c.expected);
  }
}

TEST_F(BillboardTest, I2cMasterReachesItsBusOnlyWithTheBoardsPins) {
  struct Case {
    bool setUp;
    uint8_t scl, sda;
    bool works;
  };
  const Case cases[] = {
      {false, 0, 0, false}, {true, 0x0C, 0x0D, true}, {true, 0x0D, 0x0C, false}, {true, 0x0C, 0x0E, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setUp << " " << int(c.scl) << " " << int(c.sda));
    SetUp();
    Board();
    auto pd = sim::AttachZq8373Pd(*board_, kExternal);
    if (c.setUp) {
      ASSERT_EQ(BoardSubOut(0x12, 0x27, static_cast<uint16_t>(c.scl | c.sda << 8)).error, 0u);
    }
    EXPECT_EQ(board_->i2cReady(), c.works);
    auto write = BoardSubOut(0x13, kExternal, 0xF0, {0x01, 0});
    auto read = BoardSubIn(11, kExternal, 0xE0, 7);
    EXPECT_EQ(write.error, c.works ? 0u : kStalled);
    EXPECT_EQ(read.error, c.works ? 0u : kStalled);
    if (c.works) {
      EXPECT_EQ(board_->i2cMode(), 0x27);
      EXPECT_EQ(read.data, (Bytes{0x01, 5, 0, 2, 0, 0, 0}));
      auto log = board_->i2c().Transfers();
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[0].address, kExternal);
      EXPECT_EQ(log[0].data, (Bytes{0xF0, 0x01, 0x00}));
      EXPECT_EQ(log[1].data, (Bytes{0xE0}));
    } else {
      EXPECT_TRUE(pd->Frames().empty());
    }
  }
  // A slave nobody answers: the master's NACK stalls the request.
  EXPECT_EQ(BoardSubOut(0x13, 0x70, 0xF0, {0x01, 0}).error, kStalled);
}

TEST_F(BillboardTest, ResetReenumeratesWithTheBankItRuns) {
  sim::Zq8373BillboardConfig config;
  config.resetAbsentMs = 300;
  Board(config);
  EXPECT_EQ(pdChip_->device().descriptor.bcdDevice, 0x0000);  // blank flash: the mask ROM
  EXPECT_EQ(pdChip_->strings().dynamic[0], '0');
  sim::pd::Part part;
  part.version = 0x0203;
  board_->core().flash().Load(0x10000, sim::pd::PartBytes(part));
  auto& tree = usb::Tree::Get();
  tree.log().Clear();
  ASSERT_EQ(BoardSubOut(5, 0, 0).error, 0u);
  EXPECT_FALSE(pdChip_->device().present());
  EXPECT_EQ(BoardSubIn(2, 0, 2, 2).error, usb::error::kDeviceNotConnected);
  sim::Machine::Get().clock().Advance(300);
  EXPECT_TRUE(pdChip_->device().present());
  EXPECT_EQ(pdChip_->device().descriptor.bcdDevice, 0x0203);
  EXPECT_EQ(pdChip_->strings().dynamic[0], '2');
  EXPECT_EQ(std::string(pdChip_->strings().staticBlock.begin() + 27, pdChip_->strings().staticBlock.begin() + 31),
            "0203");
  EXPECT_EQ(board_->core().restarts(), 1);
  ASSERT_EQ(tree.log().With(0x83).size(), 1u);
  EXPECT_EQ(tree.log().With(0x83)[0].setup.wValue, 5);
}

TEST_F(BillboardTest, SubCommandsEraseProgramAndReadTheFlash) {
  struct Case {
    const char* part;
    uint8_t mode;
    uint32_t address;
  };
  const Case cases[] = {{"w25q80dv", 0, 0x12000}, {"sst25vf080b", 1, 0x13000}, {"w25q256jv", 3, 0x1234000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    SetUp();
    auto entry = Entry(c.part);
    sim::Zq8373BillboardConfig config;
    config.core.flashPart = entry.part;
    Board(config);
    if (c.mode == 1) {
      ASSERT_EQ(BoardSubOut(12, 0, static_cast<uint16_t>(P(entry, 8) | P(entry, 10) << 8)).error, 0u);
    }
    TurnOn(entry, c.mode);
    if (c.mode == 1) BoardSubOut(4, 0, static_cast<uint16_t>(0x03 | P(entry, 9) << 8));
    if (c.mode == 3) BoardSubOut(8, 0xB7, 0);
    BoardSubOut(7, 0, 1);  // the PD waits out its programs
    Erase4K(c.address);
    Bytes data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    board_->core().ClearLogs();
    auto program = c.mode == 3
                       ? BoardOut(0x84, static_cast<uint16_t>(c.address >> 16), static_cast<uint16_t>(c.address), data)
                       : BoardSubOut(3, static_cast<uint8_t>(c.address >> 16), static_cast<uint16_t>(c.address), data);
    ASSERT_EQ(program.error, 0u);
    auto read = c.mode == 3
                    ? BoardIn(0x81, static_cast<uint16_t>(c.address >> 16), static_cast<uint16_t>(c.address), 1024)
                    : BoardSubIn(3, static_cast<uint8_t>(c.address >> 16), static_cast<uint16_t>(c.address), 1024);
    ASSERT_EQ(read.error, 0u);
    EXPECT_EQ(read.data, data);
    auto flash = board_->core().Flash();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + c.address));
    size_t programs = 0;
    for (const auto& t : board_->core().Spi()) programs += t.out[0] == (c.mode == 1 ? 0xAD : 0x02);
    EXPECT_EQ(programs, c.mode == 1 ? 512u : 4u);  // word cycles, or 256-byte pages
  }
}

TEST_F(BillboardTest, AuthenticityCheckAnswersTheCrcOfItsOwnStrings) {
  const Bytes s = [&] {
    Bytes text = pdChip_->strings().staticBlock;
    text.resize(std::find(text.begin(), text.end(), 0) - text.begin());
    return text;
  }();
  const Bytes f = pdChip_->strings().firmware;
  struct Case {
    uint8_t i, j;
    int crcOffset;  // added to the right challenge
    bool fake;
    uint8_t answer;
  };
  const Case cases[] = {{0, 0, 0, false, 1},   {9, 20, 0, false, 1}, {9, 20, 1, false, 0},
                        {30, 30, 0, false, 1}, {31, 0, 0, false, 0}, {2, 3, 0, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.i) << " " << int(c.j) << " " << c.crcOffset << " " << c.fake);
    SetUp();
    sim::Zq8373BillboardConfig config;
    config.fakeAuthenticity = c.fake;
    Board(config);
    const uint8_t si = c.i < s.size() ? s[c.i] : 0, fj = c.j < f.size() ? f[c.j] : 0;
    const uint8_t challenge = static_cast<uint8_t>(Crc8({c.i, c.j, si, fj}) + c.crcOffset);
    auto r = BoardSubIn(12, challenge, static_cast<uint16_t>(c.i | c.j << 8), 1);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.data, (Bytes{c.answer}));
  }
  EXPECT_EQ(Crc8({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xF4);  // the check value of CRC-8/SMBUS
}

TEST_F(BillboardTest, ACodesignBillboardWritesItsFlashOnlyAfterTheCheck) {
  sim::Zq8373BillboardConfig config;
  config.codesign = true;
  Board(config);
  EXPECT_EQ(pdChip_->strings().dynamic[3], '2');
  TurnOn(Entry("w25q80dv"), 0);
  EXPECT_EQ(BoardSubOut(11, 0x20, 1).error, kStalled);
  EXPECT_EQ(BoardSubOut(3, 0, 0x100, {0x00}).error, kStalled);
  const Bytes s = pdChip_->strings().staticBlock, f = pdChip_->strings().firmware;
  ASSERT_EQ(BoardSubIn(12, Crc8({1, 2, s[1], f[2]}), 0x0201, 1).data, (Bytes{1}));
  EXPECT_EQ(BoardSubOut(3, 0, 0x100, {0x00}).error, 0u);
  EXPECT_EQ(board_->core().Flash()[0x100], 0x00);
  EXPECT_EQ(board_->authenticityChecks(), 1);
  BoardSubOut(5, 0, 0);  // a restart forgets it
  sim::Machine::Get().clock().Advance(1000);
  TurnOn(Entry("w25q80dv"), 0);
  EXPECT_EQ(BoardSubOut(3, 0, 0x200, {0x00}).error, kStalled);
}

// VerifyCodesign: 1 only for the key the PD holds (or, holding none, the first block's) and an
// RSA signature over the bank's part that verifies.
TEST_F(BillboardTest, VerifyCodesignVerdicts) {
  sim::hub::RsaSigner vendor, other;
  struct Case {
    const char* name;
    enum { kVendor, kOther, kBlank } held;
    uint8_t bank;
    bool signedByOther, tamper, shortBlock, noBlock;
    uint8_t answer;
  };
  const Case cases[] = {
      {"held key, good signature", Case::kVendor, 0, false, false, false, false, 1},
      {"bank 1", Case::kVendor, 1, false, false, false, false, 1},
      {"no key held: the first block's", Case::kBlank, 0, false, false, false, false, 1},
      {"another key held", Case::kOther, 0, false, false, false, false, 0},
      {"signed with another key", Case::kVendor, 0, true, false, false, false, 0},
      {"the bank differs from what was signed", Case::kVendor, 0, false, true, false, false, 0},
      {"the 160-byte block", Case::kVendor, 0, false, false, true, false, 0},
      {"no block", Case::kVendor, 0, false, false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim::Zq8373BillboardConfig config;
    config.codesign = config.hidToolCodesign = true;
    Board(config);
    EXPECT_EQ(pdChip_->strings().dynamic[3], '3');
    sim::pd::ImageRecipe recipe;
    recipe.tail = c.shortBlock ? sim::pd::Tail::kEcdsa160 : sim::pd::Tail::kRsa896;
    sim::hub::EcdsaSigner ecdsa;
    sim::hub::RsaSigner& signer = c.signedByOther ? other : vendor;
    sim::pd::Image image = sim::pd::BuildImage(recipe, &signer, &ecdsa);
    Bytes part(image.file.begin(), image.file.begin() + 0x10000);
    Bytes block(image.file.begin() + 0x10000, image.file.end());
    if (c.signedByOther) {  // the other key's signature under the vendor's key
      Bytes key = vendor.TextKey();
      std::copy(key.begin(), key.end(), block.begin());
    }
    if (c.tamper) part[0x1000] ^= 1;
    auto& flash = board_->core().flash();
    flash.Load(size_t{c.bank} << 16, part);
    if (c.held != Case::kBlank) flash.Load(0x20000, c.held == Case::kVendor ? vendor.TextKey() : other.TextKey());
    if (!c.noBlock) {
      ASSERT_EQ(BoardSubOut(0x14, c.bank, 0, block).error, 0u);
    }
    EXPECT_EQ(board_->CodesignBlock(c.bank), c.noBlock ? Bytes{} : block);
    auto r = BoardSubIn(13, c.bank, 0, 1);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.data, (Bytes{c.answer})) << c.name;
    if (c.held == Case::kBlank) {
      EXPECT_EQ(board_->HeldKey(), vendor.TextKey());
    }
  }
}

// A code-sign billboard that takes the block boots a bank the host wrote only once that bank
// passed VerifyCodesign; the record survives restarts and falls with the next write.
TEST_F(BillboardTest, AHandOverBillboardBootsAWrittenBankOnlyAfterItPassed) {
  sim::hub::RsaSigner vendor, other;
  struct Case {
    const char* name;
    bool hidToolCodesign;
    bool handOver;  // the block goes over and VerifyCodesign is asked
    bool signedByOther;
    bool rewriteAfter;  // a byte of bank 1 is written again after it passed
    uint8_t block;      // the running block after a power cycle
  };
  const Case cases[] = {
      {"passed", true, true, false, false, 2},
      {"never verified", true, false, false, false, 1},
      {"signature of another key", true, true, true, false, 1},
      {"written again after it passed", true, true, false, true, 1},
      {"codesign without the hand-over", false, false, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim::Zq8373BillboardConfig config;
    config.codesign = true;
    config.hidToolCodesign = c.hidToolCodesign;
    Board(config);
    EXPECT_EQ(board_->core().config().verifiedBoot, c.hidToolCodesign);
    sim::pd::ImageRecipe old;
    old.parts[0].version = 0x0102;
    auto& flash = board_->core().flash();
    flash.Load(0, sim::pd::BuildImage(old).file);  // what the PD was made with counts as passed
    flash.Load(0x20000, vendor.TextKey());
    board_->PowerCycle();
    sim::Machine::Get().clock().Advance(1000);
    ASSERT_EQ(board_->core().runningBlock(), 1);

    sim::pd::ImageRecipe recipe;
    recipe.parts[0].version = 0x0105;
    recipe.tail = sim::pd::Tail::kRsa896;
    const sim::pd::Image image = sim::pd::BuildImage(recipe, c.signedByOther ? &other : &vendor);
    const Bytes s = pdChip_->strings().staticBlock, f = pdChip_->strings().firmware;
    ASSERT_EQ(BoardSubIn(12, Crc8({1, 2, s[1], f[2]}), 0x0201, 1).data, (Bytes{1}));
    TurnOn(Entry("w25q80dv"), 0);
    ASSERT_EQ(BoardSubOut(7, 0, 1).error, 0u);  // the PD waits out each program
    for (uint32_t a = 0x10000; a < 0x20000; a += 0x1000) Erase4K(a);
    for (uint32_t o = 0; o < 0x10000; o += 256) {
      Bytes chunk(image.file.begin() + o, image.file.begin() + o + 256);
      ASSERT_EQ(BoardSubOut(3, 1, static_cast<uint16_t>(o), chunk).error, 0u);
    }
    ASSERT_EQ(board_->core().BankVersion(0x10000), std::optional<uint16_t>(0x0105));
    EXPECT_EQ(board_->core().BankPassed(0x10000), !c.hidToolCodesign);
    EXPECT_TRUE(board_->core().BankPassed(0));
    EXPECT_EQ(board_->core().runningBlock(), 1);  // still the bank it booted
    if (c.handOver) {
      Bytes block(image.file.begin() + 0x10000, image.file.end());
      if (c.signedByOther) {
        Bytes key = vendor.TextKey();
        std::copy(key.begin(), key.end(), block.begin());
      }
      ASSERT_EQ(BoardSubOut(0x14, 1, 0, block).error, 0u);
      EXPECT_EQ(BoardSubIn(13, 1, 0, 1).data, (Bytes{c.signedByOther ? uint8_t{0} : uint8_t{1}}));
    }
    BoardSubOut(5, 0, 0);  // a reset: the pass is kept
    sim::Machine::Get().clock().Advance(1000);
    if (c.rewriteAfter) {
      ASSERT_EQ(BoardSubIn(12, Crc8({1, 2, s[1], f[2]}), 0x0201, 1).data, (Bytes{1}));
      TurnOn(Entry("w25q80dv"), 0);
      ASSERT_EQ(BoardSubOut(3, 1, 0x8000, {image.file[0x8000]}).error, 0u);  // the same byte
    }
    board_->PowerCycle();
    sim::Machine::Get().clock().Advance(1000);
    EXPECT_EQ(board_->core().runningBlock(), c.block);
    EXPECT_EQ(board_->core().runningVersion(), c.block == 2 ? 0x0105 : 0x0102);
    EXPECT_EQ(pdChip_->device().descriptor.bcdDevice, c.block == 2 ? 0x0105 : 0x0102);
  }
}

TEST_F(BillboardTest, UnknownSubCommandsAndWrongDirectionsStall) {
  sim::Zq8373BillboardConfig plain;
  Board(plain);
  struct Case {
    uint8_t type, request;
    uint16_t value;
  };
  const Case
      cases[] =
          {
              {0xC0, 0x82, 0x0001}, {0x40, 0x83, 0x0001}, {0xC0, 0x82, 0x0015}, {0x40, 0x83, 0x0015},
              {0x40, 0x82, 0x0002}, {0xC0, 0x83, 0x0002}, {0x40, 0x81, 0},      {0xC0, 0x84, 0},
              {0xC0, 0x82, 0x000D},  // VerifyCodesign on a billboard without code-sign
              {0x40, 0x83, 0x0014},  // a code-sign block too
              {0x40, 0x83, 0x0406},  // write mode 4
          };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.type) << " " << int(c.request) << " " << c.value);
    Bytes data((c.type & 0x80) ? 0 : 1, 0);
    auto r = usb::Tree::Get().Transfer(usb::Transport::WinUsb, pdChip_->device(),
                                       usb::Setup{c.type, c.request, c.value, 0, 1}, data);
    EXPECT_EQ(r.error, kStalled);
  }
}

TEST_F(BillboardTest, DescriptionGivesTheBillboardItsModel) {
  nlohmann::json description = {
      {"usb",
       nlohmann::json::parse(R"({"hostControllers": [{"devices": [{"kind": "zqPd", "name": "pd", "port": 2}]}]})")},
      {"zq8373Billboard",
       {{{"chip", "pd"},
         {"i2cScl", "0x10"},
         {"i2cSda", "0x11"},
         {"alertMask", "0x04"},
         {"codesign", true},
         {"resetAbsentMs", 50},
         {"flash", {{"part", "sst25vf080b"}}},
         {"external", {{{"address", "0x62"}, {"status1", 1}}}}}}}};
  sim::Machine::LoadJson(description);
  sim::Zq8373Billboard* board = sim::FindZq8373Billboard("pd");
  ASSERT_NE(board, nullptr);
  pdChip_ = &board->chip();
  EXPECT_EQ(board->config().i2cScl, 0x10);
  EXPECT_EQ(board->config().alertMask, 0x04);
  EXPECT_TRUE(board->config().codesign);
  EXPECT_EQ(board->core().flash().part().jedecId, 0xBF258Eu);
  EXPECT_EQ(pdChip_->strings().dynamic[3], '2');
  ASSERT_EQ(BoardSubOut(0x12, 0x27, 0x1110).error, 0u);
  ASSERT_EQ(BoardSubOut(0x13, 0x62, 0xF0, {0x01, 0}).error, 0u);
  EXPECT_EQ(BoardSubIn(11, 0x62, 0xE0, 7).data, (Bytes{0x01, 5, 0, 1, 0, 0, 0}));

  description["zq8373Billboard"][0]["chip"] = "nobody";
  EXPECT_THROW(sim::Machine::LoadJson(description), std::runtime_error);
  description["zq8373Billboard"][0]["chip"] = "pd";
  description["zq8373Billboard"][0]["pins"] = 3;
  EXPECT_THROW(sim::Machine::LoadJson(description), std::runtime_error);
}

}  // namespace
}  // namespace pdtest

// The schedule-update header: the bank switch's answers from the scaler model, the settings and
// the image after its key area, and the scaler's mode afterwards.
#include "engine/fw_image.h"
#include "faces_fixture.h"
#include "sigvellum.h"
#include "sim/realtek_scaler_image.h"

namespace rtkfacetest {
namespace {

using zqi::ResultCode;
using Header = std::array<uint8_t, zqi::OciCtrl::kScheduleHeaderSize>;

Bytes Firmware(size_t size) {
  sim::realtek::ScalerImageRecipe recipe;
  recipe.size = size;
  return sim::realtek::ScalerFirmware(recipe);
}

// A code-signed image: `code`, then the key area with blocks of l1 and l2 bytes.
Bytes KeyedImage(size_t code, size_t l1, size_t l2) {
  return sim::realtek::WithKeyArea(Firmware(code), Bytes(l1, 0x3C), Bytes(l2, 0xC3));
}

std::shared_ptr<zqi::FwImage> AsImage(const Bytes& bytes) {
  auto image = std::make_shared<zqi::FwImage>();
  image->data = bytes;
  image->size = bytes.size();
  return image;
}

void Put(Header& h, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) h[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

constexpr const char* kProtect =
    "ExtraFlashSwWp=EF4016, C84017,1C7018\n"
    "HwWpGpio=0D42\nHwWpGpioReserved=FB\nHwWpGpioValue=04\nHwWpPin=FF6B\nHwWpPinReserved=7F\nHwWpPinValue=80\n"
    "I2cWriteLength=80\n"
    "[EF4016]\nSwWpReadCmd=05\nSwWpWriteCmd=01\nSwWpByteReserved=83\nSwWpByteValue=1C\n"
    "[C84017]\nSwWpReadCmd=35\nSwWpWriteCmd=31\nSwWpByteReserved=02\nSwWpByteValue=40\n"
    "[1C7018]\nSwWpReadCmd=05\nSwWpWriteCmd=01\nSwWpByteReserved=00\nSwWpByteValue=3C\n";

// What the settings above put in bytes 18-55.
void PutSettings(Header& h) {
  Put(h, 18, 0x80, 2);
  Put(h, 20, 0x0D42, 2);
  h[22] = 0xFB;
  h[23] = 0x04;
  Put(h, 24, 0xFF6B, 2);
  h[26] = 0x7F;
  h[27] = 0x80;
  const uint8_t records[3][7] = {{0xEF, 0x40, 0x16, 0x05, 0x01, 0x83, 0x1C},
                                 {0xC8, 0x40, 0x17, 0x35, 0x31, 0x02, 0x40},
                                 {0x1C, 0x70, 0x18, 0x05, 0x01, 0x00, 0x3C}};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 7; ++i) h[28 + 7 * r + i] = records[r][i];
}

class ScheduleHeader : public ScalerFaces {};

TEST_F(ScheduleHeader, SignedImageInModeOne) {
  Start(std::string("NewDifferBank=1\nCodeSign=1\n") + kProtect);
  const Bytes image = KeyedImage(0x20000, 300, 256);
  Header header{};
  header.fill(0xEE);
  ASSERT_EQ(ctrl_->GetScheduleUpdateHeaderInfo(device_, AsImage(image), header), zqi::ZQ_NO_ERR);

  // Bank 0 runs: the other bank's start and places.
  const sim::RealtekScalerBank& target = scaler_->config().banks[1];
  Header expected{};
  expected[0] = 1;
  Put(expected, 1, 0x20000, 3);
  expected[4] = 0x6E;
  expected[5] = static_cast<uint8_t>(target.code >> 16);
  Put(expected, 6, target.userFlag, 4);
  Put(expected, 10, target.verifyKey, 4);
  Put(expected, 14, target.signature, 4);
  PutSettings(expected);
  expected[56] = sim::RealtekScalerCrc8({image.data(), 0x20000});
  EXPECT_EQ(Bytes(header.begin(), header.end()), Bytes(expected.begin(), expected.end()));
  // Three records: the fourth place stays zero.
  EXPECT_EQ(Bytes(header.begin() + 49, header.begin() + 56), Bytes(7, 0));
  // It was in DDC/CI mode before: back there.
  EXPECT_FALSE(scaler_->debugMode());
  EXPECT_EQ(scaler_->debugCommands(), (std::vector<uint8_t>{1, 2, 4, 3, 5}));
}

TEST_F(ScheduleHeader, PlainImageOfAScalerAlreadyInDebugMode) {
  sim::RealtekScalerConfig config;
  config.debugMode = true;
  config.runningBank = 1;
  Start("NewDifferBank=1\n", config);
  const Bytes image = Firmware(0x12345);
  Header header{};
  ASSERT_EQ(ctrl_->GetScheduleUpdateHeaderInfo(device_, AsImage(image), header), zqi::ZQ_NO_ERR);
  Header expected{};
  Put(expected, 1, 0x12345, 3);
  expected[4] = 0x6A;
  expected[5] = 0;  // bank 1 runs: bank 0 at address 0 is the target
  Put(expected, 6, scaler_->config().banks[0].userFlag, 4);
  Put(expected, 18, 0x100, 2);
  expected[56] = sim::RealtekScalerCrc8(image);
  EXPECT_EQ(Bytes(header.begin(), header.end()), Bytes(expected.begin(), expected.end()));
  EXPECT_TRUE(scaler_->debugMode()) << "it stays where it was";
}

TEST_F(ScheduleHeader, ImagesOf16MiBOrMoreAreRefusedUnsent) {
  Start("NewDifferBank=1\n");
  Header header{};
  header.fill(0xEE);
  EXPECT_EQ(ctrl_->GetScheduleUpdateHeaderInfo(device_, AsImage(Bytes(0x1000000, 0x5A)), header),
            zqi::ISP_ERR_FLASH_SIZE);
  EXPECT_TRUE(sim::usb::Tree::Get().log().transfers.empty());
  EXPECT_EQ(header[0], 0xEE);
  EXPECT_EQ(ctrl_->GetScheduleUpdateHeaderInfo(device_, nullptr, header), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_TRUE(RelayLog().empty());
}

// The customer variant's packets through the hub's DDC/CI relay (0x7C out, 0x7F in).
std::vector<std::string> CustomerRelay() {
  std::vector<std::string> lines;
  for (const auto& t : sim::usb::Tree::Get().log().transfers)
    if (t.setup.bRequest == 0x7C)
      lines.push_back("W " + Hex(t.data));
    else if (t.setup.bRequest == 0x7F)
      lines.push_back("R " + std::to_string(t.setup.wLength));
  return lines;
}

// The customer variant asks through the hub's DDC/CI relay; a start bank of 0 asks no user
// flag, which must then not be the last monitor's.
TEST_F(ScheduleHeader, EachHeaderStartsFresh) {
  sim::RealtekScalerConfig config;
  config.customer = true;
  Start("NewDifferBank=1\nNewDifferBankType=2\n", config);
  const Bytes image = Firmware(0x20000);
  Header first{}, second{};
  uint64_t before = NowMs();
  ASSERT_EQ(ctrl_->GetScheduleUpdateHeaderInfo(device_, AsImage(image), first), zqi::ZQ_NO_ERR);
  EXPECT_EQ(CustomerRelay(), (std::vector<std::string>{"W 6E 51 86 01 FE E1 A1 01 00 07", "R 32",
                                                       "W 6E 51 86 01 FE E1 A1 01 01 06", "R 32"}));
  EXPECT_EQ(NowMs() - before, 2u * (5 + 120)) << "RetryDelay after each packet, 120 ms after each answer";
  EXPECT_EQ(first[5], scaler_->config().banks[1].code >> 16);
  Header flag{};
  Put(flag, 6, scaler_->config().banks[1].userFlag, 4);
  EXPECT_EQ(Bytes(first.begin() + 6, first.begin() + 10), Bytes(flag.begin() + 6, flag.begin() + 10));
  EXPECT_TRUE(RelayLog().empty()) << "no debug channel, no mode switch";

  config.runningBank = 1;
  scaler_ = sim::AttachRealtekScaler(*hub_, config);
  Clear();
  ASSERT_EQ(ctrl_->GetScheduleUpdateHeaderInfo(device_, AsImage(image), second), zqi::ZQ_NO_ERR);
  EXPECT_EQ(CustomerRelay(), (std::vector<std::string>{"W 6E 51 86 01 FE E1 A1 01 00 07", "R 32"}));
  EXPECT_EQ(second[5], 0);
  EXPECT_EQ(Bytes(second.begin() + 6, second.begin() + 10), Bytes(4, 0));
  EXPECT_EQ(second[4], 0);
}

// Mode 2: the detached signature of [Scaler] BinFile checked by the verifier in the library's
// folder against the key the running firmware holds.
struct SignCase {
  const char* name;
  ResultCode rc;
  std::function<void(const std::filesystem::path& lib, Bytes& file, Bytes& sig)> change;
  sigvellum::Variant verifier = sigvellum::Variant::kGood;
  bool placeVerifier = true;
};
void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

class DetachedSignature : public ScalerFaces, public ::testing::WithParamInterface<SignCase> {};

TEST_P(DetachedSignature, DecidesTheHeader) {
  const SignCase& c = GetParam();
  static sim::realtek::ScalerSigningKey key;
  Start("NewDifferBank=1\nCodeSign=2\nBinFile=fw\\image.bin\n");
  const Bytes image = KeyedImage(0x20000, 270, 0);
  Bytes file = image, sig = key.Sign(image);
  c.change(dir_.path(), file, sig);
  std::filesystem::create_directories(dir_ / "fw");
  std::ofstream(dir_ / "fw" / "image.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), file.size());
  if (!sig.empty())
    std::ofstream(dir_ / "fw" / "image.bin.sig", std::ios::binary)
        .write(reinterpret_cast<const char*>(sig.data()), sig.size());
  if (c.placeVerifier) sigvellum::Place(dir_.path(), c.verifier);
  scaler_->HoldKey(key.PublicDer());

  Header header{};
  header.fill(0xEE);
  EXPECT_EQ(ctrl_->GetScheduleUpdateHeaderInfo(device_, AsImage(image), header), c.rc);
  if (c.rc != zqi::ZQ_NO_ERR) {
    EXPECT_EQ(header[0], 0xEE) << "no header from a failed check";
    return;
  }
  Header expected{};
  Put(expected, 1, 0x20000, 3);
  expected[4] = 0x6E;
  expected[5] = static_cast<uint8_t>(scaler_->config().banks[1].code >> 16);
  Put(expected, 6, scaler_->config().banks[1].userFlag, 4);
  Put(expected, 10, scaler_->config().banks[1].verifyKey, 4);
  Put(expected, 18, 0x100, 2);
  expected[56] = sim::RealtekScalerCrc8({image.data(), 0x20000});
  EXPECT_EQ(Bytes(header.begin(), header.end()), Bytes(expected.begin(), expected.end()));
}

const auto kSame = [](const std::filesystem::path&, Bytes&, Bytes&) {};

INSTANTIATE_TEST_SUITE_P(
    Header, DetachedSignature,
    ::testing::Values(
        SignCase{"Verified", zqi::ZQ_NO_ERR, kSame},
        SignCase{"TamperedSignature", zqi::ISP_ERR_HUB_AUTHORIZATION,
                 [](const auto&, Bytes&, Bytes& s) { s[17] ^= 0x20; }},
        SignCase{"ForeignSignature", zqi::ISP_ERR_HUB_AUTHORIZATION,
                 [](const auto&, Bytes& f, Bytes& s) { s = sim::realtek::ScalerSigningKey().Sign(f); }},
        SignCase{"NoSignatureFile", zqi::ZQ_ERR_OPEN_FILE, [](const auto&, Bytes&, Bytes& s) { s.clear(); }},
        SignCase{"AnotherFileNamed", zqi::ISP_ERR_HUB_AUTHORIZATION,
                 [](const auto&, Bytes& f, Bytes& s) {
                   f[5] ^= 1;
                   s = Bytes();
                   s.resize(256, 1);
                 }},
        SignCase{"VerifierMissing", zqi::ZQ_ERR_FILE_NOT_EXIST, kSame, sigvellum::Variant::kGood, false},
        SignCase{"VerifierWithoutEntry", zqi::ISP_ERR_HUB_AUTHORIZATION, kSame, sigvellum::Variant::kNoEntry},
        SignCase{"VerifierSaysNo", zqi::ISP_ERR_HUB_AUTHORIZATION, kSame, sigvellum::Variant::kAlwaysFalse}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rtkfacetest

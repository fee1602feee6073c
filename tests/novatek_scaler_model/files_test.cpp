// The scaler's image builder and the "novatekScaler" entry of a machine description.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "scaler_fixture.h"
#include "sim/novatek_image.h"
#include "test_support.h"

namespace novatek_test {
namespace {

namespace novatek = sim::novatek;

bool AllOf(const Bytes& bytes, size_t from, size_t n, uint8_t value) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + n), [&](uint8_t b) { return b == value; });
}

TEST(NovatekImage, AFirmwareImageCarriesItsTagBlockAndNoBlankKeyPages) {
  for (size_t bytes : {size_t{28672}, size_t{700}, size_t{0x40001}}) {
    SCOPED_TRACE(bytes);
    novatek::FirmwareRecipe recipe;
    recipe.bytes = bytes;
    recipe.codeStart = 0x9000;
    Bytes image = novatek::MakeFirmware(recipe);
    ASSERT_EQ(image.size(), bytes);
    EXPECT_FALSE(AllOf(image, 0, std::min<size_t>(512, bytes), 0xFF));
    EXPECT_FALSE(AllOf(image, 0, std::min<size_t>(512, bytes), 0x00));
    if (bytes < 0x7000) continue;
    auto words = novatek::TagWords(std::span<const uint8_t>(image).subspan(0x6000, 0x1000));
    for (size_t k = 0; k < words.size(); ++k) EXPECT_EQ(words[k], 0x9000 + 0x1000 * k);
    EXPECT_EQ(image[0x6FFF], 0xFF);
    EXPECT_FALSE(AllOf(image, 0x6000, 512, 0xFF));
  }
  // Seeds give different contents.
  novatek::FirmwareRecipe other;
  other.seed = 2;
  EXPECT_NE(novatek::MakeFirmware({}), novatek::MakeFirmware(other));
}

TEST(NovatekImage, FaultsBlankTheirPage) {
  struct Case {
    novatek::ImageFault fault;
    size_t page;
    uint8_t value;
  } cases[] = {{novatek::ImageFault::BlankFirstPage, 0, 0xFF},
               {novatek::ImageFault::ZeroFirstPage, 0, 0x00},
               {novatek::ImageFault::BlankTagPage, 48, 0xFF},
               {novatek::ImageFault::ZeroTagPage, 48, 0x00}};
  for (const Case& c : cases) {
    novatek::FirmwareRecipe recipe;
    recipe.fault = c.fault;
    Bytes image = novatek::MakeFirmware(recipe);
    EXPECT_TRUE(AllOf(image, c.page * 512, 512, c.value)) << c.page;
    EXPECT_FALSE(AllOf(image, (48 - c.page) * 512, 512, c.value)) << "the other page";
  }
}

// A factory flash with one area in place: the boot ROM runs it from its tag block's first word.
TEST(NovatekImage, AnInstalledAreaBootsFromItsCodeStart) {
  for (size_t mib : {2, 16, 32, 64}) {
    for (int area : {1, 2}) {
      SCOPED_TRACE(std::to_string(mib) + " MiB area " + std::to_string(area));
      sim::Machine::Reset();
      sim::NovatekScalerConfig config;
      config.flashMiB = mib;
      sim::NovatekScaler scaler(config);
      Bytes flash(mib << 20, 0xFF);
      Bytes image = novatek::MakeFirmware({});
      novatek::InstallArea(flash, image, area, true);
      const novatek::Area where = novatek::AreaOf(area, flash.size());
      EXPECT_EQ(where.firmwareStart, area == 1 ? 0u : (mib << 20) / 2);
      EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x6000, flash.begin() + where.firmwareStart));
      EXPECT_TRUE(std::equal(image.begin() + 0x8000, image.end(), flash.begin() + where.firmwareStart + 0x8000));
      const bool big = mib >= 32;
      EXPECT_EQ(novatek::BigFlash(flash.size()), big);
      if (big) {
        EXPECT_TRUE(std::equal(flash.begin() + where.tagSector, flash.begin() + where.tagSector + 0x1000,
                               flash.begin() + where.tagSector + 0x1000000));
      }
      scaler.LoadFlash(0, flash);
      sim::NovatekBoot boot = scaler.Boot();
      EXPECT_EQ(boot.area, area);
      EXPECT_EQ(boot.codeStart, where.firmwareStart + 0x8000);
    }
  }
}

TEST(NovatekImage, SettingsTextNamesTheKeysOfAnUpdate) {
  novatek::Settings settings;
  settings.programArea = 4;
  settings.unlock1 = "F0F5,F0F6,5A";
  settings.updateUserData = 1;
  settings.update = {{"user1.bin", 0x3F0000}, {"user2.bin", 0x3F8000}};
  settings.readUserData = true;
  settings.read = {{"dump.bin", 0x1000, 0x300}};
  settings.maxRetryTimes = 0;
  EXPECT_EQ(novatek::SettingsText(settings),
            "[Scaler]\nProgramArea=4\nNovatekUnlock1=F0F5,F0F6,5A\n"
            "[UpdateUserData]\nUpdateUserData=1\nBinFile1=user1.bin\nAddress1=3F0000\nBinFile2=user2.bin\n"
            "Address2=3F8000\n"
            "[ReadUserData]\nReadUserData=1\nBinFile1=dump.bin\nAddress1=1000\nLength1=768\n"
            "[MpOption]\nMaxRetryTimes=0\n");
  EXPECT_EQ(novatek::SettingsText({}), "");
}

const char* const kDockUsb = R"({"hostControllers": [{"driverKeyIndex": 0,
    "devices": [{"kind": "zqHub", "name": "dock", "port": 1}]}]})";

void Describe(const nlohmann::json& scaler) {
  nlohmann::json entry = scaler;
  entry["model"] = "novatekScaler";
  nlohmann::json description = {{"usb", nlohmann::json::parse(kDockUsb)},
                                {"zqHubVendor", {{{"chip", "dock"}, {"i2c", {entry}}}}}};
  sim::Machine::LoadJson(description);
}

TEST_F(ScalerTest, ADescriptionGivesTheScalerItsKnobsAndContents) {
  Describe(nlohmann::json::parse(R"({"flashMiB": 32, "flashPart": "MX25L25645G", "jedecId": "0x40EF18",
      "strict": true, "mcuIdAfterTries": 2, "variant": "0x09", "unlock1": ["0xF0A0", "0xF0A1", "0x11"],
      "unlock2": ["0xD9A0", "0xD9A1", "0x22"], "enforce": ["unlock1", "unlock2", "leon2"],
      "contents": [{"address": "0x6FFF", "bytes": "AA"}, {"address": "0x1000000", "bytes": [1, 2]}],
      "faults": {"failStatus": 1, "stickBusy": 2, "wrongChecksum": 3, "stallAfter": 4, "stallCount": 1}})"));
  auto scaler = sim::FindNovatekScaler("dock");
  ASSERT_NE(scaler, nullptr);
  const sim::NovatekScalerConfig& config = scaler->config();
  EXPECT_EQ(scaler->flash().size(), 32u << 20);
  EXPECT_EQ(scaler->flash().part().name, "MX25L25645G");
  EXPECT_EQ(scaler->flash().part().jedecId, 0x40EF18u);
  EXPECT_TRUE(config.strict);
  EXPECT_EQ(config.mcuIdAfterTries, 2);
  EXPECT_EQ(config.variant, 0x09);
  EXPECT_EQ(config.unlock1, (sim::NovatekUnlockPair{0xF0A0, 0xF0A1, 0x11}));
  EXPECT_EQ(config.unlock2, (sim::NovatekUnlockPair{0xD9A0, 0xD9A1, 0x22}));
  EXPECT_TRUE(config.enforceUnlock1 && config.enforceUnlock2 && config.enforceLeon2Hold);
  EXPECT_EQ(scaler->Flash()[0x6FFF], 0xAA);
  EXPECT_EQ(scaler->Flash()[0x1000001], 0x02);
  // The stall fault counts requests on the path: the fifth stalls.
  chip_ = dynamic_cast<usb::ZqHubChip*>(usb::Tree::Get().FindChip("dock"));
  ASSERT_NE(chip_, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Isp(1), 0u);
  EXPECT_EQ(Isp(1), kStalled);
  EXPECT_EQ(Isp(1), 0u);
}

TEST_F(ScalerTest, ADescriptionsFlashFilesAreTakenFromItsFolder) {
  testsupport::TempDir dir;
  Bytes flash(2u << 20, 0xFF);
  novatek::InstallArea(flash, novatek::MakeFirmware({}), 2, true);
  ASSERT_TRUE(novatek::WriteFile(dir / "scaler.bin", flash));
  nlohmann::json entry = {
      {"model", "novatekScaler"}, {"flashMiB", 2}, {"loadFrom", "scaler.bin"}, {"saveTo", "saved.bin"}};
  nlohmann::json description = {{"usb", nlohmann::json::parse(kDockUsb)},
                                {"zqHubVendor", {{{"chip", "dock"}, {"i2c", {entry}}}}}};
  dir.Write("machine.json", description.dump());
  sim::Machine::LoadFile(dir / "machine.json");
  auto scaler = sim::FindNovatekScaler("dock");
  ASSERT_NE(scaler, nullptr);
  EXPECT_EQ(scaler->Boot().area, 2);
  scaler->LoadFlash(0x6FFF, Bytes{0xAA});
  scaler.reset();
  sim::Machine::Reset();  // the machine goes: the scaler saves its flash
  std::string saved = dir.Read("saved.bin");
  ASSERT_EQ(saved.size(), flash.size());
  EXPECT_EQ(static_cast<uint8_t>(saved[0x6FFF]), 0xAA);
  EXPECT_EQ(static_cast<uint8_t>(saved[0x7FFF]), 0xAA);
}

TEST_F(ScalerTest, ADescriptionWithAnUnknownKeyOrPartIsRefused) {
  const char* const entries[] = {
      R"({"address": "0xB0"})",
      R"({"flashMiB": 8})",
      R"({"flashMiB": 2, "flashPart": "W25Q128JV"})",
      R"({"enforce": ["everything"]})",
      R"({"unlock1": ["0xF0F5", "0x5A"]})",
      R"({"faults": {"stallCount": 1}})",
      R"({"faults": {"never": 1}})",
      R"({"contents": [{"address": "0x1FFFFFF", "bytes": "AABB"}]})",
  };
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    EXPECT_THROW(Describe(nlohmann::json::parse(entry)), std::runtime_error);
  }
}

// The sample monitor as the build leaves it (bin/dock-novatek.json and bin/dock-novatek), copied:
// its scaler boots area 1 of the flash the build made, the sample host lists the scaler, and the
// flash goes back to its file.
TEST(NovatekDockExample, TheMonitorsScalerBootsItsFlashFileAndTheHostListsIt) {
  testsupport::TempDir dir;
  std::filesystem::copy(testsupport::BinDir() / "dock-novatek.json", dir / "dock-novatek.json");
  std::filesystem::copy(testsupport::BinDir() / "dock-novatek", dir / "dock-novatek");
  const std::string made = dir.Read("dock-novatek/scaler-flash.bin");
  ASSERT_EQ(made.size(), 2u << 20);
  sim::Machine::LoadFile(dir / "dock-novatek.json");
  auto scaler = sim::FindNovatekScaler("monitor");
  ASSERT_NE(scaler, nullptr);
  EXPECT_EQ(scaler->Boot().area, 1);
  EXPECT_EQ(scaler->Boot().codeStart, 0x8000u);
  EXPECT_TRUE(std::equal(made.begin(), made.end(), scaler->Flash().begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
  scaler->LoadFlash(0x7FFF, Bytes{0xAA});
  scaler->LoadFlash(0x6FFF, Bytes{0x00});
  scaler.reset();
  sim::Machine::Reset();
  const std::string saved = dir.Read("dock-novatek/scaler-flash.bin");
  ASSERT_EQ(saved.size(), made.size());
  EXPECT_EQ(static_cast<uint8_t>(saved[0x7FFF]), 0xAA);
  EXPECT_EQ(static_cast<uint8_t>(saved[0x6FFF]), 0x00);

  const std::string command = "ZQ_SIM_MACHINE='" + (dir / "dock-novatek.json").string() + "' '" +
                              (testsupport::BinDir() / "zqfw_host").string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string listing;
  std::array<char, 4096> buffer;
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) listing += buffer.data();
  EXPECT_NE(listing.find("product      \"ZQ Monitor Hub\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("firmware Scaler #1"), std::string::npos) << listing;
}

}  // namespace
}  // namespace novatek_test

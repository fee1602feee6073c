// An image matched against the device it is meant for: chip, code signing, the ZQ4723 revision
// matrix, the bonding checks with the user's answers, and the versions.
#include <gtest/gtest.h>

#include <algorithm>

#include "device_fixtures.h"
#include "foundation/ini_setting.h"
#include "hub_image_fixture.h"
#include "sim/machine.h"
#include "sim/message_box.h"

namespace hubimagetest {
namespace {

using namespace zqi;
using sim::Answer;
using sim::hub::BuildHubImage;
using sim::hub::ImageSpec;
using sim::hub::PlainSpec;
using sim::usb::HubStringsBuilder;

// Every case of a table changes the settings object it reads, so one process runs them all.
ZqHubSetting& HubSettings() { return HubIniSetting::GetInstance().ZQHub; }

sim::MessageBoxes& Boxes() { return sim::Machine::Get().Part<sim::MessageBoxes>(); }

class MatchTest : public HubImageTest {
 protected:
  // The image of the recipe, parsed without a device, matched against `device`.
  ResultCode Match(const std::shared_ptr<IspDeviceInfo>& device, const ImageSpec& recipe) {
    std::shared_ptr<FwImage> image;
    const ResultCode parsed = Parse(BuildHubImage(recipe), nullptr, image);
    EXPECT_EQ(parsed, ZQ_NO_ERR);
    return parsed == ZQ_NO_ERR ? parser_->MatchDeivceFw(device, image) : parsed;
  }
};

ImageSpec Image(ChipId chip, int revision, uint8_t bonding, uint16_t version = 0x0105) {
  ImageSpec recipe = PlainSpec(chip, revision, 0, version);
  recipe.hub.bonding = bonding;
  return recipe;
}

ChipId Zq4723For(int revision) { return revision >= 60 ? ChipId::kZq4723v60 : ChipId::kZq4723; }

std::string Question(const std::string& device, const std::string& image) {
  return "The IC bonding of board is " + device + " , but it is detected that the loaded binary image is for " + image +
         "\n Are you sure you want ISP the FW of this binary image?";
}

// Rows: device class 0..4 (revisions 5, 20, 30, 50, 60), columns: image class 0..4. A: written
// (the versions decide), M: FW_ERR_FILE_CHIP_MASK (no question asked with the option off),
// I: FW_ERR_FILE_CHIP_ID.
TEST_F(MatchTest, Zq4723RevisionMatrix) {
  Start();
  const int revisions[] = {5, 20, 30, 50, 60};
  const char* const matrix[2][5] = {
      {"AMMII", "AAAII", "AAAII", "IIIAI", "IIIIA"},  // mask ROM
      {"AMMII", "MAAII", "MAAII", "IIIAI", "IIIIA"},  // running firmware
  };
  for (int running = 0; running < 2; ++running) {
    for (int d = 0; d < 5; ++d) {
      auto device = Device(Strings(Zq4723For(revisions[d]), revisions[d]).MaskRom(running == 0).Bonding(0x0A));
      for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("running " + std::to_string(running) + " device " + std::to_string(revisions[d]) + " image " +
                     std::to_string(revisions[i]));
        const ResultCode result = Match(device, Image(Zq4723For(revisions[i]), revisions[i], 0x0A));
        switch (matrix[running][d][i]) {
          case 'A':
            EXPECT_EQ(result, running == 0 ? FW_MSG_VERSION_LARGER : FW_MSG_VERSION_SAME);
            break;
          case 'M':
            EXPECT_EQ(result, FW_ERR_FILE_CHIP_MASK);
            break;
          default:
            EXPECT_EQ(result, FW_ERR_FILE_CHIP_ID);
        }
      }
      // A revision outside the classes is never written, nor written to.
      EXPECT_EQ(Match(device, Image(ChipId::kZq4723, 40, 0x0A)), FW_ERR_FILE_CHIP_ID);
    }
  }
  EXPECT_EQ(Match(Device(Strings(ChipId::kZq4723, 40).Bonding(0x0A)), Image(ChipId::kZq4723, 40, 0x0A)),
            FW_ERR_FILE_CHIP_ID);
  EXPECT_TRUE(Boxes().Asked().empty());
}

TEST_F(MatchTest, Zq4723AsksAboutARevisionOnlyWhenTheOptionSaysSo) {
  Start();
  // A running revision-30 device and a revision-5 image (class 0).
  auto device = Device(Strings(ChipId::kZq4723, 30).Bonding(0x0A));
  const ImageSpec image = Image(ChipId::kZq4723, 5, 0x0A);
  struct Case {
    int32_t option;
    std::vector<Answer> script;
    ResultCode expected;
    size_t questions;
  } const cases[] = {
      {0, {Answer::kYes}, FW_ERR_FILE_CHIP_MASK, 0},
      {1, {Answer::kYes}, FW_MSG_VERSION_SAME, 1},
      {1, {Answer::kNo}, FW_ERR_FILE_CHIP_MASK, 1},
      {1, {}, FW_ERR_FILE_CHIP_MASK, 1},  // nobody answers: No
      {2, {}, FW_MSG_VERSION_SAME, 0},
      {3, {Answer::kYes}, FW_ERR_FILE_CHIP_MASK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("option " + std::to_string(c.option));
    devicetest::FreshMachine();
    Boxes().Script(c.script);
    HubSettings().BondingOptionAllPackages = c.option;
    EXPECT_EQ(Match(device, image), c.expected);
    const std::vector<sim::Question> asked = Boxes().Asked();
    ASSERT_EQ(asked.size(), c.questions);
    for (const sim::Question& q : asked) {
      EXPECT_EQ(q.text, Question("472330", "472305"));
      EXPECT_EQ(q.caption, "Warning");
      EXPECT_EQ(q.type, 0x2034u);  // yes/no, warning icon, task-modal
      EXPECT_FALSE(q.owner);
    }
  }
}

TEST_F(MatchTest, Zq4723RefusesTypeCAndPortsThatTheDeviceLacks) {
  Start();
  // Bit 3 of the bonding clear: the chip has the Type-C function; bit 1: the port bonding.
  struct Case {
    uint8_t device;
    uint8_t image;
    ResultCode expected;
  } const cases[] = {
      {0x0A, 0x0A, FW_MSG_VERSION_SAME}, {0x02, 0x02, FW_MSG_VERSION_SAME}, {0x02, 0x0A, FW_MSG_VERSION_SAME},
      {0x0A, 0x02, FW_ERR_FILE_CHIP_ID}, {0x0A, 0x08, FW_ERR_FILE_BONDING}, {0x08, 0x0A, FW_ERR_FILE_BONDING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.device) + " " + std::to_string(c.image));
    EXPECT_EQ(Match(Device(Strings(ChipId::kZq4723, 20).Bonding(c.device)), Image(ChipId::kZq4723, 20, c.image)),
              c.expected);
  }
}

struct BondingCase {
  std::string name;
  HubStringsBuilder device;
  ImageSpec image;
  int32_t option;
  bool skipRevision;
  std::vector<Answer> script;
  ResultCode expected;
  size_t questions;
};

// Runs each case on a fresh machine (its script, its questions) with its settings.
void RunBondingCases(MatchTest& test, const std::vector<BondingCase>& cases,
                     const std::function<ResultCode(const std::shared_ptr<IspDeviceInfo>&, const ImageSpec&)>& match,
                     const std::function<std::shared_ptr<IspDeviceInfo>(const HubStringsBuilder&)>& make) {
  for (const BondingCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = make(c.device);
    Boxes().Script(c.script);
    HubSettings().BondingOptionAllPackages = c.option;
    HubSettings().SkipChipRevCheck = c.skipRevision;
    EXPECT_EQ(match(device, c.image), c.expected);
    EXPECT_EQ(Boxes().Asked().size(), c.questions);
  }
}

class BondingTest : public MatchTest {
 protected:
  void Run(const std::vector<BondingCase>& cases) {
    RunBondingCases(
        *this, cases, [this](const auto& device, const ImageSpec& image) { return Match(device, image); },
        [this](const HubStringsBuilder& strings) { return Device(strings); });
  }
};

TEST_F(BondingTest, Zq4796RevisionsIcTypesAndBondings) {
  Start();
  auto dev = [](int revision, uint8_t bonding) { return Strings(ChipId::kZq4796, revision).Bonding(bonding); };
  auto img = [](int revision, uint8_t bonding) { return Image(ChipId::kZq4796, revision, bonding); };
  const std::vector<BondingCase> cases = {
      {"30 running, same ic type", dev(30, 105), img(30, 105), 0, false, {}, FW_MSG_VERSION_SAME, 0},
      {"30 running, other ic type",
       dev(30, 105).Basic(21, {'4', '7', '9', '6', '3', '1'}),
       img(30, 105),
       0,
       false,
       {},
       FW_ERR_FILE_CHIP_MASK,
       0},
      {"30 mask ROM, image 35", dev(30, 105).MaskRom(), img(35, 105), 0, false, {}, FW_MSG_VERSION_LARGER, 0},
      {"30 mask ROM, image 50", dev(30, 105).MaskRom(), img(50, 105), 0, false, {}, FW_ERR_FILE_CHIP_MASK, 0},
      {"both below 21", dev(20, 105), img(10, 105), 0, false, {}, FW_MSG_VERSION_SAME, 0},
      {"20 and 50", dev(20, 105), img(50, 105), 0, false, {}, FW_ERR_FILE_CHIP_MASK, 0},
      {"20 and 50 unchecked", dev(20, 105), img(50, 105), 0, true, {}, FW_MSG_VERSION_SAME, 0},
      {"bit 7 of the device's bonding", dev(50, 0x80 | 105), img(50, 105), 0, false, {}, FW_MSG_VERSION_SAME, 0},
      {"other bonding", dev(50, 105), img(50, 106), 0, false, {Answer::kYes}, FW_ERR_FILE_BONDING, 0},
      {"other bonding, all packages", dev(50, 105), img(50, 106), 2, false, {}, FW_MSG_VERSION_SAME, 0},
      {"other bonding, asked yes", dev(50, 105), img(50, 106), 1, false, {Answer::kYes}, FW_MSG_VERSION_SAME, 1},
      {"other bonding, asked no", dev(50, 105), img(50, 106), 1, false, {Answer::kNo}, FW_ERR_FILE_BONDING, 1},
      {"mask ROM h takes j", dev(20, 'h').MaskRom(), img(20, 'j'), 0, false, {}, FW_MSG_VERSION_LARGER, 0},
      {"running h refuses j", dev(20, 'h'), img(20, 'j'), 0, false, {}, FW_ERR_FILE_BONDING, 0},
      {"mask ROM h refuses k", dev(20, 'h').MaskRom(), img(20, 'k'), 0, false, {}, FW_ERR_FILE_BONDING, 0},
  };
  Run(cases);
}

TEST_F(BondingTest, TheQuestionNamesBothChips) {
  Start();
  auto device = Device(Strings(ChipId::kZq4796, 50).Bonding(105));
  Boxes().Script({Answer::kYes});
  HubSettings().BondingOptionAllPackages = 1;
  EXPECT_EQ(Match(device, Image(ChipId::kZq4796, 50, 106)), FW_MSG_VERSION_SAME);
  ASSERT_EQ(Boxes().Asked().size(), 1u);
  EXPECT_EQ(Boxes().Asked()[0].text, Question("ZQ4796-NW6xx hub", "ZQ4796-NW7xx hub"));
}

TEST_F(BondingTest, Zq4797AndZq4725Bondings) {
  Start();
  auto dev97 = [](uint8_t bonding) { return Strings(ChipId::kZq4797, 10).Bonding(bonding); };
  auto dev25 = [](int revision, uint8_t bonding) { return Strings(ChipId::kZq4725, revision).Bonding(bonding); };
  const std::vector<BondingCase> cases = {
      {"4797 same", dev97(3), Image(ChipId::kZq4797, 10, 3), 0, false, {}, FW_MSG_VERSION_SAME, 0},
      {"4797 other", dev97(3), Image(ChipId::kZq4797, 10, 4), 0, false, {}, FW_ERR_FILE_BONDING, 0},
      {"4797 all packages", dev97(3), Image(ChipId::kZq4797, 10, 4), 2, false, {}, FW_MSG_VERSION_SAME, 0},
      {"4797 asked yes", dev97(3), Image(ChipId::kZq4797, 10, 4), 1, false, {Answer::kYes}, FW_MSG_VERSION_SAME, 1},
      {"4797 unanswered", dev97(3), Image(ChipId::kZq4797, 10, 4), 1, false, {}, FW_ERR_FILE_BONDING, 1},
      {"4725 same", dev25(30, 0x90), Image(ChipId::kZq4725, 30, 0x90), 0, false, {}, FW_MSG_VERSION_SAME, 0},
      {"4725 both 20 or below",
       dev25(20, 0x90),
       Image(ChipId::kZq4725, 10, 0x90),
       0,
       false,
       {},
       FW_MSG_VERSION_SAME,
       0},
      {"4725 30 and 20", dev25(30, 0x90), Image(ChipId::kZq4725, 20, 0x90), 2, false, {}, FW_ERR_FILE_CHIP_MASK, 0},
      {"4725 30 and 20 unchecked",
       dev25(30, 0x90),
       Image(ChipId::kZq4725, 20, 0x90),
       0,
       true,
       {},
       FW_MSG_VERSION_SAME,
       0},
      {"4725 other", dev25(30, 0x90), Image(ChipId::kZq4725, 30, 0xB8), 0, false, {}, FW_ERR_FILE_BONDING, 0},
      {"4725 asked no",
       dev25(30, 0x90),
       Image(ChipId::kZq4725, 30, 0xB8),
       1,
       false,
       {Answer::kNo},
       FW_ERR_FILE_BONDING,
       1},
      {"4725 asked yes",
       dev25(30, 0x90),
       Image(ChipId::kZq4725, 30, 0xB8),
       1,
       false,
       {Answer::kYes},
       FW_MSG_VERSION_SAME,
       1},
  };
  Run(cases);
}

TEST_F(MatchTest, VersionsDecideOnceTheChipMatches) {
  Start();
  struct Case {
    uint16_t deviceVersion;
    bool maskRom;
    uint16_t imageVersion;
    ResultCode expected;
  } const cases[] = {
      {0x0105, false, 0x0105, FW_MSG_VERSION_SAME},
      {0x0106, false, 0x0105, FW_MSG_VERSION_SMALLER},
      {0x0104, false, 0x0105, FW_MSG_VERSION_LARGER},
      {0x0106, true, 0x0105, FW_MSG_VERSION_LARGER},
  };
  for (const Case& c : cases) {
    auto device = Device(Strings(ChipId::kZq4797, 10).MaskRom(c.maskRom).Bonding(3), c.deviceVersion);
    EXPECT_EQ(Match(device, Image(ChipId::kZq4797, 10, 3, c.imageVersion)), c.expected) << c.deviceVersion;
  }
  auto unknown = Device(Strings(ChipId::kZq4797, 10).Bonding(3), 0x0999);
  unknown->fwLists[FW_KIND_HUB][0].version = kFwVersionUnknown;
  EXPECT_EQ(Match(unknown, Image(ChipId::kZq4797, 10, 3)), FW_MSG_VERSION_LARGER);
}

TEST_F(MatchTest, OnlyRegionsUpToTheHubRegionHaveTheirVersionsChecked) {
  Start();
  auto device = Device(Strings(ChipId::kZq4796, 50).Bonding(105));
  device->fwLists[FW_KIND_DEV].clear();
  ImageSpec hubFirst = sim::hub::ContainerSpec(ChipId::kZq4796, 50);
  hubFirst.hub.bonding = 105;
  hubFirst.regions = {RegionOf(0), RegionOf(1)};
  EXPECT_EQ(Match(device, hubFirst), FW_MSG_VERSION_SAME);
  ImageSpec devFirst = hubFirst;
  std::swap(devFirst.regions[0], devFirst.regions[1]);
  EXPECT_EQ(Match(device, devFirst), ZQ_ERR_NOT_SUPPORT);

  std::shared_ptr<FwImage> image;
  ASSERT_EQ(Parse(BuildHubImage(hubFirst), nullptr, image), ZQ_NO_ERR);
  image->regions[0].item.index = 3;
  EXPECT_EQ(parser_->MatchDeivceFw(device, image), ZQ_ERR_INVALID_PARAM);
}

TEST_F(MatchTest, ChipAndCodeSigningMustFitTheDevice) {
  Start();
  auto device = Device(Strings(ChipId::kZq4797, 10).Bonding(3));
  EXPECT_EQ(Match(device, Image(ChipId::kZq4796, 50, 3)), FW_ERR_FILE_CHIP_ID);
  EXPECT_EQ(Match(nullptr, Image(ChipId::kZq4797, 10, 3)), ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(parser_->MatchDeivceFw(device, std::make_shared<FwImage>()), ZQ_NO_ERR);

  auto signing = Device(Strings(ChipId::kZq4797, 10).Vendor(10, '1').Bonding(3));
  ASSERT_TRUE(signing->chip->codesignSupport);
  ImageSpec signedImage = Image(ChipId::kZq4797, 10, 3);
  signedImage.hub.codeSigned = true;
  EXPECT_EQ(Match(signing, Image(ChipId::kZq4797, 10, 3)), FW_ERR_FILE_NOT_MATCH);
  EXPECT_EQ(Match(signing, signedImage), FW_MSG_VERSION_SAME);
  EXPECT_EQ(Match(device, signedImage), FW_MSG_VERSION_SAME);

  // A ".rom" cannot be written to a code-sign hub.
  signedImage.layout = sim::hub::Layout::kRom;
  signedImage.regions.clear();
  std::shared_ptr<FwImage> rom;
  ASSERT_EQ(Parse(BuildHubImage(signedImage), signing, rom), ZQ_NO_ERR);
  EXPECT_EQ(parser_->MatchDeivceFw(signing, rom), CS_ERR_NOT_SUPPORT);
}

// Building the hub information reads up to 832 bytes of the hub region; a shorter one used to
// be read past its end.
TEST_F(MatchTest, AHubRegionTooShortForItsInformationIsRefused) {
  Start();
  auto device = Device(Strings(ChipId::kZq4796, 50));
  std::shared_ptr<FwImage> image;
  ASSERT_EQ(Parse(BuildHubImage(sim::hub::WithFault(sim::hub::ContainerSpec(ChipId::kZq4796, 50),
                                                    sim::hub::Fault::kSmallHubRegion)),
                  device, image),
            ZQ_NO_ERR);
  ASSERT_EQ(image->regions.back().item.kind, FW_KIND_HUB);
  EXPECT_EQ(image->regions.back().offset + image->regions.back().size, image->size);
  EXPECT_EQ(parser_->MatchDeivceFw(device, image), FW_ERR_FILE_SIZE);

  ASSERT_EQ(Parse(BuildHubImage(sim::hub::WithFault(PlainSpec(ChipId::kZq4796, 50), sim::hub::Fault::kNoChipToken)),
                  device, image),
            ZQ_NO_ERR);
  EXPECT_EQ(parser_->MatchDeivceFw(device, image), FW_ERR_FILE_FORMAT);
}

}  // namespace
}  // namespace hubimagetest

namespace hubimagetest {
namespace {

// The hub information of an image: blocks a chip keeps no copy of stay zero (they used to be
// filled from the region's first bytes), and the 15 bytes after the vendor block fill the start
// of the project block instead of running past the vendor block.
TEST_F(MatchTest, HubInformationCopiesOnlyTheBlocksTheChipKeeps) {
  Start();
  struct Case {
    ChipId chip;
    int revision;
    uint64_t firmwareAt, vendorAt, tailAt;  // 0: no copy
  } const cases[] = {
      {ChipId::kZq4710, 3, 576, 0, 0},
      {ChipId::kZq5300, 10, 0, 0, 0},
      {ChipId::kZq4723, 20, 576, 608, 640},
      {ChipId::kZq4796, 50, 608, 706, 736},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.chip));
    std::shared_ptr<FwImage> image;
    ASSERT_EQ(Parse(BuildHubImage(PlainSpec(c.chip, c.revision)), nullptr, image), ZQ_NO_ERR);
    auto info = parser_->_CreateHubInfo(*image, image->regions[0]);
    ASSERT_TRUE(info);
    const ZqHubInfo& hub = *info->hubInfo();
    auto copied = [&](const uint8_t* block, uint64_t at, size_t length) {
      if (at == 0) return std::all_of(block, block + kStringBlockSize, [](uint8_t b) { return b == 0; });
      return std::equal(block, block + length, image->data.begin() + static_cast<std::ptrdiff_t>(at + 1)) &&
             std::all_of(block + length, block + kStringBlockSize, [](uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(copied(hub.stringsAsRead[ZqHubInfo::FIRMWARE], c.firmwareAt, 31));
    EXPECT_TRUE(copied(hub.stringsAsRead[ZqHubInfo::VENDOR], c.vendorAt, 31));
    EXPECT_TRUE(copied(hub.stringsAsRead[ZqHubInfo::PROJECT], c.tailAt, 15));
  }
}

}  // namespace
}  // namespace hubimagetest

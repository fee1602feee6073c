// Stamping a hub image for its hub: serial number, container id, tool and date strings, end
// marker and sum, checked against the builder's prediction of the stamped bytes; and the images
// that must be refused before anything changes.
#include <gtest/gtest.h>

#include "hub_image_fixture.h"

namespace hubimagetest {
namespace {

using namespace zqi;
using sim::hub::BuildHubImage;
using sim::hub::Fault;
using sim::hub::HubImage;
using sim::hub::ImageSpec;
using sim::hub::PlainSpec;
using sim::hub::PredictStamped;
using sim::hub::StampInputs;
using sim::hub::WithFault;

constexpr char kTime[] = "202612261000";

class StampTest : public HubImageTest {
 protected:
  // The machine's local time reads 2026-12-26 10:00 (after the devices were made: each makes a
  // fresh machine).
  static void SetLocalTime() { testsupport::SetLocalTime(2026, 12, 26, 10, 0); }

  struct Stamped {
    ResultCode code = ZQ_NO_ERR;
    bool serialStep = false;
    std::shared_ptr<FwImage> image;
  };
  // Parses the image (for the device, when there is one) and stamps it.
  Stamped Stamp(const HubImage& built, const std::shared_ptr<IspDeviceInfo>& device, const std::string& serial = {}) {
    Stamped s;
    EXPECT_EQ(Parse(built, device, s.image), ZQ_NO_ERR);
    if (!s.image) return s;
    SetLocalTime();
    s.code = parser_->AlterFwContent(device, s.image, serial, &s.serialStep);
    return s;
  }

  static StampInputs Inputs(const std::shared_ptr<IspDeviceInfo>& device, const FwImage& stamped,
                            uint64_t containerIdAt, const std::string& serial = {}) {
    StampInputs in;
    in.withDevice = device != nullptr;
    in.serial = serial;
    in.localTime = kTime;
    if (device) {
      const uint8_t* basic = device->hubInfo()->stringsAsRead[ZqHubInfo::BASIC];
      in.deviceBasic.assign(basic, basic + kStringBlockSize);
      std::copy_n(stamped.data.begin() + static_cast<std::ptrdiff_t>(containerIdAt), 16, in.containerId.begin());
    }
    return in;
  }
};

struct ChipCase {
  ChipId chip;
  int revision;
  uint8_t variant;
  uint64_t containerIdAt;
};

const ChipCase kChips[] = {
    {ChipId::kZq4710, 3, 0, 448},  {ChipId::kZq4710, 5, 0, 419},     {ChipId::kZq472x, 0, 0, 448},
    {ChipId::kZq4723, 20, 0, 448}, {ChipId::kZq4723, 50, 0, 448},    {ChipId::kZq4723v60, 60, 0, 448},
    {ChipId::kZq4796, 50, 0, 448}, {ChipId::kZq4797, 10, 0, 448},    {ChipId::kZq5300, 10, 0, 448},
    {ChipId::kZq4725, 30, 0, 480}, {ChipId::kZq4725, 30, 0xA5, 448}, {ChipId::kZq4725, 20, 0xA6, 448},
};

ImageSpec SpecOf(const ChipCase& c) {
  ImageSpec recipe = PlainSpec(c.chip, c.revision);
  recipe.hub.variant = c.variant;
  return recipe;
}

std::string Describe(const ChipCase& c) {
  return "chip " + std::to_string(static_cast<uint32_t>(c.chip)) + " rev " + std::to_string(c.revision) + " variant " +
         std::to_string(c.variant);
}

bool IsVersion4Uuid(const uint8_t* id) { return (id[6] >> 4) == 4 && (id[8] & 0xC0) == 0x80; }

TEST_F(StampTest, EachChipGetsItsFieldsAndNothingElseChanges) {
  Start();
  for (const ChipCase& c : kChips) {
    SCOPED_TRACE(Describe(c));
    const HubImage built = BuildHubImage(SpecOf(c));
    auto device = Device(c.chip, c.revision);
    const Stamped s = Stamp(built, device);
    ASSERT_EQ(s.code, ZQ_NO_ERR);
    const std::optional<std::vector<uint8_t>> expected =
        PredictStamped(built, Inputs(device, *s.image, c.containerIdAt));
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(Bytes(*s.image), *expected);
    EXPECT_TRUE(IsVersion4Uuid(s.image->data.data() + c.containerIdAt));

    // Every stamp draws a new container id.
    const Stamped again = Stamp(built, device);
    EXPECT_FALSE(std::equal(s.image->data.begin() + c.containerIdAt, s.image->data.begin() + c.containerIdAt + 16,
                            again.image->data.begin() + c.containerIdAt));
  }
}

// The other layouts: region 0 is the first hub region; the sums of every region are checked.
TEST_F(StampTest, ContainersAndRomsAreStampedInTheirFirstHubRegion) {
  Start();
  struct Case {
    ImageSpec recipe;
    uint64_t containerIdAt;
  } const cases[] = {
      {sim::hub::ContainerSpec(ChipId::kZq4725, 30), 16 + 480},
      {sim::hub::RomSpec(ChipId::kZq4723, 20), 448},
      {sim::hub::RomSpec(ChipId::kZq5300, 10), 448},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.recipe.layout));
    const HubImage built = BuildHubImage(c.recipe);
    auto device = Device(c.recipe.chip, c.recipe.revision);
    const Stamped s = Stamp(built, device);
    ASSERT_EQ(s.code, ZQ_NO_ERR);
    const auto expected = PredictStamped(built, Inputs(device, *s.image, c.containerIdAt));
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(Bytes(*s.image), *expected);
  }
}

TEST_F(StampTest, TheDateStringCarriesTheMachinesLocalTime) {
  Start();
  const ChipCase c{ChipId::kZq4796, 50, 0, 448};
  const Stamped s = Stamp(BuildHubImage(SpecOf(c)), Device(c.chip, c.revision));
  ASSERT_EQ(s.code, ZQ_NO_ERR);
  const uint8_t* date = s.image->data.data() + 608;
  EXPECT_EQ(std::string(date + 1, date + 3), "12");
  EXPECT_EQ(std::string(date + 20, date + 32), kTime);
  const uint64_t size = s.image->regions[0].size;
  EXPECT_EQ(s.image->data[size - 3], 0x80);
  const uint32_t sum = CalcCheckSum(s.image->data.data(), size - 2);
  EXPECT_EQ(s.image->data[size - 2], static_cast<uint8_t>(sum >> 8));
  EXPECT_EQ(s.image->data[size - 1], static_cast<uint8_t>(sum));
}

TEST_F(StampTest, WithoutADeviceOnlyTheSerialAndTheSumChange) {
  Start();
  for (const ChipCase& c : {kChips[6], kChips[9], kChips[11]}) {
    for (const std::string serial : {"", "SN-0042"}) {
      SCOPED_TRACE(Describe(c) + " serial " + serial);
      const HubImage built = BuildHubImage(SpecOf(c));
      const Stamped s = Stamp(built, nullptr, serial);
      ASSERT_EQ(s.code, ZQ_NO_ERR);
      const auto expected = PredictStamped(built, Inputs(nullptr, *s.image, 0, serial));
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(Bytes(*s.image), *expected);
    }
  }
}

TEST_F(StampTest, ASerialNumberKeepsFifteenCharactersAndMarksTheVariant) {
  Start();
  const std::string serial = "ABCDEFGHIJKLMNOPQRST";
  struct Case {
    ChipCase chip;
    uint64_t serialAt;
    uint8_t variant;
    bool mark265;
  } const cases[] = {
      {kChips[6], 384, 0xAA, false},
      {kChips[9], 416, 0xAA, false},
      {kChips[11], 416, 0xA6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.chip));
    const HubImage built = BuildHubImage(SpecOf(c.chip));
    auto device = Device(c.chip.chip, c.chip.revision);
    const Stamped s = Stamp(built, device, serial);
    ASSERT_EQ(s.code, ZQ_NO_ERR);
    const uint8_t* r = s.image->data.data();
    EXPECT_EQ(r[256], c.variant);
    EXPECT_EQ((r[265] & 0x80) != 0, c.mark265);
    EXPECT_EQ(r[c.serialAt], 32);
    EXPECT_EQ(std::string(r + c.serialAt + 1, r + c.serialAt + 16), serial.substr(0, 15));
    const auto expected = PredictStamped(built, Inputs(device, *s.image, c.chip.containerIdAt, serial));
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(Bytes(*s.image), *expected);
  }
}

TEST_F(StampTest, ACodeSignedImageIsWrittenAsLoadedAndTakesNoSerial) {
  Start();
  const ImageSpec recipe = WithFault(PlainSpec(ChipId::kZq4797, 10), Fault::kCodeSigned);
  const HubImage built = BuildHubImage(recipe);
  auto device = Device(recipe.chip, recipe.revision);
  Stamped s = Stamp(built, device);
  EXPECT_EQ(s.code, ZQ_NO_ERR);
  EXPECT_EQ(Bytes(*s.image), built.loaded);
  EXPECT_EQ(PredictStamped(built, Inputs(device, *s.image, 448)), built.loaded);

  // A serial number would break the signature: refused, nothing changed.
  s = Stamp(built, device, "SN-0042");
  EXPECT_EQ(s.code, CS_ERR_NOT_SUPPORT);
  EXPECT_TRUE(s.serialStep);
  EXPECT_EQ(Bytes(*s.image), built.loaded);
  EXPECT_FALSE(PredictStamped(built, Inputs(device, *s.image, 448, "SN-0042")).has_value());
}

// A damaged download must not get a fresh, valid sum and be flashed.
TEST_F(StampTest, AWrongStoredSumIsRefusedBeforeAnythingChanges) {
  Start();
  ImageSpec secondRegion = sim::hub::ContainerSpec(ChipId::kZq4725, 30);
  secondRegion.regions = {RegionOf(0), RegionOf(2)};
  secondRegion.regions[1].sum = 0x1234;
  struct Case {
    std::string name;
    ImageSpec recipe;
    bool device;
    std::string serial;
  } const cases[] = {
      {"hub region", WithFault(PlainSpec(ChipId::kZq4796, 50), Fault::kWrongSum), true, ""},
      {"hub region, serial", WithFault(PlainSpec(ChipId::kZq4796, 50), Fault::kWrongSum), true, "SN-1"},
      {"hub region, no device", WithFault(PlainSpec(ChipId::kZq4723, 20), Fault::kWrongSum), false, ""},
      {"second region", secondRegion, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HubImage built = BuildHubImage(c.recipe);
    const Stamped s = Stamp(built, c.device ? Device(c.recipe.chip, c.recipe.revision) : nullptr, c.serial);
    EXPECT_EQ(s.code, ISP_ERR_CHECKSUM);
    EXPECT_FALSE(s.serialStep);
    EXPECT_EQ(Bytes(*s.image), built.loaded);
  }

  // A short file was padded and summed when it was read: it stamps.
  const HubImage padded = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4796, 50), Fault::kShortPadded));
  auto device = Device(ChipId::kZq4796, 50);
  const Stamped s = Stamp(padded, device);
  ASSERT_EQ(s.code, ZQ_NO_ERR);
  EXPECT_EQ(Bytes(*s.image), PredictStamped(padded, Inputs(device, *s.image, 448)));
}

// A hub image loaded as one region of the whole file (as a controller's own loader does) may
// be shorter than the fields stamping writes; they used to be written past its end.
TEST_F(StampTest, ARegionTooShortForTheFieldsIsRefusedBeforeAnythingChanges) {
  Start();
  const HubImage built = BuildHubImage(PlainSpec(ChipId::kZq4796, 50));
  auto device = Device(ChipId::kZq4796, 50);
  for (size_t size : {390u, 470u}) {
    for (const std::string serial : {"", "SN-0042"}) {
      SCOPED_TRACE(std::to_string(size) + " serial " + serial);
      auto image = std::make_shared<FwImage>();
      image->data.assign(built.loaded.begin(), built.loaded.begin() + static_cast<std::ptrdiff_t>(size));
      image->size = size;
      image->regions.push_back({0, size, {FW_KIND_HUB, FW_VENDOR_ZQ, 0, 0x0105}});
      const std::vector<uint8_t> before = image->data;
      for (const auto& with : {device, std::shared_ptr<IspDeviceInfo>()}) {
        // Without a device and a serial only the sum is written: it fits, but the cut region's
        // stored sum is wrong.
        const ResultCode expected = !with && serial.empty() ? ISP_ERR_CHECKSUM : FW_ERR_FILE_SIZE;
        bool serialStep = false;
        EXPECT_EQ(parser_->AlterFwContent(with, image, serial, &serialStep), expected);
        EXPECT_EQ(serialStep, !with && !serial.empty());
        EXPECT_EQ(image->data, before);
      }
    }
  }
  // A region that reaches past the image.
  std::shared_ptr<FwImage> image;
  ASSERT_EQ(Parse(built, device, image), ZQ_NO_ERR);
  image->regions[0].size = image->size + 1;
  EXPECT_EQ(parser_->AlterFwContent(device, image, ""), FW_ERR_FILE_SIZE);
}

TEST_F(StampTest, AToolStringThatIsNotPlainAndAnEndMarkerThatIsSetStay) {
  Start();
  for (Fault fault : {Fault::kToolNotPlain, Fault::kEndMarkerSet}) {
    SCOPED_TRACE(static_cast<int>(fault));
    const ImageSpec recipe = WithFault(PlainSpec(ChipId::kZq4723, 20), fault);
    const HubImage built = BuildHubImage(recipe);
    auto device = Device(recipe.chip, recipe.revision);
    const Stamped s = Stamp(built, device);
    ASSERT_EQ(s.code, ZQ_NO_ERR);
    EXPECT_EQ(Bytes(*s.image), PredictStamped(built, Inputs(device, *s.image, 448)));
    const uint64_t size = s.image->regions[0].size;
    if (fault == Fault::kEndMarkerSet) {
      EXPECT_EQ(s.image->data[size - 3], 0x7F);
    } else {
      EXPECT_TRUE(std::equal(built.loaded.begin() + 544, built.loaded.begin() + 608, s.image->data.begin() + 544));
    }
  }
}

TEST_F(StampTest, AnImageWithoutRegionsIsRefused) {
  Start();
  auto image = std::make_shared<FwImage>();
  EXPECT_EQ(parser_->AlterFwContent(nullptr, image, "SN"), ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(parser_->AlterFwContent(nullptr, image, ""), FW_ERR_INVALID_PARAM);
  EXPECT_EQ(parser_->AlterFwContent(nullptr, nullptr, ""), FW_ERR_INVALID_PARAM);
}

}  // namespace
}  // namespace hubimagetest

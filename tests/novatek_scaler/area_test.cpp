// The area rules against the scaler model: which area an update writes, whether its boot
// sectors go too, the tag blocks and their second copies, read back from the scaler's flash,
// and the area the scaler then boots.
#include <gtest/gtest.h>

#include "foundation/error_codes.h"
#include "novatek_fixture.h"
#include "scaler/novatek/novatek_scaler_ctrl.h"

namespace novatektest {
namespace {

using namespace zqi;

constexpr uint32_t kTag1 = 0x6000, kTag2 = 0x7000, kCopy = 0x1000000;
constexpr uint8_t kOldArea1 = 0x11, kOldTags = 0x22, kOldArea2 = 0x33;

struct Write {
  int area;
  bool bootSectors;
};

struct AreaRow {
  const char* name;
  int programArea;
  uint8_t tag1, tag2;
  size_t flashMiB;
  size_t imageBytes;
  std::vector<Write> writes;  // in order; empty: refused
  ResultCode code = ZQ_NO_ERR;
};
void PrintTo(const AreaRow& r, std::ostream* os) { *os << r.name; }

// The flash as an earlier firmware left it: old bytes in both areas' first 32 KiB, the tag
// sectors (and their copies on a big flash) with the row's tags.
void Preset(sim::NovatekScaler& scaler, const AreaRow& row) {
  const size_t half = row.flashMiB << 19;
  scaler.LoadFlash(0, Bytes(0x6000, kOldArea1));
  scaler.LoadFlash(half, Bytes(0x8000, kOldArea2));
  for (uint32_t base : {0u, kCopy}) {
    if (base && row.flashMiB < 32) continue;
    Bytes tags(0x2000, kOldTags);
    tags[0x0FFF] = row.tag1;
    tags[0x1FFF] = row.tag2;
    scaler.LoadFlash(base + kTag1, tags);
  }
}

class NovatekAreas : public ::testing::TestWithParam<AreaRow> {
 protected:
  NovatekAreas() {
    dir_.Write("ZQHub.ini", "[Scaler]\nProgramArea=" + std::to_string(GetParam().programArea) +
                                "\n[MpOption]\nRetryTimeInterval=0\n");
  }
  testsupport::TempDir dir_;
};

TEST_P(NovatekAreas, WrittenTaggedAndBooted) {
  const AreaRow& row = GetParam();
  sim::NovatekScalerConfig config;
  config.flashMiB = row.flashMiB;
  config.strict = true;
  sim::usb::ZqHubChip* hub = nullptr;
  auto scaler = FreshDock(dir_.path(), config, &hub);
  Preset(*scaler, row);
  const Bytes before = scaler->Flash();
  auto device = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(hub->usb2()));
  auto image = std::make_shared<FwImage>();
  image->data = ScalerImage(row.imageBytes, 0x41);
  image->size = image->data.size();
  NovaTekScalerCtrl ctrl;
  ASSERT_EQ(ctrl.Isp(device, image, 0), row.code);
  const Bytes flash = scaler->Flash();
  EXPECT_TRUE(scaler->Errors().empty()) << scaler->Errors().front();
  if (row.writes.empty()) {
    EXPECT_TRUE(flash == before);
    return;
  }
  EXPECT_FALSE(scaler->inIsp());

  const size_t half = row.flashMiB << 19;
  const Bytes& data = image->data;
  const size_t blocks = (data.size() + 0xFFF) / 0x1000;
  for (const Write& w : row.writes) {
    const size_t start = w.area == 2 ? half : 0;
    for (size_t b = 0; b < blocks; ++b) {
      if (b == 6 || b == 7) continue;
      const size_t length = std::min<size_t>(0x1000, data.size() - b * 0x1000);
      const Bytes got = Slice(flash, start + b * 0x1000, length);
      const bool written = b >= 8 || w.bootSectors;
      const Bytes expected =
          written ? Slice(data, b * 0x1000, length) : Bytes(length, w.area == 2 ? kOldArea2 : kOldArea1);
      EXPECT_TRUE(got == expected) << "area " << w.area << " block " << b << (written ? " written" : " kept");
    }
    if (w.area == 2 && half != kCopy) {
      // Area 2's own sectors 6 and 7 are never programmed by the firmware write (on 32 MiB they
      // hold the second tag copies).
      EXPECT_TRUE(Slice(flash, half + 0x6000, 0x2000) == Slice(before, half + 0x6000, 0x2000));
    }
  }

  const int last = row.writes.back().area;
  const uint32_t lastStart = last == 2 ? static_cast<uint32_t>(half) : 0;
  const bool big = row.flashMiB >= 32;
  // The valid tag block: image pages 48-55, the area's start added to its nine words.
  Bytes valid = Slice(data, 0x6000, 0x1000);
  for (size_t k = 0; k < 9; ++k) {
    const uint32_t word = Word(&valid[8 * k]) + lastStart;
    for (int b = 0; b < 4; ++b) valid[8 * k + b] = static_cast<uint8_t>(word >> (24 - 8 * b));
  }
  valid[0xFFF] = 0xAA;
  // The other tag sector: what it held, its tag cleared (area 1's own block when both were written).
  const uint32_t other = last == 1 ? kTag2 : kTag1;
  Bytes cleared = Slice(before, other, 0x1000);
  if (row.writes.size() == 2) cleared = Slice(data, 0x6000, 0x1000);
  cleared[0xFFF] = 0x00;
  const uint32_t own = last == 1 ? kTag1 : kTag2;
  EXPECT_TRUE(Slice(flash, own, 0x1000) == valid);
  EXPECT_TRUE(Slice(flash, other, 0x1000) == cleared);
  if (big) {
    EXPECT_TRUE(Slice(flash, kCopy + own, 0x1000) == valid);
    EXPECT_TRUE(Slice(flash, kCopy + other, 0x1000) == cleared);
  } else if (row.flashMiB * 0x100000 > kCopy + kTag2) {
    EXPECT_TRUE(Slice(flash, kCopy + kTag1, 0x2000) == Slice(before, kCopy + kTag1, 0x2000));
  }

  const sim::NovatekBoot boot = scaler->Boot();
  EXPECT_EQ(boot.area, last);
  EXPECT_EQ(boot.codeStart, Word(&data[0x6000]) + lastStart);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NovatekAreas,
    ::testing::Values(AreaRow{"AutoFromArea1", 0, 0xAA, 0xAA, 16, 0x10000, {{2, false}}},
                      AreaRow{"AutoBothCleared", 0, 0x00, 0x00, 16, 0x9000, {{2, false}}},
                      AreaRow{"AutoFromUnconfirmedArea2", 0, 0x00, 0x55, 16, 0x10000, {{1, true}}},
                      AreaRow{"AutoFromArea2", 0, 0x55, 0xAA, 16, 0x10000, {{1, false}}},
                      AreaRow{"AutoImageOverHalf", 0, 0xAA, 0xAA, 2, 0x180000, {{1, false}}},
                      AreaRow{"Area1", 1, 0xAA, 0x00, 16, 0x10000, {{1, false}}},
                      AreaRow{"Area2Big", 2, 0xAA, 0x00, 32, 0x10000, {{2, true}}},
                      AreaRow{"Area2Of64MiB", 2, 0x00, 0xAA, 64, 0x10000, {{2, true}}},
                      AreaRow{"BothAreas", 3, 0xAA, 0x00, 16, 0x10000, {{1, false}, {2, false}}},
                      AreaRow{"BothWithBootSectors", 4, 0xAA, 0x00, 64, 0x10000, {{1, true}, {2, true}}},
                      AreaRow{"SevenIsArea1", 7, 0x00, 0xAA, 16, 0x10000, {{1, false}}},
                      AreaRow{"ImageOverArea2", 2, 0xAA, 0x00, 2, 0x180000, {}, ISP_ERR_FLASH_SIZE},
                      AreaRow{"ImageOverFlash", 1, 0xAA, 0x00, 2, 0x200200, {}, ISP_ERR_FLASH_SIZE}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that failed after the running area asked for the boot sectors leaves no such wish for
// the next monitor.
TEST(NovatekBootSectors, AFailedRunLeavesThemToItsOwnMonitor) {
  testsupport::TempDir dir;
  dir.Write("ZQHub.ini", "[MpOption]\nRetryTimeInterval=0\n");
  NovaTekScalerCtrl ctrl;

  // The first monitor runs an unconfirmed area 2, so its boot sectors are due; its image does
  // not fit the flash and nothing is written.
  sim::NovatekScalerConfig small;
  small.flashMiB = 2;
  sim::usb::ZqHubChip* hub = nullptr;
  auto first = FreshDock(dir.path(), small, &hub);
  Preset(*first, AreaRow{"", 0, 0x00, 0x55, 2, 0, {}});
  auto tooBig = std::make_shared<FwImage>();
  tooBig->data = ScalerImage(0x280000, 0x05);
  tooBig->size = tooBig->data.size();
  DevicePtr device = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(hub->usb2()));
  EXPECT_EQ(ctrl.Isp(device, tooBig, 0), ISP_ERR_FLASH_SIZE);
  EXPECT_TRUE(ctrl.writeBootSectors());

  // The next monitor runs a confirmed area 1: area 2 is written without its boot sectors.
  auto second = FreshDock(dir.path(), {}, &hub);
  Preset(*second, AreaRow{"", 0, 0xAA, 0xAA, 16, 0, {}});
  auto image = std::make_shared<FwImage>();
  image->data = ScalerImage(0x10000, 0x07);
  image->size = image->data.size();
  device = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(hub->usb2()));
  ASSERT_EQ(ctrl.Isp(device, image, 0), ZQ_NO_ERR);
  const Bytes flash = second->Flash();
  EXPECT_TRUE(Slice(flash, 8u << 20, 0x6000) == Bytes(0x6000, kOldArea2));
  EXPECT_TRUE(Slice(flash, (8u << 20) + 0x8000, 0x8000) == Slice(image->data, 0x8000, 0x8000));
  EXPECT_EQ(second->Boot().area, 2);
}

// The weights the update installs are its own: the caller's come back on every exit.
class ProgressProbe : public NovaTekScalerCtrl {
 public:
  const ProgressConfig& active() const { return active_; }
};

TEST(NovatekProgress, TheCallersConfigurationComesBack) {
  testsupport::TempDir dir;
  dir.Write("ZQHub.ini", "[MpOption]\nRetryTimeInterval=0\nMaxRetryTimes=0\n");
  ProgressProbe ctrl;
  ProgressConfig mine;
  mine.weighted = 1;
  mine.total = 60;
  mine.weight[kStageProgram] = 60;
  ASSERT_TRUE(ctrl.SetProgressConfig(mine));
  const auto same = [&] {
    return ctrl.active().weighted == 1 && ctrl.active().total == 60 && ctrl.active().weight[kStageProgram] == 60 &&
           ctrl.active().weight[kStageWriteUnweighted] == 0;
  };
  auto image = std::make_shared<FwImage>();
  image->data = ScalerImage(0x10000, 0x09);
  image->size = image->data.size();

  sim::usb::ZqHubChip* hub = nullptr;
  auto scaler = FreshDock(dir.path(), {}, &hub);
  DevicePtr device = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(hub->usb2()));
  ASSERT_EQ(ctrl.Isp(device, image, 0), ZQ_NO_ERR);
  EXPECT_TRUE(same());
  scaler->FailStatus(sim::NovatekScaler::kForever);
  EXPECT_EQ(ctrl.Isp(device, image, 0), ISP_ERR_CHECKSUM);
  EXPECT_TRUE(same());
  EXPECT_EQ(ctrl.Isp(device, nullptr, 0), ZQ_ERR_INVALID_PARAM);
  EXPECT_TRUE(same());
}

}  // namespace
}  // namespace novatektest

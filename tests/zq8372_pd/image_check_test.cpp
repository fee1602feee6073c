// The ZQ8372 image checks and the file's version, on files built here by code.
#include <gtest/gtest.h>

#include <cstring>

#include "device_fixtures.h"
#include "engine/fw_image.h"
#include "foundation/error_codes.h"
#include "pd/zq8372/zq_pd_ctrl.h"
#include "pd_image.h"
#include "test_support.h"

namespace pdtest {
namespace {

using namespace zqi;

class ImageCheck : public ::testing::Test {
 protected:
  void Settings(const std::string& ini) {
    dir_.Write("ZQHub.ini", ini);
    devicetest::PlaceModulesIn(dir_.path());
  }
  ResultCode Load(const std::vector<uint8_t>& bytes, uint32_t index, std::shared_ptr<FwImage>& image) {
    const auto file = dir_ / "pd.bin";
    WriteFile(file, bytes);
    ZqPdCtrl ctrl;
    return ctrl.LoadBinFile(nullptr, {FW_KIND_EPD, FW_VENDOR_ZQ, index, kFwVersionUnknown}, file, image);
  }
  testsupport::TempDir dir_;
};

struct CheckCase {
  const char* name;
  std::vector<uint8_t> bytes;
  ResultCode expected;
  size_t size;  // S when it passes
};

std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t at, const char* text) {
  std::memcpy(bytes.data() + at, text, std::strlen(text));
  return bytes;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

std::vector<uint8_t> Flip(std::vector<uint8_t> bytes, size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

TEST_F(ImageCheck, TagSizeAndSumDecideInThatOrder) {
  Settings("");
  const std::vector<CheckCase> cases = {
      {"D32", PdImage(32, 1, 0x21, 1, 'D'), ZQ_NO_ERR, 0x8000},
      {"S32", PdImage(32, 1, 0x21, 2, 'S'), ZQ_NO_ERR, 0x8000},
      {"D48", PdImage(48, 1, 0x21, 3, 'D'), ZQ_NO_ERR, 0xC000},
      {"S48", PdImage(48, 1, 0x21, 4, 'S'), ZQ_NO_ERR, 0xC000},
      {"D64", PdImage(64, 1, 0x21, 5, 'D'), ZQ_NO_ERR, 0x10000},
      {"S64", PdImage(64, 1, 0x21, 6, 'S'), ZQ_NO_ERR, 0x10000},
      {"first letter", With(PdImage(), 249, "X"), ISP_ERR_SIGNATURE_CHECKSUM, 0},
      {"SPI", With(PdImage(), 250, "SPY"), ISP_ERR_SIGNATURE_CHECKSUM, 0},
      {"16K", With(PdImage(), 253, "16K"), ISP_ERR_SIGNATURE_CHECKSUM, 0},
      {"64M", With(PdImage(), 255, "M"), ISP_ERR_SIGNATURE_CHECKSUM, 0},
      {"short of S", Cut(PdImage(64), 0xFFFF), FW_ERR_FILE_SIZE, 0},
      {"48K tag, 32 KiB", Cut(PdImage(48), 0x8000), FW_ERR_FILE_SIZE, 0},
      {"255 bytes", Cut(PdImage(), 255), FW_ERR_FILE_SIZE, 0},
      {"empty", {}, FW_ERR_FILE_SIZE, 0},
      {"a summed byte", Flip(PdImage(), 0x1234), ISP_ERR_CHECKSUM, 0},
      {"the stored sum", Flip(PdImage(48), 0xBFFF), ISP_ERR_CHECKSUM, 0},
      {"bytes past S are not summed", Flip(Cut(PdImage(32), 0x10000), 0xF000), ZQ_NO_ERR, 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t s = 0;
    EXPECT_EQ(ZqPdCtrl::__CheckImage(c.bytes.data(), c.bytes.size(), &s), c.expected);
    if (c.expected == ZQ_NO_ERR) {
      EXPECT_EQ(s, c.size);
    }
    std::shared_ptr<FwImage> image;
    EXPECT_EQ(Load(c.bytes, 0, image), c.expected);
  }
}

TEST_F(ImageCheck, KnownAnswer) {
  Settings("");
  // 32 KiB of zeros with its tag, 01 05 at 0x7FD0 and 0x21 at 0x7FD2.
  std::vector<uint8_t> bytes(0x8000, 0);
  std::memcpy(bytes.data() + 249, "DSPI32K", 7);
  bytes[0x7FD0] = 0x01;
  bytes[0x7FD1] = 0x05;
  bytes[0x7FD2] = 0x21;
  bytes[0x7FFE] = 0x02;
  bytes[0x7FFF] = 0x07;
  std::shared_ptr<FwImage> image;
  ASSERT_EQ(Load(bytes, 0, image), ZQ_NO_ERR);
  ASSERT_EQ(image->regions.size(), 1u);
  EXPECT_EQ(image->regions[0].offset, 0u);
  EXPECT_EQ(image->regions[0].size, 0x8000u);
  EXPECT_EQ(image->regions[0].item.version, 0x261u);
  bytes[0x7FFF] = 0x08;
  EXPECT_EQ(Load(bytes, 0, image), ISP_ERR_CHECKSUM);
}

TEST_F(ImageCheck, TheRegionIsTheImageNotTheFile) {
  Settings("");
  std::vector<uint8_t> bytes = PdImage(48, 0x0203);
  bytes.resize(0x14000, 0xEE);  // a tagged file longer than its 48 KiB, and than a bank
  std::shared_ptr<FwImage> image;
  ASSERT_EQ(Load(bytes, 0, image), ZQ_NO_ERR);
  EXPECT_EQ(image->size, 0x14000u);
  EXPECT_EQ(image->regions[0].size, 0xC000u);
  EXPECT_EQ(image->regions[0].item.version, 0x515u);
  EXPECT_EQ(image->regions[0].item.index, 0u);
  EXPECT_EQ(image->regions[0].item.kind, static_cast<uint32_t>(FW_KIND_EPD));
}

struct SlaveCase {
  bool skip;
  uint8_t slave;
  uint32_t index;
  ResultCode expected;
};

class SlaveByte : public ImageCheck, public ::testing::WithParamInterface<SlaveCase> {};

TEST_P(SlaveByte, DecidesByIndexAndSkipFlag) {
  const SlaveCase& c = GetParam();
  Settings(c.skip ? "[ZQHub]\nSkipPdSlaveAddressChecking=1\n" : "[ZQHub]\nSkipPdSlaveAddressChecking=0\n");
  std::shared_ptr<FwImage> image;
  EXPECT_EQ(Load(PdImage(64, 0x0105, c.slave), c.index, image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlaveByte,
    ::testing::Values(SlaveCase{false, 0x21, 0, ZQ_NO_ERR}, SlaveCase{false, 0x61, 0, FW_ERR_FILE_BONDING},
                      SlaveCase{false, 0x00, 0, FW_ERR_FILE_BONDING}, SlaveCase{false, 0x61, 1, ZQ_NO_ERR},
                      SlaveCase{false, 0x21, 1, FW_ERR_FILE_BONDING}, SlaveCase{false, 0x33, 2, ZQ_NO_ERR},
                      SlaveCase{true, 0x61, 0, ZQ_NO_ERR}, SlaveCase{true, 0x21, 1, ZQ_NO_ERR},
                      SlaveCase{true, 0x00, 1, ZQ_NO_ERR}, SlaveCase{true, 0x21, 2, FW_ERR_FILE_BONDING},
                      SlaveCase{true, 0x21, 3, FW_ERR_FILE_BONDING}));

TEST_F(ImageCheck, FileVersionNeedsTheTwoBytesAt0x7FD0) {
  Settings("");
  ZqPdCtrl ctrl;
  const FwItem key{FW_KIND_EPD, FW_VENDOR_ZQ, 0, kFwVersionUnknown};
  struct Case {
    size_t length;
    ResultCode expected;
  };
  for (const Case& c : {Case{0x7FD2, ZQ_NO_ERR}, Case{0x10000, ZQ_NO_ERR}, Case{0x7FD1, ZQ_ERR_READ_FILE},
                        Case{0x100, ZQ_ERR_READ_FILE}, Case{0, ZQ_ERR_READ_FILE}}) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> bytes(c.length, 0x11);
    if (c.length >= 0x7FD2) {
      bytes[0x7FD0] = 0x12;
      bytes[0x7FD1] = 0x34;
    }
    WriteFile(dir_ / "v.bin", bytes);
    uint32_t version = 0xABCD;
    EXPECT_EQ(ctrl.GetBinFwVersion(nullptr, key, dir_ / "v.bin", version), c.expected);
    EXPECT_EQ(version, c.expected == ZQ_NO_ERR ? 0x4660u : 0xABCDu);
  }
  uint32_t version = 0;
  EXPECT_EQ(ctrl.GetBinFwVersion(nullptr, key, dir_ / "missing.bin", version), ZQ_ERR_OPEN_FILE);
}

}  // namespace
}  // namespace pdtest

// The TI PD's image files: the settings-record walk that finds an image's version (on a plain
// and a code-sign hub), the image checks that refuse an update before the PD hears anything,
// and the update order the boot flags give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/error_codes.h"
#include "ti_pd_fixture.h"

namespace tipdtest {
namespace {

using namespace zqi;

// One row of the version walk: the hub kind, the file's bytes, and what GetBinFwVersion has to
// return. On a failing row the version column is not compared, because the test then expects the
// caller's variable to be untouched.
struct WalkCase {
  const char* name;
  bool codesign;
  std::function<Bytes()> file;  // empty bytes: no file at all
  ResultCode code;
  uint32_t version;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// Puts four little-endian bytes ahead of a region, so 0xDEADBEEF becomes EF BE AD DE and the magic
// moves from offset 0 to 4. A code-sign hub's image is expected in that form; a plain hub reads
// the same four bytes as an offset to the magic.
Bytes Prefixed(const Bytes& region, uint32_t prefix) {
  Bytes b = Le32Bytes(prefix);
  b.insert(b.end(), region.begin(), region.end());
  return b;
}

// The default region image with the u32 at `at` replaced.
std::function<Bytes()> Patched(size_t at, uint32_t value) {
  // Captures by value because the test calls the function long after Patched has returned and its
  // parameters are gone.
  return [=] {
    Bytes b = RegionImage({});
    PutLe32(b, at, value);
    return b;
  };
}

// Where the version record's header sits in RegionImage's configuration.
size_t VersionRecordAt(const RegionLayout& l) { return l.configOffset + l.settingsAt + 7 + 5; }

// Function-local statics are built on the first call, so the table does not depend on the
// initialization order of other globals.
const std::vector<WalkCase>& WalkCases() {
  // Static so that the captureless lambdas below can name it and still find it alive when a test
  // runs them.
  static const RegionLayout l;
  // In the default layout the version record's header sits at 0x100 + 0x24 + 7 + 5 = 0x130 and the
  // version itself at 0x134. WalkOffTheEnd therefore keeps 0x132 bytes, half of that header, and
  // VersionDataCut keeps 0x136, two of the version's four bytes.
  static const std::vector<WalkCase> cases = {
      {"ValidChain", false, [] { return RegionImage(l); }, ZQ_NO_ERR, l.version},
      {"OtherVersion", false, [] { return RegionImage({.version = 0x12345678}); }, ZQ_NO_ERR, 0x12345678},
      {"CodesignHubStartsAt4", true, [] { return Prefixed(RegionImage(l), 0xDEADBEEF); }, ZQ_NO_ERR, l.version},
      {"PlainHubPrefixedIsOffset0", false, [] { return Prefixed(RegionImage(l), 0); }, FW_ERR_FILE_FORMAT, 0},
      {"BaseIsOffsetToMagic", false,
       [] {
         // The first u32 points to the magic at 0x200. The region's own offsets count from there,
         // so its configuration at 0x100 lies at 0x300 in the file.
         Bytes b(0x200, 0x11);
         PutLe32(b, 0, 0x200);
         const Bytes r = RegionImage(l);
         b.insert(b.end(), r.begin(), r.end());
         return b;
       },
       ZQ_NO_ERR, l.version},
      {"OffsetToNoMagic", false, Patched(0, 0x100), FW_ERR_FILE_FORMAT, 0},
      {"OffsetPastEnd", false, Patched(0, 0xFFFFFFFE), FW_ERR_FILE_FORMAT, 0},
      {"InvalidRegisterNumber", false, Patched(l.configOffset + l.settingsAt, 0x02000310), FW_ERR_FILE_FORMAT, 0},
      {"InvalidPage", false, Patched(l.configOffset + l.settingsAt, 0x02000705), FW_ERR_FILE_FORMAT, 0},
      {"WalkOffTheEnd", false, [] { return Slice(RegionImage(l), 0, VersionRecordAt(l) + 2); }, FW_ERR_FILE_FORMAT, 0},
      {"VersionDataCut", false, [] { return Slice(RegionImage(l), 0, VersionRecordAt(l) + 6); }, FW_ERR_FILE_FORMAT, 0},
      {"RecordLengthPastEnd", false,
       [] {
         // Keeps the record's header and its four version bytes, and nothing after them.
         Bytes b = Slice(RegionImage(l), 0, VersionRecordAt(l) + 8);
         // A top byte of 0xFF announces 0xFF + 1 = 256 data bytes where the file has four left.
         // Page 6 and register 1 are both in range, so the length alone has to stop the walk.
         PutLe32(b, VersionRecordAt(l), 0xFF000601);
         return b;
       },
       FW_ERR_FILE_FORMAT, 0},
      {"ConfigOffsetWraps", false, Patched(72, 0xFFFFFFF0), FW_ERR_FILE_FORMAT, 0},
      {"Shorter80", false, [] { return Slice(RegionImage(l), 0, 79); }, FW_ERR_FILE_FORMAT, 0},
      {"Missing", false, [] { return Bytes{}; }, ZQ_ERR_OPEN_FILE, 0},
  };
  return cases;
}

class VersionWalk : public ScriptedDock, public ::testing::WithParamInterface<WalkCase> {};

// Runs a row through the controller with the file on disk. The scripted PD is attached, yet its
// request log has to stay empty, on failing rows too.
TEST_P(VersionWalk, GivesVersionOrCode) {
  const WalkCase& c = GetParam();
  Start("", c.codesign);
  // Guards the setup: if the vendor string did not make the hub kind the row asks for, the offset
  // rule under test would be the wrong one.
  ASSERT_EQ(device_->chip->codesignSupport, c.codesign);
  const Bytes bytes = c.file();
  const auto path = dir_.path() / "fw" / "pd.bin";
  if (!bytes.empty()) WriteBytes(path, bytes);
  // A marker that no row expects as a version, so a failing call that writes its output is
  // noticed.
  uint32_t version = 0xCAFEF00D;
  EXPECT_EQ(ctrl_->GetBinFwVersion(device_, {FW_KIND_EPD, FW_VENDOR_TI, 0, 0}, path, version), c.code);
  EXPECT_EQ(version, c.code == ZQ_NO_ERR ? c.version : 0xCAFEF00D);
  // The file alone: the PD hears nothing.
  EXPECT_TRUE(Wires().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, VersionWalk, ::testing::ValuesIn(WalkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The version record found with another settings offset, and missed with the default.
TEST_F(ScriptedDock, SettingsOffsetComesFromSettings) {
  // The setting's digits are read as hexadecimal: "30" gives 0x30, not 30.
  Start("[PD]\nFwRegistrSettingOffset=30\n");
  EXPECT_EQ(ctrl_->fwRegistrSettingOffset(), 0x30);
  const auto path = dir_.path() / "pd.bin";
  // The records now start at 0x130 instead of 0x124. At 0x124 the filler reads 64 65 66 67, whose
  // register byte 0x64 is not below 16, so a walk from the default offset could not find the
  // version.
  WriteBytes(path, RegionImage({.settingsAt = 0x30}));
  uint32_t version = 0;
  EXPECT_EQ(ctrl_->GetBinFwVersion(device_, {}, path, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x00020104u);
}

// Has no result column, since each row must give FW_ERR_FILE_FORMAT.
struct RefusedCase {
  const char* name;
  std::function<Bytes()> image;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedImage : public ScriptedDock, public ::testing::WithParamInterface<RefusedCase> {};

// Refused as FW_ERR_FILE_FORMAT before a single request reaches the PD.
TEST_P(RefusedImage, BeforeAny4cc) {
  Start();
  DevicePtr device = device_;
  EXPECT_EQ(ctrl_->Isp(device, Image(GetParam().image()), 0), FW_ERR_FILE_FORMAT);
  EXPECT_TRUE(Wires().empty());
}

// The short rows stop one byte before a complete 80-byte header: 79 bytes for a region, and 8271 =
// 8192 + 79 for a whole image, whose region 0 starts at 8192.
INSTANTIATE_TEST_SUITE_P(
    Images, RefusedImage,
    ::testing::Values(RefusedCase{"RegionShorterThanHeader", [] { return Slice(RegionImage({}), 0, 79); }},
                      RefusedCase{"NoMagicShort", [] { return Bytes(8271, 0x00); }},
                      RefusedCase{"NoMagicAt8192", [] { return Bytes(0x4000, 0x00); }},
                      RefusedCase{"Prefixed", [] { return Prefixed(RegionImage({}), 0xFFFFFFFF); }},
                      RefusedCase{"PatchPastImage",
                                  [] {
                                    Bytes b = RegionImage({});
                                    // The default image has 0x700 bytes, so the patch length
                                    // becomes 0x301 and the patch ends at 0x701, one byte past the
                                    // end.
                                    PutLe32(b, 12, static_cast<uint32_t>(b.size()) - 0x400 + 1);
                                    return b;
                                  }},
                      RefusedCase{"LengthInsideHeader",
                                  [] {
                                    Bytes b = RegionImage({});
                                    // Offset 0x10 plus length 0x3F ends at 0x4F = 79, one byte
                                    // inside the 80-byte header.
                                    PutLe32(b, 8, 0x10);
                                    PutLe32(b, 12, 0x3F);
                                    return b;
                                  }},
                      RefusedCase{"LengthWraps32Bits",
                                  [] {
                                    Bytes b = RegionImage({});
                                    // Added in 32 bits, 0xFFFFFFFF + 0x100 wraps to 0xFF. That
                                    // lies beyond the header and within 0x700 bytes, so a wrapped
                                    // sum would pass both limits the two rows above test.
                                    PutLe32(b, 8, 0xFFFFFFFF);
                                    PutLe32(b, 12, 0x100);
                                    return b;
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrderCase {
  uint16_t flags;
  ResultCode code;
  std::vector<uint8_t> regions;  // FLrr parameters in order
};

class BootFlagOrder : public ScriptedDock, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(BootFlagOrder, DecidesOrderOrRefuses) {
  const OrderCase& c = GetParam();
  Start();
  // The PD's register 0x2D holds the flags low byte first: 0x2030 is stored as 30 20.
  pd_.registers[0x2D][0] = static_cast<uint8_t>(c.flags);
  pd_.registers[0x2D][1] = static_cast<uint8_t>(c.flags >> 8);
  DevicePtr device = device_;
  EXPECT_EQ(ctrl_->Isp(device, Image(RegionImage({})), 0), c.code);
  std::vector<uint8_t> regions;
  // Command 1 is FLrr, and its parameter is the region whose pointer is asked for, so the list
  // shows the order in which the regions are taken.
  for (const Bytes& p : pd_.Params(1)) regions.push_back(p.at(0));
  EXPECT_EQ(regions, c.regions);
  // ISP_MSG_FORCE_WAIT_RESET is the result of a completed update; the other codes are refusals,
  // which must come before command 4, the erase.
  if (c.code != ISP_MSG_FORCE_WAIT_RESET) {
    EXPECT_EQ(pd_.Count(4), 0u) << "erased before the refusal";
  }
}

// Bit 0 refuses whatever bits 4 and 5 hold (0x0001, 0x0031). 0x0030 alone starts with region 0;
// adding 0x0080 or 0x2000 to it refuses, while 0x00B8, which also has bit 3 set, goes through with
// region 1 first.
INSTANTIATE_TEST_SUITE_P(Flags, BootFlagOrder,
                         ::testing::Values(OrderCase{0x0001, ISP_ERR_VERIFY_FLASH, {}},
                                           OrderCase{0x0031, ISP_ERR_VERIFY_FLASH, {}},
                                           OrderCase{0x0030, ISP_MSG_FORCE_WAIT_RESET, {0, 1}},
                                           OrderCase{0x00B0, ISP_ERR_CHECK_FLASH_BLOCK, {}},
                                           OrderCase{0x2030, ISP_ERR_CHECK_FLASH_BLOCK, {}},
                                           OrderCase{0x00B8, ISP_MSG_FORCE_WAIT_RESET, {1, 0}},
                                           OrderCase{0x0238, ISP_MSG_FORCE_WAIT_RESET, {1, 0}},
                                           OrderCase{0x0000, ISP_MSG_FORCE_WAIT_RESET, {1, 0}},
                                           OrderCase{0x0010, ISP_MSG_FORCE_WAIT_RESET, {1, 0}}));

}  // namespace
}  // namespace tipdtest

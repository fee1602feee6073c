// The whole-file loader, the base controller's defaults and the monitor-information helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/isp_ctrl.h"
#include "foundation/part_number.h"
#include "test_support.h"

namespace {

using namespace zqi;

TEST(ReadFwImageFile, RefusesWhatIsNotARegularFileBeforeTouchingTheImage) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "image.bin");
  struct Case {
    std::filesystem::path path;
    ResultCode expected;
  };
  const Case cases[] = {
      {"", ZQ_ERR_INVALID_PARAM},
      {dir / "image.bin", ZQ_ERR_OPEN_FILE},    // a folder
      {dir / "missing.bin", ZQ_ERR_OPEN_FILE},  // nothing there
      {"/dev/null", ZQ_ERR_OPEN_FILE},          // a device
  };
  for (const Case& c : cases) {
    FwImage image;
    image.data.assign(8, 0xAA);
    EXPECT_EQ(ReadFwImageFile(c.path, image), c.expected) << c.path;
    EXPECT_EQ(image.data, std::vector<uint8_t>(8, 0xAA)) << c.path;
    EXPECT_EQ(image.size, 0u);
    EXPECT_EQ(image.format, FW_FORMAT_OTHER);
  }
}

TEST(ReadFwImageFile, ReadsTheBytesAndTakesTheFormatFromTheExtension) {
  testsupport::TempDir dir;
  struct Case {
    std::string name;
    uint32_t format;
  };
  const Case cases[] = {{"hub.bin", 0},     {"HUB.BIN", 0}, {"hub.Rom", 1}, {"hub.sum", 2},
                        {"hub.bin.bak", 3}, {"hub", 3},     {".bin", 3}};
  const std::string content("\x01\x00\xFF\x7E", 4);
  for (const Case& c : cases) {
    dir.Write(c.name, content);
    FwImage image;
    image.data.assign(32, 0xAA);  // a longer buffer is zeroed beyond the file
    ASSERT_EQ(ReadFwImageFile(dir / c.name, image), ZQ_NO_ERR) << c.name;
    EXPECT_EQ(image.size, 4u);
    std::vector<uint8_t> expected(32, 0);
    std::copy(content.begin(), content.end(), expected.begin());
    EXPECT_EQ(image.data, expected);
    EXPECT_EQ(image.format, c.format) << c.name;
    EXPECT_TRUE(image.regions.empty());
  }
}

TEST(IspCtrl, LoadsAFileAsOneRegionOfTheKeyAndLeavesTheRestUnsupported) {
  testsupport::TempDir dir;
  dir.Write("empty.bin", "");
  dir.Write("scaler.bin", std::string(100, 'x'));
  IspCtrl ctrl;
  const FwItem key{FW_KIND_SCALER, FW_VENDOR_NOVATEK, 1, 0x1234};
  std::shared_ptr<FwImage> image;

  ASSERT_EQ(ctrl.LoadBinFile(nullptr, key, dir / "scaler.bin", image), ZQ_NO_ERR);
  ASSERT_EQ(image->regions.size(), 1u);
  EXPECT_EQ(image->regions[0].offset, 0u);
  EXPECT_EQ(image->regions[0].size, 100u);
  EXPECT_EQ(image->regions[0].item.kind, key.kind);
  EXPECT_EQ(image->regions[0].item.vendor, key.vendor);
  EXPECT_EQ(image->regions[0].item.index, key.index);
  EXPECT_EQ(image->regions[0].item.version, kFwVersionUnknown);

  ASSERT_EQ(ctrl.LoadBinFile(nullptr, key, dir / "empty.bin", image), ZQ_NO_ERR);
  EXPECT_EQ(image->size, 0u);
  ASSERT_EQ(image->regions.size(), 1u);
  EXPECT_EQ(image->regions[0].size, 0u);

  const auto before = image;
  EXPECT_EQ(ctrl.LoadBinFile(nullptr, key, dir.path(), image), ZQ_ERR_OPEN_FILE);
  EXPECT_NE(image, before);  // a fresh image, never the old one
  EXPECT_TRUE(image->regions.empty());

  std::shared_ptr<IspDeviceInfo> none;
  uint32_t version = 7;
  FwItem item = key;
  EXPECT_EQ(ctrl.GetBinFwVersion(none, key, dir / "scaler.bin", version), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl.GetFwVersion(none, item, version), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl.DumpFlash(none, image, 0), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl.EraseFlash(none, key, 0), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl.Isp(none, image, 0), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl.Reset(none, key), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(version, 7u);
}

TEST(IspCtrl, ReportsOnlyWithBothContextAndFunction) {
  IspCtrl ctrl;
  int context = 0;
  CallbackInfo info{&context, [](void*, int32_t, void*) {}, 1, 2, 3};
  ctrl.SetCallback(&info);
  EXPECT_TRUE(ctrl.reporting());
  EXPECT_EQ(ctrl.callbackRecord().answer, 3u);
  info.function = nullptr;
  ctrl.SetCallback(&info);
  EXPECT_FALSE(ctrl.reporting());
  info.function = [](void*, int32_t, void*) {};
  ctrl.SetCallback(&info);
  ctrl.SetCallback(nullptr);
  EXPECT_FALSE(ctrl.reporting());
  EXPECT_EQ(ctrl.callbackRecord().context, nullptr);
}

// A monitor controller whose monitor answers a fixed part number.
class Monitor : public IspCtrl, public OciCtrl {
 public:
  ResultCode GetPartNumber(DevicePtr, std::string& text) override {
    ++asked;
    text = partNumber;
    return answer;
  }
  using OciCtrl::_CheckPartNumber;
  using OciCtrl::_CopyFwImage;
  using OciCtrl::checkPartNumber_;

  std::string partNumber;
  ResultCode answer = ZQ_NO_ERR;
  int asked = 0;
};

TEST(OciCtrl, CopiesAnImageIntoItsOwnAndRefusesOneWithoutData) {
  Monitor monitor;
  FwImage own;
  own.data.assign(6, 0xAA);
  FwImage* const address = &own;
  EXPECT_EQ(monitor._CopyFwImage(own, nullptr), ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(monitor._CopyFwImage(own, std::make_shared<FwImage>()), ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(own.data, std::vector<uint8_t>(6, 0xAA));

  auto source = std::make_shared<FwImage>();
  source->data = {1, 2, 3};
  source->size = 3;
  source->format = FW_FORMAT_ROM;
  source->regions.push_back({0, 3, {FW_KIND_SCALER, FW_VENDOR_REALTEK, 0, 5}});
  ASSERT_EQ(monitor._CopyFwImage(own, source), ZQ_NO_ERR);
  EXPECT_EQ(&own, address);
  EXPECT_EQ(own.data, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(own.size, 3u);
  EXPECT_EQ(own.format, FW_FORMAT_ROM);
  ASSERT_EQ(own.regions.size(), 1u);
  EXPECT_EQ(own.regions[0].item.version, 5u);
}

TEST(OciCtrl, LooksThePartNumberUpInThePartNumberFile) {
  testsupport::TempDir dir;
  dir.Write("PartNumber.ini",
            "[PN-27Q]\nBinFile=scaler_27q.bin\nIspStartAddress=0x1000\nFlag1=0x12\nFlag2=052\nFlagAddress=4096\n"
            "ScalerChip=SC-27A\n");
  testsupport::PlaceModulesIn(dir.path());
  DisplayPnUpdateInfo& settings = DisplayPnUpdateInfo::GetInstance();
  Monitor monitor;

  settings.found = 1;
  EXPECT_EQ(monitor._CheckPartNumber(nullptr), ISP_ERR_NOT_SUPPORT);  // the controller does not check
  EXPECT_EQ(monitor.asked, 0);
  EXPECT_EQ(settings.found, 0);

  monitor.checkPartNumber_ = true;
  monitor.answer = I2C_ERR_SEND_COMMAND;
  EXPECT_EQ(monitor._CheckPartNumber(nullptr), I2C_ERR_SEND_COMMAND);
  monitor.answer = ZQ_NO_ERR;
  EXPECT_EQ(monitor._CheckPartNumber(nullptr), ZQ_ERR_SCALER_UPDATE);  // an empty part number
  monitor.partNumber = "PN-32X";
  EXPECT_EQ(monitor._CheckPartNumber(nullptr), ZQ_ERR_SCALER_UPDATE);
  EXPECT_EQ(settings.found, 0);

  monitor.partNumber = "pn-27q";
  ASSERT_EQ(monitor._CheckPartNumber(nullptr), ZQ_NO_ERR);
  EXPECT_EQ(settings.found, 1);
  EXPECT_EQ(settings.BinFile, "scaler_27q.bin");
  EXPECT_EQ(settings.IspStartAddress, 0x1000u);
  EXPECT_EQ(settings.Flag1, 0x12);
  EXPECT_EQ(settings.Flag2, 052);
  EXPECT_EQ(settings.FlagAddress, 4096u);
  EXPECT_EQ(settings.ScalerChip, "SC-27A");
}

}  // namespace

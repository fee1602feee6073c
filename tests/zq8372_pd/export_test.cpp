// The ZQ8372 through the exported functions of the loaded module: the versions a dock lists,
// an update of its PD behind the hub, the new version after a power cycle, and a ZQ8372 that
// shows itself as a billboard device, which is listed but not updated.
#include <gtest/gtest.h>

#include <optional>

#include "../exports/c_host.h"
#include "pd_image.h"
#include "sim/hub_vendor.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "sim/zq8372_image.h"
#include "sim/zq8372_pd.h"
#include "test_support.h"

namespace pdtest {
namespace {

namespace fs = std::filesystem;

constexpr const zq_wchar_t* kImage = u"fw\\pd.bin";

class PdExports : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80010005\n");
    sim::Machine::Reset();
    testsupport::PlaceModulesIn(dir_.path());
    sim::usb::Tree& tree = sim::usb::Tree::Get();
    sim::usb::HostControllerOptions controller;
    controller.driverKeyIndex = 0;
    tree.AddHostController(controller);
    sim::usb::Port root{&tree.HostControllers().front()->rootHub(), 1};
    sim::usb::HubStringsBuilder strings("4796", 50);
    strings.Bonding(105).FormatLevel('4').VendorFormat("10").Vendor(12, '1').ServeVendor(true);
    sim::usb::ZqHubOptions options;
    options.name = "dock";
    options.pid3 = 0;
    options.strings = strings.Build();
    auto& chip = sim::usb::AddZqHub(tree, root, options);
    sim::HubVendor& vendor = sim::AttachHubVendor(chip);
    pd_ = sim::AttachZq8372Pd(vendor);
    const auto old = Image(64, 0x0104, 0x21);
    pd_->LoadBank(0, 0, old);
    pd_->LoadBank(0, 1, old);
    pd_->PowerCycle();

    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
  }
  void TearDown() override { sdk_.UninitializeSDK(); }

  void AddBillboard() {
    sim::usb::Tree& tree = sim::usb::Tree::Get();
    sim::usb::PdOptions pd;
    pd.name = "pd8372";
    pd.strings = sim::usb::PdStringsBuilder("8372", 0).Build();
    billboard_ = &sim::usb::AddZqPd(tree, {&tree.HostControllers().front()->rootHub(), 2}, pd);
  }

  // InitializeSDK, the devices, and the versions of device `which`.
  std::vector<FwVersionEntry> Detect(size_t devices = 1, size_t which = 0) {
    sdk_.InitializeSDK();
    uint64_t count = 0;
    EXPECT_EQ(sdk_.DetectUsbHub(&count), 0u);
    EXPECT_EQ(count, devices);
    hubs_.assign(devices, UsbHubRecord{});
    EXPECT_EQ(sdk_.GetUsbHubList(hubs_.data(), devices), 0u);
    uint64_t items = 0;
    EXPECT_EQ(sdk_.QueryUsbHubFwCount(&hubs_[which], &items), 0u);
    std::vector<FwVersionEntry> entries(items);
    if (items) {
      EXPECT_EQ(sdk_.GetUsbHubFwVersion(&hubs_[which], entries.data(), items), 0u);
    }
    return entries;
  }
  static std::optional<FwVersionEntry> Find(const std::vector<FwVersionEntry>& entries, uint32_t kind) {
    for (const FwVersionEntry& e : entries)
      if (e.kind == kind) return e;
    return std::nullopt;
  }

  testsupport::TempDir dir_;
  static std::vector<uint8_t> Image(unsigned kib, uint16_t version, uint8_t slave) {
    return sim::zq8372::Image({.kib = kib, .lead = 'S', .version = version, .slave = slave, .seed = 0x77});
  }
  // The PD's program packets since the log was cleared.
  static size_t Packets() {
    size_t n = 0;
    for (const auto& r : sim::usb::Tree::Get().log().With(0xA9))
      n += (r.setup.wValue & 0xFF) == 4 && r.setup.wLength == 64;
    return n;
  }

  std::shared_ptr<sim::Zq8372Pd> pd_;
  sim::usb::ZqPdChip* billboard_ = nullptr;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  std::vector<UsbHubRecord> hubs_;
};

TEST_F(PdExports, UpdateWritesTheBankAndThePowerCycledPdShowsTheNewVersion) {
  const auto before = Find(Detect(), 3);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->index, 0u);
  EXPECT_EQ(before->version, 0x260u);

  const std::vector<uint8_t> image = Image(48, 0x0106, 0x21);
  std::vector<uint8_t> file = image;
  file.resize(0x11000, 0x00);  // bytes after the image are not the image's
  WriteFile(dir_ / "fw" / "pd.bin", file);
  sim::usb::Tree::Get().log().Clear();
  ASSERT_EQ(sdk_.UpdateFw(&hubs_[0], 3, kImage), 0u);
  const std::vector<uint8_t> bank = pd_->Bank(0, 0);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bank.begin()));
  EXPECT_TRUE(std::all_of(bank.begin() + 0xC000, bank.end(), [](uint8_t b) { return b == 0xFF; }));
  // Exactly the image's packets went to the PD.
  EXPECT_EQ(Packets(), 0xC000u / 64);

  sdk_.UninitializeSDK();
  pd_->PowerCycle();
  const auto after = Find(Detect(), 3);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->version, 0x262u);
}

TEST_F(PdExports, ARefusedImageSendsNothing) {
  Detect();
  WriteFile(dir_ / "fw" / "pd.bin", Image(64, 0x0106, 0x61));  // built for slot 1
  sim::usb::Tree::Get().log().Clear();
  pd_->ClearOps();
  EXPECT_EQ(sdk_.UpdateFw(&hubs_[0], 3, kImage), 2u);
  EXPECT_TRUE(sim::usb::Tree::Get().log().With(0xA9).empty());
  EXPECT_TRUE(pd_->Ops().empty());
}

TEST_F(PdExports, ABillboardZq8372IsListedButNotUpdated) {
  dir_.Write(
      "ZQHub.ini",
      "[ZQHub]\nRetryVendorCommandTimes=0\n[DevOption]\nInstTarget=Billboard\nFwTarget=ipd\nEventCompressPeriodMs=0\n");
  AddBillboard();
  const auto item = Find(Detect(), 2);
  ASSERT_TRUE(item);
  EXPECT_EQ(hubs_[0].portPath, 0x0102000000000000u);
  const UsbHubRecord* pd = &hubs_[0];

  WriteFile(dir_ / "fw" / "pd.bin", Image(64, 0x0106, 0x21));
  sim::usb::Tree::Get().log().Clear();
  EXPECT_EQ(sdk_.UpdateFw(pd, 2, kImage), 2u);
  for (const auto& r : sim::usb::Tree::Get().log().transfers)
    if (r.chip == billboard_->name()) {
      EXPECT_NE(r.setup.Type(), 2) << "a vendor request reached the PD";
    }
  EXPECT_TRUE(sim::usb::Tree::Get().log().With(0xA9).empty());
}

}  // namespace
}  // namespace pdtest

// UpdateFw of a monitor's Realtek scaler through the exports, read back from the scaler's flash.
#include <gtest/gtest.h>

#include "export_fixture.h"

namespace rtktest {
namespace {

using sim::hub::RsaSigner;

// Default scaler: banks at 0 and 0x200000, bank 0 running; bank 1 keeps its flag at 0x3F0000,
// its verify key at 0x3F1000 and its signature at 0x3F2000.
constexpr uint32_t kBank1 = 0x200000, kFlag1 = 0x3F0000, kKey1 = 0x3F1000, kSig1 = 0x3F2000;
const Bytes kFlag = {0xAA, 0xFF, 0xAA, 0xFF, 0xFF};

Bytes Versioned(size_t size, uint8_t seed, Bytes version) {
  Bytes image = Pattern(size, seed);
  std::copy(version.begin(), version.end(), image.begin());
  return image;
}

class ScalerUpdate : public ScalerExports {};

TEST_F(ScalerUpdate, APlainUpdateWritesTheImageAndTheFlagAndRestartsTheScaler) {
  Dock("FwUserCodeAddress=200000\nFwIndicatorAddress=3F0000\n");
  const Bytes image = Versioned(0x5123, 1, {1, 2, 3, 4});
  WriteImage(image);
  scaler_->flash().Load(0, Versioned(0x8000, 2, {0, 9, 0, 0}));
  const uint64_t before = NowMs();
  ASSERT_EQ(Update(), 0u) << log_;
  EXPECT_EQ(Flash(kBank1, image.size()), image);
  // The last chunk's sector is erased whole.
  EXPECT_EQ(Flash(kBank1 + image.size(), 0x6000 - image.size()), Bytes(0x6000 - image.size(), 0xFF));
  EXPECT_EQ(Flash(kFlag1, 5), kFlag);
  EXPECT_EQ(scaler_->runningBank(), 1u);
  EXPECT_EQ(scaler_->restarts(), 1);
  EXPECT_TRUE(scaler_->wpAsserted());
  EXPECT_TRUE(scaler_->debugCommands().empty());
  // One pass: no wait for signing.
  EXPECT_LT(NowMs() - before, 10000u);
  EXPECT_TRUE(Logged("Flash JEDEC Id: ManufacturerId=EF, MemoryType=40, MemoryDensity=16")) << log_;
}

TEST_F(ScalerUpdate, TheBankSwitchWritesTheBankThatDoesNotRunAndBootsIt) {
  Dock("NewDifferBank=1\nRetryDelay=5\n");
  const Bytes image = Versioned(0x12345, 3, {2, 0, 1, 7});
  WriteImage(image);
  ASSERT_EQ(Update(), 0u) << log_;
  EXPECT_EQ(Flash(kBank1, image.size()), image);
  EXPECT_EQ(Flash(kFlag1, 5), kFlag);
  EXPECT_EQ(scaler_->runningBank(), 1u);
  EXPECT_EQ(scaler_->FwPacketVersionText(), "2.0.1.7");
  // Pass one: channel, bank, flag; pass two: the signing state, then back to DDC/CI.
  EXPECT_EQ(scaler_->debugCommands(), (Bytes{1, 2, 4, 6}));
  EXPECT_FALSE(scaler_->debugMode());
  EXPECT_TRUE(Logged("Update Start bank = 0x20")) << log_;
  EXPECT_TRUE(Logged("FW size = 0x12345, will use 2 bank")) << log_;
}

TEST_F(ScalerUpdate, CodeSignOneWritesBothKeyBlocksAndWaitsForTheSigning) {
  // Three 64 KiB blocks and one byte once the key area is cut: 16 s for the signing.
  const Bytes code = Versioned(0x30001, 4, {3, 1, 4, 1});
  const Bytes block1 = Dense(0x234, 5), block2 = Dense(0x100, 6);
  Dock("NewDifferBank=1\nCodeSign=1\nRetryDelay=0\n");
  WriteImage(KeyedImage(code, block1, block2));
  const uint64_t before = NowMs();
  ASSERT_EQ(Update(), 0u) << log_;
  EXPECT_GE(NowMs() - before, 16000u);
  EXPECT_EQ(Flash(kBank1, code.size()), code);
  EXPECT_EQ(Flash(kBank1 + code.size(), 0x10000 - 1), Bytes(0x10000 - 1, 0xFF)) << "the key area is not firmware";
  EXPECT_EQ(Flash(kKey1, block1.size()), block1);
  EXPECT_EQ(Flash(kSig1, block2.size()), block2);
  EXPECT_EQ(scaler_->debugCommands(), (Bytes{1, 2, 4, 3, 5, 6}));
  EXPECT_EQ(scaler_->runningBank(), 1u);
  EXPECT_FALSE(scaler_->debugMode());
  EXPECT_TRUE(Logged("Verify Key Address = 0x3f1000")) << log_;
  EXPECT_TRUE(Logged("Signature Key Address = 0x3f2000")) << log_;
  EXPECT_TRUE(Logged("FW size = 0x30001, will use 4 bank")) << log_;
}

TEST_F(ScalerUpdate, CodeSignTwoChecksTheSigAgainstTheRunningKeyFirst) {
  Dock("NewDifferBank=1\nCodeSign=2\nRetryDelay=0\n" + std::string(kImageSetting));
  const RsaSigner vendor;
  scaler_->HoldKey(vendor.PublicDer());
  const Bytes code = Versioned(0x9000, 7, {4, 4, 4, 4});
  const Bytes block1 = vendor.PublicDer();
  const Bytes image = KeyedImage(code, block1, {});
  WriteImage(image);
  WriteImage(vendor.Sign(image), "fw/scaler.bin.sig");
  sigvellum::Place(dir_.path(), sigvellum::Variant::kGood);
  ASSERT_EQ(Update(), 0u) << log_;
  EXPECT_EQ(Flash(kBank1, code.size()), code);
  EXPECT_EQ(Flash(kKey1, block1.size()), block1);
  // Mode 2 writes no signature block; its second pass has nothing to do.
  EXPECT_EQ(Flash(kSig1, 0x1000), Bytes(0x1000, 0xFF));
  EXPECT_EQ(scaler_->debugCommands(), (Bytes{1, 2, 4, 3, 8}));
  EXPECT_EQ(scaler_->runningBank(), 1u);
}

TEST_F(ScalerUpdate, AMonitorOf318C4UsesTheCustomerQueriesInOnePass) {
  sim::RealtekScalerConfig config;
  config.customer = true;
  DockOptions dock;
  dock.project = "318C4_A_01";
  Dock("NewDifferBank=1\nRetryDelay=0\n", config, dock);
  const Bytes image = Versioned(0x3000, 8, {5, 5, 0, 1});
  WriteImage(image);
  ASSERT_EQ(Update(), 0u) << log_;
  EXPECT_EQ(Flash(kBank1, image.size()), image);
  EXPECT_EQ(Flash(kFlag1, 5), kFlag);
  EXPECT_TRUE(scaler_->debugCommands().empty());
  EXPECT_EQ(scaler_->runningBank(), 1u);
  EXPECT_EQ(scaler_->restarts(), 1);
}

TEST_F(ScalerUpdate, EachMonitorGetsItsOwnVariantAndBank) {
  sim::RealtekScalerConfig customer;
  customer.customer = true;
  DockOptions marlowe;
  marlowe.project = "318C4_A_01";
  Build(std::string(kWpRelease) + "NewDifferBank=1\nRetryDelay=0\n", customer, marlowe);
  sim::RealtekScalerConfig second;
  second.runningBank = 1;  // its free bank is bank 0
  const rtktest::Dock other = AddDock(2, second);
  dir_.Write("ZQHub.ini", std::string(kConsoleLog) + "[ZQHub]\nRetryVendorCommandTimes=0\n[Scaler]\n" + kWpRelease +
                              "NewDifferBank=1\nRetryDelay=0\n");
  module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
  ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
  sdk_.InitializeSDK();
  List();
  ASSERT_EQ(hubs_.size(), 2u);
  const Bytes image = Versioned(0x2000, 9, {6, 0, 0, 2});
  WriteImage(image);
  ASSERT_EQ(Update(0), 0u) << log_;
  ASSERT_EQ(Update(1), 0u) << log_;
  EXPECT_EQ(Flash(kBank1, image.size()), image);
  // The second monitor is asked by its debug channel and gets bank 0 with its own flag.
  EXPECT_EQ(other.scaler->debugCommands(), (Bytes{1, 2, 4, 6}));
  const auto& flash = other.scaler->flash().bytes();
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + image.size()), image);
  EXPECT_EQ(Bytes(flash.begin() + 0x1F0000, flash.begin() + 0x1F0005), kFlag);
  EXPECT_EQ(other.scaler->runningBank(), 0u);
}

TEST_F(ScalerUpdate, APartNumberSectionNamesTheImageAndWhereItAndTheFlagGo) {
  // The monitor answers "ZQM27Q-A00001"; its section names another image than the host's.
  Dock("CheckPartNumber=1\nFwUserCodeAddress=100000\nFwIndicatorAddress=1F0000\n");
  dir_.Write("PartNumber.ini",
             "[ZQM27Q-A00001]\nBinFile=fw\\panel_a.bin\nIspStartAddress=0x200000\n"
             "Flag1=0xF1\nFlag2=0xF2\nFlagAddress=0x3F0000\n");
  const Bytes host = Versioned(0x2000, 20, {9, 9, 9, 9}), named = Versioned(0x2800, 21, {7, 0, 0, 1});
  WriteImage(host);
  WriteImage(named, "fw/panel_a.bin");
  ASSERT_EQ(Update(), 0u) << log_;
  EXPECT_EQ(Flash(kBank1, named.size()), named);
  // Flag1 x 256 + Flag2 in five bytes, most significant first.
  EXPECT_EQ(Flash(kFlag1, 5), (Bytes{0x00, 0x00, 0x00, 0xF1, 0xF2}));
  // Nothing went where the settings alone point.
  EXPECT_EQ(Flash(0x100000, 0x1000), Bytes(0x1000, 0xFF));
  EXPECT_EQ(Flash(0x1F0000, 0x10), Bytes(0x10, 0xFF));
}

TEST_F(ScalerUpdate, AnUnknownPartNumberIsAScalerUpdateFailure) {
  Dock("CheckPartNumber=1\nFwUserCodeAddress=200000\n");
  dir_.Write("PartNumber.ini", "[ZQM27Q-B99999]\nBinFile=fw\\panel_b.bin\nIspStartAddress=0x200000\n");
  WriteImage(Dense(0x1000, 22));
  EXPECT_EQ(Update(), 2u) << log_;
  EXPECT_TRUE(Logged("failed!(0xe00000f6)")) << log_;
  EXPECT_EQ(Flash(kBank1, 0x1000), Bytes(0x1000, 0xFF));
}

TEST_F(ScalerUpdate, OnACodeSignHubTheListedVersionIsTheNewImagesAfterTheUpdate) {
  DockOptions dock;
  dock.codesignHub = true;
  Dock("NewDifferBank=1\nRetryDelay=0\n", {}, dock);
  scaler_->flash().Load(0, Versioned(0x1000, 23, {1, 2, 3, 4}));
  auto scalerVersion = [&]() -> uint32_t {
    uint64_t count = 0;
    EXPECT_EQ(sdk_.QueryUsbHubFwCount(&hubs_[0], &count), 0u);
    std::vector<FwVersionEntry> entries(count);
    EXPECT_EQ(sdk_.GetUsbHubFwVersion(&hubs_[0], entries.data(), count), 0u);
    for (const FwVersionEntry& e : entries)
      if (e.kind == 6) return e.version;
    ADD_FAILURE() << "no scaler item";
    return 0;
  };
  List();
  EXPECT_EQ(scalerVersion(), 0x01020304u);
  const Bytes image = Versioned(0x3000, 24, {2, 0, 1, 7});
  WriteImage(image);
  ASSERT_EQ(Update(), 0u) << log_;
  EXPECT_EQ(scaler_->runningBank(), 1u);
  List();
  EXPECT_EQ(scalerVersion(), 0x02000107u);
}

// What goes wrong ends the update with 2 and the step's code in the log; where a check
// comes before the first erase, the flash is as it was.
struct FaultRow {
  const char* name;
  std::string settings;
  std::function<void(ScalerExports&, sim::RealtekScaler&)> setup;
  std::string code;  // as the failure line prints it
  bool untouched;
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

const Bytes& KeyedDefault() {
  static const Bytes image = KeyedImage(Versioned(0x3000, 11, {1, 1, 1, 1}), Pattern(0x300, 12), Pattern(0x40, 13));
  return image;
}

class Faults : public ScalerExports, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(Faults, EndWithTheCodeAndNeverSucceed) {
  const FaultRow& row = GetParam();
  Dock(row.settings);
  WriteImage(KeyedDefault());
  scaler_->flash().Load(kBank1, Pattern(0x4000, 14));
  row.setup(*this, *scaler_);
  const Bytes before = scaler_->flash().bytes();
  EXPECT_EQ(Update(), 2u) << log_;
  EXPECT_TRUE(Logged("failed!(" + row.code + ")")) << log_;
  if (row.untouched) {
    EXPECT_TRUE(scaler_->flash().bytes() == before) << "the flash was written";
  }
}

auto Nothing = [](ScalerExports&, sim::RealtekScaler&) {};

auto OnePage(uint64_t corrupted) {
  return [=](ScalerExports& t, sim::RealtekScaler& scaler) {
    t.WriteImage(Dense(0x100, 18));
    scaler.CorruptPrograms(corrupted);
  };
}

// A mode-2 dock with the good verifier, the key held and a signature made by `signer` over `signed`.
auto Mode2(std::function<Bytes(const RsaSigner&)> signature, sigvellum::Variant variant = sigvellum::Variant::kGood,
           bool placeLibrary = true) {
  return [=](ScalerExports& t, sim::RealtekScaler& scaler) {
    static const RsaSigner vendor;
    scaler.HoldKey(vendor.PublicDer());
    const Bytes sig = signature(vendor);
    if (!sig.empty()) t.WriteImage(sig, "fw/scaler.bin.sig");
    if (placeLibrary) sigvellum::Place(t.dir_.path(), variant);
  };
}

const std::string kMode2 = "NewDifferBank=1\nCodeSign=2\nRetryDelay=0\n" + std::string(kImageSetting);

const FaultRow kFaultRows[] = {
    // A one-page image: each try of its chunk is one program.
    {"CrcMismatchBeyondTheRetries", "FwUserCodeAddress=200000\n", OnePage(3), "0xe0002105", false},
    {"CrcMismatchWithNoRetries", "FwUserCodeAddress=200000\n[MpOption]\nMaxRetryTimes=0\n", OnePage(1), "0xe0002105",
     false},
    {"NegativeRetriesStillTryOnce", "FwUserCodeAddress=200000\n[MpOption]\nMaxRetryTimes=-1\n", OnePage(1),
     "0xe0002105", false},
    {"FailedBlankCheck", "FwUserCodeAddress=200000\n",
     [](ScalerExports&, sim::RealtekScaler& s) { s.flash().FailErase(kBank1 + 0x1000); }, "0xe0002105", false},
    {"RestartNotAcknowledged", "NewDifferBank=1\nCodeSign=1\nRetryDelay=0\n",
     [](ScalerExports&, sim::RealtekScaler& s) { s.NackRestarts(1); }, "0xe0002004", false},
    {"StartBankNeverReady", "NewDifferBank=1\nRetryDelay=0\n",
     [](ScalerExports&, sim::RealtekScaler& s) { s.NotReady(2); }, "0xe0002104", true},
    {"SigningFailed", "NewDifferBank=1\nRetryDelay=0\n",
     [](ScalerExports&, sim::RealtekScaler& s) { s.SetSignState(0x10); }, "0xe0002007", false},
    {"CodeSignThree", "NewDifferBank=1\nCodeSign=3\nRetryDelay=0\n", Nothing, "0xe0002101", true},
    {"MissingSig", kMode2, Mode2([](const RsaSigner&) { return Bytes{}; }), "0xe0000004", true},
    {"TamperedSig", kMode2, Mode2([](const RsaSigner& v) {
       Bytes sig = v.Sign(KeyedDefault());
       sig[17] ^= 0x01;
       return sig;
     }),
     "0xe000200f", true},
    {"ForeignSig", kMode2, Mode2([](const RsaSigner&) { return RsaSigner().Sign(KeyedDefault()); }), "0xe000200f",
     true},
    {"MissingVerifier", kMode2,
     Mode2([](const RsaSigner& v) { return v.Sign(KeyedDefault()); }, sigvellum::Variant::kGood, false), "0xe0000003",
     true},
    {"VerifierWithoutEntry", kMode2,
     Mode2([](const RsaSigner& v) { return v.Sign(KeyedDefault()); }, sigvellum::Variant::kNoEntry), "0xe000200f",
     true},
    {"VerifierAlwaysFalse", kMode2,
     Mode2([](const RsaSigner& v) { return v.Sign(KeyedDefault()); }, sigvellum::Variant::kAlwaysFalse), "0xe000200f",
     true},
    {"BinFileIsAnotherImage", "NewDifferBank=1\nCodeSign=2\nRetryDelay=0\nBinFile=fw\\other.bin\n",
     [](ScalerExports& t, sim::RealtekScaler& s) {
       static const RsaSigner vendor;
       s.HoldKey(vendor.PublicDer());
       const Bytes other = KeyedImage(Pattern(0x3000, 30), Pattern(0x300, 12), {});
       t.WriteImage(other, "fw/other.bin");
       t.WriteImage(vendor.Sign(other), "fw/other.bin.sig");
       sigvellum::Place(t.dir_.path(), sigvellum::Variant::kGood);
     },
     "0xe000200f", true},
    {"NoBinFile", "NewDifferBank=1\nCodeSign=2\nRetryDelay=0\n", Nothing, "0xe0000001", true},
    {"NoKeyHeld", kMode2,
     [](ScalerExports& t, sim::RealtekScaler&) {
       t.WriteImage(RsaSigner().Sign(KeyedDefault()), "fw/scaler.bin.sig");
       sigvellum::Place(t.dir_.path(), sigvellum::Variant::kGood);
     },
     "0xe000200f", true},
    {"KeyLengthZero", kMode2,
     [](ScalerExports& t, sim::RealtekScaler& s) {
       s.HoldKey({});
       t.WriteImage(RsaSigner().Sign(KeyedDefault()), "fw/scaler.bin.sig");
       sigvellum::Place(t.dir_.path(), sigvellum::Variant::kGood);
     },
     "0xe000200f", true},
    {"KeyLongerThanARead", kMode2,
     [](ScalerExports& t, sim::RealtekScaler& s) {
       s.HoldKey(Bytes(0x10000, 0x30));
       t.WriteImage(RsaSigner().Sign(KeyedDefault()), "fw/scaler.bin.sig");
       sigvellum::Place(t.dir_.path(), sigvellum::Variant::kGood);
     },
     "0xe000200f", true},
    {"PageLengthZero", "I2cWriteLength=0\n", Nothing, "0xe0002300", true},
    {"PageLengthAbove256", "I2cWriteLength=101\n", Nothing, "0xe0002300", true},
    {"FlagLongerThanEightBytes", "FwIndicatorLength=9\n", Nothing, "0xe0002300", true},
    {"FlagValueNotHex", "FwIndicatorValue=AAFFXX\n", Nothing, "0xe0002300", true},
    {"FlagValueOver64Bits", "FwIndicatorValue=1AAFFAAFFAAFFAAFF\n", Nothing, "0xe0002300", true},
    {"StartOffASector", "FwUserCodeAddress=201800\n", Nothing, "0xe0002102", true},
    {"ImagePastTheFlash", "FwUserCodeAddress=FFE000\n", Nothing, "0xe0002010", true},
    {"KeyAreaMissing", "NewDifferBank=1\nCodeSign=1\nRetryDelay=0\n",
     [](ScalerExports& t, sim::RealtekScaler&) { t.WriteImage(Pattern(0x8000, 15)); }, "0xe0000205", true},
    {"KeyBlocksPastTheArea", "NewDifferBank=1\nCodeSign=1\nRetryDelay=0\n",
     [](ScalerExports& t, sim::RealtekScaler&) {
       Bytes image = KeyedImage(Pattern(0x1000, 16), Bytes(0x8000, 1), {});
       image[0x1000 + 17] = 0x90;  // L2 = 0x9000: 20 + L1 + L2 is past the 64 KiB area
       t.WriteImage(image);
     },
     "0xe0000205", true},
};

INSTANTIATE_TEST_SUITE_P(Scaler, Faults, ::testing::ValuesIn(kFaultRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

// Retries up to the setting mend a chunk; each is reported.
TEST_F(ScalerUpdate, CrcMismatchesWithinTheRetriesAreMended) {
  Dock("FwUserCodeAddress=200000\n");
  const Bytes image = Dense(0x100, 17);
  WriteImage(image);
  scaler_->CorruptPrograms(2);
  ASSERT_EQ(Update(), 0u) << log_;
  EXPECT_EQ(Flash(kBank1, image.size()), image);
  EXPECT_TRUE(Logged("Compare CRC fail")) << log_;
  EXPECT_TRUE(Logged("Isp retry count = 2 ")) << log_;
  EXPECT_FALSE(Logged("Isp retry count = 3 ")) << log_;
}

}  // namespace
}  // namespace rtktest

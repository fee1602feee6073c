// The verifier loader over the stand-in's run-time loading, against the test verifiers built
// as real libraries: what loads, what is logged, what stays loaded, and the verdicts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/cp_sign_verify.h"
#include "foundation/text.h"
#include "log_fixture.h"
#include "sigvellum.h"
#include "sim/hub_sign.h"

namespace {

using sigvellum::Variant;
using Bytes = std::vector<uint8_t>;

zqi::WideString Wide(const std::filesystem::path& path) { return zqi::PathToWide(path); }

// Whether the process holds the library file at `path` (without loading it).
bool IsLoaded(const std::filesystem::path& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

void WriteFile(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

class LoaderTest : public foundationtest::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    Setup("[Log]\nEnableLog=1\nDebugLevel=80000000\nRecycleOption=0\n");
  }
};

struct LoadCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;  // puts (or not) the file at the path
  bool loads;
  const char* line;  // the log line, "%s" standing for the path; empty: none
  DWORD error = 0;   // the last error a failed load leaves
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadTable : public LoaderTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTable, LoadsOrLogsAndHoldsNothing) {
  const LoadCase& c = GetParam();
  testsupport::TempDir lib;
  const std::filesystem::path path = lib / sigvellum::kFileName;
  c.make(path);
  {
    zqi::CCpSignVerify verify;
    EXPECT_EQ(verify.Load(Wide(path)), c.loads);
    EXPECT_EQ(GetLastError(), c.loads ? 0u : c.error);
    EXPECT_EQ(verify.VerifyEntry() != nullptr, c.loads);
    EXPECT_EQ(IsLoaded(path), c.loads);
    EXPECT_EQ(verify.Verify(path, path, nullptr).has_value(), c.loads);
  }
  EXPECT_FALSE(IsLoaded(path)) << "the destructor frees the library";
  const std::string log = LogFileText();
  if (*c.line) {
    char expected[1024];
    snprintf(expected, sizeof expected, c.line, path.c_str());
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  } else {
    EXPECT_EQ(log.find("failed("), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verifier, LoadTable,
    ::testing::Values(LoadCase{"good", [](const auto& p) { sigvellum::Place(p.parent_path(), Variant::kGood); }, true,
                               ""},
                      LoadCase{"missing", [](const auto&) {}, false, "LoadLibrary failed(0x7e), path: %s\n", 126},
                      LoadCase{"not_a_library", [](const auto& p) { std::ofstream(p) << "MZ but no library at all\n"; },
                               false, "LoadLibrary failed(0xc1), path: %s\n", 193},
                      LoadCase{"empty_file", [](const auto& p) { std::ofstream{p}; }, false,
                               "LoadLibrary failed(0xc1), path: %s\n", 193},
                      LoadCase{"no_entry", [](const auto& p) { sigvellum::Place(p.parent_path(), Variant::kNoEntry); },
                               false, "GetProcAddress failed(0x7f), path: %s\n", 127}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, SecondLoadFreesTheFirst) {
  testsupport::TempDir a, b;
  const auto first = sigvellum::Place(a.path(), Variant::kGood);
  const auto second = sigvellum::Place(b.path(), Variant::kAlwaysFalse);
  zqi::CCpSignVerify verify;
  ASSERT_TRUE(verify.Load(Wide(first)));
  const auto firstEntry = verify.VerifyEntry();
  ASSERT_TRUE(verify.Load(Wide(second)));
  EXPECT_FALSE(IsLoaded(first));
  EXPECT_TRUE(IsLoaded(second));
  EXPECT_NE(verify.VerifyEntry(), firstEntry);
  // A failed load after a good one holds nothing either.
  EXPECT_FALSE(verify.Load(Wide(a / "absent.dll")));
  EXPECT_FALSE(IsLoaded(second));
  EXPECT_EQ(verify.VerifyEntry(), nullptr);
}

TEST_F(LoaderTest, SameLibraryTwiceOnTwoObjectsStaysUntilBothGo) {
  testsupport::TempDir a;
  const auto path = sigvellum::Place(a.path(), Variant::kGood);
  auto one = std::make_unique<zqi::CCpSignVerify>();
  zqi::CCpSignVerify two;
  ASSERT_TRUE(one->Load(Wide(path)));
  ASSERT_TRUE(two.Load(Wide(path)));
  one.reset();
  EXPECT_TRUE(IsLoaded(path));
  EXPECT_NE(two.VerifyEntry(), nullptr);
}

// The stand-in's answers beyond what the loader meets on its way.
TEST(LibraryLoader, HandlesAndNames) {
  testsupport::TempDir a;
  const auto path = sigvellum::Place(a.path(), Variant::kGood);
  const zqi::WideString wide = Wide(path);
  HMODULE module = LoadLibraryW(wide.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LoadLibraryW(wide.c_str()), module) << "one module, counted twice";
  WCHAR name[1024] = {};
  ASSERT_GT(GetModuleFileNameW(module, name, 1024), 0u);
  EXPECT_EQ(zqi::PathFromWide(name), path);
  EXPECT_NE(GetProcAddress(module, "VerifySignatureExport"), nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "Verify"), nullptr);
  EXPECT_EQ(GetLastError(), 127u);
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr);
  EXPECT_EQ(GetLastError(), 127u);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(IsLoaded(path));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(IsLoaded(path));
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), 6u);
  EXPECT_EQ(GetProcAddress(module, "VerifySignatureExport"), nullptr);
  EXPECT_EQ(GetLastError(), 126u);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(LoadLibraryW(Wide(a.path()).c_str()), nullptr) << "a folder";
  EXPECT_NE(GetLastError(), 0u);
}

// The verdicts of the built verifier through the loader, over files and keys made here.
struct Material {
  sim::hub::RsaSigner key;
  sim::hub::RsaSigner other;
  Bytes firmware;
};

Material& Keys() {
  static Material m{sim::hub::RsaSigner(), sim::hub::RsaSigner(), [] {
                      Bytes data(70000);
                      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
                      return data;
                    }()};
  return m;
}

// The bare RSAPublicKey form of a SubjectPublicKeyInfo key.
Bytes Pkcs1(const Bytes& spki) {
  const unsigned char* p = spki.data();
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  unsigned char* der = nullptr;
  const int size = pkey ? i2d_PublicKey(pkey, &der) : 0;
  Bytes out(der, der + (size > 0 ? size : 0));
  OPENSSL_free(der);
  EVP_PKEY_free(pkey);
  return out;
}

struct VerdictCase {
  const char* name;
  Variant variant;
  bool valid;
  // Changes the files or the key before the check.
  std::function<void(Bytes& firmware, Bytes& signature, Bytes& key)> change;
  const char* firmwareName = "image.bin";
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class VerdictTable : public LoaderTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTable, VerifierAnswers) {
  const VerdictCase& c = GetParam();
  Material& m = Keys();
  Bytes firmware = m.firmware, signature = m.key.Sign(m.firmware), key = m.key.PublicDer();
  c.change(firmware, signature, key);
  testsupport::TempDir files;
  const std::filesystem::path image = files / c.firmwareName;
  std::filesystem::path sig = image;
  sig += ".sig";
  WriteFile(image, firmware);
  if (!signature.empty()) WriteFile(sig, signature);
  zqi::CCpSignVerify verify;
  ASSERT_TRUE(verify.Load(Wide(sigvellum::Place(files.path(), c.variant))));
  EXPECT_EQ(verify.Verify(image, sig, key.data()), std::optional<bool>(c.valid));
}

const auto kNoChange = [](Bytes&, Bytes&, Bytes&) {};

INSTANTIATE_TEST_SUITE_P(
    Verifier, VerdictTable,
    ::testing::Values(
        VerdictCase{"signed", Variant::kGood, true, kNoChange},
        VerdictCase{"signed_utf8_path", Variant::kGood, true, kNoChange, "bild-\xC3\xBC\xE2\x82\xAC.bin"},
        VerdictCase{"bare_rsa_key", Variant::kGood, true, [](Bytes&, Bytes&, Bytes& k) { k = Pkcs1(k); }},
        VerdictCase{"key_followed_by_more_bytes", Variant::kGood, true,
                    [](Bytes&, Bytes&, Bytes& k) {
                      k.insert(k.end(), {0x30, 0x82, 0xFF, 0xFF, 0});
                    }},
        VerdictCase{"firmware_byte_changed", Variant::kGood, false, [](Bytes& f, Bytes&, Bytes&) { f[40000] ^= 1; }},
        VerdictCase{"firmware_longer", Variant::kGood, false, [](Bytes& f, Bytes&, Bytes&) { f.push_back(0xFF); }},
        VerdictCase{"signature_bit_changed", Variant::kGood, false, [](Bytes&, Bytes& s, Bytes&) { s[100] ^= 0x10; }},
        VerdictCase{"signature_cut", Variant::kGood, false, [](Bytes&, Bytes& s, Bytes&) { s.pop_back(); }},
        VerdictCase{"no_signature_file", Variant::kGood, false, [](Bytes&, Bytes& s, Bytes&) { s.clear(); }},
        VerdictCase{"foreign_key", Variant::kGood, false,
                    [](Bytes&, Bytes&, Bytes& k) { k = Keys().other.PublicDer(); }},
        VerdictCase{"signed_by_foreign_key", Variant::kGood, false,
                    [](Bytes& f, Bytes& s, Bytes&) { s = Keys().other.Sign(f); }},
        VerdictCase{"short_key", Variant::kGood, false,
                    [](Bytes& f, Bytes& s, Bytes& k) {
                      sim::hub::RsaSigner small(65537, 1024);
                      k = small.PublicDer();
                      s = small.Sign(f);
                      s.resize(256);
                    }},
        VerdictCase{"not_der", Variant::kGood, false, [](Bytes&, Bytes&, Bytes& k) { k.assign(k.size(), 0x41); }},
        VerdictCase{"always_false", Variant::kAlwaysFalse, false, kNoChange}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

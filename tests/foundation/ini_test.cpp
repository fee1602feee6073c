// The INI adapter's structure: what the readers above it rely on.
#include <gtest/gtest.h>

#include "foundation/ini.h"
#include "test_support.h"

namespace {

using zqi::IniStructure;

std::unique_ptr<IniStructure> Parse(const testsupport::TempDir& dir, const std::string& text) {
  dir.Write("t.ini", text);
  return zqi::ReadIniFile(dir / "t.ini");
}

std::vector<std::string> SectionNames(const IniStructure& ini) {
  std::vector<std::string> names;
  for (const auto& [name, section] : ini.sections()) names.push_back(name);
  return names;
}

TEST(IniFile, KeepsFileOrderAndLowerCasesTrimmedNames) {
  testsupport::TempDir dir;
  auto ini = Parse(dir,
                   "[Zeta]\n  Second Key  =  two words  \nFirst=1\n"
                   "[ Alpha ]\nK=v\n");
  EXPECT_EQ(SectionNames(*ini), (std::vector<std::string>{"zeta", "alpha"}));
  const auto* zeta = ini->Find("ZETA");
  ASSERT_NE(zeta, nullptr);
  ASSERT_EQ(zeta->entries().size(), 2u);
  EXPECT_EQ(zeta->entries()[0], (std::pair<std::string, std::string>{"second key", "two words"}));
  EXPECT_EQ(zeta->entries()[1].first, "first");
  EXPECT_EQ(*zeta->Find("SECOND KEY"), "two words");
  EXPECT_NE(ini->Find("alpha"), nullptr);
}

TEST(IniFile, CommentsDuplicatesAndKeysAboveTheFirstSection) {
  testsupport::TempDir dir;
  auto ini = Parse(dir,
                   "orphan=1\n"
                   "; a comment\n# another\n"
                   "[S]\nkey=first\nKEY=second\nno equals sign here\n"
                   "[s]\nmore=yes\n");
  // The key above every header belongs to no section.
  EXPECT_EQ(SectionNames(*ini), (std::vector<std::string>{"s"}));
  const auto* s = ini->Find("s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(*s->Find("key"), "second");  // the later duplicate wins
  EXPECT_EQ(*s->Find("more"), "yes");    // a repeated header continues its section
  EXPECT_FALSE(s->Has("; a comment"));
  EXPECT_FALSE(s->Has("no equals sign here"));
}

TEST(IniFile, MissingOrEmptyPathGivesAnEmptyStructure) {
  testsupport::TempDir dir;
  EXPECT_TRUE(zqi::ReadIniFile({})->sections().empty());
  EXPECT_TRUE(zqi::ReadIniFile(dir / "absent.ini")->sections().empty());
}

TEST(IniFile, WriterRoundTrips) {
  testsupport::TempDir dir;
  auto ini = Parse(dir, "[One]\nA = 1\nB=two\n[Two]\nC=\n");
  ASSERT_TRUE(zqi::WriteIniFile(*ini, dir / "out.ini"));
  EXPECT_EQ(dir.Read("out.ini"), "[one]\na=1\nb=two\n\n[two]\nc=\n");
  EXPECT_FALSE(zqi::WriteIniFile(*ini, dir / "missing-folder" / "out.ini"));
}

}  // namespace

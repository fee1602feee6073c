// The rotating file sink and the clean-up of old logs.
#include <spdlog/pattern_formatter.h>
#include <windows.h>

#include <map>

#include "log_fixture.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Runs the rotating sink against a private folder and compares the complete folder content
// afterwards, then tests the helpers that build, recognise and delete log file names. A test opens
// a sink, writes records of 600 equal letters and reads the files back, so the letters in a file
// tell which records it received. The clock is set before each test, which makes the date and time
// in the names, 1218_010203, predictable. The clock is virtual: waits move it forward.
class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override { foundationtest::SetClock(); }

  // maxSize is the limit in bytes and mode the number of numbered files to keep, where -1 keeps
  // all of them and 0 none. The formatter writes the bare message with an empty line end, so a
  // record takes exactly 600 bytes and the size sums in the tests work out.
  void Open(int32_t maxSize, int32_t mode) {
    sink = std::make_shared<spdlog::sinks::Zq_sink_mt>(dir / "run.txt", maxSize, mode);
    sink->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, std::string()));
    logger = std::make_shared<spdlog::logger>("sink", sink);
  }

  // Record i is 600 copies of the letter 'a' + i.
  void Write(int count) {
    // written runs on across calls, so a second Write continues with the next letter instead of
    // starting again at a.
    for (int i = 0; i < count; ++i, ++written) logger->info(std::string(600, static_cast<char>('a' + written)));
    // Listing opens the files separately, so buffered records have to reach the disk first.
    logger->flush();
  }

  static std::string Records(const std::string& letters) {
    std::string text;
    for (char c : letters) text += std::string(600, c);
    return text;
  }

  // Takes in every file of the folder, so a leftover or unexpected file fails a comparison as
  // surely as a missing one.
  Files Listing() {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

  // Declared first and so destroyed last: logger and sink let go of the log file before the folder
  // goes.
  testsupport::TempDir dir;
  std::shared_ptr<spdlog::sinks::Zq_sink_mt> sink;
  std::shared_ptr<spdlog::logger> logger;
  int written = 0;
};

// A record that would bring the counted size to the limit moves the file aside first. With 1024, a
// is 600 bytes and b would make 1200, so a goes to _00. The record that causes the move is not
// counted in the new file, so c still fits beside b, and d moves bc to _01. With 2000, three
// records make 1800 and the fourth rotates. Numbers keep rising when old files are dropped: mode 1
// ends with _01, not _00.
TEST_F(SinkTest, RotationByModeAndLimit) {
  struct Case {
    int32_t maxSize, mode;
    int records;
    Files files;
  } cases[] = {
      // The limit is raised to 1024: the second 600-byte record rotates.
      {100,
       -1,
       4,
       {{"run_1218_010203_00.txt", Records("a")},
        {"run_1218_010203_01.txt", Records("bc")},
        {"run_1218_010203.txt", Records("d")}}},
      {0, -1, 1, {{"run_1218_010203.txt", Records("a")}}},
      {-1, -1, 6, {{"run_1218_010203.txt", Records("abcdef")}}},
      {1024, 1, 4, {{"run_1218_010203_01.txt", Records("bc")}, {"run_1218_010203.txt", Records("d")}}},
      {1024,
       2,
       6,
       {{"run_1218_010203_01.txt", Records("bc")},
        {"run_1218_010203_02.txt", Records("de")},
        {"run_1218_010203.txt", Records("f")}}},
      {1024, 0, 6, {{"run_1218_010203.txt", Records("f")}}},
      {2000, -1, 4, {{"run_1218_010203_00.txt", Records("abc")}, {"run_1218_010203.txt", Records("d")}}},
  };
  for (const auto& c : cases) {
    // The clock stands still between cases, so the next sink gets the same file name and would
    // append to what is left here.
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
    written = 0;
    Open(c.maxSize, c.mode);
    Write(c.records);
    EXPECT_EQ(Listing(), c.files) << "maxSize " << c.maxSize << " mode " << c.mode;
    // The logger shares ownership of the sink, so both must be released before the file is closed
    // and can be removed for the next case.
    logger.reset();
    sink.reset();
  }
}

TEST_F(SinkTest, AppendsToAnExistingFileAndCountsIt) {
  // This is the very name the sink will derive from run.txt at the fixed time, so it opens this
  // file instead of creating one.
  dir.Write("run_1218_010203.txt", std::string(900, 'x'));
  Open(1024, -1);
  Write(1);  // 900 + 600 reaches the limit: the old content moves aside first
  EXPECT_EQ(Listing(),
            (Files{{"run_1218_010203_00.txt", std::string(900, 'x')}, {"run_1218_010203.txt", Records("a")}}));
}

TEST_F(SinkTest, AFailedRenameGoesOnInTheNumberedFileAndNeverDeletesTheOpenFile) {
  Open(1024, 1);
  Write(1);
  fs::remove(dir / "run_1218_010203.txt");  // the move aside will fail: the file is gone
  // Sleeping moves the virtual clock, so the difference shows the exact wait without the test
  // taking that long.
  const ULONGLONG before = GetTickCount64();
  Write(2);  // rotates: the sink now writes into _00
  EXPECT_EQ(GetTickCount64() - before, 200u) << "one wait between the two attempts, on the virtual clock";
  EXPECT_EQ(sink->current_file(), dir / "run_1218_010203_00.txt");
  EXPECT_EQ(Listing(), (Files{{"run_1218_010203_00.txt", Records("bc")}}));
  // d moves bc from _00 to _01 and starts _00 again, e joins it, and f moves de to _02, after
  // which _01 is dropped to keep one numbered file.
  Write(3);
  // Each rotation moves the open file aside and keeps one numbered file; the open file stays.
  EXPECT_EQ(Listing(), (Files{{"run_1218_010203_00.txt", Records("f")}, {"run_1218_010203_02.txt", Records("de")}}));
  // g joins f, then h moves fg to _03 and _02 is dropped.
  Write(2);
  EXPECT_EQ(Listing(), (Files{{"run_1218_010203_00.txt", Records("h")}, {"run_1218_010203_03.txt", Records("fg")}}));
}

TEST_F(SinkTest, AnOldestFileThatCannotBeRemovedKeepsTheRecordAndReportsItsOwnError) {
  Open(1024, 1);
  Write(2);  // the second record rotates: _00 is kept
  // Without the write permission the file counts as read-only, and its removal is refused with
  // error 5.
  fs::permissions(dir / "run_1218_010203_00.txt", fs::perms::owner_write, fs::perm_options::remove);
  errno = ENOENT;  // whatever the C library last said has nothing to do with the removal
  testing::internal::CaptureStderr();
  Write(2);  // rotates into _01, then the read-only _00 cannot go
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Failed removing daily file " + (dir / "run_1218_010203_00.txt").string() + ": error 5"),
            std::string::npos)
      << errors;
  // This is the text for the ENOENT planted above; finding it would mean the message was built
  // from errno.
  EXPECT_EQ(errors.find("No such file"), std::string::npos) << errors;
  EXPECT_EQ(Listing(), (Files{{"run_1218_010203_00.txt", Records("a")},
                              {"run_1218_010203_01.txt", Records("bc")},
                              {"run_1218_010203.txt", Records("d")}}));
}

// Accepted are the bare name, the name with four and six digits, and that form with a further
// number of two or more digits, all ending in .txt and with matching case. Three digits must pass
// because numbering goes on past 99.
TEST(OldLogNames, OnlyTheNameAndTheSuffixesThisLibraryWrites) {
  struct Case {
    const char* entry;
    bool ours;
  } cases[] = {
      {"base.txt", true},
      {"base_1218_010203.txt", true},
      {"base_1218_010203_05.txt", true},
      {"base_1218_010203_123.txt", true},
      {"base_1218_010203_5.txt", false},
      {"base_121_010203.txt", false},
      {"base_1218_01020.txt", false},
      {"base_12180_010203.txt", false},
      {"base_1218_010203_.txt", false},
      {"base_1218_010203_05_06.txt", false},
      {"base_notes.txt", false},
      {"baseX.txt", false},
      {"base.log", false},
      {"Base.txt", false},
      {"bas.txt", false},
      {"base_1218_01a203.txt", false},
      {".txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zqi::IsOldLogOf(c.entry, "base"), c.ours) << c.entry;
  // Every character that means something to an expression is only itself.
  const std::string meta = "\\^$.|?*+()[]{}-,=!<>:";
  EXPECT_TRUE(zqi::IsOldLogOf(meta + "_1218_010203.txt", meta));
  // Same length and same ending, but another first character.
  EXPECT_FALSE(zqi::IsOldLogOf("x" + meta.substr(1) + ".txt", meta));
  // Read as an expression, .* would match any name, and a+ below would match aaaa.
  EXPECT_FALSE(zqi::IsOldLogOf("base.txt", ".*"));
  EXPECT_FALSE(zqi::IsOldLogOf("aaaa.txt", "a+"));
  // A million open parentheses are no valid expression and would be a heavy one; compared as text
  // they are an ordinary name.
  const std::string huge(1 << 20, '(');
  EXPECT_TRUE(zqi::IsOldLogOf(huge + ".txt", huge));
  EXPECT_FALSE(zqi::IsOldLogOf(huge + ".txt", huge + "("));
}

TEST_F(SinkTest, DatedAndNumberedNames) {
  EXPECT_EQ(zqi::DatedLogName("/x/Test_Log_zqfwkit.txt"), fs::path("/x/Test_Log_zqfwkit_1218_010203.txt"));
  // The dot belongs to the folder, so the name has no extension and the date goes to its end.
  EXPECT_EQ(zqi::DatedLogName("/x.y/name"), fs::path("/x.y/name_1218_010203"));
  // A name that starts with its only dot has no extension by the rules of std::filesystem.
  EXPECT_EQ(zqi::DatedLogName("/x/.hidden"), fs::path("/x/.hidden_1218_010203"));
  EXPECT_EQ(zqi::NumberedLogName("/x/a_1218_010203.txt", 0), fs::path("/x/a_1218_010203_00.txt"));
  EXPECT_EQ(zqi::NumberedLogName("/x/a_1218_010203.txt", 100), fs::path("/x/a_1218_010203_100.txt"));
  // Moves the virtual clock by one hour, and the next name shows 020203.
  Sleep(3600 * 1000);
  EXPECT_EQ(zqi::DatedLogName("/x/a.txt"), fs::path("/x/a_1218_020203.txt"));
}

TEST_F(SinkTest, DeleteOldLogFilesRemovesOnlyThisLibrarysLogs) {
  const std::vector<std::string> removed = {"Test_Log_zqfwkit.txt", "Test_Log_zqfwkit_1218_010203.txt",
                                            "Test_Log_zqfwkit_1218_010203_05.txt"};
  // Each name misses in one point: case, extension, a suffix that is no date, another base name,
  // an extra letter, a one-digit number. The first differs from a removed name by case alone, so
  // the two need a case-sensitive file system to exist side by side.
  const std::vector<std::string> kept = {"test_log_zqfwkit.txt",       "Test_Log_zqfwkit.log",
                                         "Test_Log_zqfwkit_notes.txt", "Test_Log_brelcam64_1218_010203.txt",
                                         "Test_Log_zqfwkitX.txt",      "Test_Log_zqfwkit_1218_010203_5.txt"};
  for (const auto& name : removed) dir.Write(name, "x");
  for (const auto& name : kept) dir.Write(name, "x");
  fs::create_directory(dir / "Test_Log_zqfwkit_1218_000000.txt");  // an empty folder of a matching name
  // A matching folder with something in it has to stay, together with its content.
  fs::create_directories(dir / "Test_Log_zqfwkit_1218_000001.txt" / "inside");
  // Unlike the clean-up during rotation, this one must also remove a read-only log.
  fs::permissions(dir / removed[1], fs::perms::owner_write, fs::perm_options::remove);
  zqi::DeleteOldLogFiles(dir.path(), "Test_Log_zqfwkit");
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_FALSE(fs::exists(dir / "Test_Log_zqfwkit_1218_000000.txt"));
  EXPECT_TRUE(fs::exists(dir / "Test_Log_zqfwkit_1218_000001.txt" / "inside"));
  // A name made of pattern characters matches only itself.
  dir.Write(".*|.txt", "x");
  // Taken as a pattern, this name would match everything and delete the kept files too.
  zqi::DeleteOldLogFiles(dir.path(), ".*|");
  EXPECT_FALSE(fs::exists(dir / ".*|.txt"));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  // A folder that doesn't exist must pass without an exception.
  zqi::DeleteOldLogFiles(dir / "missing", "Test_Log_zqfwkit");
}

}  // namespace

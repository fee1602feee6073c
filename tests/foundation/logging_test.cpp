// DebugPrint's filter and routing, the records' levels and patterns, DebugDump, the wrapper's
// failures and the one-time set-up from [Log].
#include <fstream>
#include <regex>

#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "log_fixture.h"

namespace {

using foundationtest::FlushAll;
using foundationtest::LogTest;
using foundationtest::ModuleStem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string Capture(const std::function<void()>& body) {
  CaptureStdout();
  body();
  FlushAll();
  return GetCapturedStdout();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(LogTest, FilterAndRoutingByFlagsAndMask) {
  Setup("[Log]\nEnableLog=1\nDebugLevel=FFFFFFFF\nRecycleOption=0\n");
  struct Row {
    uint32_t flags, mask;
    bool file, console;
  } rows[] = {
      {0x00020000, 0x80010001, false, false},  // trace is off by default
      {0x00000001, 0x80010001, false, true},   // the console bit alone never reaches the file
      {0x80000000, 0x80010001, true, false},
      {0x80000000, 0x80010005, true, true},    // mask bit 2: every fully enabled message
      {0x00010001, 0x80000001, false, false},  // only bit 0 enabled: no file, and not fully enabled
      {0x00010001, 0x80010001, true, true},
      {0x80000001, 0x80010001, true, true},
      {0x00040000, 0x80010001, false, false},
      {0x00040000, 0x00040000, true, false},
      {0x00040000, 0x00040004, true, true},
      {0x80010000, 0x80000004, true, false},  // partly enabled: file only
      {0x00000002, 0x00000002, true, false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    zqi::SetDebugLevel(rows[i].mask);
    std::string text = "row " + std::to_string(i) + "\n";
    std::string console = Capture([&] { zqi::DebugPrint(rows[i].flags, "row %zu\n", i); });
    EXPECT_EQ(console == text, rows[i].console) << i << ": " << console;
    EXPECT_EQ(Contains(LogFileText(), "] " + text), rows[i].file) << i;
  }
}

// A line that no logger takes is dropped before it is formatted: %n shows whether it was.
TEST_F(LogTest, LinesNoLoggerTakesAreNotFormatted) {
  Setup("");  // defaults: no log file, the console logger kept
  struct Row {
    uint32_t flags, mask;
    bool formatted;
  } rows[] = {
      {0x00010000, 0x80010001, false},                                   // passes the mask, but there is no file logger
      {0x80000000, 0x80010001, false}, {0x00020000, 0x80010001, false},  // masked
      {0x00010001, 0x80010001, true},                                    // the console takes it
      {0x80000000, 0x80010005, true},                                    // mask bit 2 sends it to the console
      {0x00010001, 0x80000001, false},  // only the console bit passed: neither takes it
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    zqi::SetDebugLevel(rows[i].mask);
    int written = -1;
    Capture([&] { zqi::DebugPrint(rows[i].flags, "row%n\n", &written); });
    EXPECT_EQ(written == 3, rows[i].formatted) << i;
  }
}

TEST_F(LogTest, LevelComesFromTheMessageFlags) {
  Setup("[Log]\nEnableLog=1\nDebugLevel=FFFFFFF2\nRecycleOption=0\n");
  struct Row {
    uint32_t flags;
    const char* level;
  } rows[] = {
      {0x00020000, "trace"}, {0x00030000, "trace"}, {0x00040000, "debug"}, {0x00080000, "debug"}, {0x00010000, "info "},
      {0x80010000, "info "}, {0x40000000, "warni"}, {0xC0000000, "warni"}, {0x80000000, "error"}, {0x00000002, "off  "},
  };
  for (size_t i = 0; i < std::size(rows); ++i) zqi::DebugPrint(rows[i].flags, "level row %zu\n", i);
  std::string file = LogFileText();
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_TRUE(Contains(file, std::string("[") + rows[i].level + "] level row " + std::to_string(i) + "\n"))
        << rows[i].level;
}

TEST_F(LogTest, ErrorsAreFlushedAtOnceOtherLevelsWait) {
  Setup("[Log]\nEnableLog=1\nRecycleOption=0\n");
  auto sink = std::dynamic_pointer_cast<spdlog::sinks::Zq_sink_mt>(zqi::FileLogger()->FileSink());
  ASSERT_TRUE(sink);
  auto onDisk = [&] {
    std::ifstream in(sink->current_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  zqi::DebugPrint(0x10000, "buffered\n");
  EXPECT_FALSE(Contains(onDisk(), "buffered"));
  zqi::DebugPrint(0x80000000, "failed\n");
  EXPECT_TRUE(Contains(onDisk(), "buffered\n"));
  EXPECT_TRUE(Contains(onDisk(), "[error] failed\n"));
}

TEST_F(LogTest, FilePatternWithoutThreadId) {
  Setup("[Log]\nEnableLog=1\nDebugLevel=80010005\nRecycleOption=0\n");
  std::string console = Capture([] { zqi::DebugPrint(0x10000, "plain %d\n", 1); });
  EXPECT_EQ(console, "plain 1\n");
  EXPECT_TRUE(std::regex_search(LogFileText(),
                                std::regex(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[info \] plain 1\n)")));
}

TEST_F(LogTest, FilePatternWithThreadIdWhenBit3IsSet) {
  Setup("[Log]\nEnableLog=1\nDebugLevel=8001000D\nRecycleOption=0\n");
  std::string console = Capture([] { zqi::DebugPrint(0x80000000, "threaded\n"); });
  EXPECT_EQ(console, "threaded\n");  // the console shows the bare message
  EXPECT_TRUE(std::regex_search(
      LogFileText(),
      std::regex(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[error\] \[T:[ \d]{1}\d+\] threaded\n)")));
}

TEST_F(LogTest, TextIsCutAt1022Characters) {
  Setup("");
  std::string long_text(2000, 'x');
  std::string console = Capture([&] { zqi::DebugPrint(0x10001, "%s\n", long_text.c_str()); });
  EXPECT_EQ(console, std::string(1022, 'x'));
}

TEST_F(LogTest, DebugDumpRows) {
  Setup("");
  zqi::SetDebugLevel(0x80001);
  uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Capture([&] { zqi::DebugDump(0x80001, bytes, 20); }),
            "000: 00010203 04050607 08090A0B 0C0D0E0F\n010: 10111213 \n");
  EXPECT_EQ(Capture([&] { zqi::DebugDump(0x80001, bytes, 16); }), "000: 00010203 04050607 08090A0B 0C0D0E0F\n");
  EXPECT_EQ(Capture([&] { zqi::DebugDump(0x80001, bytes, 4); }), "000: 00010203 \n");
  EXPECT_EQ(Capture([&] { zqi::DebugDump(0x80001, bytes, 13); }), "000: 00010203 04050607 08090A0B 0C\n");
  EXPECT_EQ(Capture([&] { zqi::DebugDump(0x80001, bytes, 0); }), "");
  EXPECT_EQ(Capture([&] { zqi::DebugDump(0x80001, nullptr, 20); }), "");
  EXPECT_EQ(Capture([&] { zqi::DebugDump(0x20001, bytes, 20); }), "");  // filtered out
  std::vector<uint8_t> big(0x1010, 0xAB);
  std::string rows = Capture([&] { zqi::DebugDump(0x80001, big.data(), big.size()); });
  EXPECT_TRUE(Contains(rows, "\nff0: ABABABAB")) << "offsets in lower case, at least three digits";
  EXPECT_TRUE(Contains(rows, "\n1000: ABABABAB"));
}

TEST_F(LogTest, WithoutASettingsFileOnlyTheConsoleLogs) {
  std::string console = Capture([] { zqi::SetupLoggers(); });
  EXPECT_EQ(console, "") << "information and traces are not console messages";
  EXPECT_EQ(zqi::GetDebugLevel(), 0x80010001u);
  EXPECT_EQ(zqi::FileLogger()->Name(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "Log"));
  EXPECT_EQ(Capture([] { zqi::DebugPrint(0x10001, "{LIB} hello\n"); }), "{LIB} hello\n");
  EXPECT_EQ(Capture([] { zqi::DebugPrint(0x80000000, "not on the console\n"); }), "");
}

TEST_F(LogTest, SetupSummaryAndAnEmptyConsoleNameWhenTheConsoleIsDropped) {
  std::string console =
      Capture([&] { Setup("[Log]\nEnableLog=1\nDebugLevel=80030000\n[ZQHub]\nExperimentalISP=1\n"); });
  EXPECT_EQ(console, "");
  EXPECT_EQ(zqi::ConsoleLogger()->Name(), "");
  const std::string fileName = zqi::FileLogger()->Name();
  EXPECT_TRUE(std::regex_match(fileName, std::regex("file_logger[0-9]+")));
  std::string file = LogFileText();
  EXPECT_TRUE(Contains(file, "[info ] Debug settings:\n\tModule:\t\t" + ModuleStem() + "\n\tLog folder:\t" +
                                 (dir / "Log").string() + "\n\tLog level:\t0x80030000\n\tHub ini:\t" +
                                 (dir / "ZQHub.ini").string() + "\n\tFlash table:\t\n"))
      << file;
  EXPECT_TRUE(Contains(file, "[trace] Loggers:\n\tFile:\t\t" + fileName + "\n\tConsole:\t\n")) << file;
  EXPECT_TRUE(Contains(file, "[info ] \n\n\t!!!This is a experimental ISP tool!!!\n\n"));
  EXPECT_TRUE(Contains(file, ":zqi::FlashTable::FlashTable\n"));
}

TEST_F(LogTest, LoggerNamesShareOneNumberPerProcessAndAreRegistered) {
  Setup("[Log]\nEnableLog=1\nDebugLevel=80010001\n");
  std::smatch file, console;
  std::string fileName = zqi::FileLogger()->Name(), consoleName = zqi::ConsoleLogger()->Name();
  ASSERT_TRUE(std::regex_match(fileName, file, std::regex("file_logger([0-9]+)")));
  ASSERT_TRUE(std::regex_match(consoleName, console, std::regex("console_Logger([0-9]+)")));
  EXPECT_EQ(file[1].str(), console[1].str());
  EXPECT_NE(spdlog::get(fileName), nullptr);
  EXPECT_NE(spdlog::get(consoleName), nullptr);
  zqi::SetupLoggers();  // once per process
  EXPECT_EQ(zqi::FileLogger()->Name(), fileName);
}

TEST_F(LogTest, DatedFileNameAndOldLogCleanUpAtSetup) {
  const std::string base = "Test_Log_" + ModuleStem();
  const char* removed[] = {".txt", "_1218_000000.txt", "_0101_235959_05.txt", "_0101_235959_123.txt"};
  const char* kept[] = {"_notes.txt", "_1218_000000.log", "_1218_0000.txt", "x.txt"};
  for (const char* suffix : removed) dir.Write("Log/" + base + suffix, "old");
  for (const char* suffix : kept) dir.Write("Log/" + base + suffix, "keep");
  dir.Write("Log/Test_Log_zqfwkit_1218_000000.txt", "another module's");
  dir.Write("Log/test_log_" + ModuleStem() + ".txt", "other case");
  Setup("[Log]\nEnableLog=1\n");
  for (const char* suffix : removed) EXPECT_FALSE(std::filesystem::exists(dir / "Log" / (base + suffix))) << suffix;
  for (const char* suffix : kept) EXPECT_TRUE(std::filesystem::exists(dir / "Log" / (base + suffix))) << suffix;
  EXPECT_TRUE(std::filesystem::exists(dir / "Log/Test_Log_zqfwkit_1218_000000.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / ("Log/test_log_" + ModuleStem() + ".txt")));
  EXPECT_TRUE(std::filesystem::exists(dir / "Log" / (base + "_1218_010203.txt")));
}

TEST_F(LogTest, ACleanUpNameThatLooksLikeAPatternDeletesNothingElse) {
  dir.Write("ZqFlash_v1.fl", "[parts]\n");
  dir.Write("notes.txt", "mine");
  dir.Write("Drovetta.exe", "x");
  Setup("[Log]\nEnableLog=1\nFileFolder=.\nFileName=.*|\n");
  for (const char* name : {"ZQHub.ini", "ZqFlash_v1.fl", "notes.txt", "Drovetta.exe"})
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

TEST_F(LogTest, AFileNameWithADotLosesTheRestOfItsName) {
  Setup("[Log]\nEnableLog=1\nFileName=My.Log_\nFileFolder=logs\\run\n");
  EXPECT_EQ(zqi::FileLogger()->Name().rfind("file_logger", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "logs/run/My_1218_010203.txt"));  // the file helper made the folders
}

TEST_F(LogTest, SizeLimitAtSetupRotatesIntoOneKeptNumberedFile) {
  Setup("[Log]\nEnableLog=1\nDebugLevel=80010000\nRecycleOption=0x20002\nFileSize=100\n");
  const std::string dated = "Test_Log_" + ModuleStem() + "_1218_010203";
  std::string record(600, 'r');
  for (int i = 0; i < 6; ++i) zqi::DebugPrint(0x10000, "%s\n", record.c_str());
  FlushAll();
  EXPECT_FALSE(std::filesystem::exists(dir / "Log" / (dated + "_00.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir / "Log" / (dated + "_01.txt")));
  EXPECT_TRUE(std::filesystem::exists(dir / "Log" / (dated + "_02.txt")));
  EXPECT_TRUE(std::filesystem::exists(dir / "Log" / (dated + ".txt")));
}

TEST(LogWrapper, FailuresArePrintedAndReported) {
  testsupport::TempDir dir;
  foundationtest::SetClock();
  dir.Write("plain", "a file, not a folder");
  zqi::CZqSpdLog log;
  std::string out = Capture([&] { EXPECT_FALSE(log.AddFileSink(dir / "plain" / "x.txt", -1, -1)); });
  EXPECT_EQ(out.rfind("AddFileSink: Zq Log failed: Failed opening file ", 0), 0u) << out;
  EXPECT_EQ(log.FileSink(), nullptr);
  EXPECT_FALSE(log.Log(zqi::LogLevel::kInfo, "no logger yet"));
  EXPECT_TRUE(log.AddFileSink(dir / "x.txt", -1, -1));
  EXPECT_FALSE(log.AddFileSink(dir / "y.txt", -1, -1));
  EXPECT_TRUE(log.CreateLogger("dup"));
  EXPECT_FALSE(log.CreateLogger("dup"));

  zqi::CZqSpdLog other;
  out = Capture([&] { EXPECT_FALSE(other.CreateLogger("dup")); });
  EXPECT_TRUE(std::regex_match(out, std::regex("Zq Log failed: logger with name 'dup[0-9]+' already exists\n"))) << out;
  EXPECT_TRUE(other.CreateLogger("other"));
  const std::string name = other.Name();
  EXPECT_NE(spdlog::get(name), nullptr);
  other.DropLogger();
  EXPECT_EQ(spdlog::get(name), nullptr);
  EXPECT_FALSE(other.Log(zqi::LogLevel::kInfo, "dropped"));
}

TEST(LogWrapper, DestructorLeavesItsTraceInTheFile) {
  testsupport::TempDir dir;
  foundationtest::SetClock();
  {
    zqi::CZqSpdLog log;
    ASSERT_TRUE(log.AddFileSink(dir / "d.txt", -1, -1));
    ASSERT_TRUE(log.CreateLogger("d"));
    EXPECT_TRUE(log.Log(zqi::LogLevel::kInfo, "first\n"));
  }
  spdlog::drop_all();  // the registry's reference was the last one: the file closes
  std::string text = dir.Read("d_1218_010203.txt");
  EXPECT_TRUE(std::regex_match(text, std::regex(".*\\[info \\] first\n.*\\[trace\\] zqi::CZqSpdLog::~CZqSpdLog")))
      << text;
}

}  // namespace

// The process runner against real programs: exit codes, parameters, working folder, waits.
#include <gtest/gtest.h>

#include <signal.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/callback.h"
#include "foundation/process_runner.h"
#include "foundation/text.h"
#include "helper_scripts.h"

using namespace zqi;
using processtest::ReadLines;
using processtest::WriteScript;

namespace {

// The tests write small shell scripts into a temporary folder, run them through RunProcessAndWait
// and check two separate answers: the return code says how the run went, and request.result holds
// the exit code or the system error. Request fills in the common fields, and tests that follow
// progress attach Record, which collects the callback's events. This constant is put into the
// result beforehand, so a runner that leaves the field unset fails the check.
constexpr uint32_t kStale = 0xDEADBEEF;

class Runner : public ::testing::Test {
 protected:
  // The default limit of 10 seconds is far longer than the scripts using it need. A limit of 0
  // starts the program without waiting for it.
  ProcessRequest Request(const std::filesystem::path& file, uint32_t timeoutSeconds = 10) {
    ProcessRequest request;
    request.file = PathToWide(file);
    request.timeoutSeconds = timeoutSeconds;
    request.result = kStale;
    return request;
  }

  testsupport::TempDir dir;
};

// hasData keeps a null data pointer apart from a pointer to 0; both give percent 0, but they mark
// different events.
struct Event {
  int32_t type;
  bool hasData;
  uint64_t percent;
  bool operator==(const Event&) const = default;
};

// Copies the number during the call and keeps no pointer to the runner's data. `context` must be
// the vector that was given to CallbackInfo.
void Record(void* context, int32_t type, void* data) {
  auto* events = static_cast<std::vector<Event>*>(context);
  const auto* percent = static_cast<const uint64_t*>(data);
  events->push_back({type, percent != nullptr, percent ? *percent : 0});
}

TEST_F(Runner, GivesTheExitCodeOfTheProgram) {
  // 255 is the largest exit code a Unix process can hand to its parent.
  for (int code : {0, 1, 7, 255}) {
    auto request = Request(WriteScript(dir.path(), "exit.sh", "exit " + std::to_string(code)));
    EXPECT_EQ(RunProcessAndWait(request), ZQ_NO_ERR) << code;
    EXPECT_EQ(request.result, static_cast<uint32_t>(code));
  }
}

TEST_F(Runner, StartsTheProgramInTheWorkingDirectory) {
  std::filesystem::create_directory(dir / "work folder");
  WriteScript(dir / "work folder", "here.sh", "pwd > seen");
  auto request = Request("here.sh");  // a relative file is found from the working directory
  request.directory = PathToWide(dir / "work folder");
  ASSERT_EQ(RunProcessAndWait(request), ZQ_NO_ERR);
  // The temporary path may lead through symbolic links, so the expected side is resolved first.
  EXPECT_EQ(ReadLines(dir / "work folder" / "seen"),
            std::vector<std::string>{std::filesystem::canonical(dir / "work folder").string()});
}

TEST_F(Runner, SplitsParametersAsAWindowsProgramWould) {
  // One bracketed line for each argument makes empty arguments and inner blanks visible.
  const auto script = WriteScript(dir.path(), "args.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > args");
  // Backslashes count as escapes only in front of a quote, where each pair gives one. In the "odd"
  // case three backslashes and a quote become one backslash and a literal quote, while
  // `back\\slash` keeps both. Inside quotes a doubled quote gives one quote, and a quote left open
  // runs to the end.
  const std::vector<std::pair<std::u16string, std::vector<std::string>>> cases = {
      {u"", {}},
      {u"-i", {"[-i]"}},
      {u"  a \t b  ", {"[a]", "[b]"}},
      {uR"("two words" plain)", {"[two words]", "[plain]"}},
      {uR"("say \"hi\"")", {R"([say "hi"])"}},
      {uR"(x\"y)", {R"([x"y])"}},
      {uR"(back\\slash "end\\")", {R"([back\\slash])", R"([end\])"}},
      {uR"(odd\\\"q)", {R"([odd\"q])"}},
      {uR"("a""b" "")", {R"([a"b])", "[]"}},
      {uR"(open"ed quote)", {"[opened quote]"}},
  };
  for (const auto& [parameters, expected] : cases) {
    // Removes the previous case's output, so it cannot pass for this one's.
    std::filesystem::remove(dir / "args");
    auto request = Request(script);
    request.parameters = parameters;
    request.directory = PathToWide(dir.path());
    ASSERT_EQ(RunProcessAndWait(request), ZQ_NO_ERR);
    EXPECT_EQ(ReadLines(dir / "args"), expected) << WideToUtf8(parameters);
  }
}

// A quoted argument comes back whole and unchanged, a plain one is left as it is.
TEST_F(Runner, AQuotedArgumentReachesTheProgramWhole) {
  // Writes the argument count before the first argument, so a value split in two would show as
  // "2|".
  const auto script = WriteScript(dir.path(), "one.sh", "printf '%s|%s' \"$#\" \"$1\" > arg");
  // Backslashes before the closing quote must be doubled: `C:\lib folder\` ends in `\\"`, as a
  // single one would turn that quote into text. An empty argument needs its quotes, or it would
  // vanish from the command line.
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"plain", u"plain"},
      {uR"(C:\dir\fw.bin)", uR"(C:\dir\fw.bin)"},
      {u"lib folder/fw.bin", u"\"lib folder/fw.bin\""},
      {u"tab\there", u"\"tab\there\""},
      {uR"(C:\lib folder\)", uR"("C:\lib folder\\")"},
      {uR"(C:\a b\\)", uR"("C:\a b\\\\")"},
      {uR"(say "hi" \"x)", uR"("say \"hi\" \\\"x")"},
      {u"", uR"("")"},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(QuoteArgument(argument), quoted) << WideToUtf8(argument);
    auto request = Request(script);
    request.parameters = QuoteArgument(argument);
    request.directory = PathToWide(dir.path());
    ASSERT_EQ(RunProcessAndWait(request), ZQ_NO_ERR);
    EXPECT_EQ(dir.Read("arg"), "1|" + WideToUtf8(argument)) << WideToUtf8(argument);
  }
}

TEST_F(Runner, NoWaitReadsTheExitCodeOfTheRunningProgram) {
  auto request = Request(WriteScript(dir.path(), "slow.sh", "sleep 0.3"), 0);
  EXPECT_EQ(RunProcessAndWait(request), ZQ_NO_ERR);
  // The script is still sleeping when the code is read, so the result is the marker for a running
  // process and not an exit code.
  EXPECT_EQ(request.result, static_cast<uint32_t>(STILL_ACTIVE));
}

TEST_F(Runner, ReportsTicksAndGivesUpAtTheLimit) {
  // exec keeps the shell's process id for the sleep, so the id in the file is the one to kill at
  // the end.
  auto request = Request(WriteScript(dir.path(), "stuck.sh", "echo $$ > pid\nexec sleep 5"), 1);
  request.directory = PathToWide(dir.path());
  std::vector<Event> events;
  CallbackInfo progress{&events, &Record};
  request.progress = &progress;
  const ULONGLONG before = GetTickCount64();

  EXPECT_EQ(RunProcessAndWait(request), ZQ_ERR_TIMEOUT);
  EXPECT_EQ(request.result, 0u);
  // A limit of one second gives the opening event and ten ticks, 0 to 9. The closing event without
  // data, which a finished run sends, does not come after a timeout.
  std::vector<Event> expected = {{8, true, 0}};
  for (uint64_t percent = 0; percent < 10; ++percent) expected.push_back({5, true, percent});
  EXPECT_EQ(events, expected);
  EXPECT_GE(GetTickCount64() - before, 1000u);  // the virtual clock kept up with the real wait

  const auto pid = ReadLines(dir / "pid");
  ASSERT_EQ(pid.size(), 1u);
  kill(std::stoi(pid[0]), SIGKILL);  // the runner leaves it running
}

// A limit of 2^29 seconds is 2^32 * 125 milliseconds: no shorter wait than the program's.
TEST_F(Runner, WaitsForTheProgramWhateverTheNumberOfSeconds) {
  // Cut to 32 bits, that product would be 0 and the wait would end at once. The script's exit code
  // 3 can be returned only if the runner waited.
  auto request = Request(WriteScript(dir.path(), "late.sh", "sleep 0.2\nexit 3"), 0x20000000);
  std::vector<Event> events;
  CallbackInfo progress{&events, &Record};
  request.progress = &progress;

  EXPECT_EQ(RunProcessAndWait(request), ZQ_NO_ERR);
  EXPECT_EQ(request.result, 3u);
  // The number of ticks in between depends on timing, so only the first two events and the last
  // are fixed.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Event{8, true, 0}));
  EXPECT_EQ(events[1], (Event{5, true, 0}));
  EXPECT_EQ(events.back(), (Event{8, false, 0}));
}

std::atomic<int> g_timerCalls{0};
// Called when the waiting thread dispatches the timer's message, so the count shows that the
// runner pumps messages.
void CALLBACK CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_timerCalls; }

TEST_F(Runner, DispatchesTheThreadsMessagesWhileItWaits) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
  const DWORD thread = GetCurrentThreadId();
  // This message is in the queue before the run starts; the other thread posts a second one during
  // the run.
  ASSERT_TRUE(PostThreadMessageW(thread, WM_USER + 1, 0, 0));
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, CountTimer);
  // The program ends only after the message was posted, however the machine schedules them.
  const std::filesystem::path posted = dir / "posted";
  std::thread poster([thread, posted] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PostThreadMessageW(thread, WM_USER + 2, 0, 0);
    std::ofstream{posted} << "1";
  });

  // The script looks for `posted` by its relative name, so it needs this folder as working
  // directory. The extra 0.1 seconds give the runner time to handle the late message.
  auto request =
      Request(WriteScript(dir.path(), "short.sh", "while [ ! -e posted ]; do sleep 0.01; done\nsleep 0.1\nexit 4"));
  request.directory = PathToWide(dir.path());
  EXPECT_EQ(RunProcessAndWait(request), ZQ_NO_ERR);
  poster.join();
  KillTimer(nullptr, timer);

  EXPECT_EQ(request.result, 4u);
  EXPECT_GE(g_timerCalls.load(), 3);
  // The range covers both posted messages; finding neither means that the runner took them off the
  // queue.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER + 2, PM_NOREMOVE)) << "left in the queue: " << msg.message;
}

TEST_F(Runner, AProgramThatCannotStartGivesTheSystemError) {
  dir.Write("plain.txt", "not a program");
  std::filesystem::create_directory(dir / "folder");
  const auto script = WriteScript(dir.path(), "ok.sh", "exit 0");
  struct Case {
    const char* what;
    std::filesystem::path file;
    std::filesystem::path directory;
    uint32_t error;
  };
  // The last case uses a script that can run, so its error comes from the folder alone. In all
  // four the return code is the same, and only the result tells the causes apart.
  const std::vector<Case> cases = {
      {"missing file", dir / "absent.exe", {}, ERROR_FILE_NOT_FOUND},
      {"not executable", dir / "plain.txt", {}, ERROR_ACCESS_DENIED},
      {"a folder", dir / "folder", {}, ERROR_ACCESS_DENIED},
      {"missing working directory", script, dir / "absent", 267},
  };
  for (const auto& c : cases) {
    auto request = Request(c.file);
    request.directory = PathToWide(c.directory);
    EXPECT_EQ(RunProcessAndWait(request), SE_ERR_INVOKE) << c.what;
    EXPECT_EQ(request.result, c.error) << c.what;
  }
}

}  // namespace

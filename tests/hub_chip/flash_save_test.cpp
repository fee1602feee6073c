// A hub's flash saved to the file its description names, when the machine is torn down or the
// process that holds it exits, so that a program outside can check what was written.
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "hub_fixture.h"
#include "machine_files.h"
#include "test_support.h"

namespace hubtest {
namespace {

const Bytes kPreset = {0xA5, 0x5A, 0x01, 0x02};
const Bytes kWritten = {0x11, 0x22, 0x33, 0x44, 0x55};

// One hub with a 64 KiB flash that holds kPreset at 0x100 and saves itself to `saved`.
std::filesystem::path WriteDescription(const testsupport::TempDir& dir, const std::string& saved) {
  return WriteDockMachine(dir.path(),
                          {{"flashSize", 0x10000},
                           {"flash", {{"contents", {{{"address", 0x100}, {"bytes", kPreset}}}}, {"saveTo", saved}}}});
}

// The flash the hub holds after kWritten is programmed at 0x2000.
Bytes Expected() {
  Bytes flash(0x10000, 0xFF);
  std::copy(kPreset.begin(), kPreset.end(), flash.begin() + 0x100);
  std::copy(kWritten.begin(), kWritten.end(), flash.begin() + 0x2000);
  return flash;
}

// Programs kWritten at 0x2000 as a host does.
bool Program() {
  usb::ZqHubChip* hub = dynamic_cast<usb::ZqHubChip*>(usb::Tree::Get().FindChip("dock"));
  if (!hub) return false;
  auto out = [&](uint16_t value, uint16_t index, const Bytes& data) {
    usb::Setup setup{0x40, 0x81, value, index, static_cast<uint16_t>(data.size())};
    if (!data.empty()) setup.bRequest = 0x83;
    return usb::Tree::Get().Transfer(usb::Transport::Filter, hub->usb2(), setup, data).error == 0;
  };
  return out(1, 0, {}) && out(0x0004, 0x2000, kWritten);
}

TEST(FlashSave, AChildProcessLeavesItsFlashInTheFileHoweverItEnds) {
  enum class End { kExit, kReturnFromTeardown };
  for (End end : {End::kExit, End::kReturnFromTeardown}) {
    SCOPED_TRACE(end == End::kExit ? "exit" : "teardown, then _exit");
    testsupport::TempDir dir;
    const auto description = WriteDescription(dir, "saved.bin");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sim::Machine::LoadFile(description);
      if (!Program()) std::_Exit(3);
      if (end == End::kExit) std::exit(0);  // exit handlers and static objects in whatever order
      sim::Machine::Reset();
      std::_Exit(0);  // nothing at exit: only the teardown saved it
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FileBytes(dir / "saved.bin"), Expected());
  }
}

TEST(FlashSave, TheSampleHostLeavesTheFlashItWasGiven) {
  testsupport::TempDir dir;
  const auto description = WriteDescription(dir, (dir / "host.bin").string());
  const std::string command = "ZQ_SIM_MACHINE='" + description.string() + "' '" +
                              (testsupport::BinDir() / "zqfw_host").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Bytes expected(0x10000, 0xFF);
  std::copy(kPreset.begin(), kPreset.end(), expected.begin() + 0x100);
  EXPECT_EQ(FileBytes(dir / "host.bin"), expected);
}

TEST(FlashSave, AFlashFileFillsTheFlashBeforeItsContents) {
  testsupport::TempDir dir;
  Bytes file(0x3000, 0x00);
  WriteFile(dir / "in.bin", file);
  nlohmann::json description = nlohmann::json::parse(std::ifstream(WriteDescription(dir, "out.bin")));
  description["zqHubVendor"][0]["flash"]["loadFrom"] = "in.bin";
  std::filesystem::current_path(dir.path());
  sim::Machine::LoadJson(description);  // no description file: names are taken from here
  Bytes expected(0x10000, 0xFF);
  std::fill_n(expected.begin(), 0x3000, 0x00);
  std::copy(kPreset.begin(), kPreset.end(), expected.begin() + 0x100);
  EXPECT_EQ(sim::FindHubVendor("dock")->flash().bytes(), expected);
  sim::Machine::Reset();
  EXPECT_EQ(FileBytes(dir / "out.bin"), expected);

  description["zqHubVendor"][0]["flash"]["loadFrom"] = "missing.bin";
  EXPECT_THROW(sim::Machine::LoadJson(description), std::runtime_error);
  file.resize(0x10001);
  WriteFile(dir / "big.bin", file);
  description["zqHubVendor"][0]["flash"]["loadFrom"] = "big.bin";
  EXPECT_THROW(sim::Machine::LoadJson(description), std::runtime_error);
}

}  // namespace
}  // namespace hubtest

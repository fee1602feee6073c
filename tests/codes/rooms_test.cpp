// The house: the rooms below the engine include only their own headers and those of the rooms
// below them, so that they build and test without the engine and the chip families. (The
// engine's factory and wiring name the families' controllers; that is its job.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

// foundation < device < engine < the chip families.
const std::map<std::string, int> kRank = {{"foundation", 0}, {"device", 1}, {"engine", 2}, {"hub", 3},
                                          {"scaler", 3},     {"mcu", 3},    {"pd", 3}};
constexpr int kEngine = 2;

TEST(Rooms, NoRoomBelowTheEngineIncludesAHeaderOfARoomAboveIt) {
  const fs::path library = fs::path(ZQ_SOURCE_DIR) / "zqfwkit";
  const std::regex include("^\\s*#\\s*include\\s*\"([a-z0-9_]+)/[^\"]*\"");
  int files = 0;
  for (const auto& [room, rank] : kRank) {
    if (rank >= kEngine || !fs::exists(library / room)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(library / room)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, include)) continue;
        auto target = kRank.find(match[1].str());
        if (target == kRank.end()) continue;
        EXPECT_TRUE(target->second < rank || target->first == room)
            << fs::relative(entry.path(), library).string() << ":" << number << " includes " << match[1] << "/";
      }
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace

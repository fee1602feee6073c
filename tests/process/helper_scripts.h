// Real helper programs for the tests: shell scripts written into a private folder.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace processtest {

// Writes an executable script `name` with the given body into `folder`.
inline std::filesystem::path WriteScript(const std::filesystem::path& folder, const std::string& name,
                                         const std::string& body) {
  const auto file = folder / name;
  std::ofstream(file, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  chmod(file.c_str(), 0755);
  return file;
}

// The lines of a text file, without their terminators.
inline std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace processtest

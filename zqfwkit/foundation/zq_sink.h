// The library's own log-file sink: one dated file per run, rotated at a size limit, and the
// clean-up of earlier runs' files.
#pragma once

#include <spdlog/common.h>
#include <spdlog/details/circular_q.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zqi {

// The dated name of a log file: "<path without extension>_MMDD_hhmmss<extension>", local time.
std::filesystem::path DatedLogName(const std::filesystem::path& path);
// "<dated name without extension>_NN<extension>" for rotation number `index`.
std::filesystem::path NumberedLogName(const std::filesystem::path& datedName, uint32_t index);

// Whether `entry` is a file name this library writes for the log name `name`: the name
// itself, or with the date and rotation suffixes, then ".txt". Compared as text, never as a
// pattern, so a name of any length or of any characters matches only itself.
bool IsOldLogOf(std::string_view entry, std::string_view name);

// Removes the files of `folder` that this library wrote for the log name `name` in earlier
// runs: the name itself, or with the date and rotation suffixes, then ".txt". Nothing else.
void DeleteOldLogFiles(const std::filesystem::path& folder, const std::string& name);

}  // namespace zqi

namespace spdlog::sinks {

// maxSize 1 and more rotates when the file reaches it (0 to 1023 count as 1024), negative
// never; mode 0 deletes and restarts the file, N >= 1 moves it aside and keeps the newest N
// numbered files, negative keeps all of them.
template <class Mutex>
class Zq_sink_base : public base_sink<Mutex> {
 public:
  Zq_sink_base(const std::filesystem::path& path, int32_t maxSize, int32_t mode);

  // The file written now: the dated name, or a numbered one after a failed rename.
  std::filesystem::path current_file();

 protected:
  void sink_it_(const details::log_msg& msg) override;
  void flush_() override;

 private:
  std::optional<std::filesystem::path> rotate_();
  void keep_(const std::filesystem::path& target);

  const std::filesystem::path datedName_;
  std::filesystem::path fileName_;
  details::file_helper file_;
  bool open_ = false;
  int32_t maxSize_;
  uint64_t currentSize_ = 0;
  int32_t mode_;
  uint32_t index_ = 0;
  std::optional<details::circular_q<std::filesystem::path>> keptNames_;
};

using Zq_sink_mt = Zq_sink_base<std::mutex>;

}  // namespace spdlog::sinks

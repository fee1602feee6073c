#include "foundation/zq_sink.h"

#include <windows.h>

#include <regex>

#include <fmt/format.h>

#include "foundation/text.h"
#include "foundation/utils.h"

namespace fs = std::filesystem;

namespace zqi {

namespace {

bool Exists(const fs::path& path) { return GetFileAttributesW(PathToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }
BOOL Delete(const fs::path& path) { return DeleteFileW(PathToWide(path).c_str()); }
BOOL Move(const fs::path& from, const fs::path& to) {
  return MoveFileExW(PathToWide(from).c_str(), PathToWide(to).c_str(), MOVEFILE_COPY_ALLOWED);
}

}  // namespace

fs::path DatedLogName(const fs::path& path) {
  auto [base, extension] = spdlog::details::file_helper::split_by_extension(path.string());
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return fmt::format("{}_{:02d}{:02d}_{:02d}{:02d}{:02d}{}", base, now.wMonth, now.wDay, now.wHour, now.wMinute,
                     now.wSecond, extension);
}

fs::path NumberedLogName(const fs::path& datedName, uint32_t index) {
  auto [base, extension] = spdlog::details::file_helper::split_by_extension(datedName.string());
  return fmt::format("{}_{:02d}{}", base, index, extension);
}

void DeleteOldLogFiles(const fs::path& folder, const std::string& name) {
  const std::regex ours(EscapeRegex(name) + "(_[0-9]{4}_[0-9]{6}(_[0-9]{2,})?)?\\.txt");
  for (const auto& entry : ListFolder(folder)) {
    if (!std::regex_match(entry, ours)) continue;
    std::error_code ec;
    fs::remove(folder / entry, ec);  // read-only files too; a folder only when empty
  }
}

}  // namespace zqi

namespace spdlog::sinks {

template <class Mutex>
Zq_sink_base<Mutex>::Zq_sink_base(const fs::path& path, int32_t maxSize, int32_t mode)
    : datedName_(zqi::DatedLogName(path)),
      fileName_(datedName_),
      maxSize_(maxSize >= 0 && maxSize < 1024 ? 1024 : maxSize),
      mode_(mode) {
  if (mode_ >= 1) keptNames_.emplace(static_cast<size_t>(mode_));
  file_.open(fileName_.string(), false);
  open_ = true;
  currentSize_ = file_.size();
}

template <class Mutex>
fs::path Zq_sink_base<Mutex>::current_file() {
  std::lock_guard<Mutex> lock(this->mutex_);
  return fileName_;
}

template <class Mutex>
void Zq_sink_base<Mutex>::sink_it_(const details::log_msg& msg) {
  memory_buf_t formatted;
  this->formatter_->format(msg, formatted);
  currentSize_ += formatted.size();
  if (maxSize_ > 0 && currentSize_ >= static_cast<uint64_t>(maxSize_)) rotate_();
  if (open_) file_.write(formatted);
}

// Moves the full file aside (or deletes it) and reopens the current name. The record that
// caused the rotation is written next and is not counted.
template <class Mutex>
void Zq_sink_base<Mutex>::rotate_() {
  file_.close();
  open_ = false;
  const fs::path target = zqi::NumberedLogName(datedName_, index_);
  bool keptTarget = false;
  if (mode_ == 0) {
    if (zqi::Exists(fileName_) && !zqi::Delete(fileName_)) {
      Sleep(200);
      if (zqi::Exists(fileName_)) zqi::Delete(fileName_);
    }
  } else {
    zqi::Delete(target);
    keptTarget = zqi::Move(fileName_, target);
    if (!keptTarget) {
      Sleep(200);
      zqi::Delete(target);
      keptTarget = zqi::Move(fileName_, target);
    }
    // Still in place: go on in the numbered name. It is the open file, not a kept one.
    if (!keptTarget) fileName_ = target;
  }
  file_.open(fileName_.string(), false);
  open_ = true;
  ++index_;
  currentSize_ = file_.size();
  if (keptNames_ && keptTarget) {
    if (keptNames_->full()) {
      fs::path oldest = keptNames_->front();
      keptNames_->pop_front();
      if (oldest != fileName_ && zqi::Exists(oldest) && !zqi::Delete(oldest))
        throw_spdlog_ex("Failed removing daily file " + oldest.string(), errno);
    }
    keptNames_->push_back(fs::path(target));
  }
}

template <class Mutex>
void Zq_sink_base<Mutex>::flush_() {
  if (open_) file_.flush();
}

template class Zq_sink_base<std::mutex>;

}  // namespace spdlog::sinks

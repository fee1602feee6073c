#include "foundation/zq_sink.h"

#include <windows.h>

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

namespace {

// Takes '_' and then `count` digits (at least `count` when `more`) off the front of `rest`.
bool TakeNumber(std::string_view& rest, size_t count, bool more) {
  if (rest.empty() || rest.front() != '_') return false;
  size_t digits = 1;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  --digits;
  if (digits < count || (digits > count && !more)) return false;
  rest.remove_prefix(1 + digits);
  return true;
}

}  // namespace

bool IsOldLogOf(std::string_view entry, std::string_view name) {
  if (entry.size() < name.size() + 4 || !entry.starts_with(name) || !entry.ends_with(".txt")) return false;
  std::string_view rest = entry.substr(name.size(), entry.size() - name.size() - 4);
  if (rest.empty()) return true;
  if (!TakeNumber(rest, 4, false) || !TakeNumber(rest, 6, false)) return false;
  return rest.empty() || (TakeNumber(rest, 2, true) && rest.empty());
}

void DeleteOldLogFiles(const fs::path& folder, const std::string& name) {
  for (const auto& entry : ListFolder(folder)) {
    if (!IsOldLogOf(entry, name)) continue;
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
  std::optional<fs::path> kept;
  if (maxSize_ > 0 && currentSize_ >= static_cast<uint64_t>(maxSize_)) kept = rotate_();
  if (open_) file_.write(formatted);
  // The oldest numbered file goes only after the record is safe: a failed removal loses nothing.
  if (kept) keep_(*kept);
}

// Moves the full file aside (or deletes it) and reopens the current name. The record that
// caused the rotation is written next and is not counted. Returns the numbered file made,
// when it is one to keep count of.
template <class Mutex>
std::optional<fs::path> Zq_sink_base<Mutex>::rotate_() {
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
  if (keptNames_ && keptTarget) return target;
  return std::nullopt;
}

// Adds a numbered file to the kept ones, taking out the oldest when they are full.
template <class Mutex>
void Zq_sink_base<Mutex>::keep_(const fs::path& target) {
  std::optional<fs::path> oldest;
  if (keptNames_->full()) {
    oldest = keptNames_->front();
    keptNames_->pop_front();
  }
  keptNames_->push_back(fs::path(target));
  if (!oldest || *oldest == fileName_ || !zqi::Exists(*oldest) || zqi::Delete(*oldest)) return;
  // The removal's own error; errno says nothing about the file call.
  const DWORD error = GetLastError();
  throw_spdlog_ex(fmt::format("Failed removing daily file {}: error {}", oldest->string(), error));
}

template <class Mutex>
void Zq_sink_base<Mutex>::flush_() {
  if (open_) file_.flush();
}

template class Zq_sink_base<std::mutex>;

}  // namespace spdlog::sinks

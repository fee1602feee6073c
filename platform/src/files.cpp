// Files and folders over the real file system, with Windows' results and error codes.
#include <fileapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "handles.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

// A name that does not exist: Windows tells a missing file from a missing folder on the way.
DWORD MissingError(const fs::path& path) {
  std::error_code ec;
  fs::path parent = path.parent_path();
  return parent.empty() || fs::is_directory(parent, ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD ErrnoToError(int error, const fs::path& path) {
  switch (error) {
    case ENOENT:
      return MissingError(path);
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTEMPTY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    default:
      return ERROR_GEN_FAILURE;
  }
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

DWORD Attributes(const struct stat& st) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

FILETIME ToFileTime(const struct timespec& t) {
  // 100-ns intervals since 1601-01-01.
  uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull + t.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool WildcardMatch(const char16_t* pattern, const char16_t* name) {
  for (; *pattern; ++pattern, ++name) {
    if (*pattern == u'*') {
      while (pattern[1] == u'*') ++pattern;
      if (!pattern[1]) return true;
      for (; *name; ++name)
        if (WildcardMatch(pattern + 1, name)) return true;
      return false;
    }
    if (!*name || (*pattern != u'?' && Fold(*pattern) != Fold(*name))) return false;
  }
  return !*name;
}

// Name order of an NTFS folder listing: without regard to case first, then by code unit.
bool NameLess(const std::u16string& a, const std::u16string& b) {
  auto folded = [](const std::u16string& s) {
    std::u16string out(s);
    for (auto& c : out) c = Fold(c);
    return out;
  };
  std::u16string fa = folded(a), fb = folded(b);
  return fa != fb ? fa < fb : a < b;
}

struct FindState : winsim::KernelObject {
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

WIN32_FIND_DATAW FindData(const std::u16string& name, const struct stat& st) {
  WIN32_FIND_DATAW data{};
  data.dwFileAttributes = Attributes(st);
  data.ftCreationTime = ToFileTime(st.st_ctim);
  data.ftLastAccessTime = ToFileTime(st.st_atim);
  data.ftLastWriteTime = ToFileTime(st.st_mtim);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  winsim::CopyTerminated(name, data.cFileName, MAX_PATH);
  return data;
}

bool StatAny(const fs::path& path, struct stat& st) {
  return stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" {

HANDLE WINAPI FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW data) {
  if (!fileName || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  fs::path pattern = winsim::PathFromWide(fileName);
  std::u16string wildcard = winsim::PathToUtf16(pattern.filename());
  fs::path folder = pattern.parent_path();
  if (folder.empty()) folder = ".";
  struct stat folderStat {};
  if (stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (wildcard == u"*.*") wildcard.resize(1);  // "*.*" also matches names without a dot

  std::vector<std::u16string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(winsim::PathToUtf16(it->path().filename()));
  std::sort(names.begin(), names.end(), NameLess);
  if (folder.lexically_normal() != folder.root_path()) names.insert(names.begin(), {u".", u".."});

  auto state = std::make_shared<FindState>();
  for (const auto& name : names) {
    if (!WildcardMatch(wildcard.c_str(), name.c_str())) continue;
    struct stat st {};
    if (!StatAny(folder / winsim::Utf16ToUtf8(name), st)) continue;
    state->entries.push_back(FindData(name, st));
  }
  if (state->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = state->entries[0];
  state->next = 1;
  SetLastError(ERROR_SUCCESS);
  return winsim::InsertHandle(state);
}

BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  auto state = winsim::LookupHandleAs<FindState>(find);
  if (!state || !data) return Fail(ERROR_INVALID_HANDLE);
  if (state->next >= state->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *data = state->entries[state->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE find) {
  if (!winsim::LookupHandleAs<FindState>(find)) return Fail(ERROR_INVALID_HANDLE);
  winsim::RemoveHandle(find);
  return TRUE;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR fileName, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!*fileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::error_code ec;
  fs::path full = fs::absolute(winsim::PathFromWide(fileName), ec).lexically_normal();
  if (ec) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::u16string text = winsim::PathToUtf16(full);
  // Too small a buffer: the size needed, terminator included, and nothing written.
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  winsim::CopyTerminated(text, buffer, size);
  if (filePart) {
    size_t slash = text.find_last_of(u'/');
    *filePart = slash + 1 < text.size() ? buffer + slash + 1 : nullptr;
  }
  return static_cast<DWORD>(text.size());
}

DWORD WINAPI GetFileAttributesW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  fs::path path = winsim::PathFromWide(fileName);
  struct stat st {};
  if (!StatAny(path, st)) {
    SetLastError(ErrnoToError(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  return Attributes(st);
}

BOOL WINAPI DeleteFileW(LPCWSTR fileName) {
  if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
  fs::path path = winsim::PathFromWide(fileName);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Fail(ErrnoToError(errno, path));
  // Windows deletes neither folders nor read-only files.
  if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(path.c_str()) != 0) return Fail(ErrnoToError(errno, path));
  return TRUE;
}

BOOL WINAPI MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags) {
  if (!existingName || !newName) return Fail(ERROR_INVALID_PARAMETER);
  fs::path from = winsim::PathFromWide(existingName);
  fs::path to = winsim::PathFromWide(newName);
  struct stat source {
  }, target{};
  if (lstat(from.c_str(), &source) != 0) return Fail(ErrnoToError(errno, from));
  if (lstat(to.c_str(), &target) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(target.st_mode) || S_ISDIR(source.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  }
  if (rename(from.c_str(), to.c_str()) == 0) return TRUE;
  if (errno != EXDEV) return Fail(ErrnoToError(errno, to));
  if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(source.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return Fail(ErrnoToError(ec.value(), to));
  unlink(from.c_str());
  return TRUE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  if (!pathName) return Fail(ERROR_INVALID_PARAMETER);
  fs::path path = winsim::PathFromWide(pathName);
  if (mkdir(path.c_str(), 0777) != 0) return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToError(errno, path));
  return TRUE;
}

}  // extern "C"

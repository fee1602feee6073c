// The stand-in's file calls: Windows' results and error codes over the real file system.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/text.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::u16string W(const fs::path& p) { return zqi::PathToWide(p); }
LPCWSTR P(const std::u16string& s) { return s.c_str(); }

std::vector<std::string> List(const std::u16string& pattern, DWORD* error = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(P(pattern), &data);
  if (find == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return names;
  }
  do names.push_back(zqi::WideToUtf8(data.cFileName));
  while (FindNextFileW(find, &data));
  if (error) *error = GetLastError();
  EXPECT_TRUE(FindClose(find));
  return names;
}

TEST(FindFiles, ListsDotEntriesFirstThenNamesWithoutRegardToCase) {
  testsupport::TempDir dir;
  for (const char* name : {"b.txt", "B.log", "a.TXT", "_x", "C"}) dir.Write(name, "12345");
  fs::create_directory(dir / "sub");
  DWORD error = 0;
  EXPECT_EQ(List(W(dir / "*"), &error),
            (std::vector<std::string>{".", "..", "_x", "a.TXT", "B.log", "b.txt", "C", "sub"}));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(List(W(dir / "*.txt")), (std::vector<std::string>{"a.TXT", "b.txt"}));
  EXPECT_EQ(List(W(dir / "?.LOG")), (std::vector<std::string>{"B.log"}));

  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(P(W(dir / "SUB")), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  FindClose(find);
  find = FindFirstFileW(P(W(dir / "C")), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(find);
  EXPECT_FALSE(FindClose(find));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(FindFiles, MissingNamesAndFolders) {
  testsupport::TempDir dir;
  DWORD error = 0;
  EXPECT_TRUE(List(W(dir / "*.none"), &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(List(W(dir / "absent" / "*"), &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(FullPathName, TwoCallSizeProtocolAndNormalisation) {
  std::u16string name = u"/tmp\\a\\.\\b\\..\\c.txt";
  DWORD needed = GetFullPathNameW(P(name), 0, nullptr, nullptr);
  EXPECT_EQ(needed, std::u16string(u"/tmp/a/c.txt").size() + 1);
  std::u16string buffer(needed, u'#');
  LPWSTR filePart = nullptr;
  EXPECT_EQ(GetFullPathNameW(P(name), needed, buffer.data(), &filePart), needed - 1);
  EXPECT_EQ(std::u16string(buffer.c_str()), u"/tmp/a/c.txt");
  EXPECT_EQ(std::u16string(filePart), u"c.txt");
  EXPECT_EQ(GetFullPathNameW(P(name), needed - 1, buffer.data(), nullptr), needed);
  EXPECT_EQ(GetFullPathNameW(u"", 10, buffer.data(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  std::u16string relative(MAX_PATH * 4, u'\0');
  DWORD n = GetFullPathNameW(u"rel.txt", static_cast<DWORD>(relative.size()), relative.data(), nullptr);
  EXPECT_EQ(zqi::PathFromWide(relative.substr(0, n)), fs::current_path() / "rel.txt");
}

TEST(FileCalls, DeleteMoveAttributesAndFolders) {
  testsupport::TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("b.txt", "b");
  EXPECT_EQ(GetFileAttributesW(P(W(dir / "a.txt"))) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesW(P(W(dir / "none"))), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(P(W(dir / "none" / "x"))), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // A move does not replace an existing file unless asked to.
  EXPECT_FALSE(MoveFileExW(P(W(dir / "a.txt")), P(W(dir / "b.txt")), MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(dir.Read("b.txt"), "b");
  EXPECT_TRUE(MoveFileExW(P(W(dir / "a.txt")), P(W(dir / "b.txt")), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(dir.Read("b.txt"), "a");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_FALSE(MoveFileExW(P(W(dir / "a.txt")), P(W(dir / "c.txt")), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  EXPECT_TRUE(CreateDirectoryW(P(W(dir / "sub")), nullptr));
  EXPECT_FALSE(CreateDirectoryW(P(W(dir / "sub")), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(P(W(dir / "x" / "y")), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_NE(GetFileAttributesW(P(W(dir / "sub"))) & FILE_ATTRIBUTE_DIRECTORY, 0u);

  EXPECT_FALSE(DeleteFileW(P(W(dir / "sub"))));  // folders are not files
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  fs::permissions(dir / "b.txt", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_NE(GetFileAttributesW(P(W(dir / "b.txt"))) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(DeleteFileW(P(W(dir / "b.txt"))));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  fs::permissions(dir / "b.txt", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(DeleteFileW(P(W(dir / "b.txt"))));
  EXPECT_FALSE(DeleteFileW(P(W(dir / "b.txt"))));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace

// Libraries loaded at run time: dlopen by full path. The module handle is the library's load
// address, as on Windows, so GetModuleFileNameW answers for it too.
#include <dlfcn.h>
#include <link.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "text.h"

namespace {

struct Loaded {
  void* library = nullptr;  // the dlopen handle
  unsigned count = 0;       // LoadLibraryW calls not yet freed
};

std::mutex& LoadedMutex() {
  static std::mutex m;
  return m;
}
std::map<HMODULE, Loaded>& LoadedMap() {
  static std::map<HMODULE, Loaded> modules;
  return modules;
}

HMODULE BaseOf(void* library) {
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  Dl_info info{};
  // The mapping's first byte; l_addr alone is only the load bias.
  if (map->l_ld && dladdr(map->l_ld, &info) && info.dli_fbase) return static_cast<HMODULE>(info.dli_fbase);
  return reinterpret_cast<HMODULE>(map->l_addr);
}

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::error_code ec;
  // Never a search of the loader's own paths: a bare name is taken from the current folder.
  std::filesystem::path path = std::filesystem::absolute(winsim::PathFromWide(fileName), ec);
  if (ec || !std::filesystem::exists(path, ec)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    SetLastError(std::filesystem::is_regular_file(path, ec) ? ERROR_BAD_EXE_FORMAT : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HMODULE module = BaseOf(library);
  if (!module) {
    dlclose(library);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(LoadedMutex());
  Loaded& entry = LoadedMap()[module];
  if (entry.count)
    dlclose(library);  // dlopen counted it again; one reference per module is kept
  else
    entry.library = library;
  ++entry.count;
  SetLastError(ERROR_SUCCESS);
  return module;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  void* library = nullptr;
  {
    std::lock_guard<std::mutex> lock(LoadedMutex());
    auto it = LoadedMap().find(module);
    if (it != LoadedMap().end()) library = it->second.library;
  }
  if (!library) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Names only: a value below 64 Ki is an ordinal, which these libraries do not carry.
  if (reinterpret_cast<uintptr_t>(procName) <= 0xFFFF) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(library, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  void* doomed = nullptr;
  {
    std::lock_guard<std::mutex> lock(LoadedMutex());
    auto it = LoadedMap().find(module);
    if (it == LoadedMap().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second.count == 0) {
      doomed = it->second.library;
      LoadedMap().erase(it);
    }
  }
  if (doomed) dlclose(doomed);  // outside the lock: the library's destructors may call in
  return TRUE;
}

}  // extern "C"

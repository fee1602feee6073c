/* How a host program finds and loads the libraries beside it, on Windows (LoadLibrary) and over
   the stand-in (dlopen), and resolves their C exports by name. */
#ifndef HOST_MODULE_H
#define HOST_MODULE_H

#if !defined(_WIN32) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE /* RTLD_DEFAULT */
#endif

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define HOST_MODULE_SUFFIX ".dll"
#else
#include <dlfcn.h>
#include <unistd.h>
#define HOST_MODULE_SUFFIX ".so"
#endif

#define HOST_PATH_SIZE 4096

/* This program's folder with a trailing separator; 0 when it cannot be found. */
static inline int HostOwnFolder(char* folder, size_t size) {
#if defined(_WIN32)
  DWORD length = GetModuleFileNameA(NULL, folder, (DWORD)size);
  if (length == 0 || length >= size) return 0;
  char* slash = strrchr(folder, '\\');
#else
  ssize_t length = readlink("/proc/self/exe", folder, size - 1);
  if (length <= 0) return 0;
  folder[length] = '\0';
  char* slash = strrchr(folder, '/');
#endif
  if (!slash) return 0;
  slash[1] = '\0';
  return 1;
}

/* Loads the library `name` (without suffix) from this program's folder; NULL after a message. */
static inline void* HostLoadBeside(const char* name) {
  char path[HOST_PATH_SIZE];
  if (!HostOwnFolder(path, sizeof path) || strlen(path) + strlen(name) + sizeof HOST_MODULE_SUFFIX > sizeof path) {
    fprintf(stderr, "cannot find this program's folder\n");
    return NULL;
  }
  strcat(path, name);
  strcat(path, HOST_MODULE_SUFFIX);
#if defined(_WIN32)
  void* module = (void*)LoadLibraryA(path);
  if (!module) fprintf(stderr, "cannot load %s: error %lu\n", path, (unsigned long)GetLastError());
#else
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
#endif
  return module;
}

static inline void* HostSymbol(void* module, const char* name) {
#if defined(_WIN32)
  return (void*)GetProcAddress((HMODULE)module, name);
#else
  return dlsym(module, name);
#endif
}

static inline void HostUnload(void* module) {
#if defined(_WIN32)
  FreeLibrary((HMODULE)module);
#else
  dlclose(module);
#endif
}

/* A function of the system itself, from its Windows module ("ole32.dll", ...); over the
   stand-in every one of them lives in the stand-in's library. */
static inline void* HostSystemSymbol(const char* windowsModule, const char* name) {
#if defined(_WIN32)
  HMODULE module = GetModuleHandleA(windowsModule);
  if (!module) module = LoadLibraryA(windowsModule);
  return module ? (void*)GetProcAddress(module, name) : NULL;
#else
  (void)windowsModule;
  /* The reference stays, so the functions outlive the unloading of the libraries. */
  void* system = dlopen("libwinsim.so", RTLD_NOW | RTLD_NOLOAD);
  return dlsym(system ? system : RTLD_DEFAULT, name);
#endif
}

#endif

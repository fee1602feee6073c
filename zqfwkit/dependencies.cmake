# Third-party pieces of the library: spdlog header-only over Debian's fmt, and SimpleIni's
# header (used without its conversion library) behind the INI adapter.
# On Windows all three come header-only from the third-party include folder.
if(WIN32)
  target_link_libraries(zqfwkit_core PUBLIC zq_third_party)
else()
  find_package(fmt REQUIRED)
  find_package(spdlog REQUIRED)
  find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)
  target_link_libraries(zqfwkit_core PUBLIC spdlog::spdlog_header_only fmt::fmt)
  target_include_directories(zqfwkit_core PRIVATE ${SIMPLEINI_INCLUDE_DIR})
endif()
# The module keeps no thread-local storage: a host may unload it while its threads live on
# (and LeakSanitizer trips over the thread-local block of an unloaded module).
target_compile_definitions(zqfwkit_core PUBLIC SPDLOG_NO_TLS)
# GCC 12 reports std::regex's own state as maybe-uninitialized once the sanitizers are on.
if(ZQ_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(zqfwkit_core PRIVATE -Wno-maybe-uninitialized)
endif()

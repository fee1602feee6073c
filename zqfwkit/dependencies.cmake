# Third-party pieces of the library: spdlog header-only over Debian's fmt, and SimpleIni's
# header (used without its conversion library) behind the INI adapter.
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)
target_link_libraries(zqfwkit_core PUBLIC spdlog::spdlog_header_only fmt::fmt)
target_include_directories(zqfwkit_core PRIVATE ${SIMPLEINI_INCLUDE_DIR})

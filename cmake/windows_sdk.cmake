# The system over the real Windows SDK of mingw-w64: platform/ and sim/ are left out, so the
# sources see only the SDK's headers, the system's own headers, and one folder that holds just the
# header-only libraries taken from the host's Debian packages (never /usr/include as a whole).

# The compile commands show the include path, not in response files; a test reads them.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_C_USE_RESPONSE_FILE_FOR_INCLUDES OFF)
set(CMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES OFF)

# What the system's code sees: the SDK's import libraries of the services it calls.
add_library(winapi INTERFACE)
target_link_libraries(winapi INTERFACE setupapi cfgmgr32 hid winusb powrprof advapi32 shell32 user32 ole32 oleaut32
  strmiids uuid ksguid bcrypt)

# Only the libraries' own exports leave a module, and no runtime DLL of the compiler must travel
# with it: the C and C++ runtimes and the thread library are linked in.
add_link_options(-static)

set(ZQ_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${ZQ_THIRD_PARTY_INCLUDE})
foreach(entry spdlog/spdlog.h fmt/format.h SimpleIni.h)
  get_filename_component(top ${entry} DIRECTORY)
  if(NOT top)
    set(top ${entry})
  endif()
  string(MAKE_C_IDENTIFIER ${top} id)
  find_path(ZQ_HOST_INCLUDE_${id} ${entry} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  if(NOT EXISTS ${ZQ_THIRD_PARTY_INCLUDE}/${top})
    file(CREATE_LINK ${ZQ_HOST_INCLUDE_${id}}/${top} ${ZQ_THIRD_PARTY_INCLUDE}/${top} SYMBOLIC)
  endif()
endforeach()

# spdlog and fmt header-only, spdlog over that fmt (Debian ships spdlog without its bundled copy).
add_library(zq_third_party INTERFACE)
target_include_directories(zq_third_party SYSTEM INTERFACE ${ZQ_THIRD_PARTY_INCLUDE})
target_compile_definitions(zq_third_party INTERFACE FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL)

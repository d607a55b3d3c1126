# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, for std::thread).
#   cmake --preset windows
#
# The program must run from an unpacked ZIP archive on a bare Windows, so the GCC runtime, the C++
# library and winpthreads are linked in statically: the executable imports system DLLs only.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSARINE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSARINE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARINE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARINE_MINGW_TRIPLET}-windres)

# Headers and libraries come from the mingw-w64 tree only; build tools (Python for the generators)
# come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TESSARINE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes winpthread's static archive too (the posix compilers would otherwise pull in
# libwinpthread-1.dll for std::thread).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Host-side tools that the tests under Wine use.
set(TESSARINE_MINGW_OBJDUMP ${TESSARINE_MINGW_TRIPLET}-objdump)

# nlohmann-json is header-only and architecture independent, but Debian installs it under /usr/include,
# which must never reach a mingw compile (glibc's headers live there). The build sees a folder of its
# own holding just a link to the nlohmann headers, behind a package configuration that find_package
# reads instead of Debian's (whose target names /usr/include).
if(NOT CMAKE_IN_TRY_COMPILE AND CMAKE_BINARY_DIR)
  set(_tessarine_json_source /usr/include/nlohmann)
  if(NOT EXISTS ${_tessarine_json_source}/json.hpp)
    message(FATAL_ERROR "nlohmann-json is missing: install Debian's nlohmann-json3-dev")
  endif()
  set(_tessarine_json_root ${CMAKE_BINARY_DIR}/mingw-nlohmann-json)
  file(MAKE_DIRECTORY ${_tessarine_json_root}/include)
  file(CREATE_LINK ${_tessarine_json_source} ${_tessarine_json_root}/include/nlohmann SYMBOLIC)

  file(STRINGS ${_tessarine_json_source}/detail/abi_macros.hpp _tessarine_json_version_lines
       REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) [0-9]+")
  set(_tessarine_json_version "")
  foreach(_line IN LISTS _tessarine_json_version_lines)
    string(REGEX REPLACE "^#define NLOHMANN_JSON_VERSION_[A-Z]+ ([0-9]+).*" "\\1" _number "${_line}")
    list(APPEND _tessarine_json_version ${_number})
  endforeach()
  list(JOIN _tessarine_json_version "." _tessarine_json_version)

  file(WRITE ${_tessarine_json_root}/nlohmann_jsonConfig.cmake
       "# Written by the mingw-w64 toolchain file: the nlohmann headers without the rest of /usr/include.\n"
       "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
       "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
       "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
       "    INTERFACE_INCLUDE_DIRECTORIES \"${_tessarine_json_root}/include\")\n"
       "endif()\n")
  # Same major version and at least the requested one, as the upstream package promises.
  string(REGEX MATCH "^[0-9]+" _tessarine_json_major "${_tessarine_json_version}")
  file(WRITE ${_tessarine_json_root}/nlohmann_jsonConfigVersion.cmake
       "set(PACKAGE_VERSION \"${_tessarine_json_version}\")\n"
       "if(PACKAGE_VERSION VERSION_LESS PACKAGE_FIND_VERSION OR\n"
       "   (PACKAGE_FIND_VERSION_MAJOR AND NOT PACKAGE_FIND_VERSION_MAJOR EQUAL ${_tessarine_json_major}))\n"
       "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
       "else()\n"
       "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
       "  if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)\n"
       "    set(PACKAGE_VERSION_EXACT TRUE)\n"
       "  endif()\n"
       "endif()\n")
  set(nlohmann_json_DIR ${_tessarine_json_root} CACHE PATH "nlohmann-json for the mingw-w64 build" FORCE)
endif()

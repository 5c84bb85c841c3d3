# Cross-compiles for 64-bit Windows with mingw-w64 (the posix threads
# variant, whose libstdc++ has std::thread), and runs what it builds under
# Wine so ctest drives the Windows tests as it drives the Linux ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CAMRIG_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CAMRIG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CAMRIG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${CAMRIG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${CAMRIG_MINGW_TRIPLE}-windres)

# Libraries come from the target's sysroot and from the prefix the
# dependency build fills (scripts/windows-deps.sh): CAMRIG_DEPS_CACHE/prefix,
# by default deps/prefix in the build folder. Never from the host.
if(NOT CAMRIG_DEPS_PREFIX)
  if(NOT "$ENV{CAMRIG_DEPS_CACHE}" STREQUAL "")
    get_filename_component(deps_cache "$ENV{CAMRIG_DEPS_CACHE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")
  else()
    set(deps_cache "${CMAKE_BINARY_DIR}/deps")
  endif()
  set(CAMRIG_DEPS_PREFIX "${deps_cache}/prefix" CACHE PATH "Prefix of the cross-built dependencies")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${CAMRIG_MINGW_TRIPLE} ${CAMRIG_DEPS_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${CAMRIG_DEPS_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} "${CAMRIG_DEPS_PREFIX}/lib/pkgconfig")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every binary runs through Wine in a prefix of the build folder, made on
# first use (cmake/wine-run.sh), so test discovery and ctest need no set-up.
find_program(CAMRIG_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(CAMRIG_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CAMRIG_WINE64} ${CMAKE_BINARY_DIR}/wine-prefix)
endif()

# inih's C++ INIReader, as the target INIReader::INIReader. Through
# pkg-config where the system has it (Debian's libinih-dev); else through the
# CMake package of vcpkg's inih port; else by its header and libraries in the
# prefixes searched (the cross-built dependencies).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(INIREADER QUIET IMPORTED_TARGET INIReader)
endif()

if(NOT INIREADER_FOUND)
  # vcpkg's inih port: its own package, with a debug and a release library.
  find_package(unofficial-inih CONFIG QUIET)
endif()

if(INIREADER_FOUND)
  add_library(INIReader::INIReader INTERFACE IMPORTED)
  target_link_libraries(INIReader::INIReader INTERFACE PkgConfig::INIREADER)
  set(INIReader_FOUND TRUE)
elseif(TARGET unofficial::inih::inireader)
  add_library(INIReader::INIReader INTERFACE IMPORTED)
  target_link_libraries(INIReader::INIReader INTERFACE unofficial::inih::inireader)
  set(INIReader_FOUND TRUE)
else()
  find_path(INIREADER_INCLUDE_DIR INIReader.h)
  # Meson, which inih builds with, names static libraries lib*.a even for
  # MSVC, unless the packager renames them (vcpkg does).
  find_library(INIREADER_LIBRARY NAMES INIReader libINIReader.a)
  find_library(INIH_LIBRARY NAMES inih libinih.a)
  include(FindPackageHandleStandardArgs)
  find_package_handle_standard_args(INIReader REQUIRED_VARS INIREADER_LIBRARY INIH_LIBRARY INIREADER_INCLUDE_DIR)
  if(INIReader_FOUND AND NOT TARGET INIReader::INIReader)
    add_library(INIReader::INIReader INTERFACE IMPORTED)
    target_include_directories(INIReader::INIReader INTERFACE ${INIREADER_INCLUDE_DIR})
    target_link_libraries(INIReader::INIReader INTERFACE ${INIREADER_LIBRARY} ${INIH_LIBRARY})
  endif()
endif()

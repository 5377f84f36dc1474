# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# which Qt needs for std::thread and friends).
# The kit made by scripts/windows-kit is searched through TARMELO_WINDOWS_KIT
# (a cache variable, or the environment variable of that name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_tarmelo_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tarmelo_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tarmelo_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_tarmelo_triplet}-windres)
set(CMAKE_AR ${_tarmelo_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_tarmelo_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TARMELO_WINDOWS_KIT AND DEFINED ENV{TARMELO_WINDOWS_KIT})
  set(TARMELO_WINDOWS_KIT "$ENV{TARMELO_WINDOWS_KIT}")
endif()
set(TARMELO_WINDOWS_KIT "${TARMELO_WINDOWS_KIT}" CACHE PATH "Windows kit built by scripts/windows-kit")
# try_compile projects see the toolchain file again: hand them the kit too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARMELO_WINDOWS_KIT)

set(CMAKE_FIND_ROOT_PATH /usr/${_tarmelo_triplet})
if(TARMELO_WINDOWS_KIT)
  list(APPEND CMAKE_FIND_ROOT_PATH "${TARMELO_WINDOWS_KIT}")
  list(APPEND CMAKE_PREFIX_PATH "${TARMELO_WINDOWS_KIT}")
  # pkg-config must see the kit's .pc files only, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR} "${TARMELO_WINDOWS_KIT}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's own moc, rcc and uic (same Qt version) run on the build machine.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "Host Qt for moc, rcc and uic")
endif()
# Debian keeps the host Qt's CMake files in the multiarch folder, not /usr/lib/cmake.
if(NOT QT_HOST_PATH_CMAKE_DIR)
  file(GLOB _tarmelo_host_qt "${QT_HOST_PATH}/lib/*-linux-gnu*/cmake/Qt6HostInfo")
  if(_tarmelo_host_qt)
    list(GET _tarmelo_host_qt 0 _tarmelo_host_qt)
    get_filename_component(_tarmelo_host_qt "${_tarmelo_host_qt}" DIRECTORY)
    set(QT_HOST_PATH_CMAKE_DIR "${_tarmelo_host_qt}" CACHE PATH "Host Qt's CMake folder")
  endif()
endif()

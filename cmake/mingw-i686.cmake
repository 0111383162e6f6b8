# Cross build for 32-bit Windows with Debian's mingw-w64 compilers
# (packages g++-mingw-w64-i686 and binutils-mingw-w64-i686):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The "-posix" compilers: their C++ library has std::mutex, which GoogleTest
# needs.  Every program and the plug-in link the runtime statically
# (-static), so none of them needs a libgcc, libstdc++ or winpthread DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(VELKARO_MINGW_TRIPLET i686-w64-mingw32)
foreach(tool_var C CXX)
  if(tool_var STREQUAL "C")
    set(tool gcc)
  else()
    set(tool g++)
  endif()
  find_program(VELKARO_MINGW_${tool_var} NAMES ${VELKARO_MINGW_TRIPLET}-${tool}-posix ${VELKARO_MINGW_TRIPLET}-${tool}
    REQUIRED)
  set(CMAKE_${tool_var}_COMPILER ${VELKARO_MINGW_${tool_var}})
endforeach()
set(CMAKE_RC_COMPILER ${VELKARO_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELKARO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine when CMake or CTest start them.
find_program(VELKARO_WINE NAMES wine)
if(VELKARO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKARO_WINE})
endif()

# Cross build for 64-bit Windows with MinGW-w64 (posix thread model, so
# std::thread and std::mutex work), linked statically: the executables import
# only system DLLs. Tests run under Wine through cmake/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_reda_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_reda_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_reda_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_reda_triple}-windres)
set(CMAKE_AR ${_reda_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_reda_triple}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_reda_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 APIs; Unicode entry points throughout.
add_compile_definitions(WINVER=0x0A00 _WIN32_WINNT=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Every test and build-time probe of an .exe runs headless under Wine, in a
# prefix of its own inside the build folder.
if(CMAKE_BINARY_DIR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;--prefix;${CMAKE_BINARY_DIR}/wine")
endif()

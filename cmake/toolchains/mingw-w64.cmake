# Windows with Debian's mingw-w64 for NV_MINGW_ARCH (x86_64 or i686), the posix-threads
# compilers (std::thread needs them). Host-side build tools come from a native build
# (NORVALE_HOST_TOOLS); test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${NV_MINGW_ARCH})
set(CMAKE_C_COMPILER ${NV_MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${NV_MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${NV_MINGW_ARCH}-w64-mingw32-windres)
# Debian's header-only libraries (CLI11, nlohmann-json) serve any target, but the root
# they are installed under (/usr) also holds the host's C library headers, which must never
# reach the cross compiler. They are seen through a root of their own that holds those two.
set(NV_HEADER_ONLY_ROOT ${CMAKE_BINARY_DIR}/header-only)
foreach(item include/CLI include/nlohmann share/cmake/CLI11 share/cmake/nlohmann_json)
  if(EXISTS /usr/${item} AND NOT EXISTS ${NV_HEADER_ONLY_ROOT}/${item})
    get_filename_component(nv_parent ${NV_HEADER_ONLY_ROOT}/${item} DIRECTORY)
    file(MAKE_DIRECTORY ${nv_parent})
    file(CREATE_LINK /usr/${item} ${NV_HEADER_ONLY_ROOT}/${item} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH /usr/${NV_MINGW_ARCH}-w64-mingw32 ${NV_HEADER_ONLY_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

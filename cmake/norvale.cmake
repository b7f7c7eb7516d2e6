# Shared build settings for every target of the project.

add_library(nv_warnings INTERFACE)
target_compile_options(nv_warnings INTERFACE -Wall -Wextra -Wshadow -Wformat=2 -Wno-format-nonliteral)
if(NORVALE_WERROR)
  target_compile_options(nv_warnings INTERFACE -Werror)
endif()

# The dispatch libraries unload a generation library after every call, so that an updated
# file is taken by the next one. A "unique" symbol (a function-local static of an inline
# template) would pin a library in memory for good.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fno-gnu-unique)
endif()

if(NORVALE_SANITIZE)
  add_compile_options(-fsanitize=${NORVALE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${NORVALE_SANITIZE})
endif()

# A Java VM is no sanitized program. For a sanitized library loaded into one, the
# sanitizers' shared runtimes (and the C++ library whose throw they intercept) are preloaded
# and the VM's own signal use and never-freed allocations left alone: NV_JVM_ENV holds those
# settings as VAR=value items. The thread sanitizer cannot join a running VM at all:
# NV_JVM_HOSTS_BUILD is then false.
set(NV_JVM_ENV "")
set(NV_JVM_HOSTS_BUILD TRUE)
if(NORVALE_SANITIZE)
  set(nv_runtimes "")
  if(NORVALE_SANITIZE MATCHES "thread")
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang's address runtime carries the undefined-behaviour checks too.
    if(NORVALE_SANITIZE MATCHES "address")
      list(APPEND nv_runtimes libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    elseif(NORVALE_SANITIZE MATCHES "undefined")
      list(APPEND nv_runtimes libclang_rt.ubsan_standalone-${CMAKE_SYSTEM_PROCESSOR}.so)
    endif()
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    if(NORVALE_SANITIZE MATCHES "address")
      list(APPEND nv_runtimes libasan.so)
    endif()
    if(NORVALE_SANITIZE MATCHES "undefined")
      list(APPEND nv_runtimes libubsan.so)
    endif()
  endif()
  if(nv_runtimes)
    set(nv_preload "")
    foreach(runtime IN LISTS nv_runtimes ITEMS libstdc++.so)
      execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${runtime}
                      OUTPUT_VARIABLE nv_path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND nv_preload "${nv_path}")
    endforeach()
    list(JOIN nv_preload " " nv_preload)
    set(NV_JVM_ENV "LD_PRELOAD=${nv_preload}"
                   "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1")
  else()
    set(NV_JVM_HOSTS_BUILD FALSE)
  endif()
endif()

# An internal library: compiled into each deliverable or program that links it, and seen
# by none of the others. Hidden symbols bind inside their own module at link time: two
# libraries that carry the same internals in one process never mix their copies.
function(nv_add_internal_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE nv_warnings)
endfunction()

# The names of an export list (<library>.def, the module-definition format that the Windows
# linkers read: "LIBRARY name", "EXPORTS", one plain name a line, ';' comments).
function(nv_read_export_list def library out_names)
  file(READ "${def}" text)
  # ';' opens a comment, and is also CMake's list separator: comments go before the split.
  string(REGEX REPLACE ";[^\n]*" "" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  set(state "start")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(state STREQUAL "start")
      if(NOT line MATCHES "^LIBRARY[ \t]+([A-Za-z0-9_]+)$" OR NOT CMAKE_MATCH_1 STREQUAL library)
        message(FATAL_ERROR "${def}: the first line must be 'LIBRARY ${library}', not '${line}'")
      endif()
      set(state "library")
    elseif(state STREQUAL "library")
      if(NOT line STREQUAL "EXPORTS")
        message(FATAL_ERROR "${def}: 'EXPORTS' must follow the LIBRARY line, not '${line}'")
      endif()
      set(state "exports")
    elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      list(APPEND names "${line}")
    else()
      message(FATAL_ERROR "${def}: '${line}' is not a plain exported name")
    endif()
  endforeach()
  if(NOT state STREQUAL "exports" OR NOT names)
    message(FATAL_ERROR "${def}: no exported names")
  endif()
  set(${out_names} "${names}" PARENT_SCOPE)
endfunction()

# The platform's per-process slots (last error, running objects) that every module carrying
# them exports on Linux, so that the dynamic linker binds them to the program's copy
# (nv_share_last_error): part of every export list there, though in no .def.
file(READ "${PROJECT_SOURCE_DIR}/platform/linux/shared_last_error.list" nv_shared_text)
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" NV_SHARED_SYMBOLS "${nv_shared_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/platform/linux/shared_last_error.list")

# A deliverable shared library: no "lib" prefix, placed in bin/ next to the programs,
# exporting exactly the names of its export list <name>.def beside the calling
# CMakeLists.txt. Every deliverable is listed in the global property NV_DELIVERABLES, with
# its list in the target property NV_EXPORT_LIST.
function(nv_add_deliverable name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE nv_warnings)
  # Sanitizer runtimes live in the program, so only plain builds can insist on it.
  if(NOT NORVALE_SANITIZE AND NOT NORVALE_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()

  set(def "${CMAKE_CURRENT_SOURCE_DIR}/${name}.def")
  if(NOT EXISTS "${def}")
    message(FATAL_ERROR "${name}: its export list ${def} is missing")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
  nv_read_export_list("${def}" ${name} names)
  set_target_properties(${name} PROPERTIES NV_EXPORT_LIST "${def}")
  set_property(GLOBAL APPEND PROPERTY NV_DELIVERABLES ${name})
  if(WIN32 AND NV_WIN32_EXTRA_EXPORTS)
    # Entries that only the system's own kind of module has (an in-process server's, set
    # as NV_WIN32_EXTRA_EXPORTS by the caller): added to the list the linker reads there.
    file(READ "${def}" text)
    list(JOIN NV_WIN32_EXTRA_EXPORTS "\n    " extra)
    set(def "${CMAKE_CURRENT_BINARY_DIR}/${name}_win32.def")
    file(CONFIGURE OUTPUT "${def}" CONTENT "${text}    ${extra}\n" @ONLY)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # Those entries use the standard call, and the system looks them up undecorated: the
      # list names them so on purpose.
      target_link_options(${name} PRIVATE -Wl,--enable-stdcall-fixup)
    endif()
  endif()
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The Java natives' names are decorated on 32-bit Windows: the list the linker reads
    # is made from the shared one just before the link (cmake/win32_export_names.cmake).
    set(made "${CMAKE_CURRENT_BINARY_DIR}/${name}_i686.def")
    if(NOT EXISTS "${made}")
      file(COPY_FILE "${def}" "${made}")
    endif()
    string(REPLACE "gcc" "nm" nv_nm "${CMAKE_C_COMPILER}")
    string(REGEX REPLACE "-posix$" "" nv_nm "${nv_nm}")
    add_custom_command(TARGET ${name} PRE_LINK
      COMMAND ${CMAKE_COMMAND} -DDEF=${def} -DOUT=${made} -DNM=${nv_nm}
              -DOBJECTS=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir
              -P ${PROJECT_SOURCE_DIR}/cmake/win32_export_names.cmake
      VERBATIM)
    target_link_options(${name} PRIVATE "${made}")
  elseif(WIN32)
    target_sources(${name} PRIVATE "${def}")
  else()
    # Whatever visibility a piece of code was compiled with, the version script leaves
    # only these names global.
    list(JOIN names ";\n    " globals)
    list(JOIN NV_SHARED_SYMBOLS ";\n    " shared)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}.map")
    file(GENERATE OUTPUT "${script}" CONTENT
"/* Made by the build from ${name}.def: the names ${name} exports. */
{
  global:
    ${globals};
    /* the platform's shared slots (platform/linux/shared_last_error.list) */
    ${shared};
  local:
    *;
};
")
    target_link_options(${name} PRIVATE "LINKER:--version-script=${script}")
    # Its own calls stay its own, optimised or not; only the shared slots may be bound to
    # the program's copies.
    target_link_options(${name} PRIVATE
      "LINKER:--dynamic-list=${PROJECT_SOURCE_DIR}/platform/linux/shared_last_error.list")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${script}")
  endif()
endfunction()

# Compiles files into a module as its resource table (nv::platform::module_resources).
# Each entry is "TYPE:ID:LANG:path"; a relative path is taken from the calling folder.
#   nv_embed_resources(qlusb5 "DRIVER:101:0:drivers/nvcdc.inf" "IMAGE:1:0:${fw}/vx31.img")
# The generated source goes straight into the target: a table inside a static library
# would lose to the empty default that the platform library carries. On Windows the
# generator writes a resource script instead, and the resource compiler puts the files
# into the module as the system's own resources.
if(WIN32)
  enable_language(RC)
endif()
function(nv_embed_resources target)
  if(WIN32)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
  else()
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  endif()
  set(entries)
  set(inputs)
  foreach(entry IN LISTS ARGN)
    if(NOT entry MATCHES "^([^:]+:[^:]+:[^:]+):(.+)$")
      message(FATAL_ERROR "nv_embed_resources(${target}): bad entry '${entry}' (want TYPE:ID:LANG:path)")
    endif()
    set(head "${CMAKE_MATCH_1}")
    cmake_path(ABSOLUTE_PATH CMAKE_MATCH_2 BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               NORMALIZE OUTPUT_VARIABLE path)
    list(APPEND entries "${head}:${path}")
    list(APPEND inputs "${path}")
  endforeach()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND embed_resources "${out}" ${entries}
    DEPENDS embed_resources ${inputs}
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  if(WIN32)
    # The script names the files: their bytes change the compiled resources, not the script.
    set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${inputs}")
  endif()
  target_link_libraries(${target} PRIVATE nv_platform)
endfunction()

# libFuzzer builds instrument every library the targets link.
if(NORVALE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The firmware images a program carries for the upgrade, one per armband model (resource
# ids 143 to 146), made by the build's image generator (tools/). Without it the program
# carries none, and every image load fails with message 1016.
function(nv_embed_upgrade_images target)
  if(TARGET firmware_images)
    nv_embed_resources(${target}
      "IMAGE:143:0:${NV_FIRMWARE_DIR}/gl24.img"
      "IMAGE:144:0:${NV_FIRMWARE_DIR}/midge.img"
      "IMAGE:145:0:${NV_FIRMWARE_DIR}/vx35.img"
      "IMAGE:146:0:${NV_FIRMWARE_DIR}/vx31.img")
    add_dependencies(${target} firmware_images)
  endif()
endfunction()

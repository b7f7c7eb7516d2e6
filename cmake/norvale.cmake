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

# A deliverable shared library: no "lib" prefix, placed in bin/ next to the programs,
# with only its exported C entry points visible.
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
endfunction()

# Compiles files into a module as its resource table (nv::platform::module_resources).
# Each entry is "TYPE:ID:LANG:path"; a relative path is taken from the calling folder.
#   nv_embed_resources(qlusb5 "DRIVER:101:0:drivers/nvcdc.inf" "IMAGE:1:0:${fw}/vx31.img")
# The generated source goes straight into the target: a table inside a static library
# would lose to the empty default that the platform library carries.
function(nv_embed_resources target)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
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
  target_link_libraries(${target} PRIVATE nv_platform)
endfunction()

# libFuzzer builds instrument every library the targets link.
if(NORVALE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

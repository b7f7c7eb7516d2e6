# Shared build settings for every target of the project.

add_library(nv_warnings INTERFACE)
target_compile_options(nv_warnings INTERFACE -Wall -Wextra -Wshadow -Wformat=2 -Wno-format-nonliteral)
if(NORVALE_WERROR)
  target_compile_options(nv_warnings INTERFACE -Werror)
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
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()

# Run before a 32-bit Windows deliverable is linked: writes its export list OUT from the
# shared one DEF with each Java native under the name Java looks up there, "_Name@N" (the
# standard call's decoration), N read from the compiled objects in OBJECTS (a folder).
#   cmake -DDEF=... -DOUT=... -DNM=... -DOBJECTS=... -P win32_export_names.cmake
file(GLOB_RECURSE objects "${OBJECTS}/*.obj")
execute_process(COMMAND "${NM}" -g --defined-only ${objects}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
endif()
file(STRINGS "${DEF}" lines)
set(text "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  if(name MATCHES "^Java_[A-Za-z0-9_]+$")
    # nm shows the C-level name with its leading underscore: _Java_x@8.
    if(NOT symbols MATCHES " T _(${name}@[0-9]+)\n")
      message(FATAL_ERROR "${DEF}: no compiled native ${name} in ${OBJECTS}")
    endif()
    string(APPEND text "    _${CMAKE_MATCH_1} = ${CMAKE_MATCH_1}\n")
  else()
    string(APPEND text "${line}\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${text}")

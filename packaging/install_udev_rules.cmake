# Puts the udev rules into the system's rules folder (below DESTDIR when that is set), or
# says clearly why not and what to do. NORVALE_UDEV_RULES_DIR in the environment names
# another folder for this one install.
if(DEFINED ENV{NORVALE_UDEV_RULES_DIR})
  set(NV_UDEV_RULES_DIR "$ENV{NORVALE_UDEV_RULES_DIR}")
endif()
# A relative folder is taken below the prefix.
if(NOT IS_ABSOLUTE "${NV_UDEV_RULES_DIR}")
  set(NV_UDEV_RULES_DIR "${CMAKE_INSTALL_PREFIX}/${NV_UDEV_RULES_DIR}")
endif()
get_filename_component(nv_rules_name "${NV_UDEV_RULES}" NAME)
set(nv_target "$ENV{DESTDIR}${NV_UDEV_RULES_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -E make_directory "${nv_target}" RESULT_VARIABLE nv_made
                OUTPUT_QUIET ERROR_QUIET)
set(nv_probe "${nv_target}/.norvale-install-probe")
if(nv_made EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} -E touch "${nv_probe}" RESULT_VARIABLE nv_made OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE "${nv_probe}")
endif()
if(nv_made EQUAL 0)
  file(INSTALL DESTINATION "${NV_UDEV_RULES_DIR}" TYPE FILE FILES "${NV_UDEV_RULES}")
  if(NOT DEFINED ENV{DESTDIR})
    message(STATUS "Reload the udev rules for armbands plugged in now: udevadm control --reload && udevadm trigger")
  endif()
else()
  message(WARNING "The udev rules were not installed: ${nv_target} cannot be written by this user. "
                  "Without them the logged-in user may not open an armband's port and ModemManager may probe it. "
                  "Install them as root:\n"
                  "  sudo install -m 644 ${CMAKE_INSTALL_PREFIX}/share/norvale/${nv_rules_name} ${NV_UDEV_RULES_DIR}/\n"
                  "  sudo udevadm control --reload && sudo udevadm trigger")
endif()

# Debian packages, one per install component: cpack --config build/CPackConfig.cmake
# (or the target "package"). dpkg-shlibdeps works out what each needs from the system.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvale)
set(CPACK_PACKAGE_VENDOR Norvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Norvale Host Software <host-software@norvale.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime wizard dev sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)
set(nv_same_version "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME norvale)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "host software for the Norvale body-monitoring armband
The libraries that talk to the armband over its USB serial port
(qlserial24, 25, 26), upload its firmware (qlupgrade24, 25, 26), choose
the generation for a port (qlcomm5, qlfirmware5) and find its ports
(qlusb5); the norvale command (ports, doctor, cmd, retrieve, upgrade,
restart, fleets); nvcmd; the udev rules that give the logged-in user the
armband's port.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/postinst ${CMAKE_CURRENT_SOURCE_DIR}/postrm)

set(CPACK_DEBIAN_WIZARD_PACKAGE_NAME norvale-wizard)
set(CPACK_DEBIAN_WIZARD_PACKAGE_DEPENDS "norvale ${nv_same_version}")
set(CPACK_DEBIAN_WIZARD_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_WIZARD_DESCRIPTION "firmware upgrade wizard for the Norvale armband
bandwizard walks through an upgrade of the armband's firmware in a window
(Qt 6), or without one for scripts (--unattended), keeping the armband's
clock and settings.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME norvale-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "norvale ${nv_same_version}")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files for the Norvale armband libraries
The C headers of the armband's libraries (text commands, firmware upload,
ports and drivers, automation objects), norvale.pc for pkg-config and a
CMake package (find_package(Norvale)) with imported targets.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME norvale-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "norvale ${nv_same_version}")
set(CPACK_DEBIAN_SIM_DESCRIPTION "virtual Norvale armband and test tools
armband-sim serves the device side of the armband's wire protocol behind a
pseudo-terminal, for host software written without the hardware; nvhookreg
and the stand-in armband and command hook objects take part in the
libraries' command path.")

include(CPack)

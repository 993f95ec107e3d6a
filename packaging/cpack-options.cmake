# CPACK_PROJECT_CONFIG_FILE: read by cpack for each generator it runs.
# The Debian package installs under /usr, the standard place for the program,
# its manual page and its udev rule (/usr/lib/udev/rules.d). The source
# tarball and other archives keep their paths relative.
if(CPACK_GENERATOR STREQUAL "DEB")
	set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
	unset(CPACK_PACKAGING_INSTALL_PREFIX)
endif()

# SPDX-License-Identifier: MIT
# Read by cpack for each generator. A Debian package installs into /usr, with
# the reader library in Debian's directory for the processor; the install
# directories are chosen when the build is configured, so a build configured
# for another prefix (the default, /usr/local) would give a package with them
# in the wrong places. The deb preset configures the right one.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_KVL_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "This build installs into ${CPACK_KVL_INSTALL_PREFIX}, not /usr: "
                      "make the Debian package with cmake --workflow --preset deb")
endif()

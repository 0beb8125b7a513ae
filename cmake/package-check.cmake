# Read by cpack before it builds a package (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_TALOK_BUILD_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR "This build installs under ${CPACK_TALOK_BUILD_PREFIX} and its --help names "
                      "that folder, but the package installs under ${CPACK_PACKAGING_INSTALL_PREFIX}: "
                      "configure the build with -DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX}")
endif()

# The Debian package: cpack -G DEB in a release build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (./test builds one in build/package). It holds
# what the install step installs, with the manual page gzipped as Debian
# wants it, and the libraries it needs found by dpkg-shlibdeps (dpkg-dev).

# The version talok prints ("v.14 (beta)") is the package's too, as Debian
# spells it: "0.14~beta", which sorts before the release 0.14 will be.
set(talok_version_header ${CMAKE_SOURCE_DIR}/app/app_state.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${talok_version_header})
file(STRINGS ${talok_version_header} talok_version_line REGEX "version_text = ")
if(NOT talok_version_line MATCHES "\"v\\.([0-9]+)( \\(([a-z]+)\\))?\"")
  message(FATAL_ERROR "app/app_state.h: no version_text of the form \"v.14\" or "
                      "\"v.14 (beta)\" for the package's version: ${talok_version_line}")
endif()
set(talok_package_version "0.${CMAKE_MATCH_1}")
if(CMAKE_MATCH_3)
  string(APPEND talok_package_version "~${CMAKE_MATCH_3}")
endif()

set(TALOK_PACKAGE_MAINTAINER "talok maintainers <maintainers@talok.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talok)
set(CPACK_PACKAGE_VERSION ${talok_package_version})
set(CPACK_PACKAGE_CONTACT ${TALOK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door that takes the description of an uploaded file")
# The summary is the Description's first line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"talok is a door for a bulletin board system. The board starts it for a
caller who has just uploaded a file: talok shows a screen file and an
entry form, takes a description of up to ten lines of 50 characters, and
writes the confirmed lines to FILE_ID.<node> in the node's work folder,
where the board picks them up.
.
It reads the drop file the board wrote (ten kinds are known), talks to the
caller on the line the board hands it (standard input and output, a TCP
socket, a serial port or a pty), and gives the sysop a local console with a
status row, sysop keys and chat. The manual page talok(1) tells how to set
it up; /usr/share/doc/talok/examples holds a control file, two screen files,
a script that offers talok on a TCP port and one that starts it for a
board's node.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The terminfo library is loaded when the sysop's terminal is drawn, not
# linked (CMakeLists.txt), so dpkg-shlibdeps does not see it: the package that
# holds it is named here, with what its shlibs file asks of a program that
# uses it.
if(talok_terminfo_soname MATCHES "^(.+)\\.so\\.([0-9.]+)$")
  set(terminfo_shlibs_key "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
  execute_process(COMMAND dpkg-query -S "*/${talok_terminfo_soname}"
                  OUTPUT_VARIABLE terminfo_owners ERROR_QUIET RESULT_VARIABLE terminfo_query)
  if(terminfo_query EQUAL 0 AND terminfo_owners MATCHES "^([^:,\n]+)")
    set(terminfo_package "${CMAKE_MATCH_1}")
    set(terminfo_depends "${terminfo_package}")
    execute_process(COMMAND dpkg-query --control-path "${terminfo_package}" shlibs
                    OUTPUT_VARIABLE terminfo_shlibs_file OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(terminfo_shlibs_file AND EXISTS "${terminfo_shlibs_file}")
      file(STRINGS "${terminfo_shlibs_file}" terminfo_shlibs)
      foreach(entry IN LISTS terminfo_shlibs)
        string(FIND "${entry}" "${terminfo_shlibs_key}" key_at)
        if(key_at EQUAL 0)
          string(LENGTH "${terminfo_shlibs_key}" key_length)
          string(SUBSTRING "${entry}" ${key_length} -1 terminfo_depends)
          break()
        endif()
      endforeach()
    endif()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${terminfo_depends}")
  endif()
endif()
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# --help names the folder of the README as the build's prefix gives it, so a
# package of a build for another prefix would send the sysop elsewhere.
set(CPACK_TALOK_BUILD_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package-check.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package-staging.cmake)
include(CPack)

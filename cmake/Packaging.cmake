# `make package`: Debian packages built with CPack from the install rules, one per component:
#   orvane      the viewer, its manual page and the two tools (the sample board generator and
#               the node simulator), each with its manual page;
#   orvane-web  the read-only status server, its manual page, its systemd units (one for the
#               board in /srv/bbs, a template for one board each) with their maintainer scripts
#               and the unit's environment file; apart, so that the viewer does not pull in the
#               HTTP library.
# Each carries the copyright file (machine-readable), the changelog and gzipped manual pages,
# as Debian's policy asks of every package.

# The changelog is the one place of the version and the maintainer: the package fields are read
# from its newest entry, and a version bumped in one place alone stops the configuration.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog orvane_changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "^orvane \\(([^)]+)\\)" orvane_match "${orvane_changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's newest entry is version '${CMAKE_MATCH_1}', "
                      "the project's is ${PROJECT_VERSION}")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog orvane_changelog_trailer
     REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX MATCH "^ -- (.+ <[^>]+>)  " orvane_match "${orvane_changelog_trailer}")
set(ORVANE_MAINTAINER "${CMAKE_MATCH_1}")

# Debian wants the changelog and manual pages compressed with gzip -9n (no name, no time stamp,
# so that the same source gives the same package).
set(orvane_gzipped ${CMAKE_BINARY_DIR}/gzipped)
function(orvane_gzip source name out)
  set(target ${orvane_gzipped}/${name}.gz)
  get_filename_component(directory ${target} DIRECTORY)
  add_custom_command(
    OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND gzip -9nc ${source} > ${target}
    DEPENDS ${source}
    VERBATIM)
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# One package's documents: its manual pages (doc/NAME.1 for each program) and
# /usr/share/doc/PACKAGE/{copyright,changelog.gz}.
function(orvane_package_documents component)
  cmake_parse_arguments(ARG "" "" "PROGRAMS" ${ARGN})
  set(outputs)
  foreach(program ${ARG_PROGRAMS})
    set(page ${CMAKE_SOURCE_DIR}/doc/${program}.1)
    if(NOT EXISTS ${page})
      message(FATAL_ERROR "${program} has no manual page doc/${program}.1")
    endif()
    orvane_gzip(${page} ${program}.1 gzipped)
    install(FILES ${gzipped} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    list(APPEND outputs ${gzipped})
  endforeach()
  orvane_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${component}/changelog gzipped)
  list(APPEND outputs ${gzipped})
  install(FILES ${gzipped} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component}
          COMPONENT ${component})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
  add_custom_target(${component}-documents ALL DEPENDS ${outputs})
endfunction()

install(TARGETS orvane orvane-sample-bbs orvane-node-simulator
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT orvane)
orvane_package_documents(orvane PROGRAMS orvane orvane-sample-bbs orvane-node-simulator)
set(orvane_components orvane)

if(TARGET orvane-web)
  install(TARGETS orvane-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT orvane-web)
  install(TARGETS orvane-web-reader RUNTIME DESTINATION lib/orvane-web COMPONENT orvane-web)
  orvane_package_documents(orvane-web PROGRAMS orvane-web)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvane-web.rules.yml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-web/examples COMPONENT orvane-web)
  # The unit where Debian keeps the units of packages; its settings in /etc/default, a file
  # the Sysop edits and an upgrade keeps (a conffile).
  # The template, orvane-web@.service, serves one board per instance; its instances' settings
  # are the Sysop's own files, so only an example of them is installed.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvane-web.service
                ${CMAKE_SOURCE_DIR}/packaging/orvane-web@.service
          DESTINATION lib/systemd/system COMPONENT orvane-web)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/instance.conf
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-web/examples COMPONENT orvane-web)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvane-web.default DESTINATION /etc/default
          RENAME orvane-web COMPONENT orvane-web)
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/orvane-web/conffiles "/etc/default/orvane-web\n")
  list(APPEND orvane_components orvane-web)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVANE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${orvane_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries' packages (libc6, libstdc++6, libncursesw6, libtinfo6, and the HTTP
# library for orvane-web alone) as dpkg-shlibdeps finds them from each package's binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A description: the summary, then the extended lines, each under 80 columns as Debian asks.
set(CPACK_DEBIAN_ORVANE_PACKAGE_NAME orvane)
set(CPACK_DEBIAN_ORVANE_DESCRIPTION
    "full-screen statistics viewer for a multinode BBS
Shows one of three 80x25 screens drawn from a multinode BBS's own data
files: the activity counters, the call log and the node status, redrawn
every few seconds. With its output in a file or a pipe it writes the
screen once as text.
.
orvane-sample-bbs writes a sample board and orvane-node-simulator acts
as the running nodes of one, for trying the viewer without a BBS.")

set(CPACK_DEBIAN_ORVANE-WEB_PACKAGE_NAME orvane-web)
set(CPACK_DEBIAN_ORVANE-WEB_PACKAGE_SECTION web)
set(CPACK_DEBIAN_ORVANE-WEB_DESCRIPTION
    "read-only web status server for a multinode BBS
Serves the screens of the orvane viewer as a live web page, the board's
counters, calls and nodes as a JSON API, and Prometheus metrics. It reads
the board through the same library as the viewer and never writes a byte
of it; one reading serves every client.
.
A systemd unit runs it as an unprivileged dynamic user with the board
read-only, and a template unit runs one for each of several boards; TLS
and passwords are left to a reverse proxy.")
# The maintainer scripts enable, start, restart, stop and forget the unit on install, upgrade,
# removal and purge, as debhelper would write them; mode 0755 for them, 0644 for conffiles.
set(CPACK_DEBIAN_ORVANE-WEB_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/orvane-web/conffiles ${CMAKE_SOURCE_DIR}/packaging/postinst
    ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_ORVANE-WEB_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

if(NOT ORVANE_SANITIZE AND NOT ORVANE_FUZZ AND BUILD_TESTING)
  add_test(NAME package
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package PROPERTIES LABELS package SKIP_RETURN_CODE 77)
endif()
if(BUILD_TESTING AND NOT ORVANE_FUZZ)
  add_test(NAME systemd_unit COMMAND ${CMAKE_SOURCE_DIR}/tests/package/systemd_unit_test.sh
                                     $<$<TARGET_EXISTS:orvane-web>:$<TARGET_FILE:orvane-web>>)
  set_tests_properties(systemd_unit PROPERTIES LABELS package SKIP_RETURN_CODE 77)
endif()

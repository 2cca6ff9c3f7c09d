# `make package`: a Debian package of the viewer, its manual page and the two tools (the sample
# board generator and the node simulator), built with CPack from the install rules.
install(TARGETS orvane-sample-bbs orvane-node-simulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen statistics viewer for a multinode BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows one of three 80x25 screens drawn from a multinode BBS's own data files: the activity\n"
    "counters, the call log and the node status, redrawn every few seconds. With its output in\n"
    "a file or a pipe it writes the screen once as text. orvane-sample-bbs writes a sample\n"
    "board and orvane-node-simulator acts as the running nodes of one.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane maintainers <orvane@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries' packages (libc6, libstdc++6, libncursesw6, libtinfo6) as dpkg-shlibdeps
# finds them from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(NOT ORVANE_SANITIZE AND NOT ORVANE_FUZZ AND BUILD_TESTING)
  add_test(NAME package
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package PROPERTIES LABELS package SKIP_RETURN_CODE 77)
endif()

# The hardening flags Debian builds its packages with (fortified functions, stack protector,
# read-only relocations, immediate binding), as dpkg-buildflags gives them for hardening=+all.
# The build type keeps its own -g and -O; the sanitizer and fuzz builds go without, since
# fortified functions and ASan's interceptors get in each other's way and a Debug build has no
# optimisation for _FORTIFY_SOURCE to work with.
option(ORVANE_HARDENING "Build with the hardening flags of dpkg-buildflags (hardening=+all)" ON)

if(ORVANE_HARDENING AND NOT ORVANE_SANITIZE AND NOT ORVANE_FUZZ
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  find_program(ORVANE_DPKG_BUILDFLAGS dpkg-buildflags)
  if(ORVANE_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
                "DEB_CXXFLAGS_MAINT_STRIP=-g -O2" ${ORVANE_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
      endif()
      separate_arguments(flags UNIX_COMMAND "${flags}")
      if(kind STREQUAL "LDFLAGS")
        add_link_options(${flags})
      else()
        add_compile_options(${flags})
      endif()
      list(APPEND ORVANE_HARDENING_FLAGS ${flags})
    endforeach()
    message(STATUS "Hardening flags: ${ORVANE_HARDENING_FLAGS}")
  else()
    message(STATUS "Hardening flags: none (dpkg-buildflags not found; dpkg-dev has it)")
  endif()
endif()

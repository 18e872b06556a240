# Debian's hardening flags, as dpkg-buildflags gives them to a package build
# with every hardening feature on: fortified libc calls (_FORTIFY_SOURCE),
# the strong stack protector, format checks, a read-only relocation table
# bound at start (relro, bind-now); PIE is the compiler's default on Debian.
# The build type keeps choosing the optimisation and the debug information,
# so -O and -g are left out. On by default wherever dpkg-buildflags exists,
# so that the tests run the binary the package ships; the fuzz build, with
# its sanitizers, goes without.
find_program(SUGGEST_DPKG_BUILDFLAGS dpkg-buildflags)
if(SUGGEST_DPKG_BUILDFLAGS AND NOT SUGGEST_BUILD_FUZZ)
  set(suggest_hardening_default ON)
else()
  set(suggest_hardening_default OFF)
endif()
option(SUGGEST_DEBIAN_HARDENING "Build with the hardening flags of dpkg-buildflags" ${suggest_hardening_default})

if(SUGGEST_DEBIAN_HARDENING)
  if(NOT SUGGEST_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "SUGGEST_DEBIAN_HARDENING needs dpkg-buildflags (package dpkg-dev)")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${SUGGEST_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
    set(SUGGEST_HARDENING_${kind} ${flags})
  endforeach()
  add_compile_options(${SUGGEST_HARDENING_CPPFLAGS} ${SUGGEST_HARDENING_CXXFLAGS})
  add_link_options(${SUGGEST_HARDENING_LDFLAGS})
  message(STATUS "Hardening flags: ${SUGGEST_HARDENING_CPPFLAGS} ${SUGGEST_HARDENING_CXXFLAGS} ${SUGGEST_HARDENING_LDFLAGS}")
endif()

# What `cmake --install` puts under the prefix, and the Debian package `cpack -G DEB` makes of
# it: these five programs, the shipped VINTF fragment, the docs, and man pages generated from
# each program's --help at build time with help2man (Debian's help2man package). qelvo-console,
# the sixth, installs itself from tools/console, and its man page here, once it is built:
# what scripts/run.sh builds (the five and their man pages) installs without it.
include(GNUInstallDirs)

set(QELVO_PROGRAMS qelvo-sensors-service qelvo-servicemanager qelvo-service qelvo-sensorctl
  qelvo-sim)
install(TARGETS ${QELVO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Data, not configuration: qelvo-servicemanager reads it with --vintf.
install(DIRECTORY etc/vintf/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qelvo-sensors/vintf)
# The shipped device profiles: qelvo-sim finds them there by name once installed.
install(DIRECTORY etc/profiles/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qelvo-sensors/profiles
  FILES_MATCHING PATTERN "*.json")
set(QELVO_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qelvo-sensors)  # named after the package
install(FILES README.md DESTINATION ${QELVO_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${QELVO_DOCDIR})

find_program(QELVO_HELP2MAN help2man)
# Not in cross builds: the programs would have to run on the build machine.
if(QELVO_HELP2MAN AND NOT QELVO_FUZZ AND NOT CMAKE_CROSSCOMPILING)
  # help2man reads each program through cmake/help2man-help.sh: its --help, then every
  # subcommand's --help under a heading of its own, in the order --help lists them.
  set(help_script ${PROJECT_SOURCE_DIR}/cmake/help2man-help.sh)
  function(qelvo_man_page program out)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    set(reader ${CMAKE_BINARY_DIR}/man/${program}-help.sh)
    file(GENERATE OUTPUT ${reader}
      CONTENT "#!/bin/sh\nexec ${help_script} '$<TARGET_FILE:${program}>' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E env QELVO_BINDER_DIR=/nonexistent
        ${QELVO_HELP2MAN} --no-info --section=1 --output=${page} ${reader}
      DEPENDS ${program} ${help_script}
      COMMENT "Man page of ${program} from its --help"
      VERBATIM)
    set(${out} ${page} PARENT_SCOPE)
  endfunction()

  set(pages)
  foreach(program ${QELVO_PROGRAMS})
    qelvo_man_page(${program} page)
    list(APPEND pages ${page})
  endforeach()
  # scripts/run.sh builds this target with the programs, so `cmake --install` works after it.
  add_custom_target(qelvo_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(paged ${QELVO_PROGRAMS})
  if(TARGET qelvo-console)
    # Installed, like the console itself, once it is built (scripts/console.sh or a full build).
    qelvo_man_page(qelvo-console page)
    add_custom_target(qelvo_console_man_page ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
    list(APPEND paged qelvo-console)
  endif()
  if(BUILD_TESTING)
    set(files)
    foreach(program ${paged})
      list(APPEND files $<TARGET_FILE:${program}>)
    endforeach()
    add_test(NAME man_pages_test
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/tools/man_pages_test.sh ${CMAKE_BINARY_DIR}/man
        ${files})
    set_tests_properties(man_pages_test PROPERTIES LABELS tools)
  endif()
else()
  message(STATUS "help2man not found: no man pages (scripts/deps.sh installs it)")
  add_custom_target(qelvo_man_pages)  # nothing to build, so scripts/run.sh still can
endif()

set(CPACK_PACKAGE_NAME qelvo-sensors)
set(CPACK_PACKAGE_VENDOR "Qelvo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Synthetic sensors HAL with host stand-ins for the binder runtime and service manager")
set(CPACK_PACKAGE_CONTACT "Qelvo sensors HAL maintainers <sensors-hal@qelvo.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The shared libraries the programs link (libcutils, TinyXML-2, ...) become dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

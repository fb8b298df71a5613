# What `cmake --install` puts under the prefix, and the Debian package `cpack -G DEB` makes of
# it: these five programs, the shipped VINTF fragment, the docs, and man pages generated from
# each program's --help at build time with help2man (Debian's help2man package). qelvo-console,
# the sixth, installs itself from tools/console when it is built, without a man page.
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
  set(pages)
  foreach(program ${QELVO_PROGRAMS})
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    # Programs with subcommands list every command's options under --help-all.
    set(help_option --help)
    if(program MATCHES "^qelvo-(sensorctl|service)$")
      set(help_option --help-all)
    endif()
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QELVO_BINDER_DIR=/nonexistent
        ${QELVO_HELP2MAN} --no-info --section=1 --help-option=${help_option}
          --output=${page} $<TARGET_FILE:${program}>
      DEPENDS ${program}
      COMMENT "Man page of ${program} from its --help"
      VERBATIM)
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(qelvo_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no man pages (scripts/deps.sh installs it)")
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

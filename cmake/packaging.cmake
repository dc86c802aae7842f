# What an installation carries besides the programs and their manual pages (the Debian copyright
# file, the changelog, bash completion), and the Debian package (make package). The package holds
# exactly what `make install` installs, so every install() rule of the project reaches it.

# The changelog's newest entry names the package version: the upstream part must be the project's,
# and the Debian revision after the last dash is the package's.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog vorn_changelog_top LIMIT_COUNT 1)
if(NOT vorn_changelog_top MATCHES "^vorn \\(([^)]+)-([^-)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line must read 'vorn (VERSION-REVISION) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog starts with version ${CMAKE_MATCH_1}, the project is "
                      "${PROJECT_VERSION}: add a changelog entry for this version")
endif()
set(VORN_DEBIAN_REVISION ${CMAKE_MATCH_2})

# Debian wants the changelog compressed at the highest level and without a time stamp (-n), so
# that the package does not change from one build to the next.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.Debian.gz
                   COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog
                           > ${CMAKE_BINARY_DIR}/changelog.Debian.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
                   COMMENT "Compressing the Debian changelog")
add_custom_target(debian-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vorn)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vorn)
# bash-completion loads a command's completion from the file named after the command.
install(FILES ${CMAKE_SOURCE_DIR}/completion/vorn.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME vorn)
install(FILES ${CMAKE_SOURCE_DIR}/completion/vorn-report.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME vorn-report)
install(FILES ${CMAKE_SOURCE_DIR}/completion/vornx.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME vornx)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VORN_DEBIAN_REVISION})
# The summary goes on the Description line, before the long description, each of whose lines is
# one line of the control file (at most 80 columns).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run a shell command on many hosts in parallel over SSH")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vorn runs one shell command, or one script, on many remote hosts at once
over SSH (up to 2000 at a time, each under its own deadline) and reports one
result per host, as text lines or as one JSON array.
.
Hosts come from a hosts file, optionally divided into groups, and from the
command line. Host keys are checked against ~/.ssh/known_hosts, which is
never written; no ssh_config is read.
.
vornx, the everyday front end on the same host core, adds host ranges, a
defaults file, checks before any connection, live output, folded results
with their differences, per-host files and a retry list; vorn-report
summarises and folds vorn's JSON reports.")
# .invalid (RFC 2606) is a domain that can never belong to anyone, so the address cannot reach a
# stranger; lintian accepts it, unlike localhost.
set(CPACK_PACKAGE_CONTACT "vorn maintainers <maintainers@vorn.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package is for the machine that builds it.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE VORN_DEBIAN_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE vorn_dpkg_rc ERROR_QUIET)
if(vorn_dpkg_rc EQUAL 0 AND VORN_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VORN_DEBIAN_ARCH})
endif()
# Depends is what dpkg-shlibdeps (package dpkg-dev) finds the binaries linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

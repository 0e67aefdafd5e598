# make deb: a Debian package of the program, built by CPack's DEB generator.
#
# The install rules fall into three components. `program` (the binary) and
# `manual` (the manual page as written) are what make install and
# cmake --install put in place. `package` holds what only the package carries:
# the manual page compressed, the copyright file and the changelog, the
# systemd units, the example list and the logrotate snippet. The
# package takes `program` and `package`, so it holds one manual page, the
# compressed one.

find_program(PELKARO_GZIP gzip)
if(NOT PELKARO_GZIP)
  message(FATAL_ERROR "gzip is needed for the package's manual page and changelog")
endif()

# gzip -9n: the best compression and no name or time stamp in the header, so
# that the same source gives the same bytes.
set(PELKARO_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
foreach(source doc/pelkaro.1 doc/pelkaro-all.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${PELKARO_PACKAGE_FILES}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PELKARO_PACKAGE_FILES}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${source} ${PELKARO_PACKAGE_FILES}/${name}
    COMMAND ${PELKARO_GZIP} -9nf ${PELKARO_PACKAGE_FILES}/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND PELKARO_PACKAGE_GZ ${PELKARO_PACKAGE_FILES}/${name}.gz)
endforeach()
add_custom_target(package_files ALL DEPENDS ${PELKARO_PACKAGE_GZ})

install(FILES ${PELKARO_PACKAGE_FILES}/pelkaro.1.gz ${PELKARO_PACKAGE_FILES}/pelkaro-all.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT package EXCLUDE_FROM_ALL)
# A package without a Debian revision in its version is a native one, whose
# changelog is changelog.gz.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${PELKARO_PACKAGE_FILES}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT package EXCLUDE_FROM_ALL)

# The nightly timer and its service (not enabled: the package starts
# nothing), the example list of conferences that the service reads, and the
# logrotate snippet for the log that the list's lines write. The list and
# the snippet are the sysop's to edit: conffiles, kept across upgrades.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/pelkaro.service ${CMAKE_SOURCE_DIR}/packaging/pelkaro.timer
        DESTINATION lib/systemd/system COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/conferences.list DESTINATION /etc/pelkaro
        COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/pelkaro.logrotate DESTINATION /etc/logrotate.d
        RENAME pelkaro COMPONENT package EXCLUDE_FROM_ALL)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/conffiles)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelkaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program package)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME pelkaro)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "PELKARO developers <pelkaro@pelkaro.invalid>")
# The shared libraries the binary links, and their versions, from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "purge, renumber and repair the files of a bulletin-board conference")
# The long description; CPack puts the summary line above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "PELKARO keeps the conference files of a bulletin-board host in order. One
run works on one conference: it purges the message file of killed messages,
of those too old and of the oldest beyond a maximum count, renumbers and
compacts it, and saves what it removed to a text archive. It mends broken
message chains, cleans the users file of users not seen for a given number
of days, moves their last-read pointers to the new numbers, and can rebuild
a damaged HEADER record. The files are kept as the host's fixed 128-byte
records, byte for byte.")

include(CPack)

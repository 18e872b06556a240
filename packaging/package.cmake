# The Debian package: `cpack -G DEB` in the build folder writes
# suggest-rebuild_<version>_<arch>.deb. The program and its data install under
# the prefix (/usr in the package); the units, the environment template and the
# Debian documents are system files and go into the package only, never into a
# plain `cmake --install`.
set(SUGGEST_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# Debian wants the changelog and the manual page compressed, byte for byte the
# same on every build.
set(SUGGEST_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
set(SUGGEST_MANPAGE_GZ ${CMAKE_BINARY_DIR}/packaging/suggest-rebuild.1.gz)
foreach(pair "changelog|${SUGGEST_CHANGELOG_GZ}" "suggest-rebuild.1|${SUGGEST_MANPAGE_GZ}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9 -n -c ${SUGGEST_PACKAGING_DIR}/${source} > ${compressed}
    DEPENDS ${SUGGEST_PACKAGING_DIR}/${source}
    VERBATIM)
endforeach()
add_custom_target(suggest_package_docs ALL DEPENDS ${SUGGEST_CHANGELOG_GZ} ${SUGGEST_MANPAGE_GZ})

set(SUGGEST_SYSTEM_COMPONENT system)
install(FILES ${SUGGEST_PACKAGING_DIR}/suggest-rebuild.service ${SUGGEST_PACKAGING_DIR}/suggest-rebuild.timer
        DESTINATION /lib/systemd/system PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT ${SUGGEST_SYSTEM_COMPONENT} EXCLUDE_FROM_ALL)
# 0600: systemd reads it as root, and a setting in it may be a secret.
install(FILES ${SUGGEST_PACKAGING_DIR}/suggest-rebuild.default
        DESTINATION /etc/default RENAME suggest-rebuild
        PERMISSIONS OWNER_READ OWNER_WRITE
        COMPONENT ${SUGGEST_SYSTEM_COMPONENT} EXCLUDE_FROM_ALL)
# The folder of the passwords and the API key, which the unit loads as
# credentials: root's alone. It ships empty; the administrator writes the
# files (the README names them).
set(SUGGEST_SECRETS_DIR ${CMAKE_BINARY_DIR}/packaging/etc-suggest-rebuild)
file(MAKE_DIRECTORY ${SUGGEST_SECRETS_DIR})
install(DIRECTORY ${SUGGEST_SECRETS_DIR}/ DESTINATION /etc/suggest-rebuild
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        COMPONENT ${SUGGEST_SYSTEM_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${SUGGEST_PACKAGING_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME suggest-rebuild
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT ${SUGGEST_SYSTEM_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${SUGGEST_PACKAGING_DIR}/copyright ${SUGGEST_CHANGELOG_GZ} ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/suggest-rebuild
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT ${SUGGEST_SYSTEM_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${SUGGEST_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME suggest-rebuild)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "suggest-rebuild developers <suggest-rebuild@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rebuilds a shop's search suggestion index every night")
set(CPACK_PACKAGE_DESCRIPTION
    "suggest-rebuild reads per-keyword search statistics from a MySQL or
MariaDB data warehouse, normalises each keyword (Simplified Chinese, lower
case, single spaces), spells it in pinyin, ranks and filters it, and writes
one document per keyword into the Elasticsearch index search_suggest_index.
.
The package runs it every night through a systemd timer, with settings from
/etc/default/suggest-rebuild and passwords from systemd credentials, and can
write a metrics file for the Prometheus node exporter.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The maintainer scripts (mode 0755 under the strict permissions above):
# the timer enabled and started on install, restarted on upgrade, stopped on
# remove, its links and state gone on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${SUGGEST_PACKAGING_DIR}/conffiles ${SUGGEST_PACKAGING_DIR}/postinst
    ${SUGGEST_PACKAGING_DIR}/prerm ${SUGGEST_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd")
# One package from both components: the program with its data, and the
# system files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified ${SUGGEST_SYSTEM_COMPONENT})
include(CPack)

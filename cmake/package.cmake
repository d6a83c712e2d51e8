# The Debian package: `cpack -G DEB` in a configured and built tree (scripts/package does both).
#
# It holds the "quillon" install component of cmake/install.cmake plus the environment file
# under <sysconfdir>/quillon as a dpkg conffile, so that an operator's settings survive
# upgrades. Its dependencies are computed by dpkg-shlibdeps from the libraries the daemon is
# linked with. The package follows CMAKE_INSTALL_PREFIX; a package for a Debian system needs
# -DCMAKE_INSTALL_PREFIX=/usr.

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "quillon: the .deb is laid out for CMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}; "
                 "configure with -DCMAKE_INSTALL_PREFIX=/usr for one that installs on a Debian "
                 "system (scripts/package does)")
endif()

set(QUILLON_PACKAGE_MAINTAINER "quillon maintainers <quillon@localhost>" CACHE STRING
    "Maintainer field of the Debian package")

# Only in the package: `cmake --install` must never overwrite an operator's settings.
install(FILES ${PROJECT_BINARY_DIR}/packaging/quillon.env
        DESTINATION ${QUILLON_CONFIG_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE
        COMPONENT quillon_conffiles EXCLUDE_FROM_ALL)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/debian/conffiles
     CONTENT "${QUILLON_CONFIG_DIR}/quillon.env\n")

# The package's version: the project's for a release, or for a snapshot the project's version
# followed by +git<commit time>.<commit>, which dpkg sorts after the release it follows and
# before the next one (scripts/package chooses).
set(QUILLON_PACKAGE_VERSION "${PROJECT_VERSION}" CACHE STRING
    "Version of the Debian package: the project's version, or a snapshot's version after it")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION "${QUILLON_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR quillon)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "daemon that has deposit requests swept")
set(CPACK_PACKAGE_DESCRIPTION
    "Every cycle quillon asks a chain JSON-RPC node for the open deposit requests of one\n"
    "program, asks a sweep runner to sweep each one that is due, and records each post in a\n"
    "PocketBase collection so that no deposit request is posted twice within 4 hours.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "${QUILLON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};quillon;quillon;/"
    "${PROJECT_BINARY_DIR};quillon;quillon_conffiles;/")
set(CPACK_STRIP_FILES ON)
# For packaging/check-program-id, which refuses a package of the placeholder program id.
set(CPACK_QUILLON_DEPOSIT_PROGRAM_ID "${QUILLON_DEPOSIT_PROGRAM_ID}")
set(CPACK_QUILLON_PLACEHOLDER_DEPOSIT_PROGRAM_ID "${QUILLON_PLACEHOLDER_DEPOSIT_PROGRAM_ID}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_BINARY_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# `package_source` must never sweep build trees or a developer's .env (secrets) into a tarball.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/\\.cache/" "/\\.env$")

include(CPack)

if(QUILLON_BUILD_TESTS)
  # Builds the package, unpacks it into a scratch root and runs the daemon from there. The test
  # tree's daemon carries whatever id the tree was configured with, usually the placeholder.
  add_test(NAME package.deb
           COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/check-deb --allow-placeholder-program-id
                   ${PROJECT_BINARY_DIR}/CPackConfig.cmake
                   ${PROJECT_BINARY_DIR}/package-check
                   $<TARGET_FILE:quillon>)
  # 77: dpkg-deb or dpkg-shlibdeps is missing on this machine.
  set_tests_properties(package.deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()

# The documentation that goes with an installation, and the Debian package that CPack makes of
# it (scripts/package). The package's dependencies are read from the libraries the programs
# actually link (dpkg-shlibdeps), never written by hand.
set(WENDLOW_MAINTAINER "Wendlow developers <wendlow@example.org>"
    CACHE STRING "Maintainer of the Debian package")

set(WENDLOW_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/wendlow)
configure_file(${PROJECT_SOURCE_DIR}/res/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog
               @ONLY)
# Debian wants the changelog compressed, reproducibly (no name, no time stamp). The version has
# no Debian revision, so the package is native and its changelog is changelog.gz.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog)
add_custom_target(wendlow_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES README.md res/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${WENDLOW_DOC_DIR})

# The manual pages, written once in POD (res/man) and turned into roff at build time. Only the
# Linux build installs them; a Windows user has the programs' --help.
if(NOT WIN32)
  find_program(POD2MAN pod2man REQUIRED)
  set(WENDLOW_MAN_PAGES wendlow-cli)
  if(WENDLOW_BUILD_GUI)
    list(APPEND WENDLOW_MAN_PAGES wendlow)
  endif()
  set(WENDLOW_MAN_FILES)
  foreach(page ${WENDLOW_MAN_PAGES})
    set(pod ${PROJECT_SOURCE_DIR}/res/man/${page}.pod)
    set(roff ${PROJECT_BINARY_DIR}/man/${page}.1)
    add_custom_command(OUTPUT ${roff}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${POD2MAN} --utf8 --errors=die --section=1 --name=${page}
              --center=Wendlow "--release=Wendlow ${PROJECT_VERSION}" ${pod} ${roff}
      COMMAND gzip -9nf ${roff}
      DEPENDS ${pod}
      COMMENT "Writing the manual page of ${page}")
    list(APPEND WENDLOW_MAN_FILES ${roff}.gz)
  endforeach()
  add_custom_target(wendlow_man_pages ALL DEPENDS ${WENDLOW_MAN_FILES})
  install(FILES ${WENDLOW_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wendlow)
set(CPACK_PACKAGE_VENDOR "the Wendlow developers")
set(CPACK_PACKAGE_CONTACT ${WENDLOW_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replaces files inside a game's data archives")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Wendlow lists the entries of a game's seven archive sets and replaces one\n"
    "entry with any file, larger or smaller: it rewrites the size table, moves the\n"
    "archive's later bytes and writes the new ones. An import that is cut short\n"
    "is undone at the next start.\n"
    "This package holds the desktop program wendlow and the command line\n"
    "wendlow-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A tool for a game, not a game: games must live in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)

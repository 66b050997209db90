# What `cmake --install` puts where, and the Debian package `cpack -G DEB` makes of it.  Only the
# programs, the manual pages, the documents and the bash completion are installed: tests,
# benchmarks and fuzz targets have no install rules.
include(GNUInstallDirs)

set(NETLOC_PROGRAMS netloc netloc_c netloc_priv netloc_c_priv)
install(TARGETS ${NETLOC_PROGRAMS} netloc-dbdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are installed compressed, as Debian has them; man reads them as they are.
set(NETLOC_MAN_PAGES netloc.1 netloc-dbdump.1 netloc-node.5)
set(NETLOC_MAN_GZ)
foreach(page ${NETLOC_MAN_PAGES})
  set(source ${CMAKE_SOURCE_DIR}/man/${page})
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND gzip -9 -n -c ${source} > ${compressed}
                     DEPENDS ${source} VERBATIM)
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  list(APPEND NETLOC_MAN_GZ ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${NETLOC_MAN_GZ})

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")

# bash-completion loads a completion by the command's name: one copy for each program.
foreach(program ${NETLOC_PROGRAMS} netloc-dbdump)
  install(FILES completion/netloc DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          RENAME ${program})
endforeach()

set(CPACK_PACKAGE_NAME netloc)
set(CPACK_PACKAGE_VENDOR "NETLOC")
set(CPACK_PACKAGE_CONTACT "NETLOC developers <netloc@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "which workstation is behind this terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "NETLOC writes a terminal's name and, when the terminal is a Telnet window, the IP address\n\
and host name of the client workstation. It runs on a simulated node described in a TOML file,\n\
on a built-in demo node, or on the Linux system itself, where a remote login session is a\n\
Telnet window.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
include(CPack)

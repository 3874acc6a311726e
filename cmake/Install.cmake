# Install rules and the Debian package: `cmake --install` puts the program, its desktop entry,
# icon, AppStream metainfo, manual page and documents where Linux looks for them;
# `cpack -G DEB` packs the same tree as a package that lintian accepts.
# Included from the top-level CMakeLists.txt once every target is defined.
include(GNUInstallDirs)
include(Changelog)
# Installing and packing take the program as built (`--target tollamo`), without first building
# every test, benchmark and fuzzer of the tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
get_filename_component(tollamo_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

set(TOLLAMO_PACKAGE_MAINTAINER "Tollamo <maintainers@tollamo.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

# The package's documents are made when the tree is configured (configuration runs again when
# one of their sources changes), so installing needs nothing built but the program.
set(tollamo_docs ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${tollamo_docs})

# Compressed the way Debian ships documents: best compression, no name or time stamp inside.
function(tollamo_gzip file)
  execute_process(COMMAND gzip -9nc ${file} OUTPUT_FILE ${file}.gz RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${file}")
  endif()
endfunction()

# The manual page, its version filled in.
configure_file(${tollamo_root}/packaging/tollamo.1.in ${tollamo_docs}/tollamo.1 @ONLY)
tollamo_gzip(${tollamo_docs}/tollamo.1)

# The changelog, and the releases of the AppStream metainfo, from CHANGELOG.md.
tollamo_changelog_forms(INPUT ${tollamo_root}/CHANGELOG.md PACKAGE tollamo
  MAINTAINER "${TOLLAMO_PACKAGE_MAINTAINER}" VERSION ${tollamo_VERSION}
  DEBIAN ${tollamo_docs}/changelog RELEASES TOLLAMO_APPSTREAM_RELEASES)
tollamo_gzip(${tollamo_docs}/changelog)
configure_file(${tollamo_root}/packaging/com.tollamo.desktop.metainfo.xml.in
  ${tollamo_docs}/com.tollamo.desktop.metainfo.xml @ONLY)

# The copyright file with the project's license as LICENSE states it: the copyright line apart,
# the text in the format's continuation lines (" " before each line, " ." for a blank one).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tollamo_root}/LICENSE)
file(READ ${tollamo_root}/LICENSE tollamo_license)
if(NOT tollamo_license MATCHES "Copyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line")
endif()
set(TOLLAMO_COPYRIGHT ${CMAKE_MATCH_1})
string(FIND "${tollamo_license}" "Permission is hereby granted" grant)
string(SUBSTRING "${tollamo_license}" ${grant} -1 tollamo_license)
string(STRIP "${tollamo_license}" tollamo_license)
string(REGEX REPLACE "\n\n" "\n.\n" tollamo_license "${tollamo_license}")
string(REGEX REPLACE "\n" "\n " tollamo_license " ${tollamo_license}")
set(TOLLAMO_LICENSE_TEXT "${tollamo_license}")
configure_file(${tollamo_root}/packaging/debian/copyright.in ${tollamo_docs}/copyright @ONLY)

if(TARGET tollamo)
  install(TARGETS tollamo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${tollamo_root}/packaging/tollamo.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${tollamo_docs}/com.tollamo.desktop.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${tollamo_root}/resources/tollamo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${tollamo_root}/resources/tollamo-256.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME tollamo.png)
install(FILES ${tollamo_docs}/tollamo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${tollamo_docs}/copyright ${tollamo_docs}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tollamo)
set(CPACK_PACKAGE_VENDOR Tollamo)
set(CPACK_PACKAGE_VERSION ${tollamo_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "管理本地静态网页 HTTP 服务器的桌面工具")
# The long description, its lines as they are to be shown; it must not begin by repeating the
# summary (lintian compares the two by their Latin letters and digits alone).
file(READ ${tollamo_root}/packaging/debian/description CPACK_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${tollamo_root}/packaging/debian/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLLAMO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends are read off the libraries the executable actually links (dpkg-shlibdeps, dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every text of the program is Chinese, and its log marks lines with emoji; without a CJK font
# and a colour emoji font they render as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei, fonts-noto-color-emoji")
include(CPack)

# Install rules and the Debian package: `cmake --install` puts the program, its desktop entry
# and its icon where Linux desktops look for them; `cpack -G DEB` packs the same tree.
# Included from the top-level CMakeLists.txt once every target is defined.
include(GNUInstallDirs)
# Installing and packing take the program as built (`--target tollamo`), without first building
# every test, benchmark and fuzzer of the tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
get_filename_component(tollamo_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

if(TARGET tollamo)
  install(TARGETS tollamo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${tollamo_root}/packaging/tollamo.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${tollamo_root}/resources/tollamo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${tollamo_root}/resources/tollamo-256.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME tollamo.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tollamo)
set(CPACK_PACKAGE_VENDOR Tollamo)
set(CPACK_PACKAGE_VERSION ${tollamo_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "本地静态网页 HTTP 服务器管理工具")
set(CPACK_PACKAGE_DESCRIPTION
  "在一个窗口中管理多个本地静态文件 HTTP 服务器：一键启动和停止，实时显示状态和地址，\
托盘菜单同步，并可用二维码把地址分享到同一局域网的手机。")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(TOLLAMO_PACKAGE_MAINTAINER "Tollamo <maintainers@tollamo.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLLAMO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends are read off the libraries the executable actually links (dpkg-shlibdeps, dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every text of the program is Chinese, and its log marks lines with emoji; without a CJK font
# and a colour emoji font they render as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei, fonts-noto-color-emoji")
include(CPack)

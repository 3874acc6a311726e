# The Windows program's resources, used from src/main/CMakeLists.txt in the cross build.

get_filename_component(tollamo_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

# Icon (16 to 256 px), version information and manifest (per-monitor DPI awareness, no
# elevation) of a windowed (GUI-subsystem) executable, or with CONSOLE of the console launcher.
function(tollamo_windows_resources target)
  cmake_parse_arguments(R "CONSOLE" "" "" ${ARGN})
  set(TOLLAMO_ICON ${tollamo_root}/resources/tollamo.ico)
  if(R_CONSOLE)
    set(TOLLAMO_DESCRIPTION "Tollamo 命令行启动器")
    set(TOLLAMO_FILE_NAME "tollamo.com")
  else()
    set(TOLLAMO_DESCRIPTION "本地静态网页 HTTP 服务器管理工具")
    set(TOLLAMO_FILE_NAME "tollamo.exe")
  endif()
  set(TOLLAMO_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(TOLLAMO_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(TOLLAMO_MANIFEST ${gen}/${target}.manifest)
  configure_file(${tollamo_root}/resources/windows/tollamo.manifest ${TOLLAMO_MANIFEST} @ONLY)
  configure_file(${tollamo_root}/resources/windows/tollamo.rc.in ${gen}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${gen}/${target}.rc)
  set_source_files_properties(${gen}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${TOLLAMO_ICON};${TOLLAMO_MANIFEST}")
  if(NOT R_CONSOLE)
    # No console of its own: serve and self-test runs attach to the one they were started from.
    target_link_options(${target} PRIVATE -mwindows)
  endif()
endfunction()

# kasetron_version_resource(<target> <description>): gives the Windows program <target> a version
# resource with the project's version (project() in the top CMakeLists.txt), the one number the
# program prints, Explorer shows and the installer compares (packaging/windows/build-msi.sh
# reads it back into the package).
function(kasetron_version_resource target description)
  set(KASETRON_PROGRAM "${target}")
  set(KASETRON_PROGRAM_DESCRIPTION "${description}")
  set(resource "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${resource}" @ONLY)
  target_sources(${target} PRIVATE "${resource}")
endfunction()

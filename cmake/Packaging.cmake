# Installing and packaging. The Linux build makes the Debian package, the Windows cross build
# the zip; ./package.sh runs both and docs/install.md says where every file goes. The
# version is the project's own (project() in the top CMakeLists.txt).
#
# The window is installed with its menu entry, icons and manual page when this build makes
# it (the target `kasetron`); a build without it packages the command line alone.

set(KASETRON_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")

set(CPACK_PACKAGE_NAME kasetron)
set(CPACK_PACKAGE_VENDOR "the kasetron developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tool for the door lock controller Zamek R40/Bank")
# Debian shows these lines as they are: keep them under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
kasetron sets up the door lock controller Zamek R40/Bank over RS-232: it finds
the lock on COM1 to COM32, shows its firmware version, upgrades an older
firmware from the image built into the tool, reads and writes the lock's
settings, shows its two service cards and lets it enrol new ones.
It has a window (kasetron) and a command line (kasetron-cli); their texts are
Polish.]])
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A package with the stand-in image must never reach a real lock: it would flash made-up
# firmware. cpack refuses to pack such a build unless asked with -D KASETRON_PACKAGE_STANDIN=ON
# (./package.sh --stand-in-image does), and the version and the file names then say +standin.
# firmware/CMakeLists.txt tells the stand-in by its SHA-256.
if(KASETRON_FIRMWARE_IS_STANDIN)
  set(CPACK_KASETRON_CARRIES_STANDIN ON)
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}${KASETRON_STANDIN_VERSION_SUFFIX}")
else()
  set(CPACK_KASETRON_CARRIES_STANDIN OFF)
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/CPackImageGuard.cmake")

# What the package carries that the build makes, each install() below adding its own: the
# target ./package.sh builds, so that a package build makes no program it does not pack
# (the virtual lock, the tests' probes).
add_custom_target(package-contents)
if(KASETRON_HELP_PAGES)
  add_dependencies(package-contents help-pages)
endif()

if(WIN32)
  # The zip: both programs and CZYTAJ.txt at its top, no DLLs (the programs link statically).
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "kasetron-${CPACK_PACKAGE_VERSION}-windows-x64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # CPack adds the members in the order the file system lists them, with the builder's user
  # and group: repacked, the same programs give the same zip on every machine.
  set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/ReproducibleZip.cmake")
  # The programs are signed, when a certificate is given, where CPack has stripped them.
  set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/SignWindowsPrograms.cmake")
  set(CPACK_KASETRON_SIGN_SCRIPT "${KASETRON_PACKAGING_DIR}/windows/sign.sh")
  install(TARGETS kasetron-cli RUNTIME DESTINATION .)
  add_dependencies(package-contents kasetron-cli)
  if(TARGET kasetron)
    install(TARGETS kasetron RUNTIME DESTINATION .)
    add_dependencies(package-contents kasetron)
  endif()
  # The help pages beside the programs, where the programs look for them (HelpPages.cmake):
  # HTML, since Windows has no program for Markdown.
  install(FILES "${KASETRON_PACKAGING_DIR}/windows/CZYTAJ.txt" ${KASETRON_HELP_PAGES} DESTINATION .)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "kasetron developers <kasetron@example.com>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian wants manual pages and the changelog compressed with gzip -9n: no name, no time
# stamp, so the same sources give the same package.
find_program(KASETRON_GZIP gzip REQUIRED)
set(KASETRON_GZIPPED_DIR "${CMAKE_CURRENT_BINARY_DIR}/packaging/gzipped")

# kasetron_gzipped(<source> <name> <output variable>): <name>.gz in the build tree, made from
# <source> by every build, since install() only takes what the build made. <name> may lie in a
# folder ("pl/kasetron.1").
function(kasetron_gzipped source name result)
  set(uncompressed "${KASETRON_GZIPPED_DIR}/${name}")
  string(REPLACE "/" "-" target "packaging-${name}.gz")
  cmake_path(GET uncompressed PARENT_PATH folder)
  add_custom_command(
    OUTPUT "${uncompressed}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${uncompressed}"
    COMMAND "${KASETRON_GZIP}" -9nf "${uncompressed}"
    DEPENDS "${source}"
    VERBATIM)
  add_custom_target("${target}" ALL DEPENDS "${uncompressed}.gz")
  add_dependencies(package-contents "${target}")
  set(${result} "${uncompressed}.gz" PARENT_SCOPE)
endfunction()

# kasetron_manual_page(<name>): installs man page <name>.1, its version taken from project(),
# in English and, from packaging/man/pl/, in Polish under the pl locale, where man finds it for
# a Polish user (or with man -L pl).
function(kasetron_manual_page name)
  foreach(folder IN ITEMS . pl)
    cmake_path(APPEND folder "${name}.1" OUTPUT_VARIABLE relative)
    cmake_path(NORMAL_PATH relative)
    set(page "${CMAKE_CURRENT_BINARY_DIR}/packaging/${relative}")
    configure_file("${KASETRON_PACKAGING_DIR}/man/${relative}.in" "${page}" @ONLY)
    kasetron_gzipped("${page}" "${relative}" compressed)
    cmake_path(APPEND CMAKE_INSTALL_MANDIR "${folder}" man1 OUTPUT_VARIABLE destination)
    cmake_path(NORMAL_PATH destination)
    install(FILES "${compressed}" DESTINATION "${destination}")
  endforeach()
endfunction()

# The changelog records every version; its newest entry must be this one.
file(STRINGS "${KASETRON_PACKAGING_DIR}/debian/changelog" KASETRON_NEWEST_CHANGE LIMIT_COUNT 1)
string(FIND "${KASETRON_NEWEST_CHANGE}" "kasetron (${PROJECT_VERSION}) " KASETRON_VERSION_AT)
if(NOT KASETRON_VERSION_AT EQUAL 0)
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not for version "
                      "${PROJECT_VERSION}; add an entry for it.")
endif()
kasetron_gzipped("${KASETRON_PACKAGING_DIR}/debian/changelog" changelog KASETRON_CHANGELOG_GZ)

# kasetron_install_program(<target>): installs the program; a stripped install (CPack's) also
# drops the compilers' version notes in .comment, which nothing reads, as Debian's own tools do.
function(kasetron_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  add_dependencies(package-contents ${target})
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment \"${installed}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endfunction()

kasetron_install_program(kasetron-cli)
kasetron_manual_page(kasetron-cli)

if(TARGET kasetron)
  kasetron_install_program(kasetron)
  kasetron_manual_page(kasetron)
  # The layout is measured in Liberation Sans, which the window asks for by name; without it
  # a fresh Debian has DejaVu Sans alone, which is wider, and captions get cut.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation | fonts-liberation2")
  install(FILES "${KASETRON_PACKAGING_DIR}/kasetron.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${KASETRON_PACKAGING_DIR}/icons/kasetron.svg"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
  foreach(size IN ITEMS 16 32 48 64 128 256)
    install(FILES "${KASETRON_PACKAGING_DIR}/icons/kasetron-${size}.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
            RENAME kasetron.png)
  endforeach()
endif()

# The help pages (HelpPages.cmake) where the programs look for them, beside the other texts.
install(FILES
          "${KASETRON_PACKAGING_DIR}/debian/copyright"
          "${KASETRON_CHANGELOG_GZ}"
          "${PROJECT_SOURCE_DIR}/docs/install.md"
          "${PROJECT_SOURCE_DIR}/docs/ports.md"
          "${PROJECT_SOURCE_DIR}/docs/troubleshooting.md"
          "${PROJECT_SOURCE_DIR}/docs/window.md"
          ${KASETRON_HELP_PAGES}
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# Debian's registry of installed documentation, which lists the guide among the system's manuals.
if(KASETRON_HELP_PAGES)
  install(FILES "${KASETRON_PACKAGING_DIR}/debian/doc-base" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc-base"
          RENAME kasetron)
endif()

include(CPack)

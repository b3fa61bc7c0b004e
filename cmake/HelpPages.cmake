# The Polish help pages, the user guide and the troubleshooting page: written as Markdown in
# docs/, made into self-contained HTML by every build that has cmark-gfm and python3
# (packaging/help-pages.py), since Windows has no program for Markdown. The packages carry
# them; ./package.sh asks for them with KASETRON_REQUIRE_HELP_PAGES, so a package never goes
# without. A build without the tools still builds, and its programs name the Markdown pages.
#
# The build puts the pages where the installed programs find them, relative to the programs'
# folder: on Windows beside the .exe, on Linux in ../share/doc/kasetron (from /usr/bin,
# /usr/share/doc/kasetron). So a program finds them the same way in the build tree and
# installed, and no path of the build machine goes into a program (service/HelpPages.cpp).

include(GNUInstallDirs)

option(KASETRON_REQUIRE_HELP_PAGES
       "Stop the configuration when the HTML help pages cannot be made (the packages carry them)" OFF)

set(KASETRON_HELP_SOURCES "${PROJECT_SOURCE_DIR}/docs/instrukcja.md" "${PROJECT_SOURCE_DIR}/docs/troubleshooting.md")
set(KASETRON_HELP_SCRIPT "${PROJECT_SOURCE_DIR}/packaging/help-pages.py")

if(WIN32)
  set(KASETRON_HELP_FROM_PROGRAM ".")
else()
  file(RELATIVE_PATH KASETRON_HELP_FROM_PROGRAM "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_DOCDIR}")
endif()
set(KASETRON_HELP_DIR "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${KASETRON_HELP_FROM_PROGRAM}")
cmake_path(NORMAL_PATH KASETRON_HELP_DIR)

find_program(KASETRON_CMARK_GFM cmark-gfm)
find_program(KASETRON_PYTHON3 python3)

set(KASETRON_HELP_PAGES "")
if(KASETRON_CMARK_GFM AND KASETRON_PYTHON3)
  foreach(source IN LISTS KASETRON_HELP_SOURCES)
    cmake_path(GET source STEM page)
    list(APPEND KASETRON_HELP_PAGES "${KASETRON_HELP_DIR}/${page}.html")
  endforeach()
  add_custom_command(
    OUTPUT ${KASETRON_HELP_PAGES}
    COMMAND "${KASETRON_PYTHON3}" "${KASETRON_HELP_SCRIPT}" --cmark "${KASETRON_CMARK_GFM}"
            --version "${PROJECT_VERSION}" --output-dir "${KASETRON_HELP_DIR}" ${KASETRON_HELP_SOURCES}
    DEPENDS "${KASETRON_HELP_SCRIPT}" ${KASETRON_HELP_SOURCES}
    COMMENT "Making the help pages (HTML) from docs/"
    VERBATIM)
  add_custom_target(help-pages ALL DEPENDS ${KASETRON_HELP_PAGES})
elseif(KASETRON_REQUIRE_HELP_PAGES)
  message(FATAL_ERROR "The help pages need cmark-gfm and python3 (Debian packages cmark-gfm and python3): "
                      "the packages carry the guide and the troubleshooting page as HTML.")
else()
  message(STATUS "No cmark-gfm or python3: no HTML help pages; the programs name the Markdown pages in docs/")
endif()

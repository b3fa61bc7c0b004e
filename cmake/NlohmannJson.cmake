# JSON for the programs and their tests: nlohmann/json, header-only, from Debian's
# nlohmann-json3-dev, as the target nlohmann_json::nlohmann_json. It is global, so that a
# folder that includes this file after another still finds it.
#
# The Windows cross build uses the very same headers. Its searches stay inside the mingw tree,
# and /usr/include as a whole must not reach that compiler (the host's C library would shadow
# mingw's), so the nlohmann folder alone is linked into a folder of its own in the build tree.
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  find_path(KASETRON_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp
    PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED
    DOC "The folder that holds nlohmann/json.hpp (Debian: nlohmann-json3-dev)")
  set(KASETRON_JSON_HEADERS "${CMAKE_BINARY_DIR}/nlohmann-json-include")
  file(MAKE_DIRECTORY "${KASETRON_JSON_HEADERS}")
  file(CREATE_LINK "${KASETRON_NLOHMANN_JSON_INCLUDE}/nlohmann" "${KASETRON_JSON_HEADERS}/nlohmann" SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${KASETRON_JSON_HEADERS}")
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  set_property(TARGET nlohmann_json::nlohmann_json PROPERTY IMPORTED_GLOBAL TRUE)
endif()

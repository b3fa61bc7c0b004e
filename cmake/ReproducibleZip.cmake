# Run by cpack after it made the Windows zip (CPACK_POST_BUILD_SCRIPTS): packs the zip's
# members again in name order, without owner ids or other extra fields, programs rwxr-xr-x and
# the rest rw-r--r--, each dated as CPack dated it (SOURCE_DATE_EPOCH when that is set). The
# same programs then give the same bytes whoever builds them, wherever and whenever.

find_program(KASETRON_ZIP zip)
if(NOT KASETRON_ZIP)
  message(FATAL_ERROR "zip (Debian package zip) is needed to pack the Windows zip reproducibly")
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(members_dir "${package}.members")
  set(repacked "${package}.repacked")
  file(REMOVE_RECURSE "${members_dir}" "${repacked}")
  file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${members_dir}")
  file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE "${members_dir}" "${members_dir}/*")
  list(SORT members)
  foreach(member IN LISTS members)
    if(member MATCHES "\\.exe$")
      file(CHMOD "${members_dir}/${member}" PERMISSIONS
           OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${members_dir}/${member}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  # A zip holds local times: read in UTC, the dates come out as CPack set them on every machine.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${KASETRON_ZIP}" -X -D -q -9 "${repacked}" ${members}
    WORKING_DIRECTORY "${members_dir}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${repacked}" "${package}")
  file(REMOVE_RECURSE "${members_dir}")
endforeach()

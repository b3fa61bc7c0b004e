# Runs the stand-in image script into OUTPUT and fails unless the result equals COMMITTED.

execute_process(COMMAND "${PYTHON}" "${SCRIPT}" "${OUTPUT}" RESULT_VARIABLE scriptResult)
if(NOT scriptResult EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} failed: ${scriptResult}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${COMMITTED}"
                RESULT_VARIABLE compareResult)
if(NOT compareResult EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} differs from what ${SCRIPT} writes")
endif()

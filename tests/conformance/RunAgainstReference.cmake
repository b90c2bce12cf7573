# Runs the conformance program headless in WORK and compares its results with REFERENCE.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E env PLATFORM_HEADLESS=1 ${PROGRAM}
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE run_result)
if(NOT run_result EQUAL 0)
  message(FATAL_ERROR "the conformance program failed: ${run_result}")
endif()
execute_process(COMMAND ${COMPARE} ${REFERENCE} ${WORK}/conformance-results.txt ${KNOWN} RESULT_VARIABLE compare_result)
if(NOT compare_result EQUAL 0)
  message(FATAL_ERROR "our platform disagrees with the reference beyond the stated tolerances")
endif()

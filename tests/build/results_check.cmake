# The build refuses a dropped result: for each family of writers whose
# failure means data did not reach its place (ignored_result.cpp's cases),
# the call with its result taken compiles, and the same call with its
# result dropped does not, with warnings as errors (as CI builds).
#
#   cmake -DCOMPILER=<c++> -DSOURCE=<ignored_result.cpp> -DINCLUDES=<dir|dir|...> -P results_check.cmake
set(cases COPY MOVE WRITE QUEUE MAIL TABLE SETTING DONE ARTICLE SYNC QUEUE_ENTRY MAILDROP CLOSE DELETE FLAGS)
string(REPLACE "|" ";" dirs "${INCLUDES}")
set(flags -std=c++20 -fsyntax-only -Wall -Werror)
foreach(dir ${dirs})
  list(APPEND flags -I${dir})
endforeach()
set(failed)
foreach(case ${cases})
  execute_process(COMMAND ${COMPILER} ${flags} -DZR_CASE_${case} -DZR_USE ${SOURCE}
                  RESULT_VARIABLE used ERROR_VARIABLE used_errors OUTPUT_QUIET)
  if(NOT used EQUAL 0)
    list(APPEND failed "${case}: the call with its result taken does not compile:\n${used_errors}")
    continue()
  endif()
  execute_process(COMMAND ${COMPILER} ${flags} -DZR_CASE_${case} ${SOURCE}
                  RESULT_VARIABLE dropped ERROR_VARIABLE dropped_errors OUTPUT_QUIET)
  if(dropped EQUAL 0 OR NOT dropped_errors MATCHES "ignoring return value")
    list(APPEND failed "${case}: a dropped result is not refused\n${dropped_errors}")
  else()
    message(STATUS "${case}: a dropped result is refused")
  endif()
endforeach()
if(failed)
  string(REPLACE ";" "\n" text "${failed}")
  message(FATAL_ERROR "${text}")
endif()

# Runs a console screen case on a terminal, which script gives wine, and reports the
# verdict that the case left in RESULT.TXT. A case that found no console is skipped, and
# fails in CI, which must run it.
# Called by CTest as: cmake -DSCRIPT=... -DCOMMAND=... -DWORK_DIR=... -P console_screen_test.cmake
file(REMOVE "${WORK_DIR}/RESULT.TXT")
execute_process(COMMAND "${SCRIPT}" -qec "${COMMAND}" /dev/null
                WORKING_DIRECTORY "${WORK_DIR}" INPUT_FILE /dev/null
                OUTPUT_VARIABLE drawn ERROR_VARIABLE drawn RESULT_VARIABLE status)
if(NOT EXISTS "${WORK_DIR}/RESULT.TXT")
  message(FATAL_ERROR "no verdict (script exited with ${status}):\n${drawn}")
endif()
file(READ "${WORK_DIR}/RESULT.TXT" verdict)
if(verdict MATCHES "^skipped:" AND NOT DEFINED ENV{CI})
  message("${verdict}")
elseif(NOT verdict STREQUAL "passed\n")
  message(FATAL_ERROR "failed: ${verdict}")
endif()

# Configures and builds DARTOLK.COM with a name table of SLOTS slots in BUILD, and says
# whether it linked; a refusal at configuring is printed as cmake gave it.
# Called by CTest as: cmake -DSOURCE=... -DBUILD=... -DSLOTS=... -P dos_table_test.cmake
file(REMOVE_RECURSE "${BUILD}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" -DDARTOLK_DOS=ON
                        -DDARTOLK_TESTS=OFF -DDARTOLK_MAX_PRIVATE_LINES=${SLOTS}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE "${BUILD}")
  message(FATAL_ERROR "configuring failed:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD}" --target dos_image
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
file(REMOVE_RECURSE "${BUILD}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "DARTOLK.COM of ${SLOTS} slots does not link:\n${output}")
endif()
message("DARTOLK.COM of ${SLOTS} slots: linked")

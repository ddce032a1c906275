# tools/lint in a tree without git, as the unpacked source release is: it checks the sources
# it finds there, fails on one that is badly formatted, and fails when it finds none.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/tools" "${SOURCE_DIR}/src" "${SOURCE_DIR}/.clang-format"
     DESTINATION "${WORK_DIR}")

function(lint expected_status expected_output)
  execute_process(COMMAND bash tools/lint --format-only WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL expected_status OR NOT "${out}${err}" MATCHES "${expected_output}")
    message(FATAL_ERROR "tools/lint gave ${status}, expected ${expected_status}:\n${out}${err}")
  endif()
endfunction()

lint(0 "formatting: [1-9][0-9]* files clean")
file(APPEND "${WORK_DIR}/src/run.cpp" "int   badly_formatted ;\n")
lint(1 "code should be clang-formatted")
file(REMOVE_RECURSE "${WORK_DIR}/src")
lint(1 "formatting: no sources found")

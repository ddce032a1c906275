# Renders the manual page at 80 columns: groff warns of nothing, and no line ends in a
# hyphen, so that no file name or date is broken across two lines.
# Called by CTest as: cmake -DGROFF=... -DPAGE=... -P manual_test.cmake
execute_process(COMMAND "${GROFF}" -man -ww -Tascii -P-cbou -rLL=80n "${PAGE}"
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "the manual page does not render cleanly:\n${warnings}")
endif()
string(REGEX MATCHALL "[^\n]*-[ \t]*\n" broken "${text}")
if(broken)
  message(FATAL_ERROR "lines of the manual page end in a hyphen:\n${broken}")
endif()

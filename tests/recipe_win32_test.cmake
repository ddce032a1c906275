# The README's Windows recipe, its three lines as a batch file that cmd.exe runs under wine,
# in C:\PCB of the wine prefix with the examples as DIR7 and UPLOAD.LST: the output list is
# the examples' own, the log holds the report, and no failure is noted.
# Called by CTest as: cmake -DEMULATOR=... -DPREFIX=... -DPROGRAM=... -DSOURCE_DIR=... -P ...
file(READ "${SOURCE_DIR}/README.md" readme)
string(REGEX MATCH "- \\*\\*Windows\\*\\*[^\n]*\n[^\n]*\n\n(      [^\n]*\n)+" recipe "${readme}")
string(REGEX MATCHALL "      [^\n]+" lines "${recipe}")
list(LENGTH lines count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "the README's Windows recipe is not three lines: ${lines}")
endif()
set(board "${PREFIX}/drive_c/PCB")
file(REMOVE_RECURSE "${board}")
file(MAKE_DIRECTORY "${board}")
configure_file("${PROGRAM}" "${board}/dartolk.exe" COPYONLY)
configure_file("${SOURCE_DIR}/examples/PRIVATE.DIR" "${board}/DIR7" COPYONLY)
configure_file("${SOURCE_DIR}/examples/UPLOAD.LST" "${board}/UPLOAD.LST" COPYONLY)
set(batch "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^      " "" line "${line}")
  string(APPEND batch "${line}\r\n")
endforeach()
file(WRITE "${board}/NIGHT.BAT" "${batch}")
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} cmd /c "C:\\PCB\\NIGHT.BAT" RESULT_VARIABLE status
                OUTPUT_QUIET ERROR_QUIET)
file(READ "${board}/PUBLIC.LST" written HEX)
file(READ "${SOURCE_DIR}/tests/data/examples_output.lst" expected HEX)
file(READ "${board}/DARTOLK.LOG" log)
if(NOT written STREQUAL expected OR EXISTS "${board}/EVENT.LOG" OR
   NOT log MATCHES "Thanks for using Dartolk")
  message(FATAL_ERROR "the README's Windows recipe did not run as a batch file runs it "
                      "(cmd status ${status}):\n${batch}")
endif()
file(REMOVE_RECURSE "${board}")

# The README's Windows recipe, its lines as a batch file that cmd.exe runs under wine, in
# C:\PCB of the wine prefix with the examples as DIR7 and UPLOAD.LST: the output list is the
# examples' own, the log holds the report, and no failure is noted. Then once without the
# upload list: the log holds the message, and EVENT.LOG the failure's note.
# Called by CTest as: cmake -DEMULATOR=... -DPREFIX=... -DPROGRAM=... -DSOURCE_DIR=... -P ...
file(READ "${SOURCE_DIR}/README.md" readme)
string(REGEX MATCHALL "\n```bat\n[^`]*```\n" recipes "${readme}")
list(LENGTH recipes count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the README has ${count} bat blocks, not one")
endif()
string(REGEX REPLACE "^\n```bat\n(.*)```\n$" "\\1" recipe "${recipes}")
string(REPLACE "\n" "\r\n" batch "${recipe}")
set(board "${PREFIX}/drive_c/PCB")
file(REMOVE_RECURSE "${board}")
file(MAKE_DIRECTORY "${board}")
configure_file("${PROGRAM}" "${board}/dartolk.exe" COPYONLY)
configure_file("${SOURCE_DIR}/examples/PRIVATE.DIR" "${board}/DIR7" COPYONLY)
configure_file("${SOURCE_DIR}/examples/UPLOAD.LST" "${board}/UPLOAD.LST" COPYONLY)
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
                      "(cmd status ${status}):\n${recipe}")
endif()
file(REMOVE "${board}/UPLOAD.LST")
execute_process(COMMAND ${emulator} cmd /c "C:\\PCB\\NIGHT.BAT" RESULT_VARIABLE status
                OUTPUT_QUIET ERROR_QUIET)
file(READ "${board}/DARTOLK.LOG" log)
set(note "")
if(EXISTS "${board}/EVENT.LOG")
  file(READ "${board}/EVENT.LOG" note HEX)  # in hex: file(READ) drops a CR
endif()
# "DarTolk failed" and CR LF, the blank before ">>" kept by cmd.exe and dropped by wine's.
string(HEX "DarTolk failed" failed)
if(NOT note MATCHES "^${failed}(20)?0d0a$" OR
   NOT log MATCHES "^C:\\\\PCB\\\\dartolk.exe couldn't open to read Dartolk output file: UPLOAD.LST\n")
  message(FATAL_ERROR "the README's Windows recipe noted no failure without the upload list "
                      "(cmd status ${status}, EVENT.LOG \"${note}\", log \"${log}\"):\n${recipe}")
endif()
file(REMOVE_RECURSE "${board}")

# A disk that fills, for a build whose tests run under wine or another emulator: the output
# list goes to a tmpfs of 1 MiB that the test mounts as root, named through wine's Z:
# drive, the root of the file system. The run must end with the write message and status 3,
# and what it wrote is the start of the output list.
# Called by CTest as: cmake "-DEMULATOR=..." -DPROGRAM=... -DWORK_DIR=... -P full_disk_test.cmake
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  message("skipped: mounting a tmpfs of 1 MiB needs root")
  return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/full")
file(WRITE "${WORK_DIR}/P" "A.ZIP             100  01-02-93  first\r\n")
# 1.6 MB of upload lines of 53 characters, each kept as itself and an empty line.
string(REPEAT "PUBLIC.ZIP   an upload that each run keeps in a list.\r\n" 30000 upload)
string(REPEAT "PUBLIC.ZIP   an upload that each run keeps in a list.\r\n\r\n" 30000 expected)
file(WRITE "${WORK_DIR}/U" "${upload}")
execute_process(COMMAND mount -t tmpfs -o size=1m tmpfs "${WORK_DIR}/full" RESULT_VARIABLE mounted)
if(NOT mounted EQUAL 0)
  message(FATAL_ERROR "cannot mount a tmpfs on ${WORK_DIR}/full")
endif()
string(REPLACE "/" "\\" output "Z:${WORK_DIR}/full/O")
# CMake reads the program's CR LF back as LF.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} P U "${output}" WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
# Wine can still be writing out the program's last block when its start reports the exit.
set(last_size -1)
foreach(try RANGE 50)
  file(SIZE "${WORK_DIR}/full/O" now)
  if(now EQUAL last_size)
    break()
  endif()
  set(last_size ${now})
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.2)
endforeach()
# The list is compared as bytes: file(READ) would drop its CRs.
file(WRITE "${WORK_DIR}/expected" "${expected}")
execute_process(COMMAND head -c ${last_size} "${WORK_DIR}/expected" OUTPUT_FILE "${WORK_DIR}/start")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/full/O" "${WORK_DIR}/start"
                RESULT_VARIABLE differs)
execute_process(COMMAND umount "${WORK_DIR}/full")
set(size ${last_size})
string(REPLACE "\\" "\\\\" pattern "${output}")
string(ASCII 27 escape)
set(control "^${escape}\\[2J${escape}\\[s${escape}\\[u")
if(NOT status EQUAL 3)
  message(FATAL_ERROR "exit status ${status}, not 3; standard error:\n${err}")
elseif(NOT err MATCHES
       "${control}.* couldn't write file: ${pattern}\r?\n\r?\nAbnormal program termination\r?\n$")
  message(FATAL_ERROR "standard error is not the write failure's:\n${err}")
elseif(size GREATER 1048576 OR size EQUAL 0 OR NOT differs EQUAL 0)
  message(FATAL_ERROR "the output list is not the start of the list (${size} bytes)")
elseif(NOT out STREQUAL "")
  message(FATAL_ERROR "the report of a failed run was written:\n${out}")
endif()

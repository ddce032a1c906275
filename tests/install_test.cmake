# Installs the build into a fresh prefix, checks that exactly the expected files are there,
# runs the installed program on the examples, and with UNINSTALL set removes it all again
# with the uninstall target.
# Called by CTest as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DEMULATOR=...
# -DPROGRAM=... -DINSTALLED=... -DUNINSTALL=... -P install_test.cmake, where EMULATOR is
# the cross build's emulator command or empty, PROGRAM the installed program and INSTALLED
# every file that must be there, in sorted order, both in the prefix.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
string(REPLACE "|" ";" INSTALLED "${INSTALLED}")
file(GLOB_RECURSE found RELATIVE "${prefix}" "${prefix}/*")
list(SORT found)
if(NOT found STREQUAL INSTALLED)
  message(FATAL_ERROR "installed: ${found}\nexpected: ${INSTALLED}")
endif()

execute_process(COMMAND ${EMULATOR} "${prefix}/${PROGRAM}" "${SOURCE_DIR}/examples/PRIVATE.DIR"
                        "${SOURCE_DIR}/examples/UPLOAD.LST" "${WORK_DIR}/OUTPUT.LST"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed dartolk exited with ${status}")
endif()
file(READ "${WORK_DIR}/OUTPUT.LST" written HEX)
file(READ "${SOURCE_DIR}/tests/data/examples_output.lst" expected HEX)
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "the installed dartolk wrote another output list")
endif()

# The README's cron line runs as cron runs it, with PATH=/usr/bin:/bin alone, against this
# install: its board folder and prefix are this test's own. It runs once complete, and once
# without the upload list, when the log holds the message and event.log the failure's note.
# A cross build's program runs only under its emulator, which cron does not give it.
if(UNINSTALL AND NOT EMULATOR)
  file(READ "${SOURCE_DIR}/README.md" readme)
  string(REGEX MATCHALL "\n```crontab\n[^\n]*\n```\n" cron_blocks "${readme}")
  list(LENGTH cron_blocks cron_count)
  if(NOT cron_count EQUAL 1)
    message(FATAL_ERROR "the README has ${cron_count} crontab blocks of one line, not one")
  endif()
  string(REGEX REPLACE "^\n```crontab\n30 4 \\* \\* \\* ([^\n]*)\n```\n$" "\\1" cron_command
         "${cron_blocks}")
  set(board "${WORK_DIR}/board")
  file(MAKE_DIRECTORY "${board}")
  configure_file("${SOURCE_DIR}/examples/PRIVATE.DIR" "${board}/DIR7" COPYONLY)
  configure_file("${SOURCE_DIR}/examples/UPLOAD.LST" "${board}/UPLOAD.LST" COPYONLY)
  string(REPLACE "/srv/pcb" "${board}" cron_command "${cron_command}")
  string(REPLACE "/usr/local" "${prefix}" cron_command "${cron_command}")
  execute_process(COMMAND env -i PATH=/usr/bin:/bin sh -c "${cron_command}"
                  RESULT_VARIABLE status)
  file(READ "${board}/PUBLIC.LST" written HEX)
  if(NOT status EQUAL 0 OR NOT written STREQUAL expected OR EXISTS "${board}/event.log")
    message(FATAL_ERROR "the README's cron line failed as cron runs it: ${cron_command}")
  endif()
  file(REMOVE "${board}/UPLOAD.LST")
  execute_process(COMMAND env -i PATH=/usr/bin:/bin sh -c "${cron_command}"
                  RESULT_VARIABLE status)
  file(READ "${board}/dartolk.log" log)
  set(note "")
  if(EXISTS "${board}/event.log")
    file(READ "${board}/event.log" note)
  endif()
  if(NOT status EQUAL 0 OR NOT note STREQUAL "DarTolk failed\n" OR
     NOT log MATCHES "couldn't open to read Dartolk output file: UPLOAD.LST")
    message(FATAL_ERROR "the README's cron line noted no failure without the upload list "
                        "(status ${status}, event.log \"${note}\", log \"${log}\"): ${cron_command}")
  endif()
endif()

# Removes the install with the uninstall target, which must leave nothing of `root`.
function(uninstall_leaves_nothing root)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target uninstall
                  RESULT_VARIABLE status OUTPUT_QUIET)
  file(GLOB_RECURSE left LIST_DIRECTORIES true "${root}/*")
  if(NOT status EQUAL 0 OR left OR EXISTS "${prefix}")
    message(FATAL_ERROR "uninstall (status ${status}) left ${prefix}: ${left}")
  endif()
endfunction()

if(UNINSTALL)
  uninstall_leaves_nothing("${prefix}")
  # An install over an earlier one, then one into a staging tree under DESTDIR.
  foreach(again IN ITEMS 1 2)
    execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                    OUTPUT_QUIET)
  endforeach()
  uninstall_leaves_nothing("${prefix}")
  set(stage "${WORK_DIR}/stage")
  set(prefix "${stage}/usr/local")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}"
                          --install "${BUILD_DIR}" --prefix /usr/local OUTPUT_QUIET)
  if(NOT EXISTS "${stage}/usr/local/${PROGRAM}")
    message(FATAL_ERROR "the DESTDIR install put no program into ${stage}")
  endif()
  uninstall_leaves_nothing("${stage}")
endif()

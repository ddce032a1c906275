# Writes a text file of the Windows or the DOS release, with DOS line ends: the manual page
# rendered as plain text of WIDTH columns (80 unless given), or a text file of the sources
# as it stands.
# Called as: cmake -DGROFF=... -DPAGE=... [-DWIDTH=...] -DTEXT=... -P windows_text.cmake
#        or: cmake -DSOURCE=... -DTEXT=... -P windows_text.cmake
if(NOT DEFINED WIDTH)
  set(WIDTH 80)
endif()
if(DEFINED PAGE)
  execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou -rLL=${WIDTH}n "${PAGE}"
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${PAGE}")
  endif()
else()
  file(READ "${SOURCE}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TEXT}" "${text}")

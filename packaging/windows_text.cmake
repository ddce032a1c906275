# Writes a text file of the Windows release, with Windows line ends: the manual page
# rendered as plain text of 80 columns, or a text file of the sources as it stands.
# Called as: cmake -DGROFF=... -DPAGE=... -DTEXT=... -P windows_text.cmake
#        or: cmake -DSOURCE=... -DTEXT=... -P windows_text.cmake
if(DEFINED PAGE)
  execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou -rLL=80n "${PAGE}"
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

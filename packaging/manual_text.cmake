# Renders the manual page as plain text of 80 columns with Windows line ends, for the
# Windows release. Called as: cmake -DGROFF=... -DPAGE=... -DTEXT=... -P manual_text.cmake
execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou -rLL=80n "${PAGE}"
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff could not render ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TEXT}" "${text}")

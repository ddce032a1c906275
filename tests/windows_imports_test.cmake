# Checks what dartolk.exe needs of Windows: the functions it imports are exactly those of
# the list kept with the tests, each with the source that shows it on Windows XP (a file of
# a repository or a page, and its line or section), none of them one that the list NOT_ON_XP
# gives as missing from Windows XP on MACHINES (win32 or win64), and its PE header asks for
# no newer Windows than VERSION.
# Called by CTest as: cmake -DOBJDUMP=... -DPROGRAM=... -DLIST=... -DNOT_ON_XP=...
#   -DMACHINES=win32 -DVERSION=5.1 -P ...
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE header
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed: ${status}")
endif()

string(REPLACE "." ";" version "${VERSION}")
list(GET version 0 major)
list(GET version 1 minor)
foreach(field IN ITEMS OSystemVersion SubsystemVersion)
  string(REGEX MATCH "Major${field}[ \t]+([0-9]+)" found "${header}")
  set(found_major "${CMAKE_MATCH_1}")
  string(REGEX MATCH "Minor${field}[ \t]+([0-9]+)" found "${header}")
  if(NOT found_major STREQUAL major OR NOT CMAKE_MATCH_1 STREQUAL minor)
    message(FATAL_ERROR "${field} is ${found_major}.${CMAKE_MATCH_1}, not ${VERSION}")
  endif()
endforeach()

# The import tables: a "DLL Name:" line, then one line of address, hint and name for each
# function, up to an empty line. A DLL is named in any letter case (Windows finds
# kernel32.dll as KERNEL32.dll), so the names are compared in upper case. Any other line of
# a table, such as an import by ordinal, would let a function past the check unseen, and
# fails it; so does a table of functions loaded only when first called (delay-loaded).
string(REPLACE "\n" ";" lines "${header}")
set(imported "")
set(unread "")
set(dll "")
foreach(line IN LISTS lines)
  if(line MATCHES "DLL Name: (.+)$")
    string(TOUPPER "${CMAKE_MATCH_1}" dll)
  elseif(line STREQUAL "")
    set(dll "")
  elseif(dll AND line MATCHES "^\t[0-9a-f]+[ \t]+[0-9]+[ \t]+([A-Za-z0-9_@?$]+)$")
    list(APPEND imported "${dll} ${CMAKE_MATCH_1}")
  elseif(dll AND NOT line MATCHES "^\tvma:")
    list(APPEND unread "${dll}:${line}")
  endif()
endforeach()
if(unread)
  list(JOIN unread "\n  " unread)
  message(FATAL_ERROR "${PROGRAM} imports what the check cannot read by name (by ordinal):\n"
                      "  ${unread}")
endif()
string(REGEX MATCH "Entry d [0-9a-f]+ [0-9a-f]+ Delay Import Directory" delay "${header}")
if(NOT delay MATCHES "^Entry d 0+ 0+ Delay")
  message(FATAL_ERROR "${PROGRAM} delay-loads functions, which the check cannot read: ${delay}")
endif()
# mingw-w64's delay-load import libraries (dlltool -y) leave that directory empty and load
# through LoadLibrary and GetProcAddress, which the program imports anyway: their helper and
# descriptors are seen in the symbol table, which the check therefore needs.
execute_process(COMMAND "${OBJDUMP}" -t "${PROGRAM}" OUTPUT_VARIABLE symbols
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT symbols MATCHES "\\) 0x[0-9a-f]+ _?main\n")
  message(FATAL_ERROR "${PROGRAM} has no symbol table, which the check needs")
endif()
string(REGEX MATCH "__delayLoadHelper2|__DELAY_IMPORT_DESCRIPTOR_[A-Za-z0-9_]*" delay "${symbols}")
if(delay)
  message(FATAL_ERROR "${PROGRAM} delay-loads functions, which the check cannot read: ${delay}")
endif()
list(REMOVE_DUPLICATES imported)
list(SORT imported)

# An import that Windows XP does not have fails, whatever its entry says.
file(STRINGS "${NOT_ON_XP}" missing_entries REGEX "^[^#]")
set(not_on_xp "")
foreach(entry IN LISTS missing_entries)
  if(entry MATCHES "^(both|${MACHINES}) ([^ ]+) ([^ ]+) -- ")
    string(TOUPPER "${CMAKE_MATCH_2}" missing_dll)
    list(APPEND not_on_xp "${missing_dll} ${CMAKE_MATCH_3}")
  endif()
endforeach()
set(missing "")
foreach(import IN LISTS imported)
  if(import IN_LIST not_on_xp)
    list(APPEND missing "${import}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "${PROGRAM} imports what Windows XP does not have (${NOT_ON_XP}):\n"
                      "  ${missing}")
endif()

# Each entry is "DLL FUNCTION -- SOURCE, PLACE: WHAT IT SAYS", the source one of those
# that the list's header names in a line "# source: SOURCE -- WHAT IT PROVES", a
# repository's file ("owner/name path/file.ext") or a page (https://...), and the place its
# line or section: an entry that names no such evidence fails as surely as an import that
# is not listed.
file(STRINGS "${LIST}" declared REGEX "^# source: ")
set(sources "")
foreach(line IN LISTS declared)
  if(line MATCHES "^# source: ([A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+ [^ ,]+/[^ ,]+\\.[a-z.]+|https://[^ ,]+) -- [^ ]")
    list(APPEND sources "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "${LIST}: a source without what it proves: ${line}")
  endif()
endforeach()
file(STRINGS "${LIST}" entries REGEX "^[^#]")
set(place "(line [0-9]+|the line of [^:]+|section [^:]+)")
set(listed "")
set(unproven "")
foreach(entry IN LISTS entries)
  set(source "")
  if(entry MATCHES "^([^ ]+) ([^ ]+) -- ([^,]+), ${place}: [^ ].*$")
    string(TOUPPER "${CMAKE_MATCH_1}" listed_dll)
    set(function "${CMAKE_MATCH_2}")
    set(source "${CMAKE_MATCH_3}")
  endif()
  # A page source names a folder of pages (https://host/path): any page under it may be cited.
  set(proven FALSE)
  if(source AND source IN_LIST sources)
    set(proven TRUE)
  elseif(source MATCHES "^https://")
    foreach(declared_source IN LISTS sources)
      string(FIND "${source}" "${declared_source}/" at)
      if(declared_source MATCHES "^https://" AND at EQUAL 0)
        set(proven TRUE)
      endif()
    endforeach()
  endif()
  if(proven)
    list(APPEND listed "${listed_dll} ${function}")
  else()
    list(APPEND unproven "${entry}")
  endif()
endforeach()
if(unproven)
  list(JOIN unproven "\n  " unproven)
  message(FATAL_ERROR "${LIST} has entries without the evidence that Windows XP has them:\n"
                      "  ${unproven}")
endif()
set(new "${imported}")
list(REMOVE_ITEM new ${listed})
set(gone "${listed}")
list(REMOVE_ITEM gone ${imported})
if(new OR gone)
  list(JOIN new "\n  " new)
  list(JOIN gone "\n  " gone)
  message(FATAL_ERROR "dartolk.exe imports what ${LIST} does not list (check that Windows XP "
                      "has each before adding it):\n  ${new}\nand no longer imports:\n  ${gone}")
endif()

# Part of the install: notes in DARTOLK_CREATED_DIRS which directories of
# DARTOLK_INSTALL_DIRS, and of the prefix up to them under DESTDIR, the install is about to
# create, so
# that the uninstall target leaves the prefix as it was, and in DARTOLK_INSTALL_DESTDIR the
# DESTDIR it installs under, which install_manifest.txt leaves out of its paths. An install
# over an earlier one keeps what that one noted. A package's own staging install notes
# nothing.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(prefix MATCHES "/_CPack_Packages/")
  return()
endif()
# From DESTDIR on: under DESTDIR the prefix's own folders (usr, usr/local) may be new too.
set(created "")
foreach(dir IN LISTS DARTOLK_INSTALL_DIRS)
  set(path "$ENV{DESTDIR}")
  string(REPLACE "/" ";" parts "${CMAKE_INSTALL_PREFIX}/${dir}")
  foreach(part IN LISTS parts)
    if(NOT part)
      continue()
    endif()
    string(APPEND path "/${part}")
    if(NOT IS_DIRECTORY "${path}")
      list(APPEND created "${path}")
    endif()
  endforeach()
endforeach()
if(EXISTS "${DARTOLK_CREATED_DIRS}")
  file(STRINGS "${DARTOLK_CREATED_DIRS}" earlier)
  list(APPEND created ${earlier})
endif()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" created)
file(WRITE "${DARTOLK_CREATED_DIRS}" "${created}\n")
file(WRITE "${DARTOLK_INSTALL_DESTDIR}" "$ENV{DESTDIR}")

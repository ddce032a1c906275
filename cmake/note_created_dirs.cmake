# Part of the install: notes in DARTOLK_CREATED_DIRS which directories of
# DARTOLK_INSTALL_DIRS, and of the prefix up to them, the install is about to create, so
# that the uninstall target leaves the prefix as it was, and in DARTOLK_INSTALL_DESTDIR the
# DESTDIR it installs under, which install_manifest.txt leaves out of its paths. An install
# over an earlier one keeps what that one noted. A package's own staging install notes
# nothing.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(prefix MATCHES "/_CPack_Packages/")
  return()
endif()
set(created "")
foreach(dir IN LISTS DARTOLK_INSTALL_DIRS)
  set(path "${prefix}")
  string(REPLACE "/" ";" parts "${dir}")
  foreach(part IN ITEMS "" ${parts})
    if(part)
      string(APPEND path "/${part}")
    endif()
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

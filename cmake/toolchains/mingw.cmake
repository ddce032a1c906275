# The part shared by the Windows toolchains: mingw-w64 for DARTOLK_TRIPLET in its win32
# thread model, whose runtime imports nothing that Windows XP lacks (the POSIX model's
# threading library calls functions of Vista and later), linked statically so that
# dartolk.exe needs no DLL beyond the system's. The PE header asks for Windows
# DARTOLK_WINDOWS_VERSION, the oldest that the architecture had, so that XP loads it. Each
# toolchain file sets those two and DARTOLK_WINEARCH, then includes this file; the build's
# programs run under wine in a prefix of the build tree's own, of that architecture.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${DARTOLK_TRIPLET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${DARTOLK_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${DARTOLK_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${DARTOLK_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
string(REPLACE "." ";" windows_version ${DARTOLK_WINDOWS_VERSION})
list(GET windows_version 0 major)
list(GET windows_version 1 minor)
# The PE header stamps no time of linking, so that two builds give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp,--major-os-version,${major},\
--minor-os-version,${minor},--major-subsystem-version,${major},--minor-subsystem-version,${minor}")
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../wine-run ${CMAKE_BINARY_DIR}/wine ${DARTOLK_WINEARCH})

# The part shared by the cross toolchains: Debian's cross compiler for DARTOLK_TRIPLET and
# its libraries under /usr/DARTOLK_TRIPLET. Each toolchain file sets DARTOLK_TRIPLET,
# CMAKE_SYSTEM_PROCESSOR, the emulator that runs the target's programs and the Debian name
# of the architecture (DARTOLK_DEBIAN_ARCHITECTURE, for its package), then includes this
# file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${DARTOLK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DARTOLK_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${DARTOLK_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

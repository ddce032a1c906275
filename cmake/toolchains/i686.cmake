# Linux on 32-bit x86. The kernel runs its code natively; the target's own dynamic loader
# starts its programs with the cross libraries.
set(DARTOLK_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/i686-linux-gnu/lib/ld-linux.so.2
    --library-path /usr/i686-linux-gnu/lib)
set(DARTOLK_EMULATOR_ARGV0 --argv0)
set(DARTOLK_DEBIAN_ARCHITECTURE i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

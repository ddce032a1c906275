# Linux on s390x, its programs run by qemu-user with the cross libraries as their root.
set(DARTOLK_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-s390x -L /usr/s390x-linux-gnu)
set(DARTOLK_EMULATOR_ARGV0 -0)
set(DARTOLK_EMULATED_PROCESSOR ON)  # qemu runs its programs: the test code stays optimized
set(DARTOLK_DEBIAN_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# Linux on arm64, its programs run by qemu-user with the cross libraries as their root.
set(DARTOLK_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu)
set(DARTOLK_EMULATOR_ARGV0 -0)
set(DARTOLK_EMULATED_PROCESSOR ON)  # qemu runs its programs: the test code stays optimized
set(DARTOLK_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

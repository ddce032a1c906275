# Linux on armhf, its programs run by qemu-user with the cross libraries as their root.
set(DARTOLK_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm -L /usr/arm-linux-gnueabihf)
set(DARTOLK_EMULATOR_ARGV0 -0)
set(DARTOLK_EMULATED_PROCESSOR ON)  # qemu runs its programs: the test code stays optimized
set(DARTOLK_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

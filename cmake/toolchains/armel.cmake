# Linux on armel (ARMv5T, soft float), the Debian architecture whose code the Raspberry Pi 1
# and Zero (ARMv6) and older ARM boards run; its programs run by qemu-user with the cross
# libraries as their root.
set(DARTOLK_TRIPLET arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm -L /usr/arm-linux-gnueabi)
set(DARTOLK_EMULATOR_ARGV0 -0)
set(DARTOLK_EMULATED_PROCESSOR ON)  # qemu runs its programs: the test code stays optimized
set(DARTOLK_DEBIAN_ARCHITECTURE armel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

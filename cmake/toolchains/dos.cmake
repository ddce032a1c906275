# DOS 3.3 and later on a 386 or later: .COM programs of one 64 KiB segment, made by Debian's
# i686 cross compiler in 16-bit mode, whose code keeps the 32-bit operand prefixes that only
# a 386 runs. No floating point, which a 386 may lack, and no C library: src/system/dos_runtime.cpp
# gives what the programs need of one, and dos.ld lays out the image.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -msoft-float -mno-sse -mno-mmx -fno-pic -fno-pie \
-fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables \
-fno-stack-protector -fno-threadsafe-statics -fno-use-cxa-atexit -ffunction-sections \
-fdata-sections -Wno-psabi")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static -no-pie -Wl,-T,${CMAKE_CURRENT_LIST_DIR}/dos.ld \
-Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(DARTOLK_SYSTEM dos)

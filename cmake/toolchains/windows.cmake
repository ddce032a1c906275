# 64-bit Windows, from Windows XP x64 (Windows 5.2) on.
set(DARTOLK_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DARTOLK_WINDOWS_VERSION 5.2)
set(DARTOLK_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

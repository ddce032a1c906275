# 32-bit Windows, from Windows XP (Windows 5.1) on.
set(DARTOLK_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DARTOLK_WINDOWS_VERSION 5.1)
set(DARTOLK_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

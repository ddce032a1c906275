// A program that imports two functions that Windows XP does not have, for the test that the
// import check refuses it.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#include <windows.h>

int main() { return static_cast<int>(GetTickCount64() + FlsAlloc(nullptr)) & 1; }

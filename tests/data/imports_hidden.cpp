// Programs that import what Windows XP lacks in ways that a reading of the import tables by
// name alone would miss, for the tests that the import check refuses each. Built with
// IMPORT set to the kind: an import library of its own gives the DLL's name in lower case
// (kernel32.dll), or a function by ordinal alone; or a Vista function of each family that
// ReactOS exports without a version tag, and one of msvcrt.dll's Vista exports; or a
// function loaded at its first call through a delay-load import library.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#include <windows.h>

extern "C" void WINAPI DartolkMystery();
extern "C" int __cdecl _itoa_s(int value, char* text, size_t size, int radix);

int main() {
#if IMPORT == 1 || IMPORT == 4
  return static_cast<int>(GetTickCount64()) & 1;
#elif IMPORT == 2
  DartolkMystery();
  return 0;
#else
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  static CONDITION_VARIABLE ready = CONDITION_VARIABLE_INIT;
  static SRWLOCK lock = SRWLOCK_INIT;
  BOOL pending = FALSE;
  InitOnceExecuteOnce(&once, nullptr, nullptr, nullptr);
  InitOnceBeginInitialize(&once, INIT_ONCE_CHECK_ONLY, &pending, nullptr);
  WakeConditionVariable(&ready);
  AcquireSRWLockExclusive(&lock);
  char text[4];
  return FlsGetValue(0) != nullptr || _itoa_s(7, text, sizeof text, 10) != 0;
#endif
}

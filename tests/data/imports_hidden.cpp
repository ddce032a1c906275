// Programs that import what Windows XP lacks in ways that a reading of the import tables by
// name alone would miss, for the tests that the import check refuses each. Built with
// IMPORT set to the kind: an import library of its own gives the DLL's name in lower case
// (kernel32.dll), or a function by ordinal alone; or two Vista functions of the families
// that ReactOS exports without a version tag.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#include <windows.h>

extern "C" void WINAPI DartolkMystery();

int main() {
#if IMPORT == 1
  return static_cast<int>(GetTickCount64()) & 1;
#elif IMPORT == 2
  DartolkMystery();
  return 0;
#else
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  static CONDITION_VARIABLE ready = CONDITION_VARIABLE_INIT;
  InitOnceExecuteOnce(&once, nullptr, nullptr, nullptr);
  WakeConditionVariable(&ready);
  return 0;
#endif
}

// What a test or a replay leaves in the system's temporary folder when it is killed: each
// name there starts with a prefix and the id of the process that made it, so that the next
// process of the kind removes what every ended one left, on every system.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

// The name in the temporary folder for this process's `rest`, after `prefix`.
inline std::filesystem::path own_leftover(std::string_view prefix, const std::string& rest) {
  return std::filesystem::temp_directory_path() /
         (std::string(prefix) + std::to_string(getpid()) + "-" + rest);
}

// Whether the process `id` may still be running: only one known to have ended is not.
inline bool process_may_run(long id) {
  if (id <= 0) {
    return true;
  }
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) {
    return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  }
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
#else
  return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
#endif
}

// Removes every entry of the temporary folder named `prefix` and the id of a process that
// has ended, with all it holds.
inline void remove_leftovers_of_ended_processes(std::string_view prefix) {
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && !process_may_run(std::atol(name.c_str() + prefix.size()))) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

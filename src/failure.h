// The one way a failed run ends, for every module.
#pragma once

// Remembers the program's invocation name for the file-failure messages.
void set_invocation_name(const char* name);

// Writes the abnormal-termination line to standard error and ends the process with
// status 3, without flushing any buffered stream.
[[noreturn]] void run_failed();

// Writes `format` with the invocation name and `file_name` to standard error, then
// takes run_failed.
[[noreturn]] void fail_with_file(const char* format, const char* file_name);

// The one way a failed run ends, for every module, and the messages written before it.
#pragma once

#include <string_view>

// Writes `text` to standard error.
void write_message(std::string_view text);

// Remembers the program's invocation name for the file-failure messages.
void set_invocation_name(const char* name);

// Writes the abnormal-termination line to standard error and ends the process with
// status 3, without flushing any buffered stream.
[[noreturn]] void end_failed_run();

// Writes `format` to standard error, its first "%s" standing for the invocation name and its
// second for `file_name`, then takes end_failed_run.
[[noreturn]] void fail_with_file(const char* format, const char* file_name);

// The run of the program from its command line to its exit status, and the one way a
// failed run ends.
#pragma once

// Runs the whole program; returns the exit status of a complete run (0).
int run_dartolk(int argc, char** argv);

// Writes the abnormal-termination line to standard error and ends the process with
// status 3, without flushing any buffered stream.
[[noreturn]] void run_failed();

// Writes `format` with the invocation name and `file_name` to standard error, then
// takes run_failed.
[[noreturn]] void fail_with_file(const char* format, const char* file_name);

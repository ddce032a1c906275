// Runs of DARTOLK.COM that only DOS has, on the DOS of the tests' setup.
#pragma once

#include <string>
#include <vector>

#include "test_files.h"

// Runs the program once with each of `runs` as its arguments, one after another in `cwd`:
// under DOSBox in one session, as the real kernels run them in one boot.
std::vector<run_result> run_programs(const std::vector<std::vector<std::string>>& runs,
                                     const std::string& cwd);

// Runs the program with the command tail `tail` exactly as it stands, in `cwd`.
run_result run_with_command_tail(const std::string& tail, const std::string& cwd);

// Runs the batch file `batch` (a DOS path) in `cwd` as a board's own batch runs it, the
// console as its standard output: by the kernel's COMMAND.COM, in a boot of its own (the runs
// after FreeDOS's shell in a batch took twice as long), or by DOSBox's shell.
void run_board_batch(const std::string& batch, const std::string& cwd);

// Runs the program with `args` in `cwd` on the console, standard output and standard
// error both on the screen, and returns the screen's 25 rows afterwards, without the blanks
// at their ends.
std::vector<std::string> screen_after_run(const std::vector<std::string>& args,
                                          const std::string& cwd);

// Runs of DARTOLK.COM under DOSBox that only DOS has.
#pragma once

#include <string>
#include <vector>

// Runs the program with `args` in `cwd` on DOSBox's console, standard output and standard
// error both on the screen, and returns the screen's 25 rows afterwards, without the blanks
// at their ends.
std::vector<std::string> screen_after_run(const std::vector<std::string>& args,
                                          const std::string& cwd);

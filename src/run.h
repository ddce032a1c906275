// The run of the program from its command line to its exit status.
#pragma once

// Runs the whole program; returns the exit status of a complete run (0).
int run_dartolk(int argc, char** argv);

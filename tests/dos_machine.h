// Runs of DOS programs on real DOS kernels, booted under qemu's PC: FreeDOS and MS-DOS 4.00
// from their boot floppies. Many runs share one boot: the tests' runs are first recorded
// (dos_record_runs), then run in one boot for each kind of machine (dos_run_recorded), and
// each test finds its run's result there; a run that was not recorded gets a boot of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_files.h"

// The DOS that the DOS tests run on.
enum class dos_kind { dosbox, freedos, msdos4, msdos4_share };

// The DOS of the tests, and its name for messages: "DOSBox", "FreeDOS", "MS-DOS 4.00",
// "MS-DOS 4.00 with SHARE".
dos_kind dos_setup();
const char* dos_setup_name();

// Takes the DOS tests' own arguments out of `argv`: --dos=dosbox|freedos|msdos4|msdos4-share,
// --dos-batch=FOLDER, where recorded runs and their results are kept, and --dos-record, for
// the batch step; true for the last.
bool take_dos_arguments(int& argc, char** argv);

// The DOS name of a program of the DOS build: its file name on D:, in upper case.
std::string dos_program_name(const std::string& program);

// "CODE TYPE" as DOSRUN.COM and DOSBATCH.COM write a program's end: its exit code after a
// normal end (type 0), else -1, as when the program was never run.
int dos_exit_status(const std::string& status);

// The command tail that gives a program `args` as its runtime splits them: each after a
// blank, in double quotes when it holds a blank, a tab or a quote, whose quotes are escaped.
std::string dos_command_tail(const std::vector<std::string>& args);

// What a run on a real kernel may ask besides its arguments and files.
struct dos_run_request {
  const char* program = nullptr;    // a program of the DOS build's, DARTOLK.COM when null
  std::string dos_program = {};     // or a program by its DOS path, such as A:\COMMAND.COM
  const char* tail = nullptr;       // the command tail as it stands, in place of arguments
  std::string held = {};            // a file of C:\ held open by another program...
  int hold_mode = -1;               // ...opened in this mode (access and sharing)
  int free_paragraphs = -1;         // at most this much memory left free for the run
  bool console = false;             // both streams on the screen, which is read back
  bool ctrl_break = false;          // Ctrl-Break pressed a second into the run
  std::string before = {};          // written to the console before and after the run,
  std::string after = {};           // "\e" for an escape
  std::string version = {};         // FreeDOS says it is this DOS version ("3.20")
  bool ansi_driver = false;         // ANSI.SYS loaded, on MS-DOS
  bool own_boot = false;            // in a boot of its own, apart from the batch of the other runs
  bool count_instructions = false;  // on a machine that counts the run's instructions
};

struct dos_run_result {
  run_result run;
  std::vector<std::string> screen;     // the 25 rows after a console run, without end blanks
  std::uint64_t instructions = 0;      // all the run's, when counted...
  std::uint64_t dos_instructions = 0;  // ...and those in its INT 21h calls (DOS and the BIOS)
};

// Runs the program with `args` on the real kernel of the tests' setup, with the files of
// `cwd` as drive C: (its top folder the current one) and those of the folder "E:" in it as
// drive E:, a logical drive of about 1 MB on the same disk. B: is a write-protected floppy.
// The files are put back in `cwd` as the run left them.
dos_run_result run_on_real_dos(const std::vector<std::string>& args, const std::string& cwd,
                               const dos_run_request& request = {});

// Whether the runs are being recorded now, for the batch step that follows.
bool dos_recording();

// The batch step: runs the tests once to record their runs, then boots each machine they
// need once and keeps the results. 0 when every machine ran to its end.
int dos_record_and_run(int argc, char** argv);

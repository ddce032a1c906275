// Helpers shared by the tests: a scratch directory with files in it, runs of the built
// program with its streams captured, and the texts the program is to write, built from the
// rules.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory, removed with everything in it when the object goes.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::string path(std::string_view name) const;
  std::string write(std::string_view name, std::string_view bytes) const;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

std::string read_file(const std::string& path);

// A case's title as a test name: letters and digits kept, anything else an underscore.
std::string test_name(std::string_view title);
bool file_exists(const std::string& path);

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when the process did not exit normally
};

enum class standard_output {
  captured,     // a pipe read to its end
  closed,       // no descriptor at all
  reader_gone,  // a pipe whose reading end is already closed
  one_log,      // one pipe for standard output and standard error, as `> LOG 2>&1` gives:
                // `out` holds both, in the order they were written
};

struct run_options {
  standard_output out = standard_output::captured;
  // Run as a user without any privilege (nobody) when the tests run as root, so that
  // file permissions hold for the program.
  bool unprivileged = false;
  // Another build to run in place of the program, such as DARTOLK_SHAKY_BINARY, whose
  // reads and writes of its files are disturbed as `environment` says (tests/shaky_io.cpp),
  // or DARTOLK_OUTPUT_SEAM_BINARY, whose opening of the output list is (tests/output_seam.cpp).
  const char* binary = nullptr;
  std::vector<std::string> environment = {};  // NAME=VALUE, added to the tests' own
};

// Runs the built program as invoked_as() with `args`, in directory `cwd`, with standard
// input from the null device and standard output and standard error captured.
run_result run_program(const std::vector<std::string>& args, const std::string& cwd,
                       run_options options = {});

// The same, with standard output and standard error on one pseudo-terminal in raw mode,
// so that `out` holds both streams in the order the program wrote them. Of `options`, the
// binary and the environment count.
run_result run_program_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                                   const run_options& options = {});

// A run on a pseudo-terminal as above, whose screen the test reads while it goes on.
struct terminal_run {
  int child = -1;
  int terminal = -1;  // the controlling end
  std::string out;    // everything the program has shown so far
};
terminal_run start_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                               const run_options& options = {});

// Reads the screen until it holds `text` or `seconds` have passed; false in the second case.
bool wait_for_screen(terminal_run& run, std::string_view text, int seconds);

// Reads the screen to the program's end and waits for its exit status.
run_result finish_on_terminal(terminal_run& run);

// Standard output or standard error of a Windows or a DOS program, written in text mode with
// every LF as CR LF, read back with each pair as LF and an LF without its CR marked, so that
// the expected texts stay those of every system and a stream out of the convention fails.
std::string from_text_mode(const std::string& text);

// Whether the tests run on Windows, or on DOS under DOSBox, where some cases take another
// form or cannot exist.
bool on_windows();
bool on_dos();
// Whether that DOS is a real kernel, under qemu, in place of DOSBox's own DOS.
bool on_real_dos();

// The invocation name that run_program gives the program, as its messages show it:
// "dartolk", or on DOS the program's path, as DOS gives it.
std::string invoked_as();

// Runs `work` on a thread of its own; the object's end waits for it. The C++ library of the
// Windows builds has no std::thread.
class background_work {
 public:
  explicit background_work(std::function<void()> work);
  ~background_work();
  background_work(const background_work&) = delete;
  background_work& operator=(const background_work&) = delete;

 private:
  std::function<void()> work_;
  void* thread_ = nullptr;
};

// Holds a file open, as another program would, sharing it with no one (Windows only).
class held_file {
 public:
  explicit held_file(const std::string& path);
  ~held_file();
  held_file(const held_file&) = delete;
  held_file& operator=(const held_file&) = delete;

 private:
  [[maybe_unused]] void* handle_ = nullptr;  // a Windows handle; POSIX holds nothing
};

// Writes all of `bytes` to the descriptor `fd`.
bool write_all(int fd, std::string_view bytes);

// Makes a symbolic link at `path` to `target`.
bool make_symlink(const std::string& target, const std::string& path);

// Makes a FIFO at `path`; false where the system has none.
bool make_fifo(const std::string& path);

// Puts the test process in a mount namespace of its own, once (POSIX, as root), so that what
// its tests mount vanishes with it, also when it is killed; false when it cannot.
bool mount_namespace_of_own();

// POSIX: in a child a test starts, has it killed when the test process ends, however it ends,
// so that nothing it holds (a mount namespace, a machine) outlives a killed test.
void end_with_parent();

// POSIX, as root: runs this test program again with the arguments `test` (one test that
// mounts something in its scratch folder), kills it once that is mounted, and after it the
// test `next`, which makes a scratch folder of its own; what the killed test left, in words,
// or "" for nothing: a mount, a loop device, a process, or its scratch folder.
std::string left_by_killed_test(const std::vector<std::string>& test,
                                const std::vector<std::string>& next);

// Makes a pipe: ends[0] reads what ends[1] writes.
bool make_pipe(int ends[2]);

// Opens the FIFO `path` for writing once the program has opened it for reading, waiting at
// most `seconds`; -1 when it did not.
int open_fifo_writer(const std::string& path, int seconds);

// What the report writes to standard error at a failure's end, and for the screen. Inline,
// so that they are made before any test file's own texts that are built from them.
inline const std::string ABNORMAL_END = "\nAbnormal program termination\n";
inline const std::string CLEAR_SCREEN = "\x1b[2J";
inline const std::string SAVE_CURSOR = "\x1b[s";
inline const std::string RESTORE_CURSOR = "\x1b[u";

// The message of a build whose table has room for `slots` private files, when a listing
// holds more.
std::string limit_message(std::size_t slots);

// The report's banner for the private listing, the upload list and the output list named
// `names`, each in its twelve places, up to the count of lines read.
std::string expected_banner(const std::array<std::string, 3>& names,
                            const std::string& total_bytes);

// The report's end, from the time on; the time's field is `seconds`: "{seconds}", where
// expect_report takes "    0" or "    1".
std::string expected_closing(const std::string& seconds = "{seconds}");

// The report of a complete run: the banner, the count of lines read and what follows it
// (`after_lines_read`), and the end.
std::string expected_report(const std::array<std::string, 3>& names, const std::string& total_bytes,
                            const std::string& after_lines_read,
                            const std::string& seconds = "{seconds}");

// Upload lines of 53 characters, each with its CR LF and each kept, and the output list
// they give.
struct kept_upload {
  std::string lines;
  std::string output;
};
kept_upload kept_lines(int count);

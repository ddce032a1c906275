// Runs of DARTOLK.COM on the DOS of the tests' setup: on a real kernel (dos_machine.h), or
// under DOSBox without a window, where the run's directory is drive C:, its folder "E:" drive
// E:, the directory of the DOS programs drive D:, and a capture directory drive Y:, where the
// helper DOSRUN.COM puts the program's standard output, its standard error and its exit
// status, which DOSBox's own shell cannot capture.
#include "run_dos.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dos_machine.h"
#include "test_files.h"

namespace {

constexpr int MOST_SECONDS = 300;  // DOSBox runs a program that hangs until it is stopped

// DOSRUN.COM's command line that runs `program` with the command tail `tail`, its standard
// output in `out` and its standard error in `err`, "-" for the console, and its status in
// `status`.
std::string run_line(const std::string& out, const std::string& err,
                     const std::filesystem::path& program, const std::string& tail,
                     const std::string& status = "Y:\\STATUS") {
  return "D:\\DOSRUN.COM " + out + " " + err + " " + status + " " +
         dos_program_name(program.string()) + tail;
}

void write_configuration(const scratch_dir& capture, const std::string& cwd,
                         const std::filesystem::path& program, const std::string& command) {
  capture.write("dosbox.conf",
                "[sdl]\noutput=surface\n"
                "[dosbox]\nmemsize=4\n"
                "[cpu]\ncore=dynamic\ncycles=max\n"
                "[mixer]\nnosound=true\n"
                "[speaker]\npcspeaker=false\n"
                "[autoexec]\n@echo off\n"
                "mount c \"" +
                    cwd + "\"\nmount d \"" + program.parent_path().string() + "\"\nmount e \"" +
                    cwd + "/E:\"\nmount y \"" + capture.root() + "\"\nc:\n" + command + "\nexit\n");
}

// Runs DOSBox on the configuration in `capture`, with its own messages thrown away and its
// home there, so that parallel runs share no file.
void run_dosbox(const scratch_dir& capture) {
  const pid_t child = fork();
  if (child == 0) {
    end_with_parent();
    const std::string home = "HOME=" + capture.root();
    putenv(const_cast<char*>(home.c_str()));
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string log = capture.path("dosbox.log");
    if (std::freopen(log.c_str(), "w", stdout) == nullptr ||
        std::freopen(log.c_str(), "a", stderr) == nullptr ||
        std::freopen("/dev/null", "r", stdin) == nullptr) {
      _exit(127);
    }
    const std::string configuration = capture.path("dosbox.conf");
    execl(DARTOLK_DOSBOX, "dosbox", "-conf", configuration.c_str(), nullptr);
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(MOST_SECONDS);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// DOSBox mounts a drive only on a folder that exists: the folder of drive E: is made for the
// run when the test made none, and taken away again if the run left it empty.
class e_drive_folder {
 public:
  explicit e_drive_folder(const std::string& cwd) : path_(cwd + "/E:") {
    made_ = std::filesystem::create_directory(path_);
  }
  ~e_drive_folder() {
    std::error_code ignored;
    if (made_ && std::filesystem::is_empty(path_, ignored)) {
      std::filesystem::remove(path_, ignored);
    }
  }
  e_drive_folder(const e_drive_folder&) = delete;
  e_drive_folder& operator=(const e_drive_folder&) = delete;

 private:
  std::string path_;
  bool made_ = false;
};

// Runs `program` under DOSBox with the command tail `tail`, its streams captured.
run_result run_on_dosbox(const std::filesystem::path& program, const std::string& tail,
                         const std::string& cwd) {
  const scratch_dir capture;
  const e_drive_folder e_drive(cwd);
  write_configuration(capture, cwd, program, run_line("Y:\\OUT", "Y:\\ERR", program, tail));
  run_dosbox(capture);
  run_result result;
  result.out = from_text_mode(read_file(capture.path("OUT")));
  result.err = from_text_mode(read_file(capture.path("ERR")));
  result.status = dos_exit_status(read_file(capture.path("STATUS")));
  return result;
}

}  // namespace

run_result run_program(const std::vector<std::string>& args, const std::string& cwd,
                       run_options options) {
  if (options.out != standard_output::captured || options.unprivileged ||
      !options.environment.empty()) {
    throw std::logic_error("DOS has no such run");
  }
  if (dos_setup() != dos_kind::dosbox) {
    return run_on_real_dos(args, cwd, {.program = options.binary}).run;
  }
  const std::filesystem::path program =
      options.binary != nullptr && *options.binary != '\0' ? options.binary : DARTOLK_BINARY;
  return run_on_dosbox(program, dos_command_tail(args), cwd);
}

std::vector<run_result> run_programs(const std::vector<std::vector<std::string>>& runs,
                                     const std::string& cwd) {
  std::vector<run_result> results;
  if (dos_setup() != dos_kind::dosbox) {
    for (const std::vector<std::string>& args : runs) {
      results.push_back(run_on_real_dos(args, cwd).run);
    }
    return results;
  }
  const scratch_dir capture;
  const e_drive_folder e_drive(cwd);
  std::string lines;
  for (std::size_t n = 0; n < runs.size(); ++n) {
    const std::string id = std::to_string(n + 1);
    lines += run_line("Y:\\OUT" + id, "Y:\\ERR" + id, DARTOLK_BINARY, dos_command_tail(runs[n]),
                      "Y:\\STATUS" + id) +
             "\n";
  }
  write_configuration(capture, cwd, DARTOLK_BINARY, lines);
  run_dosbox(capture);
  for (std::size_t n = 0; n < runs.size(); ++n) {
    const std::string id = std::to_string(n + 1);
    run_result result;
    result.out = from_text_mode(read_file(capture.path("OUT" + id)));
    result.err = from_text_mode(read_file(capture.path("ERR" + id)));
    result.status = dos_exit_status(read_file(capture.path("STATUS" + id)));
    results.push_back(result);
  }
  return results;
}

run_result run_with_command_tail(const std::string& tail, const std::string& cwd) {
  if (dos_setup() != dos_kind::dosbox) {
    return run_on_real_dos({}, cwd, {.tail = tail.c_str()}).run;
  }
  return run_on_dosbox(DARTOLK_BINARY, tail, cwd);
}

void run_board_batch(const std::string& batch, const std::string& cwd) {
  if (dos_setup() != dos_kind::dosbox) {
    const std::string tail = " /C " + batch;
    run_on_real_dos({}, cwd,
                    {.dos_program = "A:\\COMMAND.COM",
                     .tail = tail.c_str(),
                     .console = true,
                     .own_boot = true});
    return;
  }
  const scratch_dir capture;
  const e_drive_folder e_drive(cwd);
  write_configuration(capture, cwd, DARTOLK_BINARY, "call " + batch);
  run_dosbox(capture);
}

std::vector<std::string> screen_after_run(const std::vector<std::string>& args,
                                          const std::string& cwd) {
  if (dos_setup() != dos_kind::dosbox) {
    return run_on_real_dos(args, cwd, {.console = true}).screen;
  }
  const std::filesystem::path program = DARTOLK_BINARY;
  const scratch_dir capture;
  const e_drive_folder e_drive(cwd);
  write_configuration(capture, cwd, program,
                      run_line("-", "-", program, dos_command_tail(args)) + "\n" +
                          run_line("Y:\\SCREEN", "Y:\\ERR", DARTOLK_DOS_CHECK, " SCREEN"));
  run_dosbox(capture);
  std::vector<std::string> rows;
  const std::string screen = read_file(capture.path("SCREEN"));
  for (std::size_t start = 0; start < screen.size();) {
    const std::size_t end = screen.find("\r\n", start);
    rows.push_back(screen.substr(start, end - start));
    start = end == std::string::npos ? screen.size() : end + 2;
  }
  return rows;
}

// A terminal run needs a pseudo-terminal, which DOSBox's console is not.
terminal_run start_on_terminal(const std::vector<std::string>&, const std::string&,
                               const run_options&) {
  throw std::logic_error("DOS has no pseudo-terminal");
}

bool wait_for_screen(terminal_run&, std::string_view, int) {
  throw std::logic_error("DOS has no pseudo-terminal");
}

run_result finish_on_terminal(terminal_run&) {
  throw std::logic_error("DOS has no pseudo-terminal");
}

run_result run_program_on_terminal(const std::vector<std::string>&, const std::string&,
                                   const run_options&) {
  throw std::logic_error("DOS has no pseudo-terminal");
}

bool on_dos() { return true; }

bool on_real_dos() { return dos_setup() != dos_kind::dosbox; }

std::string invoked_as() { return "D:\\DARTOLK.COM"; }

// Runs of the built program on POSIX systems: fork and exec, pipes, a pseudo-terminal.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include "test_files.h"
#include "test_settings.h"

namespace {

// The tests' environment with `extra` added, for the program to start with.
std::vector<char*> environment_with(const std::vector<std::string>& extra) {
  std::vector<char*> all;
  for (char** name = environ; *name != nullptr; ++name) {
    all.push_back(*name);
  }
  for (const std::string& setting : extra) {
    all.push_back(const_cast<char*>(setting.c_str()));
  }
  all.push_back(nullptr);
  return all;
}

// Starts `binary` as "dartolk" with `args` in `cwd`, through the launcher when there is one.
[[noreturn]] void exec_program(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& cwd) {
  static const char* const launcher[] = {DARTOLK_LAUNCHER nullptr};
  std::vector<char*> argv;
  for (const char* const* word = launcher; *word != nullptr; ++word) {
    argv.push_back(const_cast<char*>(*word));
  }
  std::string name = "dartolk";
  argv.push_back(argv.empty() ? name.data() : const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  if (chdir(cwd.c_str()) == 0) {
    execvp(launcher[0] != nullptr ? launcher[0] : binary.c_str(), argv.data());
  }
  _exit(127);
}

// The built program, or a copy of it in `cwd` when it runs as nobody: the build tree may
// be closed to other users.
std::string program_for(const std::string& cwd, bool as_nobody, const char* binary) {
  if (!as_nobody) {
    return binary != nullptr ? binary : DARTOLK_BINARY;
  }
  const std::string copy = cwd + "/.dartolk";
  std::filesystem::copy_file(binary != nullptr ? binary : DARTOLK_BINARY, copy,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(copy, std::filesystem::perms(0755));
  return copy;
}

int wait_status(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads every open descriptor of `fds` to its end, into the matching string.
void drain(std::vector<pollfd> fds, std::vector<std::string*> into) {
  std::size_t open_count = fds.size();
  while (open_count > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      continue;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char chunk[4096];
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        into[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

run_result run_program(const std::vector<std::string>& args, const std::string& cwd,
                       run_options options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("cannot make pipes");
  }
  if (options.out == standard_output::reader_gone) {
    close(out_pipe[0]);
  }
  const bool as_nobody = options.unprivileged && geteuid() == 0;
  const std::string binary = program_for(cwd, as_nobody, options.binary);
  std::vector<char*> environment = environment_with(options.environment);
  const pid_t child = fork();
  if (child == 0) {
    end_with_parent();
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, 0);
    dup2(out_pipe[1], 1);
    dup2(options.out == standard_output::one_log ? out_pipe[1] : err_pipe[1], 2);
    if (options.out == standard_output::closed) {
      close(1);
    }
    const gid_t nobody = 65534;
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
      _exit(126);
    }
    environ = environment.data();
    exec_program(binary, args, cwd);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  run_result result;
  if (options.out == standard_output::reader_gone) {
    drain({{err_pipe[0], POLLIN, 0}}, {&result.err});
  } else {
    drain({{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}, {&result.out, &result.err});
  }
  result.status = wait_status(child);
  return result;
}

terminal_run start_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                               const run_options& options) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios mode{};
  tcgetattr(terminal, &mode);
  cfmakeraw(&mode);
  tcsetattr(terminal, TCSANOW, &mode);
  std::vector<char*> environment = environment_with(options.environment);
  const pid_t child = fork();
  if (child == 0) {
    end_with_parent();
    close(master);
    setsid();
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, 0);
    dup2(terminal, 1);
    dup2(terminal, 2);
    environ = environment.data();
    exec_program(options.binary != nullptr ? options.binary : DARTOLK_BINARY, args, cwd);
  }
  close(terminal);
  return {child, master, ""};
}

bool wait_for_screen(terminal_run& run, std::string_view text, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (run.out.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd screen{run.terminal, POLLIN, 0};
    if (left.count() <= 0 || poll(&screen, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char chunk[4096];
    const ssize_t got = read(run.terminal, chunk, sizeof chunk);
    if (got <= 0) {
      return false;
    }
    run.out.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

run_result finish_on_terminal(terminal_run& run) {
  run_result result;
  // The terminal reports an error instead of an end once the program has closed it.
  drain({{run.terminal, POLLIN, 0}}, {&result.out});
  result.out.insert(0, run.out);
  result.status = wait_status(run.child);
  return result;
}

run_result run_program_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                                   const run_options& options) {
  terminal_run run = start_on_terminal(args, cwd, options);
  return finish_on_terminal(run);
}

bool on_dos() { return false; }

bool on_real_dos() { return false; }

std::string invoked_as() { return "dartolk"; }

// What the tests do on a POSIX machine besides running the program: FIFOs, pipes, links and
// threads. The DOS tests run on such a machine too.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <utility>

#include "test_files.h"

int open_fifo_writer(const std::string& path, int seconds) {
  for (int tries = 0; tries < seconds * 100; ++tries) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool on_windows() { return false; }

void end_with_parent() { prctl(PR_SET_PDEATHSIG, SIGKILL); }

namespace {

// Starts this test program again with `arguments`, its output thrown away.
pid_t start_own_test(const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv = {const_cast<char*>("tests")};
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  return child;
}

bool file_mentions(const std::string& path, const std::string& text) {
  return read_file(path).find(text) != std::string::npos;
}

bool temporary_entry_starts_with(const std::string& prefix) {
  std::error_code ignored;
  for (const auto& name :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ignored)) {
    if (name.path().filename().string().starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

// Whether a mount, a loop device or a process still names the folder `scratch`.
bool held_anywhere(const std::string& scratch) {
  std::error_code ignored;
  if (file_mentions("/proc/self/mountinfo", scratch)) {
    return true;
  }
  for (const auto& device : std::filesystem::directory_iterator("/sys/block", ignored)) {
    if (file_mentions(device.path().string() + "/loop/backing_file", scratch)) {
      return true;
    }
  }
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    if (file_mentions(process.path().string() + "/cmdline", scratch)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string left_by_killed_test(const std::vector<std::string>& test,
                                const std::vector<std::string>& next) {
  const pid_t killed = start_own_test(test);
  const std::string scratch = "dartolk-test-" + std::to_string(killed) + "-";
  bool mounted = false;
  for (int tries = 0; tries < 3000 && !mounted; ++tries) {
    mounted = file_mentions("/proc/" + std::to_string(killed) + "/mountinfo", "/" + scratch);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Left unreaped until its scratch folder is seen: another test process starting meanwhile
  // would remove it as soon as the killed one is gone.
  kill(killed, SIGKILL);
  if (!mounted) {
    waitpid(killed, nullptr, 0);
    return "the test mounted nothing within 30 s";
  }
  bool held = true;
  for (int tries = 0; tries < 500 && held; ++tries) {  // the kernel lets go a moment later
    held = held_anywhere("/" + scratch);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool scratch_left = temporary_entry_starts_with(scratch);
  waitpid(killed, nullptr, 0);
  if (held) {
    return "a mount, a loop device or a process of the killed test";
  }
  if (!scratch_left) {
    return "no scratch folder of the killed test's to remove";
  }
  waitpid(start_own_test(next), nullptr, 0);
  return temporary_entry_starts_with(scratch) ? "the killed test's scratch folder" : "";
}

// The mounts of a namespace go with its last process, however it ends, and a loop device
// that mount -o loop set up is given back with its file system.
bool mount_namespace_of_own() {
  static const bool made =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return made;
}

bool make_fifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

bool make_pipe(int ends[2]) { return pipe(ends) == 0; }

// POSIX has no share modes: holding a file open keeps no one from it.
held_file::held_file(const std::string&) {}

held_file::~held_file() = default;

bool make_symlink(const std::string& target, const std::string& path) {
  return symlink(target.c_str(), path.c_str()) == 0;
}

bool write_all(int fd, std::string_view bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

background_work::background_work(std::function<void()> work)
    : work_(std::move(work)), thread_(new std::thread(work_)) {}

background_work::~background_work() {
  auto* const thread = static_cast<std::thread*>(thread_);
  thread->join();
  delete thread;
}

// What the tests do on a POSIX machine besides running the program: FIFOs, pipes, links and
// threads. The DOS tests run on such a machine too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

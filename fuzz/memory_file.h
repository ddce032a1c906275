// Files in memory that the program opens by name like any other, for the fuzz targets.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

class memory_file {
 public:
  memory_file() : fd_(memfd_create("dartolk-fuzz", 0)), path_("/proc/self/fd/") {
    if (fd_ < 0) {
      std::abort();
    }
    path_ += std::to_string(fd_);
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  ~memory_file() { close(fd_); }

  // Replaces the contents with `bytes`; returns the name to open the file by.
  const char* hold(const std::uint8_t* bytes, std::size_t size) {
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, bytes, size, 0) != static_cast<ssize_t>(size)) {
      std::abort();
    }
    return path_.c_str();
  }

  const char* name() const { return path_.c_str(); }

  std::string contents() const {
    std::string bytes(static_cast<std::size_t>(lseek(fd_, 0, SEEK_END)), '\0');
    if (pread(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
    return bytes;
  }

 private:
  int fd_;
  std::string path_;
};

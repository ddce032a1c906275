// Files that the program opens by name like any other, for the fuzz targets: one file of
// the system's temporary folder each, kept open and rewritten in place for every input, on
// every system. Each name holds the process's id: a replay that aborts or is killed cannot
// remove its files, so the next one removes those of every process that has ended.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "leftovers.h"

class memory_file {
 public:
  memory_file()
      : path_(own_leftover(PREFIX, std::to_string(std::random_device()()) + "-" +
                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)))
                  .string()),
        file_(std::fopen(path_.c_str(), "w+b")) {
    if (file_ == nullptr) {
      std::abort();
    }
    remove_files_of_ended_processes();
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  ~memory_file() {
    std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  // Replaces the contents with `bytes`; returns the name to open the file by. Opening and
  // closing a file costs several times its rewriting under wine, for every input, so the
  // file stays open: the bytes are written over the old ones and the rest is cut off.
  const char* hold(const std::uint8_t* bytes, std::size_t size) {
    std::rewind(file_);
    if ((size > 0 && std::fwrite(bytes, 1, size, file_) != size) || std::fflush(file_) != 0 ||
        ftruncate(fileno(file_), static_cast<off_t>(size)) != 0) {
      std::abort();
    }
    return path_.c_str();
  }

  const char* name() const { return path_.c_str(); }

  // What the file holds now, as the program left it.
  std::string contents() const {
    std::string text;
    std::rewind(file_);
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file_)) > 0;) {
      text.append(block, got);
    }
    if (std::ferror(file_)) {
      std::abort();
    }
    return text;
  }

 private:
  static constexpr const char* PREFIX = "dartolk-fuzz-";

  static void remove_files_of_ended_processes() {
    static bool removed = false;
    if (!removed) {
      removed = true;
      remove_leftovers_of_ended_processes(PREFIX);
    }
  }

  std::string path_;
  std::FILE* file_;
};

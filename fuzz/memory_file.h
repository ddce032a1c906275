// Files that the program opens by name like any other, for the fuzz targets: one file of
// the system's temporary folder each, rewritten for every input, on every system.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

class memory_file {
 public:
  memory_file()
      : path_((std::filesystem::temp_directory_path() /
               ("dartolk-fuzz-" + std::to_string(std::random_device()()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this))))
                  .string()) {
    hold(nullptr, 0);
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  ~memory_file() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  // Replaces the contents with `bytes`; returns the name to open the file by.
  const char* hold(const std::uint8_t* bytes, std::size_t size) {
    std::ofstream file(path_, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!file.flush()) {
      std::abort();
    }
    return path_.c_str();
  }

  const char* name() const { return path_.c_str(); }

  std::string contents() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_;
};

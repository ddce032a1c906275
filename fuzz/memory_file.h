// Files that the program opens by name like any other, for the fuzz targets: one file of
// the system's temporary folder each, rewritten for every input, on every system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

  // Replaces the contents with `bytes`; returns the name to open the file by. The C
  // library's streams cost a tenth of what a C++ stream costs to set up, for every input.
  const char* hold(const std::uint8_t* bytes, std::size_t size) {
    std::FILE* const file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr || (size > 0 && std::fwrite(bytes, 1, size, file) != size) ||
        std::fclose(file) != 0) {
      std::abort();
    }
    return path_.c_str();
  }

  const char* name() const { return path_.c_str(); }

  std::string contents() const {
    std::string text;
    if (std::FILE* const file = std::fopen(path_.c_str(), "rb")) {
      char block[4096];
      for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
        text.append(block, got);
      }
      std::fclose(file);
    }
    return text;
  }

 private:
  std::string path_;
};

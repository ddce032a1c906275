#include "test_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "build_settings.h"
#include "leftovers.h"

namespace {

constexpr std::string_view SCRATCH_PREFIX = "dartolk-test-";

// A file name as the tests and the program hold it, UTF-8, as the system's own path.
std::filesystem::path utf8_path(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

// A scratch folder's name holds its process's id, so that the first scratch folder of a
// test process removes those that killed test processes left.
scratch_dir::scratch_dir() {
  static std::mt19937 random{std::random_device{}()};
  static const bool left_removed = [] {
    remove_leftovers_of_ended_processes(SCRATCH_PREFIX);
    return true;
  }();
  static_cast<void>(left_removed);
  for (int tries = 0; tries < 100; ++tries) {
    const auto path = own_leftover(SCRATCH_PREFIX, std::to_string(random()));
    if (std::filesystem::create_directory(path)) {
      root_ = path.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

// Under wine a program that has just ended may still hold its files for a moment, which
// keeps them from being removed: the removal is tried again for a second.
scratch_dir::~scratch_dir() {
  std::error_code ignored;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  for (int tries = 0; tries < 50; ++tries) {
    std::error_code failed;
    if (std::filesystem::remove_all(root_, failed) != static_cast<std::uintmax_t>(-1) && !failed) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string scratch_dir::path(std::string_view name) const {
  return root_ + "/" + std::string(name);
}

std::string scratch_dir::write(std::string_view name, std::string_view bytes) const {
  const std::string file = path(name);
  std::ofstream(utf8_path(file), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

// In blocks: a character at a time, as a stream iterator reads, a list of 100 MB took seconds
// in the unoptimized test code.
std::string read_file(const std::string& path) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  std::string bytes;
  std::array<char, 65536> block;
  while (in.read(block.data(), block.size()) || in.gcount() > 0) {
    bytes.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

std::string test_name(std::string_view title) {
  std::string name;
  for (const char c : title) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(utf8_path(path), ignored));
}

std::string from_text_mode(const std::string& text) {
  std::string read;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      read += "<LF without CR>";
    }
    read += text[i];
  }
  return read;
}

std::string limit_message(std::size_t slots) {
  return "\nYour number of private files is greater\n"
         "than the maximum compiled into this program.\n"
         "(There is room for " +
         std::to_string(slots) +
         " private files.)\n"
         "Please contact Teskwin, SysOp of Varnel\n"
         "and he will compile a larger one for you!   \n";
}

std::string expected_banner(const std::array<std::string, 3>& names,
                            const std::string& total_bytes) {
  std::string banner = "\n DarTolk Version 2.0 by Varnel BBS " DARTOLK_CONTACT_NUMBER " ";
  const std::array<const char*, 3> labels = {
      "\n    Private file: ", "\n    Dartolk file: ", "\n    Writing file: "};
  for (std::size_t i = 0; i < names.size(); ++i) {
    banner +=
        labels[i] + names[i] + std::string(12 - std::min<std::size_t>(12, names[i].size()), ' ');
  }
  return banner + "\n     Total bytes: " + total_bytes + "\n      Lines read: ";
}

std::string expected_closing(const std::string& seconds) {
  return "\n\n DarTolk took " + seconds +
         " seconds to run.\n"
         "\n Thanks for using Dartolk.  Send all comments and suggestions"
         "\n to Varnel-> " DARTOLK_CONTACT_NUMBER ".  SysOp Teskwin.\n";
}

std::string expected_report(const std::array<std::string, 3>& names, const std::string& total_bytes,
                            const std::string& after_lines_read, const std::string& seconds) {
  return expected_banner(names, total_bytes) + after_lines_read + expected_closing(seconds);
}

kept_upload kept_lines(int count) {
  kept_upload upload;
  for (int i = 0; i < count; ++i) {
    const std::string line = "F" + std::to_string(1000000 + i) + ".ZIP" + std::string(41, 'd');
    upload.lines += line + "\r\n";
    upload.output += line + "\r\n\r\n";
  }
  return upload;
}

// Linked into a test build of the program in place of the system layer's open_output_file,
// empty_file and identify_file, whose own definitions are renamed with "_unseamed" there, to
// do what the environment asks:
//   DARTOLK_SWAP_OUTPUT=PATH  replace the output list's name by a link to PATH just before
//                             the open, after the program checked the name, as another
//                             program sharing the directory could
//   DARTOLK_SWAP_LINK=hard    make that a hard link (wine makes no symbolic one); else it is
//                             a symbolic link
//   DARTOLK_FAIL_EMPTY=1      the emptying of the opened output list fails
//   DARTOLK_FAIL_IDENTIFY=K   the K-th identification of an open file fails: the upload
//                             list's is the first, the private listing's the second, the
//                             output list's the third
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "system/system.h"

int open_output_file_unseamed(const char* name, bool& created);
bool empty_file_unseamed(int file, std::uint64_t expected_length);
bool identify_file_unseamed(int file, file_identity& identity);

int open_output_file(const char* name, bool& created) {
  const char* const target = std::getenv("DARTOLK_SWAP_OUTPUT");
  if (target != nullptr) {
    const char* const kind = std::getenv("DARTOLK_SWAP_LINK");
    std::filesystem::remove(name);
    if (kind != nullptr && std::strcmp(kind, "hard") == 0) {
      std::filesystem::create_hard_link(target, name);
    } else {
      std::filesystem::create_symlink(target, name);
    }
  }
  return open_output_file_unseamed(name, created);
}

bool identify_file(int file, file_identity& identity) {
  static long calls = 0;
  const char* const failing = std::getenv("DARTOLK_FAIL_IDENTIFY");
  return (failing == nullptr || ++calls != std::strtol(failing, nullptr, 10)) &&
         identify_file_unseamed(file, identity);
}

bool empty_file(int file, std::uint64_t expected_length) {
  return std::getenv("DARTOLK_FAIL_EMPTY") == nullptr && empty_file_unseamed(file, expected_length);
}

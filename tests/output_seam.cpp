// Linked into a test build of the program in place of the system layer's open_output_list,
// empty_output_list, identify_file and check_opened_output, whose own definitions are
// renamed with "_unseamed" there, to do what the environment asks:
//   DARTOLK_SWAP_OUTPUT=PATH  replace the output list's name by a link to PATH just before
//                             the open, after the program checked the name, as another
//                             program sharing the directory could
//   DARTOLK_SWAP_LINK=hard    make that a hard link (wine makes no symbolic one); else it is
//                             a symbolic link
//   DARTOLK_FAIL_EMPTY=1      the emptying of the opened output list fails
//   DARTOLK_FAIL_IDENTIFY=K   the K-th identification of an open file fails: the upload
//                             list's is the first, the private listing's the second, the
//                             opened output list's the third
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "system/files.h"
#include "system/output_list.h"

bool open_output_list_unseamed(const char* name);
bool empty_output_list_unseamed(int upload_list);
bool identify_file_unseamed(int file, file_identity& identity);
output_check check_opened_output_unseamed(const run_inputs& inputs);

namespace {

// Whether this identification is the one the environment fails.
bool identification_fails() {
  static long calls = 0;
  const char* const failing = std::getenv("DARTOLK_FAIL_IDENTIFY");
  return failing != nullptr && ++calls == std::strtol(failing, nullptr, 10);
}

}  // namespace

bool open_output_list(const char* name) {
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
  return open_output_list_unseamed(name);
}

bool identify_file(int file, file_identity& identity) {
  return !identification_fails() && identify_file_unseamed(file, identity);
}

output_check check_opened_output(const run_inputs& inputs) {
  return identification_fails() ? output_check::unusable : check_opened_output_unseamed(inputs);
}

bool empty_output_list(int upload_list) {
  return std::getenv("DARTOLK_FAIL_EMPTY") == nullptr && empty_output_list_unseamed(upload_list);
}

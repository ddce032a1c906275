// Runs a fuzz target without libFuzzer, on every system the program is built for: first
// every input of the corpus folders given, then a fixed number of inputs made from a seed,
// some of them lines built around the program's limits, the others corpus inputs mutated.
//   TARGET_replay [--inputs N] [--seed S] [--pair] CORPUS_FOLDER...
// The target aborts on the first input whose result breaks the plain statement of the
// rules; the run then names that input and its seed and saves it as replay-failure.bin, and
// `--inputs 1 --seed S` repeats it alone. --pair makes each input a private listing and an
// upload list that share names, split as the pipeline target splits its input.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using input = std::vector<std::uint8_t>;

// The driver's own messages: standard error as it was, before the modules' control
// sequences were sent to the null device.
std::FILE* messages = stderr;

// The input being run, for the report of a failure.
std::string current_name;
input current_bytes;

void report_failure(int) {
  std::fprintf(messages, "failed: %s\n", current_name.c_str());
  if (FILE* saved = std::fopen("replay-failure.bin", "wb")) {
    std::fwrite(current_bytes.data(), 1, current_bytes.size(), saved);
    std::fclose(saved);
    std::fputs("the input is saved as replay-failure.bin\n", messages);
  }
  std::fflush(messages);
  std::_Exit(1);
}

void run(std::string name, input bytes) {
  current_name = std::move(name);
  current_bytes = std::move(bytes);
  LLVMFuzzerTestOneInput(current_bytes.data(), current_bytes.size());
}

std::vector<input> read_corpus(const std::vector<std::string>& folders) {
  std::vector<std::filesystem::path> files;
  for (const std::string& folder : folders) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<input> corpus;
  for (const auto& file : files) {
    std::ifstream stream(file, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    run("corpus file " + file.string(), corpus.back());
  }
  return corpus;
}

// Line lengths at and around every limit of the rules: the name key, the entry test's
// hyphens, the output field, both piece limits, and a disk block of the fuzz build.
constexpr std::size_t LENGTHS[] = {0,  1,  11, 12, 13, 24,  25,  26,  28,  29,  30,  52,  53, 54,
                                   55, 58, 59, 60, 61, 147, 148, 149, 150, 151, 255, 256, 257};
constexpr char SPECIAL[] = {'\r', '\n', '\x1a', '\0', '-', ' ', '\\', '\t', '\x7f', '\xff'};
constexpr const char* LINE_ENDS[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r", "\r\r\n", ""};

// A number from 0 to n - 1.
std::size_t below(std::mt19937& random, std::size_t n) {
  return static_cast<std::size_t>(random()) % n;
}

std::uint8_t any_byte(std::mt19937& random, bool printable) {
  const std::size_t choice = below(random, 8);
  if (choice == 0) {
    return static_cast<std::uint8_t>(SPECIAL[below(random, sizeof SPECIAL)]);
  }
  if (choice == 1 && !printable) {
    return static_cast<std::uint8_t>(random());
  }
  return static_cast<std::uint8_t>('0' + below(random, 75));
}

// Lines of the chosen lengths, most of them entry lines, their names taken from a few.
void append_lines(input& bytes, std::mt19937& random, const std::vector<std::string>& names,
                  bool printable) {
  const std::size_t count = below(random, 40);
  for (std::size_t line = 0; line < count; ++line) {
    const std::size_t length =
        below(random, 4) == 0 ? below(random, 400) : LENGTHS[below(random, std::size(LENGTHS))];
    std::string text = names[below(random, names.size())];
    while (text.size() < length) {
      text += static_cast<char>(any_byte(random, printable));
    }
    text.resize(length);
    for (const std::size_t hyphen : {std::size_t{25}, std::size_t{28}}) {
      if (text.size() > hyphen && below(random, 4) != 0) {
        text[hyphen] = '-';
      }
    }
    const std::string end = LINE_ENDS[below(random, std::size(LINE_ENDS))];
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), end.begin(), end.end());
  }
}

input made_input(std::mt19937& random, bool pair) {
  std::vector<std::string> names;
  for (std::size_t i = 0, count = 1 + below(random, 6); i < count; ++i) {
    std::string name;
    for (std::size_t c = 0, length = below(random, 13); c < length; ++c) {
      name += static_cast<char>(any_byte(random, true));
    }
    names.push_back(name + std::string(12 - name.size(), ' '));
  }
  input bytes;
  if (!pair) {
    bytes.push_back(static_cast<std::uint8_t>(random()));  // a target's own choice byte
  }
  append_lines(bytes, random, names, pair);
  if (pair) {
    bytes.push_back('\\');
    bytes.push_back(static_cast<std::uint8_t>('a' + below(random, 26)));
    append_lines(bytes, random, names, false);
  }
  return bytes;
}

input mutated(input bytes, std::mt19937& random) {
  for (std::size_t i = 0, count = 1 + below(random, 8); i < count; ++i) {
    const std::size_t at = bytes.empty() ? 0 : below(random, bytes.size() + 1);
    const std::size_t span = std::min<std::size_t>(below(random, 64), bytes.size() - at);
    switch (below(random, 4)) {
      case 0:
        if (at < bytes.size()) {
          bytes[at] = any_byte(random, false);
        }
        break;
      case 1:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), span,
                     any_byte(random, false));
        break;
      case 2:
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + span));
        break;
      default: {
        const input copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + span));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(random, bytes.size() + 1)),
                     copy.begin(), copy.end());
      }
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long inputs = 1000;
  unsigned long seed = 1;
  bool pair = false;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--inputs") == 0 && i + 1 < argc) {
      inputs = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--pair") == 0) {
      pair = true;
    } else {
      folders.emplace_back(argv[i]);
    }
  }
  messages = fdopen(dup(2), "w");
  if (messages == nullptr || (std::freopen("/dev/null", "w", stderr) == nullptr &&
                              std::freopen("NUL", "w", stderr) == nullptr)) {
    std::perror("standard error");
    return 1;
  }
  std::signal(SIGABRT, report_failure);
  LLVMFuzzerInitialize(&argc, &argv);
  const std::vector<input> corpus = read_corpus(folders);
  for (unsigned long i = 0; i < inputs; ++i) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed + i));
    const bool from_corpus = !corpus.empty() && below(random, 2) == 0;
    run("input made with --seed " + std::to_string(seed + i),
        from_corpus ? mutated(corpus[below(random, corpus.size())], random)
                    : made_input(random, pair));
  }
  std::fprintf(messages, "%zu corpus files and %lu inputs from seed %lu: %lu passed, 0 failed\n",
               corpus.size(), inputs, seed, corpus.size() + inputs);
  return 0;
}

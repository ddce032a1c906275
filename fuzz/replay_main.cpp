// Runs a fuzz target without libFuzzer, on every system the program is built for: first
// every input of the corpus folders given, then a fixed number of inputs made from a seed,
// most of them texts built around the limits of the rules and aimed at the ends of the
// fuzz build's reads, the others corpus inputs mutated.
//   TARGET_replay [--inputs N] [--seed S] [--form piece|listing|pair] [--no-corpus]
//                 CORPUS_FOLDER...
// The target aborts on the first input whose result breaks the plain statement of the
// rules; the run then names that input and its seed and saves it as replay-failure.bin, and
// `--inputs 1 --seed S` repeats it alone. --form says what the target takes: a choice byte
// and a text (text_piece), a private listing (the default), or a private listing and an
// upload list that share names, split as the pipeline target splits its input.
// --no-corpus leaves the corpus out, to see what the seeded inputs find on their own.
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
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "text_file.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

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

// The limits of the rules: the upload list's and the listing's pieces, and the listing's
// number of pieces; the name key; the entry test's hyphens; the output field. The fuzz
// build reads its files in blocks of TEXT_BLOCK_SIZE.
constexpr std::size_t UPLOAD_LIMIT = 60;
constexpr std::size_t LISTING_LIMIT = 150;
constexpr std::size_t LISTING_PIECES = 2000;
constexpr std::size_t KEY = 12;
constexpr std::size_t HYPHENS[] = {25, 28};
constexpr std::size_t FIELD = 54;

constexpr char SPECIAL[] = {'\r', '\n', '\x1a', '\0', '-', ' ', '\\', '\t', '\x7f', '\xff'};
constexpr char PRINTABLE[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz .-_!#$%&'()+,;=@[]^`{}~"
    "QEDIT30.ZIP  98304  05-11-93  Text editor  PKZ204G.EXE 202574 05-12-93 Archiver";

// Numbers drawn from a seed, the same on every machine: splitmix64.
class seeded {
 public:
  explicit seeded(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
  // A number from 0 to n - 1.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }

 private:
  std::uint64_t state_;
};

// What one generated file is for: the limit of its pieces and the names its lines take.
struct file_plan {
  std::size_t limit;
  bool entries;  // a listing: most lines carry the entry test's hyphens
  const std::vector<std::string>* names;
};

// `count` printable characters, from a random place in a fixed text.
void append_printable(std::string& text, seeded& random, std::size_t count) {
  constexpr std::size_t pool = sizeof PRINTABLE - 1;
  while (count > 0) {
    const std::size_t from = random.below(pool);
    const std::size_t take = std::min(count, pool - from);
    text.append(PRINTABLE + from, take);
    count -= take;
  }
}

// A line's characters, without its end: a name, then printable text, with the entry
// test's hyphens in a listing, and now and then a few bytes that the rules treat apart.
std::string line_text(seeded& random, const file_plan& plan, std::size_t length) {
  std::string text = (*plan.names)[random.below(plan.names->size())];
  append_printable(text, random, length > text.size() ? length - text.size() : 0);
  text.resize(length);
  for (const std::size_t hyphen : HYPHENS) {
    if (plan.entries && hyphen < length && !random.one_in(4)) {
      text[hyphen] = '-';
    }
  }
  if (random.one_in(6)) {
    for (std::size_t i = 0, count = 1 + random.below(3); i < count && length > 0; ++i) {
      text[random.below(length)] = SPECIAL[random.below(sizeof SPECIAL)];
    }
  }
  return text;
}

// A line length: within 3 of a limit of the rules or of the file's own, or any.
std::size_t line_length(seeded& random, const file_plan& plan) {
  const std::size_t near[] = {
      plan.limit - 1, UPLOAD_LIMIT - 1, LISTING_LIMIT - 1, KEY, HYPHENS[1] + 1, FIELD, 0};
  const std::size_t choice = random.below(std::size(near) + 2);
  if (choice >= std::size(near)) {
    return random.below(choice == std::size(near) ? 2 * plan.limit : 400);
  }
  const std::size_t around = near[choice] + random.below(7);
  return around < 3 ? random.below(4) : around - 3;
}

void append_line_end(std::string& file, seeded& random) {
  constexpr const char* ENDS[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r", "\r\r\n", ""};
  file += ENDS[random.below(std::size(ENDS))];
}

// Lines whose every LF lies before `at`, the last one just before it, so that a piece
// starts there. Most are whole lines; a few bytes short of `at` are made of line ends.
void fill_to(std::string& file, seeded& random, const file_plan& plan, std::size_t at) {
  while (file.size() + 2 + plan.limit < at) {
    file += line_text(random, plan, random.below(plan.limit - 1));
    file += random.one_in(5) ? "\n" : "\r\n";
  }
  if (file.size() + 2 <= at) {
    std::string text = line_text(random, plan, at - file.size() - 2);
    std::replace(text.begin(), text.end(), '\n', '.');
    std::replace(text.begin(), text.end(), '\x1a', '.');
    file += text + "\r\n";
  }
  while (file.size() < at) {
    file += '\n';
  }
}

// A DOS text aimed at the ends of the reads. The reader fills its block of TEXT_BLOCK_SIZE
// bytes from the start of the piece that the bytes it holds cannot finish; so when a piece
// starts a little before the end of a read and has no LF there, the next read ends
// TEXT_BLOCK_SIZE bytes from that piece's start. Each such piece is planted: one of exactly
// limit - 1 characters that ends on a CR as the read ends, with its LF in the next read, or a
// shorter one with a line end, a lone CR, a NUL or a Ctrl-Z at the read's end.
std::string aimed_text(seeded& random, const file_plan& plan) {
  std::string file;
  const std::size_t most = plan.limit - 1;
  std::size_t read_end = TEXT_BLOCK_SIZE;
  for (std::size_t plants = random.below(4); plants > 0; --plants) {
    const bool hold = most >= 2 && random.one_in(2);
    const std::size_t piece = hold ? most : 1 + random.below(most);
    if (read_end < file.size() + piece) {
      break;
    }
    const std::size_t start = read_end - piece;
    fill_to(file, random, plan, start);
    std::string text = line_text(random, plan, piece + 3);
    std::replace(text.begin(), text.end(), '\n', '.');
    std::replace(text.begin(), text.end(), '\x1a', '.');
    if (hold) {
      text[piece - 1] = '\r';
      text[piece] = '\n';
    } else {
      constexpr char AT_END[] = {'\r', '\n', '\0', '\x1a', '\r', '\r'};
      const char special = AT_END[random.below(sizeof AT_END)];
      if (special == '\x1a' && !random.one_in(4)) {
        text[piece] = '\r';
      } else {
        text[piece - 1 + random.below(3)] = special;
      }
    }
    file += text;
    read_end = start + TEXT_BLOCK_SIZE;
  }
  for (std::size_t lines = random.below(6); lines > 0; --lines) {
    file += line_text(random, plan, line_length(random, plan));
    append_line_end(file, random);
  }
  return file;
}

// Lines of the lengths near the limits, with no aim at the reads.
std::string plain_text(seeded& random, const file_plan& plan) {
  std::string file;
  for (std::size_t lines = random.below(24); lines > 0; --lines) {
    file += line_text(random, plan, line_length(random, plan));
    append_line_end(file, random);
  }
  return file;
}

// A listing whose lines run over a piece, each further piece an entry of its own, so that
// where the pieces split decides which names are keys; or one of as many pieces as the
// table holds, give or take three.
std::string listing_text(seeded& random, const file_plan& plan) {
  std::string file;
  if (random.one_in(8)) {
    const std::size_t pieces = LISTING_PIECES - 3 + random.below(7);
    for (std::size_t i = 0; i < pieces; ++i) {
      file += random.one_in(50) ? line_text(random, plan, HYPHENS[1] + 1 + random.below(40)) : "";
      file += "\r\n";
    }
    return file;
  }
  for (std::size_t lines = 1 + random.below(6); lines > 0; --lines) {
    for (std::size_t pieces = 1 + random.below(3); pieces > 0; --pieces) {
      const std::size_t length = LISTING_LIMIT - 1 - 1 + random.below(3);
      std::string text = line_text(random, plan, length);
      std::replace(text.begin(), text.end(), '\n', '.');
      file += text;
    }
    append_line_end(file, random);
  }
  return file;
}

std::vector<std::string> some_names(seeded& random) {
  std::vector<std::string> names;
  for (std::size_t i = 0, count = 1 + random.below(6); i < count; ++i) {
    std::string name;
    append_printable(name, random, random.below(KEY + 1));
    names.push_back(name + std::string(KEY - name.size(), ' '));
  }
  return names;
}

// One file of either kind, aimed at the reads more often than not.
std::string made_file(seeded& random, const file_plan& plan) {
  if (plan.entries && random.one_in(3)) {
    return listing_text(random, plan);
  }
  return random.one_in(4) ? plain_text(random, plan) : aimed_text(random, plan);
}

// What the driver's targets take: a text_piece input (a choice byte and a file), a
// private listing, or a pair of a listing and an upload list that share names.
enum class input_form { piece, listing, pair };

input made_input(seeded& random, input_form form) {
  const std::vector<std::string> names = some_names(random);
  input bytes;
  if (form == input_form::piece) {
    const auto choice = static_cast<std::uint8_t>(random.next());
    bytes.push_back(choice);
    const std::string file = made_file(random, {piece_limit_of(choice), false, &names});
    bytes.insert(bytes.end(), file.begin(), file.end());
    return bytes;
  }
  const std::string listing = made_file(random, {LISTING_LIMIT, true, &names});
  if (form == input_form::listing) {
    return {listing.begin(), listing.end()};
  }
  for (const char c : listing) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    if (c == '\\') {
      bytes.push_back('\\');
    }
  }
  bytes.push_back('\\');
  bytes.push_back(static_cast<std::uint8_t>('a' + random.below(26)));
  const std::string upload = made_file(random, {UPLOAD_LIMIT, false, &names});
  bytes.insert(bytes.end(), upload.begin(), upload.end());
  return bytes;
}

std::uint8_t any_byte(seeded& random) {
  return random.one_in(4) ? static_cast<std::uint8_t>(SPECIAL[random.below(sizeof SPECIAL)])
                          : static_cast<std::uint8_t>(random.next());
}

input mutated(input bytes, seeded& random) {
  for (std::size_t i = 0, count = 1 + random.below(8); i < count; ++i) {
    const std::size_t at = bytes.empty() ? 0 : random.below(bytes.size() + 1);
    const std::size_t span = std::min<std::size_t>(random.below(64), bytes.size() - at);
    switch (random.below(4)) {
      case 0:
        if (at < bytes.size()) {
          bytes[at] = any_byte(random);
        }
        break;
      case 1:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), span, any_byte(random));
        break;
      case 2:
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + span));
        break;
      default: {
        const input copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + span));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(random.below(bytes.size() + 1)),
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
  input_form form = input_form::listing;
  bool skip_corpus = false;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--inputs") == 0 && i + 1 < argc) {
      inputs = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--form") == 0 && i + 1 < argc) {
      const std::string name = argv[++i];
      form = name == "piece"  ? input_form::piece
             : name == "pair" ? input_form::pair
                              : input_form::listing;
    } else if (std::strcmp(argv[i], "--no-corpus") == 0) {
      skip_corpus = true;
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
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' reports go where the driver's own messages go, not to the null device.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::uintptr_t>(fileno(messages))));
#endif
  std::signal(SIGABRT, report_failure);
  LLVMFuzzerInitialize(&argc, &argv);
  const std::vector<input> corpus = skip_corpus ? std::vector<input>() : read_corpus(folders);
  for (unsigned long i = 0; i < inputs; ++i) {
    seeded random(seed + i);
    const bool from_corpus = !corpus.empty() && random.one_in(4);
    run("input made with --seed " + std::to_string(seed + i),
        from_corpus ? mutated(corpus[random.below(corpus.size())], random)
                    : made_input(random, form));
  }
  std::fprintf(messages, "%zu corpus files and %lu inputs from seed %lu: %zu passed, 0 failed\n",
               corpus.size(), inputs, seed, corpus.size() + static_cast<std::size_t>(inputs));
  return 0;
}

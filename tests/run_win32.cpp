// Runs of the built program on Windows: CreateProcessW with the program's standard output
// and standard error on pipes, each drained by a thread of its own.
// clang-format off: windows.h first, the other system headers build on it.
#include <windows.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cwchar>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"
#include "test_settings.h"

namespace {

std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, converted.data(), size);
  converted.resize(converted.size() - 1);
  return converted;
}

// One argument as the C library of the started program splits its command line again.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

void drain(HANDLE pipe, std::string& into) {
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    into.append(chunk, got);
  }
  CloseHandle(pipe);
}

// The tests' own environment with `added` (NAME=VALUE) after it, as a block for
// CreateProcessW: NUL after each entry, and one more at the end.
std::wstring environment_block(const std::vector<std::string>& added) {
  std::wstring block;
  wchar_t* const own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    block.append(entry, std::wcslen(entry) + 1);
  }
  FreeEnvironmentStringsW(own);
  for (const std::string& entry : added) {
    block += wide(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

HANDLE inheritable_null() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

bool on_windows() { return true; }

bool on_dos() { return false; }

bool on_real_dos() { return false; }

std::string invoked_as() { return "dartolk"; }

run_result run_program(const std::vector<std::string>& args, const std::string& cwd,
                       run_options options) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error("cannot make pipes");
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  if (options.out == standard_output::reader_gone) {
    CloseHandle(out_read);
    out_read = nullptr;
  }
  const HANDLE null_input = inheritable_null();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = options.out == standard_output::closed ? nullptr : out_write;
  startup.hStdError = options.out == standard_output::one_log ? out_write : err_write;
  std::wstring command_line = L"dartolk";
  for (const std::string& arg : args) {
    command_line += L" " + quoted(wide(arg));
  }
  const std::wstring binary = wide(options.binary != nullptr ? options.binary : DARTOLK_BINARY);
  std::wstring environment = environment_block(options.environment);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(binary.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(), wide(cwd).c_str(), &startup,
                      &process)) {
    throw std::runtime_error("cannot start the program");
  }
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(null_input);
  CloseHandle(process.hThread);
  run_result result;
  std::string out;
  std::string err;
  {
    const background_work err_drain([&] { drain(err_read, err); });
    if (out_read != nullptr) {
      drain(out_read, out);
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  result.out = from_text_mode(out);
  result.err = from_text_mode(err);
  result.status = static_cast<int>(status);
  return result;
}

// There is no pseudo-terminal and no FIFO on Windows; the tests that need them are skipped
// there before they come to these.
run_result run_program_on_terminal(const std::vector<std::string>&, const std::string&,
                                   const run_options&) {
  throw std::runtime_error("no pseudo-terminal on Windows");
}

terminal_run start_on_terminal(const std::vector<std::string>&, const std::string&,
                               const run_options&) {
  throw std::runtime_error("no pseudo-terminal on Windows");
}

bool wait_for_screen(terminal_run&, std::string_view, int) { return false; }

run_result finish_on_terminal(terminal_run&) {
  throw std::runtime_error("no pseudo-terminal on Windows");
}

int open_fifo_writer(const std::string&, int) { return -1; }

bool make_fifo(const std::string&) { return false; }

bool make_pipe(int ends[2]) { return _pipe(ends, 4096, _O_BINARY) == 0; }

held_file::held_file(const std::string& path)
    : handle_(CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr)) {}

held_file::~held_file() { CloseHandle(handle_); }

// Wine answers that it made the link without making one: the link must be there.
bool make_symlink(const std::string& target, const std::string& path) {
  return CreateSymbolicLinkW(wide(path).c_str(), wide(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
         GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool write_all(int fd, std::string_view bytes) {
  return _write(fd, bytes.data(), static_cast<unsigned>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

namespace {

DWORD WINAPI run_work(void* work) {
  (*static_cast<std::function<void()>*>(work))();
  return 0;
}

}  // namespace

background_work::background_work(std::function<void()> work)
    : work_(std::move(work)), thread_(CreateThread(nullptr, 0, run_work, &work_, 0, nullptr)) {
  if (thread_ == nullptr) {
    throw std::runtime_error("cannot start a thread");
  }
}

background_work::~background_work() {
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
}

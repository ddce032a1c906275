// Runs dartolk.exe on a real console screen buffer and reads the screen back afterwards:
//   console_screen_win32 DARTOLK_EXE on_console | output_to_file | error_message
// In the first case both report streams are the console; in the second standard output goes
// to a file and standard error stays the console; in the third the run fails on an output
// list named in Cyrillic, whose message the console shows. The console's output code page
// is 437, as on a DOS machine of the board. The verdict goes to RESULT.TXT: "passed", what
// differs, or "skipped: " and why when there is no console to run on.
// clang-format off: windows.h first, the other system headers build on it.
#include <windows.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"

namespace {

constexpr int PRIVATE_ENTRIES = 1020;                   // the counter grows from two digits to four
const wchar_t* const PRIVATE_NAME = L"PRIV\u00c9.DIR";  // shown as typed on the console
const char* const PRIVATE_NAME_UTF8 = "PRIV\xc3\x89.DIR";

// A name of a DOS upload list in code page 437: \x90 is É, \x82 é and \x9a Ü.
const char* const DOS_NAME = "\x90T\x82M\x9aS.ZIP  ";
const wchar_t* const DOS_NAME_SHOWN = L"\u00c9T\u00e9M\u00dcS.ZIP  ";

// The private listing: entry lines for FILE0001.ZIP on, the eighth of DOS_NAME, with the
// date's hyphens at characters 25 and 28; two of them are in the upload list.
std::string private_listing() {
  std::string text;
  char line[64];
  for (int i = 1; i <= PRIVATE_ENTRIES; ++i) {
    std::snprintf(line, sizeof line, "FILE%04d.ZIP%9d  01-01-95  Private file %d\r\n", i, 1024 * i,
                  i);
    text += i == 8 ? DOS_NAME + std::string(line + 12) : std::string(line);
  }
  return text;
}

std::string upload_list() {
  return "PUBLIC01.ZIP  Public upload one\r\n"
         "FILE0004.ZIP  Private upload\r\n"
         "PUBLIC02.ZIP  Public upload two\r\n" +
         std::string(DOS_NAME) + "  Private upload\r\n";
}

// "50100150..." as the counter's numbers run together in a file.
std::string counters() {
  std::string digits;
  for (int n = 50; n <= PRIVATE_ENTRIES; n += 50) {
    digits += std::to_string(n);
  }
  return digits + std::to_string(PRIVATE_ENTRIES);
}

const wchar_t* const MISSING_FOLDER_OUTPUT =
    L"\u041d\u0435\u0442-\u0442\u0430\u043a\u043e\u0433\u043e\\O.LST";

bool write_file(const std::wstring& name, const std::string& bytes) {
  std::ofstream file(name.c_str(), std::ios::binary);
  file << bytes;
  return file.good();
}

// What the run shows, row by row, from the report's texts; the elapsed seconds are "0" or
// "1" and stand apart as ELAPSED.
std::vector<std::wstring> expected_rows() {
  std::wstring contact;
  for (const char* c = DARTOLK_CONTACT_NUMBER; *c != '\0'; ++c) {
    contact += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  }
  const std::wstring blank;
  return {blank,
          L" DarTolk Version 2.0 by Varnel BBS " + contact,
          std::wstring(L"    Private file: ") + PRIVATE_NAME,
          L"    Dartolk file: UPLOAD.LST",
          L"    Writing file: OUTPUT.LST",
          L"     Total bytes: " + std::to_wstring(private_listing().size()),
          L"      Lines read: " + std::to_wstring(PRIVATE_ENTRIES),
          blank,
          L" Total private files found = " + std::to_wstring(PRIVATE_ENTRIES),
          L" Sorting the private files.....",
          blank,
          L" Extracting the private files from the upload list.....",
          L"FILE0004.ZIP extracted from upload list.",
          DOS_NAME_SHOWN + std::wstring(L" extracted from upload list."),
          blank,
          blank,
          L" DarTolk took     ELAPSED seconds to run.",
          blank,
          L" Thanks for using Dartolk.  Send all comments and suggestions",
          L" to Varnel-> " + contact + L".  SysOp Teskwin."};
}

// The same report as bytes in a file: every LF as CR LF, the counter's numbers one after
// another, the name as its UTF-8 bytes filled out to 12 of them.
std::string expected_file() {
  const std::string contact = DARTOLK_CONTACT_NUMBER;
  return "\r\n DarTolk Version 2.0 by Varnel BBS " + contact + " " +
         "\r\n    Private file: " + PRIVATE_NAME_UTF8 + "  " +
         "\r\n    Dartolk file: UPLOAD.LST  "
         "\r\n    Writing file: OUTPUT.LST  "
         "\r\n     Total bytes: " +
         std::to_string(private_listing().size()) + "\r\n      Lines read: " + counters() +
         "\r\n\r\n Total private files found = " + std::to_string(PRIVATE_ENTRIES) +
         "\r\n Sorting the private files....."
         "\r\n\r\n Extracting the private files from the upload list.....\r\n"
         "FILE0004.ZIP extracted from upload list.\r\n" +
         DOS_NAME +
         " extracted from upload list.\r\n"
         "\r\n\r\n DarTolk took     ELAPSED seconds to run.\r\n"
         "\r\n Thanks for using Dartolk.  Send all comments and suggestions"
         "\r\n to Varnel-> " +
         contact + ".  SysOp Teskwin.\r\n";
}

// `pattern` with the elapsed seconds `digit` in place of ELAPSED.
template <typename text>
text with_elapsed(text pattern, typename text::value_type digit) {
  const text marker = {'E', 'L', 'A', 'P', 'S', 'E', 'D'};
  const std::size_t at = pattern.find(marker);
  return at == text::npos ? pattern : pattern.replace(at, marker.size(), 1, digit);
}

// Every row of the screen buffer, trailing blanks cut.
std::vector<std::wstring> screen_rows(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO state;
  GetConsoleScreenBufferInfo(screen, &state);
  std::vector<std::wstring> rows;
  std::wstring row(static_cast<std::size_t>(state.dwSize.X), L' ');
  for (SHORT y = 0; y < state.dwSize.Y; ++y) {
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), {0, y}, &read);
    const std::size_t end = row.find_last_not_of(L' ');
    rows.push_back(row.substr(0, end == std::wstring::npos ? 0 : end + 1));
  }
  return rows;
}

std::string narrow(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, converted.data(), size, nullptr, nullptr);
  converted.resize(converted.size() - 1);
  return converted;
}

// Fills the screen with earlier text, which the run's clear must leave none of.
void fill_screen(HANDLE screen) {
  for (int i = 0; i < 30; ++i) {
    const std::wstring line = L"EARLIER TEXT ON THE SCREEN " + std::to_wstring(i) + L"\r\n";
    DWORD written = 0;
    WriteConsoleW(screen, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
}

// The screen of a failed run: the message with the name as typed, then its end.
std::vector<std::wstring> expected_error_rows() {
  return {std::wstring(L"dartolk couldn't open to write file: ") + MISSING_FOLDER_OUTPUT, L"",
          L"Abnormal program termination"};
}

// Blanks the whole screen and puts the cursor at its top.
void clear_screen(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO state;
  GetConsoleScreenBufferInfo(screen, &state);
  DWORD done = 0;
  FillConsoleOutputCharacterW(screen, L' ', static_cast<DWORD>(state.dwSize.X * state.dwSize.Y),
                              {0, 0}, &done);
  SetConsoleCursorPosition(screen, {0, 0});
}

// Runs dartolk.exe on the console, standard output to `output_file` when one is given.
DWORD run_dartolk(const std::wstring& program, HANDLE output_file, const wchar_t* output_name) {
  std::wstring command_line =
      L"dartolk " + std::wstring(PRIVATE_NAME) + L" UPLOAD.LST " + output_name;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (output_file != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output_file;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                      output_file != nullptr, 0, nullptr, nullptr, &startup, &process)) {
    return 1000;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

// Records the verdict for the test's script, since the console's own output reaches it
// drawn for a terminal.
int verdict(const std::string& text) {
  write_file(L"RESULT.TXT", text);
  return text == "passed\n" ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO state;
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &state)) {
    return verdict("skipped: no console screen buffer here (wine makes one on a terminal)\n");
  }
  std::remove("RESULT.TXT");
  const std::wstring which = argc == 3 ? argv[2] : L"";
  const bool to_file = which == L"output_to_file";
  const bool failing = which == L"error_message";
  if (!to_file && !failing && which != L"on_console") {
    return verdict(
        "usage: console_screen_win32 DARTOLK_EXE on_console|output_to_file|error_message\n");
  }
  if (!write_file(PRIVATE_NAME, private_listing()) || !write_file(L"UPLOAD.LST", upload_list())) {
    return verdict("cannot write the input files\n");
  }
  const UINT code_page = GetConsoleOutputCP();
  SetConsoleOutputCP(437);
  fill_screen(screen);
  if (failing) {
    clear_screen(screen);
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE report_file =
      to_file ? CreateFileW(L"REPORT.TXT", GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, 0, nullptr)
              : nullptr;
  const DWORD status =
      run_dartolk(argv[1], report_file, failing ? MISSING_FOLDER_OUTPUT : L"OUTPUT.LST");
  if (report_file != nullptr) {
    CloseHandle(report_file);
  }
  SetConsoleOutputCP(code_page);

  std::vector<std::wstring> expected = to_file   ? std::vector<std::wstring>{}
                                       : failing ? expected_error_rows()
                                                 : expected_rows();
  const std::vector<std::wstring> rows = screen_rows(screen);
  expected.resize(rows.size());
  std::ostringstream failures;
  if (status != (failing ? 3U : 0U)) {
    failures << "exit status " << status << "\n";
  }
  for (std::size_t y = 0; y < rows.size(); ++y) {
    if (rows[y] != with_elapsed(expected[y], L'0') && rows[y] != with_elapsed(expected[y], L'1')) {
      failures << "row " << y << ": \"" << narrow(rows[y]) << "\", expected \""
               << narrow(expected[y]) << "\"\n";
    }
    for (const wchar_t* stray : {L"\x1b", L"[s", L"[u", L"\u2190"}) {
      if (rows[y].find(stray) != std::wstring::npos) {
        failures << "row " << y << " shows a control sequence\n";
      }
    }
  }
  if (to_file) {
    std::ifstream file(L"REPORT.TXT", std::ios::binary);
    const std::string report((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    if (report != with_elapsed(expected_file(), '0') &&
        report != with_elapsed(expected_file(), '1')) {
      failures << "REPORT.TXT holds \"" << report << "\"\n";
    }
  }
  return verdict(failures.str().empty() ? "passed\n" : failures.str());
}

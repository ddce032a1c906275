// The progress report of a run: text on standard output, the ANSI control sequences that
// keep the "Lines read" counter in place on standard error.
#pragma once

#include <cstdint>
#include <string_view>

// The telephone number shown where the maker is named; set when the program is built.
extern const char* const contact_number;

// Finds out whether standard output is a terminal; called before anything is written.
// Report text is buffered, and on a terminal written out at the end of every report call.
void start_console();

// Writes out the buffered report text; a complete run ends with it.
void flush_console();

void report_banner(const char* private_name, const char* upload_name, const char* output_name,
                   std::uint32_t length);
void report_counter(int n);
void report_found(int count);
void report_sorting();
void report_extracting();
void report_extracted(std::string_view key);
void report_elapsed(long seconds);
void report_closing();

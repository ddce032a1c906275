#include "run.h"

#include <cstdint>

#include "console.h"
#include "failure.h"
#include "filter/upload_filter.h"
#include "private/listing.h"
#include "private/name_index.h"
#include "system/files.h"
#include "system/output_list.h"
#include "system/streams.h"
#include "text_file.h"

namespace {

// The three files live for the whole run; their blocks are reserved once.
text_input upload_list;
text_input private_listing;
text_output output_list;

void write_usage() {
  write_message("Incorrect number of arguments.\n\n");
  write_message("Correct format: DarTolk input1 input2 outputfile\n");
  write_message(" Where: Input1 is the private directory\n");
  write_message("        Input2 is the Dartolk output filename\n");
  write_message("        Outputfile is the output filename.\n");
  write_message("DarTolk is a PCBoard utility to delete private files\n");
  write_message("        from the output of Lumox by Varnel ");
  write_message(contact_number);
  write_message(".\n");
  write_message("        (See DarTolk.DOC for more informaton.)\n");
}

// The length of the private listing in bytes, or all ones when it cannot be had.
std::uint32_t listing_length(const text_input& listing) {
  std::uint64_t length = 0;
  if (!file_length(listing.fd, length)) {
    report_system_error(" filelength failed!");
    return UINT32_MAX;
  }
  return static_cast<std::uint32_t>(length);
}

// Which files the inputs are, taken once both are open.
run_inputs inputs;

// Opens an input and identifies it; an input that cannot be told from the output list is a
// file the run cannot use, and is reported with the failure to open it.
void open_input(text_input& input, file_identity& identity, const char* name, const char* failure) {
  if (!open_text_input(input, name) || !identify_file(input.fd, identity)) {
    fail_with_file(failure, name);
  }
}

constexpr const char* CANNOT_WRITE = "%s couldn't open to write file: %s\n";

// The message that refuses an output list, or none when the list may be written.
const char* refusal(output_check check) {
  switch (check) {
    case output_check::usable:
      return nullptr;
    case output_check::unusable:
      return CANNOT_WRITE;
    case output_check::input:
      return "%s won't overwrite input file: %s\n";
  }
  return CANNOT_WRITE;
}

// Ends the run once the output list is open, before anything was written to it, leaving no
// file that the run created.
[[noreturn]] void fail_opened_output(const char* format, const char* output_name) {
  abandon_output_list();
  fail_with_file(format, output_name);
}

// The output list is emptied, so it must not be one of the inputs by any name. Its name is
// checked before it is opened, so that an input that could not be opened for writing is
// refused as an input; an existing output list that cannot be identified is not opened.
// Another program may have put a link to an input in place of the name since: the file
// actually opened is checked too, before anything in it is lost.
void open_output(const char* output_name) {
  if (const char* refused = refusal(check_output_name(output_name, inputs))) {
    fail_with_file(refused, output_name);
  }
  if (!open_text_output(output_list, output_name)) {
    fail_with_file(CANNOT_WRITE, output_name);
  }
  if (const char* refused = refusal(check_opened_output(inputs))) {
    fail_opened_output(refused, output_name);
  }
  if (!empty_output_list(upload_list.fd)) {
    fail_opened_output(CANNOT_WRITE, output_name);
  }
}

}  // namespace

int run_dartolk(int argc, char** argv) {
  const std::int64_t start = clock_seconds();
  prepare_standard_streams();
  argv = program_arguments(argc, argv);
  start_console();
  if (argc != 4) {
    write_usage();
    end_failed_run();
  }
  set_invocation_name(argv[0]);
  open_input(upload_list, inputs.upload_list, argv[2],
             "%s couldn't open to read Dartolk output file: %s\n");
  open_input(private_listing, inputs.private_listing, argv[1],
             "%s couldn't open to read private file: %s\n");
  const std::uint32_t length = listing_length(private_listing);
  open_output(argv[3]);
  report_banner(argv[1], argv[2], argv[3], length);
  build_name_index(load_private_listing(private_listing));
  filter_upload_list(upload_list, output_list);
  close_text_output(output_list);
  report_elapsed(static_cast<long>(clock_seconds() - start));
  report_closing();
  flush_console();
  return 0;
}

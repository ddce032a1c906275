#include "run.h"

#include <cstdint>

#include "console.h"
#include "failure.h"
#include "filter/upload_filter.h"
#include "private/listing.h"
#include "private/name_index.h"
#include "system/system.h"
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
file_identity upload_identity;
file_identity listing_identity;

// Opens an input and identifies it; an input that cannot be told from the output list is a
// file the run cannot use, and is reported with the failure to open it.
void open_input(text_input& input, file_identity& identity, const char* name, const char* failure) {
  if (!open_text_input(input, name) || !identify_file(input.fd, identity)) {
    fail_with_file(failure, name);
  }
}

// Whether writing to `output` would write to the input's file. A character device such as
// the null device holds no file that writing could harm, so it may be an input and the
// output.
bool writes_over(const file_identity& output, const file_identity& input) {
  return input.volume == output.volume && input.index == output.index && !output.device;
}

bool writes_over_input(const file_identity& output) {
  return writes_over(output, upload_identity) || writes_over(output, listing_identity);
}

// The output list is emptied, so it must not be one of the inputs by any name. Its name is
// checked before it is opened, so that an input that could not be opened for writing is
// refused as an input; an existing output list that cannot be identified is not opened. A
// disk or a partition is never an output list: writing one would wreck its file system.
void refuse_input_named_as_output(const char* output_name) {
  file_identity output;
  switch (identify_name(output_name, output)) {
    case name_lookup::missing:
      return;
    case name_lookup::unknown:
      fail_with_file("%s couldn't open to write file: %s\n", output_name);
    case name_lookup::found:
      if (output.block_device) {
        fail_with_file("%s couldn't open to write file: %s\n", output_name);
      }
      if (writes_over_input(output)) {
        fail_with_file("%s won't overwrite input file: %s\n", output_name);
      }
  }
}

// Ends the run before anything was written to the output list, leaving no file that the
// run created.
[[noreturn]] void fail_opened_output(const char* format, const char* output_name) {
  abandon_text_output(output_list);
  fail_with_file(format, output_name);
}

// Another program may have put a link to an input in place of the name since it was
// checked: the file actually opened is checked too, before anything in it is lost. The
// output list is about as long as the upload list, which the emptying is told.
void empty_opened_output(const char* output_name) {
  file_identity output;
  if (!identify_file(output_list.fd, output) || output.block_device) {
    fail_opened_output("%s couldn't open to write file: %s\n", output_name);
  }
  if (writes_over_input(output)) {
    fail_opened_output("%s won't overwrite input file: %s\n", output_name);
  }
  std::uint64_t expected_length = 0;
  if (!file_length(upload_list.fd, expected_length)) {
    expected_length = 0;
  }
  if (!empty_text_output(output_list, expected_length)) {
    fail_opened_output("%s couldn't open to write file: %s\n", output_name);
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
  open_input(upload_list, upload_identity, argv[2],
             "%s couldn't open to read Dartolk output file: %s\n");
  open_input(private_listing, listing_identity, argv[1],
             "%s couldn't open to read private file: %s\n");
  const std::uint32_t length = listing_length(private_listing);
  refuse_input_named_as_output(argv[3]);
  if (!open_text_output(output_list, argv[3])) {
    fail_with_file("%s couldn't open to write file: %s\n", argv[3]);
  }
  empty_opened_output(argv[3]);
  report_banner(argv[1], argv[2], argv[3], length);
  build_name_index(load_private_listing(private_listing));
  filter_upload_list(upload_list, output_list);
  close_text_output(output_list);
  report_elapsed(static_cast<long>(clock_seconds() - start));
  report_closing();
  flush_console();
  return 0;
}

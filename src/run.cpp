#include "run.h"

#include <cstdint>

#include "console.h"
#include "failure.h"
#include "filter/upload_filter.h"
#include "private/listing.h"
#include "private/name_index.h"
#include "system.h"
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

// Whether writing to `output` would write to the input's file. A character device such as
// the null device holds no file that writing could harm, so it may be an input and the
// output.
bool writes_over(const file_identity& output, const text_input& input) {
  file_identity file;
  if (!identify_file(input.fd, file)) {
    return true;  // an input that cannot be identified might be the output list
  }
  return file.volume == output.volume && file.index == output.index && !output.device;
}

void refuse_input(const char* output_name, const file_identity& output) {
  if (writes_over(output, upload_list) || writes_over(output, private_listing)) {
    fail_with_file("%s won't overwrite input file: %s\n", output_name);
  }
}

// The output list is emptied, so it must not be one of the inputs by any name. Its name is
// checked before it is opened, so that an input that could not be opened for writing is
// refused as an input; an existing output list that cannot be identified is not opened.
void refuse_input_named_as_output(const char* output_name) {
  file_identity output;
  switch (identify_name(output_name, output)) {
    case name_lookup::missing:
      return;
    case name_lookup::unknown:
      fail_with_file("%s couldn't open to write file: %s\n", output_name);
    case name_lookup::found:
      refuse_input(output_name, output);
  }
}

// Another program may have put a link to an input in place of the name since it was
// checked: the file actually opened is checked too, before anything in it is lost.
void empty_opened_output(const char* output_name) {
  file_identity output;
  if (!identify_file(output_list.fd, output)) {
    fail_with_file("%s couldn't open to write file: %s\n", output_name);
  }
  refuse_input(output_name, output);
  if (!empty_text_output(output_list)) {
    fail_with_file("%s couldn't open to write file: %s\n", output_name);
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
    run_failed();
  }
  set_invocation_name(argv[0]);
  if (!open_text_input(upload_list, argv[2])) {
    fail_with_file("%s couldn't open to read Dartolk output file: %s\n", argv[2]);
  }
  if (!open_text_input(private_listing, argv[1])) {
    fail_with_file("%s couldn't open to read private file: %s\n", argv[1]);
  }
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

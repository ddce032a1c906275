// The output list, the one file a run writes: the upload list's copy, without the private
// files' lines, in place of whatever the file held. Each system opens, checks, empties,
// writes and closes it in its own way, and keeps what it needs for that to itself; defined,
// with streams.h and files.h, by one source file for each system.
#pragma once

#include <cstddef>

#include "files.h"

// What a name or an opened file is to the run as its output list: a file it may empty and
// write; one it cannot use, such as one that cannot be identified or a disk, whose file
// system writing would wreck; or one of the inputs, by whatever name.
enum class output_check { usable, unusable, input };

// The inputs that the output list must not be.
struct run_inputs {
  file_identity upload_list;
  file_identity private_listing;
};

// What a file of `identity` is as the output list as far as the inputs go: one of them, or
// a file the run may write.
inline output_check against_inputs(const file_identity& identity, const run_inputs& inputs) {
  return writes_over(identity, inputs.upload_list) || writes_over(identity, inputs.private_listing)
             ? output_check::input
             : output_check::usable;
}

// What `name` leads to now, links followed, before the list is opened: a missing file is
// usable, as the open makes it.
output_check check_output_name(const char* name, const run_inputs& inputs);

// Opens the file `name` for writing as it is, or creates it when it is missing; false when
// it cannot. Nothing in it is lost before empty_output_list, so that the file opened can be
// checked first.
bool open_output_list(const char* name);

// What the opened file is: another program may have put a link to an input in place of the
// name since it was checked.
output_check check_opened_output(const run_inputs& inputs);

// Empties the opened list, which is to take the copy of the open file `upload_list` (-1: of
// none), about as long; a device or a pipe holds nothing to empty. False when it cannot.
bool empty_output_list(int upload_list);

// Writes at most `size` bytes: the number written, at least 1, or -1 on an error. An
// interrupted write is carried on.
std::ptrdiff_t write_output_list(const char* bytes, std::size_t size);

// Closes the list once all is written; false when the system reports a failure.
bool close_output_list();

// Closes a list that nothing was written to, for a run that cannot go on. A file that the
// open created is removed too, so that the run leaves no file that was not there: only while
// its name still leads to the file opened, or to a file when the one opened cannot be told.
void abandon_output_list();

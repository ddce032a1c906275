// What the POSIX system layer does that no other system has: the output list's disk blocks
// reserved ahead of its writes and given back at its end, and block devices told apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

const std::string abnormal = "\nAbnormal program termination\n";

// Whether the file system of `dir` reserves blocks past a file's end.
bool reserves_blocks(const scratch_dir& dir) {
  const int fd = open(dir.path("probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const bool reserved = fd >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  if (fd >= 0) {
    close(fd);
  }
  std::remove(dir.path("probe").c_str());
  return reserved;
}

// The bytes of disk that a file takes, its reserved blocks included.
long long disk_bytes(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_blocks) * 512 : -1;
}

struct logged_call {
  long long offset;
  long long size;
};

std::vector<logged_call> read_log(const std::string& path) {
  std::istringstream lines(file_exists(path) ? read_file(path) : "");
  std::vector<logged_call> calls;
  for (logged_call call{}; lines >> call.offset >> call.size;) {
    calls.push_back(call);
  }
  return calls;
}

// Blocks are reserved in a few steps ahead of the writes from the first block on, each from
// where the one before ended, never a block at a time; at the end the output list takes no
// more disk than its bytes need, also when the run failed or a reservation did. A reservation
// that fails stops the reserving, never the run, and changes no byte of the output list.
TEST(SystemPosixTest, ReservesTheOutputListAheadAndGivesBackWhatIsLeft) {
  scratch_dir dir;
  if (!reserves_blocks(dir)) {
    GTEST_SKIP() << "the scratch folder's file system reserves no blocks past a file's end";
  }
  dir.write("PRIVATE.DIR", "SECRET.ZIP        100  01-02-93  private\r\n");
  std::string upload;
  std::string expected;
  constexpr int LINES = 190000;  // 9.7 MB of output list: two reservations
  for (int i = 0; i < LINES; ++i) {
    const std::string line = "F" + std::to_string(1000000 + i) + ".ZIP" + std::string(41, 'd');
    upload += (i % 10 == 0 ? "SECRET.ZIP   " + std::string(40, 'p') : line) + "\r\n";
    expected += i % 10 == 0 ? "" : line + "\r\n\r\n";
  }
  dir.write("UPLOAD.LST", upload);
  constexpr long COVERING = -1;
  constexpr long ANY = -2;
  const struct {
    const char* title;
    const char* setting;
    int status;
    long reservations;  // made; COVERING for those that cover the list, ANY for any
  } cases[] = {
      {"every reservation made", "DARTOLK_SHAKY_UNSET=", 0, COVERING},
      {"the first reservation fails", "DARTOLK_FAIL_RESERVE=1", 0, 0},
      {"the second reservation fails", "DARTOLK_FAIL_RESERVE=2", 0, 1},
      {"calls cut short or interrupted", "DARTOLK_SHAKY=5", 0, ANY},
      {"a write fails half way", "DARTOLK_FAIL_WRITE=18", 3, COVERING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string log = dir.path("reservations");
    std::remove(log.c_str());
    dir.write("OUT.LST", upload);  // an output list from the night before
    const run_result result = run_program(
        {"PRIVATE.DIR", "UPLOAD.LST", "OUT.LST"}, dir.root(),
        {.binary = DARTOLK_SHAKY_BINARY, .environment = {c.setting, "DARTOLK_RESERVE_LOG=" + log}});
    EXPECT_EQ(result.status, c.status);
    const std::string written = read_file(dir.path("OUT.LST"));
    if (c.status == 0) {
      EXPECT_EQ(written, expected);
    } else {
      EXPECT_TRUE(
          result.err.ends_with(invoked_as() + " couldn't write file: OUT.LST\n" + abnormal));
      EXPECT_TRUE(expected.starts_with(written));
      EXPECT_GT(written.size(), 0U);
    }
    EXPECT_LT(disk_bytes(dir.path("OUT.LST")), static_cast<long long>(written.size()) + 65536);

    const std::vector<logged_call> calls = read_log(log);
    long long reserved = 0;
    for (const logged_call& call : calls) {
      EXPECT_EQ(call.offset, reserved) << "each reservation goes on from the last";
      reserved += call.size;
    }
    if (c.reservations >= 0) {
      EXPECT_EQ(static_cast<long>(calls.size()), c.reservations);
    } else if (c.reservations == COVERING) {
      EXPECT_GE(reserved, static_cast<long long>(written.size()));
      EXPECT_GE(calls.size(), 2U);
      EXPECT_LE(calls.size(), written.size() / (1 << 20)) << "far fewer than the writes";
    }
  }
}

// A disk or a partition is never an output list: writing one would wreck the file system on
// it, and whatever file a block device backs is beyond what the guard can see.
TEST(SystemPosixTest, RefusesABlockDeviceAsTheOutputList) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "making a block device node needs root";
  }
  scratch_dir dir;
  dir.write("P", "A.ZIP             100  01-02-93  first\r\n");
  dir.write("U", "A.ZIP        kept out\r\n");
  if (mknod(dir.path("DISK").c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0) {
    GTEST_SKIP() << "the scratch folder's file system holds no device nodes";
  }
  const run_result result = run_program({"P", "U", "DISK"}, dir.root());
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, invoked_as() + " couldn't open to write file: DISK\n" + abnormal);
  EXPECT_EQ(result.status, 3);
}

}  // namespace

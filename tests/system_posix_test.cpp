// What the POSIX system layer does that no other system has: the output list's disk blocks
// reserved ahead of its writes and given back at its end, never into the disk's last free
// space, calls that stay interrupted given up, and block devices told apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"
#include "test_settings.h"

namespace {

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

// Blocks are reserved ahead of the writes from the first block on: the length the run
// expects (the upload list's, and an eighth more) in one call, then in a few steps past it,
// each from where the one before ended, never a block at a time; at the end the output list
// takes no more disk than its bytes need, also when the run failed or a reservation did. A
// reservation that fails stops the reserving, never the run, and changes no byte of the
// output list. Here the short upload lines grow into fields, so the list outgrows the
// length expected.
TEST(SystemPosixTest, ReservesTheOutputListAheadAndGivesBackWhatIsLeft) {
  scratch_dir dir;
  if (!reserves_blocks(dir)) {
    GTEST_SKIP() << "the scratch folder's file system reserves no blocks past a file's end";
  }
  dir.write("PRIVATE.DIR", "SECRET.ZIP        100  01-02-93  private\r\n");
  std::string upload;
  std::string expected;
  constexpr int LINES = 190000;  // 4.2 MB of upload list, 9.9 MB of output list
  for (int i = 0; i < LINES; ++i) {
    const std::string line = "F" + std::to_string(1000000 + i) + ".ZIP  1 disk";
    upload += (i % 10 == 0 ? std::string("SECRET.ZIP  1 disk") : line) + "\r\n";
    // The line with its CR, right-aligned in a field of 54, then its LF and an empty line.
    expected += i % 10 == 0 ? "" : std::string(53 - line.size(), ' ') + line + "\r\n\r\n";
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
          result.err.ends_with(invoked_as() + " couldn't write file: OUT.LST\n" + ABNORMAL_END));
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
      ASSERT_GE(calls.size(), 2U);
      EXPECT_EQ(calls[0].size, static_cast<long long>(upload.size() + upload.size() / 8));
      EXPECT_LE(calls.size(), written.size() / (1 << 20)) << "far fewer than the writes";
    }
  }
}

const std::string entry = "SECRET.ZIP        100  01-02-93  private\r\n";

// A list within the length the run expects is reserved in one call, from its first block to
// an eighth past the upload list's length, so that it lies in as few extents as a copy.
TEST(SystemPosixTest, ReservesAListOfTheExpectedLengthInOneCall) {
  scratch_dir dir;
  if (!reserves_blocks(dir)) {
    GTEST_SKIP() << "the scratch folder's file system reserves no blocks past a file's end";
  }
  dir.write("P", entry);
  const kept_upload upload = kept_lines(180000);  // 9.9 MB both
  dir.write("U", upload.lines);
  dir.write("O", "last night's\r\n");
  const std::string log = dir.path("reservations");
  const run_result result =
      run_program({"P", "U", "O"}, dir.root(),
                  {.binary = DARTOLK_SHAKY_BINARY, .environment = {"DARTOLK_RESERVE_LOG=" + log}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir.path("O")), upload.output);
  const std::vector<logged_call> calls = read_log(log);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].offset, 0);
  EXPECT_EQ(calls[0].size, static_cast<long long>(upload.lines.size() + upload.lines.size() / 8));
}

// A small ext4 file system of its own, in an image file loop-mounted on the folder DISK of
// the scratch folder, whose free space a filler file sets.
class ext4_disk {
 public:
  ext4_disk(const scratch_dir& dir, int megabytes) : mount_point_(dir.path("DISK")) {
    if (!mount_namespace_of_own()) {
      return;  // a mount that would outlive a killed test is not made
    }
    const std::string image = dir.path("disk.img");
    std::filesystem::create_directory(mount_point_);
    std::filesystem::resize_file(dir.write("disk.img", ""), std::uintmax_t(megabytes) << 20);
    mounted_ = std::system(("mkfs.ext4 -q -F -m 0 -b 4096 " + image +
                            " >/dev/null 2>&1 && mount -o loop " + image + " " + mount_point_ +
                            " 2>/dev/null")
                               .c_str()) == 0;
  }
  ~ext4_disk() {
    if (mounted_) {
      umount2(mount_point_.c_str(), MNT_DETACH);
    }
  }
  ext4_disk(const ext4_disk&) = delete;
  ext4_disk& operator=(const ext4_disk&) = delete;

  bool mounted() const { return mounted_; }
  std::string path(const std::string& name) const { return mount_point_ + "/" + name; }
  long long free_bytes() const {
    struct statvfs system {};
    statvfs(mount_point_.c_str(), &system);
    return static_cast<long long>(system.f_bavail) * static_cast<long long>(system.f_frsize);
  }
  // Leaves `bytes` free, rounded down to whole blocks, with a filler file of real blocks.
  void leave_free(long long bytes) {
    std::remove(path("FILLER").c_str());
    const long long fill = (free_bytes() - bytes) / 4096 * 4096;
    const int fd = open(path("FILLER").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fill > 0) {
      fallocate(fd, 0, 0, fill);
    }
    close(fd);
    sync();
  }

 private:
  std::string mount_point_;
  bool mounted_ = false;
};

// Whether the program runs under an emulator of another processor.
bool under_emulator() {
  static const char* const launcher[] = {DARTOLK_LAUNCHER nullptr};
  return launcher[0] != nullptr;
}

#define SKIP_UNLESS_LOOP_MOUNT_CAN_BE_MADE()                                                \
  if (geteuid() != 0) {                                                                     \
    GTEST_SKIP() << "mounting an ext4 image needs root";                                    \
  }                                                                                         \
  if (under_emulator()) {                                                                   \
    GTEST_SKIP() << "the loop-mounted disk is a test of this machine's own build, not one " \
                    "run under an emulator";                                                \
  }

// The blocks of 4 KiB that a plain copy of `size` bytes takes on ext4.
long long plain_copy_bytes(std::size_t size) {
  return static_cast<long long>((size + 4095) / 4096 * 4096);
}

// On a nearly full disk a run that succeeds leaves the free space that a plain copy leaves,
// the output list's own blocks taken and nothing more, whatever is free from the list's size
// to its size and a whole reservation's step; a run that cannot fit fails with the write
// message, never a short list with status 0. Each run empties last night's list of one
// block, as a board's night does, so that its writes are reserved ahead.
TEST(SystemPosixTest, LeavesTheFreeSpaceOfAPlainCopyOnANearlyFullDisk) {
  SKIP_UNLESS_LOOP_MOUNT_CAN_BE_MADE();
  scratch_dir dir;
  ext4_disk disk(dir, 64);
  ASSERT_TRUE(disk.mounted()) << "mkfs.ext4 and mount -o loop in a mount namespace, as root";
  dir.write("P", entry);
  const kept_upload upload = kept_lines(1800);  // an output list of 102,600 bytes
  dir.write("U", upload.lines);
  const long long needed = plain_copy_bytes(upload.output.size());
  for (const long long free : {needed - 8192, needed, needed + 4096, needed + (700LL << 10),
                               needed + (2LL << 20), needed + (8LL << 20) + 4096}) {
    for (const bool lie : {false, true}) {  // a reservation meets the disk's end itself
      SCOPED_TRACE(std::to_string(free) + (lie ? " free, the margin out of sight" : " free"));
      std::ofstream(disk.path("O"), std::ios::binary | std::ios::trunc) << "last night's\r\n";
      disk.leave_free(free - 4096);  // the emptying frees last night's block
      const long long before = disk.free_bytes() + 4096;
      const run_result result =
          run_program({"P", "U", disk.path("O")}, dir.root(),
                      {.binary = DARTOLK_SHAKY_BINARY,
                       .environment = {lie ? "DARTOLK_FREE_SPACE_LIE=1" : "DARTOLK_SHAKY_UNSET="}});
      if (before < needed) {
        EXPECT_EQ(result.status, 3);
        EXPECT_TRUE(result.err.ends_with(invoked_as() + " couldn't write file: " + disk.path("O") +
                                         "\n" + ABNORMAL_END))
            << result.err;
        continue;
      }
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(read_file(disk.path("O")), upload.output);
      EXPECT_EQ(disk_bytes(disk.path("O")), needed);
      EXPECT_EQ(disk.free_bytes(), before - needed);
    }
  }
}

// A list of 100 MB on a nearly full ext4 of 4 KiB blocks takes no more of the disk than a
// copy, fresh or over last night's list. Where the margin lets the run reserve the list in
// one call, it lies in so few extents that it takes its data blocks and not one more (a list
// in more than four would cost a block for an extent index), which is no more than dd's copy
// of the same bytes takes; where it does not, the list is written as a copy is, whose
// extents the file system's writeback decides, at most one such block more.
TEST(SystemPosixTest, LeavesAsMuchFreeAsACopyOfALargeListOnANearlyFullDisk) {
  SKIP_UNLESS_LOOP_MOUNT_CAN_BE_MADE();
  scratch_dir dir;
  ext4_disk disk(dir, 320);
  ASSERT_TRUE(disk.mounted()) << "mkfs.ext4 and mount -o loop in a mount namespace, as root";
  dir.write("P", entry);
  const kept_upload upload = kept_lines(1800000);  // 99 MB of upload list, 103 MB of output
  dir.write("U", upload.lines);
  dir.write("EXPECTED", upload.output);
  const long long needed = plain_copy_bytes(upload.output.size());
  const long long reserved_once = static_cast<long long>(upload.lines.size() * 9 / 8);
  for (const long long beside : {2LL << 20, 20LL << 20, 36LL << 20, 100LL << 20, 160LL << 20}) {
    const bool reserves = needed + beside >= reserved_once + (64LL << 20);
    for (const bool last_night : {false, true}) {
      SCOPED_TRACE(std::to_string(beside >> 20) + " MiB free beside" +
                   (last_night ? ", over last night's list" : ", a new list"));
      const auto leave_state = [&] {
        std::remove(disk.path("O").c_str());
        if (last_night) {
          std::ofstream(disk.path("O"), std::ios::binary) << "last night's\r\n";
        }
        disk.leave_free(needed + beside - (last_night ? 4096 : 0));
        return disk.free_bytes() + (last_night ? 4096 : 0);
      };
      const long long before_copy = leave_state();
      ASSERT_EQ(std::system(("dd if=" + dir.path("EXPECTED") + " of=" + disk.path("O") +
                             " bs=64k status=none && sync")
                                .c_str()),
                0);
      const long long taken_by_copy = before_copy - disk.free_bytes();
      const long long before_run = leave_state();
      const run_result result = run_program({"P", "U", disk.path("O")}, dir.root());
      sync();
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(read_file(disk.path("O")) == upload.output);
      const long long taken = before_run - disk.free_bytes();
      if (reserves) {
        EXPECT_EQ(taken, needed);
        EXPECT_LE(taken, taken_by_copy);
      } else {
        EXPECT_LE(taken, needed + 4096);
      }
    }
  }
}

// A reservation is made only where it pays: for last night's list, which the run empties,
// and for a new list when the upload list is 4 MiB or more; and only where it leaves 64 MiB
// free beside it for the other programs of the night, and not on tmpfs. Else the list is
// written without one, as a plain copy.
TEST(SystemPosixTest, ReservesOnlyWhereItPaysAndTheDiskKeepsItsMargin) {
  SKIP_UNLESS_LOOP_MOUNT_CAN_BE_MADE();
  scratch_dir dir;
  ext4_disk disk(dir, 160);
  ASSERT_TRUE(disk.mounted()) << "mkfs.ext4 and mount -o loop in a mount namespace, as root";
  dir.write("P", entry);
  const kept_upload large = kept_lines(80000);  // an upload list of 4.4 MB
  const kept_upload small = kept_lines(18000);  // and one of 990 kB
  dir.write("LARGE", large.lines);
  dir.write("SMALL", small.lines);
  const std::string log = dir.path("reservations");
  const struct {
    const char* title;
    const char* upload;
    const kept_upload& lists;
    bool last_night;  // last night's list, of one block, is there to be emptied
    long long free;
    bool reserved;
  } cases[] = {
      {"a new large list, a margin and a step free", "LARGE", large, false, 100LL << 20, true},
      {"a new large list, less than that free", "LARGE", large, false, 66LL << 20, false},
      {"a new small list", "SMALL", small, false, 100LL << 20, false},
      {"last night's list emptied for a small one", "SMALL", small, true, 100LL << 20, true},
      {"last night's list, less than a margin free", "SMALL", small, true, 64LL << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::remove(disk.path("O").c_str());
    std::remove(log.c_str());
    if (c.last_night) {
      std::ofstream(disk.path("O"), std::ios::binary) << "last night's\r\n";
    }
    disk.leave_free(c.free);
    const long long before = disk.free_bytes() + (c.last_night ? 4096 : 0);
    const run_result result = run_program(
        {"P", c.upload, disk.path("O")}, dir.root(),
        {.binary = DARTOLK_SHAKY_BINARY, .environment = {"DARTOLK_RESERVE_LOG=" + log}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(disk.path("O")), c.lists.output);
    EXPECT_EQ(!read_log(log).empty(), c.reserved);
    EXPECT_EQ(disk.free_bytes(), before - plain_copy_bytes(c.lists.output.size()));
  }
  // Nor in memory, where a reservation's pages are allocated and cleared for nothing.
  const std::string memory = dir.path("MEMORY");
  std::filesystem::create_directory(memory);
  ASSERT_EQ(mount("tmpfs", memory.c_str(), "tmpfs", 0, "size=64m"), 0);
  std::remove(log.c_str());
  std::ofstream(memory + "/O", std::ios::binary) << "last night's\r\n";
  const run_result result =
      run_program({"P", "LARGE", memory + "/O"}, dir.root(),
                  {.binary = DARTOLK_SHAKY_BINARY, .environment = {"DARTOLK_RESERVE_LOG=" + log}});
  const std::string written = read_file(memory + "/O");
  umount2(memory.c_str(), MNT_DETACH);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(written, large.output);
  EXPECT_TRUE(read_log(log).empty());
}

// A killed run can leave an empty output list that holds reserved blocks: the next run frees
// them when it empties the list, also when it writes nothing, and takes no more than its
// bytes need.
TEST(SystemPosixTest, FreesTheBlocksAKilledRunLeft) {
  scratch_dir dir;
  if (!reserves_blocks(dir)) {
    GTEST_SKIP() << "the scratch folder's file system reserves no blocks past a file's end";
  }
  dir.write("P", entry);
  const struct {
    const char* title;
    std::string upload;
  } cases[] = {
      {"an empty upload list", ""},
      {"every line private", "SECRET.ZIP   " + std::string(40, 'p') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    dir.write("U", c.upload);
    const int fd = open(dir.path("O").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 8912896), 0);
    close(fd);
    ASSERT_GT(disk_bytes(dir.path("O")), 8000000);
    const run_result result = run_program({"P", "U", "O"}, dir.root());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir.path("O")), "");
    EXPECT_EQ(disk_bytes(dir.path("O")), 0);
  }
}

// A truncation that is interrupted for ever, at the emptying of last night's list or at the
// cut to what was written, is given up: the run ends with that file's message and status 3
// within seconds, not in an endless retry.
void expect_truncation_given_up(const scratch_dir& dir, bool last_night) {
  dir.write("P", entry);
  dir.write("U", kept_lines(80000).lines);  // 4.4 MB: a new list is reserved too
  if (last_night) {
    dir.write("O", "last night's\r\n");
  }
  const auto started = std::chrono::steady_clock::now();
  const run_result result =
      run_program({"P", "U", "O"}, dir.root(),
                  {.binary = DARTOLK_SHAKY_BINARY, .environment = {"DARTOLK_TRUNCATE_EINTR=1"}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(result.err.ends_with(
      invoked_as() +
      (last_night ? " couldn't open to write file: O\n" : " couldn't write file: O\n") +
      ABNORMAL_END))
      << result.err;
}

TEST(SystemPosixTest, GivesUpATruncationThatStaysInterruptedAtTheEmptying) {
  scratch_dir dir;
  expect_truncation_given_up(dir, true);
}

TEST(SystemPosixTest, GivesUpATruncationThatStaysInterruptedAtTheClose) {
  scratch_dir dir;
  if (!reserves_blocks(dir)) {
    GTEST_SKIP() << "the scratch folder's file system reserves no blocks, so no list is cut";
  }
  expect_truncation_given_up(dir, false);
}

// A read, a write or an open that is interrupted for ever is given up after a bounded number
// of tries, as a truncation is: the run ends within seconds with that call's message and
// status 3, the inputs as they were.
TEST(SystemPosixTest, GivesUpACallThatStaysInterrupted) {
  struct call_case {
    const char* call;
    std::string message;
  };
  const std::vector<call_case> cases = {
      {"open", " couldn't open to read Dartolk output file: U\n"},
      {"read", " couldn't read file: P\n"},
      {"write", " couldn't write file: O\n"},
  };
  for (const call_case& c : cases) {
    SCOPED_TRACE(c.call);
    scratch_dir dir;
    dir.write("P", entry);
    const kept_upload upload = kept_lines(2000);
    dir.write("U", upload.lines);
    const auto started = std::chrono::steady_clock::now();
    const run_result result = run_program(
        {"P", "U", "O"}, dir.root(),
        {.binary = DARTOLK_SHAKY_BINARY, .environment = {std::string("DARTOLK_EINTR=") + c.call}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(result.err.ends_with(invoked_as() + c.message + ABNORMAL_END)) << result.err;
    EXPECT_EQ(read_file(dir.path("P")), entry);
    EXPECT_EQ(read_file(dir.path("U")), upload.lines);
  }
}

// A test process killed part way, with an ext4 disk mounted for its test, leaves neither the
// mount nor the loop device, whose namespace ends with it, nor a process, and the next test
// process removes its scratch folder.
TEST(SystemPosixTest, LeavesNothingOfATestKilledPartWay) {
  SKIP_UNLESS_LOOP_MOUNT_CAN_BE_MADE();
  EXPECT_EQ(
      left_by_killed_test(
          {"--gtest_filter=SystemPosixTest.LeavesAsMuchFreeAsACopyOfALargeListOnANearlyFullDisk"},
          {"--gtest_filter=SystemPosixTest.ReservesAListOfTheExpectedLengthInOneCall"}),
      "");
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
  EXPECT_EQ(result.err, invoked_as() + " couldn't open to write file: DISK\n" + ABNORMAL_END);
  EXPECT_EQ(result.status, 3);
}

}  // namespace

// Real DOS kernels for the tests, under qemu's PC (TCG, a 486): the boot floppy of the kernel
// in A:, a write-protected floppy in B:, a hard disk whose primary partition is C: and whose
// logical drive of about 1 MB is E:, and a hard disk D: with the DOS programs, the cases and
// their results. DOSBATCH.COM runs the cases one after another (tests/dos_batch.cpp); on port E9h
// it tells when the screen is to be read and when a run has started, and the runner answers through
// qemu's monitor. The disks are made and read with mtools.
#include "dos_machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

dos_kind setup = dos_kind::dosbox;
std::string batch_folder;
bool recording = false;

constexpr int BATCH_SECONDS = 900;   // every case of one machine, on two busy cores
constexpr int SINGLE_SECONDS = 120;  // one case; the longest takes about 15 s alone
constexpr int HEADS = 16;
constexpr int SECTORS = 63;
constexpr long CYLINDER = HEADS * SECTORS;
constexpr std::uintmax_t MOST_CASE_BYTES = 24 << 20;  // C: holds 32 MB

// One kind of machine: a kernel and what its CONFIG.SYS loads.
struct machine {
  dos_kind kind = dos_kind::freedos;
  std::string version;
  bool ansi_driver = false;
  bool alone = false;     // a boot of its own, for a run that slows the batch after it
  bool counting = false;  // a Pentium whose time stamp counter counts instructions
  std::string id() const {
    std::string name = kind == dos_kind::freedos ? "freedos" : "msdos4";
    if (kind == dos_kind::msdos4_share) {
      name += "-share";
    }
    if (!version.empty()) {
      name += "-version-" + version;
    }
    if (alone) {
      name += "-alone";
    }
    if (counting) {
      name += "-counting";
    }
    return ansi_driver ? name + "-ansi" : name;
  }
};

// A file or a folder of a drive, by its path from the drive's top.
struct tree_entry {
  std::string path;
  bool folder = false;
  std::string bytes;
};
using tree = std::vector<tree_entry>;

tree read_tree(const fs::path& top, bool skip_e_drive) {
  tree entries;
  if (!fs::exists(top)) {
    return entries;
  }
  for (auto at = fs::recursive_directory_iterator(top); at != fs::recursive_directory_iterator();
       ++at) {
    const std::string relative = fs::relative(at->path(), top).generic_string();
    if (skip_e_drive && relative.starts_with("E:")) {
      at.disable_recursion_pending();
      continue;
    }
    entries.push_back(
        {relative, at->is_directory(), at->is_directory() ? "" : read_file(at->path().string())});
  }
  std::sort(entries.begin(), entries.end(),
            [](const tree_entry& a, const tree_entry& b) { return a.path < b.path; });
  return entries;
}

void write_tree(const tree& entries, const fs::path& top) {
  fs::create_directories(top);
  for (const tree_entry& entry : entries) {
    const fs::path at = top / entry.path;
    if (entry.folder) {
      fs::create_directories(at);
    } else {
      fs::create_directories(at.parent_path());
      std::ofstream(at, std::ios::binary)
          .write(entry.bytes.data(), static_cast<std::streamsize>(entry.bytes.size()));
    }
  }
}

std::uintmax_t bytes_of(const tree& entries) {
  std::uintmax_t bytes = 0;
  for (const tree_entry& entry : entries) {
    bytes += entry.bytes.size() + 2048;
  }
  return bytes;
}

// One run as DOSBATCH.COM takes it.
struct dos_case {
  machine on;
  std::string settings;  // the RUN file
  std::string tail;
  tree c_drive;
  tree e_drive;
  std::string key;
};

std::uint64_t fnv(std::uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  return hash;
}

std::string key_of(const dos_case& c) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto add = [&hash](std::string_view part) {
    hash = fnv(hash, std::to_string(part.size()) + ":");
    hash = fnv(hash, part);
  };
  add(c.on.id());
  add(c.settings);
  add(c.tail);
  for (const tree* drive : {&c.c_drive, &c.e_drive}) {
    add("drive");
    for (const tree_entry& entry : *drive) {
      add(entry.path);
      add(entry.folder ? "folder" : entry.bytes);
    }
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

dos_case make_case(const std::vector<std::string>& args, const std::string& cwd,
                   const dos_run_request& request) {
  dos_case c;
  c.on.kind = setup;
  c.on.version = request.version;
  c.on.ansi_driver = request.ansi_driver;
  c.on.alone = request.own_boot;
  c.on.counting = request.count_instructions;
  c.settings = "PROGRAM " +
               (!request.dos_program.empty()
                    ? request.dos_program
                    : dos_program_name(request.program != nullptr && *request.program != '\0'
                                           ? request.program
                                           : DARTOLK_BINARY)) +
               "\r\n";
  if (request.hold_mode >= 0) {
    c.settings += "HOLD " + request.held + " " + std::to_string(request.hold_mode) + "\r\n";
  }
  if (request.free_paragraphs >= 0) {
    c.settings += "FREE " + std::to_string(request.free_paragraphs) + "\r\n";
  }
  if (request.console) {
    c.settings += "CONSOLE\r\n";
  }
  if (request.ctrl_break) {
    c.settings += "MARK\r\n";
  }
  if (request.count_instructions) {
    c.settings += "COUNT\r\n";
  }
  if (!request.before.empty()) {
    c.settings += "BEFORE " + request.before + "\r\n";
  }
  if (!request.after.empty()) {
    c.settings += "AFTER " + request.after + "\r\n";
  }
  c.tail = request.tail != nullptr ? request.tail : dos_command_tail(args);
  c.c_drive = read_tree(cwd, true);
  c.e_drive = read_tree(fs::path(cwd) / "E:", false);
  if (bytes_of(c.c_drive) + bytes_of(c.e_drive) > MOST_CASE_BYTES) {
    throw std::logic_error("a run's files must fit the machine's drive C:");
  }
  c.key = key_of(c);
  return c;
}

// Runs a tool with its output in `log`; its exit status, or -1.
int run_tool(const std::vector<std::string>& argv, const fs::path& log) {
  const pid_t child = fork();
  if (child == 0) {
    end_with_parent();
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(out, 1);
    dup2(out, 2);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);  // the disks' geometry is their own
    setenv("MTOOLS_NO_VFAT", "1", 1);     // DOS names only, as DOS 4 makes them
    std::vector<char*> words;
    for (const std::string& word : argv) {
      words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);
    execvp(words[0], words.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void tool(const std::vector<std::string>& argv, const fs::path& log) {
  if (run_tool(argv, log) != 0) {
    throw std::runtime_error(argv[0] + " failed; see " + log.string());
  }
}

// The cylinder-head-sector address of a sector, as a partition table holds it.
void put_chs(std::string& table, std::size_t at, long sector) {
  long cylinder = sector / CYLINDER;
  long head = sector / SECTORS % HEADS;
  long in_track = sector % SECTORS + 1;
  if (cylinder > 1023) {
    cylinder = 1023;
    head = HEADS - 1;
    in_track = SECTORS;
  }
  table[at] = static_cast<char>(head);
  table[at + 1] = static_cast<char>((cylinder >> 2 & 0xc0) | in_track);
  table[at + 2] = static_cast<char>(cylinder & 0xff);
}

void put_u32(std::string& table, std::size_t at, unsigned long value) {
  for (std::size_t i = 0; i < 4; ++i) {
    table[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
  }
}

// A partition table's entry `index` of `type`, from `first` (counted from `base`) for
// `size` sectors.
void put_partition(std::string& sector, int index, int type, long base, long first, long size) {
  const std::size_t at = 446 + 16 * static_cast<std::size_t>(index);
  sector[at] = index == 0 && base == 0 ? '\x80' : '\0';
  put_chs(sector, at + 1, base + first);
  sector[at + 4] = static_cast<char>(type);
  put_chs(sector, at + 5, base + first + size - 1);
  put_u32(sector, at + 8, static_cast<unsigned long>(first));
  put_u32(sector, at + 12, static_cast<unsigned long>(size));
  sector[510] = '\x55';
  sector[511] = '\xaa';
}

// FAT12 for the smallest drives, FAT16 under 32 MB as DOS 3.3 had it, and the larger FAT16.
int partition_type(long sectors) { return sectors < 32680 ? 0x01 : sectors < 65536 ? 0x04 : 0x06; }

void format_partition(const fs::path& image, long first, long size, const std::string& label,
                      const fs::path& log) {
  std::vector<std::string> command = {"mformat",
                                      "-i",
                                      image.string() + "@@" + std::to_string(first * 512),
                                      "-T",
                                      std::to_string(size),
                                      "-h",
                                      std::to_string(HEADS),
                                      "-s",
                                      std::to_string(SECTORS),
                                      "-H",
                                      std::to_string(SECTORS),
                                      "-v",
                                      label};
  if (partition_type(size) != 0x01) {
    command.insert(command.end(), {"-c", "4"});  // clusters of 2 KiB, as MS-DOS 4.00 needs
  }
  command.push_back("::");
  tool(command, log);
}

// A hard disk of `primary` cylinders in its DOS partition and `logical` in a logical drive
// after it; the offsets of the two drives, in bytes.
std::vector<long> make_hard_disk(const fs::path& image, long primary, long logical,
                                 const fs::path& log) {
  const long total = (primary + logical) * CYLINDER;
  fs::resize_file(image, 0);
  fs::resize_file(image, static_cast<std::uintmax_t>(total) * 512);
  std::string mbr(512, '\0');
  const long primary_size = primary * CYLINDER - SECTORS;
  put_partition(mbr, 0, partition_type(primary_size), 0, SECTORS, primary_size);
  std::vector<long> offsets = {SECTORS * 512L};
  format_partition(image, SECTORS, primary_size, "DRIVE_C", log);
  if (logical > 0) {
    const long extended = primary * CYLINDER;
    const long logical_size = logical * CYLINDER - SECTORS;
    put_partition(mbr, 1, 0x05, 0, extended, logical * CYLINDER);
    std::string boot_record(512, '\0');
    put_partition(boot_record, 0, partition_type(logical_size), extended, SECTORS, logical_size);
    std::fstream(image, std::ios::in | std::ios::out | std::ios::binary)
        .seekp(extended * 512)
        .write(boot_record.data(), 512);
    format_partition(image, extended + SECTORS, logical_size, "DRIVE_E", log);
    offsets.push_back((extended + SECTORS) * 512);
  }
  std::fstream(image, std::ios::in | std::ios::out | std::ios::binary).write(mbr.data(), 512);
  return offsets;
}

std::string on_drive(const fs::path& image, long offset) {
  return image.string() + "@@" + std::to_string(offset);
}

std::string config_sys(const machine& m) {
  std::string config = "FILES=20\r\nBUFFERS=20\r\nBREAK=ON\r\n";
  if (m.kind == dos_kind::freedos) {
    config = "SWITCHES=/N /F\r\n" + config;
    if (!m.version.empty()) {
      config += "VERSION=" + m.version + "\r\n";
    }
  }
  if (m.kind == dos_kind::msdos4_share) {
    config += "INSTALL=A:\\SHARE.EXE\r\n";
  }
  if (m.ansi_driver) {
    config += "DEVICE=A:\\ANSI.SYS\r\n";
  }
  return config + "SHELL=A:\\COMMAND.COM A:\\ /E:1024 /P\r\n";
}

// The boot floppy of the machine's kernel, with its own CONFIG.SYS and AUTOEXEC.BAT.
void make_boot_floppy(const machine& m, const fs::path& work, const fs::path& log) {
  const fs::path kernels = DARTOLK_DOS_KERNELS;
  const fs::path floppy = work / "A.IMG";
  const std::string packed =
      (kernels / (m.kind == dos_kind::freedos ? "fd144.img.gz" : "ms40.img.gz")).string();
  tool({"sh", "-c", "gzip -dc '" + packed + "' > '" + floppy.string() + "'"}, log);
  std::ofstream(work / "CONFIG.SYS", std::ios::binary) << config_sys(m);
  std::ofstream(work / "AUTOEXEC.BAT", std::ios::binary)
      << "@ECHO OFF\r\nD:\\DOSBATCH.COM\r\nA:\\QEXIT.COM\r\n";
  // Ends the machine through qemu's exit port should DOSBATCH.COM not run.
  std::ofstream(work / "QEXIT.COM", std::ios::binary) << "\xb0\x00\xe6\xf4\xcd\x20";
  std::vector<std::string> copy = {"mcopy",
                                   "-o",
                                   "-i",
                                   floppy.string(),
                                   (work / "CONFIG.SYS").string(),
                                   (work / "AUTOEXEC.BAT").string(),
                                   (work / "QEXIT.COM").string()};
  if (m.kind != dos_kind::freedos) {
    copy.push_back((kernels / "SHARE.EXE").string());
    copy.push_back((kernels / "ANSI.SYS").string());
  }
  copy.push_back("::/");
  tool(copy, log);
}

// The human monitor of a running qemu: each command is answered before the next is sent.
class monitor {
 public:
  explicit monitor(const std::string& socket_path) : path_(socket_path) {}
  ~monitor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  void command(const std::string& line) {
    if (fd_ < 0) {
      connect_socket();
    }
    const std::string text = line + "\n";
    if (write(fd_, text.data(), text.size()) < 0) {
      throw std::runtime_error("qemu's monitor is gone");
    }
    await_prompt();
  }

 private:
  void connect_socket() {
    for (int tries = 0; tries < 500 && fd_ < 0; ++tries) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        fd_ = fd;
        await_prompt();
        return;
      }
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("cannot reach qemu's monitor");
  }
  void await_prompt() {
    std::string seen;
    char buffer[256];
    while (seen.find("(qemu) ") == std::string::npos) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) {
        throw std::runtime_error("qemu's monitor is gone");
      }
      seen.append(buffer, static_cast<std::size_t>(got));
    }
  }
  std::string path_;
  int fd_ = -1;
};

// The rows of a text screen of 80 columns as pmemsave wrote them, without end blanks.
std::vector<std::string> screen_rows(const std::string& memory) {
  std::vector<std::string> rows;
  for (std::size_t row = 0; row < 25 && memory.size() >= 4000; ++row) {
    std::string text;
    for (std::size_t column = 0; column < 80; ++column) {
      text += memory[2 * (row * 80 + column)];
    }
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  return rows;
}

struct boot_outcome {
  bool ended = false;  // DOSBATCH.COM came to its end
  double seconds = 0;
};

// Boots the machine with its disks in `work` and answers DOSBATCH.COM's signals until the
// machine ends or `seconds` pass. A counting machine is a Pentium, for its time stamp
// counter, run with qemu's -icount shift=0: its clock, and so the counter, moves one
// nanosecond for each instruction, and skips ahead, rather than running on, while the
// processor waits.
boot_outcome boot(const machine& on, const fs::path& work, int seconds) {
  const fs::path socket_folder =
      fs::temp_directory_path() /
      ("dartolk-qemu-" + std::to_string(getpid()) + "-" + std::to_string(std::rand()));
  fs::create_directories(socket_folder);
  const std::string socket_path = (socket_folder / "monitor").string();
  const fs::path signals = work / "signals";
  std::ofstream(signals).close();
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    end_with_parent();
    // The monitor's pmemsave takes a name without a slash: it reads one as a division.
    if (chdir(work.c_str()) != 0) {
      _exit(127);
    }
    const int log = open((work / "qemu.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(log, 1);
    dup2(log, 2);
    const std::string a = "file=" + (work / "A.IMG").string() + ",if=floppy,index=0,format=raw";
    const std::string b =
        "file=" + (work / "B.IMG").string() + ",if=floppy,index=1,format=raw,readonly=on";
    // The hard disks hang on the IDE controller of a PC of the time, whose BIOS moves every
    // word of a sector through a port: a counting machine's DOS counts then stay those of
    // such a PC. The other machines take them on an AHCI controller, which the BIOS drives
    // with DMA and the kernels reach through the same INT 13h: a batch took a third less
    // time so (58 s against 41 s for FreeDOS's).
    const char* const disks = on.counting ? ",if=ide,index=" : ",if=none,id=disk";
    const std::string c = "file=" + (work / "C.IMG").string() + disks + "0,format=raw";
    const std::string d = "file=blkdebug:" + (work / "blkdebug.conf").string() + ":" +
                          (work / "D.IMG").string() + disks + "1,format=raw";
    const std::string monitor_socket = "unix:" + socket_path + ",server=on,wait=off";
    const std::string debug = "file:" + signals.string();
    const char* const cpu = on.counting ? "pentium" : "486";
    std::vector<const char*> argv = {DARTOLK_QEMU, "-accel", "tcg", "-cpu", cpu, "-m", "16"};
    argv.insert(argv.end(), {"-display", "none", "-no-reboot", "-boot", "a"});
    argv.insert(argv.end(), {"-drive", a.c_str(), "-drive", b.c_str(), "-drive", c.c_str(),
                             "-drive", d.c_str()});
    if (!on.counting) {
      argv.insert(argv.end(),
                  {"-device", "ahci,id=ahci", "-device", "ide-hd,drive=disk0,bus=ahci.0", "-device",
                   "ide-hd,drive=disk1,bus=ahci.1"});
    }
    argv.insert(argv.end(), {"-monitor", monitor_socket.c_str(), "-serial", "none", "-parallel",
                             "none", "-nic", "none"});
    argv.insert(argv.end(),
                {"-debugcon", debug.c_str(), "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"});
    if (on.counting) {
      argv.insert(argv.end(), {"-icount", "shift=0,sleep=off"});
    }
    argv.push_back(nullptr);
    execvp(DARTOLK_QEMU, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  monitor qemu(socket_path);
  boot_outcome outcome;
  std::size_t handled = 0;
  std::vector<std::chrono::steady_clock::time_point> breaks_due;
  int status = 0;
  for (;;) {
    const bool gone = waitpid(child, &status, WNOHANG) == child;
    const auto now = std::chrono::steady_clock::now();
    if (!gone && now - started > std::chrono::seconds(seconds)) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    const std::string said = read_file(signals.string());
    for (std::size_t end; (end = said.find('\n', handled)) != std::string::npos;
         handled = end + 1) {
      const std::string line = said.substr(handled, end - handled);
      try {
        if (line.starts_with("S ")) {
          qemu.command("pmemsave 0xb8000 4000 SCREEN-" + line.substr(2));
          qemu.command("sendkey spc");
        } else if (line.starts_with("B ")) {
          breaks_due.push_back(now + std::chrono::seconds(1));
        } else if (line == "E") {
          outcome.ended = true;
        }
      } catch (const std::runtime_error&) {
        // The machine has gone: its end is seen above.
      }
    }
    for (auto due = breaks_due.begin(); due != breaks_due.end();) {
      if (now >= *due) {
        try {
          qemu.command("sendkey ctrl-pause");
        } catch (const std::runtime_error&) {
        }
        due = breaks_due.erase(due);
      } else {
        ++due;
      }
    }
    if (gone) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::error_code ignored;
  fs::remove_all(socket_folder, ignored);
  return outcome;
}

// D:\BAD.LST, an upload list of 400 lines whose 100th line lies in a sector that the disk
// cannot read: the machine's disk D: is given to qemu through its blkdebug driver, which
// fails every read of that sector, as a disk with a bad sector fails.
void write_unreadable_file(const fs::path& work, long d_drive, const fs::path& log) {
  std::string lines;
  for (int line = 0; line < 400; ++line) {
    std::string name = "F" + std::to_string(100000 + line) + ".ZIP";
    lines += name + std::string(13 - name.size(), ' ') + (line == 99 ? "BAD SECTOR HERE " : "") +
             std::string(line == 99 ? 24 : 40, 'd') + "\r\n";
  }
  std::ofstream(work / "BAD.LST", std::ios::binary) << lines;
  tool({"mcopy", "-i", on_drive(work / "D.IMG", d_drive), (work / "BAD.LST").string(), "::/"}, log);
  const std::string disk = read_file((work / "D.IMG").string());
  const std::size_t at = disk.find("BAD SECTOR HERE");
  std::ofstream(work / "blkdebug.conf")
      << "[inject-error]\nevent = \"read_aio\"\nerrno = \"5\"\nsector = \"" << at / 512 << "\"\n";
}

// Runs `cases`, all of one machine, in one boot, and keeps each one's result in
// `results`/KEY: OUT, ERR, STATUS, the drives as C/ and E/, and SCREEN after a console run.
boot_outcome run_cases(const std::vector<dos_case>& cases, const fs::path& work,
                       const fs::path& results) {
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path log = work / "tools.log";
  const fs::path stage = work / "stage";
  std::uintmax_t bytes = 1 << 20;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const fs::path folder = stage / "CASES" / std::to_string(n + 1);
    fs::create_directories(folder);
    std::ofstream(folder / "RUN", std::ios::binary) << cases[n].settings;
    std::ofstream(folder / "TAIL", std::ios::binary) << cases[n].tail;
    write_tree(cases[n].c_drive, folder / "C");
    write_tree(cases[n].e_drive, folder / "E");
    fs::create_directories(stage / "RES" / std::to_string(n + 1) / "C");
    fs::create_directories(stage / "RES" / std::to_string(n + 1) / "E");
    // The case's files, what the run writes (at most a few times its input), and its copy
    bytes += 4 * (bytes_of(cases[n].c_drive) + bytes_of(cases[n].e_drive)) + 16384;
  }
  make_boot_floppy(cases.front().on, work, log);
  std::ofstream(work / "B.IMG").close();
  fs::resize_file(work / "B.IMG", 1474560);
  tool({"mformat", "-i", (work / "B.IMG").string(), "-f", "1440", "::"}, log);
  std::ofstream(work / "C.IMG").close();
  std::ofstream(work / "D.IMG").close();
  const std::vector<long> c_drives = make_hard_disk(work / "C.IMG", 65, 2, log);
  const long d_cylinders = std::max<long>(
      33, static_cast<long>(bytes / (CYLINDER * 512) + 1));  // clusters of 2 KiB: 128 MB at most
  if (d_cylinders > 250) {
    throw std::runtime_error("the cases of one boot take more than a disk of 128 MB");
  }
  const long d_drive = make_hard_disk(work / "D.IMG", d_cylinders, 0, log).front();
  write_unreadable_file(work, d_drive, log);
  std::vector<std::string> copy = {"mcopy",
                                   "-s",
                                   "-i",
                                   on_drive(work / "D.IMG", d_drive),
                                   (stage / "CASES").string(),
                                   (stage / "RES").string()};
  for (const char* program :
       {DARTOLK_BINARY, DARTOLK_DOS_BATCH, DARTOLK_DOS_CHECK, DARTOLK_DOS_FLOOR}) {
    copy.push_back(program);
  }
  copy.push_back("::/");
  tool(copy, log);
  const boot_outcome outcome =
      boot(cases.front().on, work, cases.size() == 1 ? SINGLE_SECONDS : BATCH_SECONDS);
  const fs::path back = work / "back";
  fs::create_directories(back);
  tool({"mcopy", "-s", "-i", on_drive(work / "D.IMG", d_drive), "::/RES", back.string()}, log);
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const fs::path result = back / "RES" / std::to_string(n + 1);
    if (!fs::exists(result / "STATUS")) {
      continue;  // the machine did not come this far
    }
    const fs::path screen = work / ("SCREEN-" + std::to_string(n + 1));
    if (fs::exists(screen)) {
      fs::rename(screen, result / "SCREEN");
    }
    fs::remove_all(results / cases[n].key);
    fs::create_directories(results);
    fs::rename(result, results / cases[n].key);
  }
  return outcome;
}

// The result of a run kept in `folder`, with the drives put back in `cwd`; false when the
// run has no result there.
bool take_result(const fs::path& folder, const std::string& cwd, bool had_e_drive,
                 dos_run_result& result) {
  if (!fs::exists(folder / "STATUS")) {
    return false;
  }
  result.run.out = from_text_mode(read_file((folder / "OUT").string()));
  result.run.err = from_text_mode(read_file((folder / "ERR").string()));
  result.run.status = dos_exit_status(read_file((folder / "STATUS").string()));
  if (fs::exists(folder / "SCREEN")) {
    result.screen = screen_rows(read_file((folder / "SCREEN").string()));
  }
  if (fs::exists(folder / "COUNT")) {
    std::istringstream(read_file((folder / "COUNT").string())) >> result.instructions >>
        result.dos_instructions;
  }
  for (const auto& entry : fs::directory_iterator(cwd)) {
    fs::remove_all(entry.path());
  }
  write_tree(read_tree(folder / "C", false), cwd);
  const tree e_drive = read_tree(folder / "E", false);
  if (had_e_drive || !e_drive.empty()) {
    write_tree(e_drive, fs::path(cwd) / "E:");
  }
  return true;
}

fs::path recorded_folder(const machine& m) { return fs::path(batch_folder) / "recorded" / m.id(); }

// Keeps a run for the batch step: its case is written out as it is recorded.
void record(const dos_case& c) {
  static std::map<std::string, std::set<std::string>> keys;
  if (!keys[c.on.id()].insert(c.key).second) {
    return;
  }
  const fs::path folder = recorded_folder(c.on) / c.key;
  fs::create_directories(folder);
  std::ofstream(folder / "RUN", std::ios::binary) << c.settings;
  std::ofstream(folder / "TAIL", std::ios::binary) << c.tail;
  std::ofstream(folder / "ORDER") << keys[c.on.id()].size();
  write_tree(c.c_drive, folder / "C");
  write_tree(c.e_drive, folder / "E");
}

dos_case load_recorded(const fs::path& folder, const machine& m) {
  dos_case c;
  c.on = m;
  c.settings = read_file((folder / "RUN").string());
  c.tail = read_file((folder / "TAIL").string());
  c.c_drive = read_tree(folder / "C", false);
  c.e_drive = read_tree(folder / "E", false);
  c.key = folder.filename().string();
  return c;
}

}  // namespace

std::string dos_program_name(const std::string& program) {
  return "D:\\" + upper(fs::path(program).filename().string());
}

int dos_exit_status(const std::string& status) {
  const std::size_t blank = status.find(' ');
  if (blank == std::string::npos || status.compare(blank, 2, " 0") != 0) {
    return -1;
  }
  return std::stoi(status.substr(0, blank));
}

std::string dos_command_tail(const std::vector<std::string>& args) {
  std::string tail;
  for (const std::string& arg : args) {
    tail += " ";
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      tail += arg;
      continue;
    }
    tail += "\"";
    for (const char c : arg) {
      tail += c == '"' ? "\\\"" : std::string(1, c);
    }
    tail += "\"";
  }
  return tail;
}

dos_kind dos_setup() { return setup; }

const char* dos_setup_name() {
  switch (setup) {
    case dos_kind::dosbox:
      return "DOSBox";
    case dos_kind::freedos:
      return "FreeDOS";
    case dos_kind::msdos4:
      return "MS-DOS 4.00";
    case dos_kind::msdos4_share:
      return "MS-DOS 4.00 with SHARE";
  }
  return "";
}

bool take_dos_arguments(int& argc, char** argv) {
  bool record_requested = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--dos=")) {
      const std::string_view name = arg.substr(6);
      setup = name == "freedos"        ? dos_kind::freedos
              : name == "msdos4"       ? dos_kind::msdos4
              : name == "msdos4-share" ? dos_kind::msdos4_share
                                       : dos_kind::dosbox;
    } else if (arg == "--dos-record") {
      record_requested = true;
    } else if (arg.starts_with("--dos-batch=")) {
      batch_folder = std::string(arg.substr(12));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return record_requested;
}

bool dos_recording() { return recording; }

dos_run_result run_on_real_dos(const std::vector<std::string>& args, const std::string& cwd,
                               const dos_run_request& request) {
  const dos_case c = make_case(args, cwd, request);
  const bool had_e_drive = fs::exists(fs::path(cwd) / "E:");
  dos_run_result result;
  if (recording) {
    record(c);
    return result;
  }
  if (!batch_folder.empty() &&
      take_result(fs::path(batch_folder) / "results" / c.key, cwd, had_e_drive, result)) {
    return result;
  }
  // Not in the batch: a boot of its own.
  const scratch_dir work;
  const fs::path results = fs::path(work.root()) / "results";
  run_cases({c}, fs::path(work.root()) / "machine", results);
  take_result(results / c.key, cwd, had_e_drive, result);
  return result;
}

int dos_record_and_run(int argc, char** argv) {
  if (setup == dos_kind::dosbox || batch_folder.empty()) {
    std::fprintf(stderr, "the batch step is for a real kernel, with --dos-batch\n");
    return 1;
  }
  fs::remove_all(batch_folder);
  testing::InitGoogleTest(&argc, argv);
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  recording = true;
  // The recorded runs have no results yet, so these tests fail; only their runs count.
  if (RUN_ALL_TESTS() == 0) {
    std::printf("every test passed while recording\n");
  }
  recording = false;
  int status = 0;
  const fs::path recorded = fs::path(batch_folder) / "recorded";
  if (!fs::exists(recorded)) {
    return 0;
  }
  for (const auto& machine_folder : fs::directory_iterator(recorded)) {
    std::vector<std::pair<int, dos_case>> ordered;
    machine m;
    m.kind = setup;
    const std::string id = machine_folder.path().filename().string();
    const std::size_t version_at = id.find("-version-");
    if (version_at != std::string::npos) {
      m.version = id.substr(version_at + 9, id.find('-', version_at + 9) - version_at - 9);
    }
    m.ansi_driver = id.ends_with("-ansi");
    m.alone = id.find("-alone") != std::string::npos;
    m.counting = id.find("-counting") != std::string::npos;
    for (const auto& case_folder : fs::directory_iterator(machine_folder)) {
      ordered.emplace_back(std::stoi(read_file((case_folder.path() / "ORDER").string())),
                           load_recorded(case_folder.path(), m));
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<dos_case> cases;
    for (auto& [order, c] : ordered) {
      cases.push_back(std::move(c));
    }
    const boot_outcome outcome = run_cases(cases, fs::path(batch_folder) / "machines" / id,
                                           fs::path(batch_folder) / "results");
    std::printf("%s: %zu runs in one boot, %.1f s%s\n", id.c_str(), cases.size(), outcome.seconds,
                outcome.ended ? "" : ", NOT ENDED");
    if (!outcome.ended) {
      status = 1;
    }
  }
  return status;
}

// The live node: its rules for names, ttys and addresses as tables, the login-record readers on
// files written here, and the node built from this machine with a real pty and real processes.
#include "live/livenode.h"
#include "tests/support/tempdir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace nsk::live {
namespace {

namespace fs = std::filesystem;

using support::TempDir;

// The expected names, read from the table: letters upshifted, other characters dropped, and only
// the part before the first dot used. A leading digit gets an N, and at most 7 characters follow
// the backslash ("buildserver42" gives BUILDSE). Nothing left falls back to \LINUX, and the bytes
// of "ä" are dropped.
TEST(LiveNames, NodeNameOfHostName) {
  static constexpr struct {
    const char* host;
    const char* node;
  } cases[] = {
      {"vm", "\\VM"},
      {"my-box.example.com", "\\MYBOX"},
      {"buildserver42", "\\BUILDSE"},
      {"ip-10-0-0-5.ec2.internal", "\\IP10005"},
      {"42web", "\\N42WEB"},
      {"web_01", "\\WEB01"},
      {"", "\\LINUX"},
      {"---", "\\LINUX"},
      {".local", "\\LINUX"},
      {"h\xc3\xa4user", "\\HUSER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(node_name_for_host(c.host), c.node);
  }
}

// Expected pattern: the parent folder becomes the subvolume and the file name the file, both
// upshifted. Non-alphanumerics are dropped and names are cut at 8 ("sshd-session" gives SSHDSESS).
// A leading digit gets an X ("12" gives X12, "7z" gives X7Z). "/" gives ROOT, and a name with
// nothing left becomes X.
TEST(LiveNames, ProgramOfExecutable) {
  static constexpr struct {
    const char* path;
    const char* program;
  } cases[] = {
      {"/usr/bin/bash", "$SYSTEM.BIN.BASH"},
      {"/usr/lib/openssh/sshd-session", "$SYSTEM.OPENSSH.SSHDSESS"},
      {"/usr/bin/python3.11", "$SYSTEM.BIN.PYTHON31"},
      {"/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus", "$SYSTEM.X12.CC1PLUS"},
      {"/init", "$SYSTEM.ROOT.INIT"},
      {"/opt/7zip/7z", "$SYSTEM.X7ZIP.X7Z"},
      {"/usr/bin/...", "$SYSTEM.BIN.X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(program_for_executable(c.path), c.program);
  }
}

// The major version picks the letter (2 is B, 5 is E, 6 is F), and anything past Z is held at Z.
// The minor becomes the number, held at 255. Text without a version gives A and 0.
TEST(LiveNames, OsVersionOfKernelRelease) {
  static constexpr struct {
    const char* release;
    char letter;
    int number;
  } cases[] = {
      {"6.8.0-45-generic", 'F', 8},   {"5.15.0", 'E', 15},  {"6.18.44-fc-v1607", 'F', 18},
      {"4.19.0-27-amd64", 'D', 19},   {"3.10", 'C', 10},    {"2.6.32", 'B', 6},
      {"40.1", 'Z', 1},               {"6.300", 'F', 255},  {"garbage", 'A', 0},
      {"", 'A', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    OsVersion version = os_version_for_release(c.release);
    EXPECT_EQ(version.letter, c.letter);
    EXPECT_EQ(version.number, c.number);
  }
}

// Each name must convert both ways. The reverse also accepts a full name with node and subdevice
// in any case, such as \vm.$PTY0.#term.
TEST(LiveTtys, NamesBothWays) {
  static constexpr struct {
    const char* path;
    const char* destination;
    TtyKind kind;
  } cases[] = {
      {"/dev/pts/0", "$PTY0", TtyKind::Pty},        {"/dev/pts/4095", "$PTY4095", TtyKind::Pty},
      {"/dev/tty1", "$TTY1", TtyKind::Console},     {"/dev/console", "$CONSOLE", TtyKind::Console},
      {"/dev/ttyS0", "$TTYS0", TtyKind::Serial},    {"/dev/ttyUSB12", "$TTYU12", TtyKind::Serial},
      {"/dev/ttyACM3", "$TTYA3", TtyKind::Serial},  {"/dev/ttyAMA0", "$TTYM0", TtyKind::Serial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<TtyName> name = name_for_tty(c.path);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->destination, c.destination);
    EXPECT_EQ(name->kind, c.kind);
    EXPECT_EQ(tty_for_name(c.destination), c.path);
    EXPECT_EQ(tty_for_name("\\vm." + std::string(c.destination) + ".#term"), c.path);
  }
}

// pts numbers above 4095, leading zeros, and devices outside the known families have no name. In
// reverse, names with a digit too many, a leading zero or another subdevice are refused.
TEST(LiveTtys, PathsWithoutAName) {
  // Numbers that do not fit a destination name, leading zeros (not the kernel's), other devices.
  for (const char* path : {"/dev/pts/10000", "/dev/pts/01", "/dev/pts/", "/dev/pts/x", "/dev/ttyS1000",
                           "/dev/tty", "/dev/ptmx", "/dev/null", "/tmp/pts/1", ""}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(name_for_tty(path));
  }
  for (const char* name : {"$PTY", "$PTY03", "$PTY1.#OTHER", "$TTYX1", "\\VM", "$PTY12345",
                           "$ZTN0.#PTY1", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(tty_for_name(name));
  }
}

// Patterns are a comma list with shell-style wildcards, matched against the whole TERM value and
// compared with its letter case.
TEST(LiveTtys, EmulatorsThatAnswer) {
  static const struct {
    const char* term;
    const char* patterns;
    bool answers;
  } cases[] = {
      {"xterm-256color", "", false},           // nothing listed: no emulator is asked
      {"xterm-256color", "vt*", false},
      {"xterm-256color", "vt*,xterm*", true},
      {"vt220", "vt*,xterm*", true},
      {"vt220", "vt???", true},
      {"vt220", "vt22", false},                // a pattern matches the whole type
      {"tn6530-8", ",,tn6530*,", true},        // empty entries are passed over
      {"XTERM", "xterm*", false},              // types are compared as written
      {"", "*", false},                        // no TERM: no type to match
      {"screen", "*", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " / " + c.patterns);
    EXPECT_EQ(emulator_answers(c.term, c.patterns), c.answers);
  }
}

TEST(LiveTtys, EnvironmentValues) {
  using namespace std::string_literals;
  // A block of NUL-ended NAME=value entries, as in /proc/<pid>/environ. TERMI must not match
  // TERMINFO or TERM, since a name matches only up to its "=".
  const std::string block = "HOME=/root\0TERMINFO=/x\0TERM=vt220\0EMPTY=\0"s;
  EXPECT_EQ(environment_value(block, "TERM"), "vt220");
  EXPECT_EQ(environment_value(block, "EMPTY"), "");
  EXPECT_EQ(environment_value(block, "TERMI"), std::nullopt);
  EXPECT_EQ(environment_value("TERM=xterm", "TERM"), "xterm");  // no NUL after the last one
  EXPECT_EQ(environment_value("", "TERM"), std::nullopt);
}

// Packs major and minor as the tty_nr field of /proc/<pid>/stat does. The low 8 bits of the minor
// go in bits 0 to 7, the major in bits 8 to 15, and the rest of the minor from bit 20. For 136 and
// 300 (0x12C) that gives 0x2C | 0x8800 | 0x100000.
std::uint32_t tty_nr(unsigned major, unsigned minor) {
  return ((minor & 0xfff00u) << 12) | (major << 8) | (minor & 0xffu);
}

// Pty majors run from 136 with 256 minors each, so 137 and 4 is /dev/pts/(1 × 256 + 4) = 260.
// Serial ttyS starts at minor 64 of major 4.
TEST(LiveTtys, DeviceNumbers) {
  static constexpr struct {
    unsigned major, minor;
    const char* path;
  } cases[] = {
      {136, 0, "/dev/pts/0"},    {136, 255, "/dev/pts/255"}, {136, 300, "/dev/pts/300"},
      {137, 4, "/dev/pts/260"},  {4, 1, "/dev/tty1"},        {4, 64, "/dev/ttyS0"},
      {4, 67, "/dev/ttyS3"},     {5, 1, "/dev/console"},     {188, 2, "/dev/ttyUSB2"},
      {166, 0, "/dev/ttyACM0"},  {204, 64, "/dev/ttyAMA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tty_path_for_device(tty_nr(c.major, c.minor)), c.path);
  }
  // 0 means no controlling tty, and /dev/tty (5, 0) is nobody's own tty.
  EXPECT_FALSE(tty_path_for_device(0));
  EXPECT_FALSE(tty_path_for_device(tty_nr(1, 3)));  // /dev/null
  EXPECT_FALSE(tty_path_for_device(tty_nr(5, 0)));  // /dev/tty itself is nobody's tty
}

TEST(LiveProcesses, StatLines) {
  std::optional<ProcStat> stat =
      parse_proc_stat("4711 (tmux: server (1)) S 1 4711 4711 34817 -1 4194560 0 0 0\n");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->pid, 4711);
  EXPECT_EQ(stat->comm, "tmux: server (1)");
  EXPECT_EQ(stat->ppid, 1);
  EXPECT_EQ(stat->session, 4711);
  EXPECT_EQ(stat->tty_nr, 34817u);
  // Refused: too few fields, a pid or number that is not a whole decimal, and a negative pid.
  for (const char* bad : {"", "garbage", "12 (x", "12 (x) S 1 2", "x (y) S 1 2 3 4 5",
                          "12 (x) S a 2 3 4 5", "-3 (x) S 1 2 3 4 5", "12 (x) S 1 2 3 4x 5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_proc_stat(bad));
  }
}

// The table fits pin = pid mod 32768 and cpu = (pid / 32768) mod 16. For example, 100000 = 3 ×
// 32768 + 1696, and 4194303 gives 127 mod 16 = 15.
TEST(LiveProcesses, CpuAndPinOfPid) {
  static constexpr struct {
    int pid, cpu, pin;
  } cases[] = {{1, 0, 1}, {32767, 0, 32767}, {32768, 1, 0}, {100000, 3, 1696}, {524288, 0, 0},
               {4194303, 15, 32767}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    EXPECT_EQ(cpu_pin_for_pid(c.pid), std::make_pair(c.cpu, c.pin));
  }
}

// A /proc of files: entries that vanished (no stat), garbage and names that are no pids are
// left out; the others come in pid order.
TEST(LiveProcesses, ReadsWhatIsThere) {
  // Only directories named by a pid with a readable stat of sane length count. self and abc are no
  // pids. 31 is garbage, 32 has no stat, 33's stat is a directory, 34 is a FIFO that must not
  // block, and 35 is too long.
  TempDir proc;
  proc.write("300/stat", "300 (sh) S 20 300 300 0 -1 0\n");
  proc.write("20/stat", "20 (init) S 0 20 20 0 -1 0\n");
  proc.write("31/stat", "garbage");
  fs::create_directories(proc.path() + "/32");
  proc.write("self/stat", "300 (sh) S 20 300 300 0 -1 0\n");
  proc.write("abc/stat", "5 (x) S 1 5 5 0 -1 0\n");
  fs::create_directories(proc.path() + "/33/stat");          // a directory
  fs::create_directories(proc.path() + "/34");
  ASSERT_EQ(::mkfifo((proc.path() + "/34/stat").c_str(), 0600), 0);  // never written: no wait
  proc.write("35/stat", "35 (" + std::string(5000, 'x') + ") S 1 35 35 0 -1 0\n");  // too long
  std::string error;
  std::optional<std::vector<ProcStat>> processes = read_processes(proc.path(), &error);
  ASSERT_TRUE(processes);
  ASSERT_EQ(processes->size(), 2u);
  EXPECT_EQ((*processes)[0].pid, 20);
  EXPECT_EQ((*processes)[1].pid, 300);
  // A /proc that cannot be listed fails with an error naming the path and the system's reason.
  EXPECT_FALSE(read_processes(proc.path() + "/none", &error));
  EXPECT_EQ(error, proc.path() + "/none: cannot be read: No such file or directory");
  EXPECT_EQ(read_process(proc.path(), 300)->ppid, 20);
  // Children files are pids each followed by a blank, as the kernel writes them. An empty file
  // gives an empty list, and a missing one, as for 31, gives none.
  proc.write("20/task/20/children", "300 7 ");
  proc.write("300/task/300/children", "");
  EXPECT_EQ(children_of(proc.path(), 20), (std::vector<int>{300, 7}));
  EXPECT_EQ(children_of(proc.path(), 300), std::vector<int>{});
  EXPECT_FALSE(children_of(proc.path(), 31));
  for (int pid : {31, 32, 33, 34, 35, 36}) EXPECT_FALSE(read_process(proc.path(), pid)) << pid;
}

// IPv4-mapped IPv6 addresses fold to dotted form, also in hex: c000:0211 is 192.0.2.17. Anything
// with a port, a zone, a name, a missing part or a blank is refused.
TEST(LiveAddresses, Ipv4Folding) {
  static constexpr struct {
    const char* text;
    const char* address;  // nullptr: no address
  } cases[] = {
      {"192.0.2.17", "192.0.2.17"},
      {"::ffff:192.0.2.17", "192.0.2.17"},
      {"::FFFF:c000:0211", "192.0.2.17"},
      {"2001:db8::1", nullptr},
      {"::1", nullptr},
      {"fe80::1%eth0", nullptr},
      {"ws17.example.com", nullptr},
      {":pts/3:S.0", nullptr},
      {"tmux(1234).%0", nullptr},
      {"192.0.2.17:0", nullptr},
      {"192.0.2", nullptr},
      {"256.1.1.1", nullptr},
      {" 192.0.2.17", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::string> address = ipv4_for_text(c.text);
    if (c.address == nullptr) {
      EXPECT_FALSE(address);
    } else {
      EXPECT_EQ(address, c.address);
    }
  }
  // A trailing NUL inside the view also refuses the address.
  EXPECT_FALSE(ipv4_for_text(std::string_view("1.2.3.4\0", 8)));
}

// The value is client address, client port, server address and server port. A client that is not
// IPv4 gives no record. A server that is not IPv4 keeps the record with an empty address2 and
// port2. Ports must be numbers from 1 to 65535.
TEST(LiveLogins, SshConnectionValues) {
  static constexpr struct {
    const char* value;
    const char* address;  // nullptr: no record
    const char* port;
    const char* address2;
    const char* port2;
  } cases[] = {
      {"192.0.2.17 50123 198.51.100.2 22", "192.0.2.17", "50123", "198.51.100.2", "22"},
      {"::ffff:192.0.2.17 50123 ::ffff:198.51.100.2 22", "192.0.2.17", "50123", "198.51.100.2", "22"},
      {"192.0.2.17 50123 2001:db8::2 22", "192.0.2.17", "50123", "", ""},
      {"2001:db8::1 50123 2001:db8::2 22", nullptr, "", "", ""},
      {"192.0.2.17 50123 198.51.100.2", nullptr, "", "", ""},
      {"192.0.2.17 0 198.51.100.2 22", nullptr, "", "", ""},
      {"192.0.2.17 65536 198.51.100.2 22", nullptr, "", "", ""},
      {"192.0.2.17 port 198.51.100.2 22", nullptr, "", "", ""},
      {"", nullptr, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::optional<LoginRecord> record = parse_ssh_connection(c.value);
    if (c.address == nullptr) {
      EXPECT_FALSE(record);
      continue;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->address, c.address);
    EXPECT_EQ(record->port, c.port);
    EXPECT_EQ(record->address2, c.address2);
    EXPECT_EQ(record->port2, c.port2);
    EXPECT_EQ(record->source, "SSH_CONNECTION");
  }
}

// Each block is read as if for /dev/pts/3. An SSH_TTY naming another tty means a session nested in
// the SSH one, so the variable is not taken there.
TEST(LiveLogins, SshConnectionOfAnEnvironment) {
  using namespace std::string_literals;
  const std::string connection = "SSH_CONNECTION=192.0.2.17 50123 198.51.100.2 22\0"s;
  static const struct {
    std::string block;
    bool taken;
  } cases[] = {
      {"HOME=/root\0"s + connection + "TERM=xterm\0"s, true},
      {connection + "SSH_TTY=/dev/pts/3\0"s, true},
      {"SSH_TTY=/dev/pts/7\0"s + connection, false},  // a session nested in the SSH session
      {"HOME=/root\0TERM=xterm"s, false},
      {"SSH_CONNECTION=192.0.2.17 50123 198.51.100.2 22"s, true},  // no NUL at the end
      {""s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    std::optional<LoginRecord> record = ssh_connection_record(c.block, "/dev/pts/3");
    EXPECT_EQ(record.has_value(), c.taken);
    if (record) {
      EXPECT_EQ(record->address, "192.0.2.17");
    }
  }
}

// strncpy fills each fixed field and leaves no NUL when the text fills it. The full_host entry
// below relies on that.
utmp user_entry(const char* line, pid_t pid, const char* host) {
  utmp entry{};
  entry.ut_type = USER_PROCESS;
  entry.ut_pid = pid;
  std::strncpy(entry.ut_line, line, sizeof entry.ut_line);
  std::strncpy(entry.ut_user, "alice", sizeof entry.ut_user);
  std::strncpy(entry.ut_host, host, sizeof entry.ut_host);
  return entry;
}

std::string bytes_of(const std::vector<utmp>& entries) {
  return std::string(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(utmp));
}

// Forks a child that exits at once and reaps it, giving the pid of a process that has ended.
pid_t dead_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(LiveLogins, UtmpRecords) {
  TempDir dir;
  const pid_t alive = ::getpid();
  // ut_line may be "pts/N" or "/dev/pts/N", and both give the key /dev/pts/N.
  std::vector<utmp> entries = {
      user_entry("pts/1", alive, "192.0.2.1"),
      user_entry("pts/2", alive, "ws2.example.com"),  // a host name: not an address
      user_entry("pts/3", alive, ":pts/1:S.0"),       // screen
      user_entry("pts/4", dead_pid(), "192.0.2.4"),   // stale: its process has ended
      user_entry("pts/5", alive, "::ffff:192.0.2.5"),
      user_entry("pts/6", alive, "2001:db8::6"),
      user_entry("pts/7", alive, "192.0.2.70"),
      user_entry("pts/7", alive, "192.0.2.77"),  // the later entry for a line counts
      user_entry("/dev/pts/8", alive, "192.0.2.8"),
  };
  utmp by_address = user_entry("pts/9", alive, "ws9.example.com");
  // ut_addr_v6[0] holds an IPv4 address in network order. It is used when the host text is not an
  // address, as for pts/9.
  by_address.ut_addr_v6[0] = static_cast<std::int32_t>(inet_addr("192.0.2.9"));
  entries.push_back(by_address);
  utmp dead = user_entry("pts/10", alive, "192.0.2.10");
  dead.ut_type = DEAD_PROCESS;
  entries.push_back(dead);
  utmp full_host = user_entry("pts/11", alive, "");
  std::memset(full_host.ut_host, '1', sizeof full_host.ut_host);  // no NUL anywhere
  entries.push_back(full_host);

  // The trailing bytes are less than one record and must be ignored.
  std::string file = dir.write("utmp", bytes_of(entries) + "truncated");
  std::map<std::string, std::string> expected = {
      {"/dev/pts/1", "192.0.2.1"}, {"/dev/pts/5", "192.0.2.5"}, {"/dev/pts/7", "192.0.2.77"},
      {"/dev/pts/8", "192.0.2.8"}, {"/dev/pts/9", "192.0.2.9"}};
  // Dropped: host names, screen's host text, the IPv6 entry, the DEAD_PROCESS entry and the host
  // with no NUL. For pts/7 the later of two entries wins.
  for (UtmpPids pids : {UtmpPids::Check, UtmpPids::Keep}) {
    SCOPED_TRACE(pids == UtmpPids::Check ? "check" : "keep");
    std::map<std::string, std::string> found;
    for (const auto& [tty, record] : read_utmp(file, pids)) {
      EXPECT_EQ(record.source, "utmp");
      found[tty] = record.address;
    }
    // The entry of an ended process is stale only where pids are checked.
    if (pids == UtmpPids::Keep) expected["/dev/pts/4"] = "192.0.2.4";
    EXPECT_EQ(found, expected);
  }
}

// Each of these gives an empty result rather than an error. That covers a file that is missing or
// shorter than one record, whole records of 0xff, a directory, a device, and a FIFO.
TEST(LiveLogins, UtmpThatIsNoUtmp) {
  TempDir dir;
  EXPECT_TRUE(read_utmp(dir.path() + "/missing", UtmpPids::Check).empty());
  EXPECT_TRUE(read_utmp(dir.write("empty", ""), UtmpPids::Check).empty());
  EXPECT_TRUE(read_utmp(dir.write("short", std::string(sizeof(utmp) - 1, '\x07')), UtmpPids::Check).empty());
  EXPECT_TRUE(read_utmp(dir.write("garbage", std::string(3 * sizeof(utmp) + 5, '\xff')), UtmpPids::Check).empty());
  EXPECT_TRUE(read_utmp(dir.path(), UtmpPids::Check).empty());  // a directory
  EXPECT_TRUE(read_utmp("/dev/zero", UtmpPids::Check).empty());  // endless: a device is not read at all
  std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(read_utmp(fifo, UtmpPids::Check).empty());  // would wait for a writer
}

// Each session file is KEY=VALUE lines. Results come sorted by file name as text, so "c5" follows
// "6". A file of garbage still gives a session with empty fields.
TEST(LiveLogins, LogindSessionFiles) {
  TempDir dir;
  dir.write("3",
            "# This is private data. Do not parse.\nUID=1000\nUSER=alice\nACTIVE=1\nSTATE=active\n"
            "REMOTE=1\nTYPE=tty\nTTY=pts/3\nREMOTE_HOST=192.0.2.33\nSERVICE=sshd\n");
  dir.write("4", "STATE=closing\nREMOTE=1\nTTY=/dev/pts/4\nREMOTE_HOST=192.0.2.44\n");
  dir.write("c5", "REMOTE=0\nTTY=tty1\n");
  dir.write("6", "garbage without any equals sign\n\n=\n");
  // Names holding a dot are no sessions, and FIFOs are not opened, so the read never blocks.
  ASSERT_EQ(::mkfifo((dir.path() + "/3.ref").c_str(), 0600), 0);  // must not be opened
  ASSERT_EQ(::mkfifo((dir.path() + "/7").c_str(), 0600), 0);      // nor a FIFO of any name

  std::vector<LogindSession> sessions = read_logind_sessions(dir.path());
  ASSERT_EQ(sessions.size(), 4u);
  EXPECT_EQ(sessions[0].id, "3");
  EXPECT_EQ(sessions[0].tty, "pts/3");
  EXPECT_EQ(sessions[0].remote_host, "192.0.2.33");
  EXPECT_TRUE(sessions[0].remote);
  EXPECT_FALSE(sessions[0].closing);
  EXPECT_EQ(sessions[1].id, "4");
  EXPECT_TRUE(sessions[1].closing);
  EXPECT_EQ(sessions[2].id, "6");
  EXPECT_EQ(sessions[2].tty, "");
  EXPECT_EQ(sessions[3].id, "c5");
  EXPECT_FALSE(sessions[3].remote);
  EXPECT_TRUE(read_logind_sessions(dir.path() + "/none").empty());
}

// The id comes from a "session-<id>.scope" component on any line of the cgroup file. An empty id,
// a component not ending in ".scope", or an id with other characters gives none.
TEST(LiveLogins, LogindSessionOfCgroup) {
  static constexpr struct {
    const char* cgroup;
    const char* id;  // nullptr: none
  } cases[] = {
      {"0::/user.slice/user-1000.slice/session-3.scope\n", "3"},
      {"12:pids:/user.slice/user-1000.slice/session-c12.scope\n0::/x\n", "c12"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/tmux.scope\n", nullptr},
      {"0::/session-.scope\n", nullptr},
      {"0::/session-3/x\n", nullptr},
      {"0::/session-3;rm.scope\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cgroup);
    std::optional<std::string> id = logind_session_of_cgroup(c.cgroup);
    if (c.id == nullptr) {
      EXPECT_FALSE(id);
    } else {
      EXPECT_EQ(id, c.id);
    }
  }
}

// A user_entry with pid 0 and the given type and user, for boots, run-level changes and logouts.
utmp entry_of(short type, const char* line, const char* user, const char* host) {
  utmp entry = user_entry(line, 0, host);
  entry.ut_type = type;
  std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
  return entry;
}

// The open login of each tty in a login history: logins, logouts, a boot that ends the logins
// before it, and entries that are no logins.
TEST(LiveLogins, WtmpOpenLogins) {
  TempDir dir;
  const pid_t alive = ::getpid();
  // Read as a history: a BOOT_TIME entry ends every login before it. A DEAD_PROCESS entry, or a
  // USER_PROCESS entry with an empty user, is a logout. A later login on the same line replaces
  // the earlier one, even one without an address, as on pts/7.
  std::vector<utmp> entries = {
      user_entry("pts/1", alive, "192.0.2.1"),       // before the boot: ended by it
      user_entry("pts/6", alive, "192.0.2.60"),
      entry_of(BOOT_TIME, "~", "reboot", "6.1.0"),
      user_entry("pts/2", alive, "192.0.2.2"),       // open
      user_entry("pts/3", alive, "192.0.2.3"),
      entry_of(DEAD_PROCESS, "pts/3", "", ""),       // logged out
      user_entry("pts/4", alive, "192.0.2.4"),
      entry_of(USER_PROCESS, "pts/4", "", ""),       // a logout as older writers marked it
      user_entry("pts/5", alive, "192.0.2.50"),
      entry_of(DEAD_PROCESS, "pts/5", "", ""),
      user_entry("pts/5", alive, "192.0.2.55"),      // logged in again: the last login counts
      user_entry("pts/7", alive, "192.0.2.7"),
      user_entry("pts/7", alive, "tmux(4711).%0"),   // a later login without an address
      user_entry("pts/8", dead_pid(), "192.0.2.8"),  // its process has ended without a logout
      entry_of(RUN_LVL, "~", "runlevel", "6.1.0"),   // a run-level change ends nothing
      user_entry("/dev/pts/9", alive, "::ffff:192.0.2.9"),
  };
  std::string file = dir.write("wtmp", bytes_of(entries) + "short");
  const std::set<std::string> ttys = {"/dev/pts/1", "/dev/pts/2", "/dev/pts/3", "/dev/pts/4",
                                      "/dev/pts/5", "/dev/pts/6", "/dev/pts/7", "/dev/pts/8",
                                      "/dev/pts/9", "/dev/pts/10"};
  std::map<std::string, std::string> expected = {
      {"/dev/pts/2", "192.0.2.2"}, {"/dev/pts/5", "192.0.2.55"}, {"/dev/pts/9", "192.0.2.9"}};
  for (UtmpPids pids : {UtmpPids::Check, UtmpPids::Keep}) {
    SCOPED_TRACE(pids == UtmpPids::Check ? "check" : "keep");
    // Only Keep reports pts/8, whose process has ended; Check drops it.
    if (pids == UtmpPids::Keep) expected["/dev/pts/8"] = "192.0.2.8";
    std::map<std::string, std::string> found;
    for (const auto& [tty, record] : read_wtmp(file, pids, ttys)) {
      EXPECT_EQ(record.source, "wtmp");
      found[tty] = record.address;
    }
    EXPECT_EQ(found, expected);
  }
  // Only the ttys asked about; a shutdown ends the logins before it as a boot does.
  EXPECT_EQ(read_wtmp(file, UtmpPids::Keep, {"/dev/pts/2"}).size(), 1u);
  // A RUN_LVL entry by "shutdown" ends all logins before it, as a boot does, while a "runlevel"
  // entry ends none.
  entries.push_back(entry_of(RUN_LVL, "~", "shutdown", "6.1.0"));
  EXPECT_TRUE(read_wtmp(dir.write("wtmp2", bytes_of(entries)), UtmpPids::Keep, ttys).empty());
  // Longer than one read from the end: the login far back is still found.
  std::vector<utmp> long_history = {user_entry("pts/2", alive, "192.0.2.2")};
  for (int i = 0; i < 1000; ++i) long_history.push_back(user_entry("pts/3", alive, "192.0.2.3"));
  auto far = read_wtmp(dir.write("wtmp3", bytes_of(long_history)), UtmpPids::Keep, {"/dev/pts/2"});
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].second.address, "192.0.2.2");
  EXPECT_TRUE(read_wtmp(dir.path() + "/missing", UtmpPids::Keep, ttys).empty());
  EXPECT_TRUE(read_wtmp(dir.path(), UtmpPids::Keep, ttys).empty());
  EXPECT_TRUE(read_wtmp("/dev/zero", UtmpPids::Keep, ttys).empty());
}

// A /proc of our own making: each process a stat, a status with its real uid, an executable
// link (or none, as for another user's process) and an environment.
struct FakeProcess {
  int pid;
  int ppid;
  const char* comm;
  unsigned uid;
  const char* exe;  // nullptr: cannot be read
  int session = 0;  // 0: a session of its own
  std::uint32_t tty = 0;
};

// Rebuilds dir/proc from the list. Each process gets a stat whose process group and session are
// the session field, or its own pid when that is 0. It also gets a status with the real uid first
// on the Uid line, an exe link when exe is given, and a children file of the processes naming it
// as parent. Only process 100 gets an environ file.
std::string fake_proc(const TempDir& dir, const std::vector<FakeProcess>& processes,
                      const std::string& environ_of_100) {
  fs::remove_all(dir.path() + "/proc");
  for (const FakeProcess& p : processes) {
    std::string base = "proc/" + std::to_string(p.pid) + "/";
    const int session = p.session != 0 ? p.session : p.pid;
    dir.write(base + "stat", std::to_string(p.pid) + " (" + p.comm + ") S " +
                                 std::to_string(p.ppid) + " " + std::to_string(session) + " " +
                                 std::to_string(session) + " " + std::to_string(p.tty) +
                                 " -1 4194560\n");
    dir.write(base + "status", "Name:\t" + std::string(p.comm) + "\nUmask:\t0022\nUid:\t" +
                                   std::to_string(p.uid) + "\t0\t0\t0\nGid:\t0\t0\t0\t0\n");
    if (p.exe != nullptr) fs::create_symlink(p.exe, dir.path() + "/" + base + "exe");
    std::string children;  // as the kernel writes them: each pid and a blank
    for (const FakeProcess& child : processes)
      if (child.ppid == p.pid) children += std::to_string(child.pid) + " ";
    dir.write(base + "task/" + std::to_string(p.pid) + "/children", children);
  }
  dir.write("proc/100/environ", environ_of_100);
  return dir.path() + "/proc";
}

// SSH_CONNECTION counts only in a process that sshd started: its parent is sshd running as root,
// or the session's sshd running as the user under a root sshd.  Process 100 carries the variable.
TEST(LiveSshTrust, WhoStartedTheProcess) {
  using namespace std::string_literals;
  // Taken when the parent is an sshd running as root, or a user's sshd whose own parent is a root
  // sshd. Name and executable must both say sshd. A root sshd whose exe cannot be read still
  // counts, and a missing parent counts as not started by sshd.
  static const struct {
    const char* what;
    std::vector<FakeProcess> chain;  // 100's parent and grandparent
    bool taken;
  } cases[] = {
      {"root sshd", {{50, 1, "sshd", 0, "/usr/sbin/sshd"}}, true},
      {"newer sshd", {{50, 1, "sshd-session", 0, "/usr/lib/openssh/sshd-session"}}, true},
      {"user's sshd under root sshd",
       {{50, 40, "sshd", 1000, nullptr}, {40, 1, "sshd", 0, "/usr/sbin/sshd"}}, true},
      {"root sshd that cannot be read", {{50, 1, "sshd", 0, nullptr}}, true},
      {"user's sshd alone", {{50, 1, "sshd", 1000, "/usr/sbin/sshd"}}, false},
      {"user's sshd under a user's sshd",
       {{50, 40, "sshd", 1000, nullptr}, {40, 1, "sshd", 1000, "/home/u/sshd"}}, false},
      {"user's sshd under a root shell",
       {{50, 40, "sshd", 1000, nullptr}, {40, 1, "bash", 0, "/usr/bin/bash"}}, false},
      {"a shell", {{50, 1, "bash", 1000, "/usr/bin/bash"}}, false},
      {"root script", {{50, 1, "script", 0, "/usr/bin/script"}}, false},
      {"named sshd, is not", {{50, 1, "sshd", 0, "/usr/bin/script"}}, false},
      {"parent gone", {}, false},
  };
  const std::string environ_block = "HOME=/root\0SSH_CONNECTION=192.0.2.17 50123 198.51.100.2 22\0"s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<FakeProcess> processes = c.chain;
    processes.push_back({100, 50, "bash", 1000, "/usr/bin/bash"});
    std::string proc = fake_proc(dir, processes, environ_block);
    EXPECT_EQ(started_by_sshd(proc, 100), c.taken);
    std::optional<LoginRecord> record = sshd_connection_record(proc, 100, "");
    EXPECT_EQ(record.has_value(), c.taken);
    if (record) {
      EXPECT_EQ(record->address, "192.0.2.17");
    }
  }
}

TEST(LiveSshTrust, RealUid) {
  EXPECT_EQ(real_uid_of("/proc", ::getpid()), ::getuid());
  TempDir dir;
  // A Uid line that is not a number gives no uid, and so does a process with no status file.
  dir.write("proc/7/status", "Name:\tx\nUid:\tnobody\n");
  EXPECT_FALSE(real_uid_of(dir.path() + "/proc", 7));
  EXPECT_FALSE(real_uid_of(dir.path() + "/proc", 8));
}

// The tmux answer: panes and clients, each line with the answering server's pid.
TEST(LiveTmux, ClientOfAPane) {
  // Lines are "P server session pane-tty" and "C server session number client-tty". The client
  // chosen is in a session holding the pane and has the largest number, so 300 wins. Any line of
  // another server refuses the whole answer.
  static const struct {
    const char* what;
    const char* answer;
    const char* client;  // nullptr: none
  } cases[] = {
      {"one client", "P 77 $0 /dev/pts/5\nC 77 $0 100 /dev/pts/2\n", "/dev/pts/2"},
      {"the most recently active",
       "P 77 $0 /dev/pts/5\nC 77 $0 100 /dev/pts/2\nC 77 $0 300 /dev/pts/3\nC 77 $0 200 /dev/pts/4\n",
       "/dev/pts/3"},
      {"a client of another session", "P 77 $0 /dev/pts/5\nP 77 $1 /dev/pts/6\nC 77 $1 900 /dev/pts/2\n",
       nullptr},
      {"linked into a second session",
       "P 77 $0 /dev/pts/5\nP 77 $1 /dev/pts/5\nC 77 $1 900 /dev/pts/2\n", "/dev/pts/2"},
      {"detached", "P 77 $0 /dev/pts/5\n", nullptr},
      {"another server's answer", "P 78 $0 /dev/pts/5\nC 78 $0 100 /dev/pts/2\n", nullptr},
      {"one line of another server", "P 77 $0 /dev/pts/5\nC 78 $0 100 /dev/pts/2\n", nullptr},
      {"not this pane", "P 77 $0 /dev/pts/6\nC 77 $0 100 /dev/pts/2\n", nullptr},
      {"client without a tty", "P 77 $0 /dev/pts/5\nC 77 $0 100 \n", nullptr},
      {"nothing", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> client = tmux_client_tty(c.answer, 77, "/dev/pts/5");
    if (c.client == nullptr) {
      EXPECT_FALSE(client) << *client;
    } else {
      EXPECT_EQ(client, c.client);
    }
  }
}

// The socket named in TMUX, up to its first comma, comes first, then the one after -S on the
// server's command line. A socket named twice is listed once.
TEST(LiveTmux, SocketsOfTheServer) {
  using namespace std::string_literals;
  TempDir dir;
  dir.write("proc/77/cmdline", "tmux\0-u\0-S\0/tmp/s/one\0new\0-d\0"s);
  dir.write("proc/net/unix", "Num RefCount Protocol Flags Type St Inode Path\n");
  EXPECT_EQ(tmux_socket_candidates(dir.path() + "/proc", 77, "TMUX=/tmp/s/two,77,0\0TERM=x\0"s),
            (std::vector<std::string>{"/tmp/s/two", "/tmp/s/one"}));
  EXPECT_EQ(tmux_socket_candidates(dir.path() + "/proc", 77, "TMUX=/tmp/s/one,77,0\0"s),
            (std::vector<std::string>{"/tmp/s/one"}));
}

TEST(LivePrograms, OutputStatusAndTimeLimit) {
  // The output comes back only on exit status 0. A program is found on PATH when its name has no
  // slash.
  EXPECT_EQ(run_program({"/bin/echo", "one", "two"}, 5000), "one two\n");
  EXPECT_EQ(run_program({"echo", "from PATH"}, 5000), "from PATH\n");
  EXPECT_FALSE(run_program({"/bin/false"}, 5000));
  EXPECT_FALSE(run_program({"/nonexistent/program"}, 5000));
  auto start = std::chrono::steady_clock::now();
  // A time limit of 200 ms: the program is killed, so the call returns long before the 30 seconds.
  EXPECT_FALSE(run_program({"/bin/sleep", "30"}, 200));  // killed at the limit
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A descriptor of ours that is not close-on-exec is still not inherited.
  int null_fd = ::open("/dev/null", O_RDONLY);
  int leaked = ::dup2(null_fd, 200);  // above the descriptors ls opens itself
  ::close(null_fd);
  ASSERT_EQ(leaked, 200);
  // ls lists its own descriptors, so 200 must be missing there.
  std::optional<std::string> fds = run_program({"/bin/ls", "/proc/self/fd"}, 5000);
  ::close(leaked);
  ASSERT_TRUE(fds);
  EXPECT_EQ(fds->find(std::to_string(leaked) + "\n"), std::string::npos) << *fds;
}

// --- The node of this machine --------------------------------------------------------------

const node::Destination* destination_named(const node::Node& node, const std::string& name) {
  for (const node::Destination& d : node.destinations)
    if (d.name == name) return &d;
  return nullptr;
}

// A process is named by its name, or by "cpu,pin" when it has none. self is also matched by either
// form.
const node::Process* process_named(const node::Node& node, const std::string& ref) {
  if (ref == node.self.name || ref == std::to_string(node.self.cpu) + "," + std::to_string(node.self.pin))
    return &node.self;
  for (const node::Process& p : node.processes)
    if (p.name == ref || (p.name.empty() && ref == std::to_string(p.cpu) + "," + std::to_string(p.pin)))
      return &p;
  return nullptr;
}

const node::Process* process_with_pid(const node::Node& node, int pid) {
  if (node.self.oss_pid == pid) return &node.self;
  for (const node::Process& p : node.processes)
    if (p.type == node::ProcessType::Oss && p.oss_pid == pid) return &p;
  return nullptr;
}

// The reference another process uses as mom: its name, or "cpu,pin" when it has none.
std::string ref_of(const node::Process& p) {
  return p.name.empty() ? std::to_string(p.cpu) + "," + std::to_string(p.pin) : p.name;
}

// A session leader on a new pty (the pty's slave as its controlling tty), with a child that
// leaves the tty (a session of its own without one); both wait until the test ends.
class PtySession {
 public:
  // The leader calls setsid and then TIOCSCTTY, so the pty's slave becomes its controlling tty.
  // Its child calls setsid again and so has no tty. The child writes to the pipe only after the
  // leader has its tty, so the constructor returns once both processes are in place.
  PtySession() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master_);
    ::unlockpt(master_);
    slave_path_ = ::ptsname(master_);
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    leader_ = ::fork();
    if (leader_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setsid();
      int slave = ::open(slave_path_.c_str(), O_RDWR);
      ::ioctl(slave, TIOCSCTTY, 0);
      pid_t child = ::fork();
      if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setsid();
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
      }
      ::pause();
      ::_exit(0);
    }
    char byte;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // Killing the leader ends its child through the parent-death signal set in both processes.
  ~PtySession() {
    ::kill(leader_, SIGKILL);  // its child follows (parent-death signal)
    ::waitpid(leader_, nullptr, 0);
    ::close(master_);
  }
  const std::string& slave_path() const { return slave_path_; }
  pid_t leader() const { return leader_; }

 private:
  int master_ = -1;
  std::string slave_path_;
  pid_t leader_ = -1;
};

class HostNode : public ::testing::Test {
 protected:
  // Builds the node of this machine from a utmp written here. The wtmp file and logind folder are
  // left absent, and an empty esc_terms means no emulator answers. On failure it returns an empty
  // Node after the expectation fails.
  node::Node build(const std::vector<utmp>& utmp_entries) {
    HostSources sources;
    sources.utmp_file = dir_.write("utmp", bytes_of(utmp_entries));
    sources.wtmp_file = dir_.path() + "/wtmp";
    sources.logind_dir = dir_.path() + "/sessions";
    sources.state_dir = dir_.path() + "/state";
    sources.esc_terms = "";
    std::string error;
    std::optional<node::Node> node = build_host_node(sources, &error);
    EXPECT_TRUE(node) << error;
    return node ? *node : node::Node{};
  }
  TempDir dir_;
};

TEST_F(HostNode, TheRunningProcessItself) {
  node::Node node = build({});
  EXPECT_EQ(node.source, "host");
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(node.name, node_name_for_host(host));
  ASSERT_EQ(node.volumes.size(), 1u);
  EXPECT_EQ(node.volumes[0].name, "$NETLOC");
  EXPECT_EQ(node.volumes[0].dir, dir_.path() + "/state");
  EXPECT_EQ(node.self.oss_pid, ::getpid());
  EXPECT_EQ(node.self.oss_parent_pid, ::getppid());
  EXPECT_EQ(node.self.type, node::ProcessType::Oss);
  EXPECT_EQ(node.self.program, node.name + ".$NETLOC.NETLOC.LIVENODE");
  EXPECT_EQ(node.self.default_volume, "$NETLOC");
  EXPECT_EQ(node.self.attribute82, ::getpwuid(::geteuid())->pw_name);
  // The program file is a link to this executable, where the address database goes beside it.
  EXPECT_EQ(fs::read_symlink(dir_.path() + "/state/NETLOC/LIVENODE"), fs::read_symlink("/proc/self/exe"));
}

// Every process's mom is on the node, every climb ends at $INIT, and names and pairs are unique.
TEST_F(HostNode, EveryChainEndsAtInit) {
  node::Node node = build({});
  std::set<std::pair<int, int>> pairs{{node.self.cpu, node.self.pin}};
  std::set<std::string> names;
  for (const node::Process& p : node.processes) {
    EXPECT_TRUE(pairs.insert({p.cpu, p.pin}).second) << p.cpu << "," << p.pin;
    EXPECT_GE(p.cpu, 0);
    EXPECT_LE(p.cpu, 15);
    if (!p.name.empty()) {
      EXPECT_TRUE(names.insert(p.name).second) << p.name;
    }
  }
  const node::Process* at = &node.self;
  // Each step climbs to a mom, so more steps than there are processes would mean a loop.
  for (std::size_t steps = 0; !at->mom.empty(); ++steps) {
    ASSERT_LT(steps, node.processes.size());
    at = process_named(node, at->mom);
    ASSERT_NE(at, nullptr);
  }
  EXPECT_EQ(at->name, "$INIT");
  // Every unnamed process must have a mom found on the node.
  for (const node::Process& p : node.processes) {
    if (!p.name.empty()) continue;
    SCOPED_TRACE(p.oss_pid);
    EXPECT_NE(process_named(node, p.mom), nullptr) << p.mom;
  }
}

TEST_F(HostNode, RemoteSessionIsATelnetWindow) {
  PtySession session;
  // Dropping the first five characters turns /dev/pts/N into pts/N, as utmp writes lines. The
  // leader is alive, so the record passes the pid check.
  node::Node node = build({user_entry(session.slave_path().c_str() + 5, session.leader(), "192.0.2.17")});
  std::optional<TtyName> name = name_for_tty(session.slave_path());
  ASSERT_TRUE(name);
  const node::Destination* line = destination_named(node, name->destination);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->device_type, DEVICE_TELNET);
  ASSERT_EQ(line->terminals.size(), 1u);
  const node::Terminal& terminal = line->terminals[0];
  EXPECT_EQ(terminal.name, "#TERM");
  EXPECT_EQ(terminal.address, "192.0.2.17");
  EXPECT_EQ(terminal.emulator.kind, node::EmulatorKind::Tty);
  EXPECT_EQ(terminal.emulator.tty_path, session.slave_path());
  EXPECT_FALSE(terminal.emulator.answers);  // nothing listed in the sources
  EXPECT_EQ(terminal.output.kind, node::OutputKind::Tty);
  EXPECT_EQ(terminal.output.path, session.slave_path());
  const node::Process* server = process_named(node, name->destination);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->program, node.name + ".$SYSTEM.SYS01.TELSERV");

  const node::Process* leader = process_with_pid(node, session.leader());
  ASSERT_NE(leader, nullptr);
  EXPECT_EQ(leader->home_terminal, node.name + "." + name->destination + ".#TERM");
  EXPECT_EQ(process_named(node, leader->mom), &node.self);
}

TEST_F(HostNode, PtyWithoutARecordIsAnOrdinaryTerminalLedByItsSession) {
  PtySession session;
  // The only record is for pts/999, so the session's pty has no address and becomes an ordinary
  // terminal.
  node::Node node = build({user_entry("pts/999", session.leader(), "192.0.2.17")});
  std::optional<TtyName> name = name_for_tty(session.slave_path());
  ASSERT_TRUE(name);
  const node::Destination* line = destination_named(node, name->destination);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->device_type, DEVICE_TERMINAL);
  EXPECT_EQ(line->terminals[0].address, "");
  // The line's process leads to the session leader, where the chain of ancestors starts.
  const node::Process* process = process_named(node, name->destination);
  ASSERT_NE(process, nullptr);
  const node::Process* leader = process_with_pid(node, session.leader());
  ASSERT_NE(leader, nullptr);
  EXPECT_EQ(process->mom, ref_of(*leader));
  EXPECT_EQ(process->program, node.name + ".$SYSTEM.SYS01.TTYLINE");
}

TEST_F(HostNode, WithoutATtyTheHomeTerminalIsThisProcess) {
  std::optional<std::string> stat = read_small_file("/proc/self/stat");
  ASSERT_TRUE(stat);
  // A run with a controlling tty would take that tty as home terminal, so the test applies only
  // without one.
  if (parse_proc_stat(*stat)->tty_nr != 0) GTEST_SKIP() << "this test runs with a controlling tty";
  node::Node node = build({});
  EXPECT_EQ(node.self.name, "$NOTTY");
  EXPECT_EQ(node.self.home_terminal, node.name + ".$NOTTY");
  const node::Destination* itself = destination_named(node, "$NOTTY");
  ASSERT_NE(itself, nullptr);
  EXPECT_EQ(itself->device_type, DEVICE_PROCESS);
  ASSERT_EQ(itself->terminals.size(), 1u);
  EXPECT_EQ(itself->terminals[0].output.kind, node::OutputKind::Console);
  EXPECT_EQ(itself->terminals[0].emulator.kind, node::EmulatorKind::None);
  EXPECT_FALSE(itself->terminals[0].emulator.answers);  // the query ends at once
}

// The sources of a node built on a /proc of our own, where process 100 is this process; every
// login record is a file of dir that is not there.
HostSources sources_of_fake_proc(const TempDir& dir, const std::string& proc) {
  // Copying 100's stat to self/stat makes the builder take process 100 as this process.
  fs::create_directories(proc + "/self");
  fs::copy_file(proc + "/100/stat", proc + "/self/stat");
  HostSources sources;
  sources.proc_dir = proc;
  sources.utmp_file = dir.path() + "/utmp";
  sources.wtmp_file = dir.path() + "/wtmp";
  sources.logind_dir = dir.path() + "/sessions";
  sources.state_dir = dir.path() + "/state";
  return sources;
}

// `ssh host command` on a /proc of our own: the process sshd started (here this process, pid
// 100) keeps $NOTTY, and its sshd gets the connection's window as home terminal, so the chain of
// ancestors reaches it; a parent that is not sshd gives no window.
TEST(HostNodeSsh, SessionWithoutATtyHasAWindow) {
  using namespace std::string_literals;
  const std::string environ_block = "SSH_CONNECTION=192.0.2.17 50123 198.51.100.2 22\0"s;
  // With a bash parent, SSH_CONNECTION in 100's environment is not trusted, so there is no $SSH1
  // and sshd gets no home terminal.
  for (bool by_sshd : {true, false}) {
    SCOPED_TRACE(by_sshd ? "started by sshd" : "started by a shell");
    TempDir dir;
    std::string proc = fake_proc(dir, {{1, 0, "init", 0, "/sbin/init"},
                                       {50, 1, by_sshd ? "sshd" : "bash", 0,
                                        by_sshd ? "/usr/sbin/sshd" : "/usr/bin/bash"},
                                       {100, 50, "netloc", 1000, "/usr/bin/netloc"}},
                                 environ_block);
    HostSources sources = sources_of_fake_proc(dir, proc);
    std::string error;
    std::optional<node::Node> node = build_host_node(sources, &error);
    ASSERT_TRUE(node) << error;
    EXPECT_EQ(node->self.name, "$NOTTY");
    const node::Process* sshd = process_with_pid(*node, 50);
    ASSERT_NE(sshd, nullptr);
    const node::Destination* window = destination_named(*node, "$SSH1");
    if (!by_sshd) {
      EXPECT_EQ(window, nullptr);
      EXPECT_EQ(sshd->home_terminal, "");
      continue;
    }
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->device_type, DEVICE_TELNET);
    ASSERT_EQ(window->terminals.size(), 1u);
    EXPECT_EQ(window->terminals[0].address, "192.0.2.17");
    EXPECT_EQ(window->terminals[0].port, "50123");
    EXPECT_EQ(window->terminals[0].address2, "198.51.100.2");
    EXPECT_EQ(window->terminals[0].emulator.kind, node::EmulatorKind::None);
    EXPECT_FALSE(window->terminals[0].emulator.answers);  // the query ends at once
    EXPECT_EQ(sshd->home_terminal, node->name + ".$SSH1.#TERM");
    const node::Process* server = process_named(*node, "$SSH1");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->program, node->name + ".$SYSTEM.SYS01.TELSERV");
    // The window's process hangs below this process, so the chain of ancestors from sshd also
    // reaches $INIT.
    EXPECT_EQ(process_named(*node, server->mom), &node->self);
  }
}

// The oss pids of self and of every Oss process, for comparing with a set of expected pids.
std::set<int> pids_on(const node::Node& node) {
  std::set<int> pids{node.self.oss_pid};
  for (const node::Process& p : node.processes)
    if (p.type == node::ProcessType::Oss) pids.insert(p.oss_pid);
  return pids;
}

// A run at its own tty takes in only the processes it can meet: its ancestors, the leaders of
// their sessions and those leaders' ancestors, and pid 1.  Where those lead to other sessions, or
// when every process is asked for, the node has every process.  Process 100 runs (under 60, or
// left to pid 1 when 60 ended); 50 leads its session on a real pty, where 60 runs script, which
// may have been left to pid 1 and give 100 a pty of its own; 45 is the connection's sshd under
// the listening one, 40.
TEST(HostNodeScope, TheProcessesARunMeets) {
  using namespace std::string_literals;
  PtySession pty, script_pty;
  // Packs the device number of a real pty as tty_nr, so the fake stat lines name ptys that exist.
  auto tty_nr_of = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return tty_nr(major(info.st_rdev), minor(info.st_rdev));
  };
  const std::uint32_t tty = tty_nr_of(pty.slave_path()), own_pty = tty_nr_of(script_pty.slave_path());
  const FakeProcess connection{45, 40, "sshd-session", 0, "/usr/lib/openssh/sshd-session"};
  const FakeProcess pane_server{45, 40, "tmux: server", 1000, nullptr};
  const FakeProcess command_session{55, 45, "sh", 0, "/bin/sh"};  // `ssh host command`
  const std::string ssh_environ = "SSH_CONNECTION=192.0.2.17 50123 198.51.100.2 22\0"s;
  // lineage is 100, its ancestors, the session leader 50 and pid 1. all adds the kernel threads 2
  // and 3 and cron's 70 and 80.
  const std::set<int> lineage{1, 40, 45, 50, 60, 100}, all{1, 2, 3, 40, 45, 50, 60, 70, 80, 100};
  const std::vector<int> up_from_60{60, 50, 45, 40};
  // One situation: what stands at pid 45, extra processes, environ files to write, and whether
  // 45's children can be listed. It also holds the parents, session and tty of 60 and 100, and
  // whether every process is asked for. Last come the expected pids and the unnamed moms from 100
  // up to $INIT.
  struct Case {
    const char* what;
    FakeProcess at_45;
    std::vector<FakeProcess> more;
    std::map<int, std::string> environs;
    bool children_listed;  // those of the connection's sshd, 45
    int parent_of_60, parent_of_100, session_of_100;
    std::uint32_t tty_of_100;
    bool every_process;
    std::set<int> expected;
    std::vector<int> chain;  // the unnamed moms from 100 up to $INIT
  };
  std::set<int> all_and_55 = all;
  all_and_55.insert(55);
  // The full set follows when the run has no tty, is asked for everything, or sits in a session
  // sshd started without a tty. It also follows when 45's children cannot be listed or 45 is a
  // tmux server. A command session (55) with SSH_CONNECTION adds 55. Without that variable, 55 is
  // left out.
  const Case cases[] = {
      {"at its own tty", connection, {}, {}, true, 50, 60, 50, tty, false, lineage, up_from_60},
      {"left to pid 1 at its tty", connection, {}, {}, true, 50, 1, 50, tty, false, {1, 40, 45, 50, 100}, {}},
      {"on a pty of its own under script left to pid 1", connection, {}, {}, true, 1, 60, 100, own_pty,
       false, lineage, {60}},
      {"every process asked for", connection, {}, {}, true, 50, 60, 50, tty, true, all, up_from_60},
      {"without a tty", connection, {}, {}, true, 50, 60, 50, 0, false, all, up_from_60},
      {"in a session that sshd started without a tty", connection, {}, {{45, ssh_environ}}, true,
       50, 60, 50, tty, false, all, up_from_60},
      {"its connection also runs a command", connection, {command_session}, {{55, ssh_environ}},
       true, 50, 60, 50, tty, false, all_and_55, up_from_60},
      {"its connection also ran a command", connection, {command_session}, {}, true, 50, 60, 50,
       tty, false, lineage, up_from_60},
      {"the connection's children cannot be listed", connection, {}, {}, false, 50, 60, 50, tty,
       false, all, up_from_60},
      {"in a tmux pane", pane_server, {}, {}, true, 50, 60, 50, tty, false, all, up_from_60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<FakeProcess> processes = {
        {1, 0, "init", 0, "/sbin/init"},
        {2, 0, "kthreadd", 0, nullptr},
        {3, 2, "kworker/0:0", 0, nullptr},
        {40, 1, "sshd", 0, "/usr/sbin/sshd"},
        c.at_45,
        {50, 45, "bash", 1000, "/usr/bin/bash", 50, tty},
        {60, c.parent_of_60, "script", 1000, "/usr/bin/script", 50, tty},
        {70, 1, "cron", 0, "/usr/sbin/cron"},
        {80, 70, "sh", 0, "/bin/sh"},
        {100, c.parent_of_100, "netloc", 1000, "/usr/bin/netloc", c.session_of_100, c.tty_of_100}};
    processes.insert(processes.end(), c.more.begin(), c.more.end());
    std::string proc = fake_proc(dir, processes, "");
    for (const auto& [pid, environ_block] : c.environs)
      dir.write("proc/" + std::to_string(pid) + "/environ", environ_block);
    // Removing 45's children file makes its children unknown, which gives the full set.
    if (!c.children_listed) fs::remove(proc + "/45/task/45/children");
    HostSources sources = sources_of_fake_proc(dir, proc);
    sources.every_process = c.every_process;
    std::string error;
    std::optional<node::Node> node = build_host_node(sources, &error);
    ASSERT_TRUE(node) << error;
    EXPECT_EQ(pids_on(*node), c.expected);
    // The chain of ancestors climbs from the run and from its tty's line to $INIT either way.
    const node::Process* at = &node->self;
    std::vector<int> chain;
    // The chain list is capped at 10 entries, so a loop in the moms fails instead of running
    // forever.
    while (at != nullptr && !at->mom.empty()) {
      at = process_named(*node, at->mom);
      if (at != nullptr && at->name.empty()) chain.push_back(at->oss_pid);
      ASSERT_LT(chain.size(), 10u);
    }
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->name, "$INIT");
    EXPECT_EQ(chain, c.chain);
    // Without a tty there is no line to check.
    if (c.tty_of_100 == 0) continue;
    // The line of the session's pty leads to its leader, also below script's pty.
    const node::Process* line = process_named(*node, name_for_tty(pty.slave_path())->destination);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->mom, ref_of(*process_with_pid(*node, 50)));
  }
}

TEST(HostNodeFailure, ProcThatCannotBeRead) {
  HostSources sources;
  sources.proc_dir = "/nonexistent/proc";
  std::string error;
  EXPECT_FALSE(build_host_node(sources, &error));
  // The error starts with "host: " and names the /proc folder and the system's reason.
  EXPECT_EQ(error, "host: /nonexistent/proc: cannot be read: No such file or directory");
}

}  // namespace
}  // namespace nsk::live

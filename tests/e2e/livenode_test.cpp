// The programs on the live node (NETLOC_NODE=host), run in real sessions: ptys made here, login
// records written here (a utmp file of our own, a session leader's environment, logind session
// files), real process chains, and an emulator played on the pty's other side.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "harness.h"
#include "live/livenode.h"

extern char** environ;

namespace {

using Lines = std::vector<std::string>;

struct Pty {
  int master = -1;  // -1 once hung up
  std::string slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slave = ::ptsname(master);
  }
  ~Pty() { ::close(master); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  std::string terminal() const { return terminal_of(slave); }
  // "/dev/pts/5" -> "\NODE.$PTY5.#TERM"
  static std::string terminal_of(const std::string& tty) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return nsk::live::node_name_for_host(host) + "." + nsk::live::name_for_tty(tty)->destination +
           ".#TERM";
  }
};

// Where netloc runs in the session on the leader's pty.
enum class Place {
  Leader,      // netloc is the session leader on the pty
  ShellChild,  // a shell leads the session on the pty; netloc is its child on the same pty
  OtherPty,    // netloc leads a session of its own on a second pty, child of the leader
  NoTty,       // netloc leads a session without a tty, child of the leader; output to a pipe
  LeaderPipe,  // as Leader, with standard output a pipe
  Background,  // netloc in a process group of its own, not the tty's foreground, child of the leader
};

struct Session {
  std::string program = "netloc";
  Place place = Place::Leader;
  std::vector<std::string> args;
  std::map<std::string, std::string> leader_env;  // the session leader's environment
  std::map<std::string, std::string> env;  // netloc's, where it does not lead the session
  // Called with the leader's pid before netloc starts: write the login records here.
  std::function<void(pid_t leader)> records;
  std::string reply;  // given: answer the query on the pty with these bytes
  bool hang_up_at_query = false;  // close the pty's master side when the query comes
  int signal_at_query = 0;        // send this signal to netloc (the leader) when the query comes
  std::map<std::string, std::string> terminal_env;  // every process's: TERM, NETLOC_ESC_TERMS ...
  uid_t uid = 0;                  // not 0: the leader runs netloc under this uid and gid
};

struct Outcome {
  int status = -1;
  Lines lines;  // of netloc's output, without "\r" and without the query bytes
  bool queried = false;  // the query came out of the tty
  std::string text;      // everything read, as it came
  std::string tty_text;  // with LeaderPipe: what came out of the pty
  double seconds = 0;    // from the start of netloc's session to its end
};

class LiveNode : public ::testing::Test {
 protected:
  std::string utmp_path() const { return dir_.path() + "/utmp"; }
  std::string wtmp_path() const { return dir_.path() + "/wtmp"; }
  std::string sessions_dir() const { return dir_.path() + "/sessions"; }

  std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      std::size_t eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const char* name : {"SSH_CONNECTION", "SSH_TTY", "SSH_CLIENT"}) vars.erase(name);
    vars["NETLOC_NODE"] = "host";
    vars["NETLOC_UTMP"] = utmp_path();
    vars["NETLOC_WTMP"] = wtmp_path();
    vars["NETLOC_LOGIND_DIR"] = sessions_dir();
    vars["XDG_STATE_HOME"] = dir_.path() + "/state";
    vars["TERM"] = "xterm-256color";
    vars["NETLOC_ESC_TERMS"] = "";
    for (const auto& [name, value] : extra) vars[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
    return result;
  }

  Outcome run(const Session& session, const Pty& pty, const Pty* other = nullptr);
  e2e::TempDir dir_;
};

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// In a child: a new session whose controlling tty is tty (none when empty), with standard
// input, output and error on it (or on out_fd when given).
void enter_session(const std::string& tty, int out_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::setsid();
  int in = tty.empty() ? ::open("/dev/null", O_RDONLY) : ::open(tty.c_str(), O_RDWR);
  if (!tty.empty()) ::ioctl(in, TIOCSCTTY, 0);
  int out = out_fd >= 0 ? out_fd : in;
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  if (in > 2) ::close(in);
}

// Reads fd until netloc's side is closed, answering the query once with reply when given, or
// hanging up the pty (closing fd) when the query comes.
std::string collect(int fd, const std::string& reply, bool hang_up_at_query, pid_t leader = 0,
                    int signal_at_query = 0) {
  std::string text;
  bool answered = reply.empty();
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang guard
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) {
      // A tty held open elsewhere (by the test) never reads as closed: the leader's end is.
      siginfo_t info{};
      if (leader != 0 && ::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == leader)
        break;
      continue;
    }
    char chunk[512];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO on a pty master once the slave is closed everywhere
    text.append(chunk, static_cast<std::size_t>(n));
    if (hang_up_at_query && text.find("\x1b-9e") != std::string::npos) {
      ::close(fd);
      break;
    }
    if (signal_at_query != 0 && text.find("\x1b-9e") != std::string::npos) {
      ::kill(leader, signal_at_query);
      signal_at_query = 0;
    }
    if (!answered && text.find("\x1b-9e") != std::string::npos) {
      answered = ::write(fd, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
    }
  }
  return text;
}

// What is waiting on a pty's master side now (the other side may be closed).
std::string tty_bytes(int master) {
  std::string text;
  char chunk[512];
  for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0;) {
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

Lines output_lines(std::string text) {
  for (std::size_t at; (at = text.find("\x1b-9e")) != std::string::npos;) text.erase(at, 4);
  Lines result;
  for (std::string line : e2e::lines(text)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();  // the tty adds its own
    result.push_back(line);
  }
  return result;
}

Outcome LiveNode::run(const Session& session, const Pty& pty, const Pty* other) {
  std::string program = e2e::program_path(session.program);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), session.args.begin(), session.args.end());
  std::map<std::string, std::string> leader_vars = session.leader_env;
  std::map<std::string, std::string> vars = session.env;
  leader_vars.insert(session.terminal_env.begin(), session.terminal_env.end());
  vars.insert(session.terminal_env.begin(), session.terminal_env.end());
  std::vector<std::string> env = environment(vars);
  std::vector<std::string> leader_env = environment(leader_vars);
  std::vector<std::string> shell_argv = {"/bin/sh", "-c", "\"$@\"; exit $?", "sh"};
  shell_argv.insert(shell_argv.end(), argv.begin(), argv.end());
  std::vector<char*> argv_p = pointers(argv), env_p = pointers(env),
                     leader_env_p = pointers(leader_env), shell_p = pointers(shell_argv);
  // ready: each process that opens a pty says so, since a pty master reads as closed until its
  // slave is open.  go: the login records are written.
  int ready[2], go[2], out[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    return {};
  std::string other_slave = other ? other->slave : "";

  const auto started = std::chrono::steady_clock::now();
  pid_t leader = ::fork();
  if (leader == 0) {
    const rlimit no_core{0, 0};  // the signal tests end processes that would dump core
    ::setrlimit(RLIMIT_CORE, &no_core);
    enter_session(pty.slave, session.place == Place::LeaderPipe ? out[1] : -1);
    if (::write(ready[1], "L", 1) != 1) ::_exit(120);
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(120);
    if (session.uid != 0 && (::setgid(session.uid) != 0 || ::setuid(session.uid) != 0)) ::_exit(121);
    if (session.place == Place::Leader || session.place == Place::LeaderPipe)
      ::execve(argv_p[0], argv_p.data(), leader_env_p.data());
    if (session.place == Place::ShellChild) ::execve(shell_p[0], shell_p.data(), leader_env_p.data());
    pid_t child = ::fork();
    if (child == 0 && session.place == Place::Background) {
      ::setpgid(0, 0);  // a job of its own; the leader's group stays in the foreground
      if (::write(ready[1], "C", 1) != 1) ::_exit(120);
      ::execve(argv_p[0], argv_p.data(), env_p.data());
      ::_exit(127);
    }
    if (child == 0) {
      enter_session(other_slave, session.place == Place::NoTty ? out[1] : -1);
      if (::write(ready[1], "C", 1) != 1) ::_exit(120);
      ::execve(argv_p[0], argv_p.data(), env_p.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {  // stopped by the tty: 200 + the signal
      ::kill(child, SIGKILL);
      ::_exit(200 + WSTOPSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  ::close(out[1]);
  ::close(ready[1]);
  char byte;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  if (session.records) session.records(leader);
  EXPECT_EQ(::write(go[1], "g", 1), 1);
  if (session.place == Place::OtherPty || session.place == Place::NoTty ||
      session.place == Place::Background) {
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  }
  ::close(ready[0]);
  ::close(go[1]);
  ::close(go[0]);
  const bool to_pipe = session.place == Place::NoTty || session.place == Place::LeaderPipe;
  int read_fd = to_pipe ? out[0] : session.place == Place::OtherPty ? other->master : pty.master;
  std::string text =
      collect(read_fd, session.reply, session.hang_up_at_query, leader, session.signal_at_query);
  ::close(out[0]);
  int status = 0;
  ::waitpid(leader, &status, 0);
  Outcome outcome;
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (session.place == Place::LeaderPipe) outcome.tty_text = tty_bytes(pty.master);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.lines = output_lines(text);
  outcome.queried = (text + outcome.tty_text).find("\x1b-9e") != std::string::npos;
  outcome.text = text;
  return outcome;
}

void write_utmp(const std::string& path, const std::string& tty, pid_t pid, const std::string& host) {
  utmp entry{};
  entry.ut_type = USER_PROCESS;
  entry.ut_pid = pid;
  std::strncpy(entry.ut_line, tty.c_str() + 5, sizeof entry.ut_line);  // without "/dev/"
  std::strncpy(entry.ut_user, "alice", sizeof entry.ut_user);
  std::strncpy(entry.ut_host, host.c_str(), sizeof entry.ut_host);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, &entry, sizeof entry), static_cast<ssize_t>(sizeof entry));
  ::close(fd);
}

bool has_line(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST_F(LiveNode, UtmpRecordMakesATelnetWindow) {
  for (Place place : {Place::Leader, Place::ShellChild}) {
    SCOPED_TRACE(static_cast<int>(place));
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    std::remove(utmp_path().c_str());
    Session session;
    session.args = {"SPI"};
    session.records = [&](pid_t leader) { write_utmp(utmp_path(), pty.slave, leader, "192.0.2.17"); };
    session.place = place;
    Outcome outcome = run(session, pty);
    EXPECT_EQ(outcome.status, 0);
    ASSERT_GE(outcome.lines.size(), 3u) << joined(outcome.lines);
    EXPECT_TRUE(outcome.lines[0].starts_with("NETLOC (402) - T4410K03 - (20May2008)   System \\"));
    EXPECT_TRUE(has_line(outcome.lines,
                         "TELNET window " + pty.terminal() + " is IP-Address: 192.0.2.17  (spi)"))
        << joined(outcome.lines);
  }
}

TEST_F(LiveNode, AncestorAtARemoteSessionFromAnotherPty) {
  Pty pty, other;
  Session session;
  session.place = Place::OtherPty;
  session.args = {"SPI"};
  session.records = [&](pid_t leader) { write_utmp(utmp_path(), pty.slave, leader, "192.0.2.17"); };
  Outcome outcome = run(session, pty, &other);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(has_line(outcome.lines, "This is an ordinary terminal")) << joined(outcome.lines);
  EXPECT_TRUE(has_line(outcome.lines, "IP address found in the chain of ancestors: 192.0.2.17"))
      << joined(outcome.lines);
}

TEST_F(LiveNode, AncestorAtARemoteSessionWithoutATty) {
  Pty pty;
  Session session;
  session.place = Place::NoTty;
  session.records = [&](pid_t leader) { write_utmp(utmp_path(), pty.slave, leader, "192.0.2.17"); };
  Outcome outcome = run(session, pty);
  EXPECT_EQ(outcome.status, 0);
  ASSERT_EQ(outcome.lines.size(), 4u) << joined(outcome.lines);  // after the banner's two lines
  EXPECT_EQ(Lines(outcome.lines.begin() + 2, outcome.lines.end()),
            (Lines{"This is a process", "IP address found in the chain of ancestors: 192.0.2.17"}));
}

// A run that names no terminal reads only the processes it can meet, one that names its own
// terminal (TERMINAL /dev/tty) reads every process: the report is the same, at a remote session's
// pty, below its shell, and on a pty of its own whose chain of ancestors reaches the session.
TEST_F(LiveNode, SameReportWhetherOrNotATerminalIsNamed) {
  for (Place place : {Place::Leader, Place::ShellChild, Place::OtherPty}) {
    SCOPED_TRACE(static_cast<int>(place));
    std::vector<Lines> reports;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"SPI"}, std::vector<std::string>{"SPI", "TERMINAL", "/dev/tty"}}) {
      Pty pty, other;
      std::remove(utmp_path().c_str());
      Session session;
      session.place = place;
      session.args = args;
      session.records = [&](pid_t leader) { write_utmp(utmp_path(), pty.slave, leader, "192.0.2.17"); };
      Outcome outcome = run(session, pty, &other);
      EXPECT_EQ(outcome.status, 0);
      EXPECT_TRUE(has_line(outcome.lines,
                           place == Place::OtherPty
                               ? "IP address found in the chain of ancestors: 192.0.2.17"
                               : "TELNET window " + pty.terminal() + " is IP-Address: 192.0.2.17  (spi)"))
          << joined(outcome.lines);
      reports.push_back(outcome.lines);
    }
    EXPECT_EQ(reports[0], reports[1]);
  }
}

// SSH_CONNECTION in the environment of a session that sshd did not start is whatever its user
// set: it gives no address, at a pty nor without one.
TEST_F(LiveNode, ForgedSshConnectionGivesNoAddress) {
  const std::string forged = "198.51.100.7 50123 198.51.100.1 22";
  for (Place place : {Place::Leader, Place::ShellChild, Place::NoTty}) {
    SCOPED_TRACE(static_cast<int>(place));
    Pty pty;
    Session session;
    session.place = place;
    session.args = {"SPI"};
    session.leader_env = {{"SSH_CONNECTION", forged}, {"SSH_TTY", pty.slave}};
    session.env = {{"SSH_CONNECTION", forged}};
    Outcome outcome = run(session, pty);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(has_line(outcome.lines, place == Place::NoTty ? "This is a process"
                                                              : "This is an ordinary terminal"))
        << joined(outcome.lines);
    EXPECT_EQ(joined(outcome.lines).find("198.51.100.7"), std::string::npos) << joined(outcome.lines);
  }
}

utmp wtmp_entry(short type, const std::string& tty, const char* user, const char* host) {
  utmp entry{};
  entry.ut_type = type;
  std::strncpy(entry.ut_line, tty.c_str() + (tty.starts_with("/dev/") ? 5 : 0), sizeof entry.ut_line);
  std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
  std::strncpy(entry.ut_host, host, sizeof entry.ut_host);
  return entry;
}

// Without a utmp record, the open login of the pty in the login history gives the record: the
// last login with no logout and no boot after it.
TEST_F(LiveNode, OpenLoginInTheLoginHistory) {
  static const struct {
    const char* what;
    std::vector<std::pair<short, const char*>> after_login;  // entries after "192.0.2.23 logs in"
    const char* address;  // nullptr: an ordinary terminal
  } cases[] = {
      {"open login", {}, "192.0.2.23"},
      {"logged out", {{DEAD_PROCESS, "pty"}}, nullptr},
      {"rebooted", {{BOOT_TIME, "~"}}, nullptr},
      {"another tty logged out", {{DEAD_PROCESS, "pts/9999"}}, "192.0.2.23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty;
    std::string history;
    auto add = [&](const utmp& entry) { history.append(reinterpret_cast<const char*>(&entry), sizeof entry); };
    add(wtmp_entry(USER_PROCESS, pty.slave, "alice", "192.0.2.99"));
    add(wtmp_entry(DEAD_PROCESS, pty.slave, "", ""));
    add(wtmp_entry(USER_PROCESS, pty.slave, "alice", "192.0.2.23"));
    for (const auto& [type, line] : c.after_login)
      add(wtmp_entry(type, std::string(line) == "pty" ? pty.slave : line, type == BOOT_TIME ? "reboot" : "", ""));
    dir_.write("wtmp", history);
    Session session;
    session.args = {"SPI"};
    Outcome outcome = run(session, pty);
    EXPECT_EQ(outcome.status, 0);
    if (c.address == nullptr) {
      EXPECT_TRUE(has_line(outcome.lines, "This is an ordinary terminal")) << joined(outcome.lines);
    } else {
      EXPECT_TRUE(has_line(outcome.lines, "TELNET window " + pty.terminal() + " is IP-Address: " +
                                              c.address + "  (spi)"))
          << joined(outcome.lines);
    }
  }
}

TEST_F(LiveNode, LogindSessionOfThePty) {
  Pty pty;
  Session session;
  session.args = {"SPI"};
  session.records = [&](pid_t) {
    dir_.write("sessions/7", "STATE=active\nREMOTE=1\nTTY=" + pty.slave.substr(5) +
                                 "\nREMOTE_HOST=203.0.113.9\nSERVICE=sshd\n");
  };
  Outcome outcome = run(session, pty);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(has_line(outcome.lines,
                       "TELNET window " + pty.terminal() + " is IP-Address: 203.0.113.9  (spi)"))
      << joined(outcome.lines);
}

// Records that give no address: the pty is an ordinary terminal, and nothing hangs.
TEST_F(LiveNode, RecordsWithoutAnAddress) {
  static const struct {
    const char* what;
    const char* utmp_host;  // nullptr: the utmp file holds utmp_bytes
    std::string utmp_bytes;
    std::map<std::string, std::string> leader_env;
  } cases[] = {
      {"garbage utmp", nullptr, std::string(1000, '\x07'), {}},
      {"no utmp", nullptr, "", {}},
      {"IPv6 client", nullptr, "", {{"SSH_CONNECTION", "2001:db8::1 50123 2001:db8::2 22"}}},
      {"host name", "ws17.example.com", "", {}},
      {"tmux marker", "tmux(4711).%0", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty;
    std::remove(utmp_path().c_str());
    Session session;
    session.args = {"SPI"};
    session.leader_env = c.leader_env;
    session.records = [&](pid_t leader) {
      if (c.utmp_host != nullptr) {
        write_utmp(utmp_path(), pty.slave, leader, c.utmp_host);
      } else if (!c.utmp_bytes.empty()) {
        dir_.write("utmp", c.utmp_bytes);
      }
    };
    Outcome outcome = run(session, pty);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(has_line(outcome.lines, "This is an ordinary terminal")) << joined(outcome.lines);
  }
}

TEST_F(LiveNode, EmulatorOnTheOtherSideOfThePty) {
  Pty pty;
  Session session;
  session.terminal_env = {{"NETLOC_ESC_TERMS", "vt100,xterm*"}};
  session.reply = "\x01&WS17\x12" "10.1.2.3\x12NETLOC\r";
  Outcome outcome = run(session, pty);
  EXPECT_EQ(outcome.status, 0);
  bool found = false;
  for (const std::string& line : outcome.lines)
    found |= line.starts_with("TELNET window " + pty.terminal() + " is IP-Address: 10.1.2.3  (esc, ");
  EXPECT_TRUE(found) << joined(outcome.lines);
}

// Every build stores into the one database of the user's state directory: netloc PLAIN at one
// remote session, netloc_c (PLAIN by default) at another, and IS lists each.
TEST_F(LiveNode, PlainStoresInTheStateDirectoryAndIsListsIt) {
  Pty first, second, elsewhere;
  struct Store {
    const char* program;
    std::vector<std::string> args;
    const Pty& pty;
    const char* address;
  };
  const Store stores[] = {{"netloc", {"PLAIN", "SPI"}, first, "192.0.2.17"},
                          {"netloc_c", {"SPI"}, second, "192.0.2.18"}};
  for (const Store& store : stores) {
    SCOPED_TRACE(store.program);
    Session session;
    session.program = store.program;
    session.args = store.args;
    session.records = [&](pid_t leader) { write_utmp(utmp_path(), store.pty.slave, leader, store.address); };
    Outcome stored = run(session, store.pty);
    EXPECT_EQ(stored.status, 0) << joined(stored.lines);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/state/netloc/host/NETLOC/TERMIPA0"));
  }
  for (const Store& store : stores) {
    // The node's name, and the pty's as Linux writes it, with and without /dev/.
    for (const std::string& name : {store.pty.terminal(), store.pty.slave, store.pty.slave.substr(5)}) {
      SCOPED_TRACE(std::string(store.program) + " IS " + name);
      Session list;
      list.place = Place::NoTty;
      list.args = {"IS", name};
      Outcome listed = run(list, elsewhere);
      EXPECT_EQ(listed.status, 0);
      const std::string local = store.pty.terminal().substr(store.pty.terminal().find('.') + 1);
      const std::string row = local + std::string(28 - local.size(), ' ') + store.address;
      bool found = false;
      for (const std::string& line : listed.lines) found |= line.starts_with(row + "        ");
      EXPECT_TRUE(found) << joined(listed.lines);
    }
  }
}

// TERMINAL names a tty by the rule: a remote session's pty, an ordinary one, one that does not
// exist.
TEST_F(LiveNode, TerminalNamedOnTheCommandLine) {
  Pty remote, local, mine;
  Session session;
  session.place = Place::NoTty;
  session.records = [&](pid_t) {
    // A live pid is needed for the record: the test process itself.
    write_utmp(utmp_path(), remote.slave, ::getpid(), "192.0.2.17");
  };
  struct Case {
    std::string name;
    Lines report;
  };
  const std::string missing = "$PTY9999.#TERM";
  const Case cases[] = {
      {remote.terminal(), {"TELNET window " + remote.terminal() + " is IP-Address: 192.0.2.17  (spi)"}},
      {local.terminal(), {"This is an ordinary terminal"}},
      {missing, {"Unknown device"}},
      {remote.slave, {"TELNET window " + remote.terminal() + " is IP-Address: 192.0.2.17  (spi)"}},
      {remote.slave.substr(5), {"TELNET window " + remote.terminal() + " is IP-Address: 192.0.2.17  (spi)"}},
      {local.slave, {"This is an ordinary terminal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(utmp_path().c_str());
    session.args = {"SPI", "TERMINAL", c.name};
    Outcome outcome = run(session, mine);
    EXPECT_EQ(outcome.status, 0);
    Lines after_banner = outcome.lines;
    after_banner.erase(after_banner.begin(), after_banner.begin() + std::min<long>(2, static_cast<long>(after_banner.size())));
    EXPECT_EQ(after_banner, c.report) << joined(outcome.lines);
  }
}

// A remote session on one pty (its leader) and, below it, a session of its own on a second pty
// (led by a child of that leader), both waiting until the object goes.  The second pty has no
// record: only the chain of ancestors from its leader reaches the first.
class NestedSessions {
 public:
  NestedSessions(const Pty& remote, const Pty& below) {
    int ready[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    leader_ = ::fork();
    if (leader_ == 0) {
      enter_session(remote.slave, -1);
      if (::fork() == 0) {
        enter_session(below.slave, -1);
        if (::write(ready[1], "b", 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
      }
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }
  ~NestedSessions() {
    ::kill(leader_, SIGKILL);  // the child follows (parent-death signal)
    ::waitpid(leader_, nullptr, 0);
  }
  NestedSessions(const NestedSessions&) = delete;
  NestedSessions& operator=(const NestedSessions&) = delete;
  pid_t leader() const { return leader_; }

 private:
  pid_t leader_ = -1;
};

// A run at its own tty that names another tty reads every process: that tty's session leader,
// and the chain of ancestors from it, are none of its own.  The named pty's address is found in
// that chain, however the tty is named, with TERMINAL in any case or without it.
TEST_F(LiveNode, TerminalNamedFromAnotherTtyFindsItsChain) {
  Pty remote, below, mine;
  NestedSessions sessions(remote, below);
  write_utmp(utmp_path(), remote.slave, sessions.leader(), "192.0.2.17");
  const std::vector<std::vector<std::string>> command_lines = {
      {"SPI", "TERMINAL", below.terminal()},
      {"SPI", "TERMINAL", below.slave},
      {"SPI", "terminal", below.slave.substr(5)},
      {"SPI", below.terminal()},
      {"SPI", below.terminal().substr(below.terminal().find('.') + 1)},
  };
  for (const std::vector<std::string>& args : command_lines) {
    SCOPED_TRACE(args.back());
    Session session;
    session.args = args;
    Outcome outcome = run(session, mine);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(Lines(outcome.lines.begin() + std::min<std::size_t>(2, outcome.lines.size()),
                    outcome.lines.end()),
              (Lines{"This is an ordinary terminal",
                     "IP address found in the chain of ancestors: 192.0.2.17"}))
        << joined(outcome.lines);
  }
}

// The terminal goes away while the query waits for its answer: the run ends (SIGHUP reaches the
// session leader) instead of waiting.
TEST_F(LiveNode, TtyHungUpDuringTheQuery) {
  Pty pty;
  Session session;
  session.terminal_env = {{"NETLOC_ESC_TERMS", "xterm*"}};
  session.hang_up_at_query = true;
  Outcome outcome = run(session, pty);
  pty.master = -1;  // closed by the hang-up
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 128 + SIGHUP) << outcome.status;
}

// In ESC mode the query goes to a tty whose terminal type is listed; no emulator answers it
// there, so after the wait the login record does.
TEST_F(LiveNode, UnansweredQueryThenTheLoginRecord) {
  Pty pty;
  Session session;
  session.terminal_env = {{"NETLOC_ESC_TERMS", "xterm*"}};
  session.records = [&](pid_t leader) { write_utmp(utmp_path(), pty.slave, leader, "192.0.2.17"); };
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.master, &before), 0);
  Outcome outcome = run(session, pty);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.queried);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.master, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);  // raw only for the query
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_TRUE(has_line(outcome.lines,
                       "TELNET window " + pty.terminal() + " is IP-Address: 192.0.2.17  (spi)"))
      << joined(outcome.lines);
}

// A utmp file named by NETLOC_UTMP is taken as written, like `who FILE`: a record whose writer
// has ended still describes the pty.
TEST_F(LiveNode, NamedUtmpFileIsTakenAsWritten) {
  Pty pty;
  pid_t writer = ::fork();
  if (writer == 0) ::_exit(0);
  ::waitpid(writer, nullptr, 0);
  Session session;
  session.args = {"SPI"};
  session.records = [&](pid_t) { write_utmp(utmp_path(), pty.slave, writer, "192.0.2.99"); };
  Outcome outcome = run(session, pty);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(has_line(outcome.lines,
                       "TELNET window " + pty.terminal() + " is IP-Address: 192.0.2.99  (spi)"))
      << joined(outcome.lines);
}

// --- tmux and sshd, real ones ------------------------------------------------------------------

// The environment settings of a run, as a command's prefix.
std::string settings_prefix(const std::string& dir) {
  return "NETLOC_NODE=host NETLOC_UTMP=" + dir + "/utmp NETLOC_WTMP=" + dir +
         "/wtmp NETLOC_LOGIND_DIR=" + dir + "/sessions XDG_STATE_HOME=" + dir + "/state ";
}

bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    ::usleep(50 * 1000);
  }
  return false;
}

// A tmux server of the test's own, on a socket in the test's directory.
class TmuxServer {
 public:
  explicit TmuxServer(std::string socket) : socket_(std::move(socket)) {}
  ~TmuxServer() { (void)command({"kill-server"}); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;
  std::optional<std::string> command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return nsk::live::run_program(argv, 10000);
  }
  std::string clients() const { return command({"list-clients", "-F", "#{client_tty}"}).value_or(""); }
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
};

// A tmux client attached from a pty; what the client draws is read and dropped.
class TmuxClient {
 public:
  TmuxClient(const TmuxServer& server, const Pty& pty) : pty_(pty) {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    ::ioctl(pty.master, TIOCSWINSZ, &size);
    pid_ = ::fork();
    if (pid_ == 0) {
      enter_session(pty.slave, -1);
      ::setenv("TERM", "xterm", 1);
      ::execlp("tmux", "tmux", "-S", server.socket().c_str(), "attach", "-t", "work", nullptr);
      ::_exit(127);
    }
    drain_ = std::thread([this] {
      while (!stop_) {
        pollfd p{pty_.master, POLLIN, 0};
        char chunk[4096];
        if (::poll(&p, 1, 50) > 0 && ::read(pty_.master, chunk, sizeof chunk) <= 0) ::usleep(50 * 1000);
      }
    });
  }
  ~TmuxClient() { detach(); }
  void detach() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    stop_ = true;
    drain_.join();
  }
  pid_t pid() const { return pid_; }

 private:
  const Pty& pty_;
  pid_t pid_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

// netloc SPI run in a new window of the tmux session: the lines on the pane's screen once it
// has ended (the window stays), and the pane's tty.
std::pair<Lines, std::string> run_in_pane(const TmuxServer& server, const e2e::TempDir& dir,
                                          const std::string& name) {
  const std::string status = dir.path() + "/" + name + ".status", tty = dir.path() + "/" + name + ".tty";
  const std::string command = "tty > " + tty + "; " + settings_prefix(dir.path()) +
                              e2e::program_path("netloc") + " SPI; echo $? > " + status;
  std::optional<std::string> pane =
      server.command({"new-window", "-P", "-F", "#{pane_id}", "-t", "work", command});
  EXPECT_TRUE(pane);
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(status); })) << "the pane's run did not end";
  const std::string pane_id = pane ? pane->substr(0, pane->find('\n')) : "";
  std::string screen = server.command({"capture-pane", "-p", "-J", "-t", pane_id}).value_or("");
  std::ifstream tty_file(tty);
  std::string pane_tty;
  std::getline(tty_file, pane_tty);
  return {output_lines(screen), pane_tty};
}

// Whether a line ends with text: a terminal emulator that does not know the query may have
// printed part of it before the line.
bool has_line_ending(const Lines& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(text); });
}

// A pane of a tmux server has the record of the client attached to its session: the first
// client's, none once it has detached, then a second client's from another pty.
TEST_F(LiveNode, TmuxPaneHasTheRecordOfItsClient) {
  if (!nsk::live::run_program({"tmux", "-V"}, 5000)) GTEST_SKIP() << "tmux is not installed";
  TmuxServer server(dir_.path() + "/tmux.socket");
  ASSERT_TRUE(server.command({"new-session", "-d", "-s", "work", "-x", "120", "-y", "40", "sleep 100000"}));
  ASSERT_TRUE(server.command({"set-option", "-g", "-w", "remain-on-exit", "on"}));
  Pty first, second;
  {
    TmuxClient client(server, first);
    write_utmp(utmp_path(), first.slave, client.pid(), "192.0.2.41");
    ASSERT_TRUE(wait_for([&] { return server.clients().find(first.slave) != std::string::npos; }));
    auto [lines, pane] = run_in_pane(server, dir_, "attached");
    ASSERT_TRUE(pane.starts_with("/dev/pts/")) << pane;
    EXPECT_TRUE(has_line_ending(lines, "TELNET window " + Pty::terminal_of(pane) +
                                           " is IP-Address: 192.0.2.41  (spi)"))
        << joined(lines);
  }
  ASSERT_TRUE(wait_for([&] { return server.clients().empty(); }));
  auto [detached, pane] = run_in_pane(server, dir_, "detached");
  EXPECT_TRUE(has_line_ending(detached, "This is an ordinary terminal")) << joined(detached);
  EXPECT_EQ(joined(detached).find("192.0.2.41"), std::string::npos) << joined(detached);

  TmuxClient client(server, second);
  write_utmp(utmp_path(), second.slave, client.pid(), "192.0.2.42");
  ASSERT_TRUE(wait_for([&] { return server.clients().find(second.slave) != std::string::npos; }));
  auto [reattached, new_pane] = run_in_pane(server, dir_, "reattached");
  EXPECT_TRUE(has_line_ending(reattached, "TELNET window " + Pty::terminal_of(new_pane) +
                                              " is IP-Address: 192.0.2.42  (spi)"))
      << joined(reattached);
}

// A server that does not answer (stopped) costs the run its time limit, not the run itself: the
// run ends, and the pane, whose client cannot be learnt, has no address.
TEST_F(LiveNode, TmuxServerThatHangs) {
  if (!nsk::live::run_program({"tmux", "-V"}, 5000)) GTEST_SKIP() << "tmux is not installed";
  TmuxServer server(dir_.path() + "/tmux.socket");
  ASSERT_TRUE(server.command({"new-session", "-d", "-s", "work", "-x", "120", "-y", "40", "sleep 100000"}));
  ASSERT_TRUE(server.command({"set-option", "-g", "-w", "remain-on-exit", "on"}));
  std::optional<std::string> pid = server.command({"display", "-p", "#{pid}"});
  ASSERT_TRUE(pid);
  Pty pty;
  TmuxClient client(server, pty);
  write_utmp(utmp_path(), pty.slave, client.pid(), "192.0.2.41");
  ASSERT_TRUE(wait_for([&] { return server.clients().find(pty.slave) != std::string::npos; }));
  const std::string go = dir_.path() + "/go", status = dir_.path() + "/hung.status";
  std::optional<std::string> pane = server.command(
      {"new-window", "-P", "-F", "#{pane_id}", "-t", "work",
       "while [ ! -e " + go + " ]; do sleep 0.05; done; " + settings_prefix(dir_.path()) +
           e2e::program_path("netloc") + " SPI; echo $? > " + status});
  ASSERT_TRUE(pane);
  ASSERT_EQ(::kill(std::stoi(*pid), SIGSTOP), 0);
  dir_.write("go", "");
  bool ended = wait_for([&] { return std::filesystem::exists(status); });
  ::kill(std::stoi(*pid), SIGCONT);
  ASSERT_TRUE(ended) << "the run waited for the stopped server";
  std::string screen =
      server.command({"capture-pane", "-p", "-J", "-t", pane->substr(0, pane->find('\n'))}).value_or("");
  EXPECT_TRUE(has_line_ending(output_lines(screen), "This is an ordinary terminal")) << screen;
}

// A server that is not the pane's: a TMUX variable naming another server's socket is asked, and
// its answer, from the wrong server, is not taken.
TEST_F(LiveNode, TmuxAnswerOnlyFromThePanesServer) {
  if (!nsk::live::run_program({"tmux", "-V"}, 5000)) GTEST_SKIP() << "tmux is not installed";
  TmuxServer server(dir_.path() + "/tmux.socket"), other(dir_.path() + "/other.socket");
  ASSERT_TRUE(server.command({"new-session", "-d", "-s", "work", "sleep 100000"}));
  ASSERT_TRUE(other.command({"new-session", "-d", "-s", "work", "sleep 100000"}));
  std::optional<std::string> pid = server.command({"display", "-p", "#{pid}"});
  ASSERT_TRUE(pid);
  std::string environ_block = "TMUX=" + other.socket() + ",1,0";
  environ_block.push_back('\0');
  std::optional<std::string> answer = nsk::live::ask_tmux_server("/proc", std::stoi(*pid), environ_block);
  ASSERT_TRUE(answer);  // through the server's own socket, found among its descriptors
  EXPECT_TRUE(answer->starts_with("P " + std::to_string(std::stoi(*pid)) + " ")) << *answer;
  std::optional<std::string> other_pid = other.command({"display", "-p", "#{pid}"});
  ASSERT_TRUE(other_pid);
  EXPECT_FALSE(nsk::live::tmux_client_tty(*answer, std::stoi(*other_pid), "/dev/pts/0"));
}

// A free TCP port on the loopback.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// An sshd of the test's own on the loopback: its keys and configuration in the test's directory.
class LoopbackSshd {
 public:
  explicit LoopbackSshd(const std::string& dir) : dir_(dir), port_(free_port()) {}
  ~LoopbackSshd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LoopbackSshd(const LoopbackSshd&) = delete;
  LoopbackSshd& operator=(const LoopbackSshd&) = delete;

  // Empty when it runs, else why not.  With private_login_records, sshd runs in a mount
  // namespace of its own where the login records it writes for a tty session (wtmp, btmp,
  // lastlog in /var/log, and utmp) are files of the test's directory, not the system's.
  std::string start(bool private_login_records = false) {
    if (::geteuid() != 0) return "sshd needs root here";
    if (::access("/usr/sbin/sshd", X_OK) != 0) return "/usr/sbin/sshd is not installed";
    if (!std::filesystem::is_directory("/run/sshd"))
      return "sshd's privilege separation directory /run/sshd is missing (scripts/setup.sh makes it)";
    for (const char* key : {"host_key", "user_key"})
      if (!nsk::live::run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/" + key}, 20000))
        return "ssh-keygen failed";
    std::filesystem::copy_file(dir_ + "/user_key.pub", dir_ + "/authorized_keys");
    std::ofstream(dir_ + "/sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_
        << "/host_key\nAuthorizedKeysFile " << dir_
        << "/authorized_keys\nPidFile none\nUsePAM no\nStrictModes no\n"
           "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
           "KbdInteractiveAuthentication no\nPrintMotd no\nPrintLastLog no\n";
    int why[2];
    if (::pipe2(why, O_CLOEXEC) != 0) return "no pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(why[0]);
      if (private_login_records) {
        if (const char* failed = keep_login_records_here(); failed != nullptr) {
          std::string text = std::string(failed) + ": " + std::strerror(errno);
          if (::write(why[1], text.data(), text.size()) < 0) ::_exit(126);
          ::_exit(126);
        }
      }
      int log = ::open((dir_ + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(log, 2);
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir_ + "/sshd_config").c_str(),
              nullptr);
      ::_exit(127);
    }
    ::close(why[1]);
    char text[256];
    ssize_t n = ::read(why[0], text, sizeof text);
    ::close(why[0]);
    if (n > 0) return "sshd cannot have login records of its own: " + std::string(text, n);
    if (!wait_for([&] { return accepts(port_); })) {
      std::ifstream log(dir_ + "/sshd.log");
      return "sshd did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
    }
    return "";
  }

  // Output of a command run over SSH, from the client address 127.0.0.2: without a tty, or with
  // one (-tt: sshd gives the session a pty although the client has no terminal).
  std::optional<std::string> run(const std::string& command, bool tty = false) const {
    return nsk::live::run_program(
        {"ssh", "-F", "/dev/null", tty ? "-tt" : "-T", "-i", dir_ + "/user_key", "-p", std::to_string(port_),
         "-o", "BindAddress=127.0.0.2", "-o", "StrictHostKeyChecking=no", "-o",
         "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR",
         "root@127.0.0.1", command},
        30000);
  }

 private:
  // In the child: a mount namespace whose /var/log is an empty tmpfs and whose utmp, where there
  // is one, is a file of the test's directory.  nullptr, or the step that failed.
  const char* keep_login_records_here() const {
    if (::unshare(CLONE_NEWNS) != 0) return "unshare";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private /";
    if (::mount("tmpfs", "/var/log", "tmpfs", 0, "mode=0755") != 0) return "tmpfs on /var/log";
    if (::access(_PATH_UTMP, F_OK) != 0) return nullptr;
    std::ofstream(dir_ + "/sshd-utmp");
    if (::mount((dir_ + "/sshd-utmp").c_str(), _PATH_UTMP, nullptr, MS_BIND, nullptr) != 0)
      return "bind over utmp";
    return nullptr;
  }

  std::string dir_;
  int port_;
  pid_t pid_ = -1;
};

// `ssh host command` without a tty: the process sshd started has the connection's window as its
// home terminal, so the chain of ancestors finds it from anything run in that session.
TEST_F(LiveNode, RealSshdSessionWithoutATty) {
  LoopbackSshd sshd(dir_.path());
  if (std::string why = sshd.start(); !why.empty()) GTEST_SKIP() << why;
  const std::string netloc = settings_prefix(dir_.path()) + e2e::program_path("netloc") + " SPI";
  static const char* const shapes[] = {"%", "sh -c '%; true'", "sh -c 'sh -c \"%; true\"; true'"};
  for (const char* shape : shapes) {
    std::string command = shape;
    command.replace(command.find('%'), 1, netloc);
    SCOPED_TRACE(command);
    std::optional<std::string> out = sshd.run(command);
    ASSERT_TRUE(out) << "ssh failed";
    Lines lines = e2e::lines(*out);
    ASSERT_EQ(lines.size(), 4u) << *out;
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end()),
              (Lines{"This is a process", "IP address found in the chain of ancestors: 127.0.0.2"}));
  }
  // Inside the real session, a variable the user set is not taken for the connection's.
  std::optional<std::string> forged =
      sshd.run("sh -c 'SSH_CONNECTION=\"198.51.100.7 1 2.2.2.2 22\" " + settings_prefix(dir_.path()) +
               "setsid " + e2e::program_path("netloc") + " SPI; true'");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->find("198.51.100.7"), std::string::npos) << *forged;
}

// SSH with a tty: the pty's session is one that sshd started, so the SSH_CONNECTION that sshd
// gave it is the window's record, for the session's leader, a shell's child, a run that names its
// own terminal (and so reads every process), and, through the chain of ancestors, a run on a pty
// of its own below the session (script).
TEST_F(LiveNode, RealSshdSessionWithATty) {
  LoopbackSshd sshd(dir_.path());
  if (std::string why = sshd.start(true); !why.empty()) GTEST_SKIP() << why;
  const std::string netloc = settings_prefix(dir_.path()) + e2e::program_path("netloc") + " SPI";
  const std::string window = " is IP-Address: 127.0.0.2  (spi)\r";
  static const struct {
    const char* shape;
    bool at_window;  // else below it, on a pty of its own
  } cases[] = {
      {"%", true},
      {"sh -c '%; true'", true},
      {"% TERMINAL /dev/tty", true},
      {"script -qec '%' /dev/null", false},
  };
  for (const auto& c : cases) {
    std::string command = c.shape;
    command.replace(command.find('%'), 1, netloc);
    SCOPED_TRACE(command);
    std::optional<std::string> out = sshd.run(command, true);
    ASSERT_TRUE(out) << "ssh failed";
    Lines lines = e2e::lines(*out);  // a pty's lines, each with its carriage return
    const bool telnet_window = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with("TELNET window ") && line.ends_with(window);
    });
    EXPECT_EQ(telnet_window, c.at_window) << *out;
    EXPECT_EQ(has_line(lines, "IP address found in the chain of ancestors: 127.0.0.2\r"),
              !c.at_window)
        << *out;
  }
}

// A terminal type that is not listed is never asked: no byte of the query reaches the pty, the
// wait of ESC1000 (10 s per read) is not waited, and what the user typed ahead is still there
// for the shell.  In both kinds of build (the C builds drain before the query).
TEST_F(LiveNode, UnlistedTerminalTypeIsNeverAsked) {
  for (const char* program : {"netloc", "netloc_c"}) {
    SCOPED_TRACE(program);
    Pty pty;
    const int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios quiet{};
    ASSERT_EQ(::tcgetattr(slave, &quiet), 0);
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);  // keep the typed line out of the output
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &quiet), 0);
    ASSERT_EQ(::write(pty.master, "ls -l\r", 6), 6);
    Session session;
    session.program = program;
    session.args = {"ESC1000"};
    session.records = [&](pid_t leader) { write_utmp(utmp_path(), pty.slave, leader, "192.0.2.17"); };
    std::remove(utmp_path().c_str());
    Outcome outcome = run(session, pty);
    EXPECT_EQ(outcome.status, 0) << joined(outcome.lines);
    EXPECT_FALSE(outcome.queried) << outcome.text;
    EXPECT_EQ(outcome.text.find('\x1b'), std::string::npos);
    EXPECT_LT(outcome.seconds, 8.0);
    if (std::string(program) == "netloc") {
      EXPECT_TRUE(has_line(outcome.lines,
                           "TELNET window " + pty.terminal() + " is IP-Address: 192.0.2.17  (spi)"))
          << joined(outcome.lines);
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, quiet.c_lflag);
    EXPECT_EQ(tty_bytes(slave), "ls -l\n");  // the type-ahead, as the shell would read it
    ::close(slave);
  }
}

// Standard output a pipe inside a terminal session: the lines go there, each with one "\n", and
// nothing goes to the tty.
TEST_F(LiveNode, LinesThroughAPipe) {
  Pty pty;
  Session session;
  session.place = Place::LeaderPipe;
  session.records = [&](pid_t leader) { write_utmp(utmp_path(), pty.slave, leader, "192.0.2.17"); };
  Outcome outcome = run(session, pty);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.text.find('\r'), std::string::npos) << outcome.text;
  EXPECT_TRUE(has_line(outcome.lines,
                       "TELNET window " + pty.terminal() + " is IP-Address: 192.0.2.17  (spi)"))
      << outcome.text;
  EXPECT_EQ(outcome.tty_text, "");
}

// A job in the background of its tty asks nothing and never changes the tty's settings, so it is
// never stopped (the leader reports a stop as 200 + the signal), even with its type listed.
TEST_F(LiveNode, BackgroundRunEndsOnItsOwn) {
  Pty pty;
  Session session;
  session.place = Place::Background;
  session.terminal_env = {{"NETLOC_ESC_TERMS", "xterm*"}};
  session.records = [&](pid_t leader) { write_utmp(utmp_path(), pty.slave, leader, "192.0.2.17"); };
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.master, &before), 0);
  Outcome outcome = run(session, pty);
  EXPECT_EQ(outcome.status, 0) << joined(outcome.lines);
  EXPECT_FALSE(outcome.queried);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.master, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_TRUE(has_line(outcome.lines,
                       "TELNET window " + pty.terminal() + " is IP-Address: 192.0.2.17  (spi)"))
      << joined(outcome.lines);
}

// After `su - other` the tty still belongs to root (mode 0620): the program, running as another
// user, cannot open /dev/pts/N, yet its lines reach the tty through standard output and the
// query goes through /dev/tty.
TEST_F(LiveNode, TtyOfAnotherUser) {
  Pty pty;
  struct stat info {};
  ASSERT_EQ(::stat(pty.slave.c_str(), &info), 0);
  ASSERT_EQ(info.st_uid, 0u) << "the test runs as root";
  Session session;
  session.uid = 65534;  // nobody: its state directory cannot be made, which a report does not need
  session.terminal_env = {{"NETLOC_ESC_TERMS", "xterm*"}};
  session.reply = "\x01&WS17\x12" "10.1.2.3\x12NETLOC\r";
  Outcome outcome = run(session, pty);
  EXPECT_EQ(outcome.status, 0) << outcome.text;
  EXPECT_TRUE(outcome.queried);
  bool found = false;
  for (const std::string& line : outcome.lines)
    found |= line.starts_with("TELNET window " + pty.terminal() + " is IP-Address: 10.1.2.3  (esc, ");
  EXPECT_TRUE(found) << outcome.text;
}

// Every signal whose default ends the process, arriving while the query waits in raw mode: the
// process ends by that signal and the tty's settings are as they were.  The faults are left out
// under the sanitizers, which keep their own handlers for them and report them instead.
TEST_F(LiveNode, EveryFatalSignalDuringTheQueryPutsTheTtyBack) {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,    SIGTRAP,  SIGABRT,
                              SIGUSR1, SIGUSR2,   SIGPIPE, SIGALRM,   SIGTERM,  SIGSTKFLT,
                              SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF, SIGIO,    SIGPWR,
                              SIGSYS,  SIGRTMIN,  SIGRTMAX};
#if !defined(__SANITIZE_ADDRESS__)
  signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGFPE});
#endif
  for (int signal_number : signals) {
    SCOPED_TRACE(::strsignal(signal_number));
    Pty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.master, &before), 0);
    Session session;
    session.args = {"ESC1000"};
    session.terminal_env = {{"NETLOC_ESC_TERMS", "xterm*"}};
    session.signal_at_query = signal_number;
    Outcome outcome = run(session, pty);
    EXPECT_EQ(outcome.status, 128 + signal_number);
    EXPECT_TRUE(outcome.queried);
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.master, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
  }
}

}  // namespace

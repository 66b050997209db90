// The live node (NETLOC_NODE=host): a node that describes the running Linux system, built once at
// start from /proc, the ttys in /dev, the login records and the host name.  The rules that turn
// Linux things into Guardian ones are written down in docs/live-node.md; each has a function here
// so that it can be tested alone.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "node/node.h"

struct utmp;

namespace nsk::live {

// Where the live node looks.  Empty strings take the defaults: NETLOC_UTMP or the system's utmp
// file, NETLOC_WTMP or the system's wtmp file, NETLOC_LOGIND_DIR or /run/systemd/sessions,
// $XDG_STATE_HOME/netloc/host (or ~/.local/state/netloc/host).  The ttys are always those of /dev.
struct HostSources {
  std::string proc_dir = "/proc";
  std::string utmp_file;  // named: its entries are taken as written (UtmpPids::Keep)
  std::string wtmp_file;  // likewise
  std::string logind_dir;
  std::string state_dir;
  // The terminal types whose emulator answers the query (NETLOC_ESC_TERMS); nullopt: the
  // environment's.
  std::optional<std::string> esc_terms;
  // Whether the node takes in every process of the system, as a run that names a terminal needs;
  // false: only the processes that a run at its own terminal meets, unless those lead to other
  // sessions (docs/live-node.md, "Processes").
  bool every_process = true;
};

// The node of the running system.  Fails (nullopt, *error one line) only when /proc cannot be read.
std::optional<node::Node> build_host_node(std::string* error);
std::optional<node::Node> build_host_node(const HostSources& sources, std::string* error);

// --- Names --------------------------------------------------------------------------------------

// Node name of a host name, with its backslash: "my-box.example.com" -> "\MYBOX".
std::string node_name_for_host(std::string_view host_name);

// A file part (subvolume or file) made of any text: "python3.11" -> "PYTHON31".
std::string file_part_for(std::string_view text);

// Program file name of an executable path on the node: "/usr/bin/bash" -> "$SYSTEM.BIN.BASH".
std::string program_for_executable(std::string_view path);

struct OsVersion {
  char letter = 'A';
  int number = 0;
};
// Operating-system version of a kernel release: "6.8.0-45-generic" -> F08.
OsVersion os_version_for_release(std::string_view release);

// --- Ttys ---------------------------------------------------------------------------------------

enum class TtyKind { Pty, Console, Serial };

// A tty the node knows, by its /dev path: kind, and the destination that stands for it.
struct TtyName {
  TtyKind kind = TtyKind::Pty;
  std::string destination;  // "$PTY3"
};

// The qualifier of the one terminal under every tty destination.
constexpr std::string_view TTY_TERMINAL = "#TERM";

// "/dev/pts/3" -> {Pty, "$PTY3"}; nullopt for a tty that has no name under the rule.
std::optional<TtyName> name_for_tty(std::string_view tty_path);
// The reverse: "$PTY3" (or "\NODE.$PTY3.#TERM") -> "/dev/pts/3".
std::optional<std::string> tty_for_name(std::string_view name);
// Whether the emulator of a terminal of type term answers the query: term matches one of the
// comma-separated patterns ("xterm*,vt*"; "*" any run, "?" one character).  An empty term or
// list matches nothing.
bool emulator_answers(std::string_view term, std::string_view patterns);
// The value of variable name in an environment block (NUL-separated NAME=VALUE entries).
std::optional<std::string> environment_value(std::string_view environ_block, std::string_view name);
// /dev path of a tty device number as /proc/<pid>/stat gives it (tty_nr); nullopt for 0 or an
// unknown device.
std::optional<std::string> tty_path_for_device(std::uint32_t tty_nr);

// --- Processes ----------------------------------------------------------------------------------

// What /proc/<pid>/stat says of a process.
struct ProcStat {
  int pid = 0;
  std::string comm;
  int ppid = 0;
  int session = 0;
  std::uint32_t tty_nr = 0;
};
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// cpu and pin of a pid before collisions are resolved: pid = cpu * 32768 + pin, cpu 0 to 15.
std::pair<int, int> cpu_pin_for_pid(int pid);

// What <proc_dir>/<pid>/stat says, nullopt when it cannot be read (the process is gone).
std::optional<ProcStat> read_process(const std::string& proc_dir, int pid);
// Every process of <proc_dir> whose stat can be read, in pid order; an entry that vanishes while
// it is read is left out.  nullopt when the directory itself cannot be read (*error says why).
std::optional<std::vector<ProcStat>> read_processes(const std::string& proc_dir,
                                                    std::string* error);
// The children of a process, as its main thread forked them (<proc_dir>/<pid>/task/<pid>/children:
// what a single-threaded server such as sshd forked); nullopt when that cannot be read.
std::optional<std::vector<int>> children_of(const std::string& proc_dir, int pid);
// The executable of a process (" (deleted)" taken off), nullopt when it cannot be read.
std::optional<std::string> executable_of(const std::string& proc_dir, int pid);
// The whole of a small file such as /proc/<pid>/environ; nullopt when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path);

// --- Login records ------------------------------------------------------------------------------

// A remote session's record: client address (dotted IPv4), port, and the server's end.
struct LoginRecord {
  std::string address, port, address2, port2;
  std::string source;  // "utmp", "wtmp", "SSH_CONNECTION", "logind"
};

// Dotted IPv4 text of an address text: IPv4 as it is, v4-mapped IPv6 folded; nullopt for a
// real IPv6 address or anything that is not an address.
std::optional<std::string> ipv4_for_text(std::string_view text);

// Whether the entries of ended processes count, as `who` has it: skipped in the system's utmp
// file, where they are stale; kept in a file named on purpose.
enum class UtmpPids { Check, Keep };

// The records of a utmp file: one per USER_PROCESS entry with an IPv4 address, keyed by the tty
// path ("/dev/pts/3").  A later entry for a line replaces an earlier one.  A missing file gives
// none; a truncated last entry is ignored.
std::vector<std::pair<std::string, LoginRecord>> read_utmp(const std::string& path, UtmpPids pids);

// The record of one utmp or wtmp entry: a USER_PROCESS entry (of a running process, with
// UtmpPids::Check) whose host field or binary address is an IPv4 address.
std::optional<LoginRecord> login_record_of(const utmp& entry, UtmpPids pids);

// The open logins of ttys (paths) in a wtmp file: for each tty its last login entry with no
// logout after it and no boot or shutdown entry after it, when that login has an address.
std::vector<std::pair<std::string, LoginRecord>> read_wtmp(const std::string& path, UtmpPids pids,
                                                           const std::set<std::string>& ttys);

// SSH_CONNECTION ("client port server port") of an environment block (NUL-separated), accepted
// only when SSH_TTY is absent or names tty_path.
std::optional<LoginRecord> ssh_connection_record(std::string_view environ_block,
                                                 std::string_view tty_path);
// The parse of one SSH_CONNECTION value.
std::optional<LoginRecord> parse_ssh_connection(std::string_view value);

// Whether name is that of the SSH server's processes: sshd, and sshd-session of newer releases.
bool is_sshd_name(std::string_view name);
// The real uid of a process (/proc/<pid>/status), nullopt when it cannot be read.
std::optional<unsigned> real_uid_of(const std::string& proc_dir, int pid);
// Whether sshd itself started process pid: its parent is sshd running as root, or an sshd
// (privilege separation: running as the user) whose parent is sshd running as root.
bool started_by_sshd(const std::string& proc_dir, int pid);
// The SSH_CONNECTION record of process pid, under that rule: nullopt unless sshd started it.
// tty_path is the tty it leads ("" for a session without one), as for ssh_connection_record.
std::optional<LoginRecord> sshd_connection_record(const std::string& proc_dir, int pid,
                                                  std::string_view tty_path);

// A systemd-logind session file (KEY=VALUE lines).
struct LogindSession {
  std::string id;
  std::string tty;          // as written: "pts/3" or "/dev/pts/3" or empty
  std::string remote_host;
  bool remote = false;
  bool closing = false;
};
LogindSession parse_logind_session(std::string_view id, std::string_view text);
std::vector<LogindSession> read_logind_sessions(const std::string& dir);

// The logind session id in a /proc/<pid>/cgroup text (".../session-3.scope" -> "3").
std::optional<std::string> logind_session_of_cgroup(std::string_view cgroup_text);

// --- Terminal multiplexers and other programs -----------------------------------------------------

// Runs a program (argv[0] a path, or a name looked up in PATH; no shell) with standard input and
// error on /dev/null and no other descriptor of ours, and returns its standard output when it
// exits with status 0 within limit_ms; a program still running then is killed.
std::optional<std::string> run_program(const std::vector<std::string>& argv, int limit_ms);

// Whether process pid is a tmux server ("tmux: server", the name tmux gives it).
bool is_tmux_server(const std::string& proc_dir, const ProcStat& process);

// The sockets a tmux server may listen on, most likely first: the listening unix sockets among
// its descriptors, the socket in a pane's TMUX variable, the -S of its command line.
std::vector<std::string> tmux_socket_candidates(const std::string& proc_dir, int server_pid,
                                                std::string_view pane_environ);

// The tmux commands that list the panes and the clients of every session, one line each:
// "P <server pid> <session id> <pane tty>" and "C <server pid> <session id> <activity> <client tty>".
std::vector<std::string> tmux_query_arguments();

// The tty of the client behind a pane, from the answer to that query: the most recently active
// client attached to a session that holds the pane.  nullopt when no client is attached, or
// when any line comes from another server than server_pid (the answer is not that server's).
std::optional<std::string> tmux_client_tty(std::string_view answer, int server_pid,
                                           std::string_view pane_tty);

// The answer of the tmux server server_pid to that query, asked through its own program and
// each candidate socket in turn; nullopt when no socket gives an answer of that server.
std::optional<std::string> ask_tmux_server(const std::string& proc_dir, int server_pid,
                                           std::string_view pane_environ);

}  // namespace nsk::live

// The live node: the running Linux system as a node.  The snapshot is taken once, at start; the
// rules for names, numbers and kinds are in docs/live-node.md.
#include "live/livenode.h"
#include "base/text.h"
#include "node/statedir.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <set>

namespace nsk::live {
namespace {

constexpr std::string_view STATE_VOLUME = "$NETLOC";
constexpr std::string_view STATE_SUBVOLUME = "NETLOC";
constexpr std::string_view INIT_NAME = "$INIT";
constexpr std::string_view NOTTY_NAME = "$NOTTY";
constexpr std::string_view SSH_WINDOW_PREFIX = "$SSH";
constexpr std::size_t SSH_WINDOWS_MAX = 9999;  // $SSH1 ... $SSH9999: seven characters after "$"
constexpr std::string_view TELNET_PROGRAM = "$SYSTEM.SYS01.TELSERV";
constexpr std::string_view LINE_PROGRAM = "$SYSTEM.SYS01.TTYLINE";
constexpr std::size_t NODE_NAME_MAX = 7;
constexpr std::size_t FILE_PART_MAX = 8;
constexpr std::size_t ATTRIBUTE82_MAX = 32;
constexpr int MAX_PANE_DEPTH = 4;  // tmux in tmux in tmux ...

std::string letters_and_digits_upshifted(std::string_view text) {
  std::string out;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) out += c;
  return upshift(out);
}

std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// The user the process runs as: the attribute that a stored address record carries.
std::string user_name() {
  if (const passwd* entry = ::getpwuid(::geteuid())) return entry->pw_name;
  return std::to_string(::geteuid());
}

HostSources with_defaults(HostSources sources) {
  if (sources.utmp_file.empty()) sources.utmp_file = env_or("NETLOC_UTMP", "");
  if (sources.wtmp_file.empty()) sources.wtmp_file = env_or("NETLOC_WTMP", "");
  if (sources.logind_dir.empty())
    sources.logind_dir = env_or("NETLOC_LOGIND_DIR", "/run/systemd/sessions");
  if (sources.state_dir.empty()) sources.state_dir = node::state_dir() + "/host";
  if (!sources.esc_terms) sources.esc_terms = env_or("NETLOC_ESC_TERMS", "");
  return sources;
}

// cpu,pin pairs: each process takes the pair of its pid, or the next free one when a pid
// 524288 away took it first; the node's own processes take free pairs from the top down.  Only
// a node of more processes than pairs would share one (the last pair tried).
class PairAllocator {
 public:
  std::pair<int, int> for_pid(int pid) {
    auto [cpu, pin] = cpu_pin_for_pid(pid);
    int slot = cpu * 32768 + pin;
    for (int tried = 1; used_.count(slot) && tried < SLOTS; ++tried) slot = (slot + 1) % SLOTS;
    return take(slot);
  }
  std::pair<int, int> from_top() {
    int slot = SLOTS - 1;
    while (slot > 0 && used_.count(slot)) --slot;
    return take(slot);
  }

 private:
  static constexpr int SLOTS = 16 * 32768;
  std::pair<int, int> take(int slot) {
    used_.insert(slot);
    return {slot / 32768, slot % 32768};
  }
  std::set<int> used_;
};

// A tty of the node: where it is, who leads the session on it, and what the login records say.
struct Tty {
  std::string path;
  TtyName name;
  dev_t device = 0;
  int leader = 0;  // pid of the session leader holding it as controlling tty, 0 none seen
  std::optional<LoginRecord> record;
};

// The device number of path when it is a character device, else nullopt.
std::optional<dev_t> char_device(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
  return info.st_rdev;
}

dev_t device_of_tty_nr(std::uint32_t tty_nr) {
  return ::makedev((tty_nr >> 8) & 0xfffu, (tty_nr & 0xffu) | ((tty_nr >> 12) & 0xfff00u));
}

// The tty at path when the node has it: a name under the rules, a character device, and the
// device expected when one is (that of a process's tty number).
std::optional<Tty> tty_at(const std::string& path, std::optional<dev_t> expected) {
  std::optional<TtyName> name = name_for_tty(path);
  std::optional<dev_t> device = char_device(path);
  if (!name || !device || (expected && *expected != *device)) return std::nullopt;
  return Tty{path, *name, *device, 0, std::nullopt};
}

// The controlling tty of a process, when the node has it.
std::optional<Tty> controlling_tty(const ProcStat& process) {
  std::optional<std::string> path = tty_path_for_device(process.tty_nr);
  return path ? tty_at(*path, device_of_tty_nr(process.tty_nr)) : std::nullopt;
}

// Whether a tty is a pane: its session leader is a child of a tmux server.
bool is_pane(const std::string& proc_dir, const ProcStat* leader_parent) {
  return leader_parent != nullptr && is_tmux_server(proc_dir, *leader_parent);
}

// The connection of a session run as `ssh host command`: process leads a session without a tty,
// its parent is named as an SSH server process, and sshd started it with the connection in its
// environment (sshtrust.cpp has that rule).  Its window is the home terminal of that parent too.
std::optional<LoginRecord> ssh_command_session(const std::string& proc_dir, const ProcStat& process,
                                               const ProcStat* parent, bool has_tty) {
  if (process.pid != process.session || has_tty || parent == nullptr || !is_sshd_name(parent->comm))
    return std::nullopt;
  return sshd_connection_record(proc_dir, process.pid, "");
}

// The processes that a run at its own tty meets, in pid order: its ancestors, the leaders of
// their sessions (each holds the tty of its session, where the chain of ancestors of that tty's
// terminal starts) with those leaders' ancestors and session leaders in turn, and pid 1.  A
// handful of stat files instead of one per process.
std::vector<ProcStat> read_lineage(const std::string& proc_dir, const ProcStat& self) {
  std::map<int, ProcStat> met;
  std::set<int> tried{0, self.pid};
  std::vector<int> to_read{self.ppid, self.session, 1};
  while (!to_read.empty()) {
    const int pid = to_read.back();
    to_read.pop_back();
    if (pid < 0 || !tried.insert(pid).second) continue;
    std::optional<ProcStat> stat = read_process(proc_dir, pid);
    if (!stat || stat->pid != pid) continue;
    to_read.push_back(stat->ppid);
    to_read.push_back(stat->session);
    met.emplace(pid, std::move(*stat));
  }
  std::vector<ProcStat> lineage;
  for (auto& [pid, stat] : met) lineage.push_back(std::move(stat));
  return lineage;
}

// Whether an SSH server process of a connection (an sshd under an sshd: not the listening one,
// whose children are every connection) started a session run as `ssh host command` that is not
// in the lineage: sharing the connection (ControlMaster, scp beside a login), that session's
// window is the sshd's home terminal, so the run's chain of ancestors passes it.  Children that
// cannot be listed count as such a session.
bool starts_window_elsewhere(const std::string& proc_dir, const ProcStat& sshd,
                             const ProcStat* parent, const std::map<int, const ProcStat*>& lineage) {
  if (!is_sshd_name(sshd.comm) || parent == nullptr || !is_sshd_name(parent->comm)) return false;
  std::optional<std::vector<int>> children = children_of(proc_dir, sshd.pid);
  if (!children) return true;
  for (int pid : *children) {
    std::optional<ProcStat> child = lineage.count(pid) ? std::nullopt : read_process(proc_dir, pid);
    if (child && ssh_command_session(proc_dir, *child, &sshd, controlling_tty(*child).has_value()))
      return true;
  }
  return false;
}

// Whether the lineage leads to sessions beyond the run's own tty, which only the whole system
// shows: without a tty of its own the run's chain may end at the window of an SSH session; a
// session in the lineage that is such a window, or an sshd in it that started one (windows are
// numbered among all of them); a session leader under a tmux server, a pane, whose record is
// that of a client's tty.
bool leads_beyond_own_tty(const std::string& proc_dir, const std::vector<ProcStat>& lineage,
                          const ProcStat& self) {
  if (!controlling_tty(self)) return true;
  std::map<int, const ProcStat*> by_pid{{self.pid, &self}};
  for (const ProcStat& p : lineage) by_pid[p.pid] = &p;
  for (const auto& [pid, p] : by_pid) {
    auto found = by_pid.find(p->ppid);
    const ProcStat* parent = found == by_pid.end() ? nullptr : found->second;
    const bool has_tty = controlling_tty(*p).has_value();
    if (ssh_command_session(proc_dir, *p, parent, has_tty) ||
        starts_window_elsewhere(proc_dir, *p, parent, by_pid) ||
        (pid == p->session && has_tty && is_pane(proc_dir, parent)))
      return true;
  }
  return false;
}

class Snapshot {
 public:
  Snapshot(const HostSources& sources, std::vector<ProcStat> processes, ProcStat self)
      : sources_(sources), processes_(std::move(processes)), self_(std::move(self)) {}

  node::Node build();

 private:
  void collect_ttys();
  void add_tty(const std::string& path);
  void add_device_ttys();
  void find_records();
  std::optional<LoginRecord> record_of(const Tty& tty, int depth);
  std::optional<LoginRecord> pane_record(const Tty& tty, const ProcStat& server, int depth);
  std::optional<LoginRecord> logind_record(const Tty& tty) const;
  const ProcStat* process(int pid) const;
  void find_ssh_sessions();
  void add_ssh_windows();
  std::string terminal_name(const Tty& tty) const;
  const Tty* tty_of(std::uint32_t tty_nr) const;
  std::string program_of(const ProcStat& process) const;
  node::Process process_of(const ProcStat& stat, std::pair<int, int> pair) const;
  void assign_pairs();
  void add_self();
  void add_processes();
  void add_init();
  void add_lines();
  node::Terminal line_terminal(const Tty& tty) const;
  void place_program_file() const;

  HostSources sources_;
  std::vector<ProcStat> processes_;  // without self
  ProcStat self_;
  std::map<std::string, Tty> ttys_;   // by path
  // The login records, read once: utmp and wtmp by tty path, logind's sessions.
  std::map<std::string, LoginRecord> utmp_, wtmp_;
  std::vector<LogindSession> sessions_;
  std::map<int, std::optional<std::string>> tmux_answers_;  // by server pid
  // Sessions without a tty that sshd started: the process sshd started -> its connection, and
  // the window that stands for it, home terminal of that process and of its sshd.
  std::map<int, LoginRecord> ssh_sessions_;
  std::map<int, std::string> ssh_window_of_;  // pid -> window destination
  std::map<int, std::pair<int, int>> pair_of_;  // pid -> cpu,pin
  std::map<int, std::string> refs_;   // pid -> process reference
  PairAllocator pairs_;
  node::Node node_;
};

void Snapshot::add_tty(const std::string& path) {
  if (ttys_.count(path)) return;
  if (std::optional<Tty> tty = tty_at(path, std::nullopt)) ttys_.emplace(path, *tty);
}

void Snapshot::add_device_ttys() {
  for (const char* dir_name : {"/dev/pts", "/dev"}) {
    DIR* dir = ::opendir(dir_name);
    if (dir == nullptr) continue;
    while (dirent* entry = ::readdir(dir)) {
      std::string path = std::string(dir_name) + "/" + entry->d_name;
      std::optional<TtyName> name = name_for_tty(path);
      // Virtual consoles exist whether used or not: they count only as someone's tty.
      if (name && name->kind != TtyKind::Console) add_tty(path);
    }
    ::closedir(dir);
  }
}

void Snapshot::collect_ttys() {
  std::vector<const ProcStat*> all;
  for (const ProcStat& p : processes_) all.push_back(&p);
  all.push_back(&self_);
  for (const ProcStat* p : all) {
    if (std::optional<Tty> tty = controlling_tty(*p)) ttys_.emplace(tty->path, *tty);
  }
  add_device_ttys();
  for (const ProcStat* p : all) {
    std::optional<std::string> path = tty_path_for_device(p->tty_nr);
    auto tty = path ? ttys_.find(*path) : ttys_.end();
    if (tty != ttys_.end() && p->pid == p->session) tty->second.leader = p->pid;
  }
}

std::optional<LoginRecord> Snapshot::logind_record(const Tty& tty) const {
  std::optional<std::string> leader_session;
  if (tty.leader != 0) {
    std::optional<std::string> cgroup =
        read_small_file(sources_.proc_dir + "/" + std::to_string(tty.leader) + "/cgroup");
    if (cgroup) leader_session = logind_session_of_cgroup(*cgroup);
  }
  for (const LogindSession& session : sessions_) {
    if (session.closing || (!session.remote && session.remote_host.empty())) continue;
    std::string session_tty = session.tty.empty() || session.tty.starts_with("/dev/")
                                  ? session.tty
                                  : "/dev/" + session.tty;
    if (session_tty != tty.path && session.id != leader_session) continue;
    std::optional<std::string> address = ipv4_for_text(session.remote_host);
    if (!address) continue;
    LoginRecord record;
    record.address = *address;
    record.source = "logind";
    return record;
  }
  return std::nullopt;
}

const ProcStat* Snapshot::process(int pid) const {
  if (pid == self_.pid) return &self_;
  auto found = std::lower_bound(processes_.begin(), processes_.end(), pid,
                                [](const ProcStat& p, int wanted) { return p.pid < wanted; });
  return found != processes_.end() && found->pid == pid ? &*found : nullptr;
}

// A tmux pane has the record of the client attached to its session, found by the client's tty
// as any tty is (a client may itself sit in a pane of another server: depth bounds that).
std::optional<LoginRecord> Snapshot::pane_record(const Tty& tty, const ProcStat& server,
                                                 int depth) {
  auto asked = tmux_answers_.find(server.pid);
  if (asked == tmux_answers_.end()) {
    std::string environ_block =
        read_small_file(sources_.proc_dir + "/" + std::to_string(tty.leader) + "/environ")
            .value_or("");
    asked = tmux_answers_.emplace(server.pid,
                                  ask_tmux_server(sources_.proc_dir, server.pid, environ_block))
                .first;
  }
  if (!asked->second) return std::nullopt;
  std::optional<std::string> client = tmux_client_tty(*asked->second, server.pid, tty.path);
  auto client_tty = client ? ttys_.find(*client) : ttys_.end();
  if (client_tty == ttys_.end() || depth >= MAX_PANE_DEPTH) return std::nullopt;
  return record_of(client_tty->second, depth + 1);
}

// The sources in their documented order; the first that has an IPv4 client address for the pty
// wins.  A pane's record is its client's, whatever else names the pane's tty.
std::optional<LoginRecord> Snapshot::record_of(const Tty& tty, int depth) {
  if (tty.name.kind != TtyKind::Pty) return std::nullopt;
  const ProcStat* leader = process(tty.leader);
  const ProcStat* parent = leader ? process(leader->ppid) : nullptr;
  if (is_pane(sources_.proc_dir, parent)) return pane_record(tty, *parent, depth);
  if (auto found = utmp_.find(tty.path); found != utmp_.end()) return found->second;
  if (auto found = wtmp_.find(tty.path); found != wtmp_.end()) return found->second;
  if (std::optional<LoginRecord> ssh = sshd_connection_record(sources_.proc_dir, tty.leader, tty.path))
    return ssh;
  return logind_record(tty);
}

void Snapshot::find_records() {
  std::vector<std::pair<std::string, LoginRecord>> utmp =
      sources_.utmp_file.empty() ? read_utmp(_PATH_UTMP, UtmpPids::Check)
                                 : read_utmp(sources_.utmp_file, UtmpPids::Keep);
  utmp_.insert(utmp.begin(), utmp.end());
  std::set<std::string> without_utmp;
  for (const auto& [path, tty] : ttys_)
    if (tty.name.kind == TtyKind::Pty && !utmp_.count(path)) without_utmp.insert(path);
  std::vector<std::pair<std::string, LoginRecord>> wtmp =
      sources_.wtmp_file.empty() ? read_wtmp(_PATH_WTMP, UtmpPids::Check, without_utmp)
                                 : read_wtmp(sources_.wtmp_file, UtmpPids::Keep, without_utmp);
  wtmp_.insert(wtmp.begin(), wtmp.end());
  sessions_ = read_logind_sessions(sources_.logind_dir);
  for (auto& [path, tty] : ttys_) tty.record = record_of(tty, 0);
}

// A process without a tty that leads its session, started by sshd with a connection: a session
// run as `ssh host command`.  Its window is named by the order of the pids.
void Snapshot::find_ssh_sessions() {
  std::vector<const ProcStat*> all;
  for (const ProcStat& p : processes_) all.push_back(&p);
  all.push_back(&self_);
  std::sort(all.begin(), all.end(), [](const ProcStat* a, const ProcStat* b) { return a->pid < b->pid; });
  for (const ProcStat* p : all) {
    if (ssh_sessions_.size() == SSH_WINDOWS_MAX) break;
    const ProcStat* parent = process(p->ppid);
    std::optional<LoginRecord> record =
        ssh_command_session(sources_.proc_dir, *p, parent, tty_of(p->tty_nr) != nullptr);
    if (!record) continue;
    ssh_sessions_[p->pid] = *record;
    std::string window = std::string(SSH_WINDOW_PREFIX) + std::to_string(ssh_sessions_.size());
    ssh_window_of_[p->pid] = window;
    ssh_window_of_.emplace(parent->pid, window);
  }
}

std::string Snapshot::terminal_name(const Tty& tty) const {
  return node_.name + "." + tty.name.destination + "." + std::string(TTY_TERMINAL);
}

const Tty* Snapshot::tty_of(std::uint32_t tty_nr) const {
  std::optional<std::string> path = tty_path_for_device(tty_nr);
  if (!path) return nullptr;
  auto tty = ttys_.find(*path);
  return tty == ttys_.end() || tty->second.device != device_of_tty_nr(tty_nr) ? nullptr
                                                                              : &tty->second;
}

std::string Snapshot::program_of(const ProcStat& process) const {
  std::optional<std::string> exe = executable_of(sources_.proc_dir, process.pid);
  std::string program = exe ? program_for_executable(*exe)
                            : "$SYSTEM.UNKNOWN." + file_part_for(process.comm);
  return node_.name + "." + program;
}

// Every unnamed process has a mom on the node, so that the climb of its ancestors ends at $INIT,
// the one process without a mom.  A parent of 1 is $INIT as well, as is a parent that is not
// on the node (gone, or outside this pid namespace).
node::Process Snapshot::process_of(const ProcStat& stat, std::pair<int, int> pair) const {
  node::Process process;
  process.cpu = pair.first;
  process.pin = pair.second;
  process.program = program_of(stat);
  if (const Tty* tty = tty_of(stat.tty_nr)) {
    process.home_terminal = terminal_name(*tty);
  } else if (auto window = ssh_window_of_.find(stat.pid); window != ssh_window_of_.end()) {
    process.home_terminal = node_.name + "." + window->second + "." + std::string(TTY_TERMINAL);
  }
  auto parent = refs_.find(stat.ppid);
  process.mom = stat.ppid != 1 && parent != refs_.end() ? parent->second : std::string(INIT_NAME);
  process.type = node::ProcessType::Oss;
  process.oss_pid = stat.pid;
  process.oss_parent_pid = stat.ppid;
  return process;
}

// Pairs and references first, for every process: a parent may come after its child.  This
// process keeps the pair of its pid; pid 1 is $INIT.
void Snapshot::assign_pairs() {
  pair_of_[self_.pid] = pairs_.for_pid(self_.pid);
  for (const ProcStat& stat : processes_) pair_of_[stat.pid] = pairs_.for_pid(stat.pid);
  for (const auto& [pid, pair] : pair_of_)
    refs_[pid] = std::to_string(pair.first) + "," + std::to_string(pair.second);
  if (self_.pid != 1) refs_[1] = std::string(INIT_NAME);
}

void Snapshot::add_self() {
  node::Self& self = node_.self;
  static_cast<node::Process&>(self) = process_of(self_, pair_of_[self_.pid]);
  std::optional<std::string> exe = executable_of(sources_.proc_dir, self_.pid);
  std::string file = file_part_for(exe ? exe->substr(exe->rfind('/') + 1) : self_.comm);
  self.program = node_.name + "." + std::string(STATE_VOLUME) + "." +
                 std::string(STATE_SUBVOLUME) + "." + file;
  self.default_volume = std::string(STATE_VOLUME);
  self.default_subvolume = std::string(STATE_SUBVOLUME);
  self.attribute82 = user_name().substr(0, ATTRIBUTE82_MAX);
  if (tty_of(self_.tty_nr) != nullptr) return;
  // Without a tty the home terminal is this process itself, so the report says "a process" and
  // the chain of ancestors is tried from here; its lines go to standard output.
  self.name = std::string(NOTTY_NAME);
  self.home_terminal = node_.name + "." + std::string(NOTTY_NAME);
  node::Destination notty;
  notty.name = std::string(NOTTY_NAME);
  notty.device_type = DEVICE_PROCESS;
  node::Terminal itself;  // the process itself: it never answers the query, and nothing waits
  itself.emulator.answers = false;
  notty.terminals.push_back(itself);
  node_.destinations.push_back(notty);
}

void Snapshot::add_processes() {
  for (const ProcStat& stat : processes_)
    if (stat.pid != 1) node_.processes.push_back(process_of(stat, pair_of_[stat.pid]));
}

// $INIT ends every chain of ancestors: pid 1 when it is on the node (and is not this process),
// else a stand-in of the same name.
void Snapshot::add_init() {
  auto init = std::find_if(processes_.begin(), processes_.end(),
                           [](const ProcStat& p) { return p.pid == 1; });
  node::Process process;
  if (init != processes_.end()) {
    process = process_of(*init, pair_of_[1]);
    process.oss_parent_pid = 0;
  } else {
    auto [cpu, pin] = pairs_.from_top();
    process.cpu = cpu;
    process.pin = pin;
    process.program = node_.name + ".$SYSTEM.UNKNOWN.INIT";
  }
  process.name = std::string(INIT_NAME);
  process.mom.clear();
  node_.processes.push_back(process);
}

// The terminal of a tty.  This process's own tty is reached as /dev/tty, which opens whoever
// owns the device, and its lines go to standard output; another tty gets the lines of an OUT
// that names it.  An emulator answers only when the terminal type of the session on the tty
// (this process's TERM for its own) is one the user listed: most Linux emulators print part of
// the query instead, so the others are never asked.
node::Terminal Snapshot::line_terminal(const Tty& tty) const {
  node::Terminal terminal;
  terminal.name = std::string(TTY_TERMINAL);
  if (tty.record) {
    terminal.address = tty.record->address;
    terminal.port = tty.record->port;
    terminal.address2 = tty.record->address2;
    terminal.port2 = tty.record->port2;
  }
  const bool own = tty_of(self_.tty_nr) == &tty;
  std::optional<std::string> term;
  if (own) {
    term = env_or("TERM", "");
  } else if (tty.leader != 0) {
    std::optional<std::string> environ_block =
        read_small_file(sources_.proc_dir + "/" + std::to_string(tty.leader) + "/environ");
    if (environ_block) term = environment_value(*environ_block, "TERM");
  }
  terminal.emulator.kind = node::EmulatorKind::Tty;
  terminal.emulator.tty_path = own ? "/dev/tty" : tty.path;
  terminal.emulator.answers = term && emulator_answers(*term, *sources_.esc_terms);
  terminal.output.kind = own ? node::OutputKind::Console : node::OutputKind::Tty;
  if (!own) terminal.output.path = tty.path;
  return terminal;
}

// Each tty is a destination of its kind, and a process of the same name whose mom is the
// session leader on it: the chain of ancestors of a terminal starts there.
void Snapshot::add_lines() {
  for (const auto& [path, tty] : ttys_) {
    bool telnet = tty.record.has_value();
    node::Destination destination;
    destination.name = tty.name.destination;
    destination.device_type = telnet                             ? DEVICE_TELNET
                              : tty.name.kind == TtyKind::Serial ? DEVICE_ASYNC
                                                                 : DEVICE_TERMINAL;
    destination.terminals.push_back(line_terminal(tty));
    node_.destinations.push_back(destination);

    node::Process line;
    line.name = tty.name.destination;
    auto [cpu, pin] = pairs_.from_top();
    line.cpu = cpu;
    line.pin = pin;
    line.program = node_.name + "." + std::string(telnet ? TELNET_PROGRAM : LINE_PROGRAM);
    line.home_terminal = terminal_name(tty);
    auto leader = refs_.find(tty.leader);
    if (leader != refs_.end()) line.mom = leader->second;
    node_.processes.push_back(line);
  }
}

// The window of each session without a tty that sshd started: a Telnet window with the
// connection's record, bound to nothing (no emulator answers it), and a process of the same
// name whose mom is the process sshd started.
void Snapshot::add_ssh_windows() {
  for (const auto& [pid, record] : ssh_sessions_) {
    const std::string& name = ssh_window_of_.at(pid);
    node::Destination destination;
    destination.name = name;
    destination.device_type = DEVICE_TELNET;
    node::Terminal terminal;
    terminal.name = std::string(TTY_TERMINAL);
    terminal.address = record.address;
    terminal.port = record.port;
    terminal.address2 = record.address2;
    terminal.port2 = record.port2;
    terminal.emulator.answers = false;  // the query ends at once instead of waiting
    destination.terminals.push_back(terminal);
    node_.destinations.push_back(destination);

    node::Process window;
    window.name = name;
    auto [cpu, pin] = pairs_.from_top();
    window.cpu = cpu;
    window.pin = pin;
    window.program = node_.name + "." + std::string(TELNET_PROGRAM);
    window.home_terminal = node_.name + "." + name + "." + std::string(TTY_TERMINAL);
    window.mom = refs_.at(pid);
    node_.processes.push_back(window);
  }
}

// The program file in the state volume: the address database lives beside it.  A symbolic link
// to the running executable; nothing else is written, and a failure shows later as the
// database's own error.
void Snapshot::place_program_file() const {
  std::string subvolume = sources_.state_dir + "/" + std::string(STATE_SUBVOLUME);
  std::string dir;
  for (std::size_t at = 0; at != std::string::npos;) {
    at = subvolume.find('/', at + 1);
    dir = subvolume.substr(0, at);
    ::mkdir(dir.c_str(), 0700);
  }
  std::string file = node_.self.program.substr(node_.self.program.rfind('.') + 1);
  std::optional<std::string> exe = executable_of(sources_.proc_dir, self_.pid);
  std::string link = subvolume + "/" + file;
  char current[4096];
  ssize_t n = ::readlink(link.c_str(), current, sizeof current);
  if (!exe || (n > 0 && std::string(current, static_cast<std::size_t>(n)) == *exe)) return;
  if (n > 0) ::unlink(link.c_str());
  (void)::symlink(exe->c_str(), link.c_str());
}

node::Node Snapshot::build() {
  utsname host{};
  ::uname(&host);
  node_.source = "host";
  node_.name = node_name_for_host(host.nodename);
  node_.number = 1;
  OsVersion os = os_version_for_release(host.release);
  node_.os_letter = os.letter;
  node_.os_number = os.number;
  node_.volumes.push_back(node::Volume{std::string(STATE_VOLUME), sources_.state_dir});
  collect_ttys();
  find_records();
  find_ssh_sessions();
  assign_pairs();
  add_self();
  add_processes();
  add_init();
  add_lines();
  add_ssh_windows();
  place_program_file();
  return node_;
}

}  // namespace

std::string node_name_for_host(std::string_view host_name) {
  std::string name = letters_and_digits_upshifted(host_name.substr(0, host_name.find('.')));
  if (name.empty()) name = "LINUX";
  if (std::isdigit(static_cast<unsigned char>(name[0]))) name = "N" + name;
  return "\\" + name.substr(0, NODE_NAME_MAX);
}

std::string file_part_for(std::string_view text) {
  std::string part = letters_and_digits_upshifted(text);
  if (part.empty() || std::isdigit(static_cast<unsigned char>(part[0]))) part = "X" + part;
  return part.substr(0, FILE_PART_MAX);
}

std::string program_for_executable(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  std::string_view subvolume = dir.substr(dir.rfind('/') == std::string_view::npos ? 0 : dir.rfind('/') + 1);
  return "$SYSTEM." + (subvolume.empty() ? std::string("ROOT") : file_part_for(subvolume)) + "." +
         file_part_for(file);
}

OsVersion os_version_for_release(std::string_view release) {
  int major = 0, minor = 0;
  const char* end = release.data() + release.size();
  auto [after_major, ec] = std::from_chars(release.data(), end, major);
  if (ec == std::errc() && after_major < end && *after_major == '.')
    std::from_chars(after_major + 1, end, minor);
  OsVersion version;
  version.letter = static_cast<char>('A' + std::clamp(major - 1, 0, 25));
  version.number = std::clamp(minor, 0, 255);
  return version;
}

std::optional<node::Node> build_host_node(const HostSources& sources, std::string* error) {
  HostSources complete = with_defaults(sources);
  std::optional<std::string> self_text = read_small_file(complete.proc_dir + "/self/stat");
  std::optional<ProcStat> self = self_text ? parse_proc_stat(*self_text) : std::nullopt;
  if (self && !complete.every_process) {
    std::vector<ProcStat> lineage = read_lineage(complete.proc_dir, *self);
    if (!leads_beyond_own_tty(complete.proc_dir, lineage, *self))
      return Snapshot(complete, std::move(lineage), *self).build();
  }
  std::string why;
  std::optional<std::vector<ProcStat>> processes = read_processes(complete.proc_dir, &why);
  if (!processes || !self) {
    if (error) *error = "host: " + (why.empty() ? complete.proc_dir + "/self/stat: cannot be read" : why);
    return std::nullopt;
  }
  std::erase_if(*processes, [&](const ProcStat& p) { return p.pid == self->pid; });
  return Snapshot(complete, std::move(*processes), *self).build();
}

std::optional<node::Node> build_host_node(std::string* error) {
  return build_host_node(HostSources{}, error);
}

}  // namespace nsk::live

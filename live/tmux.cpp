// tmux panes.  A pane's processes descend from the tmux server, a child of init, so the chain of
// ancestors never reaches the session the user sits at; the client attached to the pane's
// session does.  The server is asked with tmux's own client and formats, through a socket found
// from the server process; every line of the answer carries the answering server's pid, and an
// answer counts only when that is the server whose child leads the pane's session.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "live/livenode.h"

namespace nsk::live {
namespace {

constexpr int TMUX_LIMIT_MS = 1000;  // a healthy server answers in milliseconds
// /proc/net/unix: the flag of a listening socket (__SO_ACCEPTCON).
constexpr unsigned long SOCKET_LISTENING = 0x10000;

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line = line.substr(start);
    std::size_t end = std::min(line.find(' '), line.size());
    fields.push_back(line.substr(0, end));
    line = line.substr(end);
  }
  return fields;
}

template <typename Number>
bool number_of(std::string_view text, Number* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

void for_each_line(std::string_view text, auto&& each) {
  while (!text.empty()) {
    std::size_t end = std::min(text.find('\n'), text.size());
    each(text.substr(0, end));
    text = text.substr(std::min(end + 1, text.size()));
  }
}

// The socket inodes among a process's descriptors ("socket:[80809]").
std::vector<unsigned long> socket_inodes(const std::string& proc_dir, int pid) {
  std::vector<unsigned long> inodes;
  std::string fd_dir = proc_dir + "/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr) return inodes;
  while (dirent* entry = ::readdir(dir)) {
    char target[64];
    ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    std::string_view link(target, static_cast<std::size_t>(n));
    unsigned long inode = 0;
    if (link.starts_with("socket:[") && link.ends_with("]") &&
        number_of(link.substr(8, link.size() - 9), &inode))
      inodes.push_back(inode);
  }
  ::closedir(dir);
  return inodes;
}

// Paths of the listening unix sockets with those inodes, from <proc>/net/unix:
// "Num RefCount Protocol Flags Type St Inode Path".
std::vector<std::string> listening_paths(const std::string& proc_dir,
                                         const std::vector<unsigned long>& inodes) {
  std::vector<std::string> paths;
  std::optional<std::string> table = read_small_file(proc_dir + "/net/unix");
  if (!table || inodes.empty()) return paths;
  for_each_line(*table, [&](std::string_view line) {
    std::vector<std::string_view> f = fields_of(line);
    unsigned long flags = 0, inode = 0;
    if (f.size() != 8 || !f[7].starts_with("/")) return;
    auto [end, ec] = std::from_chars(f[3].data(), f[3].data() + f[3].size(), flags, 16);
    if (ec != std::errc() || !(flags & SOCKET_LISTENING) || !number_of(f[6], &inode)) return;
    if (std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
      paths.emplace_back(f[7]);
  });
  return paths;
}

// The socket of TMUX="<socket>,<server pid>,<session>" in an environment block.
std::optional<std::string> socket_of_environ(std::string_view environ_block) {
  std::optional<std::string> socket;
  while (!environ_block.empty()) {
    std::size_t end = std::min(environ_block.find('\0'), environ_block.size());
    std::string_view entry = environ_block.substr(0, end);
    if (entry.starts_with("TMUX=")) {
      std::string_view value = entry.substr(5);
      std::size_t comma = value.find(',');
      if (comma != 0 && comma != std::string_view::npos) socket = std::string(value.substr(0, comma));
    }
    environ_block = environ_block.substr(std::min(end + 1, environ_block.size()));
  }
  return socket;
}

// The -S argument of the command line the server was started with (it keeps its client's).
std::optional<std::string> socket_of_cmdline(const std::string& proc_dir, int pid) {
  std::optional<std::string> cmdline =
      read_small_file(proc_dir + "/" + std::to_string(pid) + "/cmdline");
  if (!cmdline) return std::nullopt;
  std::vector<std::string_view> args;
  for (std::string_view rest = *cmdline; !rest.empty();) {
    std::size_t end = std::min(rest.find('\0'), rest.size());
    args.push_back(rest.substr(0, end));
    rest = rest.substr(std::min(end + 1, rest.size()));
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--" || !args[i].starts_with("-")) break;
    if (args[i] == "-S" && i + 1 < args.size()) return std::string(args[i + 1]);
    if (args[i].starts_with("-S") && args[i].size() > 2) return std::string(args[i].substr(2));
  }
  return std::nullopt;
}

// A file (or directory) that only root can have written.
bool root_only(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && info.st_uid == 0 &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The program to ask with: the server's own executable, whose protocol is the server's.  A server
// of another user (root asking) is asked with it only when only root can have written it and its
// directory: a run must never execute what another user can change.  Else "tmux" from PATH.
std::string tmux_program(const std::string& proc_dir, int server_pid) {
  std::optional<std::string> exe = executable_of(proc_dir, server_pid);
  if (!exe || ::access(exe->c_str(), X_OK) != 0) return "tmux";
  bool own = real_uid_of(proc_dir, server_pid) == ::getuid();
  if (own || (root_only(*exe) && root_only(exe->substr(0, std::max<std::size_t>(exe->rfind('/'), 1)))))
    return *exe;
  return "tmux";
}

}  // namespace

bool is_tmux_server(const std::string& proc_dir, const ProcStat& process) {
  if (process.comm != "tmux: server") return false;
  std::optional<std::string> exe = executable_of(proc_dir, process.pid);
  return !exe || std::string_view(*exe).substr(exe->rfind('/') + 1).starts_with("tmux");
}

std::vector<std::string> tmux_socket_candidates(const std::string& proc_dir, int server_pid,
                                                std::string_view pane_environ) {
  std::vector<std::string> candidates =
      listening_paths(proc_dir, socket_inodes(proc_dir, server_pid));
  for (std::optional<std::string> more :
       {socket_of_environ(pane_environ), socket_of_cmdline(proc_dir, server_pid)}) {
    if (more && std::find(candidates.begin(), candidates.end(), *more) == candidates.end())
      candidates.push_back(*more);
  }
  return candidates;
}

std::vector<std::string> tmux_query_arguments() {
  return {"list-panes", "-a", "-F", "P #{pid} #{session_id} #{pane_tty}", ";",
          "list-clients", "-F", "C #{pid} #{session_id} #{client_activity} #{client_tty}"};
}

std::optional<std::string> tmux_client_tty(std::string_view answer, int server_pid,
                                           std::string_view pane_tty) {
  std::vector<std::string> sessions;  // those that hold the pane (linked windows: several)
  struct Client {
    std::string session, tty;
    long long activity = 0;
  };
  std::vector<Client> clients;
  bool theirs = true;
  for_each_line(answer, [&](std::string_view line) {
    std::vector<std::string_view> f = fields_of(line);
    int pid = 0;
    if (f.size() < 2 || !number_of(f[1], &pid) || pid != server_pid) {
      theirs = false;
      return;
    }
    if (f[0] == "P" && f.size() == 4 && f[3] == pane_tty) sessions.emplace_back(f[2]);
    Client client;
    if (f[0] == "C" && f.size() == 5 && number_of(f[3], &client.activity) && f[4].starts_with("/")) {
      client.session = std::string(f[2]);
      client.tty = std::string(f[4]);
      clients.push_back(client);
    }
  });
  if (!theirs) return std::nullopt;
  const Client* latest = nullptr;
  for (const Client& client : clients) {
    bool attached_here = std::find(sessions.begin(), sessions.end(), client.session) != sessions.end();
    if (attached_here && (latest == nullptr || client.activity > latest->activity)) latest = &client;
  }
  return latest ? std::optional<std::string>(latest->tty) : std::nullopt;
}

std::optional<std::string> ask_tmux_server(const std::string& proc_dir, int server_pid,
                                           std::string_view pane_environ) {
  const std::string program = tmux_program(proc_dir, server_pid);
  const std::string own_line = "P " + std::to_string(server_pid) + " ";
  for (const std::string& socket : tmux_socket_candidates(proc_dir, server_pid, pane_environ)) {
    std::vector<std::string> argv = {program, "-S", socket};
    for (std::string& arg : tmux_query_arguments()) argv.push_back(std::move(arg));
    std::optional<std::string> answer = run_program(argv, TMUX_LIMIT_MS);
    if (answer && answer->starts_with(own_line)) return answer;
  }
  return std::nullopt;
}

}  // namespace nsk::live

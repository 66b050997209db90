// Which environments sshd wrote.  SSH_CONNECTION is an ordinary variable: any process may carry
// one, so it tells a client address only in the environment of a process that sshd itself
// started.  The process's parent must be sshd running as root, or — privilege separation, where
// the session's sshd runs as the logged-in user — an sshd whose own parent is sshd running as
// root.  A user cannot make a root process, nor make a root sshd fork for them, and the session's
// sshd refuses to be traced; comm is checked only where the executable cannot be read (another
// user's process), as only the process itself can set its own comm.
#include <charconv>

#include "live/livenode.h"

namespace nsk::live {
namespace {

bool is_sshd(const std::string& proc_dir, const ProcStat& process) {
  if (std::optional<std::string> exe = executable_of(proc_dir, process.pid))
    return is_sshd_name(std::string_view(*exe).substr(exe->rfind('/') + 1));
  return is_sshd_name(process.comm);
}

bool is_root_sshd(const std::string& proc_dir, const ProcStat& process) {
  return real_uid_of(proc_dir, process.pid) == 0 && is_sshd(proc_dir, process);
}

}  // namespace

bool is_sshd_name(std::string_view name) { return name == "sshd" || name == "sshd-session"; }

std::optional<unsigned> real_uid_of(const std::string& proc_dir, int pid) {
  std::optional<std::string> status =
      read_small_file(proc_dir + "/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  std::size_t at = status->find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = status->find_first_not_of(" \t", at + 5);
  if (start == std::string::npos) return std::nullopt;
  unsigned uid = 0;
  auto [end, ec] = std::from_chars(status->data() + start, status->data() + status->size(), uid);
  if (ec != std::errc() || end == status->data() + start) return std::nullopt;
  return uid;
}

bool started_by_sshd(const std::string& proc_dir, int pid) {
  std::optional<ProcStat> process = read_process(proc_dir, pid);
  std::optional<ProcStat> parent = process ? read_process(proc_dir, process->ppid) : std::nullopt;
  if (!parent || !is_sshd(proc_dir, *parent)) return false;
  if (real_uid_of(proc_dir, parent->pid) == 0) return true;
  std::optional<ProcStat> monitor = read_process(proc_dir, parent->ppid);
  return monitor && is_root_sshd(proc_dir, *monitor);
}

std::optional<LoginRecord> sshd_connection_record(const std::string& proc_dir, int pid,
                                                  std::string_view tty_path) {
  if (pid <= 0 || !started_by_sshd(proc_dir, pid)) return std::nullopt;
  std::optional<std::string> environ_block =
      read_small_file(proc_dir + "/" + std::to_string(pid) + "/environ");
  return environ_block ? ssh_connection_record(*environ_block, tty_path) : std::nullopt;
}

}  // namespace nsk::live

// Runs the built programs as a user would (see harness.h).
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "node/node.h"

extern char** environ;

namespace e2e {

namespace {

// A run that takes longer than this is a hang: the program is killed and the test sees 128 + 9.
constexpr auto HANG_LIMIT = std::chrono::seconds(120);

// The environment of the child: ours with the edits applied.  A run never touches the user's
// real state: without XDG_STATE_HOME from the test it gets state_dir, and without a node file
// from the test it runs on the built-in demo node.
std::vector<std::string> child_environment(const std::string& node_file,
                                           const std::map<std::string, std::string>& env,
                                           const std::string& state_dir) {
  // Collects the inherited environment into a map, so each name appears once and the result is
  // sorted by name.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    // Splits at the first '=', so values may themselves contain '='; entries without any '=' are
    // dropped.
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Removes any inherited NETLOC_NODE so a caller's setting never reaches the child. The test's
  // own env, applied below, can still set it again.
  vars.erase("NETLOC_NODE");
  // Set before the env loop so that a test passing XDG_STATE_HOME overrides the per-run directory.
  vars["XDG_STATE_HOME"] = state_dir;
  if (!node_file.empty()) vars["NETLOC_NODE"] = node_file;
  for (const auto& [name, value] : env) {
    // An empty value means removal, so this function can never set a variable to the empty string.
    if (value.empty()) {
      vars.erase(name);
    } else {
      vars[name] = value;
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into strings, so strings must outlive the result and must not be changed
// meanwhile. The trailing nullptr ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

void make_pipe(int fds[2]) {
  // O_CLOEXEC keeps these pipe ends out of the exec'd program; the copies dup2 makes on 0, 1 and 2
  // do not carry the flag and stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const char* path, char** argv, char** envp, int out, int err) {
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Exit 126 means the redirection failed, and 127 (below) means execve itself failed, so a test
  // can tell these apart from the program's own statuses.
  if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  execve(path, argv, envp);
  _exit(127);
}

// Reads both pipes to their end; false when the hang limit passed first.
bool drain(int out_fd, int err_fd, RunResult* result) {
  // The deadline is fixed once, and each poll waits only for the time still left, so the 120 s
  // limit covers the whole run.
  const auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result->out, &result->err};
  int open_count = 2;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A return of zero means poll timed out; any error other than EINTR also ends the drain as a
    // hang.
    if (ready <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      // A closed stream is marked with -1; poll ignores negative descriptors, so its revents stays
      // 0 from then on.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

}  // namespace

std::string program_path(const std::string& program) {
  if (program.starts_with("/")) return program;
  return std::string(NETLOC_BIN_DIR) + "/" + program;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& node_file, const std::map<std::string, std::string>& env) {
  const TempDir state;
  const std::string path = program_path(program);
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = child_environment(node_file, env, state.path());
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  int out[2];
  int err[2];
  make_pipe(out);
  make_pipe(err);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(path.c_str(), argv.data(), envp.data(), out[1], err[1]);
  // The parent must close its write ends, or the reads would never see end of file and every run
  // would hit the hang limit.
  close(out[1]);
  close(err[1]);

  RunResult result;
  // After SIGKILL the status below becomes 128 + 9 = 137.
  if (!drain(out[0], err[0], &result)) kill(pid, SIGKILL);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
  }
  return result;
}

const std::vector<std::string>& all_programs() {
  static const std::vector<std::string> programs{"netloc", "netloc_c", "netloc_priv",
                                                 "netloc_c_priv"};
  return programs;
}

std::string demo_node(const std::string& node_lines, const std::string& more_tables) {
  std::string text = nsk::node::demo_node_text();
  const std::string header = "[node]\n";
  const auto at = text.find(header);
  if (at == std::string::npos) throw std::runtime_error("the demo node has no [node] table");
  // The lines go right after the first "[node]\n": with node_lines "a = 1", the text reads
  // "[node]\na = 1\n" followed by the table's old lines.
  text.insert(at + header.size(), node_lines.empty() ? "" : node_lines + "\n");
  return text + "\n" + more_tables + "\n";
}

// For example, "a\nb" gives {"a","b"}, "a\n" gives {"a"}, "\n\n" gives {"",""} and "" gives no
// lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      result.push_back(text.substr(start));
      break;
    }
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

}  // namespace e2e

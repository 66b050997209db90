// Running another program while the node is built (the tmux client): no shell, nothing of ours
// inherited but its standard output, and a time limit, since the program asks a server that may
// hang and the run must not hang with it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "live/livenode.h"

namespace nsk::live {
namespace {

constexpr std::size_t OUTPUT_MAX = 1 << 20;

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(char* const* argv, int out_fd, int null_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::dup2(null_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(null_fd, 2);
  // Every descriptor of ours should be close-on-exec already; this makes sure of it.
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  ::execvp(argv[0], argv);
  ::_exit(127);
}

// Reads fd until its end or the deadline; beyond the cap the output is dropped.
void read_until(int fd, std::chrono::steady_clock::time_point deadline, std::string* out) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (out->size() + static_cast<std::size_t>(n) <= OUTPUT_MAX)
      out->append(chunk, static_cast<std::size_t>(n));
  }
}

// Waits for the child until the deadline, then kills it; its exit status, or nullopt when it had
// to be killed.
std::optional<int> reap(pid_t child, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(1000);
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> run_program(const std::vector<std::string>& argv, int limit_ms) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t child = null_fd < 0 ? -1 : ::fork();
  if (child == 0) exec_child(pointers.data(), out[1], null_fd);
  ::close(out[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (child < 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  read_until(out[0], deadline, &output);
  ::close(out[0]);
  std::optional<int> status = reap(child, deadline);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return output;
}

}  // namespace nsk::live

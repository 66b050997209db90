// Real ttys.  The raw-mode table is fixed storage, so that the stop hook that puts every tty
// back can run in a signal handler: it only calls tcflush and tcsetattr on descriptors of its own.
#include "store/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "base/errno_map.h"
#include "store/stophooks.h"

namespace nsk::tty {
namespace {

// A tty this process has held raw: its own descriptor, the settings before raw mode and how many
// holds it has.  An entry stays after its last release (fd kept) so that the stop hook can throw
// away a reply that comes after the close; a full table reuses such an entry.
struct RawTty {
  int fd = -1;
  dev_t device = 0;
  termios saved{};
  int holders = 0;
};

constexpr int MAX_TTYS = 16;
RawTty raw_ttys[MAX_TTYS];
volatile sig_atomic_t tty_count = 0;

// tcsetattr and tcflush from a background process group stop it with SIGTTOU unless the signal
// is blocked: putting the settings back must never stop the process.
class TtouBlocked {
 public:
  TtouBlocked() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old_);
  }
  ~TtouBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  TtouBlocked(const TtouBlocked&) = delete;
  TtouBlocked& operator=(const TtouBlocked&) = delete;

 private:
  sigset_t old_;
};

void put_back(RawTty& tty, bool flush_input) {
  TtouBlocked blocked;
  if (flush_input) ::tcflush(tty.fd, TCIFLUSH);
  if (tty.holders > 0) ::tcsetattr(tty.fd, TCSANOW, &tty.saved);
}

void restore_at_stop() {
  for (int i = 0; i < tty_count; ++i) {
    if (raw_ttys[i].fd >= 0) put_back(raw_ttys[i], true);
  }
}

RawTty* find_tty(dev_t device) {
  for (int i = 0; i < tty_count; ++i) {
    if (raw_ttys[i].fd >= 0 && raw_ttys[i].device == device) return &raw_ttys[i];
  }
  return nullptr;
}

// A free entry: a new one, or, with the table full, one of a tty no one holds raw any more (its
// late input is then no longer thrown away at the stop).  nullptr when every one is raw.
RawTty* free_entry() {
  if (tty_count < MAX_TTYS) {
    if (tty_count == 0) at_stop(restore_at_stop);
    raw_ttys[tty_count].fd = -1;
    tty_count = tty_count + 1;
    return &raw_ttys[tty_count - 1];
  }
  for (RawTty& tty : raw_ttys) {
    if (tty.holders == 0) {
      const int old_fd = tty.fd;
      tty.fd = -1;
      ::close(old_fd);
      return &tty;
    }
  }
  return nullptr;
}

// The entry of the tty behind fd, made on first use; nullptr when fd is no tty or there is no
// room.
RawTty* tty_entry(int fd) {
  struct stat st {};
  if (!::isatty(fd) || ::fstat(fd, &st) != 0) return nullptr;
  if (RawTty* known = find_tty(st.st_rdev)) return known;
  const int own_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own_fd < 0) return nullptr;
  RawTty* entry = free_entry();
  if (entry == nullptr) {
    ::close(own_fd);
    return nullptr;
  }
  entry->device = st.st_rdev;
  entry->holders = 0;
  entry->fd = own_fd;
  return entry;
}

int ms_until(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  // Rounded up, so that a wait never ends before its deadline.
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 1 << 30));
}

// 0 when input is there, 40 when none came before the deadline.
INT wait_input(int fd, std::optional<Clock::time_point> deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, ms_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return error_from_errno(errno);
    if (ready == 0 && deadline && Clock::now() < *deadline) continue;
    return ready == 0 ? err::TIMEOUT : err::OK;
  }
}

}  // namespace

int open_read_write(const std::string& path, INT* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) *error = error_from_errno(errno);
  return fd;
}

bool in_foreground(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground < 0) return true;  // not our controlling tty: no job control applies
  return foreground == ::getpgrp();
}

termios raw_settings(termios settings) {
  settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | IEXTEN));
  settings.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

int hold_raw(int fd) {
  if (!in_foreground(fd)) return -1;
  RawTty* tty = tty_entry(fd);
  if (tty == nullptr) return -1;
  if (tty->holders == 0) {
    if (::tcgetattr(tty->fd, &tty->saved) != 0) return -1;
    const termios raw = raw_settings(tty->saved);
    if (::tcsetattr(tty->fd, TCSANOW, &raw) != 0) return -1;
  }
  ++tty->holders;
  return static_cast<int>(tty - raw_ttys);
}

void release_raw(int hold, bool flush_input) {
  if (hold < 0 || hold >= tty_count) return;
  RawTty& tty = raw_ttys[hold];
  if (tty.holders == 1) {
    put_back(tty, flush_input);
  } else if (flush_input) {
    TtouBlocked blocked;
    ::tcflush(tty.fd, TCIFLUSH);
  }
  --tty.holders;
}

INT read_until(int fd, char* buffer, INT capacity, std::optional<Clock::time_point> deadline,
               INT* count) {
  *count = 0;
  INT got = 0;
  while (got < capacity) {
    const INT error = wait_input(fd, deadline);
    if (error == err::TIMEOUT) break;
    if (error != 0) return error;
    const ssize_t n = ::read(fd, buffer + got, static_cast<size_t>(capacity - got));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return error_from_errno(errno);
    if (n == 0) return err::END_OF_FILE;
    const bool line_end =
        std::any_of(buffer + got, buffer + got + n, [](char c) { return c == '\r' || c == '\n'; });
    got = static_cast<INT>(got + n);
    if (line_end) break;
  }
  *count = got;
  return got == 0 && capacity > 0 ? err::TIMEOUT : err::OK;
}

INT write_all(int fd, const char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n < 0) return error_from_errno(errno);
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace nsk::tty

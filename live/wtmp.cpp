// The login history (wtmp): the open login of a tty is its last login entry with no logout
// after it, and a boot or shutdown entry ends every login before it.  The file only grows and may
// be large, so it is read from its end, newest entry first, and only until every tty asked about
// is settled or a boot entry is met.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "live/livenode.h"

namespace nsk::live {
namespace {

constexpr std::size_t ENTRIES_PER_READ = 256;

std::string line_of(const utmp& entry) {
  std::string line(entry.ut_line, ::strnlen(entry.ut_line, sizeof entry.ut_line));
  return line.empty() || line.starts_with("/dev/") ? line : "/dev/" + line;
}

bool ends_all_logins(const utmp& entry) {
  if (entry.ut_type == BOOT_TIME) return true;
  // shutdown writes a run-level entry named "shutdown" on the line "~".
  return entry.ut_type == RUN_LVL &&
         std::string_view(entry.ut_user, ::strnlen(entry.ut_user, sizeof entry.ut_user)) ==
             "shutdown";
}

// A logout is a DEAD_PROCESS entry of the line; old writers marked it with an empty user name.
bool is_logout(const utmp& entry) {
  return entry.ut_type == DEAD_PROCESS || (entry.ut_type == USER_PROCESS && entry.ut_user[0] == '\0');
}

// Reads entries [first, first + count) of fd; false when they cannot all be read.
bool read_entries(int fd, std::size_t first, std::size_t count, std::vector<utmp>* entries) {
  entries->resize(count);
  char* into = reinterpret_cast<char*>(entries->data());
  std::size_t want = count * sizeof(utmp), got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, into + got, want - got, static_cast<off_t>(first * sizeof(utmp) + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::string, LoginRecord>> read_wtmp(const std::string& path, UtmpPids pids,
                                                           const std::set<std::string>& ttys) {
  std::vector<std::pair<std::string, LoginRecord>> records;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return records;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return records;
  }
  std::set<std::string> open_ttys = ttys;  // not yet settled
  std::vector<utmp> entries;
  bool ended = false;
  // A short last entry (a write in progress) is left out, as with utmp.
  for (std::size_t end = static_cast<std::size_t>(info.st_size) / sizeof(utmp);
       end > 0 && !open_ttys.empty() && !ended;) {
    std::size_t first = end > ENTRIES_PER_READ ? end - ENTRIES_PER_READ : 0;
    if (!read_entries(fd, first, end - first, &entries)) break;
    for (auto entry = entries.rbegin(); entry != entries.rend() && !ended; ++entry) {
      if (ends_all_logins(*entry)) {
        ended = true;
        break;
      }
      std::string tty = line_of(*entry);
      if (!open_ttys.count(tty)) continue;
      if (is_logout(*entry)) {
        open_ttys.erase(tty);
      } else if (entry->ut_type == USER_PROCESS) {
        // The last login settles the tty, whatever its host field holds: a local login after a
        // remote one is not the remote session any more.
        open_ttys.erase(tty);
        if (std::optional<LoginRecord> record = login_record_of(*entry, pids))
          records.emplace_back(tty, *record);
      }
    }
    end = first;
  }
  ::close(fd);
  for (auto& [tty, record] : records) record.source = "wtmp";
  return records;
}

}  // namespace nsk::live

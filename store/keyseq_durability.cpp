// Commits made durable when the exclusive lock ends, and at process stop.
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/keyseq_internal.h"
#include "store/stophooks.h"

namespace nsk::keyseq::internal {
namespace {

// Write environments are opened with MDB_NOMETASYNC: a commit syncs its data pages, then writes
// its meta page without waiting for it.  LMDB's integrity does not need that wait: the next
// commit's data sync carries the meta page to disk with it, and no commit reuses a page that
// the two newest meta pages reach.  The wait is done once the writer has given up the exclusive
// lock, so the next writer waits for the disk once per commit instead of twice: a write outside
// LOCKFILE syncs after its transaction's lock and before it returns; writes under LOCKFILE are
// synced when the LOCKFILE ends, at FILE_CLOSE_ (which returns the sync's error) or at the
// process stop (a stop hook gives every LOCKFILE up, then syncs).  A process that is killed
// leaves its last meta page in the page cache, written back by the kernel as any other page.

// What the stop hook must finish, in fixed storage: the hook may run from a signal handler.
struct HeldAtStop {
  std::atomic<int> fd{-1};            // the inode's lock descriptor while LOCKFILE is held
  std::atomic<bool> unsynced{false};  // a commit under the LOCKFILE waits for its sync
  bool sync_fails = false;            // LockState::sync_fails
  char name[64] = {};                 // the file's name, for the line of a failed sync
};
constexpr int STOP_SLOTS = 16;
HeldAtStop held_at_stop[STOP_SLOTS];

// The line of a failed sync, put together without stdio (async-signal-safe).
void sync_failed_at_stop(const char* name) {
  char line[160];
  size_t n = 0;
  static constexpr char TEXT[] = " could not be synced to disk; its last store may be lost\n";
  for (const char* part : {"netloc: ", name, TEXT}) {
    const size_t length = std::min(strnlen(part, sizeof line), sizeof line - n);
    std::memcpy(line + n, part, length);
    n += length;
  }
  const ssize_t ignored = ::write(STDERR_FILENO, line, n);
  (void)ignored;
  note_stop_failure();
}

// fdatasync, or EIO on a volume described as failing its syncs.  Async-signal-safe.
bool synced(int fd, bool fails) {
  if (!fails) return fdatasync(fd) == 0;
  errno = EIO;
  return false;
}

INT sync_commits(const LockState& state) {
  return synced(state.fd, state.sync_fails) ? err::OK : from_errno(errno);
}

// Gives up every LOCKFILE of the process, then syncs the commits made under them.
void release_at_stop() {
  for (HeldAtStop& held : held_at_stop) {
    const int fd = held.fd.exchange(-1);
    if (fd < 0) continue;
    flock(fd, LOCK_UN);
    if (held.unsynced.load() && !synced(fd, held.sync_fails)) sync_failed_at_stop(held.name);
  }
}

}  // namespace

// The name the stop hook gives a file whose LOCKFILE it ends: its name when locked or renamed.
void name_held(const LockState& state, const std::string& name) {
  if (state.stop_slot < 0) return;
  char* text = held_at_stop[state.stop_slot].name;
  std::snprintf(text, sizeof held_at_stop[0].name, "%s", name.c_str());
}

// The LOCKFILE of state was taken: the stop hook is to end it.
void lockfile_taken(LockState& state, const std::string& name) {
  for (int slot = 0; slot < STOP_SLOTS; ++slot) {
    HeldAtStop& held = held_at_stop[slot];
    if (held.fd.load() >= 0) continue;
    state.stop_slot = slot;
    name_held(state, name);
    held.unsynced.store(false);
    held.sync_fails = state.sync_fails;
    held.fd.store(state.fd);
    static const bool registered = [] {
      at_stop(release_at_stop);
      return std::atexit(release_at_stop) == 0;
    }();
    (void)registered;
    return;
  }
  state.stop_slot = -1;
}

// The last LOCKFILE of state ends: unlock, then sync what was committed under it.
INT lockfile_ended(LockState& state) {
  const int slot = std::exchange(state.stop_slot, -1);
  if (slot < 0) {
    flock(state.fd, LOCK_UN);
    return err::OK;
  }
  HeldAtStop& held = held_at_stop[slot];
  int fd = state.fd;
  if (!held.fd.compare_exchange_strong(fd, -1)) return err::OK;  // the stop hook has ended it
  flock(state.fd, LOCK_UN);
  return held.unsynced.exchange(false) ? sync_commits(state) : err::OK;
}

// A commit of this process on state's inode was made and its transaction's lock is given up:
// sync it now, or leave it to the end of the LOCKFILE it was made under.
INT commit_made(LockState& state) {
  if (state.lockfile_holders > 0 && state.stop_slot >= 0) {
    held_at_stop[state.stop_slot].unsynced.store(true);
    return err::OK;
  }
  return sync_commits(state);
}

}  // namespace nsk::keyseq::internal

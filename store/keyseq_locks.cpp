// The per-process lock table.  flock locks belong to an open file description, so two
// descriptors of one file in one process would wait for each other.  Every open of an inode in
// this process locks through one shared descriptor, and a LOCKFILE held by any of them covers
// the transactions of all.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "store/filestatus.h"
#include "store/keyseq_internal.h"

namespace nsk::keyseq::internal {

// Never destroyed: opens still in the open table at exit close after static destructors ran.
std::map<InodeKey, LockState>& lock_table() {
  static auto* table = new std::map<InodeKey, LockState>;
  return *table;
}

INT flock_wait(int fd, int operation) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) return from_errno(errno);
  }
  return err::OK;
}

INT register_inode(int fd, bool sync_fails, InodeKey* inode) {
  FileStatus st;
  if (!file_status(fd, &st)) return from_errno(errno);
  *inode = {st.dev, st.ino};
  LockState& state = lock_table()[*inode];
  if (state.opens == 0) {
    state.sync_fails = sync_fails;
    state.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (state.fd < 0) {
      lock_table().erase(*inode);
      return from_errno(errno);
    }
  }
  ++state.opens;
  return err::OK;
}

INT unregister_lockfile(const InodeKey& inode) {
  auto it = lock_table().find(inode);
  if (it == lock_table().end()) return err::OK;
  return --it->second.lockfile_holders == 0 ? lockfile_ended(it->second) : err::OK;
}

INT unregister_inode(const InodeKey& inode, bool held_lockfile) {
  const INT error = held_lockfile ? unregister_lockfile(inode) : err::OK;
  auto it = lock_table().find(inode);
  if (it == lock_table().end()) return error;
  LockState& state = it->second;
  if (--state.opens == 0) {
    close(state.fd);
    lock_table().erase(it);
  }
  return error;
}

TxnLock::TxnLock(int fd, bool exclusive) {
  FileStatus st;
  if (!file_status(fd, &st)) {
    error_ = from_errno(errno);
    return;
  }
  take(lock_table().find({st.dev, st.ino}), fd, exclusive);
}

TxnLock::TxnLock(const InodeKey& inode, bool exclusive) {
  take(lock_table().find(inode), -1, exclusive);
}

TxnLock::~TxnLock() {
  if (fd_ >= 0) flock(fd_, LOCK_UN);
}

bool TxnLock::release() {
  if (fd_ < 0) return false;
  fd_ = -1;
  return true;
}

void TxnLock::take(std::map<InodeKey, LockState>::iterator it, int fd, bool exclusive) {
  if (it != lock_table().end()) {
    if (it->second.lockfile_holders > 0) return;
    if (it->second.reader != nullptr) {
      if (!exclusive) return;  // the held shared lock covers this read
      end_held_read(it->second.reader);
    }
    fd = it->second.fd;
  }
  error_ = flock_wait(fd, exclusive ? LOCK_EX : LOCK_SH);
  if (error_ == err::OK) fd_ = fd;
}

}  // namespace nsk::keyseq::internal

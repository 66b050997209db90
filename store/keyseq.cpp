// Key-sequenced files on LMDB.  One data file each, opened with MDB_NOSUBDIR | MDB_NOLOCK so
// that nothing but that file exists on disk.  The file holds two named databases: "attributes"
// (one record, the attributes as text) and "records" (key = the record's key bytes, value = the
// whole record).  All concurrency is ours: flock on a descriptor of the file, shared around
// every read transaction and exclusive around every write transaction; LOCKFILE is that
// exclusive flock kept until the file is closed.  docs/database.md describes the layout.
// This file holds the open file and the entry points; the parts it uses are in keyseq_*.cpp.
#include "store/keyseq.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/fileops.h"
#include "store/filemode.h"
#include "store/filestatus.h"
#include "store/keyseq_internal.h"

namespace nsk::keyseq {
using namespace internal;

namespace internal {

constexpr INT INVALID_KEY = 46;  // key specifier unknown, or an update that changes the key

class KeySeqFile : public OpenFile {
 public:
  KeySeqFile(int fd, InodeKey inode, const Attributes& attributes, Volume volume,
             std::string path, const std::string& opened_name)
      : fd_(fd), inode_(inode), attributes_(attributes), mapsize_(max_bytes(attributes)),
        volume_(std::move(volume)), opened_path_(std::move(path)), opened_name_(opened_name) {
    name = opened_name;
  }

  friend void end_held_read(KeySeqFile* reader);

  // The lock is given up before the environment is closed: no transaction is open by then, and
  // closing it (unmapping the map) writes nothing, so a store waiting for the lock need not wait
  // for it.
  ~KeySeqFile() override {
    end_held_read();
    unregister_inode(inode_, holds_lockfile_);
    env_.reset();
    ::close(fd_);
  }

  // Ends the LOCKFILE first, so that the sync of the commits made under it is FILE_CLOSE_'s.
  INT close() override {
    end_held_read();
    if (!holds_lockfile_) return err::OK;
    holds_lockfile_ = false;
    return unregister_lockfile(inode_);
  }

  // Opens the environment at the open, before any lock, so that a store's LOCKFILE does not
  // also cover the mapping of the file.  Unlocked, LMDB may read a meta page while a writer
  // rewrites it; all it keeps from that read is the page size and the map size it settled on,
  // which the first transaction checks under its lock (else it opens the environment again), as
  // it looks for the tag of a purge under way.  A page 0 already tagged makes LMDB refuse the
  // file; the first transaction opens it then.  An empty file is left alone: LMDB would write
  // meta pages into it, and a file whose meta pages are not sound is never given to LMDB.
  void open_env_early() {
    Metas metas;
    if (!read_metas(fd_, mapsize_, &metas)) return;  // checked again under the lock
    auto env = std::make_unique<Env>();
    if (env->open(fd_, access != 1, mapsize_) == err::OK) {
      env_ = std::move(env);
      checked_ = false;
    }
  }

  std::string current_name() override {
    char target[PATH_MAX];
    ssize_t n = readlink(fd_path(fd_).c_str(), target, sizeof target - 1);
    if (n <= 0) return name;
    const std::string path(target, static_cast<size_t>(n));
    std::string mapped = guardian_name(path, volume_);
    if (mapped.empty()) mapped = name_in_same_subvolume(path, opened_path_, opened_name_);
    if (!mapped.empty()) name = mapped;
    return name;
  }

  void typeinfo(INT* words) override {
    words[0] = 3;
    words[1] = 0;
    words[2] = 3;
    words[3] = 3;
    words[4] = static_cast<INT>(attributes_.file_code);
  }

  INT keyposition(const char* key, INT key_specifier, INT key_length, INT compare_length,
                  INT mode) override {
    if (key_specifier != 0) return INVALID_KEY;
    if (mode < POSITION_APPROXIMATE || mode > POSITION_EXACT || key_length < 0 ||
        key_length > attributes_.key_length || (key_length > 0 && key == nullptr))
      return err::BAD_PARAM;
    if (mode == POSITION_GENERIC && (compare_length < 0 || compare_length > key_length))
      return err::BAD_PARAM;
    end_held_read();
    mode_ = mode;
    start_.assign(key == nullptr ? "" : key, static_cast<size_t>(key_length));
    prefix_ = start_.substr(0, mode == POSITION_GENERIC ? static_cast<size_t>(compare_length) : 0);
    start_inclusive_ = true;
    exact_done_ = false;
    return err::OK;
  }

  INT read(char* buffer, INT read_count, INT* count) override {
    if (access == 2) return err::NOT_OPEN_ACCESS;
    if (read_count < 0) return err::NOT_OPEN_ACCESS;
    std::string& key = read_key_;
    std::string& record = read_record_;
    INT error = next_record(&key, &record);
    if (error != err::OK) return error;
    size_t n = std::min(record.size(), static_cast<size_t>(read_count));
    std::memcpy(buffer, record.data(), n);
    if (count != nullptr) *count = static_cast<INT>(n);
    start_ = key;
    start_inclusive_ = false;
    current_key_ = key;
    return err::OK;
  }

  INT write(const char* buffer, INT write_count, INT* count) override {
    end_held_read();
    INT error = check_record(write_count);
    if (error != err::OK) return error;
    error = in_write_txn([&](Env& env, MDB_dbi dbi) {
      MDB_val k = val(buffer + attributes_.key_offset, static_cast<size_t>(attributes_.key_length));
      MDB_val d = val(buffer, static_cast<size_t>(write_count));
      return from_mdb(mdb_put(env.txn(), dbi, &k, &d, MDB_NOOVERWRITE));
    });
    if (error == err::OK && count != nullptr) *count = write_count;
    return error;
  }

  // Replaces the record last read; a count of 0 deletes it.
  INT writeupdate(const char* buffer, INT write_count, INT* count) override {
    end_held_read();
    if (!current_key_) return err::NO_SUCH_FILE;
    if (write_count != 0) {
      INT error = check_record(write_count);
      if (error != err::OK) return error;
      if (std::memcmp(buffer + attributes_.key_offset, current_key_->data(),
                      current_key_->size()) != 0)
        return INVALID_KEY;
    }
    INT error = in_write_txn([&](Env& env, MDB_dbi dbi) {
      MDB_val k = val(current_key_->data(), current_key_->size());
      MDB_val existing;
      int rc = mdb_get(env.txn(), dbi, &k, &existing);
      if (rc == MDB_NOTFOUND) return err::NO_SUCH_FILE;
      if (rc != MDB_SUCCESS) return from_mdb(rc);
      if (write_count == 0) return from_mdb(mdb_del(env.txn(), dbi, &k, nullptr));
      MDB_val d = val(buffer, static_cast<size_t>(write_count));
      return from_mdb(mdb_put(env.txn(), dbi, &k, &d, 0));
    });
    if (error == err::OK && count != nullptr) *count = write_count;
    return error;
  }

  INT lock() override {
    if (holds_lockfile_) return err::OK;
    LockState& state = lock_table().at(inode_);
    if (state.reader != nullptr) keyseq::end_held_read(state.reader);
    if (state.lockfile_holders == 0) {
      INT error = flock_wait(state.fd, LOCK_EX);
      if (error != err::OK) return error;
      lockfile_taken(state, name);
    }
    ++state.lockfile_holders;
    holds_lockfile_ = true;
    return err::OK;
  }

  // Purge data.  LMDB cannot delete from a full file (a delete needs free pages to commit), so
  // the file is emptied by rewriting it as a new one under the exclusive lock.
  INT control(INT operation, INT /*param*/) override {
    end_held_read();
    if (operation != CONTROL_PURGE_DATA) return err::OPERATION_INVALID;
    if (access == 1) return err::NOT_OPEN_ACCESS;
    TxnLock guard(inode_, true);
    if (guard.error() != err::OK) return guard.error();
    env_.reset();
    INT error = reinitialise(fd_, attributes_, volume_.purge_killed_after);
    current_key_.reset();
    return error;
  }

  INT setmode(INT function, INT param1, INT /*param2*/) override {
    end_held_read();
    if (function != 1) return err::OPERATION_INVALID;
    return fchmod(fd_, security_mode(param1)) == 0 ? err::OK : from_errno(errno);
  }

  INT rename(const std::string& new_path) override {
    end_held_read();
    const std::string& target = new_path;
    char source[PATH_MAX];
    ssize_t n = readlink(fd_path(fd_).c_str(), source, sizeof source - 1);
    if (n <= 0) return from_errno(errno);
    source[n] = '\0';
    if (renameat2(AT_FDCWD, source, AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
      return from_errno(errno);
    name_held(lock_table().at(inode_), current_name());
    return err::OK;
  }

 private:
  INT check_record(INT write_count) const {
    if (access == 1) return err::NOT_OPEN_ACCESS;
    if (write_count < attributes_.key_offset + attributes_.key_length ||
        write_count > attributes_.record_length)
      return err::NOT_OPEN_ACCESS;
    return err::OK;
  }

  // Runs body in a write transaction under the exclusive lock and commits it; the commit's last
  // sync follows once the lock is given up (commit_made).  A file whose purge was interrupted
  // (by a kill) is finished first.
  template <typename Body>
  INT in_write_txn(Body body) {
    INT error;
    {
      TxnLock guard(inode_, true);
      if (guard.error() != err::OK) return guard.error();
      MDB_dbi dbi = 0;
      error = begin(true, &dbi);
      if (error == err::OK) error = body(*env_, dbi);
      if (error == err::OK && (error = env_->commit()) != err::OK) {
        env_.reset();  // a failed commit can leave the environment unusable
      }
      if (env_) env_->end();
      if (error == err::OK) commit_checked(fd_, lock_table().at(inode_), mapsize_);
    }
    return error == err::OK ? commit_made(lock_table().at(inode_)) : error;
  }

  // Begins a transaction in the file's environment, opened at the first transaction of this open
  // and kept until its close (docs/database.md says why that is safe under our locks).  A
  // read-write open has one writable environment for both.  A file whose purge was interrupted
  // (by a kill) has no records for a reader, and a writer finishes the purge first.
  INT begin(bool write, MDB_dbi* dbi) {
    INT error = err::OK;
    if (purge_tagged(fd_)) {
      if (!write) return err::END_OF_FILE;
      env_.reset();
      if ((error = reinitialise(fd_, attributes_, volume_.purge_killed_after)) != err::OK)
        return error;
    }
    // Nothing reaches LMDB from a file whose pages are not sound (keyseq_check.cpp).
    if ((error = check_file(fd_, lock_table().at(inode_), mapsize_)) != err::OK) {
      env_.reset();
      return error;
    }
    if (env_ && !checked_ && !env_->settled(mapsize_)) env_.reset();  // opened unlocked
    if (env_ && env_->last_txnid() < seen_txnid_) env_.reset();  // purged since
    if (!env_) {
      env_ = std::make_unique<Env>();
      error = env_->open(fd_, access != 1, mapsize_);
      if (error != err::OK) {
        env_.reset();
        return error;
      }
    }
    checked_ = true;
    seen_txnid_ = env_->last_txnid();
    error = env_->begin(write);
    if (error == err::OK) error = env_->dbi(RECORDS_DB, false, dbi);
    if (error != err::OK) env_->end();
    return error;
  }

  // The next record of the positioned range, in a read transaction under the shared lock.
  //
  // A read-only open keeps that transaction, its cursor and the shared lock from one READX of a
  // range to the next, instead of locking, checking the file and seeking again per record: the
  // range is read from one snapshot, as a reader under one lock.  The hold ends at the end of the
  // range, at an error, at any other operation on this open, when another open of the inode in
  // this process locks it (LockState::reader) and at close, so a writer waits at most for
  // the rest of one listing, and no write of this process can reuse pages of the snapshot.
  INT next_record(std::string* key, std::string* record) {
    if (mode_ == POSITION_EXACT && exact_done_) return err::END_OF_FILE;
    if (held_cursor_ != nullptr) return held_next(key, record);
    TxnLock guard(inode_, false);
    if (guard.error() != err::OK) return guard.error();
    MDB_dbi dbi = 0;
    INT error = begin(false, &dbi);
    if (error != err::OK) return error;
    Env& env = *env_;
    MDB_val k = val(start_.data(), start_.size());
    MDB_val d;
    int rc;
    MDB_cursor* cursor = nullptr;
    if (mode_ == POSITION_EXACT) {
      exact_done_ = true;
      if (start_.size() != static_cast<size_t>(attributes_.key_length)) {
        env.end();
        return err::END_OF_FILE;
      }
      rc = mdb_get(env.txn(), dbi, &k, &d);
    } else {
      rc = mdb_cursor_open(env.txn(), dbi, &cursor);
      if (rc == MDB_SUCCESS) rc = seek(cursor, &k, &d);
    }
    error = take_record(rc, k, d, key, record);
    if (error == err::OK && cursor != nullptr && may_hold() && guard.release()) {
      held_cursor_ = cursor;
      lock_table().at(inode_).reader = this;
      return err::OK;
    }
    if (cursor != nullptr) mdb_cursor_close(cursor);
    env.end();
    return error;
  }

  // A hold needs the shared lock taken by this read (not one covered by LOCKFILE or by another
  // open's hold) on a read-only open.
  bool may_hold() const {
    const LockState& state = lock_table().at(inode_);
    return access == 1 && state.lockfile_holders == 0 && state.reader == nullptr;
  }

  INT held_next(std::string* key, std::string* record) {
    MDB_val k, d;
    int rc = mdb_cursor_get(held_cursor_, &k, &d, MDB_NEXT);
    INT error = take_record(rc, k, d, key, record);
    if (error != err::OK) end_held_read();
    return error;
  }

  INT take_record(int rc, const MDB_val& k, const MDB_val& d, std::string* key,
                  std::string* record) const {
    if (rc != MDB_SUCCESS) return from_mdb(rc);
    key->assign(static_cast<const char*>(k.mv_data), k.mv_size);
    record->assign(static_cast<const char*>(d.mv_data), d.mv_size);
    return key->compare(0, prefix_.size(), prefix_) == 0 ? err::OK : err::END_OF_FILE;
  }

  void end_held_read() {
    if (held_cursor_ == nullptr) return;
    mdb_cursor_close(held_cursor_);
    held_cursor_ = nullptr;
    env_->end();
    LockState& state = lock_table().at(inode_);
    state.reader = nullptr;
    flock(state.fd, LOCK_UN);
  }

  int seek(MDB_cursor* cursor, MDB_val* k, MDB_val* d) {
    if (start_.empty()) return mdb_cursor_get(cursor, k, d, MDB_FIRST);
    int rc = mdb_cursor_get(cursor, k, d, MDB_SET_RANGE);
    if (rc == MDB_SUCCESS && !start_inclusive_ && k->mv_size == start_.size() &&
        std::memcmp(k->mv_data, start_.data(), start_.size()) == 0)
      rc = mdb_cursor_get(cursor, k, d, MDB_NEXT);
    return rc;
  }

  int fd_;
  InodeKey inode_;
  Attributes attributes_;
  size_t mapsize_;
  bool holds_lockfile_ = false;
  INT mode_ = POSITION_APPROXIMATE;
  std::string start_;
  bool start_inclusive_ = true;
  std::string prefix_;
  bool exact_done_ = false;
  Volume volume_;
  std::string opened_path_, opened_name_;  // the host path and name the file was opened by
  std::optional<std::string> current_key_;
  std::unique_ptr<Env> env_;
  size_t seen_txnid_ = 0;  // the newest transaction env_ has seen
  bool checked_ = true;    // env_ was checked under a lock (open_env_early)
  MDB_cursor* held_cursor_ = nullptr;  // set while a read transaction is held (next_record)
  std::string read_key_, read_record_;  // the last record read, kept to reuse their storage
};

void end_held_read(KeySeqFile* reader) { reader->end_held_read(); }
}  // namespace internal

namespace {

// Opens a regular file, never through a symbolic link and never waiting in the open (a FIFO
// would wait for a writer): anything but a regular file is not a key-sequenced file (59).
INT open_regular(const std::string& path, int flags, int* fd) {
  *fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (*fd < 0) return errno == ELOOP ? err::DATA_ERROR : from_errno(errno);
  FileStatus st;
  if (!file_status(*fd, &st) || !S_ISREG(st.mode) ||
      fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(*fd);
    *fd = -1;
    return err::DATA_ERROR;
  }
  return err::OK;
}

// Makes the new file complete and unnamed, then gives it its name in one step, so that no
// process ever sees a half-made file.  Without O_TMPFILE support, an exclusive create.
INT place_new_file(const std::string& path, const std::vector<char>& image,
                   const Attributes& attributes) {
  std::string dir = path.substr(0, path.rfind('/'));
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  bool unnamed = fd >= 0;
  if (!unnamed) {
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return from_errno(errno);
  }
  INT error = write_all(fd, image.data(), image.size(), 0);
  if (error == err::OK) copy_attributes(fd, attributes);
  if (error == err::OK && fsync(fd) != 0) error = from_errno(errno);
  if (error == err::OK && unnamed &&
      linkat(AT_FDCWD, fd_path(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
    error = from_errno(errno);
  if (error != err::OK && !unnamed) unlink(path.c_str());
  close(fd);
  return error;
}

// The attributes the last probe found, with the file's identity.  FILE_OPEN_ probes a file and
// opens it at once; the open takes them from here when it opened the same file (device, inode
// and creation time), instead of reading them again under the shared lock.  The attributes of a
// file never change after its creation; a purge writes the same ones back.
struct Probed {
  FileStatus st;
  Attributes attributes;
};
Probed& last_probe() {
  static Probed probed;
  return probed;
}

bool probed_attributes(int fd, Attributes* attributes) {
  FileStatus st;
  const FileStatus& was = last_probe().st;
  if (!file_status(fd, &st) || st.ino == 0 || st.birth_ns == 0 || st.dev != was.dev ||
      st.ino != was.ino || st.birth_ns != was.birth_ns)
    return false;
  *attributes = last_probe().attributes;
  return true;
}

}  // namespace

INT create(const std::string& path, const Attributes& attributes) {
  if (!valid(attributes) || max_bytes(attributes) < MIN_FILE_BYTES) return err::BAD_PARAM;
  if (access(path.c_str(), F_OK) == 0) return err::EXISTS;
  std::vector<char> image;
  INT error = build_image(attributes, &image);
  return error != err::OK ? error : place_new_file(path, image, attributes);
}

bool probe(const std::string& path, Attributes* attributes) {
  int fd = -1;
  if (open_regular(path, O_RDONLY, &fd) != err::OK) return false;
  Attributes found;
  INT error;
  {
    TxnLock guard(fd, false);
    error = guard.error() != err::OK ? guard.error() : read_attributes(fd, &found);
  }
  FileStatus st;
  if (error == err::OK && file_status(fd, &st)) last_probe() = {st, found};
  close(fd);
  if (error != err::OK) return false;
  if (attributes != nullptr) *attributes = found;
  return true;
}

INT open(const std::string& path, const std::string& name, INT access, const Volume& volume,
         std::unique_ptr<OpenFile>* file) {
  if (access < 0 || access > 2) return err::BAD_PARAM;
  int fd = -1;
  INT error = open_regular(path, access == 1 ? O_RDONLY : O_RDWR, &fd);
  if (error != err::OK) return error;
  InodeKey inode;
  error = register_inode(fd, volume.sync_fails, &inode);
  if (error != err::OK) {
    close(fd);
    return error;
  }
  Attributes attributes;
  {
    TxnLock guard(fd, false);
    error = guard.error();
    if (error == err::OK && !probed_attributes(fd, &attributes))
      error = read_attributes(fd, &attributes);
    if (error == err::OK && !purge_tagged(fd))
      error = check_file(fd, lock_table().at(inode), max_bytes(attributes));
  }
  if (error != err::OK) {
    unregister_inode(inode, false);
    close(fd);
    return error;
  }
  auto opened = std::make_unique<KeySeqFile>(fd, inode, attributes, volume, path, name);
  opened->access = access;
  opened->open_env_early();
  *file = std::move(opened);
  return err::OK;
}

}  // namespace nsk::keyseq

// Key-sequenced files on LMDB.  One data file each, opened with MDB_NOSUBDIR | MDB_NOLOCK so
// that nothing but that file exists on disk.  The file holds two named databases: "attributes"
// (one record, the attributes as text) and "records" (key = the record's key bytes, value = the
// whole record).  All concurrency is ours: flock on a descriptor of the file, shared around
// every read transaction and exclusive around every write transaction; LOCKFILE is that
// exclusive flock kept until the file is closed.  docs/database.md describes the layout.
#include "store/keyseq.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "base/errno_map.h"
#include "base/fileops.h"
#include "store/filestatus.h"
#include "store/stophooks.h"
#include "store/filemode.h"

namespace nsk::keyseq {
namespace {

constexpr size_t EXTENT_PAGE = 2048;
constexpr INT INVALID_KEY = 46;  // key specifier unknown, or an update that changes the key
constexpr char ATTRIBUTES_DB[] = "attributes";
constexpr char RECORDS_DB[] = "records";
constexpr char FORMAT_KEY[] = "format";
constexpr char FORMAT_TAG[] = "netloc-keyseq 1";
// Page 0 of a file whose purge was interrupted: this tag, then the attributes text.  LMDB
// refuses such a file (no meta page), we recognise it as ours and finish the purge.
constexpr char PURGE_TAG[] = "NLXPURGE";
constexpr std::uint32_t LMDB_MAGIC = 0xBEEFC0DE;  // of the meta page, and its data version
constexpr std::uint32_t LMDB_DATA_VERSION = 1;
constexpr size_t MIN_FILE_BYTES = 32 * 1024;  // room for the two databases and a few records

size_t lmdb_page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

INT from_errno(int e) { return error_from_errno(e); }

INT from_mdb(int rc) {
  switch (rc) {
    case MDB_SUCCESS: return err::OK;
    case MDB_NOTFOUND: return err::END_OF_FILE;
    case MDB_KEYEXIST: return err::DUPLICATE_KEY;
    case MDB_MAP_FULL: return err::FILE_FULL;
    default: return rc > 0 ? from_errno(rc) : err::DATA_ERROR;
  }
}

// ---- attributes --------------------------------------------------------------------------

std::string format_attributes(const Attributes& a) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%s type 3 code %d record %d block %d keyoffset %d keylength %d primary %d "
                "secondary %d maxextents %d",
                FORMAT_TAG, a.file_code, a.record_length, a.block_length, a.key_offset,
                a.key_length, a.primary_extent, a.secondary_extent, a.max_extents);
  return text;
}

bool valid(const Attributes& a) {
  if (a.record_length < 1 || a.record_length > 4000) return false;
  if (a.key_length < 1 || a.key_length > 255) return false;
  if (a.key_offset < 0 || a.key_offset + a.key_length > a.record_length) return false;
  if (a.block_length < 1 || a.primary_extent < 1 || a.secondary_extent < 0 || a.max_extents < 1)
    return false;
  return a.file_code >= 0 && a.file_code <= 65535;
}

size_t max_bytes(const Attributes& a) {
  size_t pages = static_cast<size_t>(a.primary_extent) +
                 static_cast<size_t>(a.secondary_extent) * static_cast<size_t>(a.max_extents - 1);
  size_t bytes = pages * EXTENT_PAGE;
  return bytes - bytes % lmdb_page();  // LMDB maps whole pages; never exceed the maximum
}

bool parse_attributes(const std::string& text, Attributes* a) {
  char expected[192];
  std::snprintf(expected, sizeof expected, "%s type 3 code %%d record %%d block %%d keyoffset "
                "%%d keylength %%d primary %%d secondary %%d maxextents %%d%%n", FORMAT_TAG);
  Attributes r;
  int used = -1;
  if (std::sscanf(text.c_str(), expected, &r.file_code, &r.record_length, &r.block_length,
                  &r.key_offset, &r.key_length, &r.primary_extent, &r.secondary_extent,
                  &r.max_extents, &used) != 8 ||
      used != static_cast<int>(text.size()) || !valid(r) || max_bytes(r) < MIN_FILE_BYTES)
    return false;
  *a = r;
  return true;
}

// ---- the per-process lock table ------------------------------------------------------------
// flock locks belong to an open file description, so two descriptors of one file in one process
// would wait for each other.  Every open of an inode in this process locks through one shared
// descriptor, and a LOCKFILE held by any of them covers the transactions of all.

class KeySeqFile;
void end_held_read(KeySeqFile* reader);

struct LockState {
  int fd = -1;
  int opens = 0;
  int lockfile_holders = 0;
  int stop_slot = -1;  // while LOCKFILE is held: its entry in held_at_stop, or -1 (none free)
  bool sync_fails = false;  // the file's volume is described as a disk that loses writes
  // Set while one open keeps a read transaction and the shared lock across the READX of a
  // positioned range (KeySeqFile::next_record); ends it before anything else locks the inode.
  KeySeqFile* reader = nullptr;
};

using InodeKey = std::pair<dev_t, ino_t>;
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

// ---- commits made durable when the exclusive lock ends --------------------------------------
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

// Ends one LOCKFILE of the inode; the last one unlocks and syncs the commits made under it.
INT unregister_lockfile(const InodeKey& inode) {
  auto it = lock_table().find(inode);
  if (it == lock_table().end()) return err::OK;
  return --it->second.lockfile_holders == 0 ? lockfile_ended(it->second) : err::OK;
}

// Ends one open of the inode: its LOCKFILE if it holds one (the error of the sync is returned),
// and the shared descriptor with the last open.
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

// A transaction's lock: nothing to do while this process holds LOCKFILE on the inode.
class TxnLock {
 public:
  // For a descriptor that may or may not belong to an open of this process.
  TxnLock(int fd, bool exclusive) {
    FileStatus st;
    if (!file_status(fd, &st)) {
      error_ = from_errno(errno);
      return;
    }
    take(lock_table().find({st.dev, st.ino}), fd, exclusive);
  }
  // For an open, whose inode is in the table.
  TxnLock(const InodeKey& inode, bool exclusive) {
    take(lock_table().find(inode), -1, exclusive);
  }
  ~TxnLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  TxnLock(const TxnLock&) = delete;
  TxnLock& operator=(const TxnLock&) = delete;
  INT error() const { return error_; }
  // Hands the flock taken by this guard over to the caller; false when it took none.
  bool release() {
    if (fd_ < 0) return false;
    fd_ = -1;
    return true;
  }

 private:
  void take(std::map<InodeKey, LockState>::iterator it, int fd, bool exclusive) {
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

  int fd_ = -1;
  INT error_ = err::OK;
};

// ---- LMDB environments ---------------------------------------------------------------------
// An environment is opened on /proc/self/fd/N of the locked descriptor, never on the name, so it
// is the open file's inode even after a rename.  An environment stays valid across the
// transactions of other processes taken under our locks, as it does in LMDB's own multi-process
// use: every transaction takes the newest meta page from the map and reads the named databases
// afresh, and a write transaction leaves no free-page list behind in the environment.  It keeps
// one thing from its last write: the oldest transaction whose freed pages it may reuse.  That is
// safe while transaction ids rise, and a purge starts them again from 1, so an environment that
// has seen a newer transaction than the file's newest is opened anew.  A page 0 tagged by an
// interrupted purge is looked for at every transaction.

class Env {
 public:
  ~Env() {
    end();
    if (env_ != nullptr) mdb_env_close(env_);
  }
  INT open(int fd, bool write, size_t mapsize) {
    int rc = mdb_env_create(&env_);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_maxdbs(env_, 2);
    if (rc == MDB_SUCCESS && mapsize > 0) rc = mdb_env_set_mapsize(env_, mapsize);
    if (rc != MDB_SUCCESS) return from_mdb(rc);
    // MDB_NOMETASYNC: the meta page's sync is ours, after the lock ("commits made durable").
    const unsigned flags =
        MDB_NOSUBDIR | MDB_NOLOCK | MDB_NORDAHEAD | (write ? MDB_NOMETASYNC : MDB_RDONLY);
    rc = mdb_env_open(env_, fd_path(fd).c_str(), flags, 0600);
    if (rc == EACCES) return err::SECURITY;
    if (rc != MDB_SUCCESS) return err::DATA_ERROR;  // not an LMDB file, or a damaged one
    // LMDB opens its data file's descriptor without close-on-exec; no child is to inherit it.
    mdb_filehandle_t data_fd = -1;
    if (mdb_env_get_fd(env_, &data_fd) == MDB_SUCCESS) fcntl(data_fd, F_SETFD, FD_CLOEXEC);
    return err::OK;
  }
  INT begin(bool write) {
    end();
    return from_mdb(mdb_txn_begin(env_, nullptr, write ? 0 : MDB_RDONLY, &txn_));
  }
  void end() {
    if (txn_ != nullptr) mdb_txn_abort(txn_);
    txn_ = nullptr;
  }
  // Opens a named database; create only in a new file.
  INT dbi(const char* name, bool create, MDB_dbi* out) {
    int rc = mdb_dbi_open(txn_, name, create ? MDB_CREATE : 0, out);
    return rc == MDB_NOTFOUND ? err::DATA_ERROR : from_mdb(rc);
  }
  INT commit() {
    int rc = mdb_txn_commit(txn_);
    txn_ = nullptr;
    return from_mdb(rc);
  }
  MDB_txn* txn() { return txn_; }
  // True when LMDB settled on this map size and the system's page size at its open.
  bool settled(size_t mapsize) {
    MDB_envinfo info{};
    MDB_stat stat{};
    return mdb_env_info(env_, &info) == MDB_SUCCESS && mdb_env_stat(env_, &stat) == MDB_SUCCESS &&
           info.me_mapsize == mapsize && stat.ms_psize == lmdb_page();
  }
  // The id of the file's newest transaction, from the meta pages in the map.
  size_t last_txnid() {
    MDB_envinfo info{};
    return mdb_env_info(env_, &info) == MDB_SUCCESS ? info.me_last_txnid : 0;
  }

 private:
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
};

MDB_val val(const void* data, size_t size) {
  return MDB_val{size, const_cast<void*>(data)};
}

// True when page 0 of the file starts with the interrupted-purge tag.
bool purge_tagged(int fd) {
  char tag[sizeof PURGE_TAG - 1];
  return pread(fd, tag, sizeof tag, 0) == static_cast<ssize_t>(sizeof tag) &&
         std::memcmp(tag, PURGE_TAG, sizeof tag) == 0;
}

// Reads page 0 of the file: true when it carries the interrupted-purge tag (*attributes then
// from it).
bool purge_marker(int fd, Attributes* attributes) {
  if (!purge_tagged(fd)) return false;
  std::vector<char> page(lmdb_page());
  if (pread(fd, page.data(), page.size(), 0) <= 0) return false;
  const size_t tag = sizeof PURGE_TAG - 1;
  std::string text(page.data() + tag, strnlen(page.data() + tag, page.size() - tag));
  return parse_attributes(text, attributes);
}

// A copy of the attributes record is kept in an extended attribute of the file, set when the
// file is made: reading it is one system call, where reading the record opens LMDB, which was a
// third of a short store's work.  The record stays the authority; a file without the copy (made
// on a file system without user attributes, or copied without them) is read the long way.
constexpr char ATTRIBUTES_XATTR[] = "user.netloc.keyseq";

void copy_attributes(int fd, const Attributes& attributes) {
  const std::string text = format_attributes(attributes);
  fsetxattr(fd, ATTRIBUTES_XATTR, text.data(), text.size(), 0);  // without it: the long way
}

// True when page 0 starts as LMDB's meta page does (after the page header, the magic number and
// the version), and the file carries the copy of our attributes.
bool copied_attributes(int fd, Attributes* attributes) {
  std::uint32_t meta[6];
  if (pread(fd, meta, sizeof meta, 0) != static_cast<ssize_t>(sizeof meta) ||
      meta[4] != LMDB_MAGIC || meta[5] != LMDB_DATA_VERSION)
    return false;
  char text[256];
  const ssize_t n = fgetxattr(fd, ATTRIBUTES_XATTR, text, sizeof text);
  return n > 0 && parse_attributes(std::string(text, static_cast<size_t>(n)), attributes);
}

// The attributes of an open file; the caller holds at least the shared lock.  An empty file,
// a file LMDB does not accept or one without our attributes record is not ours: 59.
INT read_attributes(int fd, Attributes* attributes) {
  if (purge_marker(fd, attributes)) return err::OK;
  FileStatus st;
  if (!file_status(fd, &st)) return from_errno(errno);
  if (!S_ISREG(st.mode) || static_cast<size_t>(st.size) < 2 * lmdb_page())
    return err::DATA_ERROR;
  if (copied_attributes(fd, attributes)) return err::OK;
  Env env;
  INT error = env.open(fd, false, 0);
  if (error == err::OK) error = env.begin(false);
  MDB_dbi dbi = 0;
  if (error == err::OK) error = env.dbi(ATTRIBUTES_DB, false, &dbi);
  if (error != err::OK) return error;
  MDB_val key = val(FORMAT_KEY, sizeof FORMAT_KEY - 1);
  MDB_val data;
  if (mdb_get(env.txn(), dbi, &key, &data) != MDB_SUCCESS) return err::DATA_ERROR;
  std::string text(static_cast<const char*>(data.mv_data), data.mv_size);
  return parse_attributes(text, attributes) ? err::OK : err::DATA_ERROR;
}

// The bytes of a new, empty file with these attributes, made by LMDB in memory.
INT build_image(const Attributes& attributes, std::vector<char>* image) {
  int mfd = memfd_create("netloc-keyseq", MFD_CLOEXEC);
  if (mfd < 0) return from_errno(errno);
  INT error;
  {
    Env env;
    error = env.open(mfd, true, max_bytes(attributes));
    if (error == err::OK) error = env.begin(true);
    MDB_dbi attr_dbi = 0, rec_dbi = 0;
    if (error == err::OK) error = env.dbi(ATTRIBUTES_DB, true, &attr_dbi);
    if (error == err::OK) error = env.dbi(RECORDS_DB, true, &rec_dbi);
    std::string text = format_attributes(attributes);
    MDB_val key = val(FORMAT_KEY, sizeof FORMAT_KEY - 1);
    MDB_val data = val(text.data(), text.size());
    if (error == err::OK) error = from_mdb(mdb_put(env.txn(), attr_dbi, &key, &data, 0));
    if (error == err::OK) error = env.commit();
  }
  struct stat st {};
  if (error == err::OK && fstat(mfd, &st) != 0) error = from_errno(errno);
  if (error == err::OK) {
    image->resize(static_cast<size_t>(st.st_size));
    if (pread(mfd, image->data(), image->size(), 0) != static_cast<ssize_t>(image->size()))
      error = from_errno(errno);
  }
  close(mfd);
  return error;
}

INT write_all(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return err::OK;
}

INT sync(int fd) { return fdatasync(fd) == 0 ? err::OK : from_errno(errno); }

// Empties the file in place, under the exclusive lock, so that a kill at any point leaves
// either the old file or a recognisable unfinished purge (page 0 tagged), never a file that is
// neither: tag page 0, cut the file to the new size, write the new data pages, then the two
// meta pages (page 0 last, replacing the tag).
INT reinitialise(int fd, const Attributes& attributes) {
  std::vector<char> image;
  INT error = build_image(attributes, &image);
  size_t page = lmdb_page();
  if (error != err::OK) return error;
  std::vector<char> marker(page, 0);
  std::string text = PURGE_TAG + format_attributes(attributes);
  std::memcpy(marker.data(), text.data(), text.size());
  if ((error = write_all(fd, marker.data(), page, 0)) != err::OK) return error;
  if ((error = sync(fd)) != err::OK) return error;
  if (ftruncate(fd, static_cast<off_t>(image.size())) != 0) return from_errno(errno);
  if ((error = write_all(fd, image.data() + 2 * page, image.size() - 2 * page,
                         static_cast<off_t>(2 * page))) != err::OK)
    return error;
  if ((error = sync(fd)) != err::OK) return error;
  if ((error = write_all(fd, image.data() + page, page, static_cast<off_t>(page))) != err::OK)
    return error;
  if ((error = sync(fd)) != err::OK) return error;
  if ((error = write_all(fd, image.data(), page, 0)) != err::OK) return error;
  return sync(fd);
}

// ---- names ---------------------------------------------------------------------------------

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The external name of a host path on volume, or "" when the path is not a file of one of its
// subvolumes.
std::string guardian_name(const std::string& path, const Volume& volume) {
  if (volume.name.empty()) return "";
  std::string dir = canonical(volume.dir) + "/";
  if (path.compare(0, dir.size(), dir) != 0) return "";
  std::string rest = path.substr(dir.size());
  size_t slash = rest.find('/');
  if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) return "";
  rest[slash] = '.';
  return volume.name + "." + rest;
}

// ---- the open file -------------------------------------------------------------------------

class KeySeqFile : public OpenFile {
 public:
  KeySeqFile(int fd, InodeKey inode, const Attributes& attributes, Volume volume)
      : fd_(fd), inode_(inode), attributes_(attributes), mapsize_(max_bytes(attributes)),
        volume_(std::move(volume)) {}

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
  // meta pages into it.
  void open_env_early() {
    FileStatus st;
    if (!file_status(fd_, &st) || static_cast<size_t>(st.size) < 2 * lmdb_page()) return;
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
    std::string mapped = guardian_name(std::string(target, static_cast<size_t>(n)), volume_);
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
    INT error = reinitialise(fd_, attributes_);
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
      if ((error = reinitialise(fd_, attributes_)) != err::OK) return error;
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
  std::optional<std::string> current_key_;
  std::unique_ptr<Env> env_;
  size_t seen_txnid_ = 0;  // the newest transaction env_ has seen
  bool checked_ = true;    // env_ was checked under a lock (open_env_early)
  MDB_cursor* held_cursor_ = nullptr;  // set while a read transaction is held (next_record)
  std::string read_key_, read_record_;  // the last record read, kept to reuse their storage
};

void end_held_read(KeySeqFile* reader) { reader->end_held_read(); }

// Registers an open of fd's inode (at path) in the lock table.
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

// Makes the new file complete and unnamed, then gives it its name in one step, so that no
// process ever sees a half-made file.  Without O_TMPFILE support, an exclusive create.
INT place_new_file(const std::string& path, const std::vector<char>& image,
                   const Attributes& attributes) {
  std::string dir = path.substr(0, path.rfind('/'));
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  bool unnamed = fd >= 0;
  if (!unnamed) {
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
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
  int fd = ::open(path.c_str(), (access == 1 ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return from_errno(errno);
  InodeKey inode;
  INT error = register_inode(fd, volume.sync_fails, &inode);
  if (error != err::OK) {
    close(fd);
    return error;
  }
  Attributes attributes;
  if (probed_attributes(fd, &attributes)) {
    error = err::OK;
  } else {
    TxnLock guard(fd, false);
    error = guard.error() != err::OK ? guard.error() : read_attributes(fd, &attributes);
  }
  if (error != err::OK) {
    unregister_inode(inode, false);
    close(fd);
    return error;
  }
  auto opened = std::make_unique<KeySeqFile>(fd, inode, attributes, volume);
  opened->name = name;
  opened->access = access;
  opened->open_env_early();
  *file = std::move(opened);
  return err::OK;
}

}  // namespace nsk::keyseq

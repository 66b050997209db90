// What the parts of the key-sequenced file share: the attribute format, the per-process lock
// table, durability at process stop, the LMDB environment, the crash-safe purge and the name
// mapping.  Private to store/keyseq*.cpp.
#pragma once

#include <lmdb.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"
#include "store/keyseq.h"

namespace nsk::keyseq::internal {

constexpr size_t EXTENT_PAGE = 2048;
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

size_t lmdb_page();
std::string fd_path(int fd);
INT from_errno(int e);
INT from_mdb(int rc);
INT write_all(int fd, const char* data, size_t size, off_t offset);

// ---- the attribute format (keyseq_attributes.cpp) -----------------------------------------

std::string format_attributes(const Attributes& a);
bool valid(const Attributes& a);
// The map size of every environment of the file: its maximum size, in whole LMDB pages.
size_t max_bytes(const Attributes& a);
bool parse_attributes(const std::string& text, Attributes* a);
// Sets the extended attribute that copies the attributes record.
void copy_attributes(int fd, const Attributes& attributes);
// The attributes of an open file; the caller holds at least the shared lock.  An empty file,
// a file LMDB does not accept or one without our attributes record is not ours: 59.
INT read_attributes(int fd, Attributes* attributes);

// ---- the per-process lock table (keyseq_locks.cpp) ------------------------------------------

class KeySeqFile;
// Ends the read transaction that reader keeps across a range (keyseq.cpp).
void end_held_read(KeySeqFile* reader);

struct LockState {
  int fd = -1;
  int opens = 0;
  int lockfile_holders = 0;
  int stop_slot = -1;  // while LOCKFILE is held: its entry in the stop table, or -1 (none free)
  bool sync_fails = false;  // the file's volume is described as a disk that loses writes
  // Set while one open keeps a read transaction and the shared lock across the READX of a
  // positioned range (KeySeqFile::next_record); ends it before anything else locks the inode.
  KeySeqFile* reader = nullptr;
  // The file as this process last found its pages sound (keyseq_check.cpp): the newest
  // transaction, which meta page held it, and the file's size.
  bool checked = false;
  std::uint64_t checked_txnid = 0;
  int checked_meta = 0;
  size_t checked_size = 0;
};

using InodeKey = std::pair<dev_t, ino_t>;
std::map<InodeKey, LockState>& lock_table();

INT flock_wait(int fd, int operation);
// Registers an open of fd's inode in the lock table.
INT register_inode(int fd, bool sync_fails, InodeKey* inode);
// Ends one LOCKFILE of the inode; the last one unlocks and syncs the commits made under it.
INT unregister_lockfile(const InodeKey& inode);
// Ends one open of the inode: its LOCKFILE if it holds one (the error of the sync is returned),
// and the shared descriptor with the last open.
INT unregister_inode(const InodeKey& inode, bool held_lockfile);

// A transaction's lock: nothing to do while this process holds LOCKFILE on the inode.
class TxnLock {
 public:
  // For a descriptor that may or may not belong to an open of this process.
  TxnLock(int fd, bool exclusive);
  // For an open, whose inode is in the table.
  TxnLock(const InodeKey& inode, bool exclusive);
  ~TxnLock();
  TxnLock(const TxnLock&) = delete;
  TxnLock& operator=(const TxnLock&) = delete;
  INT error() const { return error_; }
  // Hands the flock taken by this guard over to the caller; false when it took none.
  bool release();

 private:
  void take(std::map<InodeKey, LockState>::iterator it, int fd, bool exclusive);

  int fd_ = -1;
  INT error_ = err::OK;
};

// ---- durability at process stop (keyseq_durability.cpp) -------------------------------------

// The LOCKFILE of state was taken: the stop hook is to end it.
void lockfile_taken(LockState& state, const std::string& name);
// The last LOCKFILE of state ends: unlock, then sync what was committed under it.
INT lockfile_ended(LockState& state);
// A commit of this process on state's inode was made and its transaction's lock is given up:
// sync it now, or leave it to the end of the LOCKFILE it was made under.
INT commit_made(LockState& state);
// The name the stop hook gives a file whose LOCKFILE it ends: its name when locked or renamed.
void name_held(const LockState& state, const std::string& name);
INT sync(int fd);

// ---- the LMDB environment (keyseq_env.cpp) --------------------------------------------------

class Env {
 public:
  ~Env();
  INT open(int fd, bool write, size_t mapsize);
  INT begin(bool write);
  void end();
  // Opens a named database; create only in a new file.
  INT dbi(const char* name, bool create, MDB_dbi* out);
  INT commit();
  MDB_txn* txn() { return txn_; }
  // True when LMDB settled on this map size and the system's page size at its open.
  bool settled(size_t mapsize);
  // The id of the file's newest transaction, from the meta pages in the map.
  size_t last_txnid();

 private:
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
};

inline MDB_val val(const void* data, size_t size) {
  return MDB_val{size, const_cast<void*>(data)};
}

// The bytes of a new, empty file with these attributes, made by LMDB in memory.
INT build_image(const Attributes& attributes, std::vector<char>* image);

// ---- the crash-safe purge (keyseq_purge.cpp) ------------------------------------------------

// True when page 0 of the file starts with the interrupted-purge tag.
bool purge_tagged(int fd);
// Reads page 0 of the file: true when it carries the interrupted-purge tag (*attributes then
// from it).
bool purge_marker(int fd, Attributes* attributes);
// Empties the file in place under the exclusive lock, in an order a kill cannot break; the
// process kills itself after the step killed_after names ("tagged", "cut", "data", "meta").
INT reinitialise(int fd, const Attributes& attributes, const std::string& killed_after);

// ---- the check of a file's pages (keyseq_check.cpp) ----------------------------------------

// What the meta pages of a file say, as LMDB will read them.
struct Metas {
  int chosen = 0;             // the meta page LMDB takes: the newer transaction
  std::uint64_t txnid = 0;
  std::uint64_t last_page = 0;
  size_t size = 0;            // the file's size
  std::string free_db, main_db;  // the two trees' records of the chosen meta page
};
// Reads and checks both meta pages of the file; mapsize 0: any map.  False: not sound.
bool read_metas(int fd, size_t mapsize, Metas* metas);
// Walks every page reachable from the chosen meta page.  False: not sound.
bool pages_sound(int fd, const Metas& metas);
// Both: what must hold before LMDB opens an environment on the file.
bool file_sound(int fd, size_t mapsize);
// Under a lock: the meta pages, and every page unless this process found them sound at the
// same transaction and size.  59 when the file is not sound.
INT check_file(int fd, LockState& state, size_t mapsize);
// A commit of this process under the exclusive lock: the file it leaves is taken as checked.
void commit_checked(int fd, LockState& state, size_t mapsize);

// ---- the name mapping (keyseq_names.cpp) ----------------------------------------------------

// The external name of a host path on volume, or "" when the path is not a file of one of its
// subvolumes.
std::string guardian_name(const std::string& path, const Volume& volume);
// The external name of a host path in the directory of the subvolume that a file was opened in
// (opened_path, by the name opened_name), which may be reached through a symbolic link; "" when
// the path lies in another directory.
std::string name_in_same_subvolume(const std::string& path, const std::string& opened_path,
                                   const std::string& opened_name);

}  // namespace nsk::keyseq::internal

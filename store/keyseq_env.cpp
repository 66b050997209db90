// The LMDB environment of a key-sequenced file, and the image of a new, empty file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errno_map.h"
#include "store/keyseq_internal.h"

namespace nsk::keyseq::internal {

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

// An environment is opened on /proc/self/fd/N of the locked descriptor, never on the name, so it
// is the open file's inode even after a rename.  An environment stays valid across the
// transactions of other processes taken under our locks, as it does in LMDB's own multi-process
// use: every transaction takes the newest meta page from the map and reads the named databases
// afresh, and a write transaction leaves no free-page list behind in the environment.  It keeps
// one thing from its last write: the oldest transaction whose freed pages it may reuse.  That is
// safe while transaction ids rise, and a purge starts them again from 1, so an environment that
// has seen a newer transaction than the file's newest is opened anew.  A page 0 tagged by an
// interrupted purge is looked for at every transaction.

Env::~Env() {
  end();
  if (env_ != nullptr) mdb_env_close(env_);
}

INT Env::open(int fd, bool write, size_t mapsize) {
  int rc = mdb_env_create(&env_);
  if (rc == MDB_SUCCESS) rc = mdb_env_set_maxdbs(env_, 2);
  if (rc == MDB_SUCCESS && mapsize > 0) rc = mdb_env_set_mapsize(env_, mapsize);
  if (rc != MDB_SUCCESS) return from_mdb(rc);
  // MDB_NOMETASYNC: the meta page's sync is ours, after the lock (keyseq_durability.cpp).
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

INT Env::begin(bool write) {
  end();
  return from_mdb(mdb_txn_begin(env_, nullptr, write ? 0 : MDB_RDONLY, &txn_));
}

void Env::end() {
  if (txn_ != nullptr) mdb_txn_abort(txn_);
  txn_ = nullptr;
}

INT Env::dbi(const char* name, bool create, MDB_dbi* out) {
  int rc = mdb_dbi_open(txn_, name, create ? MDB_CREATE : 0, out);
  return rc == MDB_NOTFOUND ? err::DATA_ERROR : from_mdb(rc);
}

INT Env::commit() {
  int rc = mdb_txn_commit(txn_);
  txn_ = nullptr;
  return from_mdb(rc);
}

bool Env::settled(size_t mapsize) {
  MDB_envinfo info{};
  MDB_stat stat{};
  return mdb_env_info(env_, &info) == MDB_SUCCESS && mdb_env_stat(env_, &stat) == MDB_SUCCESS &&
         info.me_mapsize == mapsize && stat.ms_psize == lmdb_page();
}

size_t Env::last_txnid() {
  MDB_envinfo info{};
  return mdb_env_info(env_, &info) == MDB_SUCCESS ? info.me_last_txnid : 0;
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

}  // namespace nsk::keyseq::internal

// Key-sequenced files on LMDB, driven through their open-file interface: positioning, inserts,
// updates, the maximum size, purge, renames, foreign files, the attributes' copy, locks between
// processes.
#include "store/keyseq.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lmdb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "node/node.h"
#include "store/stophooks.h"
#include "platform/internal/volumes.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;
using nsk::INT;
using nsk::keyseq::Attributes;

namespace {

constexpr int RECLEN = 20;
constexpr int KEYLEN = 8;

Attributes small_file(int max_extents = 16) {
  Attributes a;
  a.file_code = 4242;
  a.record_length = RECLEN;
  a.key_offset = 2;
  a.key_length = KEYLEN;
  a.primary_extent = 2;
  a.secondary_extent = 2;
  a.max_extents = max_extents;
  return a;
}

// A record of RECLEN bytes: two bytes "..", the 8-byte key, then the payload, blank-filled.
std::string record(const std::string& key, const std::string& payload) {
  std::string r = ".." + key + payload;
  r.resize(RECLEN, ' ');
  return r;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class KeySeqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    fs::create_directories(dir_ + "/SUB");
    nsk::node::Node n = support::disk_node("\\TEST", dir_);
    nsk::node::set_current(n);
    path_ = dir_ + "/SUB/FILE";
  }

  std::unique_ptr<nsk::OpenFile> open(INT access = 0, const std::string& path = "") {
    std::unique_ptr<nsk::OpenFile> f;
    const std::string& at = path.empty() ? path_ : path;
    EXPECT_EQ(nsk::keyseq::open(at, "\\TEST.$DATA.SUB.FILE", access, nsk::volumes::volume_of(at), &f), 0);
    return f;
  }
  static INT insert(nsk::OpenFile& f, const std::string& r) {
    INT count = 0;
    return f.write(r.data(), static_cast<INT>(r.size()), &count);
  }
  // Reads every record from the current position.
  static std::vector<std::string> read_all(nsk::OpenFile& f) {
    std::vector<std::string> out;
    char buf[RECLEN];
    INT count = 0;
    while (f.read(buf, RECLEN, &count) == 0) out.emplace_back(buf, count);
    return out;
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ + "/SUB")) names.insert(e.path().filename());
    return names;
  }

  support::TempDir tmp_;
  std::string dir_, path_;
};

TEST_F(KeySeqTest, RecordsComeInKeyOrderAndDuplicatesAreRefused) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  EXPECT_EQ(nsk::keyseq::create(path_, small_file()), nsk::err::EXISTS);
  auto f = open();
  for (const char* key : {"KEY00003", "KEY00001", "KEY00002"}) EXPECT_EQ(insert(*f, record(key, "x")), 0);
  EXPECT_EQ(insert(*f, record("KEY00002", "again")), nsk::err::DUPLICATE_KEY);
  auto all = read_all(*f);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], record("KEY00001", "x"));
  EXPECT_EQ(all[2], record("KEY00003", "x"));
  EXPECT_EQ(f->write("short", 5, nullptr), nsk::err::NOT_OPEN_ACCESS);
  INT words[5];
  f->typeinfo(words);
  EXPECT_EQ(words[2], 3);
  EXPECT_EQ(words[4], 4242);
}

TEST_F(KeySeqTest, PositioningExactGenericAndApproximate) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  auto f = open();
  for (const char* key : {"AB000001", "AB000002", "AC000001", "B0000000"}) insert(*f, record(key, ""));
  struct Case {
    const char* key;
    INT key_length, compare_length, mode;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"AB000002", 8, 8, nsk::POSITION_EXACT, {"AB000002"}},
      {"AB000009", 8, 8, nsk::POSITION_EXACT, {}},
      {"AB", 2, 2, nsk::POSITION_EXACT, {}},
      {"AB", 2, 2, nsk::POSITION_GENERIC, {"AB000001", "AB000002"}},
      {"A", 1, 1, nsk::POSITION_GENERIC, {"AB000001", "AB000002", "AC000001"}},
      {"AB000002", 8, 2, nsk::POSITION_GENERIC, {"AB000002"}},
      {"Z", 1, 1, nsk::POSITION_GENERIC, {}},
      {"AC", 2, 0, nsk::POSITION_APPROXIMATE, {"AC000001", "B0000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " mode " + std::to_string(c.mode));
    ASSERT_EQ(f->keyposition(c.key, 0, c.key_length, c.compare_length, c.mode), 0);
    std::vector<std::string> keys;
    for (const std::string& r : read_all(*f)) keys.push_back(r.substr(2, KEYLEN));
    EXPECT_EQ(keys, c.keys);
  }
  EXPECT_EQ(f->keyposition("AB", 1, 2, 2, nsk::POSITION_GENERIC), 46);
  EXPECT_EQ(f->keyposition("AB", 0, 2, 3, nsk::POSITION_GENERIC), nsk::err::BAD_PARAM);
}

TEST_F(KeySeqTest, UpdateReplacesTheRecordLastRead) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  auto f = open();
  EXPECT_EQ(f->writeupdate(record("KEY00001", "n").data(), RECLEN, nullptr), nsk::err::NO_SUCH_FILE);
  insert(*f, record("KEY00001", "old"));
  ASSERT_EQ(f->keyposition("KEY00001", 0, KEYLEN, KEYLEN, nsk::POSITION_EXACT), 0);
  char buf[RECLEN];
  INT count = 0;
  ASSERT_EQ(f->read(buf, 6, &count), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(f->writeupdate(record("KEY00002", "new").data(), RECLEN, nullptr), 46);
  EXPECT_EQ(f->writeupdate(record("KEY00001", "new").data(), RECLEN, nullptr), 0);
  f->keyposition("", 0, 0, 0, nsk::POSITION_APPROXIMATE);
  EXPECT_EQ(read_all(*f), std::vector<std::string>{record("KEY00001", "new")});
}

TEST_F(KeySeqTest, FullFileRefusesInsertsUntilPurged) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  auto f = open();
  int stored = 0;
  INT error = 0;
  while ((error = insert(*f, record("K" + std::to_string(1000000 + stored), "payload"))) == 0) ++stored;
  EXPECT_EQ(error, nsk::err::FILE_FULL);
  EXPECT_GT(stored, 10);
  EXPECT_LE(fs::file_size(path_), 2u * 2048 * 2 * 16);  // never past the maximum size
  // A second open (another file number) sees the same records and the same limit.
  auto g = open(1);
  EXPECT_EQ(read_all(*g).size(), static_cast<size_t>(stored));
  EXPECT_EQ(f->control(nsk::CONTROL_PURGE_DATA, 0), 0);
  EXPECT_TRUE(read_all(*g).empty());
  EXPECT_EQ(insert(*f, record("KEY00001", "after")), 0);
  g->keyposition("", 0, 0, 0, nsk::POSITION_APPROXIMATE);
  EXPECT_EQ(read_all(*g).size(), 1u);
  Attributes kept;
  ASSERT_TRUE(nsk::keyseq::probe(path_, &kept));
  EXPECT_EQ(kept.file_code, 4242);
  EXPECT_EQ(g->control(nsk::CONTROL_PURGE_DATA, 0), nsk::err::NOT_OPEN_ACCESS);
}

TEST_F(KeySeqTest, AttributesAndNameFollowARename) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  ASSERT_EQ(nsk::keyseq::create(dir_ + "/SUB/TAKEN", small_file()), 0);
  auto f = open();
  insert(*f, record("KEY00001", ""));
  EXPECT_EQ(f->rename(dir_ + "/SUB/TAKEN"), nsk::err::EXISTS);
  ASSERT_EQ(f->rename(dir_ + "/SUB/NEWNAME"), 0);
  EXPECT_EQ(f->current_name(), "\\TEST.$DATA.SUB.NEWNAME");
  // A rename by anyone else is seen too.
  fs::rename(dir_ + "/SUB/NEWNAME", dir_ + "/SUB/OTHER");
  EXPECT_EQ(f->current_name(), "\\TEST.$DATA.SUB.OTHER");
  Attributes kept;
  ASSERT_TRUE(nsk::keyseq::probe(dir_ + "/SUB/OTHER", &kept));
  EXPECT_EQ(kept.record_length, RECLEN);
  EXPECT_EQ(kept.key_offset, 2);
  EXPECT_EQ(kept.max_extents, 16);
  EXPECT_EQ(f->setmode(1, 02222, 0), 0);
  EXPECT_EQ(fs::status(dir_ + "/SUB/OTHER").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(KeySeqTest, ForeignFilesAreRefusedAndNeverWritten) {
  const std::string foreign[] = {"", "just some text\n", std::string(9000, 'x')};
  for (const std::string& content : foreign) {
    SCOPED_TRACE(content.size());
    { std::ofstream(path_, std::ios::binary) << content; }
    std::unique_ptr<nsk::OpenFile> f;
    EXPECT_EQ(nsk::keyseq::open(path_, "\\TEST.$DATA.SUB.FILE", 0, nsk::volumes::volume_of(path_), &f), nsk::err::DATA_ERROR);
    EXPECT_FALSE(nsk::keyseq::probe(path_, nullptr));
    EXPECT_EQ(slurp(path_), content);
    fs::remove(path_);
  }
  std::unique_ptr<nsk::OpenFile> f;
  EXPECT_EQ(nsk::keyseq::open(path_, "\\TEST.$DATA.SUB.FILE", 0, nsk::volumes::volume_of(path_), &f), nsk::err::NO_SUCH_FILE);
}

std::string attributes_copy(const std::string& path) {
  char text[256];
  const ssize_t n = getxattr(path.c_str(), "user.netloc.keyseq", text, sizeof text);
  return n < 0 ? "" : std::string(text, static_cast<size_t>(n));
}

// A new file carries a copy of its attributes in an extended attribute; the record inside the
// file stays the authority, so a file without the copy reads as before and the copy alone never
// makes a foreign file ours.
TEST_F(KeySeqTest, AttributesComeFromTheirCopyOrFromTheFileItself) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  const std::string copy = attributes_copy(path_);
  EXPECT_NE(copy.find(" code 4242 record 20 "), std::string::npos) << copy;
  {
    auto f = open();
    ASSERT_EQ(insert(*f, record("KEY00001", "one")), 0);
    ASSERT_EQ(f->control(nsk::CONTROL_PURGE_DATA, 0), 0);
    ASSERT_EQ(insert(*f, record("KEY00002", "two")), 0);
  }
  EXPECT_EQ(attributes_copy(path_), copy);

  ASSERT_EQ(removexattr(path_.c_str(), "user.netloc.keyseq"), 0);
  Attributes found;
  ASSERT_TRUE(nsk::keyseq::probe(path_, &found));
  EXPECT_EQ(found.file_code, 4242);
  EXPECT_EQ(found.record_length, RECLEN);
  EXPECT_EQ(found.key_offset, 2);
  auto g = open(1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(read_all(*g), std::vector<std::string>{record("KEY00002", "two")});

  const std::string foreign = dir_ + "/SUB/OTHER";
  const std::string content(9000, 'x');
  { std::ofstream(foreign, std::ios::binary) << content; }
  ASSERT_EQ(setxattr(foreign.c_str(), "user.netloc.keyseq", copy.data(), copy.size(), 0), 0);
  EXPECT_FALSE(nsk::keyseq::probe(foreign, nullptr));
  std::unique_ptr<nsk::OpenFile> f;
  EXPECT_EQ(nsk::keyseq::open(foreign, "\\TEST.$DATA.SUB.OTHER", 0, nsk::volumes::volume_of(foreign), &f), nsk::err::DATA_ERROR);
  EXPECT_EQ(slurp(foreign), content);
}

TEST_F(KeySeqTest, NothingButTheDataFileIsOnDisk) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  {
    auto f = open();
    auto g = open(1);
    f->lock();
    insert(*f, record("KEY00001", ""));
    read_all(*g);
    f->control(nsk::CONTROL_PURGE_DATA, 0);
    EXPECT_EQ(entries(), std::set<std::string>{"FILE"});
  }
  EXPECT_EQ(entries(), std::set<std::string>{"FILE"});
}

TEST_F(KeySeqTest, InterruptedPurgeIsFinishedByTheNextWriter) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  auto f = open();
  insert(*f, record("KEY00001", ""));
  f.reset();
  // A purge killed after tagging page 0 leaves the tag and the attributes there.
  std::string tag = "NLXPURGE netloc-keyseq 1 type 3 code 4242 record 20 block 4096 keyoffset 2 "
                    "keylength 8 primary 2 secondary 2 maxextents 16";
  tag.erase(8, 1);
  int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(pwrite(fd, tag.data(), tag.size(), 0), static_cast<ssize_t>(tag.size()));
  close(fd);
  EXPECT_TRUE(nsk::keyseq::probe(path_, nullptr));
  f = open();
  EXPECT_TRUE(read_all(*f).empty());
  EXPECT_EQ(insert(*f, record("KEY00002", "")), 0);
  f->keyposition("", 0, 0, 0, nsk::POSITION_APPROXIMATE);
  EXPECT_EQ(read_all(*f), std::vector<std::string>{record("KEY00002", "")});
}

// Whether another open file description could lock the file exclusively at once (it is then
// unlocked again): false while some open holds a shared lock on it.
bool free_for_a_writer(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

// A read-only open reads a positioned range under one shared lock, held from its first record to
// the end of the range; a write by this process through another open ends the hold, and the
// reading goes on after the last record read, seeing the new record and missing none.
TEST_F(KeySeqTest, ReadOnlyRangeHoldsTheSharedLockUntilItsEnd) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  auto w = open();
  for (const char* key : {"AB000001", "AB000003", "AB000004", "B0000000"}) {
    ASSERT_EQ(insert(*w, record(key, "")), 0);
  }
  auto r = open(1);
  ASSERT_EQ(r->keyposition("AB", 0, 2, 2, nsk::POSITION_GENERIC), 0);
  char buf[RECLEN];
  INT count = 0;
  auto next_key = [&] {
    const INT error = r->read(buf, RECLEN, &count);
    return error == 0 ? std::string(buf + 2, KEYLEN) : "error " + std::to_string(error);
  };
  EXPECT_TRUE(free_for_a_writer(path_));
  EXPECT_EQ(next_key(), "AB000001");
  EXPECT_FALSE(free_for_a_writer(path_));
  ASSERT_EQ(insert(*w, record("AB000002", "")), 0);  // ends the hold before it writes
  EXPECT_EQ(next_key(), "AB000002");
  EXPECT_FALSE(free_for_a_writer(path_));  // held again from this read
  EXPECT_EQ(next_key(), "AB000003");
  EXPECT_EQ(next_key(), "AB000004");
  EXPECT_EQ(next_key(), "error " + std::to_string(nsk::err::END_OF_FILE));
  EXPECT_TRUE(free_for_a_writer(path_));

  // A hold ends with the open, too.
  ASSERT_EQ(r->keyposition("AB", 0, 2, 2, nsk::POSITION_GENERIC), 0);
  EXPECT_EQ(next_key(), "AB000001");
  EXPECT_FALSE(free_for_a_writer(path_));
  r.reset();
  EXPECT_TRUE(free_for_a_writer(path_));
}

// An open keeps its LMDB environment across the transactions of other processes: it sees each of
// their inserts, a purge and the file grown again, and its own writes after them leave a file
// that every reader reads whole.
TEST_F(KeySeqTest, AnOpenFollowsOtherProcessesWritesAndPurges) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  auto mine = open();
  auto reader = open(1);
  ASSERT_EQ(insert(*mine, record("MINE0001", "")), 0);
  auto other_process = [&](const std::vector<std::string>& keys, bool purge) {
    const pid_t child = fork();
    if (child == 0) {
      auto f = open();
      bool ok = !purge || f->control(20, 0) == 0;
      for (const std::string& k : keys) ok = ok && insert(*f, record(k, "other")) == 0;
      _exit(ok ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_EQ(status, 0);
  };
  auto keys_of = [](nsk::OpenFile& f) {
    f.keyposition("", 0, 0, 0, nsk::POSITION_APPROXIMATE);
    std::vector<std::string> keys;
    for (const std::string& r : read_all(f)) keys.push_back(r.substr(2, KEYLEN));
    return keys;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys_of(*reader), Keys({"MINE0001"}));

  other_process({"OTHER001", "OTHER002"}, false);
  EXPECT_EQ(keys_of(*mine), Keys({"MINE0001", "OTHER001", "OTHER002"}));
  ASSERT_EQ(insert(*mine, record("MINE0002", "")), 0);

  // Purged and grown again past its old size by another process.
  std::vector<std::string> many;
  for (int i = 0; i < 80; ++i) many.push_back("GROWN" + std::to_string(100 + i));
  other_process(many, true);
  EXPECT_EQ(keys_of(*reader).size(), 80u);
  ASSERT_EQ(insert(*mine, record("MINE0003", "")), 0);
  EXPECT_EQ(insert(*mine, record("GROWN100", "")), nsk::err::DUPLICATE_KEY);

  // Purged to empty: the open finds no records and writes into the new file.
  other_process({}, true);
  EXPECT_TRUE(keys_of(*mine).empty());
  ASSERT_EQ(insert(*mine, record("MINE0004", "")), 0);
  mine.reset();
  reader.reset();
  EXPECT_EQ(keys_of(*open(1)), Keys({"MINE0004"}));
}

// The file as a system crash could leave it while this open's commit after another process's
// purge and insert was being written: its data pages on disk, the meta pages still those of the
// purge (the insert's meta page is synced only at its writer's next commit or lock end).  LMDB
// must read that snapshot whole: no page it reaches may have been reused.
TEST_F(KeySeqTest, AWriteAfterAnotherProcessesPurgeSparesTheSnapshotsOnDisk) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  auto mine = open();
  for (int i = 0; i < 60; ++i) ASSERT_EQ(insert(*mine, record("K" + std::to_string(1000000 + i), "")), 0);
  auto other_process = [&](bool purge, const char* key) {
    const pid_t child = fork();
    if (child == 0) {
      auto f = open();
      _exit((purge ? f->control(20, 0) : insert(*f, record(key, ""))) == 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_EQ(status, 0);
  };
  other_process(true, nullptr);
  const std::string purged = slurp(path_);
  other_process(false, "AAAAAAAA");
  ASSERT_EQ(insert(*mine, record("BBBBBBBB", "")), 0);
  std::string crash = slurp(path_);
  const size_t metas = 2 * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  ASSERT_GE(purged.size(), metas);
  crash.replace(0, metas, purged, 0, metas);
  const std::string image = dir_ + "/crash";
  std::ofstream(image, std::ios::binary) << crash;

  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, 2);
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
  MDB_cursor* cursor = nullptr;
  int rc = mdb_env_open(env, image.c_str(), MDB_NOSUBDIR | MDB_NOLOCK | MDB_RDONLY, 0600);
  if (rc == 0) rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
  if (rc == 0) rc = mdb_dbi_open(txn, "records", 0, &dbi);
  if (rc == 0) rc = mdb_cursor_open(txn, dbi, &cursor);
  size_t records = 0;
  MDB_val k, v;
  while (rc == 0 && (rc = mdb_cursor_get(cursor, &k, &v, records == 0 ? MDB_FIRST : MDB_NEXT)) == 0) {
    ++records;
  }
  EXPECT_EQ(rc, MDB_NOTFOUND) << mdb_strerror(rc);
  EXPECT_EQ(records, 0u);  // the purge's snapshot is empty
  if (cursor != nullptr) mdb_cursor_close(cursor);
  if (txn != nullptr) mdb_txn_abort(txn);
  mdb_env_close(env);
}

// A commit's last write to disk is waited for once the exclusive lock is given up: at once for a
// write outside LOCKFILE, at FILE_CLOSE_ for writes under it.  On a volume whose syncs fail the
// error shows exactly there.
TEST_F(KeySeqTest, CommitsAreSyncedWhenTheirLockEnds) {
  struct Case {
    const char* what;
    bool sync_fails, lockfile, writes;
    INT write_error, close_error;
  };
  constexpr INT EIO_ERROR = 190;
  constexpr Case cases[] = {
      {"healthy disk, no LOCKFILE", false, false, true, 0, 0},
      {"healthy disk, LOCKFILE", false, true, true, 0, 0},
      {"failing disk, no LOCKFILE", true, false, true, EIO_ERROR, 0},
      {"failing disk, LOCKFILE", true, true, true, 0, EIO_ERROR},
      {"failing disk, LOCKFILE, nothing written", true, true, false, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nsk::node::Node node = nsk::node::current();
    node.volumes.at(0).sync_fails = c.sync_fails;
    nsk::node::set_current(node);
    const std::string path = path_ + std::to_string(n++);
    ASSERT_EQ(nsk::keyseq::create(path, small_file()), 0);
    auto f = open(0, path);
    if (c.lockfile) {
      ASSERT_EQ(f->lock(), 0);
    }
    if (c.writes) {
      EXPECT_EQ(insert(*f, record("KEY00001", "")), c.write_error);
    }
    EXPECT_EQ(f->close(), c.close_error);
    EXPECT_TRUE(free_for_a_writer(path));  // the lock is given up, whatever the sync gave
    f.reset();
    // The record was committed either way: readers see it.
    auto r = open(1, path);
    EXPECT_EQ(read_all(*r).size(), c.writes ? 1u : 0u);
  }
}

// A process stop (its hooks, also run from a fatal signal's handler) gives up every LOCKFILE of
// the process, so that another process may lock the files before the stopping one has ended, and
// syncs what was written under them: a failed sync is told on standard error under the file's
// current name and marks the stop as failed.
TEST_F(KeySeqTest, TheStopGivesUpEveryLockfileAndTellsAFailedSync) {
  nsk::node::Node node = nsk::node::current();
  node.volumes.at(0).sync_fails = true;
  nsk::node::set_current(node);
  const std::string second = path_ + "2", renamed = path_ + "3";
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  ASSERT_EQ(nsk::keyseq::create(second, small_file()), 0);
  int report[2], err[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(err), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], STDERR_FILENO);
    auto f = open();
    auto g = open(0, second);
    const bool ok = f->lock() == 0 && g->lock() == 0 &&
                    insert(*f, record("KEY00001", "")) == 0 &&
                    insert(*g, record("KEY00001", "")) == 0 &&
                    g->rename(dir_ + "/SUB/FILE3") == 0 && !free_for_a_writer(path_) &&
                    !free_for_a_writer(renamed) && !nsk::stop_failure_noted();
    nsk::run_stop_hooks();
    const char result = ok && nsk::stop_failure_noted() ? 'Y' : 'N';
    (void)!write(report[1], &result, 1);
    pause();
    _exit(0);
  }
  struct Reaper {  // the child goes however the test ends
    pid_t pid;
    void reap() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    ~Reaper() { reap(); }
  } reaper{child};
  close(report[1]);
  close(err[1]);
  char result = 0;
  EXPECT_EQ(read(report[0], &result, 1), 1);
  EXPECT_EQ(result, 'Y');
  EXPECT_TRUE(free_for_a_writer(path_));  // while the stopping process still lives
  EXPECT_TRUE(free_for_a_writer(renamed));
  reaper.reap();
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  const std::string lost = " could not be synced to disk; its last store may be lost\n";
  EXPECT_EQ(text, "netloc: \\TEST.$DATA.SUB.FILE" + lost + "netloc: \\TEST.$DATA.SUB.FILE3" + lost);
  close(report[0]);
  close(err[0]);
}

// Descriptors of this process that a program it starts would inherit (0 to 2 aside).
std::vector<int> inheritable_descriptors() {
  std::vector<int> open_fds;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    const int flags = fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) open_fds.push_back(fd);
  }
  return open_fds;
}

TEST_F(KeySeqTest, NoDescriptorOfAnOpenFileLeaksIntoAChild) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  const std::vector<int> before = inheritable_descriptors();
  auto writer = open();
  auto reader = open(1);
  ASSERT_EQ(writer->lock(), 0);
  ASSERT_EQ(insert(*writer, record("KEY00001", "")), 0);
  EXPECT_EQ(read_all(*reader).size(), 1u);
  EXPECT_EQ(inheritable_descriptors(), before);
}

// LOCKFILE between processes: a child locks, the parent waits until the child has gone, also
// when the child is killed; two opens within one process never wait for each other.
TEST_F(KeySeqTest, LockfileWaitsForOtherProcessesOnly) {
  ASSERT_EQ(nsk::keyseq::create(path_, small_file()), 0);
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "exits");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string released = dir_ + "/released";
    pid_t child = fork();
    if (child == 0) {
      auto f = open();
      f->lock();
      (void)!write(ready[1], "L", 1);
      if (killed) pause();
      usleep(100000);
      std::ofstream(released) << "x";
      _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    if (killed) kill(child, SIGKILL);
    auto f = open();
    auto g = open();
    ASSERT_EQ(f->lock(), 0);
    if (!killed) {
      EXPECT_TRUE(fs::exists(released));
    }
    EXPECT_EQ(g->lock(), 0);
    EXPECT_EQ(insert(*g, record(killed ? "KILLED00" : "EXITED00", "")), 0);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
  }
}

}  // namespace

namespace {

// FILE_CREATE_: key-sequenced files with their attributes, unstructured files with their code,
// the subvolume directory made when missing, and the errors.
TEST_F(KeySeqTest, FileCreateMakesBothKindsAndRefusesBadRequests) {
  struct Case {
    const char* name;
    INT filetype, recordlen, keylen;
    INT error;
  };
  const Case cases[] = {
      {"$DATA.NEWSUB.KS", 3, 150, 92, 0},
      {"\\TEST.$DATA.NEWSUB.KS", 3, 150, 92, nsk::err::EXISTS},
      {"$DATA.NEWSUB.BADKEY", 3, 150, 0, nsk::err::BAD_PARAM},
      {"$DATA.NEWSUB.KEYLONG", 3, 50, 92, nsk::err::BAD_PARAM},
      {"$DATA.NEWSUB.FLAT", 0, 0, 0, 0},
      {"$DATA.NEWSUB.FLAT", 0, 0, 0, nsk::err::EXISTS},
      {"$DATA.NEWSUB.ODD", 5, 0, 0, nsk::err::BAD_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[36];
    INT length = static_cast<INT>(std::strlen(c.name));
    std::memcpy(name, c.name, static_cast<size_t>(length));
    EXPECT_EQ(nsk::FILE_CREATE_(name, sizeof name, &length, 20044, 50, 50, 450, c.filetype, 0,
                                c.recordlen, 4096, c.keylen, 0),
              c.error);
  }
  Attributes kept;
  ASSERT_TRUE(nsk::keyseq::probe(dir_ + "/NEWSUB/KS", &kept));
  EXPECT_EQ(kept.file_code, 20044);
  EXPECT_EQ(kept.record_length, 150);
  EXPECT_EQ(kept.key_length, 92);
  EXPECT_EQ(kept.max_extents, 450);
  EXPECT_FALSE(fs::exists(dir_ + "/NEWSUB/BADKEY"));
  EXPECT_EQ(fs::file_size(dir_ + "/NEWSUB/FLAT"), 0u);
  EXPECT_EQ(nsk::volumes::file_code(dir_ + "/NEWSUB/FLAT"), 20044);
  EXPECT_FALSE(nsk::keyseq::probe(dir_ + "/NEWSUB/FLAT", nullptr));
}

}  // namespace

// The address database against the faults real systems meet: stores killed at every step of a
// rotation and of the creation of the pair, a disk that fills, damaged and foreign files, files
// that are not regular files, a subvolume reached through a symbolic link, and a listing whose
// reader does not read.  Acknowledged records (a store that ended with status 0) are counted
// against what netloc-dbdump lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "dbfill.h"
#include "harness.h"
#include "platform/internal/volumes.h"
#include "store/keyseq.h"
#include "store/openfile.h"
#include "tests/support/filesizelimit.h"

namespace fs = std::filesystem;
using e2e::lines;
using e2e::run;
using e2e::RunResult;
using Names = std::multiset<std::string>;

namespace {

constexpr int TERMINALS = 12;
const std::string CURRENT = "\\DBR.$DATA.NETLOC.TERMIPA0";
const std::string PREVIOUS = "\\DBR.$DATA.NETLOC.TERMIPA1";
const std::string FILL = "~FILL";

// Terminal #Pk of $ZTN0 is a window of the system Telnet server with client address 10.1.0.k.
std::string node_text(const std::string& volume_lines, const std::string& tables) {
  std::ostringstream t;
  t << "[node]\nname = '\\DBR'\nnumber = 5\ntime_scale = 0.01\n\n"
       "[[volume]]\nname = \"$DATA\"\ndir = \"data\"\n"
    << volume_lines
    << "\n[self]\ncpu = 1\npin = 201\nprogram = '$DATA.NETLOC.NETLOC'\n"
       "home_terminal = '$ZTN0.#P0'\n\n"
       "[[process]]\nname = \"$ZTN0\"\nprogram = '$SYSTEM.SYS01.TELSERV'\n\n"
       "[[destination]]\nname = \"$ZTN0\"\ndevice_type = 46\n";
  for (int k = 0; k < TERMINALS; ++k) {
    t << "\n[[destination.terminal]]\nname = \"#P" << k << "\"\naddress = \"10.1.0." << k
      << "\"\nport = 23\n";
  }
  t << "\n[hosts]\n" << tables;
  return t.str();
}

std::string kill_at(const std::string& procedure, int call) {
  return "\n[[fault]]\nprocedure = \"" + procedure + "\"\ncall = " + std::to_string(call) +
         "\nkill = true\n";
}

std::string terminal(int k) { return "\\DBR.$ZTN0.#P" + std::to_string(k); }

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override { use_node("", ""); }

  void use_node(const std::string& volume_lines, const std::string& tables) {
    node_ = dir_.write("node" + std::to_string(++nodes_) + ".toml", node_text(volume_lines, tables));
  }
  std::string subvolume() const { return dir_.path() + "/data/NETLOC"; }
  std::string db(char generation) const {
    return subvolume() + "/TERMIPA" + std::string(1, generation);
  }

  // A store of terminal k; its address is the window record's.
  RunResult store(int k) {
    return run("netloc", {"PLAIN", "SPI", "TERMINAL", "$ZTN0.#P" + std::to_string(k)}, node_,
               {{"TZ", "UTC"}});
  }
  RunResult netloc(const std::vector<std::string>& args) { return run("netloc", args, node_); }

  // The terminal names of the records netloc-dbdump lists, fill records counted apart.
  Names dump(char generation, size_t* fill_records = nullptr) const {
    const RunResult r = run("netloc-dbdump", {db(generation)});
    EXPECT_EQ(r.status, 0) << db(generation) << ": " << r.err;
    Names names;
    size_t fills = 0;
    for (const std::string& l : lines(r.out)) {
      const std::string head = "terminal=\"";
      if (l.rfind(head, 0) != 0) continue;
      const std::string name = l.substr(head.size(), l.find('"', head.size()) - head.size());
      if (name.rfind(FILL, 0) == 0) {
        ++fills;
      } else {
        names.insert(name);
      }
    }
    if (fill_records != nullptr) *fill_records = fills;
    return names;
  }

  e2e::TempDir dir_;
  std::string node_;
  int nodes_ = 0;
};

// ---- kills at every step -------------------------------------------------------------------

struct KillPoint {
  const char* what;
  std::string volume_lines;  // purge steps are the volume's fault setting
  std::string tables;        // procedure calls are [[fault]] entries
};

// Every step of a rotation (stores into a full current file) and of the creation of the pair.
// FILE_RENAME_ 1 moves the full current file to TERMIPA3, 2 the previous file to TERMIPA0, 3 the
// full file to TERMIPA1; the previous file is emptied (CONTROL) between 2 and 3, in the steps
// of a purge; WRITEX 2 is the insert into the new current file.
const KillPoint ROTATION_STEPS[] = {
    {"before the first rename", "", kill_at("FILE_RENAME_", 1)},
    {"after the first rename", "", kill_at("FILE_RENAME_", 2)},
    {"after the second rename", "", kill_at("CONTROL", 1)},
    {"purge: page 0 tagged", "purge_killed_after = \"tagged\"\n", ""},
    {"purge: file cut", "purge_killed_after = \"cut\"\n", ""},
    {"purge: data pages written", "purge_killed_after = \"data\"\n", ""},
    {"purge: second meta page written", "purge_killed_after = \"meta\"\n", ""},
    {"after the purge", "", kill_at("FILE_RENAME_", 3)},
    {"after the third rename", "", kill_at("WRITEX", 2)},
};
const KillPoint CREATION_STEPS[] = {
    {"before the first create", "", kill_at("FILE_CREATE_", 1)},
    {"after the first create", "", kill_at("SETMODE", 1)},
    {"between the creates", "", kill_at("FILE_CREATE_", 2)},
    {"after the second create", "", kill_at("SETMODE", 2)},
};

// What every kill must leave: the next stores succeed, the pair is whole again, and every
// acknowledged record, the killed store's excepted, is listed.  The previous file is empty at
// the start, so the rotation's purge loses nothing here.
TEST_F(Recovery, StoreKilledAtEveryStepOfARotationLosesNothing) {
  ASSERT_EQ(store(0).status, 0);
  const size_t filled = e2e::fill_database(db('0'), FILL);
  const std::string full = dir_.path() + "/full";
  fs::copy(subvolume(), full);
  for (const KillPoint& step : ROTATION_STEPS) {
    SCOPED_TRACE(step.what);
    fs::remove_all(subvolume());
    fs::copy(full, subvolume());
    use_node(step.volume_lines, step.tables);
    const RunResult killed = store(1);
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    use_node("", "");
    Names acknowledged = {terminal(0)};
    for (int k = 2; k <= 4; ++k) {
      const RunResult r = store(k);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (r.status == 0) acknowledged.insert(terminal(k));
    }
    EXPECT_TRUE(fs::exists(db('0')));
    EXPECT_TRUE(fs::exists(db('1')));
    EXPECT_FALSE(fs::exists(db('3')));
    size_t current_fills = 0, previous_fills = 0;
    Names listed = dump('0', &current_fills);
    const Names previous = dump('1', &previous_fills);
    listed.insert(previous.begin(), previous.end());
    listed.erase(terminal(1));  // the killed store's record, if its insert was done
    EXPECT_EQ(listed, acknowledged);
    EXPECT_EQ(current_fills + previous_fills, filled);
    const RunResult listing = netloc({"IS", "$ZTN0.#P"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_GE(lines(listing.out).size(), 2 + acknowledged.size());
  }
}

TEST_F(Recovery, StoreKilledAtEveryStepOfTheCreationOfThePairLosesNothing) {
  for (const KillPoint& step : CREATION_STEPS) {
    SCOPED_TRACE(step.what);
    fs::remove_all(subvolume());
    fs::create_directories(subvolume());
    use_node(step.volume_lines, step.tables);
    EXPECT_EQ(store(1).status, 128 + SIGKILL);
    use_node("", "");
    for (int k = 2; k <= 3; ++k) {
      const RunResult r = store(k);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
    for (char g : {'0', '1'}) {
      struct stat st {};
      ASSERT_EQ(stat(db(g).c_str(), &st), 0) << g;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << g;
    }
    EXPECT_EQ(dump('0'), (Names{terminal(2), terminal(3)}));
    EXPECT_EQ(dump('1'), Names{});
  }
}

// A rotation cut short after its first rename (TERMIPA3 and TERMIPA1, no TERMIPA0): the next store
// completes it and stores into the new current file.
TEST_F(Recovery, InterruptedRotationIsCompletedByTheNextStore) {
  ASSERT_EQ(store(0).status, 0);
  const size_t filled = e2e::fill_database(db('0'), FILL);
  fs::rename(db('0'), db('3'));
  const RunResult r = store(1);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(db('3')));
  size_t fills = 0;
  EXPECT_EQ(dump('1', &fills), (Names{terminal(0)}));
  EXPECT_EQ(fills, filled);
  EXPECT_EQ(dump('0'), Names{terminal(1)});
}

// ---- a disk that fills ---------------------------------------------------------------------

// Stores under a file-size limit just above the current file: the ones that need a new page
// fail with 43, and nothing is rotated or purged.
TEST_F(Recovery, DiskFullFailsTheStoreAndPurgesNothing) {
  ASSERT_EQ(store(0).status, 0);
  std::unique_ptr<nsk::OpenFile> previous;
  ASSERT_EQ(nsk::keyseq::open(db('1'), "previous", 0, nsk::volumes::volume_of(db('1')), &previous), 0);
  ASSERT_EQ(previous->lock(), 0);
  for (int k = 0; k < 40; ++k) {
    std::string rec = "\\DBR.$ZTN0.#Q" + std::to_string(k);
    rec.resize(150, ' ');
    ASSERT_EQ(previous->write(rec.data(), 150, nullptr), 0);
  }
  previous.reset();
  const Names before = dump('1');
  const auto size = fs::file_size(db('0'));
  Names acknowledged = {terminal(0)};
  int failed = 0;
  for (int k = 1; k < TERMINALS; ++k) {
    RunResult r;
    {
      support::FileSizeLimit limit(size);
      r = store(k);
    }
    if (r.status == 0) {
      acknowledged.insert(terminal(k));
    } else {
      ++failed;
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "Can't write to OUT file; I/O error: 43\n");
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_EQ(dump('0'), acknowledged);
  EXPECT_EQ(dump('1'), before);
  EXPECT_EQ(store(1).status, 0);  // with room again
}

// ---- damaged and foreign files -------------------------------------------------------------

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Damage {
  std::string what;
  std::function<void(std::string*)> apply;
  bool always_refused;  // false: damage that may hit a free page, which nothing reads
};

void put64(std::string* f, size_t at, std::uint64_t v) { std::memcpy(f->data() + at, &v, 8); }
void put32(std::string* f, size_t at, std::uint32_t v) { std::memcpy(f->data() + at, &v, 4); }

constexpr size_t PAGE = 4096;
// Offsets in a meta page (LMDB 0.9, 64-bit): page size, the main tree's root, the last page.
constexpr size_t META_PSIZE = 40, META_MAIN_ROOT = 128, META_LAST_PAGE = 136;

std::vector<Damage> damages(size_t size) {
  std::vector<Damage> d;
  for (size_t cut : {size_t{0}, size_t{100}, PAGE, 2 * PAGE, 3 * PAGE, size / 2, size - PAGE,
                     size - 1}) {
    d.push_back({"truncated to " + std::to_string(cut), [cut](std::string* f) { f->resize(cut); },
                 true});
  }
  d.push_back({"meta pages zeroed", [](std::string* f) { std::fill_n(f->begin(), 2 * PAGE, '\0'); },
               true});
  d.push_back({"page size 0", [](std::string* f) {
                 put32(f, META_PSIZE, 0);
                 put32(f, PAGE + META_PSIZE, 0);
               }, true});
  for (std::uint64_t root : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{999999}}) {
    d.push_back({"main root " + std::to_string(root), [root](std::string* f) {
                   put64(f, META_MAIN_ROOT, root);
                   put64(f, PAGE + META_MAIN_ROOT, root);
                 }, true});
  }
  d.push_back({"last page past the end", [](std::string* f) {
                 put64(f, META_LAST_PAGE, 1u << 20);
                 put64(f, PAGE + META_LAST_PAGE, 1u << 20);
               }, true});
  for (size_t page = 2; page < size / PAGE; ++page) {
    d.push_back({"random bytes in page " + std::to_string(page), [page](std::string* f) {
                   std::mt19937 random(static_cast<unsigned>(page));
                   for (size_t i = 0; i < PAGE; ++i) (*f)[page * PAGE + i] = static_cast<char>(random());
                 }, false});
  }
  d.push_back({"random bytes after every page header", [size](std::string* f) {
                 std::mt19937 random(7);
                 for (size_t page = 2; page < size / PAGE; ++page)
                   for (size_t i = 16; i < PAGE; ++i) (*f)[page * PAGE + i] = static_cast<char>(random());
               }, true});
  return d;
}

// Every damage of the current file, then of the previous file: the store, the listing and the
// dump tool end with an error line and a status below 128, never a signal.
TEST_F(Recovery, DamagedFilesGiveErrorFiftyNineAndNeverASignal) {
  for (int k = 0; k < 4; ++k) ASSERT_EQ(store(k).status, 0);
  std::unique_ptr<nsk::OpenFile> current;
  ASSERT_EQ(nsk::keyseq::open(db('0'), "current", 0, nsk::volumes::volume_of(db('0')), &current), 0);
  ASSERT_EQ(current->lock(), 0);  // one sync at the end
  for (int k = 0; k < 300; ++k) {  // enough records for a tree of two levels
    std::string rec = "\\DBR.$ZTN0.#R" + std::to_string(k);
    rec.resize(150, ' ');
    ASSERT_EQ(current->write(rec.data(), 150, nullptr), 0);
  }
  current.reset();
  const std::string sound[2] = {read_file(db('0')), read_file(db('1'))};
  for (char g : {'0', '1'}) {
    const std::string name = g == '0' ? CURRENT : PREVIOUS;
    for (const Damage& damage : damages(sound[g - '0'].size())) {
      SCOPED_TRACE(std::string("TERMIPA") + g + ": " + damage.what);
      for (char h : {'0', '1'}) write_file(db(h), sound[h - '0']);
      std::string bytes = sound[g - '0'];
      damage.apply(&bytes);
      write_file(db(g), bytes);
      const RunResult s = store(5);
      EXPECT_LT(s.status, 128) << s.err;
      if (g == '0' && (damage.always_refused || s.status != 0)) {
        EXPECT_EQ(s.status, 2);
        EXPECT_EQ(s.err, "Can't open " + name + "; I/O error: 59\n");
      }
      write_file(db(g), bytes);  // as damaged, whatever the store did
      const RunResult l = netloc({"IS", "$ZTN0"});
      EXPECT_EQ(l.status, 0) << l.err;
      const std::vector<std::string> shown = lines(l.out);
      if (damage.always_refused) {
        EXPECT_EQ(shown, (std::vector<std::string>{"Can't open " + name, "Open error: 59"}));
      }
      const RunResult d = run("netloc-dbdump", {db(g)});
      EXPECT_LT(d.status, 128) << d.err;
      if (damage.always_refused) {
        EXPECT_EQ(d.status, 1);
        EXPECT_EQ(lines(d.err).size(), 1u) << d.err;
      }
    }
  }
}

// ---- files that are not regular files ------------------------------------------------------

TEST_F(Recovery, FifoOrSymbolicLinkUnderADatabaseNameIsRefused) {
  ASSERT_EQ(store(0).status, 0);
  const std::string elsewhere = dir_.path() + "/elsewhere";
  fs::copy_file(db('0'), elsewhere);
  const std::string kept = read_file(elsewhere);
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } kinds[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"symbolic link", [&](const std::string& p) { fs::create_symlink(elsewhere, p); }},
  };
  for (const auto& kind : kinds) {
    for (char g : {'0', '1'}) {
      SCOPED_TRACE(std::string(kind.what) + " TERMIPA" + g);
      const std::string saved = dir_.path() + "/saved";
      fs::rename(db(g), saved);
      kind.make(db(g));
      const std::string name = g == '0' ? CURRENT : PREVIOUS;
      if (g == '0') {
        const RunResult s = store(1);
        EXPECT_EQ(s.status, 2);
        EXPECT_EQ(s.err, "Can't open " + name + "; I/O error: 59\n");
      }
      const RunResult l = netloc({"IS", "$ZTN0"});
      EXPECT_EQ(lines(l.out), (std::vector<std::string>{"Can't open " + name, "Open error: 59"}));
      const RunResult d = run("netloc-dbdump", {db(g)});
      EXPECT_EQ(d.status, 1);
      fs::remove(db(g));
      fs::rename(saved, db(g));
    }
  }
  EXPECT_EQ(read_file(elsewhere), kept);
}

// The subvolume is a symbolic link to a directory outside the volume.  A store that waited for
// the lock while the pair was rotated notices it and stores into the new current file.
TEST_F(Recovery, SubvolumeThroughASymbolicLinkNoticesARotation) {
  const std::string real = dir_.path() + "/real-netloc";
  fs::create_directories(real);
  fs::create_directories(dir_.path() + "/data");
  fs::create_directory_symlink(real, subvolume());
  ASSERT_EQ(store(0).status, 0);
  std::unique_ptr<nsk::OpenFile> held;
  ASSERT_EQ(nsk::keyseq::open(db('0'), "held", 0, nsk::volumes::volume_of(db('0')), &held), 0);
  ASSERT_EQ(held->lock(), 0);
  auto waiting = std::async(std::launch::async, [&] { return store(1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // it waits for the lock
  fs::rename(db('0'), db('3'));
  fs::rename(db('1'), db('0'));
  fs::rename(db('3'), db('1'));
  held.reset();
  const RunResult r = waiting.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump('0'), Names{terminal(1)});
  EXPECT_EQ(dump('1'), Names{terminal(0)});
}

// ---- names ---------------------------------------------------------------------------------

// A terminal named as typed, without its node, is stored under its full name and listed.
TEST_F(Recovery, TerminalNamedWithoutItsNodeIsListed) {
  ASSERT_EQ(netloc({"PLAIN", "SPI", "TERMINAL", "$ztn0.#p2"}).status, 0);
  EXPECT_EQ(dump('0'), Names{terminal(2)});
  const RunResult l = netloc({"IS", "$ZTN0.#P2"});
  ASSERT_EQ(lines(l.out).size(), 3u) << l.out;
  EXPECT_EQ(lines(l.out)[2].substr(0, 38), "$ZTN0.#P2                   10.1.0.2  ");
}

// ---- a listing whose reader does not read ---------------------------------------------------

// A listing of more records than a pipe holds, written to a pipe nobody reads: it holds no lock
// while it waits, so a store goes ahead; once read, the listing arrives whole.
TEST_F(Recovery, StoreGoesAheadWhileAListingWaitsForItsReader) {
  ASSERT_EQ(store(0).status, 0);
  std::unique_ptr<nsk::OpenFile> current;
  ASSERT_EQ(nsk::keyseq::open(db('0'), "current", 0, nsk::volumes::volume_of(db('0')), &current), 0);
  ASSERT_EQ(current->lock(), 0);  // one sync at the end
  constexpr int RECORDS = 2500;
  for (int k = 0; k < RECORDS; ++k) {
    std::string rec = "\\DBR.$ZTN0.#S" + std::to_string(k);
    rec.resize(150, ' ');
    ASSERT_EQ(current->write(rec.data(), 150, nullptr), 0);
  }
  current.reset();
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t listing = fork();
  if (listing == 0) {
    setenv("NETLOC_NODE", node_.c_str(), 1);
    dup2(out[1], 1);
    const std::string program = e2e::program_path("netloc");
    execl(program.c_str(), program.c_str(), "IS", "$ZTN0.#S", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the pipe is full by then
  auto stored = std::async(std::launch::async, [&] { return store(1); });
  const bool went_ahead = stored.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(went_ahead) << "the store waited for the listing's reader";
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(listing, &status, 0), listing);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lines(text).size(), 2u + RECORDS);
  EXPECT_EQ(stored.get().status, 0);
}

}  // namespace

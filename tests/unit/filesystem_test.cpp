// The file system on a node described here: what each kind of name opens, the open list that
// OPENNUM walks, the last open error, unstructured disk files, process opens, depth-1 nowait
// rules, SETMODE security, window SETPARAM answers and injected faults.
#include "platform/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/editfiles.h"
#include "node/node.h"
#include "platform/internal/volumes.h"
#include "tests/support/tempdir.h"

namespace nsk {
namespace {

namespace fs = std::filesystem;

// Builds one destination of the node. Telnet destinations get subtype 3 and every other type gets
// 0, which is why "$ZTN0" and its window classify with 3 in word 1.
node::Destination destination(std::string name, int type, std::vector<node::Terminal> terminals,
                              std::string gemini_id = "") {
  node::Destination d;
  d.name = std::move(name);
  d.device_type = type;
  d.device_subtype = type == DEVICE_TELNET ? 3 : 0;
  d.gemini_id = std::move(gemini_id);
  d.terminals = std::move(terminals);
  return d;
}

// Builds a terminal with only its name set. The empty name given to "$TC1" leaves that destination
// with a single unnamed terminal, so "$TC1" opens and classifies on its own as a terminal (type
// 6).
node::Terminal terminal(std::string name) {
  node::Terminal t;
  t.name = std::move(name);
  return t;
}

// Each test builds node "\ALPHA" afresh, with its disk volume under dir_/data, and makes it
// current. The open list and the last open error live outside the fixture, so TearDown has to
// close what a test opened.
class FileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    // Only "\TIGRA" is added as a remote node. Names on it therefore fail with 201, while names on
    // the unknown "\NOWHERE" fail with 14.
    node::Node n = support::disk_node("\\ALPHA", dir_ + "/data");
    n.remote_nodes.push_back({"\\TIGRA", 7});
    n.self.name = "$NLOC";
    n.self.program = "\\ALPHA.$DATA.NETLOC.NETLOC";
    node::Process tacl;
    tacl.name = "$TACL1";
    n.processes.push_back(tacl);
    node::Process telserv;
    telserv.name = "$ZTN0";
    n.processes.push_back(telserv);
    node::Terminal x25 = terminal("#W1");
    x25.dte = "4711000123";
    node::Terminal gem = terminal("#G1");
    // The explicit length keeps the embedded zero byte, which a plain literal would cut off.
    // SETPARAM 201 must answer with all four bytes.
    gem.gemini_address = std::string("\x0A\x14\x00\x07", 4);
    gem.gemini_port = std::string("\x9C\x40", 2);
    gem.gemini_address2 = "";
    n.destinations = {destination("$TC1", DEVICE_TERMINAL, {terminal("")}),
                      destination("$ENV", DEVICE_ENVOY, {terminal("#E1")}),
                      destination("$ZTN0", DEVICE_TELNET, {terminal("#PTY1")}),
                      destination("$GEM1", DEVICE_TELNET, {gem}, "GEMINI STN 4.2"),
                      destination("$X25", DEVICE_X25, {x25}),
                      destination("$ASY", DEVICE_ASYNC, {terminal("#A1")})};
    // The faults are copied into the node here, so a subclass has to fill faults_ before it calls
    // this SetUp.
    n.faults = faults_;
    node::set_current(n);
    // Only the NETLOC subvolume is created. write_file can write there, while "$DATA.NOSUB..."
    // names a subvolume that does not exist.
    fs::create_directories(dir_ + "/data/NETLOC");
  }
  void TearDown() override {
    // Closes every file number up to 63 and ignores the errors from numbers that were never
    // opened. Otherwise opens left by a failed assertion would show up in the next test's open
    // list.
    for (INT f = 0; f < 64; ++f) FILE_CLOSE_(f);
  }

  // Passes the name's data and size, with no terminating zero. The nowait depth goes last and the
  // omitted arguments are left empty.
  INT open(std::string_view name, INT* filenum, INT nowait = 0) {
    return FILE_OPEN_(name.data(), static_cast<INT>(name.size()), filenum, {}, {}, nowait);
  }
  // Writes the content in binary at dir_/data/relative and returns the host path, so tests can
  // inspect the file directly. The directory of relative must already exist.
  std::string write_file(const std::string& relative, const std::string& content) {
    const std::string path = dir_ + "/data/" + relative;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  support::TempDir tmp_;

  std::string dir_;
  std::vector<node::Fault> faults_;
};

struct Classified {
  const char* name;
  INT error;
  // The five type words expected from FILE_GETINFOBYNAME_. They are compared only when the
  // expected error is 0.
  INT words[TYPEINFO_WORDS];
};

TEST_F(FileSystem, GetInfoByNameClassifiesEveryKindOfName) {
  write_file("NETLOC/PLAIN", "bytes");
  volumes::set_file_code(write_file("NETLOC/REPORT", "a line\n"), 101);
  // Word 2 is -1 for anything that is not a disk file and 0 for an unstructured disk file. Word 4
  // carries the file code, for example 101 set through set_file_code.
  static constexpr Classified CASES[] = {
      {"\\ALPHA.$TC1", 0, {6, 0, -1, -1, 0}},
      {"$ENV.#E1", 0, {7, 0, -1, -1, 0}},
      // A window of a Telnet server is a terminal; only its server piece says 46.
      {"\\alpha.$ztn0.#pty1", 0, {6, 3, -1, -1, 0}},
      {"\\ALPHA.$ZTN0", 0, {46, 3, -1, -1, 0}},
      {"$X25", 0, {61, 0, -1, -1, 0}},
      {"$ASY.#A1", 0, {53, 0, -1, -1, 0}},
      {"$TACL1", 0, {0, 0, -1, -1, 0}},
      {"$NLOC", 0, {0, 0, -1, -1, 0}},
      {"\\ALPHA.$ZNET.#ZSPI", 0, {0, 0, -1, -1, 0}},
      {"$DATA", 0, {3, 0, -1, -1, 0}},
      {"$DATA.NETLOC.PLAIN", 0, {3, 0, 0, 0, 0}},
      {"$DATA.NETLOC.REPORT", 0, {3, 0, 0, 0, 101}},
      {"$DATA.NETLOC.MISSING", 11, {}},
      {"$DATA.NOSUB.MISSING", 11, {}},
      {"$NOSUCH", 14, {}},
      {"$ZTN0.#NOSUCH", 14, {}},
      {"\\TIGRA.$ZTN0.#PTY1", 201, {}},
      {"\\NOWHERE.$ZTN0.#PTY1", 14, {}},
      {"$ZTN0..#X", 13, {}},
  };
  for (const Classified& c : CASES) {
    SCOPED_TRACE(c.name);
    // Filled with 99 so that any word the call leaves unwritten fails the comparison.
    INT words[TYPEINFO_WORDS] = {99, 99, 99, 99, 99};
    EXPECT_EQ(FILE_GETINFOBYNAME_(c.name, static_cast<INT>(std::strlen(c.name)), words), c.error);
    if (c.error == 0) {
      for (int i = 0; i < TYPEINFO_WORDS; ++i) EXPECT_EQ(words[i], c.words[i]) << "word " << i;
    }
  }
}

TEST_F(FileSystem, OpenListGivesEveryOpenWithItsNameAndNowaitDepth) {
  INT a = -1, b = -1, c = -1;
  // "$TC1" is opened and then closed, so it must be absent from the list. The process item 20 then
  // names b as the first open.
  ASSERT_EQ(open("$TC1", &a), 0);
  ASSERT_EQ(open("$ZNET.#ZSPI", &b, 1), 0);
  ASSERT_EQ(open("$X25.#W1", &c), 0);
  ASSERT_EQ(FILE_CLOSE_(a), 0);
  // As OPENNUM walks it: items 19 and 20 of the process, then 19, 20, 23, 1, 2 of each file.
  const INT process_items[] = {19, 20};
  INT result[22];
  INT length = 0;
  // Each item here is one 2-byte word, so two process items give a length of 4 bytes. The process
  // entry answers -1 for item 19.
  ASSERT_EQ(FILE_GETINFOLIST_(-1, process_items, 2, result, 44, &length), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(result[0], -1);
  EXPECT_EQ(result[1], b);
  const INT items[] = {19, 20, 23, 1, 2};
  struct Expected {
    INT filenum, next, nowait;
    std::string name;
  };
  const Expected expected[] = {{b, c, 1, "\\ALPHA.$ZNET.#ZSPI"}, {c, -1, 0, "\\ALPHA.$X25.#W1"}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(FILE_GETINFOLIST_(e.filenum, items, 5, result, 44, &length), 0);
    EXPECT_EQ(result[0], e.filenum);
    EXPECT_EQ(result[1], e.next);
    EXPECT_EQ(result[2], e.nowait);
    EXPECT_EQ(result[3], static_cast<INT>(e.name.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result + 4), e.name.size()), e.name);
    // Four words take 8 bytes and the name is rounded up to an even length. "\ALPHA.$ZNET.#ZSPI"
    // has 18 bytes and gives 26; "\ALPHA.$X25.#W1" has 15 bytes and gives 8 + 16 = 24.
    EXPECT_EQ(length, 8 + ((e.name.size() + 1) & ~size_t{1}));
  }
}

TEST_F(FileSystem, OpenListRefusesWhatItCannotServe) {
  INT f = -1;
  ASSERT_EQ(open("$ZNET.#ZSPI", &f, 1), 0);
  const INT items[] = {19, 20, 23, 1, 2};
  INT result[4];
  INT error_item = -1;
  // Items 19, 20, 23 and 1 fill the 8 bytes, so the name (item 2, at index 4) does not fit. The
  // call returns 563 and the index counts from 0.
  EXPECT_EQ(FILE_GETINFOLIST_(f, items, 5, result, 8, nullptr, &error_item), 563);
  EXPECT_EQ(error_item, 4);
  const INT unknown[] = {19, 77};
  // Unknown item 77, at index 1, gives error 2.
  EXPECT_EQ(FILE_GETINFOLIST_(f, unknown, 2, result, 8, nullptr, &error_item), 2);
  EXPECT_EQ(error_item, 1);
  // Only f is open, so f + 5 is not an open file and the call gives 16.
  EXPECT_EQ(FILE_GETINFOLIST_(f + 5, items, 1, result, 8), 16);
}

TEST_F(FileSystem, LastOpenErrorIsKeptForFileMinusOne) {
  INT f = 5;
  // A failed open overwrites the caller's 5 with -1. File -1 then reports the error of the most
  // recent open.
  EXPECT_EQ(open("$DATA.NETLOC.NOFILE", &f), 11);
  EXPECT_EQ(f, -1);
  INT error = 0;
  ASSERT_EQ(FILE_GETINFO_(-1, &error), 0);
  EXPECT_EQ(error, 11);
  // A successful open resets the last open error to 0.
  ASSERT_EQ(open("$TC1", &f), 0);
  ASSERT_EQ(FILE_GETINFO_(-1, &error), 0);
  EXPECT_EQ(error, 0);
  char name[40];
  INT name_length = 0;
  INT words[TYPEINFO_WORDS];
  ASSERT_EQ(FILE_GETINFO_(f, &error, name, sizeof name, &name_length, words), 0);
  EXPECT_EQ(std::string(name, static_cast<size_t>(name_length)), "\\ALPHA.$TC1");
  EXPECT_EQ(words[0], 6);
  // A 5-byte name buffer cannot hold the 11 bytes of "\ALPHA.$TC1", so the call gives 563.
  EXPECT_EQ(FILE_GETINFO_(f, &error, name, 5, &name_length), 563);
}

TEST_F(FileSystem, OpenErrorsForNamesThatOpenNothing) {
  static constexpr struct {
    const char* name;
    INT error;
  } CASES[] = {{"$NOSUCH", 14}, {"\\TIGRA.$ZNET.#ZSPI", 201}, {"\\NOWHERE.$ZNET.#ZSPI", 14},
               {"$ENV", 14},    {"$DATA", 2},                {"$DATA.NETLOC.NONE", 11},
               {"$ZTN0.#PTY9", 14}};
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    INT f = 0;
    EXPECT_EQ(open(c.name, &f), c.error);
    EXPECT_EQ(f, -1);
  }
}

TEST_F(FileSystem, UnstructuredFileAppendsWritesAndReadsThemBack) {
  const std::string path = write_file("NETLOC/LOG", "old;");
  INT f = -1;
  ASSERT_EQ(open("$DATA.NETLOC.LOG", &f), 0);
  INT count = 0;
  // The write lands after "old;" even though the read that follows starts from the file's
  // beginning. Appends therefore do not move the read position.
  ASSERT_EQ(WRITEX(f, "new", 3, &count), 0);
  EXPECT_EQ(count, 3);
  char buffer[16];
  ASSERT_EQ(READX(f, buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "old;new");
  // A read past the end gives 1, and that 1 is also recorded as the file's last error.
  EXPECT_EQ(READX(f, buffer, sizeof buffer, &count), 1);
  INT error = 0;
  FILE_GETINFO_(f, &error);
  EXPECT_EQ(error, 1);
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old;new");
  // Keyed positioning, LOCKFILE and rename all refuse an unstructured file with 2.
  EXPECT_EQ(KEYPOSITIONX(f, "k", 0, 1, 1, POSITION_EXACT), 2);
  EXPECT_EQ(LOCKFILE(f), 2);
  EXPECT_EQ(FILE_RENAME_(f, "$DATA.NETLOC.LOG2", 17), 2);
}

TEST_F(FileSystem, SecurityOwnerOnlyMakesTheFileMode0600) {
  const std::string path = write_file("NETLOC/SECRET", "");
  ::chmod(path.c_str(), 0666);
  INT f = -1;
  ASSERT_EQ(open("$DATA.NETLOC.SECRET", &f), 0);
  // "OOOO": each of the four fields 2 (owner).
  constexpr INT OWNER_ONLY = (2 << 9) | (2 << 6) | (2 << 3) | 2;
  ASSERT_EQ(SETMODE(f, 1, OWNER_ONLY), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // "NUNU": anyone may read, only the owner write.
  ASSERT_EQ(SETMODE(f, 1, INT{(4 << 9) | (6 << 6) | (4 << 3) | 6}), 0);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // SETMODE function 1 with no parameter gives 29, as the test expects.
  EXPECT_EQ(SETMODE(f, 1), 29);
}

// Every kind of disk file takes a security word to the same Linux mode; the owner always keeps
// read and write, so that a SETMODE never locks the owner out of its own database.
TEST_F(FileSystem, EveryKindOfDiskFileMapsSecurityTheSameWay) {
  write_file("NETLOC/PLAIN", "");
  // With a null file-number pointer OPENEDIT_ gives 29. The later loop stats the "EDIT" file,
  // which only the next call, with its last argument 1, must have made.
  ASSERT_EQ(OPENEDIT_("$DATA.NETLOC.EDIT", 17, nullptr), 29);  // makes nothing
  INT edit = -1;
  ASSERT_EQ(OPENEDIT_("$DATA.NETLOC.EDIT", 17, &edit, 0, {}, {}, {}, 1), 0);
  char name[64] = "$DATA.NETLOC.KEYED";
  INT length = 18;
  // Type 3 with record length 150 and key length 92 makes a key-sequenced file, the third kind
  // checked below.
  ASSERT_EQ(FILE_CREATE_(name, sizeof name, &length, 0, 50, 50, 450, 3, 0, 150, 4096, 92, 0), 0);
  INT plain = -1, keyed = -1;
  ASSERT_EQ(open("$DATA.NETLOC.PLAIN", &plain), 0);
  ASSERT_EQ(open("$DATA.NETLOC.KEYED", &keyed), 0);
  // Only the read field (bits 9 to 11) and the write field (bits 6 to 8) are set. For example,
  // word(1, 2) is 512 + 128 = 640.
  const auto word = [](int read, int write) { return static_cast<INT>((read << 9) | (write << 6)); };
  const struct {
    INT security;
    unsigned mode;
  } cases[] = {
      {word(0, 0), 0666},  // A: anyone
      {word(1, 2), 0640},  // G read, O write
      {word(4, 6), 0644},  // N read, U write
      {word(7, 7), 0600},  // "-": super ID only; the owner still reads and writes
  };
  for (const auto& c : cases) {
    for (const auto& [f, file] : {std::pair{plain, "PLAIN"}, {edit, "EDIT"}, {keyed, "KEYED"}}) {
      ASSERT_EQ(SETMODE(f, 1, c.security), 0) << file;
      struct stat st {};
      ASSERT_EQ(::stat((dir_ + "/data/NETLOC/" + file).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, c.mode) << file << " security " << c.security;
    }
  }
}

TEST_F(FileSystem, ProcessOpenAcceptsWritesAndDiscardsThem) {
  INT server = -1;
  ASSERT_EQ(open("$ZTN0", &server), 0);  // the Telnet server process behind its windows
  INT words[TYPEINFO_WORDS];
  ASSERT_EQ(FILE_GETINFO_(server, nullptr, nullptr, 0, nullptr, words), 0);
  // Opened, "$ZTN0" reports type 0 like any process, although FILE_GETINFOBYNAME_ gives it 46.
  EXPECT_EQ(words[0], 0);
  INT f = -1;
  ASSERT_EQ(open("$TACL1", &f), 0);
  INT count = 0;
  EXPECT_EQ(WRITEX(f, "hello", 5, &count), 0);
  EXPECT_EQ(count, 5);
  char buffer[8];
  // A process open takes writes but refuses reads with 2.
  EXPECT_EQ(READX(f, buffer, sizeof buffer, &count), 2);
}

TEST_F(FileSystem, NowaitDepthOneAllowsOneOperationAtATime) {
  INT f = -1;
  ASSERT_EQ(open("$TACL1", &f, 1), 0);
  INT any = -1;
  // 26 when no operation is outstanding.
  EXPECT_EQ(AWAITIOX(&any), 26);
  ASSERT_EQ(WRITEX(f, "a", 1, nullptr, 7), 0);
  // With depth 1, a second operation started before the first is awaited gives 27.
  EXPECT_EQ(WRITEX(f, "b", 1), 27);
  INT count = 0;
  INT32 tag = 0;
  // Waiting on any file (-1) for up to 100 returns the completed file number, its count and the
  // tag 7 given to WRITEX.
  ASSERT_EQ(AWAITIOX(&any, &count, &tag, 100), 0);
  EXPECT_EQ(any, f);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(tag, 7);
  INT fnum = f;
  EXPECT_EQ(AWAITIOX(&fnum), 26);
}

struct SetParamCase {
  const char* window;
  INT function;
  // Each case names a SETPARAM function; answer_max caps the answer. For "#W1", function 1 gives
  // the full DTE at 36 bytes and its first 4 bytes at 4.
  INT answer_max;
  INT error;
  std::string_view answer;
};

TEST_F(FileSystem, WindowSetParamAnswersAsTheNodeGivesThem) {
  static constexpr SetParamCase CASES[] = {
      {"$X25.#W1", 1, 36, 0, "4711000123"},
      {"$X25.#W1", 1, 4, 0, "4711"},
      {"$X25.#W1", 200, 36, 2, ""},
      {"$GEM1.#G1", 200, 36, 0, "GEMINI STN 4.2"},
      {"$GEM1.#G1", 201, 36, 0, std::string_view("\x0A\x14\x00\x07", 4)},
      {"$GEM1.#G1", 205, 36, 0, "\x9C\x40"},
      {"$GEM1.#G1", 206, 36, 0, ""},
      {"$GEM1.#G1", 207, 36, 0, ""},
      {"$GEM1.#G1", 1, 36, 2, ""},
      {"$ZTN0.#PTY1", 200, 36, 2, ""},
      {"$TC1", 1, 36, 2, ""},
  };
  for (const SetParamCase& c : CASES) {
    for (INT nowait : {0, 1}) {
      SCOPED_TRACE(std::string(c.window) + " " + std::to_string(c.function) +
                   (nowait ? " nowait" : " waited"));
      INT f = -1;
      ASSERT_EQ(open(c.window, &f, nowait), 0);
      char answer[36];
      // Filled with '*' so the check that follows sees whether any byte past the answer was
      // written.
      std::memset(answer, '*', sizeof answer);
      INT count = -1;
      if (nowait) {
        // Nowait, SETPARAM starts with tag -2 and returns 0. The case's error, the count and the
        // answer come only from AWAITIOX.
        ASSERT_EQ(SETPARAM(f, c.function, nullptr, 0, answer, c.answer_max, &count, -2), 0);
        INT fnum = f;
        EXPECT_EQ(AWAITIOX(&fnum, &count, nullptr, 3000), c.error);
      } else {
        EXPECT_EQ(SETPARAM(f, c.function, nullptr, 0, answer, c.answer_max, &count), c.error);
      }
      // In an error case the count must come back 0, not the -1 it started at, since the expected
      // answer is empty.
      EXPECT_EQ(std::string_view(answer, static_cast<size_t>(count)), c.answer);
      EXPECT_EQ(answer[c.answer.size()], '*');
      INT error = -1;
      FILE_GETINFO_(f, &error);
      // The SETPARAM outcome is also recorded as the file's last error, in both the waited and the
      // nowait form.
      EXPECT_EQ(error, c.error);
      FILE_CLOSE_(f);
    }
  }
}

// Call counts run for the whole test program, so these faults hit every call.
class InjectedFaults : public FileSystem {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which copies faults_ into the node. FILE_OPEN_ has no fault here,
    // so the open of "$TACL1" below still succeeds.
    faults_ = {{"OPENEDIT_", 0, 48}, {"WRITEX", 0, 43}, {"FILE_GETINFOBYNAME_", 0, 201}};
    FileSystem::SetUp();
  }
};

TEST_F(InjectedFaults, AProcedureReturnsTheInjectedErrorAndRecordsIt) {
  INT f = -1, edit = 7;
  ASSERT_EQ(open("$TACL1", &f), 0);
  // The faulted OPENEDIT_ still sets the file number to -1, creates no file and records 48 as the
  // last open error for file -1.
  EXPECT_EQ(OPENEDIT_("$DATA.NETLOC.OUT", 16, &edit, 0, {}, {}, {}, 1), 48);
  EXPECT_EQ(edit, -1);
  EXPECT_FALSE(fs::exists(dir_ + "/data/NETLOC/OUT"));
  INT error = 0;
  FILE_GETINFO_(-1, &error);
  EXPECT_EQ(error, 48);
  // The WRITEX fault is recorded as that file's last error.
  EXPECT_EQ(WRITEX(f, "x", 1), 43);
  FILE_GETINFO_(f, &error);
  EXPECT_EQ(error, 43);
  INT words[TYPEINFO_WORDS];
  EXPECT_EQ(FILE_GETINFOBYNAME_("$TC1", 4, words), 201);
}

}  // namespace
}  // namespace nsk

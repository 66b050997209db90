// Terminals with scripted emulators and their outputs: console lines on standard output,
// transcripts, failing writes, nowait operations completed by AWAITIOX within time limits
// scaled by the node, the reply after its delay, empty reads, long replies, pending input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/consoleout.h"
#include "platform/filesystem.h"
#include "node/node.h"
#include "platform/processes.h"
#include "platform/timenum.h"
#include "tests/support/tempdir.h"

namespace nsk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The four bytes query() sends; the array holds no terminator, so sizeof QUERY is the write count
// 4.
const char QUERY[4] = {0x1B, 0x2D, 0x39, 0x65};
// Split into two literals so the hex escape ends after its two digits instead of taking in the
// digits that follow it.
const std::string REPLY = "\x01&A\x12" "10.1.2.3\r";

class Terminals : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }
  void TearDown() override {
    // Closes file numbers 0 to 15 whether or not the test opened them, so no open file or
    // outstanding operation outlives its test; the results are not checked.
    for (INT f = 0; f < 16; ++f) FILE_CLOSE_(f);
  }

  // A node with the one terminal $ZTN0.#PTY1 (a Telnet window).
  void use(const node::Terminal& t, double time_scale = 0.01) {
    node::Node n;
    n.name = "\\ALPHA";
    // Delays and AWAITIOX limits are both multiplied by this: at the default 0.01 a 100 cs delay
    // lasts 1 cs, that is 10 ms, and a limit of 20 cs lasts 2 ms.
    n.time_scale = time_scale;
    node::Destination d;
    d.name = "$ZTN0";
    d.device_type = DEVICE_TELNET;
    node::Terminal named = t;
    named.name = "#PTY1";
    d.terminals = {named};
    n.destinations = {d};
    // Replaces the whole current node, so each later call rebinds $ZTN0.#PTY1 to the new terminal;
    // the tests that loop over cases rely on this.
    node::set_current(n);
  }
  // An emulator that answers a query with reply after delay_cs centiseconds, before the node's
  // scaling.
  static node::Terminal scripted(std::string reply, int delay_cs = 0) {
    node::Terminal t;
    t.emulator.kind = node::EmulatorKind::Script;
    t.emulator.reply = std::move(reply);
    t.emulator.delay_cs = delay_cs;
    return t;
  }

  INT open(INT nowait = 1) {
    INT f = -1;
    // 11 is the length of the name; with nowait 1 each operation returns at once and is finished
    // by AWAITIOX, with 0 it completes inside the call.
    EXPECT_EQ(FILE_OPEN_("$ZTN0.#PTY1", 11, &f, {}, {}, nowait), 0);
    return f;
  }
  INT query(INT f) {
    std::memcpy(buffer_, QUERY, sizeof QUERY);
    // Writes the four query bytes and asks for at most 500 back, which fits buffer_; on a nowait
    // file the result only tells whether the operation started.
    return WRITEREADX(f, buffer_, sizeof QUERY, 500);
  }
  // Completes the operation on f: the error, *count the count.
  INT await(INT f, INT32 limit, INT* count) {
    // AWAITIOX writes through the file number pointer, so it gets a copy; *count starts at -1 so a
    // completion that sets no count shows.
    INT fnum = f;
    *count = -1;
    const INT error = AWAITIOX(&fnum, count, nullptr, limit);
    INT last = -1;
    FILE_GETINFO_(f, &last);
    EXPECT_EQ(last, error);
    return error;
  }
  std::string got(INT count) const { return std::string(buffer_, static_cast<size_t>(count)); }

  support::TempDir tmp_;

  std::string dir_;
  // One byte more than the 500 any read asks for, so a test can see that bytes past a short read
  // stay untouched.
  char buffer_[501] = {};
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Standard output goes to the file path while it lives.
class StdoutCapture {
 public:
  explicit StdoutCapture(const std::string& path) : path_(path) {
    // Standard I/O and the console's own buffer are flushed first, so output written before the
    // capture does not end up in the file.
    std::fflush(stdout);
    console::flush();
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(out, STDOUT_FILENO);
    ::close(out);
  }
  ~StdoutCapture() { restore(); }
  // Ends the capture; what was written.
  std::string restore() {
    // saved_ is -1 after the first call, so a later call, such as the destructor's, only rereads
    // the file.
    if (saved_ >= 0) {
      console::flush();
      dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    return read_file(path_);
  }

 private:
  std::string path_;
  int saved_ = -1;
};

TEST_F(Terminals, ConsoleLinesGoToStandardOutputOneEach) {
  use(scripted(REPLY));
  StdoutCapture capture(dir_ + "/stdout");
  const INT f = open(0);
  INT count = 0;
  EXPECT_EQ(WRITEX(f, "first line", 10, &count), 0);
  EXPECT_EQ(count, 10);
  // An empty write still makes a line: the expected text has an empty line between the other two.
  EXPECT_EQ(WRITEX(f, "", 0), 0);
  EXPECT_EQ(query(f), 0);  // the query goes to the emulator, not to the screen log
  const INT g = open(1);
  EXPECT_EQ(WRITEX(g, "second", 6), 0);
  EXPECT_EQ(await(g, -1, &count), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(capture.restore(), "first line\n\nsecond\n");
}

// Standard output to a file is gathered in blocks; a line on standard error (the debugger's)
// still comes after the console lines written before it, as in a run's "> log 2>&1".
TEST_F(Terminals, ConsoleLinesComeBeforeALaterLineOnStandardError) {
  use(scripted(REPLY));
  const std::string log = dir_ + "/log";
  StdoutCapture capture(log);
  std::fflush(stderr);
  const int saved_err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  dup2(STDOUT_FILENO, STDERR_FILENO);
  const INT f = open(0);
  EXPECT_EQ(WRITEX(f, "before", 6), 0);
  DEBUG();
  EXPECT_EQ(WRITEX(f, "after", 5), 0);
  const std::string written = capture.restore();
  dup2(saved_err, STDERR_FILENO);
  ::close(saved_err);
  EXPECT_EQ(written, "before\nnetloc: debugger entered (DEBUG); resuming\nafter\n");
}

TEST_F(Terminals, TranscriptGetsTheLinesAppended) {
  node::Terminal t;
  t.output.kind = node::OutputKind::Transcript;
  t.output.path = dir_ + "/transcript.txt";
  // The file already holds a line that must survive: the terminal appends rather than truncating.
  std::ofstream(t.output.path) << "before\n";
  use(t);
  const INT f = open(0);
  EXPECT_EQ(WRITEX(f, "one", 3), 0);
  EXPECT_EQ(WRITEX(f, "two", 3), 0);
  EXPECT_EQ(read_file(t.output.path), "before\none\ntwo\n");
}

TEST_F(Terminals, TranscriptInAMissingDirectoryFailsTheOpen) {
  node::Terminal t;
  t.output.kind = node::OutputKind::Transcript;
  t.output.path = dir_ + "/none/transcript.txt";
  use(t);
  INT f = 0;
  // Opened waited; 11 comes back because the transcript's directory does not exist.
  EXPECT_EQ(FILE_OPEN_("$ZTN0.#PTY1", 11, &f), 11);
}

TEST_F(Terminals, FailingOutputEndsWritesAfterTheFirstOnes) {
  node::Terminal t;
  t.output.kind = node::OutputKind::Fail;
  // The first write goes through; the next one ends with fail_error at completion, with a count of
  // 0.
  t.output.fail_after = 1;
  t.output.fail_error = 140;
  use(t);
  StdoutCapture capture(dir_ + "/stdout");
  const INT f = open(1);
  INT count = 0;
  EXPECT_EQ(WRITEX(f, "ok", 2), 0);
  EXPECT_EQ(await(f, -1, &count), 0);
  EXPECT_EQ(WRITEX(f, "lost", 4), 0);
  EXPECT_EQ(await(f, -1, &count), 140);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(capture.restore(), "ok\n");
}

TEST_F(Terminals, ReplyComesAfterItsScaledDelay) {
  struct Case {
    int delay_cs;
    double scale;
  };
  // 3 cs at scale 1 and 300 cs at scale 0.01 are both about 30 ms.
  for (const Case c : {Case{3, 1.0}, Case{300, 0.01}}) {
    SCOPED_TRACE(std::to_string(c.delay_cs) + " cs at scale " + std::to_string(c.scale));
    use(scripted(REPLY, c.delay_cs), c.scale);
    const INT f = open();
    ASSERT_EQ(query(f), 0);
    const INT64 start = JULIANTIMESTAMP(0);
    INT count = 0;
    // The limit is scaled too: 10000 cs lasts 100 s at scale 1 and 1 s at scale 0.01, far above
    // the 30 ms delay.
    ASSERT_EQ(await(f, 10000, &count), 0);
    const INT64 took_us = JULIANTIMESTAMP(0) - start;
    EXPECT_EQ(got(count), REPLY);
    EXPECT_GE(took_us, 25000);
    EXPECT_LT(took_us, 5000000);
    FILE_CLOSE_(f);
  }
}

TEST_F(Terminals, ExpiredLimitCancelsAndTheFileTakesANewOperation) {
  use(scripted(REPLY, 100));  // 10 ms
  const INT f = open();
  ASSERT_EQ(query(f), 0);
  INT count = 0;
  // A limit of 20 cs is 2 ms at scale 0.01, shorter than the 10 ms delay, so it expires with 40
  // and a count of 0.
  EXPECT_EQ(await(f, 20, &count), 40);  // 2 ms
  EXPECT_EQ(count, 0);
  INT fnum = f;
  // The expired operation was cancelled, so a plain AWAITIOX gives 26, as after the waited
  // WRITEREADX in WaitedOpenCompletesTheQueryInTheCall.
  EXPECT_EQ(AWAITIOX(&fnum), 26);
  // The reply is still on its way; a new read gets it.
  ASSERT_EQ(READX(f, buffer_, 500), 0);
  EXPECT_EQ(await(f, 3000, &count), 0);
  EXPECT_EQ(got(count), REPLY);
  ASSERT_EQ(READX(f, buffer_, 500), 0);
  EXPECT_EQ(await(f, 50, &count), 40);
}

TEST_F(Terminals, LimitZeroOnlyChecksAndLeavesTheOperationOutstanding) {
  use(scripted(REPLY, 100));
  const INT f = open();
  ASSERT_EQ(query(f), 0);
  INT count = 0;
  // Limit 0 expires at once with 40 but does not cancel, so the new READX is refused with 27 and
  // the next await still completes the query with its reply.
  EXPECT_EQ(await(f, 0, &count), 40);
  EXPECT_EQ(READX(f, buffer_, 500), 27);
  EXPECT_EQ(await(f, 3000, &count), 0);
  EXPECT_EQ(got(count), REPLY);
}

TEST_F(Terminals, EmptyReadsCompleteAtOnceBeforeTheReply) {
  node::Terminal t = scripted(REPLY);
  // The first two completions come back at once with a count of 0, even with limit 0; the query
  // itself is the first of these reads.
  t.emulator.empty_reads = 2;
  use(t);
  const INT f = open();
  ASSERT_EQ(query(f), 0);
  INT count = 0;
  EXPECT_EQ(await(f, 0, &count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(READX(f, buffer_, 500), 0);
  EXPECT_EQ(await(f, 0, &count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(READX(f, buffer_, 500), 0);
  EXPECT_EQ(await(f, 3000, &count), 0);
  EXPECT_EQ(got(count), REPLY);
}

TEST_F(Terminals, ReplyLongerThanTheReadCountIsCutToIt) {
  use(scripted(std::string(600, 'r')));
  const INT f = open();
  std::memset(buffer_, '.', sizeof buffer_);
  std::memcpy(buffer_, QUERY, sizeof QUERY);
  // Read count 8 of the 600-byte reply: the completion count is 8 and buffer_[8] keeps its '.'.
  ASSERT_EQ(WRITEREADX(f, buffer_, 4, 8), 0);
  INT count = 0;
  ASSERT_EQ(await(f, 3000, &count), 0);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(std::string(buffer_, 9), "rrrrrrrr.");
}

TEST_F(Terminals, PendingInputComesFirst) {
  node::Terminal t = scripted(REPLY, 10);
  t.emulator.pending_input = "typed ahead";
  use(t);
  // Drained: the read before the query gets it at once, the next one nothing.
  INT f = open();
  INT count = 0;
  ASSERT_EQ(READX(f, buffer_, 500), 0);
  EXPECT_EQ(await(f, 0, &count), 0);
  EXPECT_EQ(got(count), "typed ahead");
  ASSERT_EQ(READX(f, buffer_, 500), 0);
  EXPECT_EQ(await(f, 50, &count), 40);
  ASSERT_EQ(query(f), 0);
  EXPECT_EQ(await(f, 3000, &count), 0);
  EXPECT_EQ(got(count), REPLY);
  FILE_CLOSE_(f);
  // Not drained: the query's read gets it instead of the reply.
  f = open();
  ASSERT_EQ(query(f), 0);
  EXPECT_EQ(await(f, 3000, &count), 0);
  EXPECT_EQ(got(count), "typed ahead");
}

TEST_F(Terminals, SilentAndAbsentEmulatorsNeverAnswer) {
  for (node::EmulatorKind kind : {node::EmulatorKind::Silent, node::EmulatorKind::None}) {
    node::Terminal t;
    t.emulator.kind = kind;
    use(t);
    const INT f = open();
    ASSERT_EQ(query(f), 0);
    INT count = 0;
    EXPECT_EQ(await(f, 50, &count), 40);
    FILE_CLOSE_(f);
  }
}

TEST_F(Terminals, WaitedOpenCompletesTheQueryInTheCall) {
  use(scripted(REPLY, 10));
  const INT f = open(0);
  std::memcpy(buffer_, QUERY, sizeof QUERY);
  INT count = 0;
  ASSERT_EQ(WRITEREADX(f, buffer_, 4, 500, &count), 0);
  EXPECT_EQ(got(count), REPLY);
  INT fnum = f;
  // The query completed in the call, so nothing is left for AWAITIOX, which gives 26.
  EXPECT_EQ(AWAITIOX(&fnum), 26);
}

TEST_F(Terminals, BreakModeIsAcceptedNowaitAndWaited) {
  use(scripted(REPLY));
  const INT f = open();
  // Function 11 started nowait completes through await() with error 0 and count 0; waited it also
  // succeeds, while function 12 is refused with 2.
  ASSERT_EQ(SETMODENOWAIT(f, 11, 1, 0), 0);
  INT count = -1;
  EXPECT_EQ(await(f, -1, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(SETMODE(f, 11, 0, 0), 0);
  EXPECT_EQ(SETMODE(f, 12, 0, 0), 2);
}

TEST_F(Terminals, CloseCancelsTheOutstandingOperation) {
  node::Terminal t;
  t.emulator.kind = node::EmulatorKind::Silent;
  use(t);
  const INT f = open();
  ASSERT_EQ(query(f), 0);
  EXPECT_EQ(FILE_CLOSE_(f), 0);
  const INT g = open();
  // Closing freed the number for the next open, and a query on it starts although the silent
  // emulator never answered the first.
  EXPECT_EQ(g, f);
  ASSERT_EQ(query(g), 0);
}

}  // namespace
}  // namespace nsk

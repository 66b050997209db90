// The start-up line as a user types it: rejected lines stop the program abnormally and show
// nothing else; accepted words change what the program reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "harness.h"

namespace {

using e2e::lines;
using e2e::run;

// The status every rejected start-up line must give. It differs from the 2 of a bad WaitTime and
// the 4 of a bad node description, both checked below.
constexpr int EXIT_ABNORMAL = 3;
// The C++ literal doubles the backslash, so the line compared holds a single backslash before
// DEMO.
const std::string SPI_LINE = "TELNET window \\DEMO.$ZTN0.#PTY1 is IP-Address: 192.0.2.17  (spi)";

// The report lines of a run, without the two banner lines.
std::vector<std::string> report(const e2e::RunResult& r) {
  std::vector<std::string> all = lines(r.out);
  // rfind at position 0 is a prefix test. The two banner lines are dropped only when the first
  // line begins with "NETLOC"; any other output is returned whole.
  if (!all.empty() && all[0].rfind("NETLOC", 0) == 0) all.erase(all.begin(), all.begin() + 2);
  return all;
}

// Every program must reject each case with exactly this one line on standard error and nothing on
// standard output.
TEST(Startup, RejectedLinesStopAbnormallyWithNothingElse) {
  static const std::vector<std::vector<std::string>> cases = {
      {"SPI", "ESC"},        {"ESC", "SPI"},    {"LOGGEDON", "LOGGEDON2"}, {"-HE"},
      {"$"},                 {"BOGUS"},         {"spi", "esc100"},         {"ESC50", "ESC"},
      {"PLAIN", "-X"},       {"TERMINALS"},     {"IS$X"},                  {"\x01\xff"},
      {"\"SPI\" \"ESC\""},   {"SPI,SPI"},       {"SPI", "TERMINAL", "$TC1", "ESCAPE"},
  };
  for (const std::string& program : e2e::all_programs()) {
    for (const auto& args : cases) {
      // The trace names only the first word, so rows sharing a first word are told apart by their
      // order.
      SCOPED_TRACE(program + " " + args[0]);
      const e2e::RunResult r = run(program, args);
      EXPECT_EQ(r.status, EXIT_ABNORMAL);
      EXPECT_EQ(r.err, "Invalid start-up parameter\n");
      EXPECT_EQ(r.out, "");
    }
  }
}

// A node description the programs cannot use safely is refused before anything runs: exit
// status 4 and one line, whatever the file is and however the build was made.
TEST(Startup, BadNodeDescriptionsEndWithStatusFourAndOneLine) {
  e2e::TempDir dir;
  const std::string self = "[self]\ncpu = 1\npin = 2\nprogram = '$A.B.C'\nhome_terminal = '$T'\n";
  std::string dotted = "a";
  // This builds 200001 dot-separated parts, far beyond the 64-level limit the messages expect.
  for (int i = 0; i < 200000; ++i) dotted += ".a";
  const std::string fifo = dir.path() + "/fifo.toml";
  // The node must be refused as not a regular file before anything reads it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The tty description names this file as its output, and the check at the end requires it to
  // keep its content. A refused description therefore writes nothing to it.
  const std::string regular = dir.write("regular", "not a tty\n");
  // The output key sits on the fifth line of this text, which gives the ":5:" in its expected
  // message.
  const std::string tty_file = dir.write(
      "tty.toml", "[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
                  "output = { tty = \"regular\" }\n" + self);
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "/dev/zero: cannot read the node description: not a regular file"},
      {fifo, fifo + ": cannot read the node description: not a regular file"},
      {tty_file, tty_file + ":5: destination[0].terminal[0].output.tty: not a tty"},
      {dir.write("deep.toml", self + dotted + " = 1\n"),
       dir.path() + "/deep.toml:6: nested more than 64 levels deep"},
      {dir.write("header.toml", "[" + dotted + "]\n"),
       dir.path() + "/header.toml:1: nested more than 64 levels deep"},
      {dir.write("char.toml", "[node]\nx\xEF\xBB\xBE = 1\n" + self),
       dir.path() + "/char.toml:2: a character that is not ASCII outside a string"},
      {dir.write("nul.toml", "[[volume]]\nname = \"$D\"\ndir = \"da\\u0000ta\"\n" + self),
       dir.path() + "/nul.toml:3: volume[0].dir: a path has no NUL byte"},
      {dir.write("scale.toml", "[node]\ntime_scale = 1e308\n" + self),
       dir.path() + "/scale.toml:2: node.time_scale: must be at most 1000000"},
  };
  for (const auto& [node, line] : cases) {
    SCOPED_TRACE(node);
    // Each description is loaded as the node for an otherwise valid SPI run. Status 4 and the
    // one-line message must come with empty standard output.
    const e2e::RunResult r = run("netloc", {"SPI"}, node);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, line + "\n");
    EXPECT_EQ(r.out, "");
  }
  std::ifstream kept(regular);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a tty\n");
}

TEST(Startup, AcceptedWordsInAnyCaseAndSeparatedByCommas) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> report;
  };
  // A row whose report is empty expects the help text, checked by its line count. In the last row,
  // help wins over the SPI and $TC1 words that follow it.
  const Case cases[] = {
      {{"spi"}, {SPI_LINE, "Address name: ws17.demo.example"}},
      {{"SPI,TERMINAL,$TC1"}, {"This is an ordinary terminal"}},
      {{"\"SPI\",\"TERMINAL\"", "$tc1"}, {"This is an ordinary terminal"}},
      {{"SPI", "$ZTN01.#PTVD5UA"}, {"Unknown device"}},
      {{"SPI", "TERMINAL", "$TC1", "TERMINAL"}, {SPI_LINE, "Address name: ws17.demo.example"}},
      {{"SPI", "$TC1", "$ENV1"}, {"This is an ENVOY data comm terminal"}},
      {{"-H", "-help", "SPI", "$TC1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const e2e::RunResult r = run("netloc", c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.report.empty()) {
      EXPECT_EQ(lines(r.out).size(), 64u);  // the help text
    } else {
      EXPECT_EQ(report(r), c.report);
    }
  }
}

TEST(Startup, EscWordsSelectTheEmulatorQuery) {
  for (const char* word : {"esc300", "ESC", "ESCAPE", "ESC5"}) {
    SCOPED_TRACE(word);
    const e2e::RunResult r = run("netloc", {word});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto shown = report(r);
    ASSERT_EQ(shown.size(), 2u) << r.out;
    // This is a prefix test: the text after "(esc, " varies with the word, so only the part before
    // it is fixed.
    EXPECT_EQ(shown[0].rfind("TELNET window \\DEMO.$ZTN0.#PTY1 is IP-Address: 192.0.2.17  (esc, ", 0),
              0u);
  }
}

TEST(Startup, OnlyFiftyWordsAreRead) {
  std::vector<std::string> args{"SPI"};
  // SPI plus 49 copies of $TC1 make 50 words. BOGUS is the 51st word, so it is never read and the
  // run succeeds.
  for (int i = 0; i < 49; ++i) args.push_back("$TC1");
  args.push_back("BOGUS");
  const e2e::RunResult r = run("netloc", args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report(r), std::vector<std::string>{"This is an ordinary terminal"});

  // Removing one $TC1 moves BOGUS to word 50, where it is read and rejected.
  args.erase(args.begin() + 1);
  EXPECT_EQ(run("netloc", args).status, EXIT_ABNORMAL);
}

TEST(Startup, ListingWinsOverEveryOtherWord) {
  // IS is a listing. The test requires that no help text appears despite -HELP and no WaitTime
  // error appears despite the non-number X.
  const e2e::RunResult r = run("netloc", {"IS", "$ZTN0.#PTY1", "-HELP", "WAITTIME", "X", "PLAIN"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Command syntax:"), std::string::npos);
  EXPECT_EQ(r.err.find("Invalid WaitTime"), std::string::npos);
}

TEST(Startup, WaitTimeThatIsNoNumber) {
  for (const std::string& program : e2e::all_programs()) {
    // The cases are: a missing number, a non-number, a negative number and a number with a leading
    // letter. Each gives status 2 with nothing on standard output.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"WAITTIME"}, {"WAITTIME", "X"}, {"WAITTIME", "-1"}, {"SPI", "WAITTIME", "X5"}}) {
      SCOPED_TRACE(program + " " + args.back());
      const e2e::RunResult r = run(program, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "Invalid WaitTime\n");
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(Startup, ModeParamAndThePrecedenceOfTheStartUpLine) {
  e2e::TempDir dir;
  std::string text = e2e::demo_node();
  const std::string self_key = "switchuser = true";
  // The parameter is inserted right after the switchuser key, so the demo node must contain that
  // key.
  text.insert(text.find(self_key) + self_key.size(),
              "\nparams = [ { name = \"NETLOC^MODE\", value = \"spi\" } ]");
  const std::string node = dir.write("node.toml", text);
  // With no words, the NETLOC^MODE parameter alone selects the SPI report. The ESC run that
  // follows shows a word on the start-up line overriding it.
  const e2e::RunResult by_param = run("netloc", {}, node);
  ASSERT_EQ(by_param.status, 0) << by_param.err;
  EXPECT_EQ(report(by_param),
            (std::vector<std::string>{SPI_LINE, "Address name: ws17.demo.example"}));

  const e2e::RunResult by_line = run("netloc", {"ESC"}, node);
  ASSERT_EQ(by_line.status, 0) << by_line.err;
  ASSERT_EQ(report(by_line).size(), 2u);
  EXPECT_NE(report(by_line)[0].find("  (esc, "), std::string::npos);
}

TEST(Startup, LongStartUpLinesAndAnyBytes) {
  // 529 bytes is the longest text the start-up message carries.
  std::string longest = "SPI " + std::string(525, ',');
  const e2e::RunResult r = run("netloc", {longest});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report(r), (std::vector<std::string>{SPI_LINE, "Address name: ws17.demo.example"}));

  const e2e::RunResult quotes = run("netloc", {std::string(200, '"') + "\"SPI"});
  EXPECT_EQ(quotes.status, 0) << quotes.err;

  std::string bytes;
  // Every byte value from 1 to 255 is included once, which gives 255 bytes and no NUL.
  for (int i = 1; i < 256; ++i) bytes += static_cast<char>(i);
  const e2e::RunResult any = run("netloc", {bytes});
  EXPECT_EQ(any.status, EXIT_ABNORMAL);
  EXPECT_EQ(any.out, "");

  const e2e::RunResult name = run("netloc", {"SPI", "TERMINAL", "$" + std::string(300, 'A')});
  EXPECT_NE(name.status, EXIT_ABNORMAL);
  // A status of 128 or more is read as death by a signal. The over-long name may be refused, but
  // not by the start-up check and not by a crash.
  EXPECT_LT(name.status, 128) << "killed by a signal";
}

}  // namespace

// Node descriptions: every mistake is refused with one exact "file:line: key: problem" line, the
// documented example (read from the documentation itself) and the demo node load as described,
// and the services that read the node (TOSVERSION, injected faults) follow it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "node/faults.h"
#include "node/node.h"
#include "platform/system.h"
#include "tests/support/tempdir.h"

namespace nsk::node {
namespace {

// The five lines of a valid [self]; cases put it last so that their own lines count from 1.
#define SELF "[self]\ncpu = 1\npin = 2\nprogram = '$A.B.C'\nhome_terminal = '$T'\n"

// A description text and the exact one-line error that load_node_text must give for it under the
// file name "t.toml".
struct BadCase {
  const char* text;
  const char* message;
};

constexpr BadCase kBad[] = {
    {"[nodes]\nname = 'X'\n" SELF, "t.toml:1: nodes: unknown key"},
    {"[node]\nnumber = \"7\"\n" SELF, "t.toml:2: node.number: expected an integer"},
    {"[node]\nnumber = 255\n" SELF, "t.toml:2: node.number: must be 0 to 254"},
    {"[node]\nname = '\\1DEMO'\n" SELF, "t.toml:2: node.name: bad node name"},
    {"[node]\nos = \"L\"\n" SELF,
     "t.toml:2: node.os: expected a letter and a number 0 to 255, as \"L21\""},
    {"[node]\nos = \"L256\"\n" SELF,
     "t.toml:2: node.os: expected a letter and a number 0 to 255, as \"L21\""},
    {"[node]\ntime_scale = 0\n" SELF, "t.toml:2: node.time_scale: must be greater than 0"},
    {"[node]\ntime_scale = true\n" SELF, "t.toml:2: node.time_scale: expected a number"},
    {"[node]\nnumber = 1\n", "t.toml:1: self: missing"},
    {"[volume]\nname = \"$D\"\n" SELF, "t.toml:1: volume: expected an array of tables"},
    {"[[volume]]\nname = \"$D\"\n" SELF, "t.toml:1: volume[0].dir: missing"},
    {"[[volume]]\nname = \"$D\"\ndir = \"a\"\n[[volume]]\nname = \"$d\"\ndir = \"b\"\n" SELF,
     "t.toml:5: volume[1].name: duplicate volume $D"},
    {"[[volume]]\nname = \"$D\"\ndir = \"a\"\nsync_fails = \"yes\"\n" SELF,
     "t.toml:4: volume[0].sync_fails: expected true or false"},
    {"[[volume]]\nname = \"$D\"\ndir = \"a\"\npurge_killed_after = \"cut short\"\n" SELF,
     "t.toml:4: volume[0].purge_killed_after: not a step of a purge: \"cut short\""},
    {"[[remote_node]]\nname = '\\FAR'\nnumber = 1\n" SELF,
     "t.toml:3: remote_node[0].number: this is the own node's number"},
    {"[self]\ncpu = 1\npin = 2\nhome_terminal = '$T'\n", "t.toml:1: self.program: missing"},
    {"[self]\ncpu = 1\npin = 2\nprogram = '$DATA.NETLOC'\nhome_terminal = '$T'\n",
     "t.toml:4: self.program: bad disk file name \"$DATA.NETLOC\""},
    {"[self]\ncpu = 1\npin = 2\nprogram = '$A.B.C'\nhome_terminal = '$TOOLONGNAME'\n",
     "t.toml:5: self.home_terminal: bad name \"$TOOLONGNAME\""},
    {"[self]\ncpu = 1\npin = 2\nprogram = '\\FAR.$A.B.C'\nhome_terminal = '$T'\n",
     "t.toml:4: self.program: no node \\FAR (give it as a [[remote_node]])"},
    {"[self]\ncpu = 16\npin = 2\nprogram = '$A.B.C'\nhome_terminal = '$T'\n",
     "t.toml:2: self.cpu: must be 0 to 15"},
    {"[self]\ncpu = 1\nprogram = '$A.B.C'\nhome_terminal = '$T'\n",
     "t.toml:1: self.pin: missing (give cpu and pin together)"},
    {SELF "exists = false\n", "t.toml:6: self.exists: unknown key"},
    {SELF "mom = \"$TACL9\"\n", "t.toml:6: self.mom: names no process (\"$TACL9\")"},
    {SELF "mom = \"4,5\"\n", "t.toml:6: self.mom: names no process (\"4,5\")"},
    {SELF "mom = \"TACL\"\n", "t.toml:6: self.mom: expected a process name or \"cpu,pin\""},
    {SELF "attribute82 = \"" "123456789012345678901234567890123\"\n",
     "t.toml:6: self.attribute82: longer than 32 bytes"},
    {SELF "default_subvolume = \"1ABC\"\n",
     "t.toml:6: self.default_subvolume: bad subvolume name \"1ABC\""},
    {SELF "params = [ { name = \"A\", value = \"1\" }, { name = \"\", value = \"2\" } ]\n",
     "t.toml:6: self.params[1].name: empty"},
    {SELF "params = [ { name = \"A\", valu = \"1\" } ]\n",
     "t.toml:6: self.params[0].valu: unknown key"},
    {SELF "[[process]]\nname = \"$P\"\n[[process]]\nname = \"$p\"\n",
     "t.toml:8: process[1].name: duplicate process $P"},
    {SELF "[[process]]\ncpu = 1\npin = 2\n",
     "t.toml:8: process[0].pin: another process has cpu 1, pin 2"},
    {SELF "[[process]]\nprogram = '$A.B.C'\n",
     "t.toml:6: process[0].cpu: missing (an unnamed process needs cpu and pin)"},
    {SELF "[[process]]\nname = \"$P\"\ntype = \"posix\"\n",
     "t.toml:8: process[0].type: expected \"guardian\" or \"oss\""},
    {SELF "[[process]]\nname = \"$P\"\noss_pid = 4\n",
     "t.toml:8: process[0].oss_pid: only for an OSS process (type = \"oss\")"},
    {SELF "[[process]]\nname = \"$P\"\ntype = \"oss\"\n", "t.toml:6: process[0].oss_pid: missing"},
    {SELF "[[process]]\nname = \"$P\"\ninject = { PROCESS_STOP_ = 4 }\n",
     "t.toml:8: process[0].inject.PROCESS_STOP_: unknown key"},
    {SELF "[[process]]\nname = \"$P\"\ninject = { PROCESS_GETINFO_ = 40000 }\n",
     "t.toml:8: process[0].inject.PROCESS_GETINFO_: must be -32768 to 32767"},
    {SELF "[[process]]\nname = \"$P\"\nancestor = \"$Q\"\n",
     "t.toml:8: process[0].ancestor: names no process (\"$Q\")"},
    {"[[volume]]\nname = \"$D\"\ndir = \"d\"\n[[destination]]\nname = \"$D\"\n" SELF,
     "t.toml:5: destination[0].name: $D is a volume"},
    {"[[destination]]\nname = \"$T\"\n[[destination]]\nname = \"$T\"\n" SELF,
     "t.toml:4: destination[1].name: duplicate destination $T"},
    {"[[destination]]\nname = \"$T\"\ndevice_type = 64\n" SELF,
     "t.toml:3: destination[0].device_type: must be 0 to 63"},
    {"[[destination]]\nname = \"$T\"\nterminal = [ { name = \"#A\" }, { name = \"#a\" } ]\n" SELF,
     "t.toml:3: destination[0].terminal[1].name: duplicate terminal #A"},
    {"[[destination]]\nname = \"$T\"\nterminal = [ { name = \"\" }, { } ]\n" SELF,
     "t.toml:3: destination[0].terminal[1].name: the destination itself is already a terminal"},
    {"[[destination]]\nname = \"$T\"\nterminal = [ { name = \"#1A\" } ]\n" SELF,
     "t.toml:3: destination[0].terminal[0].name: bad terminal name \"#1A\""},
    {"[[destination]]\nname = \"$A\"\n[[destination]]\nname = \"$B\"\n"
     "[[destination.terminal]]\nname = \"#W\"\n[[destination.terminal]]\nname = \"#X\"\n"
     "emulator = { reply = \"x\", delay_cs = -1 }\n" SELF,
     "t.toml:9: destination[1].terminal[1].emulator.delay_cs: must be 0 to 360000"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "emulator = { reply_hex = \"01 2G\" }\n" SELF,
     "t.toml:5: destination[0].terminal[0].emulator.reply_hex: bad hex (pairs of hex digits, "
     "blanks between pairs)"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "emulator = { reply = \"a\", reply_hex = \"61\" }\n" SELF,
     "t.toml:5: destination[0].terminal[0].emulator.reply_hex: give reply or reply_hex, not both"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "emulator = { delay_cs = 3 }\n" SELF,
     "t.toml:5: destination[0].terminal[0].emulator.reply: missing (give reply, reply_hex, "
     "silent or tty)"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "emulator = { silent = true, reply = \"x\" }\n" SELF,
     "t.toml:5: destination[0].terminal[0].emulator.silent: a silent emulator has no reply"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "emulator = { reply = \"x\", answers = false }\n" SELF,
     "t.toml:5: destination[0].terminal[0].emulator.answers: only with tty"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "address_field_hex = \"" "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00\"\n" SELF,
     "t.toml:5: destination[0].terminal[0].address_field_hex: longer than 40 bytes"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\nport = 65536\n" SELF,
     "t.toml:5: destination[0].terminal[0].port: must be 0 to 65535"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\nport = 1.5\n" SELF,
     "t.toml:5: destination[0].terminal[0].port: expected an integer or a string"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "gemini_address = \"1.2.3.4\"\n" SELF,
     "t.toml:5: destination[0].terminal[0].gemini_address: only under a destination with "
     "gemini_id"},
    {"[[destination]]\nname = \"$G\"\ngemini_id = \"G\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "address = \"host.example\"\n" SELF,
     "t.toml:6: destination[0].terminal[0].address: not dotted IPv4 text: give gemini_address "
     "or gemini_address_hex for this GEMINI window"},
    {"[[destination]]\nname = \"$G\"\ngemini_id = \"G\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "gemini_port = \"23\"\n" SELF,
     "t.toml:6: destination[0].terminal[0].gemini_port: expected an integer or \"\""},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "output = { console = true, transcript = \"x\" }\n" SELF,
     "t.toml:5: destination[0].terminal[0].output.console: give one of console, transcript, tty, "
     "fail_after"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "output = { fail_after = 2 }\n" SELF,
     "t.toml:5: destination[0].terminal[0].output.error: missing"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "output = { console = false }\n" SELF,
     "t.toml:5: destination[0].terminal[0].output.console: must be true (give another output "
     "instead)"},
    {"[spi]\nsilent = 1\n" SELF, "t.toml:2: spi.silent: expected true or false"},
    {"[hosts]\n\"192.0.2.300\" = \"x\"\n" SELF,
     "t.toml:2: hosts.\"192.0.2.300\": not a dotted IPv4 address"},
    {"[hosts]\n\"192.0.2.3\" = 3\n" SELF, "t.toml:2: hosts.\"192.0.2.3\": expected a string"},
    {"[[fault]]\nprocedure = \"FILE_OPEN_\"\nerror = 0\n" SELF,
     "t.toml:3: fault[0].error: must not be 0"},
    {"[[fault]]\nprocedure = \"file_open_\"\nerror = 11\n" SELF,
     "t.toml:2: fault[0].procedure: not a platform procedure that can be failed: \"file_open_\""},
    {"[[fault]]\nerror = 11\n" SELF, "t.toml:1: fault[0].procedure: missing"},
    {"[[fault]]\nprocedure = \"FILE_RENAME_\"\nkill = true\nerror = 10\n" SELF,
     "t.toml:4: fault[0].error: a fault that kills gives no error"},
    {"[[fault]]\nprocedure = \"FILE_RENAME_\"\nkill = 1\n" SELF,
     "t.toml:3: fault[0].kill: expected true or false"},
    {"[node]\ntime_scale = 1e308\n" SELF, "t.toml:2: node.time_scale: must be at most 1000000"},
    {"[node]\ntime_scale = inf\n" SELF, "t.toml:2: node.time_scale: must be at most 1000000"},
    {"[node]\ntime_scale = nan\n" SELF, "t.toml:2: node.time_scale: must be greater than 0"},
    {"[[volume]]\nname = \"$D\"\ndir = \"da\\u0000ta\"\n" SELF,
     "t.toml:3: volume[0].dir: a path has no NUL byte"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "output = { transcript = \"x\\u0000\" }\n" SELF,
     "t.toml:5: destination[0].terminal[0].output.transcript: a path has no NUL byte"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "output = { tty = \"/dev/null\" }\n" SELF,
     "t.toml:5: destination[0].terminal[0].output.tty: not a tty"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "emulator = { tty = \"/\" }\n" SELF,
     "t.toml:5: destination[0].terminal[0].emulator.tty: not a tty"},
    {"[[destination]]\nname = \"$A\"\n[[destination.terminal]]\nname = \"#W\"\n"
     "emulator = { tty = \"/nonexistent/tty\" }\n" SELF,
     "t.toml:5: destination[0].terminal[0].emulator.tty: cannot open: No such file or directory"},
    {"[[destination]]\nname = \"$A\"\nsetparam_silent = true\n" SELF,
     "t.toml:3: destination[0].setparam_silent: only for an X.25 destination (device_type = 61) "
     "or one with gemini_id"},
    {"[[destination]]\nname = \"$X\"\ndevice_type = 61\nsetparam_delay_cs = -1\n" SELF,
     "t.toml:4: destination[0].setparam_delay_cs: must be 0 to 360000"},
    // Refused before toml++ reads them: its recursion has no bound on dotted keys, and it reaches
    // an unreachable point on some characters outside strings.
    {"[node]\n\n# \xEF\xB0\xBE in a comment\nx = \xEF\xB0\xBE\n" SELF,
     "t.toml:4: a character that is not ASCII outside a string"},
    {"\xEF\xBB\xBF[node]\nn\xC3\xA9 = 1\n" SELF,
     "t.toml:2: a character that is not ASCII outside a string"},
    {"[node]\nname = \"D\\\xC2\xB2\"\n" SELF, "t.toml:2: a backslash before a character that is not ASCII"},
    // Three quotes in a key are an empty key and a quote, never a multi-line string.
    {"[\"\"\"]\n\xC2\xB2 = 1\n" SELF, "t.toml:2: a character that is not ASCII outside a string"},
    {"[self]\nx = \"\"\"a\nb\"\"\"\nx\xC2\xB2 = 1\n", "t.toml:4: a character that is not ASCII outside a string"},
    // A quote where no string can begin does not begin one: toml++ reads on from it as bare text.
    {"[node]\nname = 7'\xEF\xBB\x9F'\n" SELF, "t.toml:2: a character that is not ASCII outside a string"},
    {"[node]\nname = \"a\"\"\xC2\xB2\"\n" SELF, "t.toml:2: a character that is not ASCII outside a string"},
};

// Nesting far past any description's, in each form TOML has for it.
std::string deep(const char* open, const char* close, int levels, const char* middle) {
  // Repeats open levels times, then middle, then close as often: deep("[", "]", 3, "") gives
  // "[[[]]]".
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += middle;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(NodeLoader, RefusesNestingDeeperThanADescriptionNeedsInOneLine) {
  const std::string dotted = "a" + deep(".a", "", 200000, "");
  const std::string refusal = "t.toml:2: nested more than 64 levels deep";
  const std::string cases[] = {
      "[self]\n" + dotted + " = 1\n",
      "[node]\n[" + dotted + "]\n",
      "[node]\n[[" + dotted + "]]\n",
      "[node]\nx = " + deep("{a=", "}", 200000, "1") + "\n",
      "[node]\nx = " + deep("[", "]", 200000, "") + "\n",
      "[node]\n\"q\"" + deep(".'q'", "", 65, "") + " = 1\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    std::string error;
    // The whole message must equal refusal, file and line included; error is a fresh string for
    // each case.
    EXPECT_FALSE(load_node_text(text, "t.toml", &error).has_value());
    EXPECT_EQ(error, refusal);
  }
  // 64 levels, dots in strings and floats, and brackets in strings are not nesting.
  std::string error;
  // The dot in the float 1.5 and the brackets, braces, dots and escaped quote inside the
  // attribute82 string (14 bytes, within its 32) must not count as nesting, so this description
  // loads.
  const std::string fine = "[node]\ntime_scale = 1.5\n[self]\nprogram = '$A.B.C'\n"
                           "home_terminal = \"$T\"\ncpu = 1\npin = 2\n"
                           "attribute82 = \"[[[{{{....\\\"]]]\"\n";
  EXPECT_TRUE(load_node_text(fine, "t.toml", &error).has_value()) << error;
  // 63 repeats of "a." and a final "a" make a key of 64 parts. That is at the limit, so the
  // nesting check lets it through and the loader reports the unknown key instead.
  EXPECT_FALSE(load_node_text("[self]\n" + deep("a.", "", 63, "a") + " = 1\n", "t.toml", &error));
  EXPECT_EQ(error, "t.toml:2: self.a: unknown key");
}

TEST(NodeLoader, RefusesEachMistakeWithItsFileLineAndKey) {
  // Every entry of kBad must fail to load, and error must match its message exactly.
  for (const BadCase& c : kBad) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(load_node_text(c.text, "t.toml", &error).has_value());
    EXPECT_EQ(error, c.message);
  }
}

// "\D" is no valid escape in a TOML basic string, so toml++ itself fails. Its message must start
// with the file and line and fit on one line.
TEST(NodeLoader, TomlSyntaxErrorGivesFileAndLineOnOneLine) {
  std::string error;
  EXPECT_FALSE(load_node_text("[node]\nname = \"\\DEMO\"\n", "t.toml", &error).has_value());
  EXPECT_EQ(error.rfind("t.toml:2: ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// A description is a regular file of at most 32 MiB, looked at before it is read: a device
// would be read without end, and a FIFO would block the open.
TEST(NodeLoader, OnlyARegularFileOfBoundedSizeIsRead) {
  // The temporary directory serves as the directory case and holds the FIFO and the oversized
  // file.
  const support::TempDir temp;
  const std::string& dir = temp.path();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = temp.write("big.toml", "");
  // Truncating grows the empty file to (32 << 20) + 1 = 33554433 bytes without writing them, one
  // byte over the 33554432 that the message names.
  ASSERT_EQ(truncate(big.c_str(), (32 << 20) + 1), 0);
  // A device, a FIFO and a directory are each refused as not regular files; big is regular but one
  // byte too large.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "/dev/zero: cannot read the node description: not a regular file"},
      {fifo, fifo + ": cannot read the node description: not a regular file"},
      {dir, dir + ": cannot read the node description: not a regular file"},
      {big, big + ": cannot read the node description: larger than 33554432 bytes"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(load_node_file(path, &error).has_value());
    EXPECT_EQ(error, message);
  }
}

// The system's error text follows the path and the fixed prefix, all on one line.
TEST(NodeLoader, MissingFileIsOneLine) {
  std::string error;
  EXPECT_FALSE(load_node_file("/nonexistent/n.toml", &error).has_value());
  EXPECT_EQ(error, "/nonexistent/n.toml: cannot read the node description: No such file or directory");
}

struct DirCase {
  const char* source;
  const char* dir;
  const char* expected;  // nullptr: the working directory followed by "/data"
};

// A relative dir is joined to the directory of source and reduced: "." and empty parts drop out,
// and ".." removes the part before it but stops at "/". So "../x/../y" from /n/d gives /n/y, and
// "../../../z" from /n gives /z. An absolute dir is only reduced, which also drops a trailing
// slash. A source with no directory is taken from the working directory.
constexpr DirCase kDirs[] = {
    {"/n/d/t.toml", "data", "/n/d/data"},
    {"/n/d/t.toml", "./a//b/.", "/n/d/a/b"},
    {"/n/d/t.toml", "../x/../y", "/n/y"},
    {"/n/t.toml", "../../../z", "/z"},
    {"/n/d/t.toml", "/abs/./p/../q/", "/abs/q"},
    {"/t.toml", "v", "/v"},
    {"/n/d/t.toml", "/", "/"},
    {"t.toml", "data", nullptr},
    {"./sub/../t.toml", "./data", nullptr},
};

TEST(NodeLoader, VolumeDirectoriesAreTakenFromTheDescriptionsDirectory) {
  char cwd[4096];
  // getcwd fills the expected value for the sources with no directory; the test stops if the path
  // does not fit in 4096 bytes.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (const DirCase& c : kDirs) {
    SCOPED_TRACE(std::string(c.source) + " " + c.dir);
    std::string text = std::string("[[volume]]\nname = \"$D\"\ndir = \"") + c.dir + "\"\n" SELF;
    std::string error;
    std::optional<Node> n = load_node_text(text, c.source, &error);
    ASSERT_TRUE(n.has_value()) << error;
    EXPECT_EQ(n->volumes.at(0).dir, c.expected != nullptr ? c.expected : std::string(cwd) + "/data");
  }
}

// time_scale accepts floats with and without an exponent, an integer, a leading sign and
// underscores between digits, all stored as a double.
TEST(NodeLoader, TimeScaleReadsEveryFormOfNumber) {
  constexpr std::pair<const char*, double> kScales[] = {
      {"0.01", 0.01}, {"1e-3", 0.001}, {"2.5E1", 25.0}, {"3", 3.0}, {"+1_000.5", 1000.5}};
  for (const auto& [written, value] : kScales) {
    SCOPED_TRACE(written);
    std::string error;
    std::optional<Node> n =
        load_node_text(std::string("[node]\ntime_scale = ") + written + "\n" SELF, "t.toml", &error);
    ASSERT_TRUE(n.has_value()) << error;
    EXPECT_DOUBLE_EQ(n->time_scale, value);
  }
}

// The complete example of the documentation, cut out of the documentation itself.
std::string documented_example() {
  std::ifstream in(std::string(NETLOC_SOURCE_DIR) + "/docs/node-description.md");
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  // The example is the first toml code block after the heading. 8 is the length of the opening
  // fence line, so the text starts after it and ends before the closing fence. If the heading or
  // either fence is absent, an empty text is returned.
  std::size_t section = text.find("## A complete example");
  std::size_t start = text.find("```toml\n", section);
  std::size_t end = text.find("```\n", start + 8);
  if (section == std::string::npos || start == std::string::npos || end == std::string::npos) return "";
  return text.substr(start + 8, end - start - 8);
}

// Finds the terminal called name under destination dest by a linear scan. A miss returns a static
// placeholder, so the expectations that follow fail on its values instead of using an invalid
// reference.
const Terminal& terminal(const Node& n, const std::string& dest, const std::string& name) {
  for (const Destination& d : n.destinations) {
    for (const Terminal& t : d.terminals) {
      if (d.name == dest && t.name == name) return t;
    }
  }
  static const Terminal none{"<none>"};
  return none;
}

// Same search for a process by name, with its own placeholder for a miss.
const Process& process(const Node& n, const std::string& name) {
  for (const Process& p : n.processes) {
    if (p.name == name) return p;
  }
  static const Process none{"<none>"};
  return none;
}

TEST(NodeLoader, DocumentedExampleLoadsAsDocumented) {
  // Set before loading because volumes[1]'s directory is taken under this state directory, as the
  // expected /tmp/netloc-state-test/netloc/test-work shows.
  setenv("XDG_STATE_HOME", "/tmp/netloc-state-test", 1);
  std::string source = std::string(NETLOC_SOURCE_DIR) + "/docs/node-description.md";
  std::string error;
  // The source is the documentation file itself, so relative paths such as volumes[0] and the
  // #PTY2 transcript resolve under the docs directory.
  std::optional<Node> n = load_node_text(documented_example(), source, &error);
  ASSERT_TRUE(n.has_value()) << error;
  EXPECT_EQ(n->name, "\\TEST");
  EXPECT_EQ(n->number, 12);
  EXPECT_EQ(n->os_letter, 'H');
  EXPECT_EQ(n->os_number, 6);
  EXPECT_DOUBLE_EQ(n->time_scale, 0.01);
  ASSERT_EQ(n->volumes.size(), 3u);
  EXPECT_EQ(n->volumes[0].dir, std::string(NETLOC_SOURCE_DIR) + "/docs/volumes/data");
  EXPECT_EQ(n->volumes[1].dir, "/tmp/netloc-state-test/netloc/test-work");
  EXPECT_FALSE(n->volumes[1].sync_fails);
  EXPECT_TRUE(n->volumes[2].sync_fails);
  ASSERT_EQ(n->remote_nodes.size(), 1u);
  EXPECT_EQ(n->remote_nodes[0].name, "\\FAR");

  // The program and home terminal are stored with the own node \TEST in front.
  EXPECT_EQ(n->self.program, "\\TEST.$DATA.NETLOC.NETLOC");
  EXPECT_EQ(n->self.home_terminal, "\\TEST.$ZTN0.#PTY1");
  EXPECT_EQ(n->self.mom, "$TACL3");
  EXPECT_EQ(n->self.default_volume, "$DATA");
  // attribute82 is padded with blanks to 32 bytes: 28 characters of text plus 4 blanks.
  EXPECT_EQ(n->self.attribute82, "ATTRIBUTE 82 OF THIS PROCESS    ");
  EXPECT_FALSE(n->self.switchuser);
  using Params = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(n->self.params, (Params{{"NETLOC^MODE", "ESC200"}, {"NETLOC^CHECKLOGONSTATE", "ON"}}));

  EXPECT_EQ(process(n.value(), "$TACL3").logon_state, 8);
  EXPECT_EQ(process(n.value(), "$TACL3").creator_access_id, 255);
  // Named processes without cpu and pin are placed on cpu 0 from pin 300 up.
  EXPECT_EQ(process(n.value(), "$ZTN0").pin, 300);
  EXPECT_EQ(process(n.value(), "$GEM1").pin, 301);
  EXPECT_EQ(process(n.value(), "$ZTN0").program, "\\TEST.$SYSTEM.SYS01.TELSERV");
  // ancestor keeps the "cpu,pin" text as given. inject maps a procedure name to its value, which
  // the loader checks is within -32768 to 32767.
  EXPECT_EQ(process(n.value(), "$TACL1").ancestor, "2,88");
  EXPECT_EQ(process(n.value(), "$TACL1").inject.at("PROCESS_GETPAIRINFO_"), 7);
  // processes[3] is taken by position, so this depends on the order of the process entries in the
  // example.
  const Process& oss = n->processes[3];
  EXPECT_EQ(oss.type, ProcessType::Oss);
  EXPECT_EQ(oss.oss_pid, 4711);
  EXPECT_EQ(oss.oss_parent_pid, 4700);
  EXPECT_FALSE(oss.exists);

  const Terminal& pty1 = terminal(*n, "$ZTN0", "#PTY1");
  EXPECT_EQ(pty1.address, "192.0.2.17");
  EXPECT_EQ(pty1.port, "50123");
  EXPECT_EQ(pty1.emulator.kind, EmulatorKind::Script);
  // Reply bytes, control characters included, are compared exactly.
  EXPECT_EQ(pty1.emulator.reply, "\x01&WS17\x12" "192.0.2.17\x12NETLOC\r");
  EXPECT_EQ(pty1.emulator.delay_cs, 3);
  const Terminal& pty2 = terminal(*n, "$ZTN0", "#PTY2");
  EXPECT_EQ(pty2.address_field_raw, std::optional<std::string>("192.0.2.23"));
  EXPECT_EQ(pty2.emulator.reply, std::string("\x01&\x12" "1.2\x12\r"));
  EXPECT_EQ(pty2.emulator.empty_reads, 2);
  EXPECT_EQ(pty2.emulator.pending_input, "x");
  EXPECT_EQ(pty2.output.kind, OutputKind::Transcript);
  EXPECT_EQ(pty2.output.path, std::string(NETLOC_SOURCE_DIR) + "/docs/pty2.log");
  const Terminal& pty3 = terminal(*n, "$ZTN0", "#PTY3");
  EXPECT_EQ(pty3.emulator.kind, EmulatorKind::Silent);
  EXPECT_EQ(pty3.output.kind, OutputKind::Fail);
  EXPECT_EQ(pty3.output.fail_after, 1);
  EXPECT_EQ(pty3.output.fail_error, 201);
  const Terminal& w1 = terminal(*n, "$GEM1", "#W1");
  // The gemini address and port are stored as raw bytes, 4 and 2 of them, not as text; an empty
  // gemini_port2 stays empty.
  EXPECT_EQ(w1.gemini_address, std::string("\xC6\x33\x64\x07", 4));
  EXPECT_EQ(w1.gemini_port, std::string("\x9C\x40", 2));
  EXPECT_EQ(w1.gemini_address2, std::string("\xC6\x33\x64\x08", 4));
  EXPECT_EQ(w1.gemini_port2, "");
  // An empty terminal name finds the destination itself as a terminal; this one has no emulator.
  EXPECT_EQ(terminal(*n, "$TC1", "").emulator.kind, EmulatorKind::None);
  EXPECT_EQ(terminal(*n, "$X25A", "#W1").dte, "31102150123456");
  EXPECT_EQ(n->spi.delay_cs, 5);
  ASSERT_TRUE(n->hosts.has_value());
  EXPECT_EQ(n->hosts->at("192.0.2.17"), "ws17.test.example");
  ASSERT_EQ(n->faults.size(), 1u);
  EXPECT_EQ(n->faults[0].procedure, "FILE_OPEN_");
  // call 2 limits the fault to one call of FILE_OPEN_, as the SSGET test below shows.
  EXPECT_EQ(n->faults[0].call, 2);
  EXPECT_EQ(n->faults[0].error, 14);
}

TEST(NodeLoader, DemoNodeHasTheDemoTerminals) {
  setenv("XDG_STATE_HOME", "/tmp/netloc-state-test", 1);
  std::string error;
  // The built-in demo description loads from its text with "<demo>" as its source. Its one volume
  // lives under the state directory set just above.
  std::optional<Node> n = load_node_text(demo_node_text(), "<demo>", &error);
  ASSERT_TRUE(n.has_value()) << error;
  EXPECT_EQ(n->source, "<demo>");
  EXPECT_EQ(n->name, "\\DEMO");
  EXPECT_EQ(n->number, 7);
  ASSERT_EQ(n->volumes.size(), 1u);
  EXPECT_EQ(n->volumes[0].dir, "/tmp/netloc-state-test/netloc/demo");
  // The own process has no name and sits at cpu 1, pin 201; its attribute82 is padded to 32 bytes.
  EXPECT_TRUE(n->self.name.empty());
  EXPECT_EQ(n->self.cpu, 1);
  EXPECT_EQ(n->self.pin, 201);
  EXPECT_EQ(n->self.program, "\\DEMO.$DATA.NETLOC.NETLOC");
  EXPECT_EQ(n->self.home_terminal, "\\DEMO.$ZTN0.#PTY1");
  EXPECT_EQ(n->self.attribute82.size(), 32u);
  EXPECT_TRUE(n->self.params.empty());
  EXPECT_EQ(process(*n, "$ZTN0").program, "\\DEMO.$SYSTEM.SYS01.TELSERV");
  EXPECT_EQ(process(*n, "$GEM1").program, "\\DEMO.$SYSTEM.GEMINI.GEMSRV");
  EXPECT_EQ(process(*n, "$TACL1").ancestor, "2,88");

  struct Dest {
    const char* name;
    int device_type;
  };
  // Destinations keep the order of the description and are checked by index together with their
  // device types.
  constexpr Dest kDestinations[] = {{"$ZTN0", 46}, {"$GEM1", 46}, {"$TC1", 6},
                                    {"$ENV1", 7},  {"$ASY1", 53}, {"$X25A", 61}};
  ASSERT_EQ(n->destinations.size(), std::size(kDestinations));
  for (std::size_t i = 0; i < std::size(kDestinations); ++i) {
    SCOPED_TRACE(kDestinations[i].name);
    EXPECT_EQ(n->destinations[i].name, kDestinations[i].name);
    EXPECT_EQ(n->destinations[i].device_type, kDestinations[i].device_type);
  }
  EXPECT_EQ(n->destinations[1].gemini_id, "GEMINI STN 2.4");
  // Each listed terminal must be found; $TC1 is found by its empty name.
  for (auto [dest, term] : {std::pair{"$ZTN0", "#PTY1"}, {"$ZTN0", "#PTY2"}, {"$GEM1", "#W1"},
                            {"$TC1", ""}, {"$X25A", "#W1"}}) {
    SCOPED_TRACE(std::string(dest) + "." + term);
    EXPECT_EQ(terminal(*n, dest, term).name, term);
  }
  const Terminal& pty1 = terminal(*n, "$ZTN0", "#PTY1");
  EXPECT_EQ(pty1.emulator.reply, "\x01&DEMO-WS17\x12" "192.0.2.17\x12NETLOC\r");
  EXPECT_EQ(pty1.emulator.delay_cs, 3);
  EXPECT_EQ(pty1.output.kind, OutputKind::Console);
  EXPECT_EQ(terminal(*n, "$GEM1", "#W1").gemini_address2, std::string("\xC6\x33\x64\x08", 4));
  EXPECT_EQ(terminal(*n, "$ZTN0", "#PTY2").address, "192.0.2.23");
  EXPECT_EQ(terminal(*n, "$X25A", "#W1").dte, "31102150123456");
  // hosts maps dotted IPv4 text to host names, and the demo lists 4 of them.
  EXPECT_EQ(n->hosts->size(), 4u);
  EXPECT_EQ(n->hosts->at("198.51.100.7"), "gem7.demo.example");
}

// Loads every .toml file in tests/nodes from disk. count must be positive, so an empty or
// misplaced directory cannot pass with no checks.
TEST(NodeLoader, EveryTestNodeLoads) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(NETLOC_SOURCE_DIR) + "/tests/nodes")) {
    if (entry.path().extension() != ".toml") continue;
    SCOPED_TRACE(entry.path().string());
    std::string error;
    EXPECT_TRUE(load_node_file(entry.path().string(), &error).has_value()) << error;
    ++count;
  }
  EXPECT_GT(count, 0);
}

// The version word has the OS letter plus 10 in the high byte and the number in the low byte,
// taken from the current node. The demo gives ('L' + 10) << 8 | 21. "h06" is read as H, and 72 +
// 10 = 82, so the word is 82 << 8 | 6 = 20998. set_current replaces the node that later tests in
// this process see.
TEST(NodeServices, VersionWordComesFromTheNode) {
  std::string error;
  set_current(*load_node_text(demo_node_text(), "<demo>", &error));
  EXPECT_EQ(TOSVERSION(), ((('L' + 10) << 8) | 21));
  set_current(*load_node_text("[node]\nos = \"h06\"\n" SELF, "t.toml", &error));
  EXPECT_EQ(TOSVERSION(), (82 << 8) | 6);
}

// A fault with call = 2 returns 0 on the first SSGET, 14 on the second and 0 again after that. A
// call of another procedure, SSINIT, does not advance the SSGET count. A fault without a call,
// here SSGETTKN, returns its error on every call, even a negative one. injected gives 0 when no
// fault applies.
TEST(NodeServices, FaultsHitTheirCallOrEveryCall) {
  std::string error;
  std::optional<Node> n = load_node_text(
      "[[fault]]\nprocedure = \"SSGET\"\ncall = 2\nerror = 14\n"
      "[[fault]]\nprocedure = \"SSGETTKN\"\nerror = -5\n" SELF,
      "t.toml", &error);
  ASSERT_TRUE(n.has_value()) << error;
  set_current(*n);
  EXPECT_EQ(fault::injected("SSGET"), 0);
  EXPECT_EQ(fault::injected("SSINIT"), 0);
  EXPECT_EQ(fault::injected("SSGET"), 14);
  EXPECT_EQ(fault::injected("SSGET"), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fault::injected("SSGETTKN"), -5);
}

}  // namespace
}  // namespace nsk::node

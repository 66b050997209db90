// The Linux entry: the start-up message built from the command line (run option forms, blank
// OUT, joined text), the PARAM message bytes, INITIALIZER's order, and the exits of a bad node
// or a bad command line, run in child processes as a user would meet them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/launch.h"
#include "platform/names.h"
#include "node/node.h"
#include "platform/internal/startmessages.h"
#include "platform/startup.h"
#include "store/stophooks.h"
#include "tests/support/tempdir.h"

namespace nsk {
namespace {

constexpr const char* kNode =
    "[node]\nname = '\\LAUNCH'\nnumber = 5\n"
    "[[remote_node]]\nname = '\\FAR'\nnumber = 40\n"
    "[[volume]]\nname = \"$DATA\"\ndir = \"data\"\n"
    "[self]\ncpu = 1\npin = 201\nprogram = '$DATA.NETLOC.NETLOC'\nhome_terminal = '$ZTN0.#PTY1'\n"
    "default_volume = \"$DATA\"\ndefault_subvolume = \"NETLOC\"\n";

using support::TempDir;

// Parses the node text and makes it current for the code under test. An ASSERT here leaves only
// this helper, so a node that fails to parse shows as a failure with the parser's error, and the
// calling test goes on.
void use_node(const std::string& text) {
  std::string error;
  std::optional<node::Node> n = node::load_node_text(text, "launch.toml", &error);
  ASSERT_TRUE(n.has_value()) << error;
  node::set_current(*n);
}

// Converts an external name into the 24-byte internal form the startup message carries. All 24
// bytes are returned, padding included, so the result compares byte for byte with a field of the
// message.
std::string internal(const std::string& name) {
  char form[24];
  EXPECT_EQ(FILENAME_TO_OLDFILENAME_(name.data(), static_cast<INT>(name.size()), form), 0) << name;
  return std::string(form, sizeof form);
}

// The OUT field of "/OUT/": twenty-four blanks, which name no OUT file.
const std::string kBlankOut(24, ' ');
const std::string kSameAsIn = "<IN>";

struct StartupCase {
  std::vector<std::string> args;
  std::string out;   // kSameAsIn, kBlankOut, or the external name whose internal form is the OUT
  std::string text;  // the parameter text
};

// A run option counts only as the first argument, in any letter case, and may span arguments until
// one ends in "/" ("/OUT", "LOG/"). A relative name takes the node, volume and subvolume of the
// defaults, so LOG becomes \LAUNCH.$DATA.NETLOC.LOG. The other arguments are joined with single
// blanks, so "x /OUT/" is plain text and "a b" keeps its own blank. A text of 529 bytes is still
// accepted.
const StartupCase kStartupCases[] = {
    {{}, kSameAsIn, ""},
    {{"/OUT/"}, kBlankOut, ""},
    {{"/out/", "spi"}, kBlankOut, "spi"},
    {{"/OUT $S.#LP/"}, "\\LAUNCH.$S.#LP", ""},
    {{"/OUT", "LOG/", "SPI"}, "\\LAUNCH.$DATA.NETLOC.LOG", "SPI"},
    {{"/Out", "$tc1/", "TERMINAL", "$X25A.#W1"}, "\\LAUNCH.$TC1", "TERMINAL $X25A.#W1"},
    {{"/OUT", "\\FAR.$ZTN3.#PT9", "/"}, "\\FAR.$ZTN3.#PT9", ""},
    {{"SPI", "WAITTIME", "5000"}, kSameAsIn, "SPI WAITTIME 5000"},
    {{"a b", "c"}, kSameAsIn, "a b c"},
    {{"x", "/OUT/"}, kSameAsIn, "x /OUT/"},
    {{std::string(529, 'x')}, kSameAsIn, std::string(529, 'x')},
};

TEST(StartupMessage, CarriesDefaultsInOutAndTheJoinedText) {
  use_node(kNode);
  const std::string in = internal("\\LAUNCH.$ZTN0.#PTY1");
  for (const StartupCase& c : kStartupCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string message, error;
    ASSERT_TRUE(startmsg::build_startup(c.args, &message, &error)) << error;
    std::string out = c.out == kSameAsIn ? in : c.out == kBlankOut ? kBlankOut : internal(c.out);
    // The layout has two code bytes, then the default volume and subvolume padded with blanks to 8
    // bytes each. Then come the 24-byte IN, the 24-byte OUT, the text and a closing NUL. With no
    // text that is 2 + 16 + 24 + 24 + 1 = 67 bytes.
    std::string expected = std::string("\xFF\xFF") + "$DATA   NETLOC  " + in + out + c.text + '\0';
    EXPECT_EQ(message, expected);
    EXPECT_LE(message.size(), static_cast<std::size_t>(STARTUP_MESSAGE_MAX));
  }
}

// An OUT name without an internal form still reaches the program, as a name it cannot convert
// (an all-blank field would mean "no OUT" and hide the mistake).
TEST(StartupMessage, OutWithoutInternalFormIsCarriedAsAnInvalidName) {
  // The names have no internal form: a Linux path, a name longer than 8 characters, and a node the
  // description does not know. The OUT field must still not be blank, and upshifted as the program
  // does, it must fail to convert back, so the program meets an invalid name.
  use_node(kNode);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/OUT", "/tmp/report.txt/"}, {"/OUT $TOOLONGNAME/"},
        {"/OUT \\NOSUCH.$A.B.C/"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::string message, error;
    ASSERT_TRUE(startmsg::build_startup(args, &message, &error)) << error;
    std::string out = message.substr(STARTUP_OUT_OFFSET, 24);
    EXPECT_NE(out, kBlankOut);
    char upshifted[24];
    STRING_UPSHIFT_(out.data(), 24, upshifted, 24);  // as the program reads it
    char name[64];
    INT length = 0;
    EXPECT_NE(OLDFILENAME_TO_FILENAME_(upshifted, name, sizeof name, &length), 0);
  }
}

struct UsageCase {
  std::vector<std::string> args;
  const char* error;
};

// The last case joins 300 and 229 bytes with a blank into 530 bytes, one more than the 529
// allowed.
const UsageCase kUsageCases[] = {
    {{"/OUT"}, "the run option \"/OUT\" is not closed by \"/\""},
    {{"/OUT", "x", "SPI"}, "the run option \"/OUT x SPI\" is not closed by \"/\""},
    {{"/"}, "the run option \"/\" is not closed by \"/\""},
    {{"/IN x/"}, "unknown run option \"/IN x/\" (only /OUT/ and /OUT file/ are taken)"},
    {{"/OUT a b/"}, "the run option \"/OUT a b/\" names more than one OUT file"},
    {{std::string(300, 'x'), std::string(229, 'y')}, "the start-up text is longer than 529 bytes"},
};

TEST(StartupMessage, RefusesBadCommandLines) {
  use_node(kNode);
  for (const UsageCase& c : kUsageCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string message, error;
    EXPECT_FALSE(startmsg::build_startup(c.args, &message, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ParamMessage, HasCodeCountAndLengthPrefixedTexts) {
  node::Self self;
  // A process with no params gives an empty PARAM message.
  EXPECT_EQ(startmsg::build_param(self), "");
  self.params = {{"NETLOC^MODE", "SPI"}, {"A", ""}};
  // Two code bytes come first, then a two-byte count of 2. Each name and value follows with a
  // one-byte length before it: 11 for NETLOC^MODE, 3 for SPI, 1 for A and 0 for the empty value.
  // That makes 2 + 2 + 12 + 4 + 2 + 1 = 23 bytes.
  EXPECT_EQ(startmsg::build_param(self), std::string("\xFF\xFD\x00\x02\x0BNETLOC^MODE\x03SPI\x01" "A\x00", 23));
}

// Filled by the two recorders below; each test clears it before use.
std::vector<std::string> calls;

// Sets the passthru to 7, so the params recorder can show it gets the passthru the startup
// callback left.
void record_startup(void*, INT* passthru, const char* message, INT length, INT*) {
  calls.push_back("startup " + std::string(message, static_cast<std::size_t>(length)));
  *passthru = 7;
}

void record_params(void*, INT* passthru, const char* message, INT length, INT*) {
  calls.push_back("params " + std::to_string(*passthru) + " " + std::string(message, static_cast<std::size_t>(length)));
}

TEST(Initializer, HandsOverStartupThenParamsOnlyWhenThereAreAny) {
  calls.clear();
  INT passthru = 0;
  startmsg::set_messages("S", "P");
  // INITIALIZER returns 0 after calling the startup callback and then the params callback. The
  // params callback sees 7, so both calls share one passthru.
  EXPECT_EQ(INITIALIZER(nullptr, &passthru, record_startup, record_params), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"startup S", "params 7 P"}));
  calls.clear();
  startmsg::set_messages("S", "");
  // With an empty PARAM message the params callback is not called at all.
  INITIALIZER(nullptr, &passthru, record_startup, record_params);
  EXPECT_EQ(calls, (std::vector<std::string>{"startup S"}));
}

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
};

// Runs body in a child process with the environment changes given (empty value: unset) and its
// standard error captured.
template <typename Body>
ChildResult in_child(const std::vector<std::pair<std::string, std::string>>& env, Body body) {
  // The child's standard error goes into this pipe, and the parent reads it until end of file.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    // Core files are turned off in the child only.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT would leave a core file
    for (const auto& [name, value] : env) {
      if (value.empty()) unsetenv(name.c_str()); else setenv(name.c_str(), value.c_str(), 1);
    }
    body();
    // _exit skips atexit handlers and static destructors, so the child leaves without running the
    // test framework's exit work a second time.
    _exit(0);
  }
  // The parent must close its own copy of the write end. Otherwise read would never see end of
  // file once the child has ended.
  close(fds[1]);
  ChildResult r;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) r.err.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A normal exit gives its status. A death by signal gives 128 plus the signal number, for
  // example 143 for SIGTERM (15).
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Builds a NULL-ended argv that points into the copied strings; they live until start_platform
// returns.
void start(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  start_platform(static_cast<int>(args.size()), argv.data());
}

// The "!" before the cast silences the unused-result warning of write. The text goes straight to
// descriptor 2 with no stdio buffer, so nothing is lost when the child ends with _exit.
void say(const char* text) { (void)!write(2, text, std::strlen(text)); }

// Prints the message length and the text after the fixed fields. The text is read as a C string,
// which relies on the NUL that ends the startup message.
void report_messages(void*, INT*, const char* message, INT length, INT*) {
  std::string line = "startup " + std::to_string(length) + " " +
                     std::string(message + STARTUP_PARAM_OFFSET) + "\n";
  say(line.c_str());
}

void report_params(void*, INT*, const char*, INT length, INT*) {
  say(("params " + std::to_string(length) + "\n").c_str());
}

TEST(StartPlatform, BadNodeDescriptionIsOneLineAndExitStatus4) {
  TempDir dir;
  std::string file = dir.write("bad.toml", "[node]\nnumber = 255\n");
  ChildResult r = in_child({{"NETLOC_NODE", file}}, [] { start({"netloc"}); say("started\n"); });
  EXPECT_EQ(r.status, EXIT_BAD_NODE);
  EXPECT_EQ(r.err, file + ":2: node.number: must be 0 to 254\n");
}

TEST(StartPlatform, UsageErrorIsOneLineAndExitStatus64) {
  TempDir dir;
  std::string file = dir.write("n.toml", kNode);
  // The message names the program by argv[0] without its folder, here netloc_c.
  ChildResult r = in_child({{"NETLOC_NODE", file}}, [] { start({"/usr/bin/netloc_c", "/OUT", "x"}); });
  EXPECT_EQ(r.status, startmsg::EXIT_USAGE);
  EXPECT_EQ(r.err,
            "netloc_c: the run option \"/OUT x\" is not closed by \"/\"; usage: netloc_c "
            "[/OUT [file]/] [start-up text ...]\n");
}

TEST(StartPlatform, DemoNodeRunsWithoutParams) {
  TempDir dir;
  // The empty value unsets NETLOC_NODE in the child.
  ChildResult r = in_child({{"NETLOC_NODE", ""}, {"XDG_STATE_HOME", dir.path()}}, [] {
    start({"netloc", "TERMINAL", "$TC1"});
    INT passthru = 0;
    INITIALIZER(nullptr, &passthru, report_messages, report_params);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The fixed fields take 66 bytes, the 13 bytes of "TERMINAL $TC1" follow, and the closing NUL
  // makes 80. There is no params line because the node has no params.
  EXPECT_EQ(r.err, "startup 80 TERMINAL $TC1\n");
}

TEST(StartPlatform, NodeParamsBecomeThePARAMMessage) {
  TempDir dir;
  std::string file = dir.write(
      "n.toml", std::string(kNode) + "params = [ { name = \"NETLOC^MODE\", value = \"SPI\" } ]\n");
  ChildResult r = in_child({{"NETLOC_NODE", file}}, [] {
    start({"netloc"});
    INT passthru = 0;
    INITIALIZER(nullptr, &passthru, report_messages, report_params);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // 67 is the 66 fixed bytes plus the NUL of the empty text. 20 is 2 code bytes, 2 count bytes, 1
  // + 11 for NETLOC^MODE and 1 + 3 for SPI.
  EXPECT_EQ(r.err, "startup 67 \nparams 20\n");
}

void hook_one() { say("one\n"); }
void hook_two() { say("two\n"); }

TEST(StartPlatform, FatalSignalRunsTheStopHooksOnceThenEndsTheProcess) {
  TempDir dir;
  std::string file = dir.write("n.toml", kNode);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    // hook_one is registered twice, yet the output is "two\none\n". So hooks run last-registered
    // first, and the repeated one runs once. The status shows the process then dies of the same
    // signal, so "survived" is never written.
    ChildResult r = in_child({{"NETLOC_NODE", file}}, [signal_number] {
      start({"netloc"});
      at_stop(hook_one);
      at_stop(hook_two);
      at_stop(hook_one);
      raise(signal_number);
      say("survived\n");
    });
    EXPECT_EQ(r.status, 128 + signal_number);
    EXPECT_EQ(r.err, "two\none\n");
  }
}

TEST(StopHooks, RunLastRegisteredFirstAndOnlyOnce) {
  ChildResult r = in_child({}, [] {
    at_stop(hook_one);
    at_stop(hook_two);
    // The second call writes nothing, because the hooks run only once per process.
    run_stop_hooks();
    run_stop_hooks();
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "two\none\n");
}

}  // namespace
}  // namespace nsk

// The installed programs, as a user gets them from `cmake --install` or the Debian package: the
// files and where they go, the programs run from elsewhere with nothing of the source tree,
// --version and --help, the manual pages rendered with warnings checked, the README's start-up
// words and exit statuses in netloc(1), the bash completion, and the package's contents.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::lines;
using e2e::RunResult;

const std::vector<std::string> PROGRAMS = {"netloc", "netloc_c", "netloc_priv", "netloc_c_priv"};
const std::vector<std::string> MAN_PAGES = {"man1/netloc.1.gz", "man1/netloc-dbdump.1.gz",
                                            "man5/netloc-node.5.gz"};

// Every file an install puts under its prefix, and nothing else.
std::set<std::string> expected_files() {
  std::set<std::string> files;
  for (const std::string& p : PROGRAMS) {
    files.insert("bin/" + p);
    files.insert("share/bash-completion/completions/" + p);
  }
  files.insert("bin/netloc-dbdump");
  files.insert("share/bash-completion/completions/netloc-dbdump");
  for (const std::string& page : MAN_PAGES) files.insert("share/man/" + page);
  files.insert("share/doc/netloc/README.md");
  for (const auto& entry : fs::directory_iterator(std::string(NETLOC_SOURCE_DIR) + "/docs")) {
    if (entry.path().extension() == ".md") {
      files.insert("share/doc/netloc/docs/" + entry.path().filename().string());
    }
  }
  return files;
}

std::string sh_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line, as the harness runs a program.
RunResult shell(const std::string& command, const std::map<std::string, std::string>& env = {}) {
  return e2e::run("/bin/sh", {"-c", command}, "", env);
}

bool have(const std::string& tool) {
  return shell("command -v " + tool + " >/dev/null").status == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One install into a temporary prefix, shared by the tests of this file.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new e2e::TempDir;
    prefix_ = dir_->path() + "/prefix";
    const RunResult r = shell(sh_quoted(NETLOC_CMAKE_COMMAND) + " --install " +
                              sh_quoted(NETLOC_BUILD_DIR) + " --prefix " + sh_quoted(prefix_));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string bin(const std::string& program) { return prefix_ + "/bin/" + program; }

  // Runs an installed program in a directory of its own, with its state there too.
  RunResult installed(const std::string& program, const std::vector<std::string>& args,
                      std::map<std::string, std::string> env = {}) {
    std::string command = "cd " + sh_quoted(work.path()) + " && exec " + sh_quoted(bin(program));
    for (const std::string& a : args) command += " " + sh_quoted(a);
    env.emplace("XDG_STATE_HOME", work.path() + "/state");
    return shell(command, env);
  }

  // A manual page as man renders it for a reader, at the given width.
  RunResult render(const std::string& page, int width = 80) {
    return shell("man --warnings -l " + sh_quoted(prefix_ + "/share/man/" + page),
                 {{"MANWIDTH", std::to_string(width)}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
  }

  static e2e::TempDir* dir_;
  static std::string prefix_;
  e2e::TempDir work;
};

e2e::TempDir* Installed::dir_ = nullptr;
std::string Installed::prefix_;

TEST_F(Installed, PutsProgramsManualsDocumentsAndCompletionsAndNothingElse) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    if (!entry.is_directory()) found.insert(fs::relative(entry.path(), prefix_).string());
  }
  EXPECT_EQ(found, expected_files());
  for (const std::string& p : PROGRAMS) {
    EXPECT_EQ(fs::status(bin(p)).permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << p;
  }
}

TEST_F(Installed, DemoReportRunsFromAnyDirectory) {
  const RunResult r = installed("netloc", {"SPI"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "NETLOC (402) - T4410K03 - (20May2008)   System \\DEMO, running NSK L21\n"
            "NETLOC for Linux: which workstation is behind this terminal.\n"
            "TELNET window \\DEMO.$ZTN0.#PTY1 is IP-Address: 192.0.2.17  (spi)\n"
            "Address name: ws17.demo.example\n");
  EXPECT_EQ(r.err, "");
  // The demo volume is in the state directory, and an OUT file lands there.
  const RunResult out = installed("netloc", {"/OUT", "report/", "SPI"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(read_file(work.path() + "/state/netloc/demo/NETLOC/REPORT"),
            "TELNET window \\DEMO.$ZTN0.#PTY1 is IP-Address: 192.0.2.17  (spi)\n"
            "Address name: ws17.demo.example\n");
}

TEST_F(Installed, LiveNodeRunsInstalled) {
  const RunResult r = installed("netloc", {"SPI"}, {{"NETLOC_NODE", "host"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("NETLOC (402) - T4410K03 - (20May2008)   System \\")) << r.out;
  // The program file of the live node is a link to the installed program.
  EXPECT_EQ(fs::read_symlink(work.path() + "/state/netloc/host/NETLOC/NETLOC").string(),
            bin("netloc"));
}

TEST_F(Installed, VersionNamesProgramProjectVersionAndTheMarksTheFileCarries) {
  struct Case {
    std::string program;
    std::string marks;
  };
  const Case cases[] = {
      {"netloc", "Version mark: T4410K03_NETLOC402_20MAY2008"},
      {"netloc_c", "Version mark: T4410K03_NETLOC402_20MAY2008, build mark T4410K03_NETLOC_C"},
      {"netloc_priv", "Version mark: T4410K03_NETLOC402_20MAY2008, build mark T4410K03_NETLOC_PRIV"},
      {"netloc_c_priv",
       "Version mark: T4410K03_NETLOC402_20MAY2008, build mark T4410K03_NETLOC_C_PRIV"},
  };
  const std::string symbols = shell("nm -C " + sh_quoted(e2e::program_path("netloc_c_priv"))).out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const RunResult r = installed(c.program, {"--version"}, {{"NETLOC_NODE", "/nonexistent.toml"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.program + " (netloc) " NETLOC_VERSION "\n" + c.marks + "\n");
    EXPECT_EQ(r.err, "");
    const std::string built = shell("nm -C " + sh_quoted(e2e::program_path(c.program))).out;
    const std::size_t mark = c.marks.rfind(' ') + 1;
    EXPECT_NE(built.find("::" + c.marks.substr(mark) + "()"), std::string::npos);
  }
  EXPECT_NE(symbols.find("T4410K03_NETLOC402_20MAY2008::T4410K03_NETLOC402_20MAY2008()"),
            std::string::npos);
}

TEST_F(Installed, HelpAndVersionOnlyAsTheOnlyArgument) {
  for (const std::string& p : PROGRAMS) {
    SCOPED_TRACE(p);
    const RunResult help = installed(p, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(lines(help.out)[0], "Usage: " + p + " [/OUT [file]/] [start-up text ...]");
    EXPECT_NE(help.out.find("See man netloc"), std::string::npos);
    const bool c_build = p.find("_c") != std::string::npos;
    EXPECT_EQ(help.out.find(p + " -HELP describes them.") != std::string::npos, !c_build);
  }
  // Among other words they are start-up words like any other, and none is known.
  const RunResult mixed = installed("netloc", {"SPI", "--version"});
  EXPECT_EQ(mixed.status, 3);
  EXPECT_EQ(mixed.err, "Invalid start-up parameter\n");
  // A lost --version is told, as lost report lines are.
  const RunResult full = shell(sh_quoted(bin("netloc")) + " --version >/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "netloc: standard output could not be written\n");
}

TEST_F(Installed, DbdumpHelpAndUsageErrors) {
  const RunResult help = installed("netloc-dbdump", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(lines(help.out)[0], "usage: netloc-dbdump [--] <database file>");
  EXPECT_EQ(help.err, "");
  const std::string usage = "usage: netloc-dbdump [--] <database file>\nTry 'netloc-dbdump --help'.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, "netloc-dbdump: no database file named\n" + usage},
      {{"-h"}, "netloc-dbdump: unknown option \"-h\"\n" + usage},
      {{"--help", "x"}, "netloc-dbdump: more than one argument\n" + usage},
      {{"a", "b"}, "netloc-dbdump: more than one argument\n" + usage},
      {{"--"}, "netloc-dbdump: no database file named\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = installed("netloc-dbdump", c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // After "--" a name that begins with "-" is a file.
  const RunResult file = installed("netloc-dbdump", {"--", "--help"});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "netloc-dbdump: --help: no such file\n");
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings) {
  if (!have("man")) GTEST_SKIP() << "man is not installed";
  for (const std::string& page : MAN_PAGES) {
    for (int width : {80, 60}) {
      SCOPED_TRACE(page + " at width " + std::to_string(width));
      const RunResult r = render(page, width);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_GT(lines(r.out).size(), 20u);
    }
  }
}

// The backquoted names of the first column of a README table, from its header line on.
std::vector<std::string> first_column(const std::string& readme, const std::string& header) {
  std::vector<std::string> names;
  const std::vector<std::string> all = lines(readme);
  auto row = std::find(all.begin(), all.end(), header);
  if (row == all.end()) return names;
  for (row += 2; row != all.end() && row->starts_with("|"); ++row) {
    const std::string cell = row->substr(1, row->find('|', 1) - 1);
    const std::regex code("`([^`]*)`|^ *([0-9]+) *$");
    for (std::sregex_iterator m(cell.begin(), cell.end(), code), end; m != end; ++m) {
      names.push_back((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
    }
  }
  return names;
}

TEST_F(Installed, ManualHasEveryStartupWordAndExitStatusOfTheReadme) {
  if (!have("man")) GTEST_SKIP() << "man is not installed";
  const std::string readme = read_file(std::string(NETLOC_SOURCE_DIR) + "/README.md");
  const std::string page = render("man1/netloc.1.gz").out;
  const std::vector<std::string> words = first_column(readme, "| Words | Effect |");
  ASSERT_GE(words.size(), 10u);
  for (const std::string& item : words) {
    // "[TERMINAL] <term>": the word is TERMINAL; placeholders in <> are not words.
    std::istringstream parts(item);
    std::string word;
    while (parts >> word) {
      if (word.starts_with("<")) continue;
      word.erase(std::remove_if(word.begin(), word.end(), [](char c) { return c == '[' || c == ']'; }),
                 word.end());
      EXPECT_NE(page.find(word), std::string::npos) << word;
    }
  }
  const std::vector<std::string> statuses = first_column(readme, "| Status | Meaning |");
  ASSERT_GE(statuses.size(), 6u);
  const std::string section = page.substr(page.find("\nEXIT STATUS\n"));
  for (const std::string& status : statuses) {
    EXPECT_TRUE(std::regex_search(section, std::regex("\n +" + status + "( |\n)"))) << status;
  }
}

TEST_F(Installed, NodeManualExampleIsANodeThatRuns) {
  if (!have("man")) GTEST_SKIP() << "man is not installed";
  const std::string page = render("man5/netloc-node.5.gz").out;
  const std::size_t from = page.find("\n         [node]\n");
  const std::size_t to = page.find("\n       A complete example");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::string node;
  for (const std::string& line : lines(page.substr(from + 1, to - from - 1))) {
    node += (line.size() > 9 ? line.substr(9) : "") + "\n";
  }
  work.write("node.toml", node);
  // SPI: how many hundredths the emulator's answer took depends on the machine's load.
  const RunResult r = installed("netloc", {"SPI"}, {{"NETLOC_NODE", "node.toml"}});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(lines(r.out).size(), 4u) << r.out;
  EXPECT_EQ(lines(r.out)[2], "TELNET window \\TEST.$ZTN0.#PTY1 is IP-Address: 192.0.2.17  (spi)");
  EXPECT_EQ(lines(r.out)[3], "Address name: ws17.test.example");
}

class Completion : public Installed {
 protected:
  // The candidates the installed completion offers for a command line whose last word is being
  // completed, one per line as bash would insert them.
  std::string complete(const std::vector<std::string>& words, const std::string& node = "") {
    std::string array;
    for (const std::string& w : words) array += " " + sh_quoted(w);
    const std::string script = "source " + sh_quoted(prefix_ + "/share/bash-completion/completions/netloc") +
                               "; COMP_WORDS=(" + array + "); COMP_CWORD=" +
                               std::to_string(words.size() - 1) + "; _netloc" +
                               (words[0] == "netloc-dbdump" ? "_dbdump" : "") +
                               "; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const RunResult r = e2e::run("/bin/bash", {"-c", script}, "", {{"NETLOC_NODE", node}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_F(Completion, StartupWordsRunOptionAndDemoTerminals) {
  struct Case {
    std::vector<std::string> words;
    std::string offered;
  };
  const Case cases[] = {
      {{"netloc", ""},
       "--version\n--help\n/OUT/\n/OUT\n-HELP\nSPI\nESC\nLOGGEDON\nTERMINAL\nWAITTIME\nPLAIN\nIS\n"},
      {{"netloc_c", "/o"}, "/out/\n/out\n"},
      {{"netloc", "SPI", "-"}, "-HELP\n"},
      {{"netloc", "SPI", "lo"}, "loggedon\n"},
      {{"netloc", "SPI", "TERMINAL", "$Z"}, "\\$ZTN0.#PTY1\n\\$ZTN0.#PTY2\n"},
      // Inside a single quote readline completes within the quote: the names stay as they are.
      {{"netloc", "is", "'$T"}, "$TC1\n$TACL1\n$TACL3\n"},
      {{"netloc", "is", "\"$G"}, "\\$GEM1.#W1\n"},
      {{"netloc", "WAITTIME", ""}, "\n"},
      {{"netloc-dbdump", "--h"}, "--help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(complete(c.words), c.offered);
  }
}

TEST_F(Completion, LiveNodeOffersTheTerminalsOfExistingPtys) {
  int controller = -1;
  int terminal = -1;
  char name[64];
  ASSERT_EQ(openpty(&controller, &terminal, name, nullptr, nullptr), 0);
  const std::string pts = name;
  ASSERT_TRUE(pts.starts_with("/dev/pts/")) << pts;
  const std::string expected = "\\$PTY" + pts.substr(9) + ".#TERM";
  const std::vector<std::string> offered = lines(complete({"netloc", "TERMINAL", "$PTY"}, "host"));
  EXPECT_NE(std::find(offered.begin(), offered.end(), expected), offered.end()) << expected;
  // The name the completion offers is the name the live node gives that tty.
  // No login records: the pty is an ordinary terminal.
  work.write("utmp", "");
  const RunResult r = installed("netloc", {"SPI", "TERMINAL", expected.substr(1)},
                                {{"NETLOC_NODE", "host"},
                                 {"NETLOC_UTMP", work.path() + "/utmp"},
                                 {"NETLOC_WTMP", work.path() + "/utmp"},
                                 {"NETLOC_LOGIND_DIR", work.path()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("is an ordinary terminal"), std::string::npos) << r.out;
  close(terminal);
  close(controller);
}

TEST(DebianPackage, HoldsTheInstalledFilesAndTheDependenciesThePackageToolsFound) {
  if (!have("dpkg-deb") || !have("dpkg-shlibdeps")) {
    GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps is missing: the package is not built";
  }
  // cpack installs from the build tree after its preinstall step, which builds what is out of
  // date: after a full build that is nothing.  The package and cpack's own files go to dir.
  const e2e::TempDir dir;
  const RunResult made = shell("cd " + sh_quoted(dir.path()) + " && " + sh_quoted(NETLOC_CPACK_COMMAND) +
                               " -G DEB -B " + sh_quoted(dir.path()) + " --config " +
                               sh_quoted(std::string(NETLOC_BUILD_DIR) + "/CPackConfig.cmake"));
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::string arch = lines(shell("dpkg --print-architecture").out).at(0);
  const std::string deb = dir.path() + "/netloc_" NETLOC_VERSION "_" + arch + ".deb";
  ASSERT_TRUE(fs::exists(deb)) << made.out;

  std::set<std::string> packaged;
  for (const std::string& line : lines(shell("dpkg-deb --fsys-tarfile " + sh_quoted(deb) + " | tar -t").out)) {
    if (!line.ends_with("/")) packaged.insert(line);
  }
  std::set<std::string> expected;
  for (const std::string& file : expected_files()) expected.insert("./usr/" + file);
  EXPECT_EQ(packaged, expected);

  const RunResult fields = shell("dpkg-deb -f " + sh_quoted(deb) + " Package Version Architecture Depends");
  ASSERT_EQ(fields.status, 0) << fields.err;
  const std::vector<std::string> f = lines(fields.out);
  ASSERT_EQ(f.size(), 4u) << fields.out;
  EXPECT_EQ(f[0], "Package: netloc");
  EXPECT_EQ(f[1], "Version: " NETLOC_VERSION);
  EXPECT_EQ(f[2], "Architecture: " + arch);
  // The programs need the C library at least; every dependency carries a version from shlibs.
  EXPECT_TRUE(std::regex_match(f[3], std::regex("Depends: (.*, )?libc6 \\(>= [0-9.]+\\)(, .*)?"))) << f[3];
}

}  // namespace

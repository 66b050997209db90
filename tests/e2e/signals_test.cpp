// Signals that end the process, and the lines gathered for standard output when it is a file:
// every such signal, arriving during the emulator query or during the stay of WAITTIME, ends the
// run as the signal does and leaves every line written so far in the file; during the stay the
// lines are in the file while the process still waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A netloc run in the background: standard output to a file, every signal at its default.
class Background {
 public:
  // ignored: a signal the run starts with ignored (0: none).
  Background(const std::vector<std::string>& args, const std::string& node, const std::string& dir,
             const std::string& out, int ignored = 0)
      : out_(out) {
    std::vector<std::string> all = {e2e::program_path("netloc")};
    all.insert(all.end(), args.begin(), args.end());
    const std::string node_env = "NETLOC_NODE=" + node;
    const std::string state_env = "XDG_STATE_HOME=" + dir;
    pid_ = fork();
    if (pid_ != 0) return;
    // In the child: only async-signal-safe calls until exec.
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0 || null < 0 || dup2(null, 0) < 0 || dup2(fd, 1) < 0 || dup2(null, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &action, nullptr);
    if (ignored != 0) signal(ignored, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp = {const_cast<char*>(node_env.c_str()),
                               const_cast<char*>(state_env.c_str()), nullptr};
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ~Background() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool running() {
    if (reaped_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    reaped_ = true;
    return false;
  }
  // Waits up to limit for text in standard output; whether it came.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (read_file(out_).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Waits up to limit until the process sleeps in a timed wait (the query's, as the run has no
  // other before it); whether it came to that.
  bool wait_for_sleep(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
    for (;;) {
      long number = -1;
      std::ifstream(path) >> number;
      if (number == SYS_clock_nanosleep || number == SYS_nanosleep) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  int signal_and_wait(int signal_number) {
    kill(pid_, signal_number);
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return exit_status(status);
  }
  std::string out() const { return read_file(out_); }
  pid_t pid() const { return pid_; }

 private:
  static int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string out_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

struct Named {
  int number;
  const char* name;
};

// Every signal whose default action ends the process.  The faults are left out under the
// sanitizers, which keep their own handlers for them and report them instead.
std::vector<Named> fatal_signals() {
  std::vector<Named> out = {
      {SIGHUP, "HUP"},   {SIGINT, "INT"},       {SIGQUIT, "QUIT"},     {SIGTRAP, "TRAP"},
      {SIGABRT, "ABRT"}, {SIGUSR1, "USR1"},     {SIGUSR2, "USR2"},     {SIGPIPE, "PIPE"},
      {SIGALRM, "ALRM"}, {SIGTERM, "TERM"},     {SIGSTKFLT, "STKFLT"}, {SIGXCPU, "XCPU"},
      {SIGXFSZ, "XFSZ"}, {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"},     {SIGPOLL, "POLL"},
      {SIGPWR, "PWR"},   {SIGSYS, "SYS"},       {SIGILL, "ILL"},       {SIGRTMIN, "RTMIN"},
      {SIGRTMIN + 5, "RTMIN+5"}, {SIGRTMAX, "RTMAX"}};
#if !defined(__SANITIZE_ADDRESS__)
  out.insert(out.end(), {{SIGSEGV, "SEGV"}, {SIGBUS, "BUS"}, {SIGFPE, "FPE"}});
#endif
  return out;
}

class Signals : public ::testing::Test {
 protected:
  e2e::TempDir dir_;
  // The demo node whose home terminal's emulator never answers: the query waits its limit.
  std::string silent_node() const {
    std::string text = e2e::demo_node();
    const std::string reply =
        "emulator = { reply = \"\\u0001&DEMO-WS17\\u0012192.0.2.17\\u0012NETLOC\\r\", delay_cs = 3 }";
    const auto at = text.find(reply);
    if (at != std::string::npos) text.replace(at, reply.size(), "emulator = { silent = true }");
    return dir_.write("silent.toml", text);
  }
};

const std::string STAY_LINE = "Staying alive for 60000 milliseconds";

// The report of a stay, all written before the stay begins; a signal then ends the run and the
// file holds each line once.
TEST_F(Signals, EachSignalDuringTheStayKeepsEveryLineOnce) {
  const std::string node = dir_.write("node.toml", e2e::demo_node());
  const e2e::RunResult plain = e2e::run("netloc", {"SPI"}, node, {{"XDG_STATE_HOME", dir_.path()}});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(e2e::lines(plain.out).size(), 4u) << plain.out;
  const std::string expected = plain.out + STAY_LINE + "\n";

  const std::vector<Named> signals = fatal_signals();
  std::vector<std::unique_ptr<Background>> runs;
  for (const Named& s : signals) {
    runs.push_back(std::make_unique<Background>(std::vector<std::string>{"SPI", "WAITTIME", "60000"},
                                                node, dir_.path(),
                                                dir_.path() + "/stay-" + s.name));
  }
  for (std::size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(signals[i].name);
    ASSERT_TRUE(runs[i]->wait_for(STAY_LINE, 20s)) << runs[i]->out();
    EXPECT_TRUE(runs[i]->running());
    EXPECT_EQ(runs[i]->out(), expected);
    EXPECT_EQ(runs[i]->signal_and_wait(signals[i].number), 128 + signals[i].number);
    EXPECT_EQ(runs[i]->out(), expected);
  }
}

// During the query only the banner has been written, and it is still gathered: the signal
// writes it out before it ends the run.
TEST_F(Signals, EachSignalDuringTheQueryWritesTheGatheredBanner) {
  const std::string node = silent_node();
  const e2e::RunResult plain = e2e::run("netloc", {"SPI"}, node, {{"XDG_STATE_HOME", dir_.path()}});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::vector<std::string> all = e2e::lines(plain.out);
  ASSERT_GE(all.size(), 2u) << plain.out;
  const std::string banner = all[0] + "\n" + all[1] + "\n";

  const std::vector<Named> signals = fatal_signals();
  std::vector<std::unique_ptr<Background>> runs;
  for (const Named& s : signals) {
    runs.push_back(std::make_unique<Background>(std::vector<std::string>{"ESC6000"}, node,
                                                dir_.path(), dir_.path() + "/query-" + s.name));
  }
  for (std::size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(signals[i].name);
    ASSERT_TRUE(runs[i]->wait_for_sleep(20s));
    EXPECT_TRUE(runs[i]->running());
    EXPECT_EQ(runs[i]->signal_and_wait(signals[i].number), 128 + signals[i].number);
    EXPECT_EQ(runs[i]->out(), banner);
  }
}

// A signal the run was started with ignored stays ignored (nohup's SIGHUP; the caller's SIGXFSZ,
// so that a write past the file-size limit fails with EFBIG).
TEST_F(Signals, ASignalIgnoredAtTheStartStaysIgnored) {
  const std::string node = dir_.write("node.toml", e2e::demo_node());
  for (const Named& s : {Named{SIGHUP, "HUP"}, Named{SIGXFSZ, "XFSZ"}}) {
    SCOPED_TRACE(s.name);
    Background run({"SPI", "WAITTIME", "60000"}, node, dir_.path(),
                   dir_.path() + "/ignored-" + s.name, s.number);
    ASSERT_TRUE(run.wait_for(STAY_LINE, 20s)) << run.out();
    kill(run.pid(), s.number);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.signal_and_wait(SIGTERM), 128 + SIGTERM);
  }
}

}  // namespace

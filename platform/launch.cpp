// The Linux entry of a program: load the node, turn the command line into the start-up message
// and the creator's PARAMs into the PARAM message, and make fatal signals end the process
// through the stop hooks.
#include "platform/launch.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "live/livenode.h"
#include "platform/internal/namework.h"
#include "platform/names.h"
#include "platform/internal/startmessages.h"
#include "platform/startup.h"
#include "store/stophooks.h"
#include "base/text.h"

namespace nsk {
namespace {

constexpr std::size_t NAME_FIELD = 8;
constexpr std::size_t INTERNAL_NAME = 24;
constexpr const char* USAGE = "[/OUT [file]/] [start-up text ...]";

// Carried for an OUT name that has no internal form: a name that OLDFILENAME_TO_FILENAME_
// refuses (a volume field that is no name), so the program reports that it cannot open its OUT
// file instead of silently losing the report, as an all-blank (empty) OUT would.
const std::string INVALID_INTERNAL_NAME = "$?" + std::string(INTERNAL_NAME - 2, ' ');

std::string blank_padded(const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

void put_word(std::string* message, INT word) {
  message->push_back(static_cast<char>((static_cast<std::uint16_t>(word) >> 8) & 0xFF));
  message->push_back(static_cast<char>(static_cast<std::uint16_t>(word) & 0xFF));
}

std::string internal_form(const std::string& name) {
  char internal[INTERNAL_NAME];
  if (names::to_oldfilename(name.data(), static_cast<INT>(name.size()), internal) != err::OK) {
    return INVALID_INTERNAL_NAME;
  }
  return std::string(internal, INTERNAL_NAME);
}

// An OUT name as the user gave it, completed with the process's defaults.
std::string out_internal_form(const std::string& name) {
  char full[256];
  INT length = 0;
  if (names::resolve(name.data(), static_cast<INT>(name.size()), full, sizeof full, &length) !=
      err::OK) {
    return INVALID_INTERNAL_NAME;
  }
  return internal_form(std::string(full, static_cast<std::size_t>(length)));
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    std::size_t end = text.find(' ', at);
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// The run option at the front of args, if any: sets *out (the OUT field) and *used (the number
// of arguments it took).  False with *error for an option that is not closed or not OUT.
bool run_option(const std::vector<std::string>& args, std::string* out, std::size_t* used,
                std::string* error) {
  *used = 0;
  if (args.empty() || args[0].empty() || args[0][0] != '/') return true;
  std::string text = args[0].substr(1);
  std::size_t last = 0;
  while (text.empty() || text.back() != '/') {
    if (++last >= args.size()) {
      *error = "the run option \"/" + text + "\" is not closed by \"/\"";
      return false;
    }
    text += " " + args[last];
  }
  text.pop_back();
  std::vector<std::string> option = words(text);
  if (option.empty() || upshift(option[0]) != "OUT") {
    *error = "unknown run option \"/" + text + "/\" (only /OUT/ and /OUT file/ are taken)";
    return false;
  }
  if (option.size() > 2) {
    *error = "the run option \"/" + text + "/\" names more than one OUT file";
    return false;
  }
  *out = option.size() == 1 ? std::string(INTERNAL_NAME, ' ') : out_internal_form(option[1]);
  *used = last + 1;
  return true;
}

std::string program_name(const char* argv0) {
  if (argv0 == nullptr) return "netloc";
  const char* slash = std::strrchr(argv0, '/');
  return slash != nullptr ? slash + 1 : argv0;
}

// A signal the program was started with ignored (nohup, a shell's background job, SIGXFSZ for a
// write past the file-size limit to fail with EFBIG) stays ignored, and one that already has a
// handler (a sanitizer's, which reports a fault) keeps it.
void install_if_default(int signal_number, const struct sigaction& action) {
  struct sigaction current {};
  if (sigaction(signal_number, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  sigaction(signal_number, &action, nullptr);
}

void on_fatal_signal(int signal_number) {
  run_stop_hooks();
  // SA_RESETHAND has restored the default action; the signal stays blocked until the handler
  // returns, and then ends the process as it would have without us.  A fault (SIGSEGV and the
  // like) that is not pending again happens again when its instruction is retried.
  raise(signal_number);
}

// Every signal whose default action ends the process (signal(7)): whichever ends it, a tty is
// put back and the lines gathered for standard output are written first.
constexpr int FATAL_SIGNALS[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
                                 SIGBUS,  SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE,
                                 SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                 SIGPROF, SIGIO,     SIGPWR,  SIGSYS};

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal_number : FATAL_SIGNALS) install_if_default(signal_number, action);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    install_if_default(signal_number, action);
  }
}

// The name of a tty as a Linux user writes it ("/dev/pts/3", "pts/3", "tty2", "/dev/ttyS0",
// "/dev/tty" for the process's own) made the live node's terminal name ("\NODE.$PTY3.#TERM"); any
// other word is left as it is.
std::string terminal_for_tty_name(const std::string& word) {
  if (word == "/dev/tty") return node::current().self.home_terminal;
  const std::string path = word.starts_with("/dev/") ? word : "/dev/" + word;
  std::optional<live::TtyName> name = live::name_for_tty(path);
  if (!name) return word;
  return node::current().name + "." + name->destination + "." + std::string(live::TTY_TERMINAL);
}

// On the live node the word after TERMINAL or IS (in any case) may be a Linux tty name.
void map_tty_names(std::vector<std::string>* args) {
  if (node::current().source != "host") return;
  for (std::size_t i = 1; i < args->size(); ++i) {
    const std::string keyword = upshift((*args)[i - 1]);
    if (keyword == "TERMINAL" || keyword == "IS") (*args)[i] = terminal_for_tty_name((*args)[i]);
  }
}

// Whether a command line may name a terminal other than the run's own: a terminal name begins
// with \ or $ (after TERMINAL or alone, also in an OUT option), a Linux tty name holds a /, and
// the word TERMINAL counts as well.  Wide on purpose: a line taken for one costs the live node a
// look at every process; a line missed would get a wrong answer.
bool may_name_other_terminal(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg.find_first_of("\\$/") != std::string::npos ||
           upshift(arg).find("TERMINAL") != std::string::npos;
  });
}

std::optional<node::Node> load_node(const std::vector<std::string>& args, std::string* error) {
  const char* name = std::getenv("NETLOC_NODE");
  if (name == nullptr || name[0] == '\0') {
    return node::load_node_text(node::demo_node_text(), "<demo>", error);
  }
  if (std::strcmp(name, "host") == 0) {
    live::HostSources sources;
    sources.every_process = may_name_other_terminal(args);
    return live::build_host_node(sources, error);
  }
  return node::load_node_file(name, error);
}

}  // namespace

bool startmsg::build_startup(const std::vector<std::string>& args, std::string* message,
                             std::string* error) {
  const node::Self& self = node::current().self;
  std::string in = internal_form(self.home_terminal);
  std::string out = in;
  std::size_t used = 0;
  if (!run_option(args, &out, &used, error)) return false;
  std::string text;
  for (std::size_t i = used; i < args.size(); ++i) text += (i > used ? " " : "") + args[i];
  if (text.size() > PARAM_TEXT_MAX) {
    *error = "the start-up text is longer than " + std::to_string(PARAM_TEXT_MAX) + " bytes";
    return false;
  }
  message->clear();
  put_word(message, -1);
  *message += blank_padded(self.default_volume, NAME_FIELD);
  *message += blank_padded(self.default_subvolume, NAME_FIELD);
  *message += in + out + text;
  message->push_back('\0');
  return true;
}

std::string startmsg::build_param(const node::Self& self) {
  if (self.params.empty()) return "";
  std::string message;
  put_word(&message, -3);
  put_word(&message, static_cast<INT>(self.params.size()));
  for (const auto& [name, value] : self.params) {
    message.push_back(static_cast<char>(name.size()));
    message += name;
    message.push_back(static_cast<char>(value.size()));
    message += value;
  }
  return message;
}

void start_platform(int argc, char** argv) {
  std::string error;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::optional<node::Node> loaded = load_node(args, &error);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(EXIT_BAD_NODE);
  }
  node::set_current(std::move(*loaded));
  install_signal_handlers();
  map_tty_names(&args);
  std::string startup;
  if (!startmsg::build_startup(args, &startup, &error)) {
    std::string program = program_name(argc > 0 ? argv[0] : nullptr);
    std::fprintf(stderr, "%s: %s; usage: %s %s\n", program.c_str(), error.c_str(), program.c_str(),
                 USAGE);
    std::exit(startmsg::EXIT_USAGE);
  }
  startmsg::set_messages(std::move(startup), startmsg::build_param(node::current().self));
}

}  // namespace nsk

// The Linux entry shared by the four programs.  --version or --help as the only argument is
// answered here, before any node is loaded (no start-up word begins with "--"); anything else
// starts the platform, then the main procedure.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/mainflow.h"
#include "driver/runstate.h"
#include "driver/versionmarks.h"
#include "platform/launch.h"

namespace {

// Status of a --version or --help whose text could not be written, as for a run's lost lines.
constexpr int EXIT_LOST_LINES = 1;

std::string program_name(const char* argv0) {
  const char* slash = std::strrchr(argv0, '/');
  return slash != nullptr ? slash + 1 : argv0;
}

void print_version(const std::string& program) {
  std::printf("%s (netloc) %s\n", program.c_str(), NETLOC_VERSION);
  std::printf("Version mark: %.*s", static_cast<int>(RELEASE_MARK_TEXT.size()), RELEASE_MARK_TEXT.data());
  if (!BUILD_MARK_TEXT.empty()) {
    std::printf(", build mark %.*s", static_cast<int>(BUILD_MARK_TEXT.size()), BUILD_MARK_TEXT.data());
  }
  std::printf("\n");
}

void print_help(const std::string& program) {
  const char* p = program.c_str();
  std::printf("Usage: %s [/OUT [file]/] [start-up text ...]\n"
              "       %s --version | --help\n", p, p);
  std::printf("Which workstation is behind this terminal: writes the terminal's name and, for\n"
              "a Telnet window, the IP address and host name of the client workstation.\n\n"
              "  /OUT file/   write the report lines to a file; /OUT/ drops them\n"
              "  --version    show the version and the version marks\n"
              "  --help       show this text\n\n"
              "Start-up words: -HELP, SPI, ESC[nn], LOGGEDON[n], [TERMINAL] <term>,\n"
              "WAITTIME <ms>, PLAIN, IS <term>; ");
  if (nsk::C_BUILD) {
    std::printf("this build stores the address (PLAIN) by default\n"
                "and has no help text.\n\n");
  } else {
    std::printf("%s -HELP describes them.\n\n", p);
  }
  std::printf("Environment: NETLOC_NODE=<node.toml> runs on that node description,\n"
              "NETLOC_NODE=host on this Linux system; without it, on the built-in demo node.\n"
              "See man netloc, man netloc-node.\n");
}

// Answers --version or --help; false for any other command line.
bool linux_option(int argc, char** argv, int* status) {
  if (argc != 2) return false;
  const std::string program = program_name(argv[0]);
  if (std::strcmp(argv[1], "--version") == 0) {
    print_version(program);
  } else if (std::strcmp(argv[1], "--help") == 0) {
    print_help(program);
  } else {
    return false;
  }
  *status = std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : EXIT_LOST_LINES;
  if (*status != 0) std::fprintf(stderr, "%s: standard output could not be written\n", program.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = 0; linux_option(argc, argv, &status)) return status;
  nsk::start_platform(argc, argv);
  nsk::GETNETLOCADDRESS();
}

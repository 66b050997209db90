// The node loader against the size of a description: descriptions of n terminals under one
// destination, and of n named processes placed by the loader (no cpu, pin), each loaded from
// text with load_node_text and timed (the best of three loads).  A loader whose time per item
// stays flat as n grows is linear.
//   loader_bench [largest n (default 64000)]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "node/node.h"

namespace {

constexpr char SELF[] =
    "[self]\ncpu = 1\npin = 2\nprogram = '$DATA.NETLOC.NETLOC'\nhome_terminal = '$ZTN0.#P0'\n";

std::string terminals(int n) {
  std::string text = SELF;
  text += "[[destination]]\nname = \"$ZTN0\"\ndevice_type = 46\n";
  for (int i = 0; i < n; ++i) {
    text += "[[destination.terminal]]\nname = \"#P" + std::to_string(i) +
            "\"\naddress = \"192.0.2." + std::to_string(i % 250) + "\"\nport = " +
            std::to_string(1024 + i % 60000) + "\nemulator = { reply = \"x\", delay_cs = 3 }\n";
  }
  return text;
}

std::string processes(int n) {
  std::string text = SELF;
  for (int i = 0; i < n; ++i) {
    text += "[[process]]\nname = \"$P" + std::to_string(i) + "\"\nprogram = '$SYSTEM.SYS01.P'\n";
    if (i > 0) text += "mom = \"$P" + std::to_string(i - 1) + "\"\n";
  }
  return text;
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Times {
  double wall = 1e9;  // seconds
  double cpu = 1e9;   // seconds of this process's CPU time: less moved by other work
};

// The fastest of three loads, by wall-clock and by CPU time.
Times best_load(const std::string& text) {
  Times best;
  for (int round = 0; round < 3; ++round) {
    std::string error;
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = nsk::node::load_node_text(text, "/bench/node.toml", &error).has_value();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cpu = cpu_seconds() - cpu_start;
    if (!loaded) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    best.wall = std::min(best.wall, took.count());
    best.cpu = std::min(best.cpu, cpu);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 64000;
  std::printf("  %-10s %8s %10s %10s %10s %12s\n", "kind", "n", "bytes", "wall (ms)", "cpu (ms)",
              "cpu us/item");
  for (int n = 4000; n <= largest; n *= 2) {
    for (const char* kind : {"terminals", "processes"}) {
      const std::string text = kind[0] == 't' ? terminals(n) : processes(n);
      const Times t = best_load(text);
      std::printf("  %-10s %8d %10zu %10.1f %10.1f %12.2f\n", kind, n, text.size(), t.wall * 1000,
                  t.cpu * 1000, t.cpu * 1e6 / n);
    }
  }
  return 0;
}

// Database files for the benchmarks, made with the platform's key-sequenced file operations.
//   dbtool fill <dir> <count>   the pair <dir>/NETLOC/TERMIPA0 (count records of the terminal
//                               prefix \BENCH.$ZTN0.#P) and an empty TERMIPA1
//   dbtool growth <dir> [step]  store time against record count, from empty until the file is
//                               full: a table, one row per step records
//   dbtool steps <dir> <processes> <stores>
//                               each step of a store timed, in processes storing at once: where
//                               a store's time goes, inside its lock and outside
// Filling happens on a memory volume (/dev/shm), so that reaching a level does not take one
// disk sync per record; each measurement copies the file to <dir> and times durable stores
// there, each a whole store (open, lock, position, read, insert, close).
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <vector>

#include "bench/benchdb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A copy of a database file as FILE_CREATE_ makes one: with the copy of its attributes in the
// extended attribute, which std::filesystem::copy_file leaves behind.
void copy_database(const std::string& from, const std::string& to) {
  fs::copy_file(from, to);
  char text[256];
  const ssize_t n = ::getxattr(from.c_str(), "user.netloc.keyseq", text, sizeof text);
  if (n > 0) ::setxattr(to.c_str(), "user.netloc.keyseq", text, static_cast<size_t>(n), 0);
}

std::string memory_dir() { return "/dev/shm/netloc-bench-" + std::to_string(::getpid()); }

// Inserts records first..last-1 of prefix into name under one open and lock; the count
// inserted (fewer when full).  Scrambled, record n gets number n * 7919 mod 1000003 (a
// permutation), so that the keys land all over the file as terminals of many servers would,
// not each after the last.
long insert(const std::string& name, const std::string& prefix, long first, long last,
            bool scrambled, nsk::INT* error) {
  char record[bench::RECORD];
  nsk::INT f = -1;
  *error = nsk::FILE_OPEN_(name.data(), static_cast<nsk::INT>(name.size()), &f);
  if (*error != 0) return 0;
  nsk::LOCKFILE(f);
  long n = first;
  for (; n < last; ++n) {
    bench::make_record(prefix, scrambled ? n * 7919 % 1000003 : n, record);
    *error = nsk::WRITEX(f, record, bench::RECORD);
    if (*error != 0) break;
  }
  nsk::FILE_CLOSE_(f);
  return n - first;
}

int fill(const std::string& dir, long count) {
  const std::string mem = memory_dir();
  fs::create_directories(mem + "/NETLOC");
  fs::create_directories(dir + "/NETLOC");
  bench::install_node(dir, mem);
  nsk::INT error = bench::create_database("$SHM.NETLOC.TERMIPA0");
  if (error == 0) insert("$SHM.NETLOC.TERMIPA0", "\\BENCH.$ZTN0.#P", 0, count, false, &error);
  if (error != 0) {
    std::fprintf(stderr, "fill: error %d\n", error);
    return 1;
  }
  for (const char* file : {"TERMIPA0", "TERMIPA1"}) fs::remove(dir + "/NETLOC/" + file);
  copy_database(mem + "/NETLOC/TERMIPA0", dir + "/NETLOC/TERMIPA0");
  fs::remove_all(mem);
  error = bench::create_database("$DATA.NETLOC.TERMIPA1");
  if (error != 0) std::fprintf(stderr, "fill: TERMIPA1: error %d\n", error);
  return error == 0 ? 0 : 1;
}

// Durable stores of fresh records into a disk copy of the memory file: the median and the
// slowest, in microseconds; *full when the copy is full.
void measure(const std::string& mem, const std::string& dir, long base, int samples,
             double* median, double* slowest, bool* full) {
  fs::remove(dir + "/NETLOC/GROWTH");
  copy_database(mem + "/NETLOC/GROWTH", dir + "/NETLOC/GROWTH");
  // The copy reaches the disk first, so that no timed store's sync writes it out.
  const int fd = ::open((dir + "/NETLOC/GROWTH").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  std::vector<double> us;
  char record[bench::RECORD];
  *full = false;
  for (int i = 0; i < samples; ++i) {
    bench::make_record("\\BENCH.$ZTN0.#M", base + i, record);
    const auto start = Clock::now();
    const nsk::INT error = bench::store("$DATA.NETLOC.GROWTH", record);
    const double t = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (error != 0) {
      *full = true;
      break;
    }
    us.push_back(t);
  }
  std::sort(us.begin(), us.end());
  *median = us.empty() ? 0 : us[us.size() / 2];
  *slowest = us.empty() ? 0 : us.back();
  fs::remove(dir + "/NETLOC/GROWTH");
}

int growth(const std::string& dir, long step) {
  constexpr int SAMPLES = 50;
  const std::string mem = memory_dir();
  fs::create_directories(mem + "/NETLOC");
  fs::create_directories(dir + "/NETLOC");
  bench::install_node(dir, mem);
  if (bench::create_database("$SHM.NETLOC.GROWTH") != 0) return 1;
  std::printf("| records in file | median store (us) | slowest of %d (us) | file size (MB) |\n",
              SAMPLES);
  std::printf("|---:|---:|---:|---:|\n");
  long count = 0;
  for (;;) {
    double median = 0, slowest = 0;
    bool full = false;
    measure(mem, dir, count, SAMPLES, &median, &slowest, &full);
    const double mb = static_cast<double>(fs::file_size(mem + "/NETLOC/GROWTH")) / 1e6;
    if (!full) std::printf("| %ld | %.0f | %.0f | %.1f |\n", count, median, slowest, mb);
    nsk::INT error = 0;
    count += insert("$SHM.NETLOC.GROWTH", "\\BENCH.$ZTN", count, count + step, true, &error);
    if (full || error != 0) {
      std::printf("\nfile full (error %d) at %ld records, %.1f MB\n", error, count, mb);
      break;
    }
  }
  fs::remove_all(mem);
  return 0;
}

// The steps of one store, as bench::store does them; the lock is held from LOCKFILE to the start
// of FILE_CLOSE_, which gives it up before it syncs.
constexpr int STEPS = 6;
constexpr const char* STEP_NAMES[STEPS] = {"FILE_OPEN_ (outside the lock)", "LOCKFILE (its wait)",
                                           "FILE_GETINFO_, KEYPOSITIONX", "READX", "WRITEX",
                                           "FILE_CLOSE_ (unlock, then sync)"};
using StepTimes = std::array<double, STEPS>;

StepTimes timed_store(const std::string& name, char* record) {
  StepTimes us{};
  nsk::INT f = -1;
  auto at = Clock::now();
  auto lap = [&](int step) {
    const auto now = Clock::now();
    us[static_cast<size_t>(step)] = std::chrono::duration<double, std::micro>(now - at).count();
    at = now;
  };
  nsk::FILE_OPEN_(name.data(), static_cast<nsk::INT>(name.size()), &f);
  lap(0);
  nsk::LOCKFILE(f);
  lap(1);
  char current[36];
  nsk::INT current_length = 0;
  nsk::FILE_GETINFO_(f, nullptr, current, sizeof current, &current_length);
  nsk::KEYPOSITIONX(f, record, 0, bench::KEY, bench::KEY, nsk::POSITION_EXACT);
  lap(2);
  char read_back[bench::RECORD];
  std::memcpy(read_back, record, bench::RECORD);
  nsk::READX(f, read_back, 42);
  lap(3);
  nsk::WRITEX(f, record, bench::RECORD);
  lap(4);
  nsk::FILE_CLOSE_(f);
  lap(5);
  return us;
}

int steps(const std::string& dir, int processes, int stores) {
  fs::create_directories(dir + "/NETLOC");
  bench::install_node(dir, "");
  fs::remove(dir + "/NETLOC/STEPS");
  const std::string name = "$DATA.NETLOC.STEPS";
  if (bench::create_database(name) != 0) return 1;
  int results[2];
  if (::pipe(results) != 0) return 1;
  const auto start = Clock::now();
  for (int p = 0; p < processes; ++p) {
    if (::fork() != 0) continue;
    char record[bench::RECORD];
    for (int i = 0; i < stores; ++i) {
      bench::make_record("\\BENCH.$ZTN0.#S" + std::to_string(p) + "-", i, record);
      const StepTimes us = timed_store(name, record);
      if (::write(results[1], us.data(), sizeof us) != static_cast<ssize_t>(sizeof us)) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(results[1]);
  std::vector<StepTimes> all;
  StepTimes one;
  while (::read(results[0], one.data(), sizeof one) == static_cast<ssize_t>(sizeof one)) all.push_back(one);
  while (::wait(nullptr) > 0) {
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%d processes, %d stores each: %.0f stores/s\n", processes, stores,
              static_cast<double>(all.size()) / seconds);
  for (int step = 0; step < STEPS; ++step) {
    std::vector<double> us;
    for (const StepTimes& t : all) us.push_back(t[static_cast<size_t>(step)]);
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
      std::printf("  %-32s median %7.1f us  90%% %7.1f us\n", STEP_NAMES[step], us[us.size() / 2],
                  us[us.size() * 9 / 10]);
    }
  }
  return all.size() == static_cast<size_t>(processes) * static_cast<size_t>(stores) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "fill") return fill(fs::absolute(args[1]), std::stol(args[2]));
  if ((args.size() == 2 || args.size() == 3) && args[0] == "growth") {
    return growth(fs::absolute(args[1]), args.size() == 3 ? std::stol(args[2]) : 10000);
  }
  if (args.size() == 4 && args[0] == "steps") {
    return steps(fs::absolute(args[1]), std::stoi(args[2]), std::stoi(args[3]));
  }
  std::fprintf(stderr, "usage: dbtool fill <dir> <count> | dbtool growth <dir> [step] | "
                       "dbtool steps <dir> <processes> <stores>\n");
  return 64;
}

// netloc-dbdump <file>: prints every record of one address database file (TERMIPA0 or
// TERMIPA1), in key order, one line each with every field.  It reads like any reader of the
// file, under the shared lock, a batch of records in one read transaction; the lock is given up
// before the batch is printed, so a store never waits for the tool's output.
// Exit status: 0 done, 1 the file could not be read, 2 a usage error.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/fileops.h"
#include "store/keyseq.h"
#include "store/openfile.h"

namespace {

constexpr int RECORD_LENGTH = 150;
constexpr int EXIT_USAGE = 2;
constexpr const char* USAGE = "usage: netloc-dbdump [--] <database file>\n";
constexpr const char* HELP =
    "Prints every record of an address database file of NETLOC (TERMIPA0 or TERMIPA1)\n"
    "in key order, one line each, between a line of the file's attributes and a line\n"
    "with the number of records.  Records are read in batches under the shared lock,\n"
    "which is given up before a batch is printed, so it can run while the programs store.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 done, 1 the file could not be read, 2 a usage error.\n"
    "See man netloc-dbdump.\n";
constexpr int FILE_CODE = 20044;

// Text field: trailing blanks dropped, quoted; a quote as \" and every byte that is not printable
// ASCII as \xNN, so that one record is always one line.  Backslashes (node names) stay as they are.
std::string text_field(const char* bytes, int length) {
  while (length > 0 && bytes[length - 1] == ' ') --length;
  std::string out = "\"";
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string hex_field(const char* bytes, int length) {
  std::string out;
  char hex[4];
  for (int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(bytes[i]));
    out += hex;
  }
  return out;
}

std::int64_t timestamp(const char* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return static_cast<std::int64_t>(value);
}

void print_record(const char* r) {
  std::printf("terminal=%s address=%s host=%s created=%s timestamp=%lld process=%s\n",
              text_field(r, 26).c_str(), text_field(r + 26, 16).c_str(),
              text_field(r + 42, 50).c_str(), text_field(r + 92, 18).c_str(),
              static_cast<long long>(timestamp(r + 110)), hex_field(r + 118, 32).c_str());
}

// Prints every record, a batch at a time: positioning on the batch's last key ends the read
// transaction and its lock before the batch is printed; the next read takes up the file there
// (and gives that key first again when it is still there).
nsk::INT dump_records(nsk::OpenFile& file, const nsk::keyseq::Attributes& a, long* records) {
  constexpr size_t BATCH = 256;
  std::vector<std::array<char, RECORD_LENGTH>> batch;
  std::array<char, RECORD_LENGTH> record;
  std::string resumed;
  nsk::INT status = 0;
  for (;;) {
    batch.clear();
    nsk::INT count = 0;
    while (batch.size() < BATCH && (status = file.read(record.data(), RECORD_LENGTH, &count)) == 0) {
      if (count < RECORD_LENGTH) std::fill(record.begin() + count, record.end(), ' ');
      if (!resumed.empty() &&
          resumed.compare(0, resumed.size(), record.data() + a.key_offset, resumed.size()) == 0)
        continue;
      batch.push_back(record);
    }
    if (status == 0) {
      resumed.assign(batch.back().data() + a.key_offset, static_cast<size_t>(a.key_length));
      file.keyposition(resumed.data(), 0, static_cast<nsk::INT>(a.key_length), 0,
                       nsk::POSITION_APPROXIMATE);
    }
    for (const auto& r : batch) print_record(r.data());
    *records += static_cast<long>(batch.size());
    if (status != 0) return status;
  }
}

int fail(const std::string& path, const std::string& what) {
  std::fprintf(stderr, "netloc-dbdump: %s: %s\n", path.c_str(), what.c_str());
  return 1;
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "netloc-dbdump: %s\n%sTry 'netloc-dbdump --help'.\n", what.c_str(), USAGE);
  return EXIT_USAGE;
}

// --help or --version; any other argument that begins with "-" is refused (a file name that
// does so follows "--").
int option(const std::string& argument) {
  if (argument == "--help") {
    std::printf("%s%s", USAGE, HELP);
  } else if (argument == "--version") {
    std::printf("netloc-dbdump (netloc) %s\n", NETLOC_VERSION);
  } else {
    return usage_error("unknown option \"" + argument + "\"");
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The file name of the command line, or an exit status.
bool file_argument(int argc, char** argv, std::string* path, int* status) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "--") {
    args.erase(args.begin());
  } else if (args.size() == 1 && args[0].size() > 1 && args[0][0] == '-') {
    *status = option(args[0]);
    return false;
  }
  if (args.size() != 1) {
    *status = usage_error(args.empty() ? "no database file named" : "more than one argument");
    return false;
  }
  *path = args[0];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  if (int status = 0; !file_argument(argc, argv, &path, &status)) return status;
  std::unique_ptr<nsk::OpenFile> file;
  const nsk::INT error = nsk::keyseq::open(path, path, 1, {}, &file);
  if (error == nsk::err::NO_SUCH_FILE) return fail(path, "no such file");
  if (error == nsk::err::DATA_ERROR) return fail(path, "not a key-sequenced file of NETLOC (error 59)");
  if (error != 0) return fail(path, "cannot be opened (error " + std::to_string(error) + ")");
  nsk::keyseq::Attributes a;
  nsk::keyseq::probe(path, &a);
  if (a.file_code != FILE_CODE || a.record_length != RECORD_LENGTH)
    return fail(path, "not an address database file (file code " + std::to_string(a.file_code) +
                          ", record length " + std::to_string(a.record_length) + ")");
  std::printf("# %s: file code %d, record length %d, key offset %d length %d, extents %d %d %d\n",
              path.c_str(), a.file_code, a.record_length, a.key_offset, a.key_length,
              a.primary_extent, a.secondary_extent, a.max_extents);
  long records = 0;
  const nsk::INT status = dump_records(*file, a, &records);
  std::printf("# %ld records\n", records);
  if (status != nsk::err::END_OF_FILE) return fail(path, "read error " + std::to_string(status));
  return 0;
}

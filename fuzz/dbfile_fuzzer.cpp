// Fuzz target: a database file image, as a damaged or foreign file could be.  The image is
// written to a file and taken through what the store, the listing and netloc-dbdump do with a
// database file: probe its attributes, open it read-only and read every record, open it
// read-write, look up a key, insert, rewrite and purge.  Any result is fine; a signal, a
// sanitizer report or a hang is not.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/fileops.h"
#include "store/keyseq.h"
#include "store/openfile.h"

namespace fuzz_dbfile {

// A file of its own for the images, in a fresh directory removed at exit.
const std::string& image_path() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/netloc-dbfuzz-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) abort();
    static const std::string removed = dir;
    std::atexit([] {
      unlink((removed + "/TERMIPA0").c_str());
      rmdir(removed.c_str());
    });
    return dir + "/TERMIPA0";
  }();
  return path;
}

void write_image(const std::uint8_t* data, std::size_t size) {
  const std::string& path = image_path();
  unlink(path.c_str());  // a new inode each time: nothing of the last image is remembered
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size)) abort();
  std::fclose(f);
}

void read_all(const std::string& path) {
  std::unique_ptr<nsk::OpenFile> file;
  if (nsk::keyseq::open(path, "image", 1, {}, &file) != nsk::err::OK) return;
  char record[4000];
  nsk::INT count = 0;
  for (int i = 0; i < 100000 && file->read(record, sizeof record, &count) == nsk::err::OK; ++i) {
  }
  file->keyposition("\\", 0, 1, 1, nsk::POSITION_GENERIC);
  while (file->read(record, sizeof record, &count) == nsk::err::OK) {
  }
}

void write_some(const std::string& path, const nsk::keyseq::Attributes& a) {
  std::unique_ptr<nsk::OpenFile> file;
  if (nsk::keyseq::open(path, "image", 0, {}, &file) != nsk::err::OK) return;
  file->lock();
  std::string record(static_cast<std::size_t>(a.record_length), 'K');
  nsk::INT count = 0;
  file->keyposition(record.data() + a.key_offset, 0, static_cast<nsk::INT>(a.key_length),
                    static_cast<nsk::INT>(a.key_length), nsk::POSITION_EXACT);
  if (file->read(record.data(), static_cast<nsk::INT>(record.size()), &count) == nsk::err::OK) {
    file->writeupdate(record.data(), static_cast<nsk::INT>(record.size()), &count);
  } else {
    file->write(record.data(), static_cast<nsk::INT>(record.size()), &count);
  }
  file->control(nsk::CONTROL_PURGE_DATA, 0);
  file->write(record.data(), static_cast<nsk::INT>(record.size()), &count);
  file->close();
}

}  // namespace fuzz_dbfile

#ifndef NETLOC_FUZZ_ENTRY
#define NETLOC_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int NETLOC_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  fuzz_dbfile::write_image(data, size);
  const std::string& path = fuzz_dbfile::image_path();
  nsk::keyseq::Attributes attributes;
  if (!nsk::keyseq::probe(path, &attributes)) return 0;
  fuzz_dbfile::read_all(path);
  fuzz_dbfile::write_some(path, attributes);
  fuzz_dbfile::read_all(path);
  return 0;
}

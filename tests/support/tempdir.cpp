/*
 * Gives each test a directory of its own made by mkdtemp, writes files into it on request, and
 * removes the whole tree in the destructor; disk_node builds a node with one $DATA volume. The
 * directory exists from construction until destruction, so write may be called at any point in
 * between.
 */
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace support {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and absolute; an unset, empty or relative value falls back
  // to /tmp.
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                        "/netloc-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors from remove_all go into the ignored code, so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
  const std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << content;
  if (!stream) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

nsk::node::Node disk_node(const std::string& name, const std::string& dir) {
  nsk::node::Node n;
  n.name = name;
  n.volumes.push_back({"$DATA", dir});
  return n;
}

}  // namespace support

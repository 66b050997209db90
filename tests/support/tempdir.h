// What many tests need: a temporary directory of their own, and the small node most unit tests
// run on.
#pragma once

#include <string>

#include "node/node.h"

namespace support {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file under the directory (its directories made as needed) and returns its path.
  std::string write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

// A node named name (with its backslash) whose one disk volume $DATA is the directory dir.
nsk::node::Node disk_node(const std::string& name, const std::string& dir);

}  // namespace support

// Disk files on Linux: host paths of disk file names, subvolume directories and the file code
// kept with a file, on a node whose volume $DATA lives in a temporary directory.
#include "platform/internal/volumes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "node/node.h"
#include "tests/support/tempdir.h"

namespace nsk {
namespace {

// Each test gets a fresh temporary directory, and SetUp installs a node whose only volume, $DATA,
// maps to root_/vol/data/ with NETLOC as the default subvolume. The volume directory itself is not
// created here; ensure_subvolume_dir creates it.
class Volumes : public testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    node::Node n;
    n.name = "\\DEMO";
    n.number = 7;
    // The mapped directory ends in "/", so each expected host path is that prefix plus the
    // relative part, with no doubled slash.
    n.volumes = {{"$DATA", root_ + "/vol/data/"}};
    // \TIGRA is a known node but a remote one, so names on it give PATH_DOWN and no host path.
    n.remote_nodes = {{"\\TIGRA", 12}};
    n.self.default_volume = "$DATA";
    n.self.default_subvolume = "NETLOC";
    node::set_current(n);
  }

  support::TempDir tmp_;

  std::string root_;
};

// relative is compared only when rc is 0; on an error the output must keep its previous value.
struct PathCase {
  const char* name;
  INT rc;
  const char* relative;  // under the volume directory
};

// Parts are matched without regard to case and come out upper case, the own node prefix is
// accepted, one part takes the default volume and subvolume, and two parts take the default
// volume.
TEST_F(Volumes, HostPathsOfDiskFileNames) {
  static const PathCase cases[] = {
      {"$DATA.NETLOC.TERMIPA0", 0, "NETLOC/TERMIPA0"},
      {"$data.netloc.termipa0", 0, "NETLOC/TERMIPA0"},
      {"\\demo.$DATA.SUB.F", 0, "SUB/F"},
      {"TERMIPA0", 0, "NETLOC/TERMIPA0"},
      {"OTHER.F", 0, "OTHER/F"},
      {"$NOVOL.A.B", err::NO_SUCH_DEVICE, ""},
      {"\\TIGRA.$DATA.A.B", err::PATH_DOWN, ""},
      {"$DATA.NETLOC", err::BAD_NAME, ""},
      {"$DATA", err::BAD_NAME, ""},
      {"$ZTN0.#PTY1.X", err::BAD_NAME, ""},
      {"$DATA.NETLOC.A/B", err::BAD_NAME, ""},
      {"$DATA.NETLOC..", err::BAD_NAME, ""},
      {"", err::BAD_NAME, ""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The sentinel shows that a failing call never writes the output string.
    std::string path = "untouched";
    EXPECT_EQ(volumes::host_path(c.name, static_cast<INT>(std::string(c.name).size()), &path), c.rc);
    EXPECT_EQ(path, c.rc == 0 ? root_ + "/vol/data/" + c.relative : "untouched");
  }
}

TEST_F(Volumes, SubvolumeDirectoriesAreCreatedOwnerOnly) {
  std::string path;
  // 21 is the length of "$DATA.NETLOC.TERMIPA0" (5 + 1 + 6 + 1 + 8).
  ASSERT_EQ(volumes::host_path("$DATA.NETLOC.TERMIPA0", 21, &path), 0);
  ASSERT_EQ(volumes::ensure_subvolume_dir(path), 0);
  // Both the volume directory and the subvolume directory must be created, each with owner-only
  // permission bits.
  for (const std::string& dir : {root_ + "/vol/data", root_ + "/vol/data/NETLOC"}) {
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_EQ(volumes::ensure_subvolume_dir(path), 0);  // existing: fine
  // A file where the volume directory should be.
  std::ofstream(root_ + "/plainfile") << "x";
  // The path names a file, and its parent directories are made; a regular file in the way gives
  // NO_SUCH_FILE.
  EXPECT_EQ(volumes::ensure_subvolume_dir(root_ + "/plainfile/SUB/F"), err::NO_SUCH_FILE);
}

// The code is kept as decimal text in the extended attribute user.nsk.filecode, so a rename, which
// keeps the attribute with the file, carries it along.
TEST_F(Volumes, TheFileCodeStaysWithTheFileAcrossRenames) {
  const std::string path = root_ + "/f";
  std::ofstream(path) << "data";
  EXPECT_EQ(volumes::file_code(path), 0);  // none kept
  ASSERT_EQ(volumes::set_file_code(path, 101), 0);
  EXPECT_EQ(volumes::file_code(path), 101);
  // Zero-filled, because getxattr writes the 3 digits with no terminator.
  char text[16] = {};
  EXPECT_EQ(::getxattr(path.c_str(), "user.nsk.filecode", text, sizeof text), 3);
  EXPECT_STREQ(text, "101");
  ASSERT_EQ(volumes::set_file_code(path, 20044), 0);
  ASSERT_EQ(std::rename(path.c_str(), (root_ + "/g").c_str()), 0);
  EXPECT_EQ(volumes::file_code(root_ + "/g"), 20044);
  EXPECT_EQ(volumes::set_file_code(root_ + "/missing", 101), err::NO_SUCH_FILE);
  EXPECT_EQ(volumes::file_code(root_ + "/missing"), 0);
  // Text that is not wholly a number reads back as 0, the same as no code.
  ASSERT_EQ(::setxattr((root_ + "/g").c_str(), "user.nsk.filecode", "12x", 3, 0), 0);
  EXPECT_EQ(volumes::file_code(root_ + "/g"), 0);  // not a number: none
}

}  // namespace
}  // namespace nsk

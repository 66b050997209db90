// File status without times: the same identity, type and size as stat gives, by descriptor and
// by path, and an identity that tells a new file from an old one under a reused inode.
#include "store/filestatus.h"
#include "tests/support/tempdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace {

class FileStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }

  // A file of size bytes; its open descriptor.
  int make(const std::string& path, size_t size) const {
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0640);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    return fd;
  }

  support::TempDir tmp_;

  std::string dir_;
};

TEST_F(FileStatusTest, AgreesWithStatByDescriptorAndByPath) {
  const std::string path = dir_ + "/file";
  const int fd = make(path, 12345);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  nsk::FileStatus by_fd, by_path;
  ASSERT_TRUE(nsk::file_status(fd, &by_fd));
  ASSERT_TRUE(nsk::file_status(path.c_str(), &by_path));
  for (const nsk::FileStatus* s : {&by_fd, &by_path}) {
    EXPECT_EQ(s->dev, st.st_dev);
    EXPECT_EQ(s->ino, st.st_ino);
    EXPECT_EQ(s->mode, st.st_mode);
    EXPECT_EQ(s->size, 12345);
    EXPECT_TRUE(S_ISREG(s->mode));
  }
  EXPECT_EQ(by_fd.birth_ns, by_path.birth_ns);
  nsk::FileStatus of_dir;
  ASSERT_TRUE(nsk::file_status(dir_.c_str(), &of_dir));
  EXPECT_TRUE(S_ISDIR(of_dir.mode));
  ::close(fd);
}

TEST_F(FileStatusTest, MissingFilesAndClosedDescriptorsFailWithErrno) {
  nsk::FileStatus s;
  errno = 0;
  EXPECT_FALSE(nsk::file_status((dir_ + "/none").c_str(), &s));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(nsk::file_status(-1, &s));
  EXPECT_EQ(errno, EBADF);
}

// A file removed and made again may get the same inode number; where the file system keeps
// creation times, the identity still differs.
TEST_F(FileStatusTest, ANewFileUnderTheSameNameIsAnotherFile) {
  const std::string path = dir_ + "/file";
  ::close(make(path, 1));
  nsk::FileStatus before, after;
  ASSERT_TRUE(nsk::file_status(path.c_str(), &before));
  if (before.birth_ns == 0) GTEST_SKIP() << "no creation times on this file system";
  usleep(20000);  // creation times can be as coarse as the kernel tick
  ASSERT_EQ(unlink(path.c_str()), 0);
  ::close(make(path, 1));
  ASSERT_TRUE(nsk::file_status(path.c_str(), &after));
  EXPECT_TRUE(after.ino != before.ino || after.birth_ns != before.birth_ns);
}

}  // namespace

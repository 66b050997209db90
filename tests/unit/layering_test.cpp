// The layers of the source tree and the direction of calls between them: every #include of a
// project header is checked against the table below (docs/architecture.md).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folders whose files may be included from each folder, besides the folder's own.  A new
// layer, or a new direction of calls, is one line here.
const std::map<std::string, std::set<std::string>> LAYERS = {
    {"builds", {"driver", "platform", "base"}},
    {"driver", {"addrlib", "platform", "base"}},
    {"addrlib", {"platform", "base"}},
    {"platform", {"platform/internal", "node", "store", "live", "base"}},
    {"platform/internal", {"platform", "node", "store", "live", "base"}},
    {"live", {"node", "base"}},
    {"node", {"base"}},
    {"store", {"base"}},
    {"base", {}},
    {"tools", {"store", "base"}},
};

// Folders of their own that may use every layer: they test, measure or fuzz the others.
const std::set<std::string> UNCHECKED = {"tests", "bench", "fuzz"};

// Returns the folder part of a path: "platform/internal/volumes.h" gives "platform/internal", and
// a bare "x.h" gives "", which check_file lets pass.
std::string folder_of(const std::string& relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string::npos ? "" : relative.substr(0, slash);
}

// The set is sorted, so {platform, addrlib, base} reads "only addrlib, base, platform".
std::string allowed_text(const std::set<std::string>& allowed) {
  if (allowed.empty()) return "nothing of another folder";
  std::string text;
  for (const std::string& layer : allowed) text += (text.empty() ? "" : ", ") + layer;
  return "only " + text;
}

bool is_source(const fs::path& path) {
  return path.extension() == ".cpp" || path.extension() == ".h";
}

// Judged by the first path component only: the folders of UNCHECKED and any top folder starting
// with "build" or "." are skipped with everything under them.
bool skipped(const fs::path& relative) {
  const std::string top = relative.begin()->string();
  return UNCHECKED.count(top) != 0 || top.starts_with("build") || top.starts_with(".");
}

// One line per include that breaks the table: "<file>:<line>: includes <header>: <rule>".
void check_file(const fs::path& root, const std::string& relative, std::vector<std::string>* out) {
  // A folder with no row gives a single line for the file, and its includes are not read.
  const std::string folder = folder_of(relative);
  const auto row = LAYERS.find(folder);
  if (row == LAYERS.end()) {
    out->push_back(relative + ": folder " + folder + " has no row in the layering table");
    return;
  }
  // Only quoted includes are matched, with blanks allowed before and after "#". Angle-bracket
  // includes never match.
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::ifstream in(root / relative);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::smatch match;
    if (!std::regex_search(line, match, include)) continue;
    const std::string header = match[1];
    const std::string layer = folder_of(header);
    // An include passes if it has no folder, is in the file's own folder, or is in a folder the
    // row lists. "platform" and "platform/internal" are separate rows, so each must list the
    // other.
    if (layer.empty() || layer == folder || row->second.count(layer) != 0) continue;
    out->push_back(relative + ":" + std::to_string(number) + ": includes " + header + ": " +
                   folder + " may include " + allowed_text(row->second));
  }
}

std::vector<std::string> violations(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = fs::relative(it->path(), root);
    // disable_recursion_pending keeps the iterator out of a skipped folder without stopping the
    // walk.
    if (it->is_directory() && skipped(relative)) {
      it.disable_recursion_pending();
      continue;
    }
    // Files directly in the root have no folder and are not checked.
    if (it->is_regular_file() && is_source(relative) && relative.has_parent_path()) {
      check_file(root, relative.generic_string(), &out);
    }
  }
  // Sorted so the result does not depend on the order the directory walk returns.
  std::sort(out.begin(), out.end());
  return out;
}

class LayeringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in this array, so root_ is taken from it afterwards.
    char pattern[] = "/tmp/layering_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  fs::path root_;
};

TEST(Layering, EveryIncludeOfTheTreeFollowsTheTable) {
  // NETLOC_SOURCE_DIR is defined outside this file. Each line found becomes its own failure before
  // the overall check.
  const std::vector<std::string> found = violations(NETLOC_SOURCE_DIR);
  for (const std::string& line : found) ADD_FAILURE() << line;
  EXPECT_TRUE(found.empty());
}

TEST_F(LayeringTest, AnIncludeAgainstTheTableIsNamedWithItsFileLineAndRule) {
  write("driver/mainflow.cpp",
        "#include \"driver/mainflow.h\"\n#include \"platform/filesystem.h\"\n"
        "#include <vector>\n  #include \"node/node.h\"\n");
  write("store/keyseq.cpp", "#include \"base/types.h\"\n#include \"platform/internal/volumes.h\"\n");
  write("addrlib/winaddr.cpp", "#include \"platform/internal/fileclass.h\"\n");
  write("base/types.h", "#include \"store/openfile.h\"\n");
  write("newlayer/thing.cpp", "#include \"base/types.h\"\n");
  write("tests/unit/anything_test.cpp", "#include \"node/node.h\"\n");
  write("build-asan/generated.h", "#include \"node/node.h\"\n");
  const std::vector<std::string> expected = {
      "addrlib/winaddr.cpp:1: includes platform/internal/fileclass.h: addrlib may include only "
      "base, platform",
      "base/types.h:1: includes store/openfile.h: base may include nothing of another folder",
      "driver/mainflow.cpp:4: includes node/node.h: driver may include only addrlib, base, "
      "platform",
      "newlayer/thing.cpp: folder newlayer has no row in the layering table",
      "store/keyseq.cpp:2: includes platform/internal/volumes.h: store may include only base",
  };
  EXPECT_EQ(violations(root_), expected);
}

}  // namespace

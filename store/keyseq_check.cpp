// The check of a file's pages before LMDB trusts them.
//
// LMDB believes what it reads: a page size of 0 in a meta page divides by zero at its open, a
// last page beyond the end of the file makes the first read of the map a SIGBUS, a root page of
// the wrong kind trips an assertion, and offsets inside a page send it outside the map.  So
// before an environment is opened on a file, and before a transaction runs on a file that
// another process has changed since it was last checked, the pages that LMDB will follow are
// read here and checked, the meta pages with pread, the rest through a map of no more than the
// pages the file holds (so a short file is an error and not a signal): both meta pages; the chosen meta page's last page against the file size and the map;
// then every page reachable from its two trees and from the named databases, each reached once,
// of the kind its parent says, with every node and every key and value inside its page; the
// free-page lists inside the file.  A file that fails is not a key-sequenced file of ours
// (error 59).  A walk looks at every page in use once; it is done at every open, and at
// a transaction only when another process has committed since.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "store/filestatus.h"
#include "store/keyseq_internal.h"

namespace nsk::keyseq::internal {
namespace {

// LMDB's on-disk layout (lmdb 0.9, 64-bit): the page header, the meta page and the node.
constexpr size_t PAGE_HEADER = 16;   // pgno (8), pad (2), flags (2), lower (2), upper (2)
constexpr size_t NODE_HEADER = 8;    // lo (2), hi (2), flags (2), key size (2)
constexpr size_t DB_RECORD = 48;     // MDB_db: pad 4, flags 2, depth 2, 4 counters, root
constexpr size_t META_DBS = PAGE_HEADER + 24;  // after magic, version, address, map size
constexpr size_t META_LAST_PAGE = META_DBS + 2 * DB_RECORD;
constexpr size_t META_TXNID = META_LAST_PAGE + 8;
constexpr std::uint16_t P_BRANCH = 0x01, P_LEAF = 0x02, P_OVERFLOW = 0x04, P_META = 0x08;
constexpr std::uint16_t F_BIGDATA = 0x01, F_SUBDATA = 0x02;
constexpr std::uint16_t MDB_INTEGERKEY_FLAG = 0x08;
constexpr std::uint64_t NO_PAGE = ~std::uint64_t{0};
constexpr int MAX_DEPTH = 16;       // LMDB's cursors stop at 32 levels; ours need 4
constexpr size_t MAX_KEY = 511;     // LMDB's largest key

template <typename T>
T load(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

struct Db {
  std::uint16_t flags = 0;
  std::uint16_t depth = 0;
  std::uint64_t root = NO_PAGE;
};

Db db_at(const char* at) {
  return {load<std::uint16_t>(at + 4), load<std::uint16_t>(at + 6), load<std::uint64_t>(at + 40)};
}

enum class Tree { Main, Named, Free };

// Walks the trees over a read-only map of the file's first size bytes: every page it looks at
// lies inside the file, so the map is never touched past its end.
class Walk {
 public:
  Walk(const char* map, size_t size, std::uint64_t last_page)
      : map_(map), size_(size), last_(last_page), seen_(last_page + 1) {}

  bool db(const Db& d, Tree tree) {
    if (d.root == NO_PAGE) return d.depth == 0;
    if (d.depth < 1 || d.depth > MAX_DEPTH) return false;
    return page(d.root, d.depth, tree);
  }

 private:
  // Page pgno, when it lies inside the file and says it is that page.
  const char* at(std::uint64_t pgno) const {
    const size_t page = lmdb_page();
    if (pgno > last_ || (pgno + 1) * page > size_) return nullptr;
    const char* p = map_ + pgno * page;
    return load<std::uint64_t>(p) == pgno ? p : nullptr;
  }

  // Marks pages [first, first + count) as used; false when one is outside the file or used twice.
  bool claim(std::uint64_t first, std::uint64_t count) {
    if (first < 2 || count == 0 || first > last_ || count > last_ - first + 1) return false;
    for (std::uint64_t p = first; p < first + count; ++p) {
      if (seen_[p]) return false;
      seen_[p] = true;
    }
    return true;
  }

  bool page(std::uint64_t pgno, int depth, Tree tree) {
    const char* p = at(pgno);
    if (p == nullptr || !claim(pgno, 1)) return false;
    const size_t page_size = lmdb_page();
    const auto flags = load<std::uint16_t>(p + 10);
    const auto lower = load<std::uint16_t>(p + 12);
    const auto upper = load<std::uint16_t>(p + 14);
    const bool leaf = depth == 1;
    if (flags != (leaf ? P_LEAF : P_BRANCH)) return false;
    if (lower < PAGE_HEADER + 2 || (lower - PAGE_HEADER) % 2 != 0 || lower > upper ||
        upper > page_size)
      return false;
    // The nodes lie between upper and the end of the page, in any order: fetching that span in
    // its order first lets the walk below find them in the cache (a full file walked in a
    // third of the time).
    for (size_t line = upper; line < page_size; line += 64) __builtin_prefetch(p + line);
    const size_t keys = (lower - PAGE_HEADER) / 2;
    for (size_t i = 0; i < keys; ++i) {
      const auto node = load<std::uint16_t>(p + PAGE_HEADER + 2 * i);
      if (node < upper || node % 2 != 0 || node + NODE_HEADER > page_size) return false;
      if (!(leaf ? leaf_node(p, node, tree) : branch_node(p, node, depth, tree))) return false;
    }
    return true;
  }

  bool branch_node(const char* p, size_t node, int depth, Tree tree) {
    const char* n = p + node;
    const auto key_size = load<std::uint16_t>(n + 6);
    if (key_size > MAX_KEY || node + NODE_HEADER + key_size > lmdb_page()) return false;
    const std::uint64_t child = std::uint64_t{load<std::uint16_t>(n)} |
                                std::uint64_t{load<std::uint16_t>(n + 2)} << 16 |
                                std::uint64_t{load<std::uint16_t>(n + 4)} << 32;
    return page(child, depth - 1, tree);
  }

  bool leaf_node(const char* p, size_t node, Tree tree) {
    const size_t page_size = lmdb_page();
    const char* n = p + node;
    const auto flags = load<std::uint16_t>(n + 4);
    const auto key_size = load<std::uint16_t>(n + 6);
    const size_t data_size = std::uint32_t{load<std::uint16_t>(n)} |
                             std::uint32_t{load<std::uint16_t>(n + 2)} << 16;
    const size_t data_at = node + NODE_HEADER + key_size;
    if (key_size > MAX_KEY || data_at > page_size) return false;
    const std::uint16_t allowed = tree == Tree::Main ? F_SUBDATA : F_BIGDATA;
    if ((flags & ~allowed) != 0) return false;
    if (tree == Tree::Free && key_size != sizeof(std::uint64_t)) return false;
    const char* data = p + data_at;
    if (flags & F_BIGDATA) {
      if (data_at + 8 > page_size) return false;
      data = overflow(load<std::uint64_t>(data), data_size);
      if (data == nullptr) return false;
    } else if (data_at + data_size > page_size) {
      return false;
    }
    if (tree == Tree::Main) {
      if (!(flags & F_SUBDATA) || data_size != DB_RECORD) return false;
      const Db named = db_at(data);
      return named.flags == 0 && db(named, Tree::Named);
    }
    return tree != Tree::Free || free_list(data, data_size);
  }

  // The data of an overflow run of pages holding size bytes, or nullptr.
  const char* overflow(std::uint64_t pgno, size_t size) {
    const char* head = at(pgno);
    if (head == nullptr) return nullptr;
    const auto flags = load<std::uint16_t>(head + 10);
    const auto pages = load<std::uint32_t>(head + 12);
    if (flags != P_OVERFLOW || pages == 0 || !claim(pgno, pages) ||
        size > std::uint64_t{pages} * lmdb_page() - PAGE_HEADER ||
        (pgno + pages) * lmdb_page() > size_)
      return nullptr;
    return head + PAGE_HEADER;
  }

  // A list of free pages: its length, then that many page numbers inside the file.
  bool free_list(const char* data, size_t size) {
    if (size < 8 || size % 8 != 0) return false;
    const auto count = load<std::uint64_t>(data);
    if (count > size / 8 - 1) return false;
    for (std::uint64_t i = 1; i <= count; ++i) {
      if (!claim(load<std::uint64_t>(data + 8 * i), 1)) return false;
    }
    return true;
  }

  const char* map_;
  size_t size_;
  std::uint64_t last_;
  std::vector<bool> seen_;
};

// A meta page as LMDB reads it at its open: the page's own number, its kind, magic number,
// version and a page size that is the system's.
bool meta_page_sound(const std::vector<char>& page, std::uint64_t pgno) {
  return load<std::uint64_t>(page.data()) == pgno &&
         load<std::uint16_t>(page.data() + 10) == P_META &&
         load<std::uint32_t>(page.data() + PAGE_HEADER) == LMDB_MAGIC &&
         load<std::uint32_t>(page.data() + PAGE_HEADER + 4) == LMDB_DATA_VERSION &&
         load<std::uint64_t>(page.data() + PAGE_HEADER + 8) == 0 &&  // no fixed map address
         load<std::uint32_t>(page.data() + META_DBS) == lmdb_page();
}

}  // namespace

bool read_metas(int fd, size_t mapsize, Metas* metas) {
  const size_t page = lmdb_page();
  FileStatus st;
  if (!file_status(fd, &st) || !S_ISREG(st.mode) || static_cast<size_t>(st.size) < 2 * page)
    return false;
  std::vector<char> pages[2];
  std::uint64_t txnid[2];
  for (std::uint64_t i = 0; i < 2; ++i) {
    pages[i].resize(page);
    if (pread(fd, pages[i].data(), page, static_cast<off_t>(i * page)) !=
            static_cast<ssize_t>(page) ||
        !meta_page_sound(pages[i], i))
      return false;
    txnid[i] = load<std::uint64_t>(pages[i].data() + META_TXNID);
  }
  // LMDB takes the meta page with the newer transaction, the first one when they are equal.
  const int chosen = txnid[0] < txnid[1] ? 1 : 0;
  const char* meta = pages[chosen].data();
  const auto last_page = load<std::uint64_t>(meta + META_LAST_PAGE);
  const auto flags = load<std::uint16_t>(meta + META_DBS + 4);
  if (last_page < 2 || last_page >= static_cast<std::uint64_t>(st.size) / page ||
      (mapsize > 0 && (last_page + 1) * page > mapsize) || (flags & MDB_INTEGERKEY_FLAG) == 0)
    return false;
  metas->chosen = chosen;
  metas->txnid = txnid[chosen];
  metas->last_page = last_page;
  metas->size = static_cast<size_t>(st.size);
  metas->free_db = std::string(meta + META_DBS, DB_RECORD);
  metas->main_db = std::string(meta + META_DBS + DB_RECORD, DB_RECORD);
  return true;
}

bool pages_sound(int fd, const Metas& metas) {
  const Db free_db = db_at(metas.free_db.data());
  const Db main_db = db_at(metas.main_db.data());
  if (main_db.flags != 0) return false;
  const size_t size = static_cast<size_t>(metas.last_page + 1) * lmdb_page();
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return false;
  Walk walk(static_cast<const char*>(map), size, metas.last_page);
  const bool sound = walk.db(free_db, Tree::Free) && walk.db(main_db, Tree::Main);
  munmap(map, size);
  return sound;
}

bool file_sound(int fd, size_t mapsize) {
  Metas metas;
  return read_metas(fd, mapsize, &metas) && pages_sound(fd, metas);
}

namespace {

void remember(LockState& state, const Metas& metas) {
  state.checked = true;
  state.checked_txnid = metas.txnid;
  state.checked_meta = metas.chosen;
  state.checked_size = metas.size;
}

}  // namespace

INT check_file(int fd, LockState& state, size_t mapsize) {
  Metas metas;
  if (!read_metas(fd, mapsize, &metas)) return err::DATA_ERROR;
  if (state.checked && state.checked_txnid == metas.txnid &&
      state.checked_meta == metas.chosen && state.checked_size == metas.size)
    return err::OK;
  state.checked = false;
  if (!pages_sound(fd, metas)) return err::DATA_ERROR;
  remember(state, metas);
  return err::OK;
}

void commit_checked(int fd, LockState& state, size_t mapsize) {
  Metas metas;
  if (read_metas(fd, mapsize, &metas)) remember(state, metas);
}

}  // namespace nsk::keyseq::internal

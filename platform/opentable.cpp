// The open table: file numbers of the process's opens, lowest free number first, the
// process-wide last open error, and the open list that FILE_GETINFOLIST_ serves.
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "node/faults.h"
#include "platform/filesystem.h"
#include "node/node.h"
#include "platform/internal/opentable.h"

namespace nsk {
namespace {

// A function-local static, built on first use and kept ordered by file number so that next_open
// can use upper_bound.
std::map<INT, std::unique_ptr<OpenFile>>& table() {
  static std::map<INT, std::unique_ptr<OpenFile>> opens;
  return opens;
}

// Shared by the whole process; each record_open_error overwrites it, so it holds only the latest
// error.
INT open_error = 0;

// Copies value's bytes at byte offset at in host byte order, so at need not be aligned.
void put_word(char* result, int at, INT value) { std::memcpy(result + at, &value, sizeof value); }

}  // namespace

INT register_open(std::unique_ptr<OpenFile> file) {
  auto& opens = table();
  INT filenum = 0;
  while (opens.count(filenum) != 0) ++filenum;
  opens.emplace(filenum, std::move(file));
  return filenum;
}

OpenFile* find_open(INT filenum) {
  const auto it = table().find(filenum);
  return it == table().end() ? nullptr : it->second.get();
}

// False when filenum was not open.
bool unregister_open(INT filenum) { return table().erase(filenum) != 0; }

INT next_open(INT filenum) {
  const auto it = table().upper_bound(filenum);
  // Gives the lowest open number above filenum, so a walk can start at -1 and ends when -1 comes
  // back.
  return it == table().end() ? INT{-1} : it->first;
}

void record_open_error(INT error) { open_error = error; }
INT last_open_error() { return open_error; }

std::int64_t scaled_wait_us(std::int64_t hundredths) {
  // Hundredths of a second times 10000 give microseconds, scaled by the node's time_scale: 150 at
  // scale 0.5 gives 750000.
  const double us = static_cast<double>(hundredths) * 10000.0 * node::current().time_scale;
  // Rounded without libm, so that the programs need not load it for this alone.
  if (!(us > 0)) return 0;
  // Products beyond the int64 range clamp to its maximum instead of overflowing the cast.
  if (us >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(us + 0.5);
}


INT FILE_GETINFOLIST_(INT filenum, const INT* itemlist, INT numberitems, INT* result,
                      INT result_max, INT* result_length, INT* error_item) {
  // Zeroed before anything else, so an injected fault or an error still leaves a defined length.
  if (result_length != nullptr) *result_length = 0;
  if (const INT error = fault::injected("FILE_GETINFOLIST_")) return error;
  if (itemlist == nullptr || result == nullptr) return err::MISSING_PARAM;
  if (numberitems < 0 || result_max < 0) return err::BAD_PARAM;
  OpenFile* f = nullptr;
  // -1 names no open; item kinds that need an open file then fail as invalid.
  if (filenum != -1 && (f = find_open(filenum)) == nullptr) return err::BAD_FILENUM;
  char* out = reinterpret_cast<char*>(result);
  int used = 0;
  for (INT i = 0; i < numberitems; ++i) {
    std::string bytes;
    const INT item = itemlist[i];
    INT word = 0;
    if (item == ITEM_OPEN_LIST_19) {
      word = filenum;
    } else if (item == ITEM_NEXT_OPEN) {
      word = next_open(filenum);
    } else if (item == ITEM_NOWAIT_DEPTH) {
      word = f == nullptr ? INT{0} : f->nowait_depth;
    } else if (item == ITEM_FILENAME_LEN && f != nullptr) {
      word = static_cast<INT>(f->name.size());
    } else if (item == ITEM_FILENAME && f != nullptr) {
      bytes = f->name;
      // The name is padded with a blank to an even byte count.
      if (bytes.size() % 2 != 0) bytes.push_back(' ');
    } else {
      if (error_item != nullptr) *error_item = i;
      return err::OPERATION_INVALID;
    }
    // Only the file name item varies in size; every other item takes 2 bytes.
    const int size = item == ITEM_FILENAME ? static_cast<int>(bytes.size()) : 2;
    if (used + size > result_max) {
      if (error_item != nullptr) *error_item = i;
      return err::BUFFER_TOO_SMALL;
    }
    if (item == ITEM_FILENAME) {
      std::memcpy(out + used, bytes.data(), bytes.size());
    } else {
      put_word(out, used, word);
    }
    used += size;
  }
  if (result_length != nullptr) *result_length = static_cast<INT>(used);
  return 0;
}

}  // namespace nsk

// The Linux mode of a file's Guardian security, for every disk file the store writes.
#include "store/filemode.h"

#include <sys/stat.h>

#include <cstdint>

namespace nsk {
namespace {

// Read or write permission of one Guardian security field for the group and for the others:
// A and N (any user) give both, G and C (the group, the community) the group only.
unsigned field_mode(int field, unsigned group_bit, unsigned other_bit) {
  switch (field) {
    case 0:  // A
    case 4:  // N
      return group_bit | other_bit;
    case 1:  // G
    case 5:  // C
      return group_bit;
    default:  // O, U, super ID only
      return 0;
  }
}

}  // namespace

// The security word has four 3-bit fields: read, write, execute, purge (bits 4-6, 7-9, 10-12,
// 13-15 from the top).  The owner may always read and write; execute is never granted.
unsigned security_mode(INT security) {
  const unsigned word = static_cast<std::uint16_t>(security);
  const int read = static_cast<int>((word >> 9) & 7);
  const int write = static_cast<int>((word >> 6) & 7);
  return S_IRUSR | S_IWUSR | field_mode(read, S_IRGRP, S_IROTH) |
         field_mode(write, S_IWGRP, S_IWOTH);
}

}  // namespace nsk

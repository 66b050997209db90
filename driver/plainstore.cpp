// The PLAIN store: one address record into the current file of the rotating pair TERMIPA0 /
// TERMIPA1 in the program file's subvolume, under a whole-file lock held until the process stops.
#include <algorithm>
#include <cstring>

#include "driver/addressdb.h"
#include "driver/runstate.h"
#include "platform/filesystem.h"
#include "platform/names.h"
#include "platform/processes.h"
#include "platform/timenum.h"

namespace nsk {
namespace {

// Record layout: offsets and lengths of the fields of PLAINRECORD.
constexpr int RECTERMNAME = 0, RECTERMNAME_LEN = 26;
constexpr int RECADDRESS = 26, RECADDRESS_LEN = 16;
constexpr int RECHOSTNAME = 42, RECHOSTNAME_LEN = 50;
constexpr int RECCREATED = 92, RECCREATED_LEN = 18;
constexpr int RECTIMESTAMP = 110;
constexpr int RECPROCESSINFO = 118, RECPROCESSINFO_LEN = 32;

constexpr INT SECURITY_OWNER_ONLY = 02222;
constexpr INT RETRY_DELAY = 10;       // hundredths: after finding the open file rotated away
constexpr INT NOT_FOUND_DELAY = 500;  // hundredths: once, before creating the pair

constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char PLAINRECORD[PLAINRECORD_LENGTH];

void blank_and_copy(char* field, int width, const char* text, INT length) {
  std::fill(field, field + width, ' ');
  std::copy(text, text + std::clamp<int>(length, 0, width), field);
}

// Creation time text "09Dec2008 07:35:02" in local civil time, and the GMT timestamp.
void put_time() {
  const INT64 now = JULIANTIMESTAMP(0);
  INT fields[8] = {};
  INTERPRETTIMESTAMP(CONVERTTIMESTAMP(now), fields);
  char* created = PLAINRECORD + RECCREATED;
  std::memcpy(created, "ddmmmyyyy hh:mm:ss", RECCREATED_LEN);
  DNUMOUT(created + 0, 2, fields[2], 10, 2);
  std::memcpy(created + 2, MONTHS[std::clamp<int>(fields[1], 1, 12) - 1], 3);
  DNUMOUT(created + 5, 4, fields[0], 10, 4);
  DNUMOUT(created + 10, 2, fields[3], 10, 2);
  DNUMOUT(created + 13, 2, fields[4], 10, 2);
  DNUMOUT(created + 16, 2, fields[5], 10, 2);
  for (int i = 0; i < 8; ++i) {
    PLAINRECORD[RECTIMESTAMP + i] = static_cast<char>(static_cast<unsigned char>(
        static_cast<std::uint64_t>(now) >> (8 * (7 - i))));
  }
}

// The terminal's full name (node, destination, qualifier, upshifted), as IS resolves its
// operand, so that a terminal named with TERMINAL as typed ("$ztn0.#pty2") can be listed; the
// home terminal's name is full already.  A name that does not resolve is stored as it is.
void put_terminal_name() {
  char full[TERMNAME_MAX];
  INT length = 0;
  if (FILENAME_RESOLVE_(RUNSTATE.TERMNAME, RUNSTATE.TERMNAMELEN, full, TERMNAME_MAX, &length, 1) != 0) {
    std::copy(RUNSTATE.TERMNAME, RUNSTATE.TERMNAME + RUNSTATE.TERMNAMELEN, full);
    length = RUNSTATE.TERMNAMELEN;
  }
  blank_and_copy(PLAINRECORD + RECTERMNAME, RECTERMNAME_LEN, full, length);
}

// Attribute 82 of this process; blanks where the platform gives fewer bytes.
void put_process_info() {
  std::fill(PLAINRECORD + RECPROCESSINFO, PLAINRECORD + PLAINRECORD_LENGTH, ' ');
  const INT attribute = ATTR_PROCESS_INFO_82;
  INT values[RECPROCESSINFO_LEN / 2];
  INT words = 0;
  if (PROCESS_GETINFOLIST_({}, {}, nullptr, 0, nullptr, &attribute, 1, values,
                           RECPROCESSINFO_LEN / 2, &words) != 0)
    return;
  std::memcpy(PLAINRECORD + RECPROCESSINFO, values,
              static_cast<size_t>(std::clamp<int>(words, 0, RECPROCESSINFO_LEN / 2)) * 2);
}

// True when the current name of the open file still ends in generation.
bool still_named(INT filenum, char generation) {
  char name[TERMNAME_MAX];
  INT length = 0;
  return FILE_GETINFO_(filenum, nullptr, name, TERMNAME_MAX, &length) == 0 && length > 0 &&
         name[length - 1] == generation;
}

// 0 when the name of the open file still ends in "0", else -1.
INT OUTFILEHASCHANGED(INT filenum) { return still_named(filenum, '0') ? FALSE_ : TRUE_; }

// A file of the pair that is not a key-sequenced file of code 20044 with 150-byte records
// (another program's file under the same name) is never written: the store stops as for an
// open error 59.
void check_plain_file(INT filenum, const char* name, INT length) {
  if (PLAINFILEOK(name, length)) return;
  FILE_CLOSE_(filenum);
  STOPWITHFILEERROR("Can't open ", name, length, err::DATA_ERROR);
}

// Creates one file of the pair (made owner-only from the start) and sets its security.  A file
// that exists already is what the caller wanted: another store has just made it.
void create_one(const char* filename, INT length) {
  char work[TERMNAME_MAX];
  std::copy(filename, filename + length, work);
  INT work_length = length;
  const INT error = FILE_CREATE_(work, TERMNAME_MAX, &work_length, PLAINFILE_CODE, 50, 50, 450, 3,
                                 0, PLAINRECORD_LENGTH, 4096, PLAINKEY_LENGTH, 0);
  if (error == err::EXISTS) return;
  if (error != 0) STOPWITHFILEERROR("Can't create ", filename, length, error);
  INT filenum = -1;
  FILE_OPEN_(filename, length, &filenum);
  SETMODE(filenum, 1, SECURITY_OWNER_ONLY);
  FILE_CLOSE_(filenum);
}

// Opens a file of the pair and locks it; false when it does not exist.  Any other error, or a
// file that is not an address database file, stops the store.
bool open_locked(const char* name, INT length, INT* filenum) {
  const INT error = FILE_OPEN_(name, length, filenum);
  if (error == err::NO_SUCH_FILE) return false;
  if (error != 0) STOPWITHFILEERROR("Can't open ", name, length, error);
  LOCKFILE(*filenum);
  check_plain_file(*filenum, name, length);
  return true;
}

// Renames an open file of the pair; a rename that fails stops the store.
void rename_to(INT filenum, char* name, INT length, char generation) {
  name[length - 1] = generation;
  if (const INT error = FILE_RENAME_(filenum, name, length))
    STOPWITHFILEERROR("Can't rename to ", name, length, error);
}

// Whether a file of the pair exists (error 11 of FILE_GETINFOBYNAME_ says it does not).
bool exists(const char* name, INT length) {
  INT typeinfo[TYPEINFO_WORDS] = {};
  return FILE_GETINFOBYNAME_(name, length, typeinfo) != err::NO_SUCH_FILE;
}

// No current file, and a TERMIPA3: a rotation that was cut short after its first rename, or a
// pair missing its current file.  Under the lock of that file (a rotation under way holds it),
// the previous file becomes the current one, or TERMIPA3 does when there is no previous file;
// the next open finishes the pair.  False when there is no TERMIPA3.
bool heal_without_current(char* name, INT length) {
  name[length - 1] = '3';
  INT rotated = -1;
  const bool found = open_locked(name, length, &rotated);
  if (found && still_named(rotated, '3')) {
    name[length - 1] = '1';
    INT previous = -1;
    if (open_locked(name, length, &previous)) {
      rename_to(previous, name, length, '0');
      FILE_CLOSE_(previous);
    } else {
      rename_to(rotated, name, length, '0');
    }
  }
  if (found) FILE_CLOSE_(rotated);
  name[length - 1] = '0';
  return found;
}

// The current file is open and locked: a pair without its previous file is completed, by the
// full file of a rotation cut short after its second rename (TERMIPA3), else by a new file.
void heal_with_current(char* name, INT length) {
  name[length - 1] = '1';
  const bool whole = exists(name, length);
  if (!whole) {
    name[length - 1] = '3';
    INT rotated = -1;
    if (open_locked(name, length, &rotated)) {
      rename_to(rotated, name, length, '1');
      FILE_CLOSE_(rotated);
    } else {
      name[length - 1] = '1';
      create_one(name, length);
    }
  }
  name[length - 1] = '0';
}

// The store could not read the current file (a damaged page, a disk error): it stops as for an
// open error, with the file's name, rather than end without its record.
[[noreturn]] void stop_unreadable(INT filenum, INT error) {
  char name[TERMNAME_MAX];
  INT length = 0;
  FILE_GETINFO_(filenum, nullptr, name, TERMNAME_MAX, &length);
  STOPWITHFILEERROR("Can't open ", name, std::max<INT>(length, 0), error);
}

[[noreturn]] void stop_unwritten(INT error) {
  LINESTART();
  LINEMOVE("Can't write to OUT file; I/O error: ");
  LINENUMBER(error);
  PROCESS_STOP_(nullptr, {}, {}, 2, LINEBUFFER, LINELENGTH());
  STOP();
}

}  // namespace

INT PLAINFILEOK(const char* name, INT length) {
  INT typeinfo[TYPEINFO_WORDS] = {};
  INT record_length = 0;
  if (FILE_GETINFOBYNAME_(name, length, typeinfo, &record_length) != 0) return FALSE_;
  return typeinfo[2] == 3 && typeinfo[4] == PLAINFILE_CODE && record_length == PLAINRECORD_LENGTH
             ? TRUE_
             : FALSE_;
}

void STOPWITHFILEERROR(const char* what, const char* name, INT length, INT error) {
  LINESTART();
  LINEMOVE(what, static_cast<INT>(std::strlen(what)));
  LINEMOVE(name, length);
  LINEMOVE("; I/O error: ");
  LINENUMBER(error);
  PROCESS_STOP_(nullptr, {}, {}, 2, LINEBUFFER, LINELENGTH());
  STOP();  // PROCESS_STOP_ of this process does not come back
}

INT PLAINFILENAME(char* name, INT* length) {
  char program[TERMNAME_MAX];
  INT program_length = 0;
  *length = 0;
  INT error = PROCESS_GETINFO_(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, program,
                               TERMNAME_MAX, &program_length);
  if (error == 0) error = FILENAME_DECOMPOSE_(program, program_length, name, TERMNAME_MAX - 9, length, 1, 2);
  if (error != 0) return error;
  std::memcpy(name + *length, ".TERMIPA0", 9);
  *length = static_cast<INT>(*length + 9);
  return 0;
}

INT CREATEPLAINFILE(char* filename, INT length) {
  create_one(filename, length);
  filename[length - 1] = '1';
  create_one(filename, length);
  filename[length - 1] = '0';
  return 0;
}

INT OPENPLAINFILE(INT* filenum) {
  char name[TERMNAME_MAX];
  INT length = 0;
  if (const INT error = PLAINFILENAME(name, &length)) STOPWITHFILEERROR("Can't open ", name, length, error);
  INT notfound = FALSE_;
  for (;;) {
    const INT error = FILE_OPEN_(name, length, filenum);
    if (error == 0) {
      LOCKFILE(*filenum);
      if (!OUTFILEHASCHANGED(*filenum)) {
        check_plain_file(*filenum, name, length);
        heal_with_current(name, length);
        return 0;
      }
      FILE_CLOSE_(*filenum);
      DELAY(RETRY_DELAY);
    } else if (error != err::NO_SUCH_FILE) {
      STOPWITHFILEERROR("Can't open ", name, length, error);
    } else if (heal_without_current(name, length)) {
      continue;
    } else if (!notfound) {
      DELAY(NOT_FOUND_DELAY);
      notfound = TRUE_;
    } else {
      CREATEPLAINFILE(name, length);
    }
  }
}

// The previous file is emptied once it is the current file, under the lock this store holds on it,
// so that every state a failure or a kill can leave loses nothing but that designed purge, and
// the next store completes it (docs/database.md): a failed rename stops the store, the first two
// with the pair as it was.
INT RENAMEPLAINFILE(INT* filenum) {
  char name[TERMNAME_MAX];
  INT length = 0;
  FILE_GETINFO_(*filenum, nullptr, name, TERMNAME_MAX, &length);
  if (length <= 0) return err::BAD_NAME;
  name[length - 1] = '1';
  INT previous = -1;
  if (const INT error = FILE_OPEN_(name, length, &previous))
    STOPWITHFILEERROR("Can't open ", name, length, error);
  LOCKFILE(previous);
  check_plain_file(previous, name, length);
  rename_to(*filenum, name, length, '3');
  name[length - 1] = '0';
  if (const INT error = FILE_RENAME_(previous, name, length)) {
    FILE_RENAME_(*filenum, name, length);  // the full file back as the current file
    STOPWITHFILEERROR("Can't rename to ", name, length, error);
  }
  if (const INT error = CONTROL(previous, CONTROL_PURGE_DATA))
    STOPWITHFILEERROR("Can't purge ", name, length, error);
  rename_to(*filenum, name, length, '1');
  FILE_CLOSE_(*filenum);
  *filenum = previous;
  return 0;
}

void PLAINSTORE(const char* address, INT address_length) {
  put_time();
  put_terminal_name();
  blank_and_copy(PLAINRECORD + RECADDRESS, RECADDRESS_LEN, address, address_length);
  blank_and_copy(PLAINRECORD + RECHOSTNAME, RECHOSTNAME_LEN, RUNSTATE.HOSTNAME, RUNSTATE.HOSTNAMELEN);
  put_process_info();

  OPENPLAINFILE(&RUNSTATE.OUTFNUM);
  INT& filenum = RUNSTATE.OUTFNUM;
  KEYPOSITIONX(filenum, PLAINRECORD, 0, PLAINKEY_LENGTH, PLAINKEY_LENGTH, POSITION_EXACT);
  READX(filenum, PLAINRECORD, 42);
  INT lasterror = 0;
  FILE_GETINFO_(filenum, &lasterror);
  INT error = 0;
  if (lasterror == 0) {
    error = WRITEUPDATEX(filenum, PLAINRECORD, PLAINRECORD_LENGTH);
  } else if (lasterror == err::END_OF_FILE) {
    error = WRITEX(filenum, PLAINRECORD, PLAINRECORD_LENGTH);
  } else {
    stop_unreadable(filenum, lasterror);
  }
  // Only a full file is rotated: any other failure leaves both files as they are.
  if (error == err::FILE_FULL) {
    RENAMEPLAINFILE(&filenum);
    error = WRITEX(filenum, PLAINRECORD, PLAINRECORD_LENGTH);
  }
  if (error != 0) stop_unwritten(error);
}

}  // namespace nsk

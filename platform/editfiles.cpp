// The EDIT procedures: OPENEDIT_ finds or creates the file, WRITEEDIT appends a line,
// CLOSEALLEDIT makes every EDIT file durable and closes it.
#include "platform/editfiles.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/errno_map.h"
#include "node/faults.h"
#include "platform/internal/fileclass.h"
#include "platform/internal/opentable.h"
#include "platform/internal/openkinds.h"
#include "platform/internal/volumes.h"
#include "store/editfile.h"
#include "store/keyseq.h"

namespace nsk {
namespace {

// The only record number WRITEEDIT accepts, meaning append after the last line; any other gives
// OPERATION_INVALID.
constexpr INT32 APPEND_RECORD = -2;

// The EDIT file at path, created when missing and create is 1.
INT open_or_create(const std::string& path, const std::string& name, INT access, bool create,
                   std::unique_ptr<OpenFile>* file) {
  struct stat st {};
  // Only a stat failure with ENOENT leads to creation; any other errno is mapped and returned.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return error_from_errno(errno);
    if (!create) return err::NO_SUCH_FILE;
    if (const INT error = create_edit_file(path)) return error;
  } else {
    keyseq::Attributes attributes;
    // An existing file must be regular, must not be recognised by keyseq::probe as key-sequenced,
    // and must carry the EDIT file code, or it is refused.
    if (!S_ISREG(st.st_mode) || keyseq::probe(path, &attributes) ||
        volumes::file_code(path) != EDIT_FILE_CODE) {
      return err::OPERATION_INVALID;
    }
  }
  return open_edit(path, name, access, file);
}

}  // namespace

INT OPENEDIT_(const char* filename, INT length, INT* filenum, std::optional<INT> access,
              std::optional<INT> /*exclusion*/, std::optional<INT> /*nowait*/,
              std::optional<INT> /*sync_depth*/, std::optional<INT> create) {
  if (filenum != nullptr) *filenum = -1;
  // Each later step runs only while error is 0, so the first failure is the one returned, and an
  // injected fault comes before all others.
  INT error = fault::injected("OPENEDIT_");
  if (error == 0 && filenum == nullptr) error = err::MISSING_PARAM;
  const INT mode = access.value_or(0);
  if (error == 0 && (mode < 0 || mode > 2)) error = err::BAD_PARAM;
  files::Target target;
  if (error == 0) error = files::classify(filename, length, &target);
  if (error == 0 && target.kind != files::Kind::DiskFile) error = err::OPERATION_INVALID;
  std::unique_ptr<OpenFile> file;
  if (error == 0) {
    error = open_or_create(target.path, target.full_name, mode, create.value_or(0) == 1, &file);
  }
  // Success or failure is recorded as the last open error, which FILE_GETINFO_ on file -1 reports.
  record_open_error(error);
  if (error != 0) return error;
  file->name = target.full_name;
  file->access = mode;
  *filenum = register_open(std::move(file));
  return 0;
}

INT WRITEEDIT(INT filenum, INT32 record_number, const char* buffer, INT write_length) {
  OpenFile* open = find_open(filenum);
  // The cast gives null both for an unknown number and for an open of another kind; each is
  // BAD_FILENUM.
  auto* edit = dynamic_cast<EditFile*>(open);
  INT error = fault::injected("WRITEEDIT");
  if (error == 0 && edit == nullptr) error = err::BAD_FILENUM;
  if (error == 0 && record_number != APPEND_RECORD) error = err::OPERATION_INVALID;
  if (error == 0) error = edit->append_line(buffer, write_length);
  if (open != nullptr) open->last_error = error;
  return error;
}

INT CLOSEALLEDIT() {
  if (const INT error = fault::injected("CLOSEALLEDIT")) return error;
  INT first_error = 0;
  // The next number is fetched before the current file is unregistered, so removing it does not
  // end the walk.
  for (INT f = next_open(-1); f != -1;) {
    const INT next = next_open(f);
    if (auto* edit = dynamic_cast<EditFile*>(find_open(f))) {
      const INT error = edit->close_file();
      // Every EDIT file is closed and unregistered even after a failure; only the first nonzero
      // error is returned.
      if (first_error == 0) first_error = error;
      unregister_open(f);
    }
    f = next;
  }
  return first_error;
}

}  // namespace nsk

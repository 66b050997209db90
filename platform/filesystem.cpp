// The file-system procedures: open by name, dispatch by file number to the open's kind, nowait
// operations of depth 1 completed by AWAITIOX, and the information procedures.
#include "platform/filesystem.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/editfiles.h"
#include "base/errno_map.h"
#include "node/faults.h"
#include "platform/internal/fileclass.h"
#include "store/filestatus.h"
#include "store/keyseq.h"
#include "store/openfile.h"
#include "platform/internal/openkinds.h"
#include "platform/internal/opentable.h"
#include "platform/internal/volumes.h"
#include "store/diskfile.h"
#include "store/editfile.h"
#include "store/filemode.h"

namespace nsk {
namespace {

// Records error as the file's last error (when the file is open) and returns it.
INT finish(INT filenum, INT error) {
  // A file number that is not open is allowed: the error is still returned, only not recorded.
  if (OpenFile* f = find_open(filenum)) f->last_error = error;
  return error;
}

// A disk file is a regular file: a symbolic link is not followed (a rename would move what it
// points to), and a FIFO, socket or device under a file's name would make the open wait or
// reach something that is no file of the volume; each is a bad file (59).
INT open_disk_file(const files::Target& target, INT access, std::unique_ptr<OpenFile>* file) {
  FileStatus st;
  if (!link_status(target.path.c_str(), &st)) return error_from_errno(errno);
  // A directory is OPERATION_INVALID, and any other non-regular file is DATA_ERROR.
  if (S_ISDIR(st.mode)) return err::OPERATION_INVALID;
  if (!S_ISREG(st.mode)) return err::DATA_ERROR;
  keyseq::Attributes attributes;
  // The order sets the kind: a file keyseq::probe recognises is key-sequenced whatever its code;
  // otherwise code 101 makes it an EDIT file, and anything else is unstructured.
  if (keyseq::probe(target.path, &attributes)) {
    return keyseq::open(target.path, target.full_name, access, volumes::volume_of(target.path), file);
  }
  if (volumes::file_code(target.path) == EDIT_FILE_CODE) {
    return open_edit(target.path, target.full_name, access, file);
  }
  return open_unstructured(target.path, target.full_name, access, file);
}

INT open_target(const files::Target& target, INT access, std::unique_ptr<OpenFile>* file) {
  switch (target.kind) {
    case files::Kind::ControlPoint:
      *file = open_control_point(target.full_name);
      return 0;
    case files::Kind::Terminal:
      return open_terminal(target, access, file);
    case files::Kind::Destination:
      // Without a terminal of the empty name only the process of that name (a Telnet server,
      // say) can be opened.
      if (!target.also_process) return err::NO_SUCH_DEVICE;
      *file = open_process(target.full_name);
      return 0;
    case files::Kind::Process:
      *file = open_process(target.full_name);
      return 0;
    case files::Kind::Volume:
      // A volume itself is classified but cannot be opened.
      return err::OPERATION_INVALID;
    case files::Kind::DiskFile:
      return open_disk_file(target, access, file);
  }
  // Reached only for a kind value outside the enumerators.
  return err::NO_SUCH_DEVICE;
}

// Starts (nowait open) or does (waited open) an operation; start and wait are the two ways.
template <typename Start, typename Wait>
INT run_operation(INT filenum, INT32 tag, INT* count, Start start, Wait wait) {
  OpenFile* f = find_open(filenum);
  if (f == nullptr) return err::BAD_FILENUM;
  // count is zeroed first so a nowait start, which has transferred nothing, reports 0; AWAITIOX
  // gives the count later.
  if (count != nullptr) *count = 0;
  INT error = 0;
  if (f->nowait_depth > 0) {
    // With nowait, one operation at a time may be outstanding; a second one is OP_PENDING and
    // start is not called.
    if (f->outstanding) return finish(filenum, err::OP_PENDING);
    error = start(f);
    // outstanding and tag are set only when start succeeds, so a failed start leaves nothing for
    // AWAITIOX to complete.
    if (error == 0) {
      f->outstanding = true;
      f->tag = tag;
    }
  } else {
    INT done = 0;
    // A waited operation runs to completion here and its count is returned at once.
    error = wait(f, &done);
    if (count != nullptr) *count = done;
  }
  return finish(filenum, error);
}

// The file with an outstanding operation, for AWAITIOX on file -1.
INT any_outstanding() {
  // The first file in next_open order with an outstanding operation is chosen, so AWAITIOX on -1
  // completes several in that order.
  for (INT f = next_open(-1); f != -1; f = next_open(f)) {
    if (find_open(f)->outstanding) return f;
  }
  return -1;
}

constexpr INT SETMODE_SECURITY = 1;

// SETMODE 1 for a disk-file kind that does not serve it itself: the file behind the name.
INT secure_by_name(const std::string& name, INT security) {
  std::string path;
  // A name the volume layer cannot map to a host path is OPERATION_INVALID, the same refusal that
  // led here.
  if (volumes::host_path(name.data(), static_cast<INT>(name.size()), &path) != 0) {
    return err::OPERATION_INVALID;
  }
  // security_mode turns the SETMODE 1 value into the permission bits handed to chmod.
  if (::chmod(path.c_str(), security_mode(security)) != 0) return error_from_errno(errno);
  return 0;
}


}  // namespace

INT FILE_OPEN_(const char* filename, INT length, INT* filenum, std::optional<INT> access,
               std::optional<INT> /*exclusion*/, std::optional<INT> nowait_depth,
               std::optional<INT> /*sync_or_receive_depth*/, std::optional<INT> /*options*/) {
  // Set to -1 first so no error path leaves an earlier number in place.
  if (filenum != nullptr) *filenum = -1;
  INT error = fault::injected("FILE_OPEN_");
  if (error == 0 && filenum == nullptr) error = err::MISSING_PARAM;
  const INT mode = access.value_or(0);
  const INT depth = nowait_depth.value_or(0);
  // Access must be 0 to 2 and nowait depth 0 or 1; depth 1 allows one outstanding operation at a
  // time.
  if (error == 0 && (mode < 0 || mode > 2 || depth < 0 || depth > 1)) error = err::BAD_PARAM;
  files::Target target;
  if (error == 0) error = files::classify(filename, length, &target);
  std::unique_ptr<OpenFile> file;
  if (error == 0) error = open_target(target, mode, &file);
  // The outcome, success included, is recorded as the last open error that FILE_GETINFO_ on file
  // -1 reports.
  record_open_error(error);
  if (error != 0) return error;
  // Set only after open_target succeeds; register_open then takes ownership and hands back the
  // file number.
  file->name = target.full_name;
  file->access = mode;
  file->nowait_depth = depth;
  *filenum = register_open(std::move(file));
  return 0;
}

INT FILE_CLOSE_(INT filenum) {
  if (const INT error = fault::injected("FILE_CLOSE_")) return finish(filenum, error);
  OpenFile* f = find_open(filenum);
  if (f == nullptr) return err::BAD_FILENUM;
  // An outstanding nowait operation is cancelled before the file is closed.
  if (f->outstanding) f->cancel();
  const INT error = f->close();
  // The number is released even when close fails, so the error is returned directly rather than
  // through finish.
  unregister_open(filenum);
  return error;
}

INT READX(INT filenum, char* buffer, INT read_count, INT* count_read, INT32 tag) {
  if (const INT error = fault::injected("READX")) return finish(filenum, error);
  // A negative count, or a null buffer with a positive count, is refused; a null buffer with count
  // 0 passes.
  if (read_count < 0 || (buffer == nullptr && read_count > 0)) {
    return finish(filenum, err::NOT_OPEN_ACCESS);
  }
  return run_operation(
      filenum, tag, count_read, [&](OpenFile* f) { return f->start_read(buffer, read_count); },
      [&](OpenFile* f, INT* n) { return f->read(buffer, read_count, n); });
}

INT WRITEX(INT filenum, const char* buffer, INT write_count, INT* count_written, INT32 tag) {
  if (const INT error = fault::injected("WRITEX")) return finish(filenum, error);
  if (write_count < 0 || (buffer == nullptr && write_count > 0)) {
    return finish(filenum, err::NOT_OPEN_ACCESS);
  }
  return run_operation(
      filenum, tag, count_written,
      [&](OpenFile* f) { return f->start_write(buffer, write_count); },
      [&](OpenFile* f, INT* n) { return f->write(buffer, write_count, n); });
}

INT WRITEREADX(INT filenum, char* buffer, INT write_count, INT read_count, INT* count_read,
               INT32 tag) {
  if (const INT error = fault::injected("WRITEREADX")) return finish(filenum, error);
  // One buffer is written from and read into, so it is required even when both counts are 0.
  if (write_count < 0 || read_count < 0 || buffer == nullptr) {
    return finish(filenum, err::NOT_OPEN_ACCESS);
  }
  return run_operation(
      filenum, tag, count_read,
      [&](OpenFile* f) { return f->start_writeread(buffer, write_count, read_count); },
      [&](OpenFile* f, INT* n) { return f->writeread(buffer, write_count, read_count, n); });
}

INT WRITEUPDATEX(INT filenum, const char* buffer, INT write_count, INT* count_written,
                 INT32 /*tag*/) {
  if (const INT error = fault::injected("WRITEUPDATEX")) return finish(filenum, error);
  // Unlike the other transfers, this one always runs waited, whatever the nowait depth.
  OpenFile* f = find_open(filenum);
  if (f == nullptr) return err::BAD_FILENUM;
  if (write_count < 0 || (buffer == nullptr && write_count > 0)) {
    return finish(filenum, err::NOT_OPEN_ACCESS);
  }
  INT done = 0;
  const INT error = f->writeupdate(buffer, write_count, &done);
  if (count_written != nullptr) *count_written = done;
  return finish(filenum, error);
}

INT KEYPOSITIONX(INT filenum, const char* key_value, INT key_specifier, INT key_length,
                 INT compare_length, INT positioning_mode) {
  if (const INT error = fault::injected("KEYPOSITIONX")) return finish(filenum, error);
  OpenFile* f = find_open(filenum);
  if (f == nullptr) return err::BAD_FILENUM;
  // Negative lengths, or a null key with a positive length, are BAD_PARAM; a null key of length 0
  // passes.
  if (key_length < 0 || compare_length < 0 || (key_value == nullptr && key_length > 0)) {
    return finish(filenum, err::BAD_PARAM);
  }
  return finish(filenum, f->keyposition(key_value, key_specifier, key_length, compare_length,
                                        positioning_mode));
}

INT AWAITIOX(INT* filenum, INT* count_transferred, INT32* tag, std::optional<INT32> timelimit) {
  // Zeroed first so every early return reports no transfer.
  if (count_transferred != nullptr) *count_transferred = 0;
  const INT injected = fault::injected("AWAITIOX");
  // An injected fault takes the place of the error of each early exit, so the caller sees it even
  // with bad arguments.
  if (filenum == nullptr) return injected != 0 ? injected : err::MISSING_PARAM;
  // -1 means any file; *filenum is overwritten with the chosen one, so the caller learns which one
  // completed.
  if (*filenum == -1) {
    const INT any = any_outstanding();
    if (any == -1) return injected != 0 ? injected : err::NO_OUTSTANDING;
    *filenum = any;
  }
  OpenFile* f = find_open(*filenum);
  if (f == nullptr) return injected != 0 ? injected : err::BAD_FILENUM;
  if (injected != 0) {
    // An injected error ends the operation as an expired limit would.
    if (f->outstanding) f->cancel();
    f->outstanding = false;
    return finish(*filenum, injected);
  }
  if (!f->outstanding) return finish(*filenum, err::NO_OUTSTANDING);
  std::optional<std::int64_t> limit;
  // An absent or negative limit passes no limit to complete; a nonnegative one is converted by
  // scaled_wait_us.
  if (timelimit && *timelimit >= 0) limit = scaled_wait_us(*timelimit);
  INT count = 0;
  bool pending = false;
  const INT error = f->complete(limit, &count, &pending);
  // The tag is reported even when the operation is still pending.
  if (tag != nullptr) *tag = f->tag;
  // Only a limit of exactly 0 polls, leaving a pending operation outstanding for a later AWAITIOX;
  // with any other limit it is cancelled and cannot be awaited again. Example: limit 0 and pending
  // keeps outstanding true, while limit 100 and pending cancels and sets it false.
  if (pending && !(timelimit && *timelimit == 0)) {
    f->cancel();
    pending = false;
  }
  f->outstanding = pending;
  if (count_transferred != nullptr) *count_transferred = count;
  return finish(*filenum, error);
}

INT FILE_GETINFO_(INT filenum, INT* lasterror, char* filename, INT maxlen, INT* filename_length,
                  INT* typeinfo, INT* flags) {
  if (const INT error = fault::injected("FILE_GETINFO_")) return error;
  // A name buffer needs somewhere to put its length.
  if (filename != nullptr && filename_length == nullptr) return err::BAD_PARAM;
  // File -1 reports the last open error and a name length of 0; typeinfo and flags are left
  // untouched.
  if (filenum == -1) {
    if (lasterror != nullptr) *lasterror = last_open_error();
    if (filename_length != nullptr) *filename_length = 0;
    return 0;
  }
  OpenFile* f = find_open(filenum);
  if (f == nullptr) return err::BAD_FILENUM;
  if (filename != nullptr) {
    const std::string name = f->current_name();
    // The name is copied, without a terminating null, only when it fits maxlen; otherwise
    // BUFFER_TOO_SMALL returns before any other output is written.
    if (maxlen < 0 || name.size() > static_cast<size_t>(maxlen)) return err::BUFFER_TOO_SMALL;
    std::memcpy(filename, name.data(), name.size());
    *filename_length = static_cast<INT>(name.size());
  }
  if (lasterror != nullptr) *lasterror = f->last_error;
  if (typeinfo != nullptr) f->typeinfo(typeinfo);
  if (flags != nullptr) *flags = 0;
  return 0;
}

INT FILE_GETINFOBYNAME_(const char* filename, INT length, INT* typeinfo,
                        INT* physical_recordlen, std::optional<INT> /*options*/,
                        std::optional<INT32> /*timeout*/, INT* flags) {
  if (const INT error = fault::injected("FILE_GETINFOBYNAME_")) return error;
  if (typeinfo == nullptr) return err::MISSING_PARAM;
  files::Target target;
  if (const INT error = files::classify(filename, length, &target)) return error;
  // Defaults are 0 for words 0, 1 and 4 and -1 for words 2 and 3. Example: a key-sequenced file
  // gives {3, 0, 3, 3, its code}, and an EDIT file gives {3, 0, 0, 0, 101}.
  INT words[TYPEINFO_WORDS] = {0, 0, -1, -1, 0};
  INT record_length = 0;
  switch (target.kind) {
    case files::Kind::Terminal:
      // The device type comes from terminal_device_type of the destination, not from the
      // destination's own device_type.
      words[0] = static_cast<INT>(files::terminal_device_type(*target.destination));
      words[1] = static_cast<INT>(target.destination->device_subtype);
      break;
    case files::Kind::Destination:
      words[0] = static_cast<INT>(target.destination->device_type);
      words[1] = static_cast<INT>(target.destination->device_subtype);
      break;
    case files::Kind::ControlPoint:
    case files::Kind::Process:
      break;
    case files::Kind::Volume:
      words[0] = 3;
      break;
    case files::Kind::DiskFile: {
      FileStatus st;
      // file_status is used here where open_disk_file uses link_status; a failure is reported
      // through the mapped errno.
      if (!file_status(target.path.c_str(), &st)) return error_from_errno(errno);
      words[0] = 3;
      keyseq::Attributes attributes;
      // Key-sequenced files also report their record length; for other files physical_recordlen
      // stays 0.
      if (keyseq::probe(target.path, &attributes)) {
        words[2] = words[3] = 3;
        words[4] = static_cast<INT>(attributes.file_code);
        record_length = static_cast<INT>(attributes.record_length);
      } else {
        words[2] = words[3] = 0;
        words[4] = static_cast<INT>(volumes::file_code(target.path));
      }
      break;
    }
  }
  std::memcpy(typeinfo, words, sizeof words);
  if (physical_recordlen != nullptr) *physical_recordlen = record_length;
  if (flags != nullptr) *flags = 0;
  return 0;
}

INT FILE_RENAME_(INT filenum, const char* newname, INT length) {
  if (const INT error = fault::injected("FILE_RENAME_")) return finish(filenum, error);
  OpenFile* f = find_open(filenum);
  if (f == nullptr) return err::BAD_FILENUM;
  // The new name goes straight to the volume layer's host_path, without names::resolve as in
  // FILE_CREATE_, and the open's rename receives that host path.
  if (newname == nullptr || length <= 0) return finish(filenum, err::BAD_NAME);
  std::string path;
  if (const INT error = volumes::host_path(newname, length, &path)) return finish(filenum, error);
  return finish(filenum, f->rename(path));
}

INT LOCKFILE(INT filenum, INT32 /*tag*/) {
  if (const INT error = fault::injected("LOCKFILE")) return finish(filenum, error);
  OpenFile* f = find_open(filenum);
  if (f == nullptr) return err::BAD_FILENUM;
  return finish(filenum, f->lock());
}

INT CONTROL(INT filenum, INT operation, std::optional<INT> param, INT32 /*tag*/) {
  if (const INT error = fault::injected("CONTROL")) return finish(filenum, error);
  OpenFile* f = find_open(filenum);
  if (f == nullptr) return err::BAD_FILENUM;
  // An absent param is passed to control as 0.
  return finish(filenum, f->control(operation, param.value_or(0)));
}

INT SETMODE(INT filenum, INT function, std::optional<INT> param1, std::optional<INT> param2,
            INT* last_params) {
  if (const INT error = fault::injected("SETMODE")) return finish(filenum, error);
  OpenFile* f = find_open(filenum);
  if (f == nullptr) return err::BAD_FILENUM;
  if (last_params != nullptr) last_params[0] = last_params[1] = 0;
  // Security is the one function that requires param1; the others take 0 for an absent parameter.
  if (function == SETMODE_SECURITY && !param1) return finish(filenum, err::MISSING_PARAM);
  INT error = f->setmode(function, param1.value_or(0), param2.value_or(0));
  // When the open refuses security itself, the host file behind its current name is changed with
  // chmod instead; other refusals stand.
  if (error == err::OPERATION_INVALID && function == SETMODE_SECURITY) {
    error = secure_by_name(f->current_name(), *param1);
  }
  return finish(filenum, error);
}

INT SETMODENOWAIT(INT filenum, INT function, std::optional<INT> param1,
                  std::optional<INT> param2, INT* last_params, INT32 tag) {
  if (const INT error = fault::injected("SETMODENOWAIT")) return finish(filenum, error);
  OpenFile* f = find_open(filenum);
  if (f == nullptr) return err::BAD_FILENUM;
  // On a waited open, SETMODENOWAIT is a plain SETMODE, last_params included.
  if (f->nowait_depth == 0) return SETMODE(filenum, function, param1, param2, last_params);
  if (last_params != nullptr) last_params[0] = last_params[1] = 0;
  // The wait lambda does nothing and returns 0, so work happens only through start_setmode when
  // depth is positive.
  return run_operation(
      filenum, tag, nullptr,
      [&](OpenFile* file) {
        return file->start_setmode(function, param1.value_or(0), param2.value_or(0));
      },
      [](OpenFile*, INT*) { return INT{0}; });
}

INT SETPARAM(INT filenum, INT function, const char* param_array, INT param_count,
             char* last_param_array, INT last_param_max, INT* last_param_count,
             std::optional<INT32> nowait_tag) {
  // Zeroed before the fault check, so every return, the nowait one included, leaves 0 unless the
  // waited call sets it.
  if (last_param_count != nullptr) *last_param_count = 0;
  if (const INT error = fault::injected("SETPARAM")) return finish(filenum, error);
  OpenFile* f = find_open(filenum);
  if (f == nullptr) return err::BAD_FILENUM;
  if (param_count < 0 || (param_array == nullptr && param_count > 0)) {
    return finish(filenum, err::BAD_PARAM);
  }
  // A null answer buffer or a negative last_param_max is passed as room 0.
  const INT answer_max = last_param_array == nullptr ? INT{0} : std::max<INT>(last_param_max, 0);
  // SETPARAM runs nowait only when a tag is given and the open has nowait depth; otherwise it runs
  // waited, even on a nowait open.
  if (nowait_tag && f->nowait_depth > 0) {
    return run_operation(
        filenum, *nowait_tag, nullptr,
        [&](OpenFile* file) {
          return file->start_setparam(function, param_array, param_count, last_param_array,
                                      answer_max);
        },
        [](OpenFile*, INT*) { return INT{0}; });
  }
  INT count = 0;
  const INT error =
      f->setparam(function, param_array, param_count, last_param_array, answer_max, &count);
  if (last_param_count != nullptr) *last_param_count = count;
  return finish(filenum, error);
}

}  // namespace nsk

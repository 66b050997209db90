// EDIT files on disk: plain text files, one line per record, file code 101 kept with the file.
#pragma once

#include <memory>
#include <string>

#include "base/filecodes.h"
#include "store/openfile.h"

namespace nsk {

// An open EDIT file: what WRITEEDIT and CLOSEALLEDIT ask of it besides the OpenFile operations.
class EditFile : public OpenFile {
 public:
  // Appends one line (a line end or a NUL inside it is refused with 590); a line that cannot be
  // written whole leaves the file as it was.
  virtual INT append_line(const char* buffer, INT length) = 0;
  // Makes the lines durable (fsync) and closes; the error of fsync or close.
  virtual INT close_file() = 0;
};

// Creates an empty EDIT file at path, with its subvolume directory when missing.
INT create_edit_file(const std::string& path);

// Opens the EDIT file at path (must exist); refuses one whose content is not text with 59.
INT open_edit(const std::string& path, const std::string& name, INT access,
              std::unique_ptr<OpenFile>* file);

}  // namespace nsk

// The default nowait operations of an open: done at their start, handed over at completion.
#include "store/openfile.h"

namespace nsk {

// Kinds whose operations never wait do them at start; complete() hands the result over.
INT OpenFile::finish_at_once(INT error, INT count) {
  done_at_start_ = true;
  done_error_ = error;
  done_count_ = count;
  return 0;
}

INT OpenFile::start_read(char* buffer, INT read_count) {
  INT count = 0;
  const INT error = read(buffer, read_count, &count);
  return finish_at_once(error, count);
}

INT OpenFile::start_write(const char* buffer, INT write_count) {
  INT count = 0;
  const INT error = write(buffer, write_count, &count);
  return finish_at_once(error, count);
}

INT OpenFile::start_writeread(char* buffer, INT write_count, INT read_count) {
  INT count = 0;
  const INT error = writeread(buffer, write_count, read_count, &count);
  return finish_at_once(error, count);
}

INT OpenFile::start_setmode(INT function, INT param1, INT param2) {
  return finish_at_once(setmode(function, param1, param2), 0);
}

INT OpenFile::start_setparam(INT function, const char* params, INT param_count, char* answer,
                             INT answer_max) {
  INT count = 0;
  const INT error = setparam(function, params, param_count, answer, answer_max, &count);
  return finish_at_once(error, count);
}

INT OpenFile::complete(std::optional<std::int64_t> /*limit_us*/, INT* count, bool* pending) {
  *pending = false;
  done_at_start_ = false;
  *count = done_count_;
  return done_error_;
}

}  // namespace nsk

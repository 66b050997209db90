// Terminals whose emulator is a real tty (store/tty.h does the tty's own work).  The write of a
// write-read (the query) goes to the tty as it is; written lines go to the terminal's output.
// The first read of an open holds the tty raw (no echo, not canonical, input bytes unchanged);
// the open's close puts the settings back and throws away input still waiting, so that a reply
// that came too late is not left for the next program.
//
// An emulator known not to answer, or a tty of which this process is in the background, is
// never touched: the query is not written, nothing is read, no setting changes, and every read
// ends at once as an expired wait (40).  The user's type-ahead stays for the shell.
#include <unistd.h>

#include "store/tty.h"
#include "platform/internal/openkinds.h"
#include "platform/internal/terminal.h"

namespace nsk {
namespace {

class TtyTerminal : public TerminalOpen {
 public:
  TtyTerminal(const node::Destination& destination, const node::Terminal& terminal, int fd)
      : TerminalOpen(destination, terminal), fd_(fd) {}

  ~TtyTerminal() override {
    tty::release_raw(hold_, true);
    ::close(fd_);
  }

  INT open_lines() { return lines_.open(terminal_.output); }

  INT write(const char* buffer, INT write_count, INT* count) override {
    return lines_.write(buffer, write_count, count);
  }

  INT read(char* buffer, INT read_count, INT* count) override {
    if (const INT error = start_read(buffer, read_count)) return error;
    bool pending = false;
    return complete(std::nullopt, count, &pending);
  }

  INT writeread(char* buffer, INT write_count, INT read_count, INT* count) override {
    if (const INT error = start_writeread(buffer, write_count, read_count)) return error;
    bool pending = false;
    return complete(std::nullopt, count, &pending);
  }

  INT start_read(char* buffer, INT read_count) override {
    quiet_ = !terminal_.emulator.answers || !tty::in_foreground(fd_);
    if (!quiet_ && hold_ < 0) hold_ = tty::hold_raw(fd_);
    buffer_ = buffer;
    read_count_ = read_count;
    return 0;
  }

  INT start_writeread(char* buffer, INT write_count, INT read_count) override {
    start_read(buffer, read_count);
    if (quiet_) return 0;
    return tty::write_all(fd_, buffer, static_cast<size_t>(write_count));
  }

  INT complete(std::optional<std::int64_t> limit_us, INT* count, bool* pending) override {
    if (done_at_start_) return OpenFile::complete(limit_us, count, pending);
    if (setparam_outstanding()) return complete_setparam(limit_us, count, pending);
    *count = 0;
    const INT error = quiet_ ? err::TIMEOUT
                             : tty::read_until(fd_, buffer_, read_count_,
                                               deadline_after(limit_us), count);
    *pending = error == err::TIMEOUT;
    return error;
  }

 private:
  int fd_;
  int hold_ = -1;
  bool quiet_ = false;
  TerminalLines lines_;
  char* buffer_ = nullptr;
  INT read_count_ = 0;
};

}  // namespace

INT open_tty_terminal(const files::Target& target, const std::string& tty_path, INT /*access*/,
                      std::unique_ptr<OpenFile>* file) {
  INT error = 0;
  const int fd = tty::open_read_write(tty_path, &error);
  if (fd < 0) return error;
  auto terminal = std::make_unique<TtyTerminal>(*target.destination, *target.terminal, fd);
  if (const INT lines_error = terminal->open_lines()) return lines_error;
  *file = std::move(terminal);
  return 0;
}

}  // namespace nsk

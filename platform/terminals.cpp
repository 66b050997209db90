// Terminals of the node.  Lines go to the terminal's output: the console (the run's standard
// output), a transcript file, a tty or a failing sink; input comes from the scripted emulator the
// node describes.  Terminals whose emulator is a real tty are in ttyterminal.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "store/consoleout.h"
#include "store/tty.h"
#include "base/errno_map.h"
#include "platform/internal/opentable.h"
#include "platform/internal/fileclass.h"
#include "platform/internal/openkinds.h"
#include "platform/internal/terminal.h"

namespace nsk {

void TerminalOpen::typeinfo(INT* words) {
  words[0] = static_cast<INT>(files::terminal_device_type(destination_));
  words[1] = static_cast<INT>(destination_.device_subtype);
  words[2] = -1;
  words[3] = -1;
  words[4] = 0;
}

std::optional<Clock::time_point> TerminalOpen::answer_due(INT error) const {
  if (error != 0) return Clock::now();
  if (destination_.setparam_silent) return std::nullopt;
  return Clock::now() + std::chrono::microseconds(scaled_wait_us(destination_.setparam_delay_cs));
}

INT TerminalOpen::setparam(INT function, const char* /*params*/, INT /*param_count*/,
                           char* answer, INT answer_max, INT* count) {
  const INT error = window_setparam(destination_, terminal_, function, answer, answer_max, count);
  sleep_until(answer_due(error));
  return error;
}

INT TerminalOpen::start_setparam(INT function, const char* /*params*/, INT /*param_count*/,
                                 char* answer, INT answer_max) {
  setparam_answer_.resize(static_cast<std::size_t>(std::max<INT>(answer_max, 0)));
  INT count = 0;
  setparam_error_ = window_setparam(destination_, terminal_, function, setparam_answer_.data(),
                                    answer_max, &count);
  setparam_answer_.resize(static_cast<std::size_t>(count));
  setparam_to_ = answer;
  setparam_due_ = answer_due(setparam_error_);
  setparam_outstanding_ = true;
  return 0;
}

void TerminalOpen::cancel() {
  setparam_outstanding_ = false;
  OpenFile::cancel();
}

INT TerminalOpen::complete_setparam(std::optional<std::int64_t> limit_us, INT* count,
                                    bool* pending) {
  *count = 0;
  const std::optional<Clock::time_point> deadline = deadline_after(limit_us);
  if (!setparam_due_ || (deadline && *setparam_due_ > *deadline)) {
    sleep_until(deadline);
    *pending = true;
    return err::TIMEOUT;
  }
  sleep_until(std::max(*setparam_due_, Clock::now()));
  *pending = false;
  setparam_outstanding_ = false;
  std::copy(setparam_answer_.begin(), setparam_answer_.end(), setparam_to_);
  *count = static_cast<INT>(setparam_answer_.size());
  return setparam_error_;
}

INT TerminalOpen::setmode(INT function, INT param1, INT /*param2*/) {
  constexpr INT SETMODE_BREAK = 11;
  if (function != SETMODE_BREAK) return err::OPERATION_INVALID;
  break_mode_ = param1;
  return 0;
}

std::optional<Clock::time_point> deadline_after(std::optional<std::int64_t> limit_us) {
  if (!limit_us) return std::nullopt;
  return Clock::now() + std::chrono::microseconds(*limit_us);
}

void sleep_until(std::optional<Clock::time_point> when) {
  if (when) {
    std::this_thread::sleep_until(*when);
    return;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

TerminalLines::~TerminalLines() {
  if (fd_ >= 0) ::close(fd_);
}

INT TerminalLines::open(const node::Output& output) {
  output_ = output;
  if (output.kind == node::OutputKind::Transcript) {
    fd_ = ::open(output.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } else if (output.kind == node::OutputKind::Tty) {
    // Never created or truncated; and still a terminal, as it was when the node was loaded.
    fd_ = ::open(output.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0 && ::isatty(fd_) != 1) {
      ::close(fd_);
      fd_ = -1;
      errno = ENOTTY;
    }
  } else {
    return 0;
  }
  return fd_ < 0 ? error_from_errno(errno) : 0;
}

INT TerminalLines::write(const char* buffer, INT write_count, INT* count) {
  if (output_.kind == node::OutputKind::Fail && ++writes_ > output_.fail_after &&
      output_.fail_error != 0) {
    return static_cast<INT>(output_.fail_error);
  }
  line_.assign(buffer, static_cast<size_t>(write_count)).push_back('\n');
  const INT error = fd_ >= 0 ? tty::write_all(fd_, line_.data(), line_.size())
                             : console::write_line(line_.data(), line_.size());
  if (error == 0) *count = write_count;
  return error;
}

namespace {

// A terminal whose emulator is scripted by the node.  Each open is its own session with the
// emulator: the pending input waits for the first read of the open, and a query write-read arms
// the reply, due delay_cs after the query, after empty_reads reads that complete at once.
// Lines go to output_fd (a transcript or a tty the output names), else to standard output.
class ScriptedTerminal : public TerminalOpen {
 public:
  ScriptedTerminal(const node::Destination& destination, const node::Terminal& terminal)
      : TerminalOpen(destination, terminal) {}

  INT open() { return lines_.open(terminal_.output); }

  INT write(const char* buffer, INT write_count, INT* count) override {
    return lines_.write(buffer, write_count, count);
  }

  INT read(char* buffer, INT read_count, INT* count) override {
    start_read(buffer, read_count);
    bool pending = false;
    return complete(std::nullopt, count, &pending);
  }

  INT writeread(char* buffer, INT write_count, INT read_count, INT* count) override {
    start_writeread(buffer, write_count, read_count);
    bool pending = false;
    return complete(std::nullopt, count, &pending);
  }

  INT start_read(char* buffer, INT read_count) override {
    buffer_ = buffer;
    read_count_ = read_count;
    return 0;
  }

  // The written bytes go to the emulator (the query), not to the terminal's output.
  INT start_writeread(char* buffer, INT /*write_count*/, INT read_count) override {
    reply_armed_ = true;
    reply_at_ = Clock::now() + std::chrono::microseconds(
                                   scaled_wait_us(terminal_.emulator.delay_cs));
    empty_left_ = terminal_.emulator.empty_reads;
    return start_read(buffer, read_count);
  }

  INT complete(std::optional<std::int64_t> limit_us, INT* count, bool* pending) override {
    if (done_at_start_) return OpenFile::complete(limit_us, count, pending);
    if (setparam_outstanding()) return complete_setparam(limit_us, count, pending);
    *count = 0;
    if (!terminal_.emulator.answers) {
      *pending = true;
      return err::TIMEOUT;
    }
    const std::optional<Clock::time_point> due = input_due();
    const std::optional<Clock::time_point> deadline = deadline_after(limit_us);
    if (!due || (deadline && *due > *deadline)) {
      sleep_until(deadline);
      *pending = true;
      return err::TIMEOUT;
    }
    sleep_until(std::max(*due, Clock::now()));
    *pending = false;
    *count = deliver();
    return 0;
  }

 private:
  // When the input of the outstanding read arrives; nullopt: never.
  std::optional<Clock::time_point> input_due() const {
    if (!pending_taken_ && !terminal_.emulator.pending_input.empty()) return Clock::now();
    if (!reply_armed_) return std::nullopt;
    if (empty_left_ > 0) return Clock::now();
    if (terminal_.emulator.kind != node::EmulatorKind::Script) return std::nullopt;
    return reply_at_;
  }

  // Hands the arrived input to the read, cut to its count; returns the count.
  INT deliver() {
    std::string input;
    if (!pending_taken_ && !terminal_.emulator.pending_input.empty()) {
      pending_taken_ = true;
      input = terminal_.emulator.pending_input;
    } else if (empty_left_ > 0) {
      --empty_left_;
    } else {
      reply_armed_ = false;
      input = terminal_.emulator.reply;
    }
    const size_t n = std::min(input.size(), static_cast<size_t>(std::max<INT>(read_count_, 0)));
    if (n > 0) std::memcpy(buffer_, input.data(), n);
    return static_cast<INT>(n);
  }

  TerminalLines lines_;
  char* buffer_ = nullptr;
  INT read_count_ = 0;
  bool pending_taken_ = false;
  bool reply_armed_ = false;
  int empty_left_ = 0;
  Clock::time_point reply_at_{};
};

}  // namespace

// A tty emulator takes the query and gives the replies; the lines go to the output either way.
INT open_terminal(const files::Target& target, INT access, std::unique_ptr<OpenFile>* file) {
  const node::Terminal& terminal = *target.terminal;
  if (terminal.emulator.kind == node::EmulatorKind::Tty) {
    return open_tty_terminal(target, terminal.emulator.tty_path, access, file);
  }
  auto scripted = std::make_unique<ScriptedTerminal>(*target.destination, terminal);
  if (const INT error = scripted->open()) return error;
  *file = std::move(scripted);
  return 0;
}

}  // namespace nsk

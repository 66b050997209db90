// What every terminal open has (internal to the platform): its destination and terminal as the
// node describes them, type information, window SETPARAM answers and the BREAK mode setting.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "node/node.h"
#include "store/openfile.h"

namespace nsk {

class TerminalOpen : public OpenFile {
 public:
  TerminalOpen(const node::Destination& destination, const node::Terminal& terminal)
      : destination_(destination), terminal_(terminal) {}

  void typeinfo(INT* words) override;
  INT setparam(INT function, const char* params, INT param_count, char* answer, INT answer_max,
               INT* count) override;
  // 11 BREAK mode is kept with the open (docs/files.md); other functions are not served.
  INT setmode(INT function, INT param1, INT param2) override;
  // A window's answer comes setparam_delay_cs after the request, or never when its destination
  // is silent; the answer is copied to the caller's array when it comes.
  INT start_setparam(INT function, const char* params, INT param_count, char* answer,
                     INT answer_max) override;
  void cancel() override;

 protected:
  bool setparam_outstanding() const { return setparam_outstanding_; }
  // complete() of an outstanding nowait SETPARAM.
  INT complete_setparam(std::optional<std::int64_t> limit_us, INT* count, bool* pending);

  node::Destination destination_;
  node::Terminal terminal_;
  INT break_mode_ = 0;

 private:
  // When the answer to a request made now comes (nullopt: never); now for a request that the
  // window does not serve.
  std::optional<std::chrono::steady_clock::time_point> answer_due(INT error) const;

  bool setparam_outstanding_ = false;
  std::optional<std::chrono::steady_clock::time_point> setparam_due_;
  INT setparam_error_ = 0;
  std::string setparam_answer_;
  char* setparam_to_ = nullptr;
};

// Where the lines written to a terminal go, as its output says: standard output (the console),
// a transcript file, a tty, or a sink whose writes fail after a number of them.  A line is its
// bytes and "\n"; a tty adds its own carriage return, as it does for every program.
class TerminalLines {
 public:
  TerminalLines() = default;
  TerminalLines(const TerminalLines&) = delete;
  TerminalLines& operator=(const TerminalLines&) = delete;
  ~TerminalLines();

  // Opens what output names; the open's error.  A tty is opened for writing only, and its
  // settings are never changed through it.
  INT open(const node::Output& output);
  INT write(const char* buffer, INT write_count, INT* count);

 private:
  node::Output output_;
  int fd_ = -1;        // transcript or tty; -1: standard output
  int writes_ = 0;
  std::string line_;   // the line being written, kept to reuse its storage
};

using Clock = std::chrono::steady_clock;

// The moment a wait of limit_us microseconds that starts now ends (nullopt: never).
std::optional<Clock::time_point> deadline_after(std::optional<std::int64_t> limit_us);

// Sleeps until when; nullopt sleeps for good (an operation that never completes, waited on
// without a limit).
void sleep_until(std::optional<Clock::time_point> when);

}  // namespace nsk

// Real ttys: opening one, raw mode for a query with the settings put back at the close and at
// every end of the process (fatal signals included), reads limited in time, whole writes.  No
// node here: the callers give paths, descriptors and deadlines.
//
// Job control: a process that is not in the foreground process group of its controlling tty is
// stopped (SIGTTIN, SIGTTOU) when it reads from that tty or changes its settings.  Callers ask
// in_foreground() before they read; raw mode is never entered from the background, while the
// settings are put back from anywhere (with SIGTTOU blocked for that call).
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/types.h"

namespace nsk::tty {

using Clock = std::chrono::steady_clock;

// Opens path read-write (O_NOCTTY | O_CLOEXEC | O_NONBLOCK): the descriptor, or -1 with *error
// the platform's error.
int open_read_write(const std::string& path, INT* error);

// True unless fd is the controlling tty of this process and another process group is in its
// foreground (a tty that is no one's controlling tty, or another session's, never stops us).
bool in_foreground(int fd);

// settings made raw: no echo, not canonical, input bytes unchanged (no CR to LF, no XON/XOFF),
// one byte completes a read; signals and output processing are kept.
termios raw_settings(termios settings);

// Raw mode of the tty behind fd, shared by every holder of that tty in this process: the first
// hold saves the settings and makes them raw, the last release puts them back.  A hold is -1
// when fd is no tty, this process is in the background, or the fixed table (16 ttys) is full of
// raw ones; the read then goes on in the tty's own mode.
int hold_raw(int fd);
// Gives a hold up; with flush_input the input still waiting is thrown away first (a reply that
// came after its wait is then not left for the shell).
void release_raw(int hold, bool flush_input);

// Reads into buffer (capacity bytes) until a line end (CR or LF) came, the buffer is full or
// the deadline passed (nullopt: no deadline).  0 with *count bytes when some came; 40 when none
// came in time; 1 at end of file; else the read's error.
INT read_until(int fd, char* buffer, INT capacity, std::optional<Clock::time_point> deadline,
               INT* count);

// Writes all of data; the error of the first failing write.
INT write_all(int fd, const char* data, std::size_t length);

}  // namespace nsk::tty

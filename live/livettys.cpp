// The ttys of the live node: which /dev paths have a name, the name, and the way back.
#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "live/livenode.h"
#include "base/text.h"

namespace nsk::live {
namespace {

// One row per tty family: its /dev path before the number, the destination before the number.
// A destination name holds at most 7 characters after "$", which bounds the number.
struct TtyFamily {
  // Text before the number in the /dev path; a path matches only when everything after it is a tty
  // number.
  std::string_view path_prefix;
  // Text before the number in the destination name; "$" plus at most 7 characters keeps the whole
  // name within DESTINATION_MAX.
  std::string_view destination_prefix;
  TtyKind kind;
};

// "/dev/tty" is a prefix of every serial path, and "$TTY" of every serial destination, but the
// rest must be all digits, so "/dev/ttyS0" gives "S0" there and falls through to its own row.
constexpr std::array<TtyFamily, 6> FAMILIES = {{
    {"/dev/pts/", "$PTY", TtyKind::Pty},
    {"/dev/ttyS", "$TTYS", TtyKind::Serial},
    {"/dev/ttyUSB", "$TTYU", TtyKind::Serial},
    {"/dev/ttyACM", "$TTYA", TtyKind::Serial},
    {"/dev/ttyAMA", "$TTYM", TtyKind::Serial},
    {"/dev/tty", "$TTY", TtyKind::Console},
}};

constexpr std::string_view CONSOLE_PATH = "/dev/console";
constexpr std::string_view CONSOLE_DESTINATION = "$CONSOLE";
constexpr std::size_t DESTINATION_MAX = 8;

// A tty number as the kernel writes it: decimal digits without leading zeros.
bool is_tty_number(std::string_view digits) {
  // Rejecting leading zeros keeps the mapping one-to-one: "/dev/tty01" gets no name, so a name
  // always maps back to the path it came from.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::optional<TtyName> name_for_tty(std::string_view tty_path) {
  // "/dev/console" has no number, so it is matched whole before the numbered families.
  if (tty_path == CONSOLE_PATH) return TtyName{TtyKind::Console, std::string(CONSOLE_DESTINATION)};
  for (const TtyFamily& family : FAMILIES) {
    if (!tty_path.starts_with(family.path_prefix)) continue;
    std::string_view number = tty_path.substr(family.path_prefix.size());
    if (!is_tty_number(number)) continue;
    std::string destination = std::string(family.destination_prefix) + std::string(number);
    // The first family that parses decides: "/dev/pts/12345" gives "$PTY12345", 9 characters, so
    // it gets no name and no other family is tried.
    if (destination.size() > DESTINATION_MAX) return std::nullopt;
    return TtyName{family.kind, destination};
  }
  return std::nullopt;
}

std::optional<std::string> tty_for_name(std::string_view name) {
  // Names are compared after upshift, so the destination prefixes must match upshift's result.
  std::string text = upshift(name);
  std::string_view rest = text;
  // A "\\node." prefix is skipped through its first dot; a name that starts with a backslash but
  // has no dot gives nothing.
  if (rest.starts_with("\\")) {
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    rest = rest.substr(dot + 1);
  }
  std::string_view destination = rest.substr(0, rest.find('.'));
  // A dot after the destination means a qualifier follows, and only TTY_TERMINAL is accepted
  // there: "$PTY3" and "$PTY3." followed by TTY_TERMINAL both give "/dev/pts/3".
  if (destination.size() < rest.size() && rest.substr(destination.size() + 1) != TTY_TERMINAL)
    return std::nullopt;
  if (destination == CONSOLE_DESTINATION) return std::string(CONSOLE_PATH);
  for (const TtyFamily& family : FAMILIES) {
    if (!destination.starts_with(family.destination_prefix)) continue;
    std::string_view number = destination.substr(family.destination_prefix.size());
    if (is_tty_number(number) && destination.size() <= DESTINATION_MAX)
      return std::string(family.path_prefix) + std::string(number);
  }
  return std::nullopt;
}

// Patterns are comma-separated fnmatch globs with no flags, and empty ones are skipped:
// "xterm-256color" against "screen*,xterm*" is true. An empty term is never answered.
bool emulator_answers(std::string_view term, std::string_view patterns) {
  if (term.empty()) return false;
  const std::string type(term);
  while (!patterns.empty()) {
    const std::size_t comma = std::min(patterns.find(','), patterns.size());
    const std::string pattern(patterns.substr(0, comma));
    if (!pattern.empty() && ::fnmatch(pattern.c_str(), type.c_str(), 0) == 0) return true;
    patterns = patterns.substr(std::min(comma + 1, patterns.size()));
  }
  return false;
}

std::optional<std::string> environment_value(std::string_view environ_block,
                                              std::string_view name) {
  // The block is NUL-separated "NAME=value" entries, and the first matching entry wins.
  // "TERMINAL=x" does not match TERM because the character after the name must be '='. "TERM="
  // gives an empty string rather than nullopt.
  while (!environ_block.empty()) {
    const std::size_t end = std::min(environ_block.find('\0'), environ_block.size());
    const std::string_view entry = environ_block.substr(0, end);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    environ_block = environ_block.substr(std::min(end + 1, environ_block.size()));
  }
  return std::nullopt;
}

std::optional<std::string> tty_path_for_device(std::uint32_t tty_nr) {
  // The kernel's encoding of a device number in /proc/<pid>/stat.
  const std::uint32_t major = (tty_nr >> 8) & 0xfffu;
  // The minor number is split, with its low 8 bits in bits 0-7 and its high bits in bits 20-31.
  // The major sits in bits 8-19. So 0x8801 has major 136 and minor 1.
  const std::uint32_t minor = (tty_nr & 0xffu) | ((tty_nr >> 12) & 0xfff00u);
  // Eight majors share one pts numbering in blocks of 256: major 137 with minor 5 gives
  // "/dev/pts/261".
  if (major >= 136 && major <= 143) return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
  if (major == 4 && minor < 64) return "/dev/tty" + std::to_string(minor);
  // Serial ports on major 4 start at minor 64, so minor 65 gives "/dev/ttyS1".
  if (major == 4) return "/dev/ttyS" + std::to_string(minor - 64);
  if (major == 5 && minor == 1) return std::string(CONSOLE_PATH);
  if (major == 188) return "/dev/ttyUSB" + std::to_string(minor);
  if (major == 166) return "/dev/ttyACM" + std::to_string(minor);
  if (major == 204 && minor >= 64) return "/dev/ttyAMA" + std::to_string(minor - 64);
  return std::nullopt;
}

}  // namespace nsk::live

// The layouts of the start-up and PARAM messages, which the node's PARAMs must fit as well as
// the program's routines.
#pragma once

namespace nsk {

// Start-up message layout (bytes): 0-1 message code -1; 2-17 default volume and subvolume;
// 18-41 IN file name (internal form); 42-65 OUT file name (internal form, 24 blanks for an empty
// OUT); 66.. parameter text, ended by a zero byte (at most 530 bytes with the zero).
constexpr int STARTUP_MESSAGE_MAX = 596;
constexpr int STARTUP_OUT_OFFSET = 42;
constexpr int STARTUP_PARAM_OFFSET = 66;
constexpr int STARTUP_PARAM_MAX = 530;

// PARAM message: 0-1 message code -3, 2-3 number of PARAMs, then for each: name length (1 byte),
// name, value length (1 byte), value.  At most 1028 bytes.
constexpr int PARAM_MESSAGE_MAX = 1028;

}  // namespace nsk

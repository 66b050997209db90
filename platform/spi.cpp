// The SPI procedures over the buffer layout of spibuffer.h.
#include "platform/spi.h"

#include <algorithm>
#include <cstring>

#include "node/faults.h"
#include "platform/internal/spibuffer.h"

namespace nsk {
namespace {

using namespace spibuf;

// Every length and offset in the buffer header counts bytes, so tokens are written and read
// through this byte view of the word array.
char* bytes(INT* buffer) { return reinterpret_cast<char*>(buffer); }

// The index-th token of code in buffer (index from 1); 0 or the SPI error.
INT find_token(const INT* buffer, INT32 code, int index, Token* found) {
  // Tokens are walked in order from the end of the header, and only tokens with a matching code
  // count towards index; index 3 means the third such token, not the third token.
  int seen = 0;
  bool broken = false;
  for (int at = HEADER_BYTES;;) {
    const std::optional<Token> token = token_at(buffer, at, &broken);
    // An absent token means either the end of the used part or a token that token_at could not
    // read; only the second is reported as an invalid buffer.
    if (!token) return broken ? spierr::INVALID_BUFFER : spierr::TOKEN_NOT_FOUND;
    if (token->code == code && ++seen == index) {
      *found = *token;
      return 0;
    }
    at = next_offset(*token);
  }
}

INT header_token(INT* buffer, INT32 token_id, const void* token_value) {
  // token_value is read even for a reset, so a reset must still pass a value.
  if (token_value == nullptr) return spierr::MISSING_PARAM;
  INT value;
  std::memcpy(&value, token_value, sizeof value);
  if (token_id == ZSPI_TKN_RESET_BUFFER) {
    buffer[POSITION] = 0;
    return 0;
  }
  // The buffer length can be lowered but never below the bytes already used, or tokens would lie
  // past the end.
  if (value < buffer[USED_LENGTH]) return spierr::ILLEGAL_PARAM;
  buffer[BUFFER_LENGTH] = value;
  return 0;
}

}  // namespace

INT SSINIT(INT* buffer, INT buffer_length, const INT* ssid, INT header_type, INT command,
           INT object_type, INT max_field_version) {
  // An injected fault is returned before any argument is checked.
  if (const INT error = fault::injected("SSINIT")) return error;
  if (buffer == nullptr || ssid == nullptr) return spierr::MISSING_PARAM;
  if (buffer_length < HEADER_BYTES) return spierr::BUFFER_FULL;
  std::memset(buffer, 0, HEADER_BYTES);
  buffer[HEADER_TYPE] = header_type;
  // The length is rounded down to even, e.g. 101 becomes 100, so that padded tokens always end on
  // a word boundary.
  buffer[BUFFER_LENGTH] = static_cast<INT>(buffer_length & ~1);
  buffer[USED_LENGTH] = HEADER_BYTES;
  std::memcpy(buffer + SSID, ssid, SPI_SSID_WORDS * 2);
  buffer[COMMAND] = command;
  buffer[OBJECT_TYPE] = object_type;
  buffer[MAX_FIELD_VERSION] = max_field_version;
  buffer[SIGNATURE] = SIGNATURE_VALUE;
  return 0;
}

INT SSPUTTKN(INT* buffer, INT32 token_id, const void* token_value) {
  if (const INT error = fault::injected("SSPUTTKN")) return error;
  if (buffer == nullptr) return spierr::MISSING_PARAM;
  if (!valid(buffer)) return spierr::INVALID_BUFFER;
  // These two header tokens change header words instead of appending a token.
  if (token_id == ZSPI_TKN_BUFLEN || token_id == ZSPI_TKN_RESET_BUFFER) {
    return header_token(buffer, token_id, token_value);
  }
  // The used length is kept by the buffer itself and cannot be set.
  if (token_id == ZSPI_TKN_USEDLEN) return spierr::ILLEGAL_TOKEN;
  const int length = code_length(token_id);
  if (token_value == nullptr && length != 0) return spierr::MISSING_PARAM;
  int size = length;
  if (length == VARIABLE_LENGTH) {
    INT count;
    std::memcpy(&count, token_value, sizeof count);
    if (count < 0) return spierr::ILLEGAL_PARAM;
    // A variable-length value begins with its byte count, so the stored value is that count word
    // plus count bytes; count 3 gives size 5.
    size = 2 + count;
  }
  const int used = buffer[USED_LENGTH];
  // Four bytes of code, the value, and one pad byte when the value is odd; size 5 gives total 10.
  const int total = 4 + size + size % 2;
  // Nothing is written when the token does not fit, so the buffer stays as it was.
  if (used + total > buffer[BUFFER_LENGTH]) return spierr::BUFFER_FULL;
  const INT words[2] = {static_cast<INT>(static_cast<std::uint32_t>(token_id) >> 16),
                        static_cast<INT>(token_id & 0xFFFF)};
  std::memcpy(bytes(buffer) + used, words, sizeof words);
  if (size > 0) std::memcpy(bytes(buffer) + used + 4, token_value, static_cast<size_t>(size));
  if (size % 2 != 0) bytes(buffer)[used + 4 + size] = 0;
  buffer[USED_LENGTH] = static_cast<INT>(used + total);
  return 0;
}

INT SSGETTKN(INT* buffer, INT32 token_id, void* token_value, INT value_max,
             std::optional<INT> index) {
  if (const INT error = fault::injected("SSGETTKN")) return error;
  if (buffer == nullptr || token_value == nullptr) return spierr::MISSING_PARAM;
  if (!valid(buffer)) return spierr::INVALID_BUFFER;
  if (token_id == ZSPI_TKN_USEDLEN || token_id == ZSPI_TKN_BUFLEN) {
    // Header values need room for one word.
    if (value_max < 2) return spierr::ILLEGAL_PARAM;
    const INT value = buffer[token_id == ZSPI_TKN_USEDLEN ? USED_LENGTH : BUFFER_LENGTH];
    std::memcpy(token_value, &value, sizeof value);
    return 0;
  }
  const int which = index.value_or(1);
  if (which < 1) return spierr::ILLEGAL_PARAM;
  Token token;
  if (const INT error = find_token(buffer, token_id, which, &token)) return error;
  // A value larger than value_max is refused outright, not cut.
  if (token.value_size > value_max) return spierr::ILLEGAL_PARAM;
  std::memcpy(token_value, bytes(buffer) + token.value_offset,
              static_cast<size_t>(token.value_size));
  return 0;
}

INT SSGET(INT* buffer, const INT* token_map, void* token_value, INT value_max,
          std::optional<INT> index) {
  if (const INT error = fault::injected("SSGET")) return error;
  if (buffer == nullptr || token_map == nullptr || token_value == nullptr) {
    return spierr::MISSING_PARAM;
  }
  if (!valid(buffer)) return spierr::INVALID_BUFFER;
  // The map's first two words form the token code, high word first, as SSPUTTKN stores it.
  const INT32 map_code = static_cast<INT32>(
      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(token_map[0])) << 16) |
      static_cast<std::uint16_t>(token_map[1]));
  const int record_length = token_map[2];
  if (code_length(map_code) != VARIABLE_LENGTH || record_length <= 0) {
    return spierr::ILLEGAL_TOKEN;
  }
  const int which = index.value_or(1);
  if (which < 1) return spierr::ILLEGAL_PARAM;
  Token token;
  if (const INT error = find_token(buffer, map_code, which, &token)) return error;
  // The count word is skipped; unlike SSGETTKN the value is cut to the smallest of stored size,
  // record length and value_max, e.g. stored 10, record 6, max 8 copies 6 bytes.
  const int stored = token.value_size - 2;
  const int n = std::min({stored, record_length, std::max<int>(value_max, 0)});
  std::memcpy(token_value, bytes(buffer) + token.value_offset + 2, static_cast<size_t>(n));
  return 0;
}

}  // namespace nsk

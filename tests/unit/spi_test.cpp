// SPI buffers and the simulated Telnet server behind the node's control point: a request built
// with SSINIT and SSPUTTKN as the library builds it, sent with WRITEREADX, completed by
// AWAITIOX and read with SSGET; wrongly built requests get no window record.
#include "platform/spi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "platform/filesystem.h"
#include "platform/names.h"
#include "node/node.h"

namespace nsk {
namespace {

// Token codes that build puts into every request, in this order. Each test case changes one of the
// request's values to make the server refuse it.
constexpr INT32 TKN_WINDOW_NAME = 0x01FF2706;
constexpr INT32 TKN_SERVER_NAME = 0x1920FF0D;
constexpr INT32 TKN_MINUS_TWO = 0x0B0226FD;
constexpr INT32 TKN_ZERO = 0x0202FE0A;
// Map handed to SSGET to take the window record out of a reply. Its words are opaque to these
// tests.
constexpr INT WINDOW_MAP[14] = {0x08FF, 0x000C, 0x01C6, 0x4315, 0x4600, 0x0001, 0x4418,
                                static_cast<INT>(0xA000), 0x0001, 0x441E, 0x2A00, 0x0001, 0x4706,
                                static_cast<INT>(0xB600)};
// Size of the SPI buffer in bytes. buffer_ declares it as BUFFER_BYTES / 2 INT words, and the
// header word set in take_record holds the same byte count.
constexpr int BUFFER_BYTES = 900;

// Subsystem id passed to SSINIT as raw words. Changing the owner, number or version makes the
// server reply with retcode 2.
struct Ssid {
  char owner[8] = {'T', 'A', 'N', 'D', 'E', 'M', ' ', ' '};
  INT number = 91;
  INT version = 0x4801;
};

// Counted value: a length word, then up to 36 bytes of text.
struct VariableName {
  INT length;
  char bytes[36];
};

// What a request may get wrong.
struct Request {
  // Every default is the correctly built value. with_zero = false leaves out the last token
  // entirely, which the server answers with retcode 6.
  Ssid ssid;
  INT header_type = 0, command = 3, object_type = 25, max_field_version = 1;
  std::string window = "$ZTN0.#PTY1";
  INT32 window_token = TKN_WINDOW_NAME;
  std::string node_name = "\\ALPHA";
  INT minus_two = -2, zero = 0;
  bool with_zero = true;
};

// Node \ALPHA with time_scale 0.001, so simulated waits take a thousandth of their nominal time.
// $ZTN0 is a Telnet server with two windows. $TC1 is not a Telnet server, so a request for it gets
// retcode 4. #RAW keeps a 13-byte address field that starts with three zero bytes.
node::Node telnet_node() {
  node::Node n;
  n.name = "\\ALPHA";
  n.time_scale = 0.001;
  node::Destination ztn;
  ztn.name = "$ZTN0";
  ztn.device_type = DEVICE_TELNET;
  node::Terminal pty;
  pty.name = "#PTY1";
  pty.address = "192.0.2.17";
  pty.port = "50123";
  pty.address2 = "10.1.2.3";
  pty.port2 = "23";
  node::Terminal raw;
  raw.name = "#RAW";
  raw.address_field_raw = std::string("\0\0\0" "1.2.3.4 80", 13);
  ztn.terminals = {pty, raw};
  node::Destination tc;
  tc.name = "$TC1";
  tc.terminals = {node::Terminal{}};
  n.destinations = {ztn, tc};
  return n;
}

class Spi : public ::testing::Test {
 protected:
  // Each test starts from this node, so settings changed by SpiNode do not carry over to the next
  // test.
  void SetUp() override { node::set_current(telnet_node()); }
  void TearDown() override {
    // File numbers 0 to 15 are closed after each test so that an open from one test cannot serve
    // the next.
    for (INT f = 0; f < 16; ++f) FILE_CLOSE_(f);
  }

  // Builds the request as the library does; the used length.
  INT build(const Request& r) {
    // SSINIT writes the header and takes the ssid's words; a nonzero result means the buffer was
    // too small or a parameter was refused.
    EXPECT_EQ(SSINIT(buffer_, BUFFER_BYTES, reinterpret_cast<const INT*>(&r.ssid), r.header_type,
                     r.command, r.object_type, r.max_field_version),
              0);
    // The window name goes in as a counted value whose length is the name's size; its unused bytes
    // stay zero.
    VariableName name{static_cast<INT>(r.window.size()), {}};
    std::memcpy(name.bytes, r.window.data(), r.window.size());
    EXPECT_EQ(SSPUTTKN(buffer_, r.window_token, &name), 0);
    // The server value is 32 bytes: the node name blank-padded to 8, the first 8 bytes of the
    // window name's internal form, then 16 blanks. For "\\ALPHA" that is "\\ALPHA  " followed by
    // those 24 bytes.
    char internal[24];
    EXPECT_EQ(FILENAME_TO_OLDFILENAME_(r.window.data(), static_cast<INT>(r.window.size()),
                                       internal),
              0);
    std::string server = r.node_name;
    server.resize(8, ' ');
    server += std::string(internal, 8) + std::string(16, ' ');
    EXPECT_EQ(SSPUTTKN(buffer_, TKN_SERVER_NAME, server.data()), 0);
    EXPECT_EQ(SSPUTTKN(buffer_, TKN_MINUS_TWO, &r.minus_two), 0);
    if (r.with_zero) {
      EXPECT_EQ(SSPUTTKN(buffer_, TKN_ZERO, &r.zero), 0);
    }
    INT used = 0;
    // The used length is read back from the buffer, so the request sends exactly the bytes
    // written.
    EXPECT_EQ(SSGETTKN(buffer_, ZSPI_TKN_USEDLEN, &used, 2), 0);
    return used;
  }

  // Sends the buffer on a nowait open of the control point; the exchange's error.
  INT exchange(INT used, INT32 limit = 3000) {
    // The control point is opened once per test with a nowait depth of 1; later calls reuse
    // spi_file_.
    if (spi_file_ < 0) {
      EXPECT_EQ(FILE_OPEN_("\\ALPHA.$ZNET.#ZSPI", 18, &spi_file_, {}, {}, 1), 0);
    }
    // The request's used bytes are sent, and the reply may fill the whole buffer.
    EXPECT_EQ(WRITEREADX(spi_file_, reinterpret_cast<char*>(buffer_), used, BUFFER_BYTES), 0);
    INT fnum = spi_file_;
    INT count = 0;
    // AWAITIOX's own result is ignored; the exchange's error is read from FILE_GETINFO_ instead.
    // The test below sees 40 when the limit expires.
    AWAITIOX(&fnum, &count, nullptr, limit);
    INT error = -1;
    EXPECT_EQ(FILE_GETINFO_(spi_file_, &error), 0);
    return error;
  }

  // Prepares the reply for reading as the library does, then takes the record.
  INT take_record() {
    // Zeroing the record first lets tests prove that SSGET wrote nothing, or nothing past the
    // record's 454 bytes.
    std::memset(record_, 0, sizeof record_);
    // The reply came back with the sent length in its header, so the buffer length is set to the
    // full 900 bytes both in the header word and through ZSPI_TKN_BUFLEN before the reset token
    // and SSGET.
    buffer_[1] = BUFFER_BYTES;
    const INT length = BUFFER_BYTES;
    EXPECT_EQ(SSPUTTKN(buffer_, ZSPI_TKN_BUFLEN, &length), 0);
    const INT zero = 0;
    EXPECT_EQ(SSPUTTKN(buffer_, ZSPI_TKN_RESET_BUFFER, &zero), 0);
    return SSGET(buffer_, WINDOW_MAP, record_, sizeof record_, 1);
  }

  // A 40-byte field of the record. Offset 190 holds address and port, offset 150 holds the second
  // address and port.
  std::string field(int offset) const { return std::string(record_ + offset, 40); }

  INT buffer_[BUFFER_BYTES / 2] = {};
  char record_[BUFFER_BYTES] = {};
  INT spi_file_ = -1;
};

// Pads to the 40-byte field width with blanks; text longer than 40 bytes would be cut.
std::string blank_padded(std::string text) {
  text.resize(40, ' ');
  return text;
}

TEST_F(Spi, WindowRecordComesBackForARequestBuiltRight) {
  ASSERT_EQ(exchange(build({})), 0);
  ASSERT_EQ(take_record(), 0);
  EXPECT_EQ(field(190), blank_padded("192.0.2.17 50123"));
  EXPECT_EQ(field(150), blank_padded("10.1.2.3 23"));
  INT retcode = -1;
  EXPECT_EQ(SSGETTKN(buffer_, ZSPI_TKN_RETCODE, &retcode, 2), 0);
  EXPECT_EQ(retcode, 0);
  // Nothing of the record reaches beyond its 454 bytes.
  for (int i = 454; i < BUFFER_BYTES; ++i) ASSERT_EQ(record_[i], 0) << i;
}

// The raw field is copied as the node holds it: 13 bytes, the rest zero rather than blank. The
// second field, which #RAW lacks, is all blanks.
TEST_F(Spi, RawFieldIsGivenAsTheNodeHasIt) {
  Request r;
  r.window = "$ZTN0.#RAW";
  ASSERT_EQ(exchange(build(r)), 0);
  ASSERT_EQ(take_record(), 0);
  EXPECT_EQ(field(190), std::string("\0\0\0" "1.2.3.4 80", 13) + std::string(27, '\0'));
  EXPECT_EQ(field(150), std::string(40, ' '));
}

// The same nowait open serves a second write-read after the first reply has been read.
TEST_F(Spi, SecondRequestOnTheSameOpenIsServedToo) {
  ASSERT_EQ(exchange(build({})), 0);
  ASSERT_EQ(take_record(), 0);
  ASSERT_EQ(exchange(build({})), 0);
  ASSERT_EQ(take_record(), 0);
  EXPECT_EQ(field(190), blank_padded("192.0.2.17 50123"));
}

// One spoiled request: a label for the trace, the change to a correct Request, and the retcode the
// server must give.
struct WrongRequest {
  const char* what;
  std::function<void(Request*)> spoil;
  INT retcode;
};

// Retcode by fault: 2 ssid, 3 header values, 7 window token code, 4 window not on a Telnet server
// of the node, 5 server name, 6 wrong or missing values. In each case the exchange itself
// succeeds.
TEST_F(Spi, WronglyBuiltRequestGetsNoRecord) {
  const WrongRequest CASES[] = {
      {"ssid owner", [](Request* r) { r->ssid.owner[0] = 'X'; }, 2},
      {"ssid subsystem", [](Request* r) { r->ssid.number = 92; }, 2},
      {"ssid version", [](Request* r) { r->ssid.version = 0x4802; }, 2},
      {"header type", [](Request* r) { r->header_type = 1; }, 3},
      {"command", [](Request* r) { r->command = 4; }, 3},
      {"object type", [](Request* r) { r->object_type = 24; }, 3},
      {"max field version", [](Request* r) { r->max_field_version = 0; }, 3},
      {"window token code", [](Request* r) { r->window_token = 0x01FF2707; }, 7},
      {"window of no Telnet server", [](Request* r) { r->window = "$TC1"; }, 4},
      {"window not on the node", [](Request* r) { r->window = "$ZTN0.#PTY9"; }, 4},
      {"server name", [](Request* r) { r->node_name = "\\BETA"; }, 5},
      {"value -2", [](Request* r) { r->minus_two = -1; }, 6},
      {"value 0", [](Request* r) { r->zero = 1; }, 6},
      {"missing token", [](Request* r) { r->with_zero = false; }, 6},
  };
  for (const WrongRequest& c : CASES) {
    SCOPED_TRACE(c.what);
    // A fresh Request for each case, so only one value is ever wrong at a time.
    Request r;
    c.spoil(&r);
    ASSERT_EQ(exchange(build(r)), 0);
    EXPECT_EQ(take_record(), spierr::TOKEN_NOT_FOUND);
    INT retcode = -1;
    EXPECT_EQ(SSGETTKN(buffer_, ZSPI_TKN_RETCODE, &retcode, 2), 0);
    EXPECT_EQ(retcode, c.retcode);
    // With no record in the reply, SSGET must leave every byte of the record area zero.
    EXPECT_EQ(std::string(record_, 454), std::string(454, '\0'));
  }
}

// The reply is cut to read_count bytes. Buffer bytes past that count are filled with 'x'
// beforehand, so the check on bytes[read_count] proves nothing was written past the count.
TEST_F(Spi, ReplyCutToAShortReadCountCarriesNoRecord) {
  ASSERT_EQ(FILE_OPEN_("$ZNET.#ZSPI", 11, &spi_file_, {}, {}, 1), 0);
  for (const INT read_count : {INT{100}, INT{10}}) {
    SCOPED_TRACE(read_count);
    const INT used = build({});
    char* bytes = reinterpret_cast<char*>(buffer_);
    std::memset(bytes + read_count, 'x', static_cast<size_t>(BUFFER_BYTES - read_count));
    ASSERT_EQ(WRITEREADX(spi_file_, bytes, used, read_count), 0);
    INT fnum = spi_file_, count = 0;
    ASSERT_EQ(AWAITIOX(&fnum, &count, nullptr, 3000), 0);
    EXPECT_LE(count, read_count);
    EXPECT_EQ(bytes[read_count], 'x');
    // 100 bytes keep the 32-byte header, and the record is simply missing. 10 bytes do not hold a
    // whole header, so SSGET refuses the buffer itself.
    if (read_count >= 32) {
      EXPECT_EQ(take_record(), spierr::TOKEN_NOT_FOUND);
    } else {
      EXPECT_EQ(SSGET(buffer_, WINDOW_MAP, record_, sizeof record_), spierr::INVALID_BUFFER);
    }
  }
}

class SpiNode : public Spi {
 protected:
  // Replaces the current node with the Telnet node plus the given control-point settings;
  // spi_file_ stays open across the change.
  void with(node::Spi spi) {
    node::Node n = telnet_node();
    n.spi = spi;
    node::set_current(n);
  }
};

TEST_F(SpiNode, SilentControlPointLetsTheLimitExpireAndTheFileServesAgain) {
  // With these settings the control point never answers: the 3000 limit expires with error 40 and
  // no record. The same open then serves again once the node answers.
  with({0, true, 0});
  const INT used = build({});
  EXPECT_EQ(exchange(used, 3000), 40);
  EXPECT_EQ(take_record(), spierr::TOKEN_NOT_FOUND);
  with({0, false, 0});
  ASSERT_EQ(exchange(build({})), 0);
  EXPECT_EQ(take_record(), 0);
}

TEST_F(SpiNode, ExchangeErrorEndsTheExchange) {
  // With these settings the exchange ends with error 201, and that error is the one FILE_GETINFO_
  // reports.
  with({0, false, 201});
  EXPECT_EQ(exchange(build({})), 201);
}

TEST_F(SpiNode, DelayIsSpentInTheWait) {
  node::Node n = telnet_node();
  // time_scale 1.0 makes the delay real. 3 centiseconds is 30 ms; the 25 ms floor leaves room for
  // clock rounding.
  n.time_scale = 1.0;
  n.spi.delay_cs = 3;
  node::set_current(n);
  const INT used = build({});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(exchange(used), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(25));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(take_record(), 0);
}

TEST(SpiBuffer, HeaderAndTokens) {
  INT buffer[40] = {};
  const Ssid ssid;
  // 31 bytes cannot hold the 32-byte header; the 80-byte buffer can, and its header word records
  // the 80.
  EXPECT_EQ(SSINIT(buffer, 31, reinterpret_cast<const INT*>(&ssid), 0, 3), spierr::BUFFER_FULL);
  ASSERT_EQ(SSINIT(buffer, sizeof buffer, reinterpret_cast<const INT*>(&ssid), 0, 3), 0);
  EXPECT_EQ(buffer[1], 80);
  const INT one = 1, two = 2;
  // The same token put twice is kept twice. Each 2-byte value takes 6 bytes, so the used length is
  // 32 + 6 + 6 = 44. Index 2 reads the second occurrence, index 3 finds none, and a 1-byte result
  // is too small for a 2-byte value.
  ASSERT_EQ(SSPUTTKN(buffer, 0x0202AAAA, &one), 0);
  ASSERT_EQ(SSPUTTKN(buffer, 0x0202AAAA, &two), 0);
  INT used = 0;
  ASSERT_EQ(SSGETTKN(buffer, ZSPI_TKN_USEDLEN, &used, 2), 0);
  EXPECT_EQ(used, 32 + 6 + 6);
  INT value = 0;
  ASSERT_EQ(SSGETTKN(buffer, 0x0202AAAA, &value, 2, 2), 0);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(SSGETTKN(buffer, 0x0202AAAA, &value, 2, 3), spierr::TOKEN_NOT_FOUND);
  EXPECT_EQ(SSGETTKN(buffer, 0x0202AAAA, &value, 1), spierr::ILLEGAL_PARAM);
  // 80 - 44 = 36 bytes left: a counted value of 30 bytes takes 4 + 2 + 30.
  const VariableName fits{30, {}};
  // 44 + 36 fills the 80 bytes exactly, so another 6-byte token is refused, and the checked header
  // word stays at 80.
  ASSERT_EQ(SSPUTTKN(buffer, 0x01FF0001, &fits), 0);
  EXPECT_EQ(SSPUTTKN(buffer, 0x0202AAAA, &one), spierr::BUFFER_FULL);
  EXPECT_EQ(buffer[2], 80);
  const INT small = 40;
  // A buffer length of 40 is below the 80 bytes already in use and is refused.
  EXPECT_EQ(SSPUTTKN(buffer, ZSPI_TKN_BUFLEN, &small), spierr::ILLEGAL_PARAM);
  INT garbage[40] = {};
  // A zeroed buffer that never went through SSINIT is refused by both SSPUTTKN and SSGET.
  EXPECT_EQ(SSPUTTKN(garbage, 0x0202AAAA, &one), spierr::INVALID_BUFFER);
  EXPECT_EQ(SSGET(garbage, WINDOW_MAP, &value, 2), spierr::INVALID_BUFFER);
}

TEST(SpiBuffer, SsgetCutsTheRecordToTheValueArea) {
  INT buffer[300] = {};
  const Ssid ssid;
  ASSERT_EQ(SSINIT(buffer, sizeof buffer, reinterpret_cast<const INT*>(&ssid), 0, 3), 0);
  struct {
    // A 454-byte counted record of repeating letters, stored under one token.
    INT length = 454;
    char bytes[454];
  } record;
  for (int i = 0; i < 454; ++i) record.bytes[i] = static_cast<char>('A' + i % 26);
  ASSERT_EQ(SSPUTTKN(buffer, 0x08FF000C, &record), 0);
  char value[12];
  std::memset(value, '-', sizeof value);
  // SSGET copies only the 10 bytes allowed, "A" to "J", and leaves the two guard bytes after them
  // untouched.
  ASSERT_EQ(SSGET(buffer, WINDOW_MAP, value, 10), 0);
  EXPECT_EQ(std::string(value, 12), "ABCDEFGHIJ--");
  // Three words that SSGET does not accept as a map give ILLEGAL_TOKEN.
  const INT not_a_map[3] = {0x0802, 0x000C, 454};
  EXPECT_EQ(SSGET(buffer, not_a_map, value, 10), spierr::ILLEGAL_TOKEN);
}

}  // namespace
}  // namespace nsk

// File-name procedures and the name rules behind them (docs/names.md).
#include "platform/names.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "node/faults.h"
#include "node/node.h"
#include "platform/internal/namework.h"

namespace nsk {
namespace names {
namespace {

constexpr std::size_t NODE_BODY_MAX = 7;   // \ + letter + 6
constexpr std::size_t DEST_BODY_MAX = 7;   // $ + letter + 6
// A "#" qualifier is the one part that can run to 9 bytes with its prefix; put_qualifier has to
// drop the "#" to fit it into an 8-byte field.
constexpr std::size_t QUAL_BODY_MAX = 8;   // # + letter + 7
constexpr std::size_t PART_MAX = 8;        // letter + 7

// Only ASCII letters and digits count, so any other byte, including one with the high bit set,
// ends a part in split and fails body_ok.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

// One part of an external name as written: an optional prefix (\ $ #) and letters and digits.
struct Part {
  char prefix = 0;
  std::string_view text;  // prefix included
  // Offset into the whole text given to split, not into this part, so scan can return it directly
  // as a byte count.
  std::size_t end = 0;    // offset just past the part
};

// A body starts with a letter, holds only letters and digits and is 1 to max bytes long; with max
// 7, "A1B2C3D" passes while "1ABC" and "ABCDEFGH" fail.
bool body_ok(std::string_view body, std::size_t max) {
  return !body.empty() && body.size() <= max && is_letter(body[0]) &&
         std::all_of(body.begin(), body.end(), [](char c) { return is_alnum(c); });
}

// Each check looks at the part's own prefix, so a node part standing where a destination is
// expected is refused and never reread as something else.
bool node_ok(const Part& p) { return p.prefix == '\\' && body_ok(p.text.substr(1), NODE_BODY_MAX); }
bool dest_ok(const Part& p) { return p.prefix == '$' && body_ok(p.text.substr(1), DEST_BODY_MAX); }
bool plain_ok(const Part& p) { return p.prefix == 0 && body_ok(p.text, PART_MAX); }
// A first qualifier may be plain (a subvolume) or carry "#"; the second qualifier is checked with
// plain_ok and so never takes a prefix.
bool qual_ok(const Part& p) {
  return plain_ok(p) || (p.prefix == '#' && body_ok(p.text.substr(1), QUAL_BODY_MAX));
}

// At most four parts form a name (\NODE.$DEST.Q1.Q2), so a fifth is never needed.
constexpr std::size_t PARTS_MAX = 4;
// Only the first count entries are filled, and operator[] does not check count, so callers index
// only below it.
struct Parts {
  Part part[PARTS_MAX];
  std::size_t count = 0;
  const Part& operator[](std::size_t i) const { return part[i]; }
};

// Splits the leading parts: each a prefix or none, then letters and digits, then "." or the end.
Parts split(std::string_view text) {
  Parts parts;
  std::size_t at = 0;
  // Splitting stops after the fourth part, so a longer text yields four parts and scan never
  // counts past the fourth.
  while (at < text.size() && parts.count < PARTS_MAX) {
    const std::size_t start = at;
    char prefix = 0;
    // At most one prefix is taken per part: "$$A" gives a "$" with no body, which ends splitting
    // with no parts.
    if (text[at] == '\\' || text[at] == '$' || text[at] == '#') prefix = text[at++];
    while (at < text.size() && is_alnum(text[at])) ++at;
    if (at == start + (prefix != 0 ? 1 : 0)) break;  // no letters or digits: not a part
    // The part text keeps its prefix, so the node, destination and "#" qualifier strings copied
    // into Name include it.
    parts.part[parts.count++] = Part{prefix, text.substr(start, at - start), at};
    // Any byte other than a dot after a body ends the name: "$A,B" yields the single part "$A",
    // ending at offset 2.
    if (at >= text.size() || text[at] != '.') break;
    ++at;
  }
  return parts;
}

// Whether the first k parts form a name; fills *name when they do.
bool form_name(const Parts& parts, std::size_t k, bool node_alone, Name* name) {
  // Built in a local Name, so *name is written only when all k parts pass.
  Name n;
  std::size_t i = 0;
  // A node part is accepted only first; an overlong node body fails here even when the later parts
  // would be fine.
  if (parts[0].prefix == '\\') {
    if (!node_ok(parts[0])) return false;
    n.node = std::string(parts[0].text);
    // A node by itself is a name only when the caller admits it through node_alone.
    if (k == 1) {
      if (!node_alone) return false;
      *name = std::move(n);
      return true;
    }
    i = 1;
  }
  if (parts[i].prefix == '$') {
    // At most two qualifiers follow the destination, so k - i runs from 1 to 3; "$A.B.C.D" fails
    // at k 4 and scan retries with k 3.
    if (!dest_ok(parts[i]) || k - i > 3) return false;
    if (k - i >= 2 && !qual_ok(parts[i + 1])) return false;
    if (k - i == 3 && !plain_ok(parts[i + 2])) return false;
    n.dest = std::string(parts[i].text);
    if (k - i >= 2) n.q1 = std::string(parts[i + 1].text);
    if (k - i == 3) n.q2 = std::string(parts[i + 2].text);
  } else {
    // A partial name: FILE or SUBVOL.FILE, never after a node part.
    if (i != 0 || k > 2) return false;
    // A partial name takes no prefixes, so "#P.F" fails here.
    for (std::size_t j = 0; j < k; ++j) {
      if (!plain_ok(parts[j])) return false;
    }
    // The last given part is always the file, so a one-part name "F" leaves q1 empty rather than
    // storing F as a subvolume.
    n.q2 = std::string(parts[k - 1].text);
    if (k == 2) n.q1 = std::string(parts[0].text);
  }
  *name = std::move(n);
  return true;
}

// Case is ignored by upshifting both sides; node names are matched this way throughout.
bool same_text(std::string_view a, std::string_view b) { return upshift(a) == upshift(b); }

}  // namespace

int scan(std::string_view text, Name* name, bool node_alone) {
  const Parts parts = split(text);
  // The longest run of parts is tried first and shortened until it forms a name: for
  // "$VOL.ABCDEFGHIJ", k 2 fails on the 10-byte qualifier and k 1 gives 4.
  for (std::size_t k = parts.count; k > 0; --k) {
    if (form_name(parts, k, node_alone, name)) return static_cast<int>(parts[k - 1].end);
  }
  // 0 means no leading part forms a name, and *name is then left unchanged.
  return 0;
}

bool parse(std::string_view text, Name* name, bool node_alone) {
  Name n;
  // Scanning into a local Name and comparing the count with the full length refuses trailing bytes
  // ("$A.B x" scans 4 of 6) and leaves *name untouched on failure.
  if (text.empty() || scan(text, &n, node_alone) != static_cast<int>(text.size())) return false;
  *name = std::move(n);
  return true;
}

void complete(Name* name) {
  const node::Node& nd = node::current();
  // The node name is taken as the node description stores it; canonical and to_oldfilename upshift
  // it later.
  if (name->node.empty()) name->node = nd.name;
  // A name with a destination, and a node alone (no q2), get no volume or subvolume; only partial
  // names do.
  if (!name->dest.empty() || name->q2.empty()) return;
  name->dest = nd.self.default_volume;
  // A given subvolume is kept: "S.F" takes only the default volume, while "F" takes both defaults.
  if (name->q1.empty()) name->q1 = nd.self.default_subvolume;
}

std::string format(const Name& name, bool with_node) {
  std::string out;
  auto add = [&out](const std::string& part) {
    // Empty parts are skipped, so a node alone formats as just the node and no doubled dots
    // appear.
    if (part.empty()) return;
    if (!out.empty()) out += '.';
    out += part;
  };
  // Without with_node, the node part is left out even when the name has one.
  if (with_node) add(name.node);
  add(name.dest);
  add(name.q1);
  add(name.q2);
  return out;
}

std::optional<std::string> canonical(std::string_view text) {
  Name n;
  if (!parse(text, &n)) return std::nullopt;
  complete(&n);
  // With own node \N and defaults $V and S, both "f" and "\n.$v.s.F" give "\N.$V.S.F", which is
  // what lets FILENAME_COMPARE_ ignore case and a missing node.
  return upshift(format(n, true));
}

bool is_own_node(std::string_view node_name) { return same_text(node_name, node::current().name); }

std::optional<int> node_number(std::string_view node_name) {
  const node::Node& nd = node::current();
  // The own node is checked before the remote list, so it wins if a remote entry has the same
  // name.
  if (same_text(node_name, nd.name)) return nd.number;
  for (const node::RemoteNode& r : nd.remote_nodes) {
    if (same_text(node_name, r.name)) return r.number;
  }
  return std::nullopt;
}

std::optional<std::string> node_name(int number) {
  const node::Node& nd = node::current();
  // Names come back upshifted, whatever case the node description stores.
  if (number == nd.number) return upshift(nd.name);
  for (const node::RemoteNode& r : nd.remote_nodes) {
    if (r.number == number) return upshift(r.name);
  }
  return std::nullopt;
}

}  // namespace names

namespace {

// Returned for a node name or number that neither the own node nor its remote nodes have.
constexpr INT NO_SUCH_NODE = 18;
// The internal form is three 8-byte fields: the destination, then the first qualifier, then the
// second.
constexpr std::size_t INTERNAL = 24;
constexpr std::size_t FIELD = 8;

// Copies text to a caller's buffer of capacity maxlen; 563 (nothing written) when it does not fit.
INT deliver(const std::string& text, char* out, INT maxlen, INT* out_length) {
  // No terminator is written, so *out_length is the only record of where the text ends.
  if (static_cast<std::size_t>(maxlen) < text.size()) return err::BUFFER_TOO_SMALL;
  std::memcpy(out, text.data(), text.size());
  *out_length = static_cast<INT>(text.size());
  return err::OK;
}

// A null pointer or a length of 0 counts as a bad name here; node_alone is off unless a caller
// asks for it.
bool parse_given(const char* text, INT length, names::Name* name, bool node_alone = false) {
  return text != nullptr && length > 0 &&
         names::parse(std::string_view(text, static_cast<std::size_t>(length)), name, node_alone);
}

// Only the own node's volumes are searched, with case ignored.
bool disk_volume(const std::string& dest) {
  const auto& volumes = node::current().volumes;
  return std::any_of(volumes.begin(), volumes.end(), [&](const node::Volume& v) {
    return upshift(v.name) == upshift(dest);
  });
}

// A qualifier as stored in an 8-byte field: "#" + 8 characters keeps only the 8 characters
// (restored by field_qualifier).  False when it does not fit.
bool put_qualifier(const std::string& qual, char* field) {
  // Only a 9-byte "#" qualifier loses its "#"; "#PTY1" is stored with it, and a plain 8-byte
  // subvolume is stored as is, which field_qualifier must tell apart.
  std::string stored = qual.size() == FIELD + 1 && qual[0] == '#' ? qual.substr(1) : qual;
  if (stored.size() > FIELD) return false;
  std::memcpy(field, stored.data(), stored.size());
  return true;
}

// Text of a blank-padded field: nullopt when the field has bytes after its first blank.
std::optional<std::string> field_text(const char* field, std::size_t width) {
  // n is the length up to the first blank: with width 4, "AB  " gives "AB", "A B " gives nullopt,
  // and a field of all blanks gives an empty string.
  std::size_t n = 0;
  while (n < width && field[n] != ' ') ++n;
  for (std::size_t i = n; i < width; ++i) {
    if (field[i] != ' ') return std::nullopt;
  }
  return upshift(std::string_view(field, n));
}

// The first qualifier from its field.  A field of 8 characters without "#" is a "#" qualifier
// whose "#" did not fit, unless the destination is one of the own node's disk volumes.
std::string field_qualifier(const std::string& text, const names::Name& name) {
  // Only a full 8-byte field can hold a "#" qualifier whose "#" was dropped; for a disk volume of
  // the own node, such a field is read as an ordinary subvolume.
  if (text.size() == FIELD && text[0] != '#' && !(names::is_own_node(name.node) && disk_volume(name.dest))) {
    return "#" + text;
  }
  return text;
}

}  // namespace

INT FILENAME_SCAN_(const char* string, INT length, INT* count, INT* kind, INT* entity_level,
                   std::optional<INT> options) {
  // An injected fault is returned before any parameter is checked or any output is written.
  if (INT e = fault::injected("FILENAME_SCAN_")) return e;
  if (string == nullptr || count == nullptr) return err::MISSING_PARAM;
  if (length < 0) return err::BAD_PARAM;
  names::Name n;
  // Only bit 0 of options is tested, so 3 acts like 1.
  const bool node_alone = options.has_value() && (*options & 1) != 0;
  *count = static_cast<INT>(
      names::scan(std::string_view(string, static_cast<std::size_t>(length)), &n, node_alone));
  if (*count == 0) return err::BAD_NAME;
  // The level of the last part present: "$V.S.F" gives 2, "$V.#P" 1, "$V" 0 and a node alone -1,
  // while a partial "F" gives 2 because its file sits in q2.
  const INT level = !n.q2.empty() ? 2 : !n.q1.empty() ? 1 : !n.dest.empty() ? 0 : -1;
  // Kind 1 when there is no qualifier (level 0 or -1) or the first qualifier starts with "#"; kind
  // 0 otherwise.
  if (kind != nullptr) *kind = (level <= 0 || n.q1.starts_with('#')) ? 1 : 0;
  if (entity_level != nullptr) *entity_level = level;
  return err::OK;
}

INT names::resolve(const char* partialname, INT length, char* fullname, INT maxlen,
                   INT* fullname_length, std::optional<INT> options) {
  if (fullname == nullptr || fullname_length == nullptr) return err::MISSING_PARAM;
  if (length < 0 || maxlen < 0) return err::BAD_PARAM;
  // An empty text is the own node, and a node alone is that node: both are the node part that
  // completion would give.
  names::Name n;
  // With length 0, n stays empty, so both an empty text and a node alone reach completion with
  // node_alone true.
  if (length > 0 && !parse_given(partialname, length, &n, true)) return err::BAD_NAME;
  const bool node_alone = n.dest.empty() && n.q2.empty();
  const bool had_node = !n.node.empty();
  names::complete(&n);
  // The node appears when the input had one, when the result is only the node, or with options bit
  // 0; "F" with defaults $V and S and no option gives "$V.S.F".
  const bool with_node = had_node || node_alone || (options.has_value() && (*options & 1) != 0);
  return deliver(upshift(names::format(n, with_node)), fullname, maxlen, fullname_length);
}

INT FILENAME_RESOLVE_(const char* partialname, INT length, char* fullname, INT maxlen,
                      INT* fullname_length, std::optional<INT> options) {
  if (INT e = fault::injected("FILENAME_RESOLVE_")) return e;
  return names::resolve(partialname, length, fullname, maxlen, fullname_length, options);
}

INT names::decompose(const char* filename, INT length, char* piece, INT maxlen,
                     INT* piece_length, INT level, std::optional<INT> options) {
  if (piece == nullptr || piece_length == nullptr) return err::MISSING_PARAM;
  const INT option = options.value_or(0);
  if (length < 0 || maxlen < 0 || level < -1 || level > 2 || option < 0 || option > 2) {
    return err::BAD_PARAM;
  }
  names::Name n;
  if (!parse_given(filename, length, &n, true)) return err::BAD_NAME;
  names::complete(&n);
  // Index 0 is the node, so a level maps to parts[level + 1]; completion fills the node for every
  // name and the volume and subvolume for a partial one.
  const std::string_view parts[4] = {n.node, n.dest, n.q1, n.q2};
  const int at = level + 1;
  // A piece that is still missing after completion, such as level 1 of "$V", is reported as a bad
  // name.
  if (parts[at].empty()) return err::BAD_NAME;
  // On node \N, "$V.S.F" at level 1 gives "S" with option 0, "S.F" with option 1 and "\N.$V.S"
  // with option 2.
  const int first = option == 2 ? 0 : at;
  const int last = option == 1 ? 3 : at;
  std::string out;
  // The loop stops at the first empty part, so option 1 on "$V.#P" at level 0 gives "$V.#P" with
  // no trailing dot.
  for (int i = first; i <= last && !parts[i].empty(); ++i) {
    if (!out.empty()) out += '.';
    out += parts[i];
  }
  return deliver(out, piece, maxlen, piece_length);
}

INT FILENAME_DECOMPOSE_(const char* filename, INT length, char* piece, INT maxlen,
                        INT* piece_length, INT level, std::optional<INT> options) {
  if (INT e = fault::injected("FILENAME_DECOMPOSE_")) return e;
  return names::decompose(filename, length, piece, maxlen, piece_length, level, options);
}

INT FILENAME_COMPARE_(const char* name1, INT length1, const char* name2, INT length2) {
  if (INT e = fault::injected("FILENAME_COMPARE_")) return e;
  // A null name or a length of 0 gives error 13 here, not a missing-parameter error.
  if (name1 == nullptr || name2 == nullptr || length1 <= 0 || length2 <= 0) return err::BAD_NAME;
  const auto a = names::canonical(std::string_view(name1, static_cast<std::size_t>(length1)));
  const auto b = names::canonical(std::string_view(name2, static_cast<std::size_t>(length2)));
  if (!a || !b) return err::BAD_NAME;
  // The two texts are compared whole after completion and upshifting, so any difference that
  // survives them gives 1.
  return *a == *b ? 0 : 1;
}

INT FILENAME_TO_OLDFILENAME_(const char* filename, INT length, char* oldfilename) {
  if (INT e = fault::injected("FILENAME_TO_OLDFILENAME_")) return e;
  return names::to_oldfilename(filename, length, oldfilename);
}

INT names::to_oldfilename(const char* filename, INT length, char* oldfilename) {
  if (oldfilename == nullptr) return err::MISSING_PARAM;
  names::Name n;
  if (!parse_given(filename, length, &n)) return err::BAD_NAME;
  names::complete(&n);
  // Every part is upshifted before the layout, so the internal form holds upper-case bytes
  // whatever case the text used.
  n = names::Name{upshift(n.node), upshift(n.dest), upshift(n.q1),
                  upshift(n.q2)};
  // Built in a local buffer and copied out only on success, so oldfilename is untouched on any
  // error.
  char form[INTERNAL];
  // Blank fill makes an absent qualifier read back as an empty field in field_text.
  std::memset(form, ' ', INTERNAL);
  // Own node: the local form, with the destination and its "$" from byte 0.
  if (names::is_own_node(n.node)) {
    std::memcpy(form, n.dest.data(), n.dest.size());  // at most 8 bytes by the name rules
  } else {
    const auto number = names::node_number(n.node);
    if (!number) return NO_SUCH_NODE;
    // Bytes 2 to 7 hold the destination without its "$", so at most 6 bytes fit: "$DATA" fits,
    // while "$VOLUME1" gives 13.
    if (n.dest.size() - 1 > FIELD - 2) return err::BAD_NAME;
    form[0] = '\\';
    // Byte 1 holds the node number; OLDFILENAME_TO_FILENAME_ reads it back as an unsigned char.
    form[1] = static_cast<char>(*number);
    std::memcpy(form + 2, n.dest.data() + 1, n.dest.size() - 1);
  }
  // The qualifiers go into bytes 8 to 15 and 16 to 23, and the output is copied only after both
  // fit.
  if (!put_qualifier(n.q1, form + FIELD) || !put_qualifier(n.q2, form + 2 * FIELD)) {
    return err::BAD_NAME;
  }
  std::memcpy(oldfilename, form, INTERNAL);
  return err::OK;
}

INT OLDFILENAME_TO_FILENAME_(const char* oldfilename, char* filename, INT maxlen,
                             INT* filename_length) {
  if (INT e = fault::injected("OLDFILENAME_TO_FILENAME_")) return e;
  if (oldfilename == nullptr || filename == nullptr || filename_length == nullptr) {
    return err::MISSING_PARAM;
  }
  if (maxlen < 0) return err::BAD_PARAM;
  names::Name n;
  std::optional<std::string> dest;
  // The first byte tells the local form ("$" and destination) from the network form ("\" and a
  // node-number byte).
  if (oldfilename[0] == '$') {
    n.node = upshift(node::current().name);
    dest = field_text(oldfilename, FIELD);
  } else if (oldfilename[0] == '\\') {
    // The node number is read as unsigned, so a byte of 128 to 255 does not turn negative.
    const auto node_name = names::node_name(static_cast<unsigned char>(oldfilename[1]));
    const auto tail = field_text(oldfilename + 2, FIELD - 2);
    // A blank tail is refused before the node lookup, so it gives 13 even when the node number is
    // unknown.
    if (!tail || tail->empty()) return err::BAD_NAME;
    if (!node_name) return NO_SUCH_NODE;
    n.node = *node_name;
    // The network form stores no "$", so it is put back here.
    dest = "$" + *tail;
  } else {
    return err::BAD_NAME;
  }
  const auto q1 = field_text(oldfilename + FIELD, FIELD);
  const auto q2 = field_text(oldfilename + 2 * FIELD, FIELD);
  // Every field must be blank-padded text, and a second qualifier without a first cannot be turned
  // back into a name.
  if (!dest || !q1 || !q2 || (q1->empty() && !q2->empty())) return err::BAD_NAME;
  n.dest = *dest;
  // A 9-byte "#" qualifier, stored by put_qualifier without its "#", gets the "#" back here.
  n.q1 = q1->empty() ? "" : field_qualifier(*q1, n);
  n.q2 = *q2;
  // The result must itself be a name: this refuses garbage in any field.
  const std::string text = names::format(n, true);
  names::Name check;
  if (!names::parse(text, &check)) return err::BAD_NAME;
  return deliver(text, filename, maxlen, filename_length);
}

INT NODENAME_TO_NODENUMBER_(const char* nodename, INT length, INT32* nodenumber) {
  if (INT e = fault::injected("NODENAME_TO_NODENUMBER_")) return e;
  if (nodenumber == nullptr) return err::MISSING_PARAM;
  // A null name means the own node, and length is then not examined.
  if (nodename == nullptr) {
    *nodenumber = node::current().number;
    return err::OK;
  }
  names::Name n;
  // Only a node alone passes: a name with a destination, or a partial name without a node part,
  // gives 13.
  if (!parse_given(nodename, length, &n, true) || !n.dest.empty() || n.node.empty()) {
    return err::BAD_NAME;
  }
  const auto number = names::node_number(n.node);
  if (!number) return NO_SUCH_NODE;
  *nodenumber = *number;
  return err::OK;
}

INT NODENUMBER_TO_NODENAME_(std::optional<INT32> nodenumber, char* nodename, INT maxlen,
                            INT* nodename_length) {
  if (INT e = fault::injected("NODENUMBER_TO_NODENAME_")) return e;
  if (nodename == nullptr || nodename_length == nullptr) return err::MISSING_PARAM;
  if (maxlen < 0) return err::BAD_PARAM;
  // An omitted number becomes the own node's number, which node_name matches before any remote
  // node.
  const auto name = names::node_name(nodenumber.value_or(node::current().number));
  if (!name) return NO_SUCH_NODE;
  return deliver(*name, nodename, maxlen, nodename_length);
}

INT STRING_UPSHIFT_(const char* in, INT length, char* out, INT maxlen) {
  if (INT e = fault::injected("STRING_UPSHIFT_")) return e;
  if (in == nullptr || out == nullptr) return err::MISSING_PARAM;
  if (length < 0 || maxlen < 0) return err::BAD_PARAM;
  // Exactly length bytes are written, with no terminator.
  if (maxlen < length) return err::BUFFER_TOO_SMALL;
  for (INT i = 0; i < length; ++i) {
    const char c = in[i];
    // Each byte is read before the same index is written, which is what lets in and out share a
    // buffer; bytes outside a to z pass unchanged.
    out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return err::OK;
}

}  // namespace nsk

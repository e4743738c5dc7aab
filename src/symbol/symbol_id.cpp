/*
 * Builds, compares, hashes, prints and parses symbol identities. A SymbolId shares one immutable
 * SymbolRepr whose structural hash is computed once when it is made, so equality can reject on the
 * hash before comparing fields. `compare` gives a total order that puts globals before locals.
 * Display writes a header of scheme and three package fields, then one suffixed token per
 * descriptor; ScipStrings reuses the descriptor prefix it shares with the previous global. Parsing
 * reverses the display, and the wire reader adds the lang or file that the string does not carry,
 * and also accepts a global with no descriptors.
 */
#include "symbol/symbol_id.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace srcmesh {

using PK = SymbolParseError::Kind;

std::string_view SymbolParseError::message() const {
  switch (kind) {
    case PK::Empty: return "empty symbol string";
    case PK::MalformedHeader: return "malformed symbol header: not enough tokens";
    case PK::UnterminatedQuote: return "unterminated backtick-quoted identifier";
    case PK::ExpectedIdentifier: return "expected an identifier";
    case PK::UnknownSuffix: return "unknown or missing descriptor suffix";
    case PK::InvalidDisambiguator: return "invalid method disambiguator";
    case PK::NoDescriptors: return "global symbol has no descriptors";
  }
  return "";
}

// For InvalidScip the text embeds the nested parse error, so that field must be filled for that
// kind. UnsupportedVersion reports the version number; the shape kinds carry nothing else.
std::string SymbolIdWireError::message() const {
  switch (kind) {
    case Kind::UnsupportedVersion:
      return "unsupported SymbolId wire version " + std::to_string(version);
    case Kind::InvalidScip:
      return "invalid SCIP symbol: " + std::string(parse.message());
    case Kind::GlobalShape:
      return "global SymbolId wire requires lang and forbids file";
    case Kind::LocalShape:
      return "local SymbolId wire requires file and forbids lang";
  }
  return "";
}

// is_simple_ident_char by byte, for scans of whole names.
static constexpr std::array<bool, 256> kSimple = [] {
  std::array<bool, 256> t{};
  // Casting 128..255 to char and back to unsigned char in all_simple lands on the same slot, so
  // the table agrees with is_simple_ident_char on every byte.
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = is_simple_ident_char(static_cast<char>(c));
  return t;
}();

// An empty string passes, so callers that need a non-empty name check that themselves.
static bool all_simple(std::string_view s) {
  for (char c : s)
    if (!kSimple[static_cast<unsigned char>(c)]) return false;
  return true;
}

// Rejects any character outside the simple set, which lets push_descriptor append the text
// unquoted. Empty text is accepted.
Result<MethodDisambiguator, SymbolParseError> MethodDisambiguator::make(std::string_view text) {
  if (!all_simple(text)) return make_err(SymbolParseError{PK::InvalidDisambiguator});
  return MethodDisambiguator(std::string(text));
}

// memcmp runs only over the common prefix, and only when that prefix is non-empty; a tie then goes
// to the shorter string, so "ab" vs "abc" gives -1.
int compare_bytes(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  if (n) {
    int c = std::memcmp(a.data(), b.data(), n);
    if (c) return c < 0 ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Orders by the kind's enum value, then by name bytes. Only a Method compares its disambiguator,
// since the parser gives every other kind an empty one.
int compare_descriptors(const Descriptor& a, const Descriptor& b) {
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  if (int c = compare_bytes(a.name, b.name)) return c;
  if (a.kind == Descriptor::Kind::Method)
    return compare_bytes(a.disambiguator.text(), b.disambiguator.text());
  return 0;
}

// ---- hashing (deterministic, independent of any process seed) ----

namespace {
struct Hasher {
  // bytes folds each byte in FNV-1a style; num mixes a whole value in with a hash_combine-style
  // step followed by the same multiply.
  uint64_t h = 0xcbf29ce484222325ull;
  void bytes(std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    // Length separator so ("ab","c") and ("a","bc") differ.
    num(s.size());
  }
  void num(uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0x100000001b3ull;
  }
};
}  // namespace

// The `local` flag goes in first, so a local and a global built from equal strings still hash
// apart. Locals hash only file and id, the same fields operator== compares for them. The
// descriptor count and each kind are hashed too, so the same names split differently give
// different hashes.
static size_t structural_hash(const SymbolRepr& r) {
  Hasher h;
  h.num(r.local);
  if (r.local) {
    h.bytes(r.file);
    h.bytes(r.id);
  } else {
    h.bytes(r.scheme);
    h.bytes(r.package.manager);
    h.bytes(r.package.name);
    h.bytes(r.package.version);
    h.bytes(r.lang);
    h.num(r.descriptors.size());
    for (const auto& d : r.descriptors) {
      h.num(static_cast<uint64_t>(d.kind));
      h.bytes(d.name);
      if (d.kind == Descriptor::Kind::Method) h.bytes(d.disambiguator.text());
    }
  }
  return static_cast<size_t>(h.h);
}

// global, make_global and make_local all end here. The hash is stored once, and the const repr is
// then shared by every copy and never changed.
SymbolId SymbolId::from_repr(SymbolRepr r) {
  r.hash = structural_hash(r);
  return SymbolId(std::make_shared<const SymbolRepr>(std::move(r)));
}

SymbolId::SymbolId() {
  // A function-local static builds one empty global (scheme "srcmesh", nothing else set). Every
  // default id points to it, so two defaults compare equal on the pointer check alone.
  static const std::shared_ptr<const SymbolRepr> empty = [] {
    SymbolRepr r;
    r.scheme = "srcmesh";
    r.hash = structural_hash(r);
    return std::make_shared<const SymbolRepr>(std::move(r));
  }();
  repr_ = empty;
}

SymbolId SymbolId::global(std::string lang, std::vector<Descriptor> descriptors) {
  // Scheme "srcmesh" with an empty package.
  return make_global("srcmesh", {}, std::move(lang), std::move(descriptors));
}

SymbolId SymbolId::make_global(std::string scheme, Package package, std::string lang,
                               std::vector<Descriptor> descriptors) {
  SymbolRepr r;
  r.scheme = std::move(scheme);
  r.package = std::move(package);
  r.lang = std::move(lang);
  r.descriptors = std::move(descriptors);
  return from_repr(std::move(r));
}

SymbolId SymbolId::make_local(std::string file, std::string id) {
  SymbolRepr r;
  r.local = true;
  r.file = std::move(file);
  r.id = std::move(id);
  return from_repr(std::move(r));
}

// Pointer identity settles shared reprs at once. A mismatch in hash or locality rejects without
// touching strings, and the full field comparison runs only when the hashes agree.
bool operator==(const SymbolId& a, const SymbolId& b) {
  if (a.repr_ == b.repr_) return true;
  const SymbolRepr& x = *a.repr_;
  const SymbolRepr& y = *b.repr_;
  if (x.hash != y.hash || x.local != y.local) return false;
  if (x.local) return x.file == y.file && x.id == y.id;
  return x.scheme == y.scheme && x.package == y.package && x.lang == y.lang &&
         x.descriptors == y.descriptors;
}

// Never consults the hash, so the order does not depend on it. After the header fields,
// descriptors compare pairwise, and a strict prefix sorts first: "a/" comes before "a/B#".
int compare(const SymbolId& a, const SymbolId& b) {
  if (a.repr_ == b.repr_) return 0;
  const SymbolRepr& x = *a.repr_;
  const SymbolRepr& y = *b.repr_;
  if (x.local != y.local) return x.local ? 1 : -1;  // globals first
  if (x.local) {
    if (int c = compare_bytes(x.file, y.file)) return c;
    return compare_bytes(x.id, y.id);
  }
  if (int c = compare_bytes(x.scheme, y.scheme)) return c;
  if (int c = compare_bytes(x.package.manager, y.package.manager)) return c;
  if (int c = compare_bytes(x.package.name, y.package.name)) return c;
  if (int c = compare_bytes(x.package.version, y.package.version)) return c;
  if (int c = compare_bytes(x.lang, y.lang)) return c;
  size_t n = std::min(x.descriptors.size(), y.descriptors.size());
  for (size_t i = 0; i < n; ++i)
    if (int c = compare_descriptors(x.descriptors[i], y.descriptors[i])) return c;
  if (x.descriptors.size() == y.descriptors.size()) return 0;
  return x.descriptors.size() < y.descriptors.size() ? -1 : 1;
}

// Collects each name namespaces_iter yields, in the order yielded.
std::vector<std::string> SymbolId::namespaces() const {
  std::vector<std::string> out;
  namespaces_iter([&](const std::string& n) { out.push_back(n); });
  return out;
}

// ---- display ----

void push_ident(std::string& out, std::string_view name) {
  // A non-empty all-simple name goes out bare. Anything else is wrapped in backticks with each
  // inner backtick doubled (a`b becomes `a``b`), and parse_ident undoes exactly this. An empty
  // name becomes a pair of backticks, which parses back to empty.
  if (!name.empty() && all_simple(name)) {
    out.append(name);
    return;
  }
  out.push_back('`');
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
}

static std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

static void push_package_field(std::string& out, std::string_view field) {
  std::string_view t = trim_ws(field);
  // A blank or all-whitespace field is written as "." so the header always has four
  // space-separated tokens; package_piece turns "." back into an empty field.
  if (t.empty()) out.push_back('.');
  else out.append(t);
}

// Namespace, Type, Term, Meta and Macro put their suffix after the name. Method writes
// name(disambiguator). and Parameter and TypeParameter wrap the name in () or [].
static void push_descriptor(std::string& out, const Descriptor& d) {
  using K = Descriptor::Kind;
  switch (d.kind) {
    case K::Namespace: push_ident(out, d.name); out.push_back('/'); break;
    case K::Type: push_ident(out, d.name); out.push_back('#'); break;
    case K::Term: push_ident(out, d.name); out.push_back('.'); break;
    case K::Method:
      push_ident(out, d.name);
      out.push_back('(');
      out.append(d.disambiguator.text());
      out.append(").");
      break;
    case K::TypeParameter: out.push_back('['); push_ident(out, d.name); out.push_back(']'); break;
    case K::Parameter: out.push_back('('); push_ident(out, d.name); out.push_back(')'); break;
    case K::Meta: push_ident(out, d.name); out.push_back(':'); break;
    case K::Macro: push_ident(out, d.name); out.push_back('!'); break;
  }
}

// Scheme and the three package fields, each followed by one space. The lang is not written; it
// travels separately on the wire.
static void push_global_header(std::string& out, const SymbolRepr& r) {
  out.append(r.scheme);
  out.push_back(' ');
  push_package_field(out, r.package.manager);
  out.push_back(' ');
  push_package_field(out, r.package.name);
  out.push_back(' ');
  push_package_field(out, r.package.version);
  out.push_back(' ');
}

void SymbolId::append_scip_string(std::string& out) const {
  const SymbolRepr& r = *repr_;
  // A local prints as "local " plus its id only. The file is not in the string, which is why
  // to_wire sends it alongside.
  if (r.local) {
    out.append("local ");
    out.append(r.id);
    return;
  }
  push_global_header(out, r);
  for (const auto& d : r.descriptors) push_descriptor(out, d);
}

// The returned view points into out_ and holds only until the next call. ends_[k] is the length of
// out_ after the header plus k descriptors, so ends_ always has one more entry than the last
// global has descriptors.
std::string_view ScipStrings::of(const SymbolId& id) {
  const SymbolRepr& r = id.repr();
  if (r.local) {
    // Clearing last_ makes the next global rebuild its header from scratch.
    last_.reset();
    out_.clear();
    id.append_scip_string(out_);
    return out_;
  }
  // Under the same header, the string keeps the descriptors shared with the
  // last global; otherwise it starts anew.
  size_t shared = 0;
  const SymbolRepr* last = last_ ? &last_->repr() : nullptr;
  if (last && last->scheme == r.scheme && last->package == r.package) {
    size_t n = std::min(last->descriptors.size(), r.descriptors.size());
    while (shared < n && last->descriptors[shared] == r.descriptors[shared]) ++shared;
    // Example: after a/B#c(). comes a/B#d(). Two descriptors are shared, so out_ is cut back to
    // ends_[2] and only d(). is appended. This index is valid because shared never exceeds the
    // last global's descriptor count.
    out_.resize(ends_[shared]);
    ends_.resize(shared + 1);
  } else {
    out_.clear();
    push_global_header(out_, r);
    ends_.assign(1, out_.size());
  }
  for (size_t i = shared; i < r.descriptors.size(); ++i) {
    push_descriptor(out_, r.descriptors[i]);
    ends_.push_back(out_.size());
  }
  last_ = id;
  return out_;
}

std::string SymbolId::to_scip_string() const {
  std::string out;
  append_scip_string(out);
  return out;
}

// The string carries neither lang nor file, so exactly one of them is set, according to locality.
// try_from_wire demands this same shape.
SymbolIdWire SymbolId::to_wire() const {
  SymbolIdWire w;
  w.version = 1;
  w.scip = to_scip_string();
  if (repr_->local) w.file = repr_->file;
  else w.lang = repr_->lang;
  return w;
}

// ---- parsing ----

Result<std::string, SymbolParseError> parse_ident(std::string_view& rest) {
  // A bare identifier takes the longest run of simple characters and fails when that run is empty.
  // A quoted one reads up to a lone backtick, turning each doubled backtick into one.
  if (rest.empty() || rest.front() != '`') {
    size_t n = 0;
    while (n < rest.size() && is_simple_ident_char(rest[n])) ++n;
    if (n == 0) return make_err(SymbolParseError{PK::ExpectedIdentifier});
    std::string name(rest.substr(0, n));
    rest.remove_prefix(n);
    return name;
  }
  std::string name;
  size_t i = 1;
  while (i < rest.size()) {
    if (rest[i] == '`') {
      if (i + 1 < rest.size() && rest[i + 1] == '`') {
        name.push_back('`');
        i += 2;
        continue;
      }
      rest.remove_prefix(i + 1);
      return name;
    }
    name.push_back(rest[i]);
    ++i;
  }
  // Reached when the input ends inside quotes.
  return make_err(SymbolParseError{PK::UnterminatedQuote});
}

static Result<Descriptor, SymbolParseError> bracketed(std::string_view& rest, char close,
                                                      Descriptor::Kind kind) {
  // Skips the opening bracket, reads one identifier, then requires `close` right after it.
  rest.remove_prefix(1);
  auto name = parse_ident(rest);
  if (!name) return make_err(name.error());
  if (rest.empty() || rest.front() != close) return make_err(SymbolParseError{PK::UnknownSuffix});
  rest.remove_prefix(1);
  return Descriptor{kind, std::move(name).value(), {}};
}

Result<Descriptor, SymbolParseError> parse_descriptor(std::string_view& rest) {
  using K = Descriptor::Kind;
  // Consumes one descriptor from the front of `rest`, advancing it. A leading '(' or '[' marks a
  // Parameter or TypeParameter; otherwise a name comes first and the character after it picks the
  // kind.
  if (!rest.empty() && rest.front() == '(') return bracketed(rest, ')', K::Parameter);
  if (!rest.empty() && rest.front() == '[') return bracketed(rest, ']', K::TypeParameter);
  auto name = parse_ident(rest);
  if (!name) return make_err(name.error());
  if (rest.empty()) return make_err(SymbolParseError{PK::UnknownSuffix});
  char c = rest.front();
  K kind;
  switch (c) {
    case '/': kind = K::Namespace; break;
    case '#': kind = K::Type; break;
    case '.': kind = K::Term; break;
    case ':': kind = K::Meta; break;
    case '!': kind = K::Macro; break;
    case '(': {
      // The disambiguator runs to the first ')' and must be followed by '.'. "run(1)." gives
      // Method run with disambiguator "1", while "run()" without the dot fails with UnknownSuffix.
      size_t close = rest.find(')');
      if (close == std::string_view::npos) return make_err(SymbolParseError{PK::UnknownSuffix});
      auto dis = MethodDisambiguator::make(rest.substr(1, close - 1));
      if (!dis) return make_err(dis.error());
      if (close + 1 >= rest.size() || rest[close + 1] != '.')
        return make_err(SymbolParseError{PK::UnknownSuffix});
      rest.remove_prefix(close + 2);
      return Descriptor{K::Method, std::move(name).value(), std::move(dis).value()};
    }
    default: return make_err(SymbolParseError{PK::UnknownSuffix});
  }
  rest.remove_prefix(1);
  return Descriptor{kind, std::move(name).value(), {}};
}

static std::string package_piece(std::string_view piece) {
  return piece == "." ? std::string() : std::string(piece);
}

Result<SymbolId, SymbolParseError> SymbolId::from_scip_string(std::string_view text) {
  if (text.empty()) return make_err(SymbolParseError{PK::Empty});
  // After "local " the whole rest becomes the id, with no character checks, and the file is left
  // empty for the wire reader to fill.
  if (text.size() >= 6 && text.substr(0, 6) == "local ") {
    if (text.size() == 6) return make_err(SymbolParseError{PK::ExpectedIdentifier});
    return make_local("", std::string(text.substr(6)));
  }
  std::string_view pieces[5];
  std::string_view rest = text;
  for (int i = 0; i < 4; ++i) {
    size_t sp = rest.find(' ');
    if (sp == std::string_view::npos) return make_err(SymbolParseError{PK::MalformedHeader});
    pieces[i] = rest.substr(0, sp);
    rest.remove_prefix(sp + 1);
  }
  pieces[4] = rest;
  // Every header token must be non-empty, so two spaces in a row fail. A header with nothing after
  // it also fails here, which is the case parse_header_only handles.
  for (auto p : pieces)
    if (p.empty()) return make_err(SymbolParseError{PK::MalformedHeader});
  std::vector<Descriptor> descriptors;
  while (!rest.empty()) {
    auto d = parse_descriptor(rest);
    if (!d) return make_err(d.error());
    descriptors.push_back(std::move(d).value());
  }
  if (descriptors.empty()) return make_err(SymbolParseError{PK::NoDescriptors});
  // The lang is left empty because the string never carries it.
  return make_global(std::string(pieces[0]),
                     Package{package_piece(pieces[1]), package_piece(pieces[2]),
                             package_piece(pieces[3])},
                     "", std::move(descriptors));
}

// The display of a global without descriptors is its four header tokens and a
// trailing blank ("srcmesh . . . "). The SCIP grammar refuses it, but the wire
// form must carry every identity the extractors make (a module symbol of a file
// such as "infra/.tf" has no descriptors), so the wire reader accepts exactly
// that shape.
static std::optional<SymbolId> parse_header_only(std::string_view text) {
  // Accepts exactly four non-empty tokens followed by one trailing space. "srcmesh . . . " gives
  // scheme srcmesh and an empty package.
  if (text.empty() || text.back() != ' ') return std::nullopt;
  std::string_view rest = text.substr(0, text.size() - 1);
  std::string_view pieces[4];
  for (int i = 0; i < 4; ++i) {
    size_t sp = rest.find(' ');
    if (i < 3) {
      if (sp == std::string_view::npos) return std::nullopt;
      pieces[i] = rest.substr(0, sp);
      rest.remove_prefix(sp + 1);
    } else {
      if (sp != std::string_view::npos) return std::nullopt;
      pieces[i] = rest;
    }
    if (pieces[i].empty()) return std::nullopt;
  }
  return SymbolId::make_global(std::string(pieces[0]),
                               Package{package_piece(pieces[1]), package_piece(pieces[2]),
                                       package_piece(pieces[3])},
                               "", {});
}

Result<SymbolId, SymbolIdWireError> SymbolId::try_from_wire(const SymbolIdWire& wire) {
  using WK = SymbolIdWireError::Kind;
  if (wire.version != 1) return make_err(SymbolIdWireError{WK::UnsupportedVersion, wire.version, {}});
  // The full grammar is tried first and the header-only shape only as a fallback. When both fail,
  // the error returned is the full parser's.
  auto parsed = from_scip_string(wire.scip);
  std::optional<SymbolId> id;
  if (parsed) {
    id = std::move(parsed).value();
  } else if (auto bare = parse_header_only(wire.scip)) {
    id = std::move(*bare);
  } else {
    return make_err(SymbolIdWireError{WK::InvalidScip, 0, parsed.error()});
  }
  const SymbolRepr& r = id->repr();
  if (!r.local) {
    if (!wire.lang || wire.file) return make_err(SymbolIdWireError{WK::GlobalShape, 0, {}});
    // Rebuilding through the factories puts in the lang or file taken from the wire, and
    // recomputes the hash so it covers that field too.
    return make_global(r.scheme, r.package, *wire.lang, r.descriptors);
  }
  if (!wire.file || wire.lang) return make_err(SymbolIdWireError{WK::LocalShape, 0, {}});
  return make_local(*wire.file, r.id);
}

}  // namespace srcmesh

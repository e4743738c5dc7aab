/*
 * Implements the helpers every language extractor shares: reading node text with a UTF-8 check,
 * building symbol identities from namespace segments, cutting one-line signatures, recording
 * references, and placing scopes and bindings. Text helpers feed names to make_symbol,
 * module_symbol and the push_* functions. Scopes collected in pre-order then drive ScopeLocator,
 * which answers innermost-scope queries for bindings and references. shared_file keeps one
 * thread-local copy of the last path, so consecutive occurrences of one file share it. A
 * ScopeLocator's indices are those of the scope list it was built from, so that list must be the
 * one passed beside it to settle_bindings.
 */
#include "extract/support.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <iterator>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <limits>
#include <queue>

#include "extract/file_walk.h"
#include "extract/walk.h"

namespace srcmesh {

// ---------------------------------------------------------------------------
// Nodes and their text
// ---------------------------------------------------------------------------

bool is_valid_utf8(std::string_view bytes) {
  // Read as unsigned so the comparisons against 0x80 and above behave the same whatever the
  // signedness of char.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  // Most texts are short ASCII names: one pass that ORs the bytes together
  // settles them.
  {
    uint64_t any = 0;
    size_t k = 0;
    // memcpy into a 64-bit word avoids unaligned loads; OR-ing the words keeps every high bit that
    // appears anywhere.
    for (; k + 8 <= n; k += 8) {
      uint64_t w;
      std::memcpy(&w, s + k, 8);
      any |= w;
    }
    for (; k < n; ++k) any |= s[k];
    // No byte has its top bit set, so every byte is ASCII and the text is valid; empty input also
    // lands here, since `any` stays 0.
    if (!(any & 0x8080808080808080ULL)) return true;
  }
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      // Breaking leaves `i` at the start of the word holding the non-ASCII byte, so the
      // byte-by-byte code below starts at or before it.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // 0xC0 and 0xC1 are excluded because they can only start overlong two-byte forms, so two-byte
    // sequences need no later range check; stray continuation bytes and 0xF5 and above reach the
    // final else and fail.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is rejected before reading past it.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = s[i + k];
      // Each continuation must look like 10xxxxxx and adds six bits: E2 82 AC gives 0x2, then
      // 0x82, then 0x20AC, which is at least 0x800 and so passes as three bytes.
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

bool kind_in(TSNode node, std::initializer_list<std::string_view> kinds) {
  std::string_view k = node_kind(node);
  for (std::string_view want : kinds)
    if (k == want) return true;
  return false;
}

std::string_view node_text(TSNode node, std::string_view source) {
  uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
  // Offsets outside `source` give the same marker as invalid bytes, so substr is never called out
  // of range; callers cannot tell the two cases apart.
  if (start > end || end > source.size()) return kInvalidUtf8;
  std::string_view bytes = source.substr(start, end - start);
  if (!is_valid_utf8(bytes)) return kInvalidUtf8;
  // The view borrows `source`'s storage and is only usable while that storage lives.
  return bytes;
}

std::optional<TSNode> child_of_kind(TSNode node, std::string_view kind) {
  return find_child(node, [&](TSNode c) { return node_kind(c) == kind; });
}

std::optional<TSNode> named_child_of_kind(TSNode node, std::string_view kind) {
  return find_named_child(node, [&](TSNode c) { return node_kind(c) == kind; });
}

std::optional<TSNode> field_child(TSNode node, std::string_view field) {
  // A field id of 0 is taken to mean the grammar has no such field, so no child lookup is made.
  TSFieldId id = field_id_of(ts_node_language(node), field);
  if (id == 0) return std::nullopt;
  TSNode c = ts_node_child_by_field_id(node, id);
  if (ts_node_is_null(c)) return std::nullopt;
  return c;
}

std::optional<std::string> child_text(TSNode node, std::string_view kind, std::string_view source) {
  auto c = child_of_kind(node, kind);
  if (!c) return std::nullopt;
  // Copied so the text outlives `source`; an unreadable node copies the marker string.
  return std::string(node_text(*c, source));
}

std::optional<std::string> field_text(TSNode node, std::string_view field, std::string_view source) {
  auto c = field_child(node, field);
  if (!c) return std::nullopt;
  return std::string(node_text(*c, source));
}

namespace {
// The six ASCII white-space bytes, tested directly with no locale lookup.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

std::string simple_type_name(std::string_view text, std::string_view separator) {
  // With no '<', find gives npos and substr keeps the whole text; "a::B<int>" with "::" keeps
  // "a::B" here and "B" after the cut below.
  std::string_view head = text.substr(0, text.find('<'));
  // The guard matters: rfind of an empty separator returns the text's length, which would leave an
  // empty name.
  if (!separator.empty()) {
    size_t at = head.rfind(separator);
    if (at != std::string_view::npos) head = head.substr(at + separator.size());
  }
  return std::string(trim(head));
}

bool is_static(TSNode node, std::string_view source) {
  // Only direct children are checked, and the comparison uses node_text, so a specifier with
  // invalid bytes reads as the marker and does not match.
  return find_child(node, [&](TSNode c) {
           return kind_is(c, "storage_class_specifier") && node_text(c, source) == "static";
         }).has_value();
}

// ---------------------------------------------------------------------------
// Symbols and identities
// ---------------------------------------------------------------------------

Symbol make_symbol(const FileContext& ctx, TSNode node, std::string name, SymbolKind kind,
                   Visibility visibility, std::vector<Descriptor> descriptors,
                   std::string signature) {
  Symbol sym;
  sym.id = SymbolId::global(std::string(as_str(ctx.lang)), std::move(descriptors));
  sym.name = std::move(name);
  sym.kind = kind;
  sym.visibility = visibility;
  sym.file = std::string(ctx.file);
  // Tree-sitter rows count from 0; the symbol's line counts from 1.
  sym.line = ts_node_start_point(node).row + 1;
  sym.span = node_span(node);
  sym.signature = std::move(signature);
  return sym;
}

std::string module_name(const std::vector<std::string>& segments, std::string_view path) {
  // Segments take priority; the path is used only when there are none.
  if (!segments.empty()) return segments.back();
  size_t slash = path.rfind('/');
  std::string_view file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path with no '/' is its own file name: "Main.java" gives "Main"; a path ending in '/' gives
  // "".
  return std::string(file_name.substr(0, file_name.find('.')));
}

Symbol module_symbol(Language lang, const std::vector<std::string>& segments,
                     std::string_view path, uint64_t source_len) {
  std::string name = module_name(segments, path);
  std::vector<Descriptor> descriptors;
  // With no segments and an empty name the id gets no descriptors at all.
  if (!segments.empty()) {
    descriptors.reserve(segments.size());
    for (const auto& s : segments) descriptors.push_back(Descriptor::ns(s));
  } else if (!name.empty()) {
    descriptors.push_back(Descriptor::ns(name));
  }
  Symbol sym;
  sym.id = SymbolId::global(std::string(as_str(lang)), std::move(descriptors));
  sym.name = std::move(name);
  sym.kind = SymbolKind::Module;
  sym.visibility = Visibility::Public;
  sym.file = std::string(path);
  sym.line = 1;
  sym.span = ByteSpan{0, source_len};
  return sym;
}

std::vector<Descriptor> namespace_descriptors(const std::vector<std::string>& segments,
                                              Descriptor last) {
  std::vector<Descriptor> out;
  out.reserve(segments.size() + 1);
  for (const auto& s : segments) out.push_back(Descriptor::ns(s));
  out.push_back(std::move(last));
  return out;
}

std::vector<Descriptor> descriptors_with(const std::vector<Descriptor>& prefix, Descriptor last) {
  std::vector<Descriptor> out;
  out.reserve(prefix.size() + 1);
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.push_back(std::move(last));
  return out;
}

std::vector<std::string> split_segments(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  // `<=` lets the piece after the last separator be read; the loop ends through the break. "a//b"
  // at '/' pushes "a", skips the empty middle piece and pushes "b"; empty text gives an empty
  // list.
  while (start <= text.size()) {
    size_t at = text.find(separator, start);
    size_t end = at == std::string_view::npos ? text.size() : at;
    if (end > start) out.emplace_back(text.substr(start, end - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::vector<Descriptor> member_descriptors(const std::vector<std::string>& segments,
                                           std::string_view container, Descriptor member) {
  std::vector<Descriptor> out;
  out.reserve(segments.size() + 2);
  for (const auto& s : segments) out.push_back(Descriptor::ns(s));
  // The container becomes a Type descriptor between the namespaces and the member.
  out.push_back(Descriptor::type(std::string(container)));
  out.push_back(std::move(member));
  return out;
}

namespace {

// Finds the bytes of a small set in a text, sixteen bytes at a time where the
// processor allows: the bytes a signature's scan must look at are few and far
// between in a long body or initialiser.
class ByteFinder {
 public:
  // `in_set` marks the bytes of `bytes` (repeats allowed) and no others.
  ByteFinder(std::string_view bytes, const std::array<uint8_t, 256>& in_set) : in_set_(in_set) {
#if defined(__SSE2__)
    // More than twelve bytes pushes count_ past kMaxBytes, which turns off the vector path in
    // `next`, so the table loop answers alone.
    if (bytes.size() > kMaxBytes) {
      count_ = kMaxBytes + 1;  // too many to compare at once: byte by byte
      return;
    }
    // Each byte is broadcast to all sixteen lanes so one compare tests a whole block; a repeated
    // byte only costs an extra compare.
    for (char c : bytes) bytes_[count_++] = _mm_set1_epi8(c);
#else
    (void)bytes;
#endif
  }

  // The position of the first byte of the set at or after `i`, or text.size().
  size_t next(std::string_view text, size_t i) const {
#if defined(__SSE2__)
    // Whole sixteen-byte blocks go through the vector compare; a shorter tail falls through to the
    // scalar loop.
    if (count_ <= kMaxBytes) {
      for (; i + 16 <= text.size(); i += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        __m128i hit = _mm_setzero_si128();
        for (int k = 0; k < count_; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, bytes_[k]));
        // movemask gives one bit per lane, and the lowest set bit is the first matching byte: a
        // mask of 0b1000 returns i + 3.
        if (int mask = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(mask));
      }
    }
#endif
    // Used for the tail, for too many bytes, and for every byte when SSE2 is absent; `in_set_`
    // must agree with the bytes given to the constructor.
    for (; i < text.size(); ++i)
      if (in_set_[static_cast<unsigned char>(text[i])]) return i;
    return text.size();
  }

 private:
  // A reference, so the table must outlive the finder; one_line_signature keeps both in the same
  // local scope.
  const std::array<uint8_t, 256>& in_set_;
#if defined(__SSE2__)
  static constexpr int kMaxBytes = 12;
  __m128i bytes_[kMaxBytes];
  int count_ = 0;
#endif
};

}  // namespace

std::string one_line_signature(std::string_view text, std::string_view stop_chars) {
  // Each byte's part in the scan, looked up once: bodies and initialisers can
  // run to thousands of bytes before the first line ends.
  constexpr uint8_t kOpen = 1, kClose = 2, kStop = 4;
  // Bit flags, so one byte can be both a bracket and a stop character.
  std::array<uint8_t, 256> role{};
  role['('] = role['['] = role['{'] = kOpen;
  role[')'] = role[']'] = role['}'] = kClose;
  for (char c : stop_chars) role[static_cast<unsigned char>(c)] |= kStop;
  // `scanned` lists exactly the bytes with a nonzero role; more than six stop characters exceed
  // twelve bytes, and the finder then scans byte by byte.
  std::string scanned = "()[]{}";
  scanned.append(stop_chars);
  ByteFinder finder(scanned, role);
  std::string_view head = text;
  bool stopped = false;
  int64_t depth = 0;
  // The finder jumps straight to the next byte that matters; resuming at i + 1 never sees the same
  // byte twice.
  for (size_t i = finder.next(text, 0); i < text.size(); i = finder.next(text, i + 1)) {
    uint8_t r = role[static_cast<unsigned char>(text[i])];
    // Stops count only outside brackets, and the test comes before the depth update: "fn g(a: [u8;
    // 2]) {" with stop "{" is cut just before the last "{".
    if (depth == 0 && (r & kStop)) {
      head = text.substr(0, i);
      stopped = true;
      break;
    }
    // Brackets are not matched by type: any closer lowers the depth, and an extra closer makes it
    // negative, so later stops are ignored until an opener brings it back to 0.
    if (r & kOpen) ++depth;
    else if (r & kClose) --depth;
  }
  // With no stop at depth 0 the first line is kept, minus the CR of a CRLF; text with no newline
  // is kept whole.
  if (!stopped) {
    size_t lf = text.find('\n');
    if (lf != std::string_view::npos) {
      head = text.substr(0, lf);
      if (!head.empty() && head.back() == '\r') head.remove_suffix(1);
    }
  }
  // Fold white-space runs to single spaces, dropping them at both ends.
  std::string out;
  // The folded text is never longer than `head`, so one reservation is enough.
  out.reserve(head.size());
  // Copies each run of non-space bytes with one space between runs: "int  f (\n int x)" becomes
  // "int f ( int x)".
  for (size_t i = 0; i < head.size();) {
    if (is_space(head[i])) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < head.size() && !is_space(head[end])) ++end;
    if (!out.empty()) out.push_back(' ');
    out.append(head.data() + i, end - i);
    i = end;
  }
  return out;
}

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------

const SharedText& shared_file(std::string_view file) {
  // Each thread has its own cached path, replaced only when the path changes. The returned
  // reference names that one object, which a call with another path overwrites.
  thread_local SharedText last;
  if (!(last == file)) last = SharedText(file);
  return last;
}

Occurrence node_occurrence(TSNode node, std::string_view file) {
  TSPoint p = ts_node_start_point(node);
  // Tree-sitter columns count bytes, so the column is a byte column; the row is made 1-based like
  // symbol lines.
  return Occurrence{shared_file(file), p.row + 1, p.column, ts_node_start_byte(node)};
}

void push_ref(std::vector<Reference>& refs, std::string_view name, TSNode node,
              std::string_view file, RefRole role) {
  // The empty-name check comes first, so callers that use refs.back() afterwards also check for
  // themselves.
  if (name.empty()) return;
  Reference& r = refs.emplace_back();
  r.name = std::string(name);
  r.occ = node_occurrence(node, file);
  r.role = role;
}

void push_type_ref(std::vector<Reference>& refs, std::string_view name, TSNode node,
                   std::string_view file, TypeRefContext ctx) {
  // Needed here as well: with an empty name push_ref appends nothing, and back() would then be the
  // previous reference.
  if (name.empty()) return;
  push_ref(refs, name, node, file, RefRole::TypeRef);
  refs.back().type_ref_ctx = ctx;
}

void push_import_ref(std::vector<Reference>& refs, std::string_view name, TSNode node,
                     std::string_view file, std::string_view source_module,
                     std::string_view from_path) {
  if (name.empty()) return;
  push_ref(refs, name, node, file, RefRole::Import);
  Reference& r = refs.back();
  r.source_module = std::string(source_module);
  // from_path stays absent rather than empty; source_module is always set, even to "".
  if (!from_path.empty()) r.from_path = std::string(from_path);
}

// ---------------------------------------------------------------------------
// Scopes and bindings
// ---------------------------------------------------------------------------

namespace {
// Empty or reversed spans have length 0.
uint64_t span_length(const ByteSpan& s) { return s.end > s.start ? s.end - s.start : 0; }
// Half-open: the end byte itself lies outside the span.
bool contains(const ByteSpan& s, uint64_t pos) { return s.start <= pos && pos < s.end; }
}  // namespace

std::optional<uint64_t> innermost_scope(uint64_t pos, const std::vector<Scope>& scopes) {
  std::optional<uint64_t> best;
  uint64_t best_len = 0;
  for (size_t i = 0; i < scopes.size(); ++i) {
    const ByteSpan& s = scopes[i].span;
    if (!contains(s, pos)) continue;
    uint64_t len = span_length(s);
    // Two scopes at indices 1 and 3 that both span [10,20) give 3; empty spans contain no position
    // and are never chosen.
    if (!best || len <= best_len) {  // `<=`: ties go to the later scope
      best = i;
      best_len = len;
    }
  }
  return best;
}

ScopeLocator::ScopeLocator(const std::vector<Scope>& scopes) {
  // Containment only changes at span starts and ends, so the answer is constant
  // on each interval between consecutive boundary points. Sweep the points in
  // order with a heap of the open spans, best (shortest, then latest) on top;
  // spans that have closed are dropped lazily when they surface.
  kinds_.reserve(scopes.size());
  // Kinds are kept for every scope, empty ones too, so indices match the input list.
  for (const auto& s : scopes) kinds_.push_back(s.kind);
  points_.reserve(scopes.size() * 2);
  for (const auto& s : scopes) {
    if (s.span.start >= s.span.end) continue;  // contains nothing
    points_.push_back(s.span.start);
    points_.push_back(s.span.end);
  }
  std::sort(points_.begin(), points_.end());
  // Each distinct point starts an elementary interval that lasts until the next point.
  points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
  // With no non-empty span every look-up finds no point at or before it and answers none.
  if (points_.empty()) return;

  std::vector<uint64_t> order;  // non-empty spans by start
  order.reserve(scopes.size());
  for (uint64_t i = 0; i < scopes.size(); ++i)
    if (scopes[i].span.start < scopes[i].span.end) order.push_back(i);
  // Scopes come in pre-order, so usually sorted already; stable_sort would
  // still take a buffer.
  auto by_start = [&](uint64_t a, uint64_t b) {
    return scopes[a].span.start < scopes[b].span.start;
  };
  if (!std::is_sorted(order.begin(), order.end(), by_start))
    std::stable_sort(order.begin(), order.end(), by_start);
  // Longer spans rank lower, and at equal length the lower index does, so the top is the shortest
  // and then the latest, as in innermost_scope's `<=` tie.
  auto worse = [&](uint64_t a, uint64_t b) {  // heap order: true when a ranks below b
    uint64_t la = span_length(scopes[a].span), lb = span_length(scopes[b].span);
    if (la != lb) return la > lb;
    return a < b;
  };
  std::vector<uint64_t> heap;
  heap.reserve(order.size());
  std::priority_queue<uint64_t, std::vector<uint64_t>, decltype(worse)> open(worse,
                                                                            std::move(heap));
  // -1 marks intervals that no span covers.
  answers_.assign(points_.size(), -1);
  size_t next = 0;
  // Scopes 0 [0,100) and 1 [10,20) give points 0, 10, 20, 100 and answers 0, 1, 0, -1: at 20 scope
  // 1 has ended and is popped, and at 100 so has scope 0.
  for (size_t p = 0; p < points_.size(); ++p) {
    uint64_t at = points_[p];
    while (next < order.size() && scopes[order[next]].span.start <= at) open.push(order[next++]);
    while (!open.empty() && scopes[open.top()].span.end <= at) open.pop();
    // A closed span lower in the heap can stay there; only the top must still be open for its
    // answer to hold.
    if (!open.empty()) answers_[p] = static_cast<int64_t>(open.top());
  }
}

std::optional<uint64_t> ScopeLocator::innermost(uint64_t pos) const {
  // The point just before the first point greater than `pos` starts the interval holding `pos`;
  // with the example above, 15 picks the point 10 and answers 1, and 100 answers none.
  auto it = std::upper_bound(points_.begin(), points_.end(), pos);
  if (it == points_.begin()) return std::nullopt;
  int64_t a = answers_[static_cast<size_t>(it - points_.begin()) - 1];
  if (a < 0) return std::nullopt;
  return static_cast<uint64_t>(a);
}

void BindingOrder::restore(std::vector<PendingBinding>& pending) const {
  // A key count that differs from the pending list means not every binding was stamped; that list,
  // like an already sorted one, is left as it is.
  if (keys_.size() != pending.size() || std::is_sorted(keys_.begin(), keys_.end())) return;
  std::vector<uint32_t> order(pending.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable: the bindings of one node keep their own order.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return keys_[a] < keys_[b]; });
  std::vector<PendingBinding> sorted;
  sorted.reserve(pending.size());
  // Moved into the new order, then swapped in, so `pending` is never half rearranged.
  for (uint32_t i : order) sorted.push_back(std::move(pending[i]));
  pending = std::move(sorted);
}

std::vector<Binding> settle_bindings(std::vector<PendingBinding> pending,
                                     const ScopeLocator& scopes) {
  std::vector<Binding> out;
  out.reserve(pending.size());
  for (auto& p : pending) {
    if (p.where != BindWhere::Anywhere) {
      // A position no scope contains counts as module scope 0, so OutsideModule drops it; kind()
      // reads Module for an index past the list.
      uint64_t at = scopes.innermost_or_module(p.pos);
      if (p.where == BindWhere::OutsideModule ? at == 0
                                              : scopes.kind(at) != ScopeKind::Function &&
                                                    scopes.kind(at) != ScopeKind::Block)
        continue;
    }
    // push_typed_binding repeats the look-up to pick the binding's scope.
    push_typed_binding(out, std::move(p.name), p.pos, p.kind, scopes, std::move(p.type_name));
  }
  return out;
}

std::vector<Binding> settle_bindings(std::vector<PendingBinding> pending,
                                     const ScopeLocator& locator,
                                     const std::vector<Scope>& scopes) {
  std::vector<Binding> out;
  out.reserve(pending.size());
  for (auto& p : pending) {
    std::optional<uint64_t> at = locator.innermost(p.pos);
    // The same rules as the other overload, with kinds read from `scopes`; an index past the list
    // fails FunctionOrBlock.
    if (p.where == BindWhere::OutsideModule && (!at || *at == 0)) continue;
    if (p.where == BindWhere::FunctionOrBlock &&
        (!at || *at >= scopes.size() ||
         (scopes[*at].kind != ScopeKind::Function && scopes[*at].kind != ScopeKind::Block)))
      continue;
    Binding& b = out.emplace_back();
    // An Anywhere binding at a position no scope contains goes to scope 0.
    b.scope = at.value_or(0);
    b.name = std::move(p.name);
    b.intro = p.pos;
    b.kind = p.kind;
    b.target = BindingTarget::local();
    b.type_name = std::move(p.type_name);
  }
  return out;
}

void attach_reference_scopes(std::vector<Reference>& refs, const std::vector<Scope>& scopes) {
  ScopeLocator locator(scopes);
  // One locator serves all references; a reference outside every scope gets no scope.
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);
}

void push_typed_binding(std::vector<Binding>& bindings, std::string name, uint64_t pos,
                        BindingKind kind, const std::vector<Scope>& scopes,
                        std::optional<std::string> type_name) {
  Binding& b = bindings.emplace_back();
  // A linear scan per binding, which suits a few bindings; many should use the ScopeLocator
  // overload.
  b.scope = innermost_scope(pos, scopes).value_or(0);
  b.name = std::move(name);
  b.intro = pos;
  b.kind = kind;
  b.target = BindingTarget::local();
  b.type_name = std::move(type_name);
}

void push_typed_binding(std::vector<Binding>& bindings, std::string name, uint64_t pos,
                        BindingKind kind, const ScopeLocator& scopes,
                        std::optional<std::string> type_name) {
  Binding& b = bindings.emplace_back();
  b.scope = scopes.innermost_or_module(pos);
  b.name = std::move(name);
  b.intro = pos;
  b.kind = kind;
  b.target = BindingTarget::local();
  b.type_name = std::move(type_name);
}

std::vector<Binding> definition_bindings(const std::vector<Symbol>& symbols) {
  std::vector<Binding> out;
  out.reserve(symbols.size());
  for (const auto& s : symbols) {
    Binding& b = out.emplace_back();
    // Every definition is placed in scope 0, however deeply its symbol is nested.
    b.scope = 0;
    b.name = s.name;
    b.intro = s.span.start;
    b.kind = BindingKind::Definition;
    b.target = BindingTarget::definition(s.id);
  }
  return out;
}

void remove_duplicate_symbols(std::vector<Symbol>& symbols, std::vector<Binding>* def_bindings) {
  // Fewer than two symbols cannot hold a duplicate.
  if (symbols.size() < 2) return;
  // Bindings that are not one per symbol are left as they are.
  if (def_bindings && def_bindings->size() != symbols.size()) def_bindings = nullptr;
  // Open addressing over the positions of the symbols kept so far (plus one; 0
  // marks a free slot): one allocation for the whole file.
  unsigned bits = 2;
  while ((size_t{1} << bits) < symbols.size() * 2) ++bits;
  // The smallest power of two at least twice the count, and at least 4: five symbols give 16
  // slots, so the table stays at most half full and every probe reaches a free slot.
  std::vector<size_t> slots(size_t{1} << bits, 0);
  size_t mask = slots.size() - 1;
  size_t out = 0;
  for (size_t i = 0; i < symbols.size(); ++i) {
    // Multiplicative hashing: the top `bits` bits of the product pick the first slot, spreading
    // ids whose hashes differ only in low bits.
    size_t j = static_cast<size_t>((symbols[i].id.hash() * 0x9e3779b97f4a7c15ULL) >> (64 - bits));
    bool seen = false;
    // Linear probing: the loop stops on the match or on the free slot where a new identity goes.
    for (; slots[j]; j = (j + 1) & mask) {
      if (symbols[slots[j] - 1].id == symbols[i].id) {
        seen = true;
        break;
      }
    }
    if (seen) {
      // The duplicate's binding stays in the list, so def_bindings keeps one entry per original
      // symbol while `symbols` shrinks.
      if (def_bindings) (*def_bindings)[i].target.def = symbols[slots[j] - 1].id;
      continue;
    }
    // Kept symbols only move down, to index `out`, and the slot stores that new index plus one, so
    // later probes read the moved symbol.
    if (out != i) symbols[out] = std::move(symbols[i]);
    slots[j] = ++out;
  }
  symbols.resize(out);
  // A file that defines one name many times leaves most of the list empty.
  if (out <= symbols.capacity() / 2 && symbols.capacity() * sizeof(Symbol) >= (size_t{1} << 20))
    symbols.shrink_to_fit();
}

std::vector<Binding> import_bindings(const std::vector<Reference>& refs,
                                     const std::vector<Scope>& scopes) {
  std::vector<Binding> out;
  std::optional<ScopeLocator> locator;  // most files import nothing
  for (const auto& r : refs) {
    if (r.role != RefRole::Import) continue;
    // The locator is built at the first Import reference, so a file without imports never builds
    // it.
    if (!locator) locator.emplace(scopes);
    Binding& b = out.emplace_back();
    b.scope = locator->innermost_or_module(r.occ.byte);
    b.name = r.name;
    b.intro = r.occ.byte;
    b.kind = BindingKind::Import;
    // A reference with no from_path targets an empty import path.
    b.target = BindingTarget::import(r.from_path.value_or(std::string()));
  }
  return out;
}

std::vector<Scope> collect_scopes(TSNode root, uint64_t source_len, const ScopeTable& table) {
  FileWalk walk(nullptr, &ScopeRules::of(ts_node_language(root), table), source_len);
  // The callback ignores every node, so the walk contributes only the scopes its rules record.
  walk.run(root, [](const WalkNode&) {});
  return walk.take_scopes();
}

FileFacts file_facts(std::string_view path, Language lang, std::vector<Symbol> symbols,
                     std::vector<Reference> refs, std::vector<Scope> scopes,
                     std::vector<Binding> bindings) {
  FileFacts facts;
  facts.file = std::string(path);
  facts.lang = std::string(as_str(lang));
  facts.symbols = std::move(symbols);
  facts.references = std::move(refs);
  facts.scopes = std::move(scopes);
  facts.bindings = std::move(bindings);
  return facts;
}

void append_reference_passes(std::vector<Reference>& refs,
                             std::span<std::vector<Reference>> passes) {
  // Summing first lets `refs` grow once instead of once per pass.
  size_t total = refs.size();
  for (const auto& p : passes) total += p.size();
  refs.reserve(total);
  for (auto& p : passes) move_references(p, refs);
}

void append_definition_and_import_bindings(std::vector<Binding>& bindings,
                                           std::vector<Binding> definitions,
                                           const std::vector<Reference>& refs,
                                           const std::vector<Scope>& scopes) {
  // Computed before the moves; the result is the existing bindings, then the definitions, then the
  // imports.
  std::vector<Binding> imports = import_bindings(refs, scopes);
  bindings.reserve(bindings.size() + definitions.size() + imports.size());
  std::move(definitions.begin(), definitions.end(), std::back_inserter(bindings));
  std::move(imports.begin(), imports.end(), std::back_inserter(bindings));
}

void TypeWalk::children(TSNode parent, TypeRefContext ctx) {
  kids_.clear();
  for_each_named_child(parent, [&](TSNode k) { kids_.push_back(k); });
  // Pushed last child first, so the first child sits on top of the stack and is visited next:
  // children A, B, C pop as A, B, C.
  for (size_t i = kids_.size(); i-- > 0;) stack_.push_back({kids_[i], ctx});
}

bool is_skipped_read(TSNode ident, TSNode parent, std::span<const ReadSkip> skips) {
  std::string_view pk = node_kind(parent);
  for (const auto& skip : skips) {
    if (skip.parent != pk) continue;
    // The first rule whose parent kind matches and whose field is empty or holds `ident` decides
    // the answer.
    if (skip.field.empty() || is_field_of(parent, skip.field, ident)) return true;
  }
  return false;
}

}  // namespace srcmesh

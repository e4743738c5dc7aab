/*
 * Shared helpers for the resolution tiers. The input prelude validates each file and keeps the
 * last copy of every path. Identity tests read a global SymbolId's descriptor list from its end. A
 * sweep finds, for each byte offset, the shortest span containing it. Most identity tests give
 * false or none for a local.
 */
#include "resolve/support.h"

#include <algorithm>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "graph/validate.h"

namespace srcmesh::resolve {

std::vector<std::string_view> normalize_from_path(std::string_view text) {
  std::vector<std::string_view> out;
  size_t begin = 0;
  auto flush = [&](size_t end) {
    std::string_view seg = text.substr(begin, end - begin);
    // Empty segments come from adjacent separators: "crate::a" has an empty piece between the
    // colons, and "./x" splits into "", "" and x.
    if (!seg.empty() && seg != "self" && seg != "super" && seg != "crate") out.push_back(seg);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' || c == '/' || c == ':') {
      flush(i);
      begin = i + 1;
    }
  }
  flush(text.size());
  return out;
}

std::vector<const FileFacts*> dedup_files_last_wins(std::span<const FileFacts> files) {
  std::unordered_map<std::string_view, size_t> last;
  last.reserve(files.size());
  // Keys borrow the input's path strings. For paths a, b, a the first pass records a at 2 and b at
  // 1, so the output is b, then the second a.
  for (size_t i = 0; i < files.size(); ++i) last[files[i].file] = i;
  std::vector<const FileFacts*> out;
  out.reserve(last.size());
  for (size_t i = 0; i < files.size(); ++i)
    if (last.find(files[i].file)->second == i) out.push_back(&files[i]);
  return out;
}

void retain_first_symbol_by_id(std::vector<Symbol>& symbols) {
  std::unordered_set<SymbolId, SymbolIdHash> seen;
  seen.reserve(symbols.size());
  // Relies on remove_if testing elements front to back, so the first of each identity is the one
  // inserted and kept.
  auto end = std::remove_if(symbols.begin(), symbols.end(),
                            [&](const Symbol& s) { return !seen.insert(s.id).second; });
  symbols.erase(end, symbols.end());
}

Result<std::vector<const FileFacts*>, SrcmeshError> prelude(std::span<const FileFacts> files) {
  // Every file is validated before any selection, even one that a later duplicate path will
  // replace.
  for (const FileFacts& f : files)
    if (auto checked = validate_structure(f); !checked) return make_err(std::move(checked).error());
  return dedup_files_last_wins(files);
}

std::vector<Symbol> merged_symbols(std::span<const FileFacts* const> selected) {
  size_t total = 0;
  for (const FileFacts* f : selected) total += f->symbols.size();
  std::vector<Symbol> out;
  out.reserve(total);
  std::unordered_set<SymbolId, SymbolIdHash> seen;
  seen.reserve(total);
  // Identities are deduplicated across files too: the earliest selected file that declares one
  // supplies the kept symbol.
  for (const FileFacts* f : selected)
    for (const Symbol& s : f->symbols)
      if (seen.insert(s.id).second) out.push_back(s);
  return out;
}

bool namespaces_end_with(const SymbolId& id, std::span<const std::string_view> suffix) {
  if (suffix.empty() || id.is_local()) return false;
  const auto& ds = id.descriptors();
  // Walk the namespaces from the back, matching the suffix from its end.
  size_t want = suffix.size();
  // Descriptors of other kinds are skipped. So, with app and models as Namespace descriptors,
  // app/models/User#save(). ends with [models] and with [app, models]. An id with fewer namespaces
  // than the suffix leaves want above zero.
  for (size_t i = ds.size(); i-- > 0 && want > 0;) {
    if (ds[i].kind != Descriptor::Kind::Namespace) continue;
    if (ds[i].name != suffix[want - 1]) return false;
    --want;
  }
  return want == 0;
}

bool enclosing_path_ends_with(const SymbolId& id, std::span<const std::string_view> suffix) {
  if (suffix.empty() || id.is_local()) return false;
  const auto& ds = id.descriptors();
  if (ds.empty()) return false;
  size_t enclosing = ds.size() - 1;
  if (enclosing < suffix.size()) return false;
  // Unlike namespaces_end_with, descriptors of every kind count. For app/User#save(). and suffix
  // [User], enclosing is 2 and only ds[1] is compared.
  for (size_t k = 0; k < suffix.size(); ++k)
    if (ds[enclosing - suffix.size() + k].name != suffix[k]) return false;
  return true;
}

bool is_member_id(const SymbolId& id) {
  if (id.is_local()) return false;
  const auto& ds = id.descriptors();
  return ds.size() >= 2 && ds[ds.size() - 2].kind == Descriptor::Kind::Type;
}

bool is_use_of_itself(RefRole role, const SymbolId& from) {
  if (role == RefRole::Call) return true;
  if (role != RefRole::Read || from.is_local() || from.descriptors().empty()) return false;
  return from.descriptors().back().kind == Descriptor::Kind::Type;
}

std::optional<std::string_view> leaf_name(const SymbolId& id) {
  if (id.is_local()) return std::string_view(id.local_id());
  const auto& ds = id.descriptors();
  if (ds.empty()) return std::nullopt;
  return std::string_view(ds.back().name);
}

std::optional<std::string_view> last_namespace(const SymbolId& id) {
  if (id.is_local()) return std::nullopt;
  const auto& ds = id.descriptors();
  for (size_t i = ds.size(); i-- > 0;)
    if (ds[i].kind == Descriptor::Kind::Namespace) return std::string_view(ds[i].name);
  return std::nullopt;
}

std::optional<std::string_view> enclosing_leaf(const SymbolId& id) {
  if (id.is_local()) return std::nullopt;
  const auto& ds = id.descriptors();
  if (ds.size() < 2) return std::nullopt;
  return std::string_view(ds[ds.size() - 2].name);
}

std::vector<uint32_t> smallest_enclosing(std::span<const ByteSpan> spans,
                                         std::span<const uint64_t> offsets) {
  std::vector<uint32_t> best(offsets.size(), kNoSymbol);
  if (spans.empty() || offsets.empty()) return best;
  std::vector<uint32_t> by_start;
  by_start.reserve(spans.size());
  for (uint32_t i = 0; i < spans.size(); ++i)
    if (spans[i].start < spans[i].end) by_start.push_back(i);  // empty spans contain nothing
  std::sort(by_start.begin(), by_start.end(), [&](uint32_t a, uint32_t b) {
    // Ties on start are broken by position, keeping the sweep deterministic.
    return spans[a].start != spans[b].start ? spans[a].start < spans[b].start : a < b;
  });
  std::vector<uint32_t> by_offset(offsets.size());
  for (uint32_t i = 0; i < offsets.size(); ++i) by_offset[i] = i;
  std::sort(by_offset.begin(), by_offset.end(), [&](uint32_t a, uint32_t b) {
    // Because offsets are visited in ascending order, a span that has started stays started, so
    // each span is pushed once.
    return offsets[a] != offsets[b] ? offsets[a] < offsets[b] : a < b;
  });
  // Min-heap of the spans started so far, by (length, position). A span that
  // ended before the current offset has ended for every later one too, so it
  // is dropped when it reaches the top.
  auto worse = [&](uint32_t a, uint32_t b) {
    uint64_t la = spans[a].end - spans[a].start, lb = spans[b].end - spans[b].start;
    // On equal lengths the lower position ranks better, which yields the first listed span.
    return la != lb ? la > lb : a > b;
  };
  std::priority_queue<uint32_t, std::vector<uint32_t>, decltype(worse)> open(worse);
  size_t next = 0;
  for (uint32_t q : by_offset) {
    uint64_t at = offsets[q];
    while (next < by_start.size() && spans[by_start[next]].start <= at) open.push(by_start[next++]);
    while (!open.empty() && spans[open.top()].end <= at) open.pop();
    // The top is the shortest started span that has not ended, with end exclusive. With spans
    // [0,10) and [2,5), offset 3 gets [2,5); offset 5 pops it and gets [0,10).
    if (!open.empty()) best[q] = open.top();
  }
  return best;
}

}  // namespace srcmesh::resolve

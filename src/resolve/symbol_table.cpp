/*
 * Runs the name tier. Tables indexes every merged symbol by file and by one key: a module's name,
 * or otherwise its leaf name. It keeps these in module, name, combined and type-only lists.
 * NameTierRun then walks each selected file. For each reference it takes the innermost definition
 * around it as the source, or for an implementation the qualified type. It then emits edges to the
 * other candidates under the reference's name. Two pair-keyed tables are built only when first
 * asked for.
 */
#include "resolve/symbol_table.h"

#include <unordered_map>

#include "resolve/support.h"

namespace srcmesh::resolve {

namespace {

using Positions = std::vector<uint32_t>;
using TextTable = std::unordered_map<std::string_view, Positions>;
using PairTable =
    std::unordered_map<std::pair<std::string_view, std::string_view>, Positions, TextPairHash>;

// Shared empty list returned by every failed lookup, so callers always get a reference that
// outlives the call.
const Positions kNone;

const Positions& lookup(const TextTable& t, std::string_view key) {
  auto it = t.find(key);
  return it == t.end() ? kNone : it->second;
}

const Positions& lookup(const PairTable& t, std::string_view a, std::string_view b) {
  auto it = t.find({a, b});
  return it == t.end() ? kNone : it->second;
}

// Which list a reference draws its candidates from.
enum class Table : uint8_t { Module, Name, Combined, CombinedTypes };

// The one call's tables over S. Every list holds positions in ascending order.
class Tables {
 public:
  // Each list gets positions in index order, hence ascending. A non-module whose global id has no
  // descriptors gets no key and is listed only by file.
  explicit Tables(const std::vector<Symbol>& s) : s_(s) {
    keys_.resize(s.size());
    for (uint32_t i = 0; i < s.size(); ++i) {
      const Symbol& sym = s[i];
      file_.try_emplace(sym.file).first->second.push_back(i);
      if (sym.kind == SymbolKind::Module) {
        keys_[i] = sym.name;
        module_[sym.name].push_back(i);
        combined_[sym.name].push_back(i);
      } else if (auto leaf = leaf_name(sym.id)) {
        keys_[i] = *leaf;
        name_[*leaf].push_back(i);
        combined_[*leaf].push_back(i);
        if (is_type_like(sym.kind)) combined_types_[*leaf].push_back(i);
      }
    }
  }

  const Positions& candidates(Table t, std::string_view key) const {
    switch (t) {
      case Table::Module: return lookup(module_, key);
      case Table::Name: return lookup(name_, key);
      case Table::Combined: return lookup(combined_, key);
      case Table::CombinedTypes: return lookup(combined_types_, key);
    }
    return kNone;
  }

  // Whether S[pos] is listed under `key` in table `t`.
  bool listed(Table t, std::string_view key, uint32_t pos) const {
    const Symbol& sym = s_[pos];
    // Answers from the stored key and kind rather than by searching a list. resolve_reference uses
    // it to leave the source out of its eligible count.
    if (!keys_[pos] || *keys_[pos] != key) return false;
    bool module = sym.kind == SymbolKind::Module;
    switch (t) {
      case Table::Module: return module;
      case Table::Name: return !module;
      case Table::Combined: return true;
      case Table::CombinedTypes: return is_type_like(sym.kind);
    }
    return false;
  }

  const Positions& in_file(std::string_view file) const { return lookup(file_, file); }
  bool combined_empty() const { return combined_.empty(); }
  const Positions& combined(std::string_view key) const { return lookup(combined_, key); }

  // Members of the combined table under `key` whose file is `file`.
  const Positions& combined_in_file(std::string_view key, std::string_view file) {
    // Built on first use, since only implementation references with a qualifier ask for it; every
    // keyed position is listed, modules included.
    if (!combined_by_file_built_) {
      for (uint32_t i = 0; i < s_.size(); ++i)
        if (keys_[i]) combined_by_file_[{*keys_[i], s_[i].file}].push_back(i);
      combined_by_file_built_ = true;
    }
    return lookup(combined_by_file_, key, file);
  }

  // Members of the name table under `leaf` whose last namespace is `ns`: the
  // only ones whose namespaces can end with a path ending in `ns`.
  const Positions& named_under(std::string_view leaf, std::string_view ns) {
    // Built on first use, for import references with a from path; modules and symbols without a
    // namespace are left out.
    if (!name_by_namespace_built_) {
      for (uint32_t i = 0; i < s_.size(); ++i)
        if (keys_[i] && s_[i].kind != SymbolKind::Module)
          if (auto last = last_namespace(s_[i].id)) name_by_namespace_[{*keys_[i], *last}].push_back(i);
      name_by_namespace_built_ = true;
    }
    return lookup(name_by_namespace_, leaf, ns);
  }

 private:
  // Borrowed: the symbol vector must outlive these tables and stay unchanged, since every key
  // views its strings.
  const std::vector<Symbol>& s_;
  std::vector<std::optional<std::string_view>> keys_;  // table key of each position, if listed
  TextTable module_, name_, combined_, combined_types_, file_;
  PairTable combined_by_file_, name_by_namespace_;
  bool combined_by_file_built_ = false, name_by_namespace_built_ = false;
};

Table table_for(const Reference& r) {
  // Module references look among modules. Type references look among all keys, or under
  // type_ref_ctx only among type-like ones. Every other role, imports included, looks among
  // non-module names.
  switch (r.role) {
    case RefRole::ModuleRef: return Table::Module;
    case RefRole::TypeRef: return r.type_ref_ctx ? Table::CombinedTypes : Table::Combined;
    default: return Table::Name;
  }
}

class NameTierRun {
 public:
  NameTierRun(const std::vector<Symbol>& s, std::vector<Edge>& edges) : s_(s), tables_(s), edges_(edges) {}

  void resolve_file(const FileFacts& f) {
    const Positions& local = tables_.in_file(f.file);
    spans_.clear();
    for (uint32_t p : local) spans_.push_back(s_[p].span);
    offsets_.clear();
    for (const Reference& r : f.references) offsets_.push_back(r.occ.byte);
    std::vector<uint32_t> enclosing = smallest_enclosing(spans_, offsets_);
    for (size_t i = 0; i < f.references.size(); ++i) {
      const Reference& r = f.references[i];
      uint32_t src = implementing_source(f, r);
      // spans_ follows the order of local, so a position from smallest_enclosing indexes local and
      // is mapped back through it.
      if (src == kNoSymbol && enclosing[i] != kNoSymbol) src = local[enclosing[i]];
      if (src != kNoSymbol) resolve_reference(r, src);
    }
  }

 private:
  // `impl Trait for Point`: the edge starts at Point, found by the qualifier in
  // this file, or in another file when it is defined exactly once there.
  uint32_t implementing_source(const FileFacts& f, const Reference& r) {
    if (r.role != RefRole::IsImplementation || !r.qualifier || tables_.combined_empty()) return kNoSymbol;
    const Positions& all = tables_.combined(*r.qualifier);
    if (all.empty()) return kNoSymbol;
    const Positions& here = tables_.combined_in_file(*r.qualifier, f.file);
    // A qualifier defined once in this file wins, and one defined twice here gives no source. One
    // defined nowhere here must be defined exactly once across all files.
    if (here.size() == 1) return here[0];
    if (here.empty() && all.size() == 1) return all[0];
    return kNoSymbol;
  }

  void resolve_reference(const Reference& r, uint32_t src) {
    Table table = table_for(r);
    const Positions& c = tables_.candidates(table, r.name);
    if (c.empty()) return;
    // The source's own entry does not count: f calling f, with one other f elsewhere, has two
    // candidates but eligible 1.
    size_t eligible = c.size() - (tables_.listed(table, r.name, src) ? 1 : 0);

    std::vector<std::string_view> path;
    if (r.role == RefRole::Import && r.from_path) path = normalize_from_path(*r.from_path);
    size_t matches = 0;
    uint32_t first = kNoSymbol;
    if (!path.empty()) {
      // Import references draw from the name table, so every member under
      // (name, last segment) is a candidate.
      for (uint32_t p : tables_.named_under(r.name, path.back())) {
        // Only candidates whose namespaces end with the whole normalized path count, and the
        // source is excluded; named_under first narrows the scan to the last segment.
        if (p == src || !namespaces_end_with(s_[p].id, path)) continue;
        if (matches++ == 0) first = p;
      }
    }

    // Past the limit the name is too common to fan out: only a single path match yields an edge.
    if (eligible > kNameCandidateLimit) {
      if (matches == 1) push(src, first, r, Confidence::Scoped, Provenance::SymbolTable);
      return;
    }
    // With no path match and one eligible candidate, that candidate is Scoped. With one path
    // match, only the match is Scoped. Two or more path matches leave every edge NameOnly.
    Confidence base = matches == 0 && eligible == 1 ? Confidence::Scoped : Confidence::NameOnly;
    for (uint32_t p : c) {
      if (p == src) continue;
      if (r.cross_artifact) {
        // Cross-artifact references always get NameOnly with CrossArtifact provenance, whatever
        // the path matches.
        push(src, p, r, Confidence::NameOnly, Provenance::CrossArtifact);
        continue;
      }
      Confidence grade = matches == 1 && p == first ? Confidence::Scoped : base;
      push(src, p, r, grade, Provenance::SymbolTable);
    }
  }

  void push(uint32_t from, uint32_t to, const Reference& r, Confidence c, Provenance p) {
    edges_.push_back(Edge{s_[from].id, s_[to].id, r.role, c, p, r.occ});
  }

  const std::vector<Symbol>& s_;
  Tables tables_;
  std::vector<Edge>& edges_;
  std::vector<ByteSpan> spans_;  // reused per file
  std::vector<uint64_t> offsets_;
};

}  // namespace

Result<SrcMesh, SrcmeshError> SymbolTableResolver::resolve(std::span<const FileFacts> files) const {
  auto selected = prelude(files);
  if (!selected) return make_err(std::move(selected).error());
  SrcMesh out;
  out.symbols = merged_symbols(selected.value());
  {
    // The block ends the run, and with it the Tables and the references borrowed into out, before
    // out is returned.
    NameTierRun run(out.symbols, out.edges);
    for (const FileFacts* f : selected.value()) run.resolve_file(*f);
  }
  return out;
}

}  // namespace srcmesh::resolve

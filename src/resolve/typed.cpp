#include "resolve/typed.h"

#include <algorithm>
#include <unordered_map>

#include "resolve/file_phase.h"
#include "resolve/incremental/choose.h"
#include "resolve/incremental/stitch.h"
#include "resolve/receivers.h"
#include "resolve/support.h"
#include "resolve/type_hierarchy.h"

namespace srcmesh::resolve {

namespace {

// How a member reference's receiver got its type; it decides the grade.
enum class Receiver : uint8_t {
  Self,         // self / this: the type of the enclosing method
  Super,        // the bases of that type
  Declared,     // a variable whose type is written
  Constructed,  // a variable assigned a constructor call
  Named,        // the type itself, written as the receiver (`Cls.create()`)
  Unknown,      // a receiver whose type nothing tells (`a.b.save()`, an untyped parameter)
};

// A type to find once every file is indexed.
struct TypeQuery {
  enum class Kind : uint8_t { Type, OwnerOf, Pending };
  Kind kind = Kind::Type;
  SymbolId id;         // Type: the type itself; OwnerOf: a member of it
  PendingRef pending;  // Pending: a typed lookup across files
  // Pending in the file's own module first, then under any module (a name no
  // binding of the file explains: a type of the same package, or a global).
  bool then_anywhere = false;
};

//   ctx.render()   ->  MemberRef{ref: render, receiver: Declared, query: Context}
struct MemberRef {
  const Reference* ref = nullptr;
  SymbolId from;
  Receiver receiver = Receiver::Self;
  uint32_t query = 0;  // the receiver's type, among the file's queries
  // The scope tier's decision, taken when the receiver's type stays unknown
  // and, with `fallback_when_missing`, when the type lacks the member.
  std::optional<PendingRef> fallback;
  bool fallback_when_missing = false;
};

//   class Job(Base)   ->  BaseLink{derived: Job, base: Base}
struct BaseLink {
  uint32_t derived = 0, base = 0;  // queries
  std::string_view base_name;
};

struct TypedFile {
  std::string_view lang;
  std::vector<TypeQuery> queries;
  std::vector<MemberRef> members;
  std::vector<BaseLink> bases;
};

constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kNoQuery = UINT32_MAX;     // a receiver with no type to look for
constexpr uint32_t kUnset = UINT32_MAX - 1;   // a cache entry not computed yet

bool is_type_id(const SymbolId& id) {
  return id.is_global() && !id.descriptors().empty() && id.descriptors().back().kind == Descriptor::Kind::Type;
}

// The per-file phase of the typed tier: member references are set aside for
// the type phase, everything else goes through the scope tier's rules.
class TypedPhase {
 public:
  explicit TypedPhase(const FileFacts& f)
      : f_(f),
        scope_(f, LexicalPolicy{.members_are_names = false,
                                .locals_shadow_definitions = false,
                                .uses_of_itself = true}),
        implicit_members_(members_in_scope(f.lang)),
        owner_query_(f.symbols.size(), kUnset),
        binding_query_(f.bindings.size(), kUnset),
        constructor_query_(f.bindings.size(), kUnset),
        variables_(f.bindings.size()) {}

  void run(FileSubgraph& g, TypedFile& out) {
    g_ = &g;
    out_ = &out;
    out.lang = f_.lang;
    order_by_byte();
    std::vector<uint32_t> source = reference_sources(f_);
    for (uint32_t i = 0; i < f_.references.size(); ++i) {
      const Reference& r = f_.references[i];
      if (r.role == RefRole::IsImplementation) note_base(r, source[i]);
      if (source[i] == kNoSymbol) continue;
      if (!take_member(i, r, source[i])) scope_.resolve_reference(r, f_.symbols[source[i]].id, g);
    }
    g.reexports = collect_reexports(f_, f_.symbols);
  }

 private:
  // References by position, and for each call the call just before it.
  void order_by_byte() {
    const auto& refs = f_.references;
    by_byte_.resize(refs.size());
    for (uint32_t i = 0; i < refs.size(); ++i) by_byte_[i] = i;
    std::stable_sort(by_byte_.begin(), by_byte_.end(),
                     [&](uint32_t a, uint32_t b) { return refs[a].occ.byte < refs[b].occ.byte; });
    previous_call_.assign(refs.size(), kNone);
    uint32_t last = kNone;
    for (uint32_t i : by_byte_)
      if (refs[i].role == RefRole::Call) {
        previous_call_[i] = last;
        last = i;
      }
  }

  // The first reference that starts after byte `at`, in position order.
  const uint32_t* first_after(uint64_t at) const {
    auto it = std::upper_bound(by_byte_.begin(), by_byte_.end(), at, [&](uint64_t x, uint32_t i) {
      return x < f_.references[i].occ.byte;
    });
    return it == by_byte_.end() ? nullptr : &*it;
  }

  // `super().save()`: the call before it, on the same line, is a bare `super`.
  bool after_super(uint32_t i) const {
    uint32_t p = previous_call_[i];
    if (p == kNone) return false;
    const Reference& s = f_.references[p];
    return s.name == "super" && !s.qualifier && s.occ.line == f_.references[i].occ.line;
  }

  bool take_member(uint32_t i, const Reference& r, uint32_t source) {
    if (r.role != RefRole::Call && r.role != RefRole::Read && r.role != RefRole::Write) return false;
    if (r.self_receiver) return through_owner(r, source, Receiver::Self, false);
    if (r.qualifier) {
      std::string_view q = *r.qualifier;
      if (!is_identifier(q)) return false;
      const Binding* b = r.scope ? scope_.lookup(q, *r.scope, r.occ.byte, true) : nullptr;
      if (!b || (b->kind == BindingKind::Param && !b->type_name)) {
        if (is_self_word(q)) return through_owner(r, source, Receiver::Self, false);
        if (is_super_word(q)) return through_owner(r, source, Receiver::Super, false);
      }
      return b ? through_variable(r, source, *b) : unknown_receiver(r, source);
    }
    if (r.role == RefRole::Call && after_super(i)) return through_owner(r, source, Receiver::Super, false);
    if (r.scope && scope_.lookup(r.name, *r.scope, r.occ.byte)) return false;
    // In a type's body outside its methods, or in a language where methods
    // reach members by bare name: the type's member, else what the scope tier finds.
    if (implicit_members_ || is_type_like(f_.symbols[source].kind))
      return through_owner(r, source, Receiver::Self, true);
    // In a language where methods are reached through a receiver, a call no
    // binding explains is a call on an expression the facts don't record
    // (`self.stream.expect()`, `make().save()`).
    return unknown_receiver(r, source);
  }

  // A call on a receiver nothing tells the type of: the scope tier's decision,
  // failing which the one member of that name in the whole input.
  bool unknown_receiver(const Reference& r, uint32_t source) {
    if (r.role != RefRole::Call) return false;
    MemberRef m = member_ref(r, f_.symbols[source].id, Receiver::Unknown, kNoQuery);
    m.fallback = scope_decision(r, m.from);
    out_->members.push_back(std::move(m));
    return true;
  }

  // A member of the type the source symbol belongs to. Without such a type
  // the reference is dropped, unless `implicit` (a bare name in a language
  // where it may also be a member): then the scope tier decides, as it does
  // when the type lacks the member.
  bool through_owner(const Reference& r, uint32_t source, Receiver how, bool implicit) {
    uint32_t q = owner_query(source);
    if (q == kNoQuery && how == Receiver::Self && !implicit) {
      // A function outside any type whose self parameter has a written type.
      if (r.scope)
        for (std::string_view word : {"self", "this"})
          if (const Binding* b = scope_.lookup(word, *r.scope, r.occ.byte, true))
            if (b->kind == BindingKind::Param && b->type_name) return through_variable(r, source, *b);
      return true;
    }
    if (q == kNoQuery) return !implicit;
    MemberRef m = member_ref(r, f_.symbols[source].id, how, q);
    if (implicit) {
      m.fallback = scope_decision(r, m.from);
      m.fallback_when_missing = true;
    }
    out_->members.push_back(std::move(m));
    return true;
  }

  // The type a variable's uses reach: written for it, or constructed into
  // it; kNoQuery when nothing tells.
  struct VariableType {
    uint32_t query = kUnset;
    Receiver how = Receiver::Unknown;
  };

  const VariableType& variable_type(const Binding& b) {
    VariableType& v = variables_[static_cast<size_t>(&b - f_.bindings.data())];
    if (v.query != kUnset) return v;
    v.query = kNoQuery;
    if (b.type_name) {
      if (auto t = written_type_name(*b.type_name)) {
        v.query = written_type_query(b, *t);
        v.how = constructed_as(b, *t) ? Receiver::Constructed : Receiver::Declared;
      }
    } else if (b.kind == BindingKind::Local) {
      v.query = constructor_query(b);
      v.how = Receiver::Constructed;
    }
    return v;
  }

  // A member of the type of the variable or type the receiver is bound to.
  bool through_variable(const Reference& r, uint32_t source, const Binding& b) {
    uint32_t q = kNoQuery;
    Receiver how = Receiver::Named;
    if (b.kind == BindingKind::Local || b.kind == BindingKind::Param) {
      const VariableType& v = variable_type(b);
      if (v.query == kNoQuery) return unknown_receiver(r, source);
      q = v.query;
      how = v.how;
    } else {
      q = binding_type_query(b);  // a type written as the receiver, or imported
    }
    const SymbolId& from = f_.symbols[source].id;
    if (q == kNoQuery) {
      if (b.kind != BindingKind::Import) return false;
      // A module used as a qualifier: the scope tier's lookup, told where the import points.
      auto p = scope_decision(r, from);
      if (p) g_->pending.push_back(with_written_module(std::move(*p), b));
      return true;
    }
    MemberRef m = member_ref(r, from, how, q);
    m.fallback = scope_decision(r, from);
    if (m.fallback && b.kind == BindingKind::Import) m.fallback = with_written_module(std::move(*m.fallback), b);
    out_->members.push_back(std::move(m));
    return true;
  }

  static MemberRef member_ref(const Reference& r, const SymbolId& from, Receiver how, uint32_t query) {
    MemberRef m;
    m.ref = &r;
    m.from = from;
    m.receiver = how;
    m.query = query;
    return m;
  }

  static PendingRef with_written_module(PendingRef p, const Binding& b) {
    if (b.target.kind != BindingTarget::Kind::Import) return p;
    p.written_module = b.target.import_path;
    // `import a.b` binds b to the module a.b itself; `from a import b` binds
    // b inside a.
    auto segments = normalize_from_path(p.written_module);
    if (segments.empty() || segments.back() != b.name) p.written_submodule = b.name;
    return p;
  }

  // What the scope tier makes of r: its pending reference, if it makes one.
  std::optional<PendingRef> scope_decision(const Reference& r, const SymbolId& from) {
    scratch_.edges.clear();
    scratch_.pending.clear();
    scope_.resolve_reference(r, from, scratch_);
    for (Edge& e : scratch_.edges) g_->edges.push_back(std::move(e));
    if (scratch_.pending.empty()) return std::nullopt;
    return std::move(scratch_.pending.back());
  }

  uint32_t add_query(TypeQuery q) {
    out_->queries.push_back(std::move(q));
    return static_cast<uint32_t>(out_->queries.size() - 1);
  }

  uint32_t known_type(const SymbolId& id) { return add_query(TypeQuery{TypeQuery::Kind::Type, id, {}}); }

  // The type the source symbol belongs to: the owner of a member, or the
  // type itself for a reference in a type's body outside its methods.
  uint32_t owner_query(uint32_t source) {
    uint32_t& q = owner_query_[source];
    if (q != kUnset) return q;
    const Symbol& s = f_.symbols[source];
    if (is_type_like(s.kind) && s.id.is_global()) q = known_type(s.id);
    else if (is_member_id(s.id)) q = add_query(TypeQuery{TypeQuery::Kind::OwnerOf, s.id, {}});
    else q = kNoQuery;
    return q;
  }

  PendingRef typed_lookup(std::string_view name, Path segments) const {
    PendingRef p;
    p.name = name;
    p.segments = std::move(segments);
    p.typed = true;
    p.role = RefRole::TypeRef;
    return p;
  }

  // The type written for a variable: `node: nodes.Template` names Template in
  // the module the reference right after the variable's name is to.
  uint32_t written_type_query(const Binding& b, std::string_view type) {
    const uint32_t* next = first_after(b.intro);
    if (next) {
      const Reference& m = f_.references[*next];
      if (m.role == RefRole::Read && !m.qualifier && m.occ.byte - b.intro <= b.name.size() + 4 &&
          m.name != type && is_identifier(m.name))
        return module_type_query(type, m.name, m.scope.value_or(b.scope), m.occ.byte);
    }
    return type_query(type, b.scope, b.intro);
  }

  // The type `name` in the module `module` names at byte `at`: an imported
  // module, or one with that name anywhere.
  uint32_t module_type_query(std::string_view name, std::string_view module, uint64_t scope, uint64_t at) {
    const Binding* b = scope_.lookup(module, scope, at, true);
    PendingRef p;
    if (b && b->kind == BindingKind::Import) {
      Path under;
      if (const Path* segments = scope_.import_segments(*b)) under = *segments;
      if (under.empty() || under.back() != b->name) under.push_back(b->name);
      p = with_written_module(typed_lookup(name, std::move(under)), *b);
    } else if (!b) {
      p = typed_lookup(name, Path{module});
    } else {
      return kNoQuery;
    }
    return add_query(TypeQuery{TypeQuery::Kind::Pending, {}, std::move(p)});
  }

  // The type `name` stands for at byte `at` of scope `scope`.
  uint32_t type_query(std::string_view name, uint64_t scope, uint64_t at) {
    const Binding* b = scope_.lookup(name, scope, at, true);
    if (!b) {
      auto [it, fresh] = unbound_query_.try_emplace(name, kNoQuery);
      if (fresh) {
        TypeQuery q{TypeQuery::Kind::Pending, {}, typed_lookup(name, scope_.module_path())};
        q.then_anywhere = !q.pending.segments.empty();
        it->second = add_query(std::move(q));
      }
      return it->second;
    }
    return binding_type_query(*b);
  }

  // The type a definition or import binding stands for, if it is one.
  uint32_t binding_type_query(const Binding& b) {
    uint32_t& q = binding_query_[static_cast<size_t>(&b - f_.bindings.data())];
    if (q != kUnset) return q;
    q = kNoQuery;
    if (b.kind == BindingKind::Definition) {
      if (b.target.kind == BindingTarget::Kind::Def && is_type_id(b.target.def)) q = known_type(b.target.def);
    } else if (b.kind == BindingKind::Import) {
      if (const Path* segments = scope_.import_segments(b)) {
        PendingRef p = typed_lookup(b.name, *segments);
        p.written_module = b.target.import_path;
        q = add_query(TypeQuery{TypeQuery::Kind::Pending, {}, std::move(p)});
      }
    }
    return q;
  }

  // `x = Cls(...)`: the type of the call that starts right after the `=` of
  // the binding (`x = mod.Cls(...)`, `x = Cls.new` too).
  uint32_t constructor_query(const Binding& b) {
    uint32_t& q = constructor_query_[static_cast<size_t>(&b - f_.bindings.data())];
    if (q != kUnset) return q;
    q = kNoQuery;
    const Reference* call = constructor_call(b);
    if (!call) return q;
    uint64_t scope = call->scope.value_or(0);
    if (!call->qualifier) return q = type_query(call->name, scope, call->occ.byte);
    std::string_view qualifier = *call->qualifier;
    if (!is_identifier(qualifier)) return q;
    if (call->name == "new") return q = type_query(qualifier, scope, call->occ.byte);
    // A type reached through a module: mod.Cls(...).
    return q = module_type_query(call->name, qualifier, scope, call->occ.byte);
  }

  const Reference* constructor_call(const Binding& b) const {
    if (b.kind != BindingKind::Local) return nullptr;
    const uint32_t* at = first_after(b.intro);
    if (!at) return nullptr;
    const uint32_t* end = by_byte_.data() + by_byte_.size();
    // The refs before the call may only be those of a module qualifier.
    for (; at != end; ++at) {
      const Reference& r = f_.references[*at];
      uint64_t gap = r.occ.byte - b.intro;
      if (gap > b.name.size() + 4 + 256) return nullptr;
      if (r.role != RefRole::Call) continue;
      uint64_t qualifier = r.qualifier ? r.qualifier->size() + 1 : 0;
      if (gap < b.name.size() + 1 + qualifier || gap > b.name.size() + 4 + qualifier) return nullptr;
      return &r;
    }
    return nullptr;
  }

  // The written type was read off a constructor (`const m = new Map()`): the
  // type's name is the next thing referred to after the variable.
  bool constructed_as(const Binding& b, std::string_view type) const {
    if (b.kind != BindingKind::Local) return false;
    const uint32_t* at = first_after(b.intro);
    if (!at) return false;
    const Reference& r = f_.references[*at];
    return r.name == type && (r.role == RefRole::Read || r.role == RefRole::Call) &&
           r.occ.byte - b.intro <= b.name.size() + 12;
  }

  void note_base(const Reference& r, uint32_t source) {
    uint64_t scope = r.scope.value_or(0);
    uint32_t derived = kNoQuery;
    if (r.qualifier) {
      // impl Trait for Type: the implementing type is the qualifier.
      if (auto t = written_type_name(*r.qualifier)) derived = type_query(*t, scope, r.occ.byte);
    } else if (source != kNoSymbol && is_type_like(f_.symbols[source].kind)) {
      derived = owner_query(source);  // the type itself
    }
    if (derived == kNoQuery) return;
    const Reference* module = written_module_of(r);
    uint32_t base = module ? module_type_query(r.name, module->name, scope, module->occ.byte)
                           : type_query(r.name, scope, r.occ.byte);
    if (base != kNoQuery) out_->bases.push_back(BaseLink{derived, base, r.name});
  }

  // The module a base is written in, `unittest.TestCase`: read right before
  // the name (Python records the base at the name after the dot), or at the
  // base's own position under another name (TypeScript records it at the
  // start of `ns.Base`).
  const Reference* written_module_of(const Reference& r) const {
    const auto& refs = f_.references;
    auto at = std::lower_bound(by_byte_.begin(), by_byte_.end(), r.occ.byte,
                               [&](uint32_t i, uint64_t x) { return refs[i].occ.byte < x; });
    for (auto it = at; it != by_byte_.end() && refs[*it].occ.byte == r.occ.byte; ++it) {
      const Reference& m = refs[*it];
      if (m.role == RefRole::Read && m.name != r.name && !m.qualifier && is_identifier(m.name)) return &m;
    }
    if (at == by_byte_.begin()) return nullptr;
    const Reference& m = refs[*(at - 1)];
    bool just_before = m.occ.byte + m.name.size() + 1 == r.occ.byte;
    return m.role == RefRole::Read && just_before && !m.qualifier && is_identifier(m.name) ? &m : nullptr;
  }

  const FileFacts& f_;
  FilePhase scope_;
  bool implicit_members_;
  FileSubgraph* g_ = nullptr;
  TypedFile* out_ = nullptr;
  FileSubgraph scratch_;
  std::vector<uint32_t> by_byte_;
  std::vector<uint32_t> previous_call_;
  std::vector<uint32_t> owner_query_, binding_query_, constructor_query_;
  std::vector<VariableType> variables_;
  std::unordered_map<std::string_view, uint32_t> unbound_query_;
};

// The type each query of each file stands for, once every file is indexed.
std::vector<std::vector<std::optional<uint32_t>>> resolve_queries(std::span<const TypedFile> typed,
                                                                  const CandidateChooser& chooser,
                                                                  const TypeHierarchy& types) {
  std::vector<std::vector<std::optional<uint32_t>>> type_of(typed.size());
  for (uint32_t f = 0; f < typed.size(); ++f) {
    type_of[f].reserve(typed[f].queries.size());
    for (const TypeQuery& q : typed[f].queries) {
      std::optional<SymbolId> id;
      switch (q.kind) {
        case TypeQuery::Kind::Type: type_of[f].push_back(types.type_of(q.id)); continue;
        case TypeQuery::Kind::OwnerOf: type_of[f].push_back(types.owner_of(q.id)); continue;
        case TypeQuery::Kind::Pending:
          id = chooser.target(q.pending, f);
          if (!id && q.then_anywhere) {
            PendingRef anywhere = q.pending;
            anywhere.segments.clear();
            id = chooser.target(anywhere, f);
          }
          break;
      }
      type_of[f].push_back(id ? types.type_of(*id) : std::nullopt);
    }
  }
  return type_of;
}

// The edge of one member reference made in the subgraph at `file`, if any.
std::optional<Edge> member_edge(const MemberRef& m, std::optional<uint32_t> type, uint32_t file,
                                std::string_view lang, TypeHierarchy& types, const CandidateChooser& chooser) {
  const Reference& r = *m.ref;
  if (type) {
    if (auto hit = types.member(*type, r.name, m.receiver == Receiver::Super)) {
      if (*hit->member == m.from && !is_use_of_itself(r.role, m.from)) return std::nullopt;
      // Exact only where no other member can answer: a type written as the
      // receiver, or a written type none of whose subtypes overrides the member.
      bool exact = hit->unique && (m.receiver == Receiver::Named ||
                                   (m.receiver == Receiver::Declared && !types.overridden_below(*type, r.name)));
      return FilePhase::make_edge(r, m.from, *hit->member, exact ? Confidence::Exact : Confidence::Scoped,
                                  Provenance::LocalType);
    }
    if (!m.fallback_when_missing) return std::nullopt;  // the type is known and lacks the member
  }
  if (m.fallback)
    if (auto e = chooser.resolve(*m.fallback, file)) return e;
  // Nothing tells the receiver's type: a name only one type declares, when
  // the language's runtime does not declare it too. (A bare name the type
  // around it lacks may be a call on an expression the facts don't record,
  // in a method body whose symbol went to a same-named overload.)
  bool untyped = m.receiver == Receiver::Unknown || (m.receiver == Receiver::Constructed && !type) ||
                 m.fallback_when_missing;
  if (untyped && r.role == RefRole::Call && knows_runtime_names(lang) && !is_runtime_name(lang, r.name))
    if (const SymbolId* only = types.only_member_named(r.name))
      return FilePhase::make_edge(r, m.from, *only, Confidence::NameOnly, Provenance::SymbolTable);
  return std::nullopt;
}

}  // namespace

// Edges come in three runs: those decided within files, those stitched
// across files, and those found through types, each in file and reference order.
Result<SrcMesh, SrcmeshError> TypedResolver::resolve(std::span<const FileFacts> files) const {
  auto selected = prelude(files);
  if (!selected) return make_err(std::move(selected).error());
  const size_t n = selected->size();
  std::vector<FileSubgraph> subgraphs(n);
  std::vector<TypedFile> typed(n);
  for (size_t i = 0; i < n; ++i) {
    const FileFacts& f = *selected.value()[i];
    subgraphs[i].file = f.file;
    subgraphs[i].symbols = f.symbols;
    TypedPhase(f).run(subgraphs[i], typed[i]);
  }

  SrcMesh out;
  out.symbols = merged_symbols(selected.value());
  for (FileSubgraph& g : subgraphs)
    for (Edge& e : g.edges) out.edges.push_back(std::move(e));
  GlobalIndex index(subgraphs);
  CandidateChooser chooser(index, subgraphs);
  for (uint32_t f = 0; f < n; ++f)
    for (const PendingRef& p : subgraphs[f].pending)
      if (auto e = chooser.resolve(p, f)) out.edges.push_back(std::move(*e));

  TypeHierarchy types(subgraphs);
  auto type_of = resolve_queries(typed, chooser, types);
  for (uint32_t f = 0; f < n; ++f)
    for (const BaseLink& link : typed[f].bases) {
      std::optional<uint32_t> derived = type_of[f][link.derived], base = type_of[f][link.base];
      if (derived && base) types.add_base(*derived, *base);
      else if (derived && !is_root_type(typed[f].lang, link.base_name)) types.mark_open(*derived);
    }
  for (uint32_t f = 0; f < n; ++f)
    for (const MemberRef& m : typed[f].members) {
      std::optional<uint32_t> type = m.query == kNoQuery ? std::nullopt : type_of[f][m.query];
      if (auto e = member_edge(m, type, f, typed[f].lang, types, chooser)) out.edges.push_back(std::move(*e));
    }
  return out;
}

}  // namespace srcmesh::resolve

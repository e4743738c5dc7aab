// GraphIndex: the Python class over the query index. Reads a graph dict once
// through a value tree (refusing lossy identities), builds the index, and
// answers read-only lookups, edge reads and impact analysis.
#include "query.h"

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "args.h"
#include "convert.h"
#include "value_tree.h"

#include "error.h"
#include "index/build.h"

namespace srcmesh::py {

namespace {

using query::GraphIndex;

// ---- keys that only GraphIndex results use ----

struct ImpactKeys {
  PyObject* depth = nullptr;
  PyObject* path_confidence = nullptr;
  PyObject* steps = nullptr;
  PyObject* truncated = nullptr;
  PyObject* via = nullptr;
};
ImpactKeys g_impact_keys;

bool init_impact_keys() {
  auto make = [](PyObject*& slot, const char* text) {
    if (!slot) slot = PyUnicode_InternFromString(text);  // kept for the process
    return slot != nullptr;
  };
  ImpactKeys& k = g_impact_keys;
  return make(k.depth, "depth") && make(k.path_confidence, "path_confidence") &&
         make(k.steps, "steps") && make(k.truncated, "truncated") && make(k.via, "via");
}

constexpr const char* kLosslessId = "symbol id must be a lossless SymbolId serde dict, not a SCIP string";

std::string lossless_message(std::string_view list_key, std::string_view field_key) {
  std::string m = "graph ";
  m += list_key;
  m += '.';
  m += field_key;
  m += ": must be a lossless SymbolId serde dict, not a SCIP string";
  return m;
}

// Before any record is read: in every map element of the tree's list
// graph[list_key] that has `field_key`, that value must itself be a map.
// False with a Python error set.
bool check_lossless(PyObject* tree, PyObject* list_key, const char* list_name,
                    PyObject* field_key, const char* field_name) {
  PyObject* list = PyDict_GetItemWithError(tree, list_key);
  if (!list) return !PyErr_Occurred();
  if (!PyList_Check(list)) return true;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!PyDict_Check(item)) continue;
    PyObject* value = PyDict_GetItemWithError(item, field_key);
    if (!value) {
      if (PyErr_Occurred()) return false;
      continue;
    }
    if (!PyDict_Check(value)) {
      raise_message(lossless_message(list_name, field_name));
      return false;
    }
  }
  return true;
}

bool check_identities_are_maps(PyObject* tree) {
  const Keys& k = keys();
  return check_lossless(tree, k.symbols, "symbols", k.id, "id") &&
         check_lossless(tree, k.edges, "edges", k.from, "from") &&
         check_lossless(tree, k.edges, "edges", k.to, "to");
}

// ---- reading the graph ----

struct WireText {
  std::string_view scip;
  std::string_view extra;  // lang of a global, file of a local
  bool local = false;
};

// Identities already read, by their wire texts: an open-addressing table whose
// slots point into one arena of texts, since every symbol recurs in many edges
// and parsing it again would dominate reading.
class IdCache {
 public:
  const uint32_t* find(const WireText& w) const {
    if (slots_.empty()) return nullptr;
    uint64_t h = hash(w);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.index_plus1) return nullptr;
      if (s.hash == h && s.local == w.local && s.scip_len == w.scip.size() && s.extra_len == w.extra.size() &&
          std::memcmp(arena_.data() + s.offset, w.scip.data(), w.scip.size()) == 0 &&
          std::memcmp(arena_.data() + s.offset + s.scip_len, w.extra.data(), w.extra.size()) == 0)
        return &s.index;
    }
  }

  void insert(const WireText& w, uint32_t index) {
    size_t need = w.scip.size() + w.extra.size();
    if (arena_.size() + need > UINT32_MAX || w.scip.size() > UINT32_MAX) return;  // stop caching
    if ((count_ + 1) * 2 > slots_.size()) grow();
    Slot slot{hash(w), static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(w.scip.size()),
              static_cast<uint32_t>(w.extra.size()), index, 1, w.local};
    arena_.append(w.scip);
    arena_.append(w.extra);
    place(slot);
    ++count_;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t offset = 0;  // into arena_: the SCIP text, then the extra text
    uint32_t scip_len = 0;
    uint32_t extra_len = 0;
    uint32_t index = 0;
    uint32_t index_plus1 = 0;  // 0 when the slot is empty
    bool local = false;
  };

  // FNV-1a over both texts; the shape picks the seed.
  static uint64_t hash(const WireText& w) {
    uint64_t h = w.local ? 0x9e3779b97f4a7c15ull : 0xcbf29ce484222325ull;
    for (char c : w.scip) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    h = (h ^ 0xff) * 0x100000001b3ull;
    for (char c : w.extra) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h ^ (h >> 29);
  }

  void place(const Slot& slot) {
    for (size_t i = slot.hash & mask_;; i = (i + 1) & mask_)
      if (!slots_[i].index_plus1) {
        slots_[i] = slot;
        return;
      }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old)
      if (s.index_plus1) place(s);
  }

  std::string arena_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// Reads a graph in value-tree form (only dicts, lists, strs, numbers, booleans
// and None) straight into an index builder: symbols as records, edges as
// interned indexes. Identity positions take only wire dicts, and identical
// wire dicts (a symbol recurs in many edges) are parsed once. Booleans are no
// numbers. Errors are those of reading a SrcMesh, in the order of each dict's
// keys.
//
// The graph and its edges are read in the order of their keys whatever order
// their dicts keep; a symbol in its dict's order.
//
// Given a TreeCheck, it reads a graph as it stands instead: the caller has
// checked every part but the edges, and each edge is checked as it is read
// (its dicts exact dicts, its ints ints, its unread parts by the TreeCheck).
// No Python code runs. A part found to be no tree stops the reading with
// `not_a_tree()` set: the graph must be converted first.
class GraphReader : public Reader {
 public:
  GraphReader(query::GraphIndexBuilder& builder, TreeCheck* as_it_stands)
      : builder_(builder), check_(as_it_stands) {
    bools_are_integers_ = false;
  }

  bool graph(PyObject* obj) {
    PyObject *symbols = nullptr, *edges = nullptr;  // held by `obj`
    if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
          if (k == "symbols") symbols = v;
          if (k == "edges") edges = v;
          return true;
        }))
      return false;
    if (edges && !each(edges, [&](PyObject* o) { return edge(o); })) return false;
    if (symbols && !read_symbols(symbols)) return false;
    if (!symbols) return missing("symbols");
    if (!edges) return missing("edges");
    return true;
  }

  bool read_symbols(PyObject* list) {
    in_symbols_ = true;
    return each(list, [&](PyObject* o) { return symbol(o); });
  }

  bool not_a_tree() const { return not_a_tree_; }
  // Whether the reading stopped inside "symbols" (after every edge was read).
  bool in_symbols() const { return in_symbols_; }

 private:
  bool symbol(PyObject* obj) {
    Symbol out;
    if (!Reader::symbol(obj, out)) return false;
    builder_.add_symbol(std::move(out));
    return true;
  }

  bool symbol_identity(PyObject* v, SymbolId& out) override {
    uint32_t index = 0;
    if (!lossless_id(v, index, "symbols", "id")) return false;
    out = builder_.id(index);
    return true;
  }

  // With a TreeCheck: whether `v` may be read as it stands.
  bool no_tree() {
    not_a_tree_ = true;
    return fail("not a tree");
  }
  bool exact_dict(PyObject* v) { return !check_ || PyDict_CheckExact(v) || no_tree(); }
  bool tree(PyObject* v) { return !check_ || check_->check(v) || no_tree(); }
  bool tree_int(PyObject* v) { return !check_ || PyLong_Check(v) || no_tree(); }
  bool tree_variant(PyObject* v) { return PyUnicode_Check(v) || tree(v); }
  bool text_view(PyObject* v, std::string_view& out) {
    if (!PyUnicode_Check(v)) return fail("invalid type: " + type_name_of(v) + ", expected a string");
    if (utf8_view(v, out)) return true;
    if (!check_) return false;
    PyErr_Clear();  // a lone surrogate: no tree form
    return no_tree();
  }

  // The fields of an edge, visited in the order of their keys.
  enum EdgeField { kConfidence, kFrom, kOcc, kProvenance, kRole, kTo, kEdgeFields };

  bool edge(PyObject* obj) {
    if (!exact_dict(obj)) return false;
    PyObject* at[kEdgeFields] = {};  // held by `obj`
    if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
          if (k == "confidence") at[kConfidence] = v;
          else if (k == "from") at[kFrom] = v;
          else if (k == "occ") at[kOcc] = v;
          else if (k == "provenance") at[kProvenance] = v;
          else if (k == "role") at[kRole] = v;
          else if (k == "to") at[kTo] = v;
          else return tree(v);
          return true;
        }))
      return false;
    uint32_t from = 0, to = 0;
    RefRole role{};
    Confidence confidence{};
    Provenance provenance{};
    uint32_t file = 0, line = 0, col = 0;
    uint64_t byte = 0;
    if (PyObject* v = at[kConfidence]; v && !(tree_variant(v) && enumeration(v, confidence))) return false;
    if (PyObject* v = at[kFrom]; v && !lossless_id(v, from, "edges", "from")) return false;
    if (PyObject* v = at[kOcc]; v && !occurrence(v, file, line, col, byte)) return false;
    if (PyObject* v = at[kProvenance]; v && !(tree_variant(v) && enumeration(v, provenance))) return false;
    if (PyObject* v = at[kRole]; v && !(tree_variant(v) && enumeration(v, role))) return false;
    if (PyObject* v = at[kTo]; v && !lossless_id(v, to, "edges", "to")) return false;
    // Missing fields in declaration order.
    static constexpr std::pair<EdgeField, std::string_view> declared[] = {
        {kFrom, "from"}, {kTo, "to"}, {kRole, "role"}, {kConfidence, "confidence"},
        {kProvenance, "provenance"}, {kOcc, "occ"}};
    for (const auto& [field, name] : declared)
      if (!at[field]) return missing(name);
    builder_.add_edge(from, to, role, confidence, provenance, file, line, col, byte);
    return true;
  }

  // Reader::occurrence, with the file interned instead of copied; its fields
  // visited in the order of their keys.
  bool occurrence(PyObject* obj, uint32_t& file, uint32_t& line, uint32_t& col, uint64_t& byte) {
    if (!exact_dict(obj)) return false;
    enum { kByte, kCol, kFile, kLine, kFields };
    PyObject* at[kFields] = {};  // held by `obj`
    if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
          if (k == "byte") at[kByte] = v;
          else if (k == "col") at[kCol] = v;
          else if (k == "file") at[kFile] = v;
          else if (k == "line") at[kLine] = v;
          else return tree(v);
          return true;
        }))
      return false;
    if (PyObject* v = at[kByte]; v && !(tree_int(v) && u64(v, byte))) return false;
    if (PyObject* v = at[kCol]; v && !(tree_int(v) && u32(v, col))) return false;
    if (PyObject* v = at[kFile]) {
      std::string_view text;
      if (!text_view(v, text)) return false;
      file = builder_.intern_file(text);
    }
    if (PyObject* v = at[kLine]; v && !(tree_int(v) && u32(v, line))) return false;
    static constexpr std::pair<int, std::string_view> declared[] = {
        {kFile, "file"}, {kLine, "line"}, {kCol, "col"}, {kByte, "byte"}};
    for (const auto& [field, name] : declared)
      if (!at[field]) return missing(name);
    return true;
  }

  bool lossless_id(PyObject* v, uint32_t& out, std::string_view list_key, std::string_view field_key) {
    if (!PyDict_Check(v)) return fail(lossless_message(list_key, field_key));
    if (!exact_dict(v)) return false;
    WireText wire;
    bool cacheable = common_wire(v, wire);
    if (cacheable) {
      if (const uint32_t* hit = cache_.find(wire)) {
        out = *hit;
        return true;
      }
    }
    SymbolId id;
    if (!symbol_id(v, id)) return false;
    out = builder_.intern(id);
    if (cacheable) cache_.insert(wire, out);
    return true;
  }

  // The texts of the common wire dict {"version": 1, "scip": str, "lang" or
  // "file": str}, which alone determine the identity. Its items are walked
  // rather than looked up: cheaper for three keys, and no key's own
  // comparison runs.
  static bool common_wire(PyObject* v, WireText& out) {
    if (!PyDict_CheckExact(v) || PyDict_GET_SIZE(v) != 3) return false;
    const Keys& k = keys();
    PyObject *version = nullptr, *scip = nullptr, *extra = nullptr;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(v, &pos, &key, &value)) {
      // Keys are mostly the interned strs; others are compared by text.
      PyObject* name = key;
      if (key != k.version && key != k.scip && key != k.lang && key != k.file) {
        std::string_view text;
        if (!PyUnicode_CheckExact(key) || !utf8_view(key, text)) {
          PyErr_Clear();
          return false;
        }
        name = text == "version" ? k.version : text == "scip" ? k.scip : text == "lang" ? k.lang
             : text == "file" ? k.file : nullptr;
      }
      if (name == k.version) version = value;
      else if (name == k.scip) scip = value;
      else if (name == k.lang || name == k.file) {
        if (extra) return false;
        extra = value;
        out.local = name == k.file;
      } else {
        return false;
      }
    }
    if (!version || !scip || !extra || !PyLong_CheckExact(version) || !PyUnicode_CheckExact(scip) ||
        !PyUnicode_CheckExact(extra))
      return false;
    int overflow = 0;
    if (PyLong_AsLongAndOverflow(version, &overflow) != 1 || overflow) return false;
    if (!utf8_view(scip, out.scip) || !utf8_view(extra, out.extra)) {
      PyErr_Clear();
      return false;
    }
    return true;
  }

  query::GraphIndexBuilder& builder_;
  TreeCheck* check_;
  IdCache cache_;
  bool not_a_tree_ = false;
  bool in_symbols_ = false;
};

// ---- the object ----

// The index and the Python strings its results share (strings are immutable),
// created on first use.
struct State {
  // The Python strings of one identity's wire dict.
  struct IdStrings {
    PyObject* scip = nullptr;   // owned
    PyObject* extra = nullptr;  // borrowed from extra_by_text
    bool local = false;
  };

  explicit State(GraphIndex ix)
      : index(std::move(ix)), ids(index.id_count()), files(index.file_count(), nullptr) {
    for (uint32_t r = 0; r < ids.size(); ++r) ids[r].local = index.id_at(r).is_local();
  }
  ~State() {
    for (IdStrings& s : ids) Py_XDECREF(s.scip);
    for (PyObject* o : files) Py_XDECREF(o);
    for (auto& entry : extra_by_text) Py_DECREF(entry.second);
  }

  // The shared string of a language tag or local's file.
  PyObject* extra(uint32_t rank) {
    IdStrings& s = ids[rank];
    if (!s.extra) {
      const SymbolId& id = index.id_at(rank);
      const std::string& text = s.local ? id.file() : id.lang();
      auto it = extra_by_text.find(text);
      if (it == extra_by_text.end()) {
        PyObject* str = new_str(text);
        if (!str) return nullptr;
        it = extra_by_text.emplace(text, str).first;
      }
      s.extra = it->second;
    }
    Py_INCREF(s.extra);
    return s.extra;
  }

  GraphIndex index;
  std::vector<IdStrings> ids;    // by identity rank, filled on first use
  std::vector<PyObject*> files;  // by occurrence file rank, filled on first use
  std::unordered_map<std::string, PyObject*> extra_by_text;  // lookups only
};

struct GraphIndexObject {
  PyObject_HEAD
  State* state;
};

State& state_of(PyObject* self) { return *reinterpret_cast<GraphIndexObject*>(self)->state; }

PyObject* cached_str(PyObject*& slot, std::string_view text) {
  if (!slot) {
    slot = new_str(text);
    if (!slot) return nullptr;
  }
  Py_INCREF(slot);
  return slot;
}

// Writes results from index positions. `sorted` selects ascending byte order
// of keys (impact results) instead of declaration order.
class ResultWriter {
 public:
  explicit ResultWriter(State& st) : st_(st), ix_(st.index) {}

  PyObject* id(uint32_t rank, bool sorted) {
    const Keys& k = keys();
    State::IdStrings& strings = st_.ids[rank];
    PyObject* extra_key = strings.local ? k.file : k.lang;
    PyRef d(PyDict_New());
    if (!d) return nullptr;
    auto version = [&] { return dict_set(d.get(), k.version, PyLong_FromLong(1)); };
    auto scip = [&] { return dict_set(d.get(), k.scip, cached_str(strings.scip, ix_.scip_at(rank))); };
    auto lang_or_file = [&] { return dict_set(d.get(), extra_key, st_.extra(rank)); };
    bool ok = sorted ? lang_or_file() && scip() && version() : version() && scip() && lang_or_file();
    return ok ? d.release() : nullptr;
  }

  PyObject* occ(const query::EdgeRecord& r, bool sorted) {
    const Keys& k = keys();
    PyRef d(PyDict_New());
    if (!d) return nullptr;
    auto file = [&] { return dict_set(d.get(), k.file, cached_str(st_.files[r.file], ix_.file_at(r.file))); };
    auto line = [&] { return dict_set(d.get(), k.line, PyLong_FromUnsignedLong(r.line)); };
    auto col = [&] { return dict_set(d.get(), k.col, PyLong_FromUnsignedLong(r.col)); };
    auto byte = [&] { return dict_set(d.get(), k.byte, PyLong_FromUnsignedLongLong(r.byte)); };
    bool ok = sorted ? byte() && col() && file() && line() : file() && line() && col() && byte();
    return ok ? d.release() : nullptr;
  }

  PyObject* edge(uint32_t pos, bool sorted) {
    const Keys& k = keys();
    const query::EdgeRecord& r = ix_.record(pos);
    PyRef d(PyDict_New());
    if (!d) return nullptr;
    auto from = [&] { return dict_set(d.get(), k.from, id(r.from, sorted)); };
    auto to = [&] { return dict_set(d.get(), k.to, id(r.to, sorted)); };
    auto role = [&] { return dict_set(d.get(), k.role, enum_ref(r.role)); };
    auto confidence = [&] { return dict_set(d.get(), k.confidence, enum_ref(r.confidence)); };
    auto provenance = [&] { return dict_set(d.get(), k.provenance, enum_ref(r.provenance)); };
    auto occurrence = [&] { return dict_set(d.get(), k.occ, occ(r, sorted)); };
    bool ok = sorted ? confidence() && from() && occurrence() && provenance() && role() && to()
                     : from() && to() && role() && confidence() && provenance() && occurrence();
    return ok ? d.release() : nullptr;
  }

  PyObject* edges(const std::vector<uint32_t>& positions) {
    PyRef out(PyList_New(static_cast<Py_ssize_t>(positions.size())));
    if (!out) return nullptr;
    for (size_t i = 0; i < positions.size(); ++i) {
      PyObject* e = edge(positions[i], false);
      if (!e) return nullptr;
      PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), e);
    }
    return out.release();
  }

  // {"steps": [{"depth", "parent", "path_confidence", "symbol", "via"}], "truncated"}
  PyObject* impact(const query::ImpactResult& result) {
    const ImpactKeys& ik = g_impact_keys;
    const Keys& k = keys();
    PyRef steps(PyList_New(static_cast<Py_ssize_t>(result.rows.size())));
    if (!steps) return nullptr;
    for (size_t i = 0; i < result.rows.size(); ++i) {
      const query::ImpactRow& row = result.rows[i];
      PyRef d(PyDict_New());
      if (!d || !dict_set(d.get(), ik.depth, PyLong_FromUnsignedLong(row.depth)) ||
          !dict_set(d.get(), k.parent, id(row.parent, true)) ||
          !dict_set(d.get(), ik.path_confidence, enum_ref(row.path_confidence)) ||
          !dict_set(d.get(), k.symbol, id(row.symbol, true)) ||
          !dict_set(d.get(), ik.via, edge(row.via, true)))
        return nullptr;
      PyList_SET_ITEM(steps.get(), static_cast<Py_ssize_t>(i), d.release());
    }
    PyRef out(PyDict_New());
    if (!out || !dict_set(out.get(), ik.steps, steps.release()) ||
        !dict_set(out.get(), ik.truncated, PyBool_FromLong(result.truncated)))
      return nullptr;
    return out.release();
  }

 private:
  template <class E>
  static PyObject* enum_ref(E e) {
    PyObject* s = enum_str(e);
    Py_XINCREF(s);
    return s;
  }

  State& st_;
  const GraphIndex& ix_;
};

// ---- argument conversion ----

// An optional str argument: absent or None gives nullopt.
bool opt_str_arg(PyObject* obj, const char* func, const char* arg,
                 std::optional<std::string_view>& out) {
  out.reset();
  if (!obj || obj == Py_None) return true;
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str or None, not %.200s", func, arg,
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  std::string_view v;
  if (!str_arg(obj, func, arg, v)) return false;
  out = v;
  return true;
}

// An integer in the unsigned 32-bit range; TypeError for a non-integer,
// OverflowError outside the range.
bool u32_arg(PyObject* obj, const char* func, const char* arg, uint32_t& out) {
  if (!PyLong_Check(obj) && !PyIndex_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be int, not %.200s", func, arg,
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  PyRef index(PyNumber_Index(obj));
  if (!index) return false;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflow < 0 || (overflow == 0 && v < 0)) {
    PyErr_Format(PyExc_OverflowError, "%s() argument '%s': can't convert negative int to unsigned",
                 func, arg);
    return false;
  }
  if (overflow > 0 || v > static_cast<long long>(std::numeric_limits<uint32_t>::max())) {
    PyErr_Format(PyExc_OverflowError, "%s() argument '%s': int too large to convert to u32", func,
                 arg);
    return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

// The identity argument: only a lossless wire dict.
bool id_arg(PyObject* obj, SymbolId& out) {
  if (!PyDict_Check(obj)) {
    raise_message(kLosslessId);
    return false;
  }
  Reader reader;
  if (!reader.symbol_id(obj, out)) {
    reader.raise();
    return false;
  }
  return true;
}

bool edge_filter(std::optional<std::string_view> role, std::optional<std::string_view> min_confidence,
                 std::optional<std::string_view> provenance, query::EdgeFilter& out) {
  out = query::EdgeFilter{};
  if (min_confidence) {
    auto c = enum_from_name<Confidence>(*min_confidence);
    if (!c) {
      raise_message("invalid min_confidence " + query::debug_quoted(*min_confidence) +
                        "; expected Heuristic, NameOnly, Scoped, or Exact");
      return false;
    }
    out.min_confidence = *c;
  }
  if (role) {
    auto r = enum_from_name<RefRole>(*role);
    if (!r) {
      raise_message("invalid role " + query::debug_quoted(*role) +
                        "; expected a canonical RefRole string");
      return false;
    }
    out.role = *r;
  }
  if (provenance) {
    auto p = enum_from_name<Provenance>(*provenance);
    if (!p) {
      raise_message("invalid provenance " + query::debug_quoted(*provenance) +
                        "; expected SymbolTable, ScopeGraph, FfiBridge, Conformance, LocalType, "
                        "NormalizedName, External, or CrossArtifact");
      return false;
    }
    out.provenance = *p;
  }
  return true;
}

// The three optional filter arguments, bound and type-checked.
struct FilterArgs {
  std::optional<std::string_view> role, min_confidence, provenance;
  bool bind(const char* func, PyObject* const* argv) {
    return opt_str_arg(argv[0], func, "role", role) &&
           opt_str_arg(argv[1], func, "min_confidence", min_confidence) &&
           opt_str_arg(argv[2], func, "provenance", provenance);
  }
};

// ---- reading the graph as a value tree ----

// Whether every top-level part of the graph but the edges' elements is a
// value tree but for the order of its keys ("edges" itself a list).
bool parts_but_edges_are_trees(PyObject* graph, TreeCheck& check) {
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(graph, &pos, &key, &value)) {
    std::string_view k;
    if (!PyUnicode_CheckExact(key) || !utf8_view(key, k)) {
      PyErr_Clear();
      return false;
    }
    if (k == "edges" ? !PyList_CheckExact(value) : !check.check(value)) return false;
  }
  return true;
}

// The graph is converted into a value tree, its identities checked to be maps,
// and the tree read with its keys in ascending byte order: each step's failure
// comes before any of the next. A graph that is a tree already but for the
// order of its keys (most are) is read as it stands, without a copy; what
// fails there is placed among the steps afterwards. False with a Python error
// set.
bool read_graph(PyObject* graph, std::optional<query::GraphIndexBuilder>& builder) {
  TreeCheck check;
  if (parts_but_edges_are_trees(graph, check)) {
    builder.emplace();
    GraphReader reader(*builder, &check);
    if (reader.graph(graph)) return true;
    if (!reader.not_a_tree() && !PyErr_Occurred()) {
      // A record failed to read. Unless an edge not read yet has no tree
      // form, identities come next, and then this failure, which is the first
      // in the tree's order: edges are read in it, and only a symbol's fields
      // are read in its dict's order, so a symbol is read again from a tree.
      PyObject* edges = PyDict_GetItemWithError(graph, keys().edges);
      if (!edges && PyErr_Occurred()) return false;
      if (!edges || check.check(edges)) {
        if (!check_identities_are_maps(graph)) return false;
        if (reader.in_symbols()) {
          PyObject* symbols = PyDict_GetItemWithError(graph, keys().symbols);
          PyRef tree(symbols ? to_value_tree(symbols) : nullptr);
          if (!tree) return false;
          query::GraphIndexBuilder scratch;
          GraphReader again(scratch, nullptr);
          if (!again.read_symbols(tree.get())) {
            again.raise();
            return false;
          }
        }
        reader.raise();
        return false;
      }
    }
    PyErr_Clear();
  }
  PyRef tree(to_value_tree(graph));
  if (!tree || !check_identities_are_maps(tree.get())) return false;
  builder.emplace();
  GraphReader reader(*builder, nullptr);
  if (reader.graph(tree.get())) return true;
  reader.raise();
  return false;
}

// ---- methods ----

PyObject* gi_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* const names[] = {"graph"};
  // Rebind tuple + dict as a vector call so binding errors read the same as
  // the methods'.
  Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  std::vector<PyObject*> flat(args ? PySequence_Fast_ITEMS(args) : nullptr,
                              args ? PySequence_Fast_ITEMS(args) + nargs : nullptr);
  PyRef kwnames;
  if (kwargs && PyDict_GET_SIZE(kwargs)) {
    kwnames = PyRef(PyTuple_New(PyDict_GET_SIZE(kwargs)));
    if (!kwnames) return nullptr;
    Py_ssize_t pos = 0, i = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      Py_INCREF(key);
      PyTuple_SET_ITEM(kwnames.get(), i++, key);
      flat.push_back(value);
    }
  }
  PyObject* argv[1];
  if (!bind_args("GraphIndex", names, 1, 1, flat.data(), nargs, kwnames.get(), argv)) return nullptr;
  PyObject* graph = argv[0];
  if (!PyDict_Check(graph)) return raise_message("graph must be a SrcMesh serde dict");
  PyRef hold = PyRef::borrow(graph);
  std::optional<query::GraphIndexBuilder> builder;
  if (!read_graph(graph, builder)) return nullptr;
  auto built = std::move(*builder).finish();
  if (!built) return raise_message(built.error().message());
  auto* state = new (std::nothrow) State(std::move(built).value());
  if (!state) return PyErr_NoMemory();
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) {
    delete state;
    return nullptr;
  }
  reinterpret_cast<GraphIndexObject*>(self)->state = state;
  return self;
}

void gi_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<GraphIndexObject*>(self)->state;
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* gi_symbol(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"id"};
  PyObject* argv[1];
  if (!bind_args("GraphIndex.symbol", names, 1, 1, args, nargs, kwnames, argv)) return nullptr;
  SymbolId id;
  if (!id_arg(argv[0], id)) return nullptr;
  const Symbol* s = state_of(self).index.symbol(id);
  if (!s) Py_RETURN_NONE;
  Writer writer;
  return writer.symbol(*s);
}

PyObject* gi_symbols_named(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  static const char* const names[] = {"name"};
  PyObject* argv[1];
  if (!bind_args("GraphIndex.symbols_named", names, 1, 1, args, nargs, kwnames, argv)) return nullptr;
  std::string_view name;
  if (!str_arg(argv[0], "GraphIndex.symbols_named", "name", name)) return nullptr;
  auto symbols = state_of(self).index.symbols_named(name);
  Writer writer;
  return writer.list(symbols, [&](const Symbol* s) { return writer.symbol(*s); });
}

PyObject* gi_ids_with_scip(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  static const char* const names[] = {"scip"};
  PyObject* argv[1];
  if (!bind_args("GraphIndex.ids_with_scip", names, 1, 1, args, nargs, kwnames, argv)) return nullptr;
  std::string_view scip;
  if (!str_arg(argv[0], "GraphIndex.ids_with_scip", "scip", scip)) return nullptr;
  State& st = state_of(self);
  std::vector<uint32_t> ranks;
  for (const SymbolId& id : st.index.ids_with_scip(scip)) ranks.push_back(*st.index.rank(id));
  ResultWriter writer(st);
  PyRef out(PyList_New(static_cast<Py_ssize_t>(ranks.size())));
  if (!out) return nullptr;
  for (size_t i = 0; i < ranks.size(); ++i) {
    PyObject* d = writer.id(ranks[i], false);
    if (!d) return nullptr;
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), d);
  }
  return out.release();
}

PyObject* adjacent_edges(PyObject* self, query::Direction direction, const char* func,
                         PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"id", "limit", "role", "min_confidence", "provenance"};
  PyObject* argv[5];
  if (!bind_args(func, names, 5, 2, args, nargs, kwnames, argv)) return nullptr;
  uint32_t limit = 0;
  FilterArgs fa;
  if (!u32_arg(argv[1], func, "limit", limit) || !fa.bind(func, argv + 2)) return nullptr;
  SymbolId id;
  query::EdgeFilter filter;
  if (!id_arg(argv[0], id) || !edge_filter(fa.role, fa.min_confidence, fa.provenance, filter))
    return nullptr;
  if (limit == 0) return raise_message("limit must be a positive u32");
  State& st = state_of(self);
  std::vector<uint32_t> positions;
  if (auto rank = st.index.rank(id)) {
    st.index.for_each_adjacent(direction, *rank, filter, [&](uint32_t p) {
      positions.push_back(p);
      return positions.size() < limit;
    });
  }
  return ResultWriter(st).edges(positions);
}

PyObject* gi_incoming(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return adjacent_edges(self, query::Direction::Incoming, "GraphIndex.incoming", args, nargs, kwnames);
}

PyObject* gi_outgoing(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return adjacent_edges(self, query::Direction::Outgoing, "GraphIndex.outgoing", args, nargs, kwnames);
}

PyObject* gi_impact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const func = "GraphIndex.impact";
  static const char* const names[] = {"id", "max_depth", "limit", "role", "min_confidence",
                                      "provenance"};
  PyObject* argv[6];
  if (!bind_args(func, names, 6, 3, args, nargs, kwnames, argv)) return nullptr;
  uint32_t max_depth = 0, limit = 0;
  FilterArgs fa;
  if (!u32_arg(argv[1], func, "max_depth", max_depth) || !u32_arg(argv[2], func, "limit", limit) ||
      !fa.bind(func, argv + 3))
    return nullptr;
  SymbolId id;
  query::EdgeFilter filter;
  if (!id_arg(argv[0], id) || !edge_filter(fa.role, fa.min_confidence, fa.provenance, filter))
    return nullptr;
  if (limit == 0) return raise_message("limit must be a positive u32");
  State& st = state_of(self);
  query::ImpactResult result = st.index.impact(id, max_depth, limit, filter);
  return ResultWriter(st).impact(result);
}

#define SRCMESH_FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

PyMethodDef kMethods[] = {
    {"symbol", SRCMESH_FASTCALL(gi_symbol), METH_FASTCALL | METH_KEYWORDS,
     "symbol($self, id)\n--\n\nReturn the exact locally-defined symbol for a lossless structural ID."},
    {"symbols_named", SRCMESH_FASTCALL(gi_symbols_named), METH_FASTCALL | METH_KEYWORDS,
     "symbols_named($self, name)\n--\n\nReturn all locally-defined symbols with an exact bare name."},
    {"ids_with_scip", SRCMESH_FASTCALL(gi_ids_with_scip), METH_FASTCALL | METH_KEYWORDS,
     "ids_with_scip($self, scip)\n--\n\nReturn every structural ID with this SCIP display string, "
     "including endpoints."},
    {"incoming", SRCMESH_FASTCALL(gi_incoming), METH_FASTCALL | METH_KEYWORDS,
     "incoming($self, id, limit, role=None, min_confidence=None, provenance=None)\n--\n\nReturn "
     "stable incoming edges after applying all supplied filters, then `limit`."},
    {"outgoing", SRCMESH_FASTCALL(gi_outgoing), METH_FASTCALL | METH_KEYWORDS,
     "outgoing($self, id, limit, role=None, min_confidence=None, provenance=None)\n--\n\nReturn "
     "stable outgoing edges after applying all supplied filters, then `limit`."},
    {"impact", SRCMESH_FASTCALL(gi_impact), METH_FASTCALL | METH_KEYWORDS,
     "impact($self, id, max_depth, limit, role=None, min_confidence=None, provenance=None)\n--\n\n"
     "Return bounded reverse-reachability rows and whether a bound omitted a match."},
    {nullptr, nullptr, 0, nullptr},
};

#undef SRCMESH_FASTCALL

const char kClassDoc[] = "GraphIndex(graph)\n--\n\nAn owned, storage-free index over a resolved graph.";

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(gi_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(gi_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_doc, const_cast<char*>(kClassDoc)},
    {0, nullptr},
};

PyType_Spec kSpec = {
    "srcmesh.GraphIndex",
    sizeof(GraphIndexObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    kSlots,
};

}  // namespace

int add_graph_index(PyObject* module) {
  if (!init_keys() || !init_impact_keys()) return -1;
  PyRef type(PyType_FromModuleAndSpec(module, &kSpec, nullptr));
  if (!type) return -1;
  return PyModule_AddObjectRef(module, "GraphIndex", type.get());
}

}  // namespace srcmesh::py

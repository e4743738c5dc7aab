// Records to Python objects and back, in the one dict form every record shares:
// keys in declaration order, enumerations as variant names, payload variants as
// one-key dicts, absent optionals as None (a SymbolId's wire dict omits its
// absent key instead).
#pragma once

#include "pyref.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/facts.h"
#include "graph/mesh.h"

namespace srcmesh::py {

// Interned key strings, created once and reused for every dict built or read.
#define SRCMESH_KEYS(X)                                                                          \
  X(version) X(scip) X(lang) X(file) X(name) X(id) X(kind) X(visibility) X(entry_points) X(line) \
  X(span) X(signature) X(occ) X(role) X(source_module) X(from_path) X(imported_name)             \
  X(is_reexport) X(qualifier) X(scope) X(type_ref_ctx) X(cross_artifact) X(self_receiver) X(col) \
  X(byte) X(start) X(end) X(parent) X(intro) X(target) X(type_name) X(symbol) X(abi)             \
  X(export_name) X(symbols) X(references) X(scopes) X(bindings) X(ffi_exports) X(HttpRoute)      \
  X(Import) X(Def) X(edges) X(from) X(to) X(confidence) X(provenance)

struct Keys {
#define SRCMESH_DECLARE_KEY(k) PyObject* k = nullptr;
  SRCMESH_KEYS(SRCMESH_DECLARE_KEY)
#undef SRCMESH_DECLARE_KEY
};

// Creates the keys, and the empty record dicts that written records are
// copied from, on first use; false with a Python error set on failure.
bool init_keys();
const Keys& keys();

// ---- writing ----

PyObject* new_str(std::string_view s);

// One Python str per distinct text of one result: a result repeats the same
// path, names and identities thousands of times over, and one object each
// keeps it several times smaller. Texts are found by content. The key of an
// ASCII str (nearly every text of code) is read from the str itself, which the
// table keeps alive; other texts are copied once.
class TextTable {
 public:
  TextTable() = default;
  TextTable(const TextTable&) = delete;
  TextTable& operator=(const TextTable&) = delete;
  ~TextTable();

  // A new reference to the str of `text`; nullptr with a Python error set.
  PyObject* get(std::string_view text);
  // The same, where `str` (which spells `text`) becomes the table's str of
  // `text` when it has none yet.
  PyObject* adopt(std::string_view text, PyObject* str);

 private:
  struct Slot {
    PyObject* str = nullptr;  // owned; nullptr marks a free slot
    size_t hash = 0;
  };
  std::string_view key(PyObject* str) const;
  void grow();
  PyObject* find_or_add(std::string_view text, PyObject* made);

  std::vector<Slot> slots_;  // open addressing, power-of-two size, at most 3/4 full
  size_t used_ = 0;
  std::unordered_map<PyObject*, std::string> wide_keys_;  // keys of non-ASCII strs
};

// The interned string of an enumeration's variant name (borrowed).
template <class E>
PyObject* enum_str(E e) {
  static PyObject* cache[EnumNames<E>::names.size()] = {};
  PyObject*& slot = cache[static_cast<size_t>(e)];
  if (!slot) {
    std::string_view n = enum_name(e);
    slot = PyUnicode_InternFromString(std::string(n).c_str());  // kept for the process
  }
  return slot;
}

// Builds result objects: every dict and list is new, while equal texts inside
// one result are one str (`TextTable`) and integers seen a moment ago are
// reused.
class Writer {
 public:
  PyObject* symbol_id(const SymbolId& id);
  // These consume the record: each list is written from its end and shrinks
  // as its items are written, so that a large result and the records it is
  // made from are never both whole in memory.
  PyObject* file_facts(FileFacts&& f);
  PyObject* mesh(SrcMesh&& m);
  PyObject* symbol(const Symbol& s);
  PyObject* reference(const Reference& r);
  PyObject* occurrence(const Occurrence& o);
  PyObject* byte_span(const ByteSpan& s);
  PyObject* scope(const Scope& s);
  PyObject* binding(const Binding& b);
  PyObject* ffi_export(const FfiExport& e);
  PyObject* entry_point(const EntryPoint& e);
  PyObject* binding_target(const BindingTarget& t);
  PyObject* edge(const Edge& e);

  // New references to the shared str of a text, of a variant name and the int
  // of a value. Variant names are texts like any other, so that a name that
  // spells one is the same object too.
  PyObject* text(std::string_view s) { return texts_.get(s); }
  template <class E>
  PyObject* variant(E e) {
    // Variant names live in static tables, so their address names them: a
    // small table by address skips hashing the same few names again.
    std::string_view name = enum_name(e);
    auto& slot = variants_[(reinterpret_cast<uintptr_t>(name.data()) >> 3) % variants_.size()];
    if (slot.data != name.data() || !slot.str) {
      // The process keeps one str per variant name: a result takes it rather
      // than making its own.
      PyObject* shared = enum_str(e);
      if (!shared) return nullptr;
      PyObject* str = texts_.adopt(name, shared);
      if (!str) return nullptr;
      slot = VariantSlot{name.data(), str};
      return str;
    }
    Py_INCREF(slot.str);
    return slot.str;
  }
  // A file path: nearly every occurrence of a result names the same file.
  PyObject* file_text(std::string_view s) {
    if (last_file_ && s == last_file_text_) {
      Py_INCREF(last_file_);
      return last_file_;
    }
    PyObject* str = texts_.get(s);
    if (!str) return nullptr;
    last_file_ = str;
    last_file_text_.assign(s);
    return str;
  }
  PyObject* integer(uint64_t v);

  template <class T, class F>
  PyObject* list(const std::vector<T>& items, F&& write_one) {
    PyRef out(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!out) return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
      PyObject* item = write_one(items[i]);
      if (!item) return nullptr;
      PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item);
    }
    return out.release();
  }

 private:
  struct ReprSlot;
  // The strs of an identity's wire dict, made on its first write.
  const ReprSlot* id_strings(const SymbolId& id);
  template <class T, class F>
  PyObject* drain(std::vector<T>& items, F&& write_one);

  struct IntSlot {
    uint64_t value = 0;
    PyRef obj;
  };
  struct ReprSlot {
    const SymbolRepr* repr = nullptr;
    PyObject* scip = nullptr;   // borrowed from texts_
    PyObject* extra = nullptr;  // the language, or a local's file; borrowed from texts_
  };
  TextTable texts_;
  struct VariantSlot {
    const char* data = nullptr;
    PyObject* str = nullptr;  // borrowed from texts_
  };
  std::array<VariantSlot, 64> variants_{};
  PyObject* last_file_ = nullptr;  // borrowed from texts_
  std::string last_file_text_;
  // Templates of this result: a reference's with its role set, by role, and
  // an occurrence's with its file set. Copying one sets those fields for free.
  std::array<PyRef, EnumNames<RefRole>::names.size()> reference_by_role_;
  PyRef occurrence_of_file_;
  SharedText occurrence_file_;
  // The strs of each identity representation written so far, by address:
  // identities recur as edge ends and binding targets. A representation freed
  // while its record is consumed leaves a stale key behind, which no live
  // identity can match: the Writer makes no identity, so none can take the
  // freed address while it lives.
  std::vector<ReprSlot> scips_;  // open addressing, power-of-two size, at most half full
  size_t scips_used_ = 0;
  ScipStrings scip_strings_;
  // Direct-mapped: lines repeat across the records of one line, offsets
  // across a reference and the binding or symbol it introduces.
  std::vector<IntSlot> ints_;
  size_t int_misses_ = 0;
};

// Pauses the cyclic garbage collector while a result is written: writing makes
// millions of small dicts, none of which can form a cycle, and every collection
// would walk the caller's (possibly large) live objects again. The collector's
// previous state is restored on scope exit.
class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable()) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  int was_enabled_;
};

// Hands the free pages of the native heap back to the system. A large call
// frees its records and syntax tree in the middle of the heap, under the
// result's own allocations, where freeing alone cannot return them; trimming
// costs a walk of the heap, so it is worth it after large calls only.
void release_freed_memory();

// Sets `key` to a new reference `value` (stolen). False on failure.
bool dict_set(PyObject* dict, PyObject* key, PyObject* value);

// ---- reading ----

// Reads the dict form back. Every function returns false on failure: either a
// Python exception is pending (raised by the objects being read), or `error()`
// holds the reader's message.
class Reader {
 public:
  bool symbol_id(PyObject* obj, SymbolId& out);
  bool file_facts(PyObject* obj, FileFacts& out);
  bool symbol(PyObject* obj, Symbol& out);
  bool reference(PyObject* obj, Reference& out);
  bool occurrence(PyObject* obj, Occurrence& out);
  bool byte_span(PyObject* obj, ByteSpan& out);
  bool scope(PyObject* obj, Scope& out);
  bool binding(PyObject* obj, Binding& out);
  bool ffi_export(PyObject* obj, FfiExport& out);
  bool entry_point(PyObject* obj, EntryPoint& out);
  bool binding_target(PyObject* obj, BindingTarget& out);
  bool edge(PyObject* obj, Edge& out);
  bool mesh(PyObject* obj, SrcMesh& out);

  bool text(PyObject* obj, std::string& out);
  // A text that recurs, such as the file of an occurrence: equal texts read one
  // after another share one allocation.
  bool shared_text(PyObject* obj, SharedText& out);
  bool opt_text(PyObject* obj, std::optional<std::string>& out);
  bool opt_text(PyObject* obj, OptionalText& out);
  bool u32(PyObject* obj, uint32_t& out);
  bool u64(PyObject* obj, uint64_t& out);
  bool opt_u64(PyObject* obj, std::optional<uint64_t>& out);
  bool boolean(PyObject* obj, bool& out);

  template <class E>
  bool enumeration(PyObject* obj, E& out);

  template <class T, class F>
  bool list(PyObject* obj, std::vector<T>& out, F&& read_one);

  // Calls f(item) for every item of a sequence (not a str, bytes or dict),
  // over a snapshot: reading an item may run Python code that changes a list.
  // `on_count` learns the number of items first.
  template <class F>
  bool each(PyObject* obj, F&& f) {
    return each(obj, std::forward<F>(f), [](size_t) {});
  }
  template <class F, class C>
  bool each(PyObject* obj, F&& f, C&& on_count);

  // Calls f(key, value) for every item of a dict, a collections.abc.Mapping or a
  // dataclass instance, in the mapping's order. Keys must be str.
  template <class F>
  bool for_each_item(PyObject* obj, F&& f);

  // Whether `obj` is read as a sequence: not a str, bytes, dict or other
  // collections.abc.Mapping. False with the reader's message or a Python error.
  bool sequence_type(PyObject* obj);

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool missing(std::string_view field);
  const std::string& error() const { return error_; }

  // Raises the failure as a Python exception: the pending one, else ValueError
  // with the reader's message.
  void raise() const;

  // Whether True and False read as the integers 1 and 0; not so in a value
  // tree, whose booleans are no numbers.
  bool bools_are_integers() const { return bools_are_integers_; }

  virtual ~Reader() = default;

 protected:
  bool bools_are_integers_ = true;

  // Reads the identity of a symbol record ("symbols" / "id"). Readers with
  // stricter rules for identities (no lossy bare SCIP text) override it.
  virtual bool symbol_identity(PyObject* obj, SymbolId& out) { return symbol_id(obj, out); }

 private:
  bool mapping_items(PyObject* obj, PyRef& items);
  // Reads the name of an enum: a str, or the single key of a dict (whose value
  // is then returned in `payload`, held: reading it may run Python code that
  // takes it out of its dict).
  bool variant_name(PyObject* obj, std::string_view& name, PyRef& payload);
  // The UTF-8 of a str (see `utf8_of`); a clear failure for anything else.
  bool str_utf8(PyObject* obj, std::string& buffer, std::string_view& out);
  std::string error_;
  SharedText last_shared_;
  std::string shared_buf_;
};

std::string type_name_of(PyObject* obj);
bool utf8_view(PyObject* str, std::string_view& out);
// The UTF-8 of a str without leaving a copy cached inside it, as `utf8_view`
// does for any str that is not ASCII: reading a record must not grow the
// caller's objects. ASCII strs are read in place, others encoded into `buffer`.
bool utf8_of(PyObject* str, std::string& buffer, std::string_view& out);

// Whether `obj` is a collections.abc.Mapping. False with a Python error set.
bool is_abc_mapping(PyObject* obj, bool& out);

// The (name, value) pairs of a dataclass instance's fields, a list in field
// order; `items` stays null when `obj` is no dataclass instance. ClassVar and
// InitVar pseudo-fields are not fields. False with a Python error set.
bool dataclass_items(PyObject* obj, PyRef& items);

template <class E>
bool Reader::enumeration(PyObject* obj, E& out) {
  std::string_view name;
  PyRef payload;
  if (!variant_name(obj, name, payload)) return false;
  if (auto e = enum_from_name<E>(name)) {
    out = *e;
    return true;
  }
  return fail("unknown variant `" + std::string(name) + "`, expected " +
              expected_names(EnumNames<E>::names));
}

template <class F, class C>
bool Reader::each(PyObject* obj, F&& f, C&& on_count) {
  if (!sequence_type(obj)) return false;
  PyRef seq(PySequence_Tuple(obj));
  if (!seq) return false;
  Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
  on_count(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!f(PyTuple_GET_ITEM(seq.get(), i))) return false;
  return true;
}

template <class T, class F>
bool Reader::list(PyObject* obj, std::vector<T>& out, F&& read_one) {
  out.clear();
  return each(
      obj,
      [&](PyObject* item) {
        T value{};
        if (!read_one(item, value)) return false;
        out.push_back(std::move(value));
        return true;
      },
      [&](size_t n) { out.reserve(n); });
}

template <class F>
bool Reader::for_each_item(PyObject* obj, F&& f) {
  auto visit = [&](PyObject* key, PyObject* value) -> bool {
    if (!PyUnicode_Check(key)) return fail("dict keys must have type str");
    std::string_view k;
    if (!utf8_view(key, k)) return false;
    PyRef hold = PyRef::borrow(value);  // the callback may run Python code
    return f(key, k, value);
  };
  if (PyDict_Check(obj)) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(obj, &pos, &key, &value)) {
      PyRef hold_key = PyRef::borrow(key);
      if (!visit(key, value)) return false;
    }
    return true;
  }
  PyRef items;
  if (!mapping_items(obj, items)) return false;
  PyRef seq(PySequence_Tuple(items.get()));  // items() may hand back a list its owner changes
  if (!seq) return false;
  Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyTuple_GET_ITEM(seq.get(), i);
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
      return fail("mapping items must be (key, value) pairs");
    if (!visit(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1))) return false;
  }
  return true;
}

}  // namespace srcmesh::py

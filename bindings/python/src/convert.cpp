/*
 * Converts extraction results into Python dicts and lists, and reads caller-supplied Python
 * objects back into the same C++ structs. On the writing side, init_keys must run first: it
 * interns every key string and builds one template dict per record kind, and each written record
 * is then a copy of a template. A Writer caches the strings, ints and identity texts it writes so
 * that equal values share one object, and drain turns each result vector into a list back to
 * front, freeing C++ memory as the Python objects grow. On the reading side, a Reader walks dicts,
 * Mapping objects, dataclass instances, lists and tuples into structs, keeping the first problem
 * as a message that raise turns into a ValueError.
 */
#include "convert.h"

#include <bitset>
#include <cstring>
#include <functional>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace srcmesh::py {

// ---- keys ----

static Keys g_keys;
// Set only once every key and template exists. A failed init_keys leaves it false, so the next
// call tries again, and each step skips a slot an earlier partial run already filled.
static bool g_keys_ready = false;

// Every written record is a copy of one of these: copying a dict whose keys are
// already laid out in declaration order is cheaper than inserting the keys one
// by one, and gives the same dict.
struct Templates {
  PyObject *file_facts, *symbol, *reference, *occurrence, *byte_span, *scope, *binding, *ffi_export,
      *edge, *mesh, *global_wire, *local_wire;
};
static Templates g_templates;

// The interpreter's own int 1 (borrowed): small ints are kept for the process.
static PyObject* one() {
  static PyObject* value = PyLong_FromLong(1);
  return value;
}

// Fields are None in a template, apart from those given a fixed start value
// (False for flags, so the writer sets a flag only when it is true; 1 for a
// wire dict's version, which never changes).
//
// A template is the attribute dict of an instance of a class of its own, which
// makes it a key-sharing dict: its copies share one table of keys and each
// holds only an array of values, under half the memory of a dict with keys of
// its own, and quicker to copy and free. They are plain dicts in every other
// respect, a key added to one included. The instances made after the
// template's own take the class's spare room for further keys, so a copy's
// array holds little beyond the template's fields.
static PyObject* make_template(std::initializer_list<PyObject*> fields,
                               std::initializer_list<std::pair<PyObject*, PyObject*>> values = {}) {
  // Calls type("record", (), {}) to get a fresh class per template, so each template's keys live
  // in a table of their own; the `N` format hands the new dict's reference to the call.
  PyRef cls(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s()N", "record",
                                  PyDict_New()));
  if (!cls) return nullptr;
  PyRef instance(PyObject_CallNoArgs(cls.get()));
  if (!instance) return nullptr;
  for (PyObject* key : fields) {
    PyObject* value = Py_None;
    for (const auto& [k, v] : values)
      if (k == key) value = v;
    // The last matching pair in `values` supplies a field's start value; a null value (one()
    // having failed) fails the whole template.
    if (!value || PyObject_SetAttr(instance.get(), key, value) < 0) return nullptr;
  }
  constexpr int kSpareRoom = 40;  // more than the class's spare key slots
  // Each of these instances is made and freed at once; only their creation matters, for the reason
  // given above.
  for (int i = 0; i < kSpareRoom; ++i) {
    PyRef more(PyObject_CallNoArgs(cls.get()));
    if (!more) return nullptr;
  }
  // A new reference to the instance's attribute dict, which now holds every field in declaration
  // order.
  PyRef attrs(PyObject_GenericGetDict(instance.get(), nullptr));
  if (!attrs) return nullptr;
  // Copied: an instance's own dict may keep its values inside the instance,
  // while a copy stands alone (sharing the keys all the same).
  return PyDict_Copy(attrs.get());
}

bool init_keys() {
  if (g_keys_ready) return true;
// For each name in SRCMESH_KEYS, interns a str spelled like the field and stores it there, leaving
// fields filled by an earlier run as they are.
#define SRCMESH_MAKE_KEY(k)                      \
  if (!g_keys.k) {                               \
    g_keys.k = PyUnicode_InternFromString(#k);   \
    if (!g_keys.k) return false;                 \
  }
  SRCMESH_KEYS(SRCMESH_MAKE_KEY)
#undef SRCMESH_MAKE_KEY
  const Keys& k = g_keys;
  Templates& t = g_templates;
  // Builds a template only while its slot is empty, so a retry after a failure keeps the templates
  // already made.
  auto make = [](PyObject*& slot, std::initializer_list<PyObject*> fields,
                 std::initializer_list<std::pair<PyObject*, PyObject*>> values = {}) {
    return slot || (slot = make_template(fields, values));
  };
  // The field lists fix each record's key order, which every copy keeps. The reference template
  // starts its three flags at False, and both wire templates start version at 1.
  if (!make(t.file_facts, {k.file, k.lang, k.symbols, k.references, k.scopes, k.bindings, k.ffi_exports}) ||
      !make(t.symbol,
            {k.id, k.name, k.kind, k.visibility, k.entry_points, k.file, k.line, k.span, k.signature}) ||
      !make(t.reference, {k.name, k.occ, k.role, k.source_module, k.from_path, k.imported_name,
                          k.is_reexport, k.qualifier, k.scope, k.type_ref_ctx, k.cross_artifact,
                          k.self_receiver},
            {{k.is_reexport, Py_False}, {k.cross_artifact, Py_False}, {k.self_receiver, Py_False}}) ||
      !make(t.occurrence, {k.file, k.line, k.col, k.byte}) || !make(t.byte_span, {k.start, k.end}) ||
      !make(t.scope, {k.parent, k.span, k.kind}) ||
      !make(t.binding, {k.scope, k.name, k.intro, k.kind, k.target, k.type_name}) ||
      !make(t.ffi_export, {k.symbol, k.abi, k.export_name}) ||
      !make(t.edge, {k.from, k.to, k.role, k.confidence, k.provenance, k.occ}) ||
      !make(t.mesh, {k.symbols, k.edges}) ||
      !make(t.global_wire, {k.version, k.scip, k.lang}, {{k.version, one()}}) ||
      !make(t.local_wire, {k.version, k.scip, k.file}, {{k.version, one()}}))
    return false;
  g_keys_ready = true;
  return true;
}

const Keys& keys() { return g_keys; }

// ---- writing ----

PyObject* new_str(std::string_view s) {
  // Strict decoding: invalid UTF-8 fails with a UnicodeDecodeError set and returns null.
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
}

// Takes ownership of `value`, so writers can pass a call's fresh result straight in. A null value
// (a failed writer call) gives false with that call's error still set. Otherwise the reference is
// dropped after PyDict_SetItem has taken its own.
bool dict_set(PyObject* dict, PyObject* key, PyObject* value) {
  if (!value) return false;
  int rc = PyDict_SetItem(dict, key, value);
  Py_DECREF(value);
  return rc == 0;
}

void release_freed_memory() {
#if defined(__GLIBC__)
  // Hands free heap pages back to the system; on other C libraries this does nothing.
  malloc_trim(0);
#endif
}

static PyObject* new_bool(bool b) { return PyBool_FromLong(b); }


TextTable::~TextTable() {
  // Each filled slot owns one reference to its str.
  for (Slot& slot : slots_) Py_XDECREF(slot.str);
}

// Compact ASCII strings expose their bytes directly. Any other str is answered from wide_keys_,
// which find_or_add filled with its UTF-8 text when the str was added, so lookups compare bytes
// without encoding again.
std::string_view TextTable::key(PyObject* str) const {
  if (PyUnicode_IS_COMPACT_ASCII(str))
    return {static_cast<const char*>(PyUnicode_DATA(str)), static_cast<size_t>(PyUnicode_GET_LENGTH(str))};
  return wide_keys_.find(str)->second;
}

// Texts are mostly names of a few bytes, which std::hash walks slowly: this
// one reads eight bytes at a time and mixes the low bits the table uses.
static size_t text_hash(std::string_view text) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ULL;
  const char* p = text.data();
  size_t n = text.size();
  // Seeding with the length keeps texts apart that differ only by trailing zero bytes, such as
  // "ab" and "ab\0", whose zero-padded tails would otherwise mix alike.
  uint64_t h = n * kMul;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 32;
  }
  // The last one to seven bytes are read into a zeroed word.
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * kMul;
  }
  // A final mix carries the high bits down into the low bits that `hash & mask` keeps.
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  return static_cast<size_t>(h);
}

// The size stays a power of two (32, 64, 128 …), so `hash & mask` picks a slot. Entries are placed
// again by their stored hash with linear probing, so no text is hashed a second time.
void TextTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  // A small file's texts fit the first size.
  slots_.assign(old.empty() ? 32 : old.size() * 2, Slot{});
  size_t mask = slots_.size() - 1;
  for (Slot& slot : old) {
    if (!slot.str) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].str) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

PyObject* TextTable::get(std::string_view text) { return find_or_add(text, nullptr); }

PyObject* TextTable::adopt(std::string_view text, PyObject* str) { return find_or_add(text, str); }

PyObject* TextTable::find_or_add(std::string_view text, PyObject* made) {
  // The first call finds slots_ empty and grows it to 32. After that, the table grows before a new
  // entry would make it over three quarters full: with 32 slots, adding a 25th entry (used_ 24,
  // 25*4 > 96) doubles it to 64. A free slot is therefore always there to end the probe.
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();
  size_t hash = text_hash(text);
  size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  // The probe stops at the first empty slot, which is where a new entry goes.
  for (; slots_[i].str; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    // Stored hashes are compared first, so the bytes are compared only on a likely match.
    if (slot.hash == hash && key(slot.str) == text) {
      // The caller gets a new reference; the slot keeps its own.
      Py_INCREF(slot.str);
      return slot.str;
    }
  }
  // adopt passes a str the caller already made for this text and still owns; the table takes a
  // reference of its own rather than decoding again.
  PyObject* str = made;
  if (str) {
    Py_INCREF(str);
  } else {
    str = new_str(text);
    if (!str) return nullptr;
  }
  // Only strings that are not compact ASCII need their UTF-8 kept for key().
  if (!PyUnicode_IS_COMPACT_ASCII(str)) wide_keys_.emplace(str, std::string(text));
  slots_[i] = Slot{str, hash};
  ++used_;
  // The slot holds one reference (from new_str, or from the increment above for an adopted str),
  // and this one goes to the caller.
  Py_INCREF(str);
  return str;
}

// The slot of `repr` in an open-addressing table: where it is, or the free
// slot where it goes.
template <class Slot>
static size_t find_repr(const std::vector<Slot>& slots, const SymbolRepr* repr) {
  size_t mask = slots.size() - 1;
  // Multiplies the address by the golden-ratio constant and takes bits from 20 up, because a
  // product's low bits depend only on the address's low bits, which aligned objects share.
  size_t i = (reinterpret_cast<uintptr_t>(repr) * 0x9e3779b97f4a7c15ULL >> 20) & mask;
  while (slots[i].repr && slots[i].repr != repr) i = (i + 1) & mask;
  return i;
}

PyObject* Writer::integer(uint64_t v) {
  // Small values are the interpreter's own cached ints already.
  if (v <= 256) return PyLong_FromUnsignedLongLong(v);
  // A small cache for small results (a single symbol is written on its own
  // too), a large one once the misses show a large result.
  constexpr int kSmallBits = 6, kLargeBits = 12;
  constexpr size_t kSmall = size_t{1} << kSmallBits;
  // The first int above 256 sets up the 64-slot cache.
  if (ints_.empty()) {
    ints_.resize(kSmall);
  } else if (ints_.size() == kSmall && int_misses_ > 4 * kSmall) {
    ints_.clear();
    ints_.resize(size_t{1} << kLargeBits);
  }
  int bits = ints_.size() == kSmall ? kSmallBits : kLargeBits;
  // The top `bits` bits of v times the golden-ratio constant pick the slot. The cache is
  // direct-mapped: a different value landing there replaces the slot's int, and assigning the
  // PyRef releases the old one.
  IntSlot& slot = ints_[(v * 0x9e3779b97f4a7c15ULL) >> (64 - bits)];
  if (!slot.obj || slot.value != v) {
    PyObject* obj = PyLong_FromUnsignedLongLong(v);
    if (!obj) return nullptr;
    slot.obj = PyRef(obj);
    slot.value = v;
    ++int_misses_;
  }
  // A new reference for the caller; the cache keeps its own.
  Py_INCREF(slot.obj.get());
  return slot.obj.get();
}

const Writer::ReprSlot* Writer::id_strings(const SymbolId& id) {
  // Doubles the table before it would pass half full, starting at 16 slots on first use, and
  // places each entry again by its repr address.
  if ((scips_used_ + 1) * 2 > scips_.size()) {
    std::vector<ReprSlot> old = std::move(scips_);
    scips_.assign(old.empty() ? 16 : old.size() * 2, ReprSlot{});
    for (const ReprSlot& slot : old)
      if (slot.repr) scips_[find_repr(scips_, slot.repr)] = slot;
  }
  // The key is the address of the identity's repr, so identities sharing one repr share one pair
  // of strings.
  ReprSlot& slot = scips_[find_repr(scips_, &id.repr())];
  if (!slot.repr) {
    // texts_ keeps both alive.
    PyRef scip(texts_.get(scip_strings_.of(id)));
    if (!scip) return nullptr;
    // A local identity carries its file and a global one its language, matching the local_wire and
    // global_wire templates.
    PyRef extra(texts_.get(id.is_local() ? id.file() : id.lang()));
    if (!extra) return nullptr;
    // Raw pointers are stored; the PyRefs drop their references at the end of this block, and
    // texts_ holds the references that keep both strings alive.
    slot = ReprSlot{&id.repr(), scip.get(), extra.get()};
    ++scips_used_;
  }
  return &slot;
}

// A new dict with the keys of `tmpl`, every value None until set.
static PyObject* record(PyObject* tmpl) { return PyDict_Copy(tmpl); }

PyObject* Writer::symbol_id(const SymbolId& id) {
  const Keys& k = keys();
  const ReprSlot* strs = id_strings(id);
  if (!strs) return nullptr;
  bool local = id.is_local();
  // The template already holds version 1, so only scip and either file or lang are set.
  // PyDict_SetItem does not steal, which fits the borrowed strings in the slot.
  PyRef d(record(local ? g_templates.local_wire : g_templates.global_wire));
  if (!d || PyDict_SetItem(d.get(), k.scip, strs->scip) < 0 ||
      PyDict_SetItem(d.get(), local ? k.file : k.lang, strs->extra) < 0)
    return nullptr;
  return d.release();
}

PyObject* Writer::byte_span(const ByteSpan& s) {
  const Keys& k = keys();
  PyRef d(record(g_templates.byte_span));
  if (!d || !dict_set(d.get(), k.start, integer(s.start)) || !dict_set(d.get(), k.end, integer(s.end)))
    return nullptr;
  return d.release();
}

PyObject* Writer::occurrence(const Occurrence& o) {
  const Keys& k = keys();
  // Keeps a copy of the occurrence template with `file` already set for the most recent file only,
  // so a run of occurrences in one file copies it. Alternating between files rebuilds it each
  // time.
  if (!occurrence_of_file_ || o.file != occurrence_file_) {
    PyRef t(record(g_templates.occurrence));
    if (!t || !dict_set(t.get(), k.file, file_text(o.file))) return nullptr;
    occurrence_file_ = o.file;
    occurrence_of_file_ = std::move(t);
  }
  // A byte offset is seldom seen twice in a file: it is made on its own and
  // kept out of the cache, which then holds the lines and columns that recur.
  PyRef d(record(occurrence_of_file_.get()));
  if (!d || !dict_set(d.get(), k.line, integer(o.line)) || !dict_set(d.get(), k.col, integer(o.col)) ||
      !dict_set(d.get(), k.byte, PyLong_FromUnsignedLongLong(o.byte)))
    return nullptr;
  return d.release();
}

PyObject* Writer::entry_point(const EntryPoint& e) {
  // Main is written as its bare variant and HttpRoute as a one-key dict {"HttpRoute": marker}: the
  // two forms Reader::variant_name accepts.
  if (e.kind == EntryPoint::Kind::Main) return variant(e.kind);
  PyRef d(PyDict_New());
  if (!d || !dict_set(d.get(), keys().HttpRoute, text(e.marker))) return nullptr;
  return d.release();
}

PyObject* Writer::binding_target(const BindingTarget& t) {
  // Local is written bare; Import and Def are one-key dicts holding the import path or the
  // defining symbol's identity.
  switch (t.kind) {
    case BindingTarget::Kind::Local:
      return variant(t.kind);
    case BindingTarget::Kind::Import: {
      PyRef d(PyDict_New());
      if (!d || !dict_set(d.get(), keys().Import, text(t.import_path))) return nullptr;
      return d.release();
    }
    case BindingTarget::Kind::Def: {
      PyRef d(PyDict_New());
      if (!d || !dict_set(d.get(), keys().Def, symbol_id(t.def))) return nullptr;
      return d.release();
    }
  }
  return nullptr;
}

PyObject* Writer::symbol(const Symbol& s) {
  const Keys& k = keys();
  PyRef d(record(g_templates.symbol));
  // The first failed field ends the chain, and PyRef frees the half-built record.
  if (!d || !dict_set(d.get(), k.id, symbol_id(s.id)) || !dict_set(d.get(), k.name, text(s.name)) ||
      !dict_set(d.get(), k.kind, variant(s.kind)) ||
      !dict_set(d.get(), k.visibility, variant(s.visibility)) ||
      !dict_set(d.get(), k.entry_points,
                list(s.entry_points, [&](const EntryPoint& e) { return entry_point(e); })) ||
      !dict_set(d.get(), k.file, file_text(s.file)) || !dict_set(d.get(), k.line, integer(s.line)) ||
      !dict_set(d.get(), k.span, byte_span(s.span)) ||
      !dict_set(d.get(), k.signature, text(s.signature)))
    return nullptr;
  return d.release();
}

// Only the fields that differ from the template's None are set.
PyObject* Writer::reference(const Reference& r) {
  const Keys& k = keys();
  // One template per role, indexed by the role's enum value, with the role already set; a
  // reference record then only needs its own fields.
  PyRef& tmpl = reference_by_role_[static_cast<size_t>(r.role)];
  if (!tmpl) {
    PyRef t(record(g_templates.reference));
    if (!t || !dict_set(t.get(), k.role, variant(r.role))) return nullptr;
    tmpl = std::move(t);
  }
  PyRef d(record(tmpl.get()));
  // Absent optional fields keep the template's None, and false flags keep its False; a flag is
  // written only when true.
  if (!d || !dict_set(d.get(), k.name, text(r.name)) || !dict_set(d.get(), k.occ, occurrence(r.occ)) ||
      (r.source_module && !dict_set(d.get(), k.source_module, text(*r.source_module))) ||
      (r.from_path && !dict_set(d.get(), k.from_path, text(*r.from_path))) ||
      (r.imported_name && !dict_set(d.get(), k.imported_name, text(*r.imported_name))) ||
      (r.is_reexport && !dict_set(d.get(), k.is_reexport, new_bool(true))) ||
      (r.qualifier && !dict_set(d.get(), k.qualifier, text(*r.qualifier))) ||
      (r.scope && !dict_set(d.get(), k.scope, integer(*r.scope))) ||
      (r.type_ref_ctx && !dict_set(d.get(), k.type_ref_ctx, variant(*r.type_ref_ctx))) ||
      (r.cross_artifact && !dict_set(d.get(), k.cross_artifact, new_bool(true))) ||
      (r.self_receiver && !dict_set(d.get(), k.self_receiver, new_bool(true))))
    return nullptr;
  return d.release();
}

PyObject* Writer::scope(const Scope& s) {
  const Keys& k = keys();
  PyRef d(record(g_templates.scope));
  // A scope without a parent keeps None.
  if (!d || (s.parent && !dict_set(d.get(), k.parent, integer(*s.parent))) ||
      !dict_set(d.get(), k.span, byte_span(s.span)) || !dict_set(d.get(), k.kind, variant(s.kind)))
    return nullptr;
  return d.release();
}

PyObject* Writer::binding(const Binding& b) {
  const Keys& k = keys();
  PyRef d(record(g_templates.binding));
  if (!d || !dict_set(d.get(), k.scope, integer(b.scope)) || !dict_set(d.get(), k.name, text(b.name)) ||
      !dict_set(d.get(), k.intro, integer(b.intro)) || !dict_set(d.get(), k.kind, variant(b.kind)) ||
      !dict_set(d.get(), k.target, binding_target(b.target)) ||
      (b.type_name && !dict_set(d.get(), k.type_name, text(*b.type_name))))
    return nullptr;
  return d.release();
}

PyObject* Writer::ffi_export(const FfiExport& e) {
  const Keys& k = keys();
  PyRef d(record(g_templates.ffi_export));
  if (!d || !dict_set(d.get(), k.symbol, symbol_id(e.symbol)) ||
      !dict_set(d.get(), k.abi, variant(e.abi)) ||
      !dict_set(d.get(), k.export_name, text(e.export_name)))
    return nullptr;
  return d.release();
}

// Writes `items` back to front into a list sized up front, so each element is popped as soon as
// its record exists. When at most half the capacity is in use and the buffer is at least 1 MiB, it
// is shrunk. For example, 100,000 48-byte items take 4.8 MB; once 50,000 are left the buffer is
// reallocated, and as 4.8 MB is under 16 MiB no trim follows. On a failed item the partly filled
// list is freed (its unset slots are null), and `items` keeps the elements not yet written.
template <class T, class F>
PyObject* Writer::drain(std::vector<T>& items, F&& write_one) {
  // Below this size a smaller buffer would give back too little to pay for
  // the moves; below the second, the texts and identities freed with the
  // records too little to pay for a walk of the heap.
  constexpr size_t kShrinkBytes = size_t{1} << 20;
  constexpr size_t kReleaseBytes = size_t{16} << 20;
  PyRef out(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!out) return nullptr;
  for (size_t i = items.size(); i-- > 0;) {
    PyObject* item = write_one(items[i]);
    if (!item) return nullptr;
    // PyList_SET_ITEM steals the item's reference.
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item);
    items.pop_back();
    size_t bytes = items.capacity() * sizeof(T);
    if (items.size() <= items.capacity() / 2 && bytes >= kShrinkBytes) {
      items.shrink_to_fit();
      if (bytes >= kReleaseBytes) release_freed_memory();
    }
  }
  // Swapping with an empty vector gives back the capacity as well, which clear() would keep.
  std::vector<T>().swap(items);
  return out.release();
}

// Takes the facts by rvalue because drain empties each vector as it writes; the fields are written
// in template order.
PyObject* Writer::file_facts(FileFacts&& f) {
  const Keys& k = keys();
  PyRef d(record(g_templates.file_facts));
  if (!d || !dict_set(d.get(), k.file, text(f.file)) || !dict_set(d.get(), k.lang, text(f.lang)) ||
      !dict_set(d.get(), k.symbols, drain(f.symbols, [&](const Symbol& s) { return symbol(s); })) ||
      !dict_set(d.get(), k.references,
                drain(f.references, [&](const Reference& r) { return reference(r); })) ||
      !dict_set(d.get(), k.scopes, drain(f.scopes, [&](const Scope& s) { return scope(s); })) ||
      !dict_set(d.get(), k.bindings, drain(f.bindings, [&](const Binding& b) { return binding(b); })) ||
      !dict_set(d.get(), k.ffi_exports,
                drain(f.ffi_exports, [&](const FfiExport& e) { return ffi_export(e); })))
    return nullptr;
  return d.release();
}

// Drains the symbols and then the edges in the same way as file_facts.
PyObject* Writer::mesh(SrcMesh&& m) {
  const Keys& k = keys();
  PyRef d(record(g_templates.mesh));
  if (!d || !dict_set(d.get(), k.symbols, drain(m.symbols, [&](const Symbol& s) { return symbol(s); })) ||
      !dict_set(d.get(), k.edges, drain(m.edges, [&](const Edge& e) { return edge(e); })))
    return nullptr;
  return d.release();
}

PyObject* Writer::edge(const Edge& e) {
  const Keys& k = keys();
  PyRef d(record(g_templates.edge));
  if (!d || !dict_set(d.get(), k.from, symbol_id(e.from)) || !dict_set(d.get(), k.to, symbol_id(e.to)) ||
      !dict_set(d.get(), k.role, variant(e.role)) ||
      !dict_set(d.get(), k.confidence, variant(e.confidence)) ||
      !dict_set(d.get(), k.provenance, variant(e.provenance)) ||
      !dict_set(d.get(), k.occ, occurrence(e.occ)))
    return nullptr;
  return d.release();
}

// ---- reading ----

std::string type_name_of(PyObject* obj) { return Py_TYPE(obj)->tp_name; }

// The UTF-8 buffer belongs to the str object, so `out` stays valid only as long as `str` does.
bool utf8_view(PyObject* str, std::string_view& out) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(str, &n);
  if (!s) return false;
  out = std::string_view(s, static_cast<size_t>(n));
  return true;
}

void Reader::raise() const {
  // A Python error already set (from a call made while reading) is left to stand; otherwise the
  // stored message becomes the ValueError. Invalid bytes in it are replaced rather than failing
  // the decode.
  if (PyErr_Occurred()) return;
  // The message may echo user text holding NUL characters: pass its full length.
  PyRef text(PyUnicode_DecodeUTF8(error_.data(), static_cast<Py_ssize_t>(error_.size()), "replace"));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
}

bool Reader::missing(std::string_view field) {
  // The message names the field in backticks, e.g. missing field `span`.
  return fail("missing field `" + std::string(field) + "`");
}

// Fills `slot` once with module.name, kept for the process; false with a
// Python error set when the import or the lookup fails (tried again next time).
static bool module_attr(PyObject*& slot, const char* module, const char* name) {
  // On success the slot keeps a strong reference for the process; the module reference is dropped
  // on return.
  if (slot) return true;
  PyRef m(PyImport_ImportModule(module));
  if (!m) return false;
  slot = PyObject_GetAttrString(m.get(), name);
  return slot != nullptr;
}

// Has three outcomes: true with `items` empty for anything that is not a dataclass instance, true
// with a list of (name, value) pairs, or false with a Python error set.
bool dataclass_items(PyObject* obj, PyRef& items) {
  items = PyRef();
  if (PyType_Check(obj)) return true;  // a dataclass itself is no instance
  PyRef declared(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)),
                                        "__dataclass_fields__"));
  // The field table is looked up on the type, and any lookup error is cleared: an object without
  // it is simply not a dataclass.
  bool is_dataclass = declared && PyDict_Check(declared.get());
  PyErr_Clear();
  if (!is_dataclass) return true;
  // dataclasses.fields() leaves out the ClassVar and InitVar entries of
  // __dataclass_fields__, which are class attributes or constructor arguments.
  static PyObject* fields_of = nullptr;
  if (!module_attr(fields_of, "dataclasses", "fields")) return false;
  PyRef fields(PyObject_CallOneArg(fields_of, obj));
  if (!fields) return false;
  PyRef seq(PySequence_Tuple(fields.get()));
  if (!seq) return false;
  PyRef out(PyList_New(0));
  if (!out) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(seq.get()); ++i) {
    PyRef name(PyObject_GetAttrString(PyTuple_GET_ITEM(seq.get(), i), "name"));
    if (!name) return false;
    PyRef value(PyObject_GetAttr(obj, name.get()));
    if (!value) {
      // A field never assigned (init=False without a default) reads as absent.
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
      PyErr_Clear();
      continue;
    }
    PyRef pair(PyTuple_Pack(2, name.get(), value.get()));
    if (!pair || PyList_Append(out.get(), pair.get()) < 0) return false;
  }
  items = std::move(out);
  return true;
}

// isinstance against collections.abc.Mapping, which also accepts classes registered with the ABC
// that do not subclass dict.
bool is_abc_mapping(PyObject* obj, bool& out) {
  static PyObject* mapping_type = nullptr;
  if (!module_attr(mapping_type, "collections.abc", "Mapping")) return false;
  int r = PyObject_IsInstance(obj, mapping_type);
  if (r < 0) return false;
  out = r != 0;
  return true;
}

// Strings, bytes and bytearrays pass PySequence_Check but are rejected here, as are dicts. Lists
// and tuples are accepted without importing the ABC.
bool Reader::sequence_type(PyObject* obj) {
  // A Mapping answers __getitem__ too, by key: being asked for its items by
  // index would fail with the caller's KeyError, or read its keys as items.
  if (PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj) || PyDict_Check(obj) ||
      !PySequence_Check(obj))
    return fail("invalid type: " + type_name_of(obj) + ", expected a sequence");
  if (PyList_Check(obj) || PyTuple_Check(obj)) return true;
  bool mapping = false;
  if (!is_abc_mapping(obj, mapping)) return false;
  if (mapping) return fail("invalid type: " + type_name_of(obj) + ", expected a sequence");
  return true;
}

// Dataclass instances are tried first; then any Mapping is read through PyMapping_Items, which
// yields a list of (key, value) pairs.
bool Reader::mapping_items(PyObject* obj, PyRef& items) {
  // A dataclass instance reads its fields as keys.
  if (!dataclass_items(obj, items)) return false;
  if (items) return true;
  bool is_mapping = false;
  if (!is_abc_mapping(obj, is_mapping)) return false;
  if (!is_mapping) return fail("invalid type: " + type_name_of(obj) + ", expected a mapping");
  items = PyRef(PyMapping_Items(obj));
  return static_cast<bool>(items);
}

// Compact ASCII is read in place with no copy, so "abc" costs nothing; any other text is encoded
// into `buffer`. An "é", for instance, becomes two bytes there, and `out` points at `buffer` until
// it next changes.
bool utf8_of(PyObject* str, std::string& buffer, std::string_view& out) {
  if (PyUnicode_IS_COMPACT_ASCII(str)) {
    out = {static_cast<const char*>(PyUnicode_DATA(str)), static_cast<size_t>(PyUnicode_GET_LENGTH(str))};
    return true;
  }
  PyRef bytes(PyUnicode_AsUTF8String(str));
  if (!bytes) return false;
  buffer.assign(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
  out = buffer;
  return true;
}

bool Reader::str_utf8(PyObject* obj, std::string& buffer, std::string_view& out) {
  if (!PyUnicode_Check(obj)) return fail("invalid type: " + type_name_of(obj) + ", expected a string");
  return utf8_of(obj, buffer, out);
}

// The view points into `out` only when utf8_of encoded into it; an ASCII view into the str is
// copied here.
bool Reader::text(PyObject* obj, std::string& out) {
  std::string_view v;
  if (!str_utf8(obj, out, v)) return false;
  if (v.data() != out.data()) out.assign(v);
  return true;
}

// Equal texts read one after another share one SharedText, e.g. the file of many occurrences in a
// row.
bool Reader::shared_text(PyObject* obj, SharedText& out) {
  std::string_view v;
  if (!str_utf8(obj, shared_buf_, v)) return false;
  if (!(last_shared_ == v)) last_shared_ = SharedText(v);
  out = last_shared_;
  return true;
}

// None clears the optional; anything else must be a str.
bool Reader::opt_text(PyObject* obj, std::optional<std::string>& out) {
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  std::string s;
  if (!text(obj, s)) return false;
  out = std::move(s);
  return true;
}

// Same as the overload above, for an OptionalText target.
bool Reader::opt_text(PyObject* obj, OptionalText& out) {
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  std::string s;
  if (!text(obj, s)) return false;
  out = std::move(s);
  return true;
}

// Reads an unsigned int no larger than `max`. Bools are refused unless the reader allows them, and
// other objects with __index__ are converted first. Negative values fail. A value past the signed
// range is read again as unsigned, so 2**63 passes u64 while 2**64 fails; u32 passes `max` = 2**32
// − 1, so 2**32 fails there.
static bool read_u64_raw(Reader& r, PyObject* obj, uint64_t max, uint64_t& out) {
  PyRef index;
  if (PyBool_Check(obj) && !r.bools_are_integers())
    return r.fail("invalid type: " + type_name_of(obj) + ", expected an integer");
  if (!PyLong_Check(obj)) {
    if (!PyIndex_Check(obj))
      return r.fail("invalid type: " + type_name_of(obj) + ", expected an integer");
    index = PyRef(PyNumber_Index(obj));
    if (!index) return false;
    obj = index.get();
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflow < 0 || (overflow == 0 && v < 0))
    return r.fail("can't convert negative int to unsigned");
  uint64_t u;
  if (overflow > 0) {
    u = PyLong_AsUnsignedLongLong(obj);
    if (u == static_cast<uint64_t>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      return r.fail("out of range integral type conversion attempted");
    }
  } else {
    u = static_cast<uint64_t>(v);
  }
  if (u > max) return r.fail("out of range integral type conversion attempted");
  out = u;
  return true;
}

bool Reader::u32(PyObject* obj, uint32_t& out) {
  uint64_t v = 0;
  if (!read_u64_raw(*this, obj, std::numeric_limits<uint32_t>::max(), v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool Reader::u64(PyObject* obj, uint64_t& out) {
  return read_u64_raw(*this, obj, std::numeric_limits<uint64_t>::max(), out);
}

bool Reader::opt_u64(PyObject* obj, std::optional<uint64_t>& out) {
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  uint64_t v = 0;
  if (!u64(obj, v)) return false;
  out = v;
  return true;
}

// Truthiness, so any object is accepted, with 0, "" and empty containers read as false; an error
// raised by __bool__ is passed on.
bool Reader::boolean(PyObject* obj, bool& out) {
  int t = PyObject_IsTrue(obj);
  if (t < 0) return false;
  out = t != 0;
  return true;
}

// A str names a unit variant; a dict must have exactly one str key naming the variant, with its
// value as the payload, e.g. {"HttpRoute": "/x"}. The payload is borrowed from the dict.
bool Reader::variant_name(PyObject* obj, std::string_view& name, PyRef& payload) {
  payload = PyRef();
  if (PyUnicode_Check(obj)) return utf8_view(obj, name);
  if (PyDict_Check(obj)) {
    if (PyDict_GET_SIZE(obj) != 1) return fail("expected tagged enum dict to have exactly 1 key");
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    PyDict_Next(obj, &pos, &key, &value);
    if (!PyUnicode_Check(key)) return fail("dict keys must have type str");
    payload = PyRef::borrow(value);
    return utf8_view(key, name);
  }
  return fail("expected either a str or dict for enum");
}

// A SymbolId position: a bare SCIP text, or a wire record (a dict with exactly
// the keys version, scip and optionally lang/file, or a list of those four).
bool Reader::symbol_id(PyObject* obj, SymbolId& out) {
  // Accepts a bare SCIP string, a dict with version and scip plus an optional lang and file, or a
  // list or tuple of exactly those four items. A shape that fits none of these fails with this
  // single message.
  static constexpr const char* kNoVariant = "data did not match any variant of untagged enum Input";
  if (PyUnicode_Check(obj)) {
    std::string buffer;
    std::string_view text;
    if (!utf8_of(obj, buffer, text)) return false;
    auto parsed = SymbolId::from_scip_string(text);
    if (!parsed) return fail(std::string(parsed.error().message()));
    out = std::move(parsed).value();
    return true;
  }
  SymbolIdWire wire;
  // Accepts only a true int (not bool) from 0 to 2**32 − 1; its errors are cleared, so a bad
  // version only makes the form not match.
  auto read_version = [&](PyObject* v) {
    if (!PyLong_Check(v) || PyBool_Check(v)) return false;
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (x == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    if (overflow || x < 0 || x > static_cast<long long>(std::numeric_limits<uint32_t>::max()))
      return false;
    wire.version = static_cast<uint32_t>(x);
    return true;
  };
  auto read_str = [&](PyObject* v, std::string& s) {
    if (!PyUnicode_Check(v)) return false;
    std::string_view view;
    if (!utf8_of(v, s, view)) {
      PyErr_Clear();
      return false;
    }
    if (view.data() != s.data()) s.assign(view);
    return true;
  };
  auto read_opt = [&](PyObject* v, std::optional<std::string>& s) {
    if (v == Py_None) return true;
    std::string t;
    if (!read_str(v, t)) return false;
    s = std::move(t);
    return true;
  };
  bool matched = false;
  if (PyDict_Check(obj)) {
    // One bit per key: version and scip are required, lang and file are optional, and any other
    // key makes the dict fail to match.
    std::bitset<4> seen;
    bool good = true;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (good && PyDict_Next(obj, &pos, &key, &value)) {
      std::string_view k;
      if (!PyUnicode_Check(key) || !utf8_view(key, k)) {
        PyErr_Clear();
        good = false;
        break;
      }
      // The comma operator keeps the read's result in `good` and marks the key as seen either way.
      if (k == "version") good = read_version(value), seen.set(0);
      else if (k == "scip") good = read_str(value, wire.scip), seen.set(1);
      else if (k == "lang") good = read_opt(value, wire.lang), seen.set(2);
      else if (k == "file") good = read_opt(value, wire.file), seen.set(3);
      else good = false;
    }
    matched = good && seen[0] && seen[1];
  } else if (PyList_Check(obj) || PyTuple_Check(obj)) {
    // The items themselves, not the length a subclass claims, decide the form.
    PyRef seq(PySequence_Tuple(obj));
    if (!seq) return false;
    // Positional order is version, scip, lang, file; any other length does not match.
    if (PyTuple_GET_SIZE(seq.get()) == 4) {
      PyObject** items = &PyTuple_GET_ITEM(seq.get(), 0);
      matched = read_version(items[0]) && read_str(items[1], wire.scip) &&
                read_opt(items[2], wire.lang) && read_opt(items[3], wire.file);
    }
  }
  if (!matched) return fail(kNoVariant);
  // try_from_wire checks the combination of fields; its error message becomes the reader's.
  auto id = SymbolId::try_from_wire(wire);
  if (!id) return fail(id.error().message());
  out = std::move(id).value();
  return true;
}

bool Reader::byte_span(PyObject* obj, ByteSpan& out) {
  // Keys other than start and end are ignored; both must be present.
  bool start = false, end = false;
  if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
        if (k == "start") return start = true, u64(v, out.start);
        if (k == "end") return end = true, u64(v, out.end);
        return true;
      }))
    return false;
  if (!start) return missing("start");
  if (!end) return missing("end");
  return true;
}

bool Reader::occurrence(PyObject* obj, Occurrence& out) {
  std::bitset<4> seen;
  if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
        // The file goes through shared_text, so a run of occurrences in one file shares its text.
        if (k == "file") return seen.set(0), shared_text(v, out.file);
        if (k == "line") return seen.set(1), u32(v, out.line);
        if (k == "col") return seen.set(2), u32(v, out.col);
        if (k == "byte") return seen.set(3), u64(v, out.byte);
        return true;
      }))
    return false;
  static constexpr std::string_view names[] = {"file", "line", "col", "byte"};
  // Only the first missing field, in this order, is reported.
  for (int i = 0; i < 4; ++i)
    if (!seen[i]) return missing(names[i]);
  return true;
}

bool Reader::entry_point(PyObject* obj, EntryPoint& out) {
  std::string_view name;
  PyRef payload;
  if (!variant_name(obj, name, payload)) return false;
  if (name == "Main") {
    out = EntryPoint::main();
    return true;
  }
  if (name == "HttpRoute") {
    // HttpRoute given as a bare str, without its marker, is rejected.
    if (!payload) return fail("invalid type: unit variant, expected newtype variant");
    out.kind = EntryPoint::Kind::HttpRoute;
    return text(payload.get(), out.marker);
  }
  return fail("unknown variant `" + std::string(name) + "`, expected " +
              expected_names(EnumNames<EntryPoint::Kind>::names));
}

bool Reader::binding_target(PyObject* obj, BindingTarget& out) {
  std::string_view name;
  PyRef payload;
  if (!variant_name(obj, name, payload)) return false;
  if (name == "Local") {
    out = BindingTarget::local();
    return true;
  }
  if (name == "Import" || name == "Def") {
    if (!payload) return fail("invalid type: unit variant, expected newtype variant");
    if (name == "Import") {
      out.kind = BindingTarget::Kind::Import;
      return text(payload.get(), out.import_path);
    }
    out.kind = BindingTarget::Kind::Def;
    return symbol_id(payload.get(), out.def);
  }
  return fail("unknown variant `" + std::string(name) + "`, expected " +
              expected_names(EnumNames<BindingTarget::Kind>::names));
}

bool Reader::symbol(PyObject* obj, Symbol& out) {
  // All nine keys are required; unknown keys are ignored.
  std::bitset<9> seen;
  if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
        if (k == "id") return seen.set(0), symbol_identity(v, out.id);
        if (k == "name") return seen.set(1), text(v, out.name);
        if (k == "kind") return seen.set(2), enumeration(v, out.kind);
        if (k == "visibility") return seen.set(3), enumeration(v, out.visibility);
        if (k == "entry_points")
          return seen.set(4), list(v, out.entry_points,
                                   [&](PyObject* o, EntryPoint& e) { return entry_point(o, e); });
        if (k == "file") return seen.set(5), text(v, out.file);
        if (k == "line") return seen.set(6), u32(v, out.line);
        if (k == "span") return seen.set(7), byte_span(v, out.span);
        if (k == "signature") return seen.set(8), text(v, out.signature);
        return true;
      }))
    return false;
  static constexpr std::string_view names[] = {"id",   "name", "kind", "visibility", "entry_points",
                                               "file", "line", "span", "signature"};
  for (int i = 0; i < 9; ++i)
    if (!seen[i]) return missing(names[i]);
  return true;
}

bool Reader::reference(PyObject* obj, Reference& out) {
  std::bitset<3> seen;
  // The three flags start false, as their keys may be absent.
  out.is_reexport = out.cross_artifact = out.self_receiver = false;
  if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
        if (k == "name") return seen.set(0), text(v, out.name);
        if (k == "occ") return seen.set(1), occurrence(v, out.occ);
        if (k == "role") return seen.set(2), enumeration(v, out.role);
        if (k == "source_module") return opt_text(v, out.source_module);
        if (k == "from_path") return opt_text(v, out.from_path);
        if (k == "imported_name") return opt_text(v, out.imported_name);
        if (k == "is_reexport") return boolean(v, out.is_reexport);
        if (k == "qualifier") return opt_text(v, out.qualifier);
        if (k == "scope") return opt_u64(v, out.scope);
        if (k == "type_ref_ctx") {
          // None clears the context; any other value must name a TypeRefContext variant.
          if (v == Py_None) return out.type_ref_ctx.reset(), true;
          TypeRefContext c{};
          if (!enumeration(v, c)) return false;
          out.type_ref_ctx = c;
          return true;
        }
        if (k == "cross_artifact") return boolean(v, out.cross_artifact);
        if (k == "self_receiver") return boolean(v, out.self_receiver);
        return true;
      }))
    return false;
  static constexpr std::string_view names[] = {"name", "occ", "role"};
  for (int i = 0; i < 3; ++i)
    if (!seen[i]) return missing(names[i]);
  return true;
}

bool Reader::scope(PyObject* obj, Scope& out) {
  // Parent is optional; span and kind are required.
  std::bitset<2> seen;
  if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
        if (k == "parent") return opt_u64(v, out.parent);
        if (k == "span") return seen.set(0), byte_span(v, out.span);
        if (k == "kind") return seen.set(1), enumeration(v, out.kind);
        return true;
      }))
    return false;
  if (!seen[0]) return missing("span");
  if (!seen[1]) return missing("kind");
  return true;
}

bool Reader::binding(PyObject* obj, Binding& out) {
  // type_name is optional; the other five keys are required.
  std::bitset<5> seen;
  if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
        if (k == "scope") return seen.set(0), u64(v, out.scope);
        if (k == "name") return seen.set(1), text(v, out.name);
        if (k == "intro") return seen.set(2), u64(v, out.intro);
        if (k == "kind") return seen.set(3), enumeration(v, out.kind);
        if (k == "target") return seen.set(4), binding_target(v, out.target);
        if (k == "type_name") return opt_text(v, out.type_name);
        return true;
      }))
    return false;
  static constexpr std::string_view names[] = {"scope", "name", "intro", "kind", "target"};
  for (int i = 0; i < 5; ++i)
    if (!seen[i]) return missing(names[i]);
  return true;
}

bool Reader::ffi_export(PyObject* obj, FfiExport& out) {
  // All three keys are required; the exported symbol is read as a SymbolId in any of its forms.
  std::bitset<3> seen;
  if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
        if (k == "symbol") return seen.set(0), symbol_id(v, out.symbol);
        if (k == "abi") return seen.set(1), enumeration(v, out.abi);
        if (k == "export_name") return seen.set(2), text(v, out.export_name);
        return true;
      }))
    return false;
  static constexpr std::string_view names[] = {"symbol", "abi", "export_name"};
  for (int i = 0; i < 3; ++i)
    if (!seen[i]) return missing(names[i]);
  return true;
}

bool Reader::file_facts(PyObject* obj, FileFacts& out) {
  // All seven keys are required, and each list is read item by item with its own reader.
  std::bitset<7> seen;
  if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
        if (k == "file") return seen.set(0), text(v, out.file);
        if (k == "lang") return seen.set(1), text(v, out.lang);
        if (k == "symbols")
          return seen.set(2), list(v, out.symbols, [&](PyObject* o, Symbol& s) { return symbol(o, s); });
        if (k == "references")
          return seen.set(3),
                 list(v, out.references, [&](PyObject* o, Reference& r) { return reference(o, r); });
        if (k == "scopes")
          return seen.set(4), list(v, out.scopes, [&](PyObject* o, Scope& s) { return scope(o, s); });
        if (k == "bindings")
          return seen.set(5),
                 list(v, out.bindings, [&](PyObject* o, Binding& b) { return binding(o, b); });
        if (k == "ffi_exports")
          return seen.set(6),
                 list(v, out.ffi_exports, [&](PyObject* o, FfiExport& e) { return ffi_export(o, e); });
        return true;
      }))
    return false;
  static constexpr std::string_view names[] = {"file",   "lang",     "symbols",    "references",
                                               "scopes", "bindings", "ffi_exports"};
  for (int i = 0; i < 7; ++i)
    if (!seen[i]) return missing(names[i]);
  return true;
}

bool Reader::edge(PyObject* obj, Edge& out) {
  // All six keys are required; both ends are read as SymbolIds in any of their forms.
  std::bitset<6> seen;
  if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
        if (k == "from") return seen.set(0), symbol_id(v, out.from);
        if (k == "to") return seen.set(1), symbol_id(v, out.to);
        if (k == "role") return seen.set(2), enumeration(v, out.role);
        if (k == "confidence") return seen.set(3), enumeration(v, out.confidence);
        if (k == "provenance") return seen.set(4), enumeration(v, out.provenance);
        if (k == "occ") return seen.set(5), occurrence(v, out.occ);
        return true;
      }))
    return false;
  static constexpr std::string_view names[] = {"from", "to", "role", "confidence", "provenance", "occ"};
  for (int i = 0; i < 6; ++i)
    if (!seen[i]) return missing(names[i]);
  return true;
}

bool Reader::mesh(PyObject* obj, SrcMesh& out) {
  // Both lists are required.
  std::bitset<2> seen;
  if (!for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
        if (k == "symbols")
          return seen.set(0), list(v, out.symbols, [&](PyObject* o, Symbol& s) { return symbol(o, s); });
        if (k == "edges")
          return seen.set(1), list(v, out.edges, [&](PyObject* o, Edge& e) { return edge(o, e); });
        return true;
      }))
    return false;
  if (!seen[0]) return missing("symbols");
  if (!seen[1]) return missing("edges");
  return true;
}

}  // namespace srcmesh::py

#include "value_tree.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "args.h"
#include "convert.h"

namespace srcmesh::py {

namespace {

// A Mapping may hand out a new Mapping at every level without end; past this
// depth the conversion stops instead of filling memory.
constexpr size_t kMaxNestedMappings = 10000;

// Whether an int fits the tree: the signed or the unsigned 64-bit range.
bool int_fits(PyObject* v, bool& fits) {
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (x == -1 && PyErr_Occurred()) return false;
  fits = overflow == 0;
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(v);
    if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
      PyErr_Clear();
    } else {
      fits = true;
    }
  }
  return true;
}

bool encodes(PyObject* str) {
  if (PyUnicode_IS_COMPACT_ASCII(str) || PyUnicode_AsUTF8AndSize(str, nullptr)) return true;
  PyErr_Clear();
  return false;
}

bool is_mapping(PyObject* obj, bool& out) {
  static PyObject* mapping_type = nullptr;  // kept for the process
  if (!mapping_type) {
    PyRef abc(PyImport_ImportModule("collections.abc"));
    if (!abc) return false;
    mapping_type = PyObject_GetAttrString(abc.get(), "Mapping");
    if (!mapping_type) return false;
  }
  int r = PyObject_IsInstance(obj, mapping_type);
  if (r < 0) return false;
  out = r != 0;
  return true;
}

// Source containers converted so far, by address: an open-addressing table
// holding a reference to each source (so that no other object takes its
// address meanwhile) and to its tree, null while the source is being converted.
class ConvertedTable {
 public:
  ConvertedTable() = default;
  ConvertedTable(const ConvertedTable&) = delete;
  ConvertedTable& operator=(const ConvertedTable&) = delete;
  ~ConvertedTable() {
    for (Slot& s : slots_) {
      Py_XDECREF(s.source);
      Py_XDECREF(s.tree);
    }
  }

  // The slot of `source`, or null when it was never met.
  PyObject** find(PyObject* source) {
    if (slots_.empty()) return nullptr;
    for (size_t i = hash(source) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].source == source) return &slots_[i].tree;
      if (!slots_[i].source) return nullptr;
    }
  }

  void open(PyObject* source) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    Py_INCREF(source);
    place(Slot{source, nullptr});
    ++count_;
  }

  // Records the tree of an open source (a new reference to it is taken).
  void close(PyObject* source, PyObject* tree) {
    PyObject** slot = find(source);
    Py_INCREF(tree);
    *slot = tree;
  }

 private:
  struct Slot {
    PyObject* source;
    PyObject* tree;
  };

  static size_t hash(PyObject* p) {
    auto x = reinterpret_cast<uintptr_t>(p);
    return static_cast<size_t>((x >> 4) * 0x9e3779b97f4a7c15ull >> 16);
  }

  void place(const Slot& slot) {
    for (size_t i = hash(slot.source) & mask_;; i = (i + 1) & mask_)
      if (!slots_[i].source) {
        slots_[i] = slot;
        return;
      }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{nullptr, nullptr});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old)
      if (s.source) place(s);
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// Builds the tree depth first with an explicit stack. A container that several
// paths reach is converted once and its tree shared; one met again while it is
// still being converted contains itself.
//
// Converting a Mapping or a dataclass runs Python code, which may change the
// dicts and lists being walked. Each is held while it is walked, every key and
// value is held as soon as it is taken, and no walk goes past the length its
// container had when the walk began: a change shows up or not, but never
// breaks the walk.
class Converter {
 public:
  PyObject* convert(PyObject* root) {
    GcPause pause;  // millions of new containers, none of them in a cycle
    PyRef held = PyRef::borrow(root), out;
    Step step = visit(root, out);
    if (step == Step::Failed) return nullptr;
    if (step == Step::Done) return out.release();
    for (;;) {
      Frame& f = stack_.back();
      PyRef key, value;
      if (!next_item(f, key, value)) {
        if (PyErr_Occurred()) return nullptr;
        PyRef tree(finish(f));
        if (!tree) return nullptr;
        if (f.shared) converted_.close(f.source.get(), tree.get());
        if (f.by_code) --nested_mappings_;
        entries_.resize(f.first_entry);
        stack_.pop_back();
        if (stack_.empty()) return tree.release();
        entries_.back().value = std::move(tree);
        continue;
      }
      std::string_view text;
      if (f.map) {
        if (!PyUnicode_Check(key.get())) return fail("dict keys must have type str");
        // The tree's keys are plain strs, whatever a str subclass would do.
        if (!PyUnicode_CheckExact(key.get())) {
          if (!utf8_view(key.get(), text)) return nullptr;
          key = PyRef(new_str(text));
          if (!key) return nullptr;
        }
        if (!utf8_view(key.get(), text)) return nullptr;
      }
      entries_.push_back(Entry{std::move(key), text, PyRef()});
      PyRef converted;
      step = visit(value.get(), converted);  // may push a frame: `f` is not used after it
      if (step == Step::Failed) return nullptr;
      if (step == Step::Done) entries_.back().value = std::move(converted);
    }
  }

 private:
  struct Entry {
    PyRef key;              // maps only
    std::string_view text;  // the key's UTF-8, held by `key`
    PyRef value;
  };
  struct Frame {
    PyRef source;
    PyRef items;  // a Mapping's or dataclass's (key, value) pairs, as a tuple or list
    Py_ssize_t pos = 0;    // the walk's position (PyDict_Next's, or an index)
    Py_ssize_t left = 0;   // items still to take
    size_t first_entry = 0;  // into entries_
    bool map = false;
    bool by_code = false;  // a Mapping or dataclass, whose items came from Python code
    bool shared = false;   // recorded in converted_
  };
  enum class Step { Done, Entered, Failed };

  static PyObject* fail(const std::string& message) { return raise_message(message); }
  static Step failed(const std::string& message) {
    raise_message(message);
    return Step::Failed;
  }

  // The next key (maps only) and value of a frame, both held; false at the end
  // or on failure (a Python error set).
  static bool next_item(Frame& f, PyRef& key, PyRef& value) {
    if (f.left <= 0) return false;
    --f.left;
    PyObject* src = f.source.get();
    if (f.items) {
      PyObject* items = f.items.get();
      if (f.pos >= PySequence_Fast_GET_SIZE(items)) return false;
      PyObject* pair = PySequence_Fast_GET_ITEM(items, f.pos);
      ++f.pos;
      if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
        raise_message("mapping items must be (key, value) pairs");
        return false;
      }
      key = PyRef::borrow(PyTuple_GET_ITEM(pair, 0));
      value = PyRef::borrow(PyTuple_GET_ITEM(pair, 1));
      return true;
    }
    if (f.map) {
      PyObject *k, *v;
      if (!PyDict_Next(src, &f.pos, &k, &v)) return false;
      key = PyRef::borrow(k);
      value = PyRef::borrow(v);
      return true;
    }
    if (f.pos >= PyList_GET_SIZE(src)) return false;
    value = PyRef::borrow(PyList_GET_ITEM(src, f.pos));
    ++f.pos;
    return true;
  }

  Step visit(PyObject* v, PyRef& out) {
    if (v == Py_None || PyBool_Check(v) || PyFloat_Check(v)) {
      out = PyRef::borrow(v);
      return Step::Done;
    }
    if (PyUnicode_Check(v)) {
      // A lone surrogate has no UTF-8 form: the encoding error is passed on.
      if (!PyUnicode_AsUTF8AndSize(v, nullptr)) return Step::Failed;
      out = PyRef::borrow(v);
      return Step::Done;
    }
    if (PyLong_Check(v)) {
      bool fits = false;
      if (!int_fits(v, fits)) return Step::Failed;
      if (!fits) return failed("integer out of 64-bit range");
      out = PyRef::borrow(v);
      return Step::Done;
    }
    // The caller holds `v` once. A container that only one other reference
    // holds lies on one path, and needs no record. A cycle is entered through
    // a container that two references hold (the path's and the cycle's), and
    // a container met again while open is held by its frame too: a cycle is
    // recorded on its first or second round and caught on the next.
    bool shared = Py_REFCNT(v) > 2;
    if (PyObject** tree = shared ? converted_.find(v) : nullptr) {
      if (!*tree) return failed("recursive structure: a list or map contains itself");
      out = PyRef::borrow(*tree);
      return Step::Done;
    }
    Frame f;
    f.source = PyRef::borrow(v);
    f.shared = shared;
    if (PyDict_Check(v)) {
      f.map = true;
      f.left = PyDict_GET_SIZE(v);
    } else if (PyList_Check(v)) {
      f.left = PyList_GET_SIZE(v);
    } else {
      if (!dataclass_items(v, f.items)) return Step::Failed;
      if (!f.items) {
        bool mapping = false;
        if (!is_mapping(v, mapping)) return Step::Failed;
        if (!mapping) return failed("unsupported type: " + type_name_of(v));
        PyRef items(PyMapping_Items(v));
        if (!items) return Step::Failed;
        // items() may hand back a list that its owner keeps changing.
        f.items = PyRef(PySequence_Tuple(items.get()));
        if (!f.items) return Step::Failed;
      }
      f.left = PySequence_Fast_GET_SIZE(f.items.get());
      f.map = f.by_code = true;
      if (++nested_mappings_ > kMaxNestedMappings)
        return failed("mappings nested more than " + std::to_string(kMaxNestedMappings) + " deep");
    }
    f.first_entry = entries_.size();
    if (shared) converted_.open(v);
    stack_.push_back(std::move(f));
    return Step::Entered;
  }

  // The converted container: a list in order, or a dict with its keys in
  // ascending byte order (the later of two equal keys kept).
  PyObject* finish(const Frame& f) {
    Entry* begin = entries_.data() + f.first_entry;
    Entry* end = entries_.data() + entries_.size();
    auto n = static_cast<Py_ssize_t>(end - begin);
    if (!f.map) {
      PyRef list(PyList_New(n));
      if (!list) return nullptr;
      for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(list.get(), i, begin[i].value.release());
      return list.release();
    }
    // Records have a handful of keys: an insertion sort, stable, needs no buffer.
    auto before = [](const Entry& a, const Entry& b) { return a.text < b.text; };
    if (n > 32) {
      std::stable_sort(begin, end, before);
    } else {
      for (Entry* i = begin + 1; i < end; ++i)
        for (Entry* j = i; j > begin && before(*j, *(j - 1)); --j) std::swap(*j, *(j - 1));
    }
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (Entry* e = begin; e < end; ++e) {
      if (e + 1 < end && e[1].text == e->text) continue;
      if (PyDict_SetItem(dict.get(), e->key.get(), e->value.get()) < 0) return nullptr;
    }
    return dict.release();
  }

  std::vector<Frame> stack_;
  std::vector<Entry> entries_;  // of every open frame, each frame's after its parent's
  ConvertedTable converted_;
  size_t nested_mappings_ = 0;
};

}  // namespace

bool is_value_tree_but_for_key_order(PyObject* root) {
  struct Frame {
    PyObject* container;
    Py_ssize_t pos;
  };
  std::vector<Frame> stack;
  // No Python code runs here, so reference counts stand still. A container
  // with more than one reference may be met again: it is checked once, and met
  // while still open it contains itself. One with a single reference lies on
  // one path, and a cycle is entered through a member with two references.
  std::unordered_map<PyObject*, bool> shared;  // container -> checked; lookups only
  auto enter = [&](PyObject* v) {
    if (v == Py_None || PyBool_Check(v) || PyFloat_Check(v)) return true;
    if (PyUnicode_Check(v)) return encodes(v);
    if (PyLong_Check(v)) {
      bool fits = false;
      if (!int_fits(v, fits)) {
        PyErr_Clear();
        return false;
      }
      return fits;
    }
    // Subclasses are left to the conversion: a list subclass's own iteration
    // could run Python code when the reader takes a snapshot of it.
    if (!PyDict_CheckExact(v) && !PyList_CheckExact(v)) return false;
    if (Py_REFCNT(v) > 1) {
      auto [it, fresh] = shared.try_emplace(v, false);
      if (!fresh) return it->second;
    }
    stack.push_back(Frame{v, 0});
    return true;
  };
  if (!enter(root)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    PyObject* child = nullptr;
    bool more = false;
    if (PyDict_CheckExact(f.container)) {
      PyObject* key = nullptr;
      more = PyDict_Next(f.container, &f.pos, &key, &child);
      if (more && (!PyUnicode_CheckExact(key) || !encodes(key))) return false;
    } else if (f.pos < PyList_GET_SIZE(f.container)) {
      child = PyList_GET_ITEM(f.container, f.pos);
      ++f.pos;
      more = true;
    }
    if (!more) {
      if (Py_REFCNT(f.container) > 1) shared[f.container] = true;
      stack.pop_back();
      continue;
    }
    if (!enter(child)) return false;
  }
  return true;
}

PyObject* to_value_tree(PyObject* obj) { return Converter().convert(obj); }

}  // namespace srcmesh::py

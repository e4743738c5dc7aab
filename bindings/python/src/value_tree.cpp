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

// Builds the tree depth first with an explicit stack. The items of a container
// are taken all at once, a map's sorted by key, and then converted in that
// order: the first failure is the first in the tree's order, whatever order
// the caller's dicts keep. A container that several paths reach is converted
// once and its tree shared; one met again while it is still being converted
// contains itself.
//
// Converting a Mapping or a dataclass runs Python code, which may change the
// dicts and lists not yet converted. Each item is held from the moment it is
// taken, and no container is read past the length it had when reading began:
// a change shows up or not, but never breaks the conversion.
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
      if (f.next == entries_.size()) {
        PyRef tree(finish(f));
        if (!tree) return nullptr;
        if (f.shared) converted_.close(f.source.get(), tree.get());
        if (f.by_code) --nested_mappings_;
        entries_.resize(f.first_entry);
        stack_.pop_back();
        if (stack_.empty()) return tree.release();
        entries_[stack_.back().next - 1].value = std::move(tree);
        continue;
      }
      size_t at = f.next++;
      PyRef source = std::move(entries_[at].value);
      PyRef converted;
      step = visit(source.get(), converted);  // may push a frame: `f` is not used after it
      if (step == Step::Failed) return nullptr;
      if (step == Step::Done) entries_[at].value = std::move(converted);
    }
  }

 private:
  struct Entry {
    PyRef key;              // maps only: a plain str
    std::string_view text;  // the key's UTF-8, held by `key`
    PyRef value;            // the source value, then its tree
  };
  struct Frame {
    PyRef source;
    size_t first_entry = 0;  // the frame's items in entries_, up to the next frame's
    size_t next = 0;         // the next item to convert
    bool map = false;
    bool by_code = false;  // a Mapping or dataclass, whose items came from Python code
    bool shared = false;   // recorded in converted_
  };
  enum class Step { Done, Entered, Failed };

  static Step failed(const std::string& message) {
    raise_message(message);
    return Step::Failed;
  }
  static bool fail(const std::string& message) {
    raise_message(message);
    return false;
  }

  bool push_item(PyObject* key, PyObject* value) {
    Entry e{PyRef(), std::string_view(), PyRef::borrow(value)};
    if (key) {
      if (!PyUnicode_Check(key)) return fail("dict keys must have type str");
      std::string_view text;
      if (!utf8_view(key, text)) return false;
      // The tree's keys are plain strs, whatever a str subclass would do.
      e.key = PyUnicode_CheckExact(key) ? PyRef::borrow(key) : PyRef(new_str(text));
      if (!e.key || !utf8_view(e.key.get(), e.text)) return false;
    }
    entries_.push_back(std::move(e));
    return true;
  }

  // Takes the items of a dict, list, Mapping or dataclass instance into
  // entries_. False with a Python error set.
  bool take_items(PyObject* v, Frame& f) {
    if (PyDict_Check(v)) {
      f.map = true;
      Py_ssize_t pos = 0, left = PyDict_GET_SIZE(v);
      PyObject *key, *value;
      while (left-- > 0 && PyDict_Next(v, &pos, &key, &value))
        if (!push_item(key, value)) return false;
      return true;
    }
    if (PyList_Check(v)) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i)
        if (!push_item(nullptr, PyList_GET_ITEM(v, i))) return false;
      return true;
    }
    PyRef items;
    if (!dataclass_items(v, items)) return false;
    if (!items) {
      bool mapping = false;
      if (!is_abc_mapping(v, mapping)) return false;
      if (!mapping) return fail("unsupported type: " + type_name_of(v));
      PyRef listed(PyMapping_Items(v));
      // items() may hand back a list that its owner keeps changing.
      if (listed) items = PyRef(PySequence_Tuple(listed.get()));
      if (!items) return false;
    }
    f.map = f.by_code = true;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PySequence_Fast_GET_ITEM(items.get(), i);
      if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
        return fail("mapping items must be (key, value) pairs");
      if (!push_item(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1))) return false;
    }
    return true;
  }

  // Sorts a map's items by key, keeping only the later of two equal keys.
  void sort_items(const Frame& f) {
    Entry* begin = entries_.data() + f.first_entry;
    Entry* end = entries_.data() + entries_.size();
    // Records have a handful of keys: an insertion sort, stable, needs no buffer.
    auto before = [](const Entry& a, const Entry& b) { return a.text < b.text; };
    if (end - begin > 32) {
      std::stable_sort(begin, end, before);
    } else {
      for (Entry* i = begin + 1; i < end; ++i)
        for (Entry* j = i; j > begin && before(*j, *(j - 1)); --j) std::swap(*j, *(j - 1));
    }
    Entry* out = begin;
    for (Entry* e = begin; e < end; ++e) {
      if (e + 1 < end && e[1].text == e->text) continue;
      if (out != e) *out = std::move(*e);
      ++out;
    }
    entries_.resize(static_cast<size_t>(out - entries_.data()));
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
    f.first_entry = f.next = entries_.size();
    if (!take_items(v, f)) return Step::Failed;
    if (f.by_code && ++nested_mappings_ > kMaxNestedMappings)
      return failed("mappings nested more than " + std::to_string(kMaxNestedMappings) + " deep");
    if (f.map) sort_items(f);
    if (shared) converted_.open(v);
    stack_.push_back(std::move(f));
    return Step::Entered;
  }

  // The converted container: a list, or a dict with its keys in order.
  PyObject* finish(const Frame& f) {
    auto n = static_cast<Py_ssize_t>(entries_.size() - f.first_entry);
    Entry* items = entries_.data() + f.first_entry;
    if (!f.map) {
      PyRef list(PyList_New(n));
      if (!list) return nullptr;
      for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(list.get(), i, items[i].value.release());
      return list.release();
    }
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i)
      if (PyDict_SetItem(dict.get(), items[i].key.get(), items[i].value.get()) < 0) return nullptr;
    return dict.release();
  }

  std::vector<Frame> stack_;
  std::vector<Entry> entries_;  // the items of every open frame, each frame's after its parent's
  ConvertedTable converted_;
  size_t nested_mappings_ = 0;
};

}  // namespace

bool TreeCheck::check(PyObject* root) {
  auto enter = [&](PyObject* v) {
    // Exact types first: their checks cost no subtype walk.
    PyTypeObject* type = Py_TYPE(v);
    if (type == &PyUnicode_Type) return encodes(v);
    if (type != &PyDict_Type && type != &PyList_Type) {
      if (v == Py_None || PyBool_Check(v)) return true;
      if (PyUnicode_Check(v)) return encodes(v);
      if (PyLong_Check(v)) {
        bool fits = false;
        if (!int_fits(v, fits)) {
          PyErr_Clear();
          return false;
        }
        return fits;
      }
      // Subclasses of dict and list are left to the conversion: a list
      // subclass's own iteration could run Python code when the reader takes
      // a snapshot of it.
      return static_cast<bool>(PyFloat_Check(v));
    }
    if (Py_REFCNT(v) > 1) {
      auto [it, fresh] = shared_.try_emplace(v, false);
      if (!fresh) return it->second;
    }
    stack_.push_back(Frame{v, 0});
    return true;
  };
  if (!enter(root)) return false;
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    PyObject* child = nullptr;
    bool more = false;
    if (Py_IS_TYPE(f.container, &PyDict_Type)) {
      PyObject* key = nullptr;
      more = PyDict_Next(f.container, &f.pos, &key, &child);
      if (more && (!PyUnicode_CheckExact(key) || !encodes(key))) return false;
    } else if (f.pos < PyList_GET_SIZE(f.container)) {
      child = PyList_GET_ITEM(f.container, f.pos);
      ++f.pos;
      more = true;
    }
    if (!more) {
      if (Py_REFCNT(f.container) > 1) shared_[f.container] = true;
      stack_.pop_back();
      continue;
    }
    if (!enter(child)) return false;
  }
  return true;
}

PyObject* to_value_tree(PyObject* obj) { return Converter().convert(obj); }

}  // namespace srcmesh::py

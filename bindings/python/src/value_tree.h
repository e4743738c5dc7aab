// The neutral value tree through which GraphIndex reads a graph: maps with str
// keys in ascending byte order, lists, strs, numbers (ints from -2**63 to
// 2**64 - 1, and floats), booleans and None, held as Python objects. The tree's
// maps are new dicts and its lists new lists; strs and numbers are shared with
// the source, being immutable.
#pragma once

#include "pyref.h"

#include <unordered_map>
#include <vector>

namespace srcmesh::py {

// Tells whether values are already such trees but for the order of their
// keys: only dicts with exact str keys and lists (not subclasses of either),
// strs that encode as UTF-8, ints of the tree's range, floats, booleans and
// None, and no container inside itself. Runs no Python code, so what a later
// read sees is what was checked.
class TreeCheck {
 public:
  // False when `obj` is no such tree; the object is then spent. A container
  // that an earlier call checked is not walked again.
  bool check(PyObject* obj);

 private:
  struct Frame {
    PyObject* container;
    Py_ssize_t pos;
  };
  std::vector<Frame> stack_;
  // No Python code runs here, so reference counts stand still. A container
  // with more than one reference may be met again: it is checked once, and
  // met while still open it contains itself. One with a single reference lies
  // on one path, and a cycle is entered through a member with two references.
  std::unordered_map<PyObject*, bool> shared_;  // container -> checked; lookups only
};

// Converts `obj` into the tree: a dict (or subclass), a collections.abc.Mapping
// or a dataclass instance (its fields as keys) becomes a map, a list (or
// subclass) a list. Anything else that is not a str, an int, a float, a bool
// or None fails, and so does a non-str key, a str that does not encode (lone
// surrogates), an int outside the tree's range and a container inside itself;
// the failure reported is the first in the tree's order (a map's values are
// converted in the order of their keys). When a mapping names one key twice,
// the later value wins. A new reference, or null with a Python error set:
// ValueError with the converter's message, or the exception of the objects
// being read.
PyObject* to_value_tree(PyObject* obj);

}  // namespace srcmesh::py

/*
 * Text helpers for receivers and written types. Fixed word lists recognise self and super
 * receivers, languages whose members are in scope, and Python or ECMAScript runtime names.
 * written_type_name reduces a written annotation to one bare type name. Each round peels quotes,
 * nullable unions, reference and pointer markers, and Optional, Union or generic wrappers until a
 * round changes nothing. Anything that does not reduce to a single identifier gives none.
 */
#include "resolve/receivers.h"

#include <unordered_set>
#include <vector>

namespace srcmesh::resolve {

namespace {

std::string_view trim(std::string_view s) {
  const std::string_view space = " \t\r\n";
  size_t a = s.find_first_not_of(space);
  // An all-whitespace or empty input gives an empty view.
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

// Comparison is exact and case-sensitive.
bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (s == w) return true;
  return false;
}

bool null_like(std::string_view s) {
  return one_of(s, {"None", "NoneType", "null", "undefined", "nil", "void"});
}

// Pieces of `s` split at `sep` outside any brackets; none when the brackets
// do not balance.
std::optional<std::vector<std::string_view>> split_top(std::string_view s, char sep) {
  // Splitting "Dict[str, int], x" at ',' gives "Dict[str, int]" and "x". All four bracket kinds
  // share one depth counter.
  std::vector<std::string_view> out;
  int depth = 0;
  size_t begin = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '[' || c == '(' || c == '<' || c == '{') ++depth;
    else if (c == ']' || c == ')' || c == '>' || c == '}') {
      // A closer with no opener before it means the text does not balance.
      if (--depth < 0) return std::nullopt;
    } else if (c == sep && depth == 0) {
      out.push_back(trim(s.substr(begin, i - begin)));
      begin = i + 1;
    }
  }
  if (depth != 0) return std::nullopt;
  // The last piece is always added, so text without the separator gives one piece, and an empty
  // text gives one empty piece.
  out.push_back(trim(s.substr(begin)));
  return out;
}

// The last component of a dotted or scoped name: pkg.mod.Cls, a::b::Cls, A\B\Cls.
std::string_view last_component(std::string_view s) {
  // The cut falls after the last '.', ':' or backslash, so a::b::Cls yields Cls.
  size_t cut = s.find_last_of(".:\\");
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

}  // namespace

bool is_self_word(std::string_view receiver) { return one_of(receiver, {"self", "this", "$this", "Self"}); }

bool is_super_word(std::string_view receiver) { return one_of(receiver, {"super", "base"}); }

bool members_in_scope(std::string_view lang) {
  return one_of(lang, {"java", "csharp", "cpp", "kotlin", "swift", "scala", "dart", "ruby", "pascal", "solidity"});
}

namespace {

bool python_family(std::string_view lang) { return lang == "python"; }
bool ecmascript_family(std::string_view lang) {
  return lang == "typescript" || lang == "javascript" || lang == "svelte";
}

// Built-in functions and types, and the methods of the built-in containers,
// strings, files, generators and exceptions.
const std::unordered_set<std::string_view> kPythonRuntime = {
    "abs", "aiter", "all", "anext", "any", "ascii", "bin", "bool", "breakpoint", "bytearray", "bytes",
    "callable", "chr", "classmethod", "compile", "complex", "delattr", "dict", "dir", "divmod",
    "enumerate", "eval", "exec", "exit", "filter", "float", "format", "frozenset", "getattr", "globals",
    "hasattr", "hash", "help", "hex", "id", "input", "int", "isinstance", "issubclass", "iter", "len",
    "list", "locals", "map", "max", "memoryview", "min", "next", "object", "oct", "open", "ord", "pow",
    "print", "property", "quit", "range", "repr", "reversed", "round", "set", "setattr", "slice",
    "sorted", "staticmethod", "str", "sum", "super", "tuple", "type", "vars", "zip",
    // dict, list, set
    "clear", "copy", "fromkeys", "get", "items", "keys", "pop", "popitem", "setdefault", "update",
    "values", "append", "count", "extend", "index", "insert", "remove", "reverse", "sort", "add",
    "difference", "difference_update", "discard", "intersection", "intersection_update", "isdisjoint",
    "issubset", "issuperset", "symmetric_difference", "symmetric_difference_update", "union",
    // str, bytes
    "capitalize", "casefold", "center", "decode", "encode", "endswith", "expandtabs", "find",
    "format_map", "isalnum", "isalpha", "isascii", "isdecimal", "isdigit", "isidentifier", "islower",
    "isnumeric", "isprintable", "isspace", "istitle", "isupper", "join", "ljust", "lower", "lstrip",
    "maketrans", "partition", "removeprefix", "removesuffix", "replace", "rfind", "rindex", "rjust",
    "rpartition", "rsplit", "rstrip", "split", "splitlines", "startswith", "strip", "swapcase", "title",
    "translate", "upper", "zfill",
    // files, generators, exceptions
    "close", "detach", "fileno", "flush", "isatty", "read", "readable", "readline", "readlines", "seek",
    "seekable", "tell", "truncate", "writable", "write", "writelines", "send", "throw", "add_note",
    "with_traceback",
};

// Global functions, and the methods of the built-in objects, arrays, strings,
// numbers, promises, maps, sets, JSON, Math, console, functions, dates and
// regular expressions.
const std::unordered_set<std::string_view> kEcmascriptRuntime = {
    "parseInt", "parseFloat", "isNaN", "isFinite", "setTimeout", "setInterval", "clearTimeout",
    "clearInterval", "setImmediate", "queueMicrotask", "structuredClone", "encodeURIComponent",
    "decodeURIComponent", "encodeURI", "decodeURI", "require", "fetch", "Symbol", "String", "Number",
    "Boolean", "Object", "Array", "Promise", "Error", "BigInt", "Date", "RegExp",
    // Object
    "keys", "values", "entries", "assign", "freeze", "isFrozen", "seal", "create", "defineProperty",
    "defineProperties", "getPrototypeOf", "setPrototypeOf", "fromEntries", "getOwnPropertyNames",
    "getOwnPropertyDescriptor", "getOwnPropertySymbols", "hasOwnProperty", "hasOwn", "isPrototypeOf",
    "propertyIsEnumerable", "toString", "toLocaleString", "valueOf", "is",
    // Array
    "push", "pop", "shift", "unshift", "slice", "splice", "concat", "join", "reverse", "sort",
    "indexOf", "lastIndexOf", "includes", "find", "findIndex", "findLast", "findLastIndex", "filter",
    "map", "forEach", "reduce", "reduceRight", "some", "every", "flat", "flatMap", "fill", "at",
    "isArray", "from", "of", "copyWithin", "toSorted", "toReversed", "toSpliced", "with",
    // String
    "charAt", "charCodeAt", "codePointAt", "fromCharCode", "fromCodePoint", "startsWith", "endsWith",
    "substring", "substr", "toLowerCase", "toUpperCase", "toLocaleLowerCase", "toLocaleUpperCase",
    "trim", "trimStart", "trimEnd", "padStart", "padEnd", "repeat", "replace", "replaceAll", "split",
    "match", "matchAll", "search", "normalize", "localeCompare", "raw",
    // Number, Math
    "toFixed", "toPrecision", "toExponential", "isInteger", "isSafeInteger", "abs", "max", "min",
    "floor", "ceil", "round", "random", "pow", "sqrt", "sign", "trunc", "log", "exp", "hypot",
    // Promise, Map, Set, JSON, console, Function, Date, RegExp, iterators
    "then", "catch", "finally", "resolve", "reject", "all", "allSettled", "race", "any", "get", "set",
    "has", "delete", "clear", "add", "parse", "stringify", "warn", "error", "info", "debug", "trace",
    "table", "call", "apply", "bind", "now", "getTime", "toISOString", "toJSON", "test", "exec",
    "next", "return", "throw",
};

}  // namespace

bool knows_runtime_names(std::string_view lang) { return python_family(lang) || ecmascript_family(lang); }

bool is_runtime_name(std::string_view lang, std::string_view name) {
  if (python_family(lang))
    return kPythonRuntime.contains(name) || (name.size() > 4 && name.starts_with("__") && name.ends_with("__"));
  // The ECMAScript check has no such pattern rule; only listed names count.
  if (ecmascript_family(lang)) return kEcmascriptRuntime.contains(name);
  return false;
}

bool is_root_type(std::string_view lang, std::string_view name) {
  return python_family(lang) && name == "object";
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Every byte from 0x80 up counts as a letter, so multi-byte UTF-8 names pass byte by byte.
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
    bool digit = c >= '0' && c <= '9';
    // A digit is accepted anywhere except the first byte.
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::optional<std::string_view> written_type_name(std::string_view text) {
  std::string_view t = trim(text);
  // Each round peels one layer; a written type has few, so the bound is never reached in practice.
  for (int round = 0; round < 16; ++round) {
    // The text at the start of the round; an unchanged text ends the loop.
    std::string_view before = t;
    while (!t.empty() && one_of(t.substr(0, 1), {"\"", "'", "`"})) t = trim(t.substr(1));
    while (!t.empty() && one_of(t.substr(t.size() - 1), {"\"", "'", "`"})) t = trim(t.substr(0, t.size() - 1));
    // Unbalanced brackets make the whole text unusable.
    auto members = split_top(t, '|');
    if (!members) return std::nullopt;
    // Null-like members are dropped and exactly one must remain: "Foo | None" gives Foo, "A | B"
    // gives none, and "None | null" gives none.
    if (members->size() > 1) {
      std::optional<std::string_view> only;
      for (std::string_view m : *members) {
        if (null_like(m)) continue;
        if (only) return std::nullopt;  // a union of two types
        only = m;
      }
      if (!only) return std::nullopt;
      t = *only;
    }
    // Each prefix is tested once per round in this order, so "&mut Foo" loses "&mut " and the
    // later "&" no longer matches.
    for (std::string_view prefix : {"&mut ", "&", "*", "mut ", "const ", "readonly ", "?", "^"})
      if (t.starts_with(prefix)) t = trim(t.substr(prefix.size()));
    for (std::string_view suffix : {"?", "!", "*", "&"})
      if (t.ends_with(suffix)) t = trim(t.substr(0, t.size() - suffix.size()));
    if (t.ends_with(']')) {
      // The first '[' is taken, so in Optional[List[int]] the head is Optional and the inner text
      // is List[int].
      size_t open = t.find('[');
      if (open == std::string_view::npos) return std::nullopt;
      std::string_view head = trim(t.substr(0, open));
      // The inner text excludes the opening bracket and the final ']'.
      std::string_view inner = trim(t.substr(open + 1, t.size() - open - 2));
      if (inner.empty()) return std::nullopt;  // Foo[]: an array of Foo
      // Only the last component is compared, so typing.Optional is unwrapped like Optional.
      std::string_view wrapper = last_component(head);
      if (wrapper == "Optional") {
        t = inner;
      } else if (wrapper == "Union") {
        auto args = split_top(inner, ',');
        if (!args) return std::nullopt;
        std::optional<std::string_view> only;
        for (std::string_view a : *args) {
          if (null_like(a)) continue;
          if (only) return std::nullopt;
          only = a;
        }
        if (!only) return std::nullopt;
        t = *only;
      } else {
        if (!split_top(inner, ',')) return std::nullopt;
        // Dict[str, int] becomes Dict once its arguments balance.
        t = head;  // Foo[int]: the generic type itself
      }
    }
    if (t == before) break;
  }
  // Only bracket balance is checked here; a top-level comma list such as "A, B" passes this and
  // fails the identifier test below.
  if (!split_top(t, ',')) return std::nullopt;
  // Tracing Optional['pkg.Foo']: round one unwraps to 'pkg.Foo', round two strips the quotes,
  // round three changes nothing, and this line yields Foo.
  t = last_component(t);
  // A lone null-like name such as None gives none rather than a type.
  if (!is_identifier(t) || null_like(t)) return std::nullopt;
  return t;
}

}  // namespace srcmesh::resolve

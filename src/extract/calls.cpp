#include "extract/calls.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <unordered_map>

#include "extract/support.h"
#include "extract/walk.h"

namespace srcmesh {

namespace {

// The query texts, one set per language (a "\"this\"" pattern matches the
// anonymous keyword token).
constexpr std::string_view kPyCall =
    "\n(call\n  function: [\n    (identifier) @callee\n    (attribute attribute: (identifier) @callee)\n  ]\n)\n";
constexpr std::string_view kPyRecv =
    "\n(call\n  function: (attribute object: (identifier) @receiver attribute: (identifier) @callee))\n";
constexpr std::string_view kTsCall =
    "\n(call_expression\n  function: [\n    (identifier) @callee\n    (member_expression property: (property_identifier) @callee)\n  ]\n)\n";
constexpr std::string_view kTsSelf =
    "\n(call_expression\n  function: (member_expression\n    object: (this)\n    property: (property_identifier) @callee))\n";
constexpr std::string_view kTsRecv =
    "\n(call_expression\n  function: (member_expression\n    object: (identifier) @receiver\n    property: (property_identifier) @callee))\n";
constexpr std::string_view kRsCall =
    "\n(call_expression\n  function: [\n    (identifier) @callee\n    (field_expression field: (field_identifier) @callee)\n    (scoped_identifier path: (_) @qualifier name: (identifier) @callee)\n  ]\n)\n";
constexpr std::string_view kRsSelf =
    "\n(call_expression\n  function: (field_expression\n    value: (self)\n    field: (field_identifier) @callee))\n";
constexpr std::string_view kRsRecv =
    "\n(call_expression\n  function: (field_expression\n    value: (identifier) @receiver\n    field: (field_identifier) @callee))\n";
constexpr std::string_view kCppCall =
    "\n[\n  (call_expression function: (identifier) @callee)\n  (call_expression function: (field_expression field: (field_identifier) @callee))\n  (call_expression function: (qualified_identifier name: (identifier) @callee))\n]\n";
constexpr std::string_view kCppSelf =
    "\n(call_expression\n  function: (field_expression\n    argument: (this)\n    field: (field_identifier) @callee))\n";
constexpr std::string_view kCppRecv =
    "\n(call_expression\n  function: (field_expression\n    argument: (identifier) @receiver\n    field: (field_identifier) @callee))\n";
constexpr std::string_view kJavaCall =
    "\n[\n  (method_invocation name: (identifier) @callee)\n  (object_creation_expression type: (type_identifier) @callee)\n]\n";
constexpr std::string_view kJavaSelf =
    "\n(method_invocation\n  object: (this)\n  name: (identifier) @callee)\n";
constexpr std::string_view kJavaRecv =
    "\n(method_invocation\n  object: (identifier) @receiver\n  name: (identifier) @callee)\n";
constexpr std::string_view kSwiftCall =
    "\n[\n  (call_expression (simple_identifier) @callee)\n  (call_expression (navigation_expression suffix: (navigation_suffix suffix: (simple_identifier) @callee)))\n]\n";
constexpr std::string_view kSwiftSelf =
    "\n(call_expression\n  (navigation_expression\n    target: (self_expression)\n    suffix: (navigation_suffix suffix: (simple_identifier) @callee)))\n";
constexpr std::string_view kSwiftRecv =
    "\n(call_expression\n  (navigation_expression\n    target: (simple_identifier) @receiver\n    suffix: (navigation_suffix suffix: (simple_identifier) @callee)))\n";
constexpr std::string_view kPhpCall =
    "\n[\n  (function_call_expression\n    function: (name) @callee)\n  (member_call_expression\n    name: (name) @callee)\n]\n";
constexpr std::string_view kPhpRecv =
    "\n(member_call_expression object: (variable_name (name) @receiver) name: (name) @callee)\n";
constexpr std::string_view kPhpSelf =
    "\n(member_call_expression object: (variable_name) @receiver name: (name) @callee)\n";
constexpr std::string_view kScalaCall =
    "\n[\n  (call_expression function: (identifier) @callee)\n  (call_expression function: (generic_function function: (identifier) @callee))\n  (call_expression function: (field_expression value: (_) @qualifier field: (identifier) @callee))\n  (call_expression function: (generic_function function: (field_expression value: (_) @qualifier field: (identifier) @callee)))\n]\n";
constexpr std::string_view kScalaSelf =
    "\n(call_expression function: (field_expression value: (identifier) @receiver field: (identifier) @callee))\n";
constexpr std::string_view kCsCall =
    "\n[\n  (invocation_expression function: (identifier) @callee)\n  (invocation_expression function: (generic_name (identifier) @callee))\n  (invocation_expression function: (member_access_expression expression: (_) @qualifier name: (identifier) @callee))\n  (invocation_expression function: (member_access_expression expression: (_) @qualifier name: (generic_name (identifier) @callee)))\n  (invocation_expression function: (member_access_expression expression: \"this\" name: (identifier) @callee))\n  (invocation_expression function: (member_access_expression expression: \"this\" name: (generic_name (identifier) @callee)))\n  (object_creation_expression type: (identifier) @callee)\n  (object_creation_expression type: (qualified_name name: (identifier) @callee))\n  (object_creation_expression type: (generic_name (identifier) @callee))\n]\n";
constexpr std::string_view kCsSelf =
    "\n[\n  (invocation_expression\n    function: (member_access_expression\n      expression: \"this\"\n      name: (identifier) @callee))\n  (invocation_expression\n    function: (member_access_expression\n      expression: \"this\"\n      name: (generic_name (identifier) @callee)))\n]\n";
constexpr std::string_view kKtCall =
    "\n[\n  (call_expression (identifier) @callee)\n  (call_expression (navigation_expression (_) @qualifier (identifier) @callee))\n]\n";
constexpr std::string_view kKtSelf =
    "\n(call_expression (navigation_expression (this_expression) (identifier) @callee))\n";
// Dart's calls are sibling runs, not nodes: `repo.save(x)` is an identifier
// followed by the selectors `.save` and `(x)`; these patterns are groups of
// siblings, searched among the children of each parent that has a member.
constexpr std::string_view kDartCall =
    "\n[\n  ((identifier) @callee . (selector (argument_part)))\n  ((_) @qualifier . (selector (unconditional_assignable_selector (identifier) @callee)) . (selector (argument_part)))\n]\n";
constexpr std::string_view kDartSelf =
    "\n((this) . (selector (unconditional_assignable_selector (identifier) @callee)) . (selector (argument_part)))\n";
constexpr std::string_view kRbCall =
    "\n[\n  (call !receiver method: (identifier) @callee)\n  (call receiver: (_) @qualifier method: (identifier) @callee)\n]\n";
constexpr std::string_view kRbSelf =
    "\n(call receiver: (self) method: (identifier) @callee)\n";
constexpr std::string_view kCCall =
    "\n(call_expression\n  function: (identifier) @callee\n)\n";
constexpr std::string_view kGoCall =
    "\n(call_expression\n  function: [\n    (identifier) @callee\n    (selector_expression operand: (_) @qualifier field: (field_identifier) @callee)\n  ]\n)\n";
constexpr std::string_view kShCall =
    "\n(command\n  name: (command_name\n    (word) @callee))\n";
constexpr std::string_view kPasCall =
    "\n[\n  (exprCall entity: (identifier) @callee)\n  (exprCall entity: (exprDot lhs: (identifier) @qualifier rhs: (identifier) @callee))\n]\n";
constexpr std::string_view kSolCall =
    "\n[\n  (call_expression (expression (identifier) @callee))\n  (call_expression (expression (member_expression property: (identifier) @callee)))\n]\n";
constexpr std::string_view kLuaCall =
    "\n[\n  (function_call name: (identifier) @callee)\n  (function_call name: (dot_index_expression table: (identifier) @qualifier field: (identifier) @callee))\n  (function_call name: (method_index_expression table: (identifier) @qualifier method: (identifier) @callee))\n]\n";

constexpr CallQueries kPython{kPyCall, kPyRecv, kPyRecv, "self", CallPassOrder::ReceiverThenSelf};
constexpr CallQueries kEcmaScript{kTsCall, kTsRecv, kTsSelf, std::nullopt,
                                  CallPassOrder::SelfThenReceiver};
constexpr CallQueries kRust{kRsCall, kRsRecv, kRsSelf, std::nullopt, CallPassOrder::SelfThenReceiver};
constexpr CallQueries kCpp{kCppCall, kCppRecv, kCppSelf, std::nullopt,
                           CallPassOrder::SelfThenReceiver};
constexpr CallQueries kJava{kJavaCall, kJavaRecv, kJavaSelf, std::nullopt,
                            CallPassOrder::SelfThenReceiver};
constexpr CallQueries kSwift{kSwiftCall, kSwiftRecv, kSwiftSelf, std::nullopt,
                             CallPassOrder::SelfThenReceiver};
constexpr CallQueries kPhp{kPhpCall, kPhpRecv, kPhpSelf, "$this", CallPassOrder::ReceiverThenSelf};
constexpr CallQueries kScala{kScalaCall, {}, kScalaSelf, "this", CallPassOrder::SelfThenReceiver};
constexpr CallQueries kCSharp{kCsCall, {}, kCsSelf, std::nullopt, CallPassOrder::SelfThenReceiver};
constexpr CallQueries kKotlin{kKtCall, {}, kKtSelf, std::nullopt, CallPassOrder::SelfThenReceiver};
constexpr CallQueries kDart{kDartCall, {}, kDartSelf, std::nullopt, CallPassOrder::SelfThenReceiver};
constexpr CallQueries kRuby{kRbCall, {}, kRbSelf, std::nullopt, CallPassOrder::SelfThenReceiver};
constexpr CallQueries kC{kCCall, {}, {}, std::nullopt, CallPassOrder::SelfThenReceiver};
constexpr CallQueries kGo{kGoCall, {}, {}, std::nullopt, CallPassOrder::SelfThenReceiver};
constexpr CallQueries kShell{kShCall, {}, {}, std::nullopt, CallPassOrder::SelfThenReceiver};
constexpr CallQueries kPascal{kPasCall, {}, {}, std::nullopt, CallPassOrder::SelfThenReceiver};
constexpr CallQueries kSolidity{kSolCall, {}, {}, std::nullopt, CallPassOrder::SelfThenReceiver};
constexpr CallQueries kLua{kLuaCall, {}, {}, std::nullopt, CallPassOrder::SelfThenReceiver};

struct QueryCursorDeleter {
  void operator()(TSQueryCursor* c) const { ts_query_cursor_delete(c); }
};
using QueryCursorPtr = std::unique_ptr<TSQueryCursor, QueryCursorDeleter>;

constexpr uint32_t kNoCapture = UINT32_MAX;

uint32_t capture_index(const TSQuery* query, std::string_view name) {
  uint32_t n = ts_query_capture_count(query);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t len = 0;
    const char* s = ts_query_capture_name_for_id(query, i, &len);
    if (std::string_view(s, len) == name) return i;
  }
  return kNoCapture;
}

std::optional<TSNode> first_capture(const TSQueryMatch& m, uint32_t index) {
  for (uint16_t i = 0; i < m.capture_count; ++i)
    if (m.captures[i].index == index) return m.captures[i].node;
  return std::nullopt;
}

// Runs `query` over the whole tree, calling f(match) in the cursor's order.
template <class F>
void for_each_match(const TSQuery* query, TSNode root, F&& f) {
  QueryCursorPtr cursor(ts_query_cursor_new());
  ts_query_cursor_exec(cursor.get(), query, root);
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor.get(), &match)) f(match);
}

// Call references by the start byte of their callee; a later reference at the
// same byte replaces an earlier one.
std::unordered_map<uint64_t, size_t> index_calls(const std::vector<Reference>& refs) {
  std::unordered_map<uint64_t, size_t> by_byte;
  by_byte.reserve(refs.size());
  for (size_t i = 0; i < refs.size(); ++i)
    if (refs[i].role == RefRole::Call) by_byte[refs[i].occ.byte] = i;
  return by_byte;
}

SrcmeshError query_error(Language lang, std::string detail) {
  return SrcmeshError::invalid_query(std::string(as_str(lang)), std::move(detail));
}

bool is_name_char(unsigned char c) {
  // Letters and digits (any non-ASCII byte counts as part of a letter), "_" and "-".
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c >= 0x80;
}

}  // namespace

const CallQueries* call_queries_for(Language lang) {
  switch (lang) {
    case Language::Python: return &kPython;
    case Language::TypeScript:
    case Language::JavaScript:
    case Language::Svelte: return &kEcmaScript;
    case Language::Rust: return &kRust;
    case Language::Cpp: return &kCpp;
    case Language::Java: return &kJava;
    case Language::Swift: return &kSwift;
    case Language::Php: return &kPhp;
    case Language::Scala: return &kScala;
    case Language::CSharp: return &kCSharp;
    case Language::Kotlin: return &kKotlin;
    case Language::Dart: return &kDart;
    case Language::Ruby: return &kRuby;
    case Language::C: return &kC;
    case Language::Go: return &kGo;
    case Language::Shell: return &kShell;
    case Language::Pascal: return &kPascal;
    case Language::Solidity: return &kSolidity;
    case Language::Lua:
    case Language::Luau: return &kLua;
    case Language::Sql:
    case Language::Hcl: return nullptr;
  }
  return nullptr;
}

std::string describe_query_error(std::string_view query, uint32_t offset, TSQueryError error,
                                 const TSLanguage* grammar) {
  if (error == TSQueryErrorLanguage) {
    return "Incompatible language version " +
           std::to_string(grammar ? ts_language_abi_version(grammar) : 0) +
           ". Expected minimum " + std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) +
           ", maximum " + std::to_string(TREE_SITTER_LANGUAGE_VERSION);
  }
  size_t off = std::min<size_t>(offset, query.size());
  // Row, column and the line holding the error; lines end at "\n" (a "\r"
  // before it is not part of the line).
  size_t line_start = 0, row = 0;
  std::optional<std::string_view> line;
  while (line_start < query.size()) {
    size_t lf = query.find('\n', line_start);
    size_t line_end = lf == std::string_view::npos ? query.size() : lf;
    if (line_end + 1 > off) {
      std::string_view l = query.substr(line_start, line_end - line_start);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      line = l;
      break;
    }
    line_start = line_end + 1;
    ++row;
  }
  if (!line) line_start = std::min(line_start, off);
  size_t column = off - line_start;

  std::string kind_text, message;
  switch (error) {
    case TSQueryErrorNodeType:
    case TSQueryErrorField:
    case TSQueryErrorCapture: {
      // The offending name: up to the closing quote of a quoted name, else up
      // to the first character that cannot be part of a name.
      std::string_view rest = query.substr(off);
      bool in_quotes = off > 0 && query[off - 1] == '"';
      size_t end = 0, backslashes = 0;
      for (; end < rest.size(); ++end) {
        char c = rest[end];
        if (in_quotes) {
          if (c == '"' && backslashes % 2 == 0) break;
          backslashes = c == '\\' ? backslashes + 1 : 0;
        } else if (!is_name_char(static_cast<unsigned char>(c))) {
          break;
        }
      }
      message = std::string(rest.substr(0, end));
      kind_text = error == TSQueryErrorNodeType ? "Invalid node type "
                  : error == TSQueryErrorField  ? "Invalid field name "
                                                : "Invalid capture name ";
      break;
    }
    default:
      message = line ? std::string(*line) + "\n" + std::string(column, ' ') + "^"
                     : std::string("Unexpected EOF");
      kind_text = error == TSQueryErrorStructure ? "Impossible pattern:\n" : "Invalid syntax:\n";
      break;
  }
  return "Query error at " + std::to_string(row + 1) + ":" + std::to_string(column + 1) + ". " +
         kind_text + message;
}

Result<QueryPtr, SrcmeshError> compile_query(const TSLanguage* grammar, std::string_view query,
                                             Language lang) {
  uint32_t offset = 0;
  TSQueryError error = TSQueryErrorNone;
  TSQuery* q = ts_query_new(grammar, query.data(), static_cast<uint32_t>(query.size()), &offset,
                            &error);
  if (!q) return make_err(query_error(lang, describe_query_error(query, offset, error, grammar)));
  return QueryPtr(q);
}

Result<const TSQuery*, SrcmeshError> shared_query(const TSLanguage* grammar,
                                                  std::string_view query, Language lang) {
  // Compiling a query costs milliseconds (over 100 ms for the largest
  // grammars), far more than running it over a typical file, so each
  // (grammar, text) pair is compiled once per process. A compiled query is
  // immutable and every run uses its own query cursor, so sharing it changes no
  // result; failures are not kept and are reported on every call.
  //
  // Every extraction asks for its language's few queries again, so each
  // thread remembers the last ones it was given (compared by text: the cache
  // never frees a query, so the pointers stay valid) and skips the lock, the
  // key's copy and the map's string compares.
  struct Recent {
    const TSLanguage* grammar = nullptr;
    std::string_view text;  // the cache's own copy of the text
    const TSQuery* query = nullptr;
  };
  thread_local std::array<Recent, 8> recent{};
  thread_local size_t recent_next = 0;
  for (const Recent& r : recent)
    if (r.query && r.grammar == grammar && r.text == query) return r.query;

  static std::mutex mutex;
  static std::map<std::pair<const TSLanguage*, std::string>, QueryPtr, std::less<>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto key = std::make_pair(grammar, std::string(query));
  auto it = cache.find(key);
  if (it == cache.end()) {
    auto compiled = compile_query(grammar, query, lang);
    if (!compiled) return make_err(std::move(compiled).error());
    it = cache.emplace(std::move(key), std::move(compiled).value()).first;
  }
  recent[recent_next] = Recent{grammar, it->first.second, it->second.get()};
  recent_next = (recent_next + 1) % recent.size();
  return it->second.get();
}

Result<std::vector<Reference>, SrcmeshError> collect_call_references(
    TSNode root, const TSLanguage* grammar, std::string_view query_text, Language lang,
    std::string_view source, std::string_view file) {
  auto query = shared_query(grammar, query_text, lang);
  if (!query) return make_err(std::move(query).error());
  const TSQuery* q = *query;
  uint32_t callee = capture_index(q, "callee");
  if (callee == kNoCapture) return make_err(query_error(lang, "missing @callee capture"));
  uint32_t qualifier = capture_index(q, "qualifier");

  std::vector<Reference> refs;
  for_each_match(q, root, [&](const TSQueryMatch& m) {
    std::optional<std::string_view> qual;
    if (qualifier != kNoCapture)
      if (auto n = first_capture(m, qualifier)) qual = node_text(*n, source);
    for (uint16_t i = 0; i < m.capture_count; ++i) {
      if (m.captures[i].index != callee) continue;
      TSNode node = m.captures[i].node;
      std::string_view name = node_text(node, source);
      if (name.size() < 3) continue;
      push_ref(refs, name, node, file, RefRole::Call);
      if (qual) refs.back().qualifier = std::string(*qual);
    }
  });
  return refs;
}

namespace {

Result<Unit, SrcmeshError> mark_receivers_with(const TSQuery* q, TSNode root, Language lang,
                                               std::string_view source,
                                               std::vector<Reference>& refs) {
  uint32_t callee = capture_index(q, "callee");
  if (callee == kNoCapture) return make_err(query_error(lang, "missing @callee capture"));
  uint32_t receiver = capture_index(q, "receiver");
  if (receiver == kNoCapture) return make_err(query_error(lang, "missing @receiver capture"));

  auto by_byte = index_calls(refs);
  for_each_match(q, root, [&](const TSQueryMatch& m) {
    auto recv = first_capture(m, receiver);
    if (!recv) return;
    std::string_view text = node_text(*recv, source);
    if (text.data() == kInvalidUtf8.data()) return;  // not valid UTF-8
    for (uint16_t i = 0; i < m.capture_count; ++i) {
      if (m.captures[i].index != callee) continue;
      auto it = by_byte.find(ts_node_start_byte(m.captures[i].node));
      if (it != by_byte.end()) refs[it->second].qualifier = std::string(text);
    }
  });
  return Unit{};
}

Result<Unit, SrcmeshError> mark_self_with(const TSQuery* q, TSNode root, Language lang,
                                          std::string_view source, std::vector<Reference>& refs,
                                          std::optional<std::string_view> expected_receiver) {
  uint32_t callee = capture_index(q, "callee");
  if (callee == kNoCapture) return make_err(query_error(lang, "missing @callee capture"));
  uint32_t receiver = capture_index(q, "receiver");
  if (expected_receiver && receiver == kNoCapture)
    return make_err(
        query_error(lang, "expected_receiver_text set but query has no @receiver capture"));

  auto by_byte = index_calls(refs);
  for_each_match(q, root, [&](const TSQueryMatch& m) {
    if (expected_receiver) {
      auto recv = first_capture(m, receiver);
      if (!recv || node_text(*recv, source) != *expected_receiver) return;
    }
    for (uint16_t i = 0; i < m.capture_count; ++i) {
      if (m.captures[i].index != callee) continue;
      auto it = by_byte.find(ts_node_start_byte(m.captures[i].node));
      if (it == by_byte.end()) continue;
      refs[it->second].self_receiver = true;
      refs[it->second].qualifier.reset();
    }
  });
  return Unit{};
}

}  // namespace

Result<Unit, SrcmeshError> mark_receiver_qualifier_calls(TSNode root, const TSLanguage* grammar,
                                                         std::string_view query_text,
                                                         Language lang, std::string_view source,
                                                         std::vector<Reference>& refs) {
  auto query = shared_query(grammar, query_text, lang);
  if (!query) return make_err(std::move(query).error());
  return mark_receivers_with(*query, root, lang, source, refs);
}

Result<Unit, SrcmeshError> mark_self_receiver_calls(
    TSNode root, const TSLanguage* grammar, std::string_view query_text, Language lang,
    std::string_view source, std::vector<Reference>& refs,
    std::optional<std::string_view> expected_receiver) {
  auto query = shared_query(grammar, query_text, lang);
  if (!query) return make_err(std::move(query).error());
  return mark_self_with(*query, root, lang, source, refs, expected_receiver);
}

namespace {

// Where the top-level patterns of a query text can start. Either every
// pattern is one node: "(call ...)" gives call, "[ (a ...) (b ...) ]" gives a
// and b, and a match lies inside the node it starts at. Or every pattern is a
// group of siblings: "((identifier) . (selector))" gives identifier and
// selector, the named kinds of its members, and a match lies among the
// children of one parent that has a child of one of those kinds. Nothing (a
// wildcard root, a group of wildcards only, a mix of both shapes, an
// anonymous node) gives no answer, and the query then runs over the whole
// tree.
struct PatternShape {
  std::vector<std::string_view> kinds;
  bool groups = false;
};

std::optional<PatternShape> pattern_shape(std::string_view text) {
  PatternShape shape;
  size_t i = 0, depth = 0;
  bool in_alternation = false, saw_node = false, saw_group = false;
  std::string_view group_kind;  // the last named member of the group being read
  auto skip_space = [&] {
    while (i < text.size()) {
      if (text[i] == ';') {
        while (i < text.size() && text[i] != '\n') ++i;
      } else if (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r') {
        ++i;
      } else {
        break;
      }
    }
  };
  // At "(": the kind that follows, empty for a wildcard or a group.
  auto read_kind = [&]() -> std::string_view {
    ++i;
    size_t start = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
      ++i;
    return text.substr(start, i - start);
  };
  while (true) {
    skip_space();
    if (i >= text.size()) break;
    char c = text[i];
    if (depth == 0) {
      if (c == '[' && !in_alternation) {
        in_alternation = true;
        ++i;
      } else if (c == ']' && in_alternation) {
        in_alternation = false;
        ++i;
      } else if (c == '(') {
        std::string_view kind = read_kind();
        if (kind == "_") return std::nullopt;
        depth = 1;
        if (kind.empty()) {
          skip_space();
          if (i >= text.size() || text[i] != '(') return std::nullopt;
          saw_group = true;
        } else {
          saw_node = true;
          shape.kinds.push_back(kind);
        }
      } else {
        return std::nullopt;  // captures or quantifiers on a whole pattern, strings...
      }
      continue;
    }
    // Inside a pattern: skip to its closing parenthesis, minding strings; a
    // group's members are the nodes one level in.
    if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else if (c == '(' && depth == 1 && saw_group && !saw_node) {
      std::string_view kind = read_kind();
      depth = 2;
      if (!kind.empty() && kind != "_") group_kind = kind;
    } else {
      if (c == '(' || c == '[') ++depth;
      else if (c == ')' || c == ']') {
        --depth;
        if (depth == 0 && saw_group) {
          if (group_kind.empty()) return std::nullopt;
          shape.kinds.push_back(group_kind);
          group_kind = {};
        }
      }
      ++i;
    }
  }
  if (depth != 0 || in_alternation || shape.kinds.empty() || (saw_node && saw_group))
    return std::nullopt;
  shape.groups = saw_group;
  return shape;
}

// Call patterns matched by hand at one call node, giving exactly what the
// fused query gives when run on that node alone: the query cursor costs
// thousands of instructions per call node, these few lookups a few hundred.
// Each language's names resolve once per grammar; a name the grammar lacks
// leaves the language to its query.
//
//   ECMAScript   f(x)  repo.save(x)  this.flush()
//   Python       f(x)  repo.save(x)  (self.flush(): a receiver read as self)
//   Rust         f(x)  repo.save(x)  self.flush()  Repo::open(x)
//   Go           f(x)  repo.Save(x)
//   C            f(x)
//   C++          f(x)  repo.save(x)  this->flush()  ns::open(x)
//   Java         f(x)  repo.save(x)  this.flush()  new Repo()
//   Lua          f(x)  repo.save(x)  repo:save(x)
//   Pascal       f(x)  repo.save(x)  (read as Lua's, without the `:` form)
//   Kotlin       f(x)  repo.save(x)  this.flush()  (other shapes: the query)
//   Swift        f(x)  repo.save(x)  self.flush()  (other shapes: the query)
//   Ruby         f(x)  repo.save(x)  self.flush
//   Solidity     f(x)  repo.save(x)                (other shapes: the query)
//   Dart         f(x)  repo.save(x)  this.flush()  (runs of siblings, matched
//                at their parent; other shapes: the query)
enum class HandLanguage : uint8_t { FieldCall, Java, Lua, Kotlin, Swift, Ruby, Solidity, Dart };

// Symbol and field slots; each language uses its own.
enum HandSymbol : uint8_t { kHIdentifier, kHMember, kHProperty, kHThis, kHOther, kHSymbolSlots };
enum HandField : uint8_t { kHFunction, kHObject, kHProperty2, kHOtherField, kHName, kHFieldSlots };

// How a FieldCall language reads its callee expression: `function: identifier`,
// or a member (kHMember: name in kHProperty2 of kind kHProperty, marks or a
// qualifier from kHObject), or a path (kHOther: name in kHName an identifier,
// a qualifier from kHOtherField when that is named).
enum class MemberObject : uint8_t { Marks, Qualifier };

struct HandMatch {
  HandLanguage lang;
  MemberObject member_object = MemberObject::Marks;
  TSSymbol sym[kHSymbolSlots] = {};
  TSFieldId field[kHFieldSlots] = {};
};

struct HandNames {
  HandLanguage lang;
  std::string_view sym[kHSymbolSlots];
  std::string_view field[kHFieldSlots];
  MemberObject member_object = MemberObject::Marks;
};

// FieldCall: call function: identifier | member (object: identifier receiver |
//   self keyword, name) | path (path qualifier, name: identifier); a member's
//   object or a path's qualifier that the query reads as `(_) @qualifier`
//   must be there and not an ERROR node.
// Java: method_invocation (object: identifier | this, name: identifier),
//   object_creation_expression type: type_identifier.
// Lua: function_call name: identifier | dot_index_expression (table, field) |
//   method_index_expression (table, method), the table an identifier.
// Kotlin: call_expression (identifier | navigation_expression (x identifier)).
// Dart: identifier . selector(argument_part), or
//   x . selector(unconditional_assignable_selector(identifier)) . selector(argument_part),
//   x `this` for a self call; `.` joins named siblings that follow each other.
constexpr HandNames kEcmaHand{HandLanguage::FieldCall,
                              {"identifier", "member_expression", "property_identifier", "this", ""},
                              {"function", "object", "property", "", ""}};
constexpr HandNames kPythonHand{HandLanguage::FieldCall,
                                {"identifier", "attribute", "identifier", "", ""},
                                {"function", "object", "attribute", "", ""}};
constexpr HandNames kRustHand{
    HandLanguage::FieldCall,
    {"identifier", "field_expression", "field_identifier", "self", "scoped_identifier"},
    {"function", "value", "field", "path", "name"}};
constexpr HandNames kGoHand{HandLanguage::FieldCall,
                            {"identifier", "selector_expression", "field_identifier", "", ""},
                            {"function", "operand", "field", "", ""},
                            MemberObject::Qualifier};
constexpr HandNames kCHand{HandLanguage::FieldCall, {"identifier", "", "", "", ""},
                           {"function", "", "", "", ""}};
constexpr HandNames kCppHand{
    HandLanguage::FieldCall,
    {"identifier", "field_expression", "field_identifier", "this", "qualified_identifier"},
    {"function", "argument", "field", "", "name"}};
constexpr HandNames kJavaHand{HandLanguage::Java,
                              {"identifier", "object_creation_expression", "type_identifier", "this", ""},
                              {"name", "object", "type", "", ""}};
constexpr HandNames kLuaHand{HandLanguage::Lua,
                             {"identifier", "dot_index_expression", "method_index_expression", "", ""},
                             {"name", "table", "field", "method", ""}};
constexpr HandNames kPascalHand{HandLanguage::Lua, {"identifier", "exprDot", "", "", ""},
                                {"entity", "lhs", "rhs", "", ""}};
constexpr HandNames kKotlinHand{HandLanguage::Kotlin,
                                {"identifier", "navigation_expression", "this_expression", "", ""},
                                {"", "", "", "", ""}};
constexpr HandNames kSwiftHand{
    HandLanguage::Swift,
    {"simple_identifier", "navigation_expression", "navigation_suffix", "self_expression", ""},
    {"", "target", "suffix", "", ""}};
constexpr HandNames kRubyHand{HandLanguage::Ruby, {"identifier", "", "", "self", ""},
                              {"method", "receiver", "", "", ""}};
constexpr HandNames kSolidityHand{HandLanguage::Solidity,
                                  {"identifier", "member_expression", "", "", "expression"},
                                  {"", "", "property", "", ""}};
constexpr HandNames kDartHand{
    HandLanguage::Dart,
    {"identifier", "selector", "unconditional_assignable_selector", "this", "argument_part"},
    {"", "", "", "", ""}};

struct HandFor {
  const CallQueries* queries;
  const HandNames* names;
};
constexpr HandFor kHandFor[] = {
    {&kEcmaScript, &kEcmaHand}, {&kPython, &kPythonHand},     {&kRust, &kRustHand},
    {&kGo, &kGoHand},           {&kC, &kCHand},               {&kCpp, &kCppHand},
    {&kJava, &kJavaHand},       {&kLua, &kLuaHand},           {&kPascal, &kPascalHand},
    {&kKotlin, &kKotlinHand},   {&kSwift, &kSwiftHand},       {&kRuby, &kRubyHand},
    {&kSolidity, &kSolidityHand}, {&kDart, &kDartHand},
};

// `groups`: the query's patterns are runs of siblings, run at their parent.
std::optional<HandMatch> hand_match_for(const TSLanguage* grammar, const CallQueries& queries,
                                        bool groups) {
  const HandNames* names = nullptr;
  for (const HandFor& h : kHandFor) {
    if (h.queries != &queries) continue;
    names = h.names;
    break;
  }
  if (!names || groups != (names->lang == HandLanguage::Dart)) return std::nullopt;
  HandMatch m{names->lang, names->member_object};
  for (size_t i = 0; i < kHSymbolSlots; ++i) {
    std::string_view n = names->sym[i];
    if (n.empty()) continue;
    m.sym[i] = ts_language_symbol_for_name(grammar, n.data(), static_cast<uint32_t>(n.size()), true);
    if (!m.sym[i]) return std::nullopt;
  }
  for (size_t i = 0; i < kHFieldSlots; ++i) {
    std::string_view n = names->field[i];
    if (n.empty()) continue;
    m.field[i] = ts_language_field_id_for_name(grammar, n.data(), static_cast<uint32_t>(n.size()));
    if (!m.field[i]) return std::nullopt;
  }
  return m;
}

// The call, receiver and self queries of one language compiled as one query,
// so the three passes cost one run of the query cursor. Patterns keep their
// order and the cursor reports each pattern's matches as it would alone, so
// splitting the matches by pattern gives each pass exactly its own matches.
struct FusedQuery {
  QueryPtr query;
  // Pattern ranges [begin, end) of the three texts; with one text for both
  // marking passes the self range is the receiver range.
  uint32_t receiver_begin = 0, receiver_end = 0;
  uint32_t self_begin = 0, self_end = 0;
  bool self_is_receiver = false;  // one text serves both passes (Python)
  uint32_t callee = kNoCapture, qualifier = kNoCapture, receiver = kNoCapture;
  // The symbols that root some pattern (or, with `groups`, that are a member
  // of some sibling group), by symbol; empty when the patterns have neither
  // shape.
  std::vector<bool> roots;
  bool has_roots = false;
  bool groups = false;
  // Set for the languages whose patterns are matched by hand.
  std::optional<HandMatch> hand;
};

const FusedQuery* fused_query(const TSLanguage* grammar, const CallQueries& queries,
                              Language lang) {
  static std::mutex mutex;
  static std::map<std::pair<const TSLanguage*, const CallQueries*>, std::unique_ptr<FusedQuery>>
      cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = cache[{grammar, &queries}];
  if (slot) return slot.get();
  auto fused = std::make_unique<FusedQuery>();
  fused->self_is_receiver = !queries.self.empty() && queries.self == queries.receiver;
  std::string text(queries.call);
  std::string_view parts[] = {queries.receiver,
                              fused->self_is_receiver ? std::string_view() : queries.self};
  for (std::string_view part : parts) text += part;
  uint32_t offset = 0;
  TSQueryError error = TSQueryErrorNone;
  TSQuery* q = ts_query_new(grammar, text.data(), static_cast<uint32_t>(text.size()), &offset,
                            &error);
  if (!q) return nullptr;  // the separate compiles report the error
  fused->query.reset(q);
  // Pattern counts of the parts (compiled already, for their checks) tell
  // where each part's patterns start.
  auto count = [&](std::string_view part) -> uint32_t {
    if (part.empty()) return 0;
    auto one = shared_query(grammar, part, lang);
    return one ? ts_query_pattern_count(*one) : 0;
  };
  fused->receiver_begin = count(queries.call);
  fused->receiver_end = fused->receiver_begin + count(queries.receiver);
  if (fused->self_is_receiver) {
    fused->self_begin = fused->receiver_begin;
    fused->self_end = fused->receiver_end;
    if (fused->receiver_end != ts_query_pattern_count(q)) return nullptr;
  } else {
    fused->self_begin = fused->receiver_end;
    fused->self_end = fused->self_begin + count(queries.self);
    if (fused->self_end != ts_query_pattern_count(q)) return nullptr;
  }
  fused->callee = capture_index(q, "callee");
  fused->qualifier = capture_index(q, "qualifier");
  fused->receiver = capture_index(q, "receiver");
  if (auto shape = pattern_shape(text)) {
    fused->roots.assign(ts_language_symbol_count(grammar), false);
    fused->has_roots = true;
    fused->groups = shape->groups;
    for (std::string_view kind : shape->kinds) {
      bool found = false;
      for (uint32_t sym = 0; sym < fused->roots.size(); ++sym) {
        const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(sym));
        if (name && kind == name && ts_language_symbol_type(grammar, static_cast<TSSymbol>(sym)) ==
                                        TSSymbolTypeRegular) {
          fused->roots[sym] = true;
          found = true;
        }
      }
      if (!found) fused->has_roots = false;  // e.g. a supertype: not seen by the walk
    }
    if (!fused->has_roots) fused->roots.clear();
  }
  // One text for both marking passes (Python) is fine: `finish` copies the
  // receiver marks to the self marks as it does for the query's matches.
  if (fused->has_roots) fused->hand = hand_match_for(grammar, queries, fused->groups);
  slot = std::move(fused);
  return slot.get();
}

Result<Unit, SrcmeshError> check_call_queries(const TSLanguage* grammar,
                                              const CallQueries& queries, Language lang) {
  // Every query compiles and carries its captures, or the first failure is
  // reported just as the separate passes would report it.
  auto call = shared_query(grammar, queries.call, lang);
  if (!call) return make_err(std::move(call).error());
  if (capture_index(*call, "callee") == kNoCapture)
    return make_err(query_error(lang, "missing @callee capture"));
  auto check_receiver = [&]() -> Result<Unit, SrcmeshError> {
    if (queries.receiver.empty()) return Unit{};
    auto q = shared_query(grammar, queries.receiver, lang);
    if (!q) return make_err(std::move(q).error());
    if (capture_index(*q, "callee") == kNoCapture)
      return make_err(query_error(lang, "missing @callee capture"));
    if (capture_index(*q, "receiver") == kNoCapture)
      return make_err(query_error(lang, "missing @receiver capture"));
    return Unit{};
  };
  auto check_self = [&]() -> Result<Unit, SrcmeshError> {
    if (queries.self.empty()) return Unit{};
    auto q = shared_query(grammar, queries.self, lang);
    if (!q) return make_err(std::move(q).error());
    if (capture_index(*q, "callee") == kNoCapture)
      return make_err(query_error(lang, "missing @callee capture"));
    if (queries.expected_receiver && capture_index(*q, "receiver") == kNoCapture)
      return make_err(
          query_error(lang, "expected_receiver_text set but query has no @receiver capture"));
    return Unit{};
  };
  bool receiver_first = queries.order == CallPassOrder::ReceiverThenSelf;
  auto first = receiver_first ? check_receiver() : check_self();
  if (!first) return make_err(std::move(first).error());
  auto second = receiver_first ? check_self() : check_receiver();
  if (!second) return make_err(std::move(second).error());
  return Unit{};
}

// The separate passes, for a query set that does not compile as one.
Result<std::vector<Reference>, SrcmeshError> collect_calls_separately(
    TSNode root, const TSLanguage* grammar, const CallQueries& queries, Language lang,
    std::string_view source, std::string_view file) {
  auto refs = collect_call_references(root, grammar, queries.call, lang, source, file);
  if (!refs) return refs;
  auto receiver = [&]() -> Result<Unit, SrcmeshError> {
    if (queries.receiver.empty()) return Unit{};
    return mark_receiver_qualifier_calls(root, grammar, queries.receiver, lang, source, *refs);
  };
  auto self = [&]() -> Result<Unit, SrcmeshError> {
    if (queries.self.empty()) return Unit{};
    return mark_self_receiver_calls(root, grammar, queries.self, lang, source, *refs,
                                    queries.expected_receiver);
  };
  bool receiver_first = queries.order == CallPassOrder::ReceiverThenSelf;
  auto a = receiver_first ? receiver() : self();
  if (!a) return make_err(std::move(a).error());
  auto b = receiver_first ? self() : receiver();
  if (!b) return make_err(std::move(b).error());
  return refs;
}

}  // namespace

Result<CallCollector, SrcmeshError> CallCollector::start(const TSLanguage* grammar,
                                                         const CallQueries& queries, Language lang,
                                                         std::string_view source,
                                                         std::string_view file) {
  auto checked = check_call_queries(grammar, queries, lang);
  if (!checked) return make_err(std::move(checked).error());
  CallCollector c;
  c.grammar_ = grammar;
  c.lang_ = lang;
  c.queries_ = &queries;
  c.source_ = source;
  c.file_ = file;
  const FusedQuery* fused = fused_query(grammar, queries, lang);
  c.fused_ = fused;
  if (fused && fused->has_roots) {
    c.roots_ = &fused->roots;
    c.groups_ = fused->groups;
  }
  return c;
}

TSQueryCursor* CallCollector::query_cursor() {
  // Made on first use: a file whose calls are all matched by hand needs none.
  if (!cursor_) {
    cursor_ = ts_query_cursor_new();
    // Only the node the query runs on may start a match, or for sibling
    // groups only the children of the parent it runs on.
    if (roots_) ts_query_cursor_set_max_start_depth(cursor_, groups_ ? 1 : 0);
  }
  return cursor_;
}

CallCollector::CallCollector(CallCollector&& o) noexcept
    : grammar_(o.grammar_),
      lang_(o.lang_),
      fused_(o.fused_),
      roots_(o.roots_),
      groups_(o.groups_),
      ran_at_depth_(std::move(o.ran_at_depth_)),
      queries_(o.queries_),
      source_(o.source_),
      file_(o.file_),
      cursor_(o.cursor_),
      refs_(std::move(o.refs_)),
      receiver_marks_(std::move(o.receiver_marks_)),
      self_marks_(std::move(o.self_marks_)) {
  o.cursor_ = nullptr;
}

CallCollector::~CallCollector() {
  if (cursor_) ts_query_cursor_delete(cursor_);
}

void CallCollector::take_match(const TSQueryMatch& m) {
  const auto* fused = static_cast<const FusedQuery*>(fused_);
  uint32_t p = m.pattern_index;
  if (p < fused->receiver_begin) {
    std::optional<std::string_view> qual;
    if (fused->qualifier != kNoCapture)
      if (auto n = first_capture(m, fused->qualifier)) qual = node_text(*n, source_);
    for (uint16_t i = 0; i < m.capture_count; ++i) {
      if (m.captures[i].index != fused->callee) continue;
      TSNode node = m.captures[i].node;
      std::string_view name = node_text(node, source_);
      if (name.size() < 3) continue;
      push_ref(refs_, name, node, file_, RefRole::Call);
      if (qual) refs_.back().qualifier = std::string(*qual);
    }
    return;
  }
  std::vector<Mark>* marks = nullptr;
  if (p < fused->receiver_end) marks = &receiver_marks_;
  else if (p >= fused->self_begin && p < fused->self_end) marks = &self_marks_;
  if (!marks) return;
  std::optional<TSNode> recv;
  if (fused->receiver != kNoCapture) recv = first_capture(m, fused->receiver);
  for (uint16_t i = 0; i < m.capture_count; ++i)
    if (m.captures[i].index == fused->callee)
      marks->push_back(Mark{ts_node_start_byte(m.captures[i].node), recv.value_or(TSNode{}),
                            recv.has_value()});
}

void CallCollector::run_at_parent(TSNode parent, uint32_t depth) {
  // Pre-order meets a parent's children one after another at the same depth,
  // with only deeper nodes between them: the parent last run at this depth
  // tells whether its children were searched already.
  if (depth >= ran_at_depth_.size()) ran_at_depth_.resize(depth + 1, nullptr);
  if (ran_at_depth_[depth] == parent.id) return;
  ran_at_depth_[depth] = parent.id;
  run_at(parent);
}

bool CallCollector::run_by_hand(TSNode call) {
  const HandMatch& h = *static_cast<const FusedQuery*>(fused_)->hand;
  auto field = [&](TSNode n, HandField f) { return ts_node_child_by_field_id(n, h.field[f]); };
  auto is = [&](TSNode n, HandSymbol sym) {
    return !ts_node_is_null(n) && ts_node_symbol(n) == h.sym[sym];
  };
  auto call_ref = [&](TSNode callee, const TSNode* qualifier) {
    std::string_view name = node_text(callee, source_);
    if (name.size() < 3) return;
    push_ref(refs_, name, callee, file_, RefRole::Call);
    if (qualifier) refs_.back().qualifier = std::string(node_text(*qualifier, source_));
  };
  auto self_mark = [&](TSNode callee) {
    self_marks_.push_back(Mark{ts_node_start_byte(callee), TSNode{}, false});
  };
  // The receiver and self marks of a callee after `object`.
  auto marks = [&](TSNode callee, TSNode object) {
    if (is(object, kHIdentifier))
      receiver_marks_.push_back(Mark{ts_node_start_byte(callee), object, true});
    else if (h.sym[kHThis] && is(object, kHThis))
      self_mark(callee);
  };
  // What a `(_)` pattern matches: a named node that is not an ERROR node.
  auto wildcard = [](TSNode n) {
    return !ts_node_is_null(n) && ts_node_is_named(n) && !ts_node_is_error(n);
  };
  // The first named child of `call` when no later named child is of kind `a`
  // or `b` (a later one could start a match of its own: the query decides);
  // `first` is null when there is no named child.
  auto sole_first = [&](HandSymbol a, HandSymbol b, TSNode& first) {
    uint32_t count = ts_node_named_child_count(call);
    first = count ? ts_node_named_child(call, 0) : TSNode{};
    for (uint32_t i = 1; i < count; ++i) {
      TSNode c = ts_node_named_child(call, i);
      if (is(c, a) || is(c, b)) return false;
    }
    return true;
  };
  switch (h.lang) {
    case HandLanguage::FieldCall: {
      TSNode function = field(call, kHFunction);
      if (is(function, kHIdentifier)) {
        call_ref(function, nullptr);
      } else if (h.sym[kHMember] && is(function, kHMember)) {
        TSNode property = field(function, kHProperty2);
        if (!is(property, kHProperty)) return true;
        TSNode object = field(function, kHObject);
        if (h.member_object == MemberObject::Qualifier) {
          if (!wildcard(object)) return true;
          call_ref(property, &object);
        } else {
          call_ref(property, nullptr);
          marks(property, object);
        }
      } else if (h.sym[kHOther] && is(function, kHOther)) {
        TSNode name = field(function, kHName);
        if (!is(name, kHIdentifier)) return true;
        if (!h.field[kHOtherField]) {
          call_ref(name, nullptr);
          return true;
        }
        TSNode path = field(function, kHOtherField);
        if (!wildcard(path)) return true;
        call_ref(name, &path);
      }
      return true;
    }
    case HandLanguage::Java: {
      if (ts_node_symbol(call) == h.sym[kHMember]) {  // object_creation_expression
        TSNode type = field(call, kHProperty2);
        if (is(type, kHProperty)) call_ref(type, nullptr);
        return true;
      }
      TSNode name = field(call, kHFunction);
      if (!is(name, kHIdentifier)) return true;
      call_ref(name, nullptr);
      marks(name, field(call, kHObject));
      return true;
    }
    case HandLanguage::Lua: {
      TSNode name = field(call, kHFunction);
      if (is(name, kHIdentifier)) {
        call_ref(name, nullptr);
        return true;
      }
      HandField member = is(name, kHMember)                      ? kHProperty2
                         : h.sym[kHProperty] && is(name, kHProperty) ? kHOtherField
                                                                     : kHFieldSlots;
      if (member == kHFieldSlots) return true;
      TSNode table = field(name, kHObject), callee = field(name, member);
      if (is(table, kHIdentifier) && is(callee, kHIdentifier)) call_ref(callee, &table);
      return true;
    }
    case HandLanguage::Kotlin:
    case HandLanguage::Swift: {
      // Only the usual shapes: the callee the first named child, and no other
      // child a pattern could start from; for Kotlin, a navigation of exactly
      // two named children. Anything else (a comment inside, say) goes to the
      // query, which may find several matches.
      TSNode first;
      if (!sole_first(kHIdentifier, kHMember, first)) return false;
      if (is(first, kHIdentifier)) {
        call_ref(first, nullptr);
        return true;
      }
      if (!is(first, kHMember)) return true;
      if (h.lang == HandLanguage::Swift) {
        TSNode suffix = field(first, kHProperty2);
        if (!is(suffix, kHProperty)) return true;
        TSNode name = field(suffix, kHProperty2);
        if (!is(name, kHIdentifier)) return true;
        call_ref(name, nullptr);
        marks(name, field(first, kHObject));
        return true;
      }
      if (ts_node_named_child_count(first) != 2) return false;
      TSNode qualifier = ts_node_named_child(first, 0);
      TSNode callee = ts_node_named_child(first, 1);
      if (!is(callee, kHIdentifier) || !wildcard(qualifier)) return true;
      call_ref(callee, &qualifier);
      if (is(qualifier, kHProperty)) self_mark(callee);  // this_expression
      return true;
    }
    case HandLanguage::Ruby: {
      // `f(x)` has no receiver at all; `recv.f` has one that is a named node.
      TSNode method = field(call, kHFunction);
      if (!is(method, kHIdentifier)) return true;
      TSNode receiver = field(call, kHObject);
      if (ts_node_is_null(receiver)) {
        call_ref(method, nullptr);
        return true;
      }
      if (!wildcard(receiver)) return true;
      call_ref(method, &receiver);
      if (is(receiver, kHThis)) self_mark(method);
      return true;
    }
    case HandLanguage::Solidity: {
      // The callee expression the first named child, holding one named node,
      // and no other expression child; anything else goes to the query.
      TSNode first;
      if (!sole_first(kHOther, kHOther, first)) return false;
      if (!is(first, kHOther)) return true;
      if (ts_node_named_child_count(first) != 1) return false;
      TSNode inner = ts_node_named_child(first, 0);
      if (is(inner, kHIdentifier)) {
        call_ref(inner, nullptr);
      } else if (is(inner, kHMember)) {
        TSNode property = field(inner, kHProperty2);
        if (is(property, kHIdentifier)) call_ref(property, nullptr);
      }
      return true;
    }
    case HandLanguage::Dart: {
      // `call` is the parent of the runs. No run starts under an ERROR node.
      if (ts_node_is_error(call)) return true;
      std::vector<TSNode>& kids = hand_children_;
      kids.clear();
      for_each_child(call, [&](TSNode c) {
        if (ts_node_is_named(c)) kids.push_back(c);
      });
      // How many children of `parent` are of kind `sym`; `found` the first.
      auto count_of = [&](TSNode parent, HandSymbol sym, TSNode* found) {
        int count = 0;
        for_each_child(parent, [&](TSNode c) {
          if (is(c, sym) && count++ == 0 && found) *found = c;
        });
        return count;
      };
      size_t n = kids.size();
      std::vector<TSNode>& names = hand_names_;
      names.assign(n, TSNode{});
      std::vector<uint8_t>& calls = hand_calls_;  // selectors with call arguments
      calls.assign(n, 0);
      // A selector's call arguments, and the name it selects: with two of
      // either, the query may find several matches; it is left to the query.
      for (size_t i = 0; i < n; ++i) {
        if (!is(kids[i], kHMember)) continue;
        TSNode selector{};
        int arg_count = 0, selector_count = 0;
        for_each_child(kids[i], [&](TSNode c) {
          if (is(c, kHOther)) ++arg_count;
          else if (is(c, kHProperty) && selector_count++ == 0) selector = c;
        });
        if (arg_count > 1 || selector_count > 1) return false;
        calls[i] = arg_count == 1;
        if (selector_count == 1) {
          TSNode name{};
          int name_count = count_of(selector, kHIdentifier, &name);
          if (name_count > 1) return false;
          if (name_count == 1) names[i] = name;
        }
      }
      for (size_t i = 0; i + 1 < n; ++i) {
        if (calls[i + 1] && is(kids[i], kHIdentifier)) call_ref(kids[i], nullptr);
        if (i + 2 < n && calls[i + 2] && !ts_node_is_null(names[i + 1]) && wildcard(kids[i])) {
          TSNode callee = names[i + 1];
          call_ref(callee, &kids[i]);
          if (is(kids[i], kHThis)) self_mark(callee);
        }
      }
      return true;
    }
  }
  return false;
}

void CallCollector::run_at(TSNode node) {
  const auto* fused = static_cast<const FusedQuery*>(fused_);
  if (fused->hand && run_by_hand(node)) return;
  run_query(node);
}

void CallCollector::run_query(TSNode node) {
  const auto* fused = static_cast<const FusedQuery*>(fused_);
  TSQueryCursor* cursor = query_cursor();
  ts_query_cursor_exec(cursor, fused->query.get(), node);
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor, &match)) take_match(match);
}

std::vector<Reference> CallCollector::finish(TSNode root) {
  const auto* fused = static_cast<const FusedQuery*>(fused_);
  if (!fused) {
    // Not expected with the built-in texts; the separate passes stay exact
    // (and cannot fail: every query was checked when collecting started).
    auto refs = collect_calls_separately(root, grammar_, *queries_, lang_, source_, file_);
    return refs ? std::move(*refs) : std::vector<Reference>();
  }
  if (!roots_) {
    // One run over the whole tree reports matches in order already.
    run_query(root);
  } else {
    // Runs per call node come in the order of the call nodes; a run over the
    // whole tree reports a match when it reaches the callee, the last node of
    // every pattern, so order by the callee's position.
    auto by_byte = [](const auto& a, const auto& b) { return a.occ.byte < b.occ.byte; };
    std::stable_sort(refs_.begin(), refs_.end(), by_byte);
    auto mark_by_byte = [](const Mark& a, const Mark& b) { return a.callee_byte < b.callee_byte; };
    std::stable_sort(receiver_marks_.begin(), receiver_marks_.end(), mark_by_byte);
    std::stable_sort(self_marks_.begin(), self_marks_.end(), mark_by_byte);
  }
  if (fused->self_is_receiver) self_marks_ = receiver_marks_;
  std::vector<Reference> refs = std::move(refs_);
  if (receiver_marks_.empty() && self_marks_.empty()) return refs;

  auto index = index_calls(refs);
  auto apply_receiver = [&] {
    if (queries_->receiver.empty()) return;
    for (const Mark& mark : receiver_marks_) {
      if (!mark.has_receiver) continue;
      std::string_view text = node_text(mark.receiver, source_);
      if (text.data() == kInvalidUtf8.data()) continue;
      auto it = index.find(mark.callee_byte);
      if (it != index.end()) refs[it->second].qualifier = std::string(text);
    }
  };
  auto apply_self = [&] {
    if (queries_->self.empty()) return;
    for (const Mark& mark : self_marks_) {
      if (queries_->expected_receiver &&
          (!mark.has_receiver || node_text(mark.receiver, source_) != *queries_->expected_receiver))
        continue;
      auto it = index.find(mark.callee_byte);
      if (it == index.end()) continue;
      refs[it->second].self_receiver = true;
      refs[it->second].qualifier.reset();
    }
  };
  if (queries_->order == CallPassOrder::ReceiverThenSelf) {
    apply_receiver();
    apply_self();
  } else {
    apply_self();
    apply_receiver();
  }
  return refs;
}

Result<std::vector<Reference>, SrcmeshError> collect_calls(TSNode root, const TSLanguage* grammar,
                                                           const CallQueries& queries,
                                                           Language lang, std::string_view source,
                                                           std::string_view file) {
  auto collector = CallCollector::start(grammar, queries, lang, source, file);
  if (!collector) return make_err(std::move(collector).error());
  // No walk feeds it: one run over the whole tree, from any depth.
  collector->roots_ = nullptr;
  collector->groups_ = false;
  return collector->finish(root);
}

}  // namespace srcmesh

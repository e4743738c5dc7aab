#include "extract/calls.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include "extract/support.h"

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
constexpr std::string_view kDartCall =
    "\n[\n  (call_expression function: (identifier) @callee)\n  (call_expression function: (member_expression object: (_) @qualifier property: (identifier) @callee))\n  (call_expression function: (member_expression object: \"this\" property: (identifier) @callee))\n]\n";
constexpr std::string_view kDartSelf =
    "\n(call_expression function: (member_expression object: \"this\" property: (identifier) @callee))\n";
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
  static std::mutex mutex;
  static std::map<std::pair<const TSLanguage*, std::string>, QueryPtr, std::less<>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto key = std::make_pair(grammar, std::string(query));
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  auto compiled = compile_query(grammar, query, lang);
  if (!compiled) return make_err(std::move(compiled).error());
  const TSQuery* raw = compiled->get();
  cache.emplace(std::move(key), std::move(compiled).value());
  return raw;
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
};

const FusedQuery* fused_query(const TSLanguage* grammar, const CallQueries& queries) {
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
  // Pattern counts of the parts tell where each part's patterns start.
  auto count = [&](std::string_view part) -> uint32_t {
    if (part.empty()) return 0;
    TSQuery* one = ts_query_new(grammar, part.data(), static_cast<uint32_t>(part.size()),
                                &offset, &error);
    if (!one) return 0;
    uint32_t n = ts_query_pattern_count(one);
    ts_query_delete(one);
    return n;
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
  slot = std::move(fused);
  return slot.get();
}

// A match of a receiver or self pattern, kept until every call reference
// exists: the callee start bytes and the first receiver node.
struct Mark {
  uint32_t first_callee, callee_count;  // into `callees`
  TSNode receiver;
  bool has_receiver;
};

// The passes of `collect_calls`, run over the whole tree, or at `sites` only
// when given.
Result<std::vector<Reference>, SrcmeshError> run_calls(const std::span<const TSNode>* sites,
                                                       TSNode root, const TSLanguage* grammar,
                                                       const CallQueries& queries, Language lang,
                                                       std::string_view source,
                                                       std::string_view file) {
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

  const FusedQuery* fused = fused_query(grammar, queries);
  if (!fused) {
    // Not expected with the built-in texts; the separate passes stay exact.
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
    auto a = receiver_first ? receiver() : self();
    if (!a) return make_err(std::move(a).error());
    auto b = receiver_first ? self() : receiver();
    if (!b) return make_err(std::move(b).error());
    return refs;
  }

  std::vector<Reference> refs;
  std::vector<Mark> receiver_marks, self_marks;
  std::vector<uint32_t> callees;
  auto keep = [&](const TSQueryMatch& m, std::vector<Mark>& marks) {
    Mark mark{static_cast<uint32_t>(callees.size()), 0, TSNode{}, false};
    for (uint16_t i = 0; i < m.capture_count; ++i) {
      const TSQueryCapture& c = m.captures[i];
      if (c.index == fused->callee) {
        callees.push_back(ts_node_start_byte(c.node));
        ++mark.callee_count;
      } else if (c.index == fused->receiver && !mark.has_receiver) {
        mark.receiver = c.node;
        mark.has_receiver = true;
      }
    }
    marks.push_back(mark);
  };
  auto on_match = [&](const TSQueryMatch& m) {
    uint32_t p = m.pattern_index;
    if (p < fused->receiver_begin) {
      std::optional<std::string_view> qual;
      if (fused->qualifier != kNoCapture)
        if (auto n = first_capture(m, fused->qualifier)) qual = node_text(*n, source);
      for (uint16_t i = 0; i < m.capture_count; ++i) {
        if (m.captures[i].index != fused->callee) continue;
        TSNode node = m.captures[i].node;
        std::string_view name = node_text(node, source);
        if (name.size() < 3) continue;
        push_ref(refs, name, node, file, RefRole::Call);
        if (qual) refs.back().qualifier = std::string(*qual);
      }
      return;
    }
    if (p < fused->receiver_end) keep(m, receiver_marks);
    else if (p >= fused->self_begin && p < fused->self_end) keep(m, self_marks);
  };
  if (sites) {
    // A pattern starts only at its site; the cursor still descends below it
    // while a started match needs deeper steps.
    QueryCursorPtr cursor(ts_query_cursor_new());
    ts_query_cursor_set_max_start_depth(cursor.get(), 0);
    TSQueryMatch match;
    for (TSNode site : *sites) {
      ts_query_cursor_exec(cursor.get(), fused->query.get(), site);
      while (ts_query_cursor_next_match(cursor.get(), &match)) on_match(match);
    }
    // Matches come site by site (an outer call before the calls in its
    // receiver); a whole-tree run completes each at its callee, in source
    // order.
    std::stable_sort(refs.begin(), refs.end(), [](const Reference& a, const Reference& b) {
      return a.occ.byte < b.occ.byte;
    });
  } else {
    for_each_match(fused->query.get(), root, on_match);
  }
  if (fused->self_is_receiver) self_marks = receiver_marks;

  if (receiver_marks.empty() && self_marks.empty()) return refs;
  auto by_byte = index_calls(refs);
  auto apply_receiver = [&] {
    if (queries.receiver.empty()) return;
    for (const Mark& mark : receiver_marks) {
      if (!mark.has_receiver) continue;
      std::string_view text = node_text(mark.receiver, source);
      if (text.data() == kInvalidUtf8.data()) continue;
      for (uint32_t i = 0; i < mark.callee_count; ++i) {
        auto it = by_byte.find(callees[mark.first_callee + i]);
        if (it != by_byte.end()) refs[it->second].qualifier = std::string(text);
      }
    }
  };
  auto apply_self = [&] {
    if (queries.self.empty()) return;
    for (const Mark& mark : self_marks) {
      if (queries.expected_receiver &&
          (!mark.has_receiver || node_text(mark.receiver, source) != *queries.expected_receiver))
        continue;
      for (uint32_t i = 0; i < mark.callee_count; ++i) {
        auto it = by_byte.find(callees[mark.first_callee + i]);
        if (it == by_byte.end()) continue;
        refs[it->second].self_receiver = true;
        refs[it->second].qualifier.reset();
      }
    }
  };
  if (receiver_first) {
    apply_receiver();
    apply_self();
  } else {
    apply_self();
    apply_receiver();
  }
  return refs;
}

// The kinds that open the top-level patterns of a query text, or false when
// some pattern opens otherwise (a wildcard, a sibling group, a supertype, an
// anonymous node): then only a whole-tree run is sure to find every match.
bool pattern_roots(std::string_view text, std::vector<std::string_view>& out) {
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  int parens = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ';') {  // a comment, to the end of the line
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"') {
      if (parens == 0) return false;
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (c == '(') {
      if (parens == 0) {
        size_t j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\n' || text[j] == '\t')) ++j;
        size_t start = j;
        while (j < text.size() && name_char(text[j])) ++j;
        std::string_view name = text.substr(start, j - start);
        if (name.empty() || name == "_" || (j < text.size() && text[j] == '/')) return false;
        out.push_back(name);
      }
      ++parens;
    } else if (c == ')') {
      --parens;
    } else if (parens == 0) {
      if (c == '@') {
        while (i + 1 < text.size() && (name_char(text[i + 1]) || text[i + 1] == '.')) ++i;
      } else if (!(c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '[' || c == ']' ||
                   c == '*' || c == '+' || c == '?')) {
        return false;
      }
    }
  }
  return parens == 0;
}

}  // namespace

Result<std::vector<Reference>, SrcmeshError> collect_calls(TSNode root, const TSLanguage* grammar,
                                                           const CallQueries& queries,
                                                           Language lang, std::string_view source,
                                                           std::string_view file) {
  return run_calls(nullptr, root, grammar, queries, lang, source, file);
}

Result<std::vector<Reference>, SrcmeshError> collect_calls_at(
    std::span<const TSNode> sites, TSNode root, const TSLanguage* grammar,
    const CallQueries& queries, Language lang, std::string_view source, std::string_view file) {
  return run_calls(&sites, root, grammar, queries, lang, source, file);
}

CallSites::CallSites(const TSLanguage* grammar, const std::vector<std::string_view>& kinds) {
  uint32_t count = ts_language_symbol_count(grammar);
  sites_.assign(count, false);
  for (uint32_t sym = 0; sym < count; ++sym) {
    const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(sym));
    if (!name) continue;
    for (std::string_view k : kinds)
      if (k == name) sites_[sym] = true;
  }
}

const CallSites* CallSites::of(const TSLanguage* grammar, const CallQueries& queries) {
  static std::mutex mutex;
  static std::map<std::pair<const TSLanguage*, const CallQueries*>, std::unique_ptr<CallSites>>
      cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto key = std::make_pair(grammar, &queries);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  std::vector<std::string_view> kinds;
  bool rooted = true;
  for (std::string_view text : {queries.call, queries.receiver, queries.self})
    rooted = rooted && pattern_roots(text, kinds);
  std::unique_ptr<CallSites> sites;
  if (rooted) sites = std::make_unique<CallSites>(grammar, kinds);
  const CallSites* out = sites.get();
  cache.emplace(key, std::move(sites));
  return out;
}

}  // namespace srcmesh

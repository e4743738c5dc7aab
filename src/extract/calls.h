// Call-site references, found with tree-sitter queries rather than hand-written
// walks. Each language has a call query and, with a receiver syntax, a receiver
// and a self query:
//
//   repo.save(x)        self.flush()
//   ^qualifier          ^self_receiver = true, no qualifier
//        ^ Call `save`       ^ Call `flush`
#pragma once

#include <tree_sitter/api.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "lang/language.h"
#include "util/result.h"

namespace srcmesh {

// The order in which the marking passes follow `collect_call_references`.
enum class CallPassOrder : uint8_t {
  ReceiverThenSelf,  // Python, PHP: the self pass clears the receiver's qualifier
  SelfThenReceiver,  // TypeScript/JavaScript, Rust, C++, Java, Swift
};

// One language's call queries. An empty receiver or self text means the
// language has no such pass.
struct CallQueries {
  std::string_view call;
  std::string_view receiver;
  std::string_view self;
  std::optional<std::string_view> expected_receiver;
  CallPassOrder order = CallPassOrder::SelfThenReceiver;
};

// The queries of `lang`; null for languages without a call query (SQL, HCL,
// Svelte files as a whole). Svelte's scripts use the TypeScript set.
const CallQueries* call_queries_for(Language lang);

// One Call reference per `@callee` capture whose text is at least 3 bytes, with
// the match's first `@qualifier` text when the query has that capture. Matches
// come in the query cursor's order. `lang` names the language in errors.
Result<std::vector<Reference>, SrcmeshError> collect_call_references(
    TSNode root, const TSLanguage* grammar, std::string_view query, Language lang,
    std::string_view source, std::string_view file);

// Sets the qualifier of each call captured as `@callee` to the text of the
// match's first `@receiver` (the last Call reference at the callee's start
// byte is the one edited).
Result<Unit, SrcmeshError> mark_receiver_qualifier_calls(TSNode root, const TSLanguage* grammar,
                                                         std::string_view query, Language lang,
                                                         std::string_view source,
                                                         std::vector<Reference>& refs);

// Marks each call captured as `@callee` as self_receiver and clears its
// qualifier; with `expected_receiver`, only matches whose first `@receiver`
// reads exactly that text count.
Result<Unit, SrcmeshError> mark_self_receiver_calls(
    TSNode root, const TSLanguage* grammar, std::string_view query, Language lang,
    std::string_view source, std::vector<Reference>& refs,
    std::optional<std::string_view> expected_receiver);

// The three passes of `queries` in its order: the start of the file's
// reference list.
Result<std::vector<Reference>, SrcmeshError> collect_calls(TSNode root, const TSLanguage* grammar,
                                                           const CallQueries& queries,
                                                           Language lang, std::string_view source,
                                                           std::string_view file);

// The nodes where a language's call patterns can start: the kinds that open
// the top-level patterns of its three query texts, read from the texts.
// Running the queries at these nodes alone (`collect_calls_at`) finds exactly
// the matches a run over the whole tree finds, for a fraction of the cost; the
// extractor's one walk hands the nodes over on its way.
//   (method_invocation name: (identifier) @callee)  -> method_invocation
class CallSites {
 public:
  // Null when some pattern may start anywhere (a wildcard or a sibling
  // sequence at the top): such queries run over the whole tree.
  static const CallSites* of(const TSLanguage* grammar, const CallQueries& queries);
  CallSites(const TSLanguage* grammar, const std::vector<std::string_view>& kinds);

  bool is_site(TSSymbol symbol) const { return symbol < sites_.size() && sites_[symbol]; }

 private:
  std::vector<bool> sites_;  // by grammar symbol
};

// `collect_calls` with each query run only at `sites` (in pre-order, as the
// walk met them) instead of over the whole tree. The references come in the
// order the whole-tree run gives them: every call pattern ends at its callee,
// so a match completes when its callee is reached, in source order.
Result<std::vector<Reference>, SrcmeshError> collect_calls_at(
    std::span<const TSNode> sites, TSNode root, const TSLanguage* grammar,
    const CallQueries& queries, Language lang, std::string_view source, std::string_view file);

// Compiles `query` for `grammar`; a failure gives InvalidQuery for `lang` with
// tree-sitter's description of the error.
struct QueryDeleter {
  void operator()(TSQuery* q) const { ts_query_delete(q); }
};
using QueryPtr = std::unique_ptr<TSQuery, QueryDeleter>;
Result<QueryPtr, SrcmeshError> compile_query(const TSLanguage* grammar, std::string_view query,
                                             Language lang);

// The compiled query of `query` for `grammar`, compiled on first use and kept
// for the life of the process (compiled queries are immutable). A failure is
// InvalidQuery, as from `compile_query`, and is not kept.
Result<const TSQuery*, SrcmeshError> shared_query(const TSLanguage* grammar, std::string_view query,
                                                  Language lang);

// tree-sitter's description of a query compile error at `offset` of `query`:
//   "Query error at 3:5. Invalid node type foo"
std::string describe_query_error(std::string_view query, uint32_t offset, TSQueryError error,
                                 const TSLanguage* grammar);

}  // namespace srcmesh

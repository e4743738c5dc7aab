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

// The three call passes fed by the file's one walk: every node that can root a
// pattern of the language's queries (a call node) gets the query run on it
// alone, so the query cursor never walks the rest of the tree. Where calls
// are runs of siblings (Dart's `repo` `.save` `(x)`), the query runs once on
// each parent of a node that can be a member of such a run, starting matches
// among its children only. `finish` puts
// the matches in the order a run over the whole tree reports them (by the
// callee's position) and applies the marking passes in the language's order,
// giving exactly what `collect_calls` gives.
//
//   auto calls = CallCollector::start(grammar, *call_queries_for(lang), lang, source, path);
//   if (!calls) return make_err(std::move(calls).error());
//   walk.run(root, [&](const WalkNode& n) { calls->visit(n); ... });
//   std::vector<Reference> refs = calls->finish(root);
class CallCollector {
 public:
  // Compiles and checks the queries; fails as `collect_calls` does.
  static Result<CallCollector, SrcmeshError> start(const TSLanguage* grammar,
                                                   const CallQueries& queries, Language lang,
                                                   std::string_view source, std::string_view file);
  CallCollector(CallCollector&&) noexcept;
  CallCollector& operator=(CallCollector&&) = delete;
  ~CallCollector();

  void visit(TSNode node, TSSymbol symbol) {
    if (roots_ && !groups_ && symbol < roots_->size() && (*roots_)[symbol]) run_at(node);
  }
  template <class WalkNodeT>
  void visit(const WalkNodeT& n) {
    if (!roots_ || n.symbol >= roots_->size() || !(*roots_)[n.symbol]) return;
    if (!groups_) run_at(n.node);
    else if (n.depth > 0) run_at_parent(n.parent, n.depth);
  }

  // The call references with their marks: the start of the file's list.
  std::vector<Reference> finish(TSNode root);

 private:
  struct Mark {
    uint64_t callee_byte;
    TSNode receiver;
    bool has_receiver;
  };
  CallCollector() = default;
  void run_at(TSNode node);
  // The matches of the hand-matched languages at `call`; false leaves the
  // node to the query.
  bool run_by_hand(TSNode call);
  void run_at_parent(TSNode parent, uint32_t depth);
  void take_match(const TSQueryMatch& m);
  TSQueryCursor* query_cursor();
  // Runs the fused query on `node`, taking every match.
  void run_query(TSNode node);

  friend Result<std::vector<Reference>, SrcmeshError> collect_calls(
      TSNode root, const TSLanguage* grammar, const CallQueries& queries, Language lang,
      std::string_view source, std::string_view file);

  const TSLanguage* grammar_ = nullptr;
  Language lang_ = Language::Python;
  const void* fused_ = nullptr;                 // the language's fused query
  const std::vector<bool>* roots_ = nullptr;    // null: whole-tree run in `finish`
  bool groups_ = false;                         // roots_ are members of sibling groups
  std::vector<const void*> ran_at_depth_;       // groups: the parent last searched, by depth
  const CallQueries* queries_ = nullptr;
  std::string_view source_, file_;
  TSQueryCursor* cursor_ = nullptr;             // made on first use
  std::vector<Reference> refs_;
  std::vector<Mark> receiver_marks_, self_marks_;
  // Scratch of `run_by_hand`.
  std::vector<TSNode> hand_children_, hand_names_;
  std::vector<uint8_t> hand_calls_;
};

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

#include "extract/parse.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace srcmesh {

namespace {
struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};

// One parser per thread, kept from one text to the next: a new parser
// allocates and clears its stack, lexer and tables, which for the many small
// files of a repository costs as much as a tenth of their parse. Between texts
// the parser is reset, which also hands the grammar's scanner an empty state.
TSParser* thread_parser() {
  thread_local std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  return parser.get();
}
struct Held {
  bool on = false;
  std::vector<TSTree*> trees;
  ~Held() {
    for (TSTree* t : trees) ts_tree_delete(t);
  }
};
thread_local Held t_held;
}  // namespace

void release_tree(TSTree* tree) {
  if (!tree) return;
  if (t_held.on) {
    try {
      t_held.trees.push_back(tree);
      return;
    } catch (...) {
      // No room to keep it: delete it now.
    }
  }
  ts_tree_delete(tree);
}

HeldTrees::HeldTrees() : outer_(!t_held.on) { t_held.on = true; }

HeldTrees::~HeldTrees() {
  if (!outer_) return;
  t_held.on = false;
  for (TSTree* t : t_held.trees) ts_tree_delete(t);
  t_held.trees.clear();
}

Result<TreePtr, SrcmeshError> parse_source(const TSLanguage* grammar, std::string_view source,
                                           std::string_view path) {
  return parse_source_ranges(grammar, source, path, {});
}

Result<TreePtr, SrcmeshError> parse_source_ranges(const TSLanguage* grammar,
                                                  std::string_view source, std::string_view path,
                                                  std::span<const TSRange> ranges) {
  auto fail = [&] { return make_err(SrcmeshError::parse(std::string(path))); };
  if (!grammar) return fail();
  uint32_t abi = ts_language_abi_version(grammar);
  if (abi < 13 || abi > 15) return fail();
  // The parser addresses text with 32-bit offsets.
  if (source.size() > std::numeric_limits<uint32_t>::max()) return fail();
  TSParser* parser = thread_parser();
  if (!parser) return fail();
  ts_parser_reset(parser);
  // Setting a grammar makes its scanner anew; the same grammar keeps it.
  if (ts_parser_language(parser) != grammar && !ts_parser_set_language(parser, grammar))
    return fail();
  // No ranges: the whole text.
  if (!ts_parser_set_included_ranges(parser, ranges.empty() ? nullptr : ranges.data(),
                                     static_cast<uint32_t>(ranges.size())))
    return fail();
  TSTree* tree = ts_parser_parse_string_encoding(parser, nullptr, source.data(),
                                                 static_cast<uint32_t>(source.size()),
                                                 TSInputEncodingUTF8);
  if (!tree) return fail();
  return TreePtr(tree);
}

}  // namespace srcmesh

#include "extract/parse.h"

#include <cstdint>
#include <limits>

namespace srcmesh {

namespace {
thread_local HeldTrees* innermost_holder = nullptr;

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
}  // namespace

void TreeDeleter::operator()(TSTree* t) const noexcept {
  HeldTrees* holder = innermost_holder;
  if (holder && holder->count_ < HeldTrees::kCapacity) holder->trees_[holder->count_++] = t;
  else ts_tree_delete(t);
}

HeldTrees::HeldTrees() noexcept : outer_(innermost_holder) { innermost_holder = this; }

HeldTrees::~HeldTrees() {
  innermost_holder = outer_;
  for (int i = 0; i < count_; ++i) ts_tree_delete(trees_[i]);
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

#include "extract/parse.h"

#include <cstdint>
#include <limits>

namespace srcmesh {

namespace {
struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
}  // namespace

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
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!parser || !ts_parser_set_language(parser.get(), grammar)) return fail();
  // No ranges: the whole text, the parser's default.
  if (!ranges.empty() && !ts_parser_set_included_ranges(parser.get(), ranges.data(),
                                                        static_cast<uint32_t>(ranges.size())))
    return fail();
  TSTree* tree = ts_parser_parse_string_encoding(parser.get(), nullptr, source.data(),
                                                 static_cast<uint32_t>(source.size()),
                                                 TSInputEncodingUTF8);
  if (!tree) return fail();
  return TreePtr(tree);
}

}  // namespace srcmesh

// The extraction driver: one source file in, one FileFacts out.
#pragma once

#include <string_view>

#include "error/error.h"
#include "extract/binding.h"
#include "graph/facts.h"
#include "lang/language.h"
#include "util/result.h"

namespace srcmesh {

// Runs the extractor of `lang` over `source` and drops repeated symbol
// identities (the first wins; nothing else is touched).
Result<FileFacts, SrcmeshError> extract_file_with_bindings(Language lang, std::string_view source,
                                                           std::string_view path,
                                                           const BindingRules& rules);

}  // namespace srcmesh

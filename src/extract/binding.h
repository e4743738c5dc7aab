// Query-binding rules: which database calls carry SQL whose tables become
// cross-artifact references.
#pragma once

namespace srcmesh {

// The rule set handed to the extractors that apply query bindings. Empty means
// no rule applies (plain `extract`).
struct BindingRules {};

}  // namespace srcmesh

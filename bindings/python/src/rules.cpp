/*
 * Builds the binding rules for extraction by starting from the defaults and appending the caller's
 * rules. The caller's rules may be a sequence or a set of dicts, and each is parsed into a raw
 * record. Each record's language tag is then resolved in order, and the first unknown tag stops
 * the whole read. `out` is assigned only when every rule succeeds.
 */
#include "rules.h"

#include <bitset>

#include "args.h"
#include "convert.h"
#include "lang/language.h"
#include "util/quoted.h"

namespace srcmesh::py {

namespace {

// A rule as the caller writes it, before its language tag is checked.
struct QueryBindingRuleRaw {
  std::string lang;
  std::string construct;
  uint64_t sql_arg = 0;
};

// Keys other than the three named ones are ignored. A repeated key fails at its second sighting.
// Missing keys are reported in the order lang, construct, sql_arg, so only the first absent one is
// named.
bool read_raw_rule(Reader& r, PyObject* obj, QueryBindingRuleRaw& out) {
  static constexpr std::string_view names[] = {"lang", "construct", "sql_arg"};
  std::bitset<3> seen;
  auto first_sight = [&](size_t i) {
    if (seen[i]) return r.fail("duplicate field `" + std::string(names[i]) + "`");
    seen.set(i);
    return true;
  };
  if (!r.for_each_item(obj, [&](PyObject*, std::string_view k, PyObject* v) {
        if (k == "lang") return first_sight(0) && r.text(v, out.lang);
        if (k == "construct") return first_sight(1) && r.text(v, out.construct);
        if (k == "sql_arg") return first_sight(2) && r.u64(v, out.sql_arg);
        return true;
      }))
    return false;
  for (size_t i = 0; i < 3; ++i)
    if (!seen[i]) return r.missing(names[i]);
  return true;
}

}  // namespace

bool read_binding_rules(PyObject* custom_rules, BindingRules& out) {
  // The custom rules are pushed after the defaults, so they always follow them in `rules.rules`.
  BindingRules rules = BindingRules::with_defaults();
  if (custom_rules && custom_rules != Py_None) {
    Reader reader;
    // A set is no sequence; its items are read in its iteration order.
    PyRef as_list;
    PyObject* seq = custom_rules;
    // A set is copied to a list, which fixes its iteration order for the reader.
    if (PyAnySet_Check(custom_rules) && !PySequence_Check(custom_rules)) {
      as_list = PyRef(PySequence_List(custom_rules));
      if (!as_list) return false;
      seq = as_list.get();
    }
    std::vector<QueryBindingRuleRaw> raw;
    if (!reader.list(seq, raw, [&](PyObject* o, QueryBindingRuleRaw& rule) { return read_raw_rule(reader, o, rule); })) {
      reader.raise();
      return false;
    }
    rules.rules.reserve(rules.rules.size() + raw.size());
    for (auto& rule : raw) {
      auto lang = language_from_tag(rule.lang);
      if (!lang) {
        raise_message("unknown language tag " + quoted_literal(rule.lang));
        return false;
      }
      rules.rules.push_back(QueryBindingRule{std::move(rule.construct), rule.sql_arg, *lang});
    }
  }
  // On any earlier failure `out` is left unchanged.
  out = std::move(rules);
  return true;
}

}  // namespace srcmesh::py

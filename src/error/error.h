// The one error type of extraction and resolution.
#pragma once

#include <cstdint>
#include <string>

namespace srcmesh {

// kind alone decides which message subject and detail form. The factories below fill detail only
// for InvalidQuery and MalformedFacts.
struct SrcmeshError {
  enum class Kind : uint8_t { UnsupportedLanguage, Parse, InvalidQuery, MalformedFacts };
  Kind kind;
  std::string subject;  // the path, or the language tag for InvalidQuery
  std::string detail;   // InvalidQuery and MalformedFacts only

  static SrcmeshError unsupported_language(std::string path) {
    return {Kind::UnsupportedLanguage, std::move(path), {}};
  }
  static SrcmeshError parse(std::string path) { return {Kind::Parse, std::move(path), {}}; }
  static SrcmeshError invalid_query(std::string tag, std::string detail) {
    return {Kind::InvalidQuery, std::move(tag), std::move(detail)};
  }
  static SrcmeshError malformed_facts(std::string path, std::string detail) {
    return {Kind::MalformedFacts, std::move(path), std::move(detail)};
  }

  // Builds the text from kind and the stored strings. For example, parse("a.c") yields "parse
  // error in `a.c`". The final return covers a kind value outside the four enumerators.
  std::string message() const {
    switch (kind) {
      case Kind::UnsupportedLanguage: return "unsupported language for `" + subject + "`";
      case Kind::Parse: return "parse error in `" + subject + "`";
      case Kind::InvalidQuery: return "invalid tree-sitter query for `" + subject + "`: " + detail;
      case Kind::MalformedFacts: return "malformed file facts for `" + subject + "`: " + detail;
    }
    return {};
  }
};

}  // namespace srcmesh

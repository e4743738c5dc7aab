// What Python callers cannot hand over: source bytes that are not valid UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "extract/dispatch.h"
#include "extract/svelte/svelte.h"

namespace srcmesh {
namespace {

FileFacts extract_ok(Language lang, const std::string& source, const std::string& path) {
  auto facts = extract_file_with_bindings(lang, source, path, BindingRules::with_defaults());
  EXPECT_TRUE(static_cast<bool>(facts));
  return facts ? std::move(*facts) : FileFacts{};
}

TEST(SvelteExtractor, ScriptThatIsNotUtf8IsAnalysedAsEmpty) {
  // "\xc3" opens a two-byte character that never comes.
  const std::string source = "<p>x</p>\n<script>\n  function lost\xc3() {}\n</script>\n";
  FileFacts facts = extract_ok(Language::Svelte, source, "A.svelte");
  ASSERT_EQ(facts.symbols.size(), 1u);
  EXPECT_EQ(facts.symbols[0].kind, SymbolKind::Module);
  EXPECT_TRUE(facts.references.empty());
  EXPECT_TRUE(facts.bindings.empty());
  ASSERT_EQ(facts.scopes.size(), 2u);
  const uint64_t start = source.find("<script>") + 8;
  EXPECT_EQ(facts.scopes[1], (Scope{0, ByteSpan{start, start}, ScopeKind::Module}));
}

TEST(SvelteExtractor, OnlyTheBrokenScriptIsLost) {
  const std::string source =
      "<script>const bad\xff = 1;</script>\n<script>export const good = 1;</script>\n";
  FileFacts facts = extract_ok(Language::Svelte, source, "A.svelte");
  ASSERT_EQ(facts.symbols.size(), 2u);
  EXPECT_EQ(facts.symbols[0].name, "good");
  EXPECT_EQ(facts.symbols[0].span.start, source.find("const good"));
}

TEST(EcmascriptExtractor, TextThatIsNotUtf8ReadsAsPlaceholder) {
  // The lexer stops the name before the stray byte; the declaration's own text
  // holds it, so the signature reads as the placeholder.
  const std::string source = "export function caf\xc3() {}\nconst ok = 1;\n";
  FileFacts facts = extract_ok(Language::TypeScript, source, "a.ts");
  ASSERT_EQ(facts.symbols.size(), 3u);
  EXPECT_EQ(facts.symbols[0].name, "caf");
  EXPECT_EQ(facts.symbols[0].signature, "<invalid utf8>");
  EXPECT_EQ(facts.symbols[1].name, "ok");
  EXPECT_EQ(facts.symbols[1].signature, "const ok = 1;");
}

}  // namespace
}  // namespace srcmesh

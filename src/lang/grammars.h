// Entry points of the compiled-in tree-sitter grammars.
#pragma once

// Only pointers to this type are received and passed on, so its layout is never needed here.
struct TSLanguage;

extern "C" {
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_bash(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_php(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_solidity(void);
const TSLanguage* tree_sitter_sql(void);
const TSLanguage* tree_sitter_hcl(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_scala(void);
const TSLanguage* tree_sitter_dart(void);
const TSLanguage* tree_sitter_lua(void);
const TSLanguage* tree_sitter_luau(void);
const TSLanguage* tree_sitter_pascal(void);
const TSLanguage* tree_sitter_svelte(void);
}

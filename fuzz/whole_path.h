// The whole native path of one file, as the fuzz target drives it and the
// regression tests replay it: extraction with the default binding rules,
// validation, every resolution tier together with a small companion file of
// the same language, and an index of each graph with the lookups, edge reads
// and impact walk a caller would ask for.
//
// An input is two bytes and the source:
//
//   byte 0    language, by index in `Language` order (mod 23)
//   byte 1    path variant of that language (mod the number of variants)
//   rest      the source text, any bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lang/language.h"

namespace srcmesh::fuzz {

struct WholePathInput {
  Language lang;
  std::string_view path;
  std::string_view source;
};

// Nothing for an input shorter than the two leading bytes. A pinned language
// overrides byte 0.
std::optional<WholePathInput> decode_input(const uint8_t* data, size_t size,
                                           std::optional<Language> pinned = std::nullopt);

// Checks the tables once: every path maps to its language, and every
// language (or only `only`) has a companion that extracts cleanly. The first
// fault found, or empty.
std::string check_tables(std::optional<Language> only = std::nullopt);

// Runs the whole path over one input. Empty when every step held; otherwise
// the first broken invariant: facts that fail their own validation, an
// identity whose wire form does not read back, a span outside the file, a
// resolver or extractor that fails, a lookup that misses a known identity.
// Crashes and sanitizer reports are the process's own.
std::string run_whole_path(const WholePathInput& input);

}  // namespace srcmesh::fuzz

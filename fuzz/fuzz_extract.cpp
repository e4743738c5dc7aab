// libFuzzer target over the whole native path of one file (whole_path.h says
// what runs and how an input is read). A crash, a sanitizer report or a
// broken invariant aborts.
//
// SRCMESH_FUZZ_LANG=<tag> pins the language, so that a run meant for one
// extractor does not drift to the others: byte 0 is then ignored.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "whole_path.h"

using namespace srcmesh;

namespace {

std::optional<Language> pinned;

[[noreturn]] void fail(const std::string& fault) {
  std::fprintf(stderr, "srcmesh fuzz: %s\n", fault.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* tag = std::getenv("SRCMESH_FUZZ_LANG"); tag && *tag) {
    pinned = language_from_tag(tag);
    if (!pinned) fail(std::string("SRCMESH_FUZZ_LANG: unknown language tag ") + tag);
  }
  if (std::string fault = fuzz::check_tables(pinned); !fault.empty()) fail(fault);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = fuzz::decode_input(data, size, pinned);
  if (!input) return -1;  // not worth keeping in the corpus
  if (std::string fault = fuzz::run_whole_path(*input); !fault.empty()) fail(fault);
  return 0;
}

// Parse-only baseline for bench/bench_extract.py: parses each file given on the
// command line (or listed one per line in @FILE) with its language's grammar and
// reports the time tree-sitter alone takes, plus what compiling the language's
// call queries costs once per file, as extraction does.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "extract/calls.h"
#include "extract/parse.h"
#include "lang/language.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace srcmesh;
  using Clock = std::chrono::steady_clock;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!arg.empty() && arg[0] == '@') {
      std::istringstream list(read_file(arg.substr(1)));
      for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths.push_back(line);
    } else {
      paths.push_back(arg);
    }
  }
  double parse_s = 0, query_s = 0;
  size_t files = 0, bytes = 0, failed = 0;
  for (const auto& path : paths) {
    auto lang = language_from_path(path);
    if (!lang) continue;
    std::string source = read_file(path);
    const TSLanguage* grammar = grammar_for(*lang, path);
    auto t0 = Clock::now();
    auto tree = parse_source(grammar, source, path);
    auto t1 = Clock::now();
    parse_s += std::chrono::duration<double>(t1 - t0).count();
    if (!tree) ++failed;
    if (const CallQueries* q = call_queries_for(*lang)) {
      auto t2 = Clock::now();
      // Each distinct text once, as `collect_calls` compiles them.
      std::string_view texts[] = {q->call, q->receiver, q->self};
      for (size_t i = 0; i < 3; ++i) {
        bool repeat = texts[i].empty() || (i == 2 && texts[2] == texts[1]);
        if (!repeat) (void)compile_query(grammar, texts[i], *lang);
      }
      query_s += std::chrono::duration<double>(Clock::now() - t2).count();
    }
    ++files;
    bytes += source.size();
  }
  std::printf("{\"files\": %zu, \"bytes\": %zu, \"failed\": %zu, \"parse_seconds\": %.6f, "
              "\"query_compile_seconds\": %.6f}\n",
              files, bytes, failed, parse_s, query_s);
  return 0;
}

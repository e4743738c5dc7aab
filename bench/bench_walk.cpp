// Native baseline for bench/bench_speed.py: parses each file given on the
// command line (or listed one per line in @FILE) with its language's grammar,
// walks every node of the tree once with a cursor (what any extraction has to
// do at least), and prints one JSON line per language with the files, bytes and
// CPU seconds. Svelte files are parsed whole with the Svelte grammar.
#include <tree_sitter/api.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "extract/parse.h"
#include "extract/support.h"
#include "extract/svelte/svelte.h"
#include "lang/language.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Visits every node once, anonymous ones included; returns the count so the
// walk cannot be optimised away.
uint64_t walk_all(TSNode root) {
  TSTreeCursor cur = ts_tree_cursor_new(root);
  uint64_t nodes = 0;
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cur);
    nodes += ts_node_symbol(node) != 0;
    if (ts_tree_cursor_goto_first_child(&cur)) continue;
    bool done = false;
    while (!ts_tree_cursor_goto_next_sibling(&cur)) {
      if (!ts_tree_cursor_goto_parent(&cur)) {
        done = true;
        break;
      }
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&cur);
  return nodes;
}

// CPU time of this thread: steady under a machine shared with other work, and
// what the Python side measures with time.thread_time().
double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

uint64_t walk_svelte_scripts(TSNode root, std::string_view source, std::string_view path) {
  std::vector<TSNode> scripts;
  srcmesh::collect_script_elements(root, scripts);
  uint64_t nodes = 0;
  for (TSNode element : scripts) {
    auto raw = srcmesh::child_of_kind(element, "raw_text");
    if (!raw) continue;
    TSRange range{ts_node_start_point(*raw), ts_node_end_point(*raw), ts_node_start_byte(*raw),
                  ts_node_end_byte(*raw)};
    if (range.start_byte == range.end_byte) continue;
    auto tree = srcmesh::parse_source_ranges(srcmesh::typescript_grammar(), source, path,
                                             std::span<const TSRange>(&range, 1));
    if (tree) nodes += walk_all(ts_tree_root_node(tree->get()));
  }
  return nodes;
}

struct Totals {
  size_t files = 0, bytes = 0, failed = 0;
  uint64_t nodes = 0;
  double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace srcmesh;
  std::vector<std::string> paths;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--repeat=", 0) == 0) {
      repeat = std::max(1, std::atoi(arg.c_str() + 9));
    } else if (!arg.empty() && arg[0] == '@') {
      std::istringstream list(read_file(arg.substr(1)));
      for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths.push_back(line);
    } else {
      paths.push_back(arg);
    }
  }
  std::map<std::string, Totals> by_lang;
  for (const auto& path : paths) {
    auto lang = language_from_path(path);
    if (!lang) continue;
    std::string source = read_file(path);
    const TSLanguage* grammar = grammar_for(*lang, path);
    Totals& t = by_lang[std::string(as_str(*lang))];
    double best = 0;
    for (int r = 0; r < repeat; ++r) {
      double t0 = cpu_seconds();
      {
        auto tree = parse_source(grammar, source, path);
        if (tree) {
          TSNode root = ts_tree_root_node(tree->get());
          uint64_t nodes = walk_all(root);
          if (*lang == Language::Svelte) nodes += walk_svelte_scripts(root, source, path);
          if (r == 0) t.nodes += nodes;
        } else if (r == 0) {
          ++t.failed;
        }
      }
      double s = cpu_seconds() - t0;
      best = r == 0 ? s : std::min(best, s);
    }
    t.seconds += best;
    ++t.files;
    t.bytes += source.size();
  }
  for (const auto& [tag, t] : by_lang)
    std::printf("{\"lang\": \"%s\", \"files\": %zu, \"bytes\": %zu, \"failed\": %zu, "
                "\"nodes\": %llu, \"parse_walk_seconds\": %.6f}\n",
                tag.c_str(), t.files, t.bytes, t.failed,
                static_cast<unsigned long long>(t.nodes), t.seconds);
  return 0;
}

// Parse-only baseline for bench/bench_extract.py: parses each file given on the
// command line (or listed one per line in @FILE) with its language's grammar and
// reports the time tree-sitter alone takes, plus what compiling the language's
// call queries costs once per file, as extraction does.
//
// Other modes, for checking a change to the tree-sitter runtime or a grammar
// (bench/compare_runtime.py, bench/bench_broken_input.py):
//   --digest   one line per file: a hash of every node (kind, range, field,
//              flags, child counts) and a hash of every match of every call
//              query of the language, in the cursor's order
//   --dump     the same facts written out, one node or match per line, to
//              diff a file whose digests differ
//   --phases   one JSON line per file: parse time and query run time apart,
//              wall-clock and this process's CPU time (on a shared machine
//              the CPU time is the steadier figure)
//   --mutate SEED  (with --digest or --dump) parse a copy of each file with
//              random lines deleted or duplicated, drawn from SEED and the
//              file's own bytes, so every build sees the same copy
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "extract/calls.h"
#include "extract/parse.h"
#include "lang/language.h"

namespace {

using namespace srcmesh;
using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

struct Hasher {
  uint64_t h = 0;
  void add(uint64_t v) { h = mix(h ^ v); }
};

uint64_t hash_bytes(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

// Deletes or duplicates about one line in sixty-four (at least one), each
// choice drawn from `seed` and the text itself.
std::string mutate(std::string_view source, uint64_t seed) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < source.size();) {
    size_t lf = source.find('\n', start);
    size_t end = lf == std::string_view::npos ? source.size() : lf + 1;
    lines.push_back(source.substr(start, end - start));
    start = end;
  }
  if (lines.empty()) return std::string(source);
  uint64_t state = mix(seed ^ hash_bytes(source));
  size_t edits = 1 + lines.size() / 64;
  for (size_t i = 0; i < edits && !lines.empty(); ++i) {
    state = mix(state);
    size_t at = static_cast<size_t>(state % lines.size());
    if (state >> 63)
      lines.erase(lines.begin() + static_cast<ptrdiff_t>(at));
    else
      lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), lines[at]);
  }
  std::string out;
  out.reserve(source.size() + source.size() / 32);
  for (auto l : lines) out.append(l);
  return out;
}

// The distinct query texts extraction runs for `lang`, compiled once per
// grammar; none for languages without call queries, and none for Svelte files
// as a whole (their scripts are parsed apart).
const std::vector<QueryPtr>& queries_for(Language lang, const TSLanguage* grammar) {
  static std::map<const TSLanguage*, std::vector<QueryPtr>> compiled;
  auto [it, fresh] = compiled.try_emplace(grammar);
  std::vector<QueryPtr>& out = it->second;
  if (!fresh) return out;
  const CallQueries* q = call_queries_for(lang);
  if (!q || lang == Language::Svelte) return out;
  std::string_view texts[] = {q->call, q->receiver, q->self};
  for (size_t i = 0; i < 3; ++i) {
    bool repeat = texts[i].empty() || (i == 2 && texts[2] == texts[1]);
    if (repeat) continue;
    // A query that does not compile for its grammar (Dart's) is not run by
    // extraction either.
    if (auto compiled = compile_query(grammar, texts[i], lang)) out.push_back(std::move(compiled).value());
  }
  return out;
}

// Receives the facts of one tree: `node` once per node in document order,
// `match` once per query match in each query's cursor order.
struct Sink {
  virtual ~Sink() = default;
  virtual void node(uint32_t depth, TSNode n, TSFieldId field, uint64_t api_check) = 0;
  virtual void match(size_t query, const TSQueryMatch& m, bool exceeded) = 0;
};

// Under ERROR nodes, where error recovery builds its hidden structure, the
// node API must reach the same children as the cursor: the answers of
// ts_node_parent, ts_node_child and ts_node_next_sibling are folded into one
// value (0 elsewhere, and past the first children of a wide ERROR node, as
// these calls cost time in the number of siblings).
uint64_t api_check(TSNode n, TSNode parent, uint32_t index, TSNode previous) {
  if (ts_node_is_null(parent) || !ts_node_is_error(parent) || index >= 64) return 0;
  uint64_t bits = 1;
  bits |= uint64_t(ts_node_eq(ts_node_parent(n), parent)) << 1;
  bits |= uint64_t(ts_node_eq(ts_node_child(parent, index), n)) << 2;
  if (!ts_node_is_null(previous)) bits |= uint64_t(ts_node_eq(ts_node_next_sibling(previous), n)) << 3;
  return bits;
}

void walk_tree(const TSTree* tree, Sink& sink) {
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  struct Level {
    TSNode node;
    uint32_t index;  // of the current child
    TSNode previous;  // the child before it
  };
  std::vector<Level> ancestors;
  for (;;) {
    TSNode n = ts_tree_cursor_current_node(&cursor);
    uint64_t check = 0;
    if (!ancestors.empty()) {
      const Level& up = ancestors.back();
      check = api_check(n, up.node, up.index, up.previous);
    }
    sink.node(uint32_t(ancestors.size()), n, ts_tree_cursor_current_field_id(&cursor), check);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      ancestors.push_back({n, 0, TSNode{}});
      continue;
    }
    for (;;) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        Level& up = ancestors.back();
        ++up.index;
        up.previous = n;
        break;
      }
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return;
      }
      n = ancestors.back().node;
      ancestors.pop_back();
    }
  }
}

size_t run_queries(const std::vector<QueryPtr>& queries, const TSTree* tree, Sink* sink) {
  size_t matches = 0;
  TSQueryCursor* cursor = ts_query_cursor_new();
  for (size_t i = 0; i < queries.size(); ++i) {
    ts_query_cursor_exec(cursor, queries[i].get(), ts_tree_root_node(tree));
    TSQueryMatch m;
    while (ts_query_cursor_next_match(cursor, &m)) {
      ++matches;
      if (sink) sink->match(i, m, false);
    }
    if (sink && ts_query_cursor_did_exceed_match_limit(cursor)) sink->match(i, m, true);
  }
  ts_query_cursor_delete(cursor);
  return matches;
}

struct DigestSink : Sink {
  Hasher tree, query;
  size_t nodes = 0, matches = 0;
  void node(uint32_t depth, TSNode n, TSFieldId field, uint64_t api_check) override {
    ++nodes;
    uint64_t flags = uint64_t(ts_node_is_named(n)) | uint64_t(ts_node_is_missing(n)) << 1 |
                     uint64_t(ts_node_is_extra(n)) << 2 | uint64_t(ts_node_has_error(n)) << 3 |
                     uint64_t(ts_node_is_error(n)) << 4;
    TSPoint s = ts_node_start_point(n), e = ts_node_end_point(n);
    for (uint64_t v : {uint64_t(depth), uint64_t(ts_node_symbol(n)), flags,
                       uint64_t(ts_node_start_byte(n)), uint64_t(ts_node_end_byte(n)),
                       uint64_t(s.row) << 32 | s.column, uint64_t(e.row) << 32 | e.column,
                       uint64_t(field), uint64_t(ts_node_child_count(n)),
                       uint64_t(ts_node_named_child_count(n)),
                       uint64_t(ts_node_descendant_count(n))})
      tree.add(v);
    if (api_check) tree.add(api_check);
  }
  void match(size_t q, const TSQueryMatch& m, bool exceeded) override {
    ++matches;
    query.add(q);
    if (exceeded) {
      query.add(~uint64_t(0));
      return;
    }
    query.add(m.pattern_index);
    for (uint16_t i = 0; i < m.capture_count; ++i) {
      query.add(m.captures[i].index);
      query.add(ts_node_symbol(m.captures[i].node));
      query.add(ts_node_start_byte(m.captures[i].node));
      query.add(ts_node_end_byte(m.captures[i].node));
    }
  }
};

struct DumpSink : Sink {
  const TSLanguage* grammar;
  explicit DumpSink(const TSLanguage* g) : grammar(g) {}
  void node(uint32_t depth, TSNode n, TSFieldId field, uint64_t api_check) override {
    TSPoint s = ts_node_start_point(n), e = ts_node_end_point(n);
    const char* field_name = field ? ts_language_field_name_for_id(grammar, field) : nullptr;
    std::printf("%*s%s%s%s [%u..%u] (%u,%u)-(%u,%u)%s%s%s%s%s children=%u named=%u desc=%u%s%s\n",
                int(depth) * 2, "", field_name ? field_name : "", field_name ? ": " : "",
                ts_node_type(n), ts_node_start_byte(n), ts_node_end_byte(n), s.row, s.column,
                e.row, e.column, ts_node_is_named(n) ? "" : " anon",
                ts_node_is_missing(n) ? " missing" : "", ts_node_is_extra(n) ? " extra" : "",
                ts_node_has_error(n) ? " has_error" : "", ts_node_is_error(n) ? " error" : "",
                ts_node_child_count(n), ts_node_named_child_count(n), ts_node_descendant_count(n),
                api_check ? " api=" : "", api_check ? std::to_string(api_check).c_str() : "");
  }
  void match(size_t q, const TSQueryMatch& m, bool exceeded) override {
    if (exceeded) {
      std::printf("query %zu: match limit exceeded\n", q);
      return;
    }
    std::printf("query %zu pattern %u:", q, m.pattern_index);
    for (uint16_t i = 0; i < m.capture_count; ++i)
      std::printf(" %u=%s[%u..%u]", m.captures[i].index, ts_node_type(m.captures[i].node),
                  ts_node_start_byte(m.captures[i].node), ts_node_end_byte(m.captures[i].node));
    std::printf("\n");
  }
};

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  enum class Mode { Baseline, Digest, Dump, Phases } mode = Mode::Baseline;
  uint64_t seed = 0;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--digest") {
      mode = Mode::Digest;
    } else if (arg == "--dump") {
      mode = Mode::Dump;
    } else if (arg == "--phases") {
      mode = Mode::Phases;
    } else if (arg == "--mutate" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (!arg.empty() && arg[0] == '@') {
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
    if (seed != 0) source = mutate(source, seed);
    const TSLanguage* grammar = grammar_for(*lang, path);
    if (mode != Mode::Baseline) {
      const std::vector<QueryPtr>& queries = queries_for(*lang, grammar);
      auto t0 = Clock::now();
      double c0 = cpu_seconds();
      auto tree = parse_source(grammar, source, path);
      double parse_time = seconds_since(t0), parse_cpu = cpu_seconds() - c0;
      if (!tree) {
        std::printf("%s\t%llu\tparse failed\n", path.c_str(), (unsigned long long)seed);
        continue;
      }
      if (mode == Mode::Phases) {
        auto t1 = Clock::now();
        double c1 = cpu_seconds();
        size_t matches = run_queries(queries, tree->get(), nullptr);
        double query_time = seconds_since(t1), query_cpu = cpu_seconds() - c1;
        std::printf("{\"file\": %s, \"bytes\": %zu, \"parse_seconds\": %.6f, "
                    "\"query_seconds\": %.6f, \"parse_cpu_seconds\": %.6f, "
                    "\"query_cpu_seconds\": %.6f, \"matches\": %zu}\n",
                    json_string(path).c_str(), source.size(), parse_time, query_time, parse_cpu,
                    query_cpu, matches);
      } else if (mode == Mode::Digest) {
        DigestSink sink;
        walk_tree(tree->get(), sink);
        run_queries(queries, tree->get(), &sink);
        std::printf("%s\t%llu\t%zu\t%016llx\t%zu\t%016llx\n", path.c_str(),
                    (unsigned long long)seed, sink.nodes, (unsigned long long)sink.tree.h,
                    sink.matches, (unsigned long long)sink.query.h);
      } else {
        std::printf("== %s (mutation %llu)\n", path.c_str(), (unsigned long long)seed);
        DumpSink sink(grammar);
        walk_tree(tree->get(), sink);
        run_queries(queries, tree->get(), &sink);
      }
      std::fflush(stdout);
      continue;
    }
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
  if (mode == Mode::Baseline)
    std::printf("{\"files\": %zu, \"bytes\": %zu, \"failed\": %zu, \"parse_seconds\": %.6f, "
                "\"query_compile_seconds\": %.6f}\n",
                files, bytes, failed, parse_s, query_s);
  return 0;
}

// Inputs the fuzz target once broke on (tests/fixtures/fuzz/<lang>-<what>,
// kept byte for byte as the target reads them), replayed through the same
// whole native path. Most of them broke only under the sanitizers, which the
// CI runs these tests with.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "whole_path.h"

namespace srcmesh::fuzz {
namespace {

std::vector<std::filesystem::path> fixtures() {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(SRCMESH_FUZZ_FIXTURES))
    if (entry.is_regular_file()) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FuzzFindings, TablesOfTheTargetHold) { EXPECT_EQ(check_tables(), ""); }

TEST(FuzzFindings, EveryKeptInputRunsTheWholePath) {
  auto files = fixtures();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto input = decode_input(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    ASSERT_TRUE(input.has_value());
    // The file name starts with the language the input was found in.
    std::string name = file.filename().string();
    EXPECT_EQ(name.substr(0, name.find('-')), as_str(input->lang));
    EXPECT_EQ(run_whole_path(*input), "");
  }
}

}  // namespace
}  // namespace srcmesh::fuzz

// Where an import points, in module keys: the typed tier compares these with
// the keys of the files that define several candidates. The Python API shows
// only the one candidate chosen.
#include <gtest/gtest.h>

#include "resolve/incremental/choose.h"

namespace srcmesh::resolve {
namespace {

// module_key drops the extension, the two-part ".d.ts" included, and folds each language's package
// entry file into its folder: "__init__.py" and ".pyi", "index.ts" and "mod.rs". Dots in folder
// names and in the stem stay, so "a.b.c.py" keeps "a.b.c". A name starting with a dot or having no
// dot stays whole. A root "__init__.py" maps to the empty key.
TEST(ModuleKey, DropsTheExtensionAndPackageEntries) {
  struct Case {
    std::string_view path, key;
  } cases[] = {
      {"pkg/util.py", "pkg/util"},       {"pkg/__init__.py", "pkg"},      {"pkg/__init__.pyi", "pkg"},
      {"src/v3/types.ts", "src/v3/types"}, {"src/v3/index.ts", "src/v3"}, {"lib/x.d.ts", "lib/x"},
      {"crate/a/mod.rs", "crate/a"},     {"__init__.py", ""},             {"fnmatch.py", "fnmatch"},
      {"dir.v2/Makefile", "dir.v2/Makefile"}, {".hidden", ".hidden"},   {"a/.env", "a/.env"},
      {"/abs/path/m.py", "/abs/path/m"}, {"a.b.c.py", "a.b.c"},
      // Each language's own entry name only.
      {"pkg/mod.py", "pkg/mod"},         {"pkg/index.py", "pkg/index"},   {"pkg/__init__.rs", "pkg/__init__"},
      {"web/index", "web/index"},
  };
  for (const auto& c : cases) EXPECT_EQ(module_key(c.path), c.key) << c.path;
}

// Each extra leading dot, or each "../", climbs one folder from the importer's folder, and ".."
// inside a path also climbs. Climbing past the root gives no keys. A bare "." with a submodule, as
// in "from . import nodes", points at the submodule within the importer's folder.
TEST(PointedModuleKeys, RelativeImportsStartAtTheImportersFolder) {
  using Keys = std::vector<std::string>;
  struct Case {
    std::string_view importer, written, submodule;
    Keys want;
  } cases[] = {
      {"pkg/sessions.py", ".utils", "", {"pkg/utils"}},
      {"pkg/sub/app.py", "..utils", "", {"pkg/utils"}},
      {"pkg/sub/app.py", "..a.b", "", {"pkg/a/b"}},
      {"pkg/compiler.py", ".", "nodes", {"pkg/nodes"}},
      {"pkg/app.py", "...too.far", "", {}},  // above the tree: points nowhere
      {"src/v3/errors.ts", "./util", "", {"src/v3/util"}},
      {"src/v3/deep/e.ts", "../util", "", {"src/v3/util"}},
      {"src/v3/e.ts", "./helpers/../util", "", {"src/v3/util"}},
      {"e.ts", "../util", "", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pointed_module_keys(c.importer, c.written, c.submodule), c.want) << c.importer << " " << c.written;
}

// Candidates run from the importer's folder up to the root, nearest first, each plain and then
// under "src/". So "tests/unit/test_x.py" gives three folders times two, six keys. A submodule is
// appended as one more segment, and an empty import points nowhere.
TEST(PointedModuleKeys, AbsoluteImportsFromEveryFolderAroundTheImporter) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(pointed_module_keys("tests/unit/test_x.py", "pkg.utils", ""),
            (Keys{"tests/unit/pkg/utils", "tests/unit/src/pkg/utils", "tests/pkg/utils", "tests/src/pkg/utils",
                  "pkg/utils", "src/pkg/utils"}));
  EXPECT_EQ(pointed_module_keys("glob.py", "fnmatch", ""), (Keys{"fnmatch", "src/fnmatch"}));
  EXPECT_EQ(pointed_module_keys("a/b.py", "os", "path"), (Keys{"a/os/path", "a/src/os/path", "os/path", "src/os/path"}));
  EXPECT_EQ(pointed_module_keys("main.ts", "pkg/sub", ""), (Keys{"pkg/sub", "src/pkg/sub"}));
  // "crate::" is dropped and the search starts in "src/", so "src/a/b" appears twice and the
  // repeat is kept.
  EXPECT_EQ(pointed_module_keys("src/lib.rs", "crate::a::b", ""), (Keys{"src/a/b", "src/src/a/b", "a/b", "src/a/b"}));
  EXPECT_EQ(pointed_module_keys("x.py", "", ""), Keys{});
}

}  // namespace
}  // namespace srcmesh::resolve

# Tree-sitter runtime and grammars, taken from pinned npm packages.
#
# Include after project(... LANGUAGES C CXX).  Provides:
#   srcmesh_tree_sitter  static library: the tree-sitter runtime;
#                        PUBLIC include dir gives <tree_sitter/api.h>
#   srcmesh_grammars     static library: every grammar's parser/scanner;
#                        links srcmesh_tree_sitter PUBLIC
#   SRCMESH_GRAMMAR_LANGS  list of language names; grammar <lang> exports
#                        `const TSLanguage *tree_sitter_<lang>(void)`
#
# Tarballs are kept in a download cache outside the build tree so rebuilds
# work offline.  Cache directory, first match wins:
#   -DSRCMESH_DEPS_CACHE=...  /  $ENV{SRCMESH_DEPS_CACHE}
#   $ENV{XDG_CACHE_HOME}/srcmesh/npm
#   $ENV{HOME}/.cache/srcmesh/npm
# A missing tarball is fetched with `npm pack NAME@VERSION` (npm's configured
# registry).  Every tarball, cached or fresh, is checked against the sha512
# pinned in npm-pins.cmake before it is unpacked.
#
# Fixes to a package are patch files in patches/<tarball base name>/ (for
# `@scope/pkg`, `scope-pkg`), applied in name order to the unpacked package/
# directory with GNU patch and no fuzz; each starts with a note of what it
# changes and why.  A patch that no longer applies fails the configure.
# -DSRCMESH_PATCH_DEPS=OFF builds the pristine packages, to compare with.

# file(ARCHIVE_EXTRACT) needs 3.18; checked here rather than with
# cmake_minimum_required so the includer's policy settings stay untouched.
if(CMAKE_VERSION VERSION_LESS 3.18)
  message(FATAL_ERROR "srcmesh: CMake >= 3.18 is required (found ${CMAKE_VERSION})")
endif()

# ---------------------------------------------------------------------------
# Cache location
# ---------------------------------------------------------------------------
if(DEFINED SRCMESH_DEPS_CACHE AND NOT SRCMESH_DEPS_CACHE STREQUAL "")
  set(_srcmesh_cache "${SRCMESH_DEPS_CACHE}")
elseif(DEFINED ENV{SRCMESH_DEPS_CACHE} AND NOT "$ENV{SRCMESH_DEPS_CACHE}" STREQUAL "")
  set(_srcmesh_cache "$ENV{SRCMESH_DEPS_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_srcmesh_cache "$ENV{XDG_CACHE_HOME}/srcmesh/npm")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(_srcmesh_cache "$ENV{HOME}/.cache/srcmesh/npm")
else()
  message(FATAL_ERROR
    "srcmesh: cannot choose a download cache for npm tarballs: set SRCMESH_DEPS_CACHE.")
endif()
file(TO_CMAKE_PATH "${_srcmesh_cache}" _srcmesh_cache)
file(MAKE_DIRECTORY "${_srcmesh_cache}")

# Unpacked packages live in the build tree.
set(_srcmesh_unpack_root "${CMAKE_BINARY_DIR}/_deps/npm")
set(_srcmesh_patch_root "${CMAKE_CURRENT_LIST_DIR}/patches")
option(SRCMESH_PATCH_DEPS "Apply cmake/patches to the npm packages (OFF: pristine sources)" ON)

# ---------------------------------------------------------------------------
# Pins
# ---------------------------------------------------------------------------
# srcmesh_npm_pin(NAME VERSION INTEGRITY SHA512_HEX) records one package;
# npm-pins.cmake calls it once per package.
set(SRCMESH_NPM_PACKAGES "")
macro(srcmesh_npm_pin _name _version _integrity _hex)
  list(APPEND SRCMESH_NPM_PACKAGES "${_name}")
  set("SRCMESH_NPM_${_name}_VERSION" "${_version}")
  set("SRCMESH_NPM_${_name}_INTEGRITY" "${_integrity}")
  set("SRCMESH_NPM_${_name}_SHA512" "${_hex}")
endmacro()
include("${CMAKE_CURRENT_LIST_DIR}/npm-pins.cmake")

# ---------------------------------------------------------------------------
# Fetch + verify + unpack
# ---------------------------------------------------------------------------
# Fails the configure unless FILE's sha512 equals the pin of package NAME.
function(_srcmesh_check_tarball name file what)
  file(SHA512 "${file}" _actual)
  string(TOLOWER "${SRCMESH_NPM_${name}_SHA512}" _expected)
  if(NOT _actual STREQUAL _expected)
    set(_ver "${SRCMESH_NPM_${name}_VERSION}")
    if(what STREQUAL "cached")
      message(FATAL_ERROR
        "srcmesh: cached tarball for ${name}@${_ver} is corrupt or was tampered with:\n"
        "  ${file}\n"
        "  expected integrity ${SRCMESH_NPM_${name}_INTEGRITY}\n"
        "  expected sha512    ${_expected}\n"
        "  actual sha512      ${_actual}\n"
        "Delete that file and re-run the configure to download it again.")
    else()
      # A fresh download sits alone in its private temp dir: drop both.
      get_filename_component(_tmpdir "${file}" DIRECTORY)
      file(REMOVE_RECURSE "${_tmpdir}")
      message(FATAL_ERROR
        "srcmesh: `npm pack ${name}@${_ver}` returned a tarball that does not match "
        "the pinned integrity ${SRCMESH_NPM_${name}_INTEGRITY} (sha512 ${_actual}).")
    endif()
  endif()
endfunction()

# Applies PATCH to the package unpacked in DEST, or fails the configure (and
# drops DEST, so that no half-patched tree is ever built).
function(_srcmesh_apply_patch name patch dest)
  get_filename_component(_patch_name "${patch}" NAME)
  set(_ver "${SRCMESH_NPM_${name}_VERSION}")
  find_program(SRCMESH_PATCH_EXECUTABLE NAMES patch)
  if(NOT SRCMESH_PATCH_EXECUTABLE)
    file(REMOVE_RECURSE "${dest}")
    message(FATAL_ERROR
      "srcmesh: GNU patch is needed to apply ${_patch_name} to ${name}@${_ver}; "
      "install it (Debian: apt-get install patch).")
  endif()
  # No fuzz and no guessing: the patch applies exactly or not at all.
  execute_process(
    COMMAND "${SRCMESH_PATCH_EXECUTABLE}" -p1 --batch --forward --fuzz=0
            --no-backup-if-mismatch --reject-file=- -d "${dest}/package" -i "${patch}"
    RESULT_VARIABLE _rc
    OUTPUT_VARIABLE _out
    ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    file(REMOVE_RECURSE "${dest}")
    message(FATAL_ERROR
      "srcmesh: patch ${_patch_name} does not apply to ${name}@${_ver}:\n"
      "  ${patch}\n${_out}${_err}"
      "Update the patch for this version of the package, or drop it if the "
      "package now has the fix.")
  endif()
endfunction()

# Ensures package NAME is in the cache, verified, unpacked and patched; sets
# <out_var> to the unpacked `package/` directory.
function(srcmesh_npm_fetch name out_var)
  if(NOT DEFINED "SRCMESH_NPM_${name}_VERSION")
    message(FATAL_ERROR "srcmesh: npm package ${name} is not pinned in npm-pins.cmake")
  endif()
  set(_ver "${SRCMESH_NPM_${name}_VERSION}")
  set(_hex "${SRCMESH_NPM_${name}_SHA512}")
  # npm pack names `@scope/pkg` as `scope-pkg-VERSION.tgz`.
  string(REGEX REPLACE "^@" "" _base "${name}")
  string(REPLACE "/" "-" _base "${_base}")
  set(_tgz_name "${_base}-${_ver}.tgz")
  set(_tgz "${_srcmesh_cache}/${_tgz_name}")

  if(EXISTS "${_tgz}")
    _srcmesh_check_tarball("${name}" "${_tgz}" cached)
  else()
    find_program(SRCMESH_NPM_EXECUTABLE NAMES npm npm.cmd)
    if(NOT SRCMESH_NPM_EXECUTABLE)
      message(FATAL_ERROR
        "srcmesh: ${_tgz_name} is not in the download cache (${_srcmesh_cache}) "
        "and npm was not found to fetch ${name}@${_ver}. Install npm (Node.js) "
        "or put the tarball into the cache.")
    endif()
    # Download into a private temp dir inside the cache, verify, then rename:
    # the rename is atomic on one filesystem, so an interrupted download never
    # leaves a partial file under the final name.
    string(RANDOM LENGTH 12 _rnd)
    set(_tmp "${_srcmesh_cache}/.tmp-${_base}-${_rnd}")
    file(REMOVE_RECURSE "${_tmp}")
    file(MAKE_DIRECTORY "${_tmp}")
    message(STATUS "srcmesh: npm pack ${name}@${_ver}")
    execute_process(
      COMMAND "${SRCMESH_NPM_EXECUTABLE}" pack "${name}@${_ver}"
              --pack-destination "${_tmp}" --quiet
      WORKING_DIRECTORY "${_tmp}"
      RESULT_VARIABLE _rc
      OUTPUT_VARIABLE _out
      ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      file(REMOVE_RECURSE "${_tmp}")
      message(FATAL_ERROR
        "srcmesh: `npm pack ${name}@${_ver}` failed (${_rc}); check that npm and "
        "Node.js work and the npm registry is reachable:\n${_out}${_err}")
    endif()
    set(_got "${_tmp}/${_tgz_name}")
    if(NOT EXISTS "${_got}")
      # Fall back to whatever single tarball npm produced.
      file(GLOB _cands "${_tmp}/*.tgz")
      list(LENGTH _cands _n)
      if(NOT _n EQUAL 1)
        file(REMOVE_RECURSE "${_tmp}")
        message(FATAL_ERROR
          "srcmesh: `npm pack ${name}@${_ver}` did not produce ${_tgz_name}:\n${_out}${_err}")
      endif()
      set(_got "${_cands}")
    endif()
    _srcmesh_check_tarball("${name}" "${_got}" fresh)
    file(RENAME "${_got}" "${_tgz}")
    file(REMOVE_RECURSE "${_tmp}")
  endif()

  # The patches of this package; CONFIGURE_DEPENDS re-runs the configure when
  # one is added or removed, and each file is a configure dependency.
  set(_patches "")
  if(SRCMESH_PATCH_DEPS)
    file(GLOB _patches CONFIGURE_DEPENDS "${_srcmesh_patch_root}/${_base}/*.patch")
    list(SORT _patches)
  endif()
  set(_want "${_hex}")
  foreach(_patch IN LISTS _patches)
    file(SHA256 "${_patch}" _patch_hex)
    get_filename_component(_patch_name "${_patch}" NAME)
    string(APPEND _want "\n${_patch_name} ${_patch_hex}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_patch}")
  endforeach()

  # Unpack (and patch) only when the build tree lacks this exact tarball's
  # contents with these exact patches; the stamp records the digests of both.
  set(_dest "${_srcmesh_unpack_root}/${_base}")
  set(_stamp "${_dest}/.srcmesh-sha512")
  set(_have "")
  if(EXISTS "${_stamp}")
    file(READ "${_stamp}" _have)
  endif()
  if(NOT _have STREQUAL _want OR NOT IS_DIRECTORY "${_dest}/package")
    file(REMOVE_RECURSE "${_dest}")
    file(MAKE_DIRECTORY "${_dest}")
    file(ARCHIVE_EXTRACT INPUT "${_tgz}" DESTINATION "${_dest}")
    if(NOT IS_DIRECTORY "${_dest}/package")
      message(FATAL_ERROR "srcmesh: ${_tgz_name} has no package/ directory")
    endif()
    foreach(_patch IN LISTS _patches)
      _srcmesh_apply_patch("${name}" "${_patch}" "${_dest}")
    endforeach()
    file(WRITE "${_stamp}" "${_want}")
  endif()
  set("${out_var}" "${_dest}/package" PARENT_SCOPE)
endfunction()

# ---------------------------------------------------------------------------
# Runtime
# ---------------------------------------------------------------------------
srcmesh_npm_fetch("tree-sitter" _ts_pkg)
set(_ts_lib "${_ts_pkg}/vendor/tree-sitter/lib")
if(NOT EXISTS "${_ts_lib}/src/lib.c" OR NOT EXISTS "${_ts_lib}/include/tree_sitter/api.h")
  message(FATAL_ERROR "srcmesh: tree-sitter tarball lacks vendor/tree-sitter/lib/{src/lib.c,include}")
endif()

# lib.c is the amalgamation that #includes every other runtime source.
add_library(srcmesh_tree_sitter STATIC "${_ts_lib}/src/lib.c")
target_include_directories(srcmesh_tree_sitter
  PUBLIC "${_ts_lib}/include"
  PRIVATE "${_ts_lib}/src")
# Same feature macros as tree-sitter's own build (for fdopen, le16toh, ...).
target_compile_definitions(srcmesh_tree_sitter PRIVATE
  _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
set_target_properties(srcmesh_tree_sitter PROPERTIES
  C_STANDARD 11
  C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF
  POSITION_INDEPENDENT_CODE ON)
target_compile_options(srcmesh_tree_sitter PRIVATE -w)
# The parser loop is hot: keep it optimised even with no build type set.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  target_compile_options(srcmesh_tree_sitter PRIVATE -O2)
endif()

# ---------------------------------------------------------------------------
# Grammars
# ---------------------------------------------------------------------------
# Optimisation for the generated grammar sources (mostly static tables plus
# big lexer switch functions; parse time is dominated by the runtime).
# Measured on 2 cores, all 23 grammars: -O0 13.2 s, -O1 14.6 s, -O2 20.3 s;
# parse speed -O1 ~ -O2, -O0 ~7% slower.  -O1 is the best trade-off.
set(SRCMESH_GRAMMAR_OPT "-O1" CACHE STRING
  "Optimisation flag for the tree-sitter grammar sources")

set(SRCMESH_GRAMMAR_LANGS "")
add_library(srcmesh_grammars STATIC)
target_link_libraries(srcmesh_grammars PUBLIC srcmesh_tree_sitter)
set_target_properties(srcmesh_grammars PROPERTIES
  POSITION_INDEPENDENT_CODE ON LINKER_LANGUAGE C)

# srcmesh_add_grammar(LANG PACKAGE SUBDIR): compiles PACKAGE's SUBDIR/parser.c
# (+ scanner.c if present) into srcmesh_grammars.  Each grammar is its own
# OBJECT library so it sees only its own src dir: grammars ship different
# versions of tree_sitter/parser.h.
function(srcmesh_add_grammar lang package subdir)
  srcmesh_npm_fetch("${package}" _pkg)
  set(_src "${_pkg}/${subdir}")
  if(NOT EXISTS "${_src}/parser.c")
    message(FATAL_ERROR "srcmesh: ${package} has no ${subdir}/parser.c")
  endif()
  set(_files "${_src}/parser.c")
  if(EXISTS "${_src}/scanner.c")
    list(APPEND _files "${_src}/scanner.c")
  endif()
  set(_tgt "srcmesh_grammar_${lang}")
  add_library(${_tgt} OBJECT ${_files})
  target_include_directories(${_tgt} PRIVATE "${_src}")
  set_target_properties(${_tgt} PROPERTIES
    C_STANDARD 11
    C_STANDARD_REQUIRED ON
    C_EXTENSIONS ON
    POSITION_INDEPENDENT_CODE ON)
  # Third-party generated code: silence warnings, use the chosen -O level
  # (target options come after CMAKE_C_FLAGS_<CONFIG>, so this one wins).
  target_compile_options(${_tgt} PRIVATE -w ${SRCMESH_GRAMMAR_OPT})
  target_sources(srcmesh_grammars PRIVATE $<TARGET_OBJECTS:${_tgt}>)
  set(SRCMESH_GRAMMAR_LANGS ${SRCMESH_GRAMMAR_LANGS} "${lang}" PARENT_SCOPE)
endfunction()

#                    language     npm package                                 grammar dir
srcmesh_add_grammar(rust         "tree-sitter-rust"                           "src")
srcmesh_add_grammar(typescript   "tree-sitter-typescript"                     "typescript/src")
srcmesh_add_grammar(tsx          "tree-sitter-typescript"                     "tsx/src")
srcmesh_add_grammar(python       "tree-sitter-python"                         "src")
srcmesh_add_grammar(go           "tree-sitter-go"                             "src")
srcmesh_add_grammar(bash         "tree-sitter-bash"                           "src")
srcmesh_add_grammar(c            "tree-sitter-c"                              "src")
srcmesh_add_grammar(cpp          "tree-sitter-cpp"                            "src")
srcmesh_add_grammar(java         "tree-sitter-java"                           "src")
srcmesh_add_grammar(ruby         "tree-sitter-ruby"                           "src")
srcmesh_add_grammar(php          "tree-sitter-php"                            "php/src")
srcmesh_add_grammar(swift        "tree-sitter-swift"                          "src")
srcmesh_add_grammar(kotlin       "@tree-sitter-grammars/tree-sitter-kotlin"   "src")
srcmesh_add_grammar(solidity     "tree-sitter-solidity"                       "src")
srcmesh_add_grammar(sql          "@derekstride/tree-sitter-sql"               "src")
srcmesh_add_grammar(hcl          "@tree-sitter-grammars/tree-sitter-hcl"      "src")
srcmesh_add_grammar(c_sharp      "tree-sitter-c-sharp"                        "src")
srcmesh_add_grammar(scala        "tree-sitter-scala"                          "src")
srcmesh_add_grammar(dart         "@sengac/tree-sitter-dart"                   "src")
srcmesh_add_grammar(lua          "@tree-sitter-grammars/tree-sitter-lua"      "src")
srcmesh_add_grammar(luau         "tree-sitter-luau"                           "src")
srcmesh_add_grammar(pascal       "tree-sitter-pascal"                         "src")
srcmesh_add_grammar(svelte       "@tree-sitter-grammars/tree-sitter-svelte"   "src")

# The Swift scanner's own create function allocates a zero-size state; it is
# renamed out of the way and replaced by one that allocates the real size.
set_source_files_properties("${_srcmesh_unpack_root}/tree-sitter-swift/package/src/scanner.c"
  TARGET_DIRECTORY srcmesh_grammar_swift
  PROPERTIES COMPILE_DEFINITIONS
  "tree_sitter_swift_external_scanner_create=srcmesh_unused_swift_scanner_create")
target_sources(srcmesh_grammar_swift PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../src/lang/swift_scanner_state.c")


"""The language table: tags, extensions, the search order and per-language parsing."""
import pytest

import srcmesh

# (tag, extensions) in declaration order.
LANGUAGES = [
    ("rust", ["rs"]),
    ("typescript", ["ts", "tsx"]),
    ("javascript", ["js", "jsx", "mjs", "cjs"]),
    ("python", ["py", "pyi"]),
    ("go", ["go"]),
    ("shell", ["sh", "bash", "zsh"]),
    ("c", ["c", "h"]),
    ("cpp", ["cc", "cpp", "cxx", "hh", "hpp", "hxx"]),
    ("java", ["java"]),
    ("ruby", ["rb"]),
    ("php", ["php"]),
    ("swift", ["swift"]),
    ("kotlin", ["kt", "kts"]),
    ("solidity", ["sol"]),
    ("sql", ["sql"]),
    ("hcl", ["tf", "hcl", "tfvars"]),
    ("csharp", ["cs"]),
    ("scala", ["scala", "sc"]),
    ("dart", ["dart"]),
    ("lua", ["lua"]),
    ("luau", ["luau"]),
    ("pascal", ["pas", "dpr", "dpk", "lpr"]),
    ("svelte", ["svelte"]),
]
ALL_EXTENSIONS = [(tag, ext) for tag, exts in LANGUAGES for ext in exts]


@pytest.mark.parametrize("tag, ext", ALL_EXTENSIONS)
def test_every_extension_maps_to_its_language(tag, ext):
    assert srcmesh.language_of(f"src/file.{ext}") == tag
    assert srcmesh.language_of(f"src/FILE.{ext.upper()}") == tag


@pytest.mark.parametrize(
    "path, tag",
    [
        ("a/b.PY", "python"),
        ("x.h", "c"),
        ("x.hpp", "cpp"),
        ("main.tfvars", "hcl"),
        ("m.mjs", "javascript"),
        ("a.luau", "luau"),
        ("a.lua", "lua"),
        ("a.tsx", "typescript"),
        ("a.jsx", "javascript"),
        ("py", "python"),  # no period: the whole path is compared
        ("Makefile", None),
        ("lib.d/README", None),  # the last period is in a directory name
        ("archive.tar.gz", None),
        ("a.py.bak", None),
        ("a.", None),
        ("a.K\u212a", None),  # "kk" after lower-casing
        ("a.\u212at", "kotlin"),  # KELVIN SIGN lower-cases to "k"
        ("a.\u212aTS", "kotlin"),
        ("a.p\u0130", None),  # lower-cases to "pi\u0307"
        ("a.py\x00", None),
        ("a.\u00e9", None),
    ],
)
def test_language_of(path, tag):
    assert srcmesh.language_of(path) == tag


@pytest.mark.parametrize("tag, ext", [(tag, exts[0]) for tag, exts in LANGUAGES] + [("javascript", "jsx"), ("typescript", "tsx")])
def test_every_language_extracts_at_least_its_module_symbol(tag, ext):
    path = f"pkg/sample.{ext}"
    facts = srcmesh.extract(path, "}{ (( not valid in any language ]] \n")
    assert facts["file"] == path
    assert facts["lang"] == tag
    modules = [s for s in facts["symbols"] if s["kind"] == "Module"]
    assert len(modules) == 1
    module = modules[0]
    assert module["id"]["lang"] == tag
    assert module["visibility"] == "Public"
    assert module["line"] == 1
    assert module["span"]["start"] == 0
    assert module["file"] == path


def test_empty_module_name_gives_identity_without_descriptors():
    facts = srcmesh.extract("infra/.tf", "")
    [module] = facts["symbols"]
    assert module["name"] == ""
    assert module["id"] == {"version": 1, "scip": "srcmesh . . . ", "lang": "hcl"}

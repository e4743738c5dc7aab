#!/usr/bin/env python3
"""Builds the seed corpora and keyword dictionaries of the fuzz target.

For every language, samples files of the real-code corpus (smaller ones first,
bigger ones cut at --max-size, 4 KB) into SEEDS/<tag>/, each prefixed with the two
bytes the target reads first (language index, path variant), and writes
DICTS/<tag>.dict with the grammar's keywords: the anonymous, word-like node
types of each pinned grammar's src/node-types.json (and the named keyword nodes
of grammars that match keywords in any case), read from the npm tarball
cache that the build fills.

    python3 fuzz/seeds.py [--lang python,rust] [--per-lang 200] [--max-size 16384]

Everything goes under ~/.cache/srcmesh/fuzz (or --out), outside the repository;
running again replaces what it wrote.
"""
from __future__ import annotations

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import sys
import tarfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Language order of the target's first byte (the `Language` enumeration).
LANGS = [
    "rust", "typescript", "javascript", "python", "go", "shell", "c", "cpp", "java", "ruby",
    "php", "swift", "kotlin", "solidity", "sql", "hcl", "csharp", "scala", "dart", "lua",
    "luau", "pascal", "svelte",
]

# Path variants whose grammar depends on the extension (the target's table):
# TSX for .tsx and .jsx. Other files take a variant at random.
VARIANT_BY_EXT = {
    "typescript": {"ts": 0, "tsx": 1},
    "javascript": {"js": 0, "jsx": 1, "mjs": 2, "cjs": 3},
}

# npm package and grammar folders whose keywords make each language's
# dictionary. Svelte's scripts are TypeScript or JavaScript.
GRAMMARS = {
    "rust": [("tree-sitter-rust", "src")],
    "typescript": [("tree-sitter-typescript", "typescript/src"), ("tree-sitter-typescript", "tsx/src")],
    "javascript": [("tree-sitter-typescript", "tsx/src")],
    "python": [("tree-sitter-python", "src")],
    "go": [("tree-sitter-go", "src")],
    "shell": [("tree-sitter-bash", "src")],
    "c": [("tree-sitter-c", "src")],
    "cpp": [("tree-sitter-cpp", "src")],
    "java": [("tree-sitter-java", "src")],
    "ruby": [("tree-sitter-ruby", "src")],
    "php": [("tree-sitter-php", "php/src")],
    "swift": [("tree-sitter-swift", "src")],
    "kotlin": [("@tree-sitter-grammars/tree-sitter-kotlin", "src")],
    "solidity": [("tree-sitter-solidity", "src")],
    "sql": [("@derekstride/tree-sitter-sql", "src")],
    "hcl": [("@tree-sitter-grammars/tree-sitter-hcl", "src")],
    "csharp": [("tree-sitter-c-sharp", "src")],
    "scala": [("tree-sitter-scala", "src")],
    "dart": [("@sengac/tree-sitter-dart", "src")],
    "lua": [("@tree-sitter-grammars/tree-sitter-lua", "src")],
    "luau": [("tree-sitter-luau", "src")],
    "pascal": [("tree-sitter-pascal", "src")],
    "svelte": [("@tree-sitter-grammars/tree-sitter-svelte", "src"),
               ("tree-sitter-typescript", "typescript/src")],
}

WORD = re.compile(r"^[A-Za-z_@#$%][A-Za-z0-9_?!:$-]*$")
KEYWORD_NODE = re.compile(r"^(?:keyword_([a-z]+)|k([A-Z][A-Za-z]+))$")


def cache_home() -> Path:
    return Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")


def npm_cache() -> Path:
    if os.environ.get("SRCMESH_DEPS_CACHE"):
        return Path(os.environ["SRCMESH_DEPS_CACHE"])
    return cache_home() / "srcmesh" / "npm"


def pinned_versions() -> dict[str, str]:
    text = (ROOT / "cmake" / "npm-pins.cmake").read_text()
    return dict(re.findall(r'srcmesh_npm_pin\("([^"]+)"\s+"([^"]+)"', text))


def tarball(package: str, version: str) -> Path:
    base = package.lstrip("@").replace("/", "-")
    return npm_cache() / f"{base}-{version}.tgz"


def keywords(lang: str, versions: dict[str, str]) -> list[str]:
    words: set[str] = set()
    for package, folder in GRAMMARS[lang]:
        path = tarball(package, versions[package])
        if not path.exists():
            sys.exit(f"seeds.py: {path} is missing; configure a build once to fetch the grammars")
        with tarfile.open(path) as tar:
            member = tar.extractfile(f"package/{folder}/node-types.json")
            if member is None:
                sys.exit(f"seeds.py: {path} has no {folder}/node-types.json")
            types = json.load(member)
        stack = list(types)
        while stack:
            node = stack.pop()
            kind = node["type"]
            if not node.get("named", True) and WORD.match(kind):
                words.add(kind)
            # Grammars with case-insensitive keywords name them: SQL's
            # keyword_select, Pascal's kBegin.
            elif m := KEYWORD_NODE.match(kind):
                words.add((m.group(1) or m.group(2)).lower())
            for key in ("subtypes", "children"):
                value = node.get(key)
                if isinstance(value, dict):
                    stack.extend(value.get("types", []))
                elif isinstance(value, list):
                    stack.extend(value)
            for field in (node.get("fields") or {}).values():
                stack.extend(field.get("types", []))
    return sorted(words)


def dict_entry(i: int, word: str) -> str:
    escaped = "".join(c if 32 <= ord(c) < 127 and c not in '"\\' else f"\\x{ord(c):02x}"
                      for c in word)
    return f'kw{i}="{escaped}"'


def sample(lang: str, corpus: Path, count: int, max_size: int, rng: random.Random) -> list[Path]:
    files = sorted(p for p in (corpus / lang).rglob("*") if p.is_file())
    small = [p for p in files if p.stat().st_size <= max_size]
    big = [p for p in files if p.stat().st_size > max_size]
    rng.shuffle(small)
    rng.shuffle(big)
    return (small + big)[:count]


def main() -> int:
    default_out = cache_home() / "srcmesh" / "fuzz"
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", type=Path, default=cache_home() / "srcmesh-eval" / "corpus",
                    help="real-code corpus, one folder per language tag")
    ap.add_argument("--out", type=Path, default=default_out,
                    help="writes OUT/seeds/<tag>/ and OUT/dicts/<tag>.dict (default %(default)s)")
    ap.add_argument("--lang", help="comma-separated tags (default: all)")
    ap.add_argument("--per-lang", type=int, default=200, help="files per language")
    ap.add_argument("--max-size", type=int, default=4096, help="bytes kept of a file")
    ap.add_argument("--seed", type=int, default=1, help="seed of the sampling")
    args = ap.parse_args()

    langs = args.lang.split(",") if args.lang else LANGS
    unknown = [t for t in langs if t not in LANGS]
    if unknown:
        ap.error(f"unknown language tag(s): {', '.join(unknown)}")
    if args.out.resolve().is_relative_to(ROOT):
        ap.error("--out must lie outside the repository")
    versions = pinned_versions()
    for lang in langs:
        rng = random.Random(f"{args.seed}:{lang}")
        seeds_dir = args.out / "seeds" / lang
        shutil.rmtree(seeds_dir, ignore_errors=True)
        seeds_dir.mkdir(parents=True)
        chosen = sample(lang, args.corpus, args.per_lang, args.max_size, rng)
        by_ext = VARIANT_BY_EXT.get(lang, {})
        for path in chosen:
            ext = path.suffix.lstrip(".").lower()
            variant = by_ext[ext] if ext in by_ext else rng.randrange(256)
            data = bytes([LANGS.index(lang), variant]) + path.read_bytes()[: args.max_size]
            name = hashlib.sha1(data).hexdigest()
            (seeds_dir / name).write_bytes(data)
        words = keywords(lang, versions)
        dicts = args.out / "dicts"
        dicts.mkdir(parents=True, exist_ok=True)
        (dicts / f"{lang}.dict").write_text(
            "".join(dict_entry(i, w) + "\n" for i, w in enumerate(words)))
        print(f"{lang:<11} {len(chosen):4} seeds  {len(words):4} keywords")
    return 0


if __name__ == "__main__":
    sys.exit(main())

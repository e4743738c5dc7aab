"""Finding the source files of a tree: .gitignore files, globs, languages, symlinks once."""
from __future__ import annotations

import os
import stat
from dataclasses import dataclass, field
from typing import Any, Iterable

import pathspec

import srcmesh

from .errors import UsageError
from .progress import QUIET, Progress

# The tags `language_of` can answer, in the module's own order.
LANGUAGE_TAGS = (
    "rust", "typescript", "javascript", "python", "go", "shell", "c", "cpp", "java",
    "ruby", "php", "swift", "kotlin", "solidity", "sql", "hcl", "csharp", "scala",
    "dart", "lua", "luau", "pascal", "svelte",
)

# Version-control folders are never source, whatever the ignore files say.
_VCS_DIRS = frozenset({".git", ".hg", ".svn"})

DEFAULT_MAX_BYTES = 1 << 20


@dataclass(frozen=True)
class WalkOptions:
    """What to take from a tree; saved with the index so later queries walk the same way."""

    include: tuple[str, ...] = ()
    exclude: tuple[str, ...] = ()
    langs: tuple[str, ...] = ()
    max_bytes: int = DEFAULT_MAX_BYTES
    gitignore: bool = True

    def to_json(self) -> dict[str, Any]:
        return {
            "include": list(self.include),
            "exclude": list(self.exclude),
            "langs": list(self.langs),
            "max_bytes": self.max_bytes,
            "gitignore": self.gitignore,
        }

    @classmethod
    def from_json(cls, value: object) -> WalkOptions:
        if not isinstance(value, dict):
            return cls()

        def texts(key: str) -> tuple[str, ...]:
            items = value.get(key, [])
            return tuple(x for x in items if isinstance(x, str)) if isinstance(items, list) else ()

        max_bytes = value.get("max_bytes")
        return cls(
            include=texts("include"),
            exclude=texts("exclude"),
            langs=tuple(t for t in texts("langs") if t in LANGUAGE_TAGS),
            max_bytes=max_bytes if isinstance(max_bytes, int) and max_bytes > 0 else DEFAULT_MAX_BYTES,
            gitignore=value.get("gitignore", True) is not False,
        )


def check_langs(tags: Iterable[str]) -> tuple[str, ...]:
    """The language filter, checked; accepts repeated flags and comma-separated lists."""
    out: list[str] = []
    for item in tags:
        for tag in item.split(","):
            tag = tag.strip().lower()
            if not tag:
                continue
            if tag not in LANGUAGE_TAGS:
                raise UsageError(f"unknown language {tag!r}; expected one of: {', '.join(LANGUAGE_TAGS)}")
            if tag not in out:
                out.append(tag)
    return tuple(out)


def compile_globs(patterns: Iterable[str], select: bool = False) -> pathspec.PathSpec[Any] | None:
    """Gitignore-style patterns (`*.py`, `src/**`, `!vendor/`), relative to the tree's root.

    With `select`, patterns that only leave things out (`!*.pyi`) select everything else.
    """
    lines = [p for p in patterns if p.strip()]
    if not lines:
        return None
    if select and all(p.startswith("!") for p in lines):
        lines.insert(0, "*")
    try:
        return pathspec.GitIgnoreSpec.from_lines(lines)
    except Exception as err:  # pathspec raises its own error types for bad patterns
        raise UsageError(f"bad glob pattern: {err}") from None


@dataclass(frozen=True)
class SourceFile:
    """A file to extract: its path as the index names it (relative, with slashes) and its stat."""

    path: str
    abspath: str
    lang: str
    size: int
    mtime_ns: int
    ino: int


@dataclass
class WalkResult:
    files: list[SourceFile] = field(default_factory=list)
    # (path, reason): source files and folders that were passed over, and why.
    skipped: list[tuple[str, str]] = field(default_factory=list)


class _Ignores:
    """The .gitignore files that apply inside one folder, the nearest last."""

    def __init__(self, specs: tuple[tuple[str, pathspec.PathSpec[Any]], ...] = ()) -> None:
        self.specs = specs

    def with_file(self, base: str, path: str) -> _Ignores:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                spec = pathspec.GitIgnoreSpec.from_lines(f.read().splitlines())
        except (OSError, ValueError):
            # An unreadable or malformed ignore file ignores nothing, as with git.
            return self
        return _Ignores(self.specs + ((base, spec),))

    def ignored(self, rel: str) -> bool:
        # The nearest file that has an opinion decides, as git does.
        for base, spec in reversed(self.specs):
            if rel.startswith(base):
                verdict = spec.check_file(rel[len(base):]).include
                if verdict is not None:
                    return bool(verdict)
        return False


def walk(root: str, options: WalkOptions, cache_dir: str | None = None,
         progress: Progress = QUIET) -> WalkResult:
    """Lists the tree's source files in path order; `root` must be a folder."""
    include = compile_globs(options.include, select=True)
    exclude = compile_globs(options.exclude)
    langs = frozenset(options.langs)
    cache_real = os.path.realpath(cache_dir) if cache_dir else None
    result = WalkResult()

    root_stat = os.stat(root)
    first_seen: dict[tuple[int, int], str] = {(root_stat.st_dev, root_stat.st_ino): "."}
    ignores = _Ignores()
    if options.gitignore:
        exclude_file = os.path.join(root, ".git", "info", "exclude")
        if os.path.isfile(exclude_file):
            ignores = ignores.with_file("", exclude_file)

    with progress.phase("walk") as phase:
        # An explicit stack keeps deep trees off the interpreter's recursion limit;
        # children are pushed in reverse so paths come out sorted.
        stack: list[tuple[str, str, _Ignores, frozenset[tuple[int, int]]]] = [
            (root, "", ignores, frozenset(first_seen))
        ]
        while stack:
            dir_abs, dir_rel, ignores, ancestors = stack.pop()
            try:
                entries = sorted(os.scandir(dir_abs), key=lambda e: e.name)
            except OSError as err:
                result.skipped.append((dir_rel or ".", f"unreadable folder ({err.strerror})"))
                continue
            if options.gitignore and any(e.name == ".gitignore" for e in entries):
                ignores = ignores.with_file(dir_rel, os.path.join(dir_abs, ".gitignore"))
            subdirs: list[tuple[str, str, _Ignores, frozenset[tuple[int, int]]]] = []
            for entry in entries:
                rel = dir_rel + entry.name
                try:
                    is_dir = entry.is_dir()
                except OSError:
                    is_dir = False
                if not _utf8(entry.name):
                    # Paths are UTF-8 text everywhere in the index: such a name cannot be kept.
                    shown = rel.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
                    if is_dir:
                        result.skipped.append((shown + "/", "folder name is not UTF-8"))
                    elif srcmesh.language_of(shown) is not None:
                        result.skipped.append((shown, "file name is not UTF-8"))
                    continue
                if is_dir:
                    if entry.name in _VCS_DIRS:
                        continue
                    if ignores.ignored(rel + "/") or (exclude is not None and exclude.match_file(rel + "/")):
                        continue
                    try:
                        st = entry.stat()
                    except OSError as err:
                        result.skipped.append((rel + "/", f"unreadable folder ({err.strerror})"))
                        continue
                    if cache_real is not None and os.path.realpath(entry.path) == cache_real:
                        continue
                    key = (st.st_dev, st.st_ino)
                    if key in ancestors:
                        result.skipped.append((rel + "/", "symlink loop"))
                        continue
                    if key in first_seen:
                        result.skipped.append((rel + "/", f"same folder as {first_seen[key]}/, already walked"))
                        continue
                    first_seen[key] = rel
                    subdirs.append((entry.path, rel + "/", ignores, ancestors | {key}))
                    continue
                lang = srcmesh.language_of(rel)
                if lang is None or (langs and lang not in langs):
                    continue
                if ignores.ignored(rel):
                    continue
                if exclude is not None and exclude.match_file(rel):
                    continue
                if include is not None and not include.match_file(rel):
                    continue
                try:
                    st = entry.stat()
                except OSError as err:
                    reason = "broken symlink" if entry.is_symlink() else f"unreadable ({err.strerror})"
                    result.skipped.append((rel, reason))
                    continue
                if not stat.S_ISREG(st.st_mode):
                    continue
                if st.st_size > options.max_bytes:
                    result.skipped.append((rel, f"too large ({st.st_size} bytes)"))
                    continue
                result.files.append(SourceFile(rel, entry.path, lang, st.st_size, st.st_mtime_ns, st.st_ino))
                phase.advance()
            stack.extend(reversed(subdirs))
    return result


def _utf8(name: str) -> bool:
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def decode_source(data: bytes) -> tuple[str | None, str]:
    """The text of a file, or None and the reason it cannot be taken as UTF-8 source."""
    if data.startswith((b"\xff\xfe", b"\xfe\xff")):
        return None, "UTF-16 text, not UTF-8"
    if b"\0" in data[:8192]:
        return None, "binary"
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as err:
        return None, f"not UTF-8 (invalid byte at offset {err.start})"
    # A byte-order mark is not part of the source; offsets then count from after it.
    return (text[1:] if text.startswith("\ufeff") else text), ""

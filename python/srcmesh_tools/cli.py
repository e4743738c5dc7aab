"""The `srcmesh` command: index a tree, then ask what depends on a symbol."""
from __future__ import annotations

import argparse
import difflib
import fnmatch
import gc
import os
import sys
from typing import Any, BinaryIO, Callable, Mapping, NoReturn, Sequence, TextIO


from . import names, output
from .errors import ToolError, UsageError
from .progress import Progress
from .walk import DEFAULT_MAX_BYTES, WalkOptions, check_langs, compile_globs
from .workspace import CACHE_NAME, DEFAULT_TIER, Workspace, check_tier

_U32_MAX = 2**32 - 1
CONFIDENCES = ("Heuristic", "NameOnly", "Scoped", "Exact")
KINDS = ("Function", "Method", "Struct", "Enum", "Field", "Variant", "Trait", "Interface", "Class", "TypeAlias",
         "Const", "Static", "Module", "Impl", "Table", "View", "Column", "Resource", "Other")
ROLES = ("Call", "IsImplementation", "Import", "ModuleRef", "TypeRef", "Read", "Write")
EXIT_CODES = "exit status: 0 done, 1 no answer (no such symbol, ambiguous name, a failure), 2 bad command line"


class _Parser(argparse.ArgumentParser):
    """Reports a bad command line in one line, not with the usage text first."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def _count(low: int) -> Callable[[str], int]:
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a whole number, not {text!r}") from None
        if value < low:
            raise argparse.ArgumentTypeError(f"must be at least {low}, not {value}")
        if value > _U32_MAX:
            raise argparse.ArgumentTypeError(f"must be at most {_U32_MAX}, not {value}")
        return value

    return parse


def _size(text: str) -> int:
    units = {"": 1, "k": 1 << 10, "m": 1 << 20, "g": 1 << 30}
    t = text.strip().lower().removesuffix("b").removesuffix("i")
    unit = t[-1:] if t[-1:] in units and t[-1:] != "" else ""
    try:
        value = int(t[: len(t) - len(unit)]) * units[unit]
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a size such as 500000, 512k or 2M, not {text!r}") from None
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be positive, not {text!r}")
    return value


def _choice(options: Sequence[str]) -> Callable[[str], str]:
    by_lower = {o.lower(): o for o in options}

    def parse(text: str) -> str:
        found = by_lower.get(text.lower())
        if found is None:
            raise argparse.ArgumentTypeError(f"{text!r} is not one of {', '.join(options)}")
        return found

    return parse


# -- shared plumbing ------------------------------------------------------------------


def _progress(args: argparse.Namespace) -> Progress:
    return Progress(enabled=False) if args.quiet else Progress()


def _open(args: argparse.Namespace, **kw: Any) -> Workspace:
    # Filters are checked before any indexing work starts.
    if hasattr(args, "lang"):
        args.lang = list(check_langs(args.lang))
    if hasattr(args, "kind"):
        try:
            args.kind = [_choice(KINDS)(k) for k in args.kind]
        except argparse.ArgumentTypeError as err:
            raise UsageError(f"argument --kind: {err}") from None
    if hasattr(args, "path"):
        compile_globs(args.path)
    if args.dir is None:
        args.dir = _indexed_folder() if args.cache is None else "."
    ws = Workspace(args.dir, cache=args.cache, progress=_progress(args), **kw)
    summary = ws.refresh()
    if summary.save_error and not args.quiet:
        print(f"srcmesh: warning: index not saved: {summary.save_error}", file=sys.stderr)
    return ws


def _indexed_folder() -> str:
    """The current folder or the nearest one above it that has an index, as git finds its
    repository; the current folder when none has."""
    here = os.getcwd()
    folder = here
    while True:
        if os.path.isfile(os.path.join(folder, CACHE_NAME, "index.json")):
            return folder if folder != here else "."
        parent = os.path.dirname(folder)
        if parent == folder:
            return "."
        folder = parent


def _targets(ws: Workspace, args: argparse.Namespace) -> list[names.Target]:
    """The symbols NAME stands for after the filters; one unless --all, else an error."""
    found = names.lookup(ws.index, args.name)
    narrowed = names.narrow(found, args.path, args.lang, args.kind)
    if not narrowed:
        raise ToolError(_no_match(ws, args.name, filtered=bool(found)))
    if len(narrowed) > 1 and not args.all:
        lines = [f"`{args.name}` names {len(narrowed)} symbols; pick one with a qualified name "
                 f"(FILE:NAME, a.b.NAME or a SCIP string), --path, --lang or --kind, or use --all:"]
        rows = [[t.symbol["kind"] if t.symbol else "", names.display(t.wire), t.where,
                 str(t.wire.get("lang", ""))] for t in narrowed]
        lines += ["  " + line for line in output.columns(rows)]
        raise ToolError("\n".join(lines))
    return narrowed


def _no_match(ws: Workspace, name: str, filtered: bool) -> str:
    files = ws.summary.files
    if files == 0:
        return f"no source files indexed in {ws.root}"
    if filtered:
        return f"no symbol named `{name}` passes the --path, --lang and --kind filters"
    message = f"no symbol named `{name}` in {files} indexed files"
    bare = name.rsplit(".", 1)[-1].rsplit("/", 1)[-1].rsplit("#", 1)[-1]
    close = difflib.get_close_matches(bare, sorted({s["name"] for s in ws.graph["symbols"]}), n=3)
    if close:
        message += "; similar names: " + ", ".join(close)
    return message


def _shown(path: str) -> str:
    """A path as text that can be printed, whatever bytes the file system gave."""
    return os.fsencode(path).decode("utf-8", "replace")


def _heading(t: names.Target) -> str:
    if t.symbol is None:
        return names.display(t.wire)
    return f"{names.display(t.wire)}  ({t.symbol['kind']}, {t.where})"


def _at(occ: Mapping[str, Any]) -> str:
    return f"{occ['file']}:{occ['line']}"


# -- commands -----------------------------------------------------------------------


def cmd_index(args: argparse.Namespace, out: TextIO) -> int:
    options = WalkOptions(
        include=tuple(args.include), exclude=tuple(args.exclude), langs=check_langs(args.lang),
        max_bytes=args.max_size, gitignore=not args.no_gitignore,
    )
    tier = check_tier(args.tier) if args.tier is not None else None
    ws = Workspace(args.dir, cache=args.cache, options=options, tier=tier, progress=_progress(args),
                   jobs=args.jobs)
    summary = ws.refresh()
    if summary.save_error:
        raise ToolError(f"cannot write the index cache: {summary.save_error} (choose another place with --cache)")
    if args.quiet:
        return 0
    s = summary
    out.write(f"indexed {s.files} files in {s.seconds:.1f} s ({s.extracted} extracted, {s.reused} unchanged)\n")
    rows = [[lang, str(n)] for lang, n in sorted(s.per_lang.items(), key=lambda kv: (-kv[1], kv[0]))]
    if rows:
        width = max(len(r[0]) for r in rows)
        for lang, n in rows:
            out.write(f"  {lang.ljust(width)}  {n:>7}\n")
    if s.skipped:
        out.write(f"skipped {len(s.skipped)}:\n")
        shown = s.skipped if args.verbose else s.skipped[:20]
        for path, reason in shown:
            out.write(f"  {path}: {reason}\n")
        if len(shown) < len(s.skipped):
            out.write(f"  ... and {len(s.skipped) - len(shown)} more (all of them with --verbose)\n")
    out.write(f"{s.symbols} symbols, {s.edges} edges (tier {s.tier})\n")
    out.write(f"saved in {_shown(ws.store.path)}\n")
    return 0


def cmd_impact(args: argparse.Namespace, out: TextIO) -> int:
    ws = _open(args)
    for n, t in enumerate(_targets(ws, args)):
        result = ws.index.impact(t.wire, args.depth, args.limit, role=args.role, min_confidence=args.min_confidence)
        if args.json:
            output.json_line(out, {"target": t.wire, "symbol": t.symbol, **result})
            continue
        if n:
            out.write("\n")
        out.write(f"impact of {_heading(t)}\n")
        steps = result["steps"]
        if steps:
            output.table(out, ["depth", "confidence", "symbol", "via", "at"], [
                [str(s["depth"]), s["path_confidence"], names.display(s["symbol"]), s["via"]["role"],
                 _at(s["via"]["occ"])] for s in steps])
        noun = "symbol depends" if len(steps) == 1 else "symbols depend"
        line = f"{len(steps)} {noun} on it" if steps else "nothing depends on it"
        if result["truncated"]:
            line += f" (truncated: more lies beyond depth {args.depth} or {args.limit} rows)"
        out.write(line + "\n")
    return 0


def cmd_refs(args: argparse.Namespace, out: TextIO) -> int:
    ws = _open(args)
    both = not args.incoming and not args.outgoing
    for n, t in enumerate(_targets(ws, args)):
        kw: dict[str, Any] = {"role": args.role, "min_confidence": args.min_confidence}
        incoming = ws.index.incoming(t.wire, args.limit, **kw) if both or args.incoming else []
        outgoing = ws.index.outgoing(t.wire, args.limit, **kw) if both or args.outgoing else []
        if args.json:
            output.json_line(out, {"target": t.wire, "symbol": t.symbol, "incoming": incoming, "outgoing": outgoing})
            continue
        if n:
            out.write("\n")
        out.write(f"references of {_heading(t)}\n")
        rows = [["in", e["role"], e["confidence"], names.display(e["from"]), _at(e["occ"])] for e in incoming]
        rows += [["out", e["role"], e["confidence"], names.display(e["to"]), _at(e["occ"])] for e in outgoing]
        if rows:
            output.table(out, ["dir", "role", "confidence", "symbol", "at"], rows)
        out.write(f"{len(incoming)} incoming, {len(outgoing)} outgoing\n")
    return 0


def symbol_matcher(pattern: str) -> Callable[[dict[str, Any]], bool]:
    """Shell-style pattern on the bare name; with a dot, slash, # or :: on the
    qualified name (`User.save*` matches `app.models.User.save_all`)."""
    pat = pattern.replace("::", ".").replace("/", ".").replace("#", ".")
    if pat.endswith("()"):
        pat = pat[:-2]
    if "." not in pat:
        return lambda s: fnmatch.fnmatchcase(s["name"], pat)

    def match(s: dict[str, Any]) -> bool:
        q = names.qualified(s["id"])
        return fnmatch.fnmatchcase(q, pat) or fnmatch.fnmatchcase(q, "*." + pat)

    return match


def cmd_symbols(args: argparse.Namespace, out: TextIO) -> int:
    ws = _open(args)
    match = symbol_matcher(args.pattern)
    found = [names.Target(s["id"], s) for s in ws.graph["symbols"] if match(s)]
    found = names.narrow(found, args.path, args.lang, args.kind)
    shown = found[: args.limit] if args.limit else found
    if args.json:
        for t in shown:
            output.json_line(out, t.symbol)
    else:
        if shown:
            output.table(out, ["kind", "symbol", "at"], [
                [t.symbol["kind"] if t.symbol else "", names.display(t.wire), t.where] for t in shown])
        more = f" (showing {len(shown)})" if len(shown) < len(found) else ""
        out.write(f"{len(found)} symbols match{more}\n")
    if not found:
        return 1
    return 0


def cmd_export(args: argparse.Namespace, out: TextIO) -> int:
    ws = _open(args)
    if args.format == "json":
        if args.output in (None, "-"):
            _export_json(ws, out)
        else:
            with _create_text(args.output) as f:
                _export_json(ws, f)
        return 0
    from .scip import scip_index  # protobuf is loaded only for this format

    data = scip_index(ws, arguments=list(args.argv)).SerializeToString(deterministic=True)
    target = args.output or "index.scip"
    if target == "-":
        if sys.stdout.isatty():
            raise UsageError("will not write a binary SCIP index to a terminal; use -o FILE")
        sys.stdout.flush()
        sys.stdout.buffer.write(data)
        sys.stdout.flush()
    else:
        with _create_binary(target) as f:
            f.write(data)
        if not args.quiet:
            print(f"wrote {target} ({len(data)} bytes, {len(ws.graph['symbols'])} symbols)", file=sys.stderr)
    return 0


def _create_text(path: str) -> TextIO:
    try:
        return open(path, "w", encoding="utf-8")
    except OSError as err:
        raise ToolError(f"cannot write {path}: {err.strerror}") from None


def _create_binary(path: str) -> BinaryIO:
    try:
        return open(path, "wb")
    except OSError as err:
        raise ToolError(f"cannot write {path}: {err.strerror}") from None


def _export_json(ws: Workspace, out: TextIO) -> None:
    for s in ws.graph["symbols"]:
        output.json_line(out, {"symbol": s})
    for e in ws.graph["edges"]:
        output.json_line(out, {"edge": e})


# -- the parser ---------------------------------------------------------------------


def build_parser() -> argparse.ArgumentParser:
    common = _Parser(add_help=False)
    common.add_argument("--cache", metavar="PATH",
                        help=f"folder of the saved index (default: DIR/{CACHE_NAME})")
    common.add_argument("-q", "--quiet", action="store_true", help="no progress lines, no summary")

    query = _Parser(add_help=False, parents=[common])
    query.add_argument("-C", "--dir", metavar="DIR",
                       help="the indexed tree (default: the nearest folder up from here with an index, else "
                            "the current folder, indexed first)")
    query.add_argument("--json", action="store_true", help="one JSON object per line instead of a table")

    pick = _Parser(add_help=False)
    pick.add_argument("name", metavar="NAME",
                      help="bare name (echo), qualified name (click.utils.echo, app/models.User.save), "
                           "FILE:NAME (app/models.py:User.save) or SCIP string")
    pick.add_argument("--path", action="append", default=[], metavar="GLOB",
                      help="only symbols in files matching GLOB (gitignore style; !GLOB leaves out); repeatable")
    pick.add_argument("--lang", action="append", default=[], metavar="LANG", help="only symbols of this language")
    pick.add_argument("--kind", action="append", default=[], metavar="KIND",
                      help="only symbols of this kind (Function, Method, Class, ...)")
    pick.add_argument("--all", action="store_true", help="answer for every symbol NAME names, not just one")
    pick.add_argument("--min-confidence", type=_choice(CONFIDENCES), metavar="LEVEL",
                      help=f"follow only edges at least this sure: {', '.join(CONFIDENCES)}")
    pick.add_argument("--role", type=_choice(ROLES), metavar="ROLE",
                      help=f"follow only edges of this role: {', '.join(ROLES)}")

    parser = _Parser(prog="srcmesh", description="Index a source tree and ask what depends on a symbol.",
                     epilog=EXIT_CODES)
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    sub.required = True

    p = sub.add_parser("index", parents=[common], help="index a tree (again: only what changed)",
                       description="Walk DIR, extract every source file, resolve the graph and save it in a cache "
                                   "folder. A later run extracts only new and changed files.", epilog=EXIT_CODES)
    p.add_argument("dir", nargs="?", default=".", metavar="DIR", help="the tree to index (default: .)")
    p.add_argument("--include", action="append", default=[], metavar="GLOB",
                   help="index only files matching GLOB (gitignore style); repeatable")
    p.add_argument("--exclude", action="append", default=[], metavar="GLOB",
                   help="leave out files and folders matching GLOB; repeatable")
    p.add_argument("--lang", action="append", default=[], metavar="LANG",
                   help="index only these languages (python, typescript, ...); repeatable or comma-separated")
    p.add_argument("--tier", metavar="TIER", help=f"resolution tier (default: {DEFAULT_TIER}, or the saved one)")
    p.add_argument("--max-size", type=_size, default=DEFAULT_MAX_BYTES, metavar="SIZE",
                   help="skip files larger than SIZE (default 1M)")
    p.add_argument("--no-gitignore", action="store_true", help="index files that .gitignore files leave out")
    p.add_argument("-j", "--jobs", type=_count(1), default=os.cpu_count() or 1, metavar="N",
                   help="extract with N processes (default: one per core)")
    p.add_argument("-v", "--verbose", action="store_true", help="list every skipped file")
    p.set_defaults(func=cmd_index)

    p = sub.add_parser("impact", parents=[query, pick], help="what depends on a symbol, level by level",
                       description="List the symbols that reach NAME through incoming edges (callers, importers, "
                                   "users of a type, ...), nearest first.", epilog=EXIT_CODES)
    p.add_argument("--depth", type=_count(0), default=3, metavar="N", help="levels to follow (default 3)")
    p.add_argument("--limit", type=_count(1), default=100, metavar="N", help="rows at most (default 100)")
    p.set_defaults(func=cmd_impact)

    p = sub.add_parser("refs", parents=[query, pick], help="edges into and out of a symbol",
                       description="List the incoming and outgoing edges of the symbol NAME.", epilog=EXIT_CODES)
    p.add_argument("--incoming", action="store_true", help="only edges into the symbol")
    p.add_argument("--outgoing", action="store_true", help="only edges out of the symbol")
    p.add_argument("--limit", type=_count(1), default=100, metavar="N",
                   help="edges at most per direction (default 100)")
    p.set_defaults(func=cmd_refs)

    p = sub.add_parser("symbols", parents=[query], help="symbols whose name matches a pattern",
                       description="List the symbols whose bare name matches PATTERN (shell-style: save*, "
                                   "*Handler); a pattern with a dot, slash or # matches the qualified name "
                                   "(User.save*, click.utils.*).", epilog=EXIT_CODES)
    p.add_argument("pattern", metavar="PATTERN")
    p.add_argument("--path", action="append", default=[], metavar="GLOB", help="only symbols in files matching GLOB")
    p.add_argument("--lang", action="append", default=[], metavar="LANG", help="only symbols of this language")
    p.add_argument("--kind", action="append", default=[], metavar="KIND", help="only symbols of this kind")
    p.add_argument("--limit", type=_count(0), default=0, metavar="N", help="list at most N (default: all)")
    p.set_defaults(func=cmd_symbols)

    p = sub.add_parser("export", parents=[common], help="write the graph as JSON lines or a SCIP index",
                       description="Write the graph: JSON lines ({\"symbol\": ...} then {\"edge\": ...}) or a SCIP "
                                   "index (index.scip) for tools that read SCIP.", epilog=EXIT_CODES)
    p.add_argument("-C", "--dir", metavar="DIR",
                   help="the indexed tree (default: the nearest folder up from here with an index, else here)")
    p.add_argument("--format", choices=("json", "scip"), default="json", help="json (default) or scip")
    p.add_argument("-o", "--output", metavar="FILE",
                   help="where to write (default: standard output for json, index.scip for scip; "
                        "- for standard output)")
    p.set_defaults(func=cmd_export)
    return parser


def main(argv: Sequence[str] | None = None, out: TextIO | None = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    out = out if out is not None else sys.stdout
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as stop:
        return stop.code if isinstance(stop.code, int) else 2
    args.argv = argv
    # A short-lived process building millions of small dicts: the cycle collector
    # would only rescan them (it doubles load times); reference counting still frees.
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        return int(args.func(args, out))
    except ToolError as err:
        print(f"srcmesh: error: {err}", file=sys.stderr)
        return err.exit_code
    except KeyboardInterrupt:
        print("srcmesh: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (`srcmesh symbols '*' | head`): not an error worth a word.
        # Standard output now leads nowhere, so the flush at exit cannot fail again.
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except (OSError, ValueError):
            pass
        return 1
    finally:
        if was_enabled:
            gc.enable()


def run() -> None:
    """Entry point of the console script."""
    sys.exit(main())

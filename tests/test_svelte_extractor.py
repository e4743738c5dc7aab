"""Svelte components: the facts of their script blocks, placed in the whole
file's coordinates and merged under one module."""
import textwrap

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import srcmesh

PATH = "src/lib/Button.svelte"
MODULE = "srcmesh . . . src/lib/Button/"


def at(source, byte, length):
    return source.encode()[byte:byte + length].decode()


def line_col(source, byte):
    data = source.encode()[:byte]
    return data.count(b"\n") + 1, byte - (data.rfind(b"\n") + 1)


COMPONENT = """\
<!-- a component with two scripts -->
<h1>Héllo {name}</h1>
<script context="module">
  export const shared = 1;
  function helper(a: number) { return a + shared; }
</script>

<script lang="ts">
  import Icon from './Icon.svelte';
  import { store } from '../stores.js';
  export let name: string = 'wörld';
  let count = 0;
  function increment(step) {
    count += step;
    store.update(count);
  }
  function helper() {}
</script>

<button on:click={increment}>{count}</button>
<style>
  button { color: red; }
</style>
"""


def test_every_position_is_in_the_whole_file():
    facts = srcmesh.extract(PATH, COMPONENT)
    assert facts["lang"] == "svelte" and facts["file"] == PATH
    for sym in facts["symbols"][:-1]:
        start = sym["span"]["start"]
        assert sym["line"] == line_col(COMPONENT, start)[0]
        assert sym["file"] == PATH
        assert sym["name"] in at(COMPONENT, start, sym["span"]["end"] - start)
    for ref in facts["references"]:
        occ = ref["occ"]
        assert at(COMPONENT, occ["byte"], len(ref["name"])) == ref["name"]
        assert (occ["line"], occ["col"]) == line_col(COMPONENT, occ["byte"])
        assert occ["file"] == PATH
    for b in facts["bindings"]:
        if b["kind"] in ("Local", "Param", "Import"):
            assert at(COMPONENT, b["intro"], len(b["name"])) == b["name"]
    by = {s["name"]: s for s in facts["symbols"]}
    # The first script starts on line 3; helper is declared on line 5.
    assert by["helper"]["line"] == 5
    assert at(COMPONENT, by["helper"]["span"]["start"], 15) == "function helper"


def test_scripts_merge_in_source_order_under_one_module():
    facts = srcmesh.extract(PATH, COMPONENT)
    symbols = [(s["kind"], s["visibility"], s["id"]["scip"], s["id"]["lang"]) for s in facts["symbols"]]
    assert symbols == [
        ("Const", "Public", MODULE + "shared.", "svelte"),
        ("Function", "Private", MODULE + "helper().", "svelte"),
        ("Const", "Public", MODULE + "name.", "svelte"),
        ("Const", "Private", MODULE + "count.", "svelte"),
        ("Function", "Private", MODULE + "increment().", "svelte"),
        # The second script's helper repeats an identity: only the first stays.
        ("Module", "Public", MODULE, "svelte"),
    ]
    module = facts["symbols"][-1]
    assert module["name"] == "Button" and module["span"] == {"start": 0, "end": len(COMPONENT.encode())}

    scripts = [COMPONENT.index("\n  export const"), COMPONENT.index("\n  import Icon")]
    ends = [COMPONENT.index("</script>"), COMPONENT.rindex("</script>")]
    enc = lambda i: len(COMPONENT[:i].encode())  # noqa: E731
    kinds = [(s["parent"], s["kind"], s["span"]) for s in facts["scopes"]]
    assert kinds[0] == (None, "Module", {"start": 0, "end": len(COMPONENT.encode())})
    assert kinds[1] == (0, "Module", {"start": enc(scripts[0]), "end": enc(ends[0])})
    assert kinds[2][:2] == (1, "Function")  # helper, inside the first script
    assert kinds[3] == (0, "Module", {"start": enc(scripts[1]), "end": enc(ends[1])})
    assert [k[:2] for k in kinds[4:]] == [(3, "Function"), (3, "Function")]

    # References and bindings point at the shifted scopes.
    scope_of = {r["name"]: r["scope"] for r in facts["references"] if r["role"] in ("Call", "Write", "Import")}
    assert scope_of == {"update": 4, "count": 4, "Icon": 3, "store": 3}
    params = {b["name"]: b["scope"] for b in facts["bindings"] if b["kind"] == "Param"}
    assert params == {"a": 2, "step": 4}
    defs = [(b["name"], b["scope"]) for b in facts["bindings"] if b["kind"] == "Definition"]
    assert defs == [("shared", 1), ("helper", 1), ("name", 3), ("count", 3), ("increment", 3), ("helper", 3)]


def test_imports_name_the_component_module():
    facts = srcmesh.extract(PATH, COMPONENT)
    imports = [(r["name"], r["from_path"], r["source_module"]) for r in facts["references"] if r["role"] == "Import"]
    assert imports == [("Icon", "./Icon.svelte", MODULE), ("store", "../stores", MODULE)]


@pytest.mark.parametrize(
    "source, scopes",
    [
        ("<div>no script</div>\n<style>p { x: y }</style>\n", 1),
        ("", 1),
        ("<script></script>", 2),
        ("<script>\n</script>", 2),
    ],
)
def test_components_without_script_code(source, scopes):
    facts = srcmesh.extract("App.svelte", source)
    assert [s["kind"] for s in facts["symbols"]] == ["Module"]
    assert facts["symbols"][0]["id"]["scip"] == "srcmesh . . . App/"
    assert len(facts["scopes"]) == scopes
    assert facts["references"] == [] and facts["bindings"] == []
    if scopes == 2:
        start = source.index(">") + 1
        assert facts["scopes"][1] == {
            "parent": 0, "span": {"start": start, "end": source.index("</")}, "kind": "Module"}


def test_scripts_inside_markup_blocks_are_found():
    source = "{#if ready}\n  <script>\n    const inner = load();\n  </script>\n{/if}\n"
    facts = srcmesh.extract("A.svelte", source)
    assert [s["name"] for s in facts["symbols"]] == ["inner", "A"]
    (call,) = [r for r in facts["references"] if r["role"] == "Call"]
    assert (call["name"], call["occ"]["line"], call["occ"]["col"]) == ("load", 3, 18)


def test_svelte_scripts_run_without_binding_rules():
    source = "<script>\n  knex.raw('select * from users');\n</script>\n"
    rule = [{"lang": "svelte", "construct": "knex.raw", "sql_arg": 0}]
    for facts in (srcmesh.extract_with_bindings("Q.svelte", source),
                  srcmesh.extract_with_bindings("Q.svelte", source, rule)):
        assert [r for r in facts["references"] if r["cross_artifact"]] == []
        assert [r["name"] for r in facts["references"] if r["role"] == "Call"] == ["raw"]


# --- the same script inside and outside a component ---------------------------

SCRIPTS = [
    "",
    "\n  let café = 'é';\n  export let title = café;\n  function greet(p: Person): Reply { return `hi ${p.name}`; }\n",
    textwrap.dedent(
        """
        import Foo, { bar } from './lib.js';
        export class Store extends Base implements Api {
          private items: Item[] = [];
          add(item: Item) { this.items.push(item); this.notify(); repo.save(item); }
        }
        const handler = (ev) => { total += ev.detail; };
        """
    ),
]

MARKUP = st.text(alphabet="ab é€😀\n\t", max_size=40)


def as_svelte(value):
    """The TypeScript facts' values as the Svelte extractor names them."""
    if isinstance(value, dict):
        return {k: ("svelte" if k == "lang" and v == "typescript" else as_svelte(v)) for k, v in value.items()}
    if isinstance(value, list):
        return [as_svelte(v) for v in value]
    return value


@settings(max_examples=60, deadline=None)
@given(prefix=MARKUP, suffix=MARKUP, script=st.sampled_from(SCRIPTS))
def test_script_facts_equal_the_standalone_facts_moved(prefix, suffix, script):
    opening = '<script lang="ts">'
    source = prefix + opening + script + "</script>" + suffix
    offset = len((prefix + opening).encode())
    lines, col0 = line_col(source, offset)
    lines -= 1

    alone = as_svelte(srcmesh.extract("src/lib/Button.ts", script))
    facts = srcmesh.extract(PATH, source)

    expected_symbols = []
    for s in alone["symbols"][:-1]:
        s = dict(s, file=PATH, line=s["line"] + lines,
                 span={"start": s["span"]["start"] + offset, "end": s["span"]["end"] + offset})
        expected_symbols.append(s)
    assert facts["symbols"][:-1] == expected_symbols

    expected_refs = []
    for r in alone["references"]:
        occ = r["occ"]
        moved = dict(occ, file=PATH, byte=occ["byte"] + offset, line=occ["line"] + lines,
                     col=occ["col"] + (col0 if occ["line"] == 1 else 0))
        expected_refs.append(dict(r, occ=moved, scope=None if r["scope"] is None else r["scope"] + 1))
    assert facts["references"] == expected_refs

    expected_scopes = [{"parent": None, "span": {"start": 0, "end": len(source.encode())}, "kind": "Module"}]
    for s in alone["scopes"]:
        expected_scopes.append(dict(
            s, parent=0 if s["parent"] is None else s["parent"] + 1,
            span={"start": s["span"]["start"] + offset, "end": s["span"]["end"] + offset}))
    assert facts["scopes"] == expected_scopes

    expected_bindings = [dict(b, intro=b["intro"] + offset, scope=b["scope"] + 1) for b in alone["bindings"]]
    assert facts["bindings"] == expected_bindings

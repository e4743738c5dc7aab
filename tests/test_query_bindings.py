"""extract_with_bindings: SQL inside database calls as cross-artifact
references, and the caller's custom rules with every way they can be wrong."""
import collections.abc
import dataclasses
import inspect

import pytest

import srcmesh

DOC = (
    "extract_with_bindings(file, source, custom_rules=None)\n--\n\n"
    "Extract facts AND cross-artifact code\u2192SQL references. Applies the built-in\n"
    "query-binding rules (sqlx/diesel/knex/execute/\u2026); `custom_rules` (optional)\n"
    "registers project-specific constructs on top of the defaults."
)

APP = (
    "import db\n"
    "\n"
    "def load(cur, sql):\n"
    "    cur.execute('SELECT * FROM orders o JOIN shop.items i ON true')\n"
    "    execute(sql)\n"
)


def sql_refs(facts):
    return [r for r in facts["references"] if r["cross_artifact"]]


def names(facts):
    return [r["name"] for r in sql_refs(facts)]


def line_col(text, byte):
    before = text[:byte]
    return before.count("\n") + 1, byte - (before.rfind("\n") + 1)


def test_registration_docstring_and_signature():
    f = srcmesh.extract_with_bindings
    assert f.__doc__ == DOC.split("--\n\n", 1)[1]
    assert f.__text_signature__ == "(file, source, custom_rules=None)"
    assert list(inspect.signature(f).parameters) == ["file", "source", "custom_rules"]
    assert [n for n in vars(srcmesh) if n.startswith("extract")] == ["extract", "extract_with_bindings"]


def test_execute_gives_positioned_cross_artifact_table_uses():
    facts = srcmesh.extract_with_bindings("app/models.py", APP)
    got = sql_refs(facts)
    assert [(r["name"], r["qualifier"]) for r in got] == [("orders", None), ("items", "shop")]
    for r, needle in zip(got, ["orders", "shop.items"]):
        byte = APP.index(needle)
        line, col = line_col(APP, byte)
        assert r["occ"] == {"file": "app/models.py", "line": line, "col": col, "byte": byte}
        assert (r["role"], r["type_ref_ctx"], r["cross_artifact"]) == ("TypeRef", None, True)
        assert r["source_module"] is None and r["from_path"] is None and r["imported_name"] is None
        assert r["is_reexport"] is False and r["self_receiver"] is False
        # Scopes are attached like every other reference: inside `load`.
        assert facts["scopes"][r["scope"]]["kind"] == "Function"


def test_plain_extract_applies_no_rule():
    plain = srcmesh.extract("app/models.py", APP)
    bound = srcmesh.extract_with_bindings("app/models.py", APP)
    assert sql_refs(plain) == []
    assert [r for r in bound["references"] if not r["cross_artifact"]] == plain["references"]
    assert bound["symbols"] == plain["symbols"] and bound["bindings"] == plain["bindings"]


@pytest.mark.parametrize(
    "path, block",
    [
        ("big/models.py", "def load(cur):\n    cur.execute('SELECT * FROM orders')\n    x = f(cur)\n"),
        ("big/models.js", "async function load(db) {\n  await knex.raw('SELECT * FROM orders');\n  f(db);\n}\n"),
    ],
)
def test_a_large_file_keeps_its_sql_uses_in_place_and_last(path, block):
    # Past a megabyte the syntax tree is freed as soon as the extractor has
    # read it, before the lists are merged: the SQL found in it must survive.
    repeat = (1 << 20) // len(block) + 2
    source = block * repeat
    bound = srcmesh.extract_with_bindings(path, source)
    got = sql_refs(bound)
    assert len(got) == repeat
    first = source.index("orders")
    assert [r["occ"]["byte"] for r in got] == [first + i * len(block) for i in range(repeat)]
    assert bound["references"][-repeat:] == got
    assert bound["references"][:-repeat] == srcmesh.extract(path, source)["references"]


@pytest.mark.parametrize(
    "call, expected",
    [
        ("text('SELECT 1 FROM \"Order\"')", ["Order"]),
        ("cur.execute('CREATE TABLE users (id INT, team INT REFERENCES teams(id))')", ["teams"]),
        ("cur.execute(f'SELECT 1 FROM a JOIN {b} JOIN c')", ["a"]),
        ("cur.execute(query)", []),
        ("cur.execute()", []),
        ("cur.run('SELECT 1 FROM t')", []),
        ("cur.execute('this is not sql at all')", []),
        ("cur.execute('SELECT FROM WHERE ((( ;;')", []),
    ],
)
def test_python_calls(call, expected):
    assert names(srcmesh.extract_with_bindings("a.py", call + "\n")) == expected


def test_multi_line_sql_counts_lines_in_the_code_file():
    src = 'x = 1\nq = text("""\n    SELECT *\n    FROM audit.log\n""")\n'
    (r,) = sql_refs(srcmesh.extract_with_bindings("a.py", src))
    byte = src.index("audit.log")
    assert (r["name"], r["qualifier"], r["occ"]["byte"]) == ("log", "audit", byte)
    assert (r["occ"]["line"], r["occ"]["col"]) == line_col(src, byte) == (4, 9)


def test_custom_rule_and_argument_position():
    src = "db.run(conn, 'SELECT 1 FROM t')\n"
    assert names(srcmesh.extract_with_bindings("a.py", src)) == []
    rule = {"lang": "python", "construct": "run", "sql_arg": 1, "note": "extra keys are ignored"}
    assert names(srcmesh.extract_with_bindings("a.py", src, [rule])) == ["t"]
    assert names(srcmesh.extract_with_bindings("a.py", src, custom_rules=[dict(rule, sql_arg=0)])) == []
    assert names(srcmesh.extract_with_bindings("a.py", src, [dict(rule, sql_arg=7)])) == []


def test_equal_rules_each_act():
    src = "cur.execute('SELECT 1 FROM t')\n"
    copy = {"lang": "python", "construct": "execute", "sql_arg": 0}
    assert names(srcmesh.extract_with_bindings("a.py", src, [copy])) == ["t", "t"]
    assert names(srcmesh.extract_with_bindings("a.py", src, (copy, copy))) == ["t", "t", "t"]


def test_empty_rules_same_as_none_and_foreign_rules_never_match():
    src = "cur.execute('SELECT 1 FROM t')\n"
    base = srcmesh.extract_with_bindings("a.py", src)
    assert srcmesh.extract_with_bindings("a.py", src, []) == base
    assert srcmesh.extract_with_bindings("a.py", src, None) == base
    go = [{"lang": "go", "construct": "execute", "sql_arg": 0}]
    assert srcmesh.extract_with_bindings("a.py", src, go) == base


@dataclasses.dataclass(frozen=True)
class Rule:
    lang: str
    construct: str
    sql_arg: int


def test_rules_from_a_set_and_from_dataclasses():
    src = "q('SELECT 1 FROM t')\n"
    assert names(srcmesh.extract_with_bindings("a.py", src, {Rule("python", "q", 0)})) == ["t"]
    assert names(srcmesh.extract_with_bindings("a.py", src, frozenset([Rule("python", "q", 0)]))) == ["t"]


class RepeatingMapping(collections.abc.Mapping):
    """A mapping whose items name `lang` twice."""

    def __init__(self):
        self._items = [("lang", "python"), ("construct", "q"), ("lang", "python"), ("sql_arg", 0)]

    def __getitem__(self, key):
        return dict(self._items)[key]

    def __iter__(self):
        return iter(k for k, _ in self._items)

    def __len__(self):
        return len(self._items)

    def items(self):
        return list(self._items)


GOOD = {"lang": "python", "construct": "q", "sql_arg": 0}


def without(key):
    return {k: v for k, v in GOOD.items() if k != key}


@pytest.mark.parametrize(
    "rules, message",
    [
        ([without("lang")], "missing field `lang`"),
        ([without("construct")], "missing field `construct`"),
        ([without("sql_arg")], "missing field `sql_arg`"),
        ([{}], "missing field `lang`"),
        ([RepeatingMapping()], "duplicate field `lang`"),
        ([dict(GOOD, lang=3)], "invalid type: int, expected a string"),
        ([dict(GOOD, construct=None)], "invalid type: NoneType, expected a string"),
        ([dict(GOOD, sql_arg="0")], "invalid type: str, expected an integer"),
        ([dict(GOOD, sql_arg=-1)], "can't convert negative int to unsigned"),
        ([dict(GOOD, sql_arg=2**64)], "out of range integral type conversion attempted"),
        ([dict(GOOD), 5], "invalid type: int, expected a mapping"),
        ({"lang": "python"}, "invalid type: dict, expected a sequence"),
        ("python", "invalid type: str, expected a sequence"),
        ((r for r in [GOOD]), "invalid type: generator, expected a sequence"),
        ([dict(GOOD, lang="golang")], 'unknown language tag "golang"'),
        ([dict(GOOD, lang="Python")], 'unknown language tag "Python"'),
        ([dict(GOOD, lang='py"th\\on\n')], 'unknown language tag "py\\"th\\\\on\\n"'),
        # Every rule is read before any tag is checked.
        ([dict(GOOD, lang="golang"), without("sql_arg")], "missing field `sql_arg`"),
    ],
)
def test_bad_rules(rules, message):
    with pytest.raises(ValueError) as err:
        srcmesh.extract_with_bindings("a.py", "x = 1\n", rules)
    assert str(err.value) == message


def test_rules_are_read_before_the_language():
    with pytest.raises(ValueError, match='^unknown language tag "golang"$'):
        srcmesh.extract_with_bindings("Makefile", "all:\n", [dict(GOOD, lang="golang")])
    with pytest.raises(ValueError, match="^unsupported language for `Makefile`$"):
        srcmesh.extract_with_bindings("Makefile", "all:\n", [GOOD])


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: srcmesh.extract_with_bindings("a.py"), TypeError),
        (lambda: srcmesh.extract_with_bindings("a.py", "", [], 1), TypeError),
        (lambda: srcmesh.extract_with_bindings("a.py", "", rules=[]), TypeError),
        (lambda: srcmesh.extract_with_bindings(b"a.py", ""), TypeError),
        (lambda: srcmesh.extract_with_bindings("a.py", None), TypeError),
    ],
)
def test_argument_errors(call, error):
    with pytest.raises(error, match="extract_with_bindings"):
        call()


def test_keywords_and_other_languages():
    by_kw = srcmesh.extract_with_bindings(source="SELECT 1 FROM t", file="q.sql", custom_rules=[GOOD])
    assert by_kw == srcmesh.extract("q.sql", "SELECT 1 FROM t")


def test_rules_list_emptied_while_it_is_read():
    rules = []

    class Clearing(collections.abc.Mapping):
        def __getitem__(self, key):
            return GOOD[key]

        def __iter__(self):
            return iter(GOOD)

        def __len__(self):
            return len(GOOD)

        def items(self):
            rules.clear()
            return list(GOOD.items())

    rules.extend([Clearing(), dict(GOOD)])
    src = "q('SELECT 1 FROM t')\n"
    assert names(srcmesh.extract_with_bindings("a.py", src, rules)) == ["t", "t"]

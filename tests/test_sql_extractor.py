"""SQL files: tables, columns, views and common table expressions as symbols,
table uses as references, statement and subquery scopes, CTE bindings."""
import pytest

import srcmesh


def sql(text, path="db/schema.sql"):
    return srcmesh.extract(path, text)


def scips(facts):
    return [s["id"]["scip"] for s in facts["symbols"]]


def refs(facts):
    return [(r["name"], r["qualifier"], r["occ"]["byte"]) for r in facts["references"]]


def test_table_with_schema_and_columns_in_order():
    text = "CREATE TABLE public.users (id INT PRIMARY KEY, name TEXT)"
    f = sql(text)
    assert f["file"] == "db/schema.sql" and f["lang"] == "sql"
    users, col_id, col_name, module = f["symbols"]
    assert users == {
        "id": {"version": 1, "scip": "srcmesh . . . public/users#", "lang": "sql"},
        "name": "users",
        "kind": "Table",
        "visibility": "Public",
        "entry_points": [],
        "file": "db/schema.sql",
        "line": 1,
        "span": {"start": 0, "end": len(text)},
        "signature": "CREATE TABLE public.users",
    }
    assert (col_id["name"], col_id["kind"], col_id["signature"]) == ("id", "Column", "id INT PRIMARY KEY")
    assert col_id["id"]["scip"] == "srcmesh . . . public/users#id."
    assert col_id["span"] == {"start": text.index("id INT"), "end": text.index(", name")}
    assert col_name["id"]["scip"] == "srcmesh . . . public/users#name."
    assert module["kind"] == "Module" and module["name"] == "schema"
    assert module["id"]["scip"] == "srcmesh . . . schema/"
    assert f["references"] == [] and f["ffi_exports"] == []
    # Definition bindings for the table and its columns, in symbol order.
    assert [(b["name"], b["scope"], b["intro"], b["kind"], b["target"]["Def"]["scip"]) for b in f["bindings"]] == [
        ("users", 0, 0, "Definition", "srcmesh . . . public/users#"),
        ("id", 0, col_id["span"]["start"], "Definition", "srcmesh . . . public/users#id."),
        ("name", 0, col_name["span"]["start"], "Definition", "srcmesh . . . public/users#name."),
    ]


@pytest.mark.parametrize(
    "column, signature",
    [
        ("price NUMERIC(10, 2) NOT NULL", "price NUMERIC"),
        ("note   VARCHAR(20)\n  DEFAULT 'x'", "note VARCHAR"),
        ("flag BOOLEAN\n  NOT NULL", "flag BOOLEAN"),
    ],
)
def test_column_signature_stops_at_parenthesis_or_line_end(column, signature):
    f = sql(f"CREATE TABLE t (\n  {column}\n)")
    assert f["symbols"][1]["signature"] == signature
    assert f["symbols"][1]["line"] == 2


def test_foreign_key_target_is_a_reference_the_created_table_is_not():
    text = "CREATE TABLE orders (\n  user_id INT REFERENCES users(id)\n)"
    f = sql(text)
    assert [r["name"] for r in f["references"]] == ["users"]
    r = f["references"][0]
    at = text.index("users(")
    assert r["occ"] == {"file": "db/schema.sql", "line": 2, "col": at - text.index("\n") - 1, "byte": at}
    assert (r["role"], r["qualifier"], r["cross_artifact"], r["type_ref_ctx"]) == ("TypeRef", None, False, None)
    # The reference sits in the statement's scope.
    assert f["scopes"][r["scope"]]["kind"] == "Other"


def test_quoted_view_and_qualified_use():
    text = 'CREATE VIEW "Active" AS SELECT id FROM app.accounts'
    f = sql(text)
    view = f["symbols"][0]
    assert (view["name"], view["kind"], view["id"]["scip"]) == ("Active", "View", "srcmesh . . . Active#")
    assert view["signature"] == text
    assert refs(f) == [("accounts", "app", text.index("app.accounts"))]


def test_materialized_view_and_schema_on_view():
    f = sql("CREATE MATERIALIZED VIEW rpt.daily AS SELECT 1 FROM sales")
    assert [(s["name"], s["kind"], s["id"]["scip"]) for s in f["symbols"][:1]] == [
        ("daily", "View", "srcmesh . . . rpt/daily#")
    ]
    assert [r["name"] for r in f["references"]] == ["sales"]


def test_common_table_expression_symbol_binding_and_uses():
    text = "WITH recent AS (SELECT id FROM orders) SELECT id FROM recent"
    f = sql(text)
    recent, module = f["symbols"]
    assert (recent["name"], recent["kind"], recent["signature"]) == ("recent", "Other", "")
    assert recent["id"]["scip"] == "srcmesh . . . recent#"
    assert recent["span"]["start"] == text.index("recent")
    assert [r["name"] for r in f["references"]] == ["orders", "recent"]
    # The CTE binding comes before the definition bindings; the CTE and the
    # module symbol have no definition binding.
    assert f["bindings"] == [
        {
            "scope": 1,
            "name": "recent",
            "intro": text.index("recent"),
            "kind": "Definition",
            "target": {"Def": recent["id"]},
            "type_name": None,
        }
    ]


def test_cte_bindings_precede_definition_bindings():
    f = sql("CREATE TABLE t (a INT);\nWITH w AS (SELECT 1) SELECT * FROM w;")
    assert [(b["name"], b["target"]["Def"]["scip"]) for b in f["bindings"]] == [
        ("w", "srcmesh . . . w#"),
        ("t", "srcmesh . . . t#"),
        ("a", "srcmesh . . . t#a."),
    ]
    assert [s["name"] for s in f["symbols"]] == ["t", "a", "w", "schema"]


def test_cte_named_like_a_table_is_dropped_as_a_repeat():
    f = sql("CREATE TABLE recent (id INT);\nWITH recent AS (SELECT 1) SELECT * FROM recent;")
    assert [(s["name"], s["kind"]) for s in f["symbols"]] == [("recent", "Table"), ("id", "Column"), ("schema", "Module")]
    # The CTE's binding still names the (shared) identity.
    assert f["bindings"][0]["target"]["Def"]["scip"] == "srcmesh . . . recent#"


def test_cte_inside_a_cte_gives_no_symbol():
    f = sql("WITH a AS (WITH b AS (SELECT 1) SELECT * FROM b) SELECT * FROM a")
    assert [s["name"] for s in f["symbols"]] == ["a", "schema"]
    assert [b["name"] for b in f["bindings"]] == ["a"]


def test_three_part_name_keeps_schema_only():
    f = sql("SELECT id FROM db.sales.orders")
    assert [(r["name"], r["qualifier"]) for r in f["references"]] == [("orders", "sales")]


@pytest.mark.parametrize(
    "written, name",
    [
        ('"Order"', ["Order"]),
        ("`x`", ["x"]),
        ("Users", ["Users"]),
        ('""', []),  # unquotes to nothing: no reference
    ],
)
def test_unquoting_of_used_names(written, name):
    f = sql(f"SELECT 1 FROM {written}")
    assert [r["name"] for r in f["references"]] == name


def test_scopes_per_statement_and_subquery():
    text = "SELECT 1 FROM a;\nSELECT x FROM b WHERE x IN (SELECT y FROM c);"
    f = sql(text)
    assert f["scopes"][0] == {"parent": None, "span": {"start": 0, "end": len(text)}, "kind": "Module"}
    assert [(s["parent"], s["kind"]) for s in f["scopes"][1:]] == [(0, "Other"), (0, "Other"), (2, "Other")]
    sub = f["scopes"][3]["span"]
    assert text[sub["start"]:sub["end"]] == "(SELECT y FROM c)"
    assert [(r["name"], r["scope"]) for r in f["references"]] == [("a", 1), ("b", 2), ("c", 3)]


def test_table_identity_does_not_depend_on_the_file():
    text = "CREATE TABLE inv.items (sku TEXT)"
    a, b = sql(text, "a/one.sql"), sql(text, "b/two.sql")
    assert a["symbols"][:-1] == [dict(s, file="a/one.sql") for s in b["symbols"][:-1]]
    assert a["symbols"][-1]["name"] == "one" and b["symbols"][-1]["name"] == "two"


@pytest.mark.parametrize(
    "path, module_scip",
    [("db/migrations/001_init.sql", "srcmesh . . . 001_init/"), ("x/.hidden.sql", "srcmesh . . . ")],
)
def test_empty_file(path, module_scip):
    f = srcmesh.extract(path, "")
    assert scips(f) == [module_scip]
    assert f["scopes"] == [{"parent": None, "span": {"start": 0, "end": 0}, "kind": "Module"}]
    assert f["bindings"] == [] and f["references"] == []


@pytest.mark.parametrize("text", ["CREATE TABLE (a INT, b INT)", 'CREATE TABLE "" (a INT)', "CREATE VIEW AS SELECT 1"])
def test_create_without_readable_name_hides_its_columns(text):
    f = sql(text)
    assert [s["kind"] for s in f["symbols"]] == ["Module"]


def test_broken_sql_still_yields_what_parsed():
    f = sql("CREATE TABLE ok (a INT);\nSELEC FROM WHERE ((;\nSELECT 1 FROM t;")
    assert scips(f)[:2] == ["srcmesh . . . ok#", "srcmesh . . . ok#a."]
    assert scips(f)[-1] == "srcmesh . . . schema/"


def test_deep_nesting_does_not_crash():
    depth = 20000
    f = sql("SELECT 1 FROM t WHERE x IN " + "(SELECT 1 FROM u WHERE y IN " * depth + "(1)" + ")" * depth)
    assert f["symbols"][-1]["kind"] == "Module"
    f = sql("(" * 100000)
    assert f["symbols"][-1]["kind"] == "Module"


def test_facts_feed_build_graph():
    schema = sql("CREATE TABLE users (id INT);\nCREATE VIEW v AS SELECT id FROM users;")
    graph = srcmesh.build_graph([schema], tier="name")
    assert any(s["name"] == "users" for s in graph["symbols"])

"""SQL extraction and embedded-SQL bindings over generated sources.

    PYTHONPATH=build/NAME python3 bench/bench_sql.py [--tables N] [--calls N]

Times `extract` of one schema file with N tables (columns, a foreign key, a
view and a query with a common table expression per table), and
`extract_with_bindings` against plain `extract` of a Python file with N
database calls, so the cost of parsing the embedded SQL shows on its own.
"""
import argparse
import time

import srcmesh


def schema(n):
    parts = []
    for i in range(n):
        parts.append(
            f"CREATE TABLE app.t{i} (\n  id INT PRIMARY KEY,\n  name TEXT NOT NULL,\n"
            f"  price NUMERIC(10, 2),\n  parent INT REFERENCES app.t{max(i - 1, 0)}(id)\n);\n"
            f"CREATE VIEW v{i} AS SELECT id FROM app.t{i} WHERE price > 0;\n"
            f"WITH recent AS (SELECT id FROM app.t{i}) SELECT r.id FROM recent r "
            f"WHERE r.id IN (SELECT parent FROM app.t{i});\n"
        )
    return "".join(parts)


def app(n):
    lines = ["import db\n", "def run(cur):\n"]
    for i in range(n):
        lines.append(f"    cur.execute('SELECT o.id FROM orders{i} o JOIN shop.items i ON o.id = i.oid')\n")
    return "".join(lines)


def best_of(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t = time.process_time()
        result = fn()
        best = min(best, time.process_time() - t)
    return best, result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tables", type=int, default=2000)
    ap.add_argument("--calls", type=int, default=2000)
    args = ap.parse_args()

    text = schema(args.tables)
    secs, facts = best_of(lambda: srcmesh.extract("db/schema.sql", text))
    print(f"sql extract: {len(text) / 1e6:.2f} MB, {len(facts['symbols'])} symbols, "
          f"{len(facts['references'])} references, {len(facts['scopes'])} scopes: "
          f"{secs * 1e3:.1f} ms CPU ({len(text) / secs / 1e6:.1f} MB/s)")

    src = app(args.calls)
    plain, _ = best_of(lambda: srcmesh.extract("app/run.py", src))
    bound, facts = best_of(lambda: srcmesh.extract_with_bindings("app/run.py", src))
    n_sql = sum(r["cross_artifact"] for r in facts["references"])
    print(f"python with {args.calls} execute calls: extract {plain * 1e3:.1f} ms, "
          f"extract_with_bindings {bound * 1e3:.1f} ms CPU, {n_sql} SQL references "
          f"({(bound - plain) / args.calls * 1e6:.1f} us per embedded query)")


if __name__ == "__main__":
    main()

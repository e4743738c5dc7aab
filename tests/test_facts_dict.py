"""The FileFacts dictionary as `extract` writes it."""
import srcmesh


def test_file_facts_keys_and_module_symbol():
    source = "x = 1\n"
    facts = srcmesh.extract("tool.py", source)
    assert list(facts) == ["file", "lang", "symbols", "references", "scopes", "bindings", "ffi_exports"]
    module = next(s for s in facts["symbols"] if s["kind"] == "Module")
    assert list(module) == ["id", "name", "kind", "visibility", "entry_points", "file", "line", "span", "signature"]
    assert list(module["id"]) == ["version", "scip", "lang"]
    assert list(module["span"]) == ["start", "end"]
    assert module["span"] == {"start": 0, "end": len(source.encode())}
    assert module["signature"] == ""


def test_span_is_in_utf8_bytes():
    source = "s = '\u00e9\u20ac\U0001f600'\n"
    facts = srcmesh.extract("u.py", source)
    module = next(s for s in facts["symbols"] if s["kind"] == "Module")
    assert module["span"]["end"] == len(source.encode("utf-8"))


def test_results_are_fresh_objects():
    a = srcmesh.extract("m.py", "")
    b = srcmesh.extract("m.py", "")
    assert a == b and a is not b
    a["symbols"].clear()
    assert srcmesh.extract("m.py", "") == b

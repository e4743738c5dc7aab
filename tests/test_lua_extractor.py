"""Lua and Luau files: top-level definitions, tables and their fields,
`require` imports, calls, reads, writes, scopes and parameter bindings."""
import textwrap

import pytest

import srcmesh


def lua(source, path="src/net/socket.lua"):
    return srcmesh.extract(path, textwrap.dedent(source))


def scip(sym):
    return sym["id"]["scip"]


def refs(facts, role):
    return [r for r in facts["references"] if r["role"] == role]


def names(facts, role):
    return [r["name"] for r in refs(facts, role)]


@pytest.mark.parametrize(
    "path, module_scip, lang",
    [
        ("src/net/socket.lua", "srcmesh . . . net/socket/", "lua"),
        ("lua/app/init.lua", "srcmesh . . . app/init/", "lua"),
        ("game/Shared/Util.luau", "srcmesh . . . game/Shared/Util/", "luau"),
        ("luau/lua/x.luau", "srcmesh . . . lua/x/", "luau"),
        ("a.lua", "srcmesh . . . a/", "lua"),
    ],
)
def test_module_path(path, module_scip, lang):
    facts = srcmesh.extract(path, "")
    assert scip(facts["symbols"][-1]) == module_scip
    assert facts["lang"] == lang
    assert len(facts["symbols"]) == 1 and len(facts["scopes"]) == 1 and facts["bindings"] == []


DEFS = """\
local json = require('json')
local M = { run = function(a) end, limit = 10, "positional", [k] = 1 }
function M:send(msg) return msg end
function M.close() end
function a.b.c() end
local function helper(xyz) end
a, b = f()
t.x, y = 1, 2
handler = function() end
local count
if cond then
  function nested() end
end
"""


@pytest.mark.parametrize("path", ["src/net/socket.lua", "src/net/socket.luau"])
def test_definitions(path):
    facts = lua(DEFS, path)
    got = [(s["kind"], s["name"], scip(s)[len("srcmesh . . . net/socket/"):], s["signature"])
           for s in facts["symbols"][:-1]]
    assert got == [
        ("Static", "json", "json.", "json"),
        ("Module", "M", "M#", "M"),
        ("Method", "run", "M#run().", "run"),
        ("Static", "limit", "M#limit.", "limit"),
        ("Static", "k", "M#k.", "[k]"),
        ("Method", "send", "M#send().", "function M:send"),
        ("Method", "close", "M#close().", "function M.close"),
        ("Method", "c", "`a.b`#c().", "function a.b.c"),
        ("Function", "helper", "helper().", "local function helper"),
        ("Static", "a", "a.", "a, b"),
        ("Static", "b", "b.", "a, b"),
        ("Static", "y", "y.", "t.x, y"),
        ("Function", "handler", "handler().", "handler"),
    ]
    assert all(s["visibility"] == "Unknown" for s in facts["symbols"][:-1])


def test_luau_type_definitions():
    facts = lua("type Point = { x: number }\nexport type Box<T> = { v: T }\n", "game/Types.luau")
    got = [(s["kind"], s["name"], s["signature"]) for s in facts["symbols"][:-1]]
    assert got == [("TypeAlias", "Point", "type Point"), ("TypeAlias", "Box", "export type Box<T>")]


def test_requires_become_imports():
    facts = lua("""\
        local json = require('json')
        local sock = require("lib.net.socket")
        local os = require('os')
        local Util = require(script.Parent.Util)
        local x = require(name)
        local function f() return require [[deep.inner]] end
        json.encode(value)
        obj:send(msg)
        print(abc)
    """)
    got = [(r["name"], r["from_path"], r["occ"]["col"]) for r in refs(facts, "Import")]
    assert got == [("json", "json", 13), ("socket", "lib.net.socket", 13),
                   ("Util", "script.Parent.Util", 13), ("inner", "deep.inner", 26)]
    module = scip(facts["symbols"][-1])
    assert all(r["source_module"] == module for r in refs(facts, "Import"))
    assert [(r["name"], r["qualifier"]) for r in refs(facts, "Call")] == [
        ("encode", "json"), ("send", "obj"), ("print", None)]


def test_reads_and_writes():
    facts = lua("""\
        local count = 0
        function bump(step)
          count = count + step
          total, other = 1, 2
          cfg.limit = value
          local fresh = count
          return { key = stored, [idx] = 1 }
        end
        obj:method(arg)
    """)
    # A bracketed key is the field's name: `[idx] = 1` reads nothing.
    assert names(facts, "Read") == ["count", "step", "cfg", "value", "count", "stored",
                                    "obj", "arg"]
    assert names(facts, "Write") == ["count", "total", "other"]


@pytest.mark.parametrize("path", ["a.lua", "a.luau"])
def test_scopes_and_bindings(path):
    src = "function f(abc, x, ...)\n  if y then\n    local g = function(def) end\n  end\nend\n"
    facts = srcmesh.extract(path, src)
    got = [(s["kind"], s["parent"], src[s["span"]["start"]:s["span"]["end"]].split("\n")[0])
           for s in facts["scopes"]]
    assert got == [("Module", None, "function f(abc, x, ...)"),
                   ("Function", 0, "function f(abc, x, ...)"),
                   ("Block", 1, "local g = function(def) end"),
                   ("Function", 2, "function(def) end")]
    params = [(b["name"], b["scope"]) for b in facts["bindings"] if b["kind"] == "Param"]
    assert params == [("abc", 1), ("def", 3)]
    assert "abc" not in names(facts, "Read")


@pytest.mark.parametrize("source", ["function (", "local = ", "x = {", "require(", "\xff"])
def test_broken_sources_still_give_the_module(source):
    assert lua(source)["symbols"][-1]["kind"] == "Module"

"""Pascal: implemented routines, interface types with their members, and the
file's calls, base types, uses clauses, type uses, reads, writes, scopes and
parameters."""
import pytest

import srcmesh

SHAPES = """unit Shapes;
interface
uses SysUtils, Core.Strings;
type
  TShape = class(TObject, IRun)
  strict private
    FSides, FX: Integer;
  protected
    procedure Grow;
  public
    procedure Draw(Width: Integer); virtual;
    function Area: Double;
    procedure IRun.Go = Draw;
  end;
  TColor = (clRed, clBlue);
  TPoint = record X: Integer; end;
  TCount = Integer;
  IRun = interface procedure Go; end;
implementation
type THidden = class end;
procedure Resize(Width, H: Integer);
var Total: Integer;
begin
  Total := Width;
  Obj.Run(1);
  Resize(2, 3);
  if Total > 1 then begin Total := 2; end;
end;
procedure TShape.Draw(Width: Integer);
begin end;
end.
"""


@pytest.fixture(scope="module")
def shapes():
    return srcmesh.extract("lib/Shapes.pas", SHAPES)


def test_symbols(shapes):
    got = [(s["id"]["scip"].removeprefix("srcmesh . . . "), s["kind"], s["visibility"])
           for s in shapes["symbols"]]
    assert got == [
        ("Shapes/TShape#", "Class", "Public"),
        ("Shapes/TShape#FSides.", "Static", "Private"),
        ("Shapes/TShape#Grow().", "Method", "Protected"),
        ("Shapes/TShape#Draw().", "Method", "Public"),
        ("Shapes/TShape#Area().", "Method", "Public"),
        ("Shapes/TColor#", "Enum", "Public"),
        ("Shapes/TColor#clRed.", "Const", "Public"),
        ("Shapes/TColor#clBlue.", "Const", "Public"),
        ("Shapes/TPoint#", "Struct", "Public"),
        ("Shapes/TPoint#X.", "Static", "Public"),
        ("Shapes/TCount#", "Class", "Public"),
        ("Shapes/IRun#", "Interface", "Public"),
        ("Shapes/IRun#Go().", "Method", "Public"),
        ("Shapes/Resize().", "Function", "Public"),
        ("Shapes/", "Module", "Public"),
    ]
    sig = {s["id"]["scip"].rsplit("/", 1)[-1]: s["signature"] for s in shapes["symbols"]}
    assert sig["Resize()."] == "procedure Resize(Width, H: Integer)"
    assert sig["TShape#Draw()."] == "procedure Draw(Width: Integer)"


@pytest.mark.parametrize("path, src, segments", [
    ("src/core/strings.pas", "unit Core.Strings;\ninterface\nimplementation\nend.\n", "Core/"),
    ("tools/build.lpr", "begin end.\n", "tools/build/"),
    ("src/app.dpr", "begin end.\n", "app/"),
    ("prog.PAS", "begin end.\n", "`prog.PAS`/"),
    ("x/hello.pas", "program Hello;\nbegin end.\n", "Hello/"),
])
def test_module_segments(path, src, segments):
    module = srcmesh.extract(path, src)["symbols"][-1]
    assert module["id"]["scip"] == "srcmesh . . . " + segments


def test_program_routines_and_no_types():
    src = "program Hello;\ntype TFoo = class end;\nprocedure Greet(Name: string);\nbegin end;\nbegin Greet('x'); end.\n"
    got = [(s["name"], s["kind"]) for s in srcmesh.extract("h.pas", src)["symbols"]]
    assert got == [("Greet", "Function"), ("Hello", "Module")]


def test_references_in_pass_order(shapes):
    got = [(r["role"], r["name"], r["qualifier"], r["type_ref_ctx"]) for r in shapes["references"]]
    assert got[:3] == [("Call", "Run", "Obj", None), ("Call", "Resize", None, None),
                       ("IsImplementation", "TObject", None, None)]
    assert got[3] == ("IsImplementation", "IRun", None, None)
    imports = [r for r in shapes["references"] if r["role"] == "Import"]
    assert [(r["name"], r["from_path"], r["source_module"]) for r in imports] == [
        ("SysUtils", "SysUtils", "srcmesh . . . Shapes/"),
        ("Core", "Core", "srcmesh . . . Shapes/"),
        ("Strings", "Strings", "srcmesh . . . Shapes/")]
    types = [(n, c) for role, n, _, c in got if role == "TypeRef"]
    assert types == [("Integer", "Field"), ("Integer", "ParameterType"), ("Double", "ReturnType"),
                     ("Integer", "Field"), ("Integer", "ParameterType"),
                     ("Integer", "ParameterType")]
    reads = [n for role, n, _, _ in got if role == "Read"]
    # Declared names, uses clauses, types, the called name and written names
    # are not reads; the object of a call is.
    for name in ("FSides", "FX", "SysUtils", "Integer", "Resize", "Run"):
        assert name not in reads
    assert "Obj" in reads and "Width" in reads and "Total" in reads
    assert [n for role, n, _, _ in got if role == "Write"] == ["Total", "Total"]


def test_scopes_and_parameter_bindings(shapes):
    kinds = [s["kind"] for s in shapes["scopes"]]
    assert kinds[:2] == ["Module", "Module"]
    assert kinds.count("Function") == 2 and "Block" in kinds
    params = [(b["name"], shapes["scopes"][b["scope"]]["kind"]) for b in shapes["bindings"]
              if b["kind"] == "Param"]
    # H is too short; the interface declaration's parameter sits in the class.
    assert params == [("Width", "Type"), ("Width", "Function"), ("Width", "Function")]
    assert [b["name"] for b in shapes["bindings"] if b["kind"] == "Import"] == [
        "SysUtils", "Core", "Strings"]

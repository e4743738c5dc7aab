"""C files: definitions through every declarator shape, visibility, JNI exports,
references, scopes and bindings."""
import textwrap

import pytest

import srcmesh


def c(source, path="src/net/socket.c"):
    return srcmesh.extract(path, textwrap.dedent(source))


def scip(sym):
    return sym["id"]["scip"]


def refs(facts, role=None):
    return [
        (r["role"], r["name"])
        for r in facts["references"]
        if role is None or r["role"] == role
    ]


def by_name(facts, name):
    return next(s for s in facts["symbols"] if s["name"] == name)


@pytest.mark.parametrize(
    "path, module_scip",
    [
        ("src/net/socket.c", "srcmesh . . . net/socket/"),
        ("include/api.h", "srcmesh . . . include/api/"),
        ("lib/src/a.c", "srcmesh . . . lib/src/a/"),
        ("src/a.c", "srcmesh . . . a/"),
        ("a.C", "srcmesh . . . `a.C`/"),  # the suffix is compared case-sensitively
    ],
)
def test_module_path(path, module_scip):
    module = srcmesh.extract(path, "int x;")["symbols"][-1]
    assert (module["kind"], scip(module)) == ("Module", module_scip)


DEFS = """\
#define MAX_CONN 64
#define SQ(x) ((x)*(x))
static int open_socket(const char *host) { return 0; }
int retries = 3, *last;
struct conn { int fd; } pool[4];
int parse(const char *s);
typedef struct conn_s { int fd; } conn_t;
typedef struct { int v; } point;
void (*on_event)(int);
int (*table[3])(void);
struct opts;
struct opts *current;
static struct flags { int v; } defaults;
union value { int i; float f; };
enum color { RED, GREEN };
int main(void) { return 0; }
"""


def test_definitions_through_declarators():
    facts = c(DEFS)
    rows = [(s["name"], s["kind"], s["visibility"], s["signature"]) for s in facts["symbols"]]
    assert rows == [
        ("MAX_CONN", "Const", "Public", "#define MAX_CONN 64"),
        ("SQ", "Function", "Public", "#define SQ(x) ((x)*(x))"),
        ("open_socket", "Function", "Private", "static int open_socket(const char *host)"),
        ("retries", "Static", "Public", "int retries = 3, *last"),
        ("last", "Static", "Public", "int retries = 3, *last"),
        ("conn", "Struct", "Public", "struct conn"),
        ("pool", "Static", "Public", "struct conn"),
        ("parse", "Function", "Public", "int parse(const char *s)"),
        ("conn_s", "Struct", "Public", "struct conn_s"),
        ("conn_t", "TypeAlias", "Public", "typedef struct conn_s"),
        ("point", "TypeAlias", "Public", "typedef struct"),
        ("on_event", "Function", "Public", "void (*on_event)(int)"),
        ("table", "Function", "Public", "int (*table[3])(void)"),
        ("current", "Static", "Public", "struct opts *current"),
        ("flags", "Struct", "Private", "struct flags"),
        ("defaults", "Static", "Private", "static struct flags"),
        ("value", "Struct", "Public", "union value"),
        ("color", "Enum", "Public", "enum color"),
        ("main", "Function", "Public", "int main(void)"),
        ("socket", "Module", "Public", ""),
    ]
    assert scip(by_name(facts, "open_socket")) == "srcmesh . . . net/socket/open_socket()."
    assert scip(by_name(facts, "MAX_CONN")) == "srcmesh . . . net/socket/MAX_CONN!"
    assert scip(by_name(facts, "conn")) == "srcmesh . . . net/socket/conn#"
    assert scip(by_name(facts, "retries")) == "srcmesh . . . net/socket/retries."
    conn, pool = by_name(facts, "conn"), by_name(facts, "pool")
    assert conn["span"]["end"] - conn["span"]["start"] == len("struct conn { int fd; }")
    assert pool["span"]["end"] - pool["span"]["start"] == len("struct conn { int fd; } pool[4];")
    assert [s["entry_points"] for s in facts["symbols"] if s["entry_points"]] == [["Main"]]


@pytest.mark.parametrize(
    "source, expected",
    [
        # Nothing inside a preprocessor conditional is a definition.
        ("#ifndef API_H\n#define API_H\nint api(void);\n#endif\n", []),
        ('extern "C" { int f(void); }', []),
        # The prototype comes first and wins; it carries no entry point.
        ("int main(void);\nint main(void) { return 0; }", [("main", "Function", [])]),
        ("int count(void);\nint count(void) { return 0; }", [("count", "Function", [])]),
        # A struct and a typedef of the same name share one identity.
        ("typedef struct node { int v; } node;", [("node", "Struct", [])]),
    ],
)
def test_definitions_dropped_or_merged(source, expected):
    facts = srcmesh.extract("src/a.c", source)
    assert [(s["name"], s["kind"], s["entry_points"]) for s in facts["symbols"][:-1]] == expected


def test_prototype_span_wins_over_definition():
    facts = srcmesh.extract("src/a.c", "int count(void);\nint count(void) { return 0; }")
    assert facts["symbols"][0]["span"] == {"start": 0, "end": len("int count(void);")}


def test_jni_exports():
    facts = c(
        """\
        void Java_org_demo_Native_init(void *env) { }
        static int Java_org_demo_Native_hidden(void);
        #define Java_org_demo_Native_macro(x) x
        int Java_global;
        void java_lower(void) { }
        """,
        path="src/jni/native.c",
    )
    exports = [(e["abi"], e["export_name"], e["symbol"]["scip"]) for e in facts["ffi_exports"]]
    assert exports == [
        ("Jni", "Java_org_demo_Native_init", "srcmesh . . . jni/native/Java_org_demo_Native_init()."),
        ("Jni", "Java_org_demo_Native_hidden",
         "srcmesh . . . jni/native/Java_org_demo_Native_hidden()."),
        ("Jni", "Java_org_demo_Native_macro", "srcmesh . . . jni/native/Java_org_demo_Native_macro!"),
    ]


def test_references_in_order():
    facts = c(
        """\
        struct conn *accept_conn(server_t *srv, int (*cb)(handler_t h)) {
          total = compute(delta);
          srv->handler(req);
          ops.count += 1;
          count++;
          sum += value;
          ab = xy;
          return make((struct conn *)srv);
        }
        struct list { struct list *next; buf_t data; int len; };
        """
    )
    assert refs(facts) == [
        ("Call", "compute"),
        ("Call", "make"),
        ("TypeRef", "conn"),
        ("TypeRef", "server_t"),
        ("TypeRef", "list"),
        ("TypeRef", "buf_t"),
        ("Read", "delta"),
        ("Read", "srv"),
        ("Read", "req"),
        ("Read", "ops"),
        ("Read", "count"),
        ("Read", "value"),
        ("Read", "srv"),
        ("Write", "total"),
        ("Write", "sum"),
    ]
    ctx = [r["type_ref_ctx"] for r in facts["references"] if r["role"] == "TypeRef"]
    assert ctx == ["ReturnType", "ParameterType", "Field", "Field"]
    assert all(r["qualifier"] is None and not r["self_receiver"] for r in facts["references"])


def test_reads_of_declarations_macros_and_enumerators():
    facts = c("#define LIMIT 10\nint alpha, beta;\nenum e { RED };\nint gamma = LIMIT;\n")
    assert refs(facts, "Read") == [("Read", "LIMIT"), ("Read", "beta"), ("Read", "RED"),
                                   ("Read", "LIMIT")]


def test_scopes_and_bindings():
    src = textwrap.dedent(
        """\
        int file_level, other;
        void run(int *out, size_t n, void, int) {
          int i = 0, *p;
          for (int k = 0; k < n; k++) { int inner; }
          { char buf[8]; }
        }
        int proto(int named);
        """
    )
    facts = srcmesh.extract("src/a.c", src)
    assert [(s["kind"], s["parent"]) for s in facts["scopes"]] == [
        ("Module", None), ("Function", 0), ("Block", 1), ("Block", 1)]
    got = [(b["kind"], b["name"], b["scope"], b["intro"]) for b in facts["bindings"]
           if b["kind"] != "Definition"]
    assert got == [
        ("Param", "out", 1, src.index("*out")),
        ("Param", "n", 1, src.index("n,")),
        ("Local", "i", 1, src.index("i = 0")),
        ("Local", "p", 1, src.index("*p")),
        ("Local", "k", 1, src.index("k = 0")),
        ("Local", "inner", 2, src.index("inner")),
        ("Local", "buf", 3, src.index("buf")),
    ]
    assert all(b["type_name"] is None and b["target"] == "Local" for b in facts["bindings"][:7])
    assert [b["name"] for b in facts["bindings"][7:]] == ["file_level", "other", "run", "proto"]


@pytest.mark.parametrize(
    "source",
    [
        "int (",
        "struct { int",
        "#define",
        "void f(int (*)(int (*)(int)));",
        "int " + "(" * 2000 + "x" + ")" * 2000 + ";",
        "int x = " + "(" * 5000 + "1" + ")" * 5000 + ";",
        "MACRO(a, b) { if (x) { MACRO2 } else }} }",
    ],
)
def test_broken_and_deep_sources_still_extract(source):
    facts = srcmesh.extract("src/broken.c", source)
    assert facts["symbols"][-1]["kind"] == "Module"


def test_jni_exports_through_the_jni_macros():
    # JNIEXPORT and JNICALL are macros the parser cannot expand; the function
    # still comes out whole and is exported under its name.
    facts = c(
        """\
        #include <jni.h>
        JNIEXPORT jbyteArray JNICALL Java_com_acme_Codec_encode(JNIEnv *env, jobject self, jbyteArray b) {
          return b;
        }
        """,
        path="native/codec.c",
    )
    assert [(e["export_name"], e["symbol"]["scip"]) for e in facts["ffi_exports"]] == [
        ("Java_com_acme_Codec_encode", "srcmesh . . . native/codec/Java_com_acme_Codec_encode().")]
    fn = next(s for s in facts["symbols"] if s["name"] == "Java_com_acme_Codec_encode")
    assert fn["kind"] == "Function" and fn["visibility"] == "Public"

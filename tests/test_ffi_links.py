"""A Java native method and the native function exported under its JNI name,
end to end: extraction on both sides, then what each tier links."""
import pytest

import srcmesh

JAVA = """package com.acme;
public class Codec {
    public native byte[] encode(byte[] data);
    public byte[] run(byte[] d) { return encode(d); }
}
"""
NATIVE = {
    "rust": ("native/src/lib.rs",
             "#[no_mangle]\n"
             "pub extern \"system\" fn Java_com_acme_Codec_encode(env: JNIEnv, _class: JClass,"
             " data: jbyteArray) -> jbyteArray {\n    data\n}\n"),
    "c": ("native/codec.c",
          "#include <jni.h>\n"
          "JNIEXPORT jbyteArray JNICALL Java_com_acme_Codec_encode(JNIEnv *env, jclass cls,"
          " jbyteArray data) { return data; }\n"),
}
JNI_NAME = "Java_com_acme_Codec_encode"


@pytest.fixture(scope="module")
def java():
    return srcmesh.extract("src/main/java/com/acme/Codec.java", JAVA)


def test_the_native_method_calls_its_jni_name(java):
    [call] = [r for r in java["references"] if r["name"] == JNI_NAME]
    assert (call["role"], call["occ"]["line"]) == ("Call", 3)


@pytest.mark.parametrize("lang", sorted(NATIVE))
def test_each_tier_end_to_end(java, lang):
    path, text = NATIVE[lang]
    native = srcmesh.extract(path, text)
    [export] = native["ffi_exports"]
    assert (export["abi"], export["export_name"]) == ("Jni", JNI_NAME)
    exported = export["symbol"]["scip"]

    # The name tier finds the exported function by its bare name.
    graph = srcmesh.build_graph([java, native], tier="name")
    links = [(e["from"]["scip"], e["role"], e["provenance"]) for e in graph["edges"]
             if e["to"]["scip"] == exported]
    assert links == [("srcmesh . . . com/acme/Codec#encode().", "Call", "SymbolTable")]

    # The scope tier resolves through bindings and imports only: the Java file
    # neither binds nor imports the JNI name, so no edge reaches the export.
    graph = srcmesh.build_graph([java, native], tier="scope")
    assert [e for e in graph["edges"] if e["to"]["scip"] == exported] == []

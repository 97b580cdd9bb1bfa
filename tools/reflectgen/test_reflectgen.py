#!/usr/bin/env python3
"""Tests of the reflection table generator: the declaration grammar, the field
kinds it decides and what it refuses. That the emitted tables compile and carry
the compiler's layout is checked by the C++ tests of the records in
tests/qv/lib/test_reflect_records.h."""

import io
import os
import re
import sys
import tempfile
import unittest
from contextlib import redirect_stderr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reflectgen as rg  # noqa: E402


def resolver_for(*headers):
    structs, enums, handles = {}, {}, set()
    for h in headers:
        for s in h.structs:
            structs[s.name] = s
        for e in h.enums:
            enums[e.name] = e
        handles.update(h.handles)
    return rg.Resolver(structs, enums, handles)


def fields_of(src, name):
    """(field name, kind, element kind, element type, enum, pointer, dyn, blob array, blob string) per member."""
    h = rg.parse_header("t.h", src)
    r = resolver_for(h)
    s = next(x for x in h.structs if x.name == name)
    out = []
    for m in s.members:
        if m.union_members is not None:
            out.append((m.name, "UNION"))
            continue
        f = r.field(m)
        out.append((m.name, f.kind, f.element_kind, f.element_type, f.enum_type, f.is_pointer, f.is_dyn_array,
                    f.is_blob_array, f.is_blob_string))
    return out


def generate_text(files, imports=(), **kw):
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for name, text in files.items():
            p = os.path.join(d, name)
            with open(p, "w") as f:
                f.write(text)
            paths.append(p)
        imp = []
        for name, text in dict(imports).items():
            p = os.path.join(d, name)
            with open(p, "w") as f:
                f.write(text)
            imp.append(p)
        return rg.generate("demo", d, paths, imp, **kw)


class Grammar(unittest.TestCase):
    def test_markers_in_comments_and_macros_are_not_declarations(self):
        src = """
        // QV_REFLECT() struct InComment { u32 a; };
        /* QV_REFLECT() struct InBlock { u32 a; }; */
        #define QV_REFLECT()
        #define LONG_MACRO(x) \\
            QV_REFLECT() struct InMacro { u32 a; };
        const char* s = "QV_REFLECT() struct InString { u32 a; };";
        QV_REFLECT() struct Real { u32 a; };
        """
        h = rg.parse_header("t.h", src)
        self.assertEqual([s.name for s in h.structs], ["Real"])

    def test_member_forms(self):
        src = """
        QV_REFLECT() enum Mode : i32 { MODE_A = 1 << 2, MODE_B = (3, 4), MODE_C };
        QV_REFLECT() struct P { f32 x; };
        QV_REFLECT() struct S {
          public:
            f32 x, *px, xs[3];
            const char* label;
            char name[16];
            u32 a = 1, b{2};
            alignas(16) QV_HIDDEN u64 aligned;
            static const u32 kMax = 3;
            static_assert(sizeof(u32) == 4, "x, y");
            u32 method(u32 a, u32 b) const { return a + b; }
            void declared_only(int x);
            void (*callback)(void* user, int n);
            DynArray<Array<u32>> nested;
            Array<const char*> names;
            Array<P*> pointers;
            CountedArray<Mode, 4> modes;
            struct P by_keyword;
            P** double_pointer;
            u32 grid[2][3];
            bool flag;
            std::string qualified;
            struct Local { u32 a; };
            struct Cell { u32 a; } cell, *cell_ptr;
          private:
            Mode mode;
        };
        """
        fields = fields_of(src, "S")
        by_name = {f[0]: f for f in fields}
        self.assertEqual([f[0] for f in fields],
                         ["x", "px", "xs", "label", "name", "a", "b", "aligned", "callback", "nested", "names",
                          "pointers", "modes", "by_keyword", "double_pointer", "grid", "flag", "qualified", "cell",
                          "cell_ptr", "mode"])
        expected = {
            "x": ("F32", "UNKNOWN", "f32", None, 0, 0, 0, 0),
            "px": ("F32", "UNKNOWN", "f32", None, 1, 0, 0, 0),
            "xs": ("FIXED_ARRAY", "F32", "f32", None, 0, 0, 0, 0),
            "label": ("STRING", "UNKNOWN", None, None, 1, 0, 0, 0),
            "name": ("FIXED_ARRAY", "I8", "char", None, 0, 0, 0, 0),
            "b": ("U32", "UNKNOWN", "u32", None, 0, 0, 0, 0),
            "aligned": ("U64", "UNKNOWN", "u64", None, 0, 0, 0, 0),
            "callback": ("UNKNOWN", "UNKNOWN", None, None, 1, 0, 0, 0),
            "nested": ("ARRAY", "ARRAY", None, None, 0, 1, 0, 0),
            "names": ("ARRAY", "STRING", None, None, 0, 0, 0, 0),
            "pointers": ("ARRAY", "UNKNOWN", None, None, 0, 0, 0, 0),
            "modes": ("FIXED_ARRAY", "ENUM", None, "Mode", 0, 0, 0, 0),
            "by_keyword": ("STRUCT", "UNKNOWN", "P", None, 0, 0, 0, 0),
            "double_pointer": ("UNKNOWN", "UNKNOWN", None, None, 1, 0, 0, 0),
            "grid": ("UNKNOWN", "UNKNOWN", None, None, 0, 0, 0, 0),
            "flag": ("UNKNOWN", "UNKNOWN", None, None, 0, 0, 0, 0),
            "qualified": ("UNKNOWN", "UNKNOWN", None, None, 0, 0, 0, 0),
            "cell": ("UNKNOWN", "UNKNOWN", None, None, 0, 0, 0, 0),
            "cell_ptr": ("UNKNOWN", "UNKNOWN", None, None, 1, 0, 0, 0),
            "mode": ("ENUM", "UNKNOWN", None, "Mode", 0, 0, 0, 0),
        }
        for name, want in expected.items():
            self.assertEqual(by_name[name][1:], want, name)
        h = rg.parse_header("t.h", src)
        self.assertEqual(h.enums[0].enumerators, ["MODE_A", "MODE_B", "MODE_C"])

    def test_wrapper_types(self):
        src = """
        QV_REFLECT() struct Root { u32 a; };
        QV_REFLECT_HANDLE() struct GpuThing { u64 id; };
        QV_REFLECT_HANDLE() typedef u64 SoundHandle;
        struct NotReflected { u32 a; };
        QV_REFLECT() struct W {
            BlobAssetHeader header;
            StringBlob s;
            String slice;
            String128Bytes fixed;
            BlobArray<Root> roots;
            BlobPtr raw;
            AssetRef<Root> ref;
            AssetRef<NotReflected> ref_unknown;
            BlobAssetRef any;
            EcsEntity entity;
            QV_ENTITY u64 entity_id;
            GpuThing gpu;
            SoundHandle sound;
            QV_HANDLE u64 raw_handle;
            Root* owned;
            NotReflected plain;
            vec3 position;
            mat4 transform;
        };
        """
        got = {f[0]: f[1:] for f in fields_of(src, "W")}
        want = {
            "header": ("BLOB_HEADER", "UNKNOWN", None, None, 0, 0, 0, 0),
            "s": ("STRING", "UNKNOWN", None, None, 0, 0, 0, 1),
            "slice": ("STRING", "UNKNOWN", None, None, 0, 0, 0, 0),
            "fixed": ("FIXED_STRING", "UNKNOWN", "String128Bytes", None, 0, 0, 0, 0),
            "roots": ("ARRAY", "STRUCT", "Root", None, 0, 0, 1, 0),
            "raw": ("ARRAY", "UNKNOWN", None, None, 0, 0, 1, 0),
            "ref": ("ASSET_REF", "UNKNOWN", "Root", None, 0, 0, 0, 0),
            "ref_unknown": ("ASSET_REF", "UNKNOWN", None, None, 0, 0, 0, 0),
            "any": ("ASSET_REF", "UNKNOWN", None, None, 0, 0, 0, 0),
            "entity": ("ENTITY_REF", "UNKNOWN", None, None, 0, 0, 0, 0),
            "entity_id": ("ENTITY_REF", "UNKNOWN", None, None, 0, 0, 0, 0),
            "gpu": ("HANDLE", "UNKNOWN", None, None, 0, 0, 0, 0),
            "sound": ("HANDLE", "UNKNOWN", None, None, 0, 0, 0, 0),
            "raw_handle": ("HANDLE", "UNKNOWN", None, None, 0, 0, 0, 0),
            "owned": ("STRUCT", "UNKNOWN", "Root", None, 1, 0, 0, 0),
            "plain": ("UNKNOWN", "UNKNOWN", None, None, 0, 0, 0, 0),
            "position": ("VEC3", "UNKNOWN", None, None, 0, 0, 0, 0),
            "transform": ("MAT4", "UNKNOWN", None, None, 0, 0, 0, 0),
        }
        self.assertEqual(got, want)

    def test_refused_declarations_name_file_and_line(self):
        cases = [
            ("QV_REFLECT() struct A { u32 bits : 3; };", "bit-fields"),
            ("struct B {};\nQV_REFLECT() struct A : B { u32 a; };", "base classes"),
            ("QV_REFLECT() struct A { union { union { u32 a; } u; } x; };", "unions inside unions"),
            ("QV_REFLECT() struct A { struct { u32 a; }; };", "anonymous nested structs"),
            ("QV_REFLECT() struct A { u32& r; };", "reference members"),
            ("QV_REFLECT() int x;", "must precede a struct or enum"),
            ("QV_REFLECT() struct A { union { } u; };", "empty union"),
            ("QV_REFLECT() struct A { u32 a }", "declaration without ';'"),
        ]
        for src, message in cases:
            with self.subTest(src=src):
                with self.assertRaises(rg.ReflectError) as ctx:
                    generate_text({"a.h": "\n" + src})
                self.assertIn(message, str(ctx.exception))
                self.assertRegex(str(ctx.exception), r"a\.h:\d+: reflectgen: ")

    def test_union_tag_is_annotated_else_latest_enum(self):
        src = """
        QV_REFLECT() enum K : i32 { K_A, K_B };
        QV_REFLECT() struct NoEnum { u32 a; union { u32 x; f32 y; } u; };
        QV_REFLECT() struct Latest { K first; u32 pad; K second; union { u32 x; f32 y; } u; };
        QV_REFLECT() struct Marked { QV_UNION_TAG K tag; K other; union { u32 x; f32 y; }; };
        """
        text = generate_text({"a.h": src})

        def tag_of(struct):
            block = text[text.index("k_fields_%s[] = {" % struct):]
            block = block[:block.index("};")]
            return [int(x) for x in re.findall(r"\.union_tag_field = (-?\d+)", block)][-1]

        self.assertEqual(tag_of("NoEnum"), -1)
        self.assertEqual(tag_of("Latest"), 2)
        self.assertEqual(tag_of("Marked"), 0)
        with self.assertRaises(rg.ReflectError) as ctx:
            generate_text({"a.h": "QV_REFLECT() struct T { QV_UNION_TAG u32 t; union { u32 a; } u; };"})
        self.assertIn("QV_UNION_TAG marks an enum field", str(ctx.exception))


class Emission(unittest.TestCase):
    def test_imported_records_are_referenced_not_emitted(self):
        text = generate_text({"local.h": "QV_REFLECT() struct Local { Base b; Base* p; Other o; };"},
                             {"base.h": "QV_REFLECT() struct Base { u32 a; };"})
        self.assertIn("extern const TypeRecord reflect_type_Base;", text)
        self.assertNotIn("const TypeRecord reflect_type_Base =", text)
        self.assertIn("const TypeRecord reflect_type_Local =", text)
        self.assertNotIn("reflect_type_Other", text)  # not reflected anywhere: FIELD_TYPE_UNKNOWN
        self.assertIn('#include "local.h"', text)
        self.assertNotIn('#include "base.h"', text)

    def test_duplicate_type_names_are_refused(self):
        for files, imports in [({"a.h": "QV_REFLECT() struct D { u32 a; };", "b.h": "QV_REFLECT() enum D : i32 { X };"}, {}),
                               ({"a.h": "QV_REFLECT() struct D { u32 a; };"}, {"c.h": "QV_REFLECT() struct D { u8 b; };"}),
                               ({"a.h": "QV_REFLECT() struct u32 { u32 a; };"}, {})]:
            with self.subTest(files=files, imports=imports):
                with self.assertRaises(rg.ReflectError):
                    generate_text(files, imports)

    def test_table_symbol_and_engine_collection(self):
        plain = generate_text({"a.h": "QV_REFLECT() struct A { u32 a; };"})
        self.assertIn('extern "C" const TypeTable reflect_table_demo = {k_types, 1u};', plain)
        self.assertNotIn("qv_reflect_engine", plain)
        engine = generate_text({"a.h": "QV_REFLECT() struct A { u32 a; };"}, engine=True, table_symbol="my_table")
        self.assertIn('extern "C" const TypeTable my_table = {k_types, 1u};', engine)
        self.assertIn('section("qv_reflect_engine")', engine)
        empty = generate_text({"a.h": "struct NotMarked { u32 a; };"})
        self.assertIn("reflect_table_demo = {k_types, 0u};", empty)
        self.assertNotIn("#include \"a.h\"", empty)

    def test_scoped_enum_values_are_qualified(self):
        text = generate_text({"a.h": "QV_REFLECT() enum class E : u32 { ONE = 1, TWO };"})
        self.assertIn('{"TWO", (i64)E::TWO}', text)
        self.assertIn("static_assert(sizeof(E) == 4", text)

    def test_main_writes_only_changed_output_and_reports_errors(self):
        with tempfile.TemporaryDirectory() as d:
            header = os.path.join(d, "a.h")
            out = os.path.join(d, "gen", "a.cpp")
            with open(header, "w") as f:
                f.write("QV_REFLECT() struct A { u32 a; };")
            args = ["--area", "x", "--root", d, "--out", out, "--headers", header]
            self.assertEqual(rg.main(args), 0)
            os.utime(out, (1, 1))
            self.assertEqual(rg.main(args), 0)
            self.assertEqual(os.stat(out).st_mtime, 1)  # unchanged: not rewritten
            with open(header, "w") as f:
                f.write("\n\nQV_REFLECT() struct A { u32 a : 1; };")
            err = io.StringIO()
            with redirect_stderr(err):
                self.assertEqual(rg.main(args), 1)
            self.assertIn("a.h:3: reflectgen: A.a: bit-fields are not reflected", err.getvalue())
            self.assertEqual(os.stat(out).st_mtime, 1)


if __name__ == "__main__":
    unittest.main()

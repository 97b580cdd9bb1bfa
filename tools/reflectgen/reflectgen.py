#!/usr/bin/env python3
"""Reflection table generator.

Reads the headers of one library ("area"), finds the declarations marked
QV_REFLECT() and writes one C++ source with their TypeRecord, FieldRecord,
EnumRecord and UnionDesc tables and the area's TypeTable. Sizes, offsets,
alignments, array capacities and enum values are left to the compiler
(sizeof, offsetof, alignof, the enumerators themselves); the generator only
decides field kinds. The accepted declaration grammar is in README.md.

  reflectgen.py --area qv_core --root <repo> --out <file.cpp> [--engine]
                [--table-symbol NAME] --headers a.h b.h [--imports c.h ...]

Headers named by --imports belong to libraries the area links against: their
reflected records may be referred to (as extern symbols) but are not emitted.
"""

import argparse
import os
import re
import sys

# Field kinds (FIELD_TYPE_ values of reflect.h).
KINDS = [
    "U8", "U16", "U32", "U64", "I8", "I16", "I32", "I64", "F32", "F64", "B32",
    "VEC2", "VEC3", "VEC4", "MAT4", "STRING", "FIXED_STRING", "ARRAY", "FIXED_ARRAY",
    "STRUCT", "ENUM", "ASSET_REF", "ENTITY_REF", "BLOB_HEADER", "HANDLE", "UNION", "UNKNOWN",
]

# Scalar spellings -> (kind, built-in record name).
SCALARS = {
    "u8": ("U8", "u8"), "uint8_t": ("U8", "u8"),
    "u16": ("U16", "u16"), "uint16_t": ("U16", "u16"),
    "u32": ("U32", "u32"), "uint32_t": ("U32", "u32"),
    "u64": ("U64", "u64"), "uint64_t": ("U64", "u64"),
    "i8": ("I8", "i8"), "int8_t": ("I8", "i8"),
    "i16": ("I16", "i16"), "int16_t": ("I16", "i16"),
    "i32": ("I32", "i32"), "int32_t": ("I32", "i32"), "int": ("I32", "i32"),
    "i64": ("I64", "i64"), "int64_t": ("I64", "i64"),
    "f32": ("F32", "f32"), "float": ("F32", "f32"),
    "f64": ("F64", "f64"), "double": ("F64", "f64"),
    "b32": ("B32", "b32"),
    "char": ("I8", "char"),
}
VECTORS = {"vec2": "VEC2", "vec3": "VEC3", "vec4": "VEC4", "mat4": "MAT4"}
FIXED_STRINGS = {"String32Bytes", "String64Bytes", "String128Bytes", "String256Bytes", "String512Bytes"}
# Records defined in reflect.cpp, declared in reflect.h.
BUILTIN_RECORDS = set(v[1] for v in SCALARS.values()) | FIXED_STRINGS

ANNOTATIONS = {"QV_HIDDEN", "QV_UNION_TAG", "QV_HANDLE", "QV_ENTITY"}
QUALIFIERS = {"const", "volatile", "mutable", "typename"}
SKIP_STARTS = {"static", "constexpr", "static_assert", "using", "typedef", "friend", "template",
               "inline", "virtual", "explicit", "operator", "~"}
ACCESS = {"public", "private", "protected"}


class ReflectError(Exception):
    def __init__(self, path, line, message):
        super().__init__("%s:%d: reflectgen: %s" % (path, line, message))


# ---------------------------------------------------------------------------
# Lexing

def strip_comments(src):
    """Comments become spaces (newlines kept, so line numbers hold); string and
    character literals are kept as they are."""
    out = []
    i, n = 0, len(src)
    while i < n:
        c = src[i]
        if c == "/" and i + 1 < n and src[i + 1] == "/":
            while i < n and src[i] != "\n":
                i += 1
        elif c == "/" and i + 1 < n and src[i + 1] == "*":
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", src[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            out.append(src[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def strip_preprocessor(src):
    """Blanks preprocessor lines (with their continuations)."""
    lines = src.split("\n")
    out = []
    cont = False
    for line in lines:
        if cont or line.lstrip().startswith("#"):
            cont = line.rstrip().endswith("\\")
            out.append("")
        else:
            out.append(line)
    return "\n".join(out)


TOKEN_RE = re.compile(r"""
    (?P<ws>[ \t\r\f\v]+) |
    (?P<nl>\n) |
    (?P<id>[A-Za-z_][A-Za-z_0-9]*) |
    (?P<num>\d[\w.']*) |
    (?P<str>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*') |
    (?P<p2>::|->) |
    (?P<p1>[{}()\[\];,<>=*&:.?~!+\-/%^|]) |
    (?P<other>.)
""", re.VERBOSE)


class Tok:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind = kind
        self.text = text
        self.line = line

    def __repr__(self):
        return "Tok(%r)" % self.text


def tokenize(src, path):
    toks = []
    line = 1
    pos = 0
    while pos < len(src):
        m = TOKEN_RE.match(src, pos)
        if not m:
            raise ReflectError(path, line, "unexpected character %r" % src[pos])
        kind = m.lastgroup
        text = m.group(kind)
        if kind == "nl":
            line += 1
        elif kind != "ws":
            toks.append(Tok("p" if kind in ("p1", "p2", "other") else kind, text, line))
        pos = m.end()
    return toks


# ---------------------------------------------------------------------------
# Declarations

class TypeExpr:
    """A spelled type: name, template arguments (TypeExpr or raw text), pointer depth."""

    def __init__(self, name, args=None, pointers=0):
        self.name = name
        self.args = args or []
        self.pointers = pointers

    def __repr__(self):
        return "TypeExpr(%s%s%s)" % (self.name, "<%s>" % ",".join(map(repr, self.args)) if self.args else "",
                                     "*" * self.pointers)


class Member:
    def __init__(self, name, line):
        self.name = name              # "" for an anonymous union
        self.line = line
        self.type = None              # TypeExpr for plain fields
        self.dims = 0                 # [N] groups after the name
        self.annotations = set()
        self.fnptr = False
        self.nested_struct = False    # an unnamed struct type declared inline
        self.union_members = None     # list of Member for unions


class StructDecl:
    def __init__(self, name, path, line):
        self.name = name
        self.path = path
        self.line = line
        self.members = []


class EnumDecl:
    def __init__(self, name, path, line, scoped):
        self.name = name
        self.path = path
        self.line = line
        self.scoped = scoped
        self.enumerators = []


class Header:
    def __init__(self, path):
        self.path = path
        self.structs = []
        self.enums = []
        self.handles = []             # names of types marked QV_REFLECT_HANDLE()


def _match(toks, i, close_open):
    """Index of the token that closes the bracket at toks[i]."""
    open_t, close_t = close_open
    depth = 0
    for j in range(i, len(toks)):
        if toks[j].text == open_t:
            depth += 1
        elif toks[j].text == close_t:
            depth -= 1
            if depth == 0:
                return j
    raise ReflectError("?", toks[i].line, "unbalanced %r" % open_t)


class Parser:
    def __init__(self, path, toks):
        self.path = path
        self.toks = toks

    def err(self, tok_or_line, msg):
        line = tok_or_line if isinstance(tok_or_line, int) else tok_or_line.line
        return ReflectError(self.path, line, msg)

    def expect(self, i, text):
        if i >= len(self.toks) or self.toks[i].text != text:
            got = self.toks[i].text if i < len(self.toks) else "end of file"
            line = self.toks[min(i, len(self.toks) - 1)].line if self.toks else 1
            raise self.err(line, "expected %r, got %r" % (text, got))
        return i + 1

    def match(self, i, pair):
        try:
            return _match(self.toks, i, pair)
        except ReflectError:
            raise self.err(self.toks[i], "unbalanced %r" % pair[0])

    def parse(self):
        h = Header(self.path)
        t = self.toks
        i = 0
        while i < len(t):
            if t[i].text in ("QV_REFLECT", "QV_REFLECT_HANDLE") and i + 2 < len(t) \
                    and t[i + 1].text == "(" and t[i + 2].text == ")":
                marker = t[i].text
                i += 3
                if marker == "QV_REFLECT":
                    i = self.parse_reflected(i, h)
                else:
                    i = self.parse_handle(i, h)
            else:
                i += 1
        return h

    # QV_REFLECT_HANDLE() struct Name ... | typedef ... Name; | using Name = ...;
    def parse_handle(self, i, h):
        t = self.toks
        if i < len(t) and t[i].text in ("struct", "class"):
            if i + 1 >= len(t) or t[i + 1].kind != "id":
                raise self.err(t[i], "QV_REFLECT_HANDLE(): expected a type name")
            h.handles.append(t[i + 1].text)
            return i + 2
        if i < len(t) and t[i].text == "using":
            if i + 1 >= len(t) or t[i + 1].kind != "id":
                raise self.err(t[i], "QV_REFLECT_HANDLE(): expected a type name")
            h.handles.append(t[i + 1].text)
            return i + 2
        if i < len(t) and t[i].text == "typedef":
            j = i
            while j < len(t) and t[j].text != ";":
                j += 1
            if j >= len(t) or t[j - 1].kind != "id":
                raise self.err(t[i], "QV_REFLECT_HANDLE(): expected 'typedef <type> <name>;'")
            h.handles.append(t[j - 1].text)
            return j + 1
        raise self.err(t[min(i, len(t) - 1)], "QV_REFLECT_HANDLE() must precede a struct, typedef or using declaration")

    def parse_reflected(self, i, h):
        t = self.toks
        if i >= len(t):
            raise self.err(t[-1], "QV_REFLECT() at the end of the file")
        if t[i].text == "enum":
            return self.parse_enum(i, h)
        if t[i].text in ("struct", "class"):
            return self.parse_struct(i, h)
        raise self.err(t[i], "QV_REFLECT() must precede a struct or enum definition, got %r" % t[i].text)

    def parse_enum(self, i, h):
        t = self.toks
        start = t[i]
        i += 1
        scoped = False
        if i < len(t) and t[i].text in ("class", "struct"):
            scoped = True
            i += 1
        if i >= len(t) or t[i].kind != "id":
            raise self.err(start, "reflected enum needs a name")
        decl = EnumDecl(t[i].text, self.path, start.line, scoped)
        i += 1
        if i < len(t) and t[i].text == ":":
            while i < len(t) and t[i].text != "{":
                i += 1
        if i >= len(t) or t[i].text != "{":
            raise self.err(start, "reflected enum %s needs a body" % decl.name)
        end = self.match(i, "{}")
        j = i + 1
        while j < end:
            if t[j].kind != "id":
                raise self.err(t[j], "enum %s: expected an enumerator, got %r" % (decl.name, t[j].text))
            decl.enumerators.append(t[j].text)
            j += 1
            depth = 0
            while j < end and not (depth == 0 and t[j].text == ","):
                if t[j].text in "([{":
                    depth += 1
                elif t[j].text in ")]}":
                    depth -= 1
                j += 1
            j += 1
        i = self.expect(end + 1, ";")
        h.enums.append(decl)
        return i

    def parse_struct(self, i, h):
        t = self.toks
        start = t[i]
        i += 1
        while i < len(t) and t[i].text == "alignas":
            i = self.match(i + 1, "()") + 1
        if i >= len(t) or t[i].kind != "id":
            raise self.err(start, "reflected struct needs a name")
        decl = StructDecl(t[i].text, self.path, start.line)
        i += 1
        if i < len(t) and t[i].text == "final":
            i += 1
        if i < len(t) and t[i].text == ":":
            raise self.err(t[i], "struct %s: base classes are not reflected" % decl.name)
        if i >= len(t) or t[i].text != "{":
            raise self.err(start, "reflected struct %s needs a body" % decl.name)
        end = self.match(i, "{}")
        decl.members = self.parse_members(i + 1, end, decl.name, allow_unions=True)
        i = self.expect(end + 1, ";")
        h.structs.append(decl)
        return i

    def split_declarations(self, i, end):
        """Top-level declarations of a body: lists of tokens without the ';'.
        Function bodies end their declaration; access labels are dropped."""
        t = self.toks
        decls = []
        cur = []
        while i < end:
            tok = t[i]
            if not cur and tok.text in ACCESS and i + 1 < end and t[i + 1].text == ":":
                i += 2
                continue
            if tok.text == ";":
                if cur:
                    decls.append(cur)
                cur = []
                i += 1
                continue
            if tok.text in ("(", "["):
                j = self.match(i, "()" if tok.text == "(" else "[]")
                cur.extend(t[i:j + 1])
                i = j + 1
                continue
            if tok.text == "{":
                j = self.match(i, "{}")
                cur.extend(t[i:j + 1])
                i = j + 1
                # A brace block right after ')' (or a trailing qualifier) is a function body.
                if self._is_function_body(cur):
                    decls.append(cur)
                    cur = []
                    if i < end and t[i].text == ";":
                        i += 1
                continue
            cur.append(tok)
            i += 1
        if cur:
            raise self.err(cur[0], "declaration without ';'")
        return decls

    @staticmethod
    def _is_function_body(cur):
        # cur ends with a {...} block; a function body follows ')' or a qualifier after it.
        depth = 0
        k = len(cur) - 1
        while k >= 0:
            if cur[k].text == "}":
                depth += 1
            elif cur[k].text == "{":
                depth -= 1
                if depth == 0:
                    break
            k -= 1
        k -= 1
        while k >= 0 and cur[k].text in ("const", "noexcept", "override", "final"):
            k -= 1
        if k < 0 or cur[k].text != ")":
            return False
        return not any(x.text == "=" for x in cur[:k])

    def parse_members(self, i, end, owner, allow_unions):
        members = []
        for d in self.split_declarations(i, end):
            members.extend(self.parse_declaration(d, owner, allow_unions))
        return members

    def parse_declaration(self, d, owner, allow_unions):
        annotations = set()
        k = 0
        while k < len(d):
            x = d[k].text
            if x in ANNOTATIONS:
                annotations.add(x)
                k += 1
            elif x == "alignas":
                k = _match(d, k + 1, "()") + 1
            elif x in QUALIFIERS:
                k += 1
            else:
                break
        d = d[k:]
        if not d:
            return []
        first = d[0].text
        if first in SKIP_STARTS or first == "enum":
            return []
        if first == "union":
            if not allow_unions:
                raise self.err(d[0], "%s: unions inside unions are not reflected" % owner)
            return [self.parse_union(d, owner, annotations)]
        if first in ("struct", "class") and len(d) > 1 and d[1].text == "{":
            close = _match(d, 1, "{}")
            rest = d[close + 1:]
            if not rest or rest[0].kind != "id":
                raise self.err(d[0], "%s: anonymous nested structs are not reflected; name the member" % owner)
            m = Member(rest[0].text, d[0].line)
            m.nested_struct = True
            m.annotations = annotations
            return [m]
        if first in ("struct", "class") and len(d) > 2 and d[1].kind == "id" and d[2].text == "{":
            # A nested type definition, with or without members of it.
            close = _match(d, 2, "{}")
            rest = d[close + 1:]
            if not rest:
                return []
            d = [d[1]] + rest
        elif first in ("struct", "class"):
            d = d[1:]
        if any(x.text == "(" for x in d):
            return self.parse_function_like(d, owner, annotations)
        return self.parse_declarators(d, owner, annotations)

    def parse_union(self, d, owner, annotations):
        if len(d) < 2 or d[1].text != "{":
            raise self.err(d[0], "%s: a reflected union is declared inline: union { ... } name;" % owner)
        close = _match(d, 1, "{}")
        rest = d[close + 1:]
        name = ""
        if rest:
            if rest[0].kind != "id" or len(rest) > 1:
                raise self.err(d[0], "%s: expected 'union { ... } name;'" % owner)
            name = rest[0].text
        m = Member(name, d[0].line)
        m.annotations = annotations
        inner = Parser(self.path, d[2:close])
        m.union_members = inner.parse_members(0, close - 2, owner, allow_unions=False)
        if not m.union_members:
            raise self.err(d[0], "%s: empty union" % owner)
        for um in m.union_members:
            if um.union_members is not None:
                raise self.err(d[0], "%s: nested unions are not reflected" % owner)
        return m

    def parse_function_like(self, d, owner, annotations):
        # Function pointer field: <ret> ( * name ) ( params ) ;
        for k in range(len(d) - 3):
            if d[k].text == "(" and d[k + 1].text == "*" and d[k + 2].kind == "id" and d[k + 3].text == ")":
                m = Member(d[k + 2].text, d[k].line)
                m.fnptr = True
                m.annotations = annotations
                return [m]
        return []  # a member function

    def parse_type(self, toks, owner):
        toks = [x for x in toks if x.text not in QUALIFIERS and x.text not in ("struct", "class")]
        pointers = 0
        while toks and toks[-1].text in ("*", "&"):
            if toks[-1].text == "&":
                raise self.err(toks[-1], "%s: reference members are not reflected" % owner)
            pointers += 1
            toks = toks[:-1]
            toks = [x for x in toks if x.text not in QUALIFIERS]
        if not toks:
            raise self.err(0, "%s: missing type" % owner)
        # Qualified and multi-word names are kept whole; they resolve to nothing known.
        lt = [k for k, x in enumerate(toks) if x.text == "<"]
        if lt:
            k = lt[0]
            if toks[-1].text != ">":
                raise self.err(toks[0], "%s: cannot read template type" % owner)
            name = "".join(x.text for x in toks[:k])
            args = []
            depth = 0
            cur = []
            for x in toks[k + 1:-1]:
                if x.text == "<":
                    depth += 1
                elif x.text == ">":
                    depth -= 1
                if x.text == "," and depth == 0:
                    args.append(cur)
                    cur = []
                else:
                    cur.append(x)
            args.append(cur)
            parsed = []
            for a in args:
                if a and a[0].kind == "id":
                    parsed.append(self.parse_type(a, owner))
                else:
                    parsed.append(" ".join(x.text for x in a))
            return TypeExpr(name, parsed, pointers)
        name = " ".join(x.text for x in toks).replace(" :: ", "::")
        return TypeExpr(name, [], pointers)

    def parse_declarators(self, d, owner, annotations):
        # Split the type from the first declarator at the first top-level , ; = [ { :
        depth = 0
        p = None
        for k, x in enumerate(d):
            if x.text == "<":
                depth += 1
            elif x.text == ">":
                depth -= 1
            elif depth == 0 and x.text in (",", "=", "[", "{", ":"):
                p = k
                break
        if p is None:
            p = len(d)
        if p < 2 or d[p - 1].kind != "id":
            raise self.err(d[0], "%s: cannot read member declaration '%s'" % (owner, " ".join(x.text for x in d)))
        base = d[:p - 1]
        pointers_first = 0
        while base and base[-1].text == "*":
            pointers_first += 1
            base = base[:-1]
        btype = self.parse_type(base, owner)
        members = []
        k = p - 1
        first = True
        while k < len(d):
            extra = 0
            if not first:
                while k < len(d) and d[k].text == "*":
                    extra += 1
                    k += 1
            else:
                extra = pointers_first
            if k >= len(d) or d[k].kind != "id":
                raise self.err(d[0], "%s: cannot read declarator" % owner)
            m = Member(d[k].text, d[k].line)
            m.annotations = set(annotations)
            m.type = TypeExpr(btype.name, btype.args, btype.pointers + extra)
            k += 1
            while k < len(d) and d[k].text == "[":
                k = _match(d, k, "[]") + 1
                m.dims += 1
            if k < len(d) and d[k].text == ":":
                raise self.err(d[k], "%s.%s: bit-fields are not reflected" % (owner, m.name))
            # Default member initialiser.
            if k < len(d) and d[k].text in ("=", "{"):
                depth = 0
                while k < len(d) and not (depth == 0 and d[k].text == ","):
                    if d[k].text in "([{":
                        depth += 1
                    elif d[k].text in ")]}":
                        depth -= 1
                    k += 1
            members.append(m)
            first = False
            if k < len(d):
                if d[k].text != ",":
                    raise self.err(d[k], "%s: unexpected %r in member declaration" % (owner, d[k].text))
                k += 1
        return members


def parse_header(path, text=None):
    if text is None:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    src = strip_preprocessor(strip_comments(text))
    return Parser(path, tokenize(src, path)).parse()


# ---------------------------------------------------------------------------
# Kinds

class FieldInfo:
    def __init__(self, kind):
        self.kind = kind
        self.element_type = None      # record name
        self.enum_type = None         # enum name
        self.element_kind = "UNKNOWN"
        self.is_pointer = 0
        self.is_dyn_array = 0
        self.is_blob_array = 0
        self.is_blob_string = 0
        self.counted = False          # CountedArray<T, N>
        self.fixed_string = False
        self.check_size8 = None       # reason text when the field must be 8 bytes
        self.hidden = 0


class Resolver:
    """Decides field kinds from the spelled types and what is reflected."""

    def __init__(self, structs, enums, handles):
        self.structs = structs        # name -> StructDecl (local and imported)
        self.enums = enums            # name -> EnumDecl
        self.handles = handles        # set of handle type names

    def record_of(self, name):
        if name in self.structs or name in BUILTIN_RECORDS:
            return name
        return None

    def value(self, te, annotations=()):
        """Kind of one value of type te (pointers handled here too)."""
        if te.pointers == 1:
            if te.name == "char":
                f = FieldInfo("STRING")
                f.is_pointer = 1
                return f
            inner = self.value(TypeExpr(te.name, te.args, 0))
            if inner.kind in ("STRUCT",) or te.name in SCALARS or te.name in VECTORS:
                inner.is_pointer = 1
                return inner
            f = FieldInfo("UNKNOWN")
            f.is_pointer = 1
            return f
        if te.pointers > 1:
            f = FieldInfo("UNKNOWN")
            f.is_pointer = 1
            return f
        if "QV_HANDLE" in annotations:
            f = FieldInfo("HANDLE")
            f.check_size8 = "a handle field is 64 bits"
            return f
        if "QV_ENTITY" in annotations:
            f = FieldInfo("ENTITY_REF")
            f.check_size8 = "an entity field is 64 bits"
            return f
        n = te.name
        if n in SCALARS and not te.args:
            kind, rec = SCALARS[n]
            f = FieldInfo(kind)
            f.element_type = rec
            return f
        if n in VECTORS and not te.args:
            f = FieldInfo(VECTORS[n])
            f.element_type = self.record_of(n)
            return f
        if n == "String" and not te.args:
            return FieldInfo("STRING")
        if n == "StringBlob":
            f = FieldInfo("STRING")
            f.is_blob_string = 1
            f.element_type = self.record_of("StringBlob")
            return f
        if n in FIXED_STRINGS:
            f = FieldInfo("FIXED_STRING")
            f.fixed_string = True
            f.element_type = n
            return f
        if n == "BlobAssetHeader":
            f = FieldInfo("BLOB_HEADER")
            f.element_type = self.record_of(n)
            return f
        if n == "BlobAssetRef":
            return FieldInfo("ASSET_REF")
        if n == "AssetRef" and len(te.args) == 1 and isinstance(te.args[0], TypeExpr):
            f = FieldInfo("ASSET_REF")
            a = te.args[0]
            f.element_type = self.record_of(a.name) if a.pointers == 0 and a.name in self.structs else None
            return f
        if n in ("Array", "DynArray", "BlobArray") and len(te.args) == 1 and isinstance(te.args[0], TypeExpr):
            f = FieldInfo("ARRAY")
            self.set_element(f, te.args[0])
            f.is_dyn_array = 1 if n == "DynArray" else 0
            f.is_blob_array = 1 if n == "BlobArray" else 0
            return f
        if n == "BlobPtr" and not te.args:
            f = FieldInfo("ARRAY")
            f.is_blob_array = 1
            return f
        if n == "CountedArray" and len(te.args) == 2 and isinstance(te.args[0], TypeExpr):
            f = FieldInfo("FIXED_ARRAY")
            self.set_element(f, te.args[0])
            f.counted = True
            return f
        if n == "EcsEntity":
            f = FieldInfo("ENTITY_REF")
            f.check_size8 = "an entity field is 64 bits"
            return f
        if n in self.handles:
            f = FieldInfo("HANDLE")
            f.check_size8 = "a handle field is 64 bits"
            return f
        if n in self.enums:
            f = FieldInfo("ENUM")
            f.enum_type = n
            return f
        if n in self.structs:
            f = FieldInfo("STRUCT")
            f.element_type = n
            return f
        return FieldInfo("UNKNOWN")

    def set_element(self, f, te):
        e = self.value(te)
        if e.is_pointer and e.kind != "STRING":
            f.element_kind = "UNKNOWN"
            return
        f.element_kind = e.kind
        # An element that is itself an array has no record of its own to point at.
        if not e.is_pointer and e.kind not in ("ARRAY", "FIXED_ARRAY"):
            f.element_type = e.element_type
            f.enum_type = e.enum_type

    def field(self, m):
        if m.fnptr:
            f = FieldInfo("UNKNOWN")
            f.is_pointer = 1
            return f
        if m.nested_struct:
            return FieldInfo("UNKNOWN")
        if m.dims == 0:
            return self.value(m.type, m.annotations)
        if m.dims > 1:
            return FieldInfo("UNKNOWN")
        f = FieldInfo("FIXED_ARRAY")
        self.set_element(f, m.type)
        return f


# ---------------------------------------------------------------------------
# Emission

def c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def type_sym(name):
    return "reflect_type_" + name


def enum_sym(name):
    return "reflect_enum_" + name


class Emitter:
    def __init__(self, area, root, headers, imports, engine, table_symbol):
        self.area = area
        self.root = root
        self.headers = headers
        self.imports = imports
        self.engine = engine
        self.table_symbol = table_symbol or ("reflect_table_" + re.sub(r"\W", "_", area))

    def run(self):
        local = [parse_header(p) for p in self.headers]
        imported = [parse_header(p) for p in self.imports if p not in set(self.headers)]
        structs, enums, handles = {}, {}, set()
        local_names = set()
        for h in local + imported:
            for s in h.structs + h.enums:
                prev = structs.get(s.name) or enums.get(s.name)
                if prev is not None:
                    raise ReflectError(s.path, s.line, "type '%s' is reflected twice (also at %s:%d)"
                                       % (s.name, prev.path, prev.line))
                if s.name in BUILTIN_RECORDS:
                    raise ReflectError(s.path, s.line, "type '%s' is a built-in record" % s.name)
            for s in h.structs:
                structs[s.name] = s
            for e in h.enums:
                enums[e.name] = e
            handles.update(h.handles)
        for h in local:
            for s in h.structs + h.enums:
                local_names.add(s.name)
        self.resolver = Resolver(structs, enums, handles)
        self.local = local
        self.local_names = local_names
        return self.emit()

    def include_path(self, path):
        rel = os.path.relpath(os.path.abspath(path), os.path.abspath(self.root))
        return rel.replace(os.sep, "/")

    def emit(self):
        out = []
        w = out.append
        w("// Generated by tools/reflectgen from the reflected declarations of %s. Do not edit." % self.area)
        w("#include <stddef.h>")
        w("")
        w('#include "qv/src/lib/reflect.h"')
        reflected_headers = [h for h in self.local if h.structs or h.enums]
        for h in reflected_headers:
            w('#include "%s"' % self.include_path(h.path))
        w("")
        w("#define QV_RG_FIELD(S, f) (((S*)nullptr)->f)")
        w("")

        structs = [s for h in self.local for s in h.structs]
        enums = [e for h in self.local for e in h.enums]

        # Fields first: they decide which imported records are referenced.
        body = []
        referenced_types = set()
        referenced_enums = set()
        for s in structs:
            body.extend(self.emit_struct(s, referenced_types, referenced_enums))

        externs = []
        for name in sorted(referenced_types):
            if name not in self.local_names and name not in BUILTIN_RECORDS:
                externs.append("extern const TypeRecord %s;" % type_sym(name))
        for name in sorted(referenced_enums):
            if name not in self.local_names:
                externs.append("extern const EnumRecord %s;" % enum_sym(name))
        for s in structs:
            externs.append("extern const TypeRecord %s;" % type_sym(s.name))
        for e in enums:
            externs.append("extern const EnumRecord %s;" % enum_sym(e.name))
        out.extend(externs)
        if externs:
            w("")

        for e in enums:
            out.extend(self.emit_enum(e))
        out.extend(body)

        w("static const TypeRecord* const k_types[] = {")
        for s in structs:
            w("    &%s," % type_sym(s.name))
        if not structs:
            w("    nullptr,")
        w("};")
        w("")
        w('extern "C" const TypeTable %s;' % self.table_symbol)
        w('extern "C" const TypeTable %s = {k_types, %du};' % (self.table_symbol, len(structs)))
        if self.engine:
            w("")
            w("// Collected by engine_register_types.")
            w('__attribute__((used, section("qv_reflect_engine"))) static const TypeTable* const k_engine_entry = &%s;'
              % self.table_symbol)
        w("")
        return "\n".join(out)

    def emit_enum(self, e):
        out = []
        q = (e.name + "::") if e.scoped else ""
        out.append('static_assert(sizeof(%s) == 4, "reflected enum %s must be 4 bytes (declare it : i32)");'
                   % (e.name, e.name))
        if e.enumerators:
            out.append("static const EnumEntry k_enum_entries_%s[] = {" % e.name)
            for n in e.enumerators:
                out.append("    {%s, (i64)%s%s}," % (c_string(n), q, n))
            out.append("};")
            entries = "k_enum_entries_%s" % e.name
        else:
            entries = "nullptr"
        out.append("const EnumRecord %s = {%s, %du, %s};" % (enum_sym(e.name), c_string(e.name), len(e.enumerators),
                                                             entries))
        out.append("")
        return out

    def field_record(self, s, fi, name, offset, size, extra, union_info="nullptr", tag=-1):
        """One FieldRecord initializer; extra holds array_count and elements_offset expressions."""
        et = ("&" + type_sym(fi.element_type)) if fi.element_type else "nullptr"
        en = ("&" + enum_sym(fi.enum_type)) if fi.enum_type else "nullptr"
        return ("    {.name = %s, .type = FIELD_TYPE_%s, .offset = (u32)(%s), .size = (u64)(%s),\n"
                "     .element_type = %s, .enum_type = %s, .array_count = (u64)(%s), .union_info = %s,\n"
                "     .element_kind = FIELD_TYPE_%s, .elements_offset = (u32)(%s), .is_pointer = %d,\n"
                "     .union_tag_field = %d, .is_dyn_array = %d, .is_blob_array = %d, .is_blob_string = %d,"
                " .hidden = %d},"
                % (c_string(name), fi.kind, offset, size, et, en, extra[0], union_info, fi.element_kind, extra[1],
                   fi.is_pointer, tag, fi.is_dyn_array, fi.is_blob_array, fi.is_blob_string, fi.hidden))

    def note_refs(self, fi, types, enums):
        if fi.element_type:
            types.add(fi.element_type)
        if fi.enum_type:
            enums.add(fi.enum_type)

    def emit_struct(self, s, types, enums):
        out = []
        S = s.name
        records = []
        asserts = []
        unions = []
        last_tag = -1
        last_enum = -1
        for index, m in enumerate(s.members):
            if m.union_members is not None:
                records.append(self.emit_union(s, m, index, last_tag if last_tag >= 0 else last_enum, unions, types,
                                               enums))
                continue
            fi = self.resolver.field(m)
            fi.hidden = 1 if "QV_HIDDEN" in m.annotations else 0
            self.note_refs(fi, types, enums)
            fexpr = "QV_RG_FIELD(%s, %s)" % (S, m.name)
            offset = "offsetof(%s, %s)" % (S, m.name)
            size = "sizeof(%s)" % fexpr
            extra = ("0", "0")
            if fi.kind == "FIXED_ARRAY" and fi.counted:
                items = fexpr + ".items"
                size = "sizeof(%s)" % items
                extra = ("sizeof(%s) / sizeof(%s[0])" % (items, items),
                         "offsetof(%s, %s.items) - offsetof(%s, %s)" % (S, m.name, S, m.name))
            elif fi.kind == "FIXED_ARRAY":
                extra = ("sizeof(%s) / sizeof(%s[0])" % (fexpr, fexpr), "0")
            elif fi.kind == "FIXED_STRING":
                extra = ("sizeof(%s.value)" % fexpr, "offsetof(%s, %s.value) - offsetof(%s, %s)" % (S, m.name, S,
                                                                                                    m.name))
            if fi.check_size8:
                asserts.append('static_assert(sizeof(%s) == 8, "%s.%s: %s");' % (fexpr, S, m.name, fi.check_size8))
            if "QV_UNION_TAG" in m.annotations:
                if fi.kind != "ENUM":
                    raise ReflectError(s.path, m.line, "%s.%s: QV_UNION_TAG marks an enum field" % (S, m.name))
                last_tag = index
            if fi.kind == "ENUM":
                last_enum = index
            records.append(self.field_record(s, fi, m.name, offset, size, extra))
        out.extend(asserts)
        out.extend(unions)
        if records:
            out.append("static const FieldRecord k_fields_%s[] = {" % S)
            out.extend(records)
            out.append("};")
            fields = "k_fields_%s" % S
        else:
            fields = "nullptr"
        out.append("const TypeRecord %s = {%s, (u32)sizeof(%s), (u32)alignof(%s), %du, %s, reflect_name_hash(%s)};"
                   % (type_sym(S), c_string(S), S, S, len(s.members), fields, c_string(S)))
        out.append("")
        return out

    def emit_union(self, s, m, index, tag, unions, types, enums):
        S = s.name
        member_lines = []
        sizes = []
        for k, um in enumerate(m.union_members):
            fi = self.resolver.field(um)
            if fi.kind in ("FIXED_ARRAY", "ARRAY") or fi.element_kind != "UNKNOWN":
                # A union member has no room for element facts; it stays a byte range.
                fi = FieldInfo("UNKNOWN")
            self.note_refs(fi, types, enums)
            expr = ("QV_RG_FIELD(%s, %s.%s)" % (S, m.name, um.name)) if m.name else \
                ("QV_RG_FIELD(%s, %s)" % (S, um.name))
            sizes.append("sizeof(%s)" % expr)
            t = ("&" + type_sym(fi.element_type)) if fi.element_type else "nullptr"
            member_lines.append("    {%s, FIELD_TYPE_%s, (u32)sizeof(%s), %s, %d}," % (c_string(um.name), fi.kind,
                                                                                      expr, t, k))
        if m.name:
            size = "sizeof(QV_RG_FIELD(%s, %s))" % (S, m.name)
            offset = "offsetof(%s, %s)" % (S, m.name)
        else:
            size = "reflect_gen_max({%s})" % ", ".join(sizes)
            offset = "offsetof(%s, %s)" % (S, m.union_members[0].name)
        tag_name = m.name or "anon%d" % index
        unions.append("static const UnionMember k_union_members_%s_%s[] = {" % (S, tag_name))
        unions.extend(member_lines)
        unions.append("};")
        unions.append("static const UnionDesc k_union_%s_%s = {%du, k_union_members_%s_%s, (u64)(%s)};"
                      % (S, tag_name, len(m.union_members), S, tag_name, size))
        fi = FieldInfo("UNION")
        fi.hidden = 1 if "QV_HIDDEN" in m.annotations else 0
        return self.field_record(s, fi, m.name, offset, size, ("0", "0"), "&k_union_%s_%s" % (S, tag_name), tag)


PRELUDE_MAX = """
static constexpr u64 reflect_gen_max(std::initializer_list<u64> sizes) {
    u64 m = 0;
    for (u64 s : sizes) m = s > m ? s : m;
    return m;
}
"""


def generate(area, root, headers, imports, engine=False, table_symbol=None):
    text = Emitter(area, root, headers, imports, engine, table_symbol).run()
    if "reflect_gen_max(" in text:
        marker = "#define QV_RG_FIELD"
        text = text.replace(marker, "#include <initializer_list>\n" + PRELUDE_MAX.strip() + "\n\n" + marker, 1)
    return text


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return False
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)
    return True


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0], fromfile_prefix_chars="@")
    ap.add_argument("--area", required=True)
    ap.add_argument("--root", required=True, help="include root (the repository)")
    ap.add_argument("--out", required=True)
    ap.add_argument("--engine", action="store_true", help="collect the table into the engine's registration")
    ap.add_argument("--table-symbol", default=None)
    ap.add_argument("--headers", nargs="*", default=[])
    ap.add_argument("--imports", nargs="*", default=[])
    args = ap.parse_args(argv)
    try:
        text = generate(args.area, args.root, args.headers, args.imports, args.engine, args.table_symbol)
    except ReflectError as e:
        print(str(e), file=sys.stderr)
        return 1
    write_if_changed(args.out, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())

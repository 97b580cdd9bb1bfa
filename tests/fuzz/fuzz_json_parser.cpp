// Fuzz entry point of the JSON reader, the syntax check and the typed parse.
// scripts/fuzz runs it with libFuzzer; every other build replays its corpus.
//
// Properties checked besides memory safety: a text the strict check accepts is
// skipped whole by the reader, and every blob the typed parse builds passes the
// blob check.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/reflect_fields.h"

namespace {

struct FuzzItem {
    i32 x;
    f32 v[3];
    StringBlob name;
};

// Root for the blob parse: the header comes first, and variable data is reached through a
// StringBlob and a BlobPtr instead of raw pointers.
struct FuzzRoot {
    BlobAssetHeader header;
    u32 count;
    StringBlob title;
    BlobPtr items;
    CountedArray<u16, 4> small;
};

// Target of the plain parse, with raw pointers where FuzzRoot has blob references. next points to
// its own type, so nested input objects can recurse through one record.
struct FuzzPlain {
    u8 a;
    i64 b;
    f64 c;
    b32 flag;
    const char* label;
    u32* values;
    FuzzPlain* next;
    u32 fixed[2];
};

// The member access through a null pointer sits inside sizeof, so it is never evaluated.
#define FUZZ_FIELD(T, m, kind) test_field(#m, kind, (u32)offsetof(T, m), sizeof(((T*)0)->m))

// The array is static because k_item keeps the returned pointer for the whole run.
const FieldRecord* item_fields() {
    static FieldRecord f[3];
    f[0] = FUZZ_FIELD(FuzzItem, x, FIELD_TYPE_I32);
    f[1] = FUZZ_FIELD(FuzzItem, v, FIELD_TYPE_VEC3);
    f[2] = FUZZ_FIELD(FuzzItem, name, FIELD_TYPE_STRING);
    f[2].is_blob_string = 1;
    return f;
}
const TypeRecord k_item = {"FuzzItem", sizeof(FuzzItem), alignof(FuzzItem), 3, item_fields(), 0};

const FieldRecord* root_fields() {
    static FieldRecord f[5];
    f[0] = FUZZ_FIELD(FuzzRoot, header, FIELD_TYPE_BLOB_HEADER);
    f[1] = FUZZ_FIELD(FuzzRoot, count, FIELD_TYPE_U32);
    f[2] = FUZZ_FIELD(FuzzRoot, title, FIELD_TYPE_STRING);
    f[2].is_blob_string = 1;
    f[3] = FUZZ_FIELD(FuzzRoot, items, FIELD_TYPE_ARRAY);
    f[3].element_type = &k_item;
    f[3].element_kind = FIELD_TYPE_STRUCT;
    f[3].is_blob_array = 1;
    // Built without FUZZ_FIELD because the size given here covers the elements alone, 4 x 2 = 8
    // bytes, not the whole member. The elements start 4 bytes into it, hence elements_offset.
    f[4] = test_field("small", FIELD_TYPE_FIXED_ARRAY, (u32)offsetof(FuzzRoot, small), sizeof(u16) * 4);
    f[4].array_count = 4;
    f[4].elements_offset = 4;
    f[4].element_kind = FIELD_TYPE_U16;
    return f;
}
const TypeRecord k_root = {"FuzzRoot", sizeof(FuzzRoot), alignof(FuzzRoot), 5, root_fields(), 0};

// Declared ahead because plain_fields takes its address for next while k_plain's own initializer
// calls plain_fields. Only the address is used here, so the record need not be filled yet.
extern const TypeRecord k_plain;
const FieldRecord* plain_fields() {
    static FieldRecord f[8];
    f[0] = FUZZ_FIELD(FuzzPlain, a, FIELD_TYPE_U8);
    f[1] = FUZZ_FIELD(FuzzPlain, b, FIELD_TYPE_I64);
    f[2] = FUZZ_FIELD(FuzzPlain, c, FIELD_TYPE_F64);
    f[3] = FUZZ_FIELD(FuzzPlain, flag, FIELD_TYPE_B32);
    f[4] = FUZZ_FIELD(FuzzPlain, label, FIELD_TYPE_STRING);
    f[4].is_pointer = 1;
    f[5] = FUZZ_FIELD(FuzzPlain, values, FIELD_TYPE_U32);
    f[5].is_pointer = 1;
    f[6] = FUZZ_FIELD(FuzzPlain, next, FIELD_TYPE_STRUCT);
    f[6].is_pointer = 1;
    f[6].element_type = &k_plain;
    f[7] = FUZZ_FIELD(FuzzPlain, fixed, FIELD_TYPE_FIXED_ARRAY);
    f[7].array_count = 2;
    f[7].element_kind = FIELD_TYPE_U32;
    return f;
}
const TypeRecord k_plain = {"FuzzPlain", sizeof(FuzzPlain), alignof(FuzzPlain), 8, plain_fields(), 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(1)) return 0;
    Allocator out = fuzz_allocator();
    // One extra byte for the terminator, since the input has none. A zero byte inside the input
    // ends the text early: the bytes '1', 0, 'x' are checked as the one-character text "1".
    char* text = (char*)arena_push(fuzz_arena(), size + 1, 1, 0);
    memcpy(text, data, size);
    text[size] = 0;

    if (json_validate(text, (u32)strlen(text), &out)) {
        JsonReader r;
        json_reader_init(&r, text, &out);
        json_skip_value(&r);
        FUZZ_CHECK(json_skip_ws_at_end(&r) && r.depth == 0);
    }

    // Runs on refused texts too, so the typed parse also meets malformed input; its result is not
    // checked.
    _json_parse(text, &k_plain, &out);
    const FuzzRoot* blob = (const FuzzRoot*)_json_parse_blob(text, &k_root, &out);
    // A null blob is a permitted outcome. Otherwise the size comes from the header the parse
    // wrote, so a wrong asset_size can fail the check as well.
    if (blob) FUZZ_CHECK(blob_validate(blob, blob->header.asset_size, &k_root));

    fuzz_end_input();
    return 0;
}

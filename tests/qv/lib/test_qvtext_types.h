// Records of the text-document tests, with their reflection records written out by hand
// so that each test sees exactly the field facts it depends on.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/thread_context.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "qv/src/os/os_log.h"
#include "tests/support/reflect_fields.h"

// ---------------------------------------------------------------------------
// Field record helpers

inline FieldRecord qvt_with_type(FieldRecord f, const TypeRecord* t) {
    // What the type means depends on the kind: the nested record for a struct field, the
    // referenced root for an asset reference. The record is passed and returned by value, so these
    // helpers can be nested inside a table initialiser.
    f.element_type = t;
    return f;
}
// Hidden does not stop the reader: a line naming the field still sets it, as the runtime case of
// the value tests expects.
inline FieldRecord qvt_hidden(FieldRecord f) {
    f.hidden = 1;
    return f;
}

// The member name becomes the key used in the text, so renaming a member also changes the
// documents that set it. The null pointer is never followed, since sizeof does not evaluate its
// operand.
#define QVT_F(T, member, kind) test_field(#member, kind, (u32)offsetof(T, member), sizeof(((T*)0)->member))

// ---------------------------------------------------------------------------
// A plain record: one field of each value kind

enum QvtColor : i32 { QVT_RED = 0, QVT_GREEN = 1, QVT_BLUE = 5 };

struct QvtInner {
    u32 x;
    f32 y;
};

// The text must give its keys in the order of the field table below, which follows the order of
// these members. Moving a table entry therefore changes which documents parse.
struct QvtPlain {
    u32 count;
    i32 delta;
    u8 small;
    u16 medium;
    i8 tiny;
    u64 big;
    i64 signed_big;
    f32 ratio;
    f64 precise;
    b32 flag;
    f32 pos[3];
    String32Bytes name;
    QvtColor color;
    QvtInner inner;
    u64 entity;
    u64 handle;
    u32 runtime;  // hidden
    StringBlob note;
    u32 tail;
};

// The value of blue is 5 while its position is 2, so a reader that stored the position in place of
// the value would be noticed.
inline const EnumEntry k_qvt_color_entries[] = {{"red", QVT_RED}, {"green", QVT_GREEN}, {"blue", QVT_BLUE}};
inline const EnumRecord k_qvt_color = {"QvtColor", 3, k_qvt_color_entries};

inline const FieldRecord k_qvt_inner_fields[] = {
    QVT_F(QvtInner, x, FIELD_TYPE_U32),
    QVT_F(QvtInner, y, FIELD_TYPE_F32),
};
// The field count is written by hand here and has to be raised together with the table.
inline const TypeRecord k_qvt_inner = {"QvtInner", sizeof(QvtInner), alignof(QvtInner), 2, k_qvt_inner_fields, 0};

inline FieldRecord qvt_plain_color() {
    FieldRecord f = QVT_F(QvtPlain, color, FIELD_TYPE_ENUM);
    f.enum_type = &k_qvt_color;
    return f;
}
// The characters start 4 bytes into the field, after the length. The count of 32 includes the
// terminator, so at most 31 characters are stored.
inline FieldRecord qvt_plain_name() {
    FieldRecord f = qvt_with_type(QVT_F(QvtPlain, name, FIELD_TYPE_FIXED_STRING), &reflect_type_String32Bytes);
    f.array_count = 32;
    f.elements_offset = 4;
    return f;
}
// Marks the text as living outside the record in blob storage. A parse without a builder has
// nowhere to put it, so the field keeps length 0.
inline FieldRecord qvt_plain_note() {
    FieldRecord f = QVT_F(QvtPlain, note, FIELD_TYPE_STRING);
    f.is_blob_string = 1;
    return f;
}

inline const FieldRecord k_qvt_plain_fields[] = {
    QVT_F(QvtPlain, count, FIELD_TYPE_U32),
    QVT_F(QvtPlain, delta, FIELD_TYPE_I32),
    QVT_F(QvtPlain, small, FIELD_TYPE_U8),
    QVT_F(QvtPlain, medium, FIELD_TYPE_U16),
    QVT_F(QvtPlain, tiny, FIELD_TYPE_I8),
    QVT_F(QvtPlain, big, FIELD_TYPE_U64),
    QVT_F(QvtPlain, signed_big, FIELD_TYPE_I64),
    QVT_F(QvtPlain, ratio, FIELD_TYPE_F32),
    QVT_F(QvtPlain, precise, FIELD_TYPE_F64),
    QVT_F(QvtPlain, flag, FIELD_TYPE_B32),
    QVT_F(QvtPlain, pos, FIELD_TYPE_VEC3),
    qvt_plain_name(),
    qvt_plain_color(),
    qvt_with_type(QVT_F(QvtPlain, inner, FIELD_TYPE_STRUCT), &k_qvt_inner),
    QVT_F(QvtPlain, entity, FIELD_TYPE_ENTITY_REF),
    QVT_F(QvtPlain, handle, FIELD_TYPE_HANDLE),
    qvt_hidden(QVT_F(QvtPlain, runtime, FIELD_TYPE_U32)),
    qvt_plain_note(),
    QVT_F(QvtPlain, tail, FIELD_TYPE_U32),
};
// The count is taken from the table, so adding an entry needs no second edit here.
inline const TypeRecord k_qvt_plain = {"QvtPlain", sizeof(QvtPlain), alignof(QvtPlain),
                                       QV_ARRAY_COUNT(k_qvt_plain_fields), k_qvt_plain_fields, 0};

// ---------------------------------------------------------------------------
// A blob root with every container form the cook fills

struct QvtItem {
    u32 id;
    StringBlob label;
    f32 weight;
};

// Has a blob header of its own, so it can be embedded as an owned record and can also be the
// declared target of the references in the document.
struct QvtChild {
    BlobAssetHeader header;
    u32 level;
    StringBlob name;
};

struct QvtCircle {
    f32 radius;
    u32 segments;
};

enum QvtShapeKind : i32 { QVT_SHAPE_CIRCLE = 0, QVT_SHAPE_WIDTH = 1 };

// Both members share the same bytes, so a reader has to look at shape_kind before it touches
// either of them.
union QvtShape {
    QvtCircle circle;
    f32 width;
};

// The field last comes after every container. Tests read it to see whether parsing found its way
// back to plain keys once a container ended.
struct QvtDoc {
    BlobAssetHeader header;
    u32 level;
    StringBlob title;
    BlobPtr scores;  // u32
    BlobPtr items;   // QvtItem
    BlobPtr refs;    // asset references to QvtChild
    BlobPtr names;   // StringBlob
    BlobAssetRef mesh;
    CountedArray<QvtInner, 4> slots;
    u32 plain[3];
    i32 child[2];  // owned nested QvtChild: an i32 offset and four zero bytes
    QvtShapeKind shape_kind;
    QvtShape shape;
    u32 last;
};

// Strings are marked by the flag alone and carry no element record, hence the null type.
inline FieldRecord qvt_blob_string(FieldRecord f) {
    f.is_blob_string = 1;
    f.element_type = nullptr;
    return f;
}
// The element kind, not the type, decides how the lines are read. With the child record as type, a
// struct kind would read whole records, while the reference kind used for refs reads a path per
// line.
inline FieldRecord qvt_blob_array(FieldRecord f, const TypeRecord* et, u32 element_kind) {
    f.element_type = et;
    f.element_kind = element_kind;
    f.is_blob_array = 1;
    return f;
}

// This record and the header record list no fields, so they supply just a name, a size and an
// alignment.
inline const TypeRecord k_qvt_string_blob = {"StringBlob", sizeof(StringBlob), alignof(StringBlob), 0, nullptr, 0};
inline const TypeRecord k_qvt_header_type = {"BlobAssetHeader", sizeof(BlobAssetHeader), alignof(BlobAssetHeader),
                                             0, nullptr, 0};

inline const FieldRecord k_qvt_item_fields[] = {
    QVT_F(QvtItem, id, FIELD_TYPE_U32),
    qvt_blob_string(QVT_F(QvtItem, label, FIELD_TYPE_STRING)),
    QVT_F(QvtItem, weight, FIELD_TYPE_F32),
};
inline const TypeRecord k_qvt_item = {"QvtItem", sizeof(QvtItem), alignof(QvtItem), 3, k_qvt_item_fields, 0};

inline const FieldRecord k_qvt_child_fields[] = {
    qvt_with_type(QVT_F(QvtChild, header, FIELD_TYPE_BLOB_HEADER), &k_qvt_header_type),
    QVT_F(QvtChild, level, FIELD_TYPE_U32),
    qvt_blob_string(QVT_F(QvtChild, name, FIELD_TYPE_STRING)),
};
inline const TypeRecord k_qvt_child = {"QvtChild", sizeof(QvtChild), alignof(QvtChild), 3, k_qvt_child_fields, 0};

inline const FieldRecord k_qvt_circle_fields[] = {
    QVT_F(QvtCircle, radius, FIELD_TYPE_F32),
    QVT_F(QvtCircle, segments, FIELD_TYPE_U32),
};
inline const TypeRecord k_qvt_circle = {"QvtCircle", sizeof(QvtCircle), alignof(QvtCircle), 2, k_qvt_circle_fields,
                                        0};

// The last number of each entry is the tag value that selects the member. It has to match the
// shape enum: 0 for circle, 1 for width.
inline const UnionMember k_qvt_shape_members[] = {
    {"circle", FIELD_TYPE_STRUCT, sizeof(QvtCircle), &k_qvt_circle, 0},
    {"width", FIELD_TYPE_F32, sizeof(f32), nullptr, 1},
};
inline const UnionDesc k_qvt_shape_union = {2, k_qvt_shape_members, sizeof(QvtShape)};
inline const EnumEntry k_qvt_shape_entries[] = {{"circle", QVT_SHAPE_CIRCLE}, {"width", QVT_SHAPE_WIDTH}};
inline const EnumRecord k_qvt_shape_kind = {"QvtShapeKind", 2, k_qvt_shape_entries};

// The size covers the four elements without the count in front of them, which is why QVT_F is not
// used: it would take the size of the whole member. The elements begin after the 4 bytes of the
// count.
inline FieldRecord qvt_doc_slots() {
    FieldRecord f = test_field("slots", FIELD_TYPE_FIXED_ARRAY, (u32)offsetof(QvtDoc, slots), 4 * sizeof(QvtInner));
    f.element_type = &k_qvt_inner;
    f.element_kind = FIELD_TYPE_STRUCT;
    f.array_count = 4;
    f.elements_offset = 4;
    return f;
}
// A bare array has no place to store a count, so no element offset is set. Elements that the text
// does not give can only be recognised by their zeros.
inline FieldRecord qvt_doc_plain() {
    FieldRecord f = QVT_F(QvtDoc, plain, FIELD_TYPE_FIXED_ARRAY);
    f.element_type = &reflect_type_u32;
    f.element_kind = FIELD_TYPE_U32;
    f.array_count = 3;
    return f;
}
// The pointer flag turns the struct field into an offset to a child stored elsewhere in the blob.
// The field's own size is that of the two integers, not of the child record.
inline FieldRecord qvt_doc_child() {
    FieldRecord f = qvt_with_type(QVT_F(QvtDoc, child, FIELD_TYPE_STRUCT), &k_qvt_child);
    f.is_pointer = 1;
    return f;
}
inline FieldRecord qvt_doc_shape_kind() {
    FieldRecord f = QVT_F(QvtDoc, shape_kind, FIELD_TYPE_ENUM);
    f.enum_type = &k_qvt_shape_kind;
    return f;
}
// Index of shape_kind in k_qvt_doc_fields.
#define QVT_DOC_SHAPE_KIND_INDEX 12
// The name is empty because a document names the chosen member, as in "width 2.25", and never the
// union itself. The tag is found by its index in the field table, so the index has to move with
// the table.
inline FieldRecord qvt_doc_shape() {
    FieldRecord f = test_field("", FIELD_TYPE_UNION, (u32)offsetof(QvtDoc, shape), sizeof(QvtShape));
    f.union_info = &k_qvt_shape_union;
    f.union_tag_field = QVT_DOC_SHAPE_KIND_INDEX;
    return f;
}

// Counting from 0, header is entry 0, child is 10, unused is 11 and shape_kind is 12. Inserting or
// removing an entry before shape_kind would make the union read another field as its tag unless
// the index is changed too.
inline const FieldRecord k_qvt_doc_fields[] = {
    qvt_with_type(QVT_F(QvtDoc, header, FIELD_TYPE_BLOB_HEADER), &k_qvt_header_type),
    QVT_F(QvtDoc, level, FIELD_TYPE_U32),
    qvt_blob_string(QVT_F(QvtDoc, title, FIELD_TYPE_STRING)),
    qvt_blob_array(QVT_F(QvtDoc, scores, FIELD_TYPE_ARRAY), &reflect_type_u32, FIELD_TYPE_U32),
    qvt_blob_array(QVT_F(QvtDoc, items, FIELD_TYPE_ARRAY), &k_qvt_item, FIELD_TYPE_STRUCT),
    qvt_blob_array(QVT_F(QvtDoc, refs, FIELD_TYPE_ARRAY), &k_qvt_child, FIELD_TYPE_ASSET_REF),
    qvt_blob_array(QVT_F(QvtDoc, names, FIELD_TYPE_ARRAY), &k_qvt_string_blob, FIELD_TYPE_STRING),
    qvt_with_type(QVT_F(QvtDoc, mesh, FIELD_TYPE_ASSET_REF), &k_qvt_child),
    qvt_doc_slots(),
    qvt_doc_plain(),
    qvt_doc_child(),
    test_field("unused", FIELD_TYPE_UNKNOWN, 0, 0),
    qvt_doc_shape_kind(),
    qvt_doc_shape(),
    QVT_F(QvtDoc, last, FIELD_TYPE_U32),
};
inline const TypeRecord k_qvt_doc = {"QvtDoc", sizeof(QvtDoc), alignof(QvtDoc), QV_ARRAY_COUNT(k_qvt_doc_fields),
                                     k_qvt_doc_fields, 0};

// ---------------------------------------------------------------------------
// Elements whose last declared field is never written

struct QvtEntry {
    u32 id;
    u32 cache;  // hidden
};

// Holds the same element type once as a blob array and once as a fixed array, with a plain field
// behind them that shows where reading resumes.
struct QvtList {
    BlobAssetHeader header;
    BlobPtr entries;
    CountedArray<QvtEntry, 3> fixed;
    u32 after;
};

inline const FieldRecord k_qvt_entry_fields[] = {
    QVT_F(QvtEntry, id, FIELD_TYPE_U32),
    qvt_hidden(QVT_F(QvtEntry, cache, FIELD_TYPE_U32)),
};
inline const TypeRecord k_qvt_entry = {"QvtEntry", sizeof(QvtEntry), alignof(QvtEntry), 2, k_qvt_entry_fields, 0};

// Laid out like the slots of the document record: a 4-byte count, then three elements, with the
// size covering the elements alone.
inline FieldRecord qvt_list_fixed() {
    FieldRecord f = test_field("fixed", FIELD_TYPE_FIXED_ARRAY, (u32)offsetof(QvtList, fixed), 3 * sizeof(QvtEntry));
    f.element_type = &k_qvt_entry;
    f.element_kind = FIELD_TYPE_STRUCT;
    f.array_count = 3;
    f.elements_offset = 4;
    return f;
}

inline const FieldRecord k_qvt_list_fields[] = {
    qvt_with_type(QVT_F(QvtList, header, FIELD_TYPE_BLOB_HEADER), &k_qvt_header_type),
    qvt_blob_array(QVT_F(QvtList, entries, FIELD_TYPE_ARRAY), &k_qvt_entry, FIELD_TYPE_STRUCT),
    qvt_list_fixed(),
    QVT_F(QvtList, after, FIELD_TYPE_U32),
};
inline const TypeRecord k_qvt_list = {"QvtList", sizeof(QvtList), alignof(QvtList), 4, k_qvt_list_fields, 0};

// ---------------------------------------------------------------------------
// A fixed array of references whose element type (the referenced root) is far larger
// than a 24-byte reference, and has fields

struct QvtRefSlots {
    BlobAssetHeader header;
    CountedArray<BlobAssetRef, 2> refs;
    u32 last;
};

// The type names the root that the references point to, while the slots hold the references
// themselves. The step from slot to slot must therefore be the size of a reference: stepping by
// the size of QvtDoc would put the second element beyond the end of the array.
inline FieldRecord qvt_ref_slots_field() {
    FieldRecord f =
        test_field("refs", FIELD_TYPE_FIXED_ARRAY, (u32)offsetof(QvtRefSlots, refs), 2 * sizeof(BlobAssetRef));
    f.element_type = &k_qvt_doc;
    f.element_kind = FIELD_TYPE_ASSET_REF;
    f.array_count = 2;
    f.elements_offset = 4;
    return f;
}
inline const FieldRecord k_qvt_ref_slots_fields[] = {
    qvt_with_type(QVT_F(QvtRefSlots, header, FIELD_TYPE_BLOB_HEADER), &k_qvt_header_type),
    qvt_ref_slots_field(),
    QVT_F(QvtRefSlots, last, FIELD_TYPE_U32),
};
inline const TypeRecord k_qvt_ref_slots = {"QvtRefSlots", sizeof(QvtRefSlots), alignof(QvtRefSlots), 3,
                                           k_qvt_ref_slots_fields, 0};

// ---------------------------------------------------------------------------
// Test support

// Gives the test thread a context (the cooks use the lane's temporary arenas) and
// captures log lines. The context lives for the process, since the slot table keeps
// pointing at it; its arenas are emptied and the previous context restored per test.
inline ThreadContext* qvt_context() { return test_lane_context(); }

// At most one harness should be alive in a test, since creating a second one empties the arenas
// that the first one's blobs live in.
struct QvtHarness {
    ThreadContext& ctx;
    ThreadContext* previous;
    TestLogCapture log;

    // The previous context is saved in the initialiser list, before the body installs the new one.
    // The reset comes after the switch because it takes no argument and works on the current
    // context.
    QvtHarness() : ctx(*qvt_context()), previous(tctx_get()) {
        tctx_set(&ctx);
        tctx_reset_arenas();
    }
    // The reverse order matters here: the arenas are emptied while the test context is still
    // current, and only then is the previous one put back.
    ~QvtHarness() {
        tctx_reset_arenas();
        tctx_set(previous);
    }
    // Matches any part of any captured message, so tests can look for a short fragment. Messages
    // stay until the log is cleared, so an earlier step can satisfy a later check.
    bool logged(const std::string& needle) const {
        for (const std::string& l : log.messages()) {
            if (l.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    // Uses temp[1] so that temp[0] is left to the cook's own scratch memory, whose position some
    // tests compare. Memory from it is valid until the next arena reset.
    Allocator allocator() {
        Allocator a;
        arena_allocator(&a, ctx.temp[1]);
        return a;
    }
};

// Cooks into the harness's allocator; null when the document does not parse.
inline const void* cook(QvtHarness& h, const TypeRecord* type, const std::string& doc, u32* size) {
    // The allocator object ends with this call, but the blob lies in the arena behind it and
    // outlives the return.
    Allocator a = h.allocator();
    return qvtext_cook_blob(doc.data(), (u32)doc.size(), type, size, &a);
}

// The result borrows the characters, so the string must outlive it and must not be changed
// meanwhile. The cast removes const just to fit the pointer type, so nobody may write through it.
inline String qvt_str(const std::string& s) { return String{(char*)s.data(), (u32)s.size()}; }

// Records of the JSON tests: one of every field form the typed parse reads or refuses.
#pragma once

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"

// The values jump from 1 to 7, so a value can't be used as an index into the list of names.
QV_REFLECT() enum TestJsonMode : i32 { TEST_JSON_MODE_IDLE = 0, TEST_JSON_MODE_WALK = 1, TEST_JSON_MODE_RUN = 7 };

QV_REFLECT() struct TestJsonPoint {
    i32 x;
    i32 y;
};

QV_REFLECT() struct TestJsonTint {
    f32 r, g, b, a;
};

QV_REFLECT() struct TestJsonRecord {
    u8 a8;
    u16 a16;
    u32 a32;
    u64 a64;
    i8 b8;
    i16 b16;
    // The trailing underscore keeps this member from hiding the type b32, which flag uses below.
    i32 b32_;
    i64 b64;
    f32 f;
    f64 d;
    b32 flag;
    const char* label;
    String name;
    TestJsonMode mode;
    TestJsonPoint at;
    TestJsonTint tint;
    u32 slots[3];
    CountedArray<TestJsonPoint, 4> points;
    CountedArray<TestJsonMode, 2> modes;
    TestJsonPoint* target;
    u32* values;
    QV_UNION_TAG TestJsonMode kind;
    // Both members share storage, so writing speed overwrites where.x; kind sits outside the union
    // and stays readable whichever member is set.
    union {
        f32 speed;
        TestJsonPoint where;
    } payload;
    QV_HANDLE u64 handle;
    QV_ENTITY u64 owner;
    String32Bytes title;
    Array<u32> ids;
    AssetRef<TestJsonPoint> ref;
    // A record can hold its own type only through a pointer, since the struct is still incomplete
    // here.
    TestJsonRecord* next;
};

QV_REFLECT() struct TestJsonLeaf {
    u32 id;
    StringBlob name;
};

QV_REFLECT() struct TestJsonTarget {
    BlobAssetHeader header;
    u32 value;
};

QV_REFLECT() struct TestJsonNode {
    u32 value;
    // The element type is the enclosing, still incomplete struct, so BlobArray must not need its
    // size when declared here.
    BlobArray<TestJsonNode> children;
};

QV_REFLECT() struct TestJsonBlob {
    BlobAssetHeader header;
    u32 count;
    StringBlob title;
    BlobArray<TestJsonLeaf> leaves;
    AssetRef<TestJsonTarget> target;
    BlobAssetRef any;
    CountedArray<StringBlob, 3> tags;
    TestJsonMode mode;
    BlobArray<TestJsonNode> nodes;
    TestJsonPoint* raw;
};

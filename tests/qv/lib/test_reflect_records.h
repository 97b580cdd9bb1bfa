// Records of the reflection tests: one of every field form the generator
// recognises, and small records for the printer.
#pragma once

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"

// The values jump from 0 to 3, so an entry's position in the enum record is not its value.
QV_REFLECT() enum TestReflectMode : i32 {
    TEST_REFLECT_MODE_OFF = 0,
    TEST_REFLECT_MODE_SLOW = 3,
    TEST_REFLECT_MODE_FAST,  // value from the compiler: 4
};

QV_REFLECT() enum class TestReflectScoped : u32 { FIRST = 10, SECOND = 20 };

QV_REFLECT_HANDLE() struct TestReflectThingHandle {
    u64 id;
};

QV_REFLECT() struct TestReflectPoint {
    i32 x, y;
};

QV_REFLECT() struct TestReflectWide {
    u64 a;
};

// The order of the members sets their offsets, so one added in the middle can move those after it.
QV_REFLECT() struct TestReflectAll {
    BlobAssetHeader header;
    u8 a8;
    u16 a16;
    u32 a32;
    u64 a64;
    i8 b8;
    i16 b16;
    i32 b32_;
    i64 b64;
    f32 f;
    f64 d;
    b32 flag;
    char letter;
    String name;
    const char* label;
    StringBlob blob_label;
    String64Bytes title;
    TestReflectPoint point;
    TestReflectPoint* point_ptr;
    // The tag stands directly before the union it belongs to; the marker ties the two together,
    // since the language itself keeps no record of which member is in use.
    QV_UNION_TAG TestReflectMode mode;
    union {
        f32 speed;
        TestReflectPoint where;
    } payload;
    TestReflectScoped scoped;
    // This union has no name, so raw and raw_bytes are reached as members of the record itself and
    // share one offset.
    union {
        u32 raw;
        u8 raw_bytes;
    };
    u32 grid[2][2];
    TestReflectMode modes[3];
    CountedArray<TestReflectPoint, 5> points;
    CountedArray<TestReflectWide, 2> wides;
    Array<u16> ids;
    DynArray<TestReflectPoint> dyn_points;
    BlobArray<TestReflectPoint> blob_points;
    BlobPtr raw_blob;
    AssetRef<TestReflectPoint> typed_ref;
    BlobAssetRef any_ref;
    TestReflectThingHandle thing;
    QV_HANDLE u64 raw_handle;
    QV_ENTITY u64 owner;
    // The initialiser makes a value-initialised record hold 7 here instead of 0.
    QV_HIDDEN u32 runtime = 7;
    void (*callback)(void* user);
    Allocator* allocator;
    struct {
        u32 inner;
    } nested;
    bool unsupported;

    // Neither a method nor a static constant takes up room in an object, so there is no offset to
    // record for them.
    u32 method() const { return runtime; }
    static const u32 kLimit = 4;
};

// Printer records.
QV_REFLECT() struct TestReflectEight {
    f32 a, b, c, d, e, f, g, h;
};

// Must keep more fields than the one-line print form accepts, or the multi-line layout loses its
// plain example.
QV_REFLECT() struct TestReflectNine {
    f32 a, b, c, d, e, f, g, h, i;
};

QV_REFLECT() struct TestReflectNamed {
    const char* name;
};

QV_REFLECT() struct TestReflectMixed {
    u32 count;
    i16 delta;
    f32 scale;
    f64 precise;
    b32 on;
    bool odd;
    TestReflectMode mode;
    TestReflectPoint at;
};

// The offsets come out as 0, 8, 16 and 40. The mode takes 4 bytes, and 4 more of padding round the
// size up to 48 for the 8-byte alignment.
QV_REFLECT() struct TestReflectIds {
    TestReflectThingHandle thing;
    QV_ENTITY u64 owner;
    AssetRef<TestReflectPoint> ref;
    TestReflectMode mode;
};

QV_REFLECT() struct TestReflectOuter {
    const char* label;
    TestReflectPoint at;
    TestReflectNine nine;
    CountedArray<TestReflectPoint, 2> pair;
    DynArray<u32> list;
};

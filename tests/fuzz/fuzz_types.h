// Records the fuzz targets read documents and blobs into: one of each field
// form the text reader and the blob check handle. The reflection generator
// makes their tables (symbol reflect_fuzz_types).
#pragma once

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"

QV_REFLECT() enum FuzzShapeKind : i32 { FUZZ_SHAPE_CIRCLE = 0, FUZZ_SHAPE_BOX = 1, FUZZ_SHAPE_NONE = 7 };

QV_REFLECT() struct FuzzPoint {
    i32 x;
    f32 y;
};

// A plain record: every value kind a document can set without a blob.
QV_REFLECT() struct FuzzDocPlain {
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
    String32Bytes name;
    FuzzPoint at;
    u32 grid[3];
    CountedArray<FuzzPoint, 3> points;
    QV_UNION_TAG FuzzShapeKind shape;
    union {
        f32 radius;
        FuzzPoint size;
    } payload;
    u32 tail;
};

QV_REFLECT() struct FuzzDocItem {
    u32 id;
    StringBlob label;
    BlobArray<u16> values;
};

QV_REFLECT() struct FuzzDocChild {
    BlobAssetHeader header;
    u32 level;
    StringBlob name;
};

// A blob root holding every container form the cook fills and the blob check walks.
QV_REFLECT() struct FuzzDocBlob {
    BlobAssetHeader header;
    u32 level;
    StringBlob title;
    BlobArray<u32> scores;
    BlobArray<FuzzDocItem> items;
    BlobArray<StringBlob> names;
    AssetRef<FuzzDocChild> mesh;
    CountedArray<FuzzPoint, 4> slots;
    String32Bytes tag;
    FuzzDocChild* child;  // owned nested blob
    u32 last;
};

// Arrays of arrays of itself: the check's loop and depth guards.
QV_REFLECT() struct FuzzBlobNode {
    u32 value;
    BlobArray<FuzzBlobNode> children;
};

QV_REFLECT() struct FuzzBlobTree {
    BlobAssetHeader header;
    BlobArray<FuzzBlobNode> nodes;
};

extern const TypeRecord reflect_type_FuzzDocPlain;
extern const TypeRecord reflect_type_FuzzDocItem;
extern const TypeRecord reflect_type_FuzzDocChild;
extern const TypeRecord reflect_type_FuzzDocBlob;
extern const TypeRecord reflect_type_FuzzBlobNode;
extern const TypeRecord reflect_type_FuzzBlobTree;
extern "C" const TypeTable reflect_fuzz_types;

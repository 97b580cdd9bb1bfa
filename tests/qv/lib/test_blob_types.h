// Records of the blob tests: one of every field form a blob can hold.
#pragma once

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/thread_context.h"
#include "tests/support/lane_context.h"

QV_REFLECT() enum TestBlobShape : i32 { TEST_BLOB_SHAPE_ITEM = 0, TEST_BLOB_SHAPE_NUMBER = 1 };

QV_REFLECT() struct TestBlobItem {
    u32 id;
    StringBlob label;
    BlobArray<u16> values;
};

QV_REFLECT() struct TestBlobChild {
    BlobAssetHeader header;
    StringBlob name;
};

QV_REFLECT() struct TestBlobRoot {
    BlobAssetHeader header;
    u32 count;
    StringBlob title;
    BlobArray<TestBlobItem> items;
    AssetRef<TestBlobChild> mesh;
    String32Bytes tag;
    CountedArray<StringBlob, 4> names;
    QV_UNION_TAG TestBlobShape shape;
    union {
        TestBlobItem item;
        u32 number;
    } payload;
    BlobArray<String32Bytes> colors;
    TestBlobChild* child;  // owned nested blob
};

// A tree: nodes hold arrays of nodes.
QV_REFLECT() struct TestBlobNode {
    u32 value;
    BlobArray<TestBlobNode> children;
};

QV_REFLECT() struct TestBlobTree {
    BlobAssetHeader header;
    BlobArray<TestBlobNode> nodes;
};

extern const TypeRecord reflect_type_TestBlobItem;
extern const TypeRecord reflect_type_TestBlobChild;
extern const TypeRecord reflect_type_TestBlobRoot;
extern const TypeRecord reflect_type_TestBlobNode;
extern const TypeRecord reflect_type_TestBlobTree;
extern "C" const TypeTable reflect_test_types;

// The lane context the blob tests run on: the builder takes its blocks from the
// lane's scratch arenas.
inline ThreadContext* blob_test_context() { return test_lane_context(); }

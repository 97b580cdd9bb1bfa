// Records of the clone, undo and type-table tests.
#pragma once

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"

QV_REFLECT() struct TestClonePoint {
    i32 x, y;
};

QV_REFLECT() struct TestClonePlain {
    u32 a;
    f32 b;
    TestClonePoint at;
    u32 grid[3];
};

QV_REFLECT() struct TestCloneNamed {
    String name;
    u32 v;
};

QV_REFLECT() struct TestCloneChild {
    BlobAssetHeader header;
    u32 value;
};

QV_REFLECT() enum TestCloneMode : i32 { TEST_CLONE_MODE_A = 0, TEST_CLONE_MODE_B = 1 };

QV_REFLECT() struct TestCloneDeep {
    String name;
    const char* label;
    DynArray<u32> values;
    DynArray<TestCloneNamed> named;
    Array<u16> ids;
    Array<String> names;  // element kind without a size: only the count is kept
    CountedArray<TestClonePoint, 4> points;
    CountedArray<TestCloneNamed, 2> pair;
    TestCloneChild* owned;
    QV_UNION_TAG TestCloneMode mode;
    union {
        u32 number;
        TestClonePoint point;
    } payload;
    u32 tail;
};

extern const TypeRecord reflect_type_TestClonePoint;
extern const TypeRecord reflect_type_TestClonePlain;
extern const TypeRecord reflect_type_TestCloneNamed;
extern const TypeRecord reflect_type_TestCloneChild;
extern const TypeRecord reflect_type_TestCloneDeep;

// Reflected components of the scene tests.
#pragma once

#include "qv/src/engine/scene/scene_format.h"
#include "qv/src/lib/reflect.h"

QV_REFLECT() struct SceneTestHealth {
    i32 hp;
    f32 armor;
};

// One entity reference and nothing else: filled by the entity-reference fill.
QV_REFLECT() struct SceneTestLink {
    EcsEntity target;
};

QV_REFLECT() struct SceneTestRefs {
    EcsEntity other;
    u32 value;
    QV_HANDLE u64 live;
    BlobAssetRef model;
    u32 tail;
};

QV_REFLECT() struct SceneTestList {
    DynArray<u32> values;
};

// A component that grew between the cook and the build (the chunk stores 4 bytes).
QV_REFLECT() struct SceneTestGrown {
    u32 a;
    u32 b;
};

// Field-rule cases.
QV_REFLECT() struct SceneTestText {
    u32 id;
    const char* label;
};
QV_REFLECT() struct SceneTestNamed {
    u32 n;
    const char* name;
};
QV_REFLECT() struct SceneTestNamedList {
    SceneTestNamed items[2];
};
QV_REFLECT() struct SceneTestPlainArray {
    Array<u32> values;
};
QV_REFLECT() struct SceneTestBlobBody {
    BlobAssetHeader header;
    const char* refused_inside_a_blob;
};
QV_REFLECT() struct SceneTestOwnsBlob {
    SceneTestBlobBody* body;
};
QV_REFLECT() struct SceneTestBadOwned {
    SceneTestHealth* health;
};
QV_REFLECT() struct SceneTestMarker {
};

QV_REFLECT() enum SceneTestKind : i32 { SCENE_TEST_KIND_PAIR = 0, SCENE_TEST_KIND_DEEP = 1 };
QV_REFLECT() struct SceneTestPair {
    u32 a;
    u32 b;
};
QV_REFLECT() struct SceneTestDeep {
    u32 pad;
    SceneTestLink link;  // an entity reference one record down
};
QV_REFLECT() struct SceneTestUnionPlain {
    QV_UNION_TAG SceneTestKind kind;
    union {
        SceneTestPair pair;
        u32 raw;
    } u;
};
QV_REFLECT() struct SceneTestUnionRef {
    QV_UNION_TAG SceneTestKind kind;
    union {
        SceneTestPair pair;
        SceneTestDeep deep;
    } u;
};

// Only handles: never saved.
QV_REFLECT() struct SceneTestHandles {
    QV_HANDLE u64 a;
    QV_HANDLE u64 b;
};

// Field spans of nested records.
QV_REFLECT() struct SceneTestInner {
    f32 a;
    f32 b;
    f32 c;
};
QV_REFLECT() struct SceneTestNested {
    u32 id;
    SceneTestInner inner;
    QV_HIDDEN u32 scratch;
};

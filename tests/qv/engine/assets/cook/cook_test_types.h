// Reflected components of the cook tests: every kind of field the value copy rewrites.
#pragma once

#include "qv/src/engine/scene/scene_format.h"
#include "qv/src/lib/reflect.h"

QV_REFLECT() struct CookTestRefs {
    EcsEntity target;
    u32 value;
    BlobAssetRef model;
    // A runtime handle means nothing in a file, so the cook writes 0 here.
    QV_HANDLE u64 live;
};

QV_REFLECT() struct CookTestSlot {
    EcsEntity link;
    BlobAssetRef model;
};

QV_REFLECT() struct CookTestLists {
    DynArray<CookTestSlot> items;
    DynArray<u32> values;
    // The capacity is fixed at 7, but the count is plain data and can be larger.
    CountedArray<EcsEntity, 7> slots;
    DynArray<u32> empty;
};

QV_REFLECT() struct CookTestBody {
    BlobAssetHeader header;
    BlobAssetRef texture;
};

QV_REFLECT() struct CookTestOwner {
    // In the cooked form this pointer's bytes hold an offset relative to the field itself.
    CookTestBody* body;
};

QV_REFLECT() enum CookTestKind : i32 { COOK_TEST_KIND_PLAIN = 0, COOK_TEST_KIND_REF = 1 };

QV_REFLECT() struct CookTestChoice {
    // The tag decides which union member is live, and only a live ref is visited.
    QV_UNION_TAG CookTestKind kind;
    union {
        u32 plain;
        BlobAssetRef ref;
    };
};

QV_REFLECT() struct CookTestPlain {
    u32 a;
    f32 b;
};

QV_REFLECT() struct CookTestValues {
    DynArray<u32> values;
};

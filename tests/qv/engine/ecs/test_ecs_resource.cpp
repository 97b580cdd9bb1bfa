// Resources and owned allocators.
#include <gtest/gtest.h>

#include <string.h>

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/lib/reflect.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"

namespace {

struct Settings {
    u64 a;
    u32 b;
};

// The name identifies a resource. Registering it again returns the old id and leaves size, address
// and contents alone, so pointers taken earlier stay valid.
TEST(EcsResource, RegisterTwiceKeepsTheFirstStorage) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    // Ids start at 1, which leaves 0 free to mean not found.
    EXPECT_EQ(ecs_resource_find(w, "Settings"), 0u);
    u32 id = ecs_resource_register(w, sizeof(Settings), alignof(Settings), "Settings");
    EXPECT_EQ(id, 1u);
    Settings* s = (Settings*)ecs_resource_get(w, id);
    ASSERT_NE(s, nullptr);
    // New storage starts out zeroed.
    EXPECT_EQ(s->a, 0u);
    EXPECT_EQ(ecs_resource_register(w, 4096, 16, "Settings"), id);
    EXPECT_EQ(ecs_resource_get(w, id), s);
    EXPECT_EQ(ecs_resource_record(w, id)->size, sizeof(Settings));
    EXPECT_EQ(ecs_resource_find(w, "Settings"), id);
    EXPECT_EQ(ecs_resource_get(w, 0), nullptr);
    EXPECT_EQ(ecs_resource_get(w, 2), nullptr);
    ecs_resource_set(w, 2, s);  // ignored
    EXPECT_EQ(ecs_resource_get_or_alloc(w, 2), nullptr);
    EXPECT_EQ(ecs_resource_record(w, id)->name_hash, reflect_type_hash("Settings"));
}

// Declaring reserves an id without data. The data comes later, either as a pointer to memory the
// caller owns or as storage allocated on first demand.
TEST(EcsResource, DeclaredResourcesGetTheirDataLater) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u32 id = ecs_resource_declare(w, "External");
    EXPECT_EQ(ecs_resource_get(w, id), nullptr);
    EXPECT_EQ(ecs_resource_declare(w, "External"), id);
    Settings outside = {7, 8};
    // The world keeps the pointer and makes no copy, so the object must outlive its use through
    // the resource.
    ecs_resource_set(w, id, &outside);
    EXPECT_EQ(ecs_resource_get(w, id), &outside);
    u32 empty = ecs_resource_declare(w, "Empty");
    void* p = ecs_resource_get_or_alloc(w, empty);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(ecs_resource_get_or_alloc(w, empty), p);
    EXPECT_EQ(ecs_resource_get(w, empty), p);
}

// Id n is record n - 1, in chunk (n - 1) / 32 at place (n - 1) % 32. Id 33 is thus
// resources[1][0], and adding chunks leaves the addresses of earlier records as they were.
TEST(EcsResource, ChunksOfThirtyTwoNeverMove) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    static char names[200][8];
    EcsResource* first[32];
    for (u32 i = 0; i < 200; ++i) {
        snprintf(names[i], sizeof names[i], "R%u", i);
        EXPECT_EQ(ecs_resource_register(w, 4, 4, names[i]), i + 1);
        if (i < 32) first[i] = ecs_resource_record(w, i + 1);
    }
    EXPECT_EQ(ecs_resource_record(w, 33), &w->resources[1][0]);
    for (u32 i = 0; i < 32; ++i) EXPECT_EQ(ecs_resource_record(w, i + 1), first[i]);
    EXPECT_EQ(ecs_resource_find(w, "R150"), 151u);
}

TEST(EcsResource, OwnedAllocatorReservesAtLeastTheWorldMinimum) {
    EcsWorldInitDesc desc = {};
    // The world's minimum acts as a floor: asking for 64 KB still gives at least 8 MB, while
    // asking for 32 MB gives 32 MB or slightly more, not both added up.
    desc.bridge_alloc_reserved = QV_MB(8);
    EcsTestWorld t(&desc);
    EcsWorld* w = t.w;
    u32 id = ecs_resource_register(w, 16, 16, "Owner");
    Allocator a;
    ecs_owned_allocator(&a, w, id, QV_KB(64));
    EXPECT_GE(a.capacity(a.user), QV_MB(8));
    void* p = a.alloc(a.user, 100, 16, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(((u8*)p)[99], 0);
    // Realloc may move the block, so the result replaces p before it is freed.
    p = a.realloc(a.user, p, 5000, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(a.used(a.user), 0u);
    a.free(a.user, p);
    // The allocator is destroyed while its world still exists; the world's own cleanup comes at
    // the end of the test.
    a.destroy(a.user);

    Allocator big;
    ecs_owned_allocator(&big, w, id, QV_MB(32));
    EXPECT_GE(big.capacity(big.user), QV_MB(32));
    EXPECT_LT(big.capacity(big.user), QV_MB(33));
    big.destroy(big.user);
}

}  // namespace

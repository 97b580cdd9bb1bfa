// Test support: an arena with its allocator interface, released with the scope.
//
//   TestArena arena;                          // 64 MB reserved, committed on demand
//   Foo* f = (Foo*)arena.allocator.alloc(arena.allocator.user, sizeof(Foo), 16, 1);
#pragma once

#include "qv/src/lib/memory.h"

struct TestArena {
    Arena* arena;
    Allocator allocator;
    explicit TestArena(u64 reserve = QV_MB(64)) : arena(arena_create_raw(reserve, 0)) { arena_allocator(&allocator, arena); }
    ~TestArena() { arena_destroy(arena); }
    TestArena(const TestArena&) = delete;
    TestArena& operator=(const TestArena&) = delete;
};

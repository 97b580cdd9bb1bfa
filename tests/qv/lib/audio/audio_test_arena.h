// An arena and its allocator for one test.
#pragma once

#include "qv/src/lib/memory.h"

struct TestAudioArena {
    Arena* arena = QV_ARENA_CREATE(QV_MB(512), 0);
    Allocator allocator;
    TestAudioArena() { arena_allocator(&allocator, arena); }
    ~TestAudioArena() { arena_destroy(arena); }
    Allocator* operator&() { return &allocator; }
};

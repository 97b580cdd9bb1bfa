// An allocator interface that forwards every operation to another one found through its user
// pointer: the world allocator (user = the world) and the owned allocators (user = their
// state) are both built on it. Check runs before every alloc and realloc, and CheckFree before
// every free (the ownership checks of ecs_system.h); both default to nothing.
#pragma once

#include "qv/src/lib/memory.h"

inline void ecs_forward_no_check(void*) {}

template <Allocator* (*Target)(void* user), void (*Check)(void* user) = ecs_forward_no_check,
          void (*CheckFree)(void* user) = ecs_forward_no_check>
struct EcsForwardAllocator {
    static void* alloc(void* user, u64 size, u64 align, b32 zero) {
        Check(user);
        Allocator* a = Target(user);
        return a->alloc(a->user, size, align, zero);
    }
    static void* realloc(void* user, void* ptr, u64 size, b32 zero) {
        Check(user);
        Allocator* a = Target(user);
        return a->realloc(a->user, ptr, size, zero);
    }
    static i32 reset(void* user) {
        Allocator* a = Target(user);
        return a->reset(a->user);
    }
    static void destroy(void* user) {
        // The target may live in the memory it releases: copy the interface first.
        Allocator a = *Target(user);
        a.destroy(a.user);
    }
    static void free(void* user, void* ptr) {
        CheckFree(user);
        Allocator* a = Target(user);
        a->free(a->user, ptr);
    }
    static u64 capacity(void* user) {
        Allocator* a = Target(user);
        return a->capacity(a->user);
    }
    static u64 used(void* user) {
        Allocator* a = Target(user);
        return a->used(a->user);
    }
    static u64 remaining(void* user) {
        Allocator* a = Target(user);
        return a->remaining(a->user);
    }
    static Allocator make(void* user) { return Allocator{alloc, realloc, reset, destroy, free, capacity, used, remaining, user}; }
};

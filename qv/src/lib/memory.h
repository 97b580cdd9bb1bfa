// Arenas, the allocator interface, temp scopes and the small alignment and
// growth helpers shared by containers.
//
//   Arena* a = QV_ARENA_CREATE(QV_MB(64), 0);   // reserve 64 MB, commit in 64 KB steps
//   a->name = "particle: emitters";             // label for out-of-memory and the audit
//   Foo* f = (Foo*)arena_push(a, sizeof(Foo), 16, 1);
//   TempScope t; arena_temp_begin(&t, a); ...scratch work...; arena_temp_end(&t);
//   Allocator al; arena_allocator(&al, a);      // hand the arena to a container
//   arena_destroy(a);
//
// An arena belongs to one thread at a time. Memory it hands out stays valid
// until reset, destroy, or the end of a temp scope that was open when it was
// allocated. Running out is a fatal assertion that names the arena.
#pragma once

#include <stddef.h>

#include "qv/src/lib/base.h"

// Header at the start of an arena's memory. The layout is fixed: 96 bytes, and
// an arena over a caller's block keeps it in the block's first 96 bytes.
struct Arena {
    u8* buffer;         // first usable byte
    u64 reserved;       // usable bytes reserved after buffer
    u64 committed;      // bytes after buffer that are readable and writable
    u64 last;           // offset of the most recent allocation
    u64 pos;            // offset of the first free byte
    u64 commit_chunk;   // commit step (power of two, page multiple); 0 = never grows
    b32 owns_memory;    // 1: arena_destroy releases the reservation
    const char* file;   // creating file or null; with a file the arena joins the memory audit
    const char* name;   // label, null until the owner sets it
    u32 line;           // creating line
    b32 audit_registered;
    u32 audit_id;       // memory-audit slot (all ones when the registry was full)
    u32 padding;        // keeps the header at 96 bytes
    u64 audit_handed;   // audit builds: end of the memory handed out since the last release
};

static_assert(sizeof(Arena) == 96, "Arena header is 96 bytes");
static_assert(offsetof(Arena, buffer) == 0, "Arena layout");
static_assert(offsetof(Arena, reserved) == 8, "Arena layout");
static_assert(offsetof(Arena, committed) == 16, "Arena layout");
static_assert(offsetof(Arena, last) == 24, "Arena layout");
static_assert(offsetof(Arena, pos) == 32, "Arena layout");
static_assert(offsetof(Arena, commit_chunk) == 40, "Arena layout");
static_assert(offsetof(Arena, owns_memory) == 48, "Arena layout");
static_assert(offsetof(Arena, file) == 56, "Arena layout");
static_assert(offsetof(Arena, name) == 64, "Arena layout");
static_assert(offsetof(Arena, line) == 72, "Arena layout");
static_assert(offsetof(Arena, audit_registered) == 76, "Arena layout");
static_assert(offsetof(Arena, audit_id) == 80, "Arena layout");
static_assert(offsetof(Arena, audit_handed) == 88, "Arena layout");

// The allocator interface: nine words. Callers always pass `user` back as the
// first argument. The usual request is alloc(user, size, 16, 1).
struct Allocator {
    void* (*alloc)(void* user, u64 size, u64 align, b32 zero);
    void* (*realloc)(void* user, void* ptr, u64 new_size, b32 zero);
    i32 (*reset)(void* user);
    void (*destroy)(void* user);
    void (*free)(void* user, void* ptr);
    u64 (*capacity)(void* user);
    u64 (*used)(void* user);
    u64 (*remaining)(void* user);
    void* user;
};

static_assert(sizeof(Allocator) == 9 * sizeof(void*), "Allocator is nine words");
static_assert(offsetof(Allocator, user) == 8 * sizeof(void*), "Allocator: user is the last word");

// Saved position of an arena; see arena_temp_begin / arena_temp_end.
struct TempScope {
    Arena* arena;
    u64 pos;
    u64 last;
};

// Creates an arena that records the caller's file and line (and so joins the memory audit).
#define QV_ARENA_CREATE(reserve, commit_chunk) arena_create((reserve), (commit_chunk), __FILE__, (u32)__LINE__)

// ---------------------------------------------------------------------------
// Creating

// Reserves `reserve` usable bytes; commit_chunk 0 = 64 KB. Null when the initial commit failed
// (logged); a failed reservation is a fatal assertion.
Arena* arena_create(u64 reserve, u64 commit_chunk, const char* file, u32 line);
// Same without file and line: the arena never registers with the memory audit.
Arena* arena_create_raw(u64 reserve, u64 commit_chunk);
// Lays an arena over a caller-owned block (header in its first 96 bytes); never grows and never
// frees the block. Null when size <= 96. The block must be 8-byte aligned.
Arena* arena_from_buffer(void* block, u64 size, const char* file, u32 line);
Arena* arena_from_buffer_raw(void* block, u64 size);
// Lays an arena over address space the caller reserved (reserve_total bytes) with its first
// commit_total bytes committed. Null when either size is not above arena_header_size().
// commit_chunk 0 = never grows; the caller keeps ownership of the reservation.
Arena* arena_in_reservation(void* block, u64 reserve_total, u64 commit_total, u64 commit_chunk, const char* file,
                            u32 line);
Arena* arena_in_reservation_raw(void* block, u64 reserve_total, u64 commit_total, u64 commit_chunk);

// ---------------------------------------------------------------------------
// Using

// `size` bytes at a multiple of `align` (a power of two), zero-filled when `zero` is set.
// Never returns null: running out is a fatal assertion naming the arena.
void* arena_push(Arena* a, u64 size, u64 align, b32 zero);
// Resizes the latest allocation in place, else copies into a new allocation (16-aligned).
// Null ptr acts as arena_push; a ptr at or past the arena's position returns null.
void* arena_realloc(Arena* a, void* ptr, u64 new_size, b32 zero);
// Position back to 0; committed memory stays committed and keeps its contents.
void arena_reset(Arena* a);
// Gives committed pages above max(pos, commit_chunk) back to the system.
void arena_trim(Arena* a);
// Clears the audit slot and releases the reservation when the arena owns it. Null is allowed.
void arena_destroy(Arena* a);

u64 arena_reserved(const Arena* a);
u64 arena_committed(const Arena* a);
u64 arena_used(const Arena* a);
// reserved - pos, unclamped.
u64 arena_remaining(const Arena* a);
// reserved - pos, or 0 when pos >= reserved.
u64 arena_remaining_clamped(const Arena* a);
// 96 rounded up to the page size: where buffer starts in a reservation-backed arena.
u64 arena_header_size();
// 96: the header record's own size.
u64 arena_header_bytes();

// Registers the arena with the memory audit once, when it has a creating file.
void arena_audit_register(Arena* a);

// Fills `out` with the arena implementation of the interface and returns it.
Allocator* arena_allocator(Allocator* out, Arena* a);
// The arena behind an arena interface; null for null or any other allocator.
Arena* allocator_get_arena(const Allocator* allocator);

// Saves a's position in `scope`; returns scope.
TempScope* arena_temp_begin(TempScope* scope, Arena* a);
// Restores the saved position: everything allocated since the matching begin is released.
// Same thread as the begin, innermost scope first. No lane check (see tctx_temp_end).
void arena_temp_end(const TempScope* scope);

// ---------------------------------------------------------------------------
// Memory utilities shared by containers

// 1 for 0 and for powers of two.
inline b32 is_power_of_two(u64 x) { return (x & (x - 1)) == 0; }

// x rounded up to a multiple of align, without checking align (a power of two).
inline u64 align_up_unchecked(u64 x, u64 align) { return (x + align - 1) & ~(align - 1); }

// x rounded up to a multiple of align; asserts that align is a power of two.
inline u64 align_up(u64 x, u64 align) {
    QV_ASSERT(is_power_of_two(align));
    return (x + align - 1) & ~(align - 1);
}

// x rounded down to a multiple of align (a power of two).
inline u64 align_down(u64 x, u64 align) { return x - (x & (align - 1)); }

// Bytes that bring x up to a multiple of align (a power of two).
inline u64 align_padding(u64 x, u64 align) { return (0 - x) & (align - 1); }

// Growth rule of dynamic arrays: returns items unchanged when needed <= *capacity; otherwise
// doubles from 8 until >= needed (a non-zero max_capacity caps it, possibly below needed: the
// caller checks), reallocates through allocator->realloc and updates *capacity.
void* array_grow(void* items, u32* capacity, u32 needed, u32 item_size, u32 max_capacity, Allocator* allocator,
                 b32 zero);

// value when non-zero, else fallback.
inline u32 u32_or_default(u32 value, u32 fallback) { return value ? value : fallback; }

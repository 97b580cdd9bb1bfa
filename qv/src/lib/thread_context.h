// Thread context: every lane thread owns one ThreadContext, reached through a
// single thread-local pointer. It names the lane (its fixed slot and its index
// inside the current lane scope), the scope's barrier, and owns the lane's two
// temporary arenas. Threads without a context still get scratch memory from a
// small thread-local fallback arena.
//
// Scratch memory:
//   ScratchScope s;
//   tctx_scratch_begin(&s, held_arena_or_null);   // the arena you do NOT hold
//   void* p = s.allocator.alloc(s.allocator.user, 256, 16, 1);
//   ...
//   tctx_temp_end(&s.temp);
// Pass the arena you already allocate from as the conflict so that nested
// users get the other temporary arena and never rewind each other.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define QV_MAX_LANES 64
#define QV_MAX_LANE_SCOPE_DEPTH 8
// Bytes of the fallback arena's buffer; the arena header sits in front of it.
#define QV_TCTX_FALLBACK_ARENA_BYTES 8096

// Records of the lane runtime that live elsewhere; the context only points at them.
struct LaneBarrier;
struct LaneShared;
struct LaneKernelInvocation;

struct ThreadContext {
    u8 lane;          // index inside the current lane scope
    u8 lane_count;    // lanes of the current lane scope, 1..64
    u8 slot;          // fixed global slot, 0..63; slot 0 is the main thread
    u8 thread_count;  // lane threads of the run (width of a wide scope)
    LaneBarrier* barrier;
    LaneShared* shared;  // null: this thread cannot open lane scopes
    u8 scope_depth;
    u32 in_wide_scope;
    u8 scope_saved_count[QV_MAX_LANE_SCOPE_DEPTH];
    LaneBarrier* scope_saved_barrier[QV_MAX_LANE_SCOPE_DEPTH];
    Arena* temp[2];
    LaneKernelInvocation* kernel_invocation;  // null outside kernel bodies
    u32 sync_count;                            // lane syncs passed this frame (reset by the frame end with lane checks on)
};

static_assert(offsetof(ThreadContext, lane) == 0, "ThreadContext layout");
static_assert(offsetof(ThreadContext, lane_count) == 1, "ThreadContext layout");
static_assert(offsetof(ThreadContext, slot) == 2, "ThreadContext layout");
static_assert(offsetof(ThreadContext, thread_count) == 3, "ThreadContext layout");
static_assert(offsetof(ThreadContext, barrier) == 8, "ThreadContext layout");
static_assert(offsetof(ThreadContext, shared) == 16, "ThreadContext layout");
static_assert(offsetof(ThreadContext, scope_depth) == 24, "ThreadContext layout");
static_assert(offsetof(ThreadContext, in_wide_scope) == 28, "ThreadContext layout");
static_assert(offsetof(ThreadContext, scope_saved_count) == 32, "ThreadContext layout");
static_assert(offsetof(ThreadContext, scope_saved_barrier) == 40, "ThreadContext layout");
static_assert(offsetof(ThreadContext, temp) == 104, "ThreadContext layout");
static_assert(offsetof(ThreadContext, kernel_invocation) == 120, "ThreadContext layout");
static_assert(offsetof(ThreadContext, sync_count) == 128, "ThreadContext layout");
static_assert(sizeof(ThreadContext) == 136, "ThreadContext layout");

// Per-slot lane-sync bookkeeping. Padded to 128 bytes so no two lanes share a line.
struct alignas(128) LaneSyncRecord {
    u32 sync_total;  // lane syncs the slot entered in the whole run (atomic access)
    u64 thread_id;   // OS id of the slot's thread; written once by tctx_set or the first sync
};
static_assert(sizeof(LaneSyncRecord) == 128, "LaneSyncRecord is one 128-byte block");

// Per-slot lane debugging state, one 64-byte block per slot.
struct alignas(64) LaneDebugRecord {
    u64 args_signature;         // lane-kernel argument hash since the last verifying sync
    const char* sync_file;      // file of the last verifying sync (release store)
    const char* activity;       // what the lane is doing, for reports; null when unset
    const char* task_activity;  // set while a kernel or task body runs (lane checks on)
    u32 sync_line;              // line of the last verifying sync
};
static_assert(sizeof(LaneDebugRecord) == 64, "LaneDebugRecord is one 64-byte block");

// Process-wide per-slot tables, zero at start, indexed by ThreadContext::slot.
extern LaneSyncRecord tctx_sync_records[QV_MAX_LANES];
extern LaneDebugRecord tctx_debug_records[QV_MAX_LANES];

// What tctx_scratch_begin fills: a temp scope over the chosen scratch arena and
// an allocator interface over the same arena.
struct ScratchScope {
    TempScope temp;
    Allocator allocator;
};

// Fills ctx (caller-owned storage that lives for the run) for a lane and creates
// its two temporary arenas; an arena that cannot be created is left null.
// Asserts 1 <= lane_count <= 64 and lane < lane_count. Registers nothing.
ThreadContext* tctx_create(ThreadContext* ctx, u8 lane, u8 lane_count, LaneBarrier* barrier, LaneShared* shared,
                           u64 reserve, u64 commit);

// Installs ctx as the calling thread's context and publishes it in the slot
// table with the thread's OS id. Null only clears the calling thread's pointer.
void tctx_set(ThreadContext* ctx);

// Takes ctx out of the slot table when its slot still names it. For the owner of a context
// whose thread has ended, so that tctx_at never hands out a finished lane.
void tctx_unpublish(ThreadContext* ctx);

// The calling thread's context, or null.
ThreadContext* tctx_get();

// The context installed for slot (null when never set); asserts slot < 64.
ThreadContext* tctx_at(u8 slot);

// 1 when the calling thread has a context and it is slot 0.
b32 is_main_thread();

// lane_count of the calling thread's context; a context is required.
u8 tctx_lane_count();

// The calling thread's 8096-byte fallback arena, set up on first use; never destroyed.
Arena* tctx_fallback_arena();

// The scratch arena to use when the caller already holds conflict (or null):
// temp[1] when conflict is temp[0], else temp[0]; the fallback arena without a context.
Arena* tctx_scratch(Arena* conflict);

// Fills out with an arena allocator over tctx_scratch(conflict) and returns it.
Allocator* tctx_scratch_allocator(Allocator* out, Arena* conflict);

// Opens a temp scope on tctx_scratch(conflict) and fills the allocator over it.
// End it with tctx_temp_end(&out->temp) on the same lane.
ScratchScope* tctx_scratch_begin(ScratchScope* out, Arena* conflict);

// Ends a temp scope, after the lane-ownership check when lane checks are on.
void tctx_temp_end(const TempScope* scope);

// Asserts (lane checks) that arena belongs to the calling lane: its temp[0],
// temp[1] or its own fallback arena. Passes on threads without a context.
void tctx_check_temp_end(Arena* arena);

// Empties the calling thread's temporary arenas and, when set up, its fallback arena.
void tctx_reset_arenas();

// Slot 0 only, outside wide scopes: empties the temporary arenas of the
// wide-only lanes (slots lane_count .. thread_count-1), which never reset their own.
void lane_wide_reset_temp_arenas();

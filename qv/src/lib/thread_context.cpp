/*
 * Ties each lane thread to its context and hands out scratch memory from it. tctx_create fills the
 * caller's storage; tctx_set, run on the lane's own thread, then stores it in the thread-local
 * pointer and publishes it in the slot table, where tctx_at and lane_wide_reset_temp_arenas find
 * it from other threads. The scratch calls read the thread-local pointer without a lock and turn
 * to a per-thread buffer when it is null. tctx_temp_end closes what tctx_scratch_begin opened, on
 * the same lane, and tctx_unpublish clears the slot once the owner is done.
 */
#include "qv/src/lib/thread_context.h"

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_thread.h"

// Messages (exact texts).
#define THREAD_CONTEXT_MSG_CREATE_LANE_QV "tctx_create: lane % of % (QV_MAX_LANES %)"
#define THREAD_CONTEXT_MSG_SLOT_PAST_QV_MAX "slot % is past QV_MAX_LANES (%)"
#define THREAD_CONTEXT_MSG_AT_SLOT_PAST "tctx_at: slot % is past QV_MAX_LANES (%)"
#define THREAD_CONTEXT_MSG_LANE_ENDED_TEMP_SCOPE \
    "lane % ended a temp scope on another lane's arena. A temp scope lives inside ONE task on ONE lane: " \
    "the owning lane keeps running tasks on that arena, and an end from elsewhere rewinds it under them. " \
    "Data that must outlive its task goes on the lane's temp arena with NO scope (the frame-end reset " \
    "frees it) or in memory the resource owns"
#define THREAD_CONTEXT_MSG_LANE_WIDE_SLOT_OUTSIDE "lane_wide_reset_temp_arenas: slot 0, outside a wide scope"

LaneSyncRecord tctx_sync_records[QV_MAX_LANES];
LaneDebugRecord tctx_debug_records[QV_MAX_LANES];

// Written once per slot when its thread starts, read without locks afterwards.
static ThreadContext* g_tctx_table[QV_MAX_LANES];

// One load reaches the context: almost every engine function needs it.
static thread_local ThreadContext* t_tctx;
static thread_local Arena* t_fallback_arena;
// Header and buffer of the fallback arena in one block: 96 + 8096 = 8192 bytes.
alignas(64) static thread_local u8 t_fallback_storage[96 + QV_TCTX_FALLBACK_ARENA_BYTES];
static_assert(sizeof(t_fallback_storage) == 8192, "fallback arena storage is 8192 bytes");

ThreadContext* tctx_create(ThreadContext* ctx, u8 lane, u8 lane_count, LaneBarrier* barrier, LaneShared* shared,
                           u64 reserve, u64 commit) {
    QV_ASSERT_MSG(lane_count >= 1 && lane_count <= QV_MAX_LANES && lane < lane_count,
                  THREAD_CONTEXT_MSG_CREATE_LANE_QV, lane, lane_count, (u32)QV_MAX_LANES);
    *ctx = ThreadContext{};
    ctx->lane = lane;
    // Slot and lane start out equal, as do the two counts below. While the counts are equal,
    // lane_wide_reset_temp_arenas has no slot to visit.
    ctx->slot = lane;
    ctx->lane_count = lane_count;
    ctx->thread_count = lane_count;
    ctx->barrier = barrier;
    ctx->shared = shared;
    // Each arena carries its own creating line so the memory audit lists them apart.
    ctx->temp[0] = arena_create(reserve, commit, __FILE__, (u32)__LINE__);
    ctx->temp[1] = arena_create(reserve, commit, __FILE__, (u32)__LINE__);
    if (ctx->temp[0]) ctx->temp[0]->name = "lane: temporary 0";
    if (ctx->temp[1]) ctx->temp[1]->name = "lane: temporary 1";
    return ctx;
}

void tctx_set(ThreadContext* ctx) {
    t_tctx = ctx;
    // Clearing leaves the slot table entry in place; removing that is the job of tctx_unpublish.
    if (!ctx) return;
    QV_ASSERT_MSG(ctx->slot < QV_MAX_LANES, THREAD_CONTEXT_MSG_SLOT_PAST_QV_MAX, ctx->slot, (u32)QV_MAX_LANES);
    // The release store pairs with the acquire load in tctx_at, so a thread that sees the pointer
    // also sees the fields tctx_create wrote.
    atomic_store_release(&g_tctx_table[ctx->slot], ctx);
    atomic_store_relaxed(&tctx_sync_records[ctx->slot].thread_id, (u64)os_thread_id());
}

void tctx_unpublish(ThreadContext* ctx) {
    if (!ctx || ctx->slot >= QV_MAX_LANES) return;
    ThreadContext* expected = ctx;
    // Compare and swap, so a different context published in this slot in the meantime stays there.
    atomic_cas(&g_tctx_table[ctx->slot], &expected, nullptr);
}

ThreadContext* tctx_get() { return t_tctx; }

ThreadContext* tctx_at(u8 slot) {
    QV_ASSERT_MSG(slot < QV_MAX_LANES, THREAD_CONTEXT_MSG_AT_SLOT_PAST, slot, (u32)QV_MAX_LANES);
    return atomic_load_acquire(&g_tctx_table[slot]);
}

b32 is_main_thread() { return t_tctx && t_tctx->slot == 0; }

u8 tctx_lane_count() {
    QV_ASSERT(t_tctx);
    return t_tctx->lane_count;
}

Arena* tctx_fallback_arena() {
    // No lock is needed: the pointer and its storage are both thread-local.
    if (!t_fallback_arena) {
        t_fallback_arena = arena_from_buffer_raw(t_fallback_storage, sizeof(t_fallback_storage));
    }
    return t_fallback_arena;
}

Arena* tctx_scratch(Arena* conflict) {
    ThreadContext* ctx = t_tctx;
    if (!ctx) return tctx_fallback_arena();
    // Just temp[0] is compared, so holding temp[1] or an unrelated arena yields temp[0]. Nested
    // users alternate when each passes on the arena it was given.
    if (conflict && conflict == ctx->temp[0]) return ctx->temp[1];
    return ctx->temp[0];
}

Allocator* tctx_scratch_allocator(Allocator* out, Arena* conflict) {
    return arena_allocator(out, tctx_scratch(conflict));
}

ScratchScope* tctx_scratch_begin(ScratchScope* out, Arena* conflict) {
    Arena* a = tctx_scratch(conflict);
    arena_temp_begin(&out->temp, a);
    arena_allocator(&out->allocator, a);
    return out;
}

void tctx_temp_end(const TempScope* scope) {
    // The check comes before the rewind, so a scope ended on the wrong lane is reported while the
    // arena is still untouched.
    if (QV_LANE_CHECKS) tctx_check_temp_end(scope->arena);
    arena_temp_end(scope);
}

void tctx_check_temp_end(Arena* arena) {
    ThreadContext* ctx = t_tctx;
    if (!ctx) return;
    if (arena == ctx->temp[0] || arena == ctx->temp[1]) return;
    // Accepted even with a context set, so a scope opened on the fallback arena before tctx_set
    // can end after it.
    if (arena && arena == t_fallback_arena) return;
    QV_ASSERT_MSG(false, THREAD_CONTEXT_MSG_LANE_ENDED_TEMP_SCOPE, ctx->lane);
}

// A temporary arena whose creation failed stays null; there is nothing to empty then.
static void reset_if_present(Arena* a) {
    if (a) arena_reset(a);
}

// Ignores open temp scopes: pointers into these arenas are dead after this call.
void tctx_reset_arenas() {
    ThreadContext* ctx = t_tctx;
    if (ctx) {
        reset_if_present(ctx->temp[0]);
        reset_if_present(ctx->temp[1]);
    }
    reset_if_present(t_fallback_arena);
}

void lane_wide_reset_temp_arenas() {
    ThreadContext* ctx = t_tctx;
    QV_ASSERT_MSG(ctx && ctx->slot == 0 && ctx->in_wide_scope == 0, THREAD_CONTEXT_MSG_LANE_WIDE_SLOT_OUTSIDE);
    // The wide-only lanes are parked waiting for a wide scope, so their arenas are ours to empty.
    for (u32 s = ctx->lane_count; s < ctx->thread_count && s < QV_MAX_LANES; ++s) {
        // With lane_count 4 and thread_count 8 this visits slots 4 to 7. The acquire load makes
        // the other lane's arena pointers visible here.
        ThreadContext* other = atomic_load_acquire(&g_tctx_table[s]);
        if (!other) continue;
        reset_if_present(other->temp[0]);
        reset_if_present(other->temp[1]);
    }
}

/*
 * Runs kernel bodies over index ranges on the lanes of a scope, at once or as a recorded schedule.
 * lane_run splits or claims the range and calls the body through run_body, while lane_foreach only
 * hands the range back. lane_schedule records items on lane 0; lane_schedule_run turns them into
 * tasks, takes their dependency graph from a cache or builds it from overlapping memory terms, and
 * lets the lanes work through the queue. run_body leaves the current invocation in the thread
 * context, where the owned allocators look up which memory the running body may write.
 */
#include "qv/src/lib/lane_kernel.h"

#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane_audit.h"
#include "qv/src/lib/lane_claim.h"
#include "qv/src/lib/rng.h"
#include "qv/src/lib/thread_context.h"

// Set as the thread's task activity while a body runs. kernel_call_check asserts on a non-null
// activity, so with QV_LANE_CHECKS on, a kernel started from inside another one stops with this
// text.
static const char* const KERNEL_ACTIVITY =
    "inside a lane kernel (one invocation of a lane_run or lane_schedule body). Anything lane-synced -- lane_sync, "
    "lane_run, lane_schedule_run, lane_foreach, ecs_flush -- belongs to the caller of the kernel";

#define SCHEDULE_ARENA_RESERVE QV_MB(256)
#define SCHEDULE_ARENA_COMMIT QV_KB(64)
#define CACHE_ARENA_RESERVE QV_MB(64)
#define CACHE_ARENA_COMMIT QV_KB(16)
// Task indexes, counts and dependencies are stored as u16.
#define MAX_TASKS 65535u

static inline b32 mode_overlaps_writes(u32 mode) { return mode == LANE_RUN_SPLIT_OVERLAP_WRITES || mode == LANE_RUN_CLAIM_OVERLAP_WRITES; }
static inline b32 mode_claims(u32 mode) { return mode == LANE_RUN_CLAIM || mode == LANE_RUN_CLAIM_OVERLAP_WRITES; }

// ---------------------------------------------------------------------------
// Term accessors

u8* lane_term_ptr(const LaneKernelTerm* term, const void* args) {
    u8* p;
    // The args struct is opaque here; its pointer field is found by byte offset, and memcpy reads
    // it without aliasing or alignment trouble.
    memcpy(&p, (const u8*)args + term->ptr_offset, sizeof p);
    return p;
}

u32 lane_term_len(const LaneKernelTerm* term, const void* args) {
    // A term without a length field stands for a single element.
    if (!term->has_len) return 1;
    u32 len;
    memcpy(&len, (const u8*)args + term->len_offset, sizeof len);
    return len;
}

// Gives the half-open byte range a term covers for items [a, b). Only a partitioned term depends
// on a and b: base 1000 with 16-byte elements and items [10, 20) gives [1160, 1320). Any other
// shape covers its whole array, since each invocation may touch all of it.
void lane_term_range(const LaneKernelTerm* term, const void* args, u32 a, u32 b, u64* lo, u64* hi) {
    const u64 base = (u64)(uintptr_t)lane_term_ptr(term, args);
    if (term->shape == LANE_SHAPE_PARTITIONED) {
        *lo = base + (u64)a * term->elem_size;
        *hi = base + (u64)b * term->elem_size;
    } else {
        *lo = base;
        *hi = base + (u64)term->elem_size * lane_term_len(term, args);
    }
}

static b32 ranges_overlap(u64 alo, u64 ahi, u64 blo, u64 bhi) { return alo < bhi && blo < ahi; }

// ---------------------------------------------------------------------------
// Checks

static ThreadContext* kernel_call_check(const char* api, const char* kernel, const char* file, u32 line) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, LANE_KERNEL_MSG_CALLING_THREAD_NOT_LANE, api, kernel, file, line);
    if (QV_LANE_CHECKS) {
        const char* task = lane_task_activity_get();
        QV_ASSERT_MSG(!task, LANE_KERNEL_MSG_THREAD_WHICH, api, kernel, file, line, ctx->lane, task);
    }
    QV_ASSERT_MSG(!ctx->in_wide_scope, LANE_KERNEL_MSG_INSIDE_LANE_SCOPE_RUN, api, kernel, file, line);
    return ctx;
}

// Two partitioned terms with the same base and element size meet only at equal indexes, so lanes
// with disjoint ranges never touch each other's elements through them. A different element size
// would shift the slices against each other.
static b32 in_place_pair(const LaneKernelTerm* a, const void* args_a, const LaneKernelTerm* b, const void* args_b) {
    return a->shape == LANE_SHAPE_PARTITIONED && b->shape == LANE_SHAPE_PARTITIONED && a->elem_size == b->elem_size &&
           lane_term_ptr(a, args_a) == lane_term_ptr(b, args_b);
}

static void validate_terms(const char* kernel, const LaneKernelTerm* terms, u32 count, const void* args, u32 n,
                           const char* file, u32 line) {
    // An empty run touches no memory, so its pointers may be null and its lengths 0.
    if (n == 0 || count == 0) return;
    for (u32 i = 0; i < count; ++i) {
        const LaneKernelTerm* t = &terms[i];
        QV_ASSERT_MSG(lane_term_ptr(t, args) != nullptr, LANE_KERNEL_MSG_KERNEL_TERM_NULL, kernel, file, line,
                      t->name, t->name);
        QV_ASSERT_MSG(!t->has_len || lane_term_len(t, args) != 0, LANE_KERNEL_MSG_KERNEL_TERM_HAS, kernel, file,
                      line, t->name, t->name);
    }
    for (u32 i = 0; i < count; ++i) {
        for (u32 j = i + 1; j < count; ++j) {
            const LaneKernelTerm* a = &terms[i];
            const LaneKernelTerm* b = &terms[j];
            // Two terms that only read may share memory freely.
            if (((a->access | b->access) & LANE_ACCESS_WRITE) == 0) continue;
            u64 alo, ahi, blo, bhi;
            // Ranges are compared over the full [0, n), not one lane's slice, because a clash may
            // lie between the slices of two different lanes.
            lane_term_range(a, args, 0, n, &alo, &ahi);
            lane_term_range(b, args, 0, n, &blo, &bhi);
            if (!ranges_overlap(alo, ahi, blo, bhi) || in_place_pair(a, args, b, args)) continue;
            QV_ASSERT_MSG(false, LANE_KERNEL_MSG_KERNEL_TERMS_OVERLAP, kernel, file, line, a->name, b->name);
        }
    }
}

// ---------------------------------------------------------------------------
// Bodies

static void run_body(ThreadContext* ctx, const LaneKernel* kernel, void* args, LaneRange range) {
    // The body and the invocation record share this local copy, so owned_check sees the same range
    // as the body.
    LaneRange it = range;
    LaneKernelInvocation inv = {kernel, args, &it};
    // The previous invocation and activity are put back afterwards rather than cleared, so the
    // thread's state is the same before and after the call.
    LaneKernelInvocation* prev_inv = ctx->kernel_invocation;
    ctx->kernel_invocation = &inv;
    const char* prev_task = lane_task_activity_swap(KERNEL_ACTIVITY);
    kernel->fn(&it, args);
    lane_task_activity_set(prev_task);
    ctx->kernel_invocation = prev_inv;
}

// Every lane of the scope calls this together with the same n and mode, because they share one
// split or one claim cursor and meet at the same sync. A lane that receives no items still has to
// come.
void lane_run(const LaneKernel* kernel, void* args, u32 n, u32 mode, u32 no_sync, const char* file, u32 line) {
    const char* prev_activity = lane_activity_push("lane_run");
    ThreadContext* ctx = kernel_call_check("lane_run", kernel->name, file, line);
    const u8 overlap_ok = mode_overlaps_writes(mode) ? 1 : 0;
    if (QV_LANE_CHECKS && ctx->lane == 0) validate_terms(kernel->name, kernel->terms, kernel->term_count, args, n, file, line);

    if (mode_claims(mode)) {
        u32 call = 0;
        if (QV_LANE_CHECKS) {
            call = lane_audit_note_args(
                lane_audit_args_hash(kernel->terms, kernel->term_count, args, n, mode, file, line));
        }
        // Every claimed run ends with a sync, so the next one of this scope sees a new generation.
        const u32 per = n / ((u32)ctx->lane_count * 8u);
        LaneClaim claim;
        // The block size matches what block 0 would select: n 4096 on 4 lanes gives 4096 / 32 =
        // 128, and small runs use 64.
        lane_claim_begin_scope(&claim, n, per > 64 ? per : 64);
        LaneRange r;
        u32 first = 1;
        while (lane_claim_next(&claim, &r)) {
            if (QV_LANE_CHECKS) {
                lane_audit_record_terms(call, kernel->terms, kernel->term_count, args, overlap_ok, r.min, r.max, first,
                                        file, line);
            }
            first = 0;
            run_body(ctx, kernel, args, r);
        }
        // no_sync has no effect on claimed runs. Without this sync the barrier generation would
        // stand still, the next claimed run would get the same pass number, and its lanes would
        // carry on from this run's used-up cursor.
        lane_sync(ctx, file, line);
    } else {
        LaneRange r;
        if (mode == LANE_RUN_LANE0) {
            r.min = 0;
            // The other lanes get the empty range [0, 0), skip the body and go on to the sync.
            r.max = ctx->lane == 0 ? n : 0;
        } else {
            r = lane_range(n, file, line);
        }
        if (QV_LANE_CHECKS) {
            lane_audit_kernel_call(kernel->terms, kernel->term_count, args, n, mode, overlap_ok, r.min, r.max, file,
                                   line);
        }
        if (r.min < r.max) run_body(ctx, kernel, args, r);
        // With no_sync the lanes may leave while others are still in the body, so the caller must
        // sync before using results from another lane's slice.
        if (!no_sync) lane_sync(ctx, file, line);
    }
    lane_activity_pop(prev_activity);
}

// Calls no body and does not sync: the caller loops over the returned range and places its own
// sync. Modes other than LANE_RUN_LANE0 get a fixed slice, the claiming modes included.
LaneRange lane_foreach(const char* name, const LaneKernelTerm* terms, u32 term_count, void* args, u32 n, u32 mode,
                       const char* file, u32 line) {
    ThreadContext* ctx = kernel_call_check("lane_foreach", name, file, line);
    LaneRange r;
    if (mode == LANE_RUN_LANE0) {
        r.min = 0;
        r.max = ctx->lane == 0 ? n : 0;
    } else {
        r = lane_slice(ctx->lane, ctx->lane_count, n);
    }
    if (QV_LANE_CHECKS) {
        if (ctx->lane == 0) validate_terms(name, terms, term_count, args, n, file, line);
        lane_audit_kernel_call(terms, term_count, args, n, mode + 0x200, mode_overlaps_writes(mode) ? 1 : 0, r.min,
                               r.max, file, line);
    }
    return r;
}

// ---------------------------------------------------------------------------
// Schedules

void lane_schedule_init(LaneSchedule* s, Allocator* allocator, u32 capacity) {
    QV_ASSERT_MSG(capacity != 0 && capacity <= LANE_SCHEDULE_MAX_KERNELS, LANE_KERNEL_MSG_SCHEDULE_INIT_KERNELS_X,
                  capacity, QV_MAX_LANES);
    QV_ASSERT_MSG(allocator, LANE_KERNEL_MSG_SCHEDULE_INIT_ALLOCATOR_REQUIRED);
    *s = LaneSchedule{};
    // The allocator struct is copied, so the caller's may go away, but whatever its user pointer
    // refers to must outlive the schedule.
    s->allocator = *allocator;
    s->capacity = capacity;
    s->items = (LaneScheduleItem*)s->allocator.alloc(s->allocator.user, (u64)capacity * sizeof(LaneScheduleItem), 16, 1);
    QV_ASSERT_MSG(s->items, LANE_KERNEL_MSG_SCHEDULE_INIT_ALLOCATION_ITEMS, capacity);
    // Holds what belongs to one run: copied args, tasks, claim counters and signature words.
    // lane_schedule_run resets it as a whole, while cached graphs live in arenas of their own.
    s->arena = QV_ARENA_CREATE(SCHEDULE_ARENA_RESERVE, SCHEDULE_ARENA_COMMIT);
    QV_ASSERT_MSG(s->arena, LANE_KERNEL_MSG_SCHEDULE_INIT_SCHEDULE_ARENA);
    s->arena->name = "lane schedule";
    mcr_queue_create_ex(&s->queue, &s->allocator, capacity, capacity);
}

// All lanes call this alike, but only lane 0 records the item. Nothing runs until
// lane_schedule_run, and the order of the calls decides which of two conflicting items goes first.
void lane_schedule(LaneSchedule* s, const LaneKernel* kernel, void* args, u32 n, u8 mode, const char* file, u32 line) {
    ThreadContext* ctx = kernel_call_check("lane_schedule", kernel->name, file, line);
    if (QV_LANE_CHECKS) {
        lane_audit_note_args(
            lane_audit_args_hash(kernel->terms, kernel->term_count, args, n, (u32)mode + 0x100, file, line));
    }
    if (ctx->lane != 0) return;
    QV_ASSERT_MSG(s->item_count < s->capacity, LANE_KERNEL_MSG_SCHEDULE_MORE_THAN, kernel->name, file, line,
                  s->capacity);
    LaneScheduleItem* item = &s->items[s->item_count++];
    *item = LaneScheduleItem{};
    item->kernel = kernel;
    item->args = arena_push(s->arena, kernel->args_size ? kernel->args_size : 1, 16, 0);
    // A shallow copy: args may live on the caller's stack, but the arrays it points to, and the
    // kernel itself, must stay valid until the schedule has run.
    if (kernel->args_size) memcpy(item->args, args, kernel->args_size);
    item->n = n;
    item->mode = mode;
    item->file = file;
    item->line = line;
}

// Conflict kind of an earlier item a and a later item b: 0 none, 1 task i after task i, 2 all after all.
static u32 item_conflict(const LaneScheduleItem* a, const LaneScheduleItem* b) {
    // An item without work orders nothing, and its term pointers are not even read.
    if (a->n == 0 || b->n == 0) return 0;
    const b32 both_overlap = mode_overlaps_writes(a->mode) && mode_overlaps_writes(b->mode);
    // Two split items of equal n are cut at the same places, so task i of both covers the same
    // indexes. Claimed items have no fixed slices, so they never qualify.
    const b32 same_split = (a->mode == LANE_RUN_SPLIT || a->mode == LANE_RUN_SPLIT_OVERLAP_WRITES) &&
                           (b->mode == LANE_RUN_SPLIT || b->mode == LANE_RUN_SPLIT_OVERLAP_WRITES) && a->n == b->n;
    u32 kind = 0;
    for (u32 i = 0; i < a->kernel->term_count; ++i) {
        const LaneKernelTerm* ta = &a->kernel->terms[i];
        for (u32 j = 0; j < b->kernel->term_count; ++j) {
            const LaneKernelTerm* tb = &b->kernel->terms[j];
            if (((ta->access | tb->access) & LANE_ACCESS_WRITE) == 0) continue;
            // Both items must allow overlapping writes and both terms must be write-only; a term
            // that also reads still needs the order.
            if (ta->access == LANE_ACCESS_WRITE && tb->access == LANE_ACCESS_WRITE && both_overlap) continue;
            u64 alo, ahi, blo, bhi;
            lane_term_range(ta, a->args, 0, a->n, &alo, &ahi);
            lane_term_range(tb, b->args, 0, b->n, &blo, &bhi);
            if (!ranges_overlap(alo, ahi, blo, bhi)) continue;
            if (same_split && in_place_pair(ta, a->args, tb, b->args)) {
                // Kept only as long as no later pair of terms asks for the stricter order, which
                // returns at once.
                kind = 1;
            } else {
                return 2;
            }
        }
    }
    return kind;
}

// Each step mixes in the hash so far, so the same words in another order give another hash.
static u64 signature_fold(u64 h, u64 word) { return splitmix64(h ^ word); }

static void schedule_task_fn(void* user) {
    const LaneScheduleTask* task = (const LaneScheduleTask*)user;
    LaneScheduleItem* item = task->item;
    ThreadContext* ctx = tctx_get();
    if (item->claim) {
        LaneClaim claim;
        // Each run gives the item a fresh counter, so the fixed pass 1 is newer than its starting
        // pass 0. All tasks of the item draw from that counter, and one that starts late may find
        // nothing left and simply return.
        lane_claim_begin(&claim, item->claim, 1, item->n, 0);
        LaneRange r;
        while (lane_claim_next(&claim, &r)) run_body(ctx, item->kernel, item->args, r);
        return;
    }
    LaneRange r;
    if (item->task_count == 1) {
        r.min = 0;
        r.max = item->n;
    } else {
        // The slice follows the task's index, not the lane that picks it up. Any lane can
        // therefore run any task, and the task-by-task order from item_conflict stays correct.
        r = lane_slice(task->index, item->task_count, item->n);
    }
    if (r.min < r.max) run_body(ctx, item->kernel, item->args, r);
}

// Fills every task's dependency list on a cache miss and stores the graph in a slot.
static void compile_graph(LaneSchedule* s, const u64* words, u32 word_count, u64 hash) {
    // Dependencies point only from a later item to earlier ones, so the graph cannot contain a
    // cycle.
    const u32 items = s->item_count;
    const u32 tasks = s->task_count;
    TempScope scratch;
    arena_temp_begin(&scratch, s->arena);
    // A flat items * items table, filled only where a < b: with 5 items, the pair a 1, b 3 sits at
    // 1 * 5 + 3 = 8.
    u8* conflict = (u8*)arena_push(s->arena, (u64)items * items + 1, 16, 1);
    for (u32 b = 0; b < items; ++b) {
        for (u32 a = 0; a < b; ++a) conflict[(u64)a * items + b] = (u8)item_conflict(&s->items[a], &s->items[b]);
    }
    // One reachability bit set per task: the tasks it already waits for, directly or not.
    const u64 words_per_set = (tasks + 63) / 64;
    // With 100 tasks a set takes 2 words, and task 70 is bit 6 of word 1.
    u64* reach = (u64*)arena_push(s->arena, words_per_set * tasks * 8 + 8, 16, 1);
    u16* dep_scratch = (u16*)arena_push(s->arena, (u64)tasks * 2 + 2, 16, 0);
    // Upper bound of the edges before reduction is unknown; collect them in a growing list.
    u32 edge_cap = tasks * 4 + 16;
    u16* edges = (u16*)arena_push(s->arena, (u64)edge_cap * 2, 16, 0);
    u32* firsts = (u32*)arena_push(s->arena, (u64)tasks * 4 + 4, 16, 0);
    u16* counts = (u16*)arena_push(s->arena, (u64)tasks * 2 + 2, 16, 0);
    u32 edge_count = 0;
    for (u32 b = 0; b < items; ++b) {
        const LaneScheduleItem* ib = &s->items[b];
        for (u32 ti = 0; ti < ib->task_count; ++ti) {
            const u32 t = ib->first_task + ti;
            u64* rt = reach + (u64)t * words_per_set;
            u32 chosen = 0;
            // Nearest earlier items come first, because their sets already cover much of what is
            // older. If A, B and C conflict in a row with one task each, C takes B, finds A in B's
            // set and needs no edge to A.
            for (u32 a = b; a-- > 0;) {
                const u32 kind = conflict[(u64)a * items + b];
                if (kind == 0) continue;
                const LaneScheduleItem* ia = &s->items[a];
                u32 hi_index, lo_index;
                if (kind == 1) {
                    if (ti >= ia->task_count) continue;
                    lo_index = hi_index = ia->first_task + ti;
                } else {
                    lo_index = ia->first_task;
                    hi_index = ia->first_task + ia->task_count - 1;
                }
                // Runs from hi_index down to lo_index inclusive; testing before the decrement lets
                // an unsigned c stop correctly even when lo_index is 0.
                for (u32 c = hi_index + 1; c-- > lo_index;) {
                    if (rt[c / 64] & (1ull << (c % 64))) continue;
                    dep_scratch[chosen++] = (u16)c;
                    // c's own bit is set here because a task's set holds only what it waits for,
                    // not itself.
                    rt[c / 64] |= 1ull << (c % 64);
                    const u64* rc = reach + (u64)c * words_per_set;
                    // c belongs to an earlier item, so its set is already complete and can be
                    // merged whole.
                    for (u64 w = 0; w < words_per_set; ++w) rt[w] |= rc[w];
                }
            }
            if (edge_count + chosen > edge_cap) {
                u32 new_cap = edge_cap * 2;
                while (new_cap < edge_count + chosen) new_cap *= 2;
                // The outgrown list stays in the arena until the scratch scope ends. With 10 tasks
                // the capacity starts at 56 and grows to 112.
                u16* grown = (u16*)arena_push(s->arena, (u64)new_cap * 2, 16, 0);
                memcpy(grown, edges, (u64)edge_count * 2);
                edges = grown;
                edge_cap = new_cap;
            }
            firsts[t] = edge_count;
            counts[t] = (u16)chosen;
            memcpy(edges + edge_count, dep_scratch, (u64)chosen * 2);
            edge_count += chosen;
        }
    }

    // Into the first free slot, else the least recently used one.
    LaneScheduleCacheSlot* slot = nullptr;
    for (u32 i = 0; i < LANE_SCHEDULE_CACHE_SLOTS && !slot; ++i) {
        if (!s->cache[i].valid) slot = &s->cache[i];
    }
    if (!slot) {
        slot = &s->cache[0];
        // The stamp comes from a counter raised at each use, so the smallest one marks the slot
        // left unused the longest.
        for (u32 i = 1; i < LANE_SCHEDULE_CACHE_SLOTS; ++i) {
            if (s->cache[i].use_stamp < slot->use_stamp) slot = &s->cache[i];
        }
    }
    if (slot->arena) {
        // Drops the old graph but keeps the arena. Deps pointers handed out from this slot become
        // invalid, which is why a graph is replaced only before the new run's tasks are given
        // theirs.
        arena_reset(slot->arena);
    } else {
        slot->arena = QV_ARENA_CREATE(CACHE_ARENA_RESERVE, CACHE_ARENA_COMMIT);
        QV_ASSERT_MSG(slot->arena, LANE_KERNEL_MSG_SCHEDULE_RUN_GRAPH_CACHE);
        slot->arena->name = "lane schedule graph cache";
    }
    Arena* sa = slot->arena;
    slot->valid = 1;
    slot->hash = hash;
    slot->word_count = word_count;
    slot->words = (u64*)arena_push(sa, (u64)word_count * 8, 16, 0);
    // The signature is copied because words lives in the schedule's arena, which is reset after
    // the run.
    memcpy(slot->words, words, (u64)word_count * 8);
    // Gives this slot the newest stamp, by which schedule_compile finds it again.
    slot->use_stamp = ++s->use_counter;
    slot->task_count = tasks;
    slot->edge_count = edge_count;
    slot->dep_counts = (u16*)arena_push(sa, (u64)tasks * 2 + 2, 16, 0);
    slot->dep_offsets = (u32*)arena_push(sa, (u64)tasks * 4 + 4, 16, 0);
    slot->deps = (u16*)arena_push(sa, (u64)edge_count * 2 + 2, 16, 0);
    memcpy(slot->dep_counts, counts, (u64)tasks * 2);
    memcpy(slot->dep_offsets, firsts, (u64)tasks * 4);
    memcpy(slot->deps, edges, (u64)edge_count * 2);
    // Must follow the copies above: counts, firsts and edges are scratch memory released here.
    arena_temp_end(&scratch);
}

// Lane 0: tasks, signature, and the graph from the cache or a fresh compile.
static void schedule_compile(LaneSchedule* s, ThreadContext* ctx) {
    const u32 lanes = ctx->lane_count;
    u32 tasks = 0;
    // One word for the lane count; the loop adds three per item plus one or two per term. This sum
    // has to match the words written further down, since it sizes their array.
    u32 word_count = 1;
    for (u32 i = 0; i < s->item_count; ++i) {
        LaneScheduleItem* item = &s->items[i];
        if (QV_LANE_CHECKS) {
            validate_terms(item->kernel->name, item->kernel->terms, item->kernel->term_count, item->args, item->n,
                           item->file, item->line);
        }
        // Lane-0 items and empty ones get a single task. On 4 lanes a split item, a lane-0 item
        // and a claimed item take tasks 0 to 3, 4, and 5 to 8.
        const u32 count = (item->mode != LANE_RUN_LANE0 && item->n > 0) ? lanes : 1;
        QV_ASSERT_MSG(tasks + count <= MAX_TASKS, LANE_KERNEL_MSG_SCHEDULE_TASKS_EXCEED_U16, tasks + count);
        item->first_task = (u16)tasks;
        item->task_count = (u16)count;
        item->claim = nullptr;
        // The counter gets 64 bytes to itself, so lanes claiming from different items do not
        // contend for the same 64-byte stretch. It starts at zero, a pass older than the 1 the
        // tasks use.
        if (mode_claims(item->mode) && item->n > 0) item->claim = (u64*)arena_push(s->arena, 64, 64, 1);
        tasks += count;
        word_count += 3;
        for (u32 t = 0; t < item->kernel->term_count; ++t) word_count += item->kernel->terms[t].has_len ? 2 : 1;
    }
    s->task_count = tasks;
    s->tasks = (LaneScheduleTask*)arena_push(s->arena, (u64)(tasks ? tasks : 1) * sizeof(LaneScheduleTask), 16, 1);
    for (u32 i = 0; i < s->item_count; ++i) {
        LaneScheduleItem* item = &s->items[i];
        for (u32 k = 0; k < item->task_count; ++k) {
            LaneScheduleTask* t = &s->tasks[item->first_task + k];
            t->item = item;
            t->index = (u16)k;
        }
    }

    u64* words = (u64*)arena_push(s->arena, (u64)word_count * 8, 16, 0);
    u32 w = 0;
    // The lane count is part of the signature because it sets the number of tasks per item.
    words[w++] = lanes;
    for (u32 i = 0; i < s->item_count; ++i) {
        const LaneScheduleItem* item = &s->items[i];
        words[w++] = (u64)(uintptr_t)item->kernel;
        words[w++] = item->mode;
        words[w++] = item->n;
        for (u32 t = 0; t < item->kernel->term_count; ++t) {
            const LaneKernelTerm* term = &item->kernel->terms[t];
            // Conflicts depend on addresses and lengths, so a graph is reused only when they are
            // the same as well. Other values in args may change freely without a new compile.
            words[w++] = (u64)(uintptr_t)lane_term_ptr(term, item->args);
            if (term->has_len) words[w++] = lane_term_len(term, item->args);
        }
    }
    u64 hash = 0;
    for (u32 i = 0; i < word_count; ++i) hash = signature_fold(hash, words[i]);

    LaneScheduleCacheSlot* hit = nullptr;
    for (u32 i = 0; i < LANE_SCHEDULE_CACHE_SLOTS && !hit; ++i) {
        LaneScheduleCacheSlot* slot = &s->cache[i];
        // The hash only filters; comparing all words keeps a collision from bringing in the wrong
        // graph.
        if (slot->valid && slot->hash == hash && slot->word_count == word_count &&
            memcmp(slot->words, words, (u64)word_count * 8) == 0) {
            hit = slot;
        }
    }
    if (hit) {
        hit->use_stamp = ++s->use_counter;
        s->cache_hits += 1;
    } else {
        s->compiles += 1;
        compile_graph(s, words, word_count, hash);
        // compile_graph returns no slot, but the one it filled is the only one whose stamp equals
        // the current counter.
        for (u32 i = 0; i < LANE_SCHEDULE_CACHE_SLOTS && !hit; ++i) {
            if (s->cache[i].valid && s->cache[i].use_stamp == s->use_counter) hit = &s->cache[i];
        }
    }
    for (u32 t = 0; t < tasks; ++t) {
        s->tasks[t].dep_count = hit->dep_counts[t];
        // Points straight into the slot's arena without a copy, so the slot must stay untouched
        // while the tasks are being queued.
        s->tasks[t].deps = hit->deps + hit->dep_offsets[t];
    }
    s->edge_count = hit->edge_count;
}

// Every lane of the scope calls this together. Lane 0 compiles and fills the queue alone, the sync
// publishes it, and then all lanes process it.
void lane_schedule_run(LaneSchedule* s) {
    const char* prev_activity = lane_activity_push("lane_schedule_run");
    ThreadContext* ctx = kernel_call_check("lane_schedule_run", "", __FILE__, (u32)__LINE__);
    if (ctx->lane == 0) {
        schedule_compile(s, ctx);
        // Room is made before the first add, with the task and edge totals schedule_compile has
        // just set.
        mcr_queue_reserve(&s->queue, &s->allocator, s->task_count, s->edge_count);
        for (u32 t = 0; t < s->task_count; ++t) {
            LaneScheduleTask* task = &s->tasks[t];
            mcr_queue_add(&s->queue, schedule_task_fn, task, task->deps, task->dep_count);
        }
    }
    // The queue may have been regrown above: nobody may look at it before lane 0 is done filling it.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    mcr_queue_process(&s->queue);
    // Comes after processing because the reset releases the args and tasks that the bodies read.
    // The cached graphs survive, so recording the same items again skips the compile.
    if (ctx->lane == 0) {
        s->item_count = 0;
        s->task_count = 0;
        s->edge_count = 0;
        s->tasks = nullptr;
        arena_reset(s->arena);
    }
    lane_activity_pop(prev_activity);
}

// Call it when no lane is using the schedule, while the allocator passed to lane_schedule_init is
// still alive: the item array and the queue are both returned through it.
void lane_schedule_destroy(LaneSchedule* s) {
    for (u32 i = 0; i < LANE_SCHEDULE_CACHE_SLOTS; ++i) arena_destroy(s->cache[i].arena);
    arena_destroy(s->arena);
    // free is optional; without it the array stays until the allocator itself releases its memory.
    if (s->items && s->allocator.free) s->allocator.free(s->allocator.user, s->items);
    Allocator allocator = s->allocator;
    mcr_queue_destroy(&s->queue, &allocator);
    *s = LaneSchedule{};
}

// ---------------------------------------------------------------------------
// Owned allocators

static void owned_check(const LaneOwnedAllocatorState* st) {
    if (!QV_LANE_CHECKS) return;
    ThreadContext* ctx = tctx_get();
    // Outside a kernel body there is no range to check against, so the call passes.
    if (!ctx || !ctx->kernel_invocation) return;
    const LaneKernelInvocation* inv = ctx->kernel_invocation;
    const u64 lo = (u64)(uintptr_t)st->owner;
    const u64 hi = lo + st->owner_size;
    for (u32 i = 0; i < inv->kernel->term_count; ++i) {
        const LaneKernelTerm* t = &inv->kernel->terms[i];
        if ((t->access & LANE_ACCESS_WRITE) == 0) continue;
        u64 tlo, thi;
        lane_term_range(t, inv->args, inv->it->min, inv->it->max, &tlo, &thi);
        // The owner must lie entirely inside one written term for the current range. Take 32-byte
        // elements at base 1000 and an owner at element 5, bytes [1160, 1192): items [4, 8) cover
        // [1128, 1256) and pass, while items [8, 12) begin at 1256 and end in the assert.
        if (tlo <= lo && hi <= thi) return;
    }
    QV_ASSERT_MSG(false, LANE_KERNEL_MSG_KERNEL_USED_ALLOCATOR, inv->kernel->name, st->owner_size,
                  fmt_hex((u64)(uintptr_t)st->owner));
}

static void* owned_alloc(void* user, u64 size, u64 align, b32 zero) {
    LaneOwnedAllocatorState* st = (LaneOwnedAllocatorState*)user;
    owned_check(st);
    // The inner allocator gets its own user pointer, since user here is the wrapper's state. alloc
    // and realloc are called without a null test, so the inner allocator must supply both.
    return st->inner.alloc(st->inner.user, size, align, zero);
}

static void* owned_realloc(void* user, void* ptr, u64 new_size, b32 zero) {
    LaneOwnedAllocatorState* st = (LaneOwnedAllocatorState*)user;
    owned_check(st);
    return st->inner.realloc(st->inner.user, ptr, new_size, zero);
}

static i32 owned_reset(void* user) {
    LaneOwnedAllocatorState* st = (LaneOwnedAllocatorState*)user;
    owned_check(st);
    // An inner allocator without reset yields 0.
    return st->inner.reset ? st->inner.reset(st->inner.user) : 0;
}

static void owned_destroy(void* user) {
    LaneOwnedAllocatorState* st = (LaneOwnedAllocatorState*)user;
    owned_check(st);
    if (st->inner.destroy) st->inner.destroy(st->inner.user);
}

static void owned_free(void* user, void* ptr) {
    LaneOwnedAllocatorState* st = (LaneOwnedAllocatorState*)user;
    owned_check(st);
    if (st->inner.free) st->inner.free(st->inner.user, ptr);
}

// This and the two queries below skip owned_check because they only ask for numbers, so a kernel
// that does not write the owner may call them too.
static u64 owned_capacity(void* user) {
    LaneOwnedAllocatorState* st = (LaneOwnedAllocatorState*)user;
    return st->inner.capacity ? st->inner.capacity(st->inner.user) : 0;
}

static u64 owned_used(void* user) {
    LaneOwnedAllocatorState* st = (LaneOwnedAllocatorState*)user;
    return st->inner.used ? st->inner.used(st->inner.user) : 0;
}

static u64 owned_remaining(void* user) {
    LaneOwnedAllocatorState* st = (LaneOwnedAllocatorState*)user;
    return st->inner.remaining ? st->inner.remaining(st->inner.user) : 0;
}

// Wraps inner so that calls which change it are checked against the running kernel's written
// terms. out keeps a pointer to state, so state must live as long as out is used; inner is copied,
// but what its user pointer refers to must stay alive.
Allocator* lane_owned_allocator(Allocator* out, LaneOwnedAllocatorState* state, void* owner, u32 owner_size,
                                const Allocator* inner) {
    QV_ASSERT_MSG(state && owner && owner_size, LANE_KERNEL_MSG_OWNED_ALLOCATOR_STATE_OWNER);
    QV_ASSERT_MSG(inner, LANE_KERNEL_MSG_OWNED_ALLOCATOR_INNER_REQUIRED);
    state->owner = owner;
    state->owner_size = owner_size;
    state->inner = *inner;
    out->alloc = owned_alloc;
    out->realloc = owned_realloc;
    out->reset = owned_reset;
    out->destroy = owned_destroy;
    out->free = owned_free;
    out->capacity = owned_capacity;
    out->used = owned_used;
    out->remaining = owned_remaining;
    out->user = state;
    return out;
}

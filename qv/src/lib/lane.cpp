/*
 * Keeps a team of threads in step: a sync publishes the calling lane's position, then arrives at
 * the barrier of its current scope. Barriers rest on event words: a waiter spins briefly, then
 * counts itself as a sleeper and sleeps on the word, while the releaser changes the word and makes
 * the wake call only if it sees sleepers. With QV_LANE_CHECKS set, a sync passes the barrier
 * twice, and slot 0 compares call sites and runs the audit in between. The shared records are
 * indexed by slot. lane_range uses the same lane numbers to split work without further
 * communication.
 */
#include "qv/src/lib/lane.h"

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/fmt_lines.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_thread.h"

// Messages (exact texts).
#define LANE_MSG_SYNC_CURRENT_CALLING_THREAD "lane_sync_current: the calling thread is not a lane"
#define LANE_MSG_SYNC_OFF_LANE "lane_sync from %:% on thread %, which is %"
#define LANE_MSG_FRAME_END_CALLING_THREAD "lane_frame_end: the calling thread is not a lane"
#define LANE_MSG_SLICE_COUNT_MUST_NOT "lane_slice: count must not be 0"
#define LANE_MSG_RANGE_CALLING_THREAD_NOT "lane_range: the calling thread is not a lane"
#define LANE_MSG_RANGE_OFF_LANE \
    "lane_range at %:% on thread %, which is %. It returns this lane's slice, not the task's: use " \
    "lane_range_for with the task index, or it->min / it->max in a kernel"

// Spin budget before sleeping: short waits between lanes doing equal work stay free of system calls.
#define LANE_SPIN_BATCH 32
#define LANE_SPIN_NS 2000
// Sleep slice; each slice feeds the watchdog.
#define LANE_SLEEP_SLICE_US 1000000

// Process-wide words, each on its own line: every sync writes the first, slot 0 the second.
alignas(64) static u8 g_watch_lanes;
alignas(64) static u32 g_sync_result;
static LaneAuditCheckFn g_audit_check;

// Per slot, what the watchdog reads of a lane (atomic access): its sync count in its scope's numbering
// as of its last sync, or as it took up the count of a scope it joined or rejoined; and, while it waits
// outside a narrower scope, that scope's lanes (0 otherwise).
struct alignas(64) LaneWatchRecord {
    u32 position;
    u32 awaited_lanes;
};
// The 64-byte alignment keeps lanes that store their positions at each sync from writing to the
// same cache line.
static LaneWatchRecord g_watch_records[QV_MAX_LANES];


// Returns a pointer into file, not a copy: "a/b.cpp" gives "b.cpp", and a name without a separator
// comes back whole.
static const char* base_name(const char* file) {
    if (!file) return "(unknown)";
    const char* base = file;
    for (const char* p = file; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

// ---------------------------------------------------------------------------
// Event words

void lane_wait(u32* word, u32 expected, u32* sleepers, const char* label, const u32* watch, u32 watch_value) {
    const u64 t0 = os_time_ns();
    for (;;) {
        for (u32 i = 0; i < LANE_SPIN_BATCH; ++i) {
            // A waiter that leaves here never counted itself in sleepers, so on its account the
            // releaser makes no wake call.
            if (atomic_load_seq_cst(word) != expected) return;
            cpu_pause();
        }
        // The clock is read once per batch of 32 checks, so the spin can run past its 2000 ns by
        // up to a batch.
        if (os_time_diff_ns(os_time_ns(), t0) >= LANE_SPIN_NS) break;
    }

    // Count ourselves before the last check of the word: a releaser that changes the word and then
    // sees sleepers == 0 is guaranteed that we see the new value.
    atomic_add_fetch_seq_cst(sleepers, 1);
    atomic_fence_seq_cst();

    u64 t_wait = os_time_ns();
    // Without a watch word the watchdog's time runs from the start of the sleep. With one, it runs
    // only from the first slice that finds *watch changed from watch_value, so the wait before
    // that is never reported.
    b32 armed = watch == nullptr;
    u32 reports = 0;
    while (atomic_load_seq_cst(word) == expected) {
        // The time limit brings the loop round once a second even if nobody wakes this thread. The
        // loop condition, not the return from this call, decides whether the wait is over.
        os_address_wait_timeout(word, expected, LANE_SLEEP_SLICE_US);
        // Read again in each slice, so a changed period takes effect during a wait; 0 turns the
        // reports off.
        const u32 period = lane_watchdog_period();
        if (period == 0 || atomic_load_seq_cst(word) != expected) continue;
        const u64 now = os_time_ns();
        if (!armed) {
            if (atomic_load_seq_cst(watch) != watch_value) {
                armed = 1;
                t_wait = now;
            }
            continue;
        }
        const u32 seconds = (u32)(os_ns_to_ms(os_time_diff_ns(now, t_wait)) * 0.001);
        // Reports come at multiples of the period: with a period of 10 they are due at 10, 20 and
        // 30 seconds. The product is taken in 64 bits so that it cannot wrap.
        if ((u64)seconds >= (u64)period * (reports + 1)) {
            reports += 1;
            lane_watchdog_report(label, seconds);
        }
    }
    // Done after the word has changed; until then a releaser may make a wake call nobody needs,
    // which costs time but loses nothing.
    atomic_sub_fetch_seq_cst(sleepers, 1);
}

void lane_wait(u32* word, u32 expected, u32* sleepers, const char* label) {
    lane_wait(word, expected, sleepers, label, nullptr, 0);
}

// For the length of the wait, lane_watch_positions called on this thread covers the given number
// of lanes instead of the scope's own count. A thread without a context simply waits.
void lane_wait_for_lanes(u32* word, u32 expected, u32* sleepers, const char* label, u32 lanes) {
    const ThreadContext* ctx = tctx_get();
    u32* awaited = ctx ? &g_watch_records[ctx->slot].awaited_lanes : nullptr;
    if (awaited) atomic_store_relaxed(awaited, lanes);
    lane_wait(word, expected, sleepers, label, nullptr, 0);
    if (awaited) atomic_store_relaxed(awaited, 0u);
}

// The counterpart of lane_wait: change the word, fence, then read sleepers. With the read first, a
// waiter could count itself just after it, still find the old value and sleep out its slice with
// no wake call.
void lane_post_add(u32* word, u32* sleepers) {
    atomic_add_fetch_seq_cst(word, 1);
    atomic_fence_seq_cst();
    if (atomic_load_seq_cst(sleepers) != 0) os_address_wake_all(word);
}

void lane_post_store(u32* word, u32 value, u32* sleepers) {
    atomic_store_seq_cst(word, value);
    atomic_fence_seq_cst();
    if (atomic_load_seq_cst(sleepers) != 0) os_address_wake_all(word);
}

// ---------------------------------------------------------------------------
// Barriers

// Arrives at the phase that began at generation g; 1 when this was the last arrival (the phase is
// released), 0 when others are still to come.
static b32 barrier_arrive(u32* arrivals, u32* generation, u32* sleepers, u32 n, u32 g) {
    // With n = 4 the first three arrivals get 1, 2 and 3 and return 0; the fourth gets 4 and
    // releases the phase. All arrivals of a phase must therefore pass the same n.
    const u32 a = atomic_add_fetch_seq_cst(arrivals, 1);
    if (a != n) return 0;
    // Reset before releasing: nobody can arrive for the next phase before seeing the new generation.
    atomic_store_seq_cst(arrivals, 0);
    // Waiters only test whether the generation differs from g, so its wrap from 0xFFFFFFFF to 0
    // does no harm.
    atomic_exchange_seq_cst(generation, g + 1);
    atomic_fence_seq_cst();
    if (atomic_load_seq_cst(sleepers) != 0) os_address_wake_all(generation);
    return 1;
}

void lane_barrier_wait_words(u32* arrivals, u32* generation, u32* sleepers, u32 n, const char* label,
                             const u32* watch, u32 watch_value) {
    // Must be read before arriving. Afterwards the last lane may already have moved the generation
    // on, and this lane would then wait for the end of the next phase.
    const u32 g = atomic_load_seq_cst(generation);
    if (barrier_arrive(arrivals, generation, sleepers, n, g)) return;
    lane_wait(generation, g, sleepers, label, watch, watch_value);
}

// Counts the caller in without waiting. The same lane must not arrive again before the phase is
// released, or it would be counted twice.
void lane_barrier_arrive(LaneBarrier* barrier, u32 n) {
    // The phase cannot complete before this arrival, so the generation read here is the phase's own.
    const u32 g = atomic_load_seq_cst(&barrier->generation);
    barrier_arrive(&barrier->arrivals, &barrier->generation, &barrier->sleepers, n, g);
}

void lane_barrier_wait(LaneBarrier* barrier, u32 n) {
    lane_barrier_wait_words(&barrier->arrivals, &barrier->generation, &barrier->sleepers, n, LANE_SYNC_LABEL_ALL,
                            nullptr, 0);
}

void lane_barrier_wait_labelled(LaneBarrier* barrier, u32 n, const char* label, const u32* watch, u32 watch_value) {
    lane_barrier_wait_words(&barrier->arrivals, &barrier->generation, &barrier->sleepers, n, label, watch,
                            watch_value);
}

void lane_frame_start_barrier(LaneBarrier* barrier, u32 n, const u32* watch, u32 watch_value) {
    lane_barrier_wait_words(&barrier->arrivals, &barrier->generation, &barrier->sleepers, n,
                            "the frame-start barrier after the host began the frame", watch, watch_value);
}

// ---------------------------------------------------------------------------
// Syncs

void lane_sync_record(ThreadContext* ctx) {
    LaneSyncRecord* rec = &tctx_sync_records[ctx->slot];
    // Zero marks a record that has no thread id yet, so the id is stored at the slot's first sync
    // and then left alone.
    if (atomic_load_relaxed(&rec->thread_id) == 0) {
        atomic_store_relaxed(&rec->thread_id, (u64)os_thread_id());
    }
    // This total only grows, whereas sync_count can be set back, as lane_frame_end does.
    atomic_add_fetch_seq_cst(&rec->sync_total, 1);
    atomic_store_relaxed(&g_watch_lanes, ctx->thread_count);
    lane_sync_count_set(ctx, ctx->sync_count + 1);
}

// Changes the lane's own count and its published copy together; setting ctx->sync_count directly
// would leave lane_watch_positions with an old value.
void lane_sync_count_set(ThreadContext* ctx, u32 count) {
    ctx->sync_count = count;
    atomic_store_seq_cst(&g_watch_records[ctx->slot].position, count);
}

// The barrier of ctx's current scope, waited on under the name of that scope's sync.
static void scope_barrier_wait(ThreadContext* ctx) {
    const char* label = ctx->scope_depth != 0 ? LANE_SYNC_LABEL_JOB : LANE_SYNC_LABEL_ALL;
    lane_barrier_wait_labelled(ctx->barrier, ctx->lane_count, label, nullptr, 0);
}

void lane_sync(ThreadContext* ctx, const char* file, u32 line) {
    // Recorded before the wait, so lanes held at the barrier already show this sync. If three
    // lanes stand at 8 and one at 7, the last is the one still to come.
    lane_sync_record(ctx);
    if (!QV_LANE_CHECKS) {
        scope_barrier_wait(ctx);
    } else {
        lane_sync_verify(ctx, file, line, nullptr);
    }
}

void lane_sync_leave(ThreadContext* ctx, const char* file, u32 line) {
    // The check needs every lane at both barrier passes, so with checks on this is a full sync.
    // With checks off the caller goes on at once and must not assume that the others have arrived.
    if (QV_LANE_CHECKS) {
        lane_sync(ctx, file, line);
        return;
    }
    lane_sync_record(ctx);
    lane_barrier_arrive(ctx->barrier, ctx->lane_count);
}

void lane_sync_current() {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, LANE_MSG_SYNC_CURRENT_CALLING_THREAD);
    // The recorded site is this line, not the caller's, so lanes that come through here from
    // different places compare as equal.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
}

// "% (%:%)" with the activity when one is set, else "%:%".
static void describe_lane(StringBuilder* sb, u32 lane) {
    const LaneDebugRecord* rec = &tctx_debug_records[lane];
    // Loaded first, with acquire: lane_sync_verify stores the line before it releases the file, so
    // the line read below is at least as new as this file.
    const char* file = atomic_load_acquire(&rec->sync_file);
    const char* activity = atomic_load_relaxed(&rec->activity);
    const u32 line = atomic_load_relaxed(&rec->sync_line);
    if (activity) {
        sb_formatf(sb, "% (%:%)", activity, base_name(file), line);
    } else {
        sb_formatf(sb, "%:%", base_name(file), line);
    }
}

// Compares the file by address, not by its characters, so lanes at one site must pass the same
// string object.
static b32 same_site(u32 lane, const char* file0, u32 line0) {
    const LaneDebugRecord* rec = &tctx_debug_records[lane];
    return atomic_load_acquire(&rec->sync_file) == file0 &&
           atomic_load_relaxed(&rec->sync_line) == line0;
}

static void report_mismatch(ThreadContext* ctx) {
    Allocator al;
    arena_allocator(&al, ctx->temp[0]);
    StringBuilder sb;
    sb_create(&sb, 512, &al);
    const char* file0 = atomic_load_acquire(&tctx_debug_records[0].sync_file);
    const u32 line0 = tctx_debug_records[0].sync_line;
    // lane_sync_record has already raised the count when lane_sync gets here, so 1 is taken off
    // and the first sync after a reset is #0.
    sb_formatf(&sb, "SYNC MISMATCH at sync #%: lanes are not running the same code.\n  thread 0 : ",
               ctx->sync_count - 1);
    describe_lane(&sb, 0);
    for (u32 i = 1; i < ctx->lane_count; ++i) {
        // Only lanes away from slot 0's site are listed: if just lane 2 strayed out of four, the
        // report names threads 0 and 2.
        if (same_site(i, file0, line0)) continue;
        sb_formatf(&sb, "\n  thread % : ", i);
        describe_lane(&sb, i);
    }
    sb_formatf(&sb, "\n%",
               "every lane must reach every lane_sync, in the same order. usual causes:\n"
               "  - a lane-synced API behind is_main_thread(), or an early return before it\n"
               "  - a branch on data that differs per lane\n"
               "  - single-lane test code calling a lane-synced API");
    QV_ASSERT_MSG(false, "%", fmt_lines(sb_data(&sb)));
}

void lane_sync_verify(ThreadContext* ctx, const char* file, u32 line, LaneAuditSink* sink) {
    LaneDebugRecord* rec = &tctx_debug_records[ctx->slot];
    // Not null while the thread carries a task label from lane_task_activity_swap or
    // lane_task_activity_set; a sync is refused for that time.
    const char* task = atomic_load_relaxed(&rec->task_activity);
    QV_ASSERT_MSG(!task, LANE_MSG_SYNC_OFF_LANE, base_name(file), line, ctx->lane, task);

    atomic_store_relaxed(&rec->sync_line, line);
    atomic_store_release(&rec->sync_file, file);

    // After this pass every lane of the scope has stored its site, and the second pass holds them
    // there, so the records stay still while slot 0 compares them.
    scope_barrier_wait(ctx);
    if (ctx->slot == 0) {
        const char* file0 = atomic_load_acquire(&tctx_debug_records[0].sync_file);
        const u32 line0 = tctx_debug_records[0].sync_line;
        for (u32 i = 1; i < ctx->lane_count; ++i) {
            if (!same_site(i, file0, line0)) report_mismatch(ctx);
        }
        LaneAuditCheckFn check = atomic_load_acquire(&g_audit_check);
        if (check) check(ctx, file, (i32)line, sink);
        // Read after the check has run, since the check is handed the sink and may change its
        // count.
        if (sink) atomic_store_seq_cst(&g_sync_result, sink->count);
    }
    // Nobody leaves before slot 0 has compared the sites and audited the interval.
    scope_barrier_wait(ctx);
}

void lane_frame_end() {
    // With checks off this is neither a barrier nor a reset of the count, so callers cannot rely
    // on it to bring the lanes together.
    if (!QV_LANE_CHECKS) return;
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, LANE_MSG_FRAME_END_CALLING_THREAD);
    // Waits on the barrier directly, without lane_sync_record, so the end of a frame does not
    // count as a sync.
    lane_barrier_wait(ctx->barrier, ctx->lane_count);
    if (ctx->slot == 0) {
        LaneAuditCheckFn check = atomic_load_acquire(&g_audit_check);
        if (check) check(ctx, "the end of the frame", 0, nullptr);
    }
    // Done between the two passes, so no lane can make the next frame's first sync while another
    // still shows its old position.
    lane_sync_count_set(ctx, 0);
    lane_barrier_wait(ctx->barrier, ctx->lane_count);
}

// Slot 0 stores the value before the second barrier pass, so lanes returning from a sync with a
// sink all read the same count. It comes from slot 0's sink and stays until the next such sync.
u32 lane_sync_result() { return atomic_load_seq_cst(&g_sync_result); }

u8 lane_sync_watch_lanes() { return atomic_load_relaxed(&g_watch_lanes); }

u32 lane_watch_positions(u32* positions, u32 capacity) {
    const ThreadContext* ctx = tctx_get();
    u32 n = 0;
    if (ctx) {
        // Lane index and slot agree in every scope: jobs and wide scopes take their lanes by slot, and a
        // narrow scope is the first lanes of the one it was opened in.
        const u32 awaited = atomic_load_relaxed(&g_watch_records[ctx->slot].awaited_lanes);
        n = awaited ? awaited : ctx->lane_count;
    } else {
        n = lane_sync_watch_lanes();
    }
    // The result is cut to the caller's array: 8 lanes with a capacity of 4 write and return 4
    // entries.
    if (n > capacity) n = capacity;
    if (n > QV_MAX_LANES) n = QV_MAX_LANES;
    for (u32 j = 0; j < n; ++j) {
        // A lane gets counts in its scope's numbering; another thread gets totals that are not
        // reset with the frame. The two are not comparable, so a caller should compare only values
        // read from the same kind of thread.
        positions[j] = ctx ? atomic_load_seq_cst(&g_watch_records[j].position)
                           : atomic_load_seq_cst(&tctx_sync_records[j].sync_total);
    }
    return n;
}

void lane_sync_set_audit_check(LaneAuditCheckFn fn) { atomic_store_release(&g_audit_check, fn); }

LaneAuditCheckFn lane_sync_audit_check() { return atomic_load_acquire(&g_audit_check); }

// ---------------------------------------------------------------------------
// Splitting

LaneRange lane_slice(u32 index, u32 count, u32 n) {
    QV_ASSERT_MSG(count != 0, LANE_MSG_SLICE_COUNT_MUST_NOT);
    // The first n % count lanes take one element more. For n = 10 and count = 4 the ranges are 0
    // to 3, 3 to 6, 6 to 8 and 8 to 10, with max excluded. When n is below count the later lanes
    // get empty ranges. The index must be below count.
    const u32 per = n / count;
    const u32 extra = n % count;
    LaneRange r;
    r.min = index * per + (index < extra ? index : extra);
    r.max = r.min + per + (index < extra ? 1u : 0u);
    return r;
}

// The slices meet without gap or overlap only if every lane of the scope passes the same n.
LaneRange lane_range(u32 n, const char* file, u32 line) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, LANE_MSG_RANGE_CALLING_THREAD_NOT);
    if (QV_LANE_CHECKS) {
        const char* task = atomic_load_relaxed(&tctx_debug_records[ctx->slot].task_activity);
        QV_ASSERT_MSG(!task, LANE_MSG_RANGE_OFF_LANE, base_name(file), line, ctx->lane, task);
    }
    return lane_slice(ctx->lane, ctx->lane_count, n);
}

// ---------------------------------------------------------------------------
// Activity labels

const char* lane_activity_push(const char* label) {
    ThreadContext* ctx = tctx_get();
    if (!ctx) return nullptr;
    // Returns the label it replaces, which the caller hands to lane_activity_pop so that labels
    // nest. Only the pointer is kept, and slot 0 may read it for a mismatch report, so the text
    // must stay valid while it is set.
    return atomic_exchange_relaxed(&tctx_debug_records[ctx->slot].activity, label);
}

void lane_activity_pop(const char* previous) {
    ThreadContext* ctx = tctx_get();
    if (!ctx) return;
    atomic_store_relaxed(&tctx_debug_records[ctx->slot].activity, previous);
}

// Hands back the earlier label so that nested tasks can restore it with lane_task_activity_set.
// While the label is not null, lane_sync_verify and lane_range assert on this thread.
const char* lane_task_activity_swap(const char* text) {
    if (!QV_LANE_CHECKS) return nullptr;
    ThreadContext* ctx = tctx_get();
    if (!ctx) return nullptr;
    return atomic_exchange_relaxed(&tctx_debug_records[ctx->slot].task_activity, text);
}

// Setting null lets this thread sync and take lane ranges again.
void lane_task_activity_set(const char* text) {
    if (!QV_LANE_CHECKS) return;
    ThreadContext* ctx = tctx_get();
    if (!ctx) return;
    atomic_store_relaxed(&tctx_debug_records[ctx->slot].task_activity, text);
}

// Null has three meanings here: no task label, no lane context, or checks turned off. Logic that
// must also work without checks cannot use it to tell whether a task is running.
const char* lane_task_activity_get() {
    if (!QV_LANE_CHECKS) return nullptr;
    ThreadContext* ctx = tctx_get();
    if (!ctx) return nullptr;
    return atomic_load_relaxed(&tctx_debug_records[ctx->slot].task_activity);
}

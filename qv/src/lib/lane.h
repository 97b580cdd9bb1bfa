// Lane waits, barriers and syncs.
//
// Every lane runs the same frame code, splits loops by its lane index and meets
// the other lanes of its scope at barriers that all of them reach in the same
// order:
//
//   ThreadContext* ctx = tctx_get();
//   LaneRange r = lane_range(count, __FILE__, __LINE__);   // this lane's share
//   for (u32 i = r.min; i < r.max; ++i) work(i);
//   lane_sync(ctx, __FILE__, __LINE__);                    // every lane, same order
//
// Waits spin for about two microseconds, then sleep on the event word's address
// in one-second slices; each slice feeds the lane watchdog, so a lane that never
// arrives is reported instead of hanging the frame silently.
//
// With QV_LANE_CHECKS on, lane_sync proves that all lanes stand at the same
// source line ("SYNC MISMATCH" otherwise) and runs the lane audit between two
// barrier phases.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/thread_context.h"

// Generation-counting barrier; each word on its own cache line. Zero it before first use.
struct LaneBarrier {
    alignas(64) u32 arrivals;  // lanes arrived in the current phase (atomic)
    alignas(64) u32 generation;  // event word: completed phases; waiters sleep on it
    alignas(64) u32 sleepers;  // lanes asleep in the OS wait on generation (atomic)
    alignas(64) u64 claim_cursor;  // shared claim counter of lane kernels run at this scope
};
static_assert(sizeof(LaneBarrier) == 256, "LaneBarrier: four 64-byte lines");

// Half-open item range [min, max); passed and returned as one 64-bit value, min in the low half.
struct LaneRange {
    u32 min;
    u32 max;
};
static_assert(sizeof(LaneRange) == 8, "LaneRange is one 64-bit value");

// Findings collected by the lane audit instead of being logged (filled by the audit module).
struct LaneAuditFinding;
struct LaneAuditSink {
    LaneAuditFinding* entries;
    u32 capacity;
    u32 count;  // findings seen; may exceed capacity (only capacity are stored)
};

// The lane audit's check of one sync interval, run on slot 0 while every lane of the scope is parked.
// at_line 0 means at_file is a label ("the end of the frame").
typedef void (*LaneAuditCheckFn)(ThreadContext* ctx, const char* at_file, i32 at_line, LaneAuditSink* sink);

// ---------------------------------------------------------------------------
// Event words

// Returns once *word differs from expected: spins ~2 us, then sleeps in 1 s slices. label names
// the wait in watchdog reports. The watchdog clock starts at once when watch is null, else only once
// *watch differs from watch_value. Any thread.
void lane_wait(u32* word, u32 expected, u32* sleepers, const char* label, const u32* watch, u32 watch_value);
// Same with no watch word.
void lane_wait(u32* word, u32 expected, u32* sleepers, const char* label);
// lane_wait for a lane of a scope that waits while the scope's first `lanes` lanes run a narrower scope:
// a watchdog report from this wait inspects those lanes, not the waiting lane's scope. Lane threads.
void lane_wait_for_lanes(u32* word, u32 expected, u32* sleepers, const char* label, u32 lanes);
// Atomically adds 1 to *word, full fence, wakes every sleeper of word when *sleepers is not 0.
void lane_post_add(u32* word, u32* sleepers);
// Atomically stores value into *word, full fence, then the same conditional wake.
void lane_post_store(u32* word, u32 value, u32* sleepers);

// ---------------------------------------------------------------------------
// Barriers

// Returns when n lanes have called it for the same phase ("the all-lane barrier"). Reusable at once.
void lane_barrier_wait(LaneBarrier* barrier, u32 n);
// Same with the caller's watchdog label and watch word.
void lane_barrier_wait_labelled(LaneBarrier* barrier, u32 n, const char* label, const u32* watch, u32 watch_value);
// Same, labelled for the frame loop: watch is the host's frames-begun word, watch_value the frames
// this lane has run, so the watchdog only counts once the host has begun the next frame.
void lane_frame_start_barrier(LaneBarrier* barrier, u32 n, const u32* watch, u32 watch_value);
// Arrives at the barrier's current phase without waiting for it (the last arrival releases the phase
// as lane_barrier_wait does). For a lane that has nothing left to do with the lanes it met there.
void lane_barrier_arrive(LaneBarrier* barrier, u32 n);
// One barrier phase over three words laid out anywhere (barriers embedded in other records).
void lane_barrier_wait_words(u32* arrivals, u32* generation, u32* sleepers, u32 n, const char* label,
                             const u32* watch, u32 watch_value);

// ---------------------------------------------------------------------------
// Syncs (every lane of the current scope, same order)

// What a lane waiting at a sync waits on, as watchdog reports name it: the run's own scope meets at
// the all-lane barrier, the lanes of a job (and of a narrower stretch inside one) at the job's sync.
#define LANE_SYNC_LABEL_ALL "the all-lane barrier"
#define LANE_SYNC_LABEL_JOB "the job's own sync"

// The barrier of ctx's current scope, after counting the sync for the watchdog. With lane checks on
// it is a verifying sync at (file, line).
void lane_sync(ThreadContext* ctx, const char* file, u32 line);
// lane_sync for a lane that leaves its scope for good at this sync: the same bookkeeping, but the lane
// only arrives and goes on at once; the other lanes wait for it as at any lane_sync. With lane checks
// on it is a full lane_sync, so the sites are still compared and the interval audited.
void lane_sync_leave(ThreadContext* ctx, const char* file, u32 line);
// lane_sync on the calling thread's context, with a fixed site inside this module.
void lane_sync_current();
// What every lane sync records before its barrier: the slot's thread and sync total, the lanes the
// watchdog inspects, and the lane's next sync count (lane_sync_count_set). For syncs built on
// lane_sync_verify; lane_sync and lane_sync_leave do it themselves.
void lane_sync_record(ThreadContext* ctx);
// Sets ctx's sync count (its scope's numbering of syncs, which the lanes of one scope share) and shows
// it to the watchdog. For a lane that takes up the count of the lanes it joins or rejoins.
void lane_sync_count_set(ThreadContext* ctx, u32 count);
// The verifying sync (lane checks on): compares all lanes' sites on slot 0, asserts "SYNC MISMATCH"
// when they differ, else runs the lane audit (into sink when not null). Counts nothing: a sync built
// on it calls lane_sync_record first.
void lane_sync_verify(ThreadContext* ctx, const char* file, u32 line, LaneAuditSink* sink);
// End of a frame on every default lane: with lane checks on, audits the frame's last interval and
// clears the lane's sync_count between two barrier phases; otherwise nothing.
void lane_frame_end();

// The count published by the last verifying sync that was given a sink (read after that sync).
u32 lane_sync_result();
// thread_count of the context that synced last: the lanes the watchdog inspects off a lane.
u8 lane_sync_watch_lanes();
// The lanes a watchdog report from the calling thread's wait inspects, and where each stands, into
// positions[0 .. n-1]; returns n (at most capacity). On a lane: the lanes of the scope it waits in (or,
// in lane_wait_for_lanes, for), each at its sync count in that scope's numbering, so lanes that never
// took part in the stuck scope are not looked at. On any other thread: the lanes of the context that
// synced last, at their run-wide sync totals.
u32 lane_watch_positions(u32* positions, u32 capacity);
// Installs the lane audit's check (null: none); called once, before lanes run.
void lane_sync_set_audit_check(LaneAuditCheckFn fn);
// The check installed now (null: none).
LaneAuditCheckFn lane_sync_audit_check();

// ---------------------------------------------------------------------------
// Splitting

// Lane index of count's share of n items: the first n mod count lanes get one item more; the
// ranges of lanes 0..count-1 cover [0, n) in order. count must not be 0.
LaneRange lane_slice(u32 index, u32 count, u32 n);
// lane_slice for the calling lane's context. With lane checks on it asserts inside kernel and
// task bodies, where the lane's slice is not the task's.
LaneRange lane_range(u32 n, const char* file, u32 line);

// ---------------------------------------------------------------------------
// Activity labels, printed by mismatch and watchdog reports. Static strings only.

// Sets the calling lane's activity; returns the previous one (null and nothing done without a context).
const char* lane_activity_push(const char* label);
// Restores a label returned by lane_activity_push.
void lane_activity_pop(const char* previous);
// The same for the task activity, only with lane checks on and a context; otherwise no-ops returning null.
const char* lane_task_activity_swap(const char* text);
void lane_task_activity_set(const char* text);
const char* lane_task_activity_get();

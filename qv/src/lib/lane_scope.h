// Lane scopes and wide-only lanes.
//
// A narrow scope lets the lanes of the current scope continue as their first n
// lanes for a stretch of code; the others park until the stretch ends:
//
//   if (lane_scope_begin(2)) {        // every lane of the scope calls it
//       ...code that scales to two lanes; lane_sync meets only those two...
//       lane_scope_end();             // only the lanes that got 1
//   }
//
// A wide scope runs one function on every lane thread of the run: the default
// lanes call lane_scope_run together, and the idle lanes (the wide-only lanes,
// and default lanes a run has parked as job lanes), which otherwise sleep in
// lane_worker_wait_wide_scopes, wake up to join in. Inside the body lane_count
// is the run's thread_count, so lane_range splits over all threads. Each idle
// lane sleeps on its own word, so a lane job (lane_job.h) wakes only the lanes
// it uses.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/lane.h"

#define LANE_SCOPE_MAX_DEPTH 8

typedef void (*LaneWideFn)(void* user);

// One narrow scope per nesting depth.
struct LaneScopeRecord {
    LaneBarrier barrier;                // barrier of the narrow scope at this depth
    alignas(64) u32 finish;             // event word bumped when the narrow scope ends
    alignas(64) u32 finish_sleepers;    // lanes asleep on finish
    alignas(64) u32 scope_lanes;        // lanes of the narrow scope, written by lane 0
    u32 finish_seen;                    // finish when the scope began, written by lane 0
    u32 sync_count_out;                 // lane 0's sync_count at the end, for the lanes outside
    // Enclosing barrier's generation when the scope began, written by lane 0 before the other fields:
    // a lane that reads a different value knows lane 0 has already ended this scope and begun the next
    // one at this depth, so the record no longer describes the scope it is in.
    u32 begin_generation;
};

// What an idle lane is asked to join: a wide scope, or a lane job (lane_job.h). The lane takes part as
// lane `slot` of `lane_count` lanes meeting at `barrier`, at scope depth `depth`.
struct LaneRequest {
    LaneWideFn fn;
    void* user;
    LaneBarrier* barrier;
    u32 lane_count;
    u32 depth;
    u32 sync_count;  // the poster's sync_count: the lanes keep one numbering (verifying syncs, the watchdog)
    u32 wide;        // 1: a wide scope (in_wide_scope is set around the body)
    // 1: the lanes that joined from idle leave at the closing sync without waiting for the others (a
    // lane job: only the caller's lanes wait for its end); 0: every lane waits there (a wide scope).
    u32 leave;
    // The idle slots posted, wake_first .. wake_first + wake_count - 1 (set by lane_idle_post_range):
    // each joining lane wakes its share of them (lane_idle_wake_share).
    u32 wake_first;
    u32 wake_count;
};

// One per slot: how an idle lane (a wide-only lane, or a default lane the run has parked as a job
// lane) is reached. Each lane sleeps on its own word, so a request wakes exactly the lanes it names.
struct LaneIdleSlot {
    alignas(64) u32 post;       // event word: requests posted to this lane, plus the final stop post
    u32 sleepers;               // 1 while the lane sleeps on post
    u32 served;                 // requests the lane has taken (written by the lane itself)
    LaneRequest* request;       // the request being posted, stored before post is bumped
};

// One per run, shared by all its lane threads; zero it before the threads start.
struct LaneShared {
    LaneScopeRecord scopes[LANE_SCOPE_MAX_DEPTH];
    LaneBarrier wide_barrier;           // barrier of every wide scope and of the wide-only lanes
    // Wide scopes posted, plus the final stop post. A count: the idle lanes sleep on their own words.
    alignas(64) u32 wide_post;
    alignas(64) u32 wide_sleepers;      // always 0: nobody sleeps on wide_post
    alignas(64) u32 wide_stop;          // 1 once the wide-only lanes are told to end
    // First slot of the idle lanes: the lanes from it to thread_count - 1 wait in
    // lane_worker_wait_wide_scopes. The code that starts the lanes sets it (0: the default lanes'
    // count, read from the caller's context).
    u32 idle_first;
    LaneRequest wide_request;           // the wide scope being posted
    LaneRequest job_requests[LANE_SCOPE_MAX_DEPTH];  // the lane job being posted, per scope depth
    LaneIdleSlot idle[QV_MAX_LANES];
};

// Every lane of the current scope together. 1: the lane takes part (call lane_scope_end later);
// 0: it does not, and has already waited until the scope ended. n >= lane_count keeps the whole
// scope and passes no barrier.
b32 lane_scope_begin(u32 n);
// n <= 0 means every lane of the current scope; then lane_scope_begin.
b32 lane_scope_begin_n(i32 n);
// The lanes that took part, together. Returns the barrier that is current afterwards.
LaneBarrier* lane_scope_end();
// Every default lane together, from the default scope: runs fn(user) on every lane thread of the
// run as one wide scope and returns when all have finished. Wide scopes do not nest.
void lane_scope_run(LaneWideFn fn, void* user);
// Body of a wide-only lane thread (context installed and placed): runs posted wide scopes until
// lane_wide_stop. Returns the stop flag.
u32 lane_worker_wait_wide_scopes();
// Lane 0 of a run with wide-only lanes: tells them to end. Anywhere else it does nothing.
void lane_wide_stop();

// The first idle slot of ctx's run (see LaneShared::idle_first).
u32 lane_idle_first(const ThreadContext* ctx);
// Hands request to the idle lanes of slots first .. first + count - 1 and wakes those that sleep, as a
// tree: every word is posted before any wake, the caller wakes its share (lane_idle_wake_share with
// node 0), and each lane that joins wakes its own share, so the time until every lane is up grows
// with about log(count) instead of count.
void lane_idle_post_range(LaneShared* shared, u32 first, u32 count, LaneRequest* request);
// The wakes of tree node `node` for a request posted to count slots from first (node 0: the poster;
// node k: the lane of slot first + k - 1). Every node computes the same tree: each next lane goes to
// the node that is up and can wake it soonest. Only lanes that sleep are woken.
void lane_idle_wake_share(LaneShared* shared, u32 first, u32 count, u32 node);
// Runs a request's body on the calling lane as lane `lane` of it, then the request's closing sync
// (every lane of the request runs this; joined is 1 on the lanes that joined from idle). Restores the
// lane's scope afterwards.
void lane_request_run(ThreadContext* ctx, const LaneRequest* request, u32 lane, b32 joined);

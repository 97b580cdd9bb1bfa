// Multicore task queue and the stand-alone lane runner.
//
// A task queue runs a graph of small tasks on all lanes of the current scope:
// the lanes that are already in step are the workers, so there is no pool.
//
//   MCRTaskQueue q; mcr_queue_create(&q, &allocator, 64);       // once
//   if (ctx->lane == 0) {                                         // one lane fills it
//       MCRTaskHandle a = mcr_queue_add(&q, load_fn, &job_a, nullptr, 0);
//       MCRTaskHandle b = mcr_queue_add(&q, load_fn, &job_b, nullptr, 0);
//       MCRTaskHandle deps[2] = {a, b};
//       mcr_queue_add(&q, link_fn, &job_c, deps, 2);              // runs after a and b
//   }
//   lane_sync(ctx, __FILE__, __LINE__);
//   mcr_queue_process(&q);                                        // every lane of the scope
//
// Task bodies run on one lane while the others run other tasks: nothing
// lane-synced belongs inside them. The queue is lock-free; idle lanes sleep on
// an event word. It is empty again when mcr_queue_process returns.
//
// mcr_run starts a whole set of lane threads from a LanePlan for programs that
// only need lanes:  mcr_run(&plan, QV_MB(64), QV_KB(64), my_entry);
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"

struct LanePlan;

// Index of a task in its queue; a queue holds at most 65536 tasks.
typedef u16 MCRTaskHandle;
#define MCR_MAX_TASKS 65536u
// Edges per task that mcr_queue_create makes room for.
#define MCR_EDGES_PER_TASK 32u

typedef void (*MCRTaskFn)(void* user);

struct MCRTask {
    MCRTaskFn fn;
    void* user;
    u32 dependants;       // index + 1 of the first edge of the tasks waiting for this one; 0 = none
    u32 dependant_count;  // atomic
};

struct MCREdge {
    u32 next;  // index + 1 of the next edge of the same list; 0 = end
    u16 task;  // the dependant task
};

// Counters of the ready queue, each on its own line.
struct MCRReadyState {
    alignas(64) u64 pushed;    // positions filled (atomic)
    alignas(64) u64 taken;     // positions taken (compare-and-swap)
    alignas(64) u32 wake;      // event word idle lanes sleep on
    alignas(64) u32 idle;      // lanes looking for work without any (atomic)
    alignas(64) u32 sleepers;  // lanes asleep on wake
};

// The queue's own barrier words and the end counter, each on its own line.
struct MCRSyncState {
    alignas(64) u32 arrivals;
    alignas(64) u32 generation;
    alignas(64) u32 sleepers;
    alignas(64) u32 ended;  // lanes other than lane 0 that have left the last mcr_queue_process
};

struct MCRTaskQueue {
    MCRTask* tasks;        // capacity entries
    u64 task_count;        // tasks added since the last reset (atomic)
    u32* pending;          // per task: dependencies not yet finished (atomic)
    MCREdge* edges;        // edge_capacity entries
    u32 edge_count;        // edges used (atomic)
    u32 edge_capacity;
    u16* ready_ids;        // handles in the order they became ready, capacity entries
    u32* ready_flags;      // per ready position: 1 once the handle there is published
    MCRReadyState* ready;
    MCRSyncState* sync;
    u64* done;             // per lane, 64 entries each on its own 64-byte line: tasks run by that lane
    u32 capacity;          // task capacity
};

// Stride of the per-lane done entries, in u64 words.
#define MCR_DONE_STRIDE 8u

// An empty queue with room for n tasks and 32 * n edges. The queue keeps no allocator: pass the
// same one to reserve and destroy.
MCRTaskQueue* mcr_queue_create(MCRTaskQueue* out, Allocator* allocator, u32 n);
// An empty queue with room for n tasks and m edges.
MCRTaskQueue* mcr_queue_create_ex(MCRTaskQueue* out, Allocator* allocator, u32 n, u32 m);
// Grows an EMPTY queue to at least n tasks and m edges (each at least 1); contents are not kept.
void mcr_queue_reserve(MCRTaskQueue* queue, Allocator* allocator, u32 n, u32 m);
// Frees everything through allocator and zeroes the record; null does nothing.
void mcr_queue_destroy(MCRTaskQueue* queue, Allocator* allocator);
// Adds fn(user), to run after every task in deps (handles this queue returned and that have not
// run). Safe from several threads at once; not while the queue is processed.
MCRTaskHandle mcr_queue_add(MCRTaskQueue* queue, MCRTaskFn fn, void* user, const MCRTaskHandle* deps, u32 dep_count);
// Every lane of the current scope together: runs every task, returns on every lane when all have
// run, with the queue empty again.
void mcr_queue_process(MCRTaskQueue* queue);
// Appends ready handles to the ready queue and wakes idle lanes.
void mcr_ready_push(MCRTaskQueue* queue, const u16* handles, u32 count);
// Tasks run by lanes 0 .. lanes-1 since the last reset.
u64 mcr_done_total(const MCRTaskQueue* queue, u32 lanes);

// Entry of the default lanes of mcr_run.
typedef void (*MCREntryFn)(u32 slot);

// Starts plan->thread_count lane threads (temporary arenas: reserve and commit step each), runs
// entry(slot) on the default lanes, the wide-scope loop on the others, and returns when every
// thread has ended. The calling thread is not a lane. One run at a time.
void mcr_run(const LanePlan* plan, u64 reserve, u64 commit, MCREntryFn entry);

// Lane kernels and lane schedules.
//
// A kernel is a loop body declared with the buffers it touches. Its argument
// record holds a pointer and (optionally) a u32 "<name>_len" per buffer; the
// terms say where they sit and how the kernel accesses them:
//
//   struct ScaleArgs { f32* dst; u32 dst_len; const f32* src; u32 src_len; f32 k; };
//   static void scale_body(LaneRange* it, void* a) { ... it->min .. it->max ... }
//   static const LaneKernelTerm scale_terms[] = {
//       {"dst", 4, offsetof(ScaleArgs, dst), offsetof(ScaleArgs, dst_len), LANE_ACCESS_WRITE, 0, 1},
//       {"src", 4, offsetof(ScaleArgs, src), offsetof(ScaleArgs, src_len), LANE_ACCESS_READ, 0, 1}};
//   static const LaneKernel scale = {"scale", scale_body, scale_terms, sizeof(ScaleArgs), 2};
//
//   lane_run(&scale, &args, n, LANE_RUN_SPLIT, 0, __FILE__, __LINE__);   // every lane
//
// Several kernels recorded into a schedule run as one task graph, ordered only
// where their declared accesses conflict:
//
//   lane_schedule(&sched, &scale, &args, n, LANE_RUN_SPLIT, __FILE__, __LINE__);
//   lane_schedule(&sched, &sum, &sum_args, n, LANE_RUN_SPLIT, __FILE__, __LINE__);
//   lane_schedule_run(&sched);                                           // every lane
//
// lane_run, lane_foreach, lane_schedule and lane_schedule_run are lane-synced:
// every lane of the default scope calls them with equal arguments, never from
// inside a kernel, task or wide-scope body.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"

// Messages of lane_kernel.cpp (exact texts; tests compare against them).
#define LANE_KERNEL_MSG_CALLING_THREAD_NOT_LANE "%('%') at %:%: the calling thread is not a lane"
#define LANE_KERNEL_MSG_THREAD_WHICH "%('%') at %:% on thread %, which is %"
#define LANE_KERNEL_MSG_INSIDE_LANE_SCOPE_RUN \
    "%('%') at %:% inside lane_scope_run: run lane kernels from the default scope"
#define LANE_KERNEL_MSG_KERNEL_TERM_NULL "lane kernel '%' (%:%): term '%' is NULL (a missing .% = ...?)"
#define LANE_KERNEL_MSG_KERNEL_TERM_HAS "lane kernel '%' (%:%): term '%' has length 0 (%_len)"
#define LANE_KERNEL_MSG_KERNEL_TERMS_OVERLAP \
    "lane kernel '%' (%:%): terms '%' and '%' overlap and one writes. Only the in-place pattern (one " \
    "buffer passed as two partitioned terms of the same element size) may alias; anything else races " \
    "inside the kernel"
#define LANE_KERNEL_MSG_SCHEDULE_INIT_KERNELS_X \
    "lane_schedule_init: % kernels x % lanes exceeds the u16 MCR task handles"
#define LANE_KERNEL_MSG_SCHEDULE_INIT_ALLOCATOR_REQUIRED "lane_schedule_init: allocator is required"
#define LANE_KERNEL_MSG_SCHEDULE_INIT_ALLOCATION_ITEMS "lane_schedule_init: allocation of % items failed"
#define LANE_KERNEL_MSG_SCHEDULE_INIT_SCHEDULE_ARENA "lane_schedule_init: the schedule arena could not be created"
#define LANE_KERNEL_MSG_SCHEDULE_MORE_THAN "lane_schedule('%') at %:%: more than % kernels in one run"
#define LANE_KERNEL_MSG_SCHEDULE_RUN_GRAPH_CACHE "lane_schedule_run: a graph cache arena could not be created"
#define LANE_KERNEL_MSG_SCHEDULE_TASKS_EXCEED_U16 "lane_schedule: % tasks exceed the u16 MCR task handles"
#define LANE_KERNEL_MSG_KERNEL_USED_ALLOCATOR \
    "lane kernel '%' used an allocator owned by % bytes at % without declaring a write covering them. " \
    "The declaration is what keeps two kernels from using the allocator at the same time"
#define LANE_KERNEL_MSG_OWNED_ALLOCATOR_STATE_OWNER "lane_owned_allocator: state, owner and owner_size are required"
#define LANE_KERNEL_MSG_OWNED_ALLOCATOR_INNER_REQUIRED "lane_owned_allocator: inner is required"

// Run modes shared by lane_run, lane_foreach and lane_schedule.
enum LaneRunMode : u32 {
    LANE_RUN_SPLIT = 0,                 // [0, n) split evenly over the lanes
    LANE_RUN_LANE0 = 1,                 // lane 0 takes all n items
    LANE_RUN_SPLIT_OVERLAP_WRITES = 2,  // as SPLIT; pure writes may overlap others marked the same
    LANE_RUN_CLAIM = 3,                 // blocks claimed dynamically by all lanes
    LANE_RUN_CLAIM_OVERLAP_WRITES = 4,  // as CLAIM with the write-overlap marking
};

// How a term accesses its buffer (LaneKernelTerm.access, and the lane audit's): bit 1 means it writes.
#define LANE_ACCESS_READ 1u
#define LANE_ACCESS_WRITE 2u
#define LANE_ACCESS_READ_WRITE 3u
// A term's shape (LaneKernelTerm.shape): partitioned like the items, or the whole buffer; any other
// non-zero value is a whole buffer too, which the lane audit records on every run.
#define LANE_SHAPE_PARTITIONED 0u
#define LANE_SHAPE_WHOLE 1u

#define LANE_SCHEDULE_MAX_KERNELS 1023u
#define LANE_SCHEDULE_CACHE_SLOTS 8u

typedef void (*LaneKernelFn)(LaneRange* it, void* args);

// One buffer a kernel touches.
struct LaneKernelTerm {
    const char* name;  // field name in the argument record
    u32 elem_size;     // bytes per element
    u16 ptr_offset;    // offset of the buffer pointer in the argument record
    u16 len_offset;    // offset of the u32 "<name>_len" field
    u8 access;         // LANE_ACCESS_*
    u8 shape;          // LANE_SHAPE_*
    u8 has_len;        // 1 when the length field exists
};

// Static descriptor of a kernel.
struct LaneKernel {
    const char* name;
    LaneKernelFn fn;
    const LaneKernelTerm* terms;
    u32 args_size;  // bytes of the argument record (lane_schedule copies it)
    u8 term_count;
};

// What ThreadContext::kernel_invocation points at while a body runs on the lane.
struct LaneKernelInvocation {
    const LaneKernel* kernel;
    void* args;
    LaneRange* it;
};

struct LaneScheduleItem {
    const LaneKernel* kernel;
    void* args;      // copy of the argument record in the schedule's arena
    u32 n;
    u8 mode;
    u64* claim;      // zeroed 64-byte cell for claimed modes, else null
    u16 first_task;
    u16 task_count;
    const char* file;
    u32 line;
};

struct LaneScheduleTask {
    LaneScheduleItem* item;
    u16 index;          // task index within its item
    u16 dep_count;
    const u16* deps;    // task indices this one waits for
};

// A compiled graph, kept by signature across runs.
struct LaneScheduleCacheSlot {
    b32 valid;
    u64 hash;
    u64* words;
    u32 word_count;
    u32 use_stamp;
    u32 task_count;
    u32 edge_count;
    u16* dep_counts;    // per task
    u32* dep_offsets;   // per task: first entry in deps
    u16* deps;
    Arena* arena;       // holds the slot's arrays; 64 MB reserved
};

struct LaneSchedule {
    MCRTaskQueue queue;
    Allocator allocator;        // copy of the caller's interface: items and the queue's arrays
    Arena* arena;               // argument copies and compiled data; emptied every run
    LaneScheduleItem* items;    // capacity entries
    u32 item_count;
    u32 capacity;               // kernels per run, 1..1023
    LaneScheduleTask* tasks;
    u32 task_count;
    u32 edge_count;
    LaneScheduleCacheSlot cache[LANE_SCHEDULE_CACHE_SLOTS];
    u32 use_counter;
    u32 cache_hits;
    u32 compiles;
};

// State behind an owned allocator; lives as long as the interface is used.
struct LaneOwnedAllocatorState {
    void* owner;
    u32 owner_size;
    Allocator inner;
};

// ---------------------------------------------------------------------------
// Running kernels (lane-synced)

// Runs kernel over n items on every lane of the current scope. Modes 3 and 4 always end with a
// lane_sync; modes 0 to 2 unless no_sync is non-zero.
void lane_run(const LaneKernel* kernel, void* args, u32 n, u32 mode, u32 no_sync, const char* file, u32 line);
// The calling lane's share of a declared loop (mode 1: [0, n) on lane 0, empty elsewhere), after the
// call check and, with lane checks on, validation and audit records. No sync.
LaneRange lane_foreach(const char* name, const LaneKernelTerm* terms, u32 term_count, void* args, u32 n, u32 mode,
                       const char* file, u32 line);

// ---------------------------------------------------------------------------
// Schedules

// Prepares an empty schedule for up to capacity kernels per run (1..1023, else asserts). Any thread,
// before lanes use it.
void lane_schedule_init(LaneSchedule* schedule, Allocator* allocator, u32 capacity);
// Records kernel for the next run (lane 0 records; every lane calls). args is copied.
void lane_schedule(LaneSchedule* schedule, const LaneKernel* kernel, void* args, u32 n, u8 mode, const char* file,
                   u32 line);
// Every lane: runs the recorded kernels as a task graph, then empties the schedule.
void lane_schedule_run(LaneSchedule* schedule);
// Releases everything the schedule holds; not while lanes use it.
void lane_schedule_destroy(LaneSchedule* schedule);

// ---------------------------------------------------------------------------
// Owned allocators

// Fills out with an allocator whose allocating operations, inside kernel bodies and with lane
// checks on, assert unless the running kernel declares a write covering [owner, owner + owner_size).
// state must outlive out. Returns out.
Allocator* lane_owned_allocator(Allocator* out, LaneOwnedAllocatorState* state, void* owner, u32 owner_size,
                                const Allocator* inner);

// ---------------------------------------------------------------------------
// Term accessors

// The term's buffer pointer in args.
u8* lane_term_ptr(const LaneKernelTerm* term, const void* args);
// The term's length field, or 1 when it has none.
u32 lane_term_len(const LaneKernelTerm* term, const void* args);
// Byte range [*lo, *hi) the term covers for items [a, b): partitioned terms their elements, whole
// terms their whole buffer.
void lane_term_range(const LaneKernelTerm* term, const void* args, u32 a, u32 b, u64* lo, u64* hi);

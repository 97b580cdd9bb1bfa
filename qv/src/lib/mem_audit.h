// Memory audit: watches the engine's own allocators from inside.
//
// 1. Registry (always on): arenas and TLSF heaps with a creating site register
//    once with mem_audit_register and clear their slot when destroyed;
//    mem_audit_snapshot lists them with live sizes for the memory report.
// 2. Span sets: the sections written into one buffer, each followed by a
//    256-byte guard pad. mem_audit_spans_check finds overwritten pads;
//    mem_audit_check_write checks that a write stays inside its span.
// 3. Allocation checks (QV_MEM_AUDIT builds): 24-byte headers and 32-byte
//    redzones around arena allocations, chain walks, poisoning of released
//    memory with a check for writes through stale pointers, per-thread region
//    ownership and a leak report grouped by call site. With QV_MEM_AUDIT 0 the
//    operations that touch allocator memory or report do nothing.
//
// Every finding is a WARN line with tag "lib" beginning "mem audit: ", counted
// per thread and process-wide. Only a write through released memory is fatal
// (unless mem_audit_set_nonfatal(1)).
#pragma once

#include "qv/src/lib/base.h"

// Messages of mem_audit.cpp (exact texts; tests compare against them).
#define MEM_AUDIT_MSG_WRITE_THROUGH_RELEASED_POINTER "mem audit: write through a released pointer"
#define MEM_AUDIT_MSG_LEAKED_BLOCK_S_BYTES "mem audit: % leaked % block(s), % bytes, at % site(s)"
#define MEM_AUDIT_MSG_BLOCK_S_BYTES "  %:% -- % block(s), % bytes"
#define MEM_AUDIT_MSG_NO_CALL_SITE_BLOCK "  <no call site> -- % block(s), % bytes"
#define MEM_AUDIT_MSG_FURTHER_BLOCK_S_NOT "  (% further block(s) not grouped: more than % distinct sites)"
#define MEM_AUDIT_MSG_SPAN_WROTE_BYTES_PAST "mem audit: % span % wrote % bytes past its end (%:%)"
#define MEM_AUDIT_MSG_SPAN_WROTE_BYTES_PAST_END "mem audit: % span % wrote % bytes past its end"
#define MEM_AUDIT_MSG_WRITE_NAMES_SPAN_ONLY "mem audit: % write names span % of only % (%:%)"
#define MEM_AUDIT_MSG_WRITE_BYTES_OUTSIDE_SPAN "mem audit: % write of % bytes at % is outside span % [%, %) (%:%)"
#define MEM_AUDIT_MSG_WROTE_BYTES_PAST_BYTE "mem audit: % wrote % bytes past a % byte allocation from %:%"
#define MEM_AUDIT_MSG_WROTE_BYTES_PAST_BYTE_ALLOCATION "mem audit: % wrote % bytes past a % byte allocation"
#define MEM_AUDIT_MSG_ARENA_BYTES_SIZED_EXACTLY \
    "mem audit: an arena of % bytes is sized exactly for its contents, so it carries no redzones; its " \
    "allocations are checked on reuse only. (reported once)"
#define MEM_AUDIT_MSG_RELEASED_MEMORY_WRITTEN_THROUGH \
    "mem audit: % released memory at % was written through (byte % of %, value %)"

struct Allocator;

#define MEM_AUDIT_GUARD_BYTE 0xA5
#define MEM_AUDIT_SPAN_PAD 256
#define MEM_AUDIT_REDZONE 32
#define MEM_AUDIT_HEADER_BYTES 24
#define MEM_AUDIT_REGISTRY_CAPACITY 4096
#define MEM_AUDIT_OWNERSHIP_CAPACITY 256
#define MEM_AUDIT_HIGH_WATER_CAPACITY 512
#define MEM_AUDIT_LEAK_SITES 128
#define MEM_AUDIT_SLOT_NONE 0xFFFFFFFFu
// Span kind whose pad is checked; other kinds are recorded only.
#define MEM_AUDIT_SPAN_PLAIN (-1)

// ---------------------------------------------------------------------------
// Registry

typedef u64 (*MemAuditSizeFn)(void* object);

struct MemAuditEntry {
    const char* file;
    const char* label;
    i32 line;
    const char* kind;  // "arena" or "tlsf"
    MemAuditSizeFn reserved;  // null: the entry is cleared
    MemAuditSizeFn committed;
    MemAuditSizeFn used;
    void* object;  // passed to the reporters
};

struct MemAuditSnapshotRow {
    const char* file;
    const char* label;
    i32 line;
    const char* kind;
    u64 reserved;
    u64 committed;
    u64 used;
};

struct MemAuditSnapshot {
    u32 count;
    MemAuditSnapshotRow rows[MEM_AUDIT_REGISTRY_CAPACITY];
};

// Registers an entry (copied); returns its slot, or MEM_AUDIT_SLOT_NONE when
// the registry is full. Any thread.
u32 mem_audit_register(const MemAuditEntry* entry);

// Clears a slot (MEM_AUDIT_SLOT_NONE and unknown slots are ignored). Any thread.
void mem_audit_clear_slot(u32 slot);

// Sets the object and label of a registered slot. Any thread.
void mem_audit_label_arena(u32 slot, void* object, const char* label);

// Fills the process-wide snapshot (overwritten by the next call) and returns it.
const MemAuditSnapshot* mem_audit_snapshot();

// ---------------------------------------------------------------------------
// Span sets (one thread each)

struct MemAuditSpan {
    u64 start;  // offset into the target
    u64 size;
    i32 kind;   // MEM_AUDIT_SPAN_PLAIN (-1) is the only kind whose pad is checked
    const char* file;
    i32 line;
};

struct MemAuditSpans {
    void* target;
    u64 target_size;
    const char* label;     // "block" when none was given
    Allocator* allocator;  // holds the set itself; must outlive the set
    u32 capacity;
    u32 count;
    u32 max_spans;  // 0: unbounded
    MemAuditSpan* spans;
    Allocator* table_allocator;  // the span table grows through it
    // 1 when the set was made in scratch memory: its allocator over the scratch
    // arena and the temp scope that destroy ends follow the set in the same block.
    b32 in_scratch;
};

struct MemAuditStats {
    u32 spans;
    u32 checked;
    u32 skipped;
    u32 overruns;
};

// The part of a sectioned writer that the audit reads.
struct MemAuditTarget {
    MemAuditSpans* spans;
    u8* base;
    u64 size;
    u32 enabled;
};

// Makes a set with room for 64 spans through allocator (which must outlive it);
// null when target is null, target_size is 0 or allocator is null.
MemAuditSpans* mem_audit_spans_create(void* target, u64 target_size, const char* label, Allocator* allocator);

// The same in a temp scope on the calling thread's scratch arena; destroy it on
// this thread before any enclosing temp scope of that arena ends.
MemAuditSpans* mem_audit_spans_create_temp(void* target, u64 target_size, const char* label);

// Frees the set (and ends its temp scope when it was made in scratch memory). Null is allowed.
void mem_audit_spans_destroy(MemAuditSpans* set);

// Records a span [start, start + size) written by file:line. Null set: nothing.
void mem_audit_spans_add(MemAuditSpans* set, u64 start, u64 size, i32 kind, const char* file, i32 line);
void mem_audit_spans_add_plain(MemAuditSpans* set, u64 start, u64 size, const char* file, i32 line);

// Checks the guard pads of the plain spans; returns the overruns found and fills stats.
u32 mem_audit_spans_check(MemAuditSpans* set, MemAuditStats* stats);

// Fills the 256-byte pad after every span that has room for one (when enabled).
void mem_audit_target_fill_pads(MemAuditTarget* target);

// mem_audit_spans_check when enabled; else 0 with stats {span count, 0, 0, 0}.
u32 mem_audit_target_check(MemAuditTarget* target, MemAuditStats* stats);

// 1 when [offset, offset + length) lies inside span span_index (always for a
// null set); otherwise logs, counts a problem and returns 0.
b32 mem_audit_check_write(MemAuditSpans* set, u32 span_index, u64 offset, u64 length, const char* file, i32 line);

// ---------------------------------------------------------------------------
// Allocation checks. The ones that touch allocator memory or report do nothing
// unless QV_MEM_AUDIT is 1. A region is any stable identity of an allocator's
// memory (normally the Arena*).

struct MemAuditLeakSite {
    const char* file;
    u32 line;
    u32 blocks;
    u64 bytes;
};

struct MemAuditHighWater {
    u64 key;
    u64 high_water;
};

struct MemAuditThreadState {
    u32 busy;  // set while the audit itself logs, so its own allocations are not audited
    u32 site_count;
    u32 leaked_blocks;
    u32 ungrouped_blocks;
    u32 site_line;
    u32 nonfatal;
    u32 problems;
    u64 leaked_bytes;
    const char* leak_label;
    const char* site_file;
    MemAuditLeakSite sites[MEM_AUDIT_LEAK_SITES];
    MemAuditHighWater high_water[MEM_AUDIT_HIGH_WATER_CAPACITY];
};

// Writes the 24-byte header before payload and the 32-byte redzone after it.
void mem_audit_header_write(void* payload, u32 size, u32 prev_offset, const char* file, u32 line);
// Resizes a valid header in place and lays a fresh redzone after the new end.
void mem_audit_header_resize(void* payload, u32 new_size);
// The header's payload size, 0 when its check word does not match.
u32 mem_audit_header_size(const void* payload);
// Fills [pointer, pointer + size) with the guard byte. Null or empty: nothing.
void mem_audit_poison(void* pointer, u64 size);
// Walks region's allocations in buffer back from last_offset (payload offsets
// above lowest_offset); returns the overruns found and fills stats
// {walked, walked, chain damaged, overruns}.
u32 mem_audit_check_chain(const void* region, u8* buffer, u64 last_offset, u64 lowest_offset, const char* name,
                          MemAuditStats* stats);
// Once per process: warns that an arena of bytes is sized exactly, without redzones.
void mem_audit_warn_exact_arena(u64 bytes);

// Region ownership (lock-free process-wide table; a full table makes these no-ops).
b32 mem_audit_claim(const void* region);
void mem_audit_share(const void* region);
void mem_audit_track(const void* region);
b32 mem_audit_owned(const void* region);
b32 mem_audit_is_shared(const void* region);
b32 mem_audit_is_shared_or_tracked(const void* region);
void mem_audit_forget(const void* region);
// Records released bytes of an owned region (raising its high-water offset) and poisons them.
void mem_audit_on_release(const void* region, void* pointer, u64 bytes, u64 high_water);
// Checks that released memory about to be handed out again was not written through.
void mem_audit_check_reuse(const void* region, u64 offset, const void* pointer, u64 length, const char* name);

// Leak report of the calling thread, grouped by call site.
void mem_audit_leaks_begin(const char* label);
void mem_audit_leak_add(u64 bytes, const char* file, u32 line);
u32 mem_audit_leaks_report();

void mem_audit_set_nonfatal(b32 flag);
b32 mem_audit_nonfatal();
// The call site that the calling thread's next allocations are attributed to.
void mem_audit_set_site(const char* file, u32 line);
const char* mem_audit_site_file();
u32 mem_audit_site_line();

// One problem more for the calling thread and the process.
void mem_audit_count_problem();
u32 mem_audit_thread_problems();
u32 mem_audit_problems();

// The calling thread's audit state.
MemAuditThreadState* mem_audit_thread_state();

/*
 * Finds memory misuse by filling bytes nobody should write with a guard byte and looking later for
 * bytes that changed. The same idea serves pads after spans of a block, redzones after
 * allocations, and released region memory. Released memory is filled and checked only by the
 * thread that owns the region, as recorded in an ownership table; a region seen from a second
 * thread drops out. Findings are logged and counted per thread and in total. A locked registry
 * supplies usage snapshots, and leaks are gathered per thread between mem_audit_leaks_begin and
 * mem_audit_leaks_report.
 */
#include "qv/src/lib/mem_audit.h"

#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// Any fixed value works; it only has to make a stray header unlikely to pass.
static const u32 MEM_AUDIT_CHECK_CONSTANT = 0x5A17C0DEu;
// Four equal bytes, so comparing a whole word gives the same answer in either byte order and at
// any alignment.
static const u32 GUARD_WORD = 0xA5A5A5A5u;

// ---------------------------------------------------------------------------
// Per-thread state and problem counting

static thread_local MemAuditThreadState t_audit;
static u32 g_problems;  // atomic

// The address of this state also serves as the thread's identity: ownership entries store it as
// the owner and compare it with &t_audit.
MemAuditThreadState* mem_audit_thread_state() { return &t_audit; }

// The thread's own count needs no atomic. The total is relaxed because it is only a number:
// reading it says nothing about other data having arrived.
void mem_audit_count_problem() {
    t_audit.problems += 1;
    atomic_add_fetch_relaxed(&g_problems, 1);
}

u32 mem_audit_thread_problems() { return t_audit.problems; }
u32 mem_audit_problems() { return atomic_load_relaxed(&g_problems); }

// With the flag set, a write through a released pointer is still logged and counted by
// mem_audit_check_reuse, but does not assert.
void mem_audit_set_nonfatal(b32 flag) { t_audit.nonfatal = flag ? 1 : 0; }
b32 mem_audit_nonfatal() { return t_audit.nonfatal; }

// Keeps the pointer, not a copy of the text, so file must stay valid for as long as this thread
// may read the site.
void mem_audit_set_site(const char* file, u32 line) {
    t_audit.site_file = file;
    t_audit.site_line = line;
}
const char* mem_audit_site_file() { return t_audit.site_file; }
u32 mem_audit_site_line() { return t_audit.site_line; }

// Logging may allocate scratch memory; busy keeps those allocations out of the audit.
template <typename... Ts>
static void audit_warn(const char* format, const Ts&... vs) {
    // The old value is restored instead of 0, so a warning issued while the thread was already
    // busy does not switch the audit back on too early.
    u32 was = t_audit.busy;
    t_audit.busy = 1;
    QV_WARN("lib", format, vs...);
    t_audit.busy = was;
}

// 1 + index of the last byte that is not the guard byte, or 0 when all are intact.
// Compares a word at a time from the end.
static u32 guard_damage(const u8* p, u32 n) {
    // Scanning from the end finds the furthest damage, and intact bytes before it do not matter.
    // With n = 16 and only byte 9 changed, the word at 12 passes, the word at 8 stops the loop,
    // bytes 11 and 10 are stepped over, and the result is 10.
    u32 i = n;
    while (i >= 4) {
        u32 w;
        // Copied instead of read through a u32 pointer, since a span or an allocation can end at
        // any address.
        memcpy(&w, p + i - 4, 4);
        if (w != GUARD_WORD) break;
        i -= 4;
    }
    while (i > 0 && p[i - 1] == MEM_AUDIT_GUARD_BYTE) i -= 1;
    return i;
}

// ---------------------------------------------------------------------------
// Registry

static MemAuditEntry g_registry[MEM_AUDIT_REGISTRY_CAPACITY];
// Slots ever handed out, not live entries: it only grows, and slots below it may be empty.
static u32 g_registry_count;
static u32 g_registry_lock;
static MemAuditSnapshot g_snapshot;

// A spin lock that does not nest. The callbacks of an entry run while mem_audit_snapshot holds it,
// so they must not call back into the registry, or the thread would wait for itself.
static void registry_lock() {
    for (;;) {
        u32 expected = 0;
        if (atomic_cas_acquire(&g_registry_lock, &expected, 1)) {
            return;
        }
        __builtin_ia32_pause();
    }
}

static void registry_unlock() { atomic_store_release(&g_registry_lock, 0); }

// A slot counts as free when its reserved callback is null, so an entry has to come with one:
// without it the snapshot skips the entry and the next registration takes its slot. A full
// registry gives MEM_AUDIT_SLOT_NONE and stores nothing.
u32 mem_audit_register(const MemAuditEntry* entry) {
    u32 slot = MEM_AUDIT_SLOT_NONE;
    registry_lock();
    for (u32 i = 0; i < g_registry_count; ++i) {
        if (!g_registry[i].reserved) {
            slot = i;
            break;
        }
    }
    if (slot == MEM_AUDIT_SLOT_NONE && g_registry_count < MEM_AUDIT_REGISTRY_CAPACITY) {
        slot = g_registry_count++;
    }
    if (slot != MEM_AUDIT_SLOT_NONE) g_registry[slot] = *entry;
    registry_unlock();
    return slot;
}

// Emptying the entry nulls its reserved callback, which is what frees the slot. Since the lock is
// needed here, a snapshot that is calling into the object finishes before this returns; clear the
// slot before destroying the object.
void mem_audit_clear_slot(u32 slot) {
    registry_lock();
    if (slot < g_registry_count) g_registry[slot] = MemAuditEntry{};
    registry_unlock();
}

void mem_audit_label_arena(u32 slot, void* object, const char* label) {
    registry_lock();
    if (slot < g_registry_count) {
        g_registry[slot].object = object;
        g_registry[slot].label = label;
    }
    registry_unlock();
}

// Fills one buffer shared by the whole process, so the result holds only until the next call on
// any thread. The numbers are read entry by entry and do not belong to a single instant.
const MemAuditSnapshot* mem_audit_snapshot() {
    registry_lock();
    u32 n = 0;
    for (u32 i = 0; i < g_registry_count; ++i) {
        const MemAuditEntry* e = &g_registry[i];
        if (!e->reserved) continue;
        // Rows are packed: with slots 0 and 2 live and slot 1 empty, slot 2 lands in row 1. A row
        // index is therefore not a slot number.
        MemAuditSnapshotRow* r = &g_snapshot.rows[n++];
        r->file = e->file;
        r->label = e->label;
        r->line = e->line;
        r->kind = e->kind;
        r->reserved = e->reserved(e->object);
        r->committed = e->committed ? e->committed(e->object) : 0;
        r->used = e->used ? e->used(e->object) : 0;
    }
    g_snapshot.count = n;
    registry_unlock();
    return &g_snapshot;
}

// ---------------------------------------------------------------------------
// Span sets

// A set made in scratch memory carries its allocator and temp scope behind it.
struct MemAuditScratchSpans {
    // Must stay the first member: mem_audit_spans_destroy casts the set's pointer back to the
    // whole block.
    MemAuditSpans set;
    Allocator allocator;
    TempScope scope;
};

static const u32 SPANS_INITIAL_CAPACITY = 64;

// Capacity stays 0 until the table exists, so a set whose table could not be allocated holds a
// consistent empty state. Both allocator fields start out equal: the table is grown and freed
// through table_allocator, while the set itself and the temporary arrays of a check use allocator.
static b32 spans_init(MemAuditSpans* set, void* target, u64 target_size, const char* label, Allocator* allocator) {
    set->target = target;
    set->target_size = target_size;
    set->label = label ? label : "block";
    set->allocator = allocator;
    set->table_allocator = allocator;
    set->capacity = 0;
    set->count = 0;
    set->max_spans = 0;
    set->spans = (MemAuditSpan*)allocator->alloc(allocator->user, SPANS_INITIAL_CAPACITY * sizeof(MemAuditSpan), 16, 1);
    if (!set->spans) return 0;
    set->capacity = SPANS_INITIAL_CAPACITY;
    return 1;
}

MemAuditSpans* mem_audit_spans_create(void* target, u64 target_size, const char* label, Allocator* allocator) {
    if (!target || target_size == 0 || !allocator) return nullptr;
    MemAuditSpans* set = (MemAuditSpans*)allocator->alloc(allocator->user, sizeof(MemAuditSpans), 16, 1);
    if (!set) return nullptr;
    if (!spans_init(set, target, target_size, label, allocator)) {
        // The caller gets either a complete set or null, so the half-made set has to be given back
        // here.
        allocator->free(allocator->user, set);
        return nullptr;
    }
    return set;
}

// On success the temp scope stays open for the life of the set, and mem_audit_spans_destroy ends
// it. The set must therefore be destroyed even though its memory is scratch, and in nesting order
// with other temp scopes on the same arena.
MemAuditSpans* mem_audit_spans_create_temp(void* target, u64 target_size, const char* label) {
    Arena* arena = tctx_scratch(nullptr);
    TempScope scope;
    // Begun before the arguments are tested, which is why the failing path has to end the scope
    // too.
    arena_temp_begin(&scope, arena);
    if (!target || target_size == 0) {
        tctx_temp_end(&scope);
        return nullptr;
    }
    MemAuditScratchSpans* block = (MemAuditScratchSpans*)arena_push(arena, sizeof(MemAuditScratchSpans), 16, 1);
    arena_allocator(&block->allocator, arena);
    block->scope = scope;
    spans_init(&block->set, target, target_size, label, &block->allocator);  // arenas never return null
    block->set.in_scratch = 1;
    return &block->set;
}

void mem_audit_spans_destroy(MemAuditSpans* set) {
    if (!set) return;
    Allocator* table_allocator = set->table_allocator;
    if (set->spans) table_allocator->free(table_allocator->user, set->spans);
    if (set->in_scratch) {
        MemAuditScratchSpans* block = (MemAuditScratchSpans*)set;
        // The scope and the allocator live inside the block being released, so both are copied to
        // the stack before the block goes.
        TempScope scope = block->scope;
        Allocator allocator = block->allocator;
        allocator.free(allocator.user, set);
        tctx_temp_end(&scope);
        return;
    }
    Allocator* allocator = set->allocator;
    allocator->free(allocator->user, set);
}

// Appends without checking the range against the target. A span's index is its position in order
// of adding, and mem_audit_check_write and the warnings refer to it by that. When the table cannot
// grow, the span is dropped and later spans move up one index.
void mem_audit_spans_add(MemAuditSpans* set, u64 start, u64 size, i32 kind, const char* file, i32 line) {
    if (!set) return;
    if (set->count >= set->capacity) {
        // Doubles, then clips to max_spans, where 0 means no limit. With max_spans 100 a full
        // table of 64 grows to 100 instead of 128; once 100 spans are stored the clipped capacity
        // is no larger than count, and the add is dropped.
        u32 capacity = set->capacity ? set->capacity * 2 : 8;
        while (capacity < set->count + 1) capacity *= 2;
        if (set->max_spans && capacity > set->max_spans) capacity = set->max_spans;
        // At max_spans the span is dropped: its pad simply goes unchecked.
        if (capacity <= set->count) return;
        Allocator* al = set->table_allocator;
        MemAuditSpan* grown = (MemAuditSpan*)al->realloc(al->user, set->spans, (u64)capacity * sizeof(MemAuditSpan), 1);
        // set->spans is replaced only after success, so a failed growth leaves the spans already
        // recorded usable.
        if (!grown) return;
        set->spans = grown;
        set->capacity = capacity;
    }
    MemAuditSpan* s = &set->spans[set->count++];
    s->start = start;
    s->size = size;
    s->kind = kind;
    s->file = file;
    s->line = line;
}

void mem_audit_spans_add_plain(MemAuditSpans* set, u64 start, u64 size, const char* file, i32 line) {
    mem_audit_spans_add(set, start, size, MEM_AUDIT_SPAN_PLAIN, file, line);
}

// A sortable copy of a span. The set itself stays in its original order, and index leads back to
// the span for the report.
struct SpanRange {
    u64 start;
    u64 end;
    u32 index;
};

static b32 span_less(const SpanRange& a, const SpanRange& b) {
    // Ties on start are broken by end, which puts the longest of several spans with one start
    // last. mem_audit_spans_check relies on that to pick the one whose pad counts.
    return a.start < b.start || (a.start == b.start && a.end < b.end);
}

// Restores the max-heap below root, assuming both subtrees are already heaps: the larger child
// moves up until the sinking element is no smaller than its children.
static void span_sift_down(SpanRange* v, u32 root, u32 n) {
    for (;;) {
        u32 child = root * 2 + 1;
        if (child >= n) return;
        if (child + 1 < n && span_less(v[child], v[child + 1])) child += 1;
        if (!span_less(v[root], v[child])) return;
        SpanRange t = v[root];
        v[root] = v[child];
        v[child] = t;
        root = child;
    }
}

static void span_heap_sort(SpanRange* v, u32 n) {
    // Also keeps n - 1 below from wrapping when n is 0.
    if (n < 2) return;
    // Starts at the last node that has a child and works up to the root, so both subtrees of a
    // node are heaps by the time it is sifted. Sorting in place needs no further memory.
    for (u32 i = n / 2; i-- > 0;) span_sift_down(v, i, n);
    for (u32 end = n - 1; end > 0; --end) {
        SpanRange t = v[0];
        v[0] = v[end];
        v[end] = t;
        span_sift_down(v, 0, end);
    }
}

// Sorts the non-empty plain spans and looks for damage in the bytes just after each one, leaving
// out pads that other spans may legitimately use. The pads must have been filled beforehand, for
// instance by mem_audit_target_fill_pads. Returns the number of damaged pads.
u32 mem_audit_spans_check(MemAuditSpans* set, MemAuditStats* stats) {
    MemAuditStats st = {};
    if (!set) {
        if (stats) *stats = st;
        return 0;
    }
    st.spans = set->count;
    Allocator* al = set->allocator;
    SpanRange* ranges = nullptr;
    u64* max_end = nullptr;
    u32 n = 0;
    if (set->count > 0) {
        ranges = (SpanRange*)al->alloc(al->user, (u64)set->count * sizeof(SpanRange), 16, 0);
        max_end = (u64*)al->alloc(al->user, (u64)set->count * sizeof(u64), 16, 0);
    }
    // If either temporary array could not be allocated, nothing is checked: the result is 0, with
    // stats showing the span count but checked at 0.
    if (ranges && max_end) {
        for (u32 i = 0; i < set->count; ++i) {
            const MemAuditSpan* s = &set->spans[i];
            if (s->kind != MEM_AUDIT_SPAN_PLAIN || s->size == 0) continue;
            ranges[n++] = SpanRange{s->start, s->start + s->size, i};
        }
        span_heap_sort(ranges, n);
        // max_end[i] is the furthest end among sorted spans 0 to i. For [0,64), [16,80) and
        // [128,160) it becomes 64, 80, 160. The first span ends at 64 and lo is 2, so max_end[1] =
        // 80 shows that another span covers its pad. The second ends at 80, which max_end[1] does
        // not exceed, so only the distance to 128 decides.
        u64 running = 0;
        for (u32 i = 0; i < n; ++i) {
            if (ranges[i].end > running) running = ranges[i].end;
            max_end[i] = running;
        }
        const u8* base = (const u8*)set->target;
        for (u32 i = 0; i < n; ++i) {
            // Among spans with one start only the last (the longest) owns the pad.
            if (i + 1 < n && ranges[i + 1].start == ranges[i].start) continue;
            u64 end = ranges[i].end;
            // Compared by subtraction, so end plus the pad size cannot wrap. A span with no room
            // for a full pad inside the target is passed over and counts neither as checked nor as
            // skipped.
            if (end > set->target_size || set->target_size - end < MEM_AUDIT_SPAN_PAD) continue;
            // First span starting at or beyond this end.
            u32 lo = i + 1, hi = n;
            while (lo < hi) {
                u32 mid = lo + (hi - lo) / 2;
                if (ranges[mid].start < end) lo = mid + 1;
                else hi = mid;
            }
            // Every span that starts before this end (positions below lo), including
            // ones starting inside this span, must stop at it, or the pad holds data.
            b32 shared = max_end[lo - 1] > end || (lo < n && ranges[lo].start < end + MEM_AUDIT_SPAN_PAD);
            if (shared) {
                st.skipped += 1;
                continue;
            }
            st.checked += 1;
            u32 damage = guard_damage(base + end, MEM_AUDIT_SPAN_PAD);
            if (damage == 0) continue;
            const MemAuditSpan* s = &set->spans[ranges[i].index];
            if (s->file) {
                audit_warn(MEM_AUDIT_MSG_SPAN_WROTE_BYTES_PAST, set->label, ranges[i].index, damage,
                           s->file, s->line);
            } else {
                audit_warn(MEM_AUDIT_MSG_SPAN_WROTE_BYTES_PAST_END, set->label, ranges[i].index, damage);
            }
            mem_audit_count_problem();
            st.overruns += 1;
        }
    }
    if (max_end) al->free(al->user, max_end);
    if (ranges) al->free(al->user, ranges);
    if (stats) *stats = st;
    return st.overruns;
}

// Call it after the spans are added and before the target is written: it looks at no neighbours,
// so where spans touch or overlap it also overwrites bytes belonging to another span.
// mem_audit_spans_check later leaves such pads out.
void mem_audit_target_fill_pads(MemAuditTarget* target) {
    if (!target || !target->enabled || !target->spans || !target->base) return;
    const MemAuditSpans* set = target->spans;
    for (u32 i = 0; i < set->count; ++i) {
        u64 end = set->spans[i].start + set->spans[i].size;
        if (end > target->size || target->size - end < MEM_AUDIT_SPAN_PAD) continue;
        memset(target->base + end, MEM_AUDIT_GUARD_BYTE, MEM_AUDIT_SPAN_PAD);
    }
}

// For a disabled target the stats still give the number of spans, with checked at 0, so a caller
// can tell "not checked" from "nothing to check".
u32 mem_audit_target_check(MemAuditTarget* target, MemAuditStats* stats) {
    if (target && target->enabled) return mem_audit_spans_check(target->spans, stats);
    if (stats) {
        *stats = MemAuditStats{};
        stats->spans = (target && target->spans) ? target->spans->count : 0;
    }
    return 0;
}

// Tests a planned write against its span by numbers alone, without touching the target, so it can
// be called before the write happens. Without a set there is nothing to test against and the write
// is allowed.
b32 mem_audit_check_write(MemAuditSpans* set, u32 span_index, u64 offset, u64 length, const char* file, i32 line) {
    if (!set) return 1;
    if (span_index >= set->count) {
        audit_warn(MEM_AUDIT_MSG_WRITE_NAMES_SPAN_ONLY, set->label, span_index, set->count, file, line);
        mem_audit_count_problem();
        return 0;
    }
    const MemAuditSpan* s = &set->spans[span_index];
    u64 end = s->start + s->size;
    // Testing offset <= end first keeps end - offset from wrapping, and offset + length is not
    // computed at all. For a span at 100 of size 50, offset 140 with length 10 passes, length 11
    // fails, and an empty write at 150 passes.
    if (offset >= s->start && offset <= end && length <= end - offset) return 1;
    audit_warn(MEM_AUDIT_MSG_WRITE_BYTES_OUTSIDE_SPAN, set->label, length, offset,
               span_index, s->start, end, file, line);
    mem_audit_count_problem();
    return 0;
}

// ---------------------------------------------------------------------------
// Allocation headers, redzones and poison

struct AllocHeader {
    // size ^ MEM_AUDIT_CHECK_CONSTANT; a header is believed only while this matches size, so both
    // must change together.
    u32 check;
    u32 size;
    // Offset of the previous payload in the same buffer, which links the allocations from newest
    // to oldest for mem_audit_check_chain.
    u32 prev_offset;
    u32 line;
    const char* file;
};
static_assert(sizeof(AllocHeader) == MEM_AUDIT_HEADER_BYTES, "allocation header is 24 bytes");

static AllocHeader header_read(const void* payload) {
    AllocHeader h;
    memcpy(&h, (const u8*)payload - MEM_AUDIT_HEADER_BYTES, sizeof(h));
    return h;
}

// The caller must have reserved MEM_AUDIT_HEADER_BYTES in front of the payload and
// MEM_AUDIT_REDZONE bytes after its size, because both are written here. The file pointer is
// stored as it is and must outlive the allocation.
void mem_audit_header_write(void* payload, u32 size, u32 prev_offset, const char* file, u32 line) {
    if (!QV_MEM_AUDIT || !payload) return;
    AllocHeader h = {size ^ MEM_AUDIT_CHECK_CONSTANT, size, prev_offset, line, file};
    memcpy((u8*)payload - MEM_AUDIT_HEADER_BYTES, &h, sizeof(h));
    memset((u8*)payload + size, MEM_AUDIT_GUARD_BYTE, MEM_AUDIT_REDZONE);
}

void mem_audit_header_resize(void* payload, u32 new_size) {
    if (!QV_MEM_AUDIT || !payload) return;
    AllocHeader h = header_read(payload);
    // A header that fails its check stays untouched: writing a fresh check value would make its
    // damaged link and call site look valid.
    if (h.check != (h.size ^ MEM_AUDIT_CHECK_CONSTANT)) return;
    h.size = new_size;
    h.check = new_size ^ MEM_AUDIT_CHECK_CONSTANT;
    memcpy((u8*)payload - MEM_AUDIT_HEADER_BYTES, &h, sizeof(h));
    // The redzone moves with the end of the payload, so there must be room for it after new_size.
    // The link and the call site in the header are kept.
    memset((u8*)payload + new_size, MEM_AUDIT_GUARD_BYTE, MEM_AUDIT_REDZONE);
}

// 0 stands both for a header that fails its check and for a valid allocation of size 0.
u32 mem_audit_header_size(const void* payload) {
    if (!QV_MEM_AUDIT || !payload) return 0;
    AllocHeader h = header_read(payload);
    return h.check == (h.size ^ MEM_AUDIT_CHECK_CONSTANT) ? h.size : 0;
}

// Uses the same byte that mem_audit_check_reuse accepts as untouched.
void mem_audit_poison(void* pointer, u64 size) {
    if (!QV_MEM_AUDIT || !pointer || size == 0) return;
    memset(pointer, MEM_AUDIT_GUARD_BYTE, size);
}

// Walks the headers from the newest payload at last_offset back to the oldest and tests the
// redzone behind each. Regions that are shared or tracked are left out, and so are calls made
// while this thread is logging a warning. Damage does not end the walk, so one call can report
// several allocations.
u32 mem_audit_check_chain(const void* region, u8* buffer, u64 last_offset, u64 lowest_offset, const char* name,
                          MemAuditStats* stats) {
    MemAuditStats st = {};
    if (!QV_MEM_AUDIT || !buffer || t_audit.busy || mem_audit_is_shared_or_tracked(region)) {
        if (stats) *stats = st;
        return 0;
    }
    const char* label = name ? name : "arena";
    u32 walked = 0;
    u64 p = last_offset;
    // A payload always has its header in front of it, so no payload sits below 24.
    while (p >= MEM_AUDIT_HEADER_BYTES) {
        AllocHeader h = header_read(buffer + p);
        // The size locates the redzone and prev_offset the next header, so once the check fails
        // neither can be used and the walk has to end.
        if (h.check != (h.size ^ MEM_AUDIT_CHECK_CONSTANT)) {
            st.skipped = 1;  // chain damaged
            break;
        }
        walked += 1;
        u32 damage = guard_damage(buffer + p + h.size, MEM_AUDIT_REDZONE);
        if (damage) {
            if (h.file) {
                audit_warn(MEM_AUDIT_MSG_WROTE_BYTES_PAST_BYTE, label, damage, h.size,
                           h.file, h.line);
            } else {
                audit_warn(MEM_AUDIT_MSG_WROTE_BYTES_PAST_BYTE_ALLOCATION, label, damage, h.size);
            }
            mem_audit_count_problem();
            st.overruns += 1;
        }
        u64 prev = h.prev_offset;
        // Offsets must fall at every step, which guarantees an end even if a link is wrong. With
        // last_offset 200, links 120, 48 and 0, and lowest_offset 0, the payloads at 200, 120 and
        // 48 are checked, and the link to 0 ends the walk.
        if (prev >= p || prev <= lowest_offset) break;
        p = prev;
    }
    st.spans = walked;
    st.checked = walked;
    if (stats) *stats = st;
    return st.overruns;
}

static u32 g_exact_arena_warned;

void mem_audit_warn_exact_arena(u64 bytes) {
    if (!QV_MEM_AUDIT || t_audit.busy) return;
    u32 expected = 0;
    // Only the thread that changes the flag from 0 to 1 goes on, so the warning appears once per
    // process however many arenas qualify.
    if (!atomic_cas_relaxed(&g_exact_arena_warned, &expected, 1)) {
        return;
    }
    audit_warn(
        MEM_AUDIT_MSG_ARENA_BYTES_SIZED_EXACTLY,
        bytes);
}

// ---------------------------------------------------------------------------
// Region ownership

struct OwnershipEntry {
    u64 key;  // 0: never used; OWNERSHIP_FORGOTTEN: used, then forgotten
    // Thread state of the owner, or null once the region has been shared explicitly.
    MemAuditThreadState* owner;
    // Set by mem_audit_share, or when a thread other than the owner turns up. Only
    // mem_audit_forget clears it.
    u32 shared;
    // Keeps the region out of mem_audit_check_chain, while poisoning on release and the reuse
    // check still apply to its owner.
    u32 tracked;
};

// A forgotten entry keeps its slot under this key, so that lookups probe past it: a key that
// collided with it sits further along the same probe run and must stay reachable.
static const u64 OWNERSHIP_FORGOTTEN = ~0ull;

// Read and written without a lock: every field goes through relaxed atomics, a slot is taken
// with a compare-and-swap of its key, and a forgotten key is published with a release store
// once the entry's fields are cleared.
static OwnershipEntry g_ownership[MEM_AUDIT_OWNERSHIP_CAPACITY];

// Region addresses tend to share their low bits through alignment, and the tables index by low
// bits, so the high bits are folded in.
static u64 audit_hash(u64 k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return k;
}

// The entry of key, or with insert a new entry for it (in the first forgotten or empty slot of
// its probe run, found only once the whole run has been looked at); null when the key is absent
// (or the table is full).
static OwnershipEntry* ownership_find(u64 key, b32 insert, b32* inserted) {
    if (inserted) *inserted = 0;
    if (key == 0 || key == OWNERSHIP_FORGOTTEN) return nullptr;
    const u32 h = (u32)audit_hash(key);
    // A lost compare-and-swap restarts the whole scan, because the winner may have inserted this
    // very key; taking the next free slot instead could leave two entries for one region.
    for (u32 attempt = 0; attempt < MEM_AUDIT_OWNERSHIP_CAPACITY; ++attempt) {
        OwnershipEntry* free_slot = nullptr;
        u64 free_key = 0;
        for (u32 i = 0; i < MEM_AUDIT_OWNERSHIP_CAPACITY; ++i) {
            OwnershipEntry* e = &g_ownership[(h + i) & (MEM_AUDIT_OWNERSHIP_CAPACITY - 1)];
            // Pairs with the release store in mem_audit_forget: whoever sees the forgotten key
            // also sees the cleared fields, and can reuse the slot as a fresh entry.
            const u64 k = atomic_load_acquire(&e->key);
            if (k == key) return e;
            if (k != 0 && k != OWNERSHIP_FORGOTTEN) continue;
            if (!free_slot) {
                free_slot = e;
                free_key = k;
            }
            if (k == 0) break;  // the end of the run: the key is not further along
        }
        if (!insert || !free_slot) return nullptr;
        // The slot's other fields were cleared when it was forgotten (or never set).
        if (atomic_cas_acquire(&free_slot->key, &free_key, key)) {
            if (inserted) *inserted = 1;
            return free_slot;
        }
        // Another thread took the slot meanwhile: look again.
    }
    return nullptr;
}

static MemAuditThreadState* entry_owner(const OwnershipEntry* e) { return atomic_load_relaxed(&e->owner); }
static u32 entry_shared(const OwnershipEntry* e) { return atomic_load_relaxed(&e->shared); }
static u32 entry_tracked(const OwnershipEntry* e) { return atomic_load_relaxed(&e->tracked); }

// The calling thread's high-water table: linear probing on the low 9 bits.
static MemAuditHighWater* high_water_find(u64 key, b32 insert) {
    // Needs no atomics because the table belongs to the calling thread. A full table gives null,
    // and callers then go without a high-water mark.
    if (key == 0) return nullptr;
    MemAuditHighWater* table = t_audit.high_water;
    u32 h = (u32)audit_hash(key);
    for (u32 i = 0; i < MEM_AUDIT_HIGH_WATER_CAPACITY; ++i) {
        MemAuditHighWater* row = &table[(h + i) & (MEM_AUDIT_HIGH_WATER_CAPACITY - 1)];
        if (row->key == key) return row;
        if (row->key == 0) {
            if (!insert) return nullptr;
            row->key = key;
            row->high_water = 0;
            return row;
        }
    }
    return nullptr;
}

// Removes a row and moves later rows of its probe chain back, so that every
// remaining key stays reachable from its home slot.
static void high_water_remove(u64 key) {
    MemAuditHighWater* row = high_water_find(key, 0);
    if (!row) return;
    MemAuditHighWater* table = t_audit.high_water;
    const u32 mask = MEM_AUDIT_HIGH_WATER_CAPACITY - 1;
    u32 hole = (u32)(row - table);
    table[hole] = MemAuditHighWater{};
    u32 j = hole;
    for (;;) {
        j = (j + 1) & mask;
        // The current hole is empty, so the walk ends at the latest when it comes round to it,
        // even if the table was full.
        if (table[j].key == 0) return;
        // Suppose A and B have home 5 and sit at 5 and 6, and C has home 7 and sits at 7. Removing
        // A leaves the hole at 5; B's home is not in (5, 6], so B moves to 5 and the hole becomes
        // 6; C's home lies in (6, 7], so C stays.
        u32 home = (u32)audit_hash(table[j].key) & mask;
        // The row may stay when its home lies cyclically in (hole, j].
        b32 stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (stays) continue;
        table[hole] = table[j];
        table[j] = MemAuditHighWater{};
        hole = j;
    }
}

static void high_water_reset(u64 key) {
    MemAuditHighWater* row = high_water_find(key, 1);
    if (row) row->high_water = 0;
}

// The first thread to name a region becomes its owner. Later calls give 1 only to that thread, and
// only while the region is not shared; 0 also covers a full table.
b32 mem_audit_claim(const void* region) {
    b32 inserted = 0;
    OwnershipEntry* e = ownership_find((u64)(uintptr_t)region, 1, &inserted);
    if (!e) return 0;
    if (inserted) {
        atomic_store_relaxed(&e->owner, &t_audit);
        // A region may reuse the address of an earlier one. A leftover mark would make
        // mem_audit_check_reuse test bytes that were not poisoned in this region's lifetime.
        high_water_reset((u64)(uintptr_t)region);
        return 1;
    }
    return !entry_shared(e) && entry_owner(e) == &t_audit;
}

void mem_audit_share(const void* region) {
    OwnershipEntry* e = ownership_find((u64)(uintptr_t)region, 1, nullptr);
    if (!e) return;
    // With no owner left, no thread passes the owner tests, so poisoning and reuse checks stop for
    // the region until it is forgotten.
    atomic_store_relaxed(&e->owner, (MemAuditThreadState*)nullptr);
    atomic_store_relaxed(&e->shared, 1u);
    atomic_store_relaxed(&e->tracked, 1u);
}

void mem_audit_track(const void* region) {
    b32 inserted = 0;
    OwnershipEntry* e = ownership_find((u64)(uintptr_t)region, 1, &inserted);
    if (!e) return;
    // Only a new entry gets the caller as owner; tracking a known region leaves its owner as it
    // is.
    if (inserted) atomic_store_relaxed(&e->owner, &t_audit);
    atomic_store_relaxed(&e->tracked, 1u);
}

b32 mem_audit_owned(const void* region) {
    OwnershipEntry* e = ownership_find((u64)(uintptr_t)region, 0, nullptr);
    if (!e) return 0;
    MemAuditThreadState* owner = entry_owner(e);
    if (owner == &t_audit) return 1;
    // Asking has an effect: a call from a thread that is not the owner marks the region shared,
    // which ends poisoning and reuse checks for the owner as well.
    if (owner) atomic_store_relaxed(&e->shared, 1u);
    return 0;
}

b32 mem_audit_is_shared(const void* region) {
    OwnershipEntry* e = ownership_find((u64)(uintptr_t)region, 0, nullptr);
    return e && entry_shared(e);
}

b32 mem_audit_is_shared_or_tracked(const void* region) {
    OwnershipEntry* e = ownership_find((u64)(uintptr_t)region, 0, nullptr);
    return e && (entry_shared(e) || entry_tracked(e));
}

// Call it when a region goes away, or the next region at the same address inherits its owner and
// flags. Only the calling thread's high-water row can be removed here; another thread's row is
// reset when that thread claims the address anew.
void mem_audit_forget(const void* region) {
    u64 key = (u64)(uintptr_t)region;
    high_water_remove(key);
    OwnershipEntry* e = ownership_find(key, 0, nullptr);
    if (!e) return;
    atomic_store_relaxed(&e->owner, (MemAuditThreadState*)nullptr);
    atomic_store_relaxed(&e->shared, 0u);
    atomic_store_relaxed(&e->tracked, 0u);
    // Published last: once the key reads as forgotten another thread may take the slot, and
    // clearing fields after that would wipe the new entry.
    atomic_store_release(&e->key, OWNERSHIP_FORGOTTEN);
}

// Poisons released bytes, but only on the owner's thread. A release from elsewhere marks the
// region shared and leaves the memory alone, since another thread may still be using it. Regions
// without an entry are not touched.
void mem_audit_on_release(const void* region, void* pointer, u64 bytes, u64 high_water) {
    if (!QV_MEM_AUDIT || !pointer || bytes == 0) return;
    OwnershipEntry* e = ownership_find((u64)(uintptr_t)region, 0, nullptr);
    if (!e || entry_shared(e)) return;
    MemAuditThreadState* owner = entry_owner(e);
    if (owner != &t_audit) {
        if (owner) atomic_store_relaxed(&e->shared, 1u);
        return;
    }
    // The mark only rises: it is the highest offset released so far, and below it
    // mem_audit_check_reuse expects poison. Without a free row the memory is still poisoned, but a
    // later reuse check has no mark to go by.
    MemAuditHighWater* row = high_water_find((u64)(uintptr_t)region, 1);
    if (row && high_water > row->high_water) row->high_water = high_water;
    memset(pointer, MEM_AUDIT_GUARD_BYTE, bytes);
}

// Run it on memory about to be handed out again, before anyone writes to it; offset is the
// position of pointer in the region. A region not yet known is claimed by the calling thread.
void mem_audit_check_reuse(const void* region, u64 offset, const void* pointer, u64 length, const char* name) {
    if (!QV_MEM_AUDIT || !pointer || length == 0 || t_audit.busy) return;
    u64 key = (u64)(uintptr_t)region;
    OwnershipEntry* e = ownership_find(key, 0, nullptr);
    if (e) {
        if (entry_shared(e)) return;
        if (entry_owner(e) != &t_audit) return;
    } else if (!mem_audit_claim(region)) {
        return;
    }
    MemAuditHighWater* row = high_water_find(key, 0);
    u64 h = row ? row->high_water : 0;
    if (offset >= h) return;  // nothing was released at or above this offset
    // Bytes above the mark have not been released and may hold anything. With a mark of 4096,
    // offset 4000 and length 200, only the first 96 bytes are tested.
    u64 n = h - offset < length ? h - offset : length;
    const u8* p = (const u8*)pointer;
    for (u64 i = 0; i < n; ++i) {
        u8 b = p[i];
        // Zero passes as well as the guard byte, so pages that come back cleared from the system
        // are not reported.
        if (b == MEM_AUDIT_GUARD_BYTE || b == 0) continue;
        audit_warn(MEM_AUDIT_MSG_RELEASED_MEMORY_WRITTEN_THROUGH,
                   name ? name : "arena", fmt_hex((u64)(uintptr_t)pointer), i, n, (u32)b);
        mem_audit_count_problem();
        if (!t_audit.nonfatal) QV_ASSERT_MSG(false, MEM_AUDIT_MSG_WRITE_THROUGH_RELEASED_POINTER);
        // One report per call: the first changed byte is enough, and a long overwrite would
        // otherwise flood the log.
        return;
    }
}

// ---------------------------------------------------------------------------
// Leaks

void mem_audit_leaks_begin(const char* label) {
    // Starts a new collection on this thread and discards what an earlier one left. The label
    // pointer is kept until the report, so its text must live that long.
    t_audit.site_count = 0;
    t_audit.leaked_blocks = 0;
    t_audit.ungrouped_blocks = 0;
    t_audit.leaked_bytes = 0;
    t_audit.leak_label = label ? label : "allocator";
    memset(t_audit.sites, 0, sizeof(t_audit.sites));
}

// Sites compare by text: one file's name may sit at several addresses.
static b32 same_file(const char* a, const char* b) {
    if (a == b) return 1;
    return a && b && strcmp(a, b) == 0;
}

// Groups leaks by call site: blocks of 16, 16 and 32 bytes from one line become a single row with
// 3 blocks and 64 bytes. The totals grow even when no row is free; such blocks are then counted as
// ungrouped.
void mem_audit_leak_add(u64 bytes, const char* file, u32 line) {
    if (!QV_MEM_AUDIT) return;
    MemAuditThreadState* st = &t_audit;
    st->leaked_blocks += 1;
    st->leaked_bytes += bytes;
    for (u32 i = 0; i < st->site_count; ++i) {
        MemAuditLeakSite* s = &st->sites[i];
        if (s->line == line && same_file(s->file, file)) {
            s->blocks += 1;
            s->bytes += bytes;
            return;
        }
    }
    if (st->site_count < MEM_AUDIT_LEAK_SITES) {
        st->sites[st->site_count++] = MemAuditLeakSite{file, line, 1, bytes};
        return;
    }
    st->ungrouped_blocks += 1;
}

// Prints and consumes the collection, returning the number of leaked blocks. However many there
// are, the report counts as one problem.
u32 mem_audit_leaks_report() {
    if (!QV_MEM_AUDIT) return 0;
    MemAuditThreadState* st = &t_audit;
    u32 blocks = st->leaked_blocks;
    if (blocks == 0) return 0;
    u32 was = st->busy;
    // Set by hand because several messages follow; it keeps allocations made by the logging out of
    // the audit until the last one is out.
    st->busy = 1;
    const char* label = st->leak_label ? st->leak_label : "allocator";
    QV_WARN("lib", MEM_AUDIT_MSG_LEAKED_BLOCK_S_BYTES, label, blocks, st->leaked_bytes, st->site_count);
    // Largest first; a row is cleared once printed, so the strict comparison
    // keeps the earlier row first on equal bytes.
    for (u32 printed = 0; printed < st->site_count; ++printed) {
        // An index past the last row means "none found yet".
        u32 best = MEM_AUDIT_LEAK_SITES;
        for (u32 i = 0; i < st->site_count; ++i) {
            if (st->sites[i].blocks == 0) continue;
            if (best == MEM_AUDIT_LEAK_SITES || st->sites[i].bytes > st->sites[best].bytes) best = i;
        }
        if (best == MEM_AUDIT_LEAK_SITES) break;
        MemAuditLeakSite* s = &st->sites[best];
        if (s->file) {
            QV_WARN("lib", MEM_AUDIT_MSG_BLOCK_S_BYTES, s->file, s->line, s->blocks, s->bytes);
        } else {
            QV_WARN("lib", MEM_AUDIT_MSG_NO_CALL_SITE_BLOCK, s->blocks, s->bytes);
        }
        *s = MemAuditLeakSite{};
    }
    if (st->ungrouped_blocks) {
        QV_WARN("lib", MEM_AUDIT_MSG_FURTHER_BLOCK_S_NOT, st->ungrouped_blocks, (u32)MEM_AUDIT_LEAK_SITES);
    }
    st->busy = was;
    mem_audit_count_problem();
    // Emptied so that a second report without new leaks returns 0 and counts no further problem.
    st->site_count = 0;
    st->leaked_blocks = 0;
    st->ungrouped_blocks = 0;
    st->leaked_bytes = 0;
    return blocks;
}

#include "qv/src/lib/memory.h"

#include <string.h>

#include "qv/src/lib/mem_audit.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_vmem.h"

// Messages (exact texts).
#define MEMORY_MSG_ARENA_CREATE_FAILED_RESERVE "arena create failed to reserve % (commit %)"
#define MEMORY_MSG_ARENA_CREATE_FAILED_COMMIT \
    "arena create failed to commit initial memory. commit size % reserve size %"
#define MEMORY_MSG_ARENA_OUT_MEMORY_REQUEST "arena '%' out of memory. request %, remaining %, reserved %"

static const u64 ARENA_HEADER_BYTES = 96;
static const u64 ARENA_DEFAULT_COMMIT_CHUNK = 65536;

static_assert(sizeof(Arena) == ARENA_HEADER_BYTES, "header size and arena_header_bytes agree");

u64 arena_header_bytes() { return ARENA_HEADER_BYTES; }

u64 arena_header_size() { return align_up(ARENA_HEADER_BYTES, os_page_size()); }

// Commit step: at least one page and a whole number of pages.
static u64 arena_page_chunk(u64 chunk) {
    u64 page = os_page_size();
    if (chunk < page) chunk = page;
    return align_up(chunk, page);
}

static void arena_init_header(Arena* a, u8* buffer, u64 reserved, u64 committed, u64 commit_chunk, b32 owns) {
    // A region that lived at this address before (a destroyed arena, a stack block) is not this one.
    if (QV_MEM_AUDIT) mem_audit_forget(a);
    memset(a, 0, sizeof(*a));
    a->buffer = buffer;
    a->reserved = reserved;
    a->committed = committed;
    a->commit_chunk = commit_chunk;
    a->owns_memory = owns;
}

// ---------------------------------------------------------------------------
// Creating

Arena* arena_create_raw(u64 reserve, u64 commit_chunk) {
    u64 h = arena_header_size();
    u64 total = reserve + h;
    // A reserve near 2^64 would wrap to a tiny reservation.
    b32 wrapped = total < reserve;
    void* base = wrapped ? nullptr : os_mem_reserve(total);
    QV_ASSERT_MSG(base, MEMORY_MSG_ARENA_CREATE_FAILED_RESERVE, fmt_bytes(wrapped ? reserve : total),
                  fmt_bytes(commit_chunk));

    u64 chunk = arena_page_chunk(commit_chunk ? commit_chunk : ARENA_DEFAULT_COMMIT_CHUNK);
    u64 first = align_up(h + chunk, os_page_size());
    if (first > total) first = total;
    if (!os_mem_commit(base, first)) {
        QV_ERROR("lib", MEMORY_MSG_ARENA_CREATE_FAILED_COMMIT, chunk, reserve);
        os_mem_release(base, total);
        return nullptr;
    }

    Arena* a = (Arena*)base;
    arena_init_header(a, (u8*)base + h, reserve, first - h, chunk, 1);
    return a;
}

Arena* arena_create(u64 reserve, u64 commit_chunk, const char* file, u32 line) {
    Arena* a = arena_create_raw(reserve, commit_chunk);
    if (a) {
        a->file = file;
        a->line = line;
    }
    return a;
}

Arena* arena_from_buffer_raw(void* block, u64 size) {
    if (size <= ARENA_HEADER_BYTES) return nullptr;
    Arena* a = (Arena*)block;
    u64 usable = size - ARENA_HEADER_BYTES;
    arena_init_header(a, (u8*)block + ARENA_HEADER_BYTES, usable, usable, 0, 0);
    return a;
}

Arena* arena_from_buffer(void* block, u64 size, const char* file, u32 line) {
    Arena* a = arena_from_buffer_raw(block, size);
    if (a) {
        a->file = file;
        a->line = line;
    }
    return a;
}

Arena* arena_in_reservation_raw(void* block, u64 reserve_total, u64 commit_total, u64 commit_chunk) {
    u64 h = arena_header_size();
    if (reserve_total <= h || commit_total <= h) return nullptr;
    Arena* a = (Arena*)block;
    u64 chunk = commit_chunk ? arena_page_chunk(commit_chunk) : 0;
    arena_init_header(a, (u8*)block + h, reserve_total - h, commit_total - h, chunk, 0);
    return a;
}

Arena* arena_in_reservation(void* block, u64 reserve_total, u64 commit_total, u64 commit_chunk, const char* file,
                            u32 line) {
    Arena* a = arena_in_reservation_raw(block, reserve_total, commit_total, commit_chunk);
    if (a) {
        a->file = file;
        a->line = line;
    }
    return a;
}

// ---------------------------------------------------------------------------
// Memory audit

static u64 arena_audit_reserved(void* object) { return ((Arena*)object)->reserved; }
static u64 arena_audit_committed(void* object) { return ((Arena*)object)->committed; }
static u64 arena_audit_used(void* object) { return ((Arena*)object)->pos; }

void arena_audit_register(Arena* a) {
    if (!a->file || a->audit_registered) return;
    MemAuditEntry entry = {};
    entry.file = a->file;
    entry.label = a->name;
    entry.line = (i32)a->line;
    entry.kind = "arena";
    entry.reserved = arena_audit_reserved;
    entry.committed = arena_audit_committed;
    entry.used = arena_audit_used;
    entry.object = a;
    // A full registry answers all ones; the arena still counts as registered so it never retries.
    a->audit_id = mem_audit_register(&entry);
    a->audit_registered = 1;
}

// ---------------------------------------------------------------------------
// Using

// Commits [committed, end rounded up to the chunk) when the arena may grow that far.
static b32 arena_grow_to(Arena* a, u64 end) {
    if (end > a->reserved || a->commit_chunk == 0) return 0;
    QV_ASSERT(is_power_of_two(a->commit_chunk));
    u64 new_committed = align_up_unchecked(end, a->commit_chunk);
    // Rounding up can wrap for an end within one chunk of 2^64.
    if (new_committed > a->reserved || new_committed < end) new_committed = a->reserved;
    if (!os_mem_commit(a->buffer + a->committed, new_committed - a->committed)) return 0;
    a->committed = new_committed;
    return 1;
}

[[noreturn]] static void arena_out_of_memory(const Arena* a, u64 size) {
    QV_ASSERT_MSG(0, MEMORY_MSG_ARENA_OUT_MEMORY_REQUEST, a->name ? a->name : "?", fmt_bytes(size),
                  fmt_bytes(a->reserved - a->pos), fmt_bytes(a->reserved));
    qv_debug_trap();
}

// Everything but the common case: first use, assertions, growth, running out.
[[gnu::noinline]] static void* arena_push_slow(Arena* a, u64 size, u64 align, b32 zero) {
    if (a->file && !a->audit_registered) arena_audit_register(a);
    QV_ASSERT(a->buffer);
    QV_ASSERT(a->reserved);
    QV_ASSERT(is_power_of_two(align));
    // Alignment 0 passes the power-of-two test; it means no alignment, as 1 does.
    u64 mask = align ? align - 1 : 0;

    u64 old_pos = a->pos;
    u64 offset = old_pos + ((0 - ((u64)(uintptr_t)a->buffer + old_pos)) & mask);
    // Compared as "size fits in what is left after offset" so that a huge size cannot wrap the end.
    if (offset <= a->committed && size <= a->committed - offset) {
        u64 end = offset + size;
        a->last = offset;
        a->pos = end;
        if (zero) memset(a->buffer + old_pos, 0, end - old_pos);
        return a->buffer + offset;
    }
    if (offset <= a->reserved && size <= a->reserved - offset && arena_grow_to(a, offset + size)) {
        a->last = offset;
        a->pos = offset + size;
        if (zero) memset(a->buffer + offset, 0, size);
        return a->buffer + offset;
    }
    arena_out_of_memory(a, size);
}

// Clears n bytes and returns result; a tail call keeps arena_push's common case frame-free.
[[gnu::noinline]] static void* arena_zero_then(u8* start, u64 n, u8* result) {
    memset(start, 0, n);
    return result;
}

// ---------------------------------------------------------------------------
// Allocation checks (audit builds only)
//
// Every allocation of a growing arena gets a 24-byte header in front (size, the
// previous allocation's offset, call site) and a 32-byte redzone behind, both
// inside the arena's position; arenas that never grow keep their exact layout
// and are checked on reuse only. Reset and destroy walk the chain for overruns and
// poison what they release; memory handed out again is first checked for
// writes through stale pointers. Only memory above `audit_handed` is checked:
// below it lies memory handed out since the last release, which a temp scope
// may have rewound without poisoning.

static const u64 AUDIT_HEADER = MEM_AUDIT_HEADER_BYTES;
static const u64 AUDIT_REDZONE = MEM_AUDIT_REDZONE;

// Checks [from, end) before it is handed out and moves the handed-out mark.
static void arena_audit_hand_out(Arena* a, u64 from, u64 end) {
    if (a->audit_handed > from) from = a->audit_handed;
    if (from < end) mem_audit_check_reuse(a, from, a->buffer + from, end - from, a->name);
    if (end > a->audit_handed) a->audit_handed = end;
}

// Makes [0, end) usable: commits when needed, else the out-of-memory assertion.
static void arena_audit_reach(Arena* a, u64 end, u64 size) {
    if (end <= a->committed) return;
    if (!arena_grow_to(a, end)) arena_out_of_memory(a, size);
}

[[gnu::noinline]] static void* arena_push_audited(Arena* a, u64 size, u64 align, b32 zero) {
    if (a->file && !a->audit_registered) arena_audit_register(a);
    QV_ASSERT(a->buffer);
    QV_ASSERT(a->reserved);
    QV_ASSERT(is_power_of_two(align));
    u64 mask = align ? align - 1 : 0;
    const u64 old_pos = a->pos;
    const u64 base = (u64)(uintptr_t)a->buffer;

    // Header, payload, redzone. An arena that never grows (over a caller's block or reservation)
    // is sized for its contents and gets none, nor does a push that only fits a growing arena
    // without them; headers hold 32-bit figures, so offsets and sizes past 4 GiB go without too.
    u64 offset = old_pos + AUDIT_HEADER;
    offset += (0 - (base + offset)) & mask;
    b32 checked = a->commit_chunk != 0 && offset <= a->reserved && size <= a->reserved - offset &&
                  AUDIT_REDZONE <= a->reserved - offset - size && offset <= 0xFFFFFFFFull && size <= 0xFFFFFFFFull;
    u64 end = checked ? offset + size + AUDIT_REDZONE : 0;
    if (!checked) {
        offset = old_pos + ((0 - (base + old_pos)) & mask);
        if (offset > a->reserved || size > a->reserved - offset) arena_out_of_memory(a, size);
        end = offset + size;
    }
    arena_audit_reach(a, end, size);
    arena_audit_hand_out(a, old_pos, end);
    if (zero) memset(a->buffer + old_pos, 0, offset + size - old_pos);
    if (checked) {
        mem_audit_header_write(a->buffer + offset, (u32)size, (u32)a->last, mem_audit_site_file(),
                               mem_audit_site_line());
    }
    a->last = offset;
    a->pos = end;
    // Only once the push is complete: the warning is logged, and logging takes scratch memory,
    // possibly from this very arena. Raw arenas are the system's own scratch, not sized by an owner.
    if (!checked && a->file && offset <= 0xFFFFFFFFull && size <= 0xFFFFFFFFull) {
        mem_audit_warn_exact_arena(a->reserved);
    }
    return a->buffer + offset;
}

// The latest allocation's payload size when it carries a header; 0 with *checked clear otherwise.
static u64 arena_audit_last_size(const Arena* a, b32* checked) {
    *checked = 0;
    if (a->commit_chunk == 0 || a->last < AUDIT_HEADER) return 0;
    u32 size = mem_audit_header_size(a->buffer + a->last);
    if (a->pos - a->last != (u64)size + AUDIT_REDZONE) return 0;
    // A zero-size allocation reads back as 0 as well; the position tells them apart.
    *checked = 1;
    return size;
}

static void* arena_realloc_audited(Arena* a, void* ptr, u64 new_size, b32 zero) {
    u64 offset = (u64)((u8*)ptr - a->buffer);
    if (offset >= a->pos) return nullptr;
    if (offset == a->last) {
        b32 checked = 0;
        u64 old_size = arena_audit_last_size(a, &checked);
        if (checked && new_size <= 0xFFFFFFFFull && new_size <= a->reserved - offset &&
            AUDIT_REDZONE <= a->reserved - offset - new_size) {
            u64 end = offset + new_size + AUDIT_REDZONE;
            if (end <= a->committed || arena_grow_to(a, end)) {
                arena_audit_hand_out(a, a->pos, end);
                if (zero && new_size > old_size) memset((u8*)ptr + old_size, 0, new_size - old_size);
                mem_audit_header_resize(ptr, (u32)new_size);
                a->pos = end;
                return ptr;
            }
        } else if (!checked && new_size <= a->reserved - offset) {
            u64 end = offset + new_size;
            if (end <= a->committed || arena_grow_to(a, end)) {
                arena_audit_hand_out(a, a->pos, end);
                if (zero && end > a->pos) memset(a->buffer + a->pos, 0, end - a->pos);
                a->pos = end;
                return ptr;
            }
        }
    }
    u64 old_pos = a->pos;
    void* result = arena_push_audited(a, new_size, 16, zero);
    u64 copy = old_pos - offset;
    if (copy > new_size) copy = new_size;
    memcpy(result, ptr, copy);
    return result;
}

// Walks the live allocations for overruns.
static void arena_audit_check(Arena* a) {
    if (a->pos > 0) mem_audit_check_chain(a, a->buffer, a->last, 0, a->name, nullptr);
}

// Everything handed out since the last release goes back: poisoned, and checked when reused.
static void arena_audit_release(Arena* a) {
    u64 end = a->pos > a->audit_handed ? a->pos : a->audit_handed;
    if (end > a->committed) end = a->committed;
    mem_audit_on_release(a, a->buffer, end, end);
    a->audit_handed = 0;
}

void* arena_push(Arena* a, u64 size, u64 align, b32 zero) {
    if (QV_MEM_AUDIT) return arena_push_audited(a, size, align, zero);
    // Common case inline and frame-free: registered (or never registering), valid
    // alignment, fits in committed memory.
    u8* buffer = a->buffer;
    u64 mask = align - 1;
    if ((!a->file || a->audit_registered) && buffer && a->reserved && align && (align & mask) == 0) {
        u64 old_pos = a->pos;
        u64 offset = old_pos + ((0 - ((u64)(uintptr_t)buffer + old_pos)) & mask);
        u64 committed = a->committed;
        if (offset <= committed && size <= committed - offset) {
            u64 end = offset + size;
            a->last = offset;
            a->pos = end;
            if (zero) return arena_zero_then(buffer + old_pos, end - old_pos, buffer + offset);
            return buffer + offset;
        }
    }
    return arena_push_slow(a, size, align, zero);
}

void* arena_realloc(Arena* a, void* ptr, u64 new_size, b32 zero) {
    if (!ptr) return arena_push(a, new_size, 16, zero);
    if (QV_MEM_AUDIT) return arena_realloc_audited(a, ptr, new_size, zero);
    u64 offset = (u64)((u8*)ptr - a->buffer);
    // A pointer below buffer wraps to a huge offset and is refused here too.
    if (offset >= a->pos) return nullptr;

    if (offset == a->last && new_size <= a->reserved - a->last) {
        u64 end = a->last + new_size;
        if (end <= a->committed || arena_grow_to(a, end)) {
            if (zero && end > a->pos) memset(a->buffer + a->pos, 0, end - a->pos);
            a->pos = end;
            return ptr;
        }
    }

    u64 old_pos = a->pos;
    void* result = arena_push(a, new_size, 16, zero);
    u64 copy = old_pos - offset;
    if (copy > new_size) copy = new_size;
    memcpy(result, ptr, copy);
    return result;
}

void arena_reset(Arena* a) {
    if (a->file && !a->audit_registered) arena_audit_register(a);
    if (QV_MEM_AUDIT) {
        arena_audit_check(a);
        arena_audit_release(a);
    }
    a->pos = 0;
    a->last = 0;
}

void arena_trim(Arena* a) {
    if (!a->buffer || a->commit_chunk == 0) return;
    // Decommitted pages come back zeroed, which the reuse check accepts: only the walk is needed.
    if (QV_MEM_AUDIT) arena_audit_check(a);
    u64 keep = a->pos > a->commit_chunk ? a->pos : a->commit_chunk;
    keep = align_up(keep, a->commit_chunk);
    if (keep > a->reserved) keep = a->reserved;
    if (keep < a->committed) {
        os_mem_decommit(a->buffer + keep, a->committed - keep);
        a->committed = keep;
    }
}

void arena_destroy(Arena* a) {
    if (!a) return;
    if (a->audit_registered) mem_audit_clear_slot(a->audit_id);
    if (QV_MEM_AUDIT) {
        arena_audit_check(a);
        // A caller's block outlives the arena: poison it so stale pointers into it show. A reservation
        // of our own is unmapped below, and then any access faults by itself.
        if (!a->owns_memory && a->buffer) arena_audit_release(a);
        mem_audit_forget(a);
    }
    if (a->owns_memory) {
        // The reservation starts at the header; read its extent before releasing it.
        u8* end = a->buffer + a->reserved;
        os_mem_release(a, (u64)(end - (u8*)a));
    }
}

u64 arena_reserved(const Arena* a) { return a->reserved; }
u64 arena_committed(const Arena* a) { return a->committed; }
u64 arena_used(const Arena* a) { return a->pos; }
u64 arena_remaining(const Arena* a) { return a->reserved - a->pos; }
u64 arena_remaining_clamped(const Arena* a) { return a->pos >= a->reserved ? 0 : a->reserved - a->pos; }

// ---------------------------------------------------------------------------
// Allocator interface over an arena

static void* arena_alloc_fn(void* user, u64 size, u64 align, b32 zero) {
    return arena_push((Arena*)user, size, align, zero);
}
static void* arena_realloc_fn(void* user, void* ptr, u64 new_size, b32 zero) {
    return arena_realloc((Arena*)user, ptr, new_size, zero);
}
static i32 arena_reset_fn(void* user) {
    arena_reset((Arena*)user);
    return 0;
}
static void arena_destroy_fn(void* user) { arena_destroy((Arena*)user); }
// Arenas free all at once; a single free costs nothing.
static void arena_free_fn(void* user, void* ptr) {
    QV_UNUSED(user);
    QV_UNUSED(ptr);
}
static u64 arena_capacity_fn(void* user) { return ((Arena*)user)->reserved; }
static u64 arena_used_fn(void* user) { return ((Arena*)user)->pos; }
static u64 arena_remaining_fn(void* user) { return arena_remaining((Arena*)user); }

Allocator* arena_allocator(Allocator* out, Arena* a) {
    out->alloc = arena_alloc_fn;
    out->realloc = arena_realloc_fn;
    out->reset = arena_reset_fn;
    out->destroy = arena_destroy_fn;
    out->free = arena_free_fn;
    out->capacity = arena_capacity_fn;
    out->used = arena_used_fn;
    out->remaining = arena_remaining_fn;
    out->user = a;
    return out;
}

Arena* allocator_get_arena(const Allocator* allocator) {
    if (!allocator || allocator->alloc != arena_alloc_fn) return nullptr;
    return (Arena*)allocator->user;
}

// ---------------------------------------------------------------------------
// Temp scopes

TempScope* arena_temp_begin(TempScope* scope, Arena* a) {
    scope->arena = a;
    scope->pos = a->pos;
    scope->last = a->last;
    return scope;
}

void arena_temp_end(const TempScope* scope) {
    scope->arena->pos = scope->pos;
    scope->arena->last = scope->last;
}

// ---------------------------------------------------------------------------
// Containers

void* array_grow(void* items, u32* capacity, u32 needed, u32 item_size, u32 max_capacity, Allocator* allocator,
                 b32 zero) {
    if (needed <= *capacity) return items;
    // Counted in 64 bits: doubling a u32 past 2^31 would wrap to 0 and never reach `needed`.
    u64 cap = *capacity ? (u64)*capacity * 2 : 8;
    while (cap < needed) cap *= 2;
    if (cap > 0xFFFFFFFFull) cap = 0xFFFFFFFFull;
    if (max_capacity && cap > max_capacity) cap = max_capacity;
    void* result = allocator->realloc(allocator->user, items, cap * item_size, zero);
    *capacity = (u32)cap;
    return result;
}

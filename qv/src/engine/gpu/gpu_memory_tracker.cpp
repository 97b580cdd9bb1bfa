// The GPU memory tracker: every GPU allocation by label and category, with
// residency of mapped ranges and used-byte counters measured when a report is
// asked for. Process-wide; exists before and without a device. Main thread.
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/lib/allocator_tlsf.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_init.h"

#define GPU_MSG_MEMORY_TRACKER_OUT_MEMORY_ENTRIES "gpu memory tracker: out of memory (% entries)"
#define GPU_MSG_MEMORY_TRACKER_OUT_MEMORY_COUNTERS "gpu memory tracker: out of memory (% counters)"

#define TRACKER_RESERVE QV_MB(16)
#define TRACKER_COMMIT QV_KB(256)
#define TRACKER_FIRST_CAPACITY 1024u
#define TRACKER_FIRST_WATCHES 64u
#define TRACKER_RESIDENCY_MAX_PAGES 4096u

struct GpuMemoryWatch {
    const char* label;
    const u32* count;
    u32 bytes_per_element;
};

struct TrackerState {
    TlsfHeap* heap;
    Allocator allocator;
    // report.count is a high-water mark: removal leaves a zeroed hole and does not lower it. A
    // null label marks such a hole, so each walk over the entries has to test the label.
    GpuMemoryReport report;   // entries, count, total and the last measured sums
    u32 capacity;
    u32* free_positions;      // stack, in the same block after the entries
    u32 free_count;
    GpuMemoryWatch* watches;
    u32 watch_capacity;
};

static TrackerState g_tracker;

static void tracker_ready() {
    if (g_tracker.heap) return;
    g_tracker.heap = QV_TLSF_CREATE(TRACKER_RESERVE, TRACKER_COMMIT);
    tlsf_allocator(&g_tracker.allocator, g_tracker.heap);
}

// Entries and the free-position stack share one block and grow together.
static void tracker_grow() {
    u32 old_cap = g_tracker.capacity;
    u32 new_cap = old_cap ? old_cap * 2 : TRACKER_FIRST_CAPACITY;
    u64 entries_bytes = sizeof(GpuMemoryEntry) * (u64)new_cap;
    // The block may move, so pointers to entries do not survive an add; the indices handed to
    // callers do.
    u8* block = (u8*)g_tracker.allocator.realloc(g_tracker.allocator.user, g_tracker.report.entries,
                                                 entries_bytes + 4ull * new_cap, 1);
    QV_ASSERT_MSG(block, GPU_MSG_MEMORY_TRACKER_OUT_MEMORY_ENTRIES, new_cap);
    u32* stack = (u32*)(block + entries_bytes);
    // The old stack begins where the new entries will go, so it has to move before the memset
    // below clears that area. With 1024 old entries it shifts from behind entry 1023 to behind
    // entry 2047.
    if (old_cap) memmove(stack, block + sizeof(GpuMemoryEntry) * (u64)old_cap, 4ull * g_tracker.free_count);
    memset(block + sizeof(GpuMemoryEntry) * (u64)old_cap, 0, sizeof(GpuMemoryEntry) * (u64)(new_cap - old_cap));
    g_tracker.report.entries = (GpuMemoryEntry*)block;
    g_tracker.free_positions = stack;
    g_tracker.capacity = new_cap;
}

u32 gpu_memory_tracker_add(void* resource, const char* label, u32 category, u64 size, void* mapped_base,
                           u64 mapped_length) {
    tracker_ready();
    u32 index;
    if (g_tracker.free_count) {
        // The position freed last is reused first, and the table grows only once no holes are
        // left.
        index = g_tracker.free_positions[--g_tracker.free_count];
    } else {
        if (g_tracker.report.count == g_tracker.capacity) tracker_grow();
        index = g_tracker.report.count++;
    }
    GpuMemoryEntry* e = &g_tracker.report.entries[index];
    // The pointer is stored, not the text, so the string must outlive the entry. The fallback
    // keeps a live entry from looking like a hole.
    e->label = label ? label : "unlabeled";
    e->category = category;
    e->size = size;
    e->resident = 0;
    e->used = 0;
    e->mapped_base = mapped_base;
    e->mapped_length = mapped_length;
    e->resource = resource;
    g_tracker.report.total += size;
    return index;
}

u32 gpu_memory_tracker_add_memory(const char* label, u32 category, u64 size, void* mapped_base, u64 mapped_length) {
    return gpu_memory_tracker_add(nullptr, label, category, size, mapped_base, mapped_length);
}

static GpuMemoryEntry* live_entry(u32 index) {
    if (index == GPU_MEMORY_ENTRY_NONE || index >= g_tracker.report.count) return nullptr;
    GpuMemoryEntry* e = &g_tracker.report.entries[index];
    // A removed entry reads as absent, so removing an index twice pushes it on the free stack
    // once. That keeps the stack within the capacity reserved for it.
    return e->label ? e : nullptr;
}

void gpu_memory_tracker_remove(u32 index) {
    GpuMemoryEntry* e = live_entry(index);
    if (!e) return;
    // The size has to leave the total before the memset wipes it.
    g_tracker.report.total -= e->size;
    memset(e, 0, sizeof(*e));
    g_tracker.free_positions[g_tracker.free_count++] = index;
}

void gpu_memory_tracker_remove_resource(void* resource) {
    // Entries made by gpu_memory_tracker_add_memory carry a null resource, so a null search would
    // remove one of those.
    if (!resource) return;
    for (u32 i = 0; i < g_tracker.report.count; ++i) {
        GpuMemoryEntry* e = &g_tracker.report.entries[i];
        if (e->label && e->resource == resource) {
            gpu_memory_tracker_remove(i);
            return;
        }
    }
}

void gpu_memory_tracker_set_size(u32 index, u64 size) {
    GpuMemoryEntry* e = live_entry(index);
    if (!e) return;
    g_tracker.report.total = g_tracker.report.total - e->size + size;
    e->size = size;
}

u32 gpu_memory_tracker_set_used(const char* label, u64 bytes) {
    for (u32 i = 0; i < g_tracker.report.count; ++i) {
        GpuMemoryEntry* e = &g_tracker.report.entries[i];
        // Labels match by pointer, not by text: the caller must pass the very pointer it gave when
        // adding. The first match takes the value, and a return equal to the entry count means
        // none was found.
        if (e->label && e->label == label) {
            e->used = bytes;
            return i;
        }
    }
    return g_tracker.report.count;
}

void gpu_memory_tracker_register(const char* label, const u32* count, u32 bytes_per_element) {
    tracker_ready();
    u32 n = g_tracker.report.watch_count;
    if (n == g_tracker.watch_capacity) {
        u32 cap = g_tracker.watch_capacity ? g_tracker.watch_capacity * 2 : TRACKER_FIRST_WATCHES;
        g_tracker.watches = (GpuMemoryWatch*)g_tracker.allocator.realloc(g_tracker.allocator.user, g_tracker.watches,
                                                                         sizeof(GpuMemoryWatch) * (u64)cap, 1);
        QV_ASSERT_MSG(g_tracker.watches, GPU_MSG_MEMORY_TRACKER_OUT_MEMORY_COUNTERS, cap);
        g_tracker.watch_capacity = cap;
    }
    // The counter is read through this pointer at each report, so it must stay valid until it is
    // unregistered.
    g_tracker.watches[n] = GpuMemoryWatch{label, count, bytes_per_element};
    g_tracker.report.watch_count = n + 1;
}

u32 gpu_memory_tracker_unregister(const u32* count) {
    u32 n = g_tracker.report.watch_count;
    for (u32 i = 0; i < n; ++i) {
        if (g_tracker.watches[i].count == count) {
            // The last watch fills the gap, so removal does not keep the registration order. A
            // counter registered twice needs two calls.
            g_tracker.watches[i] = g_tracker.watches[n - 1];
            g_tracker.report.watch_count = n - 1;
            return i;
        }
    }
    return n;
}

u64 gpu_get_memory_tracker_total() { return g_tracker.report.total; }

// Resident bytes of a mapped range, counted page by page; ranges of more than 4096 pages are not
// measured.
static u64 mapped_residency(const void* base, u64 length) {
    if (!base || !length) return 0;
    u64 page = os_page_size();
    u64 pages = (length + page - 1) / page;
    if (pages > TRACKER_RESIDENCY_MAX_PAGES) return 0;
    // mincore needs a page-aligned start, so the range is widened downwards and may touch one page
    // more than its length suggests. With 4096-byte pages, 8192 bytes starting 2048 into a page
    // give pages = 2 but span = 3.
    u64 start = (u64)(uintptr_t)base & ~(page - 1);
    u64 end = (u64)(uintptr_t)base + length;
    u64 span = ((end - start) + page - 1) / page;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u8* flags = (u8*)s.allocator.alloc(s.allocator.user, span, 16, 1);
    u64 resident = 0;
    // The addresses asked about are base + k * page for k < pages: an unaligned range's last page
    // of the span holds none of them.
    if (mincore((void*)(uintptr_t)start, span * page, flags) == 0) {
        // Bit 0 of each byte says whether the page is resident; the other bits are masked off.
        // Whole pages are counted, so a resident range of 100 bytes reports a full page.
        for (u64 i = 0; i < pages; ++i) resident += flags[i] & 1;
    }
    tctx_temp_end(&s.temp);
    return resident * page;
}

// The resident set of the process from /proc/self/statm; 0 when it cannot be read.
static u64 process_working_set() {
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    // One byte is held back for the terminator that the parsing loops below rely on to stop.
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* p = text;
    while (*p && *p != ' ') p++;  // skip the total size
    while (*p == ' ') p++;
    u64 pages = 0;
    b32 digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // The second field is the resident page count: "5000 1200 300" gives 1200, which at 4096
        // bytes a page is 4915200 bytes.
        pages = pages * 10 + (u64)(*p - '0');
        digits = 1;
    }
    return digits ? pages * os_page_size() : 0;
}

GpuMemoryReport* gpu_get_memory_report() {
    GpuMemoryReport* r = &g_tracker.report;
    r->resident = 0;
    for (u32 i = 0; i < r->count; ++i) {
        GpuMemoryEntry* e = &r->entries[i];
        e->resident = e->label ? mapped_residency(e->mapped_base, e->mapped_length) : 0;
        r->resident += e->resident;
    }
    r->used = 0;
    for (u32 w = 0; w < r->watch_count; ++w) {
        const GpuMemoryWatch* watch = &g_tracker.watches[w];
        // The cast widens the product, so a large element count does not wrap at 32 bits.
        u64 value = (u64)*watch->count * watch->bytes_per_element;
        for (u32 i = 0; i < r->count; ++i) {
            GpuMemoryEntry* e = &r->entries[i];
            if (e->label && e->label == watch->label) e->used = value;
        }
        // Added once per watch, however many entries share its label: 1000 elements of 16 bytes
        // add 16000 here even if two entries each show 16000.
        r->used += value;
    }
    r->working_set = process_working_set();
    // The caller gets the tracker's own record, not a copy; later adds, removals and reports
    // change it.
    return r;
}

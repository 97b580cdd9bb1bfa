/*
 * Builds the text of a GPU memory report and logs it for the console command. The formatter merges
 * entries that share a label and category into rows, sorts the rows by allocated bytes and appends
 * them below the report's totals. Its working rows and the text come from the caller's allocator.
 * The reporting function passes scratch memory, so it logs the text before it gives that memory
 * back.
 */
#include "qv/src/engine/gpu_memory_stats.h"

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/lib/fmt_lines.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

// A percentage with exactly one decimal ("0.0").
static void push_one_decimal(StringBuilder* sb, f64 x) {
    char buf[FORMAT_DOUBLE_CAPACITY];
    const u32 n = format_double(x, buf, 1, 1);
    sb_push_str(sb, buf, n);
}

// One output row. The two flags tell a measured zero from a figure nobody could supply: without
// has_resident the row prints "n/a", without has_used the column is left out.
struct GpuMemAggregate {
    const char* name;
    i32 category;
    u64 allocated, resident, used;
    b32 has_resident, has_used;
};

const char* gpu_memory_category_label(i32 category) {
    switch (category) {
    case GPU_MEMORY_BUFFER: return "buffer";
    case GPU_MEMORY_TEXTURE: return "texture";
    case GPU_MEMORY_RENDER_TARGET: return "render_target";
    case GPU_MEMORY_DEPTH: return "depth";
    case GPU_MEMORY_INTERNAL: return "internal";
    default: return "?";
    }
}

String gpu_memory_stats_format(const GpuMemoryReport* report, Allocator* allocator) {
    // The extra element keeps the request above zero bytes for an empty report.
    GpuMemAggregate* agg = (GpuMemAggregate*)allocator->alloc(
        allocator->user, (u64)(report->count + 1) * sizeof(GpuMemAggregate), 8, 1);
    u32 n = 0;
    for (u32 i = 0; i < report->count; ++i) {
        const GpuMemoryEntry* e = &report->entries[i];
        if (!e->label) continue;
        // The layer can tell residency of entries it has a CPU mapping for.
        const b32 residency = e->mapped_base != nullptr;
        // Labels are matched by pointer, not by text, so equal strings at different addresses make
        // separate rows.
        u32 k = 0;
        while (k < n && !(agg[k].name == e->label && agg[k].category == (i32)e->category)) ++k;
        if (k < n) {
            agg[k].allocated += e->size;
            agg[k].resident += e->resident;
            if (residency) agg[k].has_resident = 1;
            if (e->used != 0) {
                agg[k].used = e->used;
                agg[k].has_used = 1;
            }
        } else {
            agg[n++] = GpuMemAggregate{e->label, (i32)e->category, e->size, e->resident, e->used, residency,
                                       e->used != 0};
        }
    }
    // Insertion sort, largest first. The strict comparison keeps rows of equal size in the order
    // they were first seen.
    for (u32 i = 1; i < n; ++i) {
        const GpuMemAggregate v = agg[i];
        u32 j = i;
        while (j > 0 && agg[j - 1].allocated < v.allocated) {
            agg[j] = agg[j - 1];
            --j;
        }
        agg[j] = v;
    }
    StringBuilder sb;
    sb_create(&sb, 8192, allocator);
    sb_push_cstr(&sb, "=== gpu memory stats ===\n");
    sb_formatf(&sb, "process footprint (xcode): %\n", fmt_bytes(report->working_set));
    sb_formatf(&sb, "gpu allocated: %\n", fmt_bytes(report->total));
    sb_formatf(&sb, "gpu resident (tracked): %\n", fmt_bytes(report->resident));
    sb_formatf(&sb, "gpu used (tracked): %\n", fmt_bytes(report->used));
    for (u32 k = 0; k < n; ++k) {
        const GpuMemAggregate* a = &agg[k];
        if (a->allocated == 0) continue;
        sb_formatf(&sb, "  [%] % allocated=%", gpu_memory_category_label(a->category), a->name, fmt_bytes(a->allocated));
        if (a->has_resident) {
            sb_formatf(&sb, " resident=%", fmt_bytes(a->resident));
        } else {
            sb_push_cstr(&sb, " resident=n/a");
        }
        if (a->has_used) {
            sb_formatf(&sb, " used=%", fmt_bytes(a->used));
            // The percentage is of resident bytes where known, else of allocated bytes: 30 used of
            // 40 resident and 100 allocated prints 75.0%. A zero base prints no percentage, which
            // avoids the division.
            const u64 base = a->has_resident ? a->resident : a->allocated;
            if (base != 0) {
                sb_push_cstr(&sb, " (");
                push_one_decimal(&sb, (f64)a->used / (f64)base * 100.0);
                sb_push_cstr(&sb, "%)");
            }
        }
        sb_push_cstr(&sb, "\n");
    }
    sb_push_cstr(&sb, "========================");
    // The builder is not released here, so the caller must keep the allocator's memory until it is
    // done with the text.
    return String{sb_data(&sb), (u32)sb_len(&sb)};
}

void gpu_memory_stats_report() {
    if (!is_main_thread()) return;
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    const String text = gpu_memory_stats_format(gpu_get_memory_report(), &sc.allocator);
    QV_INFO("engine", "%", fmt_lines(text));
    tctx_temp_end(&sc.temp);
}

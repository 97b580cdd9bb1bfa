/*
 * Turns a snapshot of the memory audit into a text table, largest committed size first, and logs
 * it as one message. The formatter reads nothing but the snapshot and takes its storage from the
 * allocator it is given, so it does not depend on the live audit. The report function lends it
 * scratch memory, which has to stay open until the text has been logged.
 */
#include "qv/src/engine/memory_stats.h"

#include "qv/src/lib/fmt_lines.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

// A percentage with exactly one decimal ("0.0").
static void push_one_decimal(StringBuilder* sb, f64 x) {
    char buf[FORMAT_DOUBLE_CAPACITY];
    const u32 n = format_double(x, buf, 1, 1);
    sb_push_str(sb, buf, n);
}

// Accepts both separators: "a/b\c.cpp" gives "c.cpp". The result points into path and is empty
// when path ends in a separator.
static const char* base_name(const char* path) {
    const char* b = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') b = p + 1;
    }
    return b;
}

// A whole of 0 gives 0.0 instead of a division by zero; 256 of 1024 gives 25.0.
static f64 percent(u64 part, u64 whole) { return whole ? (f64)part / (f64)whole * 100.0 : 0.0; }

String memory_stats_format(const MemAuditSnapshot* snap, Allocator* allocator) {
    const u32 n = snap->count;
    // Sorts row indices, because the snapshot is const. An empty snapshot still requests one
    // element, never zero bytes.
    u32* order = (u32*)allocator->alloc(allocator->user, (u64)(n ? n : 1) * sizeof(u32), 4, 0);
    // Committed sizes 10, 30, 30 give the order 1, 2, 0: equal rows keep their snapshot order.
    for (u32 i = 0; i < n; ++i) {
        u32 j = i;
        // Stable insertion by committed bytes, largest first.
        while (j > 0 && snap->rows[order[j - 1]].committed < snap->rows[i].committed) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    StringBuilder sb;
    sb_create(&sb, 16, allocator);
    sb_push_cstr(&sb, "=== memory stats ===\n");
    sb_formatf(&sb, "arenas: %\n", n);
    u64 reserved = 0, committed = 0, used = 0;
    char name[256];
    for (u32 k = 0; k < n; ++k) {
        const MemAuditSnapshotRow* r = &snap->rows[order[k]];
        if (r->label) {
            format_to_bufferf(name, sizeof name, "%", r->label);
        } else if (r->file) {
            format_to_bufferf(name, sizeof name, "%:%", base_name(r->file), r->line);
        } else {
            format_to_bufferf(name, sizeof name, "(unknown)");
        }
        sb_formatf(&sb, "  % reserved=% committed=% used=%", name, fmt_bytes(r->reserved), fmt_bytes(r->committed),
                   fmt_bytes(r->used));
        sb_push_cstr(&sb, " (");
        push_one_decimal(&sb, percent(r->used, r->committed));
        // Pushed as plain text, since sb_formatf treats a percent sign as a placeholder.
        sb_push_cstr(&sb, "%)\n");
        reserved += r->reserved;
        committed += r->committed;
        used += r->used;
    }
    sb_formatf(&sb, "arena totals: reserved=% committed=% used=%", fmt_bytes(reserved), fmt_bytes(committed),
               fmt_bytes(used));
    sb_push_cstr(&sb, " (");
    push_one_decimal(&sb, percent(used, committed));
    sb_push_cstr(&sb, "%)\n");
    sb_push_cstr(&sb, "====================");
    return String{sb_data(&sb), (u32)sb_len(&sb)};
}

void memory_stats_report() {
    if (!is_main_thread()) return;
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    const String text = memory_stats_format(mem_audit_snapshot(), &sc.allocator);
    QV_INFO("engine", "%", fmt_lines(text));
    // Ends the scratch scope only after logging, as the text was built with its allocator.
    tctx_temp_end(&sc.temp);
}

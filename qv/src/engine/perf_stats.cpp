/*
 * Measures frame cost on the main thread and offers it in two forms: a one-time report over a
 * window of frames, and running figures for an overlay. Between perf_frame_begin and
 * perf_frame_end, scopes collect CPU time and GPU timers; the frame end turns them into per-scope
 * figures, stores one sample while the window is open, and logs the report after its last frame.
 * perf_sample separately feeds a ring of recent frames, from which summaries and percentiles are
 * computed. All of it lives in one static record, and console commands restart the window or
 * change the GPU profiling level.
 */
#include "qv/src/engine/perf_stats.h"

#include <string.h>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu_memory_stats.h"
#include "qv/src/engine/ui/perf_overlay.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/fmt_lines.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_process.h"
#include "qv/src/os/os_thread.h"

#define PERF_NONE 0xFFFFFFFFu
// Level 0 is a valid request, so "nothing pending" needs a value outside the levels.
#define PERF_NO_PENDING_LEVEL 0xFFFFFFFFu

// One named GPU scope. A scope may run several times a frame, and each run takes its own timer:
// the first made entries of timers exist, and the first uses of them were begun in the current
// frame. Timers are kept and reused from slot 0 in the next frame.
struct PerfGpuScope {
    const char* name;
    GpuTimer timers[PERF_MAX_SCOPE_USES];
    u32 made;
    u32 uses;
    // In milliseconds; max_end is -1 when no timer of the scope had a valid result.
    f32 max_end, span, vertex, attributed;
    f32 history[PERF_HISTORY];
    f32 samples_attr[PERF_MAX_SAMPLES];
    f32 samples_span[PERF_MAX_SAMPLES];
    f32 samples_vertex[PERF_MAX_SAMPLES];
};

// accum grows while the frame runs; perf_frame_end moves it to previous, so readers get the figure
// of a finished frame and not a partial sum.
struct PerfCpuScope {
    const char* name;
    f32 accum;
    f32 previous;
    f32 samples[PERF_MAX_SAMPLES];
};

struct PerfStats {
    // seen counts frames since the window began, warm-up included; a sample's index is seen -
    // warmup.
    u32 frames, warmup, seen;
    b32 done;
    b32 commands_registered;
    u64 frame_start;

    f32 cpu[PERF_MAX_SAMPLES], dt[PERF_MAX_SAMPLES], gpu_frame[PERF_MAX_SAMPLES];
    u64 mem_used[PERF_MAX_SAMPLES], mem_commit[PERF_MAX_SAMPLES], gpu_mem[PERF_MAX_SAMPLES];
    // The process's resident memory at the window's first and last frame: the drivers' and the
    // libraries' heaps beside the engine's own figures (read twice, the read is a system call).
    u64 rss_first, rss_last;
    const char* layer_names[PERF_MAX_LAYER_TIMERS];
    f32 layer_samples[PERF_MAX_LAYER_TIMERS][PERF_MAX_SAMPLES];
    u32 layer_rows;

    u32 level;
    u32 pending_level;  // a "gpu_profile" from another thread, applied by the main thread
    PerfGpuScope gpu[PERF_MAX_GPU_SCOPES];
    u32 gpu_count;
    u32 timers_total;
    // The one GPU scope now open and the timer slot it uses; open_scope is PERF_NONE when none is.
    u32 open_scope, open_slot;
    u32 history_pos;

    PerfCpuScope cpus[PERF_MAX_CPU_SCOPES];
    u32 cpu_count;
    // Index into cpus for each nesting level, or PERF_NONE for a scope that is counted but not
    // timed.
    u32 stack_name[PERF_CPU_STACK];
    u64 stack_start[PERF_CPU_STACK];
    u32 depth;

    f32 recent_frame[PERF_RECENT], recent_cpu[PERF_RECENT], recent_gpu[PERF_RECENT];
    // Samples ever taken, not the fill level: the next one goes to slot recent_total %
    // PERF_RECENT.
    u64 recent_total;
};

// Zero-initialised (the tables are megabytes); the non-zero starting values are set on first use.
static PerfStats g_perf;
// Kept outside g_perf, so the memset in perf_stats_reset does not clear it.
static b32 g_perf_ready;

// registered is passed in so that a reset can carry the flag over and the commands are not
// registered a second time.
static void perf_defaults(b32 registered) {
    g_perf.frames = PERF_DEFAULT_FRAMES;
    g_perf.warmup = PERF_DEFAULT_WARMUP;
    g_perf.pending_level = PERF_NO_PENDING_LEVEL;
    g_perf.open_scope = PERF_NONE;
    g_perf.commands_registered = registered;
    g_perf_ready = 1;
}

static void perf_ready() {
    if (!g_perf_ready) perf_defaults(0);
}

// The pointer test settles the same literal without a string compare and also makes two null names
// equal; null never matches a text.
static b32 name_matches(const char* a, const char* b) { return a == b || (a && b && strcmp(a, b) == 0); }

// ---------------------------------------------------------------------------
// Selection

f32 perf_select(f32* v, u32 count, u32 rank) {
    // Quickselect: returns the value that would stand at rank if v were sorted, without sorting it
    // fully. It reorders v, so callers pass a copy. From 5, 1, 4, 2, 3, rank 2 returns 3. A rank
    // past the end means the largest value.
    if (count == 0) return 0.0f;
    if (rank >= count) rank = count - 1;
    // Signed, because i starts at lo - 1, which is -1 on the first pass.
    i64 lo = 0, hi = (i64)count - 1;
    while (lo < hi) {
        // The middle is rounded down on purpose: j then always ends below hi, so both possible
        // halves are smaller than the range and the loop terminates. Taking the upper middle could
        // repeat the same range forever.
        const f32 pivot = v[lo + (hi - lo) / 2];
        i64 i = lo - 1, j = hi + 1;
        for (;;) {
            do ++i; while (v[i] < pivot);
            do --j; while (v[j] > pivot);
            if (i >= j) break;
            const f32 t = v[i];
            v[i] = v[j];
            v[j] = t;
        }
        // After the partition, nothing in lo..j is greater than anything in j + 1..hi, so only the
        // side holding rank is searched further.
        if ((i64)rank <= j) hi = j;
        else lo = j + 1;
    }
    return v[rank];
}

// ---------------------------------------------------------------------------
// Commands

static void destroy_scope_timers() {
    // Runs before gpu_count is cleared, since the counts are the only way to find the timers.
    for (u32 i = 0; i < g_perf.gpu_count; ++i) {
        for (u32 k = 0; k < g_perf.gpu[i].made; ++k) gpu_timer_destroy(g_perf.gpu[i].timers[k]);
    }
    g_perf.gpu_count = 0;
    g_perf.timers_total = 0;
    g_perf.history_pos = 0;
}

static void apply_level(u32 level) {
    // Timers are kept while a scope is open, because open_scope and open_slot still refer to one
    // of them and its end has yet to be issued. Setting the same level again keeps the tables and
    // their history.
    if (level != g_perf.level && g_perf.open_scope == PERF_NONE) destroy_scope_timers();
    g_perf.level = level;
}

static void cmd_perf_window(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    if (!is_main_thread()) return;
    perf_ready();
    u32 n = 0;
    // The upper limit is the length of the sample arrays, and at least one frame is needed because
    // the report reads element 0 and divides by the count.
    if (cstr_parse_uint(ctx->args, &n) && n >= 1 && n <= PERF_MAX_SAMPLES) {
        g_perf.frames = n;
        // No warm-up for a requested window: the next perf_frame_end stores sample 0.
        g_perf.warmup = 0;
        g_perf.seen = 0;
        g_perf.done = 0;
        QV_INFO("engine", PERF_STATS_MSG_WINDOW_MEASURING, n);
    } else {
        QV_WARN("engine", PERF_STATS_MSG_WINDOW_EXPECTED, PERF_MAX_SAMPLES, ctx->args);
    }
}

static void cmd_gpu_profile(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    u32 level = 0;
    if (!cstr_parse_uint(ctx->args, &level) || level > 2) {
        QV_WARN("engine", PERF_STATS_MSG_PROFILE_EXPECTED, ctx->args);
        return;
    }
    // The scope tables belong to the main thread: another thread leaves the change to it.
    if (is_main_thread()) {
        perf_ready();
        apply_level(level);
    } else {
        // Picked up by the next perf_frame_begin. There is one slot, so a second request before
        // then replaces the first.
        atomic_store_release(&g_perf.pending_level, level);
    }
    QV_INFO("engine", PERF_STATS_MSG_PROFILE_LEVEL, level);
}

static void cmd_gpumem(QvCommandContext* ctx, void* user) {
    QV_UNUSED(ctx);
    QV_UNUSED(user);
    gpu_memory_stats_report();
}

static void register_command(const char* name, QvCommandFn fn) {
    QvCommandDesc d = {};
    d.name = name;
    d.fn = fn;
    d.flags = QV_CMD_AUTOMATION;
    qv_command_register_desc(&d);
}

// ---------------------------------------------------------------------------
// Frames

void perf_frame_begin() {
    if (!is_main_thread()) return;
    // Has to come before the exchange below: in the zeroed record pending_level would read as a
    // request for level 0.
    perf_ready();
    if (!g_perf.commands_registered) {
        g_perf.commands_registered = 1;
        register_command("perf_window", cmd_perf_window);
        register_command("gpumem", cmd_gpumem);
        register_command("gpu_profile", cmd_gpu_profile);
    }
    // Reads and clears the request in one step, so one arriving at the same moment is not
    // overwritten and lost.
    const u32 pending = atomic_exchange(&g_perf.pending_level, PERF_NO_PENDING_LEVEL);
    if (pending != PERF_NO_PENDING_LEVEL) apply_level(pending);
    // Taken last, so that registering commands and changing the level do not count towards the
    // frame's CPU time.
    g_perf.frame_start = os_time_ns();
}

void perf_sample(f32 frame_ms, f32 cpu_ms, f32 gpu_ms) {
    if (!is_main_thread()) return;
    const u32 at = (u32)(g_perf.recent_total % PERF_RECENT);
    g_perf.recent_frame[at] = frame_ms;
    g_perf.recent_cpu[at] = cpu_ms;
    g_perf.recent_gpu[at] = gpu_ms;
    // Published after the three values are stored: a reader that loads the total with acquire
    // finds the slot it covers already filled.
    atomic_store_release(&g_perf.recent_total, g_perf.recent_total + 1);
}

// Tells scope timers from the other timers of the GPU layer, so that a scope does not also appear
// as a layer row.
static b32 is_scope_timer(GpuTimer t) {
    for (u32 i = 0; i < g_perf.gpu_count; ++i) {
        for (u32 k = 0; k < g_perf.gpu[i].made; ++k) {
            if (g_perf.gpu[i].timers[k].id == t.id) return 1;
        }
    }
    return 0;
}

// Splits the GPU timeline among scopes that may overlap: in order of end time, each scope gets the
// time from the previous end to its own. Ends of 2, 5, 5 and -1 give 2, 3, 0 and 0, so the shares
// add up to the latest end and no time is counted twice.
void perf_attribute(const f32* max_end, u32 count, f32* out) {
    u32 order[PERF_MAX_GPU_SCOPES];
    u32 n = 0;
    for (u32 i = 0; i < count && i < PERF_MAX_GPU_SCOPES; ++i) {
        out[i] = 0.0f;
        // A negative end means no result: the scope gets 0 and does not move the point the next
        // share is measured from.
        if (max_end[i] < 0.0f) continue;
        u32 j = n++;
        // Stable insertion by end: equal ends keep registration order.
        while (j > 0 && max_end[order[j - 1]] > max_end[i]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    f32 prev = 0.0f;
    for (u32 k = 0; k < n; ++k) {
        const f32 d = max_end[order[k]] - prev;
        out[order[k]] = d > 0.0f ? d : 0.0f;
        prev = max_end[order[k]];
    }
}

static void attribute_gpu_times() {
    f32 ends[PERF_MAX_GPU_SCOPES] = {}, attributed[PERF_MAX_GPU_SCOPES] = {};
    for (u32 i = 0; i < g_perf.gpu_count; ++i) ends[i] = g_perf.gpu[i].max_end;
    perf_attribute(ends, g_perf.gpu_count, attributed);
    for (u32 i = 0; i < g_perf.gpu_count; ++i) g_perf.gpu[i].attributed = attributed[i];
}

static void write_report();

// Returns 1 only for the frame that completes the window and logs the report. The order matters:
// timer results are read before uses is cleared, and the per-scope figures are settled before the
// window stores them.
b32 perf_frame_end() {
    if (!is_main_thread()) return 0;
    perf_ready();
    // A scope still open was never ended: its timer holds a begin without an end. It reads as no
    // result this frame, and its timer is given up so no later frame reads the unwritten stamp.
    if (g_perf.open_scope != PERF_NONE) {
        PerfGpuScope* s = &g_perf.gpu[g_perf.open_scope];
        const u32 slot = g_perf.open_slot;
        gpu_timer_destroy(s->timers[slot]);
        // The last timer fills the gap, keeping the existing ones contiguous. With slot 1 open out
        // of 3 made, timer 2 moves to slot 1, made becomes 2 and uses becomes 1, so only slot 0 is
        // read below.
        s->timers[slot] = s->timers[s->made - 1];
        s->timers[s->made - 1] = GpuTimer{};
        --s->made;
        --g_perf.timers_total;
        if (s->uses > slot) s->uses = slot;
    }
    b32 any_valid = 0;
    for (u32 i = 0; i < g_perf.gpu_count; ++i) {
        PerfGpuScope* s = &g_perf.gpu[i];
        f32 min_begin = 0.0f, max_end = -1.0f, vertex = 0.0f;
        b32 valid = 0;
        for (u32 k = 0; k < s->uses && k < s->made; ++k) {
            const GpuTimerRange r = gpu_timer_range(s->timers[k]);
            if (!r.valid) continue;
            // The first valid result sets both bounds; later ones widen them. Uses at 1 to 2 ms
            // and 4 to 6 ms give a span of 5, the gap between them included.
            if (!valid || r.start_ms < min_begin) min_begin = r.start_ms;
            if (!valid || r.end_ms > max_end) max_end = r.end_ms;
            const f32 vd = (f32)r.zero - r.start_ms;
            // Adds up over the scope's uses; a difference of 0 or less contributes nothing.
            if (vd > 0.0f) vertex += vd;
            valid = 1;
        }
        s->max_end = valid ? max_end : -1.0f;
        s->span = valid ? max_end - min_begin : 0.0f;
        s->vertex = vertex;
        any_valid |= valid;
    }
    // With no valid result at all, the shares of the previous frame stay and are entered in the
    // history again, rather than a drop to 0.
    if (any_valid) attribute_gpu_times();
    for (u32 i = 0; i < g_perf.gpu_count; ++i) g_perf.gpu[i].history[g_perf.history_pos] = g_perf.gpu[i].attributed;
    // One position serves every scope's history, so it moves only after all of them are written.
    g_perf.history_pos = (g_perf.history_pos + 1) % PERF_HISTORY;
    for (u32 i = 0; i < g_perf.cpu_count; ++i) {
        g_perf.cpus[i].previous = g_perf.cpus[i].accum;
        g_perf.cpus[i].accum = 0.0f;
    }
    // Drops CPU scopes that were left open, so a missing end cannot shift the nesting of later
    // frames.
    g_perf.depth = 0;
    for (u32 i = 0; i < g_perf.gpu_count; ++i) g_perf.gpu[i].uses = 0;
    g_perf.open_scope = PERF_NONE;

    // The steps above run on every frame, since the overlay needs them after the window is done;
    // only the sampling below stops.
    if (g_perf.done) return 0;
    // With warmup 2 and frames 3, seen values 2, 3 and 4 fill samples 0, 1 and 2, and the report
    // is written once seen reaches 5.
    if (g_perf.seen >= g_perf.warmup && g_perf.seen < g_perf.warmup + g_perf.frames) {
        const u32 i = g_perf.seen - g_perf.warmup;
        g_perf.cpu[i] = (f32)os_ns_to_ms(os_time_diff_ns(os_time_ns(), g_perf.frame_start));
        const EngineContext* ctx = qv_engine_context();
        // The context holds seconds; without a context the sample is 0.
        g_perf.dt[i] = ctx ? ctx->dt * 1000.0f : 0.0f;
        g_perf.gpu_frame[i] = (f32)gpu_get_gpu_frame_ms();
        u32 rows = 0;
        for (u32 k = 0; k < gpu_timer_count() && rows < PERF_MAX_LAYER_TIMERS; ++k) {
            const GpuTimer t = gpu_timer_at(k);
            if (is_scope_timer(t)) continue;
            g_perf.layer_names[rows] = gpu_timer_name(t);
            g_perf.layer_samples[rows][i] = gpu_timer_ms(t);
            ++rows;
        }
        // Keeps the largest row count of any sampled frame, which is how many layer lines the
        // report prints.
        if (rows > g_perf.layer_rows) g_perf.layer_rows = rows;
        for (u32 s = 0; s < g_perf.gpu_count; ++s) {
            g_perf.gpu[s].samples_attr[i] = g_perf.gpu[s].attributed;
            g_perf.gpu[s].samples_span[i] = g_perf.gpu[s].span;
            g_perf.gpu[s].samples_vertex[i] = g_perf.gpu[s].vertex;
        }
        // Reads previous, because accum was already moved there and cleared above.
        for (u32 c = 0; c < g_perf.cpu_count; ++c) g_perf.cpus[c].samples[i] = g_perf.cpus[c].previous;
        const MemAuditSnapshot* snap = mem_audit_snapshot();
        u64 used = 0, committed = 0;
        for (u32 r = 0; r < snap->count; ++r) {
            used += snap->rows[r].used;
            committed += snap->rows[r].committed;
        }
        g_perf.mem_used[i] = used;
        g_perf.mem_commit[i] = committed;
        g_perf.gpu_mem[i] = gpu_get_memory_tracker_total();
        if (i == 0) g_perf.rss_first = os_process_resident_bytes();
        if (i + 1 == g_perf.frames) g_perf.rss_last = os_process_resident_bytes();
    }
    g_perf.seen += 1;
    if (g_perf.seen == g_perf.warmup + g_perf.frames) {
        write_report();
        g_perf.done = 1;
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Report

static void ms_line(StringBuilder* sb, Arena* scratch, const char* label, const f32* series, u32 n) {
    f64 sum = 0.0;
    f32 lo = series[0], hi = series[0];
    // perf_select reorders its input, and the series has to keep its frame order. The copy stays
    // in the scratch arena until the caller ends the scope.
    f32* copy = (f32*)arena_push(scratch, (u64)n * sizeof(f32), 4, 0);
    for (u32 i = 0; i < n; ++i) {
        // The running sum is rounded to f32 at each step, so the average is that of a
        // single-precision sum despite the f64 variable.
        sum = (f64)((f32)sum + series[i]);
        if (series[i] < lo) lo = series[i];
        if (series[i] > hi) hi = series[i];
        copy[i] = series[i];
    }
    const f32 avg = (f32)sum / (f32)n;
    sb_formatf(sb, PERF_STATS_MSG_MS_LINE, label, avg, lo, hi, perf_select(copy, n, n / 2));
}

// Needs n of at least 1. The average is an integer division and drops the fraction.
static void bytes_line(StringBuilder* sb, const char* label, const u64* series, u32 n) {
    u64 sum = 0, lo = series[0], hi = series[0];
    for (u32 i = 0; i < n; ++i) {
        sum += series[i];
        if (series[i] < lo) lo = series[i];
        if (series[i] > hi) hi = series[i];
    }
    sb_formatf(sb, PERF_STATS_MSG_BYTES_LINE, label, fmt_bytes(sum / n), fmt_bytes(lo), fmt_bytes(hi));
}

static void write_report() {
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    Arena* scratch = sc.temp.arena;
    const u32 n = g_perf.frames;
    StringBuilder sb;
    sb_create(&sb, 512, &sc.allocator);
    sb_formatf(&sb, PERF_STATS_MSG_REPORT_HEADER, n, g_perf.warmup);
    ms_line(&sb, scratch, "cpu", g_perf.cpu, n);
    ms_line(&sb, scratch, "dt", g_perf.dt, n);
    ms_line(&sb, scratch, "gpu (frame)", g_perf.gpu_frame, n);
    for (u32 r = 0; r < g_perf.layer_rows; ++r) {
        ms_line(&sb, scratch, g_perf.layer_names[r] ? g_perf.layer_names[r] : "???", g_perf.layer_samples[r], n);
    }
    char label[160];
    for (u32 s = 0; s < g_perf.gpu_count; ++s) {
        const PerfGpuScope* g = &g_perf.gpu[s];
        ms_line(&sb, scratch, g->name, g->samples_attr, n);
        format_to_bufferf(label, sizeof label, "  % span", g->name);
        ms_line(&sb, scratch, label, g->samples_span, n);
        format_to_bufferf(label, sizeof label, "  % vertex", g->name);
        ms_line(&sb, scratch, label, g->samples_vertex, n);
    }
    for (u32 c = 0; c < g_perf.cpu_count; ++c) ms_line(&sb, scratch, g_perf.cpus[c].name, g_perf.cpus[c].samples, n);
    bytes_line(&sb, "cpu mem used", g_perf.mem_used, n);
    bytes_line(&sb, "cpu mem commit", g_perf.mem_commit, n);
    bytes_line(&sb, "gpu mem", g_perf.gpu_mem, n);
    sb_formatf(&sb, PERF_STATS_MSG_RSS_LINE, fmt_bytes(g_perf.rss_first), fmt_bytes(g_perf.rss_last));
    QV_INFO("engine", "%", fmt_lines(sb_data(&sb)));
    // Releases the builder's text and all copies made by ms_line at once, so it has to follow the
    // log call.
    tctx_temp_end(&sc.temp);
}

// ---------------------------------------------------------------------------
// Scopes

u32 perf_gpu_profile_level() { return atomic_load_acquire(&g_perf.level); }

void perf_gpu_scope_begin(const char* name) {
    perf_ready();
    // GPU scopes must not nest: a begin is ignored while another scope is open, and an end closes
    // whichever one is open.
    if (g_perf.level == 0 || !is_main_thread() || g_perf.open_scope != PERF_NONE) return;
    u32 i = 0;
    while (i < g_perf.gpu_count && !name_matches(g_perf.gpu[i].name, name)) ++i;
    if (i == g_perf.gpu_count) {
        if (g_perf.gpu_count == PERF_MAX_GPU_SCOPES) return;
        PerfGpuScope* s = &g_perf.gpu[g_perf.gpu_count++];
        // Only the pointer is kept, so the name has to outlive the table; a string literal does.
        s->name = name;
        s->made = 0;
        s->uses = 0;
        s->max_end = -1.0f;
        s->span = s->vertex = s->attributed = 0.0f;
        memset(s->history, 0, sizeof s->history);
    }
    PerfGpuScope* s = &g_perf.gpu[i];
    // The k-th use of the scope in this frame takes the k-th timer. A timer is created only when a
    // frame uses the scope more often than any before it.
    const u32 k = s->uses;
    if (k == PERF_MAX_SCOPE_USES) return;
    if (k >= s->made) {
        if (g_perf.timers_total == PERF_MAX_GPU_TIMERS) return;
        const GpuTimer t = gpu_timer_create(name);
        // An id below 2^32 counts as a failed creation. As with the limits above, the return
        // leaves open_scope unset, so the matching end does nothing.
        if (t.id < (1ull << 32)) return;
        ++g_perf.timers_total;
        s->timers[s->made++] = t;
    }
    g_perf.open_scope = i;
    g_perf.open_slot = k;
    s->uses = k + 1;
    gpu_timer_begin(s->timers[k]);
}

void perf_gpu_scope_end() {
    perf_ready();
    // The level is not checked here, so a scope begun before the level dropped to 0 still gets its
    // end.
    if (!is_main_thread() || g_perf.open_scope == PERF_NONE) return;
    gpu_timer_end(g_perf.gpu[g_perf.open_scope].timers[g_perf.open_slot]);
    g_perf.open_scope = PERF_NONE;
}

void perf_cpu_scope_begin(const char* name) {
    if (!is_main_thread()) return;
    // Counted even when the scope will not be timed, so that each end still pairs with its own
    // begin. Scopes beyond the stack only change the depth and store nothing.
    const u32 d = g_perf.depth++;
    if (d > PERF_CPU_STACK - 1) return;
    u32 index = PERF_NONE;
    // Deeper scopes get PERF_NONE as their index, and so does a new name once the table is full;
    // their ends then add no time.
    if (d < PERF_CPU_TIMED_DEPTH) {
        u32 i = 0;
        while (i < g_perf.cpu_count && !name_matches(g_perf.cpus[i].name, name)) ++i;
        if (i == g_perf.cpu_count && g_perf.cpu_count < PERF_MAX_CPU_SCOPES) {
            g_perf.cpus[g_perf.cpu_count].name = name;
            g_perf.cpus[g_perf.cpu_count].accum = 0.0f;
            g_perf.cpus[g_perf.cpu_count].previous = 0.0f;
            ++g_perf.cpu_count;
        }
        if (i < g_perf.cpu_count) index = i;
    }
    g_perf.stack_name[d] = index;
    // Read last, so the name lookup is not part of the measured time.
    g_perf.stack_start[d] = os_time_ns();
}

void perf_cpu_scope_end() {
    if (!is_main_thread() || g_perf.depth == 0) return;
    const u32 d = --g_perf.depth;
    if (d > PERF_CPU_STACK - 1 || g_perf.stack_name[d] == PERF_NONE) return;
    // Added, not assigned: several runs in one frame sum up. Time in a nested scope also counts
    // towards the scope around it.
    g_perf.cpus[g_perf.stack_name[d]].accum += (f32)os_ns_to_ms(os_time_diff_ns(os_time_ns(), g_perf.stack_start[d]));
}

u32 perf_gpu_scope_count() { return g_perf.gpu_count; }
const char* perf_gpu_scope_name(u32 index) { return index < g_perf.gpu_count ? g_perf.gpu[index].name : nullptr; }

// Averages the whole ring. A scope's history starts as zeros, so its mean climbs to the true level
// over the first PERF_HISTORY frames.
f32 perf_gpu_scope_mean_ms(u32 index) {
    if (index >= g_perf.gpu_count) return 0.0f;
    f32 sum = 0.0f;
    for (u32 i = 0; i < PERF_HISTORY; ++i) sum += g_perf.gpu[index].history[i];
    return sum / (f32)PERF_HISTORY;
}

// The total of the last finished frame, or 0 for a name that was never timed.
f32 perf_cpu_scope_ms(const char* name) {
    for (u32 i = 0; i < g_perf.cpu_count; ++i) {
        if (name_matches(g_perf.cpus[i].name, name)) return g_perf.cpus[i].previous;
    }
    return 0.0f;
}

// ---------------------------------------------------------------------------
// Recent frames

PerfSummary perf_summary(u32 n) {
    PerfSummary s = {};
    s.total = atomic_load_acquire(&g_perf.recent_total);
    const u32 available = s.total < PERF_RECENT ? (u32)s.total : PERF_RECENT;
    // An n of 0, or one larger than what the ring holds, means all available frames.
    if (!(n > 0 && n < available)) n = available;
    s.n = n;
    // Leaves before the scratch scope opens and before any division by n; the other figures stay
    // 0.
    if (n == 0) return s;
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    f32* copy = (f32*)arena_push(sc.temp.arena, (u64)n * sizeof(f32), 4, 0);
    f64 frame = 0.0, cpu = 0.0, gpu = 0.0;
    for (u32 i = 0; i < n; ++i) {
        // Walks the newest n samples, oldest first: a total of 10 with n 3 reads samples 7, 8 and
        // 9, each wrapped into the ring.
        const u32 at = (u32)((s.total - n + i) % PERF_RECENT);
        frame += g_perf.recent_frame[at];
        cpu += g_perf.recent_cpu[at];
        gpu += g_perf.recent_gpu[at];
        copy[i] = g_perf.recent_frame[at];
    }
    s.frame_ms_avg = (f32)(frame / n);
    s.cpu_ms_avg = (f32)(cpu / n);
    s.gpu_ms_avg = (f32)(gpu / n);
    // A near-zero average gives 0 instead of a huge or infinite rate.
    s.fps = s.frame_ms_avg > 0.001f ? 1000.0f / s.frame_ms_avg : 0.0f;
    // Nearest rank, turned into an index from 0: for n = 150, 148.5 rounds up to 149 and gives
    // index 148, the second largest time. For small n, such as 50, it is the maximum.
    u32 rank = (u32)__builtin_ceil(0.99 * n);
    rank = rank > 0 ? rank - 1 : 0;
    s.frame_ms_p99 = perf_select(copy, n, rank);
    tctx_temp_end(&sc.temp);
    return s;
}

// Copies the newest frames, oldest first, and returns how many were written; a small capacity
// drops the older ones.
u32 perf_recent_frame_ms(f32* out, u32 capacity) {
    const u64 total = atomic_load_acquire(&g_perf.recent_total);
    const u32 available = total < PERF_RECENT ? (u32)total : PERF_RECENT;
    const u32 n = capacity < available ? capacity : available;
    for (u32 i = 0; i < n; ++i) out[i] = g_perf.recent_frame[(total - n + i) % PERF_RECENT];
    return n;
}

// ---------------------------------------------------------------------------
// Overlay source

static PerfOverlaySummary source_summary(void* user, u32 n) {
    QV_UNUSED(user);
    const PerfSummary s = perf_summary(n);
    // Initialised by position, so the values have to follow the field order of PerfOverlaySummary.
    return PerfOverlaySummary{s.n, s.total, s.frame_ms_avg, s.frame_ms_p99, s.fps, s.cpu_ms_avg, s.gpu_ms_avg};
}
static u32 source_scope_count(void* user) {
    QV_UNUSED(user);
    return perf_gpu_scope_count();
}
static const char* source_scope_name(void* user, u32 index) {
    QV_UNUSED(user);
    return perf_gpu_scope_name(index);
}
static f32 source_scope_mean(void* user, u32 index) {
    QV_UNUSED(user);
    return perf_gpu_scope_mean_ms(index);
}
static b32 source_window_size(void* user, u32* width, u32* height) {
    QV_UNUSED(user);
    const EngineContext* ctx = qv_engine_context();
    // On 0 the caller's width and height are left untouched.
    if (!ctx) return 0;
    *width = ctx->width;
    *height = ctx->height;
    return 1;
}
static void source_safe_area(void* user, f32 insets[4]) {
    QV_UNUSED(user);
    const EngineContext* ctx = qv_engine_context();
    if (!ctx) {
        memset(insets, 0, 4 * sizeof(f32));
        return;
    }
    // The context keeps them pairwise swapped; the overlay wants them as the resize received them.
    insets[0] = ctx->safe_area[1];
    insets[1] = ctx->safe_area[0];
    insets[2] = ctx->safe_area[3];
    insets[3] = ctx->safe_area[2];
}

// The callbacks read the module's static state and ignore their user argument, so user can stay
// zero.
PerfOverlaySource perf_overlay_source() {
    PerfOverlaySource s = {};
    s.summary = source_summary;
    s.scope_count = source_scope_count;
    s.scope_name = source_scope_name;
    s.scope_mean_ms = source_scope_mean;
    s.window_size = source_window_size;
    s.safe_area = source_safe_area;
    return s;
}

void perf_stats_reset() {
    // Has to come before the memset, which would wipe the handles and leave the timers
    // undestroyed.
    destroy_scope_timers();
    // Saved across the memset, because the commands themselves stay registered. Everything else,
    // the profiling level included, returns to its starting value.
    const b32 registered = g_perf.commands_registered;
    memset(&g_perf, 0, sizeof g_perf);
    perf_defaults(registered);
}

/*
 * Turns requested lane counts and the CPU topology into a LanePlan, then reports, applies and
 * watches over it. lane_plan_resolve gathers the settings and hands the winning count to
 * lane_plan_build, which sizes the plan and orders processors; the log and placement functions
 * only read the result, the latter on each lane's own thread. The watchdog is separate state in
 * file-level variables: lane_watchdog_init sets the period and fatal flag before lanes start, and
 * waiting lanes then call lane_watchdog_report, which a try-lock and a timestamp limit to one
 * report per period.
 */
#include "qv/src/lib/lane_plan.h"

#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_cpu_topology.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_thread.h"

// ---------------------------------------------------------------------------
// Lane counts

b32 lane_count_parse(const char* text, u32* out) {
    if (!text || !text[0]) return 0;
    if (strcmp(text, "auto") == 0) {
        *out = 0;
        return 1;
    }
    u32 value = 0;
    u32 digits = 0;
    for (const char* p = text; *p; p++) {
        // Nine digits at most keep the value at or below 999999999, so the u32 arithmetic cannot
        // wrap. Leading zeros count as digits: "007" gives 7, while ten digits are refused
        // whatever their value.
        if (!char_is_digit(*p) || ++digits > 9) return 0;
        value = value * 10 + (u32)(*p - '0');
    }
    // Zero is refused because callers read a count of 0 as "auto".
    if (value == 0) return 0;
    *out = value;
    return 1;
}

u32 lane_count_clamp(u32 n) {
    if (n == 0) return 1;
    if (n > QV_MAX_LANES) {
        QV_WARN("lib", LANE_PLAN_MSG_LANES_REQUESTED_RUNNING_QV, n, (u32)QV_MAX_LANES);
        return QV_MAX_LANES;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Plan

LanePlan* lane_plan_build(LanePlan* plan, const OsCpuTopology* topology, u32 requested, u32 source,
                          u32 start_limit) {
    memset(plan, 0, sizeof *plan);
    plan->source = source;
    plan->requested = requested;

    u32 lp_count = topology ? topology->lp_count : 0;
    u32 logical = lp_count ? lp_count : 1;
    u32 quota = topology ? topology->cpu_quota : 0;
    // A quota of 0 means no limit, and one above the processor count changes nothing: 16
    // processors with a quota of 4 give 4 usable, with a quota of 32 they give 16.
    u32 usable = quota && quota < logical ? quota : logical;

    u32 cap = start_limit < QV_MAX_LANES ? start_limit : QV_MAX_LANES;
    if (cap == 0) cap = 1;
    // The plan already holds the count as written, so lowering the local copy leaves
    // plan->requested uncapped.
    if (requested > cap) {
        QV_WARN("lib", LANE_PLAN_MSG_LANES_REQUESTED_RUNNING, requested, cap,
                cap == QV_MAX_LANES ? "QV_MAX_LANES" : "the most this platform can start");
        requested = cap;
    }

    // A small request does not shrink the thread count: 2 lanes on 8 usable processors start 8
    // threads, 6 of them wide-only. A request above the usable count raises it instead.
    u32 threads = requested > usable ? requested : usable;
    plan->thread_count = threads < cap ? threads : cap;

    u32 lanes = requested;
    // An explicit count needs no clamp here, as it is already within both cap and thread_count.
    // The automatic one does: 8 cores under a quota of 4 would otherwise give more default lanes
    // than threads. A missing topology or a zero core count falls back to one default lane per
    // thread.
    if (!lanes) {
        if (topology) lanes = topology->classes_known ? topology->cores_per_class[0] : topology->core_count;
        if (lanes == 0 || lanes > plan->thread_count) lanes = plan->thread_count;
    }
    plan->lane_count = lanes;

    // First threads of cores before SMT siblings, so that default lanes get a core each while
    // free cores exist.
    u32 found = 0;
    // With smt_index 0, 1, 0, 1 the first pass takes processors 0 and 2 and the second 1 and 3,
    // giving the order 0, 2, 1, 3.
    for (u32 pass = 0; pass < 2; pass++) {
        for (u32 i = 0; i < lp_count && found < QV_MAX_LANES; i++) {
            b32 first_thread = topology->lps[i].smt_index == 0;
            if (first_thread == (pass == 0)) plan->processors[found++] = i;
        }
    }
    // Extra threads wrap around the table: with 4 processors and 6 threads, slots 4 and 5 repeat
    // slots 0 and 1. With nothing found the entries stay 0 from the memset, and the check also
    // avoids a modulo by zero.
    if (found > 0) {
        for (u32 j = found; j < plan->thread_count; j++) plan->processors[j] = plan->processors[j % found];
    }
    return plan;
}

// Reads an environment setting into a 32-byte buffer; 0 when unset, and when too long to be a
// value, which is refused naming what stands instead.
static u32 read_setting(const char* name, char* out, const char* instead) {
    return os_setting_read("lib", name, out, 32, instead);
}

LanePlan* lane_plan_resolve(LanePlan* plan, const char* lanes_arg, u32 config_lanes) {
    u32 arg_count = 0;
    // Validity is tracked apart from the count, since a valid "auto" also yields 0.
    b32 arg_valid = 0;
    if (lanes_arg) {
        arg_valid = lane_count_parse(lanes_arg, &arg_count);
        if (!arg_valid) {
            QV_WARN("lib", LANE_PLAN_MSG_LANES_NEITHER_POSITIVE_COUNT, lanes_arg);
        }
    }

    // Validated even when the command line already decided, so that a bad setting never goes unnoticed.
    char env[32];
    u32 env_count = 0;
    b32 env_valid = 0;
    if (read_setting("QV_LANES", env, LANE_PLAN_LANES_ENV_INSTEAD)) {
        env_valid = lane_count_parse(env, &env_count);
        if (!env_valid) {
            QV_WARN("lib", LANE_PLAN_MSG_QV_LANES_NEITHER_POSITIVE, (const char*)env);
        }
    }

    u32 placement = 0;
    char place[32];
    if (read_setting("QV_LANE_PLACEMENT", place, "off")) {
        // The match is case-sensitive, so "ON" is warned about and placement stays off.
        if (strcmp(place, "on") == 0) {
            placement = 1;
        } else if (strcmp(place, "off") != 0) {
            QV_WARN("lib", LANE_PLAN_MSG_QV_LANE_PLACEMENT_NEITHER, (const char*)place);
        }
    }

    u32 requested = 0;
    u32 source = LANE_PLAN_SOURCE_AUTO;
    // An explicit "auto" still wins over later sources: "--lanes auto" with QV_LANES=4 requests 0
    // and records the command line as source. An invalid argument falls through to the next
    // source.
    if (arg_valid) {
        requested = arg_count;
        source = LANE_PLAN_SOURCE_CMDLINE;
    } else if (env_valid) {
        requested = env_count;
        source = LANE_PLAN_SOURCE_ENV;
    } else if (config_lanes) {
        requested = config_lanes;
        source = LANE_PLAN_SOURCE_CONFIG;
    }

    lane_plan_build(plan, os_cpu_info(), requested, source, os_max_lanes());
    plan->placement = placement;
    // This cap lowers only the default lanes; thread_count stays, so the lanes cut here become
    // wide-only. It keys on the source, not on a zero request, so an "auto" written by the user is
    // not capped.
    if (source == LANE_PLAN_SOURCE_AUTO) {
        u32 cap = os_default_lane_cap();
        if (cap < plan->lane_count) plan->lane_count = cap;
    }
    return plan;
}

static const char* source_word(u32 source) {
    switch (source) {
        case LANE_PLAN_SOURCE_CMDLINE: return "--lanes";
        case LANE_PLAN_SOURCE_ENV: return "QV_LANES";
        case LANE_PLAN_SOURCE_CONFIG: return "QvAppConfig.lanes";
        default: return "auto";
    }
}

void lane_plan_log(const LanePlan* plan, const OsCpuTopology* topology) {
    char line[256];
    StringBuilder sb;
    sb_init(&sb, line, sizeof line);
    sb_formatf(&sb, "lanes: % (%) of % threads", plan->lane_count, source_word(plan->source), plan->thread_count);

    u32 per_class[OS_CPU_MAX_CLASSES] = {};
    u32 on_siblings = 0;
    u32 lp_count = topology ? topology->lp_count : 0;
    if (lp_count) {
        for (u32 i = 0; i < plan->lane_count && i < QV_MAX_LANES; i++) {
            u32 p = plan->processors[i];
            if (p >= lp_count) continue;
            const OsCpuLp* lp = &topology->lps[p];
            if (lp->smt_index != 0) {
                on_siblings++;
            } else {
                // Ranks past the last class are counted in the last bucket, which keeps the index
                // inside per_class.
                per_class[lp->class_rank < OS_CPU_MAX_CLASSES ? lp->class_rank : OS_CPU_MAX_CLASSES - 1]++;
            }
        }
    }
    for (u32 c = 0; c < OS_CPU_MAX_CLASSES; c++) {
        if (per_class[c]) sb_formatf(&sb, ", % on class-% cores", per_class[c], c);
    }
    if (on_siblings) sb_formatf(&sb, ", % on SMT siblings", on_siblings);
    sb_formatf(&sb, ", placement %", plan->placement ? "on" : "off");
    QV_INFO("lib", "%", (const char*)line);
}

void lane_place_thread(const LanePlan* plan, u32 slot) {
    if (!plan->placement || slot >= plan->thread_count || slot >= QV_MAX_LANES) return;
    // Indices refer to the process's processor table; one the table lacks cannot be placed on.
    u32 lp_count = os_cpu_info()->lp_count;
    if (plan->processors[slot] >= lp_count) return;

    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    // One entry per thread is enough, as each slot adds at most one processor.
    u32* list = (u32*)scratch.allocator.alloc(scratch.allocator.user, plan->thread_count * sizeof(u32), 16, 0);
    u32 count = 0;
    for (u32 i = 0; i < plan->thread_count; i++) {
        u32 p = plan->processors[i];
        if (p >= lp_count) continue;
        b32 seen = 0;
        // Slots that wrapped around share a processor, so duplicates are dropped. The list is
        // never empty, because this slot's own processor passed the range check above.
        for (u32 k = 0; k < count && !seen; k++) seen = list[k] == p;
        if (!seen) list[count++] = p;
    }
    if (!os_thread_set_placement(list, count, plan->processors[slot])) {
        QV_WARN("lib", LANE_PLAN_MSG_LANE_OS_REFUSED_PART, slot);
    }
    tctx_temp_end(&scratch.temp);
}

// ---------------------------------------------------------------------------
// Watchdog

static u32 g_watchdog_period = 600;
static u32 g_watchdog_fatal = 0;
static u32 g_watchdog_report_lock = 0;
static u64 g_watchdog_last_report = 0;  // os_time_ns of the last report; 0 before the first

u32 lane_watchdog_period() { return atomic_load_relaxed(&g_watchdog_period); }

u32 lane_watchdog_fatal() { return atomic_load_relaxed(&g_watchdog_fatal); }

void lane_watchdog_init(u32 default_seconds, u32 fatal) {
    u32 period = default_seconds;
    char watchdog_kept[24];
    // Built before the setting is read so that a refusal can name the period that stays, such as
    // "10 s".
    format_to_bufferf(watchdog_kept, sizeof watchdog_kept, "% s", period);
    char text[32];
    if (read_setting("QV_WATCHDOG_S", text, watchdog_kept)) {
        // Whole seconds or "off": "10x" is no period, and one past 32 bits is never taken as the largest.
        u32 seconds = 0;
        if (strcmp(text, "off") == 0) {
            period = 0;
        } else if (os_setting_number(text, 0xFFFFFFFFu, &seconds)) {
            period = seconds;
        } else {
            os_setting_refused("lib", "QV_WATCHDOG_S", text, LANE_PLAN_WATCHDOG_ENV_TEXT, watchdog_kept);
        }
    }
    atomic_store_relaxed(&g_watchdog_period, period);
    atomic_store_relaxed(&g_watchdog_fatal, fatal ? 1u : 0u);
    // Zero lets the next report through at once, however recently the last one was made.
    atomic_store_relaxed(&g_watchdog_last_report, (u64)0);
}

void lane_watchdog_report(const char* label, u32 seconds) {
    u32 unlocked = 0;
    // A lane that finds the lock taken returns instead of waiting, since another lane is already
    // reporting.
    if (!atomic_cas_acquire(&g_watchdog_report_lock, &unlocked, 1u)) {
        return;
    }
    u64 now = os_time_ns();
    // Widened before multiplying, because the largest accepted period in milliseconds does not fit
    // in 32 bits.
    u64 period_ms = (u64)lane_watchdog_period() * 1000;
    u64 last = g_watchdog_last_report;
    // Lanes stuck together reach this point moments apart. With a 10 s period, one arriving 200 ms
    // after a report gets the lock but logs nothing.
    if (last == 0 || os_ns_to_ms(os_time_diff_ns(now, last)) >= (f64)period_ms) {
        // A clock reading of 0 is stored as 1, since 0 stands for no report yet.
        g_watchdog_last_report = now ? now : 1;
        const u32 fatal = lane_watchdog_fatal();
        const i32 level = fatal ? LOG_ERROR : LOG_WARN;
        // Only the lanes of the scope the reporting lane waits in (or for): a lane outside it, idle or
        // parked, has no part in what is stuck.
        u32 totals[QV_MAX_LANES];
        const u32 n = lane_watch_positions(totals, QV_MAX_LANES);
        u32 most = 0;
        for (u32 j = 0; j < n; j++) {
            if (totals[j] > most) most = totals[j];
        }
        b32 any_behind = 0;
        for (u32 j = 0; j < n; j++) {
            // The furthest lane sets the mark: totals of 7, 7 and 5 name only lane 2, at 5 of 7.
            // Equal totals name no lane and lead to the general message below.
            if (totals[j] >= most) continue;
            any_behind = 1;
            QV_LOG_AT(level, "lib", __FILE__, (u32)__LINE__, LANE_PLAN_MSG_WATCHDOG_LANE_NEVER_REACHED, j, most,
                      totals[j], seconds, label);
        }
        if (!any_behind) {
            QV_LOG_AT(level, "lib", __FILE__, (u32)__LINE__, LANE_PLAN_MSG_WATCHDOG_S_WAITING_EVERY, seconds, label);
        }
        if (fatal) {
            os_abort();
        }
    }
    // The release pairs with the acquire above, so the next holder sees the updated
    // g_watchdog_last_report, which is a plain access inside the lock.
    atomic_store_release(&g_watchdog_report_lock, 0u);
}

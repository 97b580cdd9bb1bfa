// Lane plan, lane placement and the lane watchdog.
//
// Before any lane thread exists the engine decides how many lane threads to
// start, how many of them run the frame loop (the default lanes; the rest are
// wide-only lanes), and whether each lane is pinned to a logical processor:
//
//   LanePlan plan;
//   lane_plan_resolve(&plan, lanes_arg_or_null, config.lanes);   // "--lanes", QV_LANES, config, auto
//   lane_watchdog_init(10, 1);                                   // QV_WATCHDOG_S may override
//   ... create the lane contexts from plan.thread_count / plan.lane_count ...
//   lane_plan_log(&plan, os_cpu_info());
//   lane_place_thread(&plan, 0);              // and every lane thread with its slot, first thing
//
// The watchdog has no thread of its own: lane waits call lane_watchdog_report
// each time they have waited another full period, and the report names the
// lanes of the stuck scope whose sync count lags behind (and, when fatal, ends
// the process). Lanes outside that scope, idle or parked, are never named.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/thread_context.h"

// Messages of lane_plan.cpp (exact texts; tests compare against them).
#define LANE_PLAN_MSG_LANES_REQUESTED_RUNNING_QV "% lanes requested, running % (QV_MAX_LANES)"
#define LANE_PLAN_MSG_LANES_REQUESTED_RUNNING "% lanes requested, running % (%)"
#define LANE_PLAN_MSG_LANES_NEITHER_POSITIVE_COUNT "--lanes \"%\" is neither a positive count nor \"auto\"; ignoring it"
#define LANE_PLAN_MSG_QV_LANES_NEITHER_POSITIVE "QV_LANES=\"%\" is neither a positive count nor \"auto\"; ignoring it"
// What stands when QV_LANES is too long to be read.
#define LANE_PLAN_LANES_ENV_INSTEAD "--lanes, the configured count or auto"
#define LANE_PLAN_MSG_QV_LANE_PLACEMENT_NEITHER "QV_LANE_PLACEMENT=\"%\" is neither \"on\" nor \"off\"; keeping off"
#define LANE_PLAN_MSG_LANE_OS_REFUSED_PART "lane %: the OS refused part of its placement"
// What QV_WATCHDOG_S takes (its refusal is the settings' own, os_env.h).
#define LANE_PLAN_WATCHDOG_ENV_TEXT "whole seconds 0-4294967295 or \"off\""
#define LANE_PLAN_MSG_WATCHDOG_LANE_NEVER_REACHED \
    "lane watchdog: lane % never reached barrier % (it is at %) after % s waiting on % -- the frame is " \
    "stuck in that lane's code"
#define LANE_PLAN_MSG_WATCHDOG_S_WAITING_EVERY \
    "lane watchdog: % s waiting on % with every lane past the same barrier -- whatever is running has " \
    "not finished and no lane is late to a sync"

struct OsCpuTopology;

// Where the requested lane count came from.
enum LanePlanSource : u32 {
    LANE_PLAN_SOURCE_AUTO = 0,
    LANE_PLAN_SOURCE_CONFIG = 1,   // QvAppConfig.lanes
    LANE_PLAN_SOURCE_ENV = 2,      // QV_LANES
    LANE_PLAN_SOURCE_CMDLINE = 3,  // --lanes
};

struct LanePlan {
    u32 thread_count;  // lane threads to start, 1..64
    u32 lane_count;    // default lanes, 1..thread_count; the others are wide-only lanes
    u32 source;        // a LanePlanSource
    u32 requested;     // the count as written (0 for "auto"), before capping
    u32 placement;     // 1 when lanes are pinned to processors
    u32 processors[QV_MAX_LANES];  // per slot: index into the topology's processor table
};

// Fills plan from lanes_arg (the text after "--lanes", null when absent), QV_LANES, QV_LANE_PLACEMENT,
// config_lanes (0 = automatic) and the process's CPU topology. Invalid settings are warned about and
// ignored. Main thread, before lanes start. Returns plan.
LanePlan* lane_plan_resolve(LanePlan* plan, const char* lanes_arg, u32 config_lanes);
// The counts and processor order for a requested count (0 = automatic) from source, capped at
// start_limit and 64. Leaves placement 0. Returns plan.
LanePlan* lane_plan_build(LanePlan* plan, const OsCpuTopology* topology, u32 requested, u32 source,
                          u32 start_limit);
// Logs the plan's one-line summary at INFO (tag "lib").
void lane_plan_log(const LanePlan* plan, const OsCpuTopology* topology);
// Applies slot's placement to the calling thread when placement is on; nothing when it is off or
// slot >= thread_count. A refusal is logged and the lane runs unplaced.
void lane_place_thread(const LanePlan* plan, u32 slot);
// 1 with *out = the count (0 for "auto") when text is "auto" or 1 to 9 decimal digits with a
// non-zero value; 0 otherwise (out untouched).
b32 lane_count_parse(const char* text, u32* out);
// n limited to 1..64: 0 gives 1; above 64 logs a WARN and gives 64.
u32 lane_count_clamp(u32 n);

// ---------------------------------------------------------------------------
// Watchdog

// Sets the period (seconds, 0 = off) and whether a report ends the process, then applies
// QV_WATCHDOG_S ("off", or whole seconds). Also starts a fresh one-report-per-period window.
// Before lanes start.
void lane_watchdog_init(u32 default_seconds, u32 fatal);
// Called by a lane wait each time it has waited another full period: logs which lanes are behind
// (at most one report per period for the whole process; concurrent callers collapse into one) and,
// when fatal, ends the process. Any lane thread.
void lane_watchdog_report(const char* label, u32 seconds);
// The current period in seconds; 0 = off (600 until lane_watchdog_init). Any thread.
u32 lane_watchdog_period();
// 1 when a report ends the process. Any thread.
u32 lane_watchdog_fatal();

/*
 * Checks how lane and thread counts are chosen from a processor table, a request and the
 * environment, how threads are pinned, and how the watchdog reports a lane that does not arrive.
 * The plan tests feed hand-made processor tables to the build and log steps and compare the
 * captured warnings word for word. The watchdog tests either write the per-lane sync totals
 * directly and call the report themselves, or hold a real lane in its own code until the other
 * lanes' waits report it. Watchdog settings and sync totals are shared by the whole process, so
 * each test sets what it needs before it checks anything.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/os/os_cpu_topology.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_init.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/message_text.h"

namespace {

// One pointer for every sync site of this file: lane checks compare sites by pointer.
const char* const kFile = __FILE__;

// Sets environment variables for one test and removes them afterwards.
struct EnvScope {
    // Only names set through this object are removed at the end. A value that a variable had
    // before the test is not put back.
    std::vector<std::string> names;
    void set(const char* name, const char* value) {
        os_setenv(name, value);
        names.push_back(name);
    }
    ~EnvScope() {
        for (const std::string& n : names) os_setenv(n.c_str(), nullptr);
    }
};

// A hand-made processor table: (class rank, SMT index) per logical processor.
struct FakeTopology {
    // Backing store for t.lps, which points into this vector. The vector must not grow once the
    // pointer is taken.
    std::vector<OsCpuLp> lps;
    OsCpuTopology t = {};
    // Core numbers come from the entries: each SMT index 0 after the first entry starts a new
    // core, so siblings must directly follow their core's first thread. Entries (0,0), (0,1),
    // (0,0), (1,0) land on cores 0, 0, 1 and 2. The core totals are passed in and not derived,
    // which lets a case leave the classes unknown.
    FakeTopology(const std::vector<std::pair<u8, u8>>& entries, u32 cores, u32 cores_class0, u32 classes_known,
                 u32 quota = 0) {
        u32 core = 0;
        for (size_t i = 0; i < entries.size(); i++) {
            if (i > 0 && entries[i].second == 0) core++;
            lps.push_back({core, (u32)i, OS_CPU_SET_ID_BASE + (u32)i, 0, entries[i].first, entries[i].second});
        }
        t.lps = lps.empty() ? nullptr : lps.data();
        t.lp_count = (u32)lps.size();
        t.core_count = cores;
        t.cores_per_class[0] = cores_class0;
        t.classes_known = classes_known;
        t.cpu_quota = quota;
    }
    // A plain member copy would leave t.lps pointing into the other object's vector. The case
    // tables copy these objects, and since this constructor suppresses the implicit move, a
    // growing vector of cases goes through it too.
    FakeTopology(const FakeTopology& o) : lps(o.lps), t(o.t) { t.lps = lps.empty() ? nullptr : lps.data(); }
};

// n cores with `smt` threads each, listed core by core.
std::vector<std::pair<u8, u8>> cores_of(u32 n, u32 smt, u8 rank = 0) {
    // cores_of(2, 2) yields SMT indices 0, 1, 0, 1, the order the FakeTopology constructor
    // expects.
    std::vector<std::pair<u8, u8>> v;
    for (u32 c = 0; c < n; c++)
        for (u32 s = 0; s < smt; s++) v.push_back({rank, (u8)s});
    return v;
}

// Takes the first n slots, so a test can compare them without looking at the unused rest of the
// array.
std::vector<u32> procs(const LanePlan& p, u32 n) { return std::vector<u32>(p.processors, p.processors + n); }

std::vector<std::string> messages(OsLogCapture& c) {
    std::vector<std::string> v;
    for (auto& l : c.snapshot()) v.push_back(l.message);
    return v;
}

// A single-lane context whose syncs tell the watchdog to inspect `threads` slots.
void publish_watch_lanes(u8 threads) {
    static LaneBarrier barrier;
    static ThreadContext ctx;
    // Lane 0 of 1, so the sync below has nobody to wait for and returns on the calling thread.
    tctx_create(&ctx, 0, 1, &barrier, nullptr, QV_MB(1), QV_KB(64));
    // Set after creation, because the context is made for a single lane while the watchdog should
    // look at several slots.
    ctx.thread_count = threads;
    // The caller's own context goes back in place afterwards, so the test thread is left as it
    // was.
    ThreadContext* previous = tctx_get();
    tctx_set(&ctx);
    lane_sync(&ctx, kFile, 1);
    tctx_set(previous);
}

// Overwrites the first slots and leaves later ones alone. Tests call it after publish_watch_lanes,
// so these values replace whatever the sync in there counted.
void set_totals(const std::vector<u32>& totals) {
    for (size_t j = 0; j < totals.size(); j++) atomic_store_seq_cst(&tctx_sync_records[j].sync_total, totals[j]);
}

}  // namespace

// An accepted "auto" yields 0, which the planner takes as a request to choose by itself. Numbers
// may have at most nine digits: 1234567890 is refused although it would fit in 32 bits. Signs,
// blanks, trailing letters and any spelling of zero are refused as well.
TEST(LanePlan, CountParsing) {
    struct Case {
        const char* text;
        b32 ok;
        u32 value;
    };
    const Case cases[] = {
        {"auto", 1, 0},   {"4", 1, 4},     {"123456789", 1, 123456789}, {"1234567890", 0, 0}, {"0", 0, 0},
        {"000", 0, 0},    {"-2", 0, 0},    {" 4", 0, 0},                {"4x", 0, 0},         {"AUTO", 0, 0},
        {"", 0, 0},       {nullptr, 0, 0}, {"+3", 0, 0},
    };
    for (const Case& c : cases) {
        // The marker value shows that a refused text leaves the output untouched.
        u32 out = 777;
        EXPECT_EQ(lane_count_parse(c.text, &out), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(out, c.ok ? c.value : 777u) << (c.text ? c.text : "(null)");
    }

    OsLogCapture capture;
    EXPECT_EQ(lane_count_clamp(0), 1u);
    EXPECT_EQ(lane_count_clamp(64), 64u);
    // Raising 0 to 1 and accepting 64 must both be silent, so this is checked before the call that
    // warns.
    EXPECT_TRUE(capture.snapshot().empty());
    EXPECT_EQ(lane_count_clamp(100), 64u);
    EXPECT_TRUE(capture.has(LOG_WARN, "lib", qv_test_msg(LANE_PLAN_MSG_LANES_REQUESTED_RUNNING_QV, "100", "64")));
}

// Covers how the request, the table, the quota and the start limit combine. A request of 0 means
// automatic: one lane per class-0 core when the classes are known, otherwise one per core. Threads
// normally fill all logical processors, but never number fewer than the lanes.
TEST(LanePlan, BuildCountsFromTheTopology) {
    struct Case {
        const char* what;
        FakeTopology topo;
        u32 requested;
        // The most threads that may be started. 0xFFFFFFFF stands well above every count used
        // here, so only the last case of the table is limited by it.
        u32 start_limit;
        u32 lanes;
        u32 threads;
    };
    // A quota of 2 brings 8 automatic lanes and 16 threads down to 2 and 2. An explicit request of
    // 5 beats the quota, and the thread count rises with it to 5.
    std::vector<Case> cases = {
        {"explicit 4 on 16 logical", FakeTopology(cores_of(8, 2), 8, 8, 1), 4, 0xFFFFFFFF, 4, 16},
        {"auto, 8 cores of 16 logical", FakeTopology(cores_of(8, 2), 8, 8, 1), 0, 0xFFFFFFFF, 8, 16},
        {"auto, classes unknown", FakeTopology(cores_of(6, 1), 6, 0, 0), 0, 0xFFFFFFFF, 6, 6},
        {"quota of 2 limits the threads", FakeTopology(cores_of(8, 2), 8, 8, 1, 2), 0, 0xFFFFFFFF, 2, 2},
        {"explicit above the quota", FakeTopology(cores_of(8, 2), 8, 8, 1, 2), 5, 0xFFFFFFFF, 5, 5},
        {"no processors listed", FakeTopology({}, 0, 0, 0), 3, 0xFFFFFFFF, 3, 3},
        {"start limit 0 means one", FakeTopology(cores_of(4, 1), 4, 4, 1), 0, 0, 1, 1},
    };
    // 8 fast cores among 24 logical processors.
    std::vector<std::pair<u8, u8>> mixed = cores_of(8, 2);
    // Appends 8 cores of rank 1 with one thread each, giving 16 + 8 = 24 logical processors on 16
    // cores. The automatic choice still counts only the 8 of class 0.
    for (auto& e : cores_of(8, 1, 1)) mixed.push_back(e);
    cases.push_back({"auto, 8 class-0 cores of 24 logical", FakeTopology(mixed, 16, 8, 1), 0, 0xFFFFFFFF, 8, 24});

    for (Case& c : cases) {
        LanePlan plan;
        lane_plan_build(&plan, &c.topo.t, c.requested, LANE_PLAN_SOURCE_CMDLINE, c.start_limit);
        EXPECT_EQ(plan.lane_count, c.lanes) << c.what;
        EXPECT_EQ(plan.thread_count, c.threads) << c.what;
        EXPECT_EQ(plan.requested, c.requested) << c.what;
        // Building alone leaves placement off; it is lane_plan_resolve that reads the setting.
        EXPECT_EQ(plan.placement, 0u) << c.what;
    }
}

TEST(LanePlan, BuildCapsWithTheRightReason) {
    FakeTopology topo(cores_of(8, 2), 8, 8, 1);
    OsLogCapture capture;
    LanePlan plan;
    lane_plan_build(&plan, &topo.t, 100, LANE_PLAN_SOURCE_CMDLINE, 0xFFFFFFFF);
    // The plan keeps the number that was asked for, while lane_count holds what will run.
    EXPECT_EQ(plan.requested, 100u);
    EXPECT_EQ(plan.lane_count, 64u);
    EXPECT_EQ(plan.thread_count, 64u);
    // Here the start limit is the tighter bound. It holds the threads to 8 as well, although the
    // table lists 16 logical processors.
    lane_plan_build(&plan, &topo.t, 12, LANE_PLAN_SOURCE_CMDLINE, 8);
    EXPECT_EQ(plan.lane_count, 8u);
    EXPECT_EQ(plan.thread_count, 8u);
    // An exact comparison, so each build must give one warning with its own reason and no second
    // one for the same cap.
    EXPECT_EQ(messages(capture),
              (std::vector<std::string>{
                  qv_test_msg(LANE_PLAN_MSG_LANES_REQUESTED_RUNNING_QV, "100", "64"),
                  qv_test_msg(LANE_PLAN_MSG_LANES_REQUESTED_RUNNING, "12", "8", "the most this platform can start"),
              }));
}

TEST(LanePlan, ProcessorOrderPutsFirstThreadsBeforeSiblings) {
    // Table order: core 0 (entries 0, 1), core 1 (2, 3), ... with siblings at odd indices.
    FakeTopology topo(cores_of(4, 2), 4, 4, 1);
    LanePlan plan;
    // Ten lanes on 8 processors, so that the order has to wrap.
    lane_plan_build(&plan, &topo.t, 10, LANE_PLAN_SOURCE_CMDLINE, 0xFFFFFFFF);
    EXPECT_EQ(plan.thread_count, 10u);
    // The first threads of the four cores come first, then their siblings, and slots 8 and 9 start
    // over at entries 0 and 2.
    EXPECT_EQ(procs(plan, 10), (std::vector<u32>{0, 2, 4, 6, 1, 3, 5, 7, 0, 2}));

    FakeTopology none({}, 0, 0, 0);
    lane_plan_build(&plan, &none.t, 4, LANE_PLAN_SOURCE_CMDLINE, 0xFFFFFFFF);
    // Without a table every slot falls back to index 0.
    EXPECT_EQ(procs(plan, 4), (std::vector<u32>{0, 0, 0, 0}));
}

// The command line wins over the environment, the environment over the configured value, and
// automatic choice comes last. A value that cannot be used is warned about and skipped, so the
// next source decides. An explicit "auto" counts as a valid answer and stops the search, which is
// why its source stays the command line even with QV_LANES set to 8.
TEST(LanePlan, ResolvePrecedenceAndWarnings) {
    struct Case {
        const char* what;
        const char* arg;
        const char* env_lanes;
        const char* env_place;
        // Zero means that the configuration sets no count, as in the case where nothing is set.
        u32 config;
        u32 source;
        u32 requested;
        u32 placement;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"command line", "4", nullptr, nullptr, 0, LANE_PLAN_SOURCE_CMDLINE, 4, 0, {}},
        {"environment", nullptr, "8", nullptr, 3, LANE_PLAN_SOURCE_ENV, 8, 0, {}},
        {"command line wins, bad env still warned", "2", "lots", nullptr, 0, LANE_PLAN_SOURCE_CMDLINE, 2, 0,
         {qv_test_msg(LANE_PLAN_MSG_QV_LANES_NEITHER_POSITIVE, "lots")}},
        {"explicit auto keeps its source", "auto", "8", nullptr, 0, LANE_PLAN_SOURCE_CMDLINE, 0, 0, {}},
        {"bad command line falls through to config", "0", nullptr, nullptr, 3, LANE_PLAN_SOURCE_CONFIG, 3, 0,
         {qv_test_msg(LANE_PLAN_MSG_LANES_NEITHER_POSITIVE_COUNT, "0")}},
        {"nothing set", nullptr, nullptr, nullptr, 0, LANE_PLAN_SOURCE_AUTO, 0, 0, {}},
        {"placement on", "2", nullptr, "on", 0, LANE_PLAN_SOURCE_CMDLINE, 2, 1, {}},
        {"placement off", "2", nullptr, "off", 0, LANE_PLAN_SOURCE_CMDLINE, 2, 0, {}},
        {"placement is case-sensitive", "2", nullptr, "ON", 0, LANE_PLAN_SOURCE_CMDLINE, 2, 0,
         {qv_test_msg(LANE_PLAN_MSG_QV_LANE_PLACEMENT_NEITHER, "ON")}},
        // Longer than the 31 characters a setting holds: refused in one warning, never read as unset.
        {"lanes too long", nullptr, "00000000000000000000000000000008", nullptr, 3, LANE_PLAN_SOURCE_CONFIG, 3, 0,
         {qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_LANES", "00000000000000000000000000000008", "at most 31 characters",
                      LANE_PLAN_LANES_ENV_INSTEAD)}},
        {"placement too long", "2", nullptr, "on                               ", 0, LANE_PLAN_SOURCE_CMDLINE, 2, 0,
         {qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_LANE_PLACEMENT", "on                               ",
                      "at most 31 characters", "off")}},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so the variables of one case are gone before the next one
        // starts.
        EnvScope env;
        if (c.env_lanes) env.set("QV_LANES", c.env_lanes);
        if (c.env_place) env.set("QV_LANE_PLACEMENT", c.env_place);
        OsLogCapture capture;
        LanePlan plan;
        lane_plan_resolve(&plan, c.arg, c.config);
        EXPECT_EQ(plan.source, c.source) << c.what;
        EXPECT_EQ(plan.requested, c.requested) << c.what;
        EXPECT_EQ(plan.placement, c.placement) << c.what;
        // An automatic count depends on the machine that runs the test, so only explicit requests
        // are compared.
        if (c.requested) {
            EXPECT_EQ(plan.lane_count, c.requested) << c.what;
        }
        EXPECT_GE(plan.thread_count, plan.lane_count) << c.what;
        // Cases without warnings compare against an empty list, so an unexpected message fails
        // them too.
        EXPECT_EQ(messages(capture), c.warnings) << c.what;
    }
}

// The breakdown counts lanes and not threads, and leaves out groups with no lanes. When the table
// is empty it disappears altogether.
TEST(LanePlan, SummaryLine) {
    // Entries: 0 class-0 core, 1 its sibling, 2 class-0 core, 3 class-1 core.
    FakeTopology topo({{0, 0}, {0, 1}, {0, 0}, {1, 0}}, 3, 2, 1);
    LanePlan plan = {};
    plan.thread_count = 5;
    plan.lane_count = 4;
    plan.source = LANE_PLAN_SOURCE_CMDLINE;
    // Indices into the table. The first four slots are the lanes: entries 0 and 2 are class-0
    // cores, 3 is a class-1 core and 1 is a sibling, giving 2, 1 and 1. The fifth slot is a thread
    // without a lane and is not counted.
    u32 order[] = {0, 2, 3, 1, 1};
    memcpy(plan.processors, order, sizeof order);
    OsLogCapture capture;
    lane_plan_log(&plan, &topo.t);
    plan.placement = 1;
    plan.source = LANE_PLAN_SOURCE_CONFIG;
    // Now only slot 0 counts, so the line has a single group left.
    plan.lane_count = 1;
    lane_plan_log(&plan, &topo.t);
    FakeTopology none({}, 0, 0, 0);
    // The zeroed source is the one printed as "auto".
    LanePlan single = {};
    single.thread_count = 1;
    single.lane_count = 1;
    lane_plan_log(&single, &none.t);
    single.source = LANE_PLAN_SOURCE_ENV;
    lane_plan_log(&single, &none.t);
    EXPECT_EQ(messages(capture),
              (std::vector<std::string>{
                  "lanes: 4 (--lanes) of 5 threads, 2 on class-0 cores, 1 on class-1 cores, 1 on SMT siblings, "
                  "placement off",
                  "lanes: 1 (QvAppConfig.lanes) of 5 threads, 1 on class-0 cores, placement on",
                  "lanes: 1 (auto) of 1 threads, placement off",
                  "lanes: 1 (QV_LANES) of 1 threads, placement off",
              }));
    for (auto& l : capture.snapshot()) EXPECT_EQ(l.tag, "lib");
}

// Pinning allows a thread to run on any processor in the plan, not just the one of its own slot.
// The test uses the real processor table and skips when the classes are not known.
TEST(LanePlan, PlacementPinsTheThreadToThePlansProcessors) {
    os_init();
    const OsCpuTopology* t = os_cpu_info();
    if (!t->classes_known) GTEST_SKIP() << "no processor table to place on";
    LanePlan plan = {};
    plan.thread_count = 2;
    plan.lane_count = 2;
    // These are table indices. The number the system uses is the processor field of the entry, as
    // the expected set below shows.
    plan.processors[0] = 0;
    plan.processors[1] = t->lp_count - 1;

    // Each call pins a fresh thread, so the test's own affinity stays as it was. A new thread
    // inherits the mask of its creator, which makes the mask read before the calls the right
    // comparison for the cases that must not pin.
    auto affinity_after = [&](u32 placement, u32 slot) {
        cpu_set_t set;
        CPU_ZERO(&set);
        std::thread th([&] {
            LanePlan p = plan;
            p.placement = placement;
            lane_place_thread(&p, slot);
            sched_getaffinity(0, sizeof set, &set);
        });
        th.join();
        return set;
    };
    cpu_set_t before;
    sched_getaffinity(0, sizeof before, &before);

    cpu_set_t placed = affinity_after(1, 1);
    cpu_set_t expected;
    CPU_ZERO(&expected);
    CPU_SET(t->lps[0].processor, &expected);
    // Slot 1 alone would give only this last processor; the first one belongs to slot 0 and must
    // be allowed as well.
    CPU_SET(t->lps[t->lp_count - 1].processor, &expected);
    EXPECT_TRUE(CPU_EQUAL(&placed, &expected));

    cpu_set_t off = affinity_after(0, 1);
    EXPECT_TRUE(CPU_EQUAL(&off, &before));
    cpu_set_t past = affinity_after(1, 2);  // slot beyond thread_count
    EXPECT_TRUE(CPU_EQUAL(&past, &before));
}

// The variable overrides the period passed to lane_watchdog_init, and both "off" and 0 switch the
// watchdog off. Leading spaces are accepted, but a tab or newline is refused and shown escaped in
// the warning. The largest accepted period is 4294967295, the top of the 32-bit range; one more
// keeps the default.
TEST(LaneWatchdog, PeriodFromTheEnvironment) {
    struct Case {
        const char* value;
        u32 period;
        std::string warning;
    };
    const Case cases[] = {
        {nullptr, 10, ""},
        {"off", 0, ""},
        {"0", 0, ""},
        {"  45", 45, ""},
        {"4294967295", 0xFFFFFFFF, ""},
        // Anything but whole seconds or "off" is refused in the settings' own words; the default stands.
        {"\t\n7", 10, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_WATCHDOG_S", "\\x09\\x0a7", LANE_PLAN_WATCHDOG_ENV_TEXT, "10 s")},
        {"30s", 10, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_WATCHDOG_S", "30s", LANE_PLAN_WATCHDOG_ENV_TEXT, "10 s")},
        {"10x", 10, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_WATCHDOG_S", "10x", LANE_PLAN_WATCHDOG_ENV_TEXT, "10 s")},
        {"4294967296", 10,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_WATCHDOG_S", "4294967296", LANE_PLAN_WATCHDOG_ENV_TEXT, "10 s")},
        {"99999999999999999999", 10,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_WATCHDOG_S", "99999999999999999999", LANE_PLAN_WATCHDOG_ENV_TEXT, "10 s")},
        {"-5", 10, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_WATCHDOG_S", "-5", LANE_PLAN_WATCHDOG_ENV_TEXT, "10 s")},
        {"x", 10, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_WATCHDOG_S", "x", LANE_PLAN_WATCHDOG_ENV_TEXT, "10 s")},
        {"OFF", 10, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_WATCHDOG_S", "OFF", LANE_PLAN_WATCHDOG_ENV_TEXT, "10 s")},
        // Past the 31 characters it holds: the default stands, and says so.
        {"                               45", 10,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_WATCHDOG_S", "                               45",
                     "at most 31 characters", "10 s")},
    };
    for (const Case& c : cases) {
        EnvScope env;
        if (c.value) env.set("QV_WATCHDOG_S", c.value);
        OsLogCapture capture;
        lane_watchdog_init(10, 1);
        EXPECT_EQ(lane_watchdog_period(), c.period) << (c.value ? c.value : "(unset)");
        // The fatal flag comes from the init call alone, whatever the variable holds.
        EXPECT_EQ(lane_watchdog_fatal(), 1u);
        std::vector<std::string> want;
        if (!c.warning.empty()) want.push_back(c.warning);
        EXPECT_EQ(messages(capture), want) << (c.value ? c.value : "(unset)");
    }
    // By now the last EnvScope has removed the variable, so the long, non-fatal setting applies as
    // passed.
    lane_watchdog_init(600, 0);
}

// Calls the report directly with made-up totals, so nothing has to hang. The seconds are just an
// argument for the text; the limit of one report per period runs on real time.
TEST(LaneWatchdog, ReportNamesTheLateLanesOncePerPeriod) {
    publish_watch_lanes(3);
    lane_watchdog_init(10, 0);
    // Slots 0 and 1 have reached sync 10 while slot 2 is at 7, so the message must name lane 2.
    set_totals({10, 10, 7});
    OsLogCapture capture;
    // Concurrent reports collapse into one; later ones inside the period are skipped.
    std::vector<std::thread> lanes;
    for (int i = 0; i < 8; i++) lanes.emplace_back([] { lane_watchdog_report("the all-lane barrier", 12); });
    for (auto& t : lanes) t.join();
    // A larger waiting time does not earn a second report, since barely any time has passed since
    // the first.
    lane_watchdog_report("the all-lane barrier", 24);
    auto lines = capture.snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LOG_WARN);
    EXPECT_EQ(lines[0].tag, "lib");
    EXPECT_EQ(lines[0].message,
              qv_test_msg(LANE_PLAN_MSG_WATCHDOG_LANE_NEVER_REACHED, "2", "10", "7", "12", "the all-lane barrier"));

    // A new configuration starts a new window; with every lane level the report says so.
    lane_watchdog_init(10, 0);
    // With all totals equal there is no late lane to name, so the other message is expected.
    set_totals({5, 5, 5});
    lane_watchdog_report("the task queue", 10);
    lines = capture.snapshot();
    // The capture still holds the first report, which makes this the second line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].message,
              qv_test_msg(LANE_PLAN_MSG_WATCHDOG_S_WAITING_EVERY, "10", "the task queue"));
    lane_watchdog_init(600, 0);
}

// The whole setup runs inside the death statement, in a child process, so the fatal setting does
// not reach the tests that follow. Slot 1 is at 3 while slot 0 is at 4, which gives the lane and
// the barrier in the expected text.
TEST(LaneWatchdogDeath, FatalReportEndsTheProcess) {
    EXPECT_EXIT(
        {
            publish_watch_lanes(2);
            lane_watchdog_init(10, 1);
            set_totals({4, 3});
            lane_watchdog_report("the all-lane barrier", 10);
        },
        testing::KilledBySignal(SIGABRT), "lane watchdog: lane 1 never reached barrier 4");
}

// Two real lanes: lane 1 is held in its own code while lane 0 waits at the next sync, so lane 0's wait
// reports lane 1 after one period.
TEST(LaneWatchdog, StuckLaneIsReportedFromTheWait) {
    EnvScope env;
    // One second instead of the default of 10 keeps the wait short.
    env.set("QV_WATCHDOG_S", "1");
    lane_watchdog_init(10, 0);
    ASSERT_EQ(lane_watchdog_period(), 1u);

    static LaneBarrier barrier;
    // Cleared before the contexts that use it are created.
    memset(&barrier, 0, sizeof barrier);
    static ThreadContext ctx[2];
    for (u8 i = 0; i < 2; i++) {
        tctx_create(&ctx[i], i, 2, &barrier, nullptr, QV_MB(1), QV_KB(64));
        ctx[i].thread_count = 2;
    }
    // Starting from zero makes the numbers in the report predictable: the first sync brings both
    // lanes to 1, and the second is the barrier 2 that lane 1 never reaches.
    set_totals({0, 0});

    OsLogCapture capture;
    std::atomic<bool> release{false};
    std::thread lane1([&] {
        tctx_set(&ctx[1]);
        // Both lanes meet here once, so lane 1 has a known position before it is held.
        lane_sync(&ctx[1], kFile, 100);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lane_sync(&ctx[1], kFile, 200);
    });
    std::thread lane0([&] {
        tctx_set(&ctx[0]);
        lane_sync(&ctx[0], kFile, 100);
        lane_sync(&ctx[0], kFile, 200);
    });

    // The seconds between head and tail depend on timing, so the message is matched by its two
    // ends.
    const std::string head = "lane watchdog: lane 1 never reached barrier 2 (it is at 1) after ";
    const std::string tail = " s waiting on the all-lane barrier -- the frame is stuck in that lane's code";
    bool reported = false;
    // Polls for at most 1500 times 10 ms, about 15 seconds, and stops at the first match.
    for (int i = 0; i < 1500 && !reported; i++) {
        for (auto& l : capture.snapshot()) {
            if (l.message.rfind(head, 0) == 0 && l.message.size() > tail.size() &&
                l.message.compare(l.message.size() - tail.size(), tail.size(), tail) == 0) {
                reported = true;
            }
        }
        if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Needed even when no report came: without it lane 1 would loop forever, lane 0 would stay at
    // its second sync and the joins would not return.
    release = true;
    lane1.join();
    lane0.join();
    EXPECT_TRUE(reported);
    lane_watchdog_init(600, 0);
}

namespace {

// How the stuck lane sits in the run: lanes and threads of the run, and what it is stuck in.
struct StuckShape {
    // Labels the failure messages and the bounded run.
    const char* name;
    u32 lanes, threads;
    u32 stuck;  // the lane that never arrives
    // What the waiting lanes wait on, as the reports name it: the lanes of the stuck lane's scope
    // at its sync, and (when not null) lanes parked outside that scope.
    const char* sync;
    const char* parked;
    // Runs on every default lane; `hold` keeps the stuck lane in its own code until released.
    void (*run)(const std::function<void()>& hold);
};

// Global because the run functions are plain function pointers, whose lambdas cannot capture a
// local barrier.
LaneBarrier g_stuck_frame_barrier;

// Every lane but the stuck one syncs, so the others wait for it at the sync.
void sync_unless_stuck(const std::function<void()>& hold, u32 stuck) {
    // The stuck lane still syncs once hold returns, which lets the others go on and the run
    // finish.
    if (tctx_get()->lane == stuck) hold();
    lane_sync(tctx_get(), kFile, 500);
}

// Job and scope bodies take a single untyped pointer, so this bundles what they need. The hold
// function is borrowed and has to outlive the run.
struct StuckJob {
    const std::function<void()>* hold;
    u32 stuck;
};

void stuck_job_body(void* user) {
    const StuckJob* j = (const StuckJob*)user;
    // There is no sync in the body itself. The lanes that return from it wait for the held one at
    // the sync that ends the job.
    if (tctx_get()->lane == j->stuck) (*j->hold)();
}

void stuck_narrow_body(void* user) {
    const StuckJob* j = (const StuckJob*)user;
    // Only lanes for which the scope opens may sync and close it. In the 8-lane job the other four
    // skip the block and wait outside, which is where the second kind of wait text comes from.
    if (lane_scope_begin(4)) {
        sync_unless_stuck(*j->hold, j->stuck);
        lane_scope_end();
    }
}

void stuck_wide_body(void* user) {
    const StuckJob* j = (const StuckJob*)user;
    // Lane 12 takes part only in the wide scope, as the run has just 8 default lanes.
    if (tctx_get()->lane == j->stuck) (*j->hold)();
}

}  // namespace

// One lane of a job or scope is held in its own code for several watchdog periods: every report names
// that lane and no other, whichever waiting lane makes it (in the job, parked outside a narrow scope),
// and what that lane waits on (the all-lane barrier, the job's own sync, the scope it is parked
// outside); lanes that never took part (idle job lanes, wide-only lanes) are not looked at.
TEST(LaneWatchdog, ReportNamesOnlyTheStuckLaneOfItsScope) {
    const StuckShape shapes[] = {
        {"4 default lanes of 16 threads, lane 3 late to a sync", 4, 16, 3, LANE_SYNC_LABEL_ALL, nullptr,
         [](const std::function<void()>& hold) {
             // An extra sync first, so the lanes have already met once when lane 3 falls behind.
             lane_sync(tctx_get(), kFile, 400);
             sync_unless_stuck(hold, 3);
         }},
        {"engine frame, lane 2 of a 4-lane job", 4, 16, 2, LANE_SYNC_LABEL_JOB, nullptr,
         [](const std::function<void()>& hold) {
             // Lanes for which this returns false leave at once; the job is started only where it
             // returns true.
             if (!lane_job_park_default_lanes(&g_stuck_frame_barrier)) return;
             StuckJob j{&hold, 2};
             lane_job_run(4, stuck_job_body, &j);
         }},
        {"engine frame, lane 1 of a 4-lane stretch inside an 8-lane job", 2, 16, 1, LANE_SYNC_LABEL_JOB,
         "a lane scope to finish",
         [](const std::function<void()>& hold) {
             if (!lane_job_park_default_lanes(&g_stuck_frame_barrier)) return;
             StuckJob j{&hold, 1};
             lane_job_run(8, stuck_narrow_body, &j);
         }},
        {"8 default lanes of 16 threads, lane 12 of a wide scope", 8, 16, 12, LANE_SYNC_LABEL_ALL, nullptr,
         [](const std::function<void()>& hold) {
             StuckJob j{&hold, 12};
             lane_scope_run(stuck_wide_body, &j);
         }},
    };
    EnvScope env;
    env.set("QV_WATCHDOG_S", "1");
    lane_watchdog_init(10, 0);
    ASSERT_EQ(lane_watchdog_period(), 1u);
    for (const StuckShape& shape : shapes) {
        // Each shape starts from a fresh barrier, so nothing carries over from the run before.
        g_stuck_frame_barrier = LaneBarrier{};
        std::atomic<bool> release{false};
        const std::function<void()> hold = [&] {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        OsLogCapture capture;
        // Keeps only watchdog lines, since the capture takes in whatever else is logged during the
        // run.
        auto reports = [&] {
            std::vector<std::string> v;
            for (const std::string& m : messages(capture)) {
                if (m.rfind("lane watchdog:", 0) == 0) v.push_back(m);
            }
            return v;
        };
        std::atomic<const char*> where{shape.name};
        run_lanes_bounded(
            "a run with a stuck lane", &where, shape.lanes, shape.threads, [&](u32) { shape.run(hold); }, 60,
            [&] {
                // Two reports at least, a period apart, before the lane may go on.
                test_eventually([&] { return reports().size() >= 2; }, 20000);
                // Opens hold after the wait for two reports, so the run can end. The number of
                // reports is asserted once the lanes are done.
                release = true;
            });
        const std::vector<std::string> lines = reports();
        ASSERT_GE(lines.size(), 2u) << shape.name;
        const std::string head = "lane watchdog: lane " + std::to_string(shape.stuck) + " never reached barrier ";
        u32 at_sync = 0;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.rfind(head, 0), 0u) << shape.name << ": " << line;
            // The stuck lane is one sync behind the others, counted in its scope.
            u32 reached = 0, at = 0;
            ASSERT_EQ(sscanf(line.c_str() + head.size(), "%u (it is at %u)", &reached, &at), 2) << line;
            // Only the difference is checked, because the absolute sync numbers vary with the
            // shape of the run.
            EXPECT_EQ(reached, at + 1) << shape.name << ": " << line;
            // What the reporting lane waits on.
            const size_t from = line.find(" s waiting on "), to = line.find(" -- ");
            ASSERT_TRUE(from != std::string::npos && to != std::string::npos && to > from) << line;
            // The marker before the text is 14 characters long, so this cuts out what stands
            // between it and the dashes.
            const std::string waits = line.substr(from + 14, to - from - 14);
            at_sync += waits == shape.sync;
            EXPECT_TRUE(waits == shape.sync || (shape.parked && waits == shape.parked)) << shape.name << ": " << line;
        }
        // With lanes parked outside the scope, either kind of waiting lane may be the one that
        // reports in a period, so the strict count applies only to shapes without them.
        if (!shape.parked) {
            EXPECT_EQ(at_sync, lines.size()) << shape.name << ": the lanes of the stuck lane's scope wait at its sync";
        }
    }
    lane_watchdog_init(600, 0);
}

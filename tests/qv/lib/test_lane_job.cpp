#include <gtest/gtest.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_audit.h"
#include "qv/src/lib/lane_kernel.h"
#include "qv/src/lib/lane_claim.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/multicore_runtime.h"
#include "tests/qv/lib/lane_test_util.h"

namespace {

// How the lanes are set up around the job's caller.
struct JobSetup {
    const char* name;
    u32 lanes, threads;  // run_lanes' default lanes and threads
    b32 parked;          // the default lanes park as job lanes and lane 0 goes on alone (the engine frame)
    u32 capacity;        // lane_job_capacity() at the caller
};

const JobSetup kSetups[] = {
    {"engine frame: 4 default lanes parked of 16 threads", 4, 16, 1, 16},
    {"one default lane of 16 threads", 1, 16, 0, 16},
    {"16 default lanes of 16 threads", 16, 16, 0, 16},
    {"4 default lanes of 16 threads", 4, 16, 0, 16},
    {"one lane, one thread", 1, 1, 0, 1},
};

// Runs body on the caller's lanes of the setup: every default lane, or lane 0 alone once parked.
void run_setup(const JobSetup& s, const std::function<void()>& body) {
    static LaneBarrier frame_barrier;
    frame_barrier = LaneBarrier{};
    run_lanes(s.lanes, s.threads, [&](u32) {
        if (s.parked && !lane_job_park_default_lanes(&frame_barrier)) return;
        body();
    });
}

constexpr u32 kItems = 1000;

struct JobRecord {
    std::atomic<u32> lanes_seen;  // mask of lane indices that ran the body
    std::atomic<u32> errors;
    std::atomic<u32> hits[kItems];     // lane_range's items
    std::atomic<u32> claimed[kItems];  // items handed out by the scope's claim cursor
    u32 phase[64];                     // each lane's write before the sync, read by its neighbour after
    u32 expect_width;
};

void job_body(void* user) {
    JobRecord* rec = (JobRecord*)user;
    ThreadContext* ctx = tctx_get();
    const u32 lane = ctx->lane;
    const u32 n = ctx->lane_count;
    if (n != rec->expect_width || lane >= n || lane != ctx->slot) rec->errors++;
    rec->lanes_seen |= 1u << lane;
    const LaneRange r = lane_range(kItems, __FILE__, __LINE__);
    for (u32 i = r.min; i < r.max; ++i) rec->hits[i]++;
    rec->phase[lane] = lane + 100;
    lane_sync(ctx, __FILE__, __LINE__);
    if (rec->phase[(lane + 1) % n] != (lane + 1) % n + 100) rec->errors++;
    LaneClaim claim;
    lane_claim_begin_scope(&claim, kItems, 16);
    LaneRange c;
    while (lane_claim_next(&claim, &c)) {
        for (u32 i = c.min; i < c.max; ++i) rec->claimed[i]++;
    }
    lane_sync(ctx, __FILE__, __LINE__);
}

}  // namespace

TEST(LaneJob, RunsOnItsWidthAndWakesNoOtherLane) {
    for (const JobSetup& s : kSetups) {
        for (u32 asked : {1u, 2u, 5u, s.capacity, s.capacity + 7}) {
            const u32 width = asked < s.capacity ? asked : s.capacity;
            JobRecord* rec = new JobRecord{};
            rec->expect_width = width;
            u32 capacity = 0, posts_before[64] = {}, posts_after[64] = {}, syncs_before[64] = {},
                syncs_after[64] = {};
            b32 scope_kept = 1;
            run_setup(s, [&] {
                ThreadContext* ctx = tctx_get();
                if (ctx->lane == 0) {
                    capacity = lane_job_capacity();
                    for (u32 t = 0; t < s.threads; ++t) {
                        posts_before[t] = atomic_load_seq_cst(&ctx->shared->idle[t].post);
                        syncs_before[t] = atomic_load_seq_cst(&tctx_sync_records[t].sync_total);
                    }
                }
                const u8 count = ctx->lane_count;
                LaneBarrier* barrier = ctx->barrier;
                const u8 depth = ctx->scope_depth;
                // Many rounds, some after a pause long enough for idle lanes to fall asleep.
                for (u32 round = 0; round < 20; ++round) {
                    if (round % 5 == 4 && ctx->lane == 0) usleep(3000);
                    lane_job_run(asked, job_body, rec);
                }
                if (ctx->lane_count != count || ctx->barrier != barrier || ctx->scope_depth != depth) scope_kept = 0;
                if (ctx->lane == 0) {
                    for (u32 t = 0; t < s.threads; ++t) {
                        posts_after[t] = atomic_load_seq_cst(&ctx->shared->idle[t].post);
                        syncs_after[t] = atomic_load_seq_cst(&tctx_sync_records[t].sync_total);
                    }
                }
            });
            const std::string what = std::string(s.name) + ", width " + std::to_string(asked);
            EXPECT_EQ(capacity, s.capacity) << what;
            EXPECT_EQ(rec->errors.load(), 0u) << what;
            EXPECT_TRUE(scope_kept) << what;
            EXPECT_EQ(rec->lanes_seen.load(), width == 32 ? ~0u : (1u << width) - 1u) << what;
            for (u32 i = 0; i < kItems; ++i) {
                ASSERT_EQ(rec->hits[i].load(), 20u) << what << ", item " << i;
                ASSERT_EQ(rec->claimed[i].load(), 20u) << what << ", item " << i;
            }
            // The caller's lanes are those of its scope: 1 when parked, else the default lanes.
            const u32 caller_lanes = s.parked ? 1 : s.lanes;
            for (u32 t = 0; t < s.threads; ++t) {
                const b32 joined = t >= caller_lanes && t < width;
                EXPECT_EQ(posts_after[t] - posts_before[t], joined ? 20u : 0u) << what << ", slot " << t;
                if (t >= caller_lanes && !joined) {
                    EXPECT_EQ(syncs_after[t], syncs_before[t]) << what << ": slot " << t << " synced";
                }
            }
            delete rec;
        }
    }
}

// The joined lanes leave the job's end without waiting; the caller must still wait for the slowest of
// them. Every width, each job after a pause in which the idle lanes fall asleep and must be woken
// (a tree of wakes: a lost one would leave a lane out until its sleep times out, or for good).
TEST(LaneJob, ReturnsOnlyOnceItsSlowestLaneIsDone) {
    struct Slow {
        std::atomic<u32> done;
        std::atomic<u32> lanes_seen;
        std::atomic<u32> done_at_return;  // done as the caller's lane 0 saw it on return
        u32 width;
    };
    for (const JobSetup& s : {kSetups[0], kSetups[3]}) {
        Slow* slows = new Slow[17]{};
        run_setup(s, [&] {
            ThreadContext* ctx = tctx_get();
            for (u32 width = 2; width <= s.threads; ++width) {
                Slow* slow = &slows[width];
                slow->width = width;
                if (ctx->lane == 0) usleep(1000);
                lane_job_run(
                    width,
                    [](void* user) {
                        Slow* a = (Slow*)user;
                        const u32 lane = tctx_get()->lane;
                        a->lanes_seen |= 1u << lane;
                        // Lane 0 is done first; the last lane last, well after the others.
                        if (lane != 0) usleep(lane + 1 == a->width ? 3000 : 100 * lane);
                        a->done++;
                    },
                    slow);
                if (ctx->lane == 0) slow->done_at_return = slow->done.load();
            }
        });
        for (u32 width = 2; width <= s.threads; ++width) {
            EXPECT_EQ(slows[width].done_at_return.load(), width) << s.name << ", width " << width;
            EXPECT_EQ(slows[width].lanes_seen.load(), (1u << width) - 1u) << s.name << ", width " << width;
        }
        delete[] slows;
    }
}

TEST(LaneJob, WidthOneFromOneLanePassesNoBarrier) {
    u32 generation_change = 99, posts = 99;
    b32 inline_call = 0;
    run_lanes(1, 16, [&](u32) {
        ThreadContext* ctx = tctx_get();
        const u32 g0 = atomic_load_seq_cst(&ctx->barrier->generation);
        u32 p0 = 0;
        for (u32 t = 0; t < 16; ++t) p0 += atomic_load_seq_cst(&ctx->shared->idle[t].post);
        struct Args {
            ThreadContext* ctx;
            b32* inline_call;
        } args{ctx, &inline_call};
        lane_job_run(
            1,
            [](void* user) {
                Args* a = (Args*)user;
                *a->inline_call = tctx_get() == a->ctx && a->ctx->scope_depth == 0 && a->ctx->lane_count == 1;
            },
            &args);
        generation_change = atomic_load_seq_cst(&ctx->barrier->generation) - g0;
        u32 p1 = 0;
        for (u32 t = 0; t < 16; ++t) p1 += atomic_load_seq_cst(&ctx->shared->idle[t].post);
        posts = p1 - p0;
    });
    EXPECT_TRUE(inline_call);
    EXPECT_EQ(generation_change, 0u);
    EXPECT_EQ(posts, 0u);

    // A thread that is not a lane runs the job itself.
    u32 ran = 0;
    lane_job_run(8, [](void* user) { ++*(u32*)user; }, &ran);
    EXPECT_EQ(ran, 1u);
    EXPECT_EQ(lane_job_capacity(), 1u);
}

TEST(LaneJob, WidthFollowsTheWorkAndTheCapacity) {
    struct Case {
        u64 items, min_per_lane;
        u32 width;
    };
    const Case cases[] = {{0, 100, 1}, {99, 100, 1}, {100, 100, 1}, {250, 100, 2}, {1000, 100, 10},
                          {100000, 100, 16}, {5, 0, 5}, {~0ull, 1, 16}};
    for (const Case& c : cases) {
        u32 got = 0;
        run_lanes(1, 16, [&](u32) { got = lane_job_width(c.items, c.min_per_lane); });
        EXPECT_EQ(got, c.width) << c.items << " items at " << c.min_per_lane << " per lane";
    }
}

namespace {

struct NestRecord {
    std::atomic<u32> errors;
    std::atomic<u32> inner_runs;
    u32 inner_asked;
    u32 inner_expect;
};

void inner_body(void* user) {
    NestRecord* rec = (NestRecord*)user;
    ThreadContext* ctx = tctx_get();
    if (ctx->lane_count != rec->inner_expect || ctx->lane >= rec->inner_expect) rec->errors++;
    rec->inner_runs++;
    lane_sync(ctx, __FILE__, __LINE__);
}

void outer_body(void* user) {
    NestRecord* rec = (NestRecord*)user;
    ThreadContext* ctx = tctx_get();
    if (lane_job_capacity() != ctx->lane_count) rec->errors++;
    lane_job_run(rec->inner_asked, inner_body, rec);
    if (ctx->lane_count != 8) rec->errors++;
    lane_sync(ctx, __FILE__, __LINE__);
}

}  // namespace

TEST(LaneJob, NestedJobsStayInsideTheirJob) {
    struct Case {
        u32 asked, expect;
    };
    // Inside an 8-lane job: narrower jobs are narrow scopes, wider ones are cut to the job's lanes.
    const Case cases[] = {{1, 1}, {3, 3}, {8, 8}, {16, 8}};
    for (const Case& c : cases) {
        NestRecord rec{};
        rec.inner_asked = c.asked;
        rec.inner_expect = c.expect;
        u32 posts_beyond = 0;
        run_lanes(1, 16, [&](u32) {
            ThreadContext* ctx = tctx_get();
            u32 p0 = 0;
            for (u32 t = 8; t < 16; ++t) p0 += atomic_load_seq_cst(&ctx->shared->idle[t].post);
            lane_job_run(8, outer_body, &rec);
            u32 p1 = 0;
            for (u32 t = 8; t < 16; ++t) p1 += atomic_load_seq_cst(&ctx->shared->idle[t].post);
            posts_beyond = p1 - p0;
        });
        EXPECT_EQ(rec.errors.load(), 0u) << "inner width " << c.asked;
        EXPECT_EQ(rec.inner_runs.load(), c.expect) << "inner width " << c.asked;
        EXPECT_EQ(posts_beyond, 0u) << "inner width " << c.asked;
    }
}

TEST(LaneJob, AnMcrQueueRunsOverTheJobsLanes) {
    static MCRTaskQueue queue;
    static std::atomic<u32> ran_on[64];
    for (auto& r : ran_on) r = 0;
    Allocator al{};
    al.alloc = [](void*, u64 size, u64 align, b32 zero) -> void* {
        void* p = aligned_alloc(align, (size + align - 1) / align * align);
        if (p && zero) memset(p, 0, size);
        return p;
    };
    al.free = [](void*, void* p) { free(p); };
    mcr_queue_create(&queue, &al, 256);
    run_lanes(1, 16, [&](u32) {
        lane_job_run(
            6,
            [](void*) {
                ThreadContext* ctx = tctx_get();
                if (ctx->lane == 0) {
                    for (u32 i = 0; i < 200; ++i) {
                        mcr_queue_add(
                            &queue,
                            [](void*) {
                                ran_on[tctx_get()->slot]++;
                                usleep(20);
                            },
                            nullptr, nullptr, 0);
                    }
                }
                mcr_queue_process(&queue);
            },
            nullptr);
    });
    u32 total = 0, lanes_used = 0;
    for (u32 s = 0; s < 64; ++s) {
        total += ran_on[s];
        if (ran_on[s]) lanes_used++;
        if (s >= 6) {
            EXPECT_EQ(ran_on[s].load(), 0u) << "slot " << s;
        }
    }
    EXPECT_EQ(total, 200u);
    EXPECT_GE(lanes_used, 2u);
    mcr_queue_destroy(&queue, &al);
}

TEST(LaneJob, ParkedDefaultLanesServeWideScopesAndStop) {
    // The engine's model: after parking, a wide scope from lane 0's one-lane scope still reaches
    // every thread, and lane_wide_stop ends the parked default lanes too.
    static LaneBarrier frame_barrier;
    frame_barrier = LaneBarrier{};
    std::atomic<u32> mask{0};
    std::atomic<u32> returned{0};
    run_lanes(4, 8, [&](u32) {
        if (!lane_job_park_default_lanes(&frame_barrier)) {
            returned++;
            return;
        }
        ThreadContext* ctx = tctx_get();
        EXPECT_EQ(ctx->lane_count, 1u);
        for (u32 i = 0; i < 3; ++i) {
            lane_scope_run([](void* user) { *(std::atomic<u32>*)user |= 1u << tctx_get()->lane; }, &mask);
        }
    });
    EXPECT_EQ(mask.load(), 0xFFu);
    EXPECT_EQ(returned.load(), 3u);
}

namespace {

struct AuditArgs {
    u32* buf;
    u32 buf_len;
};
const LaneKernelTerm kSplitWrite[] = {{"buf", 4, offsetof(AuditArgs, buf), offsetof(AuditArgs, buf_len),
                                       LANE_ACCESS_WRITE, LANE_SHAPE_PARTITIONED, 1}};
u32 g_audit_buf[256];

struct AuditRecord {
    std::atomic<u32> found[4];
    LaneAuditFinding first[4];
};

void audited_job(void* user) {
    AuditRecord* rec = (AuditRecord*)user;
    const u32 lane = tctx_get()->lane;
    AuditArgs a = {g_audit_buf, 256};
    // Lane 0 writes everything in one call, the job's lanes split the same bytes in the next, with no
    // sync between: every other lane of the job overlaps lane 0's first call.
    lane_foreach("all", kSplitWrite, 1, &a, 64, LANE_RUN_LANE0, "j.cpp", 20);
    lane_foreach("split", kSplitWrite, 1, &a, 64, LANE_RUN_SPLIT, "j.cpp", 21);
    LaneAuditFinding found[4];
    rec->found[lane] = lane_sync_collect_audit(found, 4, "j.cpp", 22);
    if (lane == 0) memcpy(rec->first, found, sizeof found);
}

}  // namespace

TEST(LaneJob, TheLaneAuditComparesTheJobsLanes) {
    if (!QV_LANE_CHECKS) GTEST_SKIP() << "the lane audit only runs with QV_LANE_CHECKS";
    static LaneBarrier frame_barrier;
    frame_barrier = LaneBarrier{};
    AuditRecord rec{};
    run_lanes(2, 8, [&](u32) {
        if (!lane_job_park_default_lanes(&frame_barrier)) return;
        lane_job_run(4, audited_job, &rec);
        // The frame's own interval is clean again once the job has ended.
        LaneAuditFinding none[1];
        rec.found[0] += 100 * lane_sync_collect_audit(none, 1, "j.cpp", 30);
    });
    for (u32 lane = 0; lane < 4; ++lane) EXPECT_EQ(rec.found[lane].load(), 3u) << "lane " << lane;
    for (u32 k = 0; k < 3; ++k) {
        EXPECT_EQ(rec.first[k].kind, LANE_AUDIT_FINDING_OVERLAP);
        EXPECT_EQ(rec.first[k].lane_a, 0);
        EXPECT_EQ(rec.first[k].lane_b, k + 1);
    }
}

namespace {

// One shape of a stretch inside a job: the outer job's width, how the stretch is opened and its lanes.
struct StretchShape {
    u32 outer;           // width asked of the outer job
    b32 by_scope;        // 1: lane_scope_begin(lanes); 0: lane_job_run(lanes, ...)
    u32 lanes;           // the stretch's lanes (the outer job's when it asks as many or more)
    u32 outer_expect;    // the outer job's lane count
    u32 stretch_expect;  // the stretch's lane count, and that of every job asked from inside it
};

struct StretchRecord {
    const StretchShape* shape;
    std::atomic<u32> errors;
    std::atomic<u32> inner_runs;
    std::atomic<u32> innermost_runs;
};

void stretch_check(StretchRecord* rec, u32 expect) {
    ThreadContext* ctx = tctx_get();
    if (ctx->lane_count != expect || ctx->lane >= expect || ctx->lane != ctx->slot) rec->errors++;
}

void stretch_innermost_body(void* user) {
    StretchRecord* rec = (StretchRecord*)user;
    stretch_check(rec, rec->shape->stretch_expect);
    rec->innermost_runs++;
}

// The job asked from inside the stretch: as wide as the run and as the work can make it.
void stretch_inner_body(void* user) {
    StretchRecord* rec = (StretchRecord*)user;
    const u32 expect = rec->shape->stretch_expect;
    stretch_check(rec, expect);
    rec->inner_runs++;
    lane_sync(tctx_get(), __FILE__, __LINE__);
    // A job in the job in the stretch.
    lane_job_run(lane_job_width(~0ull, 1), stretch_innermost_body, rec);
    stretch_check(rec, expect);
    lane_sync(tctx_get(), __FILE__, __LINE__);
}

void stretch_body(void* user) {
    StretchRecord* rec = (StretchRecord*)user;
    const u32 expect = rec->shape->stretch_expect;
    stretch_check(rec, expect);
    if (lane_job_capacity() != expect || lane_job_width(~0ull, 1) != expect) rec->errors++;
    lane_job_run(64, stretch_inner_body, rec);
    stretch_check(rec, expect);
    lane_job_run(lane_job_width(~0ull, 1), stretch_inner_body, rec);
    stretch_check(rec, expect);
}

void outer_stretch_body(void* user) {
    StretchRecord* rec = (StretchRecord*)user;
    const StretchShape* s = rec->shape;
    stretch_check(rec, s->outer_expect);
    if (s->by_scope) {
        if (lane_scope_begin(s->lanes)) {
            stretch_body(rec);
            lane_scope_end();
        }
    } else {
        lane_job_run(s->lanes, stretch_body, rec);
    }
    stretch_check(rec, s->outer_expect);
    lane_sync(tctx_get(), __FILE__, __LINE__);
}

}  // namespace

// A stretch of 1, 2 or 4 lanes inside a job of 2 to 16 (or the job's own lanes again) that asks for
// a wider job gets the stretch's lanes: the lanes past it are the outer job's, busy in it or parked
// until the stretch ends, and a job that posted to them would never end.
TEST(LaneJob, AStretchInsideAJobKeepsNestedJobsWithinIt) {
    const JobSetup setups[] = {kSetups[0], kSetups[1], kSetups[2], kSetups[3]};
    for (const JobSetup& setup : setups) {
        const u32 caller = setup.parked ? 1 : setup.lanes;
        std::vector<StretchShape> shapes;
        for (u32 outer = 2; outer <= 16; ++outer) {
            const u32 outer_expect = outer < setup.capacity ? outer : setup.capacity;
            for (b32 by_scope : {0, 1}) {
                for (u32 lanes : {1u, 2u, 4u, 64u}) {
                    const u32 stretch = lanes < outer_expect ? lanes : outer_expect;
                    shapes.push_back({outer, by_scope, lanes, outer_expect, stretch});
                }
            }
        }
        std::vector<std::string> names;
        for (const StretchShape& sh : shapes) {
            names.push_back(std::string(setup.name) + ": " + (sh.by_scope ? "lane_scope_begin(" : "lane_job_run(") +
                            std::to_string(sh.lanes) + ") inside a job of " + std::to_string(sh.outer));
        }
        std::atomic<const char*> where{nullptr};
        // Every lane of the caller's scope passes the same record, as the job calls require.
        std::unique_ptr<StretchRecord[]> recs(new StretchRecord[shapes.size()]{});
        std::vector<u32> kept(shapes.size(), 1), posts_beyond(shapes.size());
        static LaneBarrier frame_barrier;
        frame_barrier = LaneBarrier{};
        run_lanes_bounded("a stretch inside a job", &where, setup.lanes, setup.threads, [&](u32) {
            if (setup.parked && !lane_job_park_default_lanes(&frame_barrier)) return;
            ThreadContext* ctx = tctx_get();
            for (size_t i = 0; i < shapes.size(); ++i) {
                StretchRecord* rec = &recs[i];
                rec->shape = &shapes[i];
                u32 p0 = 0;
                if (ctx->lane == 0) {
                    where = names[i].c_str();
                    for (u32 t = shapes[i].outer_expect; t < setup.threads; ++t) {
                        p0 += atomic_load_seq_cst(&ctx->shared->idle[t].post);
                    }
                }
                lane_job_run(shapes[i].outer, outer_stretch_body, rec);
                if (ctx->lane == 0) {
                    u32 p1 = 0;
                    for (u32 t = shapes[i].outer_expect; t < setup.threads; ++t) {
                        p1 += atomic_load_seq_cst(&ctx->shared->idle[t].post);
                    }
                    posts_beyond[i] = p1 - p0;
                }
                if (ctx->lane_count != caller || ctx->scope_depth != 0) kept[i] = 0;
                lane_sync(ctx, __FILE__, __LINE__);
            }
        });
        for (size_t i = 0; i < shapes.size(); ++i) {
            const u32 lanes = shapes[i].stretch_expect;
            EXPECT_EQ(recs[i].errors.load(), 0u) << names[i];
            EXPECT_EQ(recs[i].inner_runs.load(), 2 * lanes) << names[i];
            EXPECT_EQ(recs[i].innermost_runs.load(), 2 * lanes) << names[i];
            EXPECT_TRUE(kept[i]) << names[i];
            EXPECT_EQ(posts_beyond[i], 0u) << names[i] << ": lanes past the outer job were posted to";
        }
    }
}

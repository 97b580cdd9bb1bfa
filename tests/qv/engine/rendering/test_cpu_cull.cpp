// CPU frustum culling: the per-box view mask and the lane-parallel compaction into ascending lists.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "qv/src/engine/rendering/cpu_cull.h"
#include "tests/qv/lib/lane_test_util.h"

namespace {

// The unit box frustum |x|, |y|, |z| <= 1 with inward normals, optionally shifted along x.
Frustum box_frustum(f32 shift_x = 0.0f) {
    Frustum f = {};
    f.planes[0] = vec4{1, 0, 0, 1 - shift_x};
    f.planes[1] = vec4{-1, 0, 0, 1 + shift_x};
    f.planes[2] = vec4{0, 1, 0, 1};
    f.planes[3] = vec4{0, -1, 0, 1};
    f.planes[4] = vec4{0, 0, 1, 1};
    f.planes[5] = vec4{0, 0, -1, 1};
    return f;
}

aabb box(f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1) { return aabb{{x0, y0, z0}, {x1, y1, z1}}; }

TEST(CpuCullTest, BoxAgainstOneFrustum) {
    CpuCullFrusta f = {};
    f.views[0] = box_frustum();
    f.view_count = 1;
    const f32 nan = NAN;
    struct Case {
        const char* what;
        aabb b;
        u32 mask;
    } cases[] = {
        {"inside", box(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f), 1},
        {"straddles every plane but lies behind x = 1", box(1.5f, -5, -5, 3, 5, 5), 0},
        {"touches the x = 1 plane from outside", box(1, 0, 0, 2, 1, 1), 1},
        {"just past the plane", box(1.0001f, 0, 0, 2, 1, 1), 0},
        {"point inside", box(0.2f, 0.3f, 0.4f, 0.2f, 0.3f, 0.4f), 1},
        {"point outside", box(0.2f, 1.3f, 0.4f, 0.2f, 1.3f, 0.4f), 0},
        {"encloses the frustum", box(-9, -9, -9, 9, 9, 9), 1},
        {"NaN min", box(nan, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f), 0},
        {"NaN max", box(-0.5f, -0.5f, -0.5f, 0.5f, nan, 0.5f), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cpu_cull_test_aabb(&f, &c.b), c.mask) << c.what;
}

TEST(CpuCullTest, EightViewsUseBitsZeroToSevenAndZeroViewsNone) {
    CpuCullFrusta f = {};
    for (u32 v = 0; v < 8; ++v) f.views[v] = box_frustum((f32)v * 10.0f);
    f.view_count = 8;
    for (u32 v = 0; v < 8; ++v) {
        const aabb b = box((f32)v * 10.0f - 0.5f, 0, 0, (f32)v * 10.0f + 0.5f, 0, 0);
        EXPECT_EQ(cpu_cull_test_aabb(&f, &b), 1u << v) << v;
    }
    const aabb everywhere = box(-100, -0.5f, -0.5f, 100, 0.5f, 0.5f);
    EXPECT_EQ(cpu_cull_test_aabb(&f, &everywhere), 0xFFu);
    f.view_count = 3;
    EXPECT_EQ(cpu_cull_test_aabb(&f, &everywhere), 7u);
    f.view_count = 0;
    EXPECT_EQ(cpu_cull_test_aabb(&f, &everywhere), 0u);
}

// Records wider than a box: the culler must read only the leading aabb.
struct Record {
    aabb bounds;
    u32 tag[3];
};

struct CullOutput {
    std::vector<std::vector<u32>> lists;
    std::vector<u32> counts;
};

// Runs the job on `lanes` lanes of a run of `threads` threads (0: lanes), with `lane_rows` rows of
// lane counts for a job of its own (0: none); lists start filled with 0xEEEEEEEE and the lane counts
// with 0xCCCCCCCC so untouched entries show.
CullOutput cull_on_lanes(u32 lanes, const CpuCullFrusta& f, const std::vector<Record>& records, u32 threads = 0,
                         u32 lane_rows = 0, std::vector<u32>* lane_counts_out = nullptr) {
    CullOutput out;
    const u32 views = f.view_count;
    out.lists.assign(views ? views : 1, std::vector<u32>(records.size() + 1, 0xEEEEEEEEu));
    out.counts.assign(8, 0xDDDDDDDDu);
    std::vector<u32*> ptrs;
    for (auto& l : out.lists) ptrs.push_back(l.data());
    const u32 rows = (lanes > lane_rows ? lanes : lane_rows) + 1;  // one row past them to catch an overrun
    std::vector<u32> lane_counts(rows * 8, 0xCCCCCCCCu);
    CpuCullJob job = {&f,          (const u8*)records.data(), (u32)sizeof(Record), (u32)records.size(),
                      ptrs.data(), out.counts.data(),         lane_counts.data(),  lane_rows};
    run_lanes(lanes, threads ? threads : lanes, [&](u32) { cpu_cull_run(&job); });
    if (lane_counts_out) *lane_counts_out = lane_counts;
    return out;
}

std::vector<Record> scattered_records(u32 n) {
    std::vector<Record> r(n);
    u32 s = 12345;
    for (u32 i = 0; i < n; ++i) {
        f32 c[3];
        for (f32& v : c) {
            s = s * 1664525u + 1013904223u;
            v = (f32)(s >> 8) / (f32)(1u << 24) * 60.0f - 10.0f;
        }
        r[i].bounds = box(c[0] - 0.3f, c[1] * 0.05f - 0.3f, -0.3f, c[0] + 0.3f, c[1] * 0.05f + 0.3f, 0.3f);
        r[i].tag[0] = r[i].tag[1] = r[i].tag[2] = 0x7FC00000u;  // NaN bits past the box
    }
    return r;
}

TEST(CpuCullRun, SameAscendingListsOnOneTwoAndSevenLanes) {
    CpuCullFrusta f = {};
    f.views[0] = box_frustum(0);
    f.views[1] = box_frustum(10);
    f.views[2] = box_frustum(30);
    f.view_count = 3;
    const std::vector<Record> records = scattered_records(1000);
    // The plain answer from the single-box test.
    std::vector<std::vector<u32>> want(3);
    for (u32 i = 0; i < records.size(); ++i) {
        const u32 m = cpu_cull_test_aabb(&f, &records[i].bounds);
        for (u32 v = 0; v < 3; ++v)
            if (m & (1u << v)) want[v].push_back(i);
    }
    for (u32 v = 0; v < 3; ++v) ASSERT_FALSE(want[v].empty()) << "the fixture sees something in view " << v;
    for (u32 lanes : {1u, 2u, 7u}) {
        const CullOutput got = cull_on_lanes(lanes, f, records);
        for (u32 v = 0; v < 3; ++v) {
            ASSERT_EQ(got.counts[v], want[v].size()) << lanes << " lanes, view " << v;
            EXPECT_EQ(std::vector<u32>(got.lists[v].begin(), got.lists[v].begin() + got.counts[v]), want[v])
                << lanes << " lanes, view " << v;
            EXPECT_EQ(got.lists[v][got.counts[v]], 0xEEEEEEEEu) << "past the count stays untouched";
        }
        EXPECT_EQ(got.counts[3], 0xDDDDDDDDu) << "counts past view_count are not written";
    }
}

// Oblique planes with boxes whose chosen corner lies within a few roundings of a plane, NaN boxes and
// counts that leave partial groups: the batch lists hold exactly the boxes the single-box test passes.
TEST(CpuCullRun, BatchAgreesWithTheSingleBoxTestAtPlaneBoundaries) {
    u32 s = 777;
    auto unit = [&s]() {
        s = s * 1664525u + 1013904223u;
        return (f32)(s >> 8) / (f32)(1u << 24) * 2.0f - 1.0f;
    };
    CpuCullFrusta f = {};
    f.view_count = 8;
    for (u32 v = 0; v < 8; ++v) {
        for (u32 k = 0; k < 6; ++k) {
            // Every third view keeps one axis factor at zero (and one at minus zero) to cover the corner choice.
            vec4 p = {unit(), unit(), unit(), unit() * 4.0f + 4.0f};
            if (v % 3 == 0) p.y = k & 1 ? -0.0f : 0.0f;
            f.views[v].planes[k] = p;
        }
    }
    std::vector<Record> records(2003);
    for (u32 i = 0; i < records.size(); ++i) {
        f32 c[3] = {unit() * 6.0f, unit() * 6.0f, unit() * 6.0f};
        const f32 h = 0.05f + (unit() + 1.0f) * 0.5f;
        if (i % 3 == 1) {
            // Put the corner this plane tests (nearly) on the plane: z solved from x and y.
            const vec4 p = f.views[i % 8].planes[(i / 8) % 6];
            if (p.z != 0.0f) {
                const f32 cx = c[0] + (p.x > 0.0f ? h : -h), cy = c[1] + (p.y > 0.0f ? h : -h);
                const f32 z = (-p.w - p.x * cx - p.y * cy) / p.z;
                c[2] = z - (p.z > 0.0f ? h : -h);
            }
        }
        records[i].bounds = box(c[0] - h, c[1] - h, c[2] - h, c[0] + h, c[1] + h, c[2] + h);
        if (i % 97 == 5) records[i].bounds.max.z = NAN;
    }
    std::vector<std::vector<u32>> want(8);
    for (u32 i = 0; i < records.size(); ++i) {
        const u32 m = cpu_cull_test_aabb(&f, &records[i].bounds);
        for (u32 v = 0; v < 8; ++v)
            if (m & (1u << v)) want[v].push_back(i);
    }
    for (u32 lanes : {1u, 3u}) {
        for (u32 n : {2003u, 7u}) {
            const std::vector<Record> part(records.begin(), records.begin() + n);
            const CullOutput got = cull_on_lanes(lanes, f, part);
            for (u32 v = 0; v < 8; ++v) {
                std::vector<u32> expect;
                for (u32 i : want[v])
                    if (i < n) expect.push_back(i);
                ASSERT_EQ(got.counts[v], expect.size()) << lanes << " lanes, " << n << " boxes, view " << v;
                EXPECT_EQ(std::vector<u32>(got.lists[v].begin(), got.lists[v].begin() + got.counts[v]), expect)
                    << lanes << " lanes, " << n << " boxes, view " << v;
            }
        }
    }
}

// Called from a scope of one lane with idle job lanes (as the engine frame calls it), the cull runs
// as a job as wide as the boxes call for, at most lane_rows lanes, and alone for a few boxes; the
// lists are the single-box test's either way.
TEST(CpuCullRun, AOneLaneScopeCullsAsWideAsTheBoxesCallFor) {
    CpuCullFrusta f = {};
    f.views[0] = box_frustum(0);
    f.views[1] = box_frustum(10);
    f.views[2] = box_frustum(30);
    f.view_count = 3;
    struct Case {
        u32 boxes, lane_rows;
        b32 wide;  // a second lane's counts are written
        u32 untouched_row;  // a row of lane counts no lane may write (0: none checked)
    };
    const Case cases[] = {{70000, 16, 1, 0}, {70000, 2, 1, 2}, {1000, 16, 0, 1}, {70000, 0, 0, 1}};
    for (const Case& c : cases) {
        const std::vector<Record> records = scattered_records(c.boxes);
        std::vector<std::vector<u32>> want(3);
        for (u32 i = 0; i < records.size(); ++i) {
            const u32 m = cpu_cull_test_aabb(&f, &records[i].bounds);
            for (u32 v = 0; v < 3; ++v)
                if (m & (1u << v)) want[v].push_back(i);
        }
        std::vector<u32> lane_counts;
        const CullOutput got = cull_on_lanes(1, f, records, 16, c.lane_rows, &lane_counts);
        for (u32 v = 0; v < 3; ++v) {
            ASSERT_EQ(got.counts[v], want[v].size()) << c.boxes << " boxes, " << c.lane_rows << " rows, view " << v;
            EXPECT_EQ(std::vector<u32>(got.lists[v].begin(), got.lists[v].begin() + got.counts[v]), want[v])
                << c.boxes << " boxes, " << c.lane_rows << " rows, view " << v;
        }
        if (lane_counts.size() > 8) {
            EXPECT_EQ(lane_counts[8] != 0xCCCCCCCCu, c.wide) << c.boxes << " boxes";
        }
        if (c.untouched_row && lane_counts.size() > c.untouched_row * 8) {
            EXPECT_EQ(lane_counts[c.untouched_row * 8], 0xCCCCCCCCu) << c.boxes << " boxes, " << c.lane_rows << " rows";
        }
    }
}

TEST(CpuCullRun, EmptyInputsStillMeetAtBothBarriers) {
    CpuCullFrusta f = {};
    f.views[0] = box_frustum();
    f.view_count = 1;
    // count 0: zero counts and no list writes; a lane that skipped a barrier would hang the run.
    for (u32 lanes : {1u, 4u}) {
        std::vector<Record> none;
        CullOutput got = cull_on_lanes(lanes, f, none);
        EXPECT_EQ(got.counts[0], 0u);
        EXPECT_EQ(got.lists[0][0], 0xEEEEEEEEu);
    }
    // view_count 0: neither lists nor counts are written.
    f.view_count = 0;
    const std::vector<Record> records = scattered_records(50);
    for (u32 lanes : {1u, 3u}) {
        CullOutput got = cull_on_lanes(lanes, f, records);
        EXPECT_EQ(got.counts[0], 0xDDDDDDDDu);
        EXPECT_EQ(got.lists[0][0], 0xEEEEEEEEu);
    }
}

TEST(CpuCullRun, NineViewsAreRefused) {
    CpuCullFrusta f = {};
    f.view_count = 9;
    u32 counts[9], lane_counts[8];
    u32* lists[9] = {};
    CpuCullJob job = {&f, nullptr, 24, 0, lists, counts, lane_counts};
    EXPECT_DEATH(cpu_cull_run(&job), "assert triggered: cpu_cull_run: 9 views, the most is 8");
}

}  // namespace

// Clustered local lights on the CPU: the conversion of light descriptions with its messages, the
// slice math, the cone tests, the light falloff and the reference assignment.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <vector>

#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/lights.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// The tests follow a local light through the CPU side of clustering. A description becomes a
// packed record, depth is cut into logarithmic slices, cones and spheres are tested against each
// other, and a reference assignment writes one bit for each light in each cluster. The record's
// spot numbers are used again by the falloff, and the slice scale and bias again when a light is
// looked up in the assignment, so these parts must agree. The last test checks that init stops at
// its limits.
RendererLocalLightDesc point_desc() {
    RendererLocalLightDesc d = {};
    d.position = vec3{1.0f, 2.0f, 3.0f};
    d.radius = 4.0f;
    d.color = vec3{1.0f, 0.5f, 0.0f};
    d.intensity = 8.0f;
    return d;
}

TEST(LightRecord, DescriptionsBecomeRecordsWithTheirMessages) {
    struct Case {
        const char* what;
        f32 radius, cone_outer, cone_inner;
        vec3 direction;
        i32 level;            // -1 = nothing logged
        const char* message;  // the one line logged
        b32 spot;
    };
    // The spot flag is the expected kind and not an input. A negative cone or a missing direction
    // is logged as an error and leaves a point light, while a cone past pi/2 is only a warning and
    // stays a spot with its angle cut.
    const Case cases[] = {
        {"a point light", 4.0f, 0.0f, 0.0f, vec3{0, -1, 0}, -1, "", 0},
        {"radius 0", 0.0f, 0.0f, 0.0f, vec3{0, 0, 0}, LOG_ERROR, qv_test_msg(LIGHTS_MSG_RADIUS, 0.0f), 0},
        {"negative cone", 4.0f, -0.5f, 0.0f, vec3{0, -1, 0}, LOG_ERROR, qv_test_msg(LIGHTS_MSG_CONE_NEGATIVE, -0.5f), 0},
        {"spot without direction", 4.0f, 0.5f, 0.2f, vec3{0, 0, 0}, LOG_ERROR, LIGHTS_MSG_NO_DIRECTION, 0},
        {"cone past pi/2", 4.0f, 2.0f, 0.5f, vec3{0, -2, 0}, LOG_WARN, qv_test_msg(LIGHTS_MSG_CONE_CLAMPED, 2.0f), 1},
        {"a spot", 4.0f, 0.6f, 0.3f, vec3{0, -2, 0}, -1, "", 1},
    };
    for (const Case& c : cases) {
        RendererLocalLightDesc d = point_desc();
        d.radius = c.radius;
        d.cone_outer = c.cone_outer;
        d.cone_inner = c.cone_inner;
        d.direction = c.direction;
        // A new capture for each case means that only this conversion's messages are counted.
        TestLogCapture log;
        const ClusterLight l = renderer_local_light_record(&d);
        if (c.level < 0) {
            EXPECT_EQ(log.count(), 0u) << c.what << ": " << log.text();
        } else {
            EXPECT_EQ(log.only(c.level, "features"), c.message) << c.what;
        }
        EXPECT_EQ(l.radius, c.radius) << c.what << ": a bad radius is kept (it draws nothing)";
        EXPECT_FLOAT_EQ(l.color[0], 1.0f) << c.what;
        EXPECT_NEAR(l.color[1], 0.21404f, 1e-4f) << c.what << ": sRGB 0.5 decodes to linear";
        EXPECT_EQ(l.intensity, 8.0f) << c.what;
        if (!c.spot) {
            // The sixteen bytes from spot_axis on are compared bit by bit, so even a negative zero
            // would fail.
            const f32 zero[4] = {};
            EXPECT_EQ(memcmp(l.spot_axis, zero, 16), 0) << c.what << ": a point light has no spot words";
            continue;
        }
        const f32 outer = c.cone_outer > 1.5707964f ? 1.5707964f : c.cone_outer;
        // The record stores the axis divided by d = cos(inner) - cos(outer). For the case with 0.6
        // and 0.3, d is 0.955 - 0.825 = 0.130, which gives an axis y of about -7.7 and an offset
        // of about 7.35. The direction's length of 2 must not show in the result.
        const f32 dd = fmaxf(cosf(c.cone_inner) - cosf(outer), 0.0001f);
        EXPECT_NEAR(l.spot_axis[1], -1.0f / dd, 1e-3f / dd) << c.what << ": the unit axis over d";
        EXPECT_EQ(l.spot_axis[0], 0.0f);
        EXPECT_NEAR(l.spot_offset, cosf(outer) / dd + 1.0f, 1e-4f) << c.what;
        // This holds because the outer angle is cut to pi/2: its cosine is then not below about 0,
        // and the offset is that cosine over d, plus 1. A wider cone would push the offset under 1
        // and read as a point light.
        EXPECT_GE(l.spot_offset, 1.0f) << c.what << ": shaders tell spots by an offset of at least 1";
    }
}

TEST(LightRecord, AnInnerConeWiderThanTheOuterGivesTheFloorDivisor) {
    RendererLocalLightDesc d = point_desc();
    d.direction = vec3{0.0f, 0.0f, 3.0f};
    d.cone_outer = 0.4f;
    // Here cos(0.9) - cos(0.4) is about -0.30, which would flip the axis. Raised to 0.0001 it
    // gives an axis of 10000 and an offset of about 9212, in effect a hard edge at the outer cone.
    d.cone_inner = 0.9f;
    const ClusterLight l = renderer_local_light_record(&d);
    EXPECT_NEAR(l.spot_axis[2], 1.0f / 0.0001f, 1.0f);
    EXPECT_NEAR(l.spot_offset, cosf(0.4f) / 0.0001f + 1.0f, 1.0f);
}

TEST(ClusterMath, SlicesAreLogarithmicBetweenNearAndFar) {
    f32 scale, bias;
    cluster_z_slice_params(16, 0.1f, 1000.0f, &scale, &bias);
    // Far over near is 10000, or 13.29 doublings, so each doubling of depth spans about 1.2
    // slices.
    EXPECT_NEAR(scale, 16.0f / log2f(10000.0f), 1e-5f);
    struct Case {
        f32 z;
        u32 slice;
    };
    // Every factor of 10 in depth is four slices, so 1.0, 10.0 and 100.0 lie right on slice
    // borders and belong to the slice that starts there. Depths before the near plane go to slice
    // 0 and those past the far plane to slice 15.
    const Case cases[] = {{0.1f, 0}, {0.05f, 0}, {1.0f, 4}, {10.0f, 8}, {100.0f, 12}, {999.0f, 15}, {5000.0f, 15}};
    for (const Case& c : cases) EXPECT_EQ(cluster_z_slice_of_depth(c.z, 0.1f, 16, scale, bias), c.slice) << c.z;
    // Index 16 is one past the last slice and gives the far plane. The tolerance grows with the
    // depth, since the starts run from 0.1 to 1000.
    for (u32 i = 0; i <= 16; ++i)
        EXPECT_NEAR(cluster_z_slice_start(i, scale, bias), 0.1f * powf(10000.0f, (f32)i / 16.0f),
                    1e-4f * cluster_z_slice_start(i, scale, bias))
            << i;
    // Near 0 works with near' = 0.000001; a far below twice the near is raised to it.
    cluster_z_slice_params(16, 0.0f, 100.0f, &scale, &bias);
    EXPECT_TRUE(isfinite(scale) && isfinite(bias));
    EXPECT_NEAR(cluster_z_slice_start(0, scale, bias), 0.000001f, 1e-9f);
    EXPECT_EQ(cluster_z_slice_of_depth(0.0f, 0.0f, 16, scale, bias), 0u);
    // A far of 1.5 is below 2 x near, so the range becomes 1 to 2 and the end of the last slice is
    // 2.
    cluster_z_slice_params(4, 1.0f, 1.5f, &scale, &bias);
    EXPECT_NEAR(cluster_z_slice_start(4, scale, bias), 2.0f, 1e-5f);
}

TEST(ClusterMath, ConeTestsAndBoundingSpheres) {
    const vec3 apex = {0, 0, 0}, axis = {0, 0, -1};
    const f32 cos30 = cosf(0.5235988f);
    struct Case {
        vec3 centre;
        f32 radius;
        b32 excluded;
    };
    // The cone has a half angle of 30 degrees and a range of 10. The sphere at (3, 0, -5) has its
    // centre outside the side by 3 cos 30 - 5 sin 30 = 0.1, less than its radius of 0.5, so it
    // must be kept. At 10.4 the sphere begins at 9.9, within range; at 10.6 it begins at 10.1.
    const Case cases[] = {
        {{0, 0, -5}, 0.5f, 0},    // on the axis
        {{0, 0, 5}, 0.5f, 1},     // behind the apex
        {{0, 0, 11}, 0.5f, 1},    // behind, far
        {{0, 0, -10.4f}, 0.5f, 0}, // touches the far end
        {{0, 0, -10.6f}, 0.5f, 1}, // past the range
        {{5, 0, -1}, 0.5f, 1},    // beside the cone
        {{3, 0, -5}, 0.5f, 0},    // just inside the side (tan 30 x 5 = 2.89)
    };
    for (const Case& c : cases)
        EXPECT_EQ(cluster_cone_excludes_sphere(apex, axis, 10.0f, cos30, c.centre, c.radius), c.excluded)
            << c.centre.x << "," << c.centre.z;
    // Narrow cones: the sphere through the apex and the rim; wide ones: around the cap's disc.
    vec3 centre;
    f32 r;
    // The range is measured along the cone's side, so the rim lies 5 from the axis. A radius of 10
    // / (2 cos 30) = 5.77, with the centre that far down the axis, passes through both the apex
    // and the rim.
    cluster_cone_bounding_sphere(apex, axis, 10.0f, cos30, &centre, &r);
    EXPECT_NEAR(r, 5.0f / cos30, 1e-4f);
    EXPECT_NEAR(centre.z, -r, 1e-4f);
    // The last number is a cosine, so 0.5 is a half angle of 60 degrees. The rim's disc has radius
    // 10 sin 60 = 8.66 at depth 10 cos 60 = 5, and a sphere around it also holds the apex.
    cluster_cone_bounding_sphere(apex, axis, 10.0f, 0.5f, &centre, &r);
    EXPECT_NEAR(r, 10.0f * sqrtf(0.75f), 1e-4f);
    EXPECT_NEAR(centre.z, -5.0f, 1e-4f);
    // The first value lies on the straight part of the sRGB curve, near black, and the second on
    // its power part, so both branches are covered.
    const f32 srgb[4] = {0.02f, 0.5f, 1.0f, 0.25f};
    f32 lin[4];
    color_srgb_to_linear(srgb, lin);
    EXPECT_NEAR(lin[0], 0.02f / 12.92f, 1e-7f);
    EXPECT_NEAR(lin[1], 0.21404f, 1e-5f);
    EXPECT_NEAR(lin[2], 1.0f, 1e-6f);
    EXPECT_EQ(lin[3], 0.25f) << "alpha stays";
}

TEST(ClusterMath, FalloffEndsAtTheRadiusAndSpotsAtTheirCone) {
    ClusterLight l = {};
    l.position[1] = 2.0f;
    l.radius = 4.0f;
    f32 dir[3];
    // The light is at height 2 with radius 4. The three points are at distances 2, 4 and 3:
    // inside, exactly on the radius, and off to the side. At distance 2 the result is (1 -
    // 0.0625)^2 / 4, about 0.22.
    const f32 below[3] = {0.0f, 0.0f, 0.0f}, edge[3] = {0.0f, -2.0f, 0.0f}, side[3] = {3.0f, 2.0f, 0.0f};
    // Window (1 - (d/r)^4)^2 over d^2.
    EXPECT_NEAR(cluster_light_falloff(&l, below, dir), powf(1.0f - powf(0.5f, 4.0f), 2.0f) / 4.0f, 1e-6f);
    // The direction written runs from the lit point to the light, so it is straight up here.
    EXPECT_NEAR(dir[1], 1.0f, 1e-6f);
    EXPECT_EQ(cluster_light_falloff(&l, edge, dir), 0.0f);
    EXPECT_GT(cluster_light_falloff(&l, side, dir), 0.0f);
    const f32 down[3] = {0.0f, -1.0f, 0.0f};
    // The spot points down, with the inner cosine given before the outer. The point below is on
    // its axis; the one at the side is 90 degrees off and was lit a moment ago, so its zero comes
    // from the cone alone.
    cluster_light_set_spot(&l, down, cosf(0.3f), cosf(0.5f));
    EXPECT_NEAR(cluster_light_falloff(&l, below, dir), powf(1.0f - powf(0.5f, 4.0f), 2.0f) / 4.0f, 1e-5f)
        << "inside the inner cone: full";
    EXPECT_EQ(cluster_light_falloff(&l, side, dir), 0.0f) << "outside the outer cone: nothing";
    l.radius = 0.0f;
    EXPECT_EQ(cluster_light_falloff(&l, below, dir), 0.0f) << "radius 0 draws nothing";
}

// The reference assignment against a brute-force test of each light's sphere against each cluster's
// box built from the camera directly.
TEST(ClusterMath, TheReferenceAssignmentFindsEveryLightOfACluster) {
    Camera cam;
    CameraDesc cd = {};
    cd.position = vec3{0.0f, 3.0f, 8.0f};
    cd.target = vec3{0.0f, 0.0f, 0.0f};
    camera_init(&cam, &cd);
    // The planes are set before the matrices are computed, so that the projection is built from
    // them.
    cam.near_plane = 0.1f;
    cam.far_plane = 200.0f;
    camera_update_matrices(&cam, 320, 180);
    // The struct is filled by hand and not through init: the parameters are worked out from these
    // numbers alone, with no GPU buffers.
    ClusterLightsGpu c = {};
    c.tiles_x = 10;
    c.tiles_y = 6;
    c.z_slices = 16;
    c.max_lights = 40;
    c.max_distance = 50.0f;
    // Forty lights need more than one 32-bit word, so the second word of each cluster is tested
    // too. Number 7 has radius 0 and must not appear anywhere.
    std::vector<ClusterLight> lights(40);
    for (u32 i = 0; i < 40; ++i) {
        ClusterLight& l = lights[i];
        l.position[0] = -6.0f + 0.3f * (f32)i;
        l.position[1] = (f32)(i % 5) * 0.5f;
        l.position[2] = -8.0f + 0.4f * (f32)i;
        l.radius = i == 7 ? 0.0f : 0.5f + 0.1f * (f32)(i % 7);
    }
    ClusterAssignParams p;
    cluster_assign_params(&p, &c, &cam, 40, -1);
    EXPECT_EQ(p.bitmask_words, 2u);
    // The grid ends at the nearer of the camera's far plane, 200, and the maximum distance, 50.
    EXPECT_EQ(p.clamped_far, 50.0f);
    const u32 cap = 2, tiles = 60;
    std::vector<u32> bits(cluster_reference_bitmask_words(tiles * 16, cap)), stats(tiles);
    cluster_assign_reference(&p, lights.data(), cap, nullptr, bits.data(), stats.data());
    // Two header words come first: the light words per cluster, and the stride from one cluster to
    // the next. The stride is 2 + 1 + 1 = 4: two words of light bits, a summary and a count.
    EXPECT_EQ(bits[0], cap);
    EXPECT_EQ(bits[1], cap + 1 + 1);
    u32 total = 0, light7 = 0;
    std::vector<u32> tile_union(tiles * 2, 0);  // per tile, the OR of its clusters' words
    for (u32 cl = 0; cl < tiles * 16; ++cl) {
        const u32* w = &bits[2 + cl * 4];
        // Bit k of the summary is set when light word k is not zero, so a reader can skip empty
        // words.
        EXPECT_EQ(w[2], (u32)(w[0] != 0) | (u32)(w[1] != 0) << 1) << "summary of cluster " << cl;
        EXPECT_EQ(w[3], (u32)__builtin_popcount(w[0]) + (u32)__builtin_popcount(w[1]));
        total += w[3];
        light7 += (w[0] >> 7) & 1;
        // Clusters are stored slice after slice, so the remainder by the tile count is the tile.
        // Joining the words with OR counts a light once even when it reaches several slices.
        tile_union[(cl % tiles) * 2] |= w[0];
        tile_union[(cl % tiles) * 2 + 1] |= w[1];
    }
    EXPECT_EQ(light7, 0u) << "a light of radius 0 is in no cluster";
    // A tile's statistic counts the lights near any of its slices: at least those in its clusters.
    for (u32 t = 0; t < tiles; ++t) {
        const u32 in_clusters = (u32)__builtin_popcount(tile_union[t * 2]) + (u32)__builtin_popcount(tile_union[t * 2 + 1]);
        EXPECT_GE(stats[t], in_clusters) << "tile " << t;
        // The upper bound is 39, since the light of radius 0 may not be counted.
        EXPECT_LE(stats[t], 39u) << "tile " << t;
    }
    EXPECT_GT(total, 40u);
    // Every light lands in the cluster holding its centre (when that is in the grid's depth).
    f32 l, r, b, t;
    // The extents are taken at depth 1, which is why view positions are divided by z before they
    // are compared with them.
    camera_compute_frustum_extents(&cam, cam.aspect, &l, &r, &b, &t);
    for (u32 i = 0; i < 40; ++i) {
        if (i == 7) continue;
        const vec4 s = cluster_light_view_sphere(&lights[i], &cam.view);
        const f32 z = -s.z;
        // Centres close to either end of the depth range of 0.1 to 50 are left out, so rounding at
        // the border cannot decide the test.
        if (z < 0.2f || z > 49.0f) continue;
        // The view looks along -z. Here u runs from left to right and v from the top down, which
        // matches tile rows counted from the top, ten tiles to a row.
        const f32 u = (s.x / z - l) / (r - l), v = (t - s.y / z) / (t - b);
        if (u <= 0.0f || u >= 1.0f || v <= 0.0f || v >= 1.0f) continue;
        const u32 tile = (u32)(v * 6.0f) * 10 + (u32)(u * 10.0f);
        const u32 slice = cluster_z_slice_of_depth(z, 0.1f, 16, p.slice_scale, p.slice_bias);
        const u32* w = &bits[2 + (tile + slice * tiles) * 4];
        // Light i is bit i % 32 of word i / 32; light 35, for example, is bit 3 of the second
        // word.
        EXPECT_TRUE((w[i / 32] >> (i % 32)) & 1) << "light " << i;
    }
}

// The two limits are the caller's contract: init stops before making anything.
TEST(ClusterLightsDeathTest, InitStopsPastItsLimits) {
    TestArena arena;
    struct Case {
        u32 max_lights, z_slices;
        const char* message;
    };
    // Each row goes past one limit by one and leaves the other field 0, so the message shows which
    // check stopped it.
    const Case cases[] = {{CLUSTER_GPU_MAX_LIGHTS_LIMIT + 1, 0, LIGHTS_CLUSTERS_MSG_MAX_LIGHTS},
                          {0, CLUSTER_GPU_MAX_Z_SLICES + 1, LIGHTS_CLUSTERS_MSG_Z_SLICES}};
    for (const Case& k : cases) {
        ClusterLightsGpuDesc d = {};
        d.allocator = &arena.allocator;
        d.width = 64;
        d.height = 64;
        d.max_lights = k.max_lights;
        d.z_slices = k.z_slices;
        ClusterLightsGpu c;
        // The call runs in a child process, so the test survives the stop and goes on to the
        // second row. The message is matched against what the child writes to standard error.
        EXPECT_DEATH(cluster_lights_gpu_init(&c, &d), k.message);
    }
}

}  // namespace

// Scatter state and fields: creation limits, defaults, species resolution, quality levels and the
// LOD ranges they select, and a second init.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <functional>
#include <vector>

#include "gameplay_blocks/src/gameplay/scatter/scatter.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/message_text.h"

namespace {

// Checks scatter fields and placements on the CPU alone, by reading back the state and values that
// the calls leave. Field tests run their body through with_scatter(), which gives it a world with
// the scatter state set up, and fill descriptors with species() and placed(); their fields are
// created with a null renderer. Creation copies the descriptor and fills in defaults, and the
// quality level picks which of the four distances per LOD feeds the squared ranges. Placement
// tests need no world: they turn plain values into placements, collider descriptors and bodies,
// and cast rays at the bodies.
ScatterSpeciesDesc species(u32 lods, f32 lod0, f32 lod1, f32 overlap) {
    ScatterSpeciesDesc s = {};
    s.lod_count = lods;
    for (u32 q = 0; q < 4; ++q) {
        // Each quality level gets its own distance, so a range tells which level made it: 50
        // becomes 50, 100, 150 and 200 for levels 0 to 3.
        s.lod0_distance[q] = lod0 * (f32)(q + 1);
        s.lod1_distance[q] = lod1 * (f32)(q + 1);
    }
    s.lod_overlap = overlap;
    return s;
}

// Keeps the caller's species pointer, so the array has to live until the create call. Everything
// else stays zero, which gives a field that is not endless and takes the default refresh values.
ScatterFieldDesc placed(const ScatterSpeciesDesc* sp, u32 count, i32 quality) {
    ScatterFieldDesc d = {};
    d.species = sp;
    d.species_count = count;
    d.quality = quality;
    return d;
}

// Runs body on one lane with scatter_init done; the world is destroyed afterwards.
void with_scatter(const std::function<void(EcsWorld*)>& body) {
    // The lane callback captures nothing and finds the body through this static, which holds one
    // body at a time, so calls must not overlap.
    static const std::function<void(EcsWorld*)>* run;
    run = &body;
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        scatter_init(w);
        (*run)(w);
    });
    // A failed ASSERT returns from the body only, so control still gets here and the world is
    // destroyed.
    WorldGuard guard{w};
}

TEST(ScatterFields, CreationCopiesTheDescAndAppliesDefaults) {
    with_scatter([](EcsWorld* w) {
        // The first species asks for 0 LODs and 0 variants and must come out with 1 of each; the
        // second has distances to look for in the copy.
        const ScatterSpeciesDesc sp[2] = {species(0, 20, 0, 0), species(2, 50, 100, 5)};
        // An interval of 0 or NaN gives 0.4 and a distance of -1 or 0 gives 10, while positive
        // values are kept. NaN has its own case because a plain x <= 0 test is false for it.
        struct Case {
            f32 interval, distance;
            f32 want_interval, want_distance;
        } cases[] = {{0.f, -1.f, 0.4f, 10.f}, {NAN, 0.f, 0.4f, 10.f}, {1.5f, 3.f, 1.5f, 3.f}};
        for (const Case& c : cases) {
            ScatterFieldDesc d = placed(sp, 2, 1);
            d.refresh_interval = c.interval;
            d.refresh_distance = c.distance;
            d.follow_camera = 1;
            const u32 i = scatter_field_create(w, nullptr, &d);
            ScatterField* f = scatter_field_get(scatter_state_get(w), i);
            EXPECT_EQ(f->refresh_interval, c.want_interval);
            EXPECT_EQ(f->refresh_distance, c.want_distance);
            EXPECT_EQ(f->in_use, 1u);
            EXPECT_EQ(f->follow_camera, 1);
            // A new field is dirty, and its quality is already applied without a call to
            // scatter_field_apply_quality().
            EXPECT_EQ(f->dirty, 1);
            EXPECT_EQ(f->applied_quality, 1);
            ASSERT_EQ(f->species_count, 2u);
            EXPECT_EQ(f->species[0].lod_count, 1u);
            EXPECT_EQ(f->species[0].variants_a, 1u);
            EXPECT_EQ(f->species[0].variants_b, 1u);
            // species() stored 100 * 2 for level 1.
            EXPECT_EQ(f->species[1].lod1_distance[1], 200.f);
        }
        EXPECT_EQ(scatter_state_get(w)->field_count, 3u);
    });
}

// The ranges are squared distances, two per species, at index species * 2 + LOD. The far end is
// the LOD's distance plus the margin; LOD 1 begins at the LOD 0 distance less the overlap and the
// margin.
TEST(ScatterFields, LodRangesFollowDistancesOverlapAndMargin) {
    with_scatter([](EcsWorld* w) {
        ScatterSpeciesDesc sp[2] = {species(2, 50, 0, 5), species(1, 30, 0, 0)};
        // The field is created at quality 0, so entry 0 of each distance array is the one that
        // counts until the quality changes.
        sp[0].lod0_distance[0] = 50;
        sp[0].lod1_distance[0] = 0;
        sp[1].lod0_distance[0] = 0;  // LOD 0 that never ends
        ScatterFieldDesc d = placed(sp, 2, 0);
        d.lod_margin = 1.f;
        ScatterField* f = scatter_field_get(scatter_state_get(w), scatter_field_create(w, nullptr, &d));
        EXPECT_EQ(f->lod_near_sq[0], 0.f);
        EXPECT_EQ(f->lod_far_sq[0], 2601.f);
        // (50 + 1)^2 = 2601, while LOD 1 begins at (50 - 5 - 1)^2 = 1936, so both LODs show
        // between 44 and 51.
        EXPECT_EQ(f->lod_near_sq[1], 1936.f);
        // A distance of 0 means no end, which is stored as 1e30.
        EXPECT_FLOAT_EQ(f->lod_far_sq[1], 1e30f);
        EXPECT_FLOAT_EQ(f->lod_far_sq[2], 1e30f);
        // A species with one LOD never shows LOD 1: the range is empty.
        EXPECT_GT(f->lod_near_sq[3], f->lod_far_sq[3]);
        EXPECT_EQ(f->lod_far_sq[3], 0.f);

        // A new quality is applied on request; a setting above 3 uses level 3.
        scatter_field_set_quality(scatter_state_get(w), 0, 7);
        // The setter applies nothing itself: -1 says that no level is in force, and the ranges
        // follow with the apply call.
        EXPECT_EQ(f->applied_quality, -1);
        scatter_field_apply_quality(f, scatter_quality_resolve(f->quality, nullptr));
        EXPECT_EQ(f->applied_quality, 3);
        // Level 3 holds 50 * 4 = 200, plus the margin of 1.
        EXPECT_EQ(f->lod_far_sq[0], 201.f * 201.f);
    });
}

TEST(ScatterFields, QualityFromTheSettingOrTheRenderer) {
    // No renderer is started: the resolve gets a zeroed struct in which only features.quality is
    // set.
    Renderer* r = (Renderer*)calloc(1, sizeof(Renderer));
    // A setting of 0 or more wins over the renderer and is held to 3, so 7 gives 3. A negative one
    // takes the renderer's level, where 4 gives 2 and not the highest level.
    struct Case {
        i32 setting;
        u32 renderer_quality;
        i32 want;
    } cases[] = {{-1, 4, 2}, {-1, 1, 1}, {-5, 3, 3}, {7, 0, 3}, {0, 3, 0}, {2, 0, 2}};
    for (const Case& c : cases) {
        r->features.quality = c.renderer_quality;
        EXPECT_EQ(scatter_quality_resolve(c.setting, r), c.want) << c.setting << " " << c.renderer_quality;
    }
    free(r);
}

TEST(ScatterFields, AccessorsAndASecondInit) {
    with_scatter([](EcsWorld* w) {
        const ScatterSpeciesDesc sp = species(1, 10, 0, 0);
        const ScatterFieldDesc d = placed(&sp, 1, 0);
        scatter_field_create(w, nullptr, &d);
        scatter_field_create(w, nullptr, &d);
        ScatterState* s = scatter_state_get(w);
        // The viewer goes to field 1 and the clear to field 0, so a call that mixed up its index
        // would show. The clear only raises a flag here, as no scatter system runs in this test.
        scatter_field_set_viewer(s, 1, vec3{1, 2, 3});
        scatter_field_clear(s, 0);
        EXPECT_EQ(s->fields[1].viewer_set, 1);
        EXPECT_EQ(s->fields[1].viewer.z, 3.f);
        EXPECT_EQ(s->fields[0].clear_requested, 1);
        EXPECT_EQ(scatter_field_instance_count(s, 1), 0u);

        scatter_init(w);  // an empty state again
        // Fetched again, so that the checks do not rest on a pointer taken before the second init.
        s = scatter_state_get(w);
        EXPECT_EQ(s->field_count, 0u);
        for (u32 i = 0; i < SCATTER_MAX_FIELDS; ++i) EXPECT_EQ(s->fields[i].in_use, 0u);
        EXPECT_EQ(scatter_field_create(w, nullptr, &d), 0u);
    });
}

// A broken limit ends the process with a message, so each case runs in a child process. In the
// threadsafe style the child runs this test again from its start up to the matching EXPECT_DEATH,
// so all that comes before must be repeatable.
TEST(ScatterFieldsDeathTest, LimitsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Static, so that the cases, which are plain function pointers and cannot capture, can reach
    // them.
    static const ScatterSpeciesDesc one = species(1, 10, 0, 0);
    static std::vector<ScatterSpeciesDesc> many(33, one);
    static const ScatterSpeciesDesc three_lods = species(3, 10, 20, 0);
    struct Case {
        void (*run)(EcsWorld*);
        const char* message;
    } cases[] = {
        {[](EcsWorld* w) {
             const ScatterFieldDesc d = placed(&one, 1, 0);
             // Eight fields fit; the ninth create has to stop.
             for (u32 i = 0; i < 9; ++i) scatter_field_create(w, nullptr, &d);
         },
         qv_test_msg(SCATTER_MSG_TOO_MANY_FIELDS, 8)},
        {[](EcsWorld* w) {
             // The species count is limited at both ends: 33 is too many, and 0 in the next case
             // is too few.
             const ScatterFieldDesc d = placed(many.data(), 33, 0);
             scatter_field_create(w, nullptr, &d);
         },
         qv_test_msg(SCATTER_MSG_SPECIES_COUNT, 33)},
        {[](EcsWorld* w) {
             const ScatterFieldDesc d = placed(&one, 0, 0);
             scatter_field_create(w, nullptr, &d);
         },
         qv_test_msg(SCATTER_MSG_SPECIES_COUNT, 0)},
        {[](EcsWorld* w) {
             // The message names species 0, its 3 LODs and the limit of 2.
             const ScatterFieldDesc d = placed(&three_lods, 1, 0);
             scatter_field_create(w, nullptr, &d);
         },
         qv_test_msg(SCATTER_MSG_LODS, 0, 3, 2)},
        {[](EcsWorld* w) { scatter_field_get(scatter_state_get(w), 0); }, qv_test_msg(SCATTER_MSG_NO_FIELD, 0)},
        {[](EcsWorld* w) {
             ScatterFieldDesc d = placed(&one, 1, 0);
             // Endless is asked for without a cell size, pool sizes or procedural species.
             d.endless = 1;
             scatter_field_create(w, nullptr, &d);
         },
         SCATTER_MSG_ENDLESS_DESC},
    };
    for (const Case& c : cases) {
        static void (*run)(EcsWorld*);
        run = c.run;
        EXPECT_DEATH(with_scatter([](EcsWorld* w) { run(w); }), c.message) << c.message;
    }
}

TEST(ScatterFieldsDeathTest, StateIsNeededFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // This world never gets scatter_init, so the getter has to stop; the destroy is reached only
    // if it returns.
    EXPECT_DEATH(
        {
            EcsWorld* w = run_world(1, [](EcsWorld* w, u32) { scatter_state_get(w); });
            ecs_world_destroy(w);
        },
        SCATTER_MSG_NO_STATE);
}

}  // namespace

namespace {

TEST(ScatterPlacements, ProceduralPlacementsPickVariantsFromTheirValues) {
    // The wanted index agrees with n * u cut to an integer and held to n - 1: 3 * 0.34 = 1.02
    // gives 1, and 3 * 1.0 = 3 is held to 2. With 0 or 1 variants the index is 0.
    struct Case {
        u32 n;
        f32 u;
        u32 want;
    } cases[] = {{0, 0.9f, 0}, {1, 0.9f, 0}, {3, 0.0f, 0}, {3, 0.34f, 1}, {3, 0.999f, 2}, {3, 1.0f, 2}, {4, 0.5f, 2}};
    for (const Case& c : cases) EXPECT_EQ(scatter_variant_index(c.n, c.u), c.want) << c.n << " " << c.u;

    PgScatterInstance in = {};
    in.species = 2;
    in.position = vec3{1, 2, 3};
    in.rotation = quat{0, 1, 0, 0};
    in.scale = vec3{2, 2, 2};
    // The first random value picks variant_a, 0.7 * 2 = 1.4 giving 1, and the second picks
    // variant_b, 0.2 * 5 = 1 giving 1.
    in.random[0] = 0.7f;
    in.random[1] = 0.2f;
    in.random[3] = 0.4f;
    ScatterSpeciesDesc d = {};
    d.variants_a = 2;
    d.variants_b = 5;
    const ScatterPlacement p = scatter_placement_from_pg(&in, &d);
    EXPECT_EQ(p.species, 2u);
    EXPECT_EQ(p.position.z, 3.f);
    EXPECT_EQ(p.rotation.y, 1.f);
    EXPECT_EQ(p.variant_a, 1u);
    EXPECT_EQ(p.variant_b, 1u);
    EXPECT_EQ(p.extra[3], 0.4f);
    EXPECT_EQ(p.collider.kind, 0u);
    // Without a species there are no variant counts to pick from, so the result is variant 0.
    EXPECT_EQ(scatter_placement_from_pg(&in, nullptr).variant_a, 0u);
}

// A species collider of each kind sized by a placement's scale: a mirrored scale (negative
// components) sizes it by the scale's magnitude, so rays through it hit where they hit the
// unmirrored placement's collider, along each axis.
TEST(ScatterPlacements, MirroredPlacementsGetCollidersTheRaysHitAsUnmirroredOnes) {
    // The collider values are kind, offset, radius, height and half extents, in that order.
    const struct {
        const char* name;
        ScatterColliderDesc collider;
    } kinds[] = {
        {"capsule", ScatterColliderDesc{1, vec3{0, 0, 0}, 0.5f, 2.f, vec3{0, 0, 0}}},
        {"sphere", ScatterColliderDesc{2, vec3{0, 0, 0}, 1.f, 0.f, vec3{0, 0, 0}}},
        {"box", ScatterColliderDesc{3, vec3{0, 0, 0}, 0.f, 0.f, vec3{1, 0.5f, 2}}},
    };
    // The three magnitudes differ, so a size taken from the wrong axis shows. Each mirrored scale
    // keeps them and changes signs only.
    const vec3 plain = {2, 1, 4};
    const vec3 mirrored[] = {{-2, 1, -4}, {-2, 1, 4}, {2, -1, 4}, {-2, -1, -4}};
    // Rays through the collider's middle (at its position, half way up a capsule) from far off
    // along each axis; the distance to the first hit is what is compared.
    const auto hits = [](const ColliderBody& b, f32 mid_y, f32 out[6]) {
        const vec3 c = {b.pos.x, b.pos.y + mid_y, b.pos.z};
        const vec3 from[6] = {{c.x, c.y + 20, c.z}, {c.x, c.y - 20, c.z}, {c.x + 20, c.y, c.z},
                              {c.x - 20, c.y, c.z}, {c.x, c.y, c.z + 20}, {c.x, c.y, c.z - 20}};
        for (u32 i = 0; i < 6; ++i) {
            // The end is the start reflected through the middle: from 20 above to 20 below, for
            // example. A miss is reported as -1, which no hit distance can be.
            const vec3 to = {2 * c.x - from[i].x, 2 * c.y - from[i].y, 2 * c.z - from[i].z};
            PhysicsRayHit h = {};
            out[i] = collider_raycast(from[i], to, &b.collider, b.pos, b.rot, b.scale, &h)
                         ? sqrtf((h.point.x - from[i].x) * (h.point.x - from[i].x) +
                                 (h.point.y - from[i].y) * (h.point.y - from[i].y) +
                                 (h.point.z - from[i].z) * (h.point.z - from[i].z))
                         : -1.0f;
        }
    };
    for (const auto& k : kinds) {
        ScatterSpecies sp = {};
        sp.collider = k.collider;
        ScatterPlacement p = {};
        p.position = vec3{-1, 1, 1};
        p.rotation = quat{0, 0, 0, 1};
        p.scale = plain;
        const ScatterColliderDesc want_desc = scatter_placement_collider(&p, &sp);
        const ColliderBody want = scatter_collider_body(&p, &want_desc);
        // The sphere and the box are centred on their position, but the capsule rises from it, so
        // its rays are lifted. The lift comes from the unmirrored body and serves the mirrored
        // ones too, which keeps the rays the same.
        const f32 mid = k.collider.kind == 1 ? 0.5f * want.collider.capsule.point_b.y : 0.0f;
        f32 want_hits[6];
        hits(want, mid, want_hits);
        // The unmirrored collider must be hit first; otherwise two misses, both -1, would compare
        // as equal.
        for (u32 i = 0; i < 6; ++i) ASSERT_GT(want_hits[i], 0.0f) << k.name << " ray " << i;
        for (const vec3& m : mirrored) {
            p.scale = m;
            const ScatterColliderDesc desc = scatter_placement_collider(&p, &sp);
            EXPECT_EQ(desc.radius, want_desc.radius) << k.name;
            EXPECT_EQ(desc.height, want_desc.height) << k.name;
            EXPECT_EQ(desc.half_extents.x, want_desc.half_extents.x) << k.name;
            EXPECT_EQ(desc.half_extents.z, want_desc.half_extents.z) << k.name;
            const ColliderBody got = scatter_collider_body(&p, &desc);
            f32 got_hits[6];
            hits(got, mid, got_hits);
            for (u32 i = 0; i < 6; ++i)
                EXPECT_NEAR(got_hits[i], want_hits[i], 1e-4f)
                    << k.name << " scale " << m.x << " " << m.y << " " << m.z << " ray " << i;
        }
    }
    // The offset is a place, not a size: it follows the mirror.
    ScatterSpecies sp = {};
    // The offset keeps the sign, 0.5 * -2 = -1, while the radius takes the larger magnitude of the
    // x and z scales, 1 * 4.
    sp.collider = ScatterColliderDesc{2, vec3{0.5f, 1, 0}, 1.f, 0.f, vec3{0, 0, 0}};
    ScatterPlacement p = {};
    p.scale = vec3{-2, 1, -4};
    const ScatterColliderDesc c = scatter_placement_collider(&p, &sp);
    EXPECT_EQ(c.offset.x, -1.0f);
    EXPECT_EQ(c.radius, 4.0f);
}

}  // namespace

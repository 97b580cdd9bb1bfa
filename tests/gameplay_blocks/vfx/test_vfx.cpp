// The effects world on a particle system: creation defaults, the request buffer (overflow, many
// lanes), installation in an ECS world, definitions (truncation, emitters, capacity, rotation,
// launch speeds), table materials (shared pools, rows, lighting) and plays (counts, delays, burst
// rotation).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "gameplay_blocks/src/gameplay/vfx/vfx.h"
#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/reflect.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/blob_bytes.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Runs an effects world on a particle system and checks what it leaves behind: queued bursts, pool
// words, emitters, log messages and the world's own counters. A test usually calls make() for the
// world, builds elements with burst(), stages them through def_of(), defines the effect, then
// plays, requests or loops it. Plays hand bursts straight to the particle system, while requests
// wait in the world's buffer until vfx_update drains them. The helpers read ps and w directly, so
// the tests depend on the internal layout of both.
class VfxTest : public GpuDeviceTest {
protected:
    // The limits leave room for the largest tests here: filling the 32 table materials needs fewer
    // than 40 materials, and filling one material's 128 rows needs fewer than 256 emitters on it.
    void SetUp() override {
        GpuDeviceTest::SetUp();
        ParticleSystemInitDesc d = {};
        d.max_materials = 40;
        d.max_emitters = 512;
        d.max_emitters_per_material = 256;
        ps = particle_system_create(&d);
        ASSERT_NE(ps, nullptr);
    }
    // The world goes before the particle system, because its emitters and pools live there. A test
    // that destroys its world early sets w to null, and one that never calls make() leaves it
    // null, so the destroy call must accept null.
    void TearDown() override {
        vfx_world_destroy(w);
        particle_system_destroy(ps);
        GpuDeviceTest::TearDown();
    }
    // Takes the descriptor by value so it can fill in the particle system; a `particles` value set
    // by the caller is overwritten. It keeps one world in w for TearDown, so a test calls it once.
    VfxWorld* make(VfxWorldDesc d = {}) {
        d.particles = ps;
        w = vfx_world_create(&d);
        return w;
    }
    // The fixed ranges are inputs to later arithmetic: the jitter test divides by a top life of 1
    // and by speeds 1 and 2, and the table test subtracts the size 0.1. The rate stays 0, so
    // capacity depends on the count alone.
    static VfxElem burst(f32 count) {
        VfxElem e = {};
        e.kind = VFX_ELEM_PARTICLES;
        e.count = count;
        e.life = vec2{0.5f, 1.0f};
        e.speed = vec2{1, 2};
        e.size = vec2{0.1f, 0.05f};
        return e;
    }
    // A definition of these elements, kept by the fixture until the next call.
    const VfxDef* def_of(std::vector<VfxElem> elems, const char* name = "fx") {
        // Clearing the whole record keeps elements of an earlier, longer definition from lingering
        // past the new count.
        staged = {};
        staged.name = name;
        // Nothing bounds this copy, so a caller may pass at most the 32 elements the record holds.
        for (const VfxElem& e : elems) staged.elements[staged.count++] = e;
        return &staged;
    }
    // Bursts handed to the particle system this frame (immediate) and waiting (delayed).
    std::vector<ParticleBurstDesc> frame_bursts() const {
        // Copies the descriptors out in queue order, so the result stays valid when later plays
        // add to the array. Bursts from earlier plays in the same test are still included.
        std::vector<ParticleBurstDesc> out;
        for (u32 i = 0; i < ps->frame_burst_count; ++i) out.push_back(ps->frame_bursts[i].desc);
        return out;
    }
    std::vector<ParticleBurstDesc> pending_bursts() const {
        std::vector<ParticleBurstDesc> out;
        for (u32 i = 0; i < ps->pending_count; ++i) out.push_back(ps->pending[i].desc);
        return out;
    }
    // A row is 20 entries of four floats, counted in words from the property's offset. Row 1,
    // entry 11, component 2 is word (1 * 20 + 11) * 4 + 2 = 126 of the table.
    f32 table_float(const VfxTableMaterial* t, u32 row, u32 entry, u32 component) {
        ParticlePool* pool = nullptr;
        ParticleProperty* prop = nullptr;
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and so
        // compiles only in functions returning void.
        EXPECT_TRUE(particle_pool_find_property(ps, t->pool, "table", &pool, &prop));
        f32 f;
        memcpy(&f, particle_pool_words(ps, t->pool) + prop->offset + (row * 20 + entry) * 4 + component, 4);
        return f;
    }
    // Reads three consecutive words as floats, so the named property must be at least a vec3.
    vec3 pool_vec3(u64 pool, const char* name) {
        ParticlePool* p = nullptr;
        ParticleProperty* prop = nullptr;
        EXPECT_TRUE(particle_pool_find_property(ps, pool, name, &p, &prop));
        vec3 v;
        memcpy(&v, particle_pool_words(ps, pool) + prop->offset, 12);
        return v;
    }
    ParticleSystem* ps = nullptr;
    VfxWorld* w = nullptr;
    VfxDef staged = {};
};

TEST_F(VfxTest, ZeroDescriptorTakesDefaults) {
    // The descriptor is all zero apart from the particle system that make() fills in, so each
    // number below is what a zero field turns into.
    make();
    EXPECT_EQ(w->light_count, 16u);
    EXPECT_EQ(w->request_buffer.capacity, 4096u);
    EXPECT_EQ(w->delayed_capacity, 4096u);
    EXPECT_EQ(w->max_loops, 32u);
    EXPECT_EQ(w->retiring_capacity, 128u);
    EXPECT_EQ(w->table_pool_particles, 8192u);
    EXPECT_EQ(w->intensity_scale, 1.0f);
    // The pointer handed to vfx_request targets the buffer embedded in the world, and that buffer
    // points back at its world.
    EXPECT_EQ(w->requests, &w->request_buffer);
    EXPECT_EQ(w->request_buffer.world, w);
}

// The world's arena is audited under its own label, and its entry goes with it.
TEST_F(VfxTest, TheArenaIsAuditedAsVfxUntilDestroyed) {
    // Takes a new snapshot on each call, so the same lambda serves before creation, while the
    // world lives and after its destruction. Labels can be null and are tested before strcmp.
    auto rows_labelled_vfx = [] {
        const MemAuditSnapshot* s = mem_audit_snapshot();
        std::vector<MemAuditSnapshotRow> out;
        for (u32 i = 0; i < s->count; ++i)
            if (s->rows[i].label && strcmp(s->rows[i].label, "vfx") == 0) out.push_back(s->rows[i]);
        return out;
    };
    // No such row may exist beforehand, or the single row found after make() could belong to
    // something else.
    ASSERT_TRUE(rows_labelled_vfx().empty());
    make();
    const std::vector<MemAuditSnapshotRow> rows = rows_labelled_vfx();
    ASSERT_EQ(rows.size(), 1u);
    // 64 << 20 is 67,108,864 bytes, or 64 MiB. The used part is at least the size of the world
    // record, which shows that the record itself lives in this arena.
    EXPECT_EQ(rows[0].reserved, 64ull << 20);
    EXPECT_GE(rows[0].used, sizeof(VfxWorld));
    vfx_world_destroy(w);
    // Keeps TearDown from destroying the same world a second time.
    w = nullptr;
    EXPECT_TRUE(rows_labelled_vfx().empty());
}

TEST_F(VfxTest, RequestOverflowWarnsOnceThenStartsClean) {
    make();
    // An effect without elements is enough: play_serial counts its plays, and no bursts or
    // emitters get in the way.
    const u64 fx = vfx_define(w, def_of({}));
    VfxPlacement p = {};
    u32 queued = 0;
    // vfx_request returns 1 when the request was queued and 0 when the buffer was full, so the sum
    // over 4097 calls is the 4096 that fitted.
    for (u32 i = 0; i < 4097; ++i) queued += vfx_request(w->requests, fx, &p);
    EXPECT_EQ(queued, 4096u);
    // The capture starts after the overflow, so the one message it holds comes from the drain in
    // vfx_update and not from the refused request.
    TestLogCapture log;
    vfx_update(w, nullptr, 1.0f / 60);
    EXPECT_EQ(w->play_serial, 4096u);
    EXPECT_EQ(log.messages(), std::vector<std::string>{std::string(qv_test_msg(VFX_MSG_DROPPED, 1, 4096))});
    // The drain must have emptied the buffer and cleared the dropped count: this request fits
    // again, and the second update adds no further message.
    EXPECT_EQ(vfx_request(w->requests, fx, &p), 1u);
    vfx_update(w, nullptr, 1.0f / 60);
    EXPECT_EQ(w->play_serial, 4097u);
    EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(VfxTest, RequestsFromSixteenLanesAllPlay) {
    make();
    const u64 fx = vfx_define(w, def_of({}));
    // The lambda given to the lanes captures nothing, and static locals are what such a lambda can
    // still name.
    static VfxWorld* world;
    static u64 effect;
    world = w;
    effect = fx;
    run_lanes(16, [](u32 lane) {
        VfxPlacement p = {};
        // The position carries the lane number through the buffer. Values 0 to 15 are exact as
        // floats, so the cast below gets the index back unchanged.
        p.position.x = (f32)lane;
        for (u32 i = 0; i < 200; ++i) EXPECT_EQ(vfx_request(world->requests, effect, &p), 1u);
    });
    // 16 lanes of 200 requests make 3200, below the default capacity of 4096, so a missing entry
    // would mean a lost or overwritten slot and not an overflow.
    EXPECT_EQ(w->request_buffer.count, 3200u);
    u32 per_lane[16] = {};
    for (u32 i = 0; i < 3200; ++i) {
        EXPECT_EQ(w->request_buffer.entries[i].effect, fx);
        per_lane[(u32)w->request_buffer.entries[i].placement.position.x]++;
    }
    for (u32 c : per_lane) EXPECT_EQ(c, 200u);
    // A step of zero seconds still drains the requests.
    vfx_update(w, nullptr, 0.0f);
    EXPECT_EQ(w->play_serial, 3200u);
    EXPECT_EQ(w->request_buffer.count, 0u);
}

TEST_F(VfxTest, InstallGetAndUninstall) {
    // This test keeps its worlds in locals and leaves w null, so it must destroy them itself,
    // before the ECS world whose resource they clear.
    EcsWorld* ecs = ecs_world_create(nullptr);
    EXPECT_EQ(vfx_world_get(ecs), nullptr);
    vfx_world_update(ecs, nullptr, 0.1f);  // nothing installed: nothing happens
    VfxWorldDesc d = {};
    d.particles = ps;
    VfxWorld* installed = vfx_world_install(ecs, &d);
    EXPECT_EQ(vfx_world_get(ecs), installed);
    const u64 fx = vfx_define(installed, def_of({}));
    VfxPlacement p = {};
    vfx_request(installed->requests, fx, &p);
    vfx_world_update(ecs, nullptr, 0.1f);
    EXPECT_EQ(installed->play_serial, 1u);
    // Destroying the world clears the resource, so nothing reaches freed memory afterwards.
    vfx_world_destroy(installed);
    EXPECT_EQ(vfx_world_get(ecs), nullptr);
    vfx_world_update(ecs, nullptr, 0.1f);
    vfx_world_destroy(nullptr);
    // A world replaced by a later install leaves the later one's resource alone when destroyed.
    VfxWorld* first = vfx_world_install(ecs, &d);
    VfxWorld* second = vfx_world_install(ecs, &d);
    EXPECT_EQ(vfx_world_get(ecs), second);
    // Installing a second world does not destroy the first, so both need their own destroy call.
    // The first may clear the resource only if it is still the one registered.
    vfx_world_destroy(first);
    EXPECT_EQ(vfx_world_get(ecs), second);
    vfx_world_destroy(second);
    EXPECT_EQ(vfx_world_get(ecs), nullptr);
    ecs_world_destroy(ecs);
}

TEST_F(VfxTest, DefinitionKeepsThirtyTwoElementsAndWarnsOnce) {
    make();
    VfxDef d = {};
    d.name = "big";
    // Elements past 32 lie outside the record, so the definition has to clamp the count before it
    // reads them. The message carries the name, the count asked for and the count kept.
    d.count = 40;  // the record holds 32; the count past it is the caller's mistake
    TestLogCapture log;
    const u64 fx = vfx_define(w, &d);
    ASSERT_NE(fx, 0u);
    EXPECT_EQ(vfx_def_slot(w, fx)->def.count, 32u);
    EXPECT_EQ(log.messages(), std::vector<std::string>{std::string(qv_test_msg(VFX_MSG_TOO_MANY_ELEMENTS, "big", 40, 32))});
}

TEST_F(VfxTest, ParticleElementsGetEmittersOnlyWhenTheyEmit) {
    make();
    // With neither a count nor a rate there is nothing to emit, so this element gets no emitter.
    // The looping one has a rate and gets one, but its zero count gives no burst in a one-shot
    // play.
    VfxElem idle = burst(0);
    VfxElem looping = burst(0);
    looping.rate = 10;
    const u64 fx = vfx_define(w, def_of({idle, looping, burst(5)}));
    const VfxDefSlot* s = vfx_def_slot(w, fx);
    EXPECT_FALSE(s->runtime[0].emitter_created);
    EXPECT_TRUE(s->runtime[1].emitter_created);
    EXPECT_TRUE(s->runtime[2].emitter_created);
    vfx_play_at(w, fx, vec3{0, 0, 0});
    ASSERT_EQ(frame_bursts().size(), 1u);  // only the counted element bursts
    EXPECT_EQ(frame_bursts()[0].count, 5u);
}

// The formula is trunc((rate * top life * instances * 1.1 + count) * 1.35) + 4, and zero instances
// count as one: (11 + 5) * 1.35 = 21.6 gives 21 + 4 = 25. An explicit pool size wins outright, as
// 300 does. NaN counts as zero, so a NaN rate with count 5 gives trunc(6.75) + 4 = 10.
TEST_F(VfxTest, ElementCapacity) {
    struct Case {
        u32 pool;
        f32 rate, life_max, count;
        u32 instances, expected;
    } cases[] = {
        {0, 10, 1, 5, 0, 25},   // trunc((10 * 1 * 1 * 1.1 + 5) * 1.35) + 4
        {0, 10, 1, 5, 2, 40},   // trunc((22 + 5) * 1.35) + 4
        {0, 0, 0, 12, 1, 20},   // trunc(12 * 1.35) + 4
        {300, 10, 1, 5, 4, 300},
        {0, 0, 0, 1e30f, 1, VFX_ELEM_CAPACITY_MAX + 4},  // bounded before the conversion
        {0, 0, 0, NAN, 1, 4},
        {0, NAN, 1, 5, 1, 10},
    };
    for (const Case& c : cases) {
        VfxElem e = burst(c.count);
        e.pool = c.pool;
        e.rate = c.rate;
        // Only the upper life enters the result; the lower one is fixed at 0.5 in each case and
        // does not show up in the expected numbers.
        e.life = vec2{0.5f, c.life_max};
        EXPECT_EQ(vfx_elem_capacity(&e, c.instances), c.expected) << c.pool << " " << c.instances;
    }
}

// A quarter turn has sin and cos of 45 degrees, 0.7071, as its parts: about Y it takes +Z to +X,
// and about X by minus 90 degrees it takes +Z up. Shape 6 ignores the vertical part, so {1, 5, 0}
// turns like {1, 0, 0}, and {0, 1, 0} has no heading left and gives the identity.
TEST_F(VfxTest, EmitterRotationTakesZToTheDirection) {
    struct Case {
        vec3 dir;
        u32 shape;
        quat expected;
    } cases[] = {
        {{0, 0, -1}, 0, {0, -1, 0, -4.371139e-8f}},
        {{0, 0, 1}, 0, {0, 0, 0, 1}},
        {{0, 0, 0}, 0, {-0.70710677f, 0, 0, 0.70710677f}},  // no direction: up
        {{1, 0, 0}, 0, {0, 0.70710677f, 0, 0.70710677f}},
        {{1, 5, 0}, 6, {0, 0.70710677f, 0, 0.70710677f}},   // yaw only
        {{0, 1, 0}, 6, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        VfxElem e = {};
        e.dir = c.dir;
        e.shape = c.shape;
        const quat q = vfx_emitter_rotation(&e);
        // Components are compared one by one, so the sign matters here too: q and -q are the same
        // rotation but would not both pass.
        EXPECT_NEAR(q.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(q.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(q.z, c.expected.z, 1e-6f);
        EXPECT_NEAR(q.w, c.expected.w, 1e-6f);
    }
}

TEST_F(VfxTest, JitterIsSeededAndBounded) {
    // The definition is copied out of the fixture's staging record, because the jitter changes it
    // in place and two equal starting points are needed.
    VfxDef a = *def_of({burst(10), burst(20)});
    VfxDef b = a;
    vfx_def_jitter(&a, 7, 1.0f);  // clamped to 0.35
    vfx_def_jitter(&b, 7, 0.35f);
    // Equal bytes prove two things at once: the same seed gives the same result, and an amount of
    // 1 is cut to 0.35.
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    for (u32 i = 0; i < 2; ++i) {
        const f32 base = i ? 20.0f : 10.0f;
        // One factor scales both the count and the speeds of an element, so it can be recovered
        // from the count. At 0.35 a count of 10 lands between 6.5 and 13.5.
        const f32 f = a.elements[i].count / base;
        EXPECT_GE(f, 0.65f);
        EXPECT_LT(f, 1.35f);
        EXPECT_FLOAT_EQ(a.elements[i].speed.x, 1.0f * f);
        EXPECT_FLOAT_EQ(a.elements[i].speed.y, 2.0f * f);
        // The lifetime varies by half the amount, 0.175 either way.
        const f32 t = a.elements[i].life.y / 1.0f;
        EXPECT_GE(t, 0.825f);
        EXPECT_LT(t, 1.175f);
    }
    // The two elements must draw different factors, or an effect's parts would all grow and shrink
    // together.
    EXPECT_NE(a.elements[0].count / 10.0f, a.elements[1].count / 20.0f);
}

TEST_F(VfxTest, TableMaterialsSharePoolsByTextureAndRows) {
    VfxWorldDesc d = {};
    // Room for 1024 particles in a material. The elements below ask for 6 each, so 128 of them
    // need 768 and the row limit is reached before the particles run out.
    d.table_pool_particles = 128 * 8;
    make(d);
    VfxElem a = burst(4);
    a.pool = 6;
    a.gravity = vec3{0, -9.8f, 0};
    a.stop_count = 2;
    // Both stop times lie outside [0, 1] on purpose, to show the clamp in entry 8.
    a.stops[0] = VfxStop{-1.0f, {1, 0, 0, 1}};
    a.stops[1] = VfxStop{2.0f, {0, 0, 1, 0}};
    VfxElem b = a;
    // A nonzero upper size makes a range: the row stores the difference, 0.3 - 0.1 = 0.2 for x,
    // while a zero y stores 0.
    b.size_max = vec2{0.3f, 0};
    const u64 fx1 = vfx_define(w, def_of({a, b}));
    const VfxDefSlot* s = vfx_def_slot(w, fx1);
    ASSERT_EQ(w->table_count, 1u);
    EXPECT_EQ(s->runtime[0].table_material, 0u);
    EXPECT_EQ(s->runtime[1].table_material, 0u);
    const VfxTableMaterial* t = &w->tables[0];
    EXPECT_EQ(t->rows_used, 2u);
    EXPECT_EQ(table_float(t, 0, 0, 0), 1.0f);   // first stop colour
    EXPECT_EQ(table_float(t, 0, 8, 0), 0.0f);   // times clamped to [0, 1]
    EXPECT_EQ(table_float(t, 0, 8, 1), 1.0f);
    EXPECT_EQ(table_float(t, 0, 10, 1), -9.8f);
    EXPECT_EQ(table_float(t, 0, 10, 3), 1.0f);  // drag else 1
    EXPECT_EQ(table_float(t, 0, 12, 3), 2.0f);  // stop count
    EXPECT_FLOAT_EQ(table_float(t, 1, 11, 2), 0.2f);
    EXPECT_EQ(table_float(t, 1, 11, 3), 0.0f);  // no range
    EXPECT_EQ(table_float(t, 1, 2, 0), 0.0f);   // stops past the count are not written
    // 126 more rows fill the material; the next element opens a second one.
    for (u32 i = 0; i < 4; ++i) {
        VfxDef big = {};
        big.name = "rows";
        // Three definitions of 32 and one of 30 make 126 rows, which with the two already used
        // give exactly 128.
        big.count = i < 3 ? 32 : 30;
        for (u32 k = 0; k < big.count; ++k) big.elements[k] = a;
        vfx_define(w, &big);
    }
    EXPECT_EQ(w->tables[0].rows_used, 128u);
    EXPECT_EQ(w->table_count, 1u);
    // The first material is full, so the same texture now needs a second material with its own
    // pool. Lookup therefore has to consider free rows as well as the texture.
    vfx_define(w, def_of({a}));
    ASSERT_EQ(w->table_count, 2u);
    EXPECT_EQ(w->tables[1].rows_used, 1u);
    EXPECT_NE(w->tables[1].pool, w->tables[0].pool);
}

// The particles of an element launch at speeds inside its speed range and spread over all of it:
// the emitter's record, drawn from as the emit pass does (its CPU mirror), for many particles.
TEST_F(VfxTest, AnElementsLaunchSpeedsLieInItsRange) {
    make();
    // Covers wide and narrow ranges, a range of one value, standing still, and negative speeds
    // that launch backwards along the axis.
    const vec2 ranges[] = {{18, 46}, {7, 16}, {1, 3}, {2.5f, 2.5f}, {0, 0}, {-3, -1}};
    std::vector<VfxElem> elems;
    for (const vec2 r : ranges) {
        VfxElem e = burst(4);
        e.speed = r;
        elems.push_back(e);
    }
    const u64 fx = vfx_define(w, def_of(elems));
    const VfxDefSlot* s = vfx_def_slot(w, fx);
    for (u32 i = 0; i < elems.size(); ++i) {
        const vec2 r = ranges[i];
        const ParticleEmitter* em =
            (const ParticleEmitter*)handle_array_get(&ps->emitters, sizeof(ParticleEmitter), s->runtime[i].emitter);
        ASSERT_NE(em, nullptr);
        u32 words[PARTICLE_EMITTER_PARAM_WORDS];
        particle_emitter_params(ps, em, 321.0f, words);
        f32 q[4];
        // Words 20 to 23 of the packed parameters hold the orientation quaternion; moving it in
        // the parameter layout breaks this read.
        memcpy(q, &words[20], sizeof q);
        const vec3 axis = quat_rotate(quat{q[0], q[1], q[2], q[3]}, vec3{0, 1, 0});  // no spread: along it
        f32 least = 1e9f, most = -1e9f;
        for (u32 k = 0; k < 2000; ++k) {
            const vec3 v = particle_cpu_spawn(words, k).velocity;
            // The dot product with the axis gives a signed speed, so the range -3 to -1 is checked
            // as such and not by its length.
            const f32 along = v.x * axis.x + v.y * axis.y + v.z * axis.z;
            least = fminf(least, along), most = fmaxf(most, along);
        }
        // Allows for float rounding in proportion to the speed: for 18 to 46 it is 0.0001 * 47 =
        // 0.0047.
        const f32 slack = 1e-4f * (1.0f + fabsf(r.y));
        EXPECT_GE(least, r.x - slack) << r.x << " to " << r.y;
        EXPECT_LE(most, r.y + slack) << r.x << " to " << r.y;
        // The slowest draw must come within 2% of the lower end: for 18 to 46 that is 18 + 0.56
        // plus the slack. This catches speeds that stay inside the range but use only part of it.
        // For a range of one value the band shrinks to the slack.
        EXPECT_LE(least, r.x + 0.02f * (r.y - r.x) + slack) << "the slowest of " << r.x << " to " << r.y;
        EXPECT_GE(most, r.y - 0.02f * (r.y - r.x) - slack) << "the fastest of " << r.x << " to " << r.y;
    }
}

// 32 textures take the 32 table materials; an element on a 33rd is dropped with one ERROR.
TEST_F(VfxTest, FullTableMaterialsDropTheElement) {
    VfxWorldDesc d = {};
    // Small materials, yet with room for more than one element: burst(3) needs trunc(4.05) + 4 = 8
    // of the 64 particles, so the second row asked for at the end still fits.
    d.table_pool_particles = 64;
    make(d);
    std::vector<GpuTexture> textures;
    for (u32 i = 0; i < VFX_TABLE_MATERIALS + 1; ++i) {
        const u32 texel = 0xFF000000u | i;
        textures.push_back(gpu_make_texture_rgba8(1, 1, &texel, 0));
    }
    for (u32 i = 0; i < VFX_TABLE_MATERIALS; ++i) {
        VfxElem e = burst(3);
        e.texture = textures[i];
        vfx_define(w, def_of({e}));
    }
    EXPECT_EQ(w->table_count, VFX_TABLE_MATERIALS);
    VfxElem e = burst(3);
    e.texture = textures[VFX_TABLE_MATERIALS];
    // Started after the 32 materials are taken, so the one line captured belongs to the element
    // that found no place.
    TestLogCapture log;
    const u64 fx = vfx_define(w, def_of({e}, "late"));
    const std::vector<TestLogCapture::Line> lines = log.snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LOG_ERROR);
    EXPECT_EQ(lines[0].message, qv_test_msg(VFX_MSG_TABLES_FULL, 32, 128));
    // The definition itself succeeds and stays playable; only this element goes without an
    // emitter, and playing it yields no burst.
    EXPECT_FALSE(vfx_def_slot(w, fx)->runtime[0].emitter_created);
    vfx_play_at(w, fx, vec3{0, 0, 0});
    EXPECT_TRUE(frame_bursts().empty());
    // A texture that has a material with room still gets a row.
    e.texture = textures[5];
    vfx_define(w, def_of({e}));
    EXPECT_EQ(w->tables[5].rows_used, 2u);
    // The world's materials refer to these textures, so the world is destroyed first, and w is
    // cleared for TearDown.
    vfx_world_destroy(w);
    w = nullptr;
    for (GpuTexture t : textures) gpu_destroy_texture(t);
}

TEST_F(VfxTest, OnlyLitTablesFollowTheCameraAndLighting) {
    make();
    const u32 white = 0xFFFFFFFFu;
    const GpuTexture tex = gpu_make_texture_rgba8(1, 1, &white, 0);
    VfxElem lit = burst(3);
    lit.lit = 1;
    lit.texture = tex;
    // The two elements differ in both texture and lighting, which puts them in separate table
    // materials: index 0 unlit, index 1 lit.
    vfx_define(w, def_of({burst(3), lit}));
    ASSERT_EQ(w->table_count, 2u);
    EXPECT_FALSE(w->tables[0].lit);
    EXPECT_TRUE(w->tables[1].lit);
    // Keyed by the null texture: no "albedo" is bound there.
    ParticlePool* pool = nullptr;
    ParticleProperty* albedo = nullptr;
    ASSERT_TRUE(particle_pool_find_property(ps, w->tables[0].pool, "albedo", &pool, &albedo));
    EXPECT_EQ(particle_pool_words(ps, w->tables[0].pool)[albedo->offset], PARTICLE_NO_TEXTURE);
    ASSERT_TRUE(particle_pool_find_property(ps, w->tables[1].pool, "albedo", &pool, &albedo));
    EXPECT_EQ(memcmp(&albedo->texture, &tex, sizeof tex), 0);
    Camera cam = {};
    cam.pos = vec3{3, 4, 5};
    vfx_update(w, &cam, 0.0f);
    // Starts from the current lighting and changes just the sun direction, so the other values are
    // handed back as they were.
    VfxLighting l = w->lighting;
    l.sun_dir = vec3{1, 0, 0};
    vfx_set_lighting(w, &l);
    const vec3 unlit_cam = pool_vec3(w->tables[0].pool, "camera_pos");
    const vec3 lit_cam = pool_vec3(w->tables[1].pool, "camera_pos");
    // The camera stood at x = 3 in the update above; zero here shows that the unlit material was
    // not written.
    EXPECT_EQ(unlit_cam.x, 0.0f);
    EXPECT_EQ(lit_cam.x, 3.0f);
    EXPECT_EQ(lit_cam.z, 5.0f);
    EXPECT_EQ(pool_vec3(w->tables[0].pool, "sun_dir").y, 1.0f);  // creation-time lighting only
    EXPECT_EQ(pool_vec3(w->tables[1].pool, "sun_dir").x, 1.0f);
    gpu_destroy_texture(tex);
}

// A count_scale of 0 means 1, so a zeroed placement plays the full count. Otherwise the result is
// count * scale * density, as in 12 * 0.25 = 3, and absolute elements skip the density. The
// capacity of a count of 12 is trunc(16.2) + 4 = 20, which is why a scale of 2 gives 20 and not
// 24.
TEST_F(VfxTest, BurstCountsFollowCountScaleAndDensity) {
    make();
    struct Case {
        f32 count, count_scale, density;
        b32 absolute;
        u32 expected;
    } cases[] = {
        {12, 0, 1, 0, 12}, {12, 0.5f, 1, 0, 6}, {12, 1.5f, 1, 0, 18}, {12, 1, 0, 0, 0}, {12, 1, 0, 1, 12},
        {12, 1, 0.25f, 0, 3},
        // Counts past the capacity, or not numbers, are clamped to it: rate 0 gives 4 for NaN.
        {1e30f, 1, 1, 0, (u32)VFX_ELEM_CAPACITY_MAX + 4}, {NAN, 1, 1, 1, 4}, {12, 2, 1, 0, 20}, {12, 1e30f, 1, 1, 20},
    };
    for (const Case& c : cases) {
        VfxElem e = burst(c.count);
        e.absolute_count = c.absolute;
        ps->density = c.density;
        VfxPlacement p = {};
        p.count_scale = c.count_scale;
        EXPECT_EQ(vfx_burst_count(w, &e, &p, 1), c.expected) << c.count << " " << c.count_scale << " " << c.density;
    }
    ps->density = 1;
}

TEST_F(VfxTest, BurstRotationDirectionRollAndChannels) {
    make();
    VfxElem e = burst(4);
    e.dir = vec3{0, 0, 1};  // identity base rotation
    // Bits 0 and 2 are set, so factors a and c take the placement's scale of 2. Factor b comes
    // from channel 1, and d, with its channel left at zero, falls back to 1.
    e.scale_mask = 0b0101;
    const u64 fx = vfx_define(w, def_of({e}));
    const VfxDefSlot* s = vfx_def_slot(w, fx);
    VfxPlacement p = {};
    // The length of 2 must not matter. Turning up into down is a half turn, here about Z, so z is
    // 1 and w is the float cosine of 90 degrees, a tiny negative number instead of zero.
    p.direction = vec3{0, -2, 0};
    p.scale = 2;
    p.channel[1] = 3;
    ParticleBurstDesc b = vfx_burst_desc(s, 0, &p, vec3{1, 2, 3}, 4);
    EXPECT_EQ(b.orientation.z, 1.0f);
    EXPECT_EQ(b.orientation.w, -4.371139e-8f);
    EXPECT_EQ(b.factor_a, 2.0f);
    EXPECT_EQ(b.factor_b, 3.0f);
    EXPECT_EQ(b.factor_c, 2.0f);
    EXPECT_EQ(b.factor_d, 1.0f);
    p.direction = vec3{0, 0, 0};
    // Without a direction just the roll remains: half a turn about the up axis, with y = sin(90
    // degrees) = 1 and w near 0.
    p.roll = 3.14159265f;
    b = vfx_burst_desc(s, 0, &p, vec3{1, 2, 3}, 4);
    EXPECT_NEAR(b.orientation.y, 1.0f, 1e-6f);
    EXPECT_NEAR(b.orientation.w, 0.0f, 1e-6f);
}

// The particle system launches around its local +Y; what it receives takes that axis to the
// effect's launch axis: the element's `dir` (up when zero), turned by the placement direction.
TEST_F(VfxTest, BurstsLaunchAlongTheElementsDirection) {
    make();
    struct Case {
        vec3 dir, placement, launch;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}},
        {{1, 0, 0}, {0, 0, 0}, {1, 0, 0}},
        {{0, 0, -1}, {0, 0, 0}, {0, 0, -1}},
        {{0, 0, 0}, {0, 0, 1}, {0, 0, 1}},
        {{0, 0, 0}, {0, -1, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        VfxElem e = burst(4);
        e.dir = c.dir;
        const u64 fx = vfx_define(w, def_of({e}));
        VfxPlacement p = {};
        p.direction = c.placement;
        // Bursts of the earlier cases are still in the array, so the new one is found by its index
        // and not by reading the first.
        const u32 before = ps->frame_burst_count;
        vfx_play(w, fx, &p);
        ASSERT_EQ(ps->frame_burst_count, before + 1);
        const vec3 axis = quat_rotate(ps->frame_bursts[before].desc.orientation, vec3{0, 1, 0});
        EXPECT_NEAR(axis.x, c.launch.x, 1e-5f) << c.dir.x << c.dir.y << c.dir.z;
        EXPECT_NEAR(axis.y, c.launch.y, 1e-5f);
        EXPECT_NEAR(axis.z, c.launch.z, 1e-5f);
        const ParticleEmitter* em = (const ParticleEmitter*)handle_array_get(
            &ps->emitters, sizeof(ParticleEmitter), vfx_def_slot(w, fx)->runtime[0].emitter);
        // Two conventions meet here: vfx_emitter_rotation takes +Z to the direction, while the
        // emitter's stored orientation takes +Y there. Both must point the same way, or an emitter
        // playing without a burst orientation would launch off axis.
        const vec3 own = quat_rotate(em->desc.orientation, vec3{0, 1, 0});
        const vec3 dir = quat_rotate(vfx_emitter_rotation(&e), vec3{0, 0, 1});
        EXPECT_NEAR(own.x, dir.x, 1e-5f);
        EXPECT_NEAR(own.y, dir.y, 1e-5f);
        EXPECT_NEAR(own.z, dir.z, 1e-5f);
    }
}

// The drain forms a play's bursts once and hands them over again for following plays of the same
// effect whose placement differs only in its position: what reaches the particle system and the
// delayed queue must be what the same plays made one by one give.
TEST_F(VfxTest, DrainedRequestsPlayAsDirectPlays) {
    make();
    VfxElem turned = burst(6);
    turned.dir = vec3{1, 0, 0};
    turned.scale_mask = 0b0101;
    VfxElem light = {};
    light.kind = VFX_ELEM_LIGHT;
    light.delay = 0.2f;
    VfxElem late = burst(3);
    late.absolute_count = 1;
    late.delay = 0.1f;
    TestLogCapture log;  // no renderer: the light's definition logs
    const u64 a = vfx_define(w, def_of({turned, light, late}, "a"));
    const u64 b = vfx_define(w, def_of({burst(5)}, "b"));
    const u64 gone = vfx_define(w, def_of({burst(2)}, "gone"));
    // Leaves a handle that was once valid, for the play in the middle of the list that must do
    // nothing.
    vfx_undefine(w, gone);
    VfxPlacement p = {};
    p.direction = vec3{0, 0, 1};
    p.scale = 2;
    std::vector<std::pair<u64, VfxPlacement>> plays;
    // Captures the shared placement by reference and stores a copy, so a change to p holds for all
    // later entries until it is changed again: the play at x = 5 still has scale 3.
    auto add = [&](u64 fx, f32 x) {
        p.position = vec3{x, 1, 0};
        plays.push_back({fx, p});
    };
    add(a, 0), add(a, 1), add(a, 1.5f);  // repeats: the third hands the second's bursts over
    p.scale = 3, add(a, 2), add(a, 3);   // a new placement, then its repeat
    add(b, 4), add(a, 5);                // another effect between repeats
    p.tint = vec4{1, 0, 0, 1}, add(a, 6);
    add(gone, 7), add(a, 8);             // a stale handle plays nothing
    p.direction = vec3{0, -1, 0}, p.roll = 0.5f, add(a, 9), add(a, 10), add(a, 11);
    struct Snapshot {
        std::vector<ParticleQueuedBurst> frame, pending;
        std::vector<VfxDelayed> delayed;
    };
    // Copies out the three queues and then empties them by hand, so that the drained run starts
    // from the same state as the direct one.
    auto snapshot = [&](Snapshot* s) {
        s->frame.assign(ps->frame_bursts, ps->frame_bursts + ps->frame_burst_count);
        s->pending.assign(ps->pending, ps->pending + ps->pending_count);
        s->delayed.assign(w->delayed, w->delayed + w->delayed_count);
        ps->frame_burst_count = 0;
        ps->pending_count = 0;
        w->delayed_count = 0;
        for (u32 i = 0; i < ps->emitters.count; ++i) {
            ParticleEmitter* e = (ParticleEmitter*)ps->emitters.items + i;
            // Emitters carry burst bookkeeping of their own, which has to be reset along with the
            // emptied arrays, or the second run would start with values left by the first.
            e->desc.burst_first = e->desc.burst_last = 0;
        }
    };
    Snapshot direct, drained;
    for (const auto& [fx, placement] : plays) vfx_play(w, fx, &placement);
    snapshot(&direct);
    // The world is new, so this equals the number of live plays, 12: eleven of effect a and one of
    // b. The drained run must add the same 12, and its serials are the direct ones plus 12.
    const u32 serial = w->play_serial;
    for (const auto& [fx, placement] : plays) ASSERT_EQ(vfx_request(w->requests, fx, &placement), 1u);
    vfx_update(w, nullptr, 0.0f);
    snapshot(&drained);
    EXPECT_EQ(w->play_serial - serial, serial);  // every live play counted once either way
    ASSERT_EQ(direct.frame.size(), 12u);         // the first element of each of the twelve live plays
    ASSERT_EQ(drained.frame.size(), direct.frame.size());
    ASSERT_EQ(direct.pending.size(), 11u);       // the delayed burst of the eleven plays of a
    ASSERT_EQ(drained.pending.size(), direct.pending.size());
    ASSERT_EQ(direct.delayed.size(), 11u);       // and their lights
    ASSERT_EQ(drained.delayed.size(), direct.delayed.size());
    for (size_t i = 0; i < direct.frame.size(); ++i) {
        EXPECT_EQ(drained.frame[i].emitter, direct.frame[i].emitter) << i;
        // A byte comparison covers the whole descriptor, so a field that the reuse of bursts
        // forgets to update shows up without being listed here.
        EXPECT_EQ(memcmp(&drained.frame[i].desc, &direct.frame[i].desc, sizeof(ParticleBurstDesc)), 0) << i;
    }
    for (size_t i = 0; i < direct.pending.size(); ++i) {
        EXPECT_EQ(drained.pending[i].emitter, direct.pending[i].emitter) << i;
        EXPECT_EQ(memcmp(&drained.pending[i].desc, &direct.pending[i].desc, sizeof(ParticleBurstDesc)), 0) << i;
    }
    for (size_t i = 0; i < direct.delayed.size(); ++i) {
        EXPECT_EQ(drained.delayed[i].effect, direct.delayed[i].effect) << i;
        // Element 1 is the light. The late burst, element 2, also has a delay but waits in the
        // particle system's pending array and not in this queue.
        EXPECT_EQ(drained.delayed[i].element, 1u) << i;
        EXPECT_EQ(drained.delayed[i].serial, direct.delayed[i].serial + serial) << i;
        EXPECT_EQ(memcmp(&drained.delayed[i].placement, &direct.delayed[i].placement, sizeof(VfxPlacement)), 0) << i;
    }
    // The bursts differ where the placements do: positions, channels, tint and turn.
    EXPECT_EQ(direct.frame[1].desc.position.x, 1.0f);
    EXPECT_EQ(direct.frame[2].desc.position.x, 1.5f);
    EXPECT_EQ(direct.frame[2].desc.factor_a, 2.0f);
    EXPECT_EQ(direct.frame[3].desc.factor_a, 3.0f);
    EXPECT_EQ(direct.frame[3].desc.factor_b, 1.0f);
    EXPECT_EQ(direct.frame[7].desc.color.x, 1.0f);
    EXPECT_NE(memcmp(&direct.frame[9].desc.orientation, &direct.frame[8].desc.orientation, sizeof(quat)), 0);
}

TEST_F(VfxTest, DelayedElementsQueueWhileBurstsCarryTheirDelay) {
    VfxWorldDesc d = {};
    // Three slots for four plays, each of which queues one light, so exactly one is refused.
    d.max_delayed = 3;
    make(d);
    VfxElem spark = burst(8);
    spark.delay = 0.2f;
    VfxElem light = {};
    light.kind = VFX_ELEM_LIGHT;
    light.delay = 0.2f;
    TestLogCapture log;
    const u64 fx = vfx_define(w, def_of({spark, light}, "hit"));  // no renderer: the light logs
    vfx_play_at(w, fx, vec3{0, 1, 0});
    // The two delays take different routes: the light waits in the world's queue, while the spark
    // goes to the particle system at once as a pending burst that carries its own 0.2 seconds.
    EXPECT_EQ(w->delayed_count, 1u);
    EXPECT_TRUE(frame_bursts().empty());
    ASSERT_EQ(pending_bursts().size(), 1u);
    EXPECT_EQ(pending_bursts()[0].delay, 0.2f);
    // Two more plays fill the queue; the fourth play's light is dropped with a WARN.
    vfx_play_at(w, fx, vec3{0, 2, 0});
    vfx_play_at(w, fx, vec3{0, 3, 0});
    vfx_play_at(w, fx, vec3{0, 4, 0});
    EXPECT_EQ(w->delayed_count, 3u);
    const std::vector<std::string> m = log.messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], qv_test_msg(VFX_MSG_LIGHT_NO_RENDERER, "hit"));
    // The message names the queue's capacity, the effect and the index of the dropped element,
    // which is 1 for the light.
    EXPECT_EQ(m[1], qv_test_msg(VFX_MSG_DELAYED_FULL, 3, "hit", 1));
}

TEST_F(VfxTest, DueDelayedEntriesAllFireInOneFrame) {
    make();
    VfxElem e1 = burst(5);
    const u64 fx = vfx_define(w, def_of({e1}));
    // Entries of the particle element queued directly: two are due in the same step, out of order.
    VfxPlacement p = {};
    // The fields are the time left, the effect, the element index, the play's serial and the
    // placement. The entry that must survive sits between two that fire, so a removal that skips
    // the entry moved into the gap would leave a due one behind.
    w->delayed[w->delayed_count++] = VfxDelayed{0.05f, fx, 0, 1, p};
    w->delayed[w->delayed_count++] = VfxDelayed{0.5f, fx, 0, 2, p};
    w->delayed[w->delayed_count++] = VfxDelayed{0.01f, fx, 0, 3, p};
    vfx_delayed_update(w, 0.1f);
    EXPECT_EQ(w->delayed_count, 1u);
    // The serial tells which entry is left: the one with 0.5 seconds, as 0.05 and 0.01 both ran
    // out within the step of 0.1.
    EXPECT_EQ(w->delayed[0].serial, 2u);
    EXPECT_EQ(frame_bursts().size(), 2u);
    // An undefined effect's entries go with it.
    vfx_undefine(w, fx);
    EXPECT_EQ(w->delayed_count, 0u);
    vfx_play_at(w, fx, vec3{0, 0, 0});
    // Still the two bursts from before: playing the undefined effect adds nothing.
    EXPECT_EQ(frame_bursts().size(), 2u);
}

TEST_F(VfxTest, LoopsEmitAtTheirRateWithoutDrift) {
    make();
    VfxElem e = burst(0);
    // 30 per second at 60 steps per second is half a particle a step. The fraction has to be
    // carried over, so even frames emit 0 and odd frames 1, for 300 particles in 600 frames.
    e.rate = 30;
    const u64 fx = vfx_define(w, def_of({e}));
    const u64 loop = vfx_loop_start(w, fx, vec3{1, 2, 3});
    ASSERT_NE(loop, 0u);
    std::vector<u32> per_frame;
    for (u32 f = 0; f < 600; ++f) {
        const u32 before = ps->frame_burst_count;
        vfx_update(w, nullptr, 1.0f / 60.0f);
        // An unchanged burst count means that nothing was emitted this frame; otherwise the new
        // burst sits at the old count's index.
        per_frame.push_back(ps->frame_burst_count == before ? 0 : ps->frame_bursts[before].desc.count);
        if (ps->frame_burst_count != before) {
            EXPECT_EQ(ps->frame_bursts[before].desc.position.y, 2.0f);
        }
    }
    for (u32 f = 0; f < 600; ++f) ASSERT_EQ(per_frame[f], f % 2) << "frame " << f;
    // A negative rate stops emission; the loop stays live.
    vfx_loop_set_rate(w, loop, -1);
    EXPECT_EQ(vfx_loop_get(w, loop)->rate, 0.0f);
    const u32 before = ps->frame_burst_count;
    for (u32 f = 0; f < 10; ++f) vfx_update(w, nullptr, 1.0f / 60.0f);
    EXPECT_EQ(ps->frame_burst_count, before);
    EXPECT_EQ(vfx_loop_count(w), 1u);
    vfx_loop_stop(w, loop);
    // The stopped loop is counted only after an update, even one of zero seconds; from then on its
    // handle finds nothing.
    vfx_update(w, nullptr, 0.0f);
    EXPECT_EQ(vfx_loop_count(w), 0u);
    EXPECT_EQ(vfx_loop_get(w, loop), nullptr);
}

TEST_F(VfxTest, LoopsPastTheLimitAreRefusedAndUndefineEndsThem) {
    make();
    VfxElem e = burst(0);
    e.rate = 5;
    const u64 fx = vfx_define(w, def_of({e}, "dust"));
    // 32 is the default loop limit, so each of these must succeed before the next call can test
    // the refusal.
    for (u32 i = 0; i < 32; ++i) EXPECT_NE(vfx_loop_start(w, fx, vec3{0, 0, 0}), 0u);
    TestLogCapture log;
    EXPECT_EQ(vfx_loop_start(w, fx, vec3{0, 0, 0}), 0u);
    EXPECT_EQ(log.messages(), std::vector<std::string>{std::string(qv_test_msg(VFX_MSG_TOO_MANY_LOOPS, 32, "dust"))});
    EXPECT_EQ(vfx_loop_start(w, 0, vec3{0, 0, 0}), 0u);
    vfx_undefine(w, fx);
    // Undefining ends all 32 loops at once, with no update in between.
    EXPECT_EQ(vfx_loop_count(w), 0u);
    EXPECT_EQ(vfx_loop_start(w, fx, vec3{0, 0, 0}), 0u);  // stale effect
}

// An effect blob of `count` particle elements with `stops` colour stops each; the hashes of the
// element and stop arrays and of the first element's texture reference may be set wrong.
struct BlobSpec {
    u32 count;
    u32 stops;
    u32 elem_hash = reflect_type_hash("VfxElemBlob");
    u32 stop_hash = reflect_type_hash("VfxStopBlob");
    // Goes to the first element only; the others keep type hash 0. The handle below is written to
    // all of them.
    u32 texture_hash = 0;
    u64 texture_handle = 0;          // of every element's texture reference
    const char* material_path = "";  // of every element's material reference
    // Zero leaves the material reference empty, in which case material_path is not written either.
    u64 material_handle = 0;
};

std::vector<u8> build_blob(const char* name, const BlobSpec& spec) {
    BlobBuilder bb = blob_builder_begin(0);
    // The root is allocated first because the tests cast the start of the finished bytes to
    // VfxBlobAsset.
    VfxBlobAsset* root = (VfxBlobAsset*)blob_builder_alloc(&bb, sizeof(VfxBlobAsset), 8);
    blob_builder_push_string(&bb, &root->name, name, (u32)strlen(name));
    // With no elements the array is not allocated at all, so the root's reference stays as it was;
    // this is the empty effect the blob test begins with.
    VfxElemBlob* el = spec.count ? (VfxElemBlob*)blob_builder_alloc_array(&bb, &root->elements, sizeof(VfxElemBlob), 4,
                                                                          spec.elem_hash, spec.count)
                                 : nullptr;
    for (u32 i = 0; i < spec.count; ++i) {
        el[i].kind = VFX_ELEM_PARTICLES;
        el[i].count = 4;
        el[i].life = vec2{0.5f, 1.0f};
        el[i].pool = 16;
        el[i].texture.typehash = i == 0 ? spec.texture_hash : 0;
        el[i].texture.handle = spec.texture_handle;
        el[i].material.handle = spec.material_handle;
        if (spec.material_handle) {
            el[i].material.typehash = reflect_type_hash("ParticleMaterialBlobAsset");
            blob_builder_push_string(&bb, &el[i].material.path, spec.material_path, (u32)strlen(spec.material_path));
        }
        if (!spec.stops) continue;
        VfxStopBlob* st = (VfxStopBlob*)blob_builder_alloc_array(&bb, &el[i].color, sizeof(VfxStopBlob), 4,
                                                                 spec.stop_hash, spec.stops);
        // Times rise by a tenth, so the kept stops can be recognised: of ten stops the eighth and
        // last one kept has time 0.7.
        for (u32 k = 0; k < spec.stops; ++k) st[k] = VfxStopBlob{(f32)k / 10.0f, {1, 0.5f, 0, 1}};
    }
    const u8* bytes = (const u8*)blob_builder_linearize(&bb);
    // The bytes are copied out before the builder ends, since the linearized block belongs to it.
    std::vector<u8> out(bytes, bytes + bb.size);
    blob_builder_end(&bb);
    return out;
}

TEST_F(VfxTest, BlobEffectsConvertTheirElements) {
    make();
    struct Case {
        BlobSpec spec;
        u32 elements, stops, warnings;
    } cases[] = {
        {{0, 0}, 0, 0, 0},
        {{3, 10}, 3, 8, 0},  // the first 8 stops are kept
        {{33, 2}, 32, 2, 1},
    };
    for (const Case& c : cases) {
        std::vector<u8> blob = build_blob("sparks", c.spec);
        TestLogCapture log;
        // No asset system is needed as long as the elements refer to no texture or material.
        const u64 fx = vfx_define_blob(w, nullptr, (const VfxBlobAsset*)blob.data());
        ASSERT_NE(fx, 0u);
        memset(blob.data(), 0, blob.size());  // the asset goes away; the definition keeps its name
        const VfxDefSlot* s = vfx_def_slot(w, fx);
        EXPECT_STREQ(s->def.name, "sparks");
        ASSERT_EQ(s->def.count, c.elements);
        if (c.elements) {
            EXPECT_EQ(s->def.elements[0].stop_count, c.stops);
            EXPECT_EQ(s->def.elements[0].count, 4.0f);
            // Generation 0 marks the null texture, which is what an empty reference turns into.
            EXPECT_EQ(s->def.elements[0].texture.generation, 0u);
            EXPECT_TRUE(s->runtime[0].emitter_created);
        }
        if (c.stops) {
            EXPECT_FLOAT_EQ(s->def.elements[0].stops[c.stops - 1].t, (f32)(c.stops - 1) / 10.0f);
        }
        EXPECT_EQ(log.messages().size(), c.warnings);
        if (c.warnings) {
            EXPECT_EQ(log.messages()[0], std::string(qv_test_msg(VFX_MSG_BLOB_TOO_MANY, "sparks", 33, 32)));
        }
        const u32 serial = w->play_serial;
        vfx_play_at(w, fx, vec3{0, 0, 0});
        // The effect without elements also gets a valid handle, and playing it counts like any
        // other play.
        EXPECT_EQ(w->play_serial, serial + 1);
    }
}

// An RGBA8 KTX file of 4 x 4 texels.
std::vector<u8> small_ktx() {
    std::vector<u8> file(ktx_rgba8_file_size(4, 4, 1));
    u32 offset = 0;
    ktx_write_rgba8_header(file.data(), 4, 4, 1, 1, &offset);
    // 4 * 4 texels of 4 bytes are 64 bytes, written from the offset that the header writer
    // returned.
    memset(&file[offset], 0xC0, 64);
    return file;
}

TEST_F(VfxTest, BlobTexturesAreCachedAndUnloadedMaterialsFallBack) {
    make();
    AssetSystemDesc ad = {};
    ad.bare = 1;
    AssetSystem* assets = asset_system_create(&ad);
    // The bytes are copied into memory obtained from the asset system, which then registers that
    // block, so the caller's vector can go away. A null type is used for the raw image file.
    auto add = [&](const char* path, const std::vector<u8>& bytes, const char* type) {
        void* p = asset_try_alloc(assets, bytes.size());
        memcpy(p, bytes.data(), bytes.size());
        return asset_register_blob(assets, path, p, (u32)bytes.size(), type);
    };
    // The image is registered before the texture blob that names it by path, and the test goes on
    // only once that texture is ready.
    add("img/spark.ktx", small_ktx(), nullptr);
    BlobBytes tex(sizeof(TextureBlobAsset));
    tex.str(offsetof(TextureBlobAsset, image), "img/spark.ktx");
    tex.at<TextureBlobAsset>(0)->width = tex.at<TextureBlobAsset>(0)->height = 4;
    const u64 texture = add("tex/spark", tex.b, "TextureBlobAsset");
    ASSERT_TRUE(asset_is_ready(assets, texture));
    // Two effects on the same texture asset share one texture and one table material.
    BlobSpec spec = {1, 0};
    spec.texture_hash = reflect_type_hash("TextureBlobAsset");
    spec.texture_handle = texture;
    const std::vector<u8> a = build_blob("a", spec), b = build_blob("b", spec);
    const u64 fa = vfx_define_blob(w, assets, (const VfxBlobAsset*)a.data());
    const u64 fb = vfx_define_blob(w, assets, (const VfxBlobAsset*)b.data());
    const GpuTexture ta = vfx_def_slot(w, fa)->def.elements[0].texture, tb = vfx_def_slot(w, fb)->def.elements[0].texture;
    EXPECT_NE(ta.generation, 0u);
    EXPECT_EQ(memcmp(&ta, &tb, sizeof ta), 0);
    // The second effect finds the texture made for the first, and because the handles are equal
    // its element joins the same table material as a second row.
    EXPECT_EQ(w->texture_count, 1u);
    EXPECT_EQ(w->table_count, 1u);
    EXPECT_EQ(w->tables[0].rows_used, 2u);
    // A material reference whose asset is not loaded (still loading here): one WARN with its
    // path, and the element emits through a table material.
    AssetLoadDesc ld = {};
    ld.path = "mat/embers";
    const u64 loading = asset_load(assets, &ld);
    ASSERT_NE(loading >> 32, 0u);
    // The rest depends on this asset still being unready; had it been loaded, neither the warning
    // nor the fallback would apply.
    ASSERT_FALSE(asset_is_ready(assets, loading));
    // Resets the whole record, so the texture hash and handle of the earlier effects do not carry
    // over.
    spec = {1, 0};
    spec.material_path = "mat/embers";
    spec.material_handle = loading;
    const std::vector<u8> c = build_blob("c", spec);
    TestLogCapture log;
    const u64 fc = vfx_define_blob(w, assets, (const VfxBlobAsset*)c.data());
    EXPECT_EQ(log.messages(), std::vector<std::string>{std::string(qv_test_msg(VFX_MSG_MATERIAL_NOT_LOADED, "mat/embers"))});
    const VfxDefSlot* sc = vfx_def_slot(w, fc);
    // The reference is dropped to 0, and with no material of its own the element is routed to a
    // table material and can still burst.
    EXPECT_EQ(sc->def.elements[0].material, 0u);
    EXPECT_TRUE(sc->runtime[0].emitter_created);
    vfx_play_at(w, fc, vec3{0, 0, 0});
    EXPECT_EQ(frame_bursts().size(), 1u);
    // The world goes first, then the texture its material used, then the asset system.
    vfx_world_destroy(w);
    w = nullptr;
    gpu_destroy_texture(ta);
    asset_system_destroy(assets);
}

TEST_F(VfxTest, MistypedBlobsAreRefusedWithOneError) {
    make();
    // Each case sets one wrong type hash and keeps the ones checked before it right, so each
    // refusal has its own cause. In the last one the texture handle is null, which shows that a
    // wrong type is refused even when the reference points at nothing.
    struct Case {
        BlobSpec spec;
        std::string message;
    } cases[] = {
        {{2, 1, reflect_type_hash("VfxStopBlob")}, qv_test_msg(VFX_MSG_BLOB_REFUSED, "bad", "elements", "VfxElemBlob")},
        {{2, 1, reflect_type_hash("VfxElemBlob"), reflect_type_hash("VfxElemBlob")},
         qv_test_msg(VFX_MSG_BLOB_REFUSED, "bad", "color", "VfxStopBlob")},
        {{2, 1, reflect_type_hash("VfxElemBlob"), reflect_type_hash("VfxStopBlob"),
          reflect_type_hash("ParticleMaterialBlobAsset")},
         qv_test_msg(VFX_MSG_BLOB_BAD_REF, "bad", 0, "texture", "TextureBlobAsset")},
    };
    for (const Case& c : cases) {
        const std::vector<u8> blob = build_blob("bad", c.spec);
        TestLogCapture log;
        EXPECT_EQ(vfx_define_blob(w, nullptr, (const VfxBlobAsset*)blob.data()), 0u);
        const std::vector<TestLogCapture::Line> lines = log.snapshot();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LOG_ERROR);
        EXPECT_EQ(lines[0].message, c.message);
    }
    // A refused blob must leave no half-made definition behind, including the one rejected for a
    // reference inside an element.
    EXPECT_EQ(w->defs.count, 0u);
}

TEST_F(VfxTest, AmbientVolumesTakeDefaultsSlotsAndTheCamera) {
    make();
    const VfxAmbientDesc zero = {};
    // Ids start at 1 so that 0 can mean failure; id 1 lives in ambient[0].
    const u32 id = vfx_ambient_add(w, &zero);
    ASSERT_EQ(id, 1u);
    const u64 pool = w->ambient[0].pool;
    EXPECT_EQ(((const ParticleEmitter*)handle_array_get(&ps->emitters, sizeof(ParticleEmitter), w->ambient[0].emitter))
                  ->max_particles,
              900u);
    // Adding the volume fills it at once: one burst as large as the emitter's whole capacity of
    // 900.
    ASSERT_EQ(frame_bursts().size(), 1u);
    EXPECT_EQ(frame_bursts()[0].count, 900u);
    struct Case {
        const char* name;
        vec4 expected;
    } cases[] = {{"volume", {70, 5, 2.5f, 0.8f}}, {"size_px", {70, 1, 24, 2}}, {"glint", {0, 0, 5, 0}}};
    for (const Case& c : cases) {
        ParticlePool* p = nullptr;
        ParticleProperty* prop = nullptr;
        ASSERT_TRUE(particle_pool_find_property(ps, pool, c.name, &p, &prop));
        vec4 v;
        memcpy(&v, particle_pool_words(ps, pool) + prop->offset, 16);
        EXPECT_EQ(v.x, c.expected.x) << c.name;
        EXPECT_EQ(v.y, c.expected.y) << c.name;
        EXPECT_EQ(v.z, c.expected.z) << c.name;
        EXPECT_EQ(v.w, c.expected.w) << c.name;
    }
    // Ids outside 1..4 change nothing; a removed id is reused; a fifth live volume is refused.
    VfxAmbientEnv env = {};
    env.time = 9;
    // Ids 0 and 5 lie just outside the valid ones; taken as id - 1 they would index in front of
    // and behind the four slots.
    vfx_ambient_set_environment(w, 0, &env);
    vfx_ambient_set_environment(w, 5, &env);
    EXPECT_EQ(w->ambient[0].env.time, 0.0f);
    EXPECT_EQ(w->ambient[0].env.unit, 1.0f);
    // Removing a volume gives back its pool and its emitter.
    const u32 emitters = ps->emitters.count, pools = ps->pools.count;
    vfx_ambient_remove(w, id);
    EXPECT_EQ(ps->emitters.count, emitters - 1);
    EXPECT_EQ(ps->pools.count, pools - 1);
    EXPECT_EQ(vfx_ambient_add(w, &zero), 1u);
    for (u32 i = 2; i <= 4; ++i) EXPECT_EQ(vfx_ambient_add(w, &zero), i);
    TestLogCapture log;
    EXPECT_EQ(vfx_ambient_add(w, &zero), 0u);
    EXPECT_EQ(log.messages(), std::vector<std::string>{std::string(qv_test_msg(VFX_MSG_AMBIENT_FULL, 4))});
    // The frame update writes the camera: identity looks along -Z.
    Camera cam = {};
    cam.rot = quat{0, 0, 0, 1};
    cam.pos = vec3{1, 2, 3};
    vfx_update(w, &cam, 0.0f);
    EXPECT_EQ(pool_vec3(w->ambient[0].pool, "camera_fwd").z, -1.0f);
    EXPECT_EQ(pool_vec3(w->ambient[0].pool, "camera_pos").y, 2.0f);
    // A rotation by 90 degrees about +Y takes the resting view direction -Z to -X.
    const vec3 yaw = vfx_camera_forward(quat{0, 0.70710677f, 0, 0.70710677f});  // a quarter turn left
    EXPECT_NEAR(yaw.x, -1.0f, 1e-6f);
    EXPECT_NEAR(yaw.z, 0.0f, 1e-6f);
    // A zero quaternion is no rotation at all; the result must be a plain zero vector, since a
    // division by its length would give NaN and fail the comparison.
    const vec3 none = vfx_camera_forward(quat{0, 0, 0, 0});
    EXPECT_EQ(none.x + none.y + none.z, 0.0f);
}

}  // namespace

// Kinematic character steps against bare capsule queries: one lane steps 1000 walking characters
// among 10,000 static boxes (each rep from the same saved states), and the peer runs, for every
// character, one capsule cast along its step's motion plus one ground contact test on the same
// layer (goal: the steps take at most 6x the peer's time). The variants alternate rep by rep.
// Then the same 1000 characters stepped the engine's way, by the movers' flush, from a one-lane scope
// with 15 idle job lanes against a run of one thread, alternating rep by rep from the same saved
// states (goal: 16 lanes at least 8x one lane; both give the same characters). Every rep of every
// side must step all 1000 characters: a step that ran begins from the saved position and moves
// its walking character away from it; the peer's contact tests find the same ground each rep.
#include <math.h>
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "gameplay_blocks/src/gameplay/character/character.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/physics_cast.h"
#include "qv/src/engine/physics/physics_contact.h"

#define CHARACTERS 1000u
#define BOXES 10000u
#define REPS 21u
static const u32 LANES = bench_lanes_up_to(16);
#define DT (1.0f / 60.0f)

namespace {

struct Rng {
    u64 s = 0x9E3779B97F4A7C15ull;
    f32 next(f32 lo, f32 hi) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return lo + (hi - lo) * (f32)((s >> 40) & 0xFFFFFF) / (f32)0xFFFFFF;
    }
};

// The characters the step took from the saved states: it started from the saved position (its
// previous position is that one) and moved the character, which walks in every saved state.
u32 count_stepped(const Character* after, const Character* saved, u32 n) {
    u32 stepped = 0;
    for (u32 i = 0; i < n; ++i)
        stepped += memcmp(&after[i].prev_position, &saved[i].position, sizeof(vec3)) == 0 &&
                   memcmp(&after[i].position, &saved[i].position, sizeof(vec3)) != 0;
    return stepped;
}

void frame(EcsWorld* w) {
    ecs_scope_begin(w);
    ecs_physics_schedule_colliders(w);
    ecs_physics_schedule_build(w);
    character_schedule_movers(w);
    character_schedule_visuals(w);
    ecs_flush_frame(w, DT);
    ecs_scope_end(w);
}

EcsEntity static_box(EcsWorld* w, vec3 c, vec3 half) {
    const EcsEntity e = ecs_new_entity(w);
    WorldTransform t = {c, EcsQuat{0, 0, 0, 1}, vec3{1, 1, 1}};
    ecs_set(w, e, ECS_COMPONENT_ID(w, WorldTransform), &t);
    EcsCollider col = {};
    col.collider.type = ColliderType_Box;
    col.collider.box = BoxCollider{vec3{0, 0, 0}, half};
    ecs_set(w, e, ECS_COMPONENT_ID(w, EcsCollider), &col);
    const StaticBody s = {1};
    ecs_set(w, e, ECS_COMPONENT_ID(w, StaticBody), &s);
    return e;
}

void movers_frame(EcsWorld* w) {
    ecs_scope_begin(w);
    character_schedule_movers(w);
    ecs_flush_frame(w, DT);
    ecs_scope_end(w);
}

struct Shared {
    EcsWorld* world = nullptr;
    std::vector<EcsEntity> ids;
    std::vector<Character> saved;
    std::vector<CharacterInput> inputs;
    std::vector<Character> stepped;  // the saved states after one step each, called directly
};
Shared g;

void restore_saved(EcsWorld* w) {
    const u64 cc = character_component(w), ic = character_input_component(w);
    for (u32 i = 0; i < CHARACTERS; ++i) {
        *(Character*)ecs_get(w, g.ids[i], cc) = g.saved[i];
        *(CharacterInput*)ecs_get(w, g.ids[i], ic) = g.inputs[i];
    }
}

// Lane 0 of a fresh run: one movers' flush to warm the lanes' arenas; then the saved states back
// into the world and one flush, timed.
double flush_from_saved(std::vector<Character>* out) {
    EcsWorld* w = g.world;
    const u64 cc = character_component(w);
    restore_saved(w);
    movers_frame(w);
    restore_saved(w);
    const double t0 = bench_seconds();
    movers_frame(w);
    const double t = bench_seconds() - t0;
    for (u32 i = 0; i < CHARACTERS; ++i) (*out)[i] = *(const Character*)ecs_get(w, g.ids[i], cc);
    const u32 stepped = count_stepped(out->data(), g.saved.data(), CHARACTERS);
    BENCH_CHECK(stepped == CHARACTERS, "the movers' flush stepped %u of %u characters", stepped, CHARACTERS);
    return t;
}

void lanes_figures() {
    std::vector<Character> wide(CHARACTERS), narrow(CHARACTERS);
    const BenchRuns runs = bench_alternate(
        REPS, [&] { return bench_lanes_run(LANES, [&] { return flush_from_saved(&wide); }); },
        [&] { return bench_lanes_run(1, [&] { return flush_from_saved(&narrow); }); });
    u32 grounded = 0;
    for (const Character& c : wide) grounded += c.ground_state == 0;
    BENCH_CHECK(grounded > CHARACTERS / 2, "only %u of %u characters end the flush on the ground", grounded,
                CHARACTERS);
    BENCH_CHECK(memcmp(wide.data(), narrow.data(), sizeof(Character) * CHARACTERS) == 0,
                "the characters differ between 16 lanes and 1 lane");
    BENCH_CHECK(memcmp(wide.data(), g.stepped.data(), sizeof(Character) * CHARACTERS) == 0,
                "the movers' flush gives other characters than the steps called one by one");
    bench_print(bench_name("kinematic_flush_1000_%u_lanes", LANES), runs.median(0) * 1e3, "ms");
    bench_print("kinematic_flush_1000_1_lane", runs.median(1) * 1e3, "ms");
    bench_print_ratio(bench_name("kinematic_flush_1000_%u_vs_1_lane", LANES), runs, 1, 0, "peer the same flush on 1 lane", bench_at_least(8));
}

void entry() {
    EcsWorld* w = ecs_world_create(nullptr);
    CollisionLayerDesc desc = {};
    desc.bounds = {{-128, -8, -128}, {128, 8, 128}};
    desc.cells[0] = desc.cells[2] = 64;
    desc.cells[1] = 1;
    ecs_physics_init(w, &desc);
    character_controller_init(w);
    Rng rng;
    static_box(w, vec3{0, -0.5f, 0}, vec3{120, 0.5f, 120});
    // Pillars and low steps on a 100 x 100 grid of 2.2 m cells.
    for (u32 i = 0; i < BOXES - 1; ++i) {
        const f32 x = -110.0f + (f32)(i % 100) * 2.2f, z = -110.0f + (f32)(i / 100) * 2.2f;
        const f32 h = (i % 3 == 0) ? 0.15f : rng.next(0.5f, 1.5f);
        static_box(w, vec3{x, h, z}, vec3{rng.next(0.2f, 0.5f), h, rng.next(0.2f, 0.5f)});
    }
    std::vector<EcsEntity> ids;
    const CharacterTuning tuning = {};
    for (u32 i = 0; i < CHARACTERS; ++i) {
        const vec3 p = {-109.0f + (f32)(i % 40) * 5.5f, 0.05f, -109.0f + (f32)(i / 40) * 8.8f};
        ids.push_back(character_spawn(w, "bench", &p, &tuning));
    }
    for (u32 f = 0; f < 20; ++f) {
        for (u32 i = 0; f >= 2 && i < CHARACTERS; ++i) {
            CharacterInput* in = (CharacterInput*)ecs_get(w, ids[i], character_input_component(w));
            in->move = vec2{sinf(0.37f * (f32)i), cosf(0.37f * (f32)i)};
        }
        frame(w);
    }
    // The saved states each rep starts from.
    std::vector<Character> saved(CHARACTERS), work(CHARACTERS);
    std::vector<CharacterInput> inputs(CHARACTERS), work_in(CHARACTERS);
    std::vector<WorldTransform> transforms(CHARACTERS);
    for (u32 i = 0; i < CHARACTERS; ++i) {
        saved[i] = *(Character*)ecs_get(w, ids[i], character_component(w));
        inputs[i] = *(CharacterInput*)ecs_get(w, ids[i], character_input_component(w));
        transforms[i] = *(WorldTransform*)ecs_get(w, ids[i], ECS_COMPONENT_ID(w, WorldTransform));
    }
    const CharacterTuning r = character_tuning_resolve(&tuning);
    const CollisionLayer* layer = ecs_physics_static_layer(w);
    BENCH_CHECK(layer && layer->body_count == (i32)BOXES, "the static layer holds %d bodies, not %u",
                layer ? layer->body_count : -1, BOXES);
    CharacterSweepContext ctx;
    character_sweep_context_init(&ctx, w, &r, 0);

    u32 ours_grounded = 0, peer_grounded = 0;
    auto ours = [&] {
        memcpy(work.data(), saved.data(), sizeof(Character) * CHARACTERS);
        memcpy(work_in.data(), inputs.data(), sizeof(CharacterInput) * CHARACTERS);
        u32 g = 0;
        for (u32 i = 0; i < CHARACTERS; ++i) {
            character_kinematic_step(w, &r, &work[i], &work_in[i], &transforms[i], DT);
            g += work[i].ground_state == 0;
        }
        ours_grounded = g;
    };
    // Outside the timed work: every rep's steps took every character.
    auto ours_checked = [&] {
        const double t0 = bench_seconds();
        ours();
        const double t = bench_seconds() - t0;
        const u32 stepped = count_stepped(work.data(), saved.data(), CHARACTERS);
        BENCH_CHECK(stepped == CHARACTERS, "the steps took %u of %u characters", stepped, CHARACTERS);
        return t;
    };
    auto peer = [&] {
        u32 g = 0;
        for (u32 i = 0; i < CHARACTERS; ++i) {
            const vec3 p = saved[i].position;
            const vec3 v = saved[i].velocity;
            const vec3 to = {p.x + v.x * DT, p.y + v.y * DT, p.z + v.z * DT};
            PhysicsCastHit hit;
            i32 index = 0;
            collision_layer_shape_cast(&ctx.capsule, p, quat{0, 0, 0, 1}, 1.0f, to, layer, 0, &hit, &index);
            ColliderContact c;
            g += collision_layer_collide(&ctx.capsule, p, quat{0, 0, 0, 1}, 1.0f, layer, CHARACTER_CONTACT_MARGIN, 0,
                                         &c, &index);
        }
        peer_grounded = g;
    };
    ours_checked();
    peer();
    BENCH_CHECK(ours_grounded > CHARACTERS / 2, "only %u of %u characters end the step on the ground", ours_grounded,
                CHARACTERS);
    BENCH_CHECK(peer_grounded > CHARACTERS / 2, "the ground tests found only %u of %u characters touching",
                peer_grounded, CHARACTERS);
    const u32 peer_touching = peer_grounded;
    auto peer_checked = [&] {
        const double t0 = bench_seconds();
        peer();
        const double t = bench_seconds() - t0;
        BENCH_CHECK(peer_grounded == peer_touching, "the ground tests found %u characters touching, then %u",
                    peer_touching, peer_grounded);
        return t;
    };
    const BenchRuns runs = bench_alternate(REPS, ours_checked, peer_checked);
    bench_print("kinematic_steps_1000", runs.median(0) * 1e3, "ms");
    bench_print("capsule_cast_and_ground_test_1000", runs.median(1) * 1e3, "ms");
    bench_print_ratio("kinematic_steps_vs_bare_queries", runs, 0, 1, bench_at_most(6));
    g.world = w;
    g.ids = ids;
    g.saved = saved;
    g.inputs = inputs;
    g.stepped = work;
}

}  // namespace

int main() {
    // The world is made on a run of 16 lane threads so that its flushes can use them all later.
    bench_lanes_run(LANES, entry);
    lanes_figures();
    ecs_world_destroy(g.world);
    return 0;
}

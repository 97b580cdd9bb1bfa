// The fighters in the game's own frame on the test device (lavapipe; without QV_GAME_WINDOW_TEST=1
// these skip): the scripted demo (F8) at ticks 90 and 300 against committed references, and P2's
// body at tick 90 against the standard lit model on the CPU with costume 0's colour.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/rendering/material_blob.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/reflect.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/view/pose.h"
#include "src/vovurov/view/view.h"
#include "tests/support/qv_test.h"
#include "tests/support/reference_image.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/game/game_frame_run.h"
#include "tests/vovurov/game/game_window_switch.h"

namespace {

// The transform a fighter's part was drawn with.
WorldTransform drawn_part(VovurovGame* game, u32 player, u32 part) {
    static const EcsTerm terms[] = {EcsIn(VovurovView), EcsIn(WorldTransform)};
    EcsQuery q;
    ecs_query_init(&q, game->world, terms, 2);
    EcsIter it;
    ecs_iter_init(&it, &q);
    WorldTransform found = {};
    while (ecs_iter_next_table_uncached(&it)) {
        void* col[2];
        ecs_iter_bind_columns(&it, terms, 2, col);
        const VovurovView* v = (const VovurovView*)col[0];
        const WorldTransform* t = (const WorldTransform*)col[1];
        for (u32 i = 0; i < it.count; ++i)
            if (v[i].index == player && v[i].part == part) found = t[i];
    }
    return found;
}

void quat_rotate(f32 out[3], EcsQuat q, const f32 v[3]) {
    // v + 2 w (u x v) + 2 u x (u x v), u = (x, y, z)
    const f32 u[3] = {q.x, q.y, q.z};
    const f32 c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const f32 cc[3] = {u[1] * c[2] - u[2] * c[1], u[2] * c[0] - u[0] * c[2], u[0] * c[1] - u[1] * c[0]};
    for (u32 k = 0; k < 3; ++k) out[k] = v[k] + 2.0f * q.w * c[k] + 2.0f * cc[k];
}

// The point where the eye's ray through the body's centre meets the capsule's surface, and the
// surface's normal there. The capsule primitive is 1 wide and 2 tall along its own y (a cylinder of
// radius 0.5 between y = -0.5 and 0.5 and two half spheres); the body scales it by its transform.
bool capsule_surface(const WorldTransform& t, const f32 eye[3], f32 point[3], f32 normal[3]) {
    const EcsQuat inv = {-t.rotation.x, -t.rotation.y, -t.rotation.z, t.rotation.w};
    const f32 s[3] = {t.scale.x, t.scale.y, t.scale.z};
    if (!(s[0] > 0.0f && s[1] > 0.0f && s[2] > 0.0f)) return false;
    // The eye in the capsule's own space; the ray runs from it to the centre (the origin there).
    const f32 rel[3] = {eye[0] - t.position.x, eye[1] - t.position.y, eye[2] - t.position.z};
    f32 o[3];
    quat_rotate(o, inv, rel);
    for (u32 k = 0; k < 3; ++k) o[k] /= s[k];
    const f32 d[3] = {-o[0], -o[1], -o[2]};
    // Cylinder part: x^2 + z^2 = 0.25, nearest hit from the eye.
    const f32 a = d[0] * d[0] + d[2] * d[2], b = 2.0f * (o[0] * d[0] + o[2] * d[2]),
              c = o[0] * o[0] + o[2] * o[2] - 0.25f;
    f32 local[3], n_local[3];
    bool hit = false;
    if (a > 1e-12f && b * b - 4 * a * c >= 0.0f) {
        const f32 tt = (-b - sqrtf(b * b - 4 * a * c)) / (2 * a);
        const f32 y = o[1] + d[1] * tt;
        if (fabsf(y) <= 0.5f) {
            for (u32 k = 0; k < 3; ++k) local[k] = o[k] + d[k] * tt;
            n_local[0] = local[0], n_local[1] = 0.0f, n_local[2] = local[2];
            hit = true;
        }
    }
    if (!hit) {
        // One of the caps: the sphere of radius 0.5 about (0, +-0.5, 0) on the eye's side.
        const f32 cy = o[1] > 0.0f ? 0.5f : -0.5f;
        const f32 oc[3] = {o[0], o[1] - cy, o[2]};
        const f32 aa = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const f32 bb = 2.0f * (oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2]);
        const f32 cc = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - 0.25f;
        if (bb * bb - 4 * aa * cc < 0.0f) return false;
        const f32 tt = (-bb - sqrtf(bb * bb - 4 * aa * cc)) / (2 * aa);
        for (u32 k = 0; k < 3; ++k) local[k] = o[k] + d[k] * tt;
        n_local[0] = local[0], n_local[1] = local[1] - cy, n_local[2] = local[2];
    }
    // Back to the world: the point by scale, turn and move; the normal by the inverse scale.
    f32 scaled[3] = {local[0] * s[0], local[1] * s[1], local[2] * s[2]};
    quat_rotate(point, t.rotation, scaled);
    point[0] += t.position.x, point[1] += t.position.y, point[2] += t.position.z;
    const f32 ns[3] = {n_local[0] / s[0], n_local[1] / s[1], n_local[2] / s[2]};
    quat_rotate(normal, t.rotation, ns);
    const f32 len = sqrtf(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    for (u32 k = 0; k < 3; ++k) normal[k] /= len;
    return true;
}

// The game in a folder of its own, its "cooked" folder linked to the build's.
std::string game_folder(const char* name) {
    const std::string cwd = qv_test_make_temp_dir(name);
    EXPECT_EQ(symlink(VOVUROV_COOKED_DIR, (cwd + "/cooked").c_str()), 0);
    return cwd;
}

// The scene's components, as the program's start-up registers them.
void register_scene_types() {
    if (type_table_is_finalized()) return;
    engine_register_types();
    type_table_finalize();
}

// VOVUROV_PICKS for one test (the game reads it at start-up).
struct PicksEnv {
    explicit PicksEnv(const char* value) { setenv("VOVUROV_PICKS", value, 1); }
    ~PicksEnv() { unsetenv("VOVUROV_PICKS"); }
};

}  // namespace

// A training match of characters 1 and 4; one second in, F8 starts the scripted demo. At its ticks
// 90 and 300 both fighters stand on the Old Stone in their costumes (red P1, blue P2), as the
// committed references show; at tick 90 the pixel at the centre of P2's body is the lit model with
// costume 1's colour and the body material's metallic and smoothness, under the frame's sun,
// ambient and exposure.
TEST(VovurovViewPictures, TheDemoAtTicks90And300AgainstItsReferencesAndP2sBodyIsTheLitModel) {
    if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    register_scene_types();
    const MaterialText body_mat = material_text(qv_test_source_path("assets/vovurov/materials/p2_mat.qvt"));
    ASSERT_GE(body_mat.metallic, 0.0f);
    ASSERT_GE(body_mat.smoothness, 0.0f);
    const PicksEnv picks("1 4 t");

    const u32 f8_frame = 60;
    std::vector<u32> shot_ticks;
    GameFrameShot at90;
    WorldTransform body = {};
    u32 body_px = 0, body_py = 0;
    GameFrameScript script;
    script.max_seconds = 1200;  // some 360 frames, each slow in a sanitizer build
    script.draw_every = GAME_FRAME_PICTURE_DRAW_EVERY;
    script.before = [&](VovurovGame* game, InputFrame* in, u32 frame, bool) {
        if (frame == f8_frame || frame == f8_frame + 1) {
            InputEvent& e = in->events[in->event_count++];
            e.type = frame == f8_frame ? INPUT_EVENT_KEY_DOWN : INPUT_EVENT_KEY_UP;
            e.key = INPUT_KEY_F8;
        }
        // One tick a frame: the frame that runs the demo's tick 90 (300) starts at 89 (299).
        return frame > f8_frame + 1 && game->demo_tick != 0 && (game->match.frame == 89 || game->match.frame == 299);
    };
    script.after = [&](VovurovGame* game, const GameFrameShot& shot) {
        const u32 tick = game->match.frame;
        shot_ticks.push_back(tick);
        EXPECT_EQ(game->screen, SCREEN_MATCH);
        EXPECT_NE(game->demo_tick, 0u) << "the demo ended before tick " << tick;
        const std::string name = "demo_tick" + std::to_string(tick) + ".png";
        test_expect_reference_image(shot.rgba, GAME_FRAME_WIDTH, GAME_FRAME_HEIGHT,
                                    qv_test_source_path(("tests/vovurov/game/reference/" + name).c_str()));
        if (tick == 90) {
            at90 = shot;
            body = drawn_part(game, 1, VOVUROV_PART_BODY);
        }
        return tick < 300;
    };
    run_game_frames(game_folder("view_demo"), script);
    ASSERT_EQ(shot_ticks, (std::vector<u32>{90, 300}));

    // P2's body centre at tick 90 (it waits on the floor; P1 has just caught the ledge, its
    // intangibility's flash over its body): the capsule's surface facing the eye.
    const GameFrameLight& light = at90.light;
    EXPECT_FALSE(light.occluded_or_fogged);
    ASSERT_EQ(light.post.bloom_intensity, 0.0f) << "the glow adds to the pixel";
    ASSERT_EQ(light.post.dither, 0.0f);
    ASSERT_GT(body.scale.y, 0.0f) << "P2's body is hidden";
    const f32 centre[3] = {body.position.x, body.position.y, body.position.z};
    ASSERT_TRUE(game_frame_pixel_of(light, centre, &body_px, &body_py));
    // The surface point is where the eye's ray through the body's centre meets the capsule (the
    // pixel holds that centre; the surface's turn across one pixel is well below the tolerance).
    const f32 eye[3] = {light.camera.pos.x, light.camera.pos.y, light.camera.pos.z};
    f32 point[3], normal[3];
    ASSERT_TRUE(capsule_surface(body, eye, point, normal));
    const ColorF32 costume = costume_color(1);
    const f32 srgb[3] = {costume.r, costume.g, costume.b};
    f32 want[3];
    game_frame_lit_pixel(want, light, point, normal, srgb, body_mat.metallic, body_mat.smoothness);
    const u8* got = &at90.rgba[((size_t)body_py * GAME_FRAME_WIDTH + body_px) * 4];
    EXPECT_GT(got[2], got[0] + 40) << "P2's body is not blue";
    for (u32 k = 0; k < 3; ++k) {
        EXPECT_NEAR((f32)got[k], want[k], 3.0f) << "channel " << k << " at (" << body_px << ", " << body_py
                                                << "); EV100 " << light.ev100;
    }
}

namespace {

// The linear "color" (or another colour) of the renderer material made for a material asset.
bool material_color(VovurovGame* game, u64 asset, const char* name, f32 out[4]) {
    Renderer* r = ecs_renderer_get(game->world);
    const u64 m = asset ? renderer_find_asset_material(r, asset) : 0;
    RendererMaterial* record = nullptr;
    MaterialProperty* p = nullptr;
    if (!m || !material_find_property(&r->materials, m, name, &record, &p)) return false;
    memcpy(out, renderer_material_words(&r->materials, record) + p->offset, 4 * sizeof(f32));
    return true;
}

// channels: 4 for "color", 3 for the standard material's "emissive".
void expect_color(VovurovGame* game, u64 asset, const char* name, ColorF32 srgb, const char* what, u32 channels = 4) {
    f32 got[4];
    ASSERT_TRUE(material_color(game, asset, name, got)) << what;
    EXPECT_NEAR(got[0], material_srgb_to_linear(srgb.r), 1e-6f) << what;
    EXPECT_NEAR(got[1], material_srgb_to_linear(srgb.g), 1e-6f) << what;
    EXPECT_NEAR(got[2], material_srgb_to_linear(srgb.b), 1e-6f) << what;
    if (channels == 4) {
        EXPECT_NEAR(got[3], srgb.a, 1e-6f) << what;
    }
}

}  // namespace

// The costume and projectile colours reach the fighters' materials once their renderer materials
// exist (until then every frame tries again), then only when the costume or the character changes:
// a colour written over in between stays until the next change. The shields' materials are the
// transparent ones.
TEST(VovurovViewPictures, ColoursAreRetriedUntilTheMaterialsAreUpAndWrittenOncePerChange) {
    if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    u32 phase = 0, applied_at = 0;
    GameFrameScript script;
    script.max_frames = 600;
    script.before = [&](VovurovGame* game, InputFrame*, u32 frame, bool) {
        const u64* mats = game->vovurov_materials;  // p1, shield_p1, p2, shield_p2, proj_p1, proj_p2
        if (frame == 0) {
            // Loaded at start-up, not uploaded yet: nothing is written and nothing counts as done.
            for (u32 i = 0; i < 6; i++) EXPECT_NE(mats[i], 0u) << i;
            vovurov_colors_update(game);
            EXPECT_EQ(game->costume_applied[0], 0);
            EXPECT_EQ(game->costume_applied[1], 0);
            EXPECT_EQ(game->proj_character_applied[0], 0);
            EXPECT_EQ(game->proj_character_applied[1], 0);
            return false;
        }
        if (phase == 0) {
            if (game->costume_applied[0] == 0 || game->costume_applied[1] == 0) return false;
            applied_at = frame;
            EXPECT_EQ(game->costume_applied[0], 1);
            EXPECT_EQ(game->costume_applied[1], 2);
            expect_color(game, mats[0], "color", costume_color(0), "P1 body");
            expect_color(game, mats[1], "color", costume_shield_color(0), "P1 shield");
            expect_color(game, mats[2], "color", costume_color(1), "P2 body");
            expect_color(game, mats[3], "color", costume_shield_color(1), "P2 shield");
            // The match behind the title has characters 0 and 0: the projectile table's last row.
            EXPECT_EQ(game->proj_character_applied[0], 1);
            EXPECT_EQ(game->proj_character_applied[1], 1);
            ColorF32 c, e;
            projectile_colors(0, &c, &e);
            expect_color(game, mats[4], "color", c, "P1 projectile");
            // The standard material draws its glow from "emissive" (it declares no "emission_color").
            expect_color(game, mats[5], "emissive", e, "P2 projectile glow", 3);
            // Every value a fighter material carries is one its material reads: none is written for
            // nothing.
            for (u32 i = 0; i < 6; i++) {
                Renderer* rr = ecs_renderer_get(game->world);
                const AssetEntry* entry = asset_get_entry(rr->desc.assets, mats[i]);
                EXPECT_TRUE(entry && entry->data) << i;
                if (!entry || !entry->data) continue;
                const MaterialBlobAsset* blob = (const MaterialBlobAsset*)entry->data;
                const MaterialPropertyBlob* props = (const MaterialPropertyBlob*)blob_ptr_get(
                    &blob->properties, "MaterialPropertyBlob", reflect_type_hash("MaterialPropertyBlob"),
                    (u32)sizeof(MaterialPropertyBlob));
                const u32 n = blob_ptr_count(&blob->properties);
                EXPECT_GT(n, 0u) << i;
                for (u32 k = 0; k < n; k++) {
                    const char* name = blob_string_get(&props[k].name);
                    RendererMaterial* record = nullptr;
                    MaterialProperty* found = nullptr;
                    EXPECT_TRUE(material_find_property(&rr->materials, renderer_find_asset_material(rr, mats[i]), name,
                                                       &record, &found))
                        << "fighter material " << i << " carries \"" << name << "\", which its material does not read";
                }
            }
            // The shields take the transparent path (blended, no depth writes); the rest is opaque.
            Renderer* r = ecs_renderer_get(game->world);
            for (u32 i = 0; i < 6; i++) {
                const MaterialPipelineState st = renderer_material_pipeline_state(r, renderer_find_asset_material(r, mats[i]));
                const bool shield = i == 1 || i == 3;
                EXPECT_EQ(st.valid, 1u) << i;
                EXPECT_EQ(st.is_transparent, shield ? 1u : 0u) << i;
                EXPECT_EQ(st.depth_write, shield ? 0u : 1u) << i;
            }
            // Written over: no change of costume, so no frame writes it again.
            const ColorF32 mark = {0.0f, 1.0f, 0.0f, 1.0f};
            material_set_color4(&r->materials, renderer_find_asset_material(r, mats[0]), "color", &mark);
            phase = 1;
            return false;
        }
        if (phase == 1 && frame < applied_at + 5) {
            expect_color(game, mats[0], "color", ColorF32{0.0f, 1.0f, 0.0f, 1.0f}, "P1 body written over");
            if (frame == applied_at + 4) {
                game->costume[0] = 7;  // draws costume 0
                game->costume[1] = 5;
                game->match.fighters[1].character = 2;
            }
            return false;
        }
        // The frame after the change: written once more.
        EXPECT_EQ(game->costume_applied[0], 8);
        EXPECT_EQ(game->costume_applied[1], 6);
        expect_color(game, mats[0], "color", costume_color(0), "P1 body, costume 7");
        expect_color(game, mats[3], "color", ColorF32{0.9545f, 0.948f, 0.922f, 0.23f}, "P2 shield, costume 5");
        EXPECT_EQ(game->proj_character_applied[1], 3);
        ColorF32 c, e;
        projectile_colors(2, &c, &e);
        expect_color(game, mats[5], "color", c, "P2 projectile, character 2");
        expect_color(game, mats[5], "emissive", e, "P2 projectile glow, character 2", 3);
        phase = 2;
        return false;
    };
    script.after = [](VovurovGame*, const GameFrameShot&) { return false; };
    script.done = [&](VovurovGame*) { return phase == 2; };
    run_game_frames(game_folder("view_colours"), script);
    EXPECT_EQ(phase, 2u) << "the materials never came up";
}

namespace {

// A pixel of a player's costume (P1 red, P2 blue), lit or shaded.
bool costume_pixel(const u8* px, u32 player) {
    const i32 r = px[0], g = px[1], b = px[2];
    return player == 0 ? r > g + 40 && r > b + 40 : b > r + 40 && b > g + 20;
}

// One fighter's sole (its front foot's, or the body's for a character without feet) in the frame:
// the costume at the part's centre and down from it to the floor's row.
void expect_standing(VovurovGame* game, const GameFrameShot& shot_px, u32 player, std::vector<i32>* seen) {
    const VovurovSimState& f = game->match.fighters[player];
    const i32 character = f.character;
    const std::string what = "player " + std::to_string(player + 1) + ", character " + std::to_string(character);
    EXPECT_EQ(f.action, ACTION_WAIT) << what;
    ASSERT_GE(f.ground, 0) << what;
    const bool feet = vovurov_part_flag(character, VOVUROV_FLAG_FEET);
    const WorldTransform t = drawn_part(game, player, feet ? VOVUROV_PART_FOOT_FRONT : VOVUROV_PART_BODY);
    ASSERT_GT(t.scale.y, 0.0f) << what;
    const f32 floor_y = (f32)f.y / 655360.0f;
    const f32 centre[3] = {t.position.x, t.position.y, t.position.z};
    const f32 on_floor[3] = {t.position.x, floor_y, t.position.z};
    const f32 sunk[3] = {t.position.x, floor_y - 0.1f, t.position.z};
    u32 cx, cy, fx, fy, sx, sy;
    ASSERT_TRUE(game_frame_pixel_of(shot_px.light, centre, &cx, &cy)) << what;
    ASSERT_TRUE(game_frame_pixel_of(shot_px.light, on_floor, &fx, &fy)) << what;
    ASSERT_TRUE(game_frame_pixel_of(shot_px.light, sunk, &sx, &sy)) << what;
    ASSERT_GE(sy, fy + 4) << "a tenth of a unit is too few pixels to tell sunk from standing";
    const u8* px = shot_px.rgba.data();
    ASSERT_TRUE(costume_pixel(&px[((size_t)cy * GAME_FRAME_WIDTH + cx) * 4], player))
        << what << ": the part's centre is not drawn in the costume (buried?) at (" << cx << ", " << cy << ")";
    u32 sole = cy;
    while (sole + 1 < GAME_FRAME_HEIGHT && costume_pixel(&px[((size_t)(sole + 1) * GAME_FRAME_WIDTH + cx) * 4], player))
        sole++;
    EXPECT_NEAR((f32)sole, (f32)fy, 2.0f) << what << ": the sole's row against the floor's, column " << cx;
    seen->push_back(character);
}

}  // namespace

// Every character stands on the floor in the game's frame: in the column of the front foot's centre
// (the body's for character 0, which has no feet) the costume runs down to the floor's row at the
// foot's depth, and no further. P1 and P2 take the seven characters two by two on the Old Stone.
TEST(VovurovViewPictures, EveryCharacterStandsOnTheFloor) {
    if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    register_scene_types();
    const PicksEnv picks("0 1 t");
    const i32 pairs[][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 1}};
    u32 shot = 0, set_at = 0;
    std::vector<i32> seen;
    GameFrameScript script;
    script.max_seconds = 600;
    script.draw_every = GAME_FRAME_PICTURE_DRAW_EVERY;
    script.before = [&](VovurovGame* game, InputFrame*, u32 frame, bool settled) {
        if (!settled || shot >= 4) return false;
        if (set_at == 0 || game->match.fighters[0].character != pairs[shot][0]) {
            for (u32 i = 0; i < 2; i++) game->match.fighters[i].character = pairs[shot][i];
            set_at = frame;
            return false;
        }
        // Both states of the view hold the new characters, standing.
        return frame >= set_at + 4;
    };
    script.after = [&](VovurovGame* game, const GameFrameShot& shot_px) {
        for (u32 player = 0; player < 2; player++) expect_standing(game, shot_px, player, &seen);
        shot++;
        return shot < 4;
    };
    run_game_frames(game_folder("view_standing"), script);
    EXPECT_EQ(seen, (std::vector<i32>{0, 1, 2, 3, 4, 5, 6, 1}));
}

// The avatar: the model entity character_avatar_add hangs under the visual root, the clip choice
// by the character's state and the avatar system driving the model's animation layer.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "tests/gameplay_blocks/character/character_fixture.h"
#include "tests/qv/engine/animation/animation_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_arena.h"

namespace {

using CW = CharacterWorld;

// A bare asset system as the world's "AssetSystem" resource, destroyed after the world.
struct AvatarAssets {
    AssetSystem* assets;
    AvatarAssets() {
        AssetSystemDesc d = {};
        d.bare = 1;
        assets = asset_system_create(&d);
    }
    ~AvatarAssets() { asset_system_destroy(assets); }
    // The world only borrows the system. Each test declares this object before it calls CW::run,
    // so the destructor runs after the world is done with its assets.
    void attach(EcsWorld* w) const { ecs_resource_set(w, ecs_resource_declare(w, "AssetSystem"), assets); }
    // Registers a generated clip under a path, so a later request for that path, such as the one
    // in character_avatar_add, finds it without a file. The blob is copied into memory from the
    // asset system because the local TestBlob is gone on return.
    AssetHandle add_clip(const char* path, f32 length) {
        TestBlob clip = build_clip(clip_recipe(2, 2, length, 1));
        void* p = asset_try_alloc(assets, clip.size);
        memcpy(p, clip.data(), clip.size);
        return asset_register_blob(assets, path, p, clip.size, "AnimationBlobAsset");
    }
    // The handle of a path requested again (the asset system hands out one handle per asset).
    AssetHandle load(const char* path, const char* type) const {
        AssetLoadDesc d = {};
        d.path = path;
        d.tag = type;
        return asset_load(assets, &d);
    }
};

template <typename T>
static T* get(EcsWorld* w, EcsEntity e, u64 id) {
    return (T*)ecs_get(w, e, id);
}

static CharacterAvatar* avatar_of(EcsWorld* w, EcsEntity c) { return get<CharacterAvatar>(w, c, character_avatar_component(w)); }

// The switch point is the middle of the blend range, 2.25 m/s, with a band of 0.35, a tenth of the
// 3.5 range, to either side. Inside the band the previous choice stands: 2.5 stays Idle coming
// from Idle, and 2.0 stays Sprint coming from Sprint.
TEST(CharacterAvatar, ClipChoiceFollowsSpeedWithHysteresisAndHoldsJumpAfterLanding) {
    struct Step {
        // Ground states 1, 2 and 3 all pick Jump. After them three grounded steps still give Jump,
        // and the fourth picks by speed. Leaving the ground during that hold starts the count
        // again: near the end of the list one grounded step is followed by state 3, and it then
        // takes three more grounded steps before Idle.
        u32 ground_state;
        f32 speed;
        CharacterAvatarClip clip;
    };
    // Default speeds 0.5 and 4: Sprint above 2.6 m/s, Idle again only below 1.9 m/s.
    const Step steps[] = {
        {0, 0.0f, CHARACTER_CLIP_IDLE},    {0, 2.5f, CHARACTER_CLIP_IDLE},   {0, 2.7f, CHARACTER_CLIP_SPRINT},
        {0, 2.0f, CHARACTER_CLIP_SPRINT},  {0, 1.85f, CHARACTER_CLIP_IDLE},  {3, 5.0f, CHARACTER_CLIP_JUMP},
        {2, 5.0f, CHARACTER_CLIP_JUMP},    {0, 5.0f, CHARACTER_CLIP_JUMP},   {0, 5.0f, CHARACTER_CLIP_JUMP},
        {0, 5.0f, CHARACTER_CLIP_JUMP},    {0, 5.0f, CHARACTER_CLIP_SPRINT}, {1, 0.0f, CHARACTER_CLIP_JUMP},
        {0, 0.0f, CHARACTER_CLIP_JUMP},    {3, 0.0f, CHARACTER_CLIP_JUMP},   {0, 0.0f, CHARACTER_CLIP_JUMP},
        {0, 0.0f, CHARACTER_CLIP_JUMP},    {0, 0.0f, CHARACTER_CLIP_JUMP},   {0, 0.0f, CHARACTER_CLIP_IDLE},
    };
    // One avatar goes through the whole list because the last choice and the landing hold are kept
    // in it, so the order of the steps matters; the Character is made new each time.
    CharacterAvatar a = {};
    a.blend_start_speed = 0.5f;
    a.blend_end_speed = 4.0f;
    u32 n = 0;
    for (const Step& s : steps) {
        Character c = {};
        c.ground_state = s.ground_state;
        c.velocity = vec3{s.speed * 0.6f, -3.0f, s.speed * 0.8f};  // vertical speed plays no part
        EXPECT_EQ(character_avatar_choose(&a, &c), s.clip) << "step " << n;
        ++n;
    }
    // Blend speeds that meet leave a 1 mm/s band instead of dividing by zero.
    CharacterAvatar d = {};
    d.blend_start_speed = d.blend_end_speed = 2.0f;
    Character c = {};
    c.velocity = vec3{2.01f, 0, 0};
    EXPECT_EQ(character_avatar_choose(&d, &c), CHARACTER_CLIP_SPRINT);
    c.velocity = vec3{1.99f, 0, 0};
    EXPECT_EQ(character_avatar_choose(&d, &c), CHARACTER_CLIP_IDLE);
}

TEST(CharacterAvatar, AddLoadsTheAssetsAndBuildsTheModelEntity) {
    struct Case {
        // What the caller passes, followed by what has to be stored. In the first case the zero
        // scale becomes 1, the rotation of length 0.0005 becomes the identity, and the blend
        // speeds 0 and -1 become 0.5 and 4. The second case has usable values throughout, and they
        // come back unchanged.
        CharacterAvatarDesc desc;
        const char* paths[4];
        vec3 scale;
        EcsQuat rotation;
        f32 blend[2];
    };
    // A quarter turn about y as a unit quaternion: the sine and cosine of 45 degrees are both
    // sqrt(0.5).
    const f32 h = sqrtf(0.5f);
    const Case cases[] = {
        // No model: the clip paths given are ignored and every default taken.
        {{nullptr, "a.qva", "b.qva", "c.qva", {0, 0.1f, 0}, {0, 0, 0}, {0, 0, 0, 0.0005f}, 0, -1},
         {CHARACTER_DEFAULT_MODEL, CHARACTER_DEFAULT_IDLE, CHARACTER_DEFAULT_SPRINT, CHARACTER_DEFAULT_JUMP},
         {1, 1, 1},
         {0, 0, 0, 1},
         {0.5f, 4.0f}},
        {{"m/hero.glb", "m/idle.qva", "m/run.qva", "m/jump.qva", {1, 2, 3}, {2, 2, 2}, {0, h, 0, h}, 1, 3},
         {"m/hero.glb", "m/idle.qva", "m/run.qva", "m/jump.qva"},
         {2, 2, 2},
         {0, h, 0, h},
         {1, 3}},
    };
    for (const Case& k : cases) {
        AvatarAssets assets;
        CW::run([&](EcsWorld* w) {
            assets.attach(w);
            const vec3 p = {0, 0, 0};
            const CharacterTuning t = {};
            const EcsEntity c = character_spawn(w, "k", &p, &t);
            character_avatar_add(w, c, &k.desc);
            const CharacterAvatar* a = avatar_of(w, c);
            ASSERT_NE(a, nullptr);
            const EcsRendererIds ids = ecs_renderer_ids(w);
            const EcsModelRef* mr = get<EcsModelRef>(w, a->avatar, ids.model_ref);
            const EcsAnimationRef* ar = get<EcsAnimationRef>(w, a->avatar, ids.animation_ref);
            ASSERT_TRUE(mr && ar);
            const AssetHandle handles[4] = {mr->model.handle, a->idle, a->sprint, a->jump};
            for (u32 i = 0; i < 4; ++i) {
                EXPECT_NE(handles[i], 0u) << i;
                // Requesting the expected path again yields the handle of that asset, so equal
                // handles prove which path was asked for without waiting for the load.
                EXPECT_EQ(handles[i], assets.load(k.paths[i], i ? "AnimationBlobAsset" : "ModelBlobAsset")) << i;
            }
            // If different paths shared one handle, the comparisons above would prove nothing.
            EXPECT_NE(handles[1], handles[2]);
            EXPECT_EQ(mr->model.path.len, 0u);
            EXPECT_EQ(mr->model.type_size, 248u);
            EXPECT_EQ(mr->model.typehash, reflect_type_hash("ModelBlobAsset"));
            EXPECT_EQ(mr->extra_lods.count, 0u);
            EXPECT_EQ(ar->animation.handle, a->idle);
            EXPECT_EQ(ar->animation.type_size, (u32)sizeof(AnimationBlobAsset));
            EXPECT_EQ(ar->animation.typehash, reflect_type_hash("AnimationBlobAsset"));
            // A kinematic character is its own visual root.
            EXPECT_EQ(get<EcsParent>(w, a->avatar, ids.parent)->parent, c);
            const LocalTransform* l = get<LocalTransform>(w, a->avatar, ids.local);
            EXPECT_EQ(memcmp(&l->position, &k.desc.offset, sizeof(vec3)), 0);
            EXPECT_EQ(memcmp(&l->scale, &k.scale, sizeof(vec3)), 0);
            EXPECT_EQ(memcmp(&l->rotation, &k.rotation, sizeof(EcsQuat)), 0);
            const EcsVisibility* v = get<EcsVisibility>(w, a->avatar, ids.visibility);
            EXPECT_TRUE(v->visible && v->casts_shadow && v->sort_priority == 0);
            EXPECT_EQ(a->blend_start_speed, k.blend[0]);
            EXPECT_EQ(a->blend_end_speed, k.blend[1]);
            // The history behind the clip choice starts empty, so the first choice is made as if
            // Idle had been playing and no landing were under way.
            EXPECT_FALSE(a->sprint_chosen || a->was_airborne || a->land_hold);
        });
    }
}

TEST(CharacterAvatar, RigidBodyCharactersGetAVisualRootAtTheirPosition) {
    AvatarAssets assets;
    CW::run([&](EcsWorld* w) {
        assets.attach(w);
        CharacterTuning t = {};
        t.mover = CHARACTER_MOVER_RIGIDBODY;
        EcsEntity es[2];
        for (EcsEntity& e : es) {
            // The entities are put together from CW::place and a tuning record instead of
            // character_spawn, so this test sets up no rigid-body world.
            e = ecs_new_entity(w);
            CW::place(w, e, vec3{3, 1, 2});
            ecs_set(w, e, character_tuning_component(w), &t);
        }
        const EcsEntity given = ecs_new_entity(w);
        const CharacterVisual v = {given};
        // Only the second character already names a visual root. The first has to be given a new
        // entity at its own position, while the second must keep the one named here.
        ecs_set(w, es[1], character_visual_component(w), &v);
        const CharacterAvatarDesc d = {};
        for (EcsEntity e : es) character_avatar_add(w, e, &d);
        const EcsRendererIds ids = ecs_renderer_ids(w);
        const EcsEntity made = get<CharacterVisual>(w, es[0], character_visual_component(w))->entity;
        ASSERT_NE(made, 0u);
        ASSERT_NE(made, es[0]);
        const WorldTransform* rt = get<WorldTransform>(w, made, ids.world);
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->position.x, 3.0f);
        EXPECT_EQ(rt->position.z, 2.0f);
        EXPECT_EQ(rt->rotation.w, 1.0f);
        EXPECT_EQ(get<EcsParent>(w, avatar_of(w, es[0])->avatar, ids.parent)->parent, made);
        EXPECT_EQ(get<EcsParent>(w, avatar_of(w, es[1])->avatar, ids.parent)->parent, given);
    });
}

// Frames with the transform module, so that the avatar's world transform follows its parent; the
// model's animation layer advances as the bridge advances it.
static void avatar_frame(EcsWorld* w, EcsEntity model = 0) {
    // Without a model, or while the model has no layer, nothing is advanced. Otherwise the layer
    // moves on by the same 1/60 s that the frame is flushed with, ahead of the frame's clip
    // choice.
    EcsAnimationLayer* layer = model ? (EcsAnimationLayer*)ecs_get(w, model, ecs_renderer_ids(w).animation_layer) : nullptr;
    if (layer) animation_layer_advance(&layer->layer, AnimationTick{1.0f / 60.0f, 0.0f, 0, nullptr});
    ecs_scope_begin(w);
    // The order follows the data: colliders go into the layers, the movers sweep against those
    // layers, the visuals read the state the movers leave, and the transform update passes the
    // character's place on to the model.
    ecs_physics_schedule_colliders(w);
    ecs_physics_schedule_build(w);
    character_schedule_movers(w);
    character_schedule_visuals(w);
    ecs_transform_update(w);
    ecs_flush_frame(w, 1.0f / 60.0f);
    ecs_scope_end(w);
}

TEST(CharacterAvatar, SystemCrossFadesToTheChosenClipAndTheModelFollowsTheCharacter) {
    AvatarAssets assets;
    TestArena arena;
    // The clips are registered before character_avatar_add asks for these paths, so the handles it
    // stores have to be the ones returned here.
    const AssetHandle idle = assets.add_clip(CHARACTER_DEFAULT_IDLE, 1.0f);
    const AssetHandle sprint = assets.add_clip(CHARACTER_DEFAULT_SPRINT, 0.5f);
    const AssetHandle jump = assets.add_clip(CHARACTER_DEFAULT_JUMP, 0.75f);
    CW::run([&](EcsWorld* w) {
        assets.attach(w);
        ecs_transform_init(w, nullptr);
        CW::floor(w);
        const vec3 p = {0, 0, 0};
        const CharacterTuning t = {};
        const EcsEntity c = character_spawn(w, "k", &p, &t);
        CharacterAvatarDesc d = {};
        d.offset = vec3{0, 0.25f, 0};
        character_avatar_add(w, c, &d);
        const CharacterAvatar* a = avatar_of(w, c);
        EXPECT_EQ(a->idle, idle);
        EXPECT_EQ(a->sprint, sprint);
        EXPECT_EQ(a->jump, jump);
        const EcsEntity model = a->avatar;
        const EcsRendererIds ids = ecs_renderer_ids(w);
        // No layer yet (the bridge adds it once the Idle clip is ready): the system waits.
        avatar_frame(w);
        EXPECT_EQ(get<EcsAnimationRef>(w, model, ids.animation_ref)->animation.handle, idle);
        EXPECT_FALSE(avatar_of(w, c)->was_airborne);
        // The layer as the bridge makes it: the Idle clip at once.
        EcsAnimationLayer layer;
        animation_layer_init(&layer.layer, &arena.allocator);
        animation_layer_inertialize(&layer.layer, (const AnimationBlobAsset*)asset_get_data(assets.assets, idle), 0, 1, 1);
        // From here on the layer is used through the component: the lambdas below fetch it anew on
        // each call, and the test destroys it there at the end, not through this local.
        ecs_set(w, model, ids.animation_layer, &layer);
        const auto current = [&]() {
            return animation_layer_current_animation(&get<EcsAnimationLayer>(w, model, ids.animation_layer)->layer);
        };
        const auto clip = [&](AssetHandle h) { return (const AnimationBlobAsset*)asset_get_data(assets.assets, h); };
        const auto playing = [&]() { return get<EcsAnimationRef>(w, model, ids.animation_ref)->animation.handle; };
        for (int i = 0; i < 5; ++i) avatar_frame(w, model);
        EXPECT_EQ(current(), clip(idle));
        // Walking at 6 m/s is above the 2.6 m/s switch point, so Sprint is chosen without the
        // sprint input. The 40 frames take 0.67 s, enough to speed up and finish the 0.2 s fade.
        CW::input(w, c)->move = vec2{0, 1};
        for (int i = 0; i < 40; ++i) avatar_frame(w, model);
        // Cross-faded over 0.2 s: the Sprint clip alone by now.
        EXPECT_EQ(current(), clip(sprint));
        EXPECT_EQ(get<EcsAnimationLayer>(w, model, ids.animation_layer)->layer.transition,
                  (i32)ANIMATION_TRANSITION_CROSSFADE);
        EXPECT_EQ(playing(), sprint);
        CW::input(w, c)->jump = 1;
        for (int i = 0; i < 3; ++i) avatar_frame(w, model);
        EXPECT_NE(CW::state(w, c)->ground_state, 0u);
        EXPECT_EQ(playing(), jump);
        // Lands, holds Jump for the landing run and the two after it, then sprints on.
        for (int i = 0; i < 120 && CW::state(w, c)->ground_state != 0; ++i) avatar_frame(w, model);
        ASSERT_EQ(CW::state(w, c)->ground_state, 0u);
        EXPECT_EQ(current(), clip(jump));
        avatar_frame(w, model);
        avatar_frame(w, model);
        EXPECT_EQ(playing(), jump);
        avatar_frame(w, model);
        EXPECT_EQ(playing(), sprint);
        // The model hangs at its offset under the moving character.
        const WorldTransform* cw = get<WorldTransform>(w, c, ids.world);
        const WorldTransform* mw = get<WorldTransform>(w, model, ids.world);
        // The character has to be well away from its start; otherwise a model that stayed where it
        // was would pass the comparison along z.
        EXPECT_LT(cw->position.z, -2.0f);
        EXPECT_NEAR(mw->position.x, cw->position.x, 1e-4f);
        EXPECT_NEAR(mw->position.y, cw->position.y + 0.25f, 1e-4f);
        EXPECT_NEAR(mw->position.z, cw->position.z, 1e-4f);
        animation_layer_destroy(&get<EcsAnimationLayer>(w, model, ids.animation_layer)->layer);
    });
}

TEST(CharacterAvatar, AnAssetThatFailsToLoadIsReportedOnceByPath) {
    AvatarAssets assets;
    TestLogCapture log;
    CW::run([&](EcsWorld* w) {
        assets.attach(w);
        const vec3 p = {0, 0, 0};
        const CharacterTuning t = {};
        const EcsEntity c = character_spawn(w, "k", &p, &t);
        CharacterAvatarDesc d = {};
        d.model = "character_avatar_test/missing.glb";
        // The three clips share one path and so one handle, which is why watching the idle handle
        // below covers all of them.
        d.idle = d.sprint = d.jump = "character_avatar_test/missing.qva";
        character_avatar_add(w, c, &d);
        const AssetHandle idle = avatar_of(w, c)->idle;
        // The failure may take several frames to show, so the loop keeps updating the assets and
        // running the avatar system until the state turns to failed, for at most 600 frames.
        for (int i = 0; i < 600 && asset_get_state(assets.assets, idle) != ASSET_STATE_FAILED; ++i) {
            ecs_scope_begin(w);
            ecs_asset_update(w);
            character_schedule_visuals(w);
            ecs_flush_frame(w, 1.0f / 60.0f);
            ecs_scope_end(w);
        }
        ASSERT_EQ(asset_get_state(assets.assets, idle), (u32)ASSET_STATE_FAILED);
        // The avatar system meets the same failed asset again in these frames; a report that was
        // not remembered would show up as further warnings.
        for (int i = 0; i < 3; ++i) {
            ecs_scope_begin(w);
            character_schedule_visuals(w);
            ecs_flush_frame(w, 1.0f / 60.0f);
            ecs_scope_end(w);
        }
    });
    // Only warnings tagged character are counted, so messages from other systems about the missing
    // files do not affect the result.
    std::vector<std::string> warned;
    for (const TestLogCapture::Line& l : log.snapshot())
        if (l.level == LOG_WARN && l.tag == "character") warned.push_back(l.message);
    ASSERT_EQ(warned.size(), 1u) << log.text();
    // The text stops before the extension, so it matches the model's path as well as the clips'
    // path.
    EXPECT_NE(warned[0].find("character_avatar_test/missing"), std::string::npos) << warned[0];
}

}  // namespace

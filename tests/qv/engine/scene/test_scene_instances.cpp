// Prefab instances: per-instance records applied after a spawn, run-time instantiation and
// instance roots.
#include <gtest/gtest.h>

#include "tests/qv/engine/scene/scene_test_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

using SceneInstances = SceneFixture;

// Spawns chunks that hold prefab instances, instantiates prefabs directly, and checks the entities
// that result, then does the same for prefab templates and the parts map. Tests register a prefab,
// spawn through scene_spawn_chunk or prefab_instantiate, and find the parts again by combining the
// instance's id with the part's id. The shared small prefab has root 11, part 12 with hp 12 and
// armor 0.25, and part 13 with a link to part 12. Each test works on the fixture's world, so
// counts include what was spawned earlier in the same test.
TestChunk small_prefab() { return test_small_prefab(); }

// A scene chunk with two instances (1000, 2000) of dependency 0 and one plain entity (3000).
TestChunk scene_with_instances() {
    TestChunk c;
    c.deps = {"prefabs/p.qva"};
    TestBlock roots;
    // Makes both rows instances of deps[0]. Spawned entities are reported in block and row order,
    // so 1000 is out[0], 2000 is out[1] and the plain 3000 is out[2].
    roots.prefab_dep = 0;
    roots.sids = {1000, 2000};
    roots.columns = {test_column<LocalTransform>("LocalTransform", {test_local(1), test_local(2)})};
    TestBlock plain;
    plain.sids = {3000};
    plain.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{30, 0}})};
    c.blocks = {roots, plain};
    return c;
}

struct Spawned {
    std::vector<u8> bytes;
    EcsEntity out[3] = {};
};

EcsEntity find_sid(SceneFixture* f, u64 sid) {
    // Must start at 0: the lookup fills entries that are still 0 and leaves others alone. It stays
    // 0 when no entity has the id, which callers use as the sign of absence.
    EcsEntity e = 0;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    scene_find_by_stable_id(&f->scenes, &sid, &e, 1, &scratch.allocator);
    tctx_temp_end(&scratch.temp);
    return e;
}

TEST_F(SceneInstances, RecordsOverrideSpansAddComponentsRemovePartsAndComponents) {
    const AssetHandle prefab = put_chunk("prefabs/p.qva", small_prefab());
    TestChunk c = scene_with_instances();
    const SceneTestHealth changed = {999, 2.5f};
    // Block 1, row 0 of the scene chunk. The override row carries this encoded number, and the
    // convert flag has it turned into an entity when the row is applied.
    const SceneTestLink link = {scene_local_ref_encode(1, 0)};  // the scene's plain entity
    c.records = {
        // Instance 2000: only armor (4 bytes at 4) of part 12 changes; a span past the end is skipped.
        {2000, {test_override(12, "SceneTestHealth", changed, {{4, 4}, {8, 4}})}, {}, {}},
        // Instance 1000: the root gains a link (a whole row, converted); part 12's health row
        // without spans changes nothing; part 13 goes; part 12 loses its health afterwards
        // in the removal list of the next record. Unknown targets and instances are skipped.
        {1000,
         {test_override(11, "SceneTestLink", link, {}, SCENE_COLUMN_CONVERT),
          test_override(12, "SceneTestHealth", changed), test_override(77, "SceneTestHealth", changed)},
         {13, 78},
         {{11, reflect_type_hash("SceneTestHealth")}}},
        {5555, {test_override(12, "SceneTestHealth", changed, {{0, 4}})}, {12}, {}},
    };
    // The spawn reads the chunk straight out of this vector, so the vector has to outlive the
    // call.
    const std::vector<u8> bytes = test_chunk_bytes(c);
    const AssetHandle deps[1] = {prefab};
    EcsEntity out[3];
    // The count covers the chunk's own rows, two instance roots and one plain entity. The parts
    // that the instances bring along are not included, nor are they written to out.
    ASSERT_EQ(scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), deps, 1, out, 3), 3u);

    // Parts are not in out, so they are found by id: the instance's id combined with the part's id
    // in the prefab.
    const EcsEntity p12_a = find_sid(this, stable_id_combine(1000, 12));
    const EcsEntity p12_b = find_sid(this, stable_id_combine(2000, 12));
    ASSERT_NE(p12_a, 0u);
    ASSERT_NE(p12_b, 0u);
    const SceneTestHealth* hb = test_get<SceneTestHealth>(w, p12_b, "SceneTestHealth");
    EXPECT_EQ(hb->hp, 12) << "outside the span the prefab's value stays";
    EXPECT_EQ(hb->armor, 2.5f);
    const SceneTestHealth* ha = test_get<SceneTestHealth>(w, p12_a, "SceneTestHealth");
    EXPECT_EQ(ha->hp, 12) << "a row without spans leaves a present component alone";
    EXPECT_EQ(ha->armor, 0.25f);

    EXPECT_EQ(test_get<SceneTestLink>(w, out[0], "SceneTestLink")->target, out[2])
        << "references in override rows resolve against the owning chunk";
    // The record removes the component from part 11, the prefab's root. Records address the root
    // by its id in the prefab, although the live entity carries the instance id 1000.
    EXPECT_EQ(test_get<SceneTestHealth>(w, out[0], "SceneTestHealth"), nullptr);
    // The other instance has no such entry and keeps its root's health.
    EXPECT_NE(test_get<SceneTestHealth>(w, out[1], "SceneTestHealth"), nullptr);
    EXPECT_EQ(find_sid(this, stable_id_combine(1000, 13)), 0u) << "the removed part is deleted";
    const EcsEntity p13_b = find_sid(this, stable_id_combine(2000, 13));
    ASSERT_NE(p13_b, 0u);
    // Each instance's links stay inside that instance: 13 of instance 2000 points at 12 of
    // instance 2000.
    EXPECT_EQ(test_get<SceneTestLink>(w, p13_b, "SceneTestLink")->target, p12_b);
    // Two parts for each of two instances are 4, less the removed part 13 of instance 1000. Roots
    // and the plain entity do not count as parts.
    EXPECT_EQ(count_of("EcsPrefabPart"), 3u);
}

TEST_F(SceneInstances, RemovedPartLeavesItsParentsChildren) {
    const AssetHandle prefab = put_chunk("prefabs/p.qva", small_prefab());
    TestChunk c = scene_with_instances();
    c.records = {{1000, {}, {13}, {}}};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    const AssetHandle deps[1] = {prefab};
    EcsEntity out[3];
    ASSERT_EQ(scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), deps, 1, out, 3), 3u);
    // Has to run before EcsChildren is read, so that the lists reflect the parents as they are
    // after the removal.
    ecs_transform_update(w);
    const u64 children = ecs_component_find_by_hash(w, reflect_type_hash("EcsChildren"));
    ASSERT_NE(children, 0u);
    const EcsChildren* a = (const EcsChildren*)ecs_get(w, out[0], children);
    const EcsChildren* b = (const EcsChildren*)ecs_get(w, out[1], children);
    ASSERT_NE(b, nullptr);
    // The untouched instance shows what the list looks like with part 13 in place: one child under
    // the root.
    EXPECT_EQ(b->count, 1u);
    // With its one child gone, the root may have lost the component or keep an empty list; both
    // are accepted.
    EXPECT_TRUE(!a || a->count == 0u);
}

// A prefab whose only content is an instance (500) of prefabs/p.qva, with its own record that
// sets part 12's hp to 5.
TestChunk outer_prefab(bool with_record) {
    // Row 500 becomes an instance of the small prefab under root 1. It has no LocalTransform
    // column of its own.
    TestChunk q;
    q.prefab = true;
    q.root_sid = 1;
    q.deps = {"prefabs/p.qva"};
    TestBlock root;
    root.sids = {1};
    root.columns = {test_column<LocalTransform>("LocalTransform", {test_local(7)})};
    TestBlock nested;
    nested.prefab_dep = 0;
    nested.sids = {500};
    nested.columns = {test_column<EcsParent>("EcsParent", {{scene_local_ref_encode(0, 0)}})};
    q.blocks = {root, nested};
    // The span limits the override to hp, so the 0 given for armor does not reach the part.
    if (with_record) q.records = {{500, {test_override(12, "SceneTestHealth", SceneTestHealth{5, 0}, {{0, 4}})}, {}, {}}};
    return q;
}

TEST_F(SceneInstances, OuterChunkRecordWinsOverNestedOne) {
    put_chunk("prefabs/p.qva", small_prefab());
    const AssetHandle outer = put_chunk("prefabs/q.qva", outer_prefab(true));
    TestChunk c;
    c.deps = {"prefabs/q.qva"};
    TestBlock roots;
    roots.prefab_dep = 0;
    // Two instances, of which the scene's record addresses just 2000. Instance 1000 thus shows
    // what the nested record does on its own.
    roots.sids = {1000, 2000};
    roots.columns = {test_column<LocalTransform>("LocalTransform", {test_local(1), test_local(2)})};
    c.blocks = {roots};
    // Part 12 of nested instance 500 inside q, addressed from the scene through q's index.
    c.records = {{2000, {test_override(stable_id_combine(500, 12), "SceneTestHealth", SceneTestHealth{9, 0}, {{0, 4}})}, {}, {}}};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    const AssetHandle deps[1] = {outer};
    // A caller that does not need the root entities passes null with capacity 0; the return value
    // still counts the two roots.
    ASSERT_EQ(scene_spawn_chunk(&scenes, (const EntityChunkBlobAsset*)bytes.data(), deps, 1, nullptr, 0), 2u);
    // Ids combine from the inside out: first 500 with 12 inside q, then the scene's instance id
    // with that result.
    const EcsEntity a = find_sid(this, stable_id_combine(1000, stable_id_combine(500, 12)));
    const EcsEntity b = find_sid(this, stable_id_combine(2000, stable_id_combine(500, 12)));
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(test_get<SceneTestHealth>(w, a, "SceneTestHealth")->hp, 5) << "the nested prefab's own record";
    // Part 12 goes from the prefab's 12 to 5 by the nested record, then to 9 by the scene's, so
    // the outer record has to be applied last.
    EXPECT_EQ(test_get<SceneTestHealth>(w, b, "SceneTestHealth")->hp, 9) << "the outer chunk's record wins";
}

TEST_F(SceneInstances, InstantiateChoosesStableIdsAndRootTransforms) {
    const AssetHandle prefab = put_chunk("prefabs/p.qva", small_prefab());
    EcsEntity roots[3] = {};
    PrefabInstantiateDesc d = {};
    d.prefab = prefab;
    d.count = 3;
    // The instances belong to no scene slot.
    d.scene = SCENE_IDX_NONE;
    d.out_entities = roots;
    ASSERT_EQ(prefab_instantiate(&scenes, &d), 3u);
    u64 sids[3];
    for (u32 i = 0; i < 3; ++i) {
        sids[i] = test_get<EcsStableId>(w, roots[i], "EcsStableId")->id;
        EXPECT_NE(sids[i], 0u);
        EXPECT_EQ(test_get<LocalTransform>(w, roots[i], "LocalTransform")->position.x, 100.0f)
            << "the prefab root's stored transform";
        EXPECT_EQ(test_get<EcsPrefabInstance>(w, roots[i], "EcsPrefabInstance")->prefab.handle, prefab);
    }
    // With no ids given, each root gets one of its own: non-zero, and different from the others in
    // the same call.
    EXPECT_NE(sids[0], sids[1]);
    EXPECT_NE(sids[1], sids[2]);
    EXPECT_NE(sids[0], sids[2]);
    // Three instances with two parts each.
    EXPECT_EQ(count_of("EcsPrefabPart"), 6u);

    // Covers two edge cases at once: an id of 0 is replaced by 1, and a repeated 7 is accepted as
    // it stands, without being made unique.
    const u64 given[3] = {0, 7, 7};
    const vec3 positions[3] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    d.stable_ids = given;
    d.positions = positions;
    // The same descriptor is used again, so roots now holds the new batch. The first three
    // instances stay in the world.
    ASSERT_EQ(prefab_instantiate(&scenes, &d), 3u);
    const u64 expected[3] = {1, 7, 7};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(test_get<EcsStableId>(w, roots[i], "EcsStableId")->id, expected[i]);
        const LocalTransform* l = test_get<LocalTransform>(w, roots[i], "LocalTransform");
        // A position replaces just that field of the stored transform: x changes from 100 to the
        // given value while the scale remains.
        EXPECT_EQ(l->position.x, positions[i].x);
        EXPECT_EQ(l->scale.x, 1.0f) << "stored scale kept";
    }
    // Part ids build on the id the root really received, 1, and not on the 0 that was passed.
    // Instance 1 is used because the two instances with id 7 would share their part ids.
    const EcsEntity part = find_sid(this, stable_id_combine(1, 13));
    ASSERT_NE(part, 0u);
    EXPECT_EQ(prefab_instance_root(w, part), roots[0]);
    // A root is its own instance root, so callers need not tell roots and parts apart first.
    EXPECT_EQ(prefab_instance_root(w, roots[0]), roots[0]);
    EXPECT_EQ(test_get<SceneTestLink>(w, part, "SceneTestLink")->target, find_sid(this, stable_id_combine(1, 12)));

    const LocalTransform given_local[1] = {test_local(-4)};
    d.count = 1;
    // positions is still set from the call before. The x of -4 checked below shows that a full
    // transform takes precedence over a position, which would have given 1.
    d.transforms = given_local;
    d.stable_ids = nullptr;
    // With count 1 the call rewrites roots[0] alone, so roots[2] still names the earlier instance
    // that serves as the parent.
    d.parent = roots[2];
    ASSERT_EQ(prefab_instantiate(&scenes, &d), 1u);
    EXPECT_EQ(test_get<LocalTransform>(w, roots[0], "LocalTransform")->position.x, -4.0f);
    EXPECT_EQ(test_get<EcsParent>(w, roots[0], "EcsParent")->parent, roots[2]);
    // No entity, and below a deleted one, both answer 0.
    EXPECT_EQ(prefab_instance_root(w, 0), 0u);
    ecs_delete(w, roots[1]);
    EXPECT_EQ(prefab_instance_root(w, roots[1]), 0u);
}

TEST_F(SceneInstances, InstantiateRefusesMissingPrefabsAndOtherTypes) {
    TestLogCapture log;
    PrefabInstantiateDesc d = {};
    d.scene = SCENE_IDX_NONE;
    d.count = 1;
    d.prefab = 0;
    EXPECT_EQ(prefab_instantiate(&scenes, &d), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", SCENE_MSG_INSTANTIATE_NOT_LOADED));
    d.prefab = put_chunk("prefabs/p.qva", small_prefab());
    // The prefab is valid from here on, so the next two zeros come from the count and from the
    // null system.
    d.count = 0;
    EXPECT_EQ(prefab_instantiate(&scenes, &d), 0u);
    EXPECT_EQ(prefab_instantiate(nullptr, &d), 0u);
    TestChunk plain = scene_with_instances();
    // Turns the instance block into plain rows, so that no dependency is left which could be the
    // cause. What gets refused is the chunk's type, as it is not a prefab.
    plain.deps.clear();
    plain.blocks[0].prefab_dep = SCENE_DEP_NONE;
    d.prefab = put_chunk("chunks/c.qva", plain);
    d.count = 1;
    EXPECT_EQ(prefab_instantiate(&scenes, &d), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "scene", SCENE_MSG_INSTANTIATE_NOT_PREFAB));
    EXPECT_EQ(count_of("EcsStableId"), 0u) << "a refusal leaves the world as it was";
}

}  // namespace

namespace {

using ScenePrefabTemplates = SceneFixture;

TEST_F(ScenePrefabTemplates, TemplateMapsEveryPartAndFollowsNestedReloads) {
    const AssetHandle inner = put_chunk("prefabs/p.qva", small_prefab());
    const AssetHandle outer = put_chunk("prefabs/q.qva", outer_prefab(false));
    // The template world is created on demand; the test checks that it exists after the first
    // request and reads its pointer only then.
    PrefabTemplate* t = prefab_template_get(&scenes, outer);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(scenes.template_system, nullptr);
    EcsWorld* tw = scenes.template_system->world;
    // Root 1, the nested root 500, and parts 12 and 13 make 4. Each is found by the id it has
    // inside the outer prefab, without any instance id.
    EXPECT_EQ(t->map.count, 1u + 1 + 2) << "the root, the nested root and its two parts";
    EXPECT_EQ(prefab_template_find(t, 1), t->root);
    const EcsEntity p12 = prefab_template_find(t, stable_id_combine(500, 12));
    ASSERT_NE(p12, 0u);
    EXPECT_EQ(test_get<SceneTestHealth>(tw, p12, "SceneTestHealth")->hp, 12);
    EXPECT_EQ(prefab_template_find(t, 99), 0u);
    EXPECT_EQ(count_of("EcsPrefabPart"), 0u) << "templates live in their own world";
    EXPECT_EQ(prefab_template_get(&scenes, outer), t) << "cached while nothing changed";

    PrefabTemplate* pt = prefab_template_get(&scenes, inner);
    ASSERT_NE(pt, nullptr);
    EXPECT_EQ(scenes.prefab_templates.length, 2u);
    // Taken with both templates built, and counted in the template world, not in the test's own.
    const u32 alive_before = ecs_component_entity_count(tw, ecs_component_find_by_hash(tw, reflect_type_hash("EcsStableId")));
    // A reload of the nested prefab: the outer template is rebuilt, the old one's entities go.
    scenes.prefab_generation++;
    // Registers the same content under the same path, so a rebuilt template must have as many
    // entities as the old one.
    test_register(assets, "prefabs/p.qva", test_chunk_bytes(small_prefab()), "PrefabBlobAsset");
    // Copied before the next request, because that request replaces the template and t must not be
    // read after it.
    const EcsEntity old_root = t->root;
    PrefabTemplate* rebuilt = prefab_template_get(&scenes, outer);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_FALSE(ecs_is_alive(tw, old_root));
    EXPECT_TRUE(ecs_is_alive(tw, rebuilt->root));
    // An unchanged count rules out both leftovers of the old template and the loss of entities
    // belonging to the other one.
    EXPECT_EQ(ecs_component_entity_count(tw, ecs_component_find_by_hash(tw, reflect_type_hash("EcsStableId"))), alive_before)
        << "destroying a template deletes exactly its entities";
    EXPECT_EQ(prefab_template_get(&scenes, 0), nullptr);
}

TEST_F(ScenePrefabTemplates, PartsMapAndPredicates) {
    const AssetHandle prefab = put_chunk("prefabs/p.qva", small_prefab());
    EcsEntity roots[2] = {};
    PrefabInstantiateDesc d = {};
    d.prefab = prefab;
    d.count = 2;
    d.scene = SCENE_IDX_NONE;
    d.out_entities = roots;
    ASSERT_EQ(prefab_instantiate(&scenes, &d), 2u);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    PrefabPartsMap m;
    prefab_parts_map_build(&scenes, &scratch.allocator, &m);
    // One entry for each instance root, while part_count sums the parts of all of them: 2 * 2 = 4.
    EXPECT_EQ(m.map.count, 2u);
    EXPECT_EQ(m.part_count, 4u);
    for (u32 k = 0; k < 2; ++k) {
        const PrefabPartsEntry* e = prefab_parts_find(&m, roots[k]);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->count, 2u);
        // An entry is a range in the shared parts array, from first up to first + count, so the
        // parts of one instance lie next to each other.
        for (u32 i = 0; i < e->count; ++i) {
            EXPECT_EQ(test_get<EcsPrefabPart>(w, m.parts[e->first + i], "EcsPrefabPart")->root, roots[k]);
            EXPECT_TRUE(prefab_is_live_part(w, m.parts[e->first + i]));
        }
    }
    EXPECT_EQ(prefab_parts_find(&m, 12345), nullptr);
    // Instance roots do not count as parts, even though they come from the prefab.
    EXPECT_FALSE(prefab_is_live_part(w, roots[0]));
    // The map's memory comes from this scratch scope, so m must not be used from here on.
    tctx_temp_end(&scratch.temp);

    PrefabTemplate* t = prefab_template_get(&scenes, prefab);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(prefab_template_lacks_component(&scenes, t, reflect_type_hash("LocalTransform")));
    EXPECT_FALSE(prefab_template_lacks_component(&scenes, t, reflect_type_hash("SceneTestHealth")));
    // Part 13 does carry a link, so one part with the component is not enough for the answer to be
    // false.
    EXPECT_TRUE(prefab_template_lacks_component(&scenes, t, reflect_type_hash("SceneTestLink")));
    // Without a template the component counts as lacking.
    EXPECT_TRUE(prefab_template_lacks_component(&scenes, nullptr, reflect_type_hash("SceneTestHealth")));
}

}  // namespace

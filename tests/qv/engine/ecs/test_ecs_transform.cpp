// The transform module: children lists from parent links, refused cycles, and propagation.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Identity rotation (w = 1) and unit scale, so composing with this only adds the translation as
// the parent turns and scales it.
LocalTransform local_at(f32 x, f32 y, f32 z) { return LocalTransform{{x, y, z}, {0, 0, 0, 1}, {1, 1, 1}}; }

// One frame of the game's bracket with the module's systems queued.
void frame(EcsWorld* w) {
    // The lanes meet before the frame opens, so what lane 0 wrote between frames is finished
    // before another lane runs the systems. Each lane must therefore call frame() the same number
    // of times.
    sync();
    ecs_scope_begin(w);
    ecs_transform_update(w);
    ecs_flush_frame(w, 1.f / 60.f);
    ecs_scope_end(w);
}

// Runs setup on lane 0 of a world with the module, then `frames` frames, then check on lane 0.
void with_frames(u32 lanes, const std::function<void(EcsWorld*)>& setup, u32 frames,
                 const std::function<void(EcsWorld*)>& check) {
    // The world outlives the lanes' work: run_world hands it back and it is destroyed here, after
    // check has read from it.
    EcsWorld* w = run_world(
        lanes,
        [&](EcsWorld* w, u32 lane) {
            // Only lane 0 sets up. The others go straight to the first sync, in frame() or below
            // when frames is 0, and wait there.
            if (lane == 0) {
                ecs_transform_init(w, nullptr);
                setup(w);
            }
            for (u32 f = 0; f < frames; ++f) frame(w);
            // Without this meeting point lane 0 could read results while another lane is still
            // inside its last frame.
            sync();
            if (lane == 0) check(w);
        },
        nullptr, QV_MB(16));
    ecs_world_destroy(w);
}

// Makes a root or a child. A root gets its world transform here, while a child gets only a local
// transform and a parent link, so any world transform a test later finds on it came from the
// module's systems.
EcsEntity make(EcsWorld* w, const LocalTransform& l, EcsEntity parent = 0) {
    EcsTransformIds ids = ecs_transform_ids(w);
    EcsEntity e = ecs_new_entity(w);
    ecs_set(w, e, ids.local, &l);
    if (parent) {
        EcsParent p = {parent};
        ecs_set(w, e, ids.parent, &p);
    } else {
        // The world transform is filled from the bytes of the local one, which relies on both
        // having the same layout: position, rotation, scale. Changing one of the two types breaks
        // every root made here.
        ecs_set(w, e, ids.world, &l);
    }
    return e;
}

const WorldTransform* world_of(EcsWorld* w, EcsEntity e) {
    return (const WorldTransform*)ecs_get(w, e, ecs_transform_ids(w).world);
}

const EcsChildren* children_of(EcsWorld* w, EcsEntity e) {
    return (const EcsChildren*)ecs_get(w, e, ecs_transform_ids(w).children);
}

// An entity with no children list gives an empty vector, so a test compares contents without a
// null check. Where absence itself matters, the tests look at children_of directly.
std::vector<EcsEntity> items(const EcsChildren* c) {
    return c ? std::vector<EcsEntity>(c->items, c->items + c->count) : std::vector<EcsEntity>{};
}

// The tolerance absorbs rounding from quaternion products; forest_run's results are compared
// exactly instead.
void expect_vec(const vec3& v, f32 x, f32 y, f32 z) {
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

TEST(EcsTransform, InitialisationAndDefaults) {
    EXPECT_EQ(ecs_transform_desc_defaults(nullptr).bucket_capacity, 256u);
    // A value given by the caller is kept; only the null description above falls back to 256.
    EcsTransformDesc d = {32};
    EXPECT_EQ(ecs_transform_desc_defaults(&d).bucket_capacity, 32u);
    // Zero frames: the collector must be complete after initialisation alone, with one lane entry
    // for each of the two lanes.
    with_frames(
        2, [](EcsWorld*) {}, 0,
        [](EcsWorld* w) {
            ParentChangeCollector* pcc = ecs_transform_collector(w);
            ASSERT_NE(pcc, nullptr);
            EXPECT_EQ(pcc->lane_count, 2u);
            EXPECT_EQ(pcc->bucket_capacity, 256u);
            EXPECT_EQ(pcc->children_id, ecs_transform_ids(w).children);
            // Ten f32 values: 3 for the position, 4 for the rotation and 3 for the scale make 40
            // bytes.
            EXPECT_EQ(ecs_component_size(w, pcc->local_id), 40u);
        });
}

TEST(EcsTransform, AChildUnderAScaledRoot) {
    // Static, so that the setup and check lambdas share the entities without capturing them.
    static EcsEntity root, child;
    with_frames(
        1,
        [](EcsWorld* w) {
            root = make(w, LocalTransform{{1, 2, 3}, {0, 0, 0, 1}, {2, 2, 2}});
            child = make(w, local_at(1, 0, 0), root);
        },
        2,
        [](EcsWorld* w) {
            EcsTransformIds ids = ecs_transform_ids(w);
            const WorldTransform* cw = world_of(w, child);
            ASSERT_NE(cw, nullptr);
            // The parent's scale applies to the child's offset before its position is added: 1 + 2
            // * 1 = 3 on x, while y and z stay at 2 and 3.
            expect_vec(cw->position, 3, 2, 3);
            expect_vec(cw->scale, 2, 2, 2);
            const ParentToWorldTransform* p2w = (const ParentToWorldTransform*)ecs_get(w, child, ids.parent_to_world);
            ASSERT_NE(p2w, nullptr);
            // The child keeps a copy of its parent's world transform, not of its own: position (1,
            // 2, 3), where the child stands at (3, 2, 3).
            expect_vec(p2w->position, 1, 2, 3);
            expect_vec(p2w->scale, 2, 2, 2);
            EXPECT_EQ(items(children_of(w, root)), std::vector<EcsEntity>{child});
            const EcsPreviousParent* filed = (const EcsPreviousParent*)ecs_get(w, child, ids.previous_parent);
            ASSERT_NE(filed, nullptr);
            // The previous parent records the list the child is filed in. A later change of link
            // is found by comparing the two.
            EXPECT_EQ(filed->parent, root);
        });
}

TEST(EcsTransform, AQuarterTurnAboutYMapsXToMinusZ) {
    static EcsEntity root, child, copier;
    with_frames(
        1,
        [](EcsWorld* w) {
            // The quaternion (0, sin 45°, 0, cos 45°) is a turn of 90° about y. It takes the
            // child's offset (1, 0, 0) to (0, 0, -1), which added to (5, 0, 0) gives (5, 0, -1).
            root = make(w, LocalTransform{{5, 0, 0}, {0, 0.7071068f, 0, 0.7071068f}, {1, 1, 1}});
            child = make(w, local_at(1, 0, 0), root);
            copier = make(w, local_at(7, 7, 7), root);
            // The copier's local (7, 7, 7) would show in its position if the tag were ignored.
            ecs_add_id(w, copier, ecs_transform_ids(w).copy_parent_tag);
        },
        2,
        [](EcsWorld* w) {
            expect_vec(world_of(w, child)->position, 5, 0, -1);
            // With the tag, exactly the parent's world transform.
            const WorldTransform* c = world_of(w, copier);
            expect_vec(c->position, 5, 0, 0);
            EXPECT_FLOAT_EQ(c->rotation.y, 0.7071068f);
        });
}

TEST(EcsTransform, ChangesFlowDownInTheNextFlush) {
    // Shared by both lanes: lane 0 assigns them, and every use afterwards is on lane 0 too.
    static EcsEntity root, child, grandchild;
    EcsWorld* w = run_world(
        2,
        [](EcsWorld* w, u32 lane) {
            EcsTransformIds ids = ecs_transform_ids(w);
            if (lane == 0) {
                ecs_transform_init(w, nullptr);
                root = make(w, local_at(0, 0, 0));
                child = make(w, local_at(1, 0, 0), root);
                grandchild = make(w, local_at(0, 1, 0), child);
            }
            for (int i = 0; i < 3; ++i) frame(w);
            sync();
            if (lane == 0) {
                // The offsets add up along the chain: (0, 0, 0) + (1, 0, 0) + (0, 1, 0).
                expect_vec(world_of(w, grandchild)->position, 1, 1, 0);
                // Only the child's local transform moves.
                LocalTransform l = local_at(2, 0, 0);
                ecs_set(w, child, ids.local, &l);
            }
            // A single frame has to carry the change through both levels. The grandchild was not
            // written itself, yet its x must go from 1 to 2.
            frame(w);
            sync();
            if (lane == 0) {
                expect_vec(world_of(w, child)->position, 2, 0, 0);
                expect_vec(world_of(w, grandchild)->position, 2, 1, 0);
                // Only the root's world transform moves: every descendant follows.
                WorldTransform r = ecs_transform_identity();
                r.position = vec3{10, 0, 0};
                // This writes the world transform directly and leaves the root's local at 0. The
                // root keeps the written value, as its child then stands at 10 + 2 = 12.
                ecs_set(w, root, ids.world, &r);
            }
            frame(w);
            sync();
            if (lane == 0) {
                expect_vec(world_of(w, child)->position, 12, 0, 0);
                expect_vec(world_of(w, grandchild)->position, 12, 1, 0);
            }
        },
        nullptr, QV_MB(16));
    ecs_world_destroy(w);
}

TEST(EcsTransform, ChildrenListsGrowByDoubling) {
    static EcsEntity parent, other;
    static std::vector<EcsEntity> kids;
    EcsWorld* w = run_world(
        1,
        [](EcsWorld* w, u32) {
            ecs_transform_init(w, nullptr);
            kids.clear();
            parent = make(w, local_at(0, 0, 0));
            other = make(w, local_at(0, 0, 0));
            // All five links are filed in one flush, so the new list is allocated to fit exactly:
            // capacity 5, not a power of two.
            for (int i = 0; i < 5; ++i) kids.push_back(make(w, local_at(1, 0, 0), parent));
            frame(w);
            EXPECT_EQ(children_of(w, parent)->capacity, 5u);
            EXPECT_EQ(children_of(w, parent)->count, 5u);
            // The sixth child finds the list full, and 5 doubles to 10. Equality with kids below
            // also shows that growing keeps the order of the items.
            kids.push_back(make(w, local_at(1, 0, 0), parent));
            frame(w);
            EXPECT_EQ(children_of(w, parent)->capacity, 10u);
            EXPECT_EQ(items(children_of(w, parent)), kids);
            // A full list of 4 receiving 1 grows to 8; receiving 9 to 16.
            std::vector<EcsEntity> four;
            for (int i = 0; i < 4; ++i) four.push_back(make(w, local_at(0, 0, 0), other));
            frame(w);
            EXPECT_EQ(children_of(w, other)->capacity, 4u);
            make(w, local_at(0, 0, 0), other);
            frame(w);
            EXPECT_EQ(children_of(w, other)->capacity, 8u);
            EcsEntity third = make(w, local_at(0, 0, 0));
            for (int i = 0; i < 4; ++i) make(w, local_at(0, 0, 0), third);
            frame(w);
            // 4 + 9 = 13 children do not fit in 8, so the capacity doubles twice, 4 to 8 to 16,
            // within one flush.
            for (int i = 0; i < 9; ++i) make(w, local_at(0, 0, 0), third);
            frame(w);
            EXPECT_EQ(children_of(w, third)->capacity, 16u);
            EXPECT_EQ(children_of(w, third)->count, 13u);
        },
        nullptr, QV_MB(16));
    ecs_world_destroy(w);
}

TEST(EcsTransform, ReparentAndOrphan) {
    EcsWorld* w = run_world(
        1,
        [](EcsWorld* w, u32) {
            ecs_transform_init(w, nullptr);
            EcsTransformIds ids = ecs_transform_ids(w);
            EcsEntity a = make(w, local_at(0, 0, 0));
            EcsEntity b = make(w, local_at(5, 0, 0));
            EcsEntity x = make(w, local_at(1, 0, 0), a);
            EcsEntity y = make(w, local_at(1, 0, 0), a);
            EcsEntity z = make(w, local_at(1, 0, 0), a);
            frame(w);
            frame(w);
            // Compared as vectors, so the order counts: children are listed in the order they were
            // made.
            EXPECT_EQ(items(children_of(w, a)), (std::vector<EcsEntity>{x, y, z}));
            EcsParent to_b = {b};
            // Setting the parent again is the whole request. The next flush takes x out of a's
            // list, adds it to b's and updates its previous parent.
            ecs_set(w, x, ids.parent, &to_b);
            frame(w);
            // The last item took x's place.
            EXPECT_EQ(items(children_of(w, a)), (std::vector<EcsEntity>{z, y}));
            EXPECT_EQ(items(children_of(w, b)), std::vector<EcsEntity>{x});
            EXPECT_EQ(((const EcsPreviousParent*)ecs_get(w, x, ids.previous_parent))->parent, b);
            frame(w);
            // b stands at 5 and x's local offset is 1, so x moves to 6 without its local transform
            // being written.
            expect_vec(world_of(w, x)->position, 6, 0, 0);
            // Taken by value: a pointer would read the same storage after the frame and could not
            // show a change.
            WorldTransform before = *world_of(w, y);
            // Losing the parent unfiles y, but it stays where it was in the world: its
            // parent-to-world transform is kept, so its position does not jump back to the bare
            // local offset.
            ecs_remove(w, y, ids.parent);
            frame(w);
            EXPECT_EQ(items(children_of(w, a)), std::vector<EcsEntity>{z});
            EXPECT_FALSE(ecs_has(w, y, ids.previous_parent));
            ASSERT_TRUE(ecs_has(w, y, ids.parent_to_world));
            expect_vec(world_of(w, y)->position, before.position.x, before.position.y, before.position.z);
            // A dead parent: the change is dropped, no list, but the child is filed.
            EcsEntity gone = make(w, local_at(0, 0, 0));
            // The parent is still alive when the link is set and dead when the flush handles it.
            EcsEntity orphan = make(w, local_at(0, 0, 0), gone);
            ecs_delete(w, gone);
            frame(w);
            EXPECT_EQ(((const EcsPreviousParent*)ecs_get(w, orphan, ids.previous_parent))->parent, gone);
            // Remove a child directly, then delete it.
            ecs_transform_remove_child(w, b, x);
            EXPECT_EQ(children_of(w, b)->count, 0u);
            ecs_transform_remove_child(w, b, x);  // not listed: nothing changes
            // x still has its parent link here but is in no list, so the flush must cope with
            // deleting a child that b no longer holds.
            ecs_delete(w, x);
            frame(w);
        },
        nullptr, QV_MB(16));
    ecs_world_destroy(w);
}

TEST(EcsTransform, ALinkThatClosesACycleIsRefused) {
    // Made before the world runs, so that it catches errors logged during the frames.
    TestLogCapture log;
    static EcsEntity a, b, c;
    EcsWorld* w = run_world(
        2,
        [](EcsWorld* w, u32 lane) {
            if (lane == 0) {
                ecs_transform_init(w, nullptr);
                a = make(w, local_at(0, 0, 0));
                b = make(w, local_at(1, 0, 0), a);
                c = make(w, local_at(1, 0, 0), b);
            }
            // Two frames file the chain a, b, c first, so the links set below are judged against
            // an established hierarchy.
            frame(w);
            frame(w);
            sync();
            if (lane == 0) {
                EcsTransformIds ids = ecs_transform_ids(w);
                EcsParent up = {c};
                // Three cycles of different length, all through c: a under c closes a-c-b-a, b
                // under c closes b-c-b, and c under itself is the shortest.
                ecs_set(w, a, ids.parent, &up);
                ecs_set(w, b, ids.parent, &up);
                EcsParent self = {c};
                ecs_set(w, c, ids.parent, &self);
            }
            frame(w);
            frame(w);
            sync();
            if (lane == 0) {
                EcsTransformIds ids = ecs_transform_ids(w);
                // A refused link goes back to the parent the entity was filed under. a had none,
                // so its link is removed; b and c get a and b back.
                EXPECT_FALSE(ecs_has(w, a, ids.parent));
                EXPECT_EQ(((const EcsParent*)ecs_get(w, b, ids.parent))->parent, a);
                EXPECT_EQ(((const EcsParent*)ecs_get(w, c, ids.parent))->parent, b);
                EXPECT_EQ(items(children_of(w, a)), std::vector<EcsEntity>{b});
                EXPECT_EQ(items(children_of(w, b)), std::vector<EcsEntity>{c});
                // Propagation still works along the restored chain: 0 + 1 + 1 = 2.
                expect_vec(world_of(w, c)->position, 2, 0, 0);
            }
        },
        nullptr, QV_MB(16));
    // Each refused link logs its own error, with the wanted parent as the first argument and the
    // entity that asked for it as the second.
    EXPECT_TRUE(log.has(LOG_ERROR, "ecs", qv_test_msg(ECS_TRANSFORM_MSG_PARENT_CYCLE, c, a)));
    EXPECT_TRUE(log.has(LOG_ERROR, "ecs", qv_test_msg(ECS_TRANSFORM_MSG_PARENT_CYCLE, c, b)));
    EXPECT_TRUE(log.has(LOG_ERROR, "ecs", qv_test_msg(ECS_TRANSFORM_MSG_PARENT_CYCLE, c, c)));
    ecs_world_destroy(w);
}

// Calls the composition directly, with no world or frame, so each input can be varied alone.
TEST(EcsTransform, Composition) {
    WorldTransform W = ecs_transform_identity();
    W.position = vec3{1, 0, 0};
    LocalTransform L = local_at(0, 2, 0);
    // A bone index past the joint count falls back to the plain composition.
    f32 joints[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};
    EcsSkinnedModel skin = {};
    skin.joint_matrices = joints;
    skin.joint_count = 1;
    EcsBoneAttachment past = {1};
    expect_vec(ecs_transform_compose(&W, &L, 0, &past, &skin).position, 1, 2, 0);
    // Through joint 0 (a translation by 5 along z).
    EcsBoneAttachment bone = {0};
    WorldTransform j = ecs_transform_compose(&W, &L, 0, &bone, &skin);
    expect_vec(j.position, 1, 2, 5);
    expect_vec(j.scale, 1, 1, 1);
    EXPECT_NEAR(j.rotation.w, 1, 1e-5f);
    // A mirroring joint: negative scales on all three axes and the rotation of the negated axes.
    f32 mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    skin.joint_matrices = mirror;
    WorldTransform m = ecs_transform_compose(&W, &L, 0, &bone, &skin);
    expect_vec(m.scale, -1, -1, -1);
    // Negated axes (1,0,0), (0,-1,0), (0,0,-1): a half turn about x.
    EXPECT_NEAR(fabsf(m.rotation.x), 1, 1e-5f);
    EXPECT_NEAR(m.rotation.w, 0, 1e-5f);
    // Copying the parent ignores everything else.
    WorldTransform c = ecs_transform_compose(&W, &L, 1, &bone, &skin);
    expect_vec(c.position, 1, 0, 0);
}

TEST(EcsTransform, LinkSpawnedFilesABlockAtOnce) {
    EcsWorld* w = run_world(
        1,
        [](EcsWorld* w, u32) {
            ecs_transform_init(w, nullptr);
            EcsTransformIds ids = ecs_transform_ids(w);
            EcsEntity parent = make(w, local_at(0, 0, 0));
            EcsEntity gone = make(w, local_at(0, 0, 0));
            // Deleted before the block is spawned, so the middle entity's link is dead from the
            // start.
            ecs_delete(w, gone);
            EcsParent parents[3] = {{parent}, {gone}, {parent}};
            LocalTransform locals[3] = {local_at(1, 0, 0), local_at(2, 0, 0), local_at(3, 0, 0)};
            // The same array fills both the parent and the previous parent. The entities therefore
            // look filed already and the collect systems see no change, which leaves it to
            // ecs_transform_link_spawned to build the lists.
            EcsSpawnColumn cols[3] = {{ids.parent, parents, 0, nullptr, nullptr},
                                      {ids.previous_parent, parents, 0, nullptr, nullptr},
                                      {ids.local, locals, 0, nullptr, nullptr}};
            EcsSpawnBlock block = {0, 3, cols, 3};
            EcsEntity first = ecs_spawn_block(w, &block);
            // A count of 0 does nothing; in particular it does not create an empty list on the
            // parent.
            ecs_transform_link_spawned(w, first, 0);
            EXPECT_EQ(children_of(w, parent), nullptr);
            // The entities of a block have consecutive ids, so the first id and a count name them
            // all. The one with the dead parent is skipped, leaving two children in a list sized
            // exactly for two.
            ecs_transform_link_spawned(w, first, 3);
            EXPECT_EQ(items(children_of(w, parent)), (std::vector<EcsEntity>{first, first + 2}));
            EXPECT_EQ(children_of(w, parent)->capacity, 2u);
            frame(w);
            frame(w);
            // Already filed: the collect systems do not file them again.
            EXPECT_EQ(children_of(w, parent)->count, 2u);
            expect_vec(world_of(w, first + 2)->position, 3, 0, 0);
        },
        nullptr, QV_MB(16));
    ecs_world_destroy(w);
}

// The same frames on 1, 4 and 16 lanes give the same world transforms and the same children sets.
std::vector<f32> forest_run(u32 lanes, std::vector<std::set<EcsEntity>>* sets) {
    std::vector<f32> out;
    EcsWorld* w = run_world(
        lanes,
        [&](EcsWorld* w, u32 lane) {
            // Static, so one vector serves all lanes and all three runs; only lane 0 touches it,
            // and it is cleared for each run.
            static std::vector<EcsEntity> all;
            EcsTransformIds ids = ecs_transform_ids(w);
            if (lane == 0) {
                ecs_transform_init(w, nullptr);
                all.clear();
                for (u32 i = 0; i < 400; ++i) {
                    // The first 40 are roots. Later ones pick a parent with an index below i / 2,
                    // which already exists, so no cycle can arise: i = 41 gives 287 % 20 = 7.
                    EcsEntity parent = i < 40 ? 0 : all[(i * 7) % (i / 2)];
                    LocalTransform l = {{(f32)(i % 5), (f32)(i % 3), 0.5f}, {0, 0.38268343f, 0, 0.9238795f},
                                        {1.f + (f32)(i % 2), 1, 1}};
                    all.push_back(make(w, l, parent));
                }
            }
            for (u32 f = 0; f < 6; ++f) {
                // Lane 0 writes only after every lane has left the previous frame; the sync at the
                // start of frame() then holds the others until the writes are done.
                sync();
                if (lane == 0 && f >= 2) {
                    for (u32 i = 40 + f; i < 400; i += 37) {
                        // The new parent's index is below 40 and i is at least 42, so entities
                        // only move under roots, which never get a parent themselves. For f = 2
                        // and i = 42 it is (126 + 2) % 40 = 8.
                        EcsParent p = {all[(i * 3 + f) % 40]};
                        ecs_set(w, all[i], ids.parent, &p);
                    }
                    WorldTransform r = ecs_transform_identity();
                    r.position = vec3{(f32)f, 0, 0};
                    // Moves root f in the same frame as the reparenting, so both kinds of change
                    // meet in one flush.
                    ecs_set(w, all[f], ids.world, &r);
                }
                frame(w);
            }
            sync();
            if (lane == 0) {
                for (EcsEntity e : all) {
                    const WorldTransform* t = world_of(w, e);
                    out.insert(out.end(), {t->position.x, t->position.y, t->position.z, t->rotation.y, t->scale.x});
                    std::vector<EcsEntity> v = items(children_of(w, e));
                    // A set drops the order of the list, so only membership is compared between
                    // lane counts.
                    sets->push_back(std::set<EcsEntity>(v.begin(), v.end()));
                }
            }
        },
        nullptr, QV_MB(16));
    ecs_world_destroy(w);
    return out;
}

TEST(EcsTransform, SameWorldTransformsOnOneFourAndSixteenLanes) {
    std::vector<std::set<EcsEntity>> s1, s4, s16;
    std::vector<f32> one = forest_run(1, &s1);
    // Five values for each of the 400 entities. This also keeps the comparisons below from passing
    // on empty results.
    ASSERT_EQ(one.size(), 400u * 5);
    // Exact equality of floats: the number of lanes must not change even the last bit.
    EXPECT_EQ(one, forest_run(4, &s4));
    EXPECT_EQ(one, forest_run(16, &s16));
    // Entity ids from different worlds are compared, which works because lane 0 makes the entities
    // in the same order in each run.
    EXPECT_EQ(s1, s4);
    EXPECT_EQ(s1, s16);
}

}  // namespace

namespace {

TEST(EcsTransform, TwoTasksFileUnderOneParentInTaskOrder) {
    static EcsEntity parent;
    static std::vector<EcsEntity> kids;
    with_frames(
        2,
        [](EcsWorld* w) {
            kids.clear();
            parent = make(w, local_at(0, 0, 0));
            // The x offsets differ only to tell the children apart; the check compares their order
            // in the list, which must be the order of creation although two lanes run the frame.
            for (int i = 0; i < 6; ++i) kids.push_back(make(w, local_at((f32)i, 0, 0), parent));
        },
        1, [](EcsWorld* w) { EXPECT_EQ(items(children_of(w, parent)), kids); });
}

TEST(EcsTransformDeathTest, ABucketBeyondItsLanesFrameMemoryStops) {
    // The statement runs in a child process and its error output is matched against a regular
    // expression, hence the escaped parentheses in the message.
    EXPECT_DEATH(
        {
            EcsWorld* w = run_world(
                1,
                [](EcsWorld* w, u32) {
                    EcsTransformDesc desc = {1u << 20};  // 24 MiB blocks in a 16 MiB frame arena
                    ecs_transform_init(w, &desc);
                    // A single parent link is enough: the first block already fails to allocate,
                    // so the message reports 0 changes.
                    make(w, local_at(1, 0, 0), make(w, local_at(0, 0, 0)));
                    frame(w);
                },
                nullptr, QV_MB(16));
            ecs_world_destroy(w);
        },
        "ecs_transform: frame memory exhausted after 0 parent changes in one bucket this flush \\(raise "
        "QvEngineConfig.temp_heap_size, .* free\\)");
}

}  // namespace

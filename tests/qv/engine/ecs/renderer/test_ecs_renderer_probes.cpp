// The reflection-capture volume component: its stored layout as reflected for scenes, its default,
// and the description the captures feature is given.
#include <gtest/gtest.h>
#include <string.h>

#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"
#include "tests/qv/lib/test_reflect_types.h"

namespace {

// Pins the byte layout of the component. The fourteen fields leave no gaps: each offset is the
// previous one plus that field's size, for example ambient_color at 64 takes 16 bytes and
// ambient_color_energy follows at 80. The last field starts at 88 and takes 4 bytes, which gives
// the total of 92.
TEST(EcsRendererProbes, TheComponentIsReflectedWithItsStoredLayout) {
    reflect_test_types_ready();
    const TypeRecord* t = type_table_get("EcsReflectionProbe");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, 92u);
    EXPECT_EQ(t->alignment, 4u);
    const struct {
        const char* name;
        u32 offset;
        u32 kind;
    } fields[] = {
        {"size", 0, FIELD_TYPE_VEC3},           {"origin_offset", 12, FIELD_TYPE_VEC3},
        {"intensity", 24, FIELD_TYPE_F32},       {"blend_distance", 28, FIELD_TYPE_F32},
        {"max_distance", 32, FIELD_TYPE_F32},    {"projection_size", 36, FIELD_TYPE_VEC3},
        {"box_projection", 48, FIELD_TYPE_B32},  {"interior", 52, FIELD_TYPE_B32},
        {"enable_shadows", 56, FIELD_TYPE_B32},  {"ambient_mode", 60, FIELD_TYPE_ENUM},
        {"ambient_color", 64, FIELD_TYPE_STRUCT}, {"ambient_color_energy", 80, FIELD_TYPE_F32},
        {"cull_mask", 84, FIELD_TYPE_U32},       {"update_mode", 88, FIELD_TYPE_ENUM},
    };
    // Must stop the test on a mismatch, because the loop below runs to the reflected count and
    // would read past the end of the local table if the type had gained a field.
    ASSERT_EQ(t->field_count, sizeof fields / sizeof fields[0]);
    for (u32 i = 0; i < t->field_count; ++i) {
        EXPECT_STREQ(t->fields[i].name, fields[i].name);
        EXPECT_EQ(t->fields[i].offset, fields[i].offset) << fields[i].name;
        EXPECT_EQ(t->fields[i].type, fields[i].kind) << fields[i].name;
    }
    // The modes are written by their names: the enumerators of the captures feature.
    const EnumRecord* ambient = t->fields[9].enum_type;
    // Index 13 is update_mode in the table above, as 9 is ambient_mode; inserting or reordering
    // fields shifts these indices, and the 10 used for ambient_color below.
    const EnumRecord* update = t->fields[13].enum_type;
    ASSERT_NE(ambient, nullptr);
    ASSERT_NE(update, nullptr);
    ASSERT_EQ(ambient->count, 3u);
    // The enumerator picks the entry and the literal is its number, so a reordered or renumbered
    // enum shows up here. The count asserted above keeps the index in range.
    EXPECT_EQ(ambient->entries[RENDERER_REFLECTION_PROBE_AMBIENT_COLOR].value, 2);
    EXPECT_EQ(update->count, 2u);
    EXPECT_EQ(update->entries[RENDERER_REFLECTION_PROBE_UPDATE_ALWAYS].value, 1);
    EXPECT_STREQ(t->fields[10].element_type->name, "ColorF32");
}

TEST(EcsRendererProbes, TheComponentIsRegisteredByItsName) {
    EcsTestWorld t;
    const u64 id = ECS_COMPONENT_ID(t.w, EcsReflectionProbe);
    // The lookup key is the type-name hash cut to its low 32 bits.
    EXPECT_EQ(ecs_component_find_by_hash(t.w, (u32)reflect_type_hash("EcsReflectionProbe")), id);
    EXPECT_EQ(ecs_component_info(t.w, id)->size, 92u);
}

TEST(EcsRendererProbes, TheDefaultIsTheFeaturesDefaultDescription) {
    EcsReflectionProbe want;
    // Zeroing first makes every field not set below an expected zero, max_distance, cull_mask and
    // both modes among them. A new non-zero default has to be added here too.
    memset(&want, 0, sizeof want);
    want.size = vec3{20, 20, 20};
    want.intensity = 1.0f;
    want.blend_distance = 1.0f;
    want.ambient_color_energy = 1.0f;
    const EcsReflectionProbe got = ecs_reflection_probe_default();
    EXPECT_EQ(memcmp(&got, &want, sizeof want), 0);
    // The bytes already matched zero for both modes, so these two checks tie the named enumerators
    // to the value 0.
    EXPECT_EQ(got.ambient_mode, RENDERER_REFLECTION_PROBE_AMBIENT_ENVIRONMENT);
    EXPECT_EQ(got.update_mode, RENDERER_REFLECTION_PROBE_UPDATE_ONCE);

    // Given back to the feature, the default is its own default at the entity's position.
    RendererReflectionProbeDesc feature;
    renderer_reflection_probe_desc_defaults(&feature);
    feature.position = vec3{1, 2, 3};
    const WorldTransform at = {{1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}};
    const RendererReflectionProbeDesc d = ecs_reflection_probe_desc(&got, &at);
    EXPECT_EQ(memcmp(&d, &feature, sizeof d), 0);
}

TEST(EcsRendererProbes, TheDescriptionTakesEveryFieldAndOnlyThePositionOfTheTransform) {
    // Every field gets a value that is not all zero, so one that the conversion forgets stays zero
    // in the result and fails the comparison.
    EcsReflectionProbe p = {};
    p.size = vec3{6, 4, 8};
    p.origin_offset = vec3{0, 1, 2};
    p.intensity = 0.5f;
    p.blend_distance = 0.25f;
    p.max_distance = 30.0f;
    p.projection_size = vec3{3, 2, 1};
    p.box_projection = 1;
    p.interior = 1;
    p.enable_shadows = 1;
    p.ambient_mode = RENDERER_REFLECTION_PROBE_AMBIENT_COLOR;
    p.ambient_color = ColorF32{0.2f, 0.4f, 0.6f, 0.0f};
    p.ambient_color_energy = 2.0f;
    p.cull_mask = 0b1010;
    p.update_mode = RENDERER_REFLECTION_PROBE_UPDATE_ALWAYS;
    // Sine and cosine of 45 degrees, making the quaternion below a 90 degree turn about Y. Were
    // the transform applied in full, origin_offset {0, 1, 2} would become {4, 2, 0} and size {6,
    // 4, 8} would double.
    const f32 h = 0.70710678f;
    const WorldTransform turned = {{4, 5, 6}, {0, h, 0, h}, {2, 2, 2}};
    const RendererReflectionProbeDesc d = ecs_reflection_probe_desc(&p, &turned);
    RendererReflectionProbeDesc want = {};
    want.position = vec3{4, 5, 6};
    want.size = p.size;
    want.origin_offset = p.origin_offset;
    want.intensity = 0.5f;
    want.blend_distance = 0.25f;
    want.max_distance = 30.0f;
    want.projection_size = p.projection_size;
    want.box_projection = want.interior = want.enable_shadows = 1;
    // The component was set with the RENDERER_ enumerators, while the expected modes use the
    // unprefixed ones, so the numbers on both sides have to agree.
    want.ambient_mode = REFLECTION_PROBE_AMBIENT_COLOR;
    // Only the three colour channels are expected; the fourth component of ColorF32 has no place
    // in this vec3.
    want.ambient_color = vec3{0.2f, 0.4f, 0.6f};
    want.ambient_color_energy = 2.0f;
    want.cull_mask = 0b1010;
    want.update_mode = REFLECTION_PROBE_UPDATE_ALWAYS;
    EXPECT_EQ(memcmp(&d, &want, sizeof d), 0) << "neither the rotation nor the scale reaches the probe";
}

}  // namespace

// The bridge's stored components: scenes keep their rows as they are, so each has a reflected
// layout with the sizes and offsets of the format, and the world's console reaches their fields.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_name.h"
#include "qv/src/engine/ecs/modules/ecs_console.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"
#include "tests/qv/engine/ecs/modules/ecs_console_run.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/lib/test_reflect_types.h"
#include "tests/support/log_capture.h"

namespace {

// One expected field of a reflected type. Rows that leave enum_name null skip the enumeration
// check altogether, so it is given just for the FIELD_TYPE_ENUM fields.
struct FieldAt {
    const char* name;
    u32 offset;
    u32 kind;
    const char* enum_name;  // enum fields: the enumeration's name
};

// Linear search by exact, case-sensitive name. Returns null when no field matches, which
// expect_fields reports with the type and field it was looking for.
const FieldRecord* field_named(const TypeRecord* t, const char* name) {
    for (u64 i = 0; i < t->field_count; ++i)
        if (strcmp(t->fields[i].name, name) == 0) return &t->fields[i];
    return nullptr;
}

// Checks the listed fields by name, so the rows may stand in any order and fields left out go
// unchecked. The ASSERTs return from this helper alone: a missing type or field ends its own list,
// and the calling test goes on to the next type.
void expect_fields(const char* type, const std::vector<FieldAt>& want) {
    const TypeRecord* t = type_table_get(type);
    ASSERT_NE(t, nullptr) << type;
    for (const FieldAt& w : want) {
        const FieldRecord* f = field_named(t, w.name);
        ASSERT_NE(f, nullptr) << type << "." << w.name;
        EXPECT_EQ(f->offset, w.offset) << type << "." << w.name;
        EXPECT_EQ(f->type, w.kind) << type << "." << w.name;
        // The enumeration record must exist before its name is compared, hence the ASSERT ahead of
        // the string check.
        if (w.enum_name) {
            ASSERT_NE(f->enum_type, nullptr) << type << "." << w.name;
            EXPECT_STREQ(f->enum_type->name, w.enum_name) << type << "." << w.name;
        }
    }
}

// Every component the bridge marks stored, with the size and alignment of the format.
TEST(EcsRendererStored, EveryStoredComponentHasAReflectedLayout) {
    // Each test of this suite starts with this call, ahead of any lookup by type name.
    reflect_test_types_ready();
    // Sizes and alignments in bytes, written out rather than taken from sizeof. A component that
    // gains a field would still agree with its own record, but not with these numbers, and that is
    // the change that would break stored rows.
    const struct {
        const char* name;
        u32 size, alignment;
    } stored[] = {
        {"EcsModelRef", 224, 4},        {"EcsModel", 8, 4},          {"EcsModelInstance", 8, 4},
        {"EcsSubMeshInstance", 8, 4},   {"EcsSubMesh", 80, 8},       {"EcsSubMeshOrphan", 1, 1},
        {"EcsSubMeshSpawned", 1, 1},    {"EcsStaticShadow", 1, 1},   {"EcsMaterial", 24, 4},
        {"EcsVisibility", 12, 4},       {"EcsDirectionalLight", 40, 4}, {"EcsPointLight", 24, 4},
        {"EcsSpotLight", 32, 4},        {"EcsReflectionProbe", 92, 4}, {"EcsSceneSettings", 176, 4},
        {"EcsPostProcessing", 472, 4},  {"EcsAnimationRef", 24, 4},  {"EcsBoneAttachmentSpec", 260, 4},
        {"EcsBoneAttachment", 4, 4},    {"EcsRenderLists", 4, 4},    {"EcsModelNode", 4, 4},
        {"SceneEntityTag", 1, 1},
    };
    // A type without a record ends the test, since t is read right below. Size and alignment are
    // EXPECTs, so one run lists every component that differs.
    for (const auto& s : stored) {
        const TypeRecord* t = type_table_get(s.name);
        ASSERT_NE(t, nullptr) << s.name << " has no reflected layout";
        EXPECT_EQ(t->size, s.size) << s.name;
        EXPECT_EQ(t->alignment, s.alignment) << s.name;
        // Holds for the one-byte tags too: a record that has a size but no fields does not pass.
        EXPECT_GE(t->field_count, 1u) << s.name;
    }
}

// Offsets are pinned as well as sizes, because two fields of the same size could trade places
// without changing the size of the component.
TEST(EcsRendererStored, LightsSettingsAndPostProcessingHaveTheirOffsetsAndEnumerations) {
    reflect_test_types_ready();
    // The color takes four floats, so radius starts at 16 and intensity at 20, and 20 + 4 gives
    // the 24 bytes of the whole component.
    expect_fields("EcsPointLight", {{"color", 0, FIELD_TYPE_STRUCT, nullptr},
                                    {"radius", 16, FIELD_TYPE_F32, nullptr},
                                    {"intensity", 20, FIELD_TYPE_F32, nullptr}});
    // The first three fields lie as in EcsPointLight; the two angles at 24 and 28 fill the
    // component up to its 32 bytes.
    expect_fields("EcsSpotLight", {{"color", 0, FIELD_TYPE_STRUCT, nullptr},
                                   {"radius", 16, FIELD_TYPE_F32, nullptr},
                                   {"intensity", 20, FIELD_TYPE_F32, nullptr},
                                   {"outer_angle_deg", 24, FIELD_TYPE_F32, nullptr},
                                   {"inner_angle_deg", 28, FIELD_TYPE_F32, nullptr}});
    // Every field is listed here, so each offset also fixes the size of the field before it: env
    // runs from 40 to 64 and takes 24 bytes, and the three cascade splits run from 136 to 148. The
    // last field starts at 152 and has the remaining 24 of the 176 bytes.
    expect_fields("EcsSceneSettings", {
                                          {"ambient_color", 0, FIELD_TYPE_STRUCT, nullptr},
                                          {"ambient_intensity", 16, FIELD_TYPE_F32, nullptr},
                                          {"shadow_color", 20, FIELD_TYPE_STRUCT, nullptr},
                                          {"max_shadow_distance", 36, FIELD_TYPE_F32, nullptr},
                                          {"env", 40, FIELD_TYPE_ASSET_REF, nullptr},
                                          {"env_intensity", 64, FIELD_TYPE_F32, nullptr},
                                          {"skybox", 68, FIELD_TYPE_B32, nullptr},
                                          {"fog_mode", 72, FIELD_TYPE_ENUM, "RendererFogMode"},
                                          {"fog_color", 76, FIELD_TYPE_STRUCT, nullptr},
                                          {"fog_density", 92, FIELD_TYPE_F32, nullptr},
                                          {"fog_start", 96, FIELD_TYPE_F32, nullptr},
                                          {"fog_end", 100, FIELD_TYPE_F32, nullptr},
                                          {"clear_color", 104, FIELD_TYPE_STRUCT, nullptr},
                                          {"env_specular_override", 120, FIELD_TYPE_B32, nullptr},
                                          {"env_specular_intensity", 124, FIELD_TYPE_F32, nullptr},
                                          {"skybox_intensity", 128, FIELD_TYPE_F32, nullptr},
                                          {"shadow_cascade_count", 132, FIELD_TYPE_U32, nullptr},
                                          {"shadow_cascade_splits", 136, FIELD_TYPE_VEC3, nullptr},
                                          {"shadow_filter", 148, FIELD_TYPE_ENUM, "ShadowFilterQuality"},
                                          {"shadow_fit_bounds", 152, FIELD_TYPE_STRUCT, nullptr},
                                      });
    // A sample spread over the component, with each enumeration among them. A field inserted or
    // resized anywhere shifts the samples after it; the last one, debug_nan, starts at 468 and
    // ends at the full 472 bytes.
    expect_fields("EcsPostProcessing", {
                                           {"exposure", 0, FIELD_TYPE_F32, nullptr},
                                           {"tonemap_mode", 20, FIELD_TYPE_ENUM, "TonemapMode"},
                                           {"color_filter", 32, FIELD_TYPE_STRUCT, nullptr},
                                           {"vignette_center", 72, FIELD_TYPE_VEC2, nullptr},
                                           {"vignette_rounded", 88, FIELD_TYPE_B32, nullptr},
                                           {"bloom_tint", 108, FIELD_TYPE_STRUCT, nullptr},
                                           {"mixer_blue", 176, FIELD_TYPE_VEC3, nullptr},
                                           {"vignette_mode", 228, FIELD_TYPE_ENUM, "VignetteMode"},
                                           {"edge_tint_color", 252, FIELD_TYPE_STRUCT, nullptr},
                                           {"flash_color", 312, FIELD_TYPE_STRUCT, nullptr},
                                           {"dof_mode", 336, FIELD_TYPE_ENUM, "DofMode"},
                                           {"dof_blade_count", 352, FIELD_TYPE_U32, nullptr},
                                           {"dof_quality", 380, FIELD_TYPE_ENUM, "DofQuality"},
                                           {"dof_debug_view", 384, FIELD_TYPE_U32, nullptr},
                                           {"display_gain", 388, FIELD_TYPE_VEC3, nullptr},
                                           {"edge_tint2_color", 432, FIELD_TYPE_STRUCT, nullptr},
                                           {"edge_tint2_outer", 464, FIELD_TYPE_F32, nullptr},
                                           {"debug_nan", 468, FIELD_TYPE_B32, nullptr},
                                       });
    // The count covers what the sample leaves out: 76 fields in all, of which 18 have their
    // offsets checked above. For the scene settings, 20 is the number of rows listed.
    EXPECT_EQ(type_table_get("EcsPostProcessing")->field_count, 76u);
    EXPECT_EQ(type_table_get("EcsSceneSettings")->field_count, 20u);

    // The enumerations are written by their names, with the values of the format.
    const struct {
        // Each row names an enumeration through a field that uses it, and gives its number of
        // entries with the name and value of the last one.
        const char* type;
        const char* field;
        u64 count;
        const char* last;
        i64 last_value;
    } enums[] = {
        {"EcsSceneSettings", "fog_mode", 4, "RENDERER_FOG_EXP2", 3},
        {"EcsSceneSettings", "shadow_filter", 4, "SHADOW_FILTER_HIGH", 3},
        {"EcsPostProcessing", "tonemap_mode", 9, "TONEMAP_ACES_FITTED", 8},
        {"EcsPostProcessing", "vignette_mode", 2, "VIGNETTE_POST_TONEMAP", 1},
        {"EcsPostProcessing", "dof_mode", 3, "DOF_MODE_RANGE", 2},
        {"EcsPostProcessing", "dof_quality", 4, "DOF_QUALITY_HIGH", 3},
    };
    // The values run from zero, so the last one is count - 1: tonemap_mode has nine entries, and
    // entry 8 must be TONEMAP_ACES_FITTED with value 8. An entry added or dropped changes the
    // count; one moved to or from the end changes the last name.
    for (const auto& e : enums) {
        const EnumRecord* r = field_named(type_table_get(e.type), e.field)->enum_type;
        // An ASSERT, because count - 1 is the index into the entries just below.
        ASSERT_EQ(r->count, e.count) << e.field;
        EXPECT_STREQ(r->entries[e.count - 1].name, e.last) << e.field;
        EXPECT_EQ(r->entries[e.count - 1].value, e.last_value) << e.field;
    }
}

// The console sets the fields of the stored components and prints their values.
TEST(EcsRendererStored, TheConsoleSetsAndDumpsTheSceneComponents) {
    reflect_test_types_ready();
    ecs_console_register();
    EcsTestWorld t;
    EcsWorld* w = t.w;
    const EcsSceneIds ids = ecs_scene_ids(w);
    const EcsEntity e = ecs_new_entity(w);
    EntityName name = {};
    // The name is how the dump_entity command at the end finds this entity.
    string64_set_cstr(&name.name, "stage");
    ecs_set(w, e, ecs_entity_name_component(w), &name);
    EcsSceneSettings settings = {};
    settings.ambient_intensity = 1.0f;
    // Neither this mode nor the tonemap mode is touched by the commands below, so the dump also
    // shows that setting one field leaves its neighbours alone.
    settings.fog_mode = RENDERER_FOG_LINEAR;
    ecs_set(w, e, ids.scene_settings, &settings);
    const EcsPointLight lamp = {{1, 0.5f, 0.25f, 1}, 6, 20};
    ecs_set(w, e, ids.point_light, &lamp);
    EcsPostProcessing post = {};
    post.tonemap_mode = TONEMAP_ACES;
    ecs_set(w, e, ids.post_processing, &post);
    console_flush(w);

    // No command names an entity. Each message counts the entities it wrote, which is 1 because a
    // single entity has these components.
    const struct {
        const char* line;
        const char* message;
    } sets[] = {
        {"set EcsSceneSettings.ambient_intensity=0.5", "set: EcsSceneSettings.ambient_intensity = 0.5 on 1 entity"},
        {"set EcsSceneSettings.fog_end=40", "set: EcsSceneSettings.fog_end = 40 on 1 entity"},
        {"set EcsPointLight.radius=9", "set: EcsPointLight.radius = 9 on 1 entity"},
        {"set EcsPostProcessing.exposure=1.5", "set: EcsPostProcessing.exposure = 1.5 on 1 entity"},
    };
    for (const auto& s : sets) {
        // A capture for each command, since only() is compared with the one message that this
        // command should log.
        TestLogCapture log;
        console_run(s.line);
        EXPECT_EQ(log.only(LOG_INFO, "ecs"), s.message) << log.text();
    }
    // The rows are read back from the world, so a command that logs success without writing is
    // caught. The values 0.5, 1.5, 9 and 40 are exact in a float, which allows plain equality.
    const EcsSceneSettings* now = (const EcsSceneSettings*)ecs_get(w, e, ids.scene_settings);
    EXPECT_EQ(now->ambient_intensity, 0.5f);
    EXPECT_EQ(now->fog_end, 40.0f);
    EXPECT_EQ(((const EcsPointLight*)ecs_get(w, e, ids.point_light))->radius, 9.0f);
    EXPECT_EQ(((const EcsPostProcessing*)ecs_get(w, e, ids.post_processing))->exposure, 1.5f);

    // A new capture, started after the commands: their messages contain EcsSceneSettings and
    // EcsPointLight too and would satisfy the search without any dump.
    TestLogCapture log;
    console_run("dump_entity stage");
    const std::string dump = log.text();
    // The dump prints floats with three decimals and enumerations by value: RENDERER_FOG_LINEAR
    // comes out as 1 and TONEMAP_ACES as 4.
    for (const char* want : {"EcsSceneSettings", "ambient_intensity: 0.500", "fog_mode: <enum:1>", "fog_end: 40.000",
                             "EcsPointLight", "radius: 9.000", "EcsPostProcessing", "exposure: 1.500",
                             "tonemap_mode: <enum:4>"})
        EXPECT_NE(dump.find(want), std::string::npos) << want << " in\n" << dump;
}

}  // namespace

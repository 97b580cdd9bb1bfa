// Serialisable field rules: what a scene row may hold, with the refusals' messages.
#include <gtest/gtest.h>

#include "tests/qv/engine/scene/scene_test_fixture.h"
#include "tests/support/message_text.h"

namespace {

// Checks which reflected types a scene row may hold and how a type decides the way its column is
// filled. Types are looked up by name through one helper that registers the test types first.
// Refusals are asserts that end the process, so they are tested as death tests, while accepted
// types just have to return.
const TypeRecord* type(const char* name) {
    reflect_test_types_ready();
    const TypeRecord* t = type_table_get(name);
    EXPECT_NE(t, nullptr) << name;
    return t;
}

TEST(SceneFields, KindNamesCoverTheTableAndOutOfRange) {
    EXPECT_STREQ(scene_field_type_name(FIELD_TYPE_U8), "U8");
    EXPECT_STREQ(scene_field_type_name(FIELD_TYPE_FIXED_STRING), "FIXED_STRING");
    // UNKNOWN has a name of its own, distinct from the answer for a value outside the table.
    EXPECT_STREQ(scene_field_type_name(FIELD_TYPE_UNKNOWN), "UNKNOWN");
    EXPECT_STREQ(scene_field_type_name(27), "out-of-range");
}

TEST(SceneFields, AcceptedTypes) {
    // Plain values, references, handles, a DynArray, a tag, and an owned blob whose own fields
    // would be refused.
    for (const char* name : {"SceneTestHealth", "SceneTestRefs", "SceneTestList", "SceneTestMarker", "SceneTestOwnsBlob",
                             "LocalTransform", "EcsPrefabInstance", "SceneTestUnionPlain"}) {
        scene_check_type(type(name));
    }
    // A missing type record is accepted too.
    scene_check_type(nullptr);
}

TEST(SceneFieldsDeathTest, RefusalsNameTheTypeAndTheField) {
    const struct {
        const char* type;
        std::string message;
    } cases[] = {
        {"SceneTestText", qv_test_msg(SCENE_MSG_RUNTIME_STRING, "SceneTestText", "label")},
        // The struct inside the fixed array is named, not the component.
        {"SceneTestNamedList", qv_test_msg(SCENE_MSG_RUNTIME_STRING, "SceneTestNamed", "name")},
        {"SceneTestPlainArray", qv_test_msg(SCENE_MSG_ARRAY_NOT_DYN, "SceneTestPlainArray", "values")},
        {"SceneTestBadOwned", qv_test_msg(SCENE_MSG_OWNED_POINTER, "SceneTestBadOwned", "health")},
        // The entity reference sits one record inside the member.
        {"SceneTestUnionRef", qv_test_msg(SCENE_MSG_UNION_MEMBER, "SceneTestUnionRef", "u", "deep")},
    };
    for (const auto& c : cases) {
        // Looked up outside EXPECT_DEATH, so a missing type fails in the helper and is not
        // mistaken for the refusal.
        const TypeRecord* t = type(c.type);
        // EXPECT_DEATH matches a pattern, so the message is passed as literal text.
        EXPECT_DEATH(scene_check_type(t), qv_test_literal("assert triggered: " + c.message)) << c.type;
    }
}

TEST(SceneFields, PredicatesChooseTheFill) {
    EXPECT_TRUE(scene_type_is_entity_ref(type("SceneTestLink"), 8));
    EXPECT_TRUE(scene_type_is_entity_ref(type("EcsParent"), 8));
    // The row size counts as well: the same type is turned down at 16 bytes.
    EXPECT_FALSE(scene_type_is_entity_ref(type("SceneTestLink"), 16));
    // Starting with an entity reference is not enough; it must be the only field.
    EXPECT_FALSE(scene_type_is_entity_ref(type("SceneTestRefs"), 8));
    EXPECT_TRUE(scene_type_owns_storage(type("SceneTestList")));
    EXPECT_TRUE(scene_type_owns_storage(type("SceneTestOwnsBlob")));
    // Handles and asset references do not count as owned storage.
    EXPECT_FALSE(scene_type_owns_storage(type("SceneTestRefs")));
    EXPECT_FALSE(scene_type_owns_storage(nullptr));
    EXPECT_TRUE(scene_type_is_blob(type("SceneTestBlobBody")));
    EXPECT_FALSE(scene_type_is_blob(type("SceneTestHealth")));
    // The BlobAssetRef field brings in the asset flag; SceneTestList has none and needs conversion
    // only, and plain values need neither.
    EXPECT_EQ(scene_column_flags(type("SceneTestRefs")), SCENE_COLUMN_ASSET_REFS | SCENE_COLUMN_CONVERT);
    EXPECT_EQ(scene_column_flags(type("SceneTestHealth")), 0u);
    EXPECT_EQ(scene_column_flags(type("SceneTestList")), SCENE_COLUMN_CONVERT);
}

}  // namespace

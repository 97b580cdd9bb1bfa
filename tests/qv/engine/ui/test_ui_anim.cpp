// Element ids, duplicate-id reports and per-id animations.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_arena.h"
#include "tests/qv/engine/ui/ui_test_system.h"

namespace {

// Exercises element ids and the animation state kept for each id. Ids are turned into text for log
// messages, and ids declared twice in a UI frame end up in the captured log. Animations are tested
// at two levels: directly on a table or a single value with a chosen time step, and through the UI
// system, where beginning a frame supplies the step and ages out untouched entries. Where no state
// can be kept, the calls return the target at once.
std::string describe(Lyt_ElementId id) {
    TestArena arena;
    const String s = ui_id_describe(id, &arena.allocator);
    return std::string(s.value, s.len);
}

std::string hex(u32 v) {
    char b[16];
    snprintf(b, sizeof b, "%x", v);
    return b;
}

struct UIFrameTest : UITestSystem {
    void leaf(const char* name, const char* file, i32 line) {
        UIElementDecl d = {};
        d.id = ui_id(name);
        Lyt__OpenElement();
        ui_declare(&d, file, line);
        Lyt__CloseElement();
    }
};

// ---------------------------------------------------------------------------
// Ids

TEST(UIIds, FormsAndDescriptions) {
    const Lyt_ElementId plain = ui_id("item");
    EXPECT_EQ(plain.id, Lyt_GetElementId(Lyt_String{false, 4, "item"}).id);
    // Index 0 is hashed in as well, so it does not give the same id as the plain name.
    EXPECT_NE(ui_idi("item", 0).id, plain.id);
    EXPECT_EQ(describe(plain), "ui_id(\"item\")");
    EXPECT_EQ(describe(ui_idi("item", 3)), "ui_idi(\"item\", 3)");
    const Lyt_ElementId parent = ui_id("grid");
    EXPECT_EQ(describe(ui_idi_scoped(parent, "cell", 2)), "\"cell\"[2] (parent-scoped)");
    EXPECT_EQ(describe(ui_id_scoped(parent, "cell")), "\"cell\"[0] (parent-scoped)");
    EXPECT_NE(ui_id_scoped(parent, "cell").id, ui_id_scoped(ui_id("other"), "cell").id);
    Lyt_ElementId anon = {};
    anon.id = 0xBEEF;
    EXPECT_EQ(describe(anon), "<anonymous 0xbeef>");
}

TEST_F(UIFrameTest, DuplicateIsLoggedOnceWithTheSecondSiteFirst) {
    TestLogCapture log;
    // The same pair clashes in three frames, but the UI system logs it once.
    for (int f = 0; f < 3; ++f) {
        ui_begin_frame(ui, &in, 1.0f / 60.0f);
        leaf("dup", "a.cpp", 10);
        leaf("dup", "b.cpp", 20);
        ui_finish_layout(ui);
    }
    const std::string want = "ui: duplicate id 0x" + hex(ui_id("dup").id) +
                             " ui_id(\"dup\") declared twice in one frame at b.cpp:20, first at a.cpp:10; the "
                             "second is hit-tested and scrolled as the first, give it a distinct name or index";
    EXPECT_EQ(log.only(LOG_ERROR, "ui"), want);
}

TEST(UIIds, CollisionAndSiteTexts) {
    TestLaneScope lane;
    Lyt_ElementId a = ui_id("first"), b = ui_id("second");
    // Changing just the id leaves the name "second" in place. As the id no longer follows from
    // that name, b is described as parent-scoped.
    b.id = a.id;  // two names, one hash
    struct Case {
        // Without the current file the whole site is left out, even when the earlier one is known.
        const char* file;
        const char* previous_file;
        std::string site;
    } cases[] = {
        {"n.cpp", "o.cpp", " at n.cpp:7, first at o.cpp:3"},
        {"n.cpp", nullptr, " at n.cpp:7"},
        {nullptr, "o.cpp", ""},
    };
    for (const Case& c : cases) {
        TestLogCapture log;
        Lyt_ErrorData e = {};
        e.errorType = LYT_ERROR_TYPE_DUPLICATE_ID;
        e.elementId = b;
        e.previousElementId = a;
        e.declarationFile = c.file;
        e.declarationLine = 7;
        e.previousDeclarationFile = c.previous_file;
        e.previousDeclarationLine = 3;
        ui_report_duplicate_id(nullptr, &e);
        ui_report_duplicate_id(nullptr, &e);  // without a system every report is logged
        const std::string want = "ui: id hash collision 0x" + hex(a.id) +
                                 ": \"second\"[0] (parent-scoped) and ui_id(\"first\") hash to the same id" + c.site +
                                 "; rename one";
        EXPECT_EQ(log.count(LOG_ERROR, want), 2) << log.text();
    }
}

// ---------------------------------------------------------------------------
// Animations

TEST_F(UIFrameTest, ValueSettlesOnTheThirtyFirstFrame) {
    const Lyt_ElementId id = ui_id("glow");
    f32 v = 0;
    // The first call already advances by a frame, so call 12 is 0.2 seconds in. The value stays
    // below the target until call 31, where it becomes exactly 1 and its velocity 0.
    for (int call = 1; call <= 31; ++call) {
        ui_begin_frame(ui, &in, 1.0f / 60.0f);
        v = ui_anim_value(ui, &id, 1.0f);
        ui_finish_layout(ui);
        if (call == 1) {
            EXPECT_GT(v, 0.0f);
        }
        if (call < 31) {
            ASSERT_LT(v, 1.0f) << call;
        }
        if (call == 12) {
            EXPECT_NEAR(v, 0.894f, 0.002f);
        }
    }
    EXPECT_EQ(v, 1.0f);
    const UIAnimSlot* s = ui_anim_table_slot(&ui->anims, ui_anim_key(id.id, UI_ANIM_KEY_VALUE));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->velocity, 0.0f);
    EXPECT_EQ(ui_anim_value(nullptr, &id, 0.25f), 0.25f);
}

TEST_F(UIFrameTest, UntouchedIdExpiresAtTheThirdFrameBegin) {
    const Lyt_ElementId id = ui_id("fade");
    ui_begin_frame(ui, &in, 1.0f / 60.0f);
    ui_anim_set(ui, &id, 0.75f);
    ui_finish_layout(ui);
    const u32 key = ui_anim_key(id.id, UI_ANIM_KEY_VALUE);
    // Two frame begins leave the value at 0.75 and the third clears it. Reading it with get does
    // not count as use, or these checks would keep it alive.
    for (int f = 1; f <= 3; ++f) {
        ui_begin_frame(ui, &in, 1.0f / 60.0f);
        ui_finish_layout(ui);
        EXPECT_EQ(ui_anim_table_get(&ui->anims, key), f < 3 ? 0.75f : 0.0f) << f;
    }
}

TEST(UIAnim, LongFramesActAsATenthOfASecond) {
    TestArena arena;
    UIAnimTable a, b;
    ui_anim_table_init(&a, &arena.allocator, 16);
    ui_anim_table_init(&b, &arena.allocator, 16);
    for (int i = 0; i < 3; ++i) {
        // Steps above 0.1 seconds are cut to 0.1, so both tables do the same arithmetic and match
        // exactly.
        EXPECT_EQ(ui_anim_table_spring(&a, 7, 1, 320, 34, 0.5f), ui_anim_table_spring(&b, 7, 1, 320, 34, 0.1f));
    }
    EXPECT_LT(ui_anim_table_get(&a, 7), 1.0f);
}

TEST(UIAnim, TableEdges) {
    TestArena arena;
    UIAnimTable t;
    ui_anim_table_init(&t, &arena.allocator, 100);
    EXPECT_EQ(t.capacity, 128u);  // raised to a power of two
    EXPECT_EQ(t.frame, 1u);
    UIAnimTable full;
    ui_anim_table_init(&full, &arena.allocator, 4);
    // Four keys fill the table, so key 9 gets no slot: spring and approach return the target, get
    // returns 0, and the stored values stay as they were.
    for (u32 k = 1; k <= 4; ++k) ui_anim_table_set(&full, k, (f32)k);
    EXPECT_EQ(ui_anim_table_spring(&full, 9, 0.5f, 320, 34, 0.016f), 0.5f);
    EXPECT_EQ(ui_anim_table_approach(&full, 9, 0.5f, 4, 0.016f), 0.5f);
    EXPECT_EQ(ui_anim_table_get(&full, 9), 0.0f);
    for (u32 k = 1; k <= 4; ++k) EXPECT_EQ(ui_anim_table_get(&full, k), (f32)k);
    // Null table, key 0 and capacity 0.
    EXPECT_EQ(ui_anim_table_spring(nullptr, 1, 2, 320, 34, 0.1f), 2.0f);
    EXPECT_EQ(ui_anim_table_spring(&t, 0, 2, 320, 34, 0.1f), 2.0f);
    UIAnimTable empty;
    ui_anim_table_init(&empty, &arena.allocator, 0);
    EXPECT_EQ(ui_anim_table_approach(&empty, 3, 2, 1, 0.1f), 2.0f);
}

TEST(UIAnim, ApproachNeverPassesItsTarget) {
    f32 v = 0;
    // 5 * 0.1 covers half the way. The next two steps, 20 * 0.1 and 30 * 0.1, would go past, so
    // they stop on the target, downward as well as upward.
    EXPECT_FLOAT_EQ(ui_anim_approach(&v, 1, 5, 0.1f), 0.5f);
    EXPECT_EQ(ui_anim_approach(&v, 1, 20, 0.1f), 1.0f);
    EXPECT_EQ(ui_anim_approach(&v, -1, 30, 0.1f), -1.0f);
    EXPECT_EQ(v, -1.0f);
}

TEST(UIAnim, FullUiTableReturnsTheTarget) {
    TestLaneScope lane;
    UIInitDesc d = {};
    d.font_cache_dir = "";
    UISystem* ui = ui_create(&d, nullptr);
    const Lyt_ElementId id = ui_id("late");
    const u32 key = ui_anim_key(id.id, UI_ANIM_KEY_VALUE);
    // Writing a different key into each slot fills the table without running any animations.
    // Counting up from key + 1 keeps key itself out of it.
    for (u32 i = 0; i < ui->anims.capacity; ++i) ui->anims.slots[i].key = key + 1 + i;
    EXPECT_EQ(ui_anim_value(ui, &id, 1.0f), 1.0f);
    EXPECT_EQ(ui_anim_table_get(&ui->anims, key), 0.0f);
    Lyt_SetCurrentContext(nullptr);
}

TEST(UIAnim, TransitionReversalRunsBackInTheElapsedTime) {
    UITransition t = {};
    const UIEasing linear = {};
    // A zeroed easing is linear. The first step adopts its target without moving; a new target
    // then starts a run from the current value, and that call's time is not counted.
    EXPECT_EQ(ui_transition_step(&t, 0, 1, &linear, 0.1f), 0.0f);
    EXPECT_EQ(ui_transition_step(&t, 1, 1, &linear, 0.1f), 0.0f);  // starts on the next call
    EXPECT_FLOAT_EQ(ui_transition_step(&t, 1, 1, &linear, 0.25f), 0.25f);
    EXPECT_FLOAT_EQ(ui_transition_step(&t, 1, 1, &linear, 0.25f), 0.5f);
    // Turning back after 0.5 of the full second sets the duration to 0.5, so the return takes as
    // long as the way out: 0.25 later the value is 0.25, and another 0.25 ends it at 0.
    EXPECT_FLOAT_EQ(ui_transition_step(&t, 0, 1, &linear, 0.25f), 0.5f);  // reversed
    EXPECT_FLOAT_EQ(t.duration, 0.5f);
    EXPECT_FLOAT_EQ(ui_transition_step(&t, 0, 1, &linear, 0.25f), 0.25f);
    EXPECT_EQ(ui_transition_step(&t, 0, 1, &linear, 0.25f), 0.0f);
    EXPECT_EQ(t.active, 0u);
    ui_transition_step(&t, 1, 1, &linear, 0.1f);  // not a reversal: the full second again
    EXPECT_FLOAT_EQ(t.duration, 1.0f);
    EXPECT_EQ(ui_transition_step(&t, 5, 0, &linear, 0.1f), 5.0f);  // zero duration jumps
    EXPECT_EQ(t.active, 0u);
}

TEST(UIAnim, TransitionTableSlotsAndExpiry) {
    TestArena arena;
    UITransitionTable t;
    ui_transition_table_init(&t, &arena.allocator, 8);
    const UIEasing linear = {};
    ui_transition_table_step(&t, 4, 0, 1, &linear, 0.1f);
    ui_transition_table_step(&t, 4, 2, 1, &linear, 0.1f);
    // Half of the one-second run from 0 to 2 has passed, which gives 1.
    EXPECT_FLOAT_EQ(ui_transition_table_step(&t, 4, 2, 1, &linear, 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(ui_transition_table_get(&t, 4), 1.0f);
    for (int i = 0; i < 3; ++i) ui_transition_table_expire(&t);
    EXPECT_EQ(ui_transition_table_get(&t, 4), 0.0f);
    EXPECT_EQ(ui_transition_table_step(nullptr, 4, 3, 1, &linear, 0.1f), 3.0f);
}

TEST(UIAnim, Easings) {
    UIEasing steps = {};
    steps.kind = UI_EASING_STEPS;
    steps.steps = 4;
    const f32 ts[] = {0.0f, 0.3f, 0.5f, 0.9f, 1.0f};
    const f32 jump_end[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    // The value is the number of finished steps over 4: 0.9 * 4 is 3.6, so 3 / 4.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ui_easing_eval(&steps, ts[i]), jump_end[i]) << ts[i];
    // One step with no jump at either end leaves no interval to divide by, so the value holds at 0
    // until the very end.
    steps.steps = 1;
    steps.step_position = UI_STEPS_JUMP_NONE;
    EXPECT_EQ(ui_easing_eval(&steps, 0.99f), 0.0f);
    EXPECT_EQ(ui_easing_eval(&steps, 1.0f), 1.0f);
    steps.steps = 2;
    steps.step_position = UI_STEPS_JUMP_BOTH;
    // Jumping at both ends makes three rises out of two steps, and the first has already happened
    // at 0.
    EXPECT_FLOAT_EQ(ui_easing_eval(&steps, 0.0f), 1.0f / 3.0f);

    UIEasing ease = {UI_EASING_CUBIC_BEZIER, 0.25f, 0.1f, 0.25f, 1.0f, 0, 0};
    EXPECT_NEAR(ui_easing_eval(&ease, 0.5f), 0.80f, 0.01f);
    EXPECT_EQ(ui_easing_eval(&ease, 0.0f), 0.0f);
    EXPECT_EQ(ui_easing_eval(&ease, 1.0f), 1.0f);
    // The control heights are -0.6 and 1.6. A Bezier curve stays within the hull of its control
    // points, so it overshoots on both sides but not beyond those values.
    UIEasing back = {UI_EASING_CUBIC_BEZIER, 0.3f, -0.6f, 0.7f, 1.6f, 0, 0};
    f32 lowest = 1, highest = 0;
    for (int i = 1; i < 100; ++i) {
        const f32 y = ui_easing_eval(&back, (f32)i / 100.0f);
        lowest = y < lowest ? y : lowest;
        highest = y > highest ? y : highest;
    }
    EXPECT_LT(lowest, 0.0f);
    EXPECT_GE(lowest, -0.6f);
    EXPECT_GT(highest, 1.0f);
    EXPECT_LE(highest, 1.6f);
    UIEasing linear = {};
    // An unknown kind falls back to linear.
    linear.kind = 77;
    EXPECT_EQ(ui_easing_eval(&linear, 0.37f), 0.37f);
}

}  // namespace

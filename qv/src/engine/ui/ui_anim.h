// Element ids and per-id animations of the immediate-mode UI.
//
// Ids: an element that is hit-tested, scrolled, animated or looked up across frames carries a
// 32-bit id formed from a name, an optional index and an optional parent:
//
//   Lyt_ElementId row = ui_idi("item", i);
//   Lyt_ElementId cell = ui_idi_scoped(row, "cell", 2);
//
// Animations: small open-addressed tables of slots keyed by a u32 derived from an id. A slot that
// no call touched for three frame begins is cleared. The UI system owns one table for
// ui_anim_value / ui_anim_spring / ui_anim_set:
//
//   f32 glow = ui_anim_value(ui, &id, selected ? 1.0f : 0.0f);   // once per element and frame
#pragma once
#include "qv/src/engine/ui/layout.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

struct UISystem;

// ---------------------------------------------------------------------------
// Ids

#define UI_ID_INDEX_SEED 0x9E3779B9u
#define UI_MSG_DUPLICATE_ID                                                                                  \
    "ui: duplicate id 0x% % declared twice in one frame%; the second is hit-tested and scrolled as the first, " \
    "give it a distinct name or index"
#define UI_MSG_ID_COLLISION "ui: id hash collision 0x%: % and % hash to the same id%; rename one"

Lyt_ElementId ui_id(const char* name);
Lyt_ElementId ui_idi(const char* name, u32 index);
Lyt_ElementId ui_id_scoped(Lyt_ElementId parent, const char* name);
Lyt_ElementId ui_idi_scoped(Lyt_ElementId parent, const char* name, u32 index);
// The same four forms over a name with a length.
Lyt_ElementId ui_id_str(Lyt_String name, u32 index, b32 indexed, const Lyt_ElementId* parent);
// A readable name of the id ("ui_id(\"name\")", "ui_idi(\"name\", 3)", ...) from the allocator.
String ui_id_describe(Lyt_ElementId id, Allocator* allocator);
// Logs a duplicate id or a hash collision once per id value for the life of `ui` (NULL: every time).
void ui_report_duplicate_id(UISystem* ui, const Lyt_ErrorData* error);

// ---------------------------------------------------------------------------
// Animation tables

#define UI_ANIM_KEY_MUL 0x9E3779B1u
#define UI_ANIM_KEY_HOVER 1u
#define UI_ANIM_KEY_PRESS 2u
#define UI_ANIM_KEY_VALUE 3u
#define UI_ANIM_TABLE_SLOTS 1024u
#define UI_ANIM_STIFFNESS 320.0f
#define UI_ANIM_DAMPING 34.0f

struct UIAnimSlot {
    u32 key;    // 0 = empty
    u32 stamp;  // table frame of the last write
    f32 value;
    f32 velocity;  // per second (spring law)
};

struct UIAnimTable {
    UIAnimSlot* slots;
    u32 capacity;  // a power of two (init raises any other count to one)
    u32 frame;     // 1 after init, +1 per expiry pass
};

enum UIEasingKind : i32 {
    UI_EASING_LINEAR = 0,
    UI_EASING_CUBIC_BEZIER = 1,
    UI_EASING_STEPS = 2,
};

enum UIStepPosition : i32 {
    UI_STEPS_JUMP_END = 0,
    UI_STEPS_JUMP_START = 1,
    UI_STEPS_JUMP_NONE = 2,
    UI_STEPS_JUMP_BOTH = 3,
};

struct UIEasing {
    i32 kind;  // UIEasingKind; any other value is linear
    f32 x1, y1, x2, y2;
    u32 steps;  // 0 counts as 1
    i32 step_position;
};
static_assert(sizeof(UIEasing) == 28, "UIEasing is 28 bytes");

struct UITransition {
    f32 value;
    f32 from;
    f32 to;
    f32 reversing_start;
    f32 shortening;
    f32 progress;
    f32 duration;  // already multiplied by shortening
    UIEasing easing;
    u32 active;
    u32 initialised;
};

struct UITransitionSlot {
    u32 key;
    u32 stamp;
    UITransition t;
};

struct UITransitionTable {
    UITransitionSlot* slots;
    u32 capacity;
    u32 frame;
};

// The key of the per-id calls: id * 0x9E3779B1 + k (mod 2^32).
inline u32 ui_anim_key(u32 id, u32 k) { return id * UI_ANIM_KEY_MUL + k; }

void ui_anim_table_init(UIAnimTable* table, Allocator* allocator, u32 capacity);
UIAnimSlot* ui_anim_table_slot(UIAnimTable* table, u32 key);
f32 ui_anim_table_get(const UIAnimTable* table, u32 key);
void ui_anim_table_set(UIAnimTable* table, u32 key, f32 value);
void ui_anim_table_snap(UIAnimTable* table, u32 key, f32 value);
f32 ui_anim_table_spring(UIAnimTable* table, u32 key, f32 target, f32 stiffness, f32 damping, f32 dt);
f32 ui_anim_table_approach(UIAnimTable* table, u32 key, f32 target, f32 rate, f32 dt);
void ui_anim_table_expire(UIAnimTable* table);
f32 ui_anim_approach(f32* value, f32 target, f32 rate, f32 dt);

void ui_transition_table_init(UITransitionTable* table, Allocator* allocator, u32 capacity);
f32 ui_transition_table_get(const UITransitionTable* table, u32 key);
f32 ui_transition_table_step(UITransitionTable* table, u32 key, f32 target, f32 duration, const UIEasing* easing,
                             f32 dt);
void ui_transition_table_expire(UITransitionTable* table);
f32 ui_transition_step(UITransition* t, f32 target, f32 duration, const UIEasing* easing, f32 dt);
f32 ui_easing_eval(const UIEasing* easing, f32 t);

// Per-id calls on the UI's own table (stiffness 320, damping 34, the frame's delta time).
f32 ui_anim_value(UISystem* ui, const Lyt_ElementId* id, f32 target);
f32 ui_anim_spring(UISystem* ui, const Lyt_ElementId* id, f32 target, f32 stiffness, f32 damping);
void ui_anim_set(UISystem* ui, const Lyt_ElementId* id, f32 value);

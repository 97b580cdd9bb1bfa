// Element ids, duplicate-id reports and per-id animation tables.
#include "qv/src/engine/ui/ui_anim.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

// ---------------------------------------------------------------------------
// Ids

static Lyt_String ui_cstr(const char* name) {
    // A null name becomes an empty string of length 0, so strlen is not called on a null pointer.
    Lyt_String s = {};
    s.chars = name ? name : "";
    s.length = name ? (i32)strlen(name) : 0;
    return s;
}

// The parent's id serves as the hash seed, so the same name under two parents is hashed from
// different seeds. An indexed id also mixes UI_ID_INDEX_SEED into the seed: ui_idi("row", 0) and
// ui_id("row") both pass index 0 but do not share a seed.
Lyt_ElementId ui_id_str(Lyt_String name, u32 index, b32 indexed, const Lyt_ElementId* parent) {
    u32 seed = parent ? parent->id : 0;
    if (indexed) seed ^= UI_ID_INDEX_SEED;
    return Lyt__HashString(name, indexed ? index : 0, seed);
}

Lyt_ElementId ui_id(const char* name) { return ui_id_str(ui_cstr(name), 0, 0, nullptr); }
Lyt_ElementId ui_idi(const char* name, u32 index) { return ui_id_str(ui_cstr(name), index, 1, nullptr); }
Lyt_ElementId ui_id_scoped(Lyt_ElementId parent, const char* name) { return ui_id_str(ui_cstr(name), 0, 0, &parent); }
Lyt_ElementId ui_idi_scoped(Lyt_ElementId parent, const char* name, u32 index) {
    return ui_id_str(ui_cstr(name), index, 1, &parent);
}

// The id does not say which call made it, so its name is hashed again, first the ui_id way, then
// the ui_idi way with the stored offset as index. When neither gives the same id, it is described
// as parent-scoped.
String ui_id_describe(Lyt_ElementId id, Allocator* allocator) {
    const Lyt_String n = id.stringId;
    const FmtArg name = fmt_str(n.chars, (u32)(n.length > 0 ? n.length : 0));
    if (n.length <= 0) return string_formatf(allocator, "<anonymous 0x%>", fmt_hex(id.id));
    if (Lyt__HashString(n, 0, 0).id == id.id) return string_formatf(allocator, "ui_id(\"%\")", name);
    if (Lyt__HashString(n, id.offset, UI_ID_INDEX_SEED).id == id.id)
        return string_formatf(allocator, "ui_idi(\"%\", %)", name, id.offset);
    return string_formatf(allocator, "\"%\"[%] (parent-scoped)", name, id.offset);
}

void ui_report_duplicate_id(UISystem* ui, const Lyt_ErrorData* e) {
    if (!e) return;
    // Asked before any text is built, so an id that was already reported costs no formatting.
    if (ui && !ui_report_once(ui, &ui->duplicate_ids, e->elementId.id)) return;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const String second = ui_id_describe(e->elementId, &s.allocator);
    const String first = ui_id_describe(e->previousElementId, &s.allocator);
    String site = {(char*)"", 0};
    if (e->declarationFile && e->previousDeclarationFile) {
        site = string_formatf(&s.allocator, " at %:%, first at %:%", e->declarationFile, e->declarationLine,
                              e->previousDeclarationFile, e->previousDeclarationLine);
    } else if (e->declarationFile) {
        site = string_formatf(&s.allocator, " at %:%", e->declarationFile, e->declarationLine);
    }
    // Equal names are reported as one id declared twice, different names as a hash collision.
    // Comparing the lengths first keeps memcmp within both strings.
    const Lyt_String a = e->elementId.stringId, b = e->previousElementId.stringId;
    const b32 same = a.length == b.length && (a.length <= 0 || memcmp(a.chars, b.chars, (u64)a.length) == 0);
    if (same) {
        QV_ERROR("ui", UI_MSG_DUPLICATE_ID, fmt_hex(e->elementId.id), second, site);
    } else {
        QV_ERROR("ui", UI_MSG_ID_COLLISION, fmt_hex(e->elementId.id), second, first, site);
    }
    tctx_temp_end(&s.temp);
}

// ---------------------------------------------------------------------------
// Tables

static u32 ui_pow2_at_least(u32 n) {
    // 0 stays 0, which makes ui_table_init leave the table without slots. 5 gives 8, 8 stays 8,
    // and growth stops at 2^31, where another shift would give 0.
    if (n == 0) return 0;
    u32 p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
}

// The slot of key on its probe path: found, or the first empty one when `claim`; NULL when the
// table is full for that key (or, without claim, when the key is absent). *fresh tells a claim.
template <typename Slot>
static Slot* ui_probe(Slot* slots, u32 capacity, u32 key, b32 claim, b32* fresh) {
    if (fresh) *fresh = 0;
    // Key 0 marks an empty slot, so it can be neither stored nor looked up.
    if (!slots || capacity == 0 || key == 0) return nullptr;
    const u32 mask = capacity - 1;
    for (u32 i = 0; i < capacity; ++i) {
        // Linear probing that wraps by mask, which needs a power-of-two capacity: with 8 slots,
        // key 13 tries 5, 6, 7, then 0.
        Slot* s = &slots[((key & mask) + i) & mask];
        if (s->key == key) return s;
        if (s->key == 0) {
            if (!claim) return nullptr;
            // The slot still has key 0 here; the caller must write the key, or the slot stays
            // empty.
            if (fresh) *fresh = 1;
            return s;
        }
    }
    return nullptr;
}

// The table is zeroed first and capacity is set last, so a failed allocation leaves a valid table
// without slots. Probes on it return null, and the animating calls then return their target at
// once.
template <typename Table, typename Slot>
static void ui_table_init(Table* table, Allocator* allocator, u32 capacity) {
    if (!table) return;
    memset(table, 0, sizeof(*table));
    table->frame = 1;
    capacity = ui_pow2_at_least(capacity);
    if (!allocator || capacity == 0) return;
    table->slots = (Slot*)allocator->alloc(allocator->user, (u64)capacity * sizeof(Slot), 16, 1);
    if (!table->slots) return;
    memset(table->slots, 0, (u64)capacity * sizeof(Slot));
    table->capacity = capacity;
}

template <typename Table>
static void ui_table_expire(Table* table) {
    if (!table) return;
    table->frame++;
    if (!table->slots) return;
    for (u32 i = 0; i < table->capacity; ++i) {
        // A slot stamped in frame 5 survives the passes to 6 and 7 and is cleared by the one to 8.
        // The unsigned difference stays right when frame wraps.
        if (table->slots[i].key != 0 && table->frame - table->slots[i].stamp > 2)
            memset(&table->slots[i], 0, sizeof(table->slots[i]));
    }
}

void ui_anim_table_init(UIAnimTable* table, Allocator* allocator, u32 capacity) {
    ui_table_init<UIAnimTable, UIAnimSlot>(table, allocator, capacity);
}

// Finds or claims the slot but does not stamp it. Whoever writes through the pointer must set
// stamp to the table's frame, or the next expiry passes may clear the slot.
UIAnimSlot* ui_anim_table_slot(UIAnimTable* table, u32 key) {
    if (!table) return nullptr;
    b32 fresh = 0;
    UIAnimSlot* s = ui_probe(table->slots, table->capacity, key, 1, &fresh);
    if (s && fresh) {
        s->key = key;
        s->value = 0;
        s->velocity = 0;
    }
    return s;
}

// Reading neither claims nor stamps a slot, so it does not keep a value alive. An absent key reads
// as 0.
f32 ui_anim_table_get(const UIAnimTable* table, u32 key) {
    if (!table) return 0;
    const UIAnimSlot* s = ui_probe(table->slots, table->capacity, key, 0, nullptr);
    return s ? s->value : 0.0f;
}

// Keeps the velocity, so a later spring call carries on with the old motion; ui_anim_table_snap
// also stops it.
void ui_anim_table_set(UIAnimTable* table, u32 key, f32 value) {
    UIAnimSlot* s = ui_anim_table_slot(table, key);
    if (!s) return;
    s->value = value;
    s->stamp = table->frame;
}

void ui_anim_table_snap(UIAnimTable* table, u32 key, f32 value) {
    UIAnimSlot* s = ui_anim_table_slot(table, key);
    if (!s) return;
    s->value = value;
    s->velocity = 0;
    s->stamp = table->frame;
}

// A new key starts at 0 and at rest, so its first call already moves from 0 towards the target.
// Without a slot the target is returned, which shows as a jump instead of an animation.
f32 ui_anim_table_spring(UIAnimTable* table, u32 key, f32 target, f32 stiffness, f32 damping, f32 dt) {
    UIAnimSlot* s = ui_anim_table_slot(table, key);
    if (!s) return target;
    s->stamp = table->frame;
    const f32 h_total = dt < 0.1f ? dt : 0.1f;
    if (h_total > 0) {
        // Splits the time into steps of about 1/240 s at most, to keep stiff springs stable. 0.01
        // s gives 2.4, hence 3 steps; a long frame is capped at 0.1 s and takes 24.
        const u32 n = (u32)floorf(h_total * 239.99998f) + 1;
        const f32 h = h_total / (f32)n;
        for (u32 i = 0; i < n; ++i) {
            const f32 acc = (target - s->value) * stiffness - s->velocity * damping;
            // Velocity is updated first and the new one moves the value (semi-implicit Euler),
            // which is steadier than using the old velocity.
            s->velocity += acc * h;
            s->value += s->velocity * h;
        }
    }
    const f32 d = target - s->value;
    // Within 0.01 of the target and slower than 0.01 per second the spring lands exactly, so
    // callers can compare the result with the target.
    if (d * d < 0.0001f && s->velocity * s->velocity < 0.0001f) {
        s->value = target;
        s->velocity = 0;
    }
    return s->value;
}

f32 ui_anim_approach(f32* value, f32 target, f32 rate, f32 dt) {
    if (!value) return target;
    const f32 v = *value;
    const f32 d = target - v;
    if (d == 0) return v;
    f32 next = v + d * rate * dt;
    // A large rate * dt would overshoot: from 0 to 10 with rate 12 and dt 0.1 the step gives 12
    // and is cut to 10.
    if ((d > 0 && next > target) || (d < 0 && next < target)) next = target;
    *value = next;
    return next;
}

f32 ui_anim_table_approach(UIAnimTable* table, u32 key, f32 target, f32 rate, f32 dt) {
    UIAnimSlot* s = ui_anim_table_slot(table, key);
    if (!s) return target;
    s->stamp = table->frame;
    return ui_anim_approach(&s->value, target, rate, dt);
}

void ui_anim_table_expire(UIAnimTable* table) { ui_table_expire(table); }

void ui_transition_table_init(UITransitionTable* table, Allocator* allocator, u32 capacity) {
    ui_table_init<UITransitionTable, UITransitionSlot>(table, allocator, capacity);
}

f32 ui_transition_table_get(const UITransitionTable* table, u32 key) {
    if (!table) return 0;
    const UITransitionSlot* s = ui_probe(table->slots, table->capacity, key, 0, nullptr);
    return s ? s->t.value : 0.0f;
}

f32 ui_transition_table_step(UITransitionTable* table, u32 key, f32 target, f32 duration, const UIEasing* easing,
                             f32 dt) {
    if (!table) return target;
    b32 fresh = 0;
    UITransitionSlot* s = ui_probe(table->slots, table->capacity, key, 1, &fresh);
    if (!s) return target;
    // Zeroing clears initialised, so ui_transition_step adopts the target on the first call for a
    // key instead of animating from 0.
    if (fresh) {
        memset(s, 0, sizeof(*s));
        s->key = key;
    }
    s->stamp = table->frame;
    return ui_transition_step(&s->t, target, duration, easing, dt);
}

void ui_transition_table_expire(UITransitionTable* table) { ui_table_expire(table); }

// Call once per frame with the wanted target; a changed target starts a new run from the current
// value. The comparison is exact, so a target that shifts every frame restarts every time.
f32 ui_transition_step(UITransition* t, f32 target, f32 duration, const UIEasing* easing, f32 dt) {
    if (!t) return target;
    const UIEasing linear = {};
    const UIEasing* curve = easing ? easing : &linear;
    if (!t->initialised) {
        t->value = t->from = t->to = t->reversing_start = target;
        t->shortening = 1;
        t->progress = 0;
        t->duration = 0;
        t->easing = *curve;
        t->active = 0;
        t->initialised = 1;
        return target;
    }
    if (target == t->to) {
        // A run keeps the duration and easing it started with; those passed in meanwhile are
        // ignored.
        if (t->active && dt > 0) {
            t->progress = t->duration > 0 ? t->progress + dt / t->duration : 1.0f;
            if (t->progress > 1) t->progress = 1;
            t->value = t->from + ui_easing_eval(&t->easing, t->progress) * (t->to - t->from);
            if (t->progress >= 1) {
                t->value = t->to;
                t->active = 0;
            }
        }
        return t->value;
    }
    const f32 current = t->value;
    f32 factor = 1;
    f32 reversing_start = current;
    // Turning back midway takes only the share of time already covered. For a linear 0 to 1 run at
    // progress 0.25, going back to 0 gets factor 0.25, so 0.2 s becomes 0.05 s. Turning again
    // halfway gives 0.5 * 0.25 + 0.75 = 0.875, the distance left to 1.
    if (t->active && target == t->reversing_start) {
        factor = ui_easing_eval(&t->easing, t->progress) * t->shortening + (1 - t->shortening);
        factor = factor < 0 ? 0 : (factor > 1 ? 1 : factor);
        reversing_start = t->to;
    }
    // The old to and easing were needed for the lines above, so they are replaced only from here
    // on.
    t->reversing_start = reversing_start;
    t->from = current;
    t->to = target;
    t->progress = 0;
    t->shortening = factor;
    t->easing = *curve;
    t->duration = factor * duration;
    // A duration of 0, or a factor of 0, leaves nothing to run and the value jumps to the target.
    t->active = t->duration > 0;
    if (t->active) return current;
    t->value = target;
    return target;
}

static f32 ui_cubic(f32 a, f32 b, f32 c, f32 u) { return ((a * u + b) * u + c) * u; }

f32 ui_easing_eval(const UIEasing* e, f32 t) {
    if (!e) return t;
    if (e->kind == UI_EASING_CUBIC_BEZIER) {
        if (t <= 0) return 0;
        if (t >= 1) return 1;
        const f32 cx = 3 * e->x1, bx = 3 * e->x2 - 6 * e->x1, ax = 1 - cx - bx;
        const f32 cy = 3 * e->y1, by = 3 * e->y2 - 6 * e->y1, ay = 1 - cy - by;
        f32 u = t;
        b32 found = 0;
        // Solves x(u) = t by Newton's method, starting at u = t. A flat slope ends it before the
        // division blows up, and a root outside 0..1 is rejected.
        for (u32 i = 0; i < 8; ++i) {
            const f32 x = ui_cubic(ax, bx, cx, u) - t;
            if (fabsf(x) < 1e-6f) {
                found = u >= 0 && u <= 1;
                break;
            }
            const f32 d = (3 * ax * u + 2 * bx) * u + cx;
            if (fabsf(d) < 1e-6f) break;
            u -= x / d;
        }
        if (!found) {
            // Bisection as the fallback; it relies on x rising with u, which holds for x1 and x2
            // within 0..1.
            f32 lo = 0, hi = 1;
            u = t;
            for (u32 i = 0; i < 32; ++i) {
                const f32 x = ui_cubic(ax, bx, cx, u);
                if (fabsf(x - t) < 1e-6f) break;
                if (x < t) lo = u;
                else hi = u;
                u = (lo + hi) * 0.5f;
            }
        }
        f32 y = ui_cubic(ay, by, cy, u);
        // A Bezier curve stays within the range of its control points, here y1, y2, 0 and 1, so
        // this trims numeric error yet keeps intended overshoot.
        const f32 ymin = fminf(fminf(e->y1, e->y2), 0.0f), ymax = fmaxf(fmaxf(e->y1, e->y2), 1.0f);
        return y < ymin ? ymin : (y > ymax ? ymax : y);
    }
    if (e->kind == UI_EASING_STEPS) {
        const u32 s = e->steps ? e->steps : 1;
        // n is the number of jumps and k those already made. With 4 steps at t = 0.5, k is 2:
        // jump-end gives 2/4, jump-start 3/4, jump-none 2/3 and jump-both 3/5.
        i64 n = (i64)s;
        if (e->step_position == UI_STEPS_JUMP_NONE) n = (i64)s - 1;
        else if (e->step_position == UI_STEPS_JUMP_BOTH) n = (i64)s + 1;
        if (n < 1) return t >= 1 ? 1.0f : 0.0f;
        i64 k = (i64)floorf((f32)s * t);
        if (e->step_position == UI_STEPS_JUMP_START || e->step_position == UI_STEPS_JUMP_BOTH) k += 1;
        if (k < 0) k = 0;
        // At t = 1 jump-start reaches k = 5 of 4 and jump-none 4 of 3; both are held at 1.
        if (k > n) k = n;
        return (f32)k / (f32)n;
    }
    return t;
}

// ---------------------------------------------------------------------------
// Per-id calls

f32 ui_anim_spring(UISystem* ui, const Lyt_ElementId* id, f32 target, f32 stiffness, f32 damping) {
    if (!ui || !id) return target;
    return ui_anim_table_spring(&ui->anims, ui_anim_key(id->id, UI_ANIM_KEY_VALUE), target, stiffness, damping,
                                ui->dt);
}

// At unit mass critical damping for stiffness 320 is about 35.8, so 34 lets the value overshoot
// very slightly.
f32 ui_anim_value(UISystem* ui, const Lyt_ElementId* id, f32 target) {
    return ui_anim_spring(ui, id, target, UI_ANIM_STIFFNESS, UI_ANIM_DAMPING);
}

// Uses the same key as ui_anim_spring, so the next spring call starts from this value at rest.
void ui_anim_set(UISystem* ui, const Lyt_ElementId* id, f32 value) {
    if (!ui || !id) return;
    ui_anim_table_snap(&ui->anims, ui_anim_key(id->id, UI_ANIM_KEY_VALUE), value);
}

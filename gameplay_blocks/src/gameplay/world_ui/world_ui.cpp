/*
 * Shows interface elements tied to world positions or to the screen (nametags, popups, prompts,
 * pins) and UI panels standing in the 3D world. world_ui_init comes first; it stores the settings
 * and makes the queries that the systems share. world_ui_schedule then submits the systems that
 * age popups, copy the camera into WorldUiView, project elements into WorldUiScreen and settle
 * focus, fading and stacking, and world_ui_draw turns those results into layout boxes. Surface
 * panels take a separate path: slots in EcsWorldUiState each own a UI surface, filled by
 * surface_gui_add or surface_gui_sync and moved by surface_gui_place. A WorldUiPanel stands
 * outside the ECS and is placed against the camera by world_ui_panel_update.
 */
#include "gameplay_blocks/src/gameplay/world_ui/world_ui.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_camera.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/input.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/engine/ui/ui_anim.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/rng.h"
#include "qv/src/lib/thread_context.h"

// The input module's resource, for the term's name.
typedef InputState InputSystem;

// The largest canvas side a panel asks for (the common 2D texture limit).
#define WORLD_UI_MAX_CANVAS 16384u

// ---------------------------------------------------------------------------
// Ids, cached with the world's id

// A component's id in this world, registered by its type's name on first use.
#define WORLD_UI_COMPONENT_ID(fn, T)                                                     \
    u64 fn(EcsWorld* w) {                                                                \
        static u64 cache;                                                                \
        return ecs_component_register_cached(w, &cache, sizeof(T), alignof(T), #T);      \
    }
WORLD_UI_COMPONENT_ID(world_ui_component, WorldUi)
WORLD_UI_COMPONENT_ID(world_ui_label_component, WorldUiLabel)
WORLD_UI_COMPONENT_ID(world_ui_prompt_component, WorldUiPrompt)
WORLD_UI_COMPONENT_ID(world_ui_popup_component, WorldUiPopup)
WORLD_UI_COMPONENT_ID(world_ui_screen_component, WorldUiScreen)
WORLD_UI_COMPONENT_ID(world_ui_interactor_component, WorldUiInteractor)
WORLD_UI_COMPONENT_ID(surface_gui_component, SurfaceGui)
WORLD_UI_COMPONENT_ID(surface_gui_text_component, SurfaceGuiText)
static WORLD_UI_COMPONENT_ID(world_transform_id, WorldTransform)

// A resource found by name (registered when absent), its id kept with the world's id once non-zero.
static u32 resource_id(EcsWorld* w, u64* cache, u32 size, u32 align, const char* name, b32 create) {
    // The cache packs the world id in the high half and the resource id in the low half: world 2
    // with resource 7 is stored as 0x0000000200000007. A call for another world fails the
    // comparison and looks the name up again, so an id is not carried from one world to the next.
    if (*cache && (u32)(*cache >> 32) == w->world_id) return (u32)*cache;
    u32 id = ecs_resource_find(w, name);
    if (!id && create) id = ecs_resource_register(w, size, align, name);
    // An id of 0 is not cached, so a lookup made before the resource exists can still succeed
    // later.
    if (id) *cache = ((u64)w->world_id << 32) | id;
    return id;
}

// Each cache remembers one world. Calls that alternate between two worlds stay correct but repeat
// the lookup by name.
static u64 g_settings_cache, g_view_cache, g_state_cache;

static WorldUiSettings* settings_resource(EcsWorld* w, b32 create) {
    const u32 id = resource_id(w, &g_settings_cache, sizeof(WorldUiSettings), alignof(WorldUiSettings),
                               "WorldUiSettings", create);
    return id ? (WorldUiSettings*)ecs_resource_get_or_alloc(w, id) : nullptr;
}

static WorldUiView* view_resource(EcsWorld* w) {
    const u32 id = resource_id(w, &g_view_cache, sizeof(WorldUiView), alignof(WorldUiView), "WorldUiView", 1);
    return id ? (WorldUiView*)ecs_resource_get_or_alloc(w, id) : nullptr;
}

// A query of the block's own, made once per world.
struct WorldUiQuery {
    // The pair tells whether `query` belongs to the world at hand. `made` is separate so that a
    // zeroed struct is not taken for a query of a world whose id is 0.
    u32 world_id;
    b32 made;
    EcsQuery query;
};

// The terms are read only when the query is made for a world; later calls return the stored query
// whatever terms they pass. Keep each WorldUiQuery paired with one term array, and `count` equal
// to that array's length.
static EcsQuery* block_query(WorldUiQuery* q, EcsWorld* w, const EcsTerm* terms, u32 count) {
    if (!q->made || q->world_id != w->world_id) {
        ecs_query_init(&q->query, w, terms, count);
        ecs_query_register(&q->query);
        q->world_id = w->world_id;
        q->made = 1;
    }
    return &q->query;
}

// ---------------------------------------------------------------------------
// Terms

static const EcsTerm kEnsureTerms[] = {EcsIn(WorldUi), EcsNot(WorldUiScreen)};
// The place of a term in its array is the index the systems use in col[] and in the `written`
// flags. Reordering or inserting a term means changing those indices and the counts passed along
// with the array.
static const EcsTerm kPopupTerms[] = {EcsInOut(WorldUiPopup)};
static const EcsTerm kViewTerms[] = {EcsIn(Camera), EcsResInOut(WorldUiView)};
// These are all resources, which the occluder system reads from it->resources in this same order.
static const EcsTerm kOccluderTerms[] = {EcsResInOut(WorldUiView), EcsResIn(EcsPhysicsWorld),
                                         EcsResIn(WorldUiSettings)};
// The optional terms give a null column for tables that lack the component, which is why the
// systems test `xf` and `pops` before indexing them.
static const EcsTerm kProjectTerms[] = {EcsIn(WorldUi),           EcsInOut(WorldUiLabel),    EcsInOut(WorldUiScreen),
                                        EcsOptional(WorldTransform), EcsOptional(WorldUiPopup), EcsResIn(WorldUiView),
                                        EcsResIn(WorldUiSettings)};
static const EcsTerm kConsolidateTerms[] = {EcsResInOut(WorldUiView), EcsResIn(InputSystem)};
static const EcsTerm kInteractorTerms[] = {EcsIn(WorldUiInteractor), EcsIn(WorldTransform)};
static const EcsTerm kElementTerms[] = {EcsIn(WorldUi), EcsInOut(WorldUiScreen), EcsOptional(WorldUiPopup),
                                        EcsOptional(WorldUiPrompt), EcsOptional(WorldTransform)};
static const EcsTerm kDrawTerms[] = {EcsIn(WorldUi), EcsIn(WorldUiLabel), EcsIn(WorldUiScreen),
                                     EcsOptional(WorldUiPopup), EcsOptional(WorldUiPrompt)};

// The consolidation's queries, made with the world's other structure at init.
static WorldUiQuery g_interactors, g_elements;

// ---------------------------------------------------------------------------
// Entry points

void world_ui_init(EcsWorld* w, const WorldUiSettings* settings) {
    WorldUiSettings zero = {};
    // Null settings behave like a zeroed struct: occlusion off, an interval of 3 and a skin of
    // 0.02.
    const WorldUiSettings* s = settings ? settings : &zero;
    WorldUiSettings* out = settings_resource(w, 1);
    QV_ASSERT(out);
    out->occlude = s->occlude;
    out->occluder_layer[0] = s->occluder_layer[0];
    out->occluder_layer[1] = s->occluder_layer[1];
    // Zero means the default here, so testing occlusion on each frame takes an interval of 1.
    out->occlusion_interval = s->occlusion_interval != 0 ? s->occlusion_interval : 3;
    out->occlusion_skin = s->occlusion_skin > 0 ? s->occlusion_skin : 0.02f;
    WorldUiView* view = view_resource(w);
    QV_ASSERT(view);
    // Clearing the view also drops `valid`, the frame counter and the occluder. World-anchored
    // elements then wait until the view system has seen a camera.
    memset(view, 0, sizeof(*view));
    // Register the components so that queries and sets find them by name.
    world_ui_component(w);
    world_ui_label_component(w);
    world_ui_screen_component(w);
    world_ui_popup_component(w);
    world_ui_prompt_component(w);
    world_ui_interactor_component(w);
    ecs_camera_component(w);
    block_query(&g_interactors, w, kInteractorTerms, 2);
    block_query(&g_elements, w, kElementTerms, 5);
}

// Submits the systems in array order, which the data depends on: the camera and the occluder must
// be in WorldUiView before projection, and the consolidation needs the visibility that projection
// writes. The settings check runs on the calling thread, before the main-thread test.
void world_ui_schedule(EcsWorld* w) {
    const u32 id = ecs_resource_find(w, "WorldUiSettings");
    const WorldUiSettings* s = id ? (const WorldUiSettings*)ecs_resource_get(w, id) : nullptr;
    QV_ASSERT_MSG(s, WORLD_UI_MSG_NOT_INIT);
    // Other threads leave here, so the view size is written and the systems are submitted by the
    // main thread alone.
    if (!is_main_thread()) return;
    // The view system runs only for camera rows; the window size reaches screen-anchored elements
    // without a camera too.
    if (WorldUiView* view = view_resource(w)) {
        const WindowInfo win = window_info();
        view->width = (f32)win.width;
        view->height = (f32)win.height;
    }
    static const EcsModuleSystem systems[6] = {
        {world_ui_ensure_system, kEnsureTerms, 2, ECS_LANES_SLICED, "world_ui_ensure_system"},
        {world_ui_popup_system, kPopupTerms, 1, ECS_LANES_SLICED, "world_ui_popup_system"},
        {world_ui_view_system, kViewTerms, 2, ECS_LANES_SINGLE, "world_ui_view_system"},
        {world_ui_occluder_system, kOccluderTerms, 3, ECS_LANES_SINGLE, "world_ui_occluder_system"},
        {world_ui_project_system, kProjectTerms, 7, ECS_LANES_SLICED, "world_ui_project_system"},
        {world_ui_consolidate_system, kConsolidateTerms, 2, ECS_LANES_SINGLE, "world_ui_consolidate_system"},
    };
    static u64 cache[6];
    for (u32 i = 0; i < 6; ++i) {
        // Index 3 is the occluder lookup. With occlusion off since init, view->occluder stays the
        // null that init wrote, and projection marks nothing as occluded. Skipping by index keeps
        // each system paired with its own cache entry.
        if (i == 3 && !s->occlude) continue;
        ecs_module_run(w, &systems[i], &cache[i]);
    }
}

void world_ui_add(EcsWorld* w, EcsEntity e, const WorldUi* element, const WorldUiLabel* label) {
    ecs_set(w, e, world_ui_component(w), element);
    WorldUiLabel l = *label;
    // The age counts seconds since the fill last dropped. A huge start value keeps an on-hit bar
    // hidden on a new element, and setting fill_prev to the current fill stops the first
    // projection from seeing a drop.
    l.fill_age = 1e9f;
    l.fill_prev = l.fill;
    ecs_set(w, e, world_ui_label_component(w), &l);
    // A zeroed screen state has alpha 0, so the element is not drawn until a projection and a
    // consolidation have run.
    const WorldUiScreen screen = {};
    ecs_set(w, e, world_ui_screen_component(w), &screen);
}

EcsEntity world_ui_popup(EcsWorld* w, const WorldUiPopupDesc* d) {
    const EcsEntity e = ecs_new_entity(w);
    vec3 p = d->position;
    if (d->jitter > 0) {
        const f32 j = d->jitter;
        Rng rng;
        // The seed is the low half of the entity id with its lowest bit set, so it is never zero,
        // and the same entity id gives the same jitter.
        rng_seed(&rng, (u32)e | 1u);
        p.x += rng_range_f32(&rng, -j, j);
        // The vertical jitter leans upward: a jitter of 1 gives -0.6 to 1, while x and z get -1 to
        // 1.
        p.y += rng_range_f32(&rng, -0.6f * j, j);
        p.z += rng_range_f32(&rng, -j, j);
    }
    WorldUi el = {};
    el.kind = WORLD_UI_POPUP;
    // The popup entity gets no WorldTransform, so projection adds this offset to the origin and it
    // serves as the world position.
    el.offset = p;
    el.screen_anchored = d->screen_anchored;
    el.screen_frac = d->screen_frac;
    el.screen_px = d->screen_px;
    el.stack_group = d->stack_group;
    // The fields left at zero matter too. Without fade_s the alpha jumps straight to its target,
    // and without stack_relax a popup that was pushed up keeps its height instead of sinking back.
    el.stack_size = d->stack_size;
    ecs_set(w, e, world_ui_component(w), &el);
    WorldUiLabel label = {};
    label.text = d->text;
    label.color = d->color;
    ecs_set(w, e, world_ui_label_component(w), &label);
    const WorldUiScreen screen = {};
    ecs_set(w, e, world_ui_screen_component(w), &screen);
    WorldUiPopup pop = {};
    pop.lifetime = d->lifetime > 0 ? d->lifetime : 1.3f;
    pop.rise = d->rise;
    pop.drift = d->drift;
    pop.pop_offset = d->pop_offset;
    pop.pop_in = d->pop_in;
    // A share of the lifetime, not seconds: with the defaults, fading starts at 0.545 * 1.3, about
    // 0.71 s.
    pop.fade_start = d->fade_start > 0 ? d->fade_start : 0.545f;
    pop.pop_scale = d->pop_scale > 0 ? d->pop_scale : 1.0f;
    ecs_set(w, e, world_ui_popup_component(w), &pop);
    return e;
}

WorldUiScreen* world_ui_get_screen(EcsWorld* w, EcsEntity e) {
    return (WorldUiScreen*)ecs_get(w, e, world_ui_screen_component(w));
}

// ---------------------------------------------------------------------------
// Small systems

void world_ui_ensure_system(EcsIter* it) {
    // The query matches elements that have no WorldUiScreen, so an entity given one here drops out
    // of it. This covers elements whose components were set without world_ui_add.
    const u64 screen_id = world_ui_screen_component(it->world);
    const WorldUiScreen zero = {};
    for (u32 i = 0; i < it->count; ++i) ecs_set(it->world, it->entities[i], screen_id, &zero);
}

void world_ui_popup_system(EcsIter* it) {
    if (!it->count) return;
    void* col[1];
    ecs_iter_bind_columns(it, kPopupTerms, 1, col);
    WorldUiPopup* pops = (WorldUiPopup*)col[0];
    const int written[1] = {1};
    ecs_iter_mark_written(it, kPopupTerms, 1, written);
    for (u32 i = 0; i < it->count; ++i) {
        pops[i].age += it->dt;
        // The comparison includes equality, so a popup whose lifetime is zero or negative is
        // deleted on the first run.
        if (pops[i].lifetime <= pops[i].age) ecs_delete(it->world, it->entities[i]);
    }
}

void world_ui_view_system(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kViewTerms, 2, col);
    WorldUiView* view = (WorldUiView*)col[1];
    if (!view) return;
    const Camera* cams = (const Camera*)col[0];
    // With several cameras the last one visited wins. The loop stands before the row_base test
    // below so that cameras in later tables are taken into account too; the null test covers the
    // call without rows.
    for (u32 i = 0; i < it->count && cams; ++i) {
        view->view_proj = cams[i].view_proj;
        view->camera_pos = cams[i].pos;
        // Nothing in this system clears the flag. If the cameras disappear, projection goes on
        // with the last matrix and position.
        view->valid = 1;
    }
    // A single-task system is called once per matched table and once more without rows when none
    // matched; the frame counts once per run.
    if (it->table && it->count && it->row_base != 0) return;
    // The counter drives the staggering of the occlusion rays, so counting twice in one run would
    // shift which elements are tested.
    view->frame++;
    const WindowInfo win = window_info();
    view->width = (f32)win.width;
    view->height = (f32)win.height;
}

void world_ui_occluder_system(EcsIter* it) {
    WorldUiView* view = (WorldUiView*)it->resources[0];
    const EcsPhysicsWorld* pw = it->resource_count > 1 ? (const EcsPhysicsWorld*)it->resources[1] : nullptr;
    const WorldUiSettings* s = it->resource_count > 2 ? (const WorldUiSettings*)it->resources[2] : nullptr;
    if (!view) return;
    // Cleared first so that each early return below leaves no occluder, which projection reads as
    // nothing being hidden.
    view->occluder = nullptr;
    if (!pw || !s) return;
    u64 handle = (u64)s->occluder_layer[0] | ((u64)s->occluder_layer[1] << 32);
    // A high half of zero counts as no layer named, and the physics world's static layer is used
    // instead. If that handle has an empty high half as well, the next line gives up.
    if (s->occluder_layer[1] == 0) handle = pw->static_layer;
    if ((u32)(handle >> 32) == 0) return;
    const EcsPhysicsLayerEntry* entry = handle_array_get_as<EcsPhysicsLayerEntry>(&pw->layers, handle);
    // The pointer aims into the physics world's own storage, hence the fresh lookup on each run. A
    // layer without bodies cannot block a ray and is treated as no occluder.
    if (entry && entry->layer.body_count > 0) view->occluder = &entry->layer;
}

// ---------------------------------------------------------------------------
// Projection

f32 world_ui_ease_out_quad(f32 t) { return 1.0f - (1.0f - t) * (1.0f - t); }

// Fills the screen position, distance, angle and the in_front, on_screen and clamped flags for one
// world point. It leaves `visible` and `occluded` to the caller, and needs the width and height
// already set in the view.
void world_ui_project_point(const WorldUiView* view, const WorldUi* el, vec3 p, WorldUiScreen* s) {
    const f32* m = &view->view_proj.m[0];
    // This is the w of the point in clip space, taken from the fourth row of a column-major
    // matrix. It is positive in front of the camera.
    const f32 cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    s->in_front = cw > 0;
    const f32 dx3 = p.x - view->camera_pos.x, dy3 = p.y - view->camera_pos.y, dz3 = p.z - view->camera_pos.z;
    s->distance = sqrtf(dx3 * dx3 + dy3 * dy3 + dz3 * dz3);
    vec2 px = {};
    camera_world_to_screen(&view->view_proj, p, view->width, view->height, &px);
    f32 sx = px.x, sy = px.y;
    if (s->in_front) {
        s->on_screen = sx >= 0 && sx <= view->width && sy >= 0 && sy <= view->height;
    } else {
        s->on_screen = 0;
        // For a point behind the camera the perspective divide mirrors the result through the
        // screen centre, so it is mirrored back: on a view 1920 wide, x = 400 becomes 1520. An
        // edge marker then points to the side on which the target lies.
        sx = view->width - sx;
        sy = view->height - sy;
    }
    s->clamped = 0;
    f32 dx = sx - view->width * 0.5f, dy = sy - view->height * 0.5f;
    // Radians from the screen centre, 0 along +x and growing toward larger y. It is taken before
    // the clamping below, so it keeps the direction to the unclamped point.
    s->angle = atan2f(dy, dx);
    // Without clamping the raw position is stored even when it is off screen; the caller decides
    // whether to hide it.
    if (!el->clamp_edge || s->on_screen) {
        s->x = sx;
        s->y = sy;
        return;
    }
    const f32 margin = el->edge_margin;
    // A point projected onto the very centre has no direction to push along, so it is sent toward
    // larger y.
    if (fabsf(dx) < 0.0001f && fabsf(dy) < 0.0001f) {
        dx = 0;
        dy = 1;
    }
    // Finds how far the centre-to-point vector must stretch to meet each inset border, and takes
    // the nearer one. On 1920 x 1080 with margin 40, dx = 1500 and dy = 300 give kx = 920 / 1500 =
    // 0.613 and ky = 500 / 300 = 1.667, so the marker lands at (1880, 724). The 1e30 takes an axis
    // with almost no offset out of the choice without dividing by zero.
    const f32 ky = fabsf(dy) > 0.0001f ? (view->height * 0.5f - margin) / fabsf(dy) : 1e30f;
    const f32 kx = fabsf(dx) > 0.0001f ? (view->width * 0.5f - margin) / fabsf(dx) : 1e30f;
    const f32 k = kx < ky ? kx : ky;
    s->x = view->width * 0.5f + k * dx;
    s->y = view->height * 0.5f + k * dy;
    s->clamped = 1;
}

void world_ui_project_system(EcsIter* it) {
    if (!it->count) return;
    void* col[7];
    ecs_iter_bind_columns(it, kProjectTerms, 7, col);
    const WorldUi* els = (const WorldUi*)col[0];
    WorldUiLabel* labels = (WorldUiLabel*)col[1];
    WorldUiScreen* screens = (WorldUiScreen*)col[2];
    const WorldTransform* xf = (const WorldTransform*)col[3];
    const WorldUiPopup* pops = (const WorldUiPopup*)col[4];
    const WorldUiView* view = (const WorldUiView*)col[5];
    const WorldUiSettings* set = (const WorldUiSettings*)col[6];
    if (!view || !set) return;
    // The flags follow the term order: only the label, for its fill tracking, and the screen state
    // are written.
    const int written[7] = {0, 1, 1, 0, 0, 0, 0};
    ecs_iter_mark_written(it, kProjectTerms, 7, written);
    const f32 dt = it->dt;
    for (u32 i = 0; i < it->count; ++i) {
        const WorldUi* el = &els[i];
        WorldUiLabel* l = &labels[i];
        WorldUiScreen* s = &screens[i];
        // Until a camera has been seen, world-anchored elements keep their previous screen state,
        // while screen-anchored ones go on, since they need just the window size.
        if (!view->valid && !el->screen_anchored) continue;
        // A drop in fill restarts the age; a steady or rising fill lets it grow. Going from 0.8 to
        // 0.6 sets it to 0 and shows an on-hit bar, while healing does not. The small tolerance
        // ignores rounding noise.
        if (l->fill >= l->fill_prev - 0.0001f) l->fill_age += dt;
        else l->fill_age = 0;
        l->fill_prev = l->fill;
        // A fraction of the window plus pixels: 0.5 of 1920 with 20 px gives x = 980. Such
        // elements skip the distance, camera and occlusion tests and count as visible.
        if (el->screen_anchored) {
            s->x = el->screen_frac.x * view->width + el->screen_px.x;
            s->y = el->screen_frac.y * view->height + el->screen_px.y;
            s->distance = 0;
            s->in_front = 1;
            s->on_screen = 1;
            s->clamped = 0;
            s->occluded = 0;
            s->visible = 1;
            continue;
        }
        vec3 p = xf ? xf[i].position : vec3{0, 0, 0};
        // The offset is added along the world axes, so the entity's rotation does not turn it.
        p.x += el->offset.x;
        p.y += el->offset.y;
        p.z += el->offset.z;
        // The rise is in world units and slows toward the end: halfway through its life a popup
        // with rise 2 has gone up 2 * 0.75 = 1.5.
        if (pops && pops[i].rise != 0 && pops[i].lifetime > 0) {
            f32 u = pops[i].age / pops[i].lifetime;
            u = u < 0 ? 0 : (u > 1 ? 1 : u);
            p.y += pops[i].rise * world_ui_ease_out_quad(u);
        }
        world_ui_project_point(view, el, p, s);
        b32 kept = 1;
        if (!s->in_front && !el->clamp_edge) kept = 0;
        // A limit of zero or less means no limit. The negated comparison also hides an element
        // whose distance is NaN.
        if (el->max_distance > 0 && !(s->distance <= el->max_distance)) kept = 0;
        if (!el->occlude || !view->occluder || !s->in_front || s->clamped) {
            s->occluded = 0;
            // Forgetting the last test makes the element cast a ray as soon as it becomes eligible
            // again, instead of waiting for its turn with an old answer.
            s->occlusion_tested = 0;
        } else {
            const u32 interval = (u32)set->occlusion_interval;
            // Adding the entity id spreads the rays over the frames. With an interval of 3, entity
            // 7 is tested on frames 2, 5 and 8; in between, the last result in `occluded` stays in
            // force.
            const u32 phase = (u32)it->entities[i] + view->frame;
            if (!s->occlusion_tested || (interval ? phase % interval : phase) == 0) {
                s->occluded = 0;
                const f32 skin = set->occlusion_skin;
                if (s->distance > skin) {
                    const vec3 c = view->camera_pos;
                    // The ray stops one skin short of the point, so the surface the element sits
                    // on does not hide it. At distance 10 with a skin of 0.02 the ray covers 0.998
                    // of the way. Points nearer than the skin are left unoccluded.
                    const f32 k = (s->distance - skin) / s->distance;
                    const vec3 end = {c.x + (p.x - c.x) * k, c.y + (p.y - c.y) * k, c.z + (p.z - c.z) * k};
                    PhysicsRayHit hit;
                    i32 body = -1;
                    if (collision_layer_raycast(c, end, view->occluder, 0, &hit, &body)) s->occluded = 1;
                }
                s->occlusion_tested = 1;
            }
        }
        // Provisional for prompts: the consolidation later hides those without focus.
        s->visible = kept && !s->occluded;
    }
}

// ---------------------------------------------------------------------------
// Focus, fading and stacking

static b32 stack_before(const WorldUiStackEntry& a, const WorldUiStackEntry& b) {
    // Orders by group, then oldest first, then by entity. The entity breaks ties so that boxes of
    // equal age do not swap places when the tables are visited in another order.
    if (a.element->stack_group != b.element->stack_group) return a.element->stack_group < b.element->stack_group;
    if (a.age != b.age) return a.age > b.age;
    return a.entity < b.entity;
}

// Sorts the entries in place, then sets each stack_offset so that a box clears the earlier ones of
// its group. Offsets are zero or negative, and negative moves up the screen. Older boxes are
// settled first, so it is the newer ones that give way.
void world_ui_stack(WorldUiStackEntry* e, u32 n, f32 dt) {
    // An insertion sort needs no extra memory; its quadratic cost is bounded by the
    // WORLD_UI_MAX_STACK entries the caller collects.
    for (u32 i = 1; i < n; ++i) {
        const WorldUiStackEntry v = e[i];
        u32 j = i;
        while (j > 0 && stack_before(v, e[j - 1])) {
            e[j] = e[j - 1];
            --j;
        }
        e[j] = v;
    }
    u32 start = 0;
    for (u32 i = 0; i < n; ++i) {
        if (i == 0 || e[i].element->stack_group != e[i - 1].element->stack_group) start = i;
        WorldUiScreen* S = e[i].screen;
        const WorldUi* E = e[i].element;
        // Starts from the last offset and lets it sink toward zero at stack_relax pixels per
        // second: -30 with a rate of 60 and dt 0.1 becomes -24. This avoids a sudden jump when the
        // box below goes away.
        f32 c = S->stack_offset + dt * E->stack_relax;
        if (c > 0) c = 0;
        if (i > start) {
            // Moving above one box can run into another that was already checked, hence the
            // repeated passes. A box lifted over a neighbour does not meet it again, so each
            // neighbour pushes at most once and the extra pass finds nothing to change.
            const u32 max_passes = (i - start) + 1;
            for (u32 pass = 0; pass < max_passes; ++pass) {
                b32 changed = 0;
                for (u32 k = start; k < i; ++k) {
                    const WorldUiScreen* Sk = e[k].screen;
                    const WorldUi* Ek = e[k].element;
                    // x is the middle of a box, so half the summed widths is the reach: boxes 80
                    // and 40 wide overlap when their centres are less than 60 apart.
                    if (!(fabsf(Sk->x - S->x) < (E->stack_size.x + Ek->stack_size.x) * 0.5f)) continue;
                    const f32 f = Sk->y + Sk->stack_offset;
                    const f32 top = f - Ek->stack_size.y;
                    // y is the foot of a box, which extends upward by stack_size.y. Take a settled
                    // box with its foot at 500 and a new one at 495, both 24 high: the top is 476,
                    // 495 > 476 and 471 < 500, so c becomes 476 - 495 = -19 and the new foot rests
                    // on that top.
                    if (S->y + c > top && S->y + c - E->stack_size.y < f) {
                        c = top - S->y;
                        changed = 1;
                    }
                }
                if (!changed) break;
            }
        }
        // Stored before the next entry is handled, because later boxes of the group measure
        // against it.
        S->stack_offset = c;
    }
}

// Compares elements across tables, so it works as one task and in two walks. The first clears the
// old focus and finds the nearest usable prompt; the second needs that final choice to hide the
// other prompts, and then fades and collects the boxes to stack.
void world_ui_consolidate_system(EcsIter* it) {
    // A single task; it runs once even when called for several tables.
    if (it->table && it->row_base != 0) return;
    EcsWorld* w = it->world;
    WorldUiView* view = (WorldUiView*)it->resources[0];
    const InputState* input = it->resource_count > 1 ? (const InputState*)it->resources[1] : nullptr;
    if (!view) return;
    const f32 dt = it->dt;
    // Made by world_ui_init: a system must not allocate from the world's arena.
    if (!g_interactors.made || g_interactors.world_id != w->world_id) return;

    b32 has_interactor = 0;
    f32 ix = 0, iz = 0;
    EcsIter qi;
    ecs_iter_init(&qi, &g_interactors.query);
    while (ecs_iter_next_table(&qi)) {
        if (!qi.count) continue;
        void* col[2];
        ecs_iter_bind_columns(&qi, kInteractorTerms, 2, col);
        const WorldTransform* t = (const WorldTransform*)col[1];
        // The first interactor found is the one used. Only x and z are kept, so prompt range is
        // measured on the ground plane and height plays no part.
        ix = t[0].position.x;
        iz = t[0].position.z;
        has_interactor = 1;
        break;
    }

    EcsQuery* q = &g_elements.query;
    f32 best = 1e30f;
    WorldUiScreen* chosen = nullptr;
    i32 chosen_key = WORLD_UI_KEY_COUNT;
    EcsIter qe;
    ecs_iter_init(&qe, q);
    while (ecs_iter_next_table(&qe)) {
        void* col[5];
        ecs_iter_bind_columns(&qe, kElementTerms, 5, col);
        const WorldUi* els = (const WorldUi*)col[0];
        WorldUiScreen* scr = (WorldUiScreen*)col[1];
        const WorldUiPrompt* prompts = (const WorldUiPrompt*)col[3];
        const WorldTransform* xf = (const WorldTransform*)col[4];
        for (u32 i = 0; i < qe.count; ++i) {
            // Reset for each element, prompt or not, so focus and key presses last a single run
            // unless chosen again below.
            scr[i].focused = 0;
            scr[i].pressed = 0;
            if (!prompts || els[i].kind != WORLD_UI_PROMPT || !prompts[i].enabled || !scr[i].visible) continue;
            // A screen-anchored prompt needs no interactor and counts as distance 0, so it beats a
            // world prompt at any greater distance.
            f32 h = 0;
            if (!els[i].screen_anchored) {
                if (!has_interactor) continue;
                const f32 px = (xf ? xf[i].position.x : 0) + els[i].offset.x;
                const f32 pz = (xf ? xf[i].position.z : 0) + els[i].offset.z;
                h = sqrtf((px - ix) * (px - ix) + (pz - iz) * (pz - iz));
                // A range of zero or less falls back to 10 world units.
                const f32 range = prompts[i].range > 0 ? prompts[i].range : 10.0f;
                if (h > range) continue;
            }
            // The strict comparison keeps the first prompt visited when two are equally near.
            if (h < best) {
                best = h;
                // This points into the component column and is used after the walk, so nothing in
                // between may add or remove components.
                chosen = &scr[i];
                chosen_key = prompts[i].key;
            }
        }
        const int written[5] = {0, 1, 0, 0, 0};
        ecs_iter_mark_written(&qe, kElementTerms, 5, written);
    }
    if (chosen) {
        chosen->focused = 1;
        // A stored key outside 0..82 (negative included) names no key.
        chosen->pressed = chosen_key >= 0 && chosen_key < WORLD_UI_KEY_COUNT && input &&
                          input->keys[chosen_key].pressed != 0;
    }

    ScratchScope scope;
    tctx_scratch_begin(&scope, nullptr);
    // One fixed block in scratch memory, given back by tctx_temp_end. That call must stay after
    // world_ui_stack, which still reads the entries.
    WorldUiStackEntry* entries = (WorldUiStackEntry*)scope.allocator.alloc(
        scope.allocator.user, sizeof(WorldUiStackEntry) * WORLD_UI_MAX_STACK, 16, 0);
    u32 count = 0;
    ecs_iter_init(&qe, q);
    while (ecs_iter_next_table(&qe)) {
        void* col[5];
        ecs_iter_bind_columns(&qe, kElementTerms, 5, col);
        const WorldUi* els = (const WorldUi*)col[0];
        WorldUiScreen* scr = (WorldUiScreen*)col[1];
        const WorldUiPopup* pops = (const WorldUiPopup*)col[2];
        for (u32 i = 0; i < qe.count; ++i) {
            WorldUiScreen* s = &scr[i];
            const WorldUi* el = &els[i];
            s->visible = s->visible && !(el->kind == WORLD_UI_PROMPT && !s->focused);
            const f32 target = s->visible ? 1.0f : 0.0f;
            // A linear fade that stops exactly at its target: fade_s 0.25 with dt 0.05 moves alpha
            // by 0.2 a frame, five frames from 0 to 1. Without a fade time the alpha switches at
            // once.
            if (el->fade_s > 0) {
                const f32 step = dt / el->fade_s;
                if (s->alpha >= target) s->alpha = fmaxf(s->alpha - step, target);
                else s->alpha = fminf(s->alpha + step, target);
            } else {
                s->alpha = target;
            }
            // Group 0 means no stacking. Faded-out elements, and those beyond the entry limit, are
            // not collected and keep the offset they had.
            if (el->stack_group == 0) {
                s->stack_offset = 0;
            } else if (s->alpha > 0 && count < WORLD_UI_MAX_STACK) {
                // Elements without a popup count as age 0, so the stacking treats them as the
                // newest of their group.
                entries[count++] = WorldUiStackEntry{s, el, pops ? pops[i].age : 0.0f, qe.entities[i]};
            }
        }
    }
    world_ui_stack(entries, count, dt);
    tctx_temp_end(&scope.temp);
}

// ---------------------------------------------------------------------------
// Drawing

f32 world_ui_ease_out(f32 t) {
    // The same curve as CSS ease-out, cubic-bezier(0, 0, 0.58, 1): a fast start and a slow end.
    // The result is clamped because opacity and scale are built from it.
    const UIEasing e = {UI_EASING_CUBIC_BEZIER, 0.0f, 0.0f, 0.58f, 1.0f, 0, 0};
    const f32 y = ui_easing_eval(&e, t);
    return y < 0 ? 0 : (y > 1 ? 1 : y);
}

const char* world_ui_key_name(i32 key) {
    // Null for a key outside the table; the prompt then leaves out its badge.
    if (key < 0 || key >= WORLD_UI_KEY_COUNT) return nullptr;
    return input_key_name((u32)key);
}

// A copy of a label text in the lane's scratch arena, valid for the frame.
static Lyt_String frame_text(const char* bytes, u32 len) {
    // One extra byte holds the terminator, so an empty text still gets a valid string. The copy
    // does not depend on the component row it came from.
    char* copy = (char*)arena_push(tctx_scratch(nullptr), (u64)len + 1, 16, 0);
    memcpy(copy, bytes, len);
    copy[len] = 0;
    return Lyt_String{false, (i32)len, copy};
}

// A stored length that does not fit is cut to leave room for the terminator: with 64 bytes, a
// length of 70 reads 63.
static u32 str_len(u32 len, u32 capacity) { return len < capacity ? len : capacity - 1; }
static Lyt_String label_text(const String64Bytes& s) { return frame_text(s.value, str_len(s.len, 64)); }

static Lyt_Color lyt(ColorF32 c) { return Lyt_Color{c.r, c.g, c.b, c.a}; }
// Text styles take colours from 0 to 255, while lyt() passes box colours on as 0 to 1. Alpha is
// forced to full, so the fading of text comes from the opacity of its root box.
static void recolor(UITextStyle* style, ColorF32 c) {
    style->color[0] = c.r * 255.0f;
    style->color[1] = c.g * 255.0f;
    style->color[2] = c.b * 255.0f;
    style->color[3] = 255.0f;
}

static Lyt_SizingAxis fixed_axis(f32 v) { return Lyt_SizingAxis{{v}, v, LYT_SIZING_FIXED}; }

// The floating part of a root box: at `position`, on the layout root, pointer events pass through.
static void world_ui_floating(UIElementDecl* d, i32 attach, vec2 position, i16 z_index) {
    d->floating.offset = Lyt_Vector2{position.x, position.y};
    d->floating.expand = Lyt_Vector2{0, 0};
    d->floating.parent_id = 0;
    d->floating.z_index = z_index;
    // Chooses which point of the box lies on `position`. The parent's point is the top left of the
    // root, so `position` counts pixels from that corner.
    d->floating.attach_points.element = (u32)attach;
    d->floating.attach_points.parent = LYT_ATTACH_POINT_LEFT_TOP;
    d->floating.pointer_capture_mode = LYT_POINTER_CAPTURE_MODE_PASSTHROUGH;
    d->floating.attach_to = LYT_ATTACH_TO_ROOT;
}

static UIElementDecl base_box() {
    UIElementDecl d = {};
    d.pointer_mode = LYT_POINTER_MODE_TRANSPARENT;
    return d;
}

// Each call needs a matching Lyt__CloseElement after the children; a missing one would nest the
// following elements inside this box.
static void open_box(const UIElementDecl& d, i32 line) {
    Lyt__OpenElement();
    ui_declare(&d, __FILE__, line);
}

static void world_ui_draw_nametag(const WorldUiTheme* th, const WorldUiLabel* l, const WorldUiScreen* s, EcsEntity e) {
    // The on-hit mode shows the bar for fill_hold seconds after the drop that projection noticed.
    // A theme without bar dimensions turns bars off in each mode.
    const b32 bar = th->bar_width > 0 && th->bar_height > 0 &&
                    (l->fill_mode == WORLD_UI_FILL_ALWAYS ||
                     (l->fill_mode == WORLD_UI_FILL_ON_HIT && l->fill_age < l->fill_hold));
    UIElementDecl root = base_box();
    // The id joins a name for the kind with the low half of the entity, which gives the element
    // the same identity from frame to frame and keeps it apart from other tags.
    root.id = ui_idi("WorldUiNametag", (u32)e);
    root.layout.childGap = (u16)th->nametag_gap;
    root.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
    root.layout.childAlignment.y = LYT_ALIGN_Y_TOP;
    root.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    world_ui_floating(&root, th->nametag_attach, vec2{s->x, s->y + s->stack_offset}, th->z_index);
    root.opacity.enabled = 1;
    root.opacity.value = s->alpha;
    open_box(root, __LINE__);
    UITextStyle name = th->name_style;
    recolor(&name, l->color);
    ui_text(label_text(l->text), &name);
    if (l->sub.len) ui_text(label_text(l->sub), &th->sub_style);
    if (bar) {
        UIElementDecl back = base_box();
        back.layout.sizing.width = fixed_axis(th->bar_width);
        back.layout.sizing.height = fixed_axis(th->bar_height);
        back.background = lyt(th->bar_background);
        open_box(back, __LINE__);
        f32 f = l->fill < 0 ? 0 : (l->fill > 1 ? 1 : l->fill);
        UIElementDecl fill = base_box();
        // The width is a share of the background box: a fill of 0.25 on a bar 120 wide covers 30.
        // The fill is clamped first so that it cannot run past the background.
        fill.layout.sizing.width = Lyt_SizingAxis{{f}, 0, LYT_SIZING_PERCENT};
        fill.layout.sizing.height = Lyt_SizingAxis{{0}, 0, LYT_SIZING_GROW};
        fill.background = lyt(th->bar_fill);
        open_box(fill, __LINE__);
        Lyt__CloseElement();
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
}

static f32 clamp01(f32 v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

static void world_ui_draw_popup(const WorldUiTheme* th, const WorldUiLabel* l, const WorldUiPopup* p,
                                const WorldUiScreen* s, EcsEntity e) {
    if (p->lifetime <= 0) return;
    const f32 t = p->age / p->lifetime;
    // An expired popup is skipped even if its entity is still present.
    if (t >= 1 || t < 0) return;
    vec2 o;
    f32 scale, f;
    // pop_in is a share of the lifetime: 0.2 of 1.3 s lasts 0.26 s. Over that time the popup
    // slides from pop_offset to its place, grows from pop_scale to 1 and fades in. It ends at
    // offset 0, scale 1 and full opacity, which is where the next branch begins, so there is no
    // jump.
    if (p->pop_in > 0 && t < p->pop_in) {
        const f32 ev = world_ui_ease_out(p->age / (p->lifetime * p->pop_in));
        o = vec2{(1 - ev) * p->pop_offset.x, (1 - ev) * p->pop_offset.y};
        scale = p->pop_scale + (1 - p->pop_scale) * ev;
        f = ev;
    } else {
        // Maps the life left after the pop-in to 0..1 for the drift. The lower bound on the
        // divisor covers a pop_in of 1.
        const f32 m = clamp01((t - p->pop_in) / fmaxf(1 - p->pop_in, 0.0001f));
        const f32 ev = world_ui_ease_out(m);
        o = vec2{ev * p->drift.x, ev * p->drift.y};
        scale = 1;
        // Opaque up to fade_start, then eased down to zero at the end of life. With 0.545 the
        // fading part is halfway through at t of about 0.77.
        f = t <= p->fade_start
                ? 1.0f
                : 1.0f - world_ui_ease_out(clamp01((t - p->fade_start) / fmaxf(1 - p->fade_start, 0.0001f)));
    }
    UITextStyle style = th->popup_style;
    recolor(&style, l->color);
    if (th->popup_outline > 0) {
        style.stroke_color[0] = th->popup_outline_color.r;
        style.stroke_color[1] = th->popup_outline_color.g;
        style.stroke_color[2] = th->popup_outline_color.b;
        style.stroke_color[3] = th->popup_outline_color.a;
        // The outline grows with the font but stays within 1 to 10 and is cut to a whole number:
        // 0.08 of size 32 is 2.56, stored as 2.
        style.stroke_width = (u16)fminf(fmaxf(th->popup_outline * style.font_size, 1.0f), 10.0f);
    }
    UIElementDecl root = base_box();
    root.id = ui_idi("WorldUiPopup", (u32)e);
    world_ui_floating(&root, th->popup_attach, vec2{s->x + o.x, s->y + s->stack_offset + o.y}, th->z_index);
    root.transform.enabled = 1;
    root.transform.scale_x = scale;
    root.transform.scale_y = scale;
    root.opacity.enabled = 1;
    // Multiplies the popup's own fade by the alpha from the consolidation, so either one can hide
    // it.
    root.opacity.value = f * s->alpha;
    open_box(root, __LINE__);
    ui_text(label_text(l->text), &style);
    Lyt__CloseElement();
}

static void world_ui_draw_prompt(const WorldUiTheme* th, const WorldUiLabel* l, const WorldUiPrompt* pr,
                                 const WorldUiScreen* s, EcsEntity e) {
    UIElementDecl root = base_box();
    root.id = ui_idi("WorldUiPrompt", (u32)e);
    root.layout.padding = Lyt_Padding{(u16)th->prompt_pad_x, (u16)th->prompt_pad_x, (u16)th->prompt_pad_y,
                                      (u16)th->prompt_pad_y};
    root.layout.childGap = (u16)th->prompt_gap;
    root.layout.childAlignment.x = LYT_ALIGN_X_LEFT;
    root.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    root.layout.layoutDirection = LYT_LEFT_TO_RIGHT;
    root.background = lyt(th->prompt_background);
    root.corner_radius = Lyt_CornerRadius{th->prompt_radius, th->prompt_radius, th->prompt_radius, th->prompt_radius};
    root.border.color = lyt(th->prompt_border_color);
    root.border.left = root.border.right = root.border.top = root.border.bottom = 1;
    world_ui_floating(&root, th->prompt_attach, vec2{s->x, s->y + s->stack_offset}, th->z_index);
    root.opacity.enabled = 1;
    root.opacity.value = s->alpha;
    open_box(root, __LINE__);
    if (const char* key = world_ui_key_name(pr->key)) {
        UIElementDecl badge = base_box();
        badge.layout.sizing.width = fixed_axis(th->badge_width);
        badge.layout.sizing.height = fixed_axis(th->badge_height);
        badge.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
        badge.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
        badge.shadows[0].color[0] = th->badge_ring_color.r;
        badge.shadows[0].color[1] = th->badge_ring_color.g;
        badge.shadows[0].color[2] = th->badge_ring_color.b;
        badge.shadows[0].color[3] = th->badge_ring_color.a;
        // The ring is an inset shadow with a spread and no offset or blur, so it lies inside the
        // badge.
        badge.shadows[0].spread = 1.5f;
        badge.shadows[0].inset = 1;
        open_box(badge, __LINE__);
        ui_text(frame_text(key, (u32)strlen(key)), &th->key_style);
        Lyt__CloseElement();
    }
    // The inner row holds the two texts together, so prompt_gap separates the badge from the texts
    // but not the text from its sub text.
    UIElementDecl row = base_box();
    row.layout.layoutDirection = LYT_LEFT_TO_RIGHT;
    open_box(row, __LINE__);
    UITextStyle text = th->prompt_text_style;
    // A label colour with zero alpha keeps the theme's text colour, unlike nametags and popups,
    // which take the label's colour regardless.
    if (l->color.a > 0) recolor(&text, l->color);
    ui_text(label_text(l->text), &text);
    if (l->sub.len) ui_text(label_text(l->sub), &th->prompt_sub_style);
    Lyt__CloseElement();
    Lyt__CloseElement();
}

static void world_ui_draw_pin(const WorldUiTheme* th, const WorldUiLabel* l, const WorldUiScreen* s, EcsEntity e) {
    UIElementDecl root = base_box();
    root.id = ui_idi("WorldUiPin", (u32)e);
    root.layout.sizing.width = fixed_axis(th->pin_size);
    root.layout.sizing.height = fixed_axis(th->pin_size);
    root.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
    root.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    root.layout.layoutDirection = LYT_LEFT_TO_RIGHT;
    root.background = lyt(th->pin_color);
    // A radius of half the side turns the square into a circle.
    const f32 r = th->pin_size * 0.5f;
    root.corner_radius = Lyt_CornerRadius{r, r, r, r};
    world_ui_floating(&root, th->pin_attach, vec2{s->x, s->y + s->stack_offset}, th->z_index);
    root.opacity.enabled = 1;
    root.opacity.value = s->alpha;
    open_box(root, __LINE__);
    ui_text(label_text(l->text), &th->pin_style);
    Lyt__CloseElement();
}

void world_ui_draw(EcsWorld* w, const WorldUiTheme* th) {
    // Made on the first draw in each world. Making a query allocates from the world's arena, which
    // systems must not do, so call this from outside the ECS systems.
    static WorldUiQuery draw_query;
    EcsIter it;
    ecs_iter_init(&it, block_query(&draw_query, w, kDrawTerms, 5));
    while (ecs_iter_next_table(&it)) {
        void* col[5];
        ecs_iter_bind_columns(&it, kDrawTerms, 5, col);
        const WorldUi* els = (const WorldUi*)col[0];
        const WorldUiLabel* labels = (const WorldUiLabel*)col[1];
        const WorldUiScreen* scr = (const WorldUiScreen*)col[2];
        const WorldUiPopup* pops = (const WorldUiPopup*)col[3];
        const WorldUiPrompt* prompts = (const WorldUiPrompt*)col[4];
        for (u32 i = 0; i < it.count; ++i) {
            const i32 kind = els[i].kind;
            // Bit k of the theme's mask enables kind k; the modulo keeps the shift within 32 bits
            // for any stored kind. Alpha is tested rather than `visible`, so an element that has
            // just been hidden is still drawn while it fades out.
            if (!(th->kinds & (1u << ((u32)kind % 32u))) || !(scr[i].alpha > 0)) continue;
            const EcsEntity e = it.entities[i];
            switch (kind) {
                case WORLD_UI_NAMETAG: world_ui_draw_nametag(th, &labels[i], &scr[i], e); break;
                case WORLD_UI_POPUP:
                    if (pops) world_ui_draw_popup(th, &labels[i], &pops[i], &scr[i], e);
                    break;
                case WORLD_UI_PROMPT:
                    if (prompts) world_ui_draw_prompt(th, &labels[i], &prompts[i], &scr[i], e);
                    break;
                case WORLD_UI_PIN: world_ui_draw_pin(th, &labels[i], &scr[i], e); break;
                default: break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Surface GUI panels

EcsWorldUiState* surface_gui_state(EcsWorld* w) {
    // Looks the resource up without registering it, so a world that has not been through
    // surface_gui_init reaches the assert instead of getting an empty state.
    const u32 id = resource_id(w, &g_state_cache, sizeof(EcsWorldUiState), alignof(EcsWorldUiState),
                               "EcsWorldUiState", 0);
    EcsWorldUiState* s = id ? (EcsWorldUiState*)ecs_resource_get(w, id) : nullptr;
    QV_ASSERT_MSG(s, WORLD_UI_MSG_SURFACE_NOT_INIT);
    return s;
}

void surface_gui_init(EcsWorld* w, UISystem* ui, Renderer* renderer) {
    u32 id = ecs_resource_find(w, "EcsWorldUiState");
    if (!id) {
        id = ecs_resource_register(w, sizeof(EcsWorldUiState), alignof(EcsWorldUiState), "EcsWorldUiState");
        QV_ASSERT(id);
        // Zeroed only when first registered. A second init keeps the live slots and replaces just
        // the UI system, renderer and font.
        memset(ecs_resource_get_or_alloc(w, id), 0, sizeof(EcsWorldUiState));
    }
    EcsWorldUiState* s = (EcsWorldUiState*)ecs_resource_get_or_alloc(w, id);
    s->ui = ui;
    s->renderer = renderer;
    s->font = ui_default_font(ui);
    surface_gui_component(w);
    surface_gui_text_component(w);
}

SurfaceGuiSlot* surface_gui_find(EcsWorldUiState* s, EcsEntity e) {
    // The `used` test must come with the entity comparison, because a freed slot holds entity 0.
    for (u32 i = 0; i < WORLD_UI_MAX_SURFACE_GUIS; ++i)
        if (s->slots[i].used && s->slots[i].entity == e) return &s->slots[i];
    return nullptr;
}

// Releases the surface before forgetting its pointer. The SurfaceGui component is left alone;
// surface_gui_remove takes it off itself.
static void free_slot(EcsWorldUiState* s, SurfaceGuiSlot* slot) {
    ui_surface_release(s->ui, s->renderer, slot->surface);
    slot->used = 0;
    slot->entity = 0;
    slot->surface = nullptr;
}

// The first free slot. A slot whose adornee was deleted without surface_gui_remove is freed first
// (its surface released), so dead entities never use up the pool.
static SurfaceGuiSlot* take_slot(EcsWorld* w, EcsWorldUiState* s) {
    for (u32 i = 0; i < WORLD_UI_MAX_SURFACE_GUIS; ++i)
        if (!s->slots[i].used) return &s->slots[i];
    // Reached when no slot is free. Until then a deleted entity's slot keeps its surface.
    for (u32 i = 0; i < WORLD_UI_MAX_SURFACE_GUIS; ++i) {
        if (!ecs_is_alive(w, s->slots[i].entity)) {
            free_slot(s, &s->slots[i]);
            return &s->slots[i];
        }
    }
    QV_ASSERT_MSG(0, WORLD_UI_MSG_POOL_EXHAUSTED);
    return nullptr;
}

static u32 canvas_side(f32 pixels) {
    if (!(pixels >= 1.0f)) return 1;  // NaN, negative, below one pixel
    // Tested before the cast, because converting a float too large for u32 is undefined in C++.
    // Infinity ends up here as well.
    if (pixels >= (f32)WORLD_UI_MAX_CANVAS) return WORLD_UI_MAX_CANVAS;
    return (u32)pixels;
}

void surface_gui_canvas_size(const SurfaceGui* g, u32* width, u32* height) {
    const f32 fw = g->pixels_per_stud * g->face_w_studs, fh = g->pixels_per_stud * g->face_h_studs;
    *width = canvas_side(fw);
    *height = canvas_side(fh);
    // The upper bound is one above the limit because sides are cut to whole pixels: 16384.7
    // becomes 16384 without being clamped, so it gives no warning. A normal face of 8.5 studs at
    // 50 pixels each gives 425.
    const b32 usable = fw >= 1.0f && fw < (f32)(WORLD_UI_MAX_CANVAS + 1) && fh >= 1.0f &&
                       fh < (f32)(WORLD_UI_MAX_CANVAS + 1);
    if (!usable)
        QV_WARN("world_ui", WORLD_UI_MSG_CANVAS_CLAMPED, fw, fh, g->pixels_per_stud, g->face_w_studs, g->face_h_studs,
                *width, *height);
}

static void make_panel_surface(EcsWorldUiState* s, SurfaceGuiSlot* slot, const SurfaceGui* g) {
    UISurfaceDesc d = {};
    surface_gui_canvas_size(g, &d.canvas_w, &d.canvas_h);
    d.ppu = g->pixels_per_stud;
    d.world_width = 0;
    // The panel keeps the rotation it is given; surface_gui_place supplies it from the adornee and
    // the face.
    d.fixed_orientation = 1;
    d.rotation = quat{0, 0, 0, 1};
    d.scale = 1;
    d.clear_color = vec4{g->clear_color.r, g->clear_color.g, g->clear_color.b, g->clear_color.a};
    d.always_on_top = g->always_on_top;
    slot->surface = ui_surface_create(s->ui, s->renderer, &d);
}

// Takes a new slot without looking for one the entity already holds, so add an entity once. The
// component is set at the end, and surface_gui_sync then finds the slot and creates nothing more.
void surface_gui_add(EcsWorld* w, EcsEntity e, const SurfaceGui* g) {
    EcsWorldUiState* s = surface_gui_state(w);
    // surface_gui_place reads the adornee's WorldTransform to position the panel.
    QV_ASSERT_MSG(ecs_has(w, e, world_transform_id(w)), WORLD_UI_MSG_NEEDS_TRANSFORM);
    SurfaceGuiSlot* slot = take_slot(w, s);
    slot->used = 1;
    slot->entity = e;
    slot->face = g->face;
    make_panel_surface(s, slot, g);
    ecs_set(w, e, surface_gui_component(w), g);
}

void surface_gui_sync(EcsWorld* w) {
    EcsWorldUiState* s = surface_gui_state(w);
    static const EcsTerm terms[] = {EcsIn(SurfaceGui)};
    static WorldUiQuery q;
    EcsIter it;
    ecs_iter_init(&it, block_query(&q, w, terms, 1));
    while (ecs_iter_next_table(&it)) {
        void* col[1];
        ecs_iter_bind_columns(&it, terms, 1, col);
        const SurfaceGui* g = (const SurfaceGui*)col[0];
        for (u32 i = 0; i < it.count; ++i) {
            // Skipping entities that already have a slot makes repeated calls harmless. It also
            // means the face, size and colour are read once: later edits to the component do not
            // reach an existing surface.
            if (surface_gui_find(s, it.entities[i])) continue;
            SurfaceGuiSlot* slot = take_slot(w, s);
            slot->used = 1;
            slot->entity = it.entities[i];
            slot->face = g[i].face;
            make_panel_surface(s, slot, &g[i]);
        }
    }
}

void surface_gui_remove(EcsWorld* w, EcsEntity e) {
    EcsWorldUiState* s = surface_gui_state(w);
    SurfaceGuiSlot* slot = surface_gui_find(s, e);
    if (!slot) return;
    free_slot(s, slot);
    // The component has to go along with the slot, otherwise the next surface_gui_sync would
    // create a new surface for the entity. An entity without a slot returned above with its
    // component untouched.
    ecs_remove(w, e, surface_gui_component(w));
}

UISurface* surface_gui_get(EcsWorld* w, EcsEntity e) {
    SurfaceGuiSlot* slot = surface_gui_find(surface_gui_state(w), e);
    return slot ? slot->surface : nullptr;
}

void surface_gui_draw_text(EcsWorld* w) {
    EcsWorldUiState* s = surface_gui_state(w);
    static const EcsTerm terms[] = {EcsIn(SurfaceGui), EcsIn(SurfaceGuiText)};
    static WorldUiQuery q;
    EcsIter it;
    ecs_iter_init(&it, block_query(&q, w, terms, 2));
    while (ecs_iter_next_table(&it)) {
        void* col[2];
        ecs_iter_bind_columns(&it, terms, 2, col);
        const SurfaceGui* g = (const SurfaceGui*)col[0];
        const SurfaceGuiText* t = (const SurfaceGuiText*)col[1];
        for (u32 i = 0; i < it.count; ++i) {
            SurfaceGuiSlot* slot = surface_gui_find(s, it.entities[i]);
            if (!slot) continue;
            // Scaled text takes 70% of the face height in pixels, whatever its length: 4 studs at
            // 50 pixels each give 140. Otherwise the size is a fixed 40.
            const f32 size = t[i].text_scaled ? g[i].face_h_studs * g[i].pixels_per_stud * 0.7f : 40.0f;
            // The elements declared between begin and end belong to this slot's surface, so both
            // calls must name the same one.
            ui_surface_begin(s->ui, slot->surface);
            UIElementDecl box = {};
            box.id = ui_idi("SurfaceGuiTextPanel", (u32)it.entities[i]);
            box.layout.sizing.width = Lyt_SizingAxis{{0}, 0, LYT_SIZING_GROW};
            box.layout.sizing.height = Lyt_SizingAxis{{0}, 0, LYT_SIZING_GROW};
            box.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
            box.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
            Lyt__OpenElement();
            ui_declare(&box, __FILE__, __LINE__);
            Lyt_TextElementConfig cfg = {};
            cfg.fontId = (u16)(s->font & 0xFFFFu);
            cfg.fontSize = size;
            // Expects components from 0 to 1 and cuts to whole steps, 0.5 giving 127. Only the low
            // 8 bits are kept, so a larger value wraps instead of saturating: 1.2 gives 306, which
            // becomes 50.
            cfg.textColor = Lyt_Color{(f32)((u32)(i64)(255.0f * t[i].text_color.r) & 0xFFu),
                                      (f32)((u32)(i64)(255.0f * t[i].text_color.g) & 0xFFu),
                                      (f32)((u32)(i64)(255.0f * t[i].text_color.b) & 0xFFu), 255.0f};
            // Points straight at the bytes in the component, unlike label_text, so the row must
            // stay in place while the layout uses the text.
            const Lyt_String text = {false, (i32)str_len(t[i].text.len, 64), t[i].text.value};
            Lyt__OpenTextElement(text, Lyt__StoreTextElementConfig(cfg));
            Lyt__CloseElement();
            ui_surface_end(s->ui, slot->surface);
        }
    }
}

quat world_ui_quat_from_axes(vec3 x, vec3 y, vec3 z) {
    // Row-major: row r holds the r-th component of each column.
    const f32 m[9] = {x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z};
    // The axes must be perpendicular unit vectors forming a right-handed set, or the matrix is not
    // a rotation and has no matching quaternion.
    return quat_from_mat3(m);
}

quat world_ui_face_rotation(SurfaceFace face) {
    // `a` becomes the panel's local x and `n`, the outward normal of the face, its local y; the
    // cross product completes a right-handed set. For the front face a = (1, 0, 0) and n = (0, 0,
    // 1) give c = (0, -1, 0), so local z runs down the face.
    vec3 a, n;
    switch (face) {
        case FACE_TOP: a = {0, 0, -1}, n = {0, 1, 0}; break;
        case FACE_BOTTOM: a = {0, 0, -1}, n = {0, -1, 0}; break;
        case FACE_FRONT: a = {1, 0, 0}, n = {0, 0, 1}; break;
        case FACE_BACK: a = {-1, 0, 0}, n = {0, 0, -1}; break;
        case FACE_LEFT: a = {0, 0, 1}, n = {-1, 0, 0}; break;
        // The +X face, which also catches any value not listed above.
        default: a = {0, 0, -1}, n = {1, 0, 0}; break;
    }
    const vec3 c = {a.y * n.z - a.z * n.y, a.z * n.x - a.x * n.z, a.x * n.y - a.y * n.x};
    return world_ui_quat_from_axes(a, n, c);
}

void surface_gui_place(EcsWorld* w) {
    EcsWorldUiState* s = surface_gui_state(w);
    const u64 world_id = world_transform_id(w);
    for (u32 i = 0; i < WORLD_UI_MAX_SURFACE_GUIS; ++i) {
        SurfaceGuiSlot* slot = &s->slots[i];
        if (!slot->used) continue;
        const WorldTransform* t = (const WorldTransform*)ecs_get(w, slot->entity, world_id);
        // Without a transform the surface stays where it was last placed.
        if (!t) continue;
        const quat r = {t->rotation.x, t->rotation.y, t->rotation.z, t->rotation.w};
        // The face rotation is applied first, in the adornee's own space, and then the adornee's
        // rotation, so the panel turns with the entity. Reversing the product would tie the face
        // to the world axes.
        ui_surface_place(slot->surface, t->position, quat_mul(r, world_ui_face_rotation(slot->face)), 1.0f);
    }
}

void world_ui_panel_create(WorldUiPanel* out, UISystem* ui, Renderer* renderer, const WorldUiPanelDesc* d) {
    UISurfaceDesc sd = {};
    sd.canvas_w = d->canvas_w;
    sd.canvas_h = d->canvas_h;
    sd.ppu = d->ppu;
    sd.rotation = quat{0, 0, 0, 1};
    sd.scale = 1;
    sd.clear_color = vec4{d->clear_color.r, d->clear_color.g, d->clear_color.b, d->clear_color.a};
    sd.always_on_top = d->always_on_top;
    // The panel owns this surface until world_ui_panel_destroy. `out` needs no earlier contents
    // except that a surface it already holds must be released first.
    out->surface = ui_surface_create(ui, renderer, &sd);
    out->mode = d->mode;
    out->pixel_height = d->pixel_height;
    out->max_distance = d->max_distance;
    out->world_offset = d->world_offset;
    out->view_offset = d->view_offset;
    out->visible = 1;
}

// Places the panel for the current camera and returns whether it is shown. Call it again whenever
// the camera or the anchor moves, as neither is stored.
b32 world_ui_panel_update(WorldUiPanel* p, const Camera* cam, u32 h_px, vec3 anchor) {
    // A zero rotation cannot be normalised. The axes then stay zero, the depth comes out as 0 and
    // the test below hides the panel.
    const f32 len2 = cam->rot.x * cam->rot.x + cam->rot.y * cam->rot.y + cam->rot.z * cam->rot.z + cam->rot.w * cam->rot.w;
    vec3 r = {}, u = {}, f = {};
    if (len2 > 0) {
        const quat q = quat_normalize(cam->rot);
        r = quat_rotate(q, vec3{1, 0, 0});
        u = quat_rotate(q, vec3{0, 1, 0});
        const vec3 z = quat_rotate(q, vec3{0, 0, 1});
        // The camera looks along its local -Z, so forward is the negated z axis.
        f = vec3{-z.x, -z.y, -z.z};
    }
    const vec3 o = p->view_offset;
    // world_offset runs along the world axes, while view_offset runs along the camera's right, up
    // and forward, so its third part pushes the panel away from the viewer.
    const vec3 q = {anchor.x + p->world_offset.x + o.x * r.x + o.y * u.x + o.z * f.x,
                    anchor.y + p->world_offset.y + o.x * r.y + o.y * u.y + o.z * f.y,
                    anchor.z + p->world_offset.z + o.x * r.z + o.y * u.z + o.z * f.z};
    const vec3 d = {q.x - cam->pos.x, q.y - cam->pos.y, q.z - cam->pos.z};
    const f32 depth = f.x * d.x + f.y * d.y + f.z * d.z;
    const f32 dist = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
    // Depth is measured along the view direction and hides panels behind or almost at the camera;
    // max_distance uses the straight-line distance, and zero turns that limit off. The negated
    // comparisons hide the panel on NaN too.
    if (!(depth > 0.05f) || (p->max_distance > 0 && !(dist <= p->max_distance))) {
        p->visible = 0;
        ui_surface_set_visible(p->surface, 0);
        return 0;
    }
    p->visible = 1;
    ui_surface_set_visible(p->surface, 1);
    f32 scale = 1;
    if (p->mode == WORLD_UI_PANEL_FIXED_PIXELS && p->surface && p->surface->world_height > 0) {
        f32 left, right, bottom, top;
        camera_compute_frustum_extents(cam, cam->aspect > 0 ? cam->aspect : 1.0f, &left, &right, &bottom, &top);
        // Scales with depth so that the panel keeps its height on screen. With extents of 1.2, 108
        // of 1080 pixels, depth 10 and a world height of 2, the scale is 1.2 * 0.1 * 10 / 2 = 0.6.
        // A view height of 0 is treated as 1 to avoid dividing by zero.
        scale = (top - bottom) * (p->pixel_height / (f32)(h_px > 1 ? h_px : 1)) * depth / p->surface->world_height;
    }
    ui_surface_place(p->surface, q, quat{0, 0, 0, 1}, scale);
    return 1;
}

void world_ui_panel_destroy(UISystem* ui, Renderer* renderer, UISurface** surface) {
    // Takes the address of the caller's pointer so that it can be cleared after the release; pass
    // the panel's own `surface` field, or the panel keeps a stale pointer.
    ui_surface_release(ui, renderer, *surface);
    *surface = nullptr;
}
